# Zero-tolerance equivalence of every compiled code path with the plain
# reference, and the per-target lanes of the maths against the scalar
# functions. Included from tests/CMakeLists.txt.
find_package(GTest REQUIRED)
include(GoogleTest)

set(NARVOLEN_UNIT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(narvolen_path_test
  ${NARVOLEN_UNIT_DIR}/path_equivalence_test.cpp
  ${NARVOLEN_UNIT_DIR}/sleef_lanes_test.cpp
  ${NARVOLEN_UNIT_DIR}/quick_angle_test.cpp
  ${NARVOLEN_UNIT_DIR}/target_lanes.cpp)
target_include_directories(narvolen_path_test PRIVATE ${NARVOLEN_UNIT_DIR})
target_link_libraries(narvolen_path_test PRIVATE narvolen_reference GTest::gtest GTest::gtest_main)
gtest_discover_tests(narvolen_path_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
