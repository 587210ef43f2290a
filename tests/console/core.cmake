# Console log, Lua binding, interpreter and session commands.
fnr_add_test(console_core_tests
  SOURCES ConsoleLogTest.cpp LuaTest.cpp CmdParserTest.cpp SessionCommandsTest.cpp
  LIBS fnr_console)

# The command queue between submitting threads and the main thread.
fnr_add_test(command_queue_tests TSAN
  SOURCES CommandQueueTest.cpp
  LIBS fnr_console)
