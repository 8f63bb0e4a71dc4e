# The first-generation receive chain: the depacketizer, the packet buffer,
# the frame reference finder and the receiver base are shared with the
# standalone RTC library (yalo_rtc_shared, in media_shared/rtc); the video and
# audio receivers and the receive-buffer pool are the media core's.
set(YALO_RTC_ORI_RECEIVE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(yalo_rtc_ori_receive OBJECT
  ${YALO_RTC_ORI_RECEIVE_DIR}/RemoteVideoRtpRtcpOri.cpp
  ${YALO_RTC_ORI_RECEIVE_DIR}/RemoteAudioRtpRtcpOri.cpp
  ${YALO_RTC_ORI_RECEIVE_DIR}/RtpDataBufferPool.cpp)
target_link_libraries(yalo_rtc_ori_receive PUBLIC yalo_rtc_shared yalo_rtc_common webrtc_rtp_rtcp webrtc_system_wrappers webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_rtc_ori_receive)

set(YALO_RTC_ORI_RECEIVE_TESTS ${YALO_RTC_ORI_RECEIVE_DIR}/tests)
yalo_add_test(rtc_ori_depacketizer_test
  SOURCES ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_depacketizer_test.cpp
          ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_packet_buffer_test.cpp
          ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_frame_finder_test.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common
  LABELS unit)
yalo_add_test(rtc_ori_receivers_test
  SOURCES ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_video_receiver_test.cpp
          ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_audio_receiver_test.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common
  LABELS unit)
# Recorded streams (ffmpeg clips packetized by GStreamer) replayed on the
# simulated clock; ffprobe, tshark and aiortc check what comes out.
yalo_add_test(rtc_ori_replay_test
  SOURCES ${YALO_RTC_ORI_RECEIVE_TESTS}/ori_replay_test.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common ytesting
  LABELS e2e)
if(TARGET rtc_ori_replay_test)
  target_compile_definitions(rtc_ori_replay_test PRIVATE
    YALO_RTP_PEERS_DIR="${CMAKE_SOURCE_DIR}/deps/webrtc/modules/rtp_rtcp/tests/peers")
endif()

# The receive chain beside GStreamer's rtph264depay on the same packets.
if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_ORI_BENCH_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
endif()
yalo_add_bench(rtc_ori_receive_bench
  SOURCES ${YALO_RTC_ORI_RECEIVE_DIR}/bench/ori_receive_bench.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common ytesting PkgConfig::YALO_ORI_BENCH_GST)

yalo_add_fuzzer(fuzz_rtc_ori_depacketizer
  SOURCES ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/ori_depacketizer_fuzz.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common
  CORPUS ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/corpus_depacketizer)

# RTP (every header extension) and RTCP datagrams into both receivers.
yalo_add_fuzzer(fuzz_rtc_ori_receive
  SOURCES ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/ori_receive_fuzz.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common
  CORPUS ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/corpus_receive)

# The packet buffer's delivery (whole pictures, once, in order, decodable by
# libavcodec) under loss, reordering, duplicates, padding and strays.
pkg_check_modules(YALO_ORI_FUZZ_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
yalo_add_fuzzer(fuzz_rtc_ori_packet_buffer
  SOURCES ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/ori_packet_buffer_fuzz.cpp
  LIBS yalo_rtc_ori_receive yalo_rtc_shared yalo_rtc_common PkgConfig::YALO_ORI_FUZZ_AV
  CORPUS ${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/corpus_packet_buffer)
if(TARGET fuzz_rtc_ori_packet_buffer)
  target_compile_definitions(fuzz_rtc_ori_packet_buffer PRIVATE
    YALO_ORI_FUZZ_CLIP="${YALO_RTC_ORI_RECEIVE_DIR}/fuzz/clip_two_slices.h264")
endif()
