# GLSL compiled to SPIR-V with glslc at build time.
#
# ruvane_compile_glsl(<out var> DIR <folder> TARGET_ENV <vulkan1.x> COMMENT <text> SOURCES <glsl files...>)
# Each source "<dir>/<name>.<stage>" becomes "<folder>/<name>.<stage>.spv"; the list of
# modules is returned in <out var>.

include_guard(GLOBAL)
find_program(RUVANE_GLSLC glslc)

function(ruvane_compile_glsl out_var)
  cmake_parse_arguments(ARG "" "DIR;TARGET_ENV;COMMENT" "SOURCES" ${ARGN})
  set(modules "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(file_name ${source} NAME)
    set(module ${ARG_DIR}/${file_name}.spv)
    add_custom_command(OUTPUT ${module}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_DIR}
      COMMAND ${RUVANE_GLSLC} --target-env=${ARG_TARGET_ENV} -O -o ${module} ${source}
      DEPENDS ${source}
      COMMENT "${ARG_COMMENT} ${file_name}"
      VERBATIM)
    list(APPEND modules ${module})
  endforeach()
  set(${out_var} ${modules} PARENT_SCOPE)
endfunction()
