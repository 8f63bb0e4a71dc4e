// The voice test: the chosen microphone heard through the default speaker
// about half a second later, cleaned by echo cancellation, noise suppression
// and the high-pass filter, with the microphone's peak level five times a
// second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/include/module_common_types.h"
#include "rtc_base/scoped_ref_ptr.h"

namespace rtc {
class BufferQueue;
}
namespace webrtc {
class AudioProcessing;
}

namespace yalo {

class YALOAudioDeviceCore : public webrtc::AudioTransport {
public:
    YALOAudioDeviceCore();
    ~YALOAudioDeviceCore() override;
    YALOAudioDeviceCore(const YALOAudioDeviceCore&) = delete;
    YALOAudioDeviceCore& operator=(const YALOAudioDeviceCore&) = delete;

    // False when the recording started; true when the test did not start
    // (already running, device set-up failed, or the recording failed).
    bool startVoiceTest(const char* micId, std::function<void(int)> levelCallback);
    void stopVoiceTest();
    // Builds the audio processing and the audio device; true when both are ready.
    bool initAudio();

    // Capture path: one 10 ms block from the microphone.
    int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples, const size_t nBytesPerSample,
                                    const size_t nChannels, const uint32_t samplesPerSec,
                                    const uint32_t totalDelayMS, const int32_t clockDrift,
                                    const uint32_t currentMicLevel, const bool keyPressed,
                                    uint32_t& newMicLevel) override;
    // Playout path: one 10 ms block for the speaker.
    int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample, const size_t nChannels,
                             const uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;

private:
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDevice_;
    std::atomic<rtc::BufferQueue*> queue_{nullptr};
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame captureFrame_;
    webrtc::AudioFrame renderFrame_;
    std::string micId_;
    std::mutex levelMu_;  // held while the level callback is replaced or called
    std::function<void(int)> levelCallback_;
    int16_t downmix_[2048];
    int16_t renderBuffer_[2048];
    webrtc::PushResampler<int16_t> captureResampler_;
    webrtc::PushResampler<int16_t> renderResampler_;
    std::atomic<uint16_t> peak_{0};  // reset by a start while the capture thread runs
    int32_t counter_ = 0;
};

// The process-wide voice test (never freed).
YALOAudioDeviceCore* GetYALOAudioDeviceCore();

}  // namespace yalo
