# Audio device tests: the microphone and speaker tests over the audio device
# library (MP3 through LAME) and the echo-cancelled voice test over WebRTC's
# audio device module and audio processing.
set(YALO_AUDIODEVICE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_library(YALO_MP3LAME mp3lame REQUIRED)

add_library(yalo_mc_audiodevice OBJECT
  ${YALO_AUDIODEVICE_DIR}/MyAudioDevice.cpp
  ${YALO_AUDIODEVICE_DIR}/YALOAudioDeviceCore.cpp)
target_include_directories(yalo_mc_audiodevice PUBLIC ${YALO_AUDIODEVICE_DIR})
target_link_libraries(yalo_mc_audiodevice PUBLIC yalo_mc_utils webrtc_voice webrtc_audio_device webrtc_rtc_base YaloAudioDevice
                                                 ${YALO_MP3LAME})
yalo_media_core_part(yalo_mc_audiodevice)

if(YALO_BUILD_TESTS)
  # the audio device library's WAV code and the media core's log capture
  set(YALO_AUDIODEVICE_WAV ${CMAKE_SOURCE_DIR}/standins/companions/YaloAudioDevice/src/wav_file.cpp)
  set(YALO_AUDIODEVICE_TEST_INCLUDES ${CMAKE_SOURCE_DIR}/standins/companions/YaloAudioDevice/src
                                     ${YALO_AUDIODEVICE_DIR}/../utils/tests)
  yalo_add_test(media_core_mic_speaker_test
    SOURCES ${YALO_AUDIODEVICE_DIR}/tests/mic_speaker_test.cpp ${YALO_AUDIODEVICE_WAV}
    LIBS yalo_mc_audiodevice yalo_mc_utils yalo_rtc_common ytesting
    INCLUDES ${YALO_AUDIODEVICE_TEST_INCLUDES}
    LABELS e2e TIMEOUT 180 SPLIT)
  yalo_add_test(media_core_voice_test
    SOURCES ${YALO_AUDIODEVICE_DIR}/tests/voice_test.cpp ${YALO_AUDIODEVICE_WAV}
    LIBS yalo_mc_audiodevice yalo_mc_utils yalo_rtc_common ytesting
    INCLUDES ${YALO_AUDIODEVICE_TEST_INCLUDES}
    LABELS e2e TIMEOUT 120)
endif()

if(YALO_BUILD_BENCH)
  pkg_check_modules(YALO_MC_AUDIODEVICE_SWR IMPORTED_TARGET libswresample libavutil)
  yalo_add_bench(media_core_voice_block_bench
    SOURCES ${YALO_AUDIODEVICE_DIR}/bench/voice_block_bench.cpp
    LIBS yalo_mc_audiodevice yalo_mc_utils yalo_rtc_common PkgConfig::YALO_MC_AUDIODEVICE_SWR)
endif()
