# The media engine object: its records, its threads and the posting of its
# operations onto the work thread.
set(YALO_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_engine OBJECT
  ${YALO_ENGINE_DIR}/engine_records.cpp
  ${YALO_ENGINE_DIR}/YaloMediaEngineImpl.cpp
  ${YALO_ENGINE_DIR}/engine_interface.cpp
  ${YALO_ENGINE_DIR}/engine_work.cpp
  ${YALO_ENGINE_DIR}/engine_publish.cpp
  ${YALO_ENGINE_DIR}/engine_subscribe.cpp
  ${YALO_ENGINE_DIR}/engine_talk.cpp
  ${YALO_ENGINE_DIR}/engine_startup.cpp
  ${YALO_ENGINE_DIR}/engine_legacy.cpp
  ${YALO_ENGINE_DIR}/engine_linkmic.cpp
  ${YALO_ENGINE_DIR}/legacy_event_slot.cpp
  ${YALO_ENGINE_DIR}/engine_legacy_publish.cpp
  ${YALO_ENGINE_DIR}/engine_device_util.cpp
  ${YALO_ENGINE_DIR}/engine_audio.cpp
  ${YALO_ENGINE_DIR}/engine_preview.cpp
  ${YALO_ENGINE_DIR}/engine_snapshot.cpp
  ${YALO_ENGINE_DIR}/color_circle_loader.cpp)
target_include_directories(yalo_engine PUBLIC ${YALO_ENGINE_DIR} ${YALO_ENGINE_DIR}/../../include
                                         ${CMAKE_SOURCE_DIR}/standins/companions/Orvanto/include)
