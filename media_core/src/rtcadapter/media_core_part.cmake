# The RTC adapter YRtcExtVideoSource: the media engine's only way into its own
# RTC stack, through the stack's entry object (yrtc_entry.h).
set(YALO_RTC_ADAPTER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_rtc_adapter OBJECT
  ${YALO_RTC_ADAPTER_DIR}/yrtc_entry.cpp
  ${YALO_RTC_ADAPTER_DIR}/YRtcExtVideoSource.cpp
  ${YALO_RTC_ADAPTER_DIR}/rtc_adapter_media.cpp
  ${YALO_RTC_ADAPTER_DIR}/rtc_adapter_recording.cpp)
target_include_directories(yalo_rtc_adapter PUBLIC ${YALO_RTC_ADAPTER_DIR})
target_include_directories(yalo_rtc_adapter PRIVATE ${YALO_RTC_ADAPTER_DIR}/../yrtmp/src)
target_link_libraries(yalo_rtc_adapter PUBLIC yalo_mc_recorder yalo_avengine yalo_mc_utils yalo_rtc_common yalo_rtc_shared
                                              YaloMediaCodec YaloAudioDevice YaloAVEngine webrtc_rtc_base
                                              Threads::Threads)
yalo_media_core_part(yalo_rtc_adapter)

yalo_add_test(media_core_rtc_adapter_test
  SOURCES ${YALO_RTC_ADAPTER_DIR}/tests/rtc_adapter_test.cpp
  LIBS yalo_rtc_adapter yalo_mc_recorder yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common
       webrtc_video_capture ytesting_rtc ytesting
  INCLUDES ${CMAKE_SOURCE_DIR}
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_rtc_adapter_recording_test
  SOURCES ${YALO_RTC_ADAPTER_DIR}/tests/rtc_adapter_recording_test.cpp
  LIBS yalo_rtc_adapter yalo_mc_recorder yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common yalo_rtc_shared
       webrtc_video_capture ytesting_rtc ytesting
  LABELS e2e TIMEOUT 120)
