#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

static const int kAdmMaxDeviceNameSize = 256;
static const int kAdmMaxGuidSize = 256;

// Errors and warnings of a running device, reported by the module.
class AudioDeviceObserver {
 public:
  enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
  enum WarningCode { kRecordingWarning = 0, kPlayoutWarning = 1 };

  virtual void OnErrorIsReported(const ErrorCode error) = 0;
  virtual void OnWarningIsReported(const WarningCode warning) = 0;

 protected:
  virtual ~AudioDeviceObserver() {}
};

// The receiver of captured audio and the source of audio to play, called on
// the module's capture and playout threads with one 10 ms block per call.
// The order of the operations is the interface's binary layout.
class AudioTransport {
 public:
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples,
                                          const size_t nSamples,
                                          const size_t nBytesPerSample,
                                          const size_t nChannels,
                                          const uint32_t samplesPerSec,
                                          const uint32_t totalDelayMS,
                                          const int32_t clockDrift,
                                          const uint32_t currentMicLevel,
                                          const bool keyPressed,
                                          uint32_t& newMicLevel) = 0;  // NOLINT

  virtual int32_t NeedMorePlayData(const size_t nSamples,
                                   const size_t nBytesPerSample,
                                   const size_t nChannels,
                                   const uint32_t samplesPerSec,
                                   void* audioSamples,
                                   size_t& nSamplesOut,  // NOLINT
                                   int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;

  virtual int OnDataAvailable(const int /*voe_channels*/[],
                              size_t /*number_of_voe_channels*/,
                              const int16_t* /*audio_data*/,
                              int /*sample_rate*/,
                              size_t /*number_of_channels*/,
                              size_t /*number_of_frames*/,
                              int /*audio_delay_milliseconds*/,
                              int /*current_volume*/,
                              bool /*key_pressed*/,
                              bool /*need_audio_processing*/) {
    return 0;
  }

  virtual void OnData(int /*voe_channel*/,
                      const void* /*audio_data*/,
                      int /*bits_per_sample*/,
                      int /*sample_rate*/,
                      size_t /*number_of_channels*/,
                      size_t /*number_of_frames*/) {}

  virtual void PushCaptureData(int /*voe_channel*/,
                               const void* /*audio_data*/,
                               int /*bits_per_sample*/,
                               int /*sample_rate*/,
                               size_t /*number_of_channels*/,
                               size_t /*number_of_frames*/) {}

  virtual void PullRenderData(int /*bits_per_sample*/,
                              int /*sample_rate*/,
                              size_t /*number_of_channels*/,
                              size_t /*number_of_frames*/,
                              void* /*audio_data*/,
                              int64_t* /*elapsed_time_ms*/,
                              int64_t* /*ntp_time_ms*/) {}

 protected:
  virtual ~AudioTransport() {}
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
