# Media SDK utilities: frames (linked in), JPEG writer, task pools, log sink,
# settings files, HTTP helpers, system utilities, server requests, the result
# dispatcher and statistics store, network monitor and ping tests, the room
# configuration record, the event reporter and the log uploader.
set(YALO_MC_UTILS_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(YALO_MC_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(YALO_MC_MINIZIP REQUIRED IMPORTED_TARGET minizip)

add_library(yalo_mc_utils OBJECT
  ${YALO_MC_UTILS_DIR}/jpeg_writer.cpp
  ${YALO_MC_UTILS_DIR}/YaloThreadPool.cpp
  ${YALO_MC_UTILS_DIR}/sdk_globals.cpp
  ${YALO_MC_UTILS_DIR}/log_uploader.cpp
  ${YALO_MC_UTILS_DIR}/MyLogSink.cpp
  ${YALO_MC_UTILS_DIR}/dot_report.cpp
  ${YALO_MC_UTILS_DIR}/DotPoint.cpp
  ${YALO_MC_UTILS_DIR}/UpLoadLog.cpp
  ${YALO_MC_UTILS_DIR}/engine_room_config.cpp
  ${YALO_MC_UTILS_DIR}/engine_app_data.cpp
  ${YALO_MC_UTILS_DIR}/HttpHelper.cpp
  ${YALO_MC_UTILS_DIR}/utils_config.cpp
  ${YALO_MC_UTILS_DIR}/utils_system.cpp
  ${YALO_MC_UTILS_DIR}/utils_server.cpp
  ${YALO_MC_UTILS_DIR}/NetworkMonitor.cpp
  ${YALO_MC_UTILS_DIR}/PingTest.cpp)
target_include_directories(yalo_mc_utils PUBLIC ${YALO_MC_UTILS_DIR} ${YALO_MC_UTILS_DIR}/../../include)
# yalo_rtc_common: the one secret-masking helper of the media core (LogMask).
target_link_libraries(yalo_mc_utils PUBLIC yalo_pubconfig YaloMediaBase webrtc_rtc_base yplatform_os yalo_rtc_common
                                           CURL::libcurl PkgConfig::YALO_MC_JSONCPP PkgConfig::YALO_MC_MINIZIP
                                           Threads::Threads)
yalo_media_core_part(yalo_mc_utils)

yalo_add_test(media_core_jpeg_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/jpeg_writer_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common jpeg
  LABELS unit)
yalo_add_test(media_core_jpeg_tools_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/jpeg_tools_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common jpeg
  LABELS e2e)
yalo_add_test(media_core_thread_pool_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/thread_pool_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common
  LABELS unit)
yalo_add_test(media_core_log_sink_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/log_sink_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_settings_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/settings_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common
  INCLUDES ${YALO_MC_UTILS_DIR}/../yrtmp/src
  LABELS unit)
yalo_add_test(media_core_http_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/http_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_server_request_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/server_request_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_app_data_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/app_data_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_system_utils_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/system_utils_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common
  LABELS e2e)
yalo_add_test(media_core_network_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/network_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS unit)
yalo_add_test(media_core_room_config_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/room_config_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS unit)
yalo_add_test(media_core_dot_point_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/dot_point_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
yalo_add_test(media_core_upload_log_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/upload_log_test.cpp
  LIBS yalo_mc_utils yalo_rtc_common ytesting
  LABELS integration)
# Built on the public headers only, against the shared library.
yalo_add_test(media_core_public_types_consumer_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/public_types_consumer_test.cpp
  LIBS YaloMediaCoreSDK
  LABELS unit)

# Benchmarks (optimised tree only).
if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MC_SPDLOG IMPORTED_TARGET spdlog)
  set(_yalo_mc_bench ${YALO_MC_UTILS_DIR}/../../bench)
  yalo_add_bench(media_core_jpeg_bench
    SOURCES ${_yalo_mc_bench}/jpeg_bench.cpp
    LIBS yalo_mc_utils yalo_rtc_common jpeg)
  if(YALO_MC_SPDLOG_FOUND)
    yalo_add_bench(media_core_log_sink_bench
      SOURCES ${_yalo_mc_bench}/log_sink_bench.cpp
      LIBS yalo_mc_utils yalo_rtc_common PkgConfig::YALO_MC_SPDLOG)
  endif()
endif()

yalo_add_fuzzer(fuzz_media_ssp_reply SOURCES ${YALO_MC_UTILS_DIR}/fuzz/ssp_reply_fuzz.cpp
  LIBS yalo_mc_utils yalo_rtc_common CORPUS ${YALO_MC_UTILS_DIR}/fuzz/corpus)
yalo_add_fuzzer(fuzz_media_edges_reply SOURCES ${YALO_MC_UTILS_DIR}/fuzz/edges_reply_fuzz.cpp
  LIBS yalo_mc_utils yalo_rtc_common CORPUS ${YALO_MC_UTILS_DIR}/fuzz/edges_corpus)
