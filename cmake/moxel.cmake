# moxel_library(NAME SOURCES... [DEPS ...]): one static library per folder.
# Headers are included from the repository root: #include "ai/src/message.h".
function(moxel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(moxel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(moxel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(moxel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# moxel_tests(NAME SOURCES... [DEPS ...]): one GoogleTest program per library.
function(moxel_tests name)
  if(NOT MOXEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE moxel_${name} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE MOXEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "MOXEL_LOG=off" TIMEOUT 120)
endfunction()
