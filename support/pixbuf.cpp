// pixbuf: pixel buffers and image files for Lua scripts that drive Narvolen.
//
// A buffer is a full userdata whose block is the pixels themselves: pixel n
// is the little-endian 32-bit word at byte offset 4n. Words are Lua numbers
// from 0 to 4294967295 and word indices start at 0.
//
// Image files (PNG through libpng, JPEG through libjpeg) load as four bytes
// per pixel, whatever channels the file has: grey g as g, g, g, 255, grey
// and alpha as g, g, g, a, RGB as r, g, b, 255, RGBA as it is. load() also
// tells the file's channel count, and save_png() writes 1 (byte 0), 2
// (bytes 0 and 3), 3 (bytes 0 to 2) or 4 channels, so an image goes back
// out as it came in. A file is written under a temporary name in its
// directory and renamed when complete, so a failed write leaves no partial
// file.
//
// Lua errors unwind with longjmp, so nothing with a destructor lives in this
// file; libpng's and libjpeg's state and open files are released before any
// call that can raise, and no Lua function is called while they are alive.
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>  // after <cstdio>: it needs FILE
#include <jerror.h>

#include "module/lua_compat.h"
#include "support/pixel_pattern.h"

namespace {

const char kBufferType[] = "pixbuf.Buffer";
constexpr double kMaxBytes = 2147483647.0;
constexpr double kMaxWord = 4294967295.0;

// A number as text, the same in every Lua (a temporary: use it within the
// expression).
narvolen::NumberText Text(double value) { return narvolen::FormatNumber(value); }

// An integer-valued number in [low, high]; anything else is a bad argument.
double CheckInteger(lua_State* L, int arg, double low, double high) {
  const double value = luaL_checknumber(L, arg);
  if (!(value >= low && value <= high) || value != std::floor(value)) {
    lua_pushfstring(L, "integer from %s to %s expected, got %s", Text(low).text, Text(high).text, Text(value).text);
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
  return value;
}

uint32_t CheckWord(lua_State* L, int arg) {
  return static_cast<uint32_t>(CheckInteger(L, arg, 0, kMaxWord));
}

uint8_t* CheckBuffer(lua_State* L, int arg, size_t* size) {
  void* block = luaL_checkudata(L, arg, kBufferType);
  *size = narvolen::UserdataSize(L, arg);
  return static_cast<uint8_t*>(block);
}

uint8_t* NewBuffer(lua_State* L, size_t size) {
  void* block = lua_newuserdata(L, size);
  std::memset(block, 0, size);
  luaL_getmetatable(L, kBufferType);
  lua_setmetatable(L, -2);
  return static_cast<uint8_t*>(block);
}

// A word as a Lua integer where lua_Integer holds 32 unsigned bits, else as
// a number: a 32-bit lua_Integer (Lua 5.1 on a 32-bit machine) would make
// words from 2^31 up negative.
void PushWord(lua_State* L, uint32_t word) {
  if (sizeof(lua_Integer) > sizeof(uint32_t)) {
    lua_pushinteger(L, static_cast<lua_Integer>(word));
  } else {
    lua_pushnumber(L, static_cast<lua_Number>(word));
  }
}

uint32_t LoadWord(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreWord(uint8_t* p, uint32_t word) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(word >> (8 * k));
}

// Byte offset of word index `arg`, which must lie wholly inside the block.
size_t CheckWordOffset(lua_State* L, int arg, size_t size) {
  const double index = CheckInteger(L, arg, 0, kMaxBytes);
  if (4 * index + 4 > static_cast<double>(size)) {
    lua_pushfstring(L, "word index %s out of range for a %d-byte buffer", Text(index).text,
                    static_cast<int>(size));
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
  return static_cast<size_t>(index) * 4;
}

// Width and height of an image whose bytes must stay within kMaxBytes.
void CheckImageSize(lua_State* L, int arg, double* width, double* height) {
  *width = CheckInteger(L, arg, 0, kMaxBytes);
  *height = CheckInteger(L, arg + 1, 0, kMaxBytes);
  if (*width * *height * 4 > kMaxBytes) {
    lua_pushfstring(L, "%s x %s pixels exceed %s bytes", Text(*width).text, Text(*height).text, Text(kMaxBytes).text);
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
}

int New(lua_State* L) {
  double width, height;
  CheckImageSize(L, 1, &width, &height);
  NewBuffer(L, static_cast<size_t>(width * height * 4));
  return 1;
}

int Bytes(lua_State* L) {
  NewBuffer(L, static_cast<size_t>(CheckInteger(L, 1, 0, kMaxBytes)));
  return 1;
}

int Size(lua_State* L) {
  size_t size;
  CheckBuffer(L, 1, &size);
  lua_pushinteger(L, static_cast<lua_Integer>(size));
  return 1;
}

int Get(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  PushWord(L, LoadWord(block + CheckWordOffset(L, 2, size)));
  return 1;
}

int Set(lua_State* L) {
  size_t size;
  uint8_t* block = CheckBuffer(L, 1, &size);
  const size_t offset = CheckWordOffset(L, 2, size);
  StoreWord(block + offset, CheckWord(L, 3));
  return 0;
}

int Fill(lua_State* L) {
  size_t size;
  uint8_t* block = CheckBuffer(L, 1, &size);
  const uint32_t word = CheckWord(L, 2);
  for (size_t offset = 0; offset + 4 <= size; offset += 4) StoreWord(block + offset, word);
  return 0;
}

int Count(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  const uint32_t word = CheckWord(L, 2);
  size_t count = 0;
  for (size_t offset = 0; offset + 4 <= size; offset += 4) count += LoadWord(block + offset) == word;
  lua_pushinteger(L, static_cast<lua_Integer>(count));
  return 1;
}

// random(buffer, seed): the buffer's bytes from the seed's pattern, the same
// as the C++ tests make (support/pixel_pattern.h).
int Random(lua_State* L) {
  size_t size;
  uint8_t* block = CheckBuffer(L, 1, &size);
  const double seed = CheckInteger(L, 2, -9007199254740992.0, 9007199254740992.0);
  narvolen::FillPixelPattern(block, size, static_cast<int64_t>(seed));
  return 0;
}

// hash(buffer [, bytes]) -> the hash of the first `bytes` bytes (all of
// them by default) as 16 hexadecimal digits.
int Hash(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  const double bytes = lua_isnoneornil(L, 2) ? size : CheckInteger(L, 2, 0, static_cast<double>(size));
  char text[narvolen::kPixelHashTextSize];
  narvolen::PixelHashText(narvolen::HashPixelBytes(block, static_cast<size_t>(bytes)), text);
  lua_pushstring(L, text);
  return 1;
}

int Copy(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  std::memcpy(NewBuffer(L, size), block, size);
  return 1;
}

// true, or false, the index of the first differing word (nil when the sizes
// differ) and what differs.
int Equal(lua_State* L) {
  size_t sizeA, sizeB;
  const uint8_t* a = CheckBuffer(L, 1, &sizeA);
  const uint8_t* b = CheckBuffer(L, 2, &sizeB);
  char what[96];
  lua_pushboolean(L, 0);
  if (sizeA != sizeB) {
    std::snprintf(what, sizeof what, "sizes differ: %zu vs %zu bytes", sizeA, sizeB);
    lua_pushnil(L);
    lua_pushstring(L, what);
    return 3;
  }
  size_t at = 0;
  while (at < sizeA && a[at] == b[at]) ++at;
  if (at == sizeA) {
    lua_pushboolean(L, 1);
    return 1;
  }
  const size_t word = at / 4;
  if (4 * word + 4 <= sizeA) {
    std::snprintf(what, sizeof what, "word %zu differs: 0x%08X vs 0x%08X", word,
                  static_cast<unsigned>(LoadWord(a + 4 * word)),
                  static_cast<unsigned>(LoadWord(b + 4 * word)));
  } else {
    std::snprintf(what, sizeof what, "byte %zu (in the partial word %zu) differs: 0x%02X vs 0x%02X",
                  at, word, a[at], b[at]);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(word));
  lua_pushstring(L, what);
  return 3;
}

int Light(lua_State* L) {
  size_t size;
  uint8_t* block = CheckBuffer(L, 1, &size);
  const double offset = lua_isnoneornil(L, 2) ? 0 : CheckInteger(L, 2, 0, static_cast<double>(size));
  lua_pushlightuserdata(L, block + static_cast<size_t>(offset));
  return 1;
}

int Null(lua_State* L) {
  lua_pushlightuserdata(L, nullptr);
  return 1;
}

int ToString(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  lua_pushlstring(L, reinterpret_cast<const char*>(block), size);
  return 1;
}

int FromString(lua_State* L) {
  size_t size;
  const char* bytes = luaL_checklstring(L, 1, &size);
  luaL_argcheck(L, size <= 2147483647u, 1, "string longer than 2147483647 bytes");
  std::memcpy(NewBuffer(L, size), bytes, size);
  return 1;
}

// ---- Image files ----------------------------------------------------------

constexpr size_t kMessageSize = 200;

// What a file holds: its size and its channel count (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA).
struct ImageInfo {
  uint32_t width, height;
  int channels;
};

// Spreads `count` pixels of `channels` bytes, packed at the start of
// `pixels`, to four bytes each. Runs from the last pixel down, so every
// pixel is read before anything is written over it.
void ExpandToWords(uint8_t* pixels, size_t count, int channels) {
  for (size_t i = count; i-- > 0;) {
    const uint8_t* in = pixels + i * channels;
    uint8_t r, g, b, a = 255;
    switch (channels) {
      case 1: r = g = b = in[0]; break;
      case 2: r = g = b = in[0]; a = in[1]; break;
      case 3: r = in[0]; g = in[1]; b = in[2]; break;
      default: r = in[0]; g = in[1]; b = in[2]; a = in[3]; break;
    }
    uint8_t* out = pixels + i * 4;
    out[0] = r; out[1] = g; out[2] = b; out[3] = a;
  }
}

// The inverse: byte 0 for grey, bytes 0 and 3 for grey and alpha, bytes 0
// to 2 for RGB, all four for RGBA.
void CollapseWords(const uint8_t* words, size_t count, int channels, uint8_t* out) {
  static const int kBytes[5][4] = {{}, {0}, {0, 3}, {0, 1, 2}, {0, 1, 2, 3}};
  for (size_t i = 0; i < count; ++i)
    for (int k = 0; k < channels; ++k) out[i * channels + k] = words[i * 4 + kBytes[channels][k]];
}

void SetMessage(char* message, const char* text) { std::snprintf(message, kMessageSize, "%s", text); }

// PNG through libpng's simplified API, in the file's own 8-bit channels.
// With `pixels` null only the header is read.
bool ReadPng(const char* path, uint8_t* pixels, ImageInfo* info, char* message) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool ok = png_image_begin_read_from_file(&image, path) != 0;
  if (ok) {
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    info->width = image.width;
    info->height = image.height;
    info->channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    image.format = (colour ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
    if (pixels != nullptr) ok = png_image_finish_read(&image, nullptr, pixels, 0, nullptr) != 0;
  }
  if (!ok) {
    // libpng says "Read Error" when the file ends before the image does.
    if (std::strcmp(image.message, "Read Error") == 0) {
      SetMessage(message, "truncated PNG file (libpng: Read Error)");
    } else {
      std::snprintf(message, kMessageSize, "bad PNG file (libpng: %s)",
                    image.message[0] ? image.message : "unknown error");
    }
  }
  png_image_free(&image);
  return ok;
}

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr decoder) {
  JpegError* error = reinterpret_cast<JpegError*>(decoder->err);
  (*decoder->err->format_message)(decoder, error->text);
  longjmp(error->jump, 1);
}

// Warnings mean damaged data (a truncated file, a corrupt stream): libjpeg
// would go on with made-up pixels, so they fail the read.
void JpegMessage(j_common_ptr decoder, int level) {
  if (level < 0) JpegFail(decoder);
}

// JPEG through libjpeg, as grey or RGB. With `pixels` null only the header
// is read. Nothing here has a destructor: libjpeg's errors longjmp back to
// the setjmp below.
bool ReadJpeg(const char* path, uint8_t* pixels, ImageInfo* info, char* message) {
  FILE* const file = std::fopen(path, "rb");
  if (file == nullptr) {
    SetMessage(message, std::strerror(errno));
    return false;
  }
  jpeg_decompress_struct decoder;
  std::memset(&decoder, 0, sizeof decoder);
  JpegError error;
  decoder.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegMessage;
  if (setjmp(error.jump)) {
    std::snprintf(message, kMessageSize, "%s JPEG file (libjpeg: %s)",
                  error.manager.msg_code == JWRN_JPEG_EOF ? "truncated" : "bad", error.text);
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  bool ok = true;
  if (decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK) {
    SetMessage(message, "CMYK JPEG images are not supported");
    ok = false;
  } else {
    const bool grey = decoder.jpeg_color_space == JCS_GRAYSCALE;
    decoder.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    info->width = decoder.image_width;
    info->height = decoder.image_height;
    info->channels = grey ? 1 : 3;
  }
  if (ok && pixels != nullptr) {
    jpeg_start_decompress(&decoder);
    if (decoder.output_width != info->width || decoder.output_height != info->height ||
        decoder.output_components != info->channels) {
      SetMessage(message, "unexpected JPEG output size");
      ok = false;
    } else {
      const size_t stride = static_cast<size_t>(info->width) * info->channels;
      while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = pixels + decoder.output_scanline * stride;
        jpeg_read_scanlines(&decoder, &row, 1);
      }
      jpeg_finish_decompress(&decoder);
    }
  }
  jpeg_destroy_decompress(&decoder);
  std::fclose(file);
  return ok;
}

enum class FileKind { kPng, kJpeg, kOther, kUnreadable };

FileKind Sniff(const char* path, char* message) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    SetMessage(message, std::strerror(errno));
    return FileKind::kUnreadable;
  }
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  const int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError != 0) {
    SetMessage(message, std::strerror(readError));
    return FileKind::kUnreadable;
  }
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(head, kPng, 8) == 0) return FileKind::kPng;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::kJpeg;
  SetMessage(message, "not a PNG or JPEG image");
  return FileKind::kOther;
}

