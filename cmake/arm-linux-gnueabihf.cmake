# Cross-builds for 32-bit ARM Linux (Debian's armhf: ARMv7, hard-float) with
# crossbuild-essential-armhf; the tests run under qemu-arm
# (scripts/setup.sh --armhf installs all of it).
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(NARVOLEN_CROSS_TRIPLET arm-linux-gnueabihf)
set(NARVOLEN_CROSS_NAME armhf)
set(NARVOLEN_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
