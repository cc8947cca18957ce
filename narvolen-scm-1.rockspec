-- luarocks make builds Narvolen.so, its companion pixbuf.so and the
-- narvolen-warp tool with CMake, for the Lua that LuaRocks runs for.
rockspec_format = "3.0"
package = "narvolen"
version = "scm-1"
source = {
  url = "git+file:///narvolen",  -- luarocks make builds the checkout it runs in
}
description = {
  summary = "Warps 32-bit pixel buffers between a rectangle and an elliptical disc",
  detailed = [[
    PolarConversion wraps a rectangle into a disc around the image centre and
    PolarInversion unwraps it, with bit-exact 8-bit fixed-point bilinear
    sampling. Comes with pixbuf, a module for pixel buffers and PNG/JPEG
    files, and narvolen-warp, a command-line tool for image files.
  ]],
  license = "Proprietary",
}
dependencies = {
  "lua >= 5.1, < 5.5",
}
-- SLEEF, libpng and libjpeg are found by CMake (pkg-config and its JPEG
-- module), which also knows Debian's multiarch header directories; on Debian
-- scripts/setup.sh installs them.
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    NARVOLEN_LUA_INCDIR = "$(LUA_INCDIR)",
    NARVOLEN_INSTALL_CMOD = "$(LIBDIR)",
    NARVOLEN_INSTALL_BIN = "$(BINDIR)",
    NARVOLEN_BUILD_TESTS = "OFF",
  },
}
