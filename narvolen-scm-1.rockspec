-- The LuaRocks description of Narvolen: it builds Narvolen.so, its
-- companion pixbuf.so and the narvolen-warp tool (its machinery,
-- narvolen_warp/tool.so, and its Lua code, narvolen_warp/*.lua) with CMake,
-- for the Lua that LuaRocks runs for (--lua-version 5.1 to 5.4), and
-- installs them. The tool takes no Lua library beyond these. No test and no
-- benchmark is built.
rockspec_format = "3.0"
package = "narvolen"
version = "scm-1"
source = {
  -- The project's own repository; the host is a placeholder until it is
  -- published. luarocks make never fetches it: it builds the checkout it
  -- runs in. scripts/release.sh writes a release's rockspec from this file,
  -- with the version of CMakeLists.txt's project() and the release tarball
  -- as source.
  url = "git+https://git.example.org/narvolen/narvolen.git",
}
description = {
  summary = "Warps 32-bit pixel buffers between a rectangle and an elliptical disc",
  detailed = [[
    PolarConversion wraps a rectangle into a disc around the image centre and
    PolarInversion unwraps it, with bit-exact 8-bit fixed-point bilinear
    sampling. Comes with pixbuf, a module for pixel buffers and PNG/JPEG
    files, and narvolen-warp, a command-line tool for image files and, built
    where FFmpeg's libraries are found, video clips.
  ]],
  license = "MIT",
  -- A placeholder host, as for source.url, until the project is published.
  homepage = "https://git.example.org/narvolen/narvolen",
}
dependencies = {
  "lua >= 5.1, < 5.5",
}
-- The C libraries, checked by LuaRocks before it builds, which names any
-- that it cannot find (give PNG_DIR, PNG_INCDIR or PNG_LIBDIR and so on for
-- one outside the usual places). Where it found them is passed to CMake,
-- which looks there first. On Debian scripts/setup.sh installs them all.
external_dependencies = {
  PNG = { header = "png.h", library = "png" },
  JPEG = { header = "jpeglib.h", library = "jpeg" },
  -- Debian keeps sleef.h in its multiarch include directory, where LuaRocks
  -- does not look for headers; CMake finds it through pkg-config.
  SLEEF = { library = "sleef" },
  HWY = { header = "hwy/highway.h", library = "hwy" },
}
-- FFmpeg's libraries (libavformat, libavcodec, libavfilter, libavutil; on
-- Debian their -dev packages) give narvolen-warp its video. They are not
-- listed above, as a rock built without them still warps pictures: CMake
-- finds them through pkg-config, and the tool says when video needs them.
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    NARVOLEN_LUA_INCDIR = "$(LUA_INCDIR)",
    NARVOLEN_INSTALL_CMOD = "$(LIBDIR)",
    NARVOLEN_INSTALL_LMOD = "$(LUADIR)",
    NARVOLEN_INSTALL_BIN = "$(BINDIR)",
    NARVOLEN_BUILD_TESTS = "OFF",
    NARVOLEN_BUILD_BENCH = "OFF",
    NARVOLEN_DEPENDENCY_DIRS = "$(PNG_INCDIR);$(PNG_LIBDIR);$(JPEG_INCDIR);$(JPEG_LIBDIR);"
                            .. "$(SLEEF_INCDIR);$(SLEEF_LIBDIR);$(HWY_INCDIR);$(HWY_LIBDIR)",
  },
  -- Narvolen/gpu.lua (the GPU twin for LÖVE) goes to the tree's Lua
  -- modules. cmake --install also puts the manual page, the editor
  -- definitions and the manuals into the rock's own directory (luarocks
  -- show --rock-dir narvolen): share/man/man1, share/narvolen/meta and
  -- share/doc/narvolen.
}
