# Run-time folders beside the program: the repo's data and screenplays, the fonts
# from the installed Bitstream Vera package, and the default world.
#
# Included from the project, it defines the targets. Run as a script
# (cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DFONT_DIR=... [-DWORLD=...] -P RuntimeData.cmake)
# it does the copying: files are refreshed when they differ, but map files (and
# WORLD, as data/game.map) are copied only where none exists yet, so a rebuild
# never replaces a player's world.

if(CMAKE_SCRIPT_MODE_FILE)
  file(MAKE_DIRECTORY ${BINARY_DIR}/data ${BINARY_DIR}/data/fonts ${BINARY_DIR}/demo ${BINARY_DIR}/plugins)
  foreach(folder data demo)
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*)
    foreach(f IN LISTS files)
      set(to ${BINARY_DIR}/${folder}/${f})
      get_filename_component(dir ${to} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      if(f MATCHES "\\.map$")
        if(NOT EXISTS ${to})
          file(COPY_FILE ${SOURCE_DIR}/${folder}/${f} ${to})
        endif()
      else()
        file(COPY_FILE ${SOURCE_DIR}/${folder}/${f} ${to} ONLY_IF_DIFFERENT)
      endif()
    endforeach()
  endforeach()
  file(COPY_FILE ${FONT_DIR}/VeraMono.ttf ${BINARY_DIR}/data/VeraMono.ttf ONLY_IF_DIFFERENT)
  file(COPY_FILE ${FONT_DIR}/Vera.ttf ${BINARY_DIR}/data/fonts/Vera.ttf ONLY_IF_DIFFERENT)
  if(WORLD AND NOT EXISTS ${BINARY_DIR}/data/game.map)
    file(COPY_FILE ${WORLD} ${BINARY_DIR}/data/game.map)
  endif()
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TestWorld.cmake)

# The player's data/game.map starts as a copy of the default world, made once.
add_custom_target(runtime_data ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBINARY_DIR=${CMAKE_BINARY_DIR}
          -DFONT_DIR=${FNR_FONT_DIR} -DWORLD=${FNR_TEST_WORLD_FILE} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Run-time data folders and data/game.map (only when missing)")
add_dependencies(runtime_data test_world)
