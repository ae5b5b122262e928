# Shaders built into the program: GLSL compiled to SPIR-V with glslc at build time and
# turned into a header of 32-bit words.
#
# ruvane_embed_spirv(TARGET <library> HEADER <name.h> SOURCES <glsl files...>)
# Each source "<dir>/<name>.<stage>" becomes the array k<Name><Stage>Spirv (words) in the
# generated header, which the library finds on its include path.

include(${CMAKE_CURRENT_LIST_DIR}/ruvane_glsl.cmake)
if(NOT RUVANE_GLSLC)
  message(FATAL_ERROR "glslc not found: the built-in shaders need it (scripts/install-deps installs it)")
endif()
set(RUVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/spirv_to_header.cmake CACHE INTERNAL "")

function(ruvane_embed_spirv)
  cmake_parse_arguments(ARG "" "TARGET;HEADER" "SOURCES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_spirv)
  ruvane_compile_glsl(spvs DIR ${out_dir} TARGET_ENV vulkan1.2 COMMENT "Compiling built-in shader"
                      SOURCES ${ARG_SOURCES})
  set(header ${out_dir}/render/vulkan/${ARG_HEADER})
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} "-DINPUTS=${spvs}" -P ${RUVANE_EMBED_SCRIPT}
    DEPENDS ${spvs} ${RUVANE_EMBED_SCRIPT}
    COMMENT "Embedding built-in shaders in ${ARG_HEADER}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${header})
  target_include_directories(${ARG_TARGET} PUBLIC ${out_dir})
endfunction()
