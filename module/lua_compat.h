// The one place that knows which Lua headers we build against.
#pragma once

#include <lua.hpp>

#include <type_traits>

static_assert(std::is_same<lua_Number, double>::value,
              "Narvolen needs a Lua whose lua_Number is double");

namespace narvolen {

// Length of a full userdata's block in bytes.
inline size_t UserdataSize(lua_State* L, int index) { return lua_objlen(L, index); }

}  // namespace narvolen
