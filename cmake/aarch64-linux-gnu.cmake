# Cross-builds for Linux aarch64 with Debian's crossbuild-essential-arm64;
# the tests run under qemu-aarch64 (scripts/setup.sh --aarch64 installs all
# of it).
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(NARVOLEN_CROSS_TRIPLET aarch64-linux-gnu)
set(NARVOLEN_CROSS_NAME aarch64)
set(NARVOLEN_QEMU qemu-aarch64)
# NEON only: the whole suite runs there; SVE's models get runs of their own
# (tests/CMakeLists.txt).
set(NARVOLEN_QEMU_CPU cortex-a72)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
