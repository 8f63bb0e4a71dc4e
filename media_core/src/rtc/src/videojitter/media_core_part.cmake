# Video jitter buffer of the receive pipeline: frame assembly, decoding
# state, long-term reference detection, timing and jitter estimation.
set(YALO_RTC_VIDEOJITTER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_rtc_videojitter OBJECT
  ${YALO_RTC_VIDEOJITTER_DIR}/decoding_state.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/frame_buffer.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/h264_bitstream_parser.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/inter_frame_delay.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/jitter_buffer.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/jitter_estimator.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/packet.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/rtt_filter.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/session_info.cc
  ${YALO_RTC_VIDEOJITTER_DIR}/timing.cc)
target_include_directories(yalo_rtc_videojitter PUBLIC ${YALO_RTC_VIDEOJITTER_DIR}/..)
target_link_libraries(yalo_rtc_videojitter PUBLIC webrtc_common_video webrtc_system_wrappers webrtc_rtc_base
  Threads::Threads)
yalo_media_core_part(yalo_rtc_videojitter)

yalo_add_test(rtc_videojitter_h264_parser_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/h264_bitstream_parser_test.cpp
  LIBS yalo_rtc_videojitter
  LABELS unit)
yalo_add_test(rtc_videojitter_frame_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/frame_buffer_test.cpp
  LIBS yalo_rtc_videojitter
  LABELS unit)
yalo_add_test(rtc_videojitter_timing_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/timing_test.cpp
  LIBS yalo_rtc_videojitter
  LABELS unit)
yalo_add_test(rtc_videojitter_jitter_buffer_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/jitter_buffer_test.cpp
  LIBS yalo_rtc_videojitter
  LABELS unit)
# Slices of real encoder output and written streams against ffmpeg's own
# reading of them (ffmpeg with libx264).
yalo_add_test(rtc_videojitter_h264_streams_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/h264_streams_test.cpp
  LIBS yalo_rtc_videojitter ytesting openh264
  LABELS e2e)
# Replay of an openh264 long-term stream packetized by ffmpeg, decoded by
# libavcodec.
pkg_check_modules(YALO_VIDEOJITTER_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
yalo_add_test(rtc_videojitter_replay_test
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/tests/replay_test.cpp
  LIBS yalo_rtc_videojitter webrtc_rtp_rtcp ytesting openh264 PkgConfig::YALO_VIDEOJITTER_AV
  LABELS e2e)

# SPS, PPS and slices from a peer, read in sequence by one parser.
yalo_add_fuzzer(fuzz_rtc_h264_bitstream SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/fuzz/h264_bitstream_fuzz.cpp
  LIBS yalo_rtc_videojitter CORPUS ${YALO_RTC_VIDEOJITTER_DIR}/fuzz/corpus)

# Insert and extract under reordering and loss.
yalo_add_bench(rtc_videojitter_bench
  SOURCES ${YALO_RTC_VIDEOJITTER_DIR}/bench/jitter_buffer_bench.cpp
  LIBS yalo_rtc_videojitter)
