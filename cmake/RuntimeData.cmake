# Run-time folders beside the program, made from the repo's data and screenplays.
add_custom_target(runtime_data ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data ${CMAKE_BINARY_DIR}/demo ${CMAKE_BINARY_DIR}/plugins
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data ${CMAKE_BINARY_DIR}/data
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/demo ${CMAKE_BINARY_DIR}/demo
  COMMENT "Run-time data folders")
