// Arbitrary bytes through the image reader: header, then decoding into a
// block of exactly the size the header asks for, twice, and the image
// through the writers and back. Debian's libpng, libjpeg and libexif are not
// instrumented, so AddressSanitizer would miss a write of theirs outside the
// block: one decode goes into a block that ends where an unwritable page
// begins, the other into one that starts where such a page ends, and a
// write past either end faults.
//
// What must hold, else the fuzzer aborts:
//   - a refusal, from any function, says why in one line of the message;
//   - a header read gives a size within the limits and the file's channels,
//     depth and orientation in their ranges;
//   - the two decodes succeed or fail alike; when they succeed they write
//     every byte of the block (one block starts as all 0x00, the other as
//     all 0xFF, and they end equal), so the decoded image has the header's
//     size, and the words are as the channels say (grey as g, g, g, 255;
//     grey and alpha as g, g, g, a; RGB as r, g, b, 255);
//   - saved as a PNG of the file's channels and decoded again, the image
//     gives the same words; saved as a JPEG (when it fits one), it decodes
//     to the same size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pixbuf/image_file.h"

namespace {

// Larger images have their header read only, to keep each run quick; the
// writers get smaller ones still.
constexpr uint64_t kMaxDecodedBytes = 16u << 20;
constexpr uint64_t kMaxPngRoundTripBytes = 1u << 20;
constexpr uint64_t kMaxJpegRoundTripBytes = 256u << 10;

[[noreturn]] void Fail(const char* what, const char* message = "") {
  std::fprintf(stderr, "image_reader_fuzzer: %s %s\n", what, message);
  std::abort();
}

// A refusal's message: not empty, one line, ended within its buffer.
void CheckMessage(const char* what, const char* message) {
  const void* end = std::memchr(message, '\0', narvolen::kImageMessageSize);
  if (end == nullptr) Fail(what, "left its message unterminated");
  if (message[0] == '\0') Fail(what, "refused without a message");
  if (std::strchr(message, '\n') != nullptr) Fail(what, "gave a message of more than one line");
}

// `size` bytes against an unwritable page: after them (guardAfter) or
// before them.
struct GuardedBlock {
  uint8_t* mapping;
  size_t mapped;
  uint8_t* block;
};

GuardedBlock MapBlock(size_t size, bool guardAfter) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (size + page - 1) / page;
  GuardedBlock result;
  result.mapped = (dataPages + 1) * page;
  void* mapping = mmap(nullptr, result.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  result.mapping = static_cast<uint8_t*>(mapping);
  uint8_t* guard = result.mapping + (guardAfter ? dataPages * page : 0);
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  result.block = guardAfter ? result.mapping + dataPages * page - size : result.mapping + page;
  return result;
}

void CheckChannels(const narvolen::ImageInfo& info, const uint8_t* pixels) {
  const size_t count = static_cast<size_t>(info.width) * info.height;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* p = pixels + 4 * n;
    const bool grey = p[0] == p[1] && p[1] == p[2];
    if (info.channels <= 2 && !grey) Fail("a grey image decoded to colours");
    if ((info.channels == 1 || info.channels == 3) && p[3] != 255) Fail("an image without alpha decoded to alpha");
  }
}

// A directory of this process's own for the files the writers make,
// removed at exit (plain storage, so that it outlives every destructor).
char scratch[4096];

void RemoveScratch() {
  for (const char* name : {"/round.png", "/round.jpg"}) std::remove((std::string(scratch) + name).c_str());
  rmdir(scratch);
}

const char* ScratchDirectory() {
  if (scratch[0] == '\0') {
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(scratch, sizeof scratch, "%s/narvolen-fuzz-XXXXXX", tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(scratch) == nullptr) std::abort();
    std::atexit(RemoveScratch);
  }
  return scratch;
}

