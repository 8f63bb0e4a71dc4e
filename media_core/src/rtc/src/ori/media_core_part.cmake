# The stream classes shared with the standalone RTC library (yrtc) live in
# media_shared/rtc (yalo_rtc_shared); the media core links its copy.
set(YALO_RTC_ORI_DIR ${CMAKE_CURRENT_LIST_DIR})
yalo_media_core_part(yalo_rtc_shared)


# The first-generation UDP transport with STUN keep-alive.
add_library(yalo_rtc_ori_transport OBJECT
  ${YALO_RTC_ORI_DIR}/IceConnection.cpp
  ${YALO_RTC_ORI_DIR}/StunMessageOri.cpp)
target_link_libraries(yalo_rtc_ori_transport PUBLIC yalo_rtc_shared yalo_rtc_transport webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_ori_transport)

yalo_add_test(rtc_ice_connection_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/ice_connection_test.cpp
  LIBS yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common ytesting_media_server
  LABELS integration)
yalo_add_test(rtc_ice_connection_realtime_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/ice_connection_realtime_test.cpp
  LIBS yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common ytesting_media_server
  LABELS e2e)
yalo_add_test(rtc_ice_connection_peers_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/ice_connection_peers_test.cpp
  LIBS yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common ytesting_media_server ytesting
  LABELS e2e)
if(TARGET rtc_ice_connection_peers_test)
  target_compile_definitions(rtc_ice_connection_peers_test PRIVATE YALO_ORI_TESTS_DIR="${YALO_RTC_ORI_DIR}/tests")
endif()

# The first-generation publisher.
add_library(yalo_rtc_ori_push OBJECT ${YALO_RTC_ORI_DIR}/YaloRtcPushStreamOri.cpp)
target_link_libraries(yalo_rtc_ori_push PUBLIC yalo_rtc_ori_transport yalo_rtc_shared yalo_rtc_common
                      webrtc_rtp_rtcp YaloMediaCodec YaloAudioDevice YaloMediaBase webrtc_system_wrappers
                      webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_ori_push)

yalo_add_test(rtc_push_shared_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_shared_test.cpp
  LIBS yalo_rtc_shared webrtc_system_wrappers
  LABELS unit)
yalo_add_test(rtc_push_stream_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_stream_test.cpp
  LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
       ytesting_media_server ytesting
  LABELS integration)
yalo_add_test(rtc_push_rtp_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_rtp_test.cpp
  LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
       ytesting_media_server ytesting
  LABELS integration)
if(TARGET rtc_push_rtp_test)
  target_compile_definitions(rtc_push_rtp_test PRIVATE YALO_ORI_TESTS_DIR="${YALO_RTC_ORI_DIR}/tests")
endif()
yalo_add_test(rtc_push_media_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_media_test.cpp
  LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
       ytesting_media_server ytesting_rtc ytesting webrtc_video_capture
  LABELS e2e TIMEOUT 120)

if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_RTC_ORI_AVFORMAT IMPORTED_TARGET libavformat libavcodec libavutil)
  yalo_add_bench(rtc_push_send_bench
    SOURCES ${YALO_RTC_ORI_DIR}/bench/push_send_bench.cpp
    LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
         PkgConfig::YALO_RTC_ORI_AVFORMAT)
endif()
# The side-information SEI writer and reader.
yalo_add_bench(rtc_sei_bench
  SOURCES ${YALO_RTC_ORI_DIR}/bench/sei_bench.cpp
  LIBS yalo_rtc_shared yalo_rtc_common)
yalo_add_test(rtc_push_loss_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_loss_test.cpp
  LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
       ytesting_media_server ytesting_rtc ytesting
  LABELS e2e TIMEOUT 120)
yalo_add_test(rtc_push_rate_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/push_rate_test.cpp
  LIBS yalo_rtc_ori_push yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
       ytesting_media_server ytesting_rtc ytesting
  LABELS e2e TIMEOUT 120)

