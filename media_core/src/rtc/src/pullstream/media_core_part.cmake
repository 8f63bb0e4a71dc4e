# Receive pipeline: receive statistics (shared with the standalone RTC
# library through yalo_rtc_shared) and the NACK module.
set(YALO_RTC_PULLSTREAM_DIR ${CMAKE_CURRENT_LIST_DIR})

target_sources(yalo_rtc_shared PRIVATE ${YALO_RTC_PULLSTREAM_DIR}/ReceiveStatistics.cpp)

add_library(yalo_rtc_pullstream OBJECT
  ${YALO_RTC_PULLSTREAM_DIR}/NackModule.cpp)
target_include_directories(yalo_rtc_pullstream PUBLIC ${YALO_RTC_PULLSTREAM_DIR}/..)
target_link_libraries(yalo_rtc_pullstream PUBLIC yalo_rtc_shared webrtc_rtp_rtcp webrtc_system_wrappers webrtc_rtc_base Threads::Threads)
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
