# Shared part of the toolchain files for Debian's cross compilers: included
# by cmake/<triplet>.cmake after it sets NARVOLEN_CROSS_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR, NARVOLEN_QEMU and NARVOLEN_CROSS_NAME.
#
# The target's libraries are Debian's multiarch packages (libsleef-dev:arm64
# and so on), installed beside the native ones under /usr/lib/<triplet>, so
# no separate sysroot is needed to build. The test programs run under qemu
# user-mode emulation; its -L directory holds what is not installed for the
# target: its lua5.1 and luajit, unpacked there by scripts/setup.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${NARVOLEN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NARVOLEN_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NARVOLEN_CROSS_TRIPLET})

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${NARVOLEN_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Libraries and headers of the target, tools of the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

if(NOT NARVOLEN_QEMU_SYSROOT)
  get_filename_component(NARVOLEN_QEMU_SYSROOT
    "${CMAKE_CURRENT_LIST_DIR}/../build/${NARVOLEN_CROSS_NAME}/sysroot" ABSOLUTE)
endif()
set(NARVOLEN_QEMU_SYSROOT "${NARVOLEN_QEMU_SYSROOT}" CACHE PATH
    "Root that qemu -L searches first: the target's interpreters")
# NARVOLEN_QEMU_CPU, when the toolchain file sets it, is the CPU model the
# whole suite runs on; tests/CMakeLists.txt adds runs on further models.
set(_narvolen_qemu_cpu "")
if(NARVOLEN_QEMU_CPU)
  set(_narvolen_qemu_cpu -cpu ${NARVOLEN_QEMU_CPU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${NARVOLEN_QEMU} ${_narvolen_qemu_cpu} -L ${NARVOLEN_QEMU_SYSROOT})

# The Lua-level tests run under the target's interpreters, through qemu.
set(NARVOLEN_LUA51_EXE ${CMAKE_CROSSCOMPILING_EMULATOR} ${NARVOLEN_QEMU_SYSROOT}/usr/bin/lua5.1
    CACHE STRING "lua5.1 of the target, run through qemu" FORCE)
set(NARVOLEN_LUAJIT_EXE ${CMAKE_CROSSCOMPILING_EMULATOR} ${NARVOLEN_QEMU_SYSROOT}/usr/bin/luajit
    CACHE STRING "luajit of the target, run through qemu" FORCE)
