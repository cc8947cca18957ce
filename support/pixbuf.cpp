// pixbuf: pixel buffers for Lua scripts that drive Narvolen.
//
// A buffer is a full userdata whose block is the pixels themselves: pixel n
// is the little-endian 32-bit word at byte offset 4n, and a PNG loads as
// R, G, B, A in bytes 0..3. Words are Lua numbers from 0 to 4294967295 and
// word indices start at 0.
//
// Lua errors unwind with longjmp, so nothing with a destructor lives in this
// file, and memory owned by libpng is released before any call that can
// raise.
#include <lua.hpp>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kBufferType[] = "pixbuf.Buffer";
constexpr double kMaxBytes = 2147483647.0;
constexpr double kMaxWord = 4294967295.0;

// An integer-valued number in [low, high]; anything else is a bad argument.
double CheckInteger(lua_State* L, int arg, double low, double high) {
  const double value = luaL_checknumber(L, arg);
  if (!(value >= low && value <= high) || value != std::floor(value)) {
    lua_pushfstring(L, "integer from %f to %f expected, got %f", low, high, value);
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
  return value;
}

uint32_t CheckWord(lua_State* L, int arg) {
  return static_cast<uint32_t>(CheckInteger(L, arg, 0, kMaxWord));
}

uint8_t* CheckBuffer(lua_State* L, int arg, size_t* size) {
  void* block = luaL_checkudata(L, arg, kBufferType);
  *size = lua_objlen(L, arg);
  return static_cast<uint8_t*>(block);
}

uint8_t* NewBuffer(lua_State* L, size_t size) {
  void* block = lua_newuserdata(L, size);
  std::memset(block, 0, size);
  luaL_getmetatable(L, kBufferType);
  lua_setmetatable(L, -2);
  return static_cast<uint8_t*>(block);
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
    lua_pushfstring(L, "word index %f out of range for a %d-byte buffer", index,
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
    lua_pushfstring(L, "%f x %f pixels exceed %f bytes", *width, *height, kMaxBytes);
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
  lua_pushnumber(L, static_cast<lua_Number>(size));
  return 1;
}

int Get(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  lua_pushnumber(L, LoadWord(block + CheckWordOffset(L, 2, size)));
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
  lua_pushnumber(L, static_cast<lua_Number>(count));
  return 1;
}

// Bytes from a splitmix64 stream: the same seed gives the same bytes
// everywhere, eight bytes per step taken low byte first.
int Random(lua_State* L) {
  size_t size;
  uint8_t* block = CheckBuffer(L, 1, &size);
  const double seed = CheckInteger(L, 2, -9007199254740992.0, 9007199254740992.0);
  uint64_t state = static_cast<uint64_t>(static_cast<int64_t>(seed));
  for (size_t offset = 0; offset < size; offset += 8) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (size_t k = 0; k < 8 && offset + k < size; ++k) block[offset + k] = static_cast<uint8_t>(z >> (8 * k));
  }
  return 0;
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
  lua_pushnumber(L, static_cast<lua_Number>(word));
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

// Pushes nil and "path: libpng's message", after the image is released.
int PngFailure(lua_State* L, png_image* image, const char* path) {
  char message[sizeof image->message];
  std::memcpy(message, image->message, sizeof message);
  message[sizeof message - 1] = '\0';
  png_image_free(image);
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", path, message[0] ? message : "cannot read PNG");
  return 2;
}

bool BeginRead(png_image* image, const char* path) {
  std::memset(image, 0, sizeof *image);
  image->version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(image, path)) return false;
  image->format = PNG_FORMAT_RGBA;
  return true;
}

// The header is read twice: once to learn the size, released before the
// buffer is made (which can raise), and again to decode into the buffer.
int LoadPng(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  png_image image;
  if (!BeginRead(&image, path)) return PngFailure(L, &image, path);
  const png_uint_32 width = image.width, height = image.height;
  png_image_free(&image);
  if (4.0 * width * height > kMaxBytes) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %d x %d pixels exceed 2147483647 bytes", path, static_cast<int>(width),
                    static_cast<int>(height));
    return 2;
  }
  uint8_t* pixels = NewBuffer(L, static_cast<size_t>(width) * height * 4);
  if (!BeginRead(&image, path)) return PngFailure(L, &image, path);
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    lua_pushnil(L);
    lua_pushfstring(L, "%s: file changed while reading", path);
    return 2;
  }
  if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) return PngFailure(L, &image, path);
  png_image_free(&image);
  lua_pushnumber(L, width);
  lua_pushnumber(L, height);
  return 3;
}

int SavePng(lua_State* L) {
  size_t size;
  const uint8_t* block = CheckBuffer(L, 1, &size);
  double width, height;
  CheckImageSize(L, 2, &width, &height);
  luaL_argcheck(L, width >= 1, 2, "width must be at least 1");
  luaL_argcheck(L, height >= 1, 3, "height must be at least 1");
  if (width * height * 4 > static_cast<double>(size)) {
    lua_pushfstring(L, "buffer of %d bytes too small for %f x %f pixels", static_cast<int>(size),
                    width, height);
    luaL_argerror(L, 1, lua_tostring(L, -1));
  }
  const char* path = luaL_checkstring(L, 4);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path, 0, block, 0, nullptr)) return PngFailure(L, &image, path);
  png_image_free(&image);
  lua_pushboolean(L, 1);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"new", New},           {"bytes", Bytes},     {"size", Size},
    {"get", Get},           {"set", Set},         {"fill", Fill},
    {"count", Count},       {"random", Random},   {"copy", Copy},
    {"equal", Equal},       {"light", Light},     {"null", Null},
    {"tostring", ToString}, {"fromstring", FromString},
    {"load_png", LoadPng},  {"save_png", SavePng},
    {nullptr, nullptr},
};

}  // namespace

// The library's only exported symbol. Buffers index the module table, so
// buf:get(i) is pixbuf.get(buf, i).
extern "C" __attribute__((visibility("default"))) int luaopen_pixbuf(lua_State* L) {
  luaL_register(L, "pixbuf", kFunctions);
  luaL_newmetatable(L, kBufferType);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  return 1;
}
