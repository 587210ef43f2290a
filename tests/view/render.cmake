# The world renderer: cell colours, view buffers, schedule and frames.
fnr_add_test(render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorldRendererTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WorldRendererScheduleTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WorldRendererBandsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../WaterTestWorld.cpp
  LIBS fnr_view)
target_include_directories(render_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# Frames drawn while the simulation ticks and the display switches.
fnr_add_test(render_thread_tests TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorldRendererThreadsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../WaterTestWorld.cpp
  LIBS fnr_view)
target_include_directories(render_thread_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
