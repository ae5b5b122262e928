# Shared compile settings and the helpers that turn a source folder into a library
# or a test executable. Folders are globbed so that adding a file needs no edit here.

add_library(ruvane_options INTERFACE)
target_compile_options(ruvane_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(ruvane_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# GCC 12's -Wrestrict misfires on std::string concatenation with a literal in optimised
# builds (the libstdc++ insert path); GCC 13 no longer does. Only that warning is off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ruvane_options INTERFACE -Wno-restrict)
endif()
# Source paths in log lines are relative to src/: strip the prefix from __FILE__.
target_compile_options(ruvane_options INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/src/=")

if(RUVANE_SANITIZE)
  target_compile_options(ruvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ruvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(RUVANE_TSAN)
  target_compile_options(ruvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ruvane_options INTERFACE -fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# Build cost. The tree is compiled in unity batches (several sources of one target as one
# translation unit), so that the shared headers are parsed once a batch rather than once a
# file: every file-local name must be unique within its target. A file that cannot join
# stays out with SKIP_UNITY_BUILD_INCLUSION and a one-line reason.
option(RUVANE_UNITY "Compile every target in unity batches" ON)
set(RUVANE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources a unity batch holds at the most")
if(RUVANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${RUVANE_UNITY_BATCH_SIZE})
  # GCC takes a test fixture in an anonymous namespace for one in a header once its source
  # is included into a batch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(ruvane_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()
# GoogleTest's headers are precompiled once for every test executable of the test build
# (tests/CMakeLists.txt). The libraries compile in batches large enough that a precompiled
# header saves them little, and the release build (GCC) has no use for it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(RUVANE_PCH "Precompile the GoogleTest headers of the tests" ON)
else()
  option(RUVANE_PCH "Precompile the GoogleTest headers of the tests" OFF)
endif()
# lld links the large sanitizer executables several times faster than the BFD linker.
find_program(RUVANE_LLD NAMES ld.lld ld.lld-14)
if(RUVANE_LLD)
  target_link_options(ruvane_options INTERFACE -fuse-ld=lld)
endif()

# The standard headers nearly every test includes, precompiled with GoogleTest.
set(RUVANE_STD_PCH_HEADERS <algorithm> <cstdint> <cstring> <functional> <memory> <string> <string_view>
  <vector>)

# ruvane_folder_library(NAME FOLDER [EXCLUDE files...] [DEPS libs...])
# One static library made of every .cpp directly inside src/FOLDER.
function(ruvane_folder_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS;EXTRA" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${folder}/${ex})
  endforeach()
  foreach(extra ${ARG_EXTRA})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/src/${extra})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ruvane_options ${ARG_DEPS})
endfunction()

# ruvane_use_pch(TARGET PCH_TARGET): TARGET compiles with the precompiled header of PCH_TARGET.
function(ruvane_use_pch target pch)
  if(RUVANE_PCH AND TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# ruvane_folder_tests(NAME FOLDER DEPS libs... [PROPERTIES props...] [ISOLATED_SUITES suites...]
#                     [SHARDS n] [EACH_TEST [SHARED_SUITES suites...]])
# One test executable made of every .cpp in tests/FOLDER, registered with CTest. Starting a
# sanitizer process costs more than most tests take, so the executable's tests run in one
# process as one CTest test; the suites named ISOLATED_SUITES (those that need a process of
# their own, such as the device tests) are registered one CTest test each, and with EACH_TEST
# every test is (for the executables of long process tests, which ctest -j then spreads over
# the cores; the SHARED_SUITES, whose tests read one start made once per process, stay one
# CTest test a suite, so that they still share it). The single tests are listed when CTest
# runs, not when the executable is built. With SHARDS, the tests that run in one process are
# dealt out to n processes (GoogleTest's own sharding: NAME_part0 .. NAME_part<n-1>), so that
# an executable of many slow tests does not hold the run's end on one core.
# Every process writes its GoogleTest report to gtest-results/, from which ./test counts the
# tests that ran whole.
function(ruvane_folder_tests name folder)
  cmake_parse_arguments(ARG "EACH_TEST" "SHARDS" "DEPS;PROPERTIES;ISOLATED_SUITES;SHARED_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ruvane_test_main ruvane_test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
  ruvane_use_pch(${name} ruvane_test_pch)
  set(properties ${ARG_PROPERTIES})
  if(RUVANE_TSAN)
    # Reports inside the driver and other system libraries are not ours to mend.
    list(APPEND properties ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set(results ${CMAKE_BINARY_DIR}/gtest-results)
  if(ARG_EACH_TEST)
    set(shared "")
    foreach(suite ${ARG_SHARED_SUITES})
      string(APPEND shared ":${suite}.*")
      add_test(NAME ${suite} COMMAND ${name} "--gtest_filter=${suite}.*"
        "--gtest_output=xml:${results}/${suite}.xml" WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      if(properties)
        set_tests_properties(${suite} PROPERTIES ${properties})
      endif()
    endforeach()
    if(shared)
      string(SUBSTRING "${shared}" 1 -1 shared)
      set(shared TEST_FILTER "-${shared}")
    endif()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} ${shared}
      EXTRA_ARGS "--gtest_output=xml:${results}/${name}/"
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    return()
  endif()
  set(isolated "")
  foreach(suite ${ARG_ISOLATED_SUITES})
    string(APPEND isolated ":${suite}.*")
  endforeach()
  if(isolated)
    string(SUBSTRING "${isolated}" 1 -1 isolated)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_FILTER "${isolated}" EXTRA_ARGS "--gtest_output=xml:${results}/${name}/"
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    set(filter "--gtest_filter=-${isolated}")
  else()
    set(filter "")
  endif()
  if(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      set(entry ${name}_part${index})
      add_test(NAME ${entry} COMMAND ${name} ${filter} "--gtest_output=xml:${results}/${entry}.xml"
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      if(properties)
        set_tests_properties(${entry} PROPERTIES ${properties})
      endif()
      set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "GTEST_TOTAL_SHARDS=set:${ARG_SHARDS}" "GTEST_SHARD_INDEX=set:${index}")
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name} ${filter} "--gtest_output=xml:${results}/${name}.xml"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(properties)
    set_tests_properties(${name} PROPERTIES ${properties})
  endif()
endfunction()

# The build's version header (cmake/ruvane_version.cmake), found through ruvane_options.
include(${CMAKE_CURRENT_LIST_DIR}/ruvane_version.cmake)
ruvane_write_version_header("${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated/ruvane_build_version.h")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RUVANE_VERSION_WATCHED})
target_include_directories(ruvane_options INTERFACE ${CMAKE_BINARY_DIR}/generated)
message(STATUS "Ruvane build commit: ${RUVANE_BUILD_COMMIT}")
