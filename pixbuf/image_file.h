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

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "module/image_limits.h"

namespace narvolen {

constexpr size_t kImageMessageSize = 200;

// The system's words for errno `code` into `message` (kImageMessageSize
// bytes), and the number itself into *error when asked for.
void SetSystemError(char* message, int* error, int code);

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

// The signals that ask a program to stop: an interrupt (Ctrl-C), a request
// to terminate (kill, timeout, a service manager) and a hang-up (the
// terminal closed). A save can hold them (SaveOptions::holdStopSignals), and
// a program's stop handlers catch them.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// kStopSignals as a signal set.
inline void StopSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int signal : kStopSignals) sigaddset(set, signal);
}

// What a caller adds to a save under a temporary name, called on the saving
// thread: a program that stops on signals registers the file with its
// handlers and says when the save must give up. Null members are skipped.
struct SaveHooks {
  void* context = nullptr;
  // Before the temporary file is created, and once it exists (`temp` its
  // path) or could not be made (`temp` null).
  void (*opening)(void* context) = nullptr;
  void (*opened)(void* context, const char* temp) = nullptr;
  // Before each write, and before the rename: true abandons the save,
  // which then fails with EINTR's words and removes its file.
  bool (*stopped)(void* context) = nullptr;
  // Before the rename or the removal of the temporary file, and after it.
  void (*closing)(void* context) = nullptr;
  void (*closed)(void* context) = nullptr;
};

struct SaveOptions {
  ImageFormat format = ImageFormat::kPng;
  // Bytes of each word written: 1 grey (byte 0), 2 grey and alpha (bytes 0
  // and 3), 3 RGB (bytes 0 to 2), 4 RGBA. JPEG has no alpha: 2 writes grey
  // and 4 writes RGB, the colour bytes as they are.
  int channels = 4;
  int compression = kDefaultPngCompression;  // PNG: zlib level 0 to 9
  int quality = kDefaultJpegQuality;          // JPEG: 1 to 100
  // The calling thread's kStopSignals wait while the temporary file exists,
  // so that a stop never leaves it behind (they then act once the save is
  // done). Only for a caller that asks: a host's Ctrl-C would wait too.
  bool holdStopSignals = false;
  const SaveHooks* hooks = nullptr;
};

// Writes `words` (width * height words) to `path`; "-" is standard output.
// A regular file is written under a temporary name in its directory and
// renamed when complete, so a failed write leaves any earlier file as it
// was and no partial one. Anything else that exists under `path` (a
// device, a FIFO) is written in place. Through a symbolic link the file it
// names is written; a link to nothing is refused, as cp refuses it ("not
// writing through dangling symlink"). A regular file that is replaced keeps
// its permission bits and, where the process may set them, its owner and
// group, as when cp overwrites it (set-user-ID and set-group-ID only when
// both are kept).
bool SaveImage(const char* path, const uint8_t* words, uint32_t width, uint32_t height,
               const SaveOptions& options, char* message, int* error = nullptr);

// Where a save writes, for a writer of any kind of file (SaveImage writes
// through one): standard output for "-", an existing non-regular file in
// place, or else a temporary file beside the regular file `path` names,
// which CloseSaveTarget renames onto it when complete, as SaveImage
// describes. `options` gives the hooks and whether to hold the stop
// signals; a writer that writes in pieces asks hooks->stopped between them.
struct SaveTarget {
  int fd = -1;            // where to write
  char* final = nullptr;  // the regular file to rename onto (symbolic links followed)
  char* temp = nullptr;   // the temporary file while it exists; null when written in place
  const SaveHooks* hooks = nullptr;
  bool held = false;      // holding kStopSignals: mask is the mask before
  sigset_t mask;
};
bool OpenSaveTarget(const char* path, const SaveOptions& options, SaveTarget* target, char* message,
                    int* error = nullptr);
// Completes the target when `ok` (fsync, close, the hooks' last word,
// rename) or abandons it (the temporary file removed); true when the file is
// in place. Frees what OpenSaveTarget allocated either way.
bool CloseSaveTarget(SaveTarget* target, bool ok, char* message, int* error = nullptr);

// The regular file that a save to `path` replaces or creates: every
// symbolic link resolved, once (malloc'd into *final). False with a message
// for a link to nothing or no memory. For a caller that looks for the
// temporary files of saves to `path`: they are in *final's directory.
bool SaveTargetOf(const char* path, char** final, char* message);

// Whether `entry`, a name in the directory of `final`, is a temporary file
// of a save to `final` made by process `writer`: ".NAME.PID.XXXXXX", NAME
// the final file's name, PID the writer's process id in decimal and X six
// lower-case hexadecimal digits.
bool IsTemporaryOf(const char* final, const char* entry, long writer);

}  // namespace narvolen
