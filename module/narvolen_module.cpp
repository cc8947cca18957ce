// Entry point and registration list of the Narvolen Lua module.
#include "module/call_protocol.h"
#include "compat/lua_compat.h"
#include "polar/polar_maps.h"

namespace {

int PolarConversion(lua_State* L) { return narvolen::RunPolarCall(L, narvolen::PolarMapKind::kConversion); }

int PolarInversion(lua_State* L) { return narvolen::RunPolarCall(L, narvolen::PolarMapKind::kInversion); }

const luaL_Reg kNarvolenFunctions[] = {
    {"PolarConversion", PolarConversion},
    {"PolarInversion", PolarInversion},
    {nullptr, nullptr},
};

}  // namespace

// The library's only exported symbol.
NARVOLEN_LUA_EXPORT int luaopen_Narvolen(lua_State* L) {
  narvolen::RegisterModule(L, "Narvolen", kNarvolenFunctions);
  return 1;
}
