// Arbitrary bytes through the image reader: header, then decoding into a
// block of exactly the size the header asks for. Debian's libpng, libjpeg
// and libexif are not instrumented, so AddressSanitizer would miss a write
// of theirs past the block: the block ends where an unwritable page begins,
// and such a write faults.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "pixbuf/image_file.h"

namespace {

// Larger images have their header read only, to keep each run quick.
constexpr uint64_t kMaxDecodedBytes = 16u << 20;

struct GuardedBlock {
  uint8_t* mapping;
  size_t mapped;
  uint8_t* block;  // `size` bytes ending at the guard page
};

GuardedBlock MapBlock(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (size + page - 1) / page;
  GuardedBlock result;
  result.mapped = (dataPages + 1) * page;
  void* mapping = mmap(nullptr, result.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  result.mapping = static_cast<uint8_t*>(mapping);
  if (mprotect(result.mapping + dataPages * page, page, PROT_NONE) != 0) std::abort();
  result.block = result.mapping + dataPages * page - size;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  narvolen::ImageInfo info;
  char message[narvolen::kImageMessageSize];
  if (!narvolen::ReadImageInfo(data, size, &info, message)) return 0;
  const uint64_t bytes = 4ull * info.width * info.height;
  if (bytes > kMaxDecodedBytes) return 0;
  GuardedBlock guarded = MapBlock(static_cast<size_t>(bytes));
  narvolen::DecodeImage(data, size, info, guarded.block, message);
  munmap(guarded.mapping, guarded.mapped);
  return 0;
}