# The colour-circle tuner's window: a module of its own over OpenCV highgui,
# loaded from the media core's folder when a tuner opens (the window toolkit
# stays out of every other process).
find_package(OpenCV 4 REQUIRED COMPONENTS core highgui)
add_library(yalo_color_circle_tuner MODULE ${YALO_ENGINE_DIR}/color_circle_tuner.cpp)
target_include_directories(yalo_color_circle_tuner PRIVATE ${YALO_ENGINE_DIR} ${YALO_ENGINE_DIR}/../../include)
target_include_directories(yalo_color_circle_tuner SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(yalo_color_circle_tuner PRIVATE yalo_pubconfig opencv_core opencv_highgui)
# Loaded, not linked: whatever loads it depends on it (a dependency of the
# object library would only order its compiles, and leave the module unbuilt).
add_dependencies(YaloMediaCoreSDK yalo_color_circle_tuner)
target_link_libraries(yalo_engine PUBLIC yalo_pubconfig yalo_mc_utils yalo_mc_audioendpoint yalo_sideinfo yalo_videotrans
                                         yalo_rtc_adapter yalo_zego yalo_mc_rtmp_backend yalo_mc_recorder yalo_avengine
                                         yalo_mc_audiodevice
                                         webrtc_audio_device webrtc_apm_static webrtc_rtc_base
                                         OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
yalo_media_core_part(yalo_engine)
# Programs linking the engine's objects link ${YALO_ENGINE_PARTS} (media_core/CMakeLists.txt).

yalo_add_test(media_core_engine_records_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_records_test.cpp
  LIBS ${YALO_ENGINE_PARTS}
  LABELS unit)
# The engine is process-wide and never destroyed: one engine state per program,
# each program in its own process.
yalo_add_test(media_core_engine_posting_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_posting_test.cpp
  LIBS ${YALO_ENGINE_PARTS}
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_engine_interface_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_interface_test.cpp
  LIBS ${YALO_ENGINE_PARTS}
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_engine_device_list_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_device_list_test.cpp
  LIBS ${YALO_ENGINE_PARTS}
  LABELS integration TIMEOUT 60)
yalo_add_test(media_core_engine_startup_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_startup_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS integration TIMEOUT 120)
# The library's load-time settings hook, linked as the library links it.
yalo_add_test(media_core_engine_rtmp_settings_test
  SOURCES ${YALO_ENGINE_DIR}/../media_core_module.cpp ${YALO_ENGINE_DIR}/tests/rtmp_settings_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting
  LABELS e2e TIMEOUT 60)
yalo_add_test(media_core_engine_publish_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_publish_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os OpenSSL::Crypto
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_engine_rtmp_publish_test
  SOURCES ${YALO_ENGINE_DIR}/tests/rtmp_publish_e2e_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting
  LABELS e2e TIMEOUT 90)
yalo_add_test(media_core_engine_mute_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_mute_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS integration TIMEOUT 180)
yalo_add_test(media_core_engine_audio_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_audio_test.cpp ${YALO_AUDIODEVICE_WAV}
  LIBS ${YALO_ENGINE_PARTS} ytesting
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include ${YALO_AUDIODEVICE_TEST_INCLUDES}
           ${YALO_AUDIODEVICE_DIR}/tests
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_engine_sideinfo_e2e_test
  SOURCES ${YALO_ENGINE_DIR}/tests/sideinfo_e2e_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting
  LABELS e2e TIMEOUT 90)
yalo_add_test(media_core_engine_subscribe_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_subscribe_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  LABELS integration TIMEOUT 180)
yalo_add_test(media_core_engine_rtmp_subscribe_test
  SOURCES ${YALO_ENGINE_DIR}/tests/rtmp_subscribe_e2e_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting
  LABELS e2e TIMEOUT 90)
yalo_add_test(media_core_engine_preview_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_preview_test.cpp ${YALO_ENGINE_DIR}/tests/preview_pattern.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting yplatform_os
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS e2e TIMEOUT 120)
# The tuner's window on a real X server.
yalo_add_test(media_core_color_circle_tuner_test
  SOURCES ${YALO_ENGINE_DIR}/tests/color_circle_tuner_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting opencv_core opencv_highgui
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include ${OpenCV_INCLUDE_DIRS}
  LABELS e2e TIMEOUT 60)
if(TARGET media_core_color_circle_tuner_test)
  add_dependencies(media_core_color_circle_tuner_test yalo_color_circle_tuner)
endif()
if(TEST media_core_color_circle_tuner_test)
  set_property(TEST media_core_color_circle_tuner_test APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${YALO_ENGINE_DIR}/tests/lsan_window.supp:print_suppressions=0")
endif()
yalo_add_test(media_core_engine_talk_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_talk_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  LABELS integration TIMEOUT 120)
yalo_add_test(media_core_engine_device_util_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_device_util_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting yplatform_os
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS integration TIMEOUT 120)
# The tips library is loaded from the program's folder, where the build puts it.
yalo_add_test(media_core_engine_linkmic_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_linkmic_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  LABELS integration TIMEOUT 120)
if(TARGET media_core_engine_linkmic_test)
  add_dependencies(media_core_engine_linkmic_test Orvanto)
endif()
# The legacy RTMP-SDK interface; the tips library is loaded from the
# program's folder, where the build puts it.
yalo_add_test(media_core_legacy_rtmp_sdk_test
  SOURCES ${YALO_ENGINE_DIR}/tests/legacy_rtmp_sdk_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting yplatform_os
  INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAVEngine/include
  LABELS integration TIMEOUT 120)
if(TARGET media_core_legacy_rtmp_sdk_test)
  add_dependencies(media_core_legacy_rtmp_sdk_test Orvanto)
endif()
yalo_add_test(media_core_legacy_publish_e2e_test
  SOURCES ${YALO_ENGINE_DIR}/tests/legacy_publish_e2e_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  LABELS e2e TIMEOUT 90)
yalo_add_test(media_core_engine_linkmic_e2e_test
  SOURCES ${YALO_ENGINE_DIR}/tests/engine_linkmic_e2e_test.cpp
  LIBS ${YALO_ENGINE_PARTS} ytesting_rtc ytesting yplatform_os
  LABELS e2e TIMEOUT 90)
