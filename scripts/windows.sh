#!/usr/bin/env bash
# Windows x64: cross-builds Narvolen.dll with MinGW-w64 and runs the Windows
# tests under Wine, all in build/windows/.
#   scripts/windows.sh            build what is missing, then build and test the DLL
#   scripts/windows.sh --package  and write dist/narvolen-<version>-windows-x64.zip
# SLEEF and Highway (static), LuaJIT (luajit.exe, lua51.dll), PUC Lua 5.1
# (lua.exe) and GoogleTest are built for Windows from source once and reused
# afterwards; rm -rf build/windows starts over. The source releases are read
# from NARVOLEN_THIRD_PARTY (default: scripts/lib/third_party.sh), each
# checked against its SHA-256 (scripts/lib/cross.sh lists them, with what
# the two cross-builds share). Where one is missing the
# script names each missing file, where it comes from and its SHA-256, so it
# can be fetched into that directory; the test run then skips the Windows
# build and succeeds, while --package fails: the zip it was asked for cannot
# be made.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

W=$root/build/windows
cross_name=windows cross_dir=$W
# shellcheck source=scripts/lib/cross.sh
. scripts/lib/cross.sh
sleef_tar=$third_party/sleef-3.6.1.tar.gz
luajit_tar=$third_party/luajit-2.1.0-beta3-git20220320.tar.gz
lua_tar=$third_party/lua-5.1.5.tar.gz
hwy_tar=$third_party/highway-1.0.3.tar.gz

package=0
case "${1:-}" in
  "") ;;
  --package) package=1 ;;
  *) echo "usage: scripts/windows.sh [--package]" >&2; exit 2 ;;
esac

