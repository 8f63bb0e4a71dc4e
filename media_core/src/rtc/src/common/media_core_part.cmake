# RTC core: signalling client, SDP templates, result dispatcher, NTP clock,
# SEI helpers.
set(YALO_RTC_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR})
set(YALO_RTC_SRC_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

find_package(PkgConfig REQUIRED)
pkg_check_modules(YALO_RTC_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(CURL REQUIRED)

# The result dispatcher and the signalling identity it reads are shared with
# the standalone RTC library (yalo_rtc_appdata, in media_shared/rtc).
yalo_media_core_part(yalo_rtc_appdata)

add_library(yalo_rtc_common OBJECT
  ${YALO_RTC_COMMON_DIR}/AppDataRequests.cpp
  ${YALO_RTC_COMMON_DIR}/HttpUtils.cpp
  ${YALO_RTC_COMMON_DIR}/LogMask.cpp
  ${YALO_RTC_COMMON_DIR}/RtcGlobals.cpp
  ${YALO_RTC_COMMON_DIR}/SdpUtils.cpp
  ${YALO_RTC_COMMON_DIR}/Utils.cpp)
target_include_directories(yalo_rtc_common PUBLIC ${YALO_RTC_SRC_DIR})
target_link_libraries(yalo_rtc_common PUBLIC yalo_rtc_appdata webrtc_rtc_base yplatform_os PkgConfig::YALO_RTC_JSONCPP CURL::libcurl Threads::Threads)
yalo_media_core_part(yalo_rtc_common)

yalo_add_test(rtc_sdp_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/sdp_test.cpp
  LIBS yalo_rtc_common
  LABELS unit)
yalo_add_test(rtc_sdp_ffprobe_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/sdp_ffprobe_test.cpp
  LIBS yalo_rtc_common ytesting
  LABELS e2e)
if(TARGET rtc_sdp_test)
  target_compile_definitions(rtc_sdp_test PRIVATE YALO_RTC_TEST_DATA="${YALO_RTC_COMMON_DIR}/tests/data")
endif()
yalo_add_test(rtc_sei_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/sei_test.cpp
  LIBS yalo_rtc_common
  LABELS unit)
yalo_add_test(rtc_sei_x264_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/sei_x264_test.cpp
  LIBS yalo_rtc_common ytesting
  LABELS e2e)

# Until the test support library picks up every source of its src folder,
# the RTC doubles are compiled into the tests that use them.
function(yalo_rtc_testing_source var file)
  set(${var} "" PARENT_SCOPE)
  if(TARGET ytesting)
    get_target_property(_srcs ytesting SOURCES)
    foreach(_s IN LISTS _srcs)
      if(_s MATCHES "${file}$")
        return()
      endif()
    endforeach()
  endif()
  set(${var} ${CMAKE_SOURCE_DIR}/testing/src/${file} PARENT_SCOPE)
endfunction()
yalo_rtc_testing_source(YALO_RTC_SIGNALLING_DOUBLE rtc_signalling_double.cpp)
yalo_rtc_testing_source(YALO_RTC_SNTP_DOUBLE sntp_double.cpp)
yalo_add_test(rtc_signalling_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/signalling_test.cpp ${YALO_RTC_SIGNALLING_DOUBLE}
  LIBS yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(rtc_dispatcher_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/dispatcher_test.cpp
  LIBS yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(rtc_ntp_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/ntp_test.cpp ${YALO_RTC_SNTP_DOUBLE}
  LIBS yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(rtc_interface_test
  SOURCES ${YALO_RTC_COMMON_DIR}/tests/rtc_interface_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  INCLUDES ${YALO_RTC_SRC_DIR}/../../yrtmp/src
  LABELS unit)
