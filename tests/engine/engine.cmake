# Engine, start-up, frame loop, threads, entry and command line.

# A plug-in built like a user's: the program's interface header and nothing else.
add_library(engine_test_plugin MODULE PluginModuleTest.cpp)
target_include_directories(engine_test_plugin PRIVATE ${CMAKE_SOURCE_DIR}/src)

fnr_add_test(engine_tests
  SOURCES ArgumentParserTest.cpp EngineViewTest.cpp EnginePacingTest.cpp PlatformTest.cpp
  LIBS fnr_engine)
target_compile_definitions(engine_tests PRIVATE FNR_TEST_PLUGIN="$<TARGET_FILE:engine_test_plugin>")
add_dependencies(engine_tests engine_test_plugin)

fnr_add_test(engine_switch_tests TSAN
  SOURCES DisplaySwitchTest.cpp
  LIBS fnr_engine)

# The program itself, run as a subprocess from a copy of its folder.
if(TARGET fennrow)
  if(FNR_SANITIZE STREQUAL "thread")
    fnr_add_test(engine_tsan_program_tests TSAN
      SOURCES ProgramTest.cpp)
    target_compile_definitions(engine_tsan_program_tests PRIVATE
      FNR_BUILD_DIR="${CMAKE_BINARY_DIR}" FNR_TEST_WORLD_FILE="${FNR_TEST_WORLD_FILE}" FNR_TSAN_PROGRAM=1)
    add_dependencies(engine_tsan_program_tests fennrow runtime_data test_world)
  else()
    fnr_add_test(engine_program_tests
      SOURCES ProgramTest.cpp)
    target_compile_definitions(engine_program_tests PRIVATE FNR_BUILD_DIR="${CMAKE_BINARY_DIR}"
      FNR_TEST_WORLD_FILE="${FNR_TEST_WORLD_FILE}")
    add_dependencies(engine_program_tests fennrow runtime_data test_world)
  endif()
endif()