check_releases scripts/windows.sh
if [[ ${#absent[@]} -gt 0 ]]; then
  needs="needs these source releases in $third_party (or in the directory NARVOLEN_THIRD_PARTY names):"
  if [[ $package -eq 1 ]]; then
    { echo "scripts/windows.sh: cannot write the Windows zip, which $needs"; list_absent; } >&2
    exit 1
  fi
  echo "scripts/windows.sh: skipped, the Windows build $needs"
  list_absent
  exit 0
fi

scripts/setup.sh --windows

# The assembler option that keeps AVX code safe on this target (see
# CMakeLists.txt) arrived in binutils 2.38.
as_version=$(x86_64-w64-mingw32-as --version | sed -n '1s/.* \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
if ! printf '2.38\n%s\n' "$as_version" | sort -C -V; then
  echo "x86_64-w64-mingw32-as $as_version is older than 2.38, which has -muse-unaligned-vector-move" >&2
  exit 1
fi

toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
prefix=$W/prefix  # SLEEF, Highway and GoogleTest for Windows
export WINEPREFIX=$W/wineprefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64
mkdir -p "$W/logs"

build_sleef() {
  local src=$W/sleef-src
  unpack "$sleef_tar" "$src"
  rm -rf "$W/sleef-mingw"
  build_sleef_native "$src" "$W/sleef-native"
  # SLEEF_STATIC_LIBS keeps the dllexport marks out of the static library:
  # the linker would export every function so marked from any DLL it joins.
  # Its AVX objects get the assembler option the project's own get (see
  # CMakeLists.txt).
  cmake -S "$src" -B "$W/sleef-mingw" "${sleef_features[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNATIVE_BUILD_DIR="$W/sleef-native" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="-DSLEEF_STATIC_LIBS -Wa,-muse-unaligned-vector-move" -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$W/sleef-mingw" -j "$jobs"
  cmake --install "$W/sleef-mingw"
}

build_hwy() {
  local src=$W/hwy-src
  unpack "$hwy_tar" "$src"
  rm -rf "$W/hwy-mingw"
  # A static library: Highway then defines HWY_STATIC_DEFINE (also in its
  # libhwy.pc) instead of HWY_SHARED_DEFINE, so HWY_DLLEXPORT is empty and
  # nothing of it is marked dllexport. Its AVX objects get the assembler
  # option the project's own get (see CMakeLists.txt).
  cmake -S "$src" -B "$W/hwy-mingw" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
    -DCMAKE_C_FLAGS="-Wa,-muse-unaligned-vector-move" -DCMAKE_CXX_FLAGS="-Wa,-muse-unaligned-vector-move" \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  # Highway's install step also copies its test helpers' library, so that is
  # built too (it needs no GoogleTest); the project links libhwy.a only.
  cmake --build "$W/hwy-mingw" -j "$jobs" --target hwy hwy_test
  cmake --install "$W/hwy-mingw"
}

build_luajit() {
  local src=$W/luajit-src
  unpack "$luajit_tar" "$src"
  make -C "$src" -j "$jobs" HOST_CC=gcc CROSS=x86_64-w64-mingw32- TARGET_SYS=Windows
  rm -rf "$W/luajit" && mkdir -p "$W/luajit/include"
  cp "$src"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp,luajit.h} "$W/luajit/include/"
  cp "$src"/src/{lua51.dll,luajit.exe} "$W/luajit/"
  cp -r "$src/src/jit" "$W/luajit/"  # jit.* modules, for luajit -jdump and friends
}

build_lua() {
  local src=$W/lua-src
  unpack "$lua_tar" "$src"
  make -C "$src/src" mingw CC=x86_64-w64-mingw32-gcc "RANLIB=x86_64-w64-mingw32-strip --strip-unneeded"
  rm -rf "$W/lua5.1" && mkdir -p "$W/lua5.1"
  cp "$src"/src/{lua51.dll,lua.exe} "$W/lua5.1/"
}

build_gtest() {
  rm -rf "$W/gtest-build"
  cmake -S /usr/src/googletest -B "$W/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$W/gtest-build" -j "$jobs"
  cmake --install "$W/gtest-build"
}

start_wine() {
  rm -rf "$WINEPREFIX"
  # The first start creates the prefix (several seconds); the 32-bit half
  # that this 64-bit-only Wine lacks is reported and not needed.
  "$wine" wineboot --init
  /usr/lib/wine/wineserver -w
}

[[ -f "$prefix/lib/libsleef.a" ]] || step "SLEEF 3.6.1 (native code generators, static MinGW library)" sleef build_sleef
[[ -f "$prefix/lib/libhwy.a" ]] || step "Highway 1.0.3 (static MinGW library)" hwy build_hwy
[[ -f "$W/luajit/luajit.exe" ]] || step "LuaJIT (luajit.exe, lua51.dll)" luajit build_luajit
[[ -f "$W/lua5.1/lua.exe" ]] || step "PUC Lua 5.1.5 (lua.exe, lua51.dll)" lua build_lua
[[ -f "$prefix/lib/libgtest.a" ]] || step "GoogleTest" gtest build_gtest
[[ -f "$WINEPREFIX/system.reg" ]] || step "Wine's first start in build/windows/wineprefix" wine start_wine

# The module, through the project's own CMake.
dir=$W/narvolen
configure() {
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DNARVOLEN_LUA_INCDIR="$W/luajit/include" -DNARVOLEN_LUA_LIBRARY="$W/luajit/lua51.dll" \
    -DNARVOLEN_BUILD_BENCH=OFF -DNARVOLEN_BUILD_TESTS=ON \
    -DNARVOLEN_WINE="$wine" -DNARVOLEN_WINEPREFIX="$WINEPREFIX" \
    -DNARVOLEN_WINDOWS_LUAJIT="$W/luajit/luajit.exe" -DNARVOLEN_WINDOWS_LUA="$W/lua5.1/lua.exe"
}
step "configure Narvolen" configure configure
step "build Narvolen.dll and the Windows tests" build cmake --build "$dir" -j "$jobs"
cp -p "$dir/Narvolen.dll" "$W/Narvolen.dll"
echo "== windows: tests under Wine"
(cd "$dir" && ctest -j "$jobs" --timeout "${NARVOLEN_TEST_TIMEOUT:-300}" --output-on-failure)
/usr/lib/wine/wineserver -k 2>/dev/null || true

echo "== windows: $W/Narvolen.dll built and tested"

# What a LOVE developer downloads: the DLL, the licences of what is in it,
# how to use it from LOVE, the GPU twin (Narvolen/gpu.lua, to go beside a
# game's main.lua) and the LOVE example, which carries its own copy of it.
write_package() {
  local stage
  stage_package "narvolen-$(project_version)-windows-x64" "$W/Narvolen.dll"
  # winpthreads' terms as Debian records them for the library linked in
  # (its own tests, not linked, excepted).
  { echo "Narvolen.dll holds the MinGW-w64 project's winpthreads library, under these terms"
    echo "(as Debian's mingw-w64 packages record them):"
    echo
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /^Files: mingw-w64-libraries\/winpthreads\// && !/tests_pthread/ { print }
         /^License: (expat|BSD-3-clause)\n/ { print }' \
      /usr/share/doc/mingw-w64-x86-64-dev/copyright
  } > "$stage/licenses/winpthreads-COPYING.txt"
  if [[ -d examples/love ]]; then
    cp -r examples/love "$stage/love-example"
    sed -f packaging/windows/love-example.sed examples/love/main.lua > "$stage/love-example/main.lua"
    grep -q '^local PACKAGED_FOR = "Windows"' "$stage/love-example/main.lua" \
      || { echo "the LÖVE example in the package would give the Linux hint" >&2; exit 1; }
    cp -r "$stage/Narvolen" "$stage/love-example/"
  fi
  write_zip "$stage"
}
if [[ $package -eq 1 ]]; then
  write_package
fi
