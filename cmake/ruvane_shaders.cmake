# Shader tables built at build time: GLSL compiled to SPIR-V with glslc, then packed with
# the project's own ruvane_shaderPacker.
#
# ruvane_shader_table(NAME OUTPUT <table> LIST <list file> SOURCES <glsl files...>)
# Each source "<name>.<stage>" becomes the module "<name>.<stage>.spv" that the list names.
# The target NAME builds the table; its SHADER_TABLE property holds the table's path for
# targets that copy it ($<TARGET_PROPERTY:NAME,SHADER_TABLE>, e.g. the sample game folder).

find_program(RUVANE_GLSLC glslc)

function(ruvane_shader_table name)
  cmake_parse_arguments(ARG "" "OUTPUT;LIST" "SOURCES" ${ARGN})
  if(NOT RUVANE_GLSLC)
    message(WARNING "glslc not found: the shader table ${name} is not built (scripts/install-deps installs it)")
    return()
  endif()
  set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_modules)
  set(modules "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(file_name ${source} NAME)
    set(module ${spv_dir}/${file_name}.spv)
    add_custom_command(OUTPUT ${module}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${spv_dir}
      COMMAND ${RUVANE_GLSLC} --target-env=vulkan1.1 -O -o ${module} ${source}
      DEPENDS ${source}
      COMMENT "Compiling shader ${file_name}"
      VERBATIM)
    list(APPEND modules ${module})
  endforeach()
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
