# Receive pipeline: receive statistics (shared with the standalone RTC
# library through yalo_rtc_shared), the NACK module and the opus decoder
# NetEq uses.
set(YALO_RTC_PULLSTREAM_DIR ${CMAKE_CURRENT_LIST_DIR})

target_sources(yalo_rtc_shared PRIVATE ${YALO_RTC_PULLSTREAM_DIR}/ReceiveStatistics.cpp)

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

# The pull sync module: audio and video delay targets from RTCP sender
# reports, read through receive-only RTP/RTCP modules.
target_sources(yalo_rtc_pullstream PRIVATE ${YALO_RTC_PULLSTREAM_DIR}/YaloRtcPullSyncModule.cpp)
yalo_add_test(rtc_pull_sync_module_test
  SOURCES ${YALO_RTC_PULLSTREAM_DIR}/tests/pull_sync_module_test.cpp
  LIBS yalo_rtc_pullstream
  LABELS unit)
