# Included by the cross toolchain files (mingw-w64-x86_64.cmake,
# zig-macos.cmake): pkg-config reads the .pc files of the prefixes given in
# CMAKE_FIND_ROOT_PATH only, never the build machine's. Set in the toolchain
# file, so that every re-run of the configure step has it; the compiler
# checks' own projects, which see no cache, leave it alone.
if(DEFINED CACHE{CMAKE_FIND_ROOT_PATH})
  set(_pc_dirs "")
  foreach(_root $CACHE{CMAKE_FIND_ROOT_PATH})
    list(APPEND _pc_dirs "${_root}/lib/pkgconfig")
  endforeach()
  string(REPLACE ";" ":" _pc_dirs "${_pc_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dirs}")
endif()
