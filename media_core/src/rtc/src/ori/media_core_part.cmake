# The stream classes shared with the standalone RTC library (yrtc): a static
# library with hidden symbols that each deliverable linking it keeps to
# itself. The first-generation folders add their shared classes here; the
# receive pipeline adds the receive statistics (pullstream/).
set(YALO_RTC_ORI_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_rtc_shared STATIC
  ${YALO_RTC_ORI_DIR}/NackList.cpp
  ${YALO_RTC_ORI_DIR}/NackModuleOri.cpp)
set_target_properties(yalo_rtc_shared PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)
target_include_directories(yalo_rtc_shared PUBLIC ${YALO_RTC_ORI_DIR}/..)
target_link_libraries(yalo_rtc_shared PUBLIC webrtc_system_wrappers webrtc_rtc_base Threads::Threads)
target_link_options(yalo_rtc_shared INTERFACE "LINKER:--exclude-libs,libyalo_rtc_shared.a")
yalo_media_core_part(yalo_rtc_shared)

