# Text panels, pixel images and the canvas.
fnr_add_test(text_tests
  SOURCES TextPanelTest.cpp PixelImageTest.cpp
  LIBS fnr_view)
# Panels of font kind 2 read "data/VeraMono.ttf" from the working directory.
target_compile_definitions(text_tests PRIVATE FNR_FONT_DIR="${FNR_FONT_DIR}")

# The frame hand-over between a drawing thread and the main thread.
fnr_add_test(frame_thread_tests TSAN
  SOURCES FrameThreadTest.cpp
  LIBS fnr_view)
