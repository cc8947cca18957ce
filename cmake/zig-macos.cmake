# Cross-compiling one slice of the macOS build (11.0 and later) on Linux
# with zig's C and C++ compiler, which brings its own libc++ and macOS
# system headers:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#         -DNARVOLEN_MACOS_ARCH=arm64 (or x86_64) \
#         -DNARVOLEN_MACOS_TOOLS=<directory of <arch>-macos-cc and <arch>-macos-c++> \
#         -DCMAKE_FIND_ROOT_PATH=<prefix of the slice's libraries> ...
# scripts/macos.sh writes the two compiler scripts (zig cc and zig c++ with
# the target) and builds both slices this way. On a Mac, Apple's compilers
# need no toolchain file.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20: macOS 11
# The compiler checks' own projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NARVOLEN_MACOS_ARCH NARVOLEN_MACOS_TOOLS)
if(NOT NARVOLEN_MACOS_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "cmake/zig-macos.cmake needs NARVOLEN_MACOS_ARCH=arm64 or x86_64")
endif()
# As CMake names the processor on a Mac of that kind.
set(CMAKE_SYSTEM_PROCESSOR ${NARVOLEN_MACOS_ARCH})
set(CMAKE_C_COMPILER ${NARVOLEN_MACOS_TOOLS}/${NARVOLEN_MACOS_ARCH}-macos-cc)
set(CMAKE_CXX_COMPILER ${NARVOLEN_MACOS_TOOLS}/${NARVOLEN_MACOS_ARCH}-macos-c++)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
# No Apple SDK here: the compiler holds the system headers and libraries.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")

# Headers and libraries from the prefixes given in CMAKE_FIND_ROOT_PATH only
# (never this machine's libpng or Lua); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/cross-pkg-config.cmake)
