// Argument reading and checks, working storage and the order of the steps.
//
// Lua errors unwind with longjmp, so every check runs before any working
// memory is taken, and nothing alive across a raising call has a destructor.
#include "module/call_protocol.h"

#include <cmath>
#include <cstdio>

#include "module/image_limits.h"

namespace narvolen {

namespace {

constexpr int kSourceArg = 1, kDestinationArg = 2, kWidthArg = 3, kHeightArg = 4;
constexpr int kFrameFitArg = 5, kAmountArg = 6;

// A size is the number truncated toward zero; a missing or non-numeric
// argument reads as 0. Values whose truncation has no 32-bit form are refused
// rather than converted with undefined behaviour.
int32_t CheckSize(lua_State* L, int arg, const char* name) {
  const lua_Number value = lua_tonumber(L, arg);
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    lua_pushfstring(L, "%s must be finite and fit 32 bits, got %s", name, FormatNumber(value).text);
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
  return static_cast<int32_t>(value);
}

// Bytes of one image, refused when they or the squared diagonal of the frame
// break the maps' size contract (module/image_limits.h). Both sizes are
// positive.
size_t CheckImageBytes(lua_State* L, int32_t width, int32_t height) {
  const uint64_t bytes = ImageBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  const int64_t squaredDiagonal = SquaredDiagonal(width, height);
  char reason[128];
  if (bytes > kMaxImageBytes) {
    std::snprintf(reason, sizeof reason, "image too large: %d x %d x 4 = %llu bytes, limit %llu",
                  width, height, static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long long>(kMaxImageBytes));
  } else if (squaredDiagonal > static_cast<int64_t>(kMaxImageBytes)) {
    std::snprintf(reason, sizeof reason,
                  "image too large: %d^2 + %d^2 = %lld, limit %llu", width, height,
                  static_cast<long long>(squaredDiagonal), static_cast<unsigned long long>(kMaxImageBytes));
  } else {
    return static_cast<size_t>(bytes);
  }
  luaL_argerror(L, kWidthArg, reason);
  return 0;
}

const char* TypeNameOf(lua_State* L, int arg) {
  return lua_type(L, arg) == LUA_TLIGHTUSERDATA ? "light userdata" : luaL_typename(L, arg);
}

// A pixel buffer is a non-null light userdata (its size is the caller's
// word) or a full userdata whose block holds the whole image. Any other
// value, whose address lua_topointer would hand out, is no buffer.
uint8_t* CheckPixelBuffer(lua_State* L, int arg, size_t bytes) {
  const int type = lua_type(L, arg);
  void* address = (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA) ? lua_touserdata(L, arg)
                                                                        : nullptr;
  if (address == nullptr) {
    lua_pushfstring(L, "pixel buffer expected, got %s%s",
                    type == LUA_TLIGHTUSERDATA ? "null " : "", TypeNameOf(L, arg));
    luaL_argerror(L, arg, lua_tostring(L, -1));
  }
  if (type == LUA_TUSERDATA && UserdataSize(L, arg) < bytes) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "pixel buffer too small: %zu bytes, need %zu",
                  UserdataSize(L, arg), bytes);
    luaL_argerror(L, arg, reason);
  }
  return static_cast<uint8_t*>(address);
}

}  // namespace

int RunPolarCall(lua_State* L, PolarMapKind map) {
  const int32_t width = CheckSize(L, kWidthArg, "width");
  const int32_t height = CheckSize(L, kHeightArg, "height");
  const double frameFit = lua_tonumber(L, kFrameFitArg);
  const double amount = lua_tonumber(L, kAmountArg);

  if (width <= 0 || height <= 0) {
    // Nothing to read or write; a userdata destination goes back as given.
    // Any other value gives a null light userdata: lua_topointer would hand
    // out a table's or string's internal address, which differs between
    // interpreters and which a next call would take for a pixel buffer.
    const int type = lua_type(L, kDestinationArg);
    lua_pushlightuserdata(L, (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA)
                                 ? lua_touserdata(L, kDestinationArg)
                                 : nullptr);
    return 1;
  }

  const size_t bytes = CheckImageBytes(L, width, height);
  const uint8_t* source = CheckPixelBuffer(L, kSourceArg, bytes);
  uint8_t* destination = CheckPixelBuffer(L, kDestinationArg, bytes);

  // The map takes its working memory and gives it back before it returns;
  // when that memory cannot be had it has written nothing.
  if (!WarpPolar(map, source, destination, width, height, frameFit, amount)) {
    // Lua's own wording for a failed allocation, without a position prefix.
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
  }

  lua_pushlightuserdata(L, destination);
  return 1;
}

}  // namespace narvolen
