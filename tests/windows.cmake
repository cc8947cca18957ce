# The tests of a Windows build, included from tests/CMakeLists.txt. When
# cross-built on Linux (scripts/windows.sh), every Windows program runs under
# Wine in NARVOLEN_WINEPREFIX; on Windows itself leave NARVOLEN_WINE empty.
set(NARVOLEN_WINE "" CACHE FILEPATH "wine64, to run the Windows tests on a Linux machine")
set(NARVOLEN_WINEPREFIX "" CACHE PATH "The Wine prefix the tests run in")
set(NARVOLEN_WINDOWS_LUAJIT "" CACHE FILEPATH "luajit.exe, with its lua51.dll beside it")
set(NARVOLEN_WINDOWS_LUA "" CACHE FILEPATH "PUC Lua 5.1's lua.exe, with its lua51.dll beside it")

# A path as the Windows programs see it: Wine maps the Unix root to Z:.
function(narvolen_windows_path out path)
  if(NARVOLEN_WINE)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

get_filename_component(lua_dll_dir "${NARVOLEN_LUA_LIBRARY}" DIRECTORY)
narvolen_windows_path(lua_dll_dir "${lua_dll_dir}")
set(windows_env "WINEDEBUG=-all")
if(NARVOLEN_WINEPREFIX)
  list(APPEND windows_env "WINEPREFIX=${NARVOLEN_WINEPREFIX}")
endif()
# Test programs that host Lua find lua51.dll here.
list(APPEND windows_env "WINEPATH=${lua_dll_dir}")

# The DLL's export and import tables.
find_program(NARVOLEN_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump REQUIRED)
get_filename_component(lua_dll_name "${NARVOLEN_LUA_LIBRARY}" NAME)
string(TOLOWER "${lua_dll_name}" lua_dll_name)
add_test(NAME windows.exports_and_imports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${NARVOLEN_OBJDUMP} -DMODULE=$<TARGET_FILE:Narvolen>
          -DLUA_DLL=${lua_dll_name} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_dll.cmake)

# Test programs, linked statically so that they need no MinGW DLLs either.
function(narvolen_windows_test target)
  target_link_options(${target} PRIVATE -static)
  add_test(NAME windows.${target} COMMAND ${NARVOLEN_WINE} $<TARGET_FILE:${target}>)
  set_tests_properties(windows.${target} PROPERTIES ENVIRONMENT "${windows_env}")
endfunction()

find_package(GTest REQUIRED)
add_executable(narvolen_windows_fast_path_test
  unit/fast_path_equivalence_test.cpp unit/sleef_lanes_test.cpp
  unit/sleef_lanes_sse4.cpp unit/sleef_lanes_avx.cpp unit/sleef_lanes_avx512.cpp)
set_source_files_properties(unit/sleef_lanes_sse4.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1")
set_source_files_properties(unit/sleef_lanes_avx.cpp PROPERTIES COMPILE_OPTIONS "-mavx")
set_source_files_properties(unit/sleef_lanes_avx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
target_compile_definitions(narvolen_windows_fast_path_test PRIVATE NARVOLEN_X86_PATHS=1)
target_link_libraries(narvolen_windows_fast_path_test PRIVATE narvolen_polar GTest::gtest GTest::gtest_main)
narvolen_windows_test(narvolen_windows_fast_path_test)

# The recorded output hashes, on every path the CPU runs.
if(TARGET narvolen_pixel_pattern)
  add_executable(narvolen_windows_hash_test unit/recorded_hashes_test.cpp)
  target_include_directories(narvolen_windows_hash_test PRIVATE unit)
  target_link_libraries(narvolen_windows_hash_test PRIVATE
    narvolen_polar narvolen_pixel_pattern GTest::gtest_main)
  target_compile_definitions(narvolen_windows_hash_test PRIVATE
    NARVOLEN_RECORDED_HASHES_FILE="${CMAKE_CURRENT_SOURCE_DIR}/recorded_hashes.txt")
  narvolen_windows_test(narvolen_windows_hash_test)
endif()

# No object built for this target may hold an aligned 256-bit move: the DLL
# and the test program with the AVX code.
add_test(NAME windows.no_aligned_avx_moves
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_vector_moves.sh ${NARVOLEN_OBJDUMP}
          $<TARGET_FILE:Narvolen> $<TARGET_FILE:narvolen_windows_fast_path_test>)

# The Lua-level suites under each Windows interpreter, on each code path in
# turn, forced by name. They need pixbuf's buffers.
if(NOT TARGET pixbuf)
  return()
endif()
narvolen_windows_path(cpath "${CMAKE_BINARY_DIR}/?.dll")
narvolen_windows_path(lua_path "${CMAKE_CURRENT_SOURCE_DIR}/lua/?.lua")
set(suites module_test bad_input_test recorded_hashes_test)
foreach(interpreter luajit lua5.1)
  if(interpreter STREQUAL "luajit")
    set(exe "${NARVOLEN_WINDOWS_LUAJIT}")
  else()
    set(exe "${NARVOLEN_WINDOWS_LUA}")
  endif()
  if(NOT exe)
    continue()
  endif()
  foreach(path avx2 sse4.1 scalar)
    foreach(suite ${suites})
      narvolen_windows_path(script "${CMAKE_CURRENT_SOURCE_DIR}/lua/${suite}.lua")
      set(name windows.${interpreter}.${path}.${suite})
      add_test(NAME ${name} COMMAND ${NARVOLEN_WINE} ${exe} ${script}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/lua)
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${windows_env};LUA_CPATH=${cpath};LUA_PATH=${lua_path};NARVOLEN_PATH=${path}"
        FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
    endforeach()
  endforeach()
endforeach()
