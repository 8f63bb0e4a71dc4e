# The engine's video transcoder and its in-process front end over libavformat,
# libavcodec and libavfilter (H.264 through libx264, AAC through FFmpeg's own
# encoder).
set(YALO_VIDEOTRANS_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(PkgConfig REQUIRED)
pkg_check_modules(YALO_VIDEOTRANS_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavfilter libavutil)

add_library(yalo_videotrans OBJECT
  ${YALO_VIDEOTRANS_DIR}/transcode_main.cpp
  ${YALO_VIDEOTRANS_DIR}/YaloVideoTrans.cpp)
target_include_directories(yalo_videotrans PUBLIC ${YALO_VIDEOTRANS_DIR} ${YALO_VIDEOTRANS_DIR}/../../include)
target_link_libraries(yalo_videotrans PUBLIC yalo_pubconfig webrtc_rtc_base yffmpeg PkgConfig::YALO_VIDEOTRANS_AV Threads::Threads)
yalo_media_core_part(yalo_videotrans)

# The hooks reach the transcoder through the engine, so the tests run the
# engine's own transcoder (one per process).
yalo_add_test(media_core_videotrans_test
  SOURCES ${YALO_VIDEOTRANS_DIR}/tests/video_trans_test.cpp
  LIBS yalo_videotrans ${YALO_ENGINE_PARTS} ytesting
  LABELS e2e TIMEOUT 180)

if(YALO_BUILD_BENCH)
  yalo_add_bench(media_core_videotrans_bench
    SOURCES ${YALO_VIDEOTRANS_DIR}/bench/video_trans_bench.cpp
    LIBS yalo_videotrans ${YALO_ENGINE_PARTS} ytesting)
endif()
