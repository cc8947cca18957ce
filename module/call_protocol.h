// What one call of PolarConversion or PolarInversion does, apart from its map.
#pragma once

#include <cstdint>

#include "compat/lua_compat.h"
#include "polar/polar_maps.h"

namespace narvolen {

// Reads (source, destination, width, height, frameFit, amount) from the Lua
// stack, checks them, runs the map (which takes its own working memory) and pushes
// the destination as a light userdata. Raises a Lua error for arguments that
// would reach memory the caller does not own; returns 1 otherwise.
int RunPolarCall(lua_State* L, PolarMapKind map);

}  // namespace narvolen
