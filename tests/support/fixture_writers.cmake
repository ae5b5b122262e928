# The fixture writers and byte helpers of tests/support: one library, ruvane_fixture_writers,
# that the tests, the benchmarks, the fuzz targets and the sample folder's writer link in every
# preset, so that what links in one preset links in all of them. The runners of the program's
# processes report through GoogleTest: they make ruvane_test_support (tests/CMakeLists.txt) on
# top of it, which only the tests link.
include_guard(GLOBAL)

find_package(ZLIB REQUIRED)
set(RUVANE_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)
set(RUVANE_PROCESS_SUPPORT_SOURCES ${RUVANE_SUPPORT_DIR}/game_process.cpp ${RUVANE_SUPPORT_DIR}/free_ride_drive.cpp)

file(GLOB fixture_writer_sources CONFIGURE_DEPENDS ${RUVANE_SUPPORT_DIR}/*.cpp)
list(REMOVE_ITEM fixture_writer_sources ${RUVANE_PROCESS_SUPPORT_SOURCES})
add_library(ruvane_fixture_writers STATIC ${fixture_writer_sources})
# The fake texture and geometry devices, the scene-table stand-in and the shader table fixture
# refer to the render library, which only the render tests link, the game folder to the file
# service, the driver avatar bank to the scenario service and the in-process mode run to the
# physics service: each stays an object of its own, so that the other programs never pull it in.
set_source_files_properties(${RUVANE_SUPPORT_DIR}/fake_texture_device.cpp
  ${RUVANE_SUPPORT_DIR}/fake_render_device.cpp
  ${RUVANE_SUPPORT_DIR}/shader_table_fixture.cpp
  ${RUVANE_SUPPORT_DIR}/fake_geometry_device.cpp
  ${RUVANE_SUPPORT_DIR}/fake_scene_table.cpp
  ${RUVANE_SUPPORT_DIR}/game_folder.cpp
  ${RUVANE_SUPPORT_DIR}/driver_avatar_bank.cpp
  ${RUVANE_SUPPORT_DIR}/sample_engine_start.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(ruvane_fixture_writers PUBLIC ${PROJECT_SOURCE_DIR}/tests)
# The prescribed reports are told apart by the function that holds them, read from the source.
set_source_files_properties(${RUVANE_SUPPORT_DIR}/prescribed_reports.cpp
  PROPERTIES COMPILE_DEFINITIONS RUVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The sample game's seed pipeline library is written with the device's own library writer, its
# pictures are JPEG files, and its program data files come from the program's own writer.
target_link_libraries(ruvane_fixture_writers PUBLIC ruvane_core ZLIB::ZLIB ruvane_render_vulkan
  ruvane_data_writer ${RUVANE_STB_LIBRARY})
# Every sample folder gets the program's own data files of the build (ruvane_data/).
if(TARGET ruvane_data_files)
  add_dependencies(ruvane_fixture_writers ruvane_data_files)
  target_compile_definitions(ruvane_fixture_writers PRIVATE
    RUVANE_BUILD_DATA_FOLDER="$<TARGET_PROPERTY:ruvane_data_files,DATA_FOLDER>")
endif()
