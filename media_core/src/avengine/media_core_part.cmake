# AV engines: the capture-and-preview interface, the built-in AV engine and
# the media core's camera video source. The AV engine library (platform
# companions) is linked into the media core.
set(YALO_AVENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_avengine OBJECT
  ${YALO_AVENGINE_DIR}/camera_preview.cpp
  ${YALO_AVENGINE_DIR}/yaloAVEngineOri.cpp
  ${YALO_AVENGINE_DIR}/MyVideoSource.cpp)
target_include_directories(yalo_avengine PUBLIC ${YALO_AVENGINE_DIR} ${YALO_AVENGINE_DIR}/../../include)
target_link_libraries(yalo_avengine PUBLIC yalo_pubconfig yalo_preview_frames yalo_mc_utils yalo_render YaloVideoCapture YaloAudioDevice yuv
                                           webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_avengine)
target_link_libraries(YaloMediaCoreSDK PRIVATE YaloAVEngine)

yalo_add_test(media_core_avengine_ori_test
  SOURCES ${YALO_AVENGINE_DIR}/tests/avengine_ori_test.cpp
  LIBS yalo_avengine yalo_mc_utils yalo_render yalo_rtc_common webrtc_video_capture ytesting
  INCLUDES ${CMAKE_SOURCE_DIR}
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_video_source_test
  SOURCES ${YALO_AVENGINE_DIR}/tests/video_source_test.cpp
  LIBS yalo_avengine yalo_mc_utils yalo_render yalo_rtc_common webrtc_video_capture ytesting
  INCLUDES ${CMAKE_SOURCE_DIR}
  LABELS integration TIMEOUT 120)
