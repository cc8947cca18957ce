# Chooses the Lua headers to build against. On ELF systems the module links
# no Lua library: the host interpreter provides the Lua symbols at load time.
# A Windows DLL must name the DLL its Lua symbols come from, so there it links
# NARVOLEN_LUA_LIBRARY (lua51.dll for LuaJIT and LOVE). The interpreters found
# here run the Lua-level tests.
#
#   NARVOLEN_LUA          5.1 (default), luajit, 5.2, 5.3 or 5.4: found with pkg-config
#   NARVOLEN_LUA_INCDIR   a directory holding lua.h, used instead of pkg-config
#                         (LuaRocks passes its LUA_INCDIR); the Lua is then
#                         read from that lua.h
#   NARVOLEN_LUA_LIBRARY  Windows only: the Lua DLL or its import library
set(NARVOLEN_LUA "5.1" CACHE STRING "Lua to build for: 5.1, luajit, 5.2, 5.3 or 5.4")
set_property(CACHE NARVOLEN_LUA PROPERTY STRINGS 5.1 luajit 5.2 5.3 5.4)
set(NARVOLEN_LUA_INCDIR "" CACHE PATH "Directory of lua.h to use instead of pkg-config's")
set(NARVOLEN_LUA_LIBRARY "" CACHE FILEPATH "Windows: the Lua DLL (or import library) modules link")

find_package(PkgConfig REQUIRED)

if(NARVOLEN_LUA_INCDIR)
  if(NOT EXISTS "${NARVOLEN_LUA_INCDIR}/lua.h")
    message(FATAL_ERROR "NARVOLEN_LUA_INCDIR '${NARVOLEN_LUA_INCDIR}' holds no lua.h")
  endif()
  file(STRINGS "${NARVOLEN_LUA_INCDIR}/lua.h" _version_line REGEX "^#define[ \t]+LUA_VERSION_NUM[ \t]+[0-9]+")
  string(REGEX REPLACE ".*LUA_VERSION_NUM[ \t]+([0-9])0*([0-9]+).*" "\\1.\\2" _version "${_version_line}")
  if(EXISTS "${NARVOLEN_LUA_INCDIR}/luajit.h")
    set(NARVOLEN_LUA luajit CACHE STRING "" FORCE)
  else()
    set(NARVOLEN_LUA "${_version}" CACHE STRING "" FORCE)
  endif()
  set(LUA_INCLUDE_DIRS "${NARVOLEN_LUA_INCDIR}")
endif()

# One of the five values exactly: anything else (a package name such as
# lua5.1, another spelling such as LuaJIT) is refused, never taken for
# another Lua.
set(_narvolen_lua_choices 5.1 luajit 5.2 5.3 5.4)
if(NOT NARVOLEN_LUA IN_LIST _narvolen_lua_choices)
  message(FATAL_ERROR "NARVOLEN_LUA must be 5.1, luajit, 5.2, 5.3 or 5.4, not '${NARVOLEN_LUA}'")
endif()
if(NARVOLEN_LUA STREQUAL "luajit")
  set(NARVOLEN_LUA_PACKAGE luajit)
else()
  set(NARVOLEN_LUA_PACKAGE lua${NARVOLEN_LUA})
endif()

# The language version (LuaJIT speaks 5.1) and the interpreter that runs it.
if(NARVOLEN_LUA STREQUAL "luajit")
  set(NARVOLEN_LUA_VERSION 5.1)
  set(NARVOLEN_LUA_INTERPRETER luajit)
else()
  set(NARVOLEN_LUA_VERSION ${NARVOLEN_LUA})
  set(NARVOLEN_LUA_INTERPRETER lua${NARVOLEN_LUA})
endif()

if(NARVOLEN_LUA_INCDIR)
  if(NOT WIN32)  # Windows links NARVOLEN_LUA_LIBRARY
    pkg_check_modules(LUA QUIET IMPORTED_TARGET ${NARVOLEN_LUA_PACKAGE})
  endif()
  set(LUA_INCLUDE_DIRS "${NARVOLEN_LUA_INCDIR}")
