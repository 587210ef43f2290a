# TCP console: port and address choice, line ends (no threads).
fnr_add_test(tcp_console_tests
  SOURCES TcpConsoleTest.cpp
  LIBS fnr_console)

# Live sessions on a network thread, a test thread in the main loop's place.
fnr_add_test(tcp_session_tests TSAN
  SOURCES TcpSessionTest.cpp TcpTestKit.cpp
  LIBS fnr_console)

# The queue shuts for good, so these get a process of their own.
fnr_add_test(tcp_shutdown_tests TSAN
  SOURCES TcpShutdownTest.cpp TcpTestKit.cpp
  LIBS fnr_console)
