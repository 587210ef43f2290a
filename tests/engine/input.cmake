# Input dispatch, screenshots, the `plain` command and the sample plug-in.

fnr_add_test(input_tests
  SOURCES InputKeysTest.cpp InputDispatchTest.cpp ${CMAKE_SOURCE_DIR}/tests/console/CommandTestKit.cpp
  LIBS fnr_engine)
target_include_directories(input_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/console)
target_compile_definitions(input_tests PRIVATE FNR_MONO_FONT="${FNR_FONT_DIR}/VeraMono.ttf")

fnr_add_test(screenshot_tests
  SOURCES ScreenshotTest.cpp
  LIBS fnr_engine)

# A library that loads but holds no plug-in object.
add_library(plain_test_module MODULE PlainCommandTest.cpp)
target_compile_definitions(plain_test_module PRIVATE FNR_MODULE_WITHOUT_PLUGIN)

fnr_add_test(plain_command_tests
  SOURCES PlainCommandTest.cpp
  LIBS fnr_engine)
target_include_directories(plain_command_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/console)
target_compile_definitions(plain_command_tests PRIVATE
  FNR_PLAIN_PLUGIN="$<TARGET_FILE:plugin_plain>"
  FNR_MODULE_WITHOUT_PLUGIN_FILE="$<TARGET_FILE:plain_test_module>")
add_dependencies(plain_command_tests plugin_plain plain_test_module)

# The program under a virtual X display, driven by real key presses and mouse
# events; skipped where there is no xvfb-run or xdotool.
if(TARGET fennrow)
  add_test(NAME input_smoke
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/input_smoke.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(input_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS smoke)
endif()
