# Media SDK utilities: frames (linked in), JPEG writer, task pools, log sink.
set(YALO_MC_UTILS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_mc_utils OBJECT
  ${YALO_MC_UTILS_DIR}/jpeg_writer.cpp
  ${YALO_MC_UTILS_DIR}/YaloThreadPool.cpp
  ${YALO_MC_UTILS_DIR}/sdk_globals.cpp
  ${YALO_MC_UTILS_DIR}/log_uploader.cpp
  ${YALO_MC_UTILS_DIR}/MyLogSink.cpp)
target_include_directories(yalo_mc_utils PUBLIC ${YALO_MC_UTILS_DIR})
target_link_libraries(yalo_mc_utils PUBLIC YaloMediaBase webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_mc_utils)

yalo_add_test(media_core_jpeg_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/jpeg_writer_test.cpp
  LIBS yalo_mc_utils jpeg
  LABELS unit)
yalo_add_test(media_core_jpeg_tools_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/jpeg_tools_test.cpp
  LIBS yalo_mc_utils jpeg
  LABELS e2e)
yalo_add_test(media_core_thread_pool_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/thread_pool_test.cpp
  LIBS yalo_mc_utils
  LABELS unit)
yalo_add_test(media_core_log_sink_test
  SOURCES ${YALO_MC_UTILS_DIR}/tests/log_sink_test.cpp
  LIBS yalo_mc_utils
  LABELS unit)

# Benchmarks (optimised tree only).
if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MC_SPDLOG IMPORTED_TARGET spdlog)
  set(_yalo_mc_bench ${YALO_MC_UTILS_DIR}/../../bench)
  yalo_add_bench(media_core_jpeg_bench
    SOURCES ${_yalo_mc_bench}/jpeg_bench.cpp
    LIBS yalo_mc_utils jpeg)
  if(YALO_MC_SPDLOG_FOUND)
    yalo_add_bench(media_core_log_sink_bench
      SOURCES ${_yalo_mc_bench}/log_sink_bench.cpp
      LIBS yalo_mc_utils PkgConfig::YALO_MC_SPDLOG)
  endif()
endif()