// Saves the words and reads the file back; returns the words decoded (null
// when the writer or reader refused, which fails the run).
uint8_t* RoundTrip(const narvolen::ImageInfo& info, const uint8_t* pixels, const narvolen::SaveOptions& options,
                   const char* name, narvolen::ImageInfo* again) {
  char message[narvolen::kImageMessageSize];
  const std::string path = std::string(ScratchDirectory()) + name;
  if (!narvolen::SaveImage(path.c_str(), pixels, info.width, info.height, options, message)) {
    CheckMessage("SaveImage", message);
    Fail("SaveImage refused a decoded image:", message);
  }
  narvolen::EncodedImage file;
  if (!narvolen::ReadEncoded(path.c_str(), &file, message)) Fail("ReadEncoded refused a saved image:", message);
  uint8_t* decoded = nullptr;
  if (!narvolen::ReadImageInfo(file.bytes, file.size, again, message)) Fail("a saved image has no header:", message);
  if (again->width != info.width || again->height != info.height) Fail("a saved image changed its size");
  decoded = static_cast<uint8_t*>(std::malloc(4ull * info.width * info.height));
  if (!narvolen::DecodeImage(file.bytes, file.size, *again, decoded, message)) Fail("a saved image does not decode:", message);
  narvolen::FreeEncoded(&file);
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  narvolen::ImageInfo info;
  char message[narvolen::kImageMessageSize];
  std::memset(message, 'x', sizeof message);
  if (!narvolen::ReadImageInfo(data, size, &info, message)) {
    CheckMessage("ReadImageInfo", message);
    return 0;
  }
  const uint64_t bytes = 4ull * info.width * info.height;
  if (info.width == 0 || info.height == 0 || bytes > narvolen::kMaxImageBytes) Fail("a header out of the limits");
  if (info.channels < 1 || info.channels > 4 || info.depth < 1 || info.depth > 16 || info.orientation < 1 ||
      info.orientation > 8) {
    Fail("a header field out of its range");
  }
  if (bytes > kMaxDecodedBytes) return 0;

  GuardedBlock zeros = MapBlock(static_cast<size_t>(bytes), true);   // fresh pages: all 0x00
  GuardedBlock ones = MapBlock(static_cast<size_t>(bytes), false);
  std::memset(ones.block, 0xFF, static_cast<size_t>(bytes));
  char second[narvolen::kImageMessageSize];
  std::memset(second, 'x', sizeof second);
  const bool decoded = narvolen::DecodeImage(data, size, info, zeros.block, message);
  if (narvolen::DecodeImage(data, size, info, ones.block, second) != decoded) Fail("two decodes disagree");
  if (!decoded) {
    CheckMessage("DecodeImage", message);
    CheckMessage("DecodeImage", second);
  } else {
    if (std::memcmp(zeros.block, ones.block, static_cast<size_t>(bytes)) != 0) {
      Fail("a decode left bytes of its block unwritten");
    }
    CheckChannels(info, zeros.block);
    if (bytes <= kMaxPngRoundTripBytes) {
      narvolen::SaveOptions png;
      png.format = narvolen::ImageFormat::kPng;
      png.channels = info.channels;
      png.compression = 0;
      narvolen::ImageInfo again;
      uint8_t* words = RoundTrip(info, zeros.block, png, "/round.png", &again);
      if (std::memcmp(words, zeros.block, static_cast<size_t>(bytes)) != 0) Fail("a PNG round trip changed words");
      std::free(words);
    }
    // JPEG holds at most 65500 pixels a side.
    if (bytes <= kMaxJpegRoundTripBytes && info.width <= 65500 && info.height <= 65500) {
      narvolen::SaveOptions jpeg;
      jpeg.format = narvolen::ImageFormat::kJpeg;
      jpeg.channels = info.channels <= 2 ? 2 : 4;
      jpeg.quality = 50;
      narvolen::ImageInfo again;
      std::free(RoundTrip(info, zeros.block, jpeg, "/round.jpg", &again));
    }
  }
  munmap(zeros.mapping, zeros.mapped);
  munmap(ones.mapping, ones.mapped);
  return 0;
}
