# The tests of a Windows build, included from tests/CMakeLists.txt. When
# cross-built on Linux (scripts/windows.sh), every Windows program runs under
# Wine in NARVOLEN_WINEPREFIX; on Windows itself leave NARVOLEN_WINE empty and
# put the Lua DLL's directory on PATH.
set(NARVOLEN_WINE "" CACHE FILEPATH "wine64, to run the Windows tests on a Linux machine")
set(NARVOLEN_WINEPREFIX "" CACHE PATH "The Wine prefix the tests run in")
set(NARVOLEN_WINDOWS_LUAJIT "" CACHE FILEPATH "luajit.exe, with its lua51.dll beside it")
set(NARVOLEN_WINDOWS_LUA "" CACHE FILEPATH "PUC Lua 5.1's lua.exe, with its lua51.dll beside it")
find_package(GTest REQUIRED)
include(GoogleTest)

# A path as the Windows programs see it: Wine maps the Unix root to Z:.
function(narvolen_windows_path out path)
  if(NARVOLEN_WINE)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Every test program runs through Wine, when listing its tests at build time
# too; the programs that host Lua find lua51.dll through WINEPATH.
set(wine_run "")
if(NARVOLEN_WINE)
  get_filename_component(lua_dll_dir "${NARVOLEN_LUA_LIBRARY}" DIRECTORY)
  narvolen_windows_path(lua_dll_dir "${lua_dll_dir}")
  set(wine_run env WINEDEBUG=-all WINEPATH=${lua_dll_dir})
  if(NARVOLEN_WINEPREFIX)
    list(APPEND wine_run WINEPREFIX=${NARVOLEN_WINEPREFIX})
  endif()
  list(APPEND wine_run ${NARVOLEN_WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run})
endif()

# The x86 paths by name, slowest first. Each test below that runs one path
# (as a host would choose it, through NARVOLEN_PATH) is skipped, with its
# reason, where the CPU lacks that path (tests/windows/on_path.cmake).
set(x86_paths emu128 sse4 avx2 avx3)

# The test programs, linked statically so that they need no MinGW DLLs
# either. The equivalence tests, the recorded hashes and the allocation
# failures each run every path this CPU has in one process.
include(${CMAKE_CURRENT_SOURCE_DIR}/unit/equivalence_tests.cmake)
target_link_options(narvolen_path_test PRIVATE -static)
set(programs "")

add_executable(narvolen_hash_test unit/recorded_hashes_test.cpp)
target_include_directories(narvolen_hash_test PRIVATE unit)
target_link_libraries(narvolen_hash_test PRIVATE narvolen_reference narvolen_pixel_pattern GTest::gtest_main)
target_compile_definitions(narvolen_hash_test PRIVATE
  NARVOLEN_RECORDED_HASHES_FILE="${CMAKE_CURRENT_SOURCE_DIR}/recorded_hashes.txt")
target_link_options(narvolen_hash_test PRIVATE -static)
list(APPEND programs narvolen_hash_test)

# Programs that host Lua: the replaceable working-memory allocator failing
# each allocation in turn, and threads racing to the first call. (The
# address-space limit of lua_host_test is POSIX's.)
foreach(host_test concurrent_first_call_test working_memory_failure_test)
  add_executable(${host_test} unit/${host_test}.cpp)
  target_include_directories(${host_test} PRIVATE unit)
  target_link_libraries(${host_test} PRIVATE narvolen_static narvolen_reference narvolen_lua_host
                                             narvolen_pixel_pattern GTest::gtest_main)
  target_link_options(${host_test} PRIVATE -static)
endforeach()
list(APPEND programs working_memory_failure_test)  # the racing threads run on each path, below

foreach(program ${programs})
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_PREFIX windows.)
endforeach()

# The path chosen from the environment, in a fresh process per setting.
add_executable(path_choice_test unit/path_choice_test.cpp)
target_link_libraries(path_choice_test PRIVATE narvolen_polar GTest::gtest_main)
target_link_options(path_choice_test PRIVATE -static)
foreach(setting "NARVOLEN_PATH=emu128" "NARVOLEN_PATH=scalar" "NARVOLEN_PATH=sse4" "NARVOLEN_PATH=sse4.1"
                "NARVOLEN_PATH=avx2" "NARVOLEN_PATH=avx3" "NARVOLEN_PATH=avx512" "NARVOLEN_PATH=AVX2"
                "NARVOLEN_PATH=" "NARVOLEN_FORCE_SCALAR=1;NARVOLEN_PATH=avx2")
  string(REGEX REPLACE "[^A-Za-z0-9.]+" "_" name "${setting}")
  add_test(NAME windows.path_choice.${name} COMMAND path_choice_test)
  set_tests_properties(windows.path_choice.${name} PROPERTIES ENVIRONMENT "${setting}")
endforeach()

# What a process chooses and what the CPU runs, for on_path.cmake.
add_executable(narvolen_chosen_path windows/chosen_path.cpp)
target_link_libraries(narvolen_chosen_path PRIVATE narvolen_polar)
target_link_options(narvolen_chosen_path PRIVATE -static)
function(narvolen_add_path_test name path)  # the test command follows
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DPATH_NAME=${path} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/on_path.cmake
            ${wine_run} $<TARGET_FILE:narvolen_chosen_path> -- ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "NARVOLEN_PATH=${path}" SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

# Threads racing to the first call, which chooses the path, on each path.
foreach(path ${x86_paths})
  narvolen_add_path_test(windows.concurrent_first_call.${path} ${path}
    ${wine_run} $<TARGET_FILE:concurrent_first_call_test>)
endforeach()

# The DLL's export and import tables.
find_program(NARVOLEN_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump REQUIRED)
get_filename_component(lua_dll_name "${NARVOLEN_LUA_LIBRARY}" NAME)
string(TOLOWER "${lua_dll_name}" lua_dll_name)
add_test(NAME windows.exports_and_imports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${NARVOLEN_OBJDUMP} -DMODULE=$<TARGET_FILE:Narvolen>
          -DLUA_DLL=${lua_dll_name} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_dll.cmake)

# No object built for this target may hold an aligned 256- or 512-bit move:
# the DLL and the test program with the AVX2 and AVX3 code.
add_test(NAME windows.no_aligned_avx_moves
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_vector_moves.sh ${NARVOLEN_OBJDUMP}
          $<TARGET_FILE:Narvolen> $<TARGET_FILE:narvolen_path_test>)

# The Lua-level suites under each Windows interpreter, on each code path in
# turn, chosen by name, with pixbuf's buffers.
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
  foreach(path ${x86_paths})
    foreach(suite ${suites})
      narvolen_windows_path(script "${CMAKE_CURRENT_SOURCE_DIR}/lua/${suite}.lua")
      set(name windows.${interpreter}.${path}.${suite})
      narvolen_add_path_test(${name} ${path} ${wine_run} ${exe} ${script})
      set_tests_properties(${name} PROPERTIES
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/lua
        ENVIRONMENT "LUA_CPATH=${cpath};LUA_PATH=${lua_path};NARVOLEN_PATH=${path}"
        FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
    endforeach()
  endforeach()
endforeach()
