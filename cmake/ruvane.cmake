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

# ruvane_folder_tests(NAME FOLDER DEPS libs...)
# One test executable made of every .cpp in tests/FOLDER, registered with CTest.
function(ruvane_folder_tests name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ruvane_test_support ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(properties ${ARG_PROPERTIES})
  if(RUVANE_TSAN)
    # Reports inside the driver and other system libraries are not ours to mend.
    list(APPEND properties ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
