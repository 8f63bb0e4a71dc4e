# The engine's two ways to RTMP: the back-end adapter of RTMP rooms over the
# RTMP stack, and the engine's own publisher of the legacy CDN publish with
# its in-band indices, side information and local FLV recording.
set(YALO_MC_RTMP_BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_mc_rtmp_backend OBJECT
  ${YALO_MC_RTMP_BACKEND_DIR}/src/YRtmpExtVideoSource.cpp
  ${YALO_MC_RTMP_BACKEND_DIR}/src/RtmpPublisher.cpp)
target_include_directories(yalo_mc_rtmp_backend PUBLIC ${YALO_MC_RTMP_BACKEND_DIR}/src)
target_link_libraries(yalo_mc_rtmp_backend PUBLIC yalo_mc_yrtmp yalo_mc_recorder yalo_mc_utils yalo_rtc_common
                                                  YaloAVEngine YaloMediaCodec YaloMediaBase webrtc_rtc_base
                                                  Threads::Threads)
yalo_media_core_part(yalo_mc_rtmp_backend)

set(YALO_MC_RTMP_BACKEND_TEST_LIBS yalo_mc_rtmp_backend yalo_mc_yrtmp yalo_mc_recorder yalo_mc_utils
    yalo_rtc_common ytesting)
yalo_add_test(media_core_rtmp_publisher_test
  SOURCES ${YALO_MC_RTMP_BACKEND_DIR}/tests/rtmp_publisher_test.cpp
  LIBS ${YALO_MC_RTMP_BACKEND_TEST_LIBS}
  LABELS unit TIMEOUT 60)
yalo_add_test(media_core_rtmp_adapter_test
  SOURCES ${YALO_MC_RTMP_BACKEND_DIR}/tests/rtmp_adapter_test.cpp
  LIBS ${YALO_MC_RTMP_BACKEND_TEST_LIBS}
  LABELS unit TIMEOUT 60)
yalo_add_test(media_core_rtmp_publisher_e2e_test
  SOURCES ${YALO_MC_RTMP_BACKEND_DIR}/tests/rtmp_publisher_e2e_test.cpp
  LIBS ${YALO_MC_RTMP_BACKEND_TEST_LIBS}
  LABELS e2e TIMEOUT 120)
yalo_add_test(media_core_rtmp_adapter_e2e_test
  SOURCES ${YALO_MC_RTMP_BACKEND_DIR}/tests/rtmp_adapter_e2e_test.cpp
  LIBS ${YALO_MC_RTMP_BACKEND_TEST_LIBS} yalo_avengine_standin webrtc_video_capture
  LABELS e2e TIMEOUT 120 SPLIT)
