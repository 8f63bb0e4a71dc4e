# The live room over the ZEGO SDK (standins/zego stands in for it): the
# external audio device and video capture that feed the SDK with the media
# core's own capture, and the external video render of its decoded frames.
set(YALO_ZEGO_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_zego OBJECT
  ${YALO_ZEGO_DIR}/ZegoExternalCapture.cpp
  ${YALO_ZEGO_DIR}/MyExternalVideoRender.cpp
  ${YALO_ZEGO_DIR}/ZegoCallbacks.cpp
  ${YALO_ZEGO_DIR}/ZegoWrapper.cpp)
target_include_directories(yalo_zego PUBLIC ${YALO_ZEGO_DIR})
target_link_libraries(yalo_zego PUBLIC zegoliveroom yalo_avengine yalo_mc_recorder yalo_mc_utils yalo_sideinfo webrtc_audio_device webrtc_rtc_base
                                       yuv Threads::Threads)
yalo_media_core_part(yalo_zego)

yalo_add_test(media_core_zego_render_test
  SOURCES ${YALO_ZEGO_DIR}/tests/external_render_test.cpp
  LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom
  LABELS unit)
yalo_add_test(media_core_zego_render_ffmpeg_test
  SOURCES ${YALO_ZEGO_DIR}/tests/external_render_ffmpeg_test.cpp
  LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom ytesting
  LABELS e2e)
yalo_add_test(media_core_zego_capture_test
  SOURCES ${YALO_ZEGO_DIR}/tests/external_capture_test.cpp
  LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom
       ytesting
  LABELS integration)
yalo_add_test(media_core_zego_wrapper_test
  SOURCES ${YALO_ZEGO_DIR}/tests/wrapper_test.cpp
  LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom
       ytesting yplatform_os
  LABELS integration)
yalo_add_test(media_core_zego_wrapper_record_test
  SOURCES ${YALO_ZEGO_DIR}/tests/wrapper_record_test.cpp
  LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom
       ytesting
  LABELS e2e)
# The library's load-time set-up, linked as the library links it.
yalo_add_test(media_core_zego_engine_hook_test
  SOURCES ${YALO_ZEGO_DIR}/../media_core_module.cpp ${YALO_ZEGO_DIR}/tests/engine_hook_test.cpp
  LIBS ${YALO_ENGINE_PARTS}
  LABELS unit)

if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_ZEGO_SWS REQUIRED IMPORTED_TARGET libswscale libavutil)
  yalo_add_bench(media_core_zego_render_bench
    SOURCES ${YALO_ZEGO_DIR}/bench/external_render_bench.cpp
    LIBS yalo_zego yalo_mc_recorder yalo_sideinfo yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture zegoliveroom
         PkgConfig::YALO_ZEGO_SWS)
endif()
