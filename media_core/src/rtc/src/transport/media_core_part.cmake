# RTC transport: STUN codec and the UDP transport with STUN binding.
set(YALO_RTC_TRANSPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

# The STUN codec (yalo_rtc_stun) lives in media_shared/.

add_library(yalo_rtc_transport OBJECT
  ${YALO_RTC_TRANSPORT_DIR}/IceConnectionAsync.cpp)
target_include_directories(yalo_rtc_transport PUBLIC ${YALO_RTC_TRANSPORT_DIR}/..)
target_link_libraries(yalo_rtc_transport PUBLIC yalo_rtc_stun yalo_rtc_shared yalo_rtc_common webrtc_rtc_base OpenSSL::Crypto ZLIB::ZLIB
  Threads::Threads)
yalo_media_core_part(yalo_rtc_transport)

yalo_add_test(rtc_stun_test
  SOURCES ${YALO_RTC_TRANSPORT_DIR}/tests/stun_test.cpp
  LIBS yalo_rtc_transport yalo_rtc_common
  LABELS unit)
yalo_add_test(rtc_stun_coturn_test
  SOURCES ${YALO_RTC_TRANSPORT_DIR}/tests/stun_coturn_test.cpp
  LIBS yalo_rtc_transport yalo_rtc_common ytesting
  LABELS e2e)
yalo_add_test(rtc_transport_test
  SOURCES ${YALO_RTC_TRANSPORT_DIR}/tests/transport_test.cpp
  LIBS yalo_rtc_transport yalo_rtc_common ytesting_media_server
  LABELS integration)
pkg_check_modules(YALO_RTC_NICE IMPORTED_TARGET nice)
if(YALO_RTC_NICE_FOUND)
  yalo_add_test(rtc_transport_nice_test
    SOURCES ${YALO_RTC_TRANSPORT_DIR}/tests/transport_nice_test.cpp
    LIBS yalo_rtc_transport yalo_rtc_common PkgConfig::YALO_RTC_NICE
    LABELS e2e)
elseif(YALO_BUILD_TESTS)
  message(WARNING "libnice-dev missing: the ICE peer test of the RTC transport cannot be built")
  add_test(NAME rtc_transport_nice_test
    COMMAND sh -c "echo 'libnice-dev (the ICE peer) is not installed'; exit 1")
  set_tests_properties(rtc_transport_nice_test PROPERTIES LABELS e2e)
endif()

yalo_add_bench(rtc_transport_bench
  SOURCES ${YALO_RTC_TRANSPORT_DIR}/bench/transport_bench.cpp
  LIBS yalo_rtc_ori_transport yalo_rtc_transport yalo_rtc_shared yalo_rtc_common)

yalo_add_fuzzer(fuzz_rtc_parsers SOURCES ${YALO_RTC_TRANSPORT_DIR}/../fuzz/rtc_parsers_fuzz.cpp
  LIBS yalo_rtc_transport yalo_rtc_common CORPUS ${YALO_RTC_TRANSPORT_DIR}/../fuzz/corpus)
