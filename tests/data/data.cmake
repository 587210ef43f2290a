# The program's generated data: tile sheet, sounds, default world, run-time copy.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(FNR_TEST_PYTHON "")
if(Python3_Interpreter_FOUND)
  set(FNR_TEST_PYTHON ${Python3_EXECUTABLE})
endif()

fnr_add_test(data_tests
  SOURCES TileSheetTest.cpp SoundDataTest.cpp DefaultWorldTest.cpp
  LIBS fnr_view fnr_water)
target_compile_definitions(data_tests PRIVATE
  FNR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  FNR_FONT_DIR="${FNR_FONT_DIR}"
  FNR_PYTHON="${FNR_TEST_PYTHON}"
  FNR_CMAKE="${CMAKE_COMMAND}"
  FNR_TEST_WORLD_FILE="${FNR_TEST_WORLD_FILE}"
  FNR_MAKE_WORLD="$<TARGET_FILE:make_world>")
# The world test reads the build's test copy of the default world, never the
# player's data/game.map; the generator tests run the tool.
add_dependencies(data_tests test_world)
