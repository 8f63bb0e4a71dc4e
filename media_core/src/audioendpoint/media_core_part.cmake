# Audio endpoints of the legacy publish: microphone volume and boost control,
# and the device watchers that turn endpoint changes into host events. They
# run over the audio-endpoint surface of platform/os.
set(YALO_AUDIOENDPOINT_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(yalo_mc_audioendpoint OBJECT
  ${YALO_AUDIOENDPOINT_DIR}/AudioControl.cpp
  ${YALO_AUDIOENDPOINT_DIR}/AudioDevWatcher.cpp)
target_include_directories(yalo_mc_audioendpoint PUBLIC ${YALO_AUDIOENDPOINT_DIR}
                                                        ${YALO_AUDIOENDPOINT_DIR}/../../include)
target_link_libraries(yalo_mc_audioendpoint PUBLIC yalo_pubconfig yplatform_os webrtc_rtc_base Threads::Threads)
yalo_media_core_part(yalo_mc_audioendpoint)

if(YALO_BUILD_TESTS)
  # The watcher reaches the engine through its getters, so the tests link it.
  foreach(name audio_control audio_watcher)
    yalo_add_test(media_core_${name}_test
      SOURCES ${YALO_AUDIOENDPOINT_DIR}/tests/${name}_test.cpp
      LIBS ${YALO_ENGINE_PARTS}
      INCLUDES ${YALO_AUDIOENDPOINT_DIR}/../utils/tests
      LABELS unit TIMEOUT 60)
  endforeach()
endif()
