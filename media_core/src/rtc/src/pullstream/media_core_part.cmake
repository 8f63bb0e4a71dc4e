# Receive pipeline: the NACK module and the opus decoder NetEq uses (the
# receive statistics are shared with the standalone RTC library through
# yalo_rtc_shared, in media_shared/rtc).
set(YALO_RTC_PULLSTREAM_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_rtc_pullstream OBJECT
  ${YALO_RTC_PULLSTREAM_DIR}/NackModule.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcAudioDecoder.cpp)
target_include_directories(yalo_rtc_pullstream PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullstream PUBLIC yalo_rtc_shared webrtc_rtp_rtcp webrtc_neteq YaloMediaCodec webrtc_system_wrappers webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_pullstream)

yalo_add_test(rtc_receive_statistics_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/receive_statistics_test.cpp
  LIBS yalo_rtc_shared webrtc_rtp_rtcp
  LABELS unit)
# Both NACK modules (first generation and receive pipeline); also run
# under ThreadSanitizer (make tsan).
yalo_add_test(rtc_nack_module_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/nack_module_test.cpp
  LIBS yalo_rtc_pullstream
  LABELS unit)
# The opus decoder over the codec library, alone and inside NetEq with
# opus RTP that ffmpeg makes, against libopus decoding the same packets.
if(YALO_BUILD_TESTS)
  pkg_check_modules(YALO_NETEQ_OPUS REQUIRED IMPORTED_TARGET opus)
endif()
yalo_add_test(rtc_audio_decoder_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/audio_decoder_test.cpp
  LIBS yalo_rtc_pullstream PkgConfig::YALO_NETEQ_OPUS
  LABELS unit)
yalo_add_test(rtc_neteq_opus_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/neteq_opus_test.cpp
  LIBS yalo_rtc_pullstream ytesting PkgConfig::YALO_NETEQ_OPUS
  LABELS e2e)
if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_NETEQ_BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
endif()
yalo_add_bench(rtc_neteq_bench
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/bench/neteq_bench.cpp
  LIBS yalo_rtc_pullstream PkgConfig::YALO_NETEQ_BENCH_OPUS)
# Both NACK modules under 10 % loss.
yalo_add_bench(rtc_nack_bench
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/bench/nack_bench.cpp
  LIBS yalo_rtc_pullstream)

# The pull sync module: audio and video delay targets from RTCP sender
# reports, read through receive-only RTP/RTCP modules.
target_sources(yalo_rtc_pullstream PRIVATE ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullSyncModule.cpp)
yalo_add_test(rtc_pull_sync_module_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/pull_sync_module_test.cpp
  LIBS yalo_rtc_pullstream
  LABELS unit)

# Video receive pipeline: the remote RTP/RTCP receivers, the H.264
# depacketizer that marks key packets, the video decoder over the codec
# library and the display.
add_library(yalo_rtc_pullvideo OBJECT
  ${YALO_RTC_PULLSTREAM_DIR}/RemoteRtpRtcp.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/RemoteVideoRtpRtcp.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/RemoteVideoTrack.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/RtpDepacketizerH264.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullVideoDecoder.cpp)
target_include_directories(yalo_rtc_pullvideo PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullvideo PUBLIC yalo_rtc_pullstream yalo_rtc_videojitter yalo_rtc_common yalo_render
  YaloMediaBase YaloMediaCodec webrtc_video_frame webrtc_rtp_rtcp webrtc_common_video yuv Threads::Threads)
yalo_media_core_part(yalo_rtc_pullvideo)

yalo_add_test(rtc_pull_video_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/depacketizer_h264_test.cpp
          ${YALO_RTC_PULLSTREAM_DIR}/tests/remote_receivers_test.cpp
          ${YALO_RTC_PULLSTREAM_DIR}/tests/video_decoder_test.cpp
  LIBS yalo_rtc_pullvideo yalo_rtc_pullstream yalo_rtc_videojitter yalo_rtc_common yalo_render ytesting
  LABELS unit)
