// pixbuf: pixel buffers and image files for Lua scripts that drive Narvolen.
//
// A buffer is a full userdata whose block is the pixels themselves: pixel n
// is the little-endian 32-bit word at byte offset 4n. Words are Lua numbers
// from 0 to 4294967295 and word indices start at 0.
//
// Image files, when built with libpng and libjpeg, go through
// pixbuf/image_file.h: load() gives four bytes per pixel whatever the
// file's channels, and tells them; save_png() and save_jpeg() write the
// channels asked for, so an image goes back out as it came in.
//
// Lua errors unwind with longjmp, so nothing with a destructor lives in this
// file; the image-file functions hold nothing across a return, and the one
// block that must outlive a call that can raise (the bytes of a file being
// loaded) belongs to a userdata that frees it when collected.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module/image_limits.h"
#include "compat/lua_compat.h"
#include "pixbuf/pixel_pattern.h"
#ifdef NARVOLEN_PIXBUF_FILES
#include <errno.h>

#include "pixbuf/image_file.h"
#endif

namespace {

const char kBufferType[] = "pixbuf.Buffer";
constexpr double kMaxBytes = static_cast<double>(narvolen::kMaxImageBytes);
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
  if (!narvolen::ImageBytesFit(static_cast<uint32_t>(*width), static_cast<uint32_t>(*height))) {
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
// as the C++ tests make (pixbuf/pixel_pattern.h).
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
  luaL_argcheck(L, size <= narvolen::kMaxImageBytes, 1, "string longer than 2147483647 bytes");
  std::memcpy(NewBuffer(L, size), bytes, size);
  return 1;
}

// wrap(address) -> the light userdata at `address`, a whole number from 0 to
// 2^53 - 1 (2^32 - 1 on a 32-bit machine): how memory that Lua does not own
// (a LuaJIT FFI allocation, another C library's pixels) reaches Narvolen.
// Its size is the caller's word.
int Wrap(lua_State* L) {
  if (lua_type(L, 1) != LUA_TNUMBER) {
    lua_pushfstring(L, "address as a number expected, got %s", luaL_typename(L, 1));
    luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  // Every whole number below 2^53 is exact in a double; a 32-bit address
  // space ends at 2^32.
  const bool wide = sizeof(uintptr_t) >= 8;
  const double address = lua_tonumber(L, 1);
  if (!(address >= 0 && address < (wide ? 9007199254740992.0 : 4294967296.0)) || address != std::floor(address)) {
    lua_pushfstring(L, "whole number from 0 to %s expected, got %s", wide ? "2^53 - 1" : "2^32 - 1",
                    Text(address).text);
    luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  return 1;
}

#ifdef NARVOLEN_PIXBUF_FILES
// ---- Image files ----------------------------------------------------------

const char kInputType[] = "pixbuf.Input";

// The bytes of a file being loaded, held by a
// userdata whose __gc frees them if a Lua error (an allocation failure)
// unwinds before the call that made them is done.
int FreeInput(lua_State* L) {
  narvolen::FreeEncoded(static_cast<narvolen::EncodedImage*>(luaL_checkudata(L, 1, kInputType)));
  return 0;
}

// An empty block on the stack, freed when collected: it holds what C
// allocates for a call until the call is done with it, so that a Lua error
// in between frees it too.
narvolen::EncodedImage* NewHeldBlock(lua_State* L) {
  auto* block = static_cast<narvolen::EncodedImage*>(lua_newuserdata(L, sizeof(narvolen::EncodedImage)));
  block->bytes = nullptr;
  block->size = 0;
  luaL_getmetatable(L, kInputType);
  lua_setmetatable(L, -2);
  return block;
}

// load's options: {read_damaged = true} decodes a damaged JPEG as far as
// libjpeg can instead of refusing it.
bool ReadDamagedOption(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return false;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_getfield(L, index, "read_damaged");
  const bool read = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return read;
}

// load(path [, options]) -> buffer, width, height, channels, depth
// [, warning [, damaged]], or nil, "path: reason" [, errno]. "-" reads
// standard input. The file is read once, so what is decoded is what was
// measured. `warning` is libjpeg's word on a flaw that lost no pixels or,
// with `damaged` true, on the damage read past at the caller's request.
int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  narvolen::DecodeNotes notes;
  notes.readDamaged = ReadDamagedOption(L, 2);
  narvolen::EncodedImage* input = NewHeldBlock(L);
  char message[narvolen::kImageMessageSize];
  int error = 0;
  narvolen::ImageInfo info;
  if (!narvolen::ReadEncoded(path, input, message, &error) ||
      !narvolen::ReadImageInfo(input->bytes, input->size, &info, message)) {
    narvolen::FreeEncoded(input);
    return narvolen::FileFailure(L, path, message, error);
  }
  uint8_t* pixels = NewBuffer(L, static_cast<size_t>(info.width) * info.height * 4);
  const bool ok = narvolen::DecodeImage(input->bytes, input->size, info, pixels, message, &notes);
  narvolen::FreeEncoded(input);
  if (!ok) return narvolen::FileFailure(L, path, message);
  lua_pushinteger(L, info.width);
  lua_pushinteger(L, info.height);
  lua_pushinteger(L, info.channels);
  lua_pushinteger(L, info.depth);
  if (notes.warning[0] == '\0') return 5;
  lua_pushstring(L, notes.warning);
  if (!notes.damaged) return 6;
  lua_pushboolean(L, 1);
  return 7;
}

// save_png(buffer, width, height, path [, channels [, compression [, hold]]])
// and save_jpeg(buffer, width, height, path [, channels [, quality [, hold]]])
// -> true, or nil, "path: reason" [, errno]. `channels` (default 4) picks the
// bytes written: 1 byte 0, 2 bytes 0 and 3, 3 bytes 0 to 2, 4 all; JPEG
// drops alpha. With `hold` true, SIGINT, SIGTERM and SIGHUP wait in the
// calling thread while the temporary file exists.
int Save(lua_State* L, narvolen::ImageFormat format) {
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
  const char* path = luaL_checkstring(L, 4);
  narvolen::SaveOptions options;
  options.format = format;
  options.channels = lua_isnoneornil(L, 5) ? 4 : static_cast<int>(CheckInteger(L, 5, 1, 4));
  if (format == narvolen::ImageFormat::kPng) {
    if (!lua_isnoneornil(L, 6)) options.compression = static_cast<int>(CheckInteger(L, 6, 0, 9));
  } else if (!lua_isnoneornil(L, 6)) {
    options.quality = static_cast<int>(CheckInteger(L, 6, 1, 100));
  }
  options.holdStopSignals = lua_toboolean(L, 7) != 0;
  char message[narvolen::kImageMessageSize];
  int error = 0;
  if (!narvolen::SaveImage(path, block, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                           options, message, &error))
    return narvolen::FileFailure(L, path, message, error);
  lua_pushboolean(L, 1);
  return 1;
}

int SavePng(lua_State* L) { return Save(L, narvolen::ImageFormat::kPng); }
int SaveJpeg(lua_State* L) { return Save(L, narvolen::ImageFormat::kJpeg); }

// ---- What a caller needs to know of image files -----------------------------

// format(path) -> "png" or "jpeg" by the file's first bytes, or nil, "path:
// reason" ("empty file", "not a PNG or JPEG image", the system's words) [,
// errno].
int Format(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  char message[narvolen::kImageMessageSize];
  int error = 0;
  narvolen::ImageFormat format;
  if (!narvolen::DetectFileFormat(path, &format, message, &error)) return narvolen::FileFailure(L, path, message, error);
  lua_pushstring(L, format == narvolen::ImageFormat::kPng ? "png" : "jpeg");
  return 1;
}

#endif  // NARVOLEN_PIXBUF_FILES

const luaL_Reg kFunctions[] = {
    {"new", New},           {"bytes", Bytes},     {"size", Size},
    {"get", Get},           {"set", Set},         {"fill", Fill},
    {"count", Count},       {"random", Random},   {"hash", Hash},
    {"copy", Copy},
    {"equal", Equal},       {"light", Light},     {"null", Null},
    {"tostring", ToString}, {"fromstring", FromString},
    {"wrap", Wrap},
#ifdef NARVOLEN_PIXBUF_FILES
    {"load", Load},
    {"save_png", SavePng},
    {"save_jpeg", SaveJpeg},
    {"format", Format},
#endif
    {nullptr, nullptr},
};

}  // namespace

// The library's only exported symbol. Buffers index the module table, so
// buf:get(i) is pixbuf.get(buf, i).
NARVOLEN_LUA_EXPORT int luaopen_pixbuf(lua_State* L) {
  narvolen::RegisterModule(L, "pixbuf", kFunctions);
  lua_pushliteral(L, "pixbuf " NARVOLEN_VERSION);
  lua_setfield(L, -2, "_VERSION");
  luaL_newmetatable(L, kBufferType);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
#ifdef NARVOLEN_PIXBUF_FILES
  narvolen::RegisterType(L, kInputType, FreeInput);
  // The errno values that the file functions' third result is compared
  // with (pixbuf.errno.EPIPE), this system's own.
  lua_createtable(L, 0, 4);
  const struct { const char* name; int value; } kErrors[] = {
      {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EISDIR", EISDIR}, {"EPIPE", EPIPE}};
  for (const auto& entry : kErrors) {
    lua_pushinteger(L, entry.value);
    lua_setfield(L, -2, entry.name);
  }
  lua_setfield(L, -2, "errno");
#endif
  return 1;
}
