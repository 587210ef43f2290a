# Map, simulation and statistics commands, run through the interpreter.
fnr_add_test(command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandTestKit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MapCommandsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SimCommandsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StatCommandsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DirtCommandsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../WaterTestWorld.cpp
  LIBS fnr_console)
target_include_directories(command_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
