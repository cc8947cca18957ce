# Chooses the Lua headers to build against. The module links no Lua library:
# the host interpreter provides the Lua symbols at load time. The interpreters
# found here run the Lua-level tests.
set(NARVOLEN_LUA "5.1" CACHE STRING "Lua to build for: 5.1 or luajit")
set_property(CACHE NARVOLEN_LUA PROPERTY STRINGS 5.1 luajit)

find_package(PkgConfig REQUIRED)
if(NARVOLEN_LUA STREQUAL "5.1")
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.1)
elseif(NARVOLEN_LUA STREQUAL "luajit")
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET luajit)
else()
  message(FATAL_ERROR "NARVOLEN_LUA must be 5.1 or luajit, not '${NARVOLEN_LUA}'")
endif()

# Headers only, for modules that the host loads.
add_library(narvolen_lua_headers INTERFACE)
target_include_directories(narvolen_lua_headers INTERFACE ${LUA_INCLUDE_DIRS})

# A Lua library to link, only for test programs that host their own states.
add_library(narvolen_lua_host INTERFACE)
target_link_libraries(narvolen_lua_host INTERFACE PkgConfig::LUA)

# Build a Lua C module: NAME.so with no "lib" prefix, Lua symbols left to the host.
function(narvolen_lua_module target name)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so")
  target_link_libraries(${target} PRIVATE narvolen_lua_headers)
endfunction()

find_program(NARVOLEN_LUA51_EXE NAMES lua5.1)
find_program(NARVOLEN_LUAJIT_EXE NAMES luajit)
