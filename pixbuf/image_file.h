// PNG and JPEG files as 32-bit pixel words, without Lua: pixbuf's load and
// save functions, the reader's fuzzer and anything else that needs image
// files use this.
//
// A decoded image is four bytes per pixel whatever channels the file has:
// grey g as g, g, g, 255, grey and alpha as g, g, g, a, RGB as r, g, b, 255,
// RGBA as it is. Palette images load as RGB (RGBA with transparency), a
// transparent colour (tRNS) adds alpha, 16-bit samples are scaled to 8 bits,
// CMYK and YCCK JPEG load as RGB and JPEG's EXIF orientation is applied. Sample values are taken as
// stored: no gamma or colour-profile conversion.
//
// Every function reports failure by returning false and writing one line
// into `message` (kImageMessageSize bytes) and, where it takes `error` and
// the system gave the reason, its errno into *error (0 otherwise). None of
// them throws, calls back into a caller or keeps anything allocated across a
// return, except the blocks they return for the caller to free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/image_limits.h"

namespace narvolen {

constexpr size_t kImageMessageSize = 200;
// The largest decoded image, and the largest file read, is kMaxImageBytes.

// A whole input file in memory (malloc'd; FreeEncoded releases it).
struct EncodedImage {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Reads all of `path` ("-" is standard input) in one pass, so that the
// header measured and the pixels decoded come from the same bytes whatever
// the file does meanwhile (a pipe, a FIFO, a file being rewritten). Stops
// early when the first eight bytes cannot start a PNG or JPEG.
bool ReadEncoded(const char* path, EncodedImage* image, char* message, int* error = nullptr);
void FreeEncoded(EncodedImage* image);

struct ImageInfo {
  uint32_t width = 0, height = 0;  // as loaded, after the orientation
  int channels = 0;                // the file's: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int depth = 0;                   // the file's bits per sample: 1 to 16
  int orientation = 1;             // EXIF orientation applied, 1 to 8 (1: none)
};

// The header of a PNG or JPEG held in memory. Refuses images with no
// pixels and images over kMaxImageBytes decoded.
bool ReadImageInfo(const uint8_t* bytes, size_t size, ImageInfo* info, char* message);

// What a decode read past, and whether it may read past damage.
struct DecodeNotes {
  // In: decode a JPEG whose data is damaged as far as libjpeg can, with
  // the pixels it cannot read made up, instead of refusing it.
  bool readDamaged = false;
  // Out: the data was damaged and read anyway, so pixels may be wrong.
  bool damaged = false;
  // Out: libjpeg's first warning (its first on the damage when damaged),
  // empty when it had none.
  char warning[kImageMessageSize] = "";
};

// Decodes into `pixels`, which holds exactly width * height * 4 bytes of
// `info` (from ReadImageInfo on the same bytes). Writes nothing outside it.
// A JPEG flaw that loses no pixels (bytes to skip between the header's
// segments, an unknown JFIF version) does not fail the decode: libjpeg's
// warning goes into `notes` (when not null). Flaws that would leave pixels
// made up (a corrupt entropy stream, bytes left over at the end of a scan,
// data that ends early) fail it, unless notes->readDamaged asks for them.
bool DecodeImage(const uint8_t* bytes, size_t size, const ImageInfo& info, uint8_t* pixels,
                 char* message, DecodeNotes* notes = nullptr);

enum class ImageFormat { kPng, kJpeg };

// The format that a file's first bytes announce (eight are enough). False,
// with "empty file" or "not a PNG or JPEG image", for anything else.
bool DetectFormat(const uint8_t* bytes, size_t size, ImageFormat* format, char* message);

// DetectFormat on the first bytes of `path`, read without following it
// further (a pipe or FIFO gives up those bytes).
bool DetectFileFormat(const char* path, ImageFormat* format, char* message, int* error);

// zlib level 2 with Paeth filtering: on photographs the higher levels, and
// libpng's own default (level 6, adaptive filters), take several times as
// long for files only a little smaller, and a tool that writes many files
// waits on that time (docs/performance.md has the figures,
// bench/png_levels.lua measures the levels).
constexpr int kDefaultPngCompression = 2;
constexpr int kDefaultJpegQuality = 90;

struct SaveOptions {
  ImageFormat format = ImageFormat::kPng;
  // Bytes of each word written: 1 grey (byte 0), 2 grey and alpha (bytes 0
  // and 3), 3 RGB (bytes 0 to 2), 4 RGBA. JPEG has no alpha: 2 writes grey
  // and 4 writes RGB, the colour bytes as they are.
  int channels = 4;
  int compression = kDefaultPngCompression;  // PNG: zlib level 0 to 9
  int quality = kDefaultJpegQuality;          // JPEG: 1 to 100
};

// Writes `words` (width * height words) to `path`; "-" is standard output.
// A regular file is written under a temporary name in its directory and
// renamed when complete, so a failed write leaves any earlier file as it
// was and no partial one. While that temporary file exists, SIGINT,
// SIGTERM and SIGHUP wait in the calling thread, unless the stop handlers
// of pixbuf/stop_signals.h are in place: they then remove the file when a
// signal comes. Anything else that exists under `path` (a device, a FIFO)
// is written in place. A regular file that is replaced keeps its permission
// bits and, where the process may set them, its owner and group, as when cp
// overwrites it (set-user-ID and set-group-ID only when both are kept).
bool SaveImage(const char* path, const uint8_t* words, uint32_t width, uint32_t height,
               const SaveOptions& options, char* message, int* error = nullptr);

// The temporary files that saves to `path` have left beside the file they
// would replace (symbolic links followed, as SaveImage follows them): a
// malloc'd block of `*count` NUL-terminated paths, or null with none. For a
// caller that cleans up after a save that was killed.
bool FindTemporaryFiles(const char* path, char** paths, size_t* bytes, size_t* count, char* message,
                        int* error);

}  // namespace narvolen
