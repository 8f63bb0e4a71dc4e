# The RTC stack's entry object over the stream classes.
set(YALO_RTC_YRTCIMPL_DIR ${CMAKE_CURRENT_LIST_DIR})

# The link-mic connection (silent opus to the link-mic service), which only
# the entry object drives.
add_library(yalo_rtc_linkmic OBJECT ${YALO_RTC_YRTCIMPL_DIR}/../pullstream/YaloRtcPullAndPushKamo.cpp)
target_include_directories(yalo_rtc_linkmic PUBLIC ${YALO_RTC_YRTCIMPL_DIR}/..)
target_link_libraries(yalo_rtc_linkmic PUBLIC yalo_rtc_transport yalo_rtc_shared yalo_rtc_common webrtc_rtp_rtcp
  webrtc_system_wrappers YaloMediaCodec YaloMediaBase YaloAudioDevice webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_linkmic)

add_library(yalo_rtc_yrtcimpl OBJECT ${YALO_RTC_YRTCIMPL_DIR}/YRTCImpl.cpp)
target_include_directories(yalo_rtc_yrtcimpl PUBLIC ${YALO_RTC_YRTCIMPL_DIR}/..)
target_link_libraries(yalo_rtc_yrtcimpl PUBLIC yalo_rtc_linkmic yalo_rtc_ori_pull yalo_rtc_ori_push yalo_rtc_push_kamo
  yalo_rtc_pullkamo yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_common YaloAudioDevice webrtc_apm_static webrtc_rtc_base
  Threads::Threads)
yalo_media_core_part(yalo_rtc_yrtcimpl)

# The adapter of the media engine reaches the entry object through this.
add_library(yalo_rtc_entry_registration OBJECT ${YALO_RTC_YRTCIMPL_DIR}/yrtc_entry_registration.cpp)
target_include_directories(yalo_rtc_entry_registration PRIVATE ${YALO_RTC_YRTCIMPL_DIR}/../../../rtcadapter)
target_link_libraries(yalo_rtc_entry_registration PUBLIC yalo_rtc_yrtcimpl)
yalo_media_core_part(yalo_rtc_entry_registration)

set(YALO_RTC_YRTCIMPL_TEST_LIBS yalo_rtc_yrtcimpl yalo_rtc_linkmic yalo_rtc_ori_pull yalo_rtc_ori_push yalo_rtc_ori_receive
  yalo_rtc_ori_transport yalo_rtc_push_kamo yalo_rtc_pullkamo yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo
  yalo_rtc_pullstream yalo_rtc_videojitter yalo_rtc_transport yalo_rtc_shared yalo_rtc_common yalo_render
  ytesting_media_server ytesting)

# Lifecycle and stream operations through IYRTC against the signalling
# double (streams whose roads fail or block as the double is told); also run
# under ThreadSanitizer (make tsan).
yalo_add_test(rtc_yrtc_impl_test
  SOURCES ${YALO_RTC_YRTCIMPL_DIR}/tests/yrtc_impl_test.cpp
  LIBS ${YALO_RTC_YRTCIMPL_TEST_LIBS}
  INCLUDES ${YALO_RTC_YRTCIMPL_DIR}/../../../utils/tests ${CMAKE_SOURCE_DIR}/standins/companions/YaloAudioDevice/src
  LABELS integration)

# The engine's road through IYRTC with real media through the RTC test
# media server, and a release with every kind of stream running. Each case
# runs in real time and takes two job slots.
yalo_add_test(rtc_yrtc_impl_media_test
  SOURCES ${YALO_RTC_YRTCIMPL_DIR}/tests/yrtc_impl_media_test.cpp
  LIBS ${YALO_RTC_YRTCIMPL_TEST_LIBS} ytesting_rtc webrtc_video_capture PkgConfig::YALO_NETEQ_OPUS
  INCLUDES ${YALO_RTC_YRTCIMPL_DIR}/../../../utils/tests
  LABELS e2e TIMEOUT 120 SPLIT PROCESSORS 2)
