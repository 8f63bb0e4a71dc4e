# Local recordings: the FLV writer shared by the RTMP publisher and the RTC
# adapter, the MP4 recorder with its marks file, the M4A voice recorder.
set(YALO_MC_RECORDER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_mc_recorder OBJECT
  ${YALO_MC_RECORDER_DIR}/src/aac_format.cpp
  ${YALO_MC_RECORDER_DIR}/src/capture_fanout.cpp
  ${YALO_MC_RECORDER_DIR}/src/FlvRecorder.cpp
  ${YALO_MC_RECORDER_DIR}/src/Mp4Recorder.cpp
  ${YALO_MC_RECORDER_DIR}/src/AudioDevTest.cpp)
target_include_directories(yalo_mc_recorder PUBLIC ${YALO_MC_RECORDER_DIR}/src)
target_include_directories(yalo_mc_recorder PUBLIC ${YALO_MC_RECORDER_DIR}/../../include)
target_link_libraries(yalo_mc_recorder PUBLIC yalo_pubconfig mp4v2 YaloMediaCodec YaloMediaBase yalo_mc_utils YaloAVEngine webrtc_rtc_base
                                              Threads::Threads)
yalo_media_core_part(yalo_mc_recorder)

yalo_add_test(media_core_capture_fanout_test
  SOURCES ${YALO_MC_RECORDER_DIR}/tests/capture_fanout_test.cpp
  LIBS yalo_mc_recorder yalo_avengine yalo_render yalo_mc_utils yalo_rtc_common webrtc_video_capture ytesting
  LABELS unit TIMEOUT 60)
yalo_add_test(media_core_flv_recorder_test
  SOURCES ${YALO_MC_RECORDER_DIR}/tests/flv_recorder_test.cpp
  LIBS yalo_mc_recorder yalo_mc_utils yalo_rtc_common ytesting
  LABELS e2e TIMEOUT 120)
yalo_add_test(media_core_mp4_recorder_test
  SOURCES ${YALO_MC_RECORDER_DIR}/tests/mp4_recorder_test.cpp
  LIBS yalo_mc_recorder yalo_mc_utils yalo_rtc_common ytesting
  LABELS e2e TIMEOUT 180)
yalo_add_test(media_core_voice_recorder_test
  SOURCES ${YALO_MC_RECORDER_DIR}/tests/voice_recorder_test.cpp
  LIBS yalo_mc_recorder yalo_mc_utils yalo_rtc_common ytesting
  LABELS e2e TIMEOUT 120)

if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MC_RECORDER_AV IMPORTED_TARGET libavformat libavcodec libavutil)
  yalo_add_bench(media_core_recorder_bench
    SOURCES ${YALO_MC_RECORDER_DIR}/bench/recorder_bench.cpp ${YALO_MC_RECORDER_DIR}/src/FlvRecorder.cpp
            ${YALO_MC_RECORDER_DIR}/src/aac_format.cpp
    INCLUDES ${YALO_MC_RECORDER_DIR}/src
    LIBS mp4v2 ytesting webrtc_rtc_base PkgConfig::YALO_MC_RECORDER_AV)
endif()
# Real-time capture from the AV engine stand-in (its control surface is
# linked into the test itself).
yalo_add_test(media_core_recorder_capture_test
  SOURCES ${YALO_MC_RECORDER_DIR}/tests/recorder_capture_test.cpp
  LIBS yalo_mc_recorder yalo_mc_utils yalo_rtc_common ytesting yalo_avengine_standin webrtc_video_capture
  LABELS e2e TIMEOUT 120)