# Real-time replay of an ffmpeg/GStreamer clip with loss, reordering and RTX
# into the receiver, drawn into an offscreen window; RTCP checked with tshark
# and aiortc.
yalo_add_test(rtc_pull_replay_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/replay_e2e_test.cpp
          ${YALO_RTC_PULLSTREAM_DIR}/tests/synthetic_pictures.cpp
  LIBS yalo_rtc_pullvideo yalo_rtc_pullstream yalo_rtc_videojitter yalo_rtc_common yalo_render webrtc_video_capture openh264
    ytesting
  LABELS e2e SPLIT PROCESSORS 2)
if(TARGET rtc_pull_replay_test)
  target_compile_definitions(rtc_pull_replay_test PRIVATE
    YALO_PULL_AIORTC_SCRIPT="${CMAKE_SOURCE_DIR}/deps/webrtc/modules/rtp_rtcp/tests/peers/aiortc_rtp.py")
endif()
# Side information before real x264 access units, through libavcodec.
if(YALO_BUILD_TESTS)
  pkg_check_modules(YALO_PULL_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
endif()
yalo_add_test(rtc_pull_sei_codec_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/sei_real_codec_test.cpp
  LIBS yalo_rtc_pullvideo yalo_rtc_pullstream yalo_rtc_videojitter yalo_rtc_common yalo_render
    PkgConfig::YALO_PULL_AVUTIL
  LABELS unit)

# Speaker path of the pull streams: the conference mixer (limited by the
# audio processing's gain control) and the playout the audio device pulls.
add_library(yalo_rtc_pullaudio OBJECT
  ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullAudioMixer.cpp
  ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullAudioPlayout.cpp)
target_include_directories(yalo_rtc_pullaudio PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullaudio PUBLIC YaloMediaBase YaloAudioDevice webrtc_system_wrappers webrtc_rtc_base
  Threads::Threads)
yalo_media_core_part(yalo_rtc_pullaudio)

# Mixer and playout; also run under ThreadSanitizer (make tsan).
yalo_add_test(rtc_pull_audio_mixer_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/audio_mixer_test.cpp
          ${YALO_RTC_PULLSTREAM_DIR}/tests/audio_playout_test.cpp
  LIBS yalo_rtc_pullaudio
  INCLUDES ${YALO_RTC_PULLSTREAM_DIR}/../../../utils/tests
  LABELS unit)

# What both subscribers share: their NetEq, the RTCP walk, the sync delays,
# RTCP out over the path and the playout gain.
add_library(yalo_rtc_pullshared OBJECT ${YALO_RTC_PULLSTREAM_DIR}/PullReceiveSupport.cpp)
target_include_directories(yalo_rtc_pullshared PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullshared PUBLIC yalo_rtc_pullvideo yalo_rtc_pullaudio yalo_rtc_pullstream yalo_rtc_transport
  yalo_rtc_common webrtc_neteq webrtc_rtp_rtcp webrtc_system_wrappers webrtc_rtc_base)
yalo_media_core_part(yalo_rtc_pullshared)

# The Kamo subscriber: Kamo signalling with retries, the UDP path, NetEq and
# the receivers, a participant of the playout's mixer.
add_library(yalo_rtc_pullkamo OBJECT ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullStreamKamo.cpp)
target_include_directories(yalo_rtc_pullkamo PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullkamo PUBLIC yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo
  yalo_rtc_pullstream yalo_rtc_transport yalo_rtc_common webrtc_neteq webrtc_rtp_rtcp webrtc_system_wrappers
  Threads::Threads)
yalo_media_core_part(yalo_rtc_pullkamo)

# The plain subscriber: discovery, the server's offer and our answer, the
# UDP path on its own thread, the whole receive pipeline with video decoded
# and shown, statistics and the time record.
add_library(yalo_rtc_pullplain OBJECT ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullStream.cpp)
target_include_directories(yalo_rtc_pullplain PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullplain PUBLIC yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo
  yalo_rtc_pullstream yalo_rtc_transport yalo_rtc_common webrtc_neteq webrtc_rtp_rtcp webrtc_system_wrappers
  Threads::Threads)
yalo_media_core_part(yalo_rtc_pullplain)

# The subscribe road against the signalling double and the RTC test media
# server, datagram and RTCP handling, the no-media report, playout controls
# and statistics on a simulated clock.
yalo_add_test(rtc_pull_plain_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/pull_plain_test.cpp
  LIBS yalo_rtc_pullplain yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo yalo_rtc_pullstream
    yalo_rtc_videojitter yalo_rtc_transport yalo_rtc_shared yalo_rtc_common yalo_render ytesting_media_server
    ytesting
  INCLUDES ${YALO_RTC_PULLSTREAM_DIR}/../ori/tests
  LABELS integration TIMEOUT 120)

# The Kamo subscribe against the signalling double and the RTC test media
# server, with ffmpeg's opus RTP played through the audio device's WAV file;
# also run under ThreadSanitizer (make tsan). Each case runs in real time and
# takes two job slots.
yalo_add_test(rtc_kamo_subscribe_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/kamo_subscribe_test.cpp
  LIBS yalo_rtc_pullkamo yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo yalo_rtc_pullstream yalo_rtc_videojitter
    yalo_rtc_transport yalo_rtc_common yalo_render ytesting_media_server ytesting_rtc ytesting
    PkgConfig::YALO_NETEQ_OPUS
  INCLUDES ${YALO_RTC_PULLSTREAM_DIR}/../../../utils/tests ${CMAKE_SOURCE_DIR}/standins/companions/YaloAudioDevice/src
  LABELS e2e TIMEOUT 120 SPLIT PROCESSORS 2)

# One mixing cycle of three participants beside FFmpeg's amix filter.
if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MIXER_BENCH_AVFILTER REQUIRED IMPORTED_TARGET libavfilter libavutil)
endif()
yalo_add_bench(rtc_audio_mixer_bench
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/bench/audio_mixer_bench.cpp
  LIBS yalo_rtc_pullaudio PkgConfig::YALO_MIXER_BENCH_AVFILTER)

