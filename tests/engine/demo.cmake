# Water-balance watchdog, screenplay reader and runner shell.
fnr_add_test(demo_tests
  SOURCES BalanceWatchdogTest.cpp DemoScriptTest.cpp DemoRunnerTest.cpp
  LIBS fnr_engine)
# The shipped screenplays are read from the source tree.
target_compile_definitions(demo_tests PRIVATE FNR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
