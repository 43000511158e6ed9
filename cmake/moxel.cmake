# moxel_unity_build(TARGET): with MOXEL_UNITY_BUILD on, compiles the target's sources in batches
# glued into one file each. Most files include nlohmann/json.hpp, whose parsing and template
# instantiation dominate the build; a batch pays for them once. File-local names (anonymous
# namespaces, statics) must therefore be unique within a folder.
function(moxel_unity_build target)
  if(MOXEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${MOXEL_UNITY_BUILD_BATCH_SIZE})
    # GCC spares only the main file from this warning (a class of a header with a member of a
    # file-local type); in a batch no source is the main file any more.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# moxel_folder(NAME [DEPS ...] [TEST_DEPS ...]): the library of one folder.
# Builds every src/**/*.cpp into the static library moxel_NAME and every tests/**/*.cpp into the
# GoogleTest program NAME_tests. Headers are included from the repository root:
#   #include "ai/src/message.h"
function(moxel_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A folder whose first sources are still to come: keep the target so others can link it.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  add_library(moxel_${name} STATIC ${sources})
  moxel_unity_build(moxel_${name})
  target_include_directories(moxel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(moxel_${name} PUBLIC ${ARG_DEPS})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    moxel_test_program(${name} SOURCES ${test_sources} DEPS moxel_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# moxel_test_program(NAME SOURCES ... DEPS ...): a GoogleTest program run by CTest.
function(moxel_test_program name)
  if(NOT MOXEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # Test programs stay file by file: their helpers and fixtures repeat names from file to file.
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    MOXEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MOXEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  # Names carry the folder (tui.Markdown.Tables), so `ctest -R tui` runs one library alone.
  # Parameterised tests name their cases; the printed parameter (a byte dump of the struct,
  # pointers included) would make the name differ from build to build.
  # A suite named ...ChildHalf holds what a test runs in a child process of its own: no test by
  # itself, so CTest does not list it.
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." NO_PRETTY_VALUES
    TEST_FILTER "-*ChildHalf.*"
    PROPERTIES ENVIRONMENT "MOXEL_LOG=off" TIMEOUT 300)
endfunction()
