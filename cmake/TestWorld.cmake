# The default world the tests read: a file of the build that the program never
# writes (the program saves over data/game.map). It is made by make_world, or
# copied from FNR_TEST_WORLD (scripts/test.sh hands the plain build's copy to the
# sanitizer and fuzz builds, where the generator runs slowly).
set(FNR_TEST_WORLD "" CACHE FILEPATH "A default world to copy instead of running make_world")
set(FNR_TEST_WORLD_FILE ${CMAKE_BINARY_DIR}/test-data/default-world.map)

if(FNR_TEST_WORLD)
  add_custom_command(OUTPUT ${FNR_TEST_WORLD_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-data
    COMMAND ${CMAKE_COMMAND} -E copy ${FNR_TEST_WORLD} ${FNR_TEST_WORLD_FILE}
    DEPENDS ${FNR_TEST_WORLD}
    COMMENT "Default world for the tests (copied)")
else()
  add_custom_command(OUTPUT ${FNR_TEST_WORLD_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-data
    COMMAND ${CMAKE_COMMAND} -E rm -f ${FNR_TEST_WORLD_FILE}
    COMMAND make_world ${CMAKE_SOURCE_DIR}/data/tiles.png ${FNR_TEST_WORLD_FILE}
    DEPENDS make_world ${CMAKE_SOURCE_DIR}/data/tiles.png
    COMMENT "Default world for the tests")
endif()
add_custom_target(test_world ALL DEPENDS ${FNR_TEST_WORLD_FILE})