# The first-generation subscriber and its remote tracks.
add_library(yalo_rtc_ori_pull OBJECT
  ${YALO_RTC_ORI_DIR}/YaloRtcPullStreamOri.cpp
  ${YALO_RTC_ORI_DIR}/RemoteAudioTrackOri.cpp
  ${YALO_RTC_ORI_DIR}/RemoteVideoTrackOri.cpp)
target_link_libraries(yalo_rtc_ori_pull PUBLIC yalo_rtc_ori_receive yalo_rtc_ori_transport yalo_rtc_shared
                      yalo_rtc_common yalo_render yuv webrtc_rtp_rtcp YaloMediaCodec YaloAudioDevice YaloMediaBase
                      webrtc_system_wrappers webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_ori_pull)

yalo_add_test(rtc_ori_remote_tracks_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/ori_remote_tracks_test.cpp
  LIBS yalo_rtc_ori_pull yalo_rtc_ori_receive yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared
       yalo_rtc_common yalo_render
  LABELS unit)
yalo_add_test(rtc_ori_pull_stream_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/pull_stream_test.cpp
  LIBS yalo_rtc_ori_pull yalo_rtc_ori_push yalo_rtc_ori_receive yalo_rtc_ori_transport yalo_rtc_transport
       yalo_rtc_shared yalo_rtc_common yalo_render ytesting_media_server ytesting
  LABELS integration)
yalo_add_test(rtc_ori_pull_media_test
  SOURCES ${YALO_RTC_ORI_DIR}/tests/pull_media_test.cpp
  LIBS yalo_rtc_ori_pull yalo_rtc_ori_push yalo_rtc_ori_receive yalo_rtc_ori_transport yalo_rtc_transport
       yalo_rtc_shared yalo_rtc_common yalo_render ytesting_media_server ytesting_rtc ytesting webrtc_video_capture
  LABELS e2e TIMEOUT 60)
if(TARGET rtc_ori_pull_media_test)
  # Each case streams in real time for several seconds: the cases run as
  # entries of their own (about 10-20 s each), so that they run side by side
  # and none comes near its time-out. The first entry keeps the cases no
  # other entry names.
  set(pull_media_parts
      ffmpeg_clean "Paths/PullMediaFfmpeg.*/clean"
      ffmpeg_lossy "Paths/PullMediaFfmpeg.*/loss_jitter_reorder"
      ffmpeg_aud_clean "Paths/PullMediaFfmpeg.*/aud_clean"
      ffmpeg_aud_loss "Paths/PullMediaFfmpeg.*/aud_loss5"
      gst_aud_clean "Paths/PullMediaFfmpeg.*/gst_aud_clean"
      gst_aud_loss "Paths/PullMediaFfmpeg.*/gst_aud_loss5"
      slices "Slices/PullMediaSliced.*"
      strays "Strays/PullMediaDisturbed.*/stray_*"
      late_before_key "Strays/PullMediaDisturbed.*/*_before_key_late"
      flood "PullMediaFlood.*"
      back_clean_loss "Paths/PullMediaBack.*/clean:Paths/PullMediaBack.*/loss_both_ways"
      back_audio "Paths/PullMediaBack.*/audio_late:Paths/PullMediaBack.*/audio_wrap")
  set(pull_media_named "")
  while(pull_media_parts)
    list(POP_FRONT pull_media_parts part filter)
    yalo_register_test(rtc_ori_pull_media_${part}_test
      COMMAND rtc_ori_pull_media_test --gtest_color=no --gtest_filter=${filter}
      LABELS e2e TIMEOUT 60
      ENV "${YALO_TEST_ASAN_OPTIONS}")
    list(APPEND pull_media_named "${filter}")
  endwhile()
  list(JOIN pull_media_named ":" pull_media_named)
  set_property(TEST rtc_ori_pull_media_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${pull_media_named}")
endif()
