#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_TEST_HOOKS_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_TEST_HOOKS_H_

namespace webrtc {
namespace test {

// Failures the audio device modules of this process act out, for tests of
// their callers. Set and cleared from any thread.
struct AudioDeviceFaults {
  bool create = false;              // Create returns null
  bool init = false;                // Init returns -1
  int initialized_true_calls = -1;  // Initialized() is false after this many true answers (-1: never)
  bool recording_unavailable = false;
  bool microphone_volume_unavailable = false;
  bool init_recording = false;      // InitRecording returns -1
  bool playout_unavailable = false;
  bool init_playout = false;        // InitPlayout returns -1
  bool start_recording = false;     // StartRecording returns -1
  // A running capture or playout fails: reported once through the observer,
  // after which that direction delivers no more blocks until it is restarted.
  bool recording_error = false;
  bool playout_error = false;
};

void SetAudioDeviceFaults(const AudioDeviceFaults& faults);
AudioDeviceFaults GetAudioDeviceFaults();

}  // namespace test
}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_TEST_HOOKS_H_
