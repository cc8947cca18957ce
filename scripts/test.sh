#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine:
#   1. a Release build against the Lua 5.1 headers: every test;
#   2. an UndefinedBehaviorSanitizer build against the LuaJIT headers: every
#      test again, any report fails the run;
#   3. a ThreadSanitizer build of the concurrent first-call test;
#   4. module-only builds for Lua 5.2, 5.3 and 5.4, each running the
#      Lua-level tests under its interpreter and the cmake --install test;
#   5. a clang AddressSanitizer + UndefinedBehaviorSanitizer build against the
#      Lua 5.1 headers: every test again (the stock interpreters with the ASan
#      runtime preloaded), and each libFuzzer target for NARVOLEN_FUZZ_SECONDS
#      (60 unless set) from its committed seeds;
#   6. cross builds for Linux aarch64 and for 32-bit ARM (armhf), against the
#      Lua 5.1 headers, their tests run under qemu-aarch64 and qemu-arm: the
#      unit tests, and the Lua-level tests under the target's lua5.1 and
#      luajit. Tests that cannot run under user-mode emulation report
#      themselves skipped, each with its reason;
#   7. the Windows x64 DLL, cross-built with MinGW-w64 and tested under Wine,
#      and its zip (scripts/windows.sh --package; it skips, naming the source releases it
#      cross-builds from, where they are missing; the last line says so);
#   8. the universal macOS Narvolen.so (arm64 and x86_64), cross-built with
#      zig and its zip (scripts/macos.sh --package), its Mach-O files checked
#      by tests/macos/check_macho.sh; it skips in the same way, naming the
#      source releases or the compiler it lacks.
# The Lua-level tests run under both lua5.1 and luajit in builds 1, 2 and 5,
# and under valgrind memcheck (lua5.1) in build 1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test --aarch64 --armhf

jobs=$(nproc)
# A ceiling for any one test (its longest, the fuzzers and the emulated
# tests, take about a minute): a test that hangs fails by name instead of
# holding up the run.
export NARVOLEN_TEST_TIMEOUT=${NARVOLEN_TEST_TIMEOUT:-300}
# Every test and the benchmark, or a configure error naming what is missing.
wanted="-DNARVOLEN_BUILD_TESTS=ON -DNARVOLEN_BUILD_BENCH=ON"
run_build() {  # name, ctest filter, cmake options...
  local dir="build/$1" filter="$2" start=$SECONDS
  shift 2
  echo "== $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release $wanted "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" -- --no-print-directory > "$dir.build.log" 2>&1 \
    || { tail -50 "$dir.build.log"; return 1; }
  (cd "$dir" && ctest -j "$jobs" --timeout "$NARVOLEN_TEST_TIMEOUT" --output-on-failure ${filter:+-R "$filter"})
  if [[ -s "$dir/skipped-tests.txt" ]]; then
    echo "== $dir: skipped, and why:"
    sed 's/^/   /' "$dir/skipped-tests.txt"
  fi
  echo "== $dir: built and tested in $((SECONDS - start)) s"
}

# A build of only the modules (Narvolen, pixbuf, the tool's narvolen_warp.tool
# and, with FFmpeg, narvolen_warp.video; and the signal test's sigaction shim)
# for one of Lua 5.2, 5.3 and 5.4.
run_lua_build() {  # version
  local dir="build/lua$1"
  echo "== $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release $wanted -DNARVOLEN_LUA="$1" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  local targets=(Narvolen pixbuf narvolen_warp_tool fail_sigaction)
  # The tool's video module where FFmpeg's libraries were found.
  if cmake --build "$dir" --target help | grep -w narvolen_warp_video > /dev/null; then
    targets+=(narvolen_warp_video)
  fi
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" -- --no-print-directory > "$dir.build.log" 2>&1 \
    || { tail -50 "$dir.build.log"; return 1; }
  (cd "$dir" && ctest -j "$jobs" --timeout "$NARVOLEN_TEST_TIMEOUT" --output-on-failure -R "^(lua${1//./\\.}\\.|cmake_install$)")
}

mkdir -p build
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1
run_build release "" -DNARVOLEN_LUA=5.1
run_build ubsan "" -DNARVOLEN_LUA=luajit -DNARVOLEN_SANITIZE=undefined
run_build tsan "ConcurrentFirstCall" -DNARVOLEN_SANITIZE=thread
for version in 5.2 5.3 5.4; do run_lua_build "$version"; done
run_build asan "" -DNARVOLEN_LUA=5.1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNARVOLEN_SANITIZE=address,undefined -DNARVOLEN_FUZZ=ON \
  -DNARVOLEN_FUZZ_SECONDS="${NARVOLEN_FUZZ_SECONDS:-60}"
# The benchmark is for the native build only.
run_build aarch64 "" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DNARVOLEN_LUA=5.1 \
  -DNARVOLEN_BUILD_BENCH=OFF
run_build armhf "" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" -DNARVOLEN_LUA=5.1 \
  -DNARVOLEN_BUILD_BENCH=OFF
# With its source releases at hand, the Windows build also writes its zip, as
# scripts/release.sh does.
root=$PWD
# shellcheck source=scripts/lib/third_party.sh
. scripts/lib/third_party.sh
if [[ -d $third_party ]]; then
  scripts/windows.sh --package | tee build/windows.log
else
  scripts/windows.sh | tee build/windows.log
fi
# The universal macOS module, built as a file and checked as one (it cannot
# be run here).
scripts/macos.sh --package --skip-missing | tee build/macos.log
if ! grep -q '^scripts/macos.sh: skipped' build/macos.log; then
  tests/macos/check_macho.sh build/macos/Narvolen.so
fi
# The last line says whether every build ran: the Windows and macOS builds
# skip where what they cross-build from is missing (named above).
skipped=()
if grep -q '^scripts/windows.sh: skipped' build/windows.log; then
  skipped+=("Windows x64: skipped, its source releases are missing")
fi
if grep -q '^scripts/macos.sh: skipped' build/macos.log; then
  skipped+=("macOS: skipped, it lacks a source release or its compiler")
fi
if [[ ${#skipped[@]} -gt 0 ]]; then
  list=$(printf '%s; ' "${skipped[@]}")
  echo "All test builds passed, except ${list%; } (named above)."
else
  echo "All test builds passed."
fi
