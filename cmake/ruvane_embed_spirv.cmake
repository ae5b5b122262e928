# Shaders built into the program: GLSL compiled to SPIR-V with glslc at build time and
# turned into a header of 32-bit words.
#
# ruvane_embed_spirv(TARGET <library> HEADER <name.h> SOURCES <glsl files...>)
# Each source "<dir>/<name>.<stage>" becomes the array k<Name><Stage>Spirv (words) in the
# generated header, which the library finds on its include path.

find_program(RUVANE_GLSLC_EMBED glslc REQUIRED)
set(RUVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/spirv_to_header.cmake CACHE INTERNAL "")

function(ruvane_embed_spirv)
  cmake_parse_arguments(ARG "" "TARGET;HEADER" "SOURCES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_spirv)
  set(spvs "")
  set(names "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(file_name ${source} NAME)
    set(spv ${out_dir}/${file_name}.spv)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${RUVANE_GLSLC_EMBED} --target-env=vulkan1.2 -O -o ${spv} ${source}
      DEPENDS ${source}
      COMMENT "Compiling built-in shader ${file_name}"
      VERBATIM)
    list(APPEND spvs ${spv})
  endforeach()
  set(header ${out_dir}/render/vulkan/${ARG_HEADER})
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} "-DINPUTS=${spvs}" -P ${RUVANE_EMBED_SCRIPT}
    DEPENDS ${spvs} ${RUVANE_EMBED_SCRIPT}
    COMMENT "Embedding built-in shaders in ${ARG_HEADER}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${header})
  target_include_directories(${ARG_TARGET} PUBLIC ${out_dir})
endfunction()
