# RTMP and HTTP-FLV stack: RTMP publishing to one or several URLs, RTMP and
# HTTP-FLV playing, FLV demuxing, side information as H.264 SEI.
set(YALO_MC_YRTMP_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(CURL REQUIRED)

add_library(yalo_mc_yrtmp OBJECT
  ${YALO_MC_YRTMP_DIR}/src/AppData.cpp
  ${YALO_MC_YRTMP_DIR}/src/HttpFlvPullStream.cpp
  ${YALO_MC_YRTMP_DIR}/src/PullStreamCore.cpp
  ${YALO_MC_YRTMP_DIR}/src/RtmpPullStream.cpp
  ${YALO_MC_YRTMP_DIR}/src/RtmpPushStream.cpp
  ${YALO_MC_YRTMP_DIR}/src/RtmpTransport.cpp
  ${YALO_MC_YRTMP_DIR}/src/YRtmpImpl.cpp
  ${YALO_MC_YRTMP_DIR}/src/flv_demuxer.cpp
  ${YALO_MC_YRTMP_DIR}/src/rtmp_globals.cpp)
target_include_directories(yalo_mc_yrtmp PUBLIC ${YALO_MC_YRTMP_DIR}/src)
target_link_libraries(yalo_mc_yrtmp PUBLIC yalo_rtc_shared srs_librtmp YaloMediaCodec YaloAudioDevice YaloMediaBase webrtc_rtc_base yplatform_os
                                           CURL::libcurl yuv Threads::Threads)
yalo_media_core_part(yalo_mc_yrtmp)

yalo_add_test(media_core_flv_demuxer_test
  SOURCES ${YALO_MC_YRTMP_DIR}/tests/flv_demuxer_test.cpp
  LIBS yalo_mc_yrtmp ytesting
  LABELS e2e TIMEOUT 120)
yalo_add_test(media_core_yrtmp_unit_test
  SOURCES ${YALO_MC_YRTMP_DIR}/tests/yrtmp_unit_test.cpp
  LIBS yalo_mc_yrtmp
  LABELS unit TIMEOUT 120)
yalo_add_test(media_core_yrtmp_e2e_test
  SOURCES ${YALO_MC_YRTMP_DIR}/tests/yrtmp_e2e_test.cpp
  LIBS yalo_mc_yrtmp ytesting
  LABELS e2e TIMEOUT 180 SPLIT)

if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MC_YRTMP_AVFORMAT IMPORTED_TARGET libavformat libavcodec libavutil)
  yalo_add_bench(media_core_flv_demux_bench
    SOURCES ${YALO_MC_YRTMP_DIR}/bench/flv_demux_bench.cpp
    LIBS yalo_mc_yrtmp PkgConfig::YALO_MC_YRTMP_AVFORMAT)
endif()

yalo_add_fuzzer(fuzz_yrtmp_side_info_sei
  SOURCES ${YALO_MC_YRTMP_DIR}/fuzz/side_info_sei_fuzz.cpp LIBS yalo_rtc_shared
  INCLUDES ${YALO_MC_YRTMP_DIR}/src CORPUS ${YALO_MC_YRTMP_DIR}/fuzz/corpus)
yalo_add_fuzzer(fuzz_yrtmp_flv_stream
  SOURCES ${YALO_MC_YRTMP_DIR}/fuzz/flv_stream_fuzz.cpp ${YALO_MC_YRTMP_DIR}/src/flv_demuxer.cpp
  INCLUDES ${YALO_MC_YRTMP_DIR}/src CORPUS ${YALO_MC_YRTMP_DIR}/fuzz/flv_corpus)
