// Fuzzes the maps and the sampler with arbitrary frameFit and amount bit
// patterns, on small images (1 to 64 on a side) and on wide or long ones
// (up to 8192 on a side, up to kMaxPixels pixels: several blocks per row,
// and the shorter bands of widths above 4096). Every destination word of
// both maps, on every path of this build that this CPU runs, the portable
// one among them (each in turn: with a separate destination, in place, and
// overlapping the source at a byte offset), must equal the word of the plain
// scalar transcription, and every sample of that transcription must equal a
// byte-by-byte bilinear sum over the weight table. Images, planes and
// destinations are heap blocks of exactly their size (an overlapping pair
// shares one block that spans both), so AddressSanitizer catches a read or
// write one word past any of them; a separate destination makes the paths
// read the source block itself, from any byte offset in its block.
//
// A few inputs are large instead: those with mode bits 4 to 7 all set whose
// hash is a multiple of 16 (so that most mutations of a large input are
// small again), about 1 in 256. They have a few rows of up to 46340 columns,
// on either side of one of the driver's cut-offs (the line requests of
// sources over 2 MiB, the padded copy of aliasing widths up to 2^20 or 2^22
// pixels), a power of two wide or not. Such an input runs one map on one
// path in one placement, all chosen by the input, and skips the sampler's
// check, so that it stays within a few seconds under AddressSanitizer.
//
// Input: width - 1, height - 1, a mode byte, [two more size bytes], [four
// offset bytes], frameFit and amount (8 bytes each), a source offset byte,
// then pixel bytes (repeated to fill the image, zeros when absent). Mode bit
// 0 (bit 1) reads frameFit (amount) as a raw double, otherwise as a 16-bit
// fixed-point value in [-4, 4), where the maps do the most. Mode bit 2 takes
// the high bytes of width - 1 and height - 1 from the two size bytes (width
// up to 8192, height up to kMaxPixels / width). Mode bit 3 adds a
// destination that overlaps the source in one block, offset by the four
// offset bytes (a signed byte count, taken modulo the image's bytes): any
// alignment, either side. The source offset byte, modulo 64, places the
// source that far into its block when the destination is apart. For a large
// input three bytes in place of the two size bytes pick the shape
// (LargeShape).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "polar/polar_maps.h"
#include "polar/test_entry_points.h"
#include "reference/channel_planes.h"
#include "reference/pixel32.h"
#include "reference/polar_maps_reference.h"
#include "reference/reference_frame.h"
#include "reference/sampler.h"
#include "reference/weight_table.h"

