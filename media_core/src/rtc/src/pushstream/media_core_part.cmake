# The Kamo publisher over WebRTC's send pipeline.
set(YALO_RTC_PUSHSTREAM_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_rtc_push_kamo OBJECT ${YALO_RTC_PUSHSTREAM_DIR}/YaloRtcPushStreamKamo.cpp
            ${YALO_RTC_PUSHSTREAM_DIR}/PushSendPath.cpp)
target_link_libraries(yalo_rtc_push_kamo PUBLIC yalo_rtc_shared yalo_rtc_common yalo_rtc_transport
                      webrtc_rtp_rtcp webrtc_pacing webrtc_congestion_controller webrtc_call_stats
                      YaloMediaCodec YaloAudioDevice YaloMediaBase webrtc_system_wrappers webrtc_rtc_base
                      PkgConfig::YALO_RTC_JSONCPP Threads::Threads)
yalo_media_core_part(yalo_rtc_push_kamo)

# The plain publisher (shares the send path of the Kamo publisher's library).
add_library(yalo_rtc_push_plain OBJECT ${YALO_RTC_PUSHSTREAM_DIR}/YaloRtcPushStream.cpp)
target_link_libraries(yalo_rtc_push_plain PUBLIC yalo_rtc_push_kamo yalo_rtc_shared)
yalo_media_core_part(yalo_rtc_push_plain)

yalo_add_test(rtc_push_plain_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_plain_test.cpp
  LIBS yalo_rtc_push_plain yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport
       ytesting_media_server ytesting PkgConfig::YALO_RTC_JSONCPP
  LABELS integration TIMEOUT 120)

yalo_add_test(rtc_push_kamo_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_kamo_test.cpp
  LIBS yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server ytesting
       PkgConfig::YALO_RTC_JSONCPP
  LABELS integration TIMEOUT 120)

yalo_add_test(rtc_kamo_publish_media_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_kamo_media_test.cpp
  LIBS yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server ytesting_rtc
       ytesting webrtc_video_capture PkgConfig::YALO_RTC_JSONCPP
  LABELS e2e TIMEOUT 120)
yalo_add_test(rtc_kamo_publish_loss_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_kamo_loss_test.cpp
  LIBS yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server ytesting_rtc
       ytesting PkgConfig::YALO_RTC_JSONCPP
  LABELS e2e TIMEOUT 120)
yalo_add_test(rtc_kamo_publish_rate_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_kamo_rate_test.cpp
  LIBS yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server ytesting_rtc
       ytesting PkgConfig::YALO_RTC_JSONCPP
  LABELS e2e TIMEOUT 120)

yalo_add_test(rtc_plain_publish_media_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_plain_media_test.cpp
  LIBS yalo_rtc_push_plain yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server
       ytesting_rtc ytesting webrtc_video_capture PkgConfig::YALO_RTC_JSONCPP
  LABELS e2e TIMEOUT 120)
yalo_add_test(rtc_plain_publish_loss_test
  SOURCES ${YALO_RTC_PUSHSTREAM_DIR}/tests/push_plain_loss_test.cpp
  LIBS yalo_rtc_push_plain yalo_rtc_push_kamo yalo_rtc_shared yalo_rtc_common yalo_rtc_transport ytesting_media_server
       ytesting_rtc ytesting PkgConfig::YALO_RTC_JSONCPP
  LABELS e2e TIMEOUT 120)
