#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/include/module.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// Microphone capture and speaker playout in 10 ms blocks over the process's
// audio device library. Every audio layer is served by that library: its
// devices are the module's devices, a capture source of it feeds the capture
// thread and a pull-mode playout channel of it asks for play data.
//
// A module can be registered with a ProcessThread; errors of the running
// devices then reach the observer on that thread, otherwise on the audio
// thread where they happened. No transport call runs once StopRecording or
// StopPlayout has returned.
class AudioDeviceModule : public rtc::RefCountInterface, public Module {
 public:
  enum ErrorCode { kAdmErrNone = 0, kAdmErrArgument = 1 };

  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsWaveAudio = 1,
    kWindowsCoreAudio = 2,
    kLinuxAlsaAudio = 3,
    kLinuxPulseAudio = 4,
    kAndroidJavaAudio = 5,
    kAndroidOpenSLESAudio = 6,
    kAndroidJavaInputAndOpenSLESOutputAudio = 7,
    kDummyAudio = 8
  };

  enum WindowsDeviceType {
    kDefaultCommunicationDevice = -1,
    kDefaultDevice = -2
  };

  // Null when the module cannot be made (unknown layer).
  static rtc::scoped_refptr<AudioDeviceModule> Create(const int32_t id,
                                                      const AudioLayer audio_layer);

  virtual int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;

  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index,
                                    char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index,
                                      char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;

  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;

  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;

  // Formats of the blocks exchanged with the transport (48000 Hz by
  // default); set before the direction is initialised.
  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) = 0;

 protected:
  ~AudioDeviceModule() override {}
};

// The same as AudioDeviceModule::Create.
rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModule(
    const int32_t id,
    const AudioDeviceModule::AudioLayer audio_layer);

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