else()
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET ${NARVOLEN_LUA_PACKAGE})
endif()

# Headers only, for modules that the host loads.
add_library(narvolen_lua_headers INTERFACE)
target_include_directories(narvolen_lua_headers INTERFACE ${LUA_INCLUDE_DIRS})

if(WIN32)
  if(NOT EXISTS "${NARVOLEN_LUA_LIBRARY}")
    message(FATAL_ERROR "A Windows build needs NARVOLEN_LUA_LIBRARY, the Lua DLL to link (e.g. lua51.dll)")
  endif()
  target_link_libraries(narvolen_lua_headers INTERFACE "${NARVOLEN_LUA_LIBRARY}")
endif()

# A Lua library to link, only for test programs that host their own states.
add_library(narvolen_lua_host INTERFACE)
if(TARGET PkgConfig::LUA)
  target_link_libraries(narvolen_lua_host INTERFACE PkgConfig::LUA)
elseif(WIN32)
  target_link_libraries(narvolen_lua_host INTERFACE "${NARVOLEN_LUA_LIBRARY}")
endif()

# Build a Lua C module: NAME.so with no "lib" prefix. On Windows NAME.dll,
# with the C and C++ run-times linked in, so that it needs no MinGW DLLs. On
# macOS the Lua symbols are left to the host, looked up when the module is
# loaded, as LuaRocks links modules there.
function(narvolen_lua_module target name)
  set(suffix ".so")
  if(WIN32)
    set(suffix ".dll")
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  elseif(APPLE)
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ${suffix})
  target_link_libraries(${target} PRIVATE narvolen_lua_headers)
endfunction()

# Where cmake --install puts the C modules, relative to the install prefix
# (or absolute): pkg-config's INSTALL_CMOD of the chosen Lua when installing
# under that Lua's own prefix, lib/lua/<version> otherwise, which the stock
# interpreters search under /usr/local.
set(_cmod "lib/lua/${NARVOLEN_LUA_VERSION}")
pkg_get_variable(_pc_cmod ${NARVOLEN_LUA_PACKAGE} INSTALL_CMOD)
pkg_get_variable(_pc_prefix ${NARVOLEN_LUA_PACKAGE} prefix)
if(_pc_cmod AND _pc_prefix AND CMAKE_INSTALL_PREFIX STREQUAL _pc_prefix)
  file(RELATIVE_PATH _cmod "${_pc_prefix}" "${_pc_cmod}")
endif()
set(NARVOLEN_INSTALL_CMOD "${_cmod}" CACHE STRING "Install directory of the C modules")
set(NARVOLEN_INSTALL_BIN "bin" CACHE STRING "Install directory of narvolen-warp")
# Lua modules written in Lua (Narvolen/gpu.lua): INSTALL_LMOD likewise,
# share/lua/<version> otherwise.
set(_lmod "share/lua/${NARVOLEN_LUA_VERSION}")
pkg_get_variable(_pc_lmod ${NARVOLEN_LUA_PACKAGE} INSTALL_LMOD)
if(_pc_lmod AND _pc_prefix AND CMAKE_INSTALL_PREFIX STREQUAL _pc_prefix)
  file(RELATIVE_PATH _lmod "${_pc_prefix}" "${_pc_lmod}")
endif()
set(NARVOLEN_INSTALL_LMOD "${_lmod}" CACHE STRING "Install directory of the Lua modules")

find_program(NARVOLEN_LUA51_EXE NAMES lua5.1)
find_program(NARVOLEN_LUAJIT_EXE NAMES luajit)
find_program(NARVOLEN_LUA52_EXE NAMES lua5.2)
find_program(NARVOLEN_LUA53_EXE NAMES lua5.3)
find_program(NARVOLEN_LUA54_EXE NAMES lua5.4)