# The plain publisher subscribed back by the plain subscriber through the
# relaying test media server with loss: drawn, played and side information.
yalo_add_test(rtc_plain_pubsub_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/pull_plain_media_test.cpp
  LIBS yalo_rtc_pullplain yalo_rtc_pullshared yalo_rtc_pullaudio yalo_rtc_pullvideo yalo_rtc_pullstream
    yalo_rtc_videojitter yalo_rtc_push_plain yalo_rtc_push_kamo yalo_rtc_transport yalo_rtc_shared yalo_rtc_common
    yalo_render ytesting_media_server ytesting_rtc ytesting webrtc_video_capture PkgConfig::YALO_RTC_JSONCPP
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAudioDevice/src
  LABELS e2e TIMEOUT 120)
if(TARGET rtc_plain_pubsub_test)
  # Real time: two of the machine's job slots, so that other tests do not
  # starve it.
  set_tests_properties(rtc_plain_pubsub_test PROPERTIES PROCESSORS 2)
endif()

# RTP and RTCP datagrams into the receive pipeline: the video receiver with
# its jitter buffer, NetEq, the report walk (make fuzz).
yalo_add_fuzzer(fuzz_rtc_pull_receive
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/fuzz/pull_receive_fuzz.cpp
  LIBS yalo_rtc_pullshared yalo_rtc_pullvideo yalo_rtc_pullaudio yalo_rtc_pullstream yalo_rtc_videojitter
    yalo_rtc_transport yalo_rtc_common yalo_render
  CORPUS ${YALO_RTC_PULLSTREAM_DIR}/fuzz/corpus)
