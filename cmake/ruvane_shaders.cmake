# Shader tables built at build time: GLSL compiled to SPIR-V with glslc, then packed with
# the project's own ruvane_shaderPacker.
#
# ruvane_shader_table(NAME OUTPUT <table> LIST <list file> SOURCES <glsl files...>)
# Each source "<name>.<stage>" becomes the module "<name>.<stage>.spv" that the list names.
# The target NAME builds the table; its SHADER_TABLE property holds the table's path for
# targets that copy it ($<TARGET_PROPERTY:NAME,SHADER_TABLE>, e.g. the sample game folder).

include(${CMAKE_CURRENT_LIST_DIR}/ruvane_glsl.cmake)

function(ruvane_shader_table name)
  cmake_parse_arguments(ARG "" "OUTPUT;LIST" "SOURCES" ${ARGN})
  if(NOT RUVANE_GLSLC)
    message(WARNING "glslc not found: the shader table ${name} is not built (scripts/install-deps installs it)")
    return()
  endif()
  set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_modules)
  ruvane_compile_glsl(modules DIR ${spv_dir} TARGET_ENV vulkan1.1 COMMENT "Compiling shader" SOURCES ${ARG_SOURCES})
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND $<TARGET_FILE:ruvane_shaderPacker> -list ${ARG_LIST} -input ${spv_dir} -output ${ARG_OUTPUT}
    DEPENDS ruvane_shaderPacker ${ARG_LIST} ${modules}
    COMMENT "Packing shader table ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${name} PROPERTIES SHADER_TABLE ${ARG_OUTPUT})
endfunction()