namespace narvolen {
namespace {

// The wide and long shapes: up to 8192 on a side and 2^17 pixels, so that
// widths above 4096 get two of their shorter bands.
constexpr int32_t kMaxSide = 8192;
constexpr int32_t kMaxPixels = 1 << 17;

// The driver's cut-offs in pixels (warp_driver.cpp): line requests above
// 2 MiB of source, the padded copy of an aliasing width up to 2^20 pixels
// for PolarInversion and 2^22 for PolarConversion.
constexpr int64_t kCutOffs[] = {int64_t{1} << 19, int64_t{1} << 20, int64_t{1} << 22};
// The widest image whose squared diagonal fits, with a few rows.
constexpr int32_t kMaxWidth = 46340;

struct Shape {
  int32_t width, height;
};

// A large shape from three bytes: a cut-off, a width (a power of two from
// 1024 to 32768, or any from 1024 to kMaxWidth) and the rows just under,
// at or just over the cut-off.
Shape LargeShape(uint8_t pick, uint8_t low, uint8_t high) {
  const int64_t cutOff = kCutOffs[pick % 3];
  const bool power = (pick / 3) % 2 == 1;
  const int32_t width = power ? 1024 << ((pick / 6) % 6) : 1024 + (low | high << 8) % (kMaxWidth - 1023);
  const int32_t rows = static_cast<int32_t>((cutOff + width - 1) / width) + (pick / 36) % 3 - 1;
  return {width, rows < 1 ? 1 : rows};
}

struct Input : FuzzInput {
  // frameFit or amount: eight bytes, as a raw double or, read as 16-bit
  // fixed point, a value in [-4, 4).
  double Parameter(bool raw) {
    const uint64_t bits = Bits(8);
    if (!raw) return static_cast<int16_t>(bits) / 8192.0;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
};

// FNV-1a of the whole input.
uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 16777619u;
  return hash;
}

[[noreturn]] void Fail(const char* what, int32_t w, int32_t h, double fit, double amount,
                       int32_t n, uint32_t got, uint32_t want) {
  std::fprintf(stderr, "%s: %dx%d frameFit %a amount %a word %d: 0x%08X, expected 0x%08X\n", what,
               w, h, fit, amount, n, got, want);
  std::abort();
}

// The sampler written out byte by byte: four corner weights from the table,
// each byte's weighted sum rounded down.
uint32_t SampleByBytes(const uint8_t* image, int32_t w, int32_t h, double sx, double sy) {
  const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
  const int32_t x1 = x0 + 1 < w ? x0 + 1 : w - 1, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
  const int32_t fx = static_cast<int32_t>((sx - x0) * 256.0);
  const int32_t fy = static_cast<int32_t>((sy - y0) * 256.0);
  const int32_t corner[4] = {y0 * w + x0, y0 * w + x1, y1 * w + x0, y1 * w + x1};
  const int32_t weight[4] = {WeightAt(255 - fx, 255 - fy), WeightAt(fx, 255 - fy),
                             WeightAt(255 - fx, fy), WeightAt(fx, fy)};
  uint32_t word = 0;
  for (int k = 0; k < 4; ++k) {
    int32_t sum = 0;
    for (int c = 0; c < 4; ++c) sum += weight[c] * image[4 * corner[c] + k];
    word |= static_cast<uint32_t>(sum >> 8) << (8 * k);
  }
  return word;
}

using Reference = void (*)(const ChannelPlanes&, uint8_t*, int32_t, int32_t, double, double) noexcept;

// Where each path's destination lies: apart from the source, on it, or in
// one block with it, `shift` bytes after it (before it when negative).
struct Placement {
  enum Kind { kApart, kInPlace, kOverlapping } kind;
  int64_t shift;
};

// The reference map's words, then each path's in each placement.
// The paths to check: all that this CPU runs, or the one `pick` chooses
// among them.
std::vector<PolarPath> PathsToCheck(int pick) {
  std::vector<PolarPath> paths;
  for (int p = 0; p < PolarPathCount(); ++p) {
    if (IsPolarPathAvailable(p)) paths.push_back(p);
  }
  if (pick >= 0) paths = {paths[static_cast<size_t>(pick) % paths.size()]};
  return paths;
}

void CheckMap(PolarMapKind map, Reference reference, const char* name, const ChannelPlanes& planes,
              const uint8_t* image, int32_t w, int32_t h, double fit, double amount,
              const Placement* placements, int placementCount, size_t sourceOffset, int pathPick) {
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  auto* want = static_cast<uint8_t*>(std::malloc(bytes));
  std::memset(want, 0x5A, bytes);
  reference(planes, want, w, h, fit, amount);
  for (const PolarPath path : PathsToCheck(pathPick)) {
    for (int k = 0; k < placementCount; ++k) {
      const Placement& placement = placements[k];
      const size_t gap = placement.kind == Placement::kApart
                             ? sourceOffset
                             : static_cast<size_t>(placement.shift < 0 ? -placement.shift : placement.shift);
      // One block for both unless apart; the source first for a shift >= 0.
      // Apart, the source lies `gap` bytes into its block, which ends with it.
      auto* block = static_cast<uint8_t*>(std::malloc(bytes + gap));
      std::memset(block, 0xA5, bytes + gap);
      uint8_t* source = block + (placement.shift < 0 ? gap : 0);
      uint8_t* got = source + placement.shift;
      uint8_t* apart = nullptr;
      if (placement.kind == Placement::kApart) {
        source = block + gap;
        std::memcpy(source, image, bytes);
        apart = static_cast<uint8_t*>(std::malloc(bytes));
        std::memset(apart, 0xA5, bytes);
        got = apart;
      } else {
        std::memcpy(source, image, bytes);
      }
      if (!WarpPolarOnPath(path, map, source, got, w, h, fit, amount)) std::abort();
      for (int32_t n = 0; n < w * h; ++n) {
        const uint32_t a = LoadPixel(got, n), b = LoadPixel(want, n);
        if (a != b) {
          const char* where[] = {"apart", "in place", "overlapping"};
          std::fprintf(stderr, "%s (%s, %s, destination = source + %lld bytes)\n", name, PolarPathName(path),
                       where[placement.kind], static_cast<long long>(placement.shift));
          Fail(name, w, h, fit, amount, n, a, b);
        }
      }
      std::free(apart);
      std::free(block);
    }
  }
  std::free(want);
}

}  // namespace
}  // namespace narvolen

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace narvolen;
  Input in{{data, size}};
  const uint8_t lowW = in.Byte(), lowH = in.Byte(), mode = in.Byte();
  const bool large = (mode & 0xF0) == 0xF0 && Hash(data, size) % 16 == 0;
  int32_t w = 1 + lowW % 64, h = 1 + lowH % 64;
  if (large) {
    const uint8_t pick = in.Byte(), low = in.Byte(), high = in.Byte();
    const Shape shape = LargeShape(pick, low, high);
    w = shape.width, h = shape.height;
  } else if (mode & 4) {
    w = 1 + (lowW | in.Byte() << 8) % kMaxSide;
    const int32_t highest = kMaxPixels / w < kMaxSide ? kMaxPixels / w : kMaxSide;
    h = 1 + (lowH | in.Byte() << 8) % highest;
  }
  const size_t pixels = static_cast<size_t>(w) * h;
  Placement placements[3] = {{Placement::kApart, 0}, {Placement::kInPlace, 0}};
  int placementCount = 2;
  if (mode & 8) {
    const int64_t offset = static_cast<int32_t>(in.Bits(4)) % static_cast<int64_t>(pixels * 4);
    placements[placementCount++] = {Placement::kOverlapping, offset};
  }
  const double fit = in.Parameter(mode & 1), amount = in.Parameter(mode & 2);
  const size_t sourceOffset = in.Byte() % 64;
  // A large input: one map (lowW's bit 0), one path (lowH) and one placement
  // (lowW's bits 1 and up, among those the mode gives).
  const int pathPick = large ? lowH : -1;
  if (large) {
    placements[0] = placements[(lowW >> 1) % placementCount];
    placementCount = 1;
  }

  auto* image = static_cast<uint8_t*>(std::malloc(pixels * 4));
  const size_t rest = size - in.at;
  for (size_t b = 0; b < pixels * 4; ++b) image[b] = rest ? data[in.at + b % rest] : 0;

  EnsureWeightTable();
  ChannelPlanes planes;
  if (!AllocateChannelPlanes(planes, pixels)) std::abort();
  SplitChannels(image, w, h, planes);

  if (!large || (lowW & 1) == 0) {
    CheckMap(PolarMapKind::kConversion, PolarConversionMapReference, "PolarConversion", planes, image,
             w, h, fit, amount, placements, placementCount, sourceOffset, pathPick);
  }
  if (!large || (lowW & 1) == 1) {
    CheckMap(PolarMapKind::kInversion, PolarInversionMapReference, "PolarInversion", planes, image, w,
             h, fit, amount, placements, placementCount, sourceOffset, pathPick);
  }
  if (large) {
    ReleaseChannelPlanes(planes);
    std::free(image);
    return 0;
  }

  // Sample points across the whole source: every grid point, the largest
  // double below the next one on both axes, and a fraction taken from the
  // pixel bytes, so the last column and row and fractions near 1 are tried.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* pixel = image + 4 * (static_cast<size_t>(y) * w + x);
      const double fx = (pixel[0] * 256 + pixel[1]) / 65536.0;
      const double points[3][2] = {{double(x), double(y)},
                                   {std::nextafter(x + 1.0, 0.0), std::nextafter(y + 1.0, 0.0)},
                                   {x + fx, y + (1 - fx)}};
      for (const auto& p : points) {
        if (!reference::IsInsideSource(p[0], p[1], w, h)) continue;
        const uint32_t got = SampleBilinear(planes, w, h, p[0], p[1]);
        const uint32_t want = SampleByBytes(image, w, h, p[0], p[1]);
        if (got != want) Fail("SampleBilinear", w, h, p[0], p[1], y * w + x, got, want);
      }
    }
  }

  ReleaseChannelPlanes(planes);
  std::free(image);
  return 0;
}
