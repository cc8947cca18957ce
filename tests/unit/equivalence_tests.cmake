# Zero-tolerance equivalence of every compiled code path with the scalar
# reference. Included from tests/CMakeLists.txt.
find_package(GTest REQUIRED)
include(GoogleTest)

set(NARVOLEN_UNIT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(narvolen_fast_path_test
  ${NARVOLEN_UNIT_DIR}/fast_path_equivalence_test.cpp
  ${NARVOLEN_UNIT_DIR}/sleef_lanes_test.cpp
  ${NARVOLEN_UNIT_DIR}/quick_angle_test.cpp)
target_include_directories(narvolen_fast_path_test PRIVATE ${NARVOLEN_UNIT_DIR})
target_link_libraries(narvolen_fast_path_test PRIVATE narvolen_polar GTest::gtest GTest::gtest_main)

# The vector siblings of the SLEEF functions, each called from a file of its
# own that alone is compiled for its instruction set; the test runs a file
# only on a CPU that has it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(narvolen_fast_path_test PRIVATE
    ${NARVOLEN_UNIT_DIR}/sleef_lanes_sse4.cpp
    ${NARVOLEN_UNIT_DIR}/sleef_lanes_avx.cpp
    ${NARVOLEN_UNIT_DIR}/sleef_lanes_avx512.cpp
    ${NARVOLEN_UNIT_DIR}/quick_angle_lanes_sse41.cpp
    ${NARVOLEN_UNIT_DIR}/quick_angle_lanes_avx2.cpp)
  set_source_files_properties(${NARVOLEN_UNIT_DIR}/sleef_lanes_sse4.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1")
  set_source_files_properties(${NARVOLEN_UNIT_DIR}/sleef_lanes_avx.cpp PROPERTIES COMPILE_OPTIONS "-mavx")
  set_source_files_properties(${NARVOLEN_UNIT_DIR}/sleef_lanes_avx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
  set_source_files_properties(${NARVOLEN_UNIT_DIR}/quick_angle_lanes_sse41.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1")
  set_source_files_properties(${NARVOLEN_UNIT_DIR}/quick_angle_lanes_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
  target_compile_definitions(narvolen_fast_path_test PRIVATE NARVOLEN_X86_PATHS=1)
endif()
# Without vector paths (off x86-64) the tests still compare the fast paths'
# drivers with every kernel's C twin against the reference.
gtest_discover_tests(narvolen_fast_path_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