int LoadFailure(lua_State* L, const char* path, const char* message) {
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", path, message);
  return 2;
}

// load(path) -> buffer, width, height, channels, or nil and "path: reason".
// The header is read twice: once to learn the size, with every decoder
// resource released before the buffer is made (which can raise), and again
// to decode into the buffer.
int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  char message[kMessageSize];
  const FileKind kind = Sniff(path, message);
  if (kind != FileKind::kPng && kind != FileKind::kJpeg) return LoadFailure(L, path, message);
  bool (*const read)(const char*, uint8_t*, ImageInfo*, char*) =
      kind == FileKind::kPng ? ReadPng : ReadJpeg;
  ImageInfo info;
  if (!read(path, nullptr, &info, message)) return LoadFailure(L, path, message);
  if (4.0 * info.width * info.height > kMaxBytes) {
    std::snprintf(message, sizeof message, "%u x %u pixels exceed %s bytes",
                  static_cast<unsigned>(info.width), static_cast<unsigned>(info.height),
                  Text(kMaxBytes).text);
    return LoadFailure(L, path, message);
  }
  if (info.width == 0 || info.height == 0) return LoadFailure(L, path, "image has no pixels");
  uint8_t* pixels = NewBuffer(L, static_cast<size_t>(info.width) * info.height * 4);
  ImageInfo again;
  if (!read(path, pixels, &again, message)) return LoadFailure(L, path, message);
  if (again.width != info.width || again.height != info.height || again.channels != info.channels)
    return LoadFailure(L, path, "file changed while reading");
  ExpandToWords(pixels, static_cast<size_t>(info.width) * info.height, info.channels);
  lua_pushinteger(L, info.width);
  lua_pushinteger(L, info.height);
  lua_pushinteger(L, info.channels);
  return 4;
}

