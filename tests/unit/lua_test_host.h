// A lua_State with the module loaded, for the tests that host Lua
// themselves, and one call of either function through it.
#pragma once

#include "compat/lua_compat.h"

extern "C" int luaopen_Narvolen(lua_State* L);

namespace narvolen::testing {

// A fresh state with the standard libraries and the module table at stack
// index 1; null when the state cannot be made.
inline lua_State* NewStateWithModule() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_Narvolen);
  lua_call(L, 0, 1);
  return L;
}

// A buffer argument: a light userdata, or the value at a stack index.
struct BufferArg {
  void* light;
  int index;
  static BufferArg Light(void* pointer) { return {pointer, 0}; }
  static BufferArg AtIndex(int index) { return {nullptr, index}; }
  void Push(lua_State* L) const {
    if (index != 0) {
      lua_pushvalue(L, index);
    } else {
      lua_pushlightuserdata(L, light);
    }
  }
};

// Calls Narvolen[name](source, destination, width, height, frameFit, amount)
// on the module table at index 1; returns lua_pcall's status, with the
// result or the message on top.
inline int CallWarp(lua_State* L, const char* name, BufferArg source, BufferArg destination,
                    int width, int height, double frameFit = 1, double amount = 1) {
  lua_getfield(L, 1, name);
  source.Push(L);
  destination.Push(L);
  lua_pushnumber(L, width);
  lua_pushnumber(L, height);
  lua_pushnumber(L, frameFit);
  lua_pushnumber(L, amount);
  return lua_pcall(L, 6, 1, 0);
}

}  // namespace narvolen::testing
