// What one call of PolarConversion or PolarInversion does, apart from its map.
#pragma once

#include <cstdint>

#include "module/lua_compat.h"
#include "resample/channel_planes.h"

namespace narvolen {

using PolarMap = void (*)(const ChannelPlanes& planes, uint8_t* destination, int32_t width,
                          int32_t height, double frameFit, double amount) noexcept;

// Reads (source, destination, width, height, frameFit, amount) from the Lua
// stack, checks them, runs the map through freshly split planes and pushes
// the destination as a light userdata. Raises a Lua error for arguments that
// would reach memory the caller does not own; returns 1 otherwise.
int RunPolarCall(lua_State* L, PolarMap map);

}  // namespace narvolen