// Writes `packed` as a PNG to a fresh temporary file beside `path` (named by
// `temp`, a mkstemp template that this fills in) and renames it to `path`.
// On failure removes the temporary file and describes why in `message`.
bool WritePngAtomically(const char* path, char* temp, png_image* image, const uint8_t* packed,
                        char* message) {
  const int fd = mkstemp(temp);
  if (fd < 0) {
    SetMessage(message, std::strerror(errno));
    return false;
  }
  // mkstemp makes the file 0600; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  FILE* file = ok ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    SetMessage(message, std::strerror(errno));
    close(fd);
    unlink(temp);
    return false;
  }
  ok = png_image_write_to_stdio(image, file, 0, packed, 0, nullptr) != 0;
  if (!ok) SetMessage(message, image->message[0] ? image->message : "cannot write PNG");
  if (ok && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
    SetMessage(message, std::strerror(errno));
    ok = false;
  }
  if (std::fclose(file) != 0 && ok) {
    SetMessage(message, std::strerror(errno));
    ok = false;
  }
  if (ok && std::rename(temp, path) != 0) {
    SetMessage(message, std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(temp);
  return ok;
}

// save_png(buffer, width, height, path [, channels]) -> true, or nil and
// "path: reason". `channels` (default 4) picks the bytes written, as above.
int SavePng(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  double width, height;
  CheckImageSize(L, 2, &width, &height);
  luaL_argcheck(L, width >= 1, 2, "width must be at least 1");
  luaL_argcheck(L, height >= 1, 3, "height must be at least 1");
  if (width * height * 4 > static_cast<double>(size)) {
    lua_pushfstring(L, "buffer of %d bytes too small for %s x %s pixels", static_cast<int>(size),
                    Text(width).text, Text(height).text);
    luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  size_t pathLength;
  const char* path = luaL_checklstring(L, 4, &pathLength);
  const int channels = lua_isnoneornil(L, 5) ? 4 : static_cast<int>(CheckInteger(L, 5, 1, 4));
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

  // Everything that can raise comes first: the packed pixels and the
  // temporary name "DIR/.NAME.XXXXXX" live in Lua-owned blocks.
  const uint8_t* packed = block;
  if (channels != 4) {
    uint8_t* out = static_cast<uint8_t*>(lua_newuserdata(L, count * channels));
    CollapseWords(block, count, channels, out);
    packed = out;
  }
  const char* slash = std::strrchr(path, '/');
  const size_t dirLength = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  char* temp = static_cast<char*>(lua_newuserdata(L, pathLength + 9));
  std::memcpy(temp, path, dirLength);
  temp[dirLength] = '.';
  std::memcpy(temp + dirLength + 1, path + dirLength, pathLength - dirLength);
  std::memcpy(temp + pathLength + 1, ".XXXXXX", 8);

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  static const png_uint_32 kFormats[5] = {0, PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                          PNG_FORMAT_RGBA};
  image.format = kFormats[channels];
  char message[kMessageSize];
  const bool ok = WritePngAtomically(path, temp, &image, packed, message);
  png_image_free(&image);
  if (!ok) return LoadFailure(L, path, message);
  lua_pushboolean(L, 1);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"new", New},           {"bytes", Bytes},     {"size", Size},
    {"get", Get},           {"set", Set},         {"fill", Fill},
    {"count", Count},       {"random", Random},   {"hash", Hash},
    {"copy", Copy},
    {"equal", Equal},       {"light", Light},     {"null", Null},
    {"tostring", ToString}, {"fromstring", FromString},
    {"load", Load},         {"save_png", SavePng},
    {nullptr, nullptr},
};

}  // namespace

// The library's only exported symbol. Buffers index the module table, so
// buf:get(i) is pixbuf.get(buf, i).
extern "C" __attribute__((visibility("default"))) int luaopen_pixbuf(lua_State* L) {
  narvolen::RegisterModule(L, "pixbuf", kFunctions);
  luaL_newmetatable(L, kBufferType);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  return 1;
}
