# The build's own version: the short commit of the checkout the build was configured from,
# with "-dirty" when tracked files differ from that commit, or "unknown" when the source is
# not a git checkout of its own (an exported tree). Written at configure time into one
# generated header, ruvane_build_version.h, which the log and the version strings read.
#
# Also usable as a script: cmake -DRUVANE_VERSION_SOURCE=dir -DRUVANE_VERSION_HEADER=file -P ruvane_version.cmake

function(ruvane_write_version_header source header)
  set(commit "unknown")
  set(watched "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE top RESULT_VARIABLE top_rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(top_rc EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source}" real_source)
    endif()
    # A tree exported into some other checkout must not take that checkout's commit.
    if(top_rc EQUAL 0 AND top STREQUAL real_source)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
        WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE head RESULT_VARIABLE head_rc
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(head_rc EQUAL 0 AND NOT head STREQUAL "")
        set(commit "${head}")
        execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
          WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc ERROR_QUIET)
        if(status_rc EQUAL 0 AND NOT changes STREQUAL "")
          string(APPEND commit "-dirty")
        endif()
        # Moving HEAD (a commit, a checkout) configures the build again, so that the
        # version follows the checkout without a manual configure.
        execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
          WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        foreach(ref HEAD ${branch})
          execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${ref}"
            WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
          if(NOT path STREQUAL "" AND EXISTS "${path}")
            list(APPEND watched "${path}")
          endif()
        endforeach()
      endif()
    endif()
  endif()
  set(text "// Generated at configure time by cmake/ruvane_version.cmake: do not edit.\n")
  string(APPEND text "#pragma once\n\n#define RUVANE_BUILD_COMMIT \"${commit}\"\n")
  # Rewritten only when the text changes, so that a configure recompiles nothing needlessly.
  if(EXISTS "${header}")
    file(READ "${header}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${header}" "${text}")
  endif()
  set(RUVANE_BUILD_COMMIT "${commit}" PARENT_SCOPE)
  set(RUVANE_VERSION_WATCHED "${watched}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ruvane_write_version_header("${RUVANE_VERSION_SOURCE}" "${RUVANE_VERSION_HEADER}")
  message(STATUS "Ruvane build commit: ${RUVANE_BUILD_COMMIT}")
endif()
