# The world renderer: cell colours, view buffers, schedule and frames.
fnr_add_test(render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorldRendererTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WorldRendererScheduleTest.cpp
  LIBS fnr_view fnr_engine)

# Frames drawn while the simulation ticks and the display switches.
fnr_add_test(render_thread_tests TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorldRendererThreadsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../WaterTestWorld.cpp
  LIBS fnr_view fnr_engine)
target_include_directories(render_thread_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The renderer's thread body uses the engine's view and display-switch
# handshake, so whatever starts it links the engine too.
if(TARGET frame_thread_tests)
  target_link_libraries(frame_thread_tests PRIVATE fnr_engine)
endif()
