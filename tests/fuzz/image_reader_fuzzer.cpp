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
//   - a refused decode, asked again to read past damage (twice, into such
//     blocks), fails again alike or writes every byte of both blocks alike
//     and says that the image was damaged;
//   - saved as a PNG of the file's channels and decoded again, the image
//     gives the same words; saved as a JPEG (when it fits one), it decodes
//     to the same size and channels, a grey image to nearly its own words;
//   - each save done again with the file size limited (RLIMIT_FSIZE) to a
//     length the input picks, short of the whole file, so that the writer
//     fails part-way, from one of its buffer refills or its last flush: it
//     refuses in one line, leaves the file of the save before it as it was,
//     and leaves no temporary file.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixbuf/image_file.h"

namespace {

// Larger images have their header read only, to keep each run quick. The
// writers take images up to kMaxRoundTripBytes; those up to the same size
// (well past the writers' 64 KiB buffer, so that JPEG's buffer refills run
// too) only on the inputs whose hash is a multiple of 16, so that most
// mutations of such an input are quick again.
constexpr uint64_t kMaxDecodedBytes = 16u << 20;
constexpr uint64_t kMaxRoundTripBytes = 1u << 20;
constexpr uint64_t kMaxLargeRoundTripBytes = kMaxDecodedBytes;
// A grey JPEG at this quality decodes to within this mean difference of
// its words (no chroma subsampling; the error is the quantisation's).
constexpr int kJpegQuality = 90;
constexpr double kMaxGreyJpegMeanError = 8.0;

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

// The names in the scratch directory: only the saved files may be there.
std::vector<std::string> ScratchNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(ScratchDirectory());
  if (dir == nullptr) std::abort();
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  narvolen::EncodedImage file;
  char message[narvolen::kImageMessageSize];
  if (!narvolen::ReadEncoded(path.c_str(), &file, message)) Fail("ReadEncoded refused a saved image:", message);
  std::vector<uint8_t> bytes(file.bytes, file.bytes + file.size);
  narvolen::FreeEncoded(&file);
  return bytes;
}

// The save of `name` once more, over the file the last one wrote, with the
// file size limited to `limit` bytes, fewer than that file has: it must
// fail and change nothing.
void SaveFailingPartWay(const narvolen::ImageInfo& info, const uint8_t* pixels,
                        const narvolen::SaveOptions& options, const char* name, uint64_t limit) {
  const std::string path = std::string(ScratchDirectory()) + name;
  const std::vector<uint8_t> before = FileBytes(path);
  const std::vector<std::string> namesBefore = ScratchNames();
  limit %= before.size();
  signal(SIGXFSZ, SIG_IGN);
  rlimit old, limited;
  getrlimit(RLIMIT_FSIZE, &old);
  limited = old;
  limited.rlim_cur = static_cast<rlim_t>(limit);
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) std::abort();
  char message[narvolen::kImageMessageSize];
  std::memset(message, 'x', sizeof message);
  const bool saved = narvolen::SaveImage(path.c_str(), pixels, info.width, info.height, options, message);
  if (setrlimit(RLIMIT_FSIZE, &old) != 0) std::abort();
  if (saved) Fail("SaveImage wrote a file past the size limit");
  CheckMessage("SaveImage", message);
  if (FileBytes(path) != before) Fail("a failed save changed the file it was to replace");
  if (ScratchNames() != namesBefore) Fail("a failed save left a file behind");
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

// FNV-1a of the whole input.
uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 16777619u;
  return hash;
}

// A length for a save that fails part-way, from the input's last bytes.
uint64_t LimitFrom(const uint8_t* data, size_t size) {
  uint64_t limit = 0;
  for (size_t k = size > 4 ? size - 4 : 0; k < size; ++k) limit = limit << 8 | data[k];
  return limit;
}

// The mean absolute difference of byte 0 of every word: a grey image's
// level.
double MeanGreyError(const uint8_t* a, const uint8_t* b, size_t count) {
  uint64_t sum = 0;
  for (size_t n = 0; n < count; ++n) sum += static_cast<uint64_t>(std::abs(a[4 * n] - b[4 * n]));
  return count == 0 ? 0 : static_cast<double>(sum) / static_cast<double>(count);
}

// A refused decode asked to read past damage.
void CheckDamagedRead(const uint8_t* data, size_t size, const narvolen::ImageInfo& info, size_t bytes) {
  GuardedBlock zeros = MapBlock(bytes, true);
  GuardedBlock ones = MapBlock(bytes, false);
  std::memset(ones.block, 0xFF, bytes);
  narvolen::DecodeNotes first, second;
  first.readDamaged = second.readDamaged = true;
  char message[narvolen::kImageMessageSize];
  std::memset(message, 'x', sizeof message);
  const bool read = narvolen::DecodeImage(data, size, info, zeros.block, message, &first);
  if (narvolen::DecodeImage(data, size, info, ones.block, message, &second) != read) {
    Fail("two reads past damage disagree");
  }
  if (!read) {
    CheckMessage("DecodeImage reading past damage", message);
  } else {
    if (std::memcmp(zeros.block, ones.block, bytes) != 0) Fail("a read past damage left bytes unwritten");
    if (!first.damaged || first.warning[0] == '\0') Fail("a read past damage did not say so");
  }
  munmap(zeros.mapping, zeros.mapped);
  munmap(ones.mapping, ones.mapped);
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
    CheckDamagedRead(data, size, info, static_cast<size_t>(bytes));
  } else {
    if (std::memcmp(zeros.block, ones.block, static_cast<size_t>(bytes)) != 0) {
      Fail("a decode left bytes of its block unwritten");
    }
    CheckChannels(info, zeros.block);
    const bool roundTrip = bytes <= kMaxRoundTripBytes || (bytes <= kMaxLargeRoundTripBytes && Hash(data, size) % 16 == 0);
    if (roundTrip) {
      narvolen::SaveOptions png;
      png.format = narvolen::ImageFormat::kPng;
      png.channels = info.channels;
      png.compression = 0;
      narvolen::ImageInfo again;
      uint8_t* words = RoundTrip(info, zeros.block, png, "/round.png", &again);
      if (std::memcmp(words, zeros.block, static_cast<size_t>(bytes)) != 0) Fail("a PNG round trip changed words");
      std::free(words);
      SaveFailingPartWay(info, zeros.block, png, "/round.png", LimitFrom(data, size));
    }
    // JPEG holds at most 65500 pixels a side.
    if (roundTrip && info.width <= 65500 && info.height <= 65500) {
      narvolen::SaveOptions jpeg;
      jpeg.format = narvolen::ImageFormat::kJpeg;
      jpeg.channels = info.channels <= 2 ? 2 : 4;
      jpeg.quality = kJpegQuality;
      narvolen::ImageInfo again;
      uint8_t* words = RoundTrip(info, zeros.block, jpeg, "/round.jpg", &again);
      if (again.channels != (info.channels <= 2 ? 1 : 3)) Fail("a JPEG round trip changed the channels");
      CheckChannels(again, words);
      const size_t count = static_cast<size_t>(info.width) * info.height;
      if (info.channels <= 2 && MeanGreyError(words, zeros.block, count) > kMaxGreyJpegMeanError) {
        Fail("a grey JPEG round trip lost its levels");
      }
      std::free(words);
      SaveFailingPartWay(info, zeros.block, jpeg, "/round.jpg", LimitFrom(data, size));
    }
  }
  munmap(zeros.mapping, zeros.mapped);
  munmap(ones.mapping, ones.mapped);
  return 0;
}
