// The one place that knows which Lua headers we build against: Lua 5.1 and
// LuaJIT, 5.2, 5.3 and 5.4 give the same behaviour through what is here.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <type_traits>

static_assert(std::is_same<lua_Number, double>::value,
              "Narvolen needs a Lua whose lua_Number is double");

// Marks a module's entry point, luaopen_<name>, the only symbol its library
// exports (everything else is built with hidden visibility).
#if defined(_WIN32)
#define NARVOLEN_LUA_EXPORT extern "C" __declspec(dllexport)
#else
#define NARVOLEN_LUA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace narvolen {

// Length of a full userdata's block in bytes.
inline size_t UserdataSize(lua_State* L, int index) {
#if LUA_VERSION_NUM == 501
  return lua_objlen(L, index);
#else
  return lua_rawlen(L, index);
#endif
}

// A new table of `functions` by their names, left on the stack.
inline void PushFunctions(lua_State* L, const luaL_Reg* functions) {
  lua_newtable(L);
  for (; functions->name != nullptr; ++functions) {
    lua_pushcfunction(L, functions->func);
    lua_setfield(L, -2, functions->name);
  }
}

// The metatable of a userdata type `name` (luaL_checkudata's): `gc` as its
// __gc and, when given, a table of `methods` as its __index.
inline void RegisterType(lua_State* L, const char* name, lua_CFunction gc, const luaL_Reg* methods = nullptr) {
  luaL_newmetatable(L, name);
  lua_pushcfunction(L, gc);
  lua_setfield(L, -2, "__gc");
  if (methods != nullptr) {
    PushFunctions(L, methods);
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
}

// nil, "path: reason" and, when the system gave the reason, its errno: a
// failure as io.open reports one.
inline int FileFailure(lua_State* L, const char* path, const char* message, int error = 0) {
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", path, message);
  if (error == 0) return 2;
  lua_pushinteger(L, error);
  return 3;
}

// Leaves the module table `name` on the stack, filled with `functions`, as
// Lua 5.1's luaL_register does: the table already in package.loaded[name],
// else the global `name` (which must then be a table or nil), else a new
// table; it is stored as that global and in package.loaded. `name` holds no
// dots. May raise.
inline void RegisterModule(lua_State* L, const char* name, const luaL_Reg* functions) {
#if LUA_VERSION_NUM == 501
  luaL_register(L, name, functions);
#else
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushstring(L, name);
      lua_pushvalue(L, -2);
      lua_rawset(L, -4);
    } else if (!lua_istable(L, -1)) {
      luaL_error(L, "name conflict for module '%s'", name);
    }
    lua_remove(L, -2);  // the global table
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, name);
  }
  lua_remove(L, -2);  // package.loaded
  luaL_setfuncs(L, functions, 0);
#endif
}

// A number as Lua 5.1 prints it ("%.14g"), for messages that read the same
// whatever Lua's own number formatting does: 5.3 and later add ".0" to
// integral floats.
struct NumberText {
  char text[32];
};
inline NumberText FormatNumber(double value) {
  NumberText result;
  std::snprintf(result.text, sizeof result.text, "%.14g", value);
  return result;
}

}  // namespace narvolen
