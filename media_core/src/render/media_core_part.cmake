# Window renderer: pictures drawn into the platform's offscreen windows.
set(YALO_RENDER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_render OBJECT ${YALO_RENDER_DIR}/D3D9VideoRenders.cpp)
target_include_directories(yalo_render PUBLIC ${YALO_RENDER_DIR})
target_link_libraries(yalo_render PUBLIC webrtc_rtc_base yplatform_os yuv Threads::Threads)
yalo_media_core_part(yalo_render)

yalo_add_test(render_window_test
  SOURCES ${YALO_RENDER_DIR}/tests/window_renderer_test.cpp
  LIBS yalo_render
  LABELS unit)
yalo_add_test(render_window_ffmpeg_test
  SOURCES ${YALO_RENDER_DIR}/tests/window_renderer_ffmpeg_test.cpp
  LIBS yalo_render
  LABELS e2e)
