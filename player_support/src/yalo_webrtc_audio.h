// The real-time microphone test: the default microphone captured through the
// WebRTC audio device module, cleaned by the audio processing (noise
// suppression, echo cancellation, high-pass filter), queued as 10 ms blocks of
// 16000 Hz mono and played back on the default speaker once more than 50 blocks
// wait (about half a second later), scaled by a volume, with the played level
// reported about five times a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/include/module_common_types.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "voice_path.h"
#include "yalo_player/yalo_player_types.h"

namespace rtc {
class BufferQueue;
}
namespace webrtc {
class AudioProcessing;
}

namespace yalo_player {

constexpr int kRealMicRunning = -64334;
constexpr int kRealMicNoiseSuppression = -64333;
constexpr int kRealMicNoiseLevel = -64332;
constexpr int kRealMicNoDeviceModule = -64331;
constexpr int kRealMicInitFailed = -64330;
constexpr int kRealMicNotInitialized = -64329;
constexpr int kRealMicNoRecording = -64328;
constexpr int kRealMicNoMicVolume = -64327;
constexpr int kRealMicInitRecording = -64326;
constexpr int kRealMicNoPlayout = -64325;
constexpr int kRealMicInitPlayout = -64324;
constexpr int kRealMicStartRecording = -64323;
constexpr int kRealMicBadVolume = -64528;

class YALOWebrtcAudio final : public webrtc::AudioTransport,
                              public webrtc::AudioDeviceObserver,
                              public IYALOWebrtcDeviceInterface {
public:
    using ControlsFactory =
        std::function<std::unique_ptr<yalo::voice::ProcessingControls>(webrtc::AudioProcessing*)>;
    struct Options {
        ControlsFactory controls;          // null: the processing's own controls
        std::function<int64_t()> clockMs;  // null: a monotonic millisecond clock
    };
    static constexpr int kBlockRate = 16000;
    static constexpr size_t kBlockBytes = kBlockRate / 100 * sizeof(int16_t);

    YALOWebrtcAudio();
    explicit YALOWebrtcAudio(Options options);
    ~YALOWebrtcAudio() override;
    YALOWebrtcAudio(const YALOWebrtcAudio&) = delete;
    YALOWebrtcAudio& operator=(const YALOWebrtcAudio&) = delete;

    // IYALOWebrtcDeviceInterface
    int startRealMic(IYALODeviceEvent* sink) override;
    int stopRealMic() override;
    int setVolumn(int volume) override;
    int getVolumn() override;

    // Starts with a recording device (-1: the system default); 0 or a code.
    int start(int recordingDevice, bool loopback);
    void stop();

    // webrtc::AudioTransport
    int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples, const size_t nBytesPerSample,
                                    const size_t nChannels, const uint32_t samplesPerSec,
                                    const uint32_t totalDelayMS, const int32_t clockDrift,
                                    const uint32_t currentMicLevel, const bool keyPressed,
                                    uint32_t& newMicLevel) override;
    int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample, const size_t nChannels,
                             const uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;

    // webrtc::AudioDeviceObserver
    void OnErrorIsReported(const ErrorCode error) override;
    void OnWarningIsReported(const WarningCode warning) override;

    // For tests: the processing of the last start, the block queue while
    // running, the captured block count.
    webrtc::AudioProcessing* processing() const { return apm_.get(); }
    rtc::BufferQueue* queue() const { return queue_.load(); }
    int blockCount() const { return blockCounter_.load(); }
    IYALODeviceEvent* sink() const { return sink_.load(); }

private:
    int setUp();
    // Stops the device module and frees the queue; true when there was a module.
    bool tearDown();

    const ControlsFactory controlsFactory_;
    const std::function<int64_t()> clockMs_;

    bool loopback_ = true;
    int recordingDevice_ = -1;
    std::atomic<rtc::BufferQueue*> queue_{nullptr};
    std::atomic<int> blockCounter_{0};
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
    webrtc::AudioFrame captureFrame_;
    webrtc::AudioFrame renderFrame_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::PushResampler<int16_t> captureResampler_;
    webrtc::PushResampler<int16_t> renderResampler_;
    std::atomic<int> captureRate_{0};
    std::atomic<int> captureChannels_{0};
    int16_t downmix_[yalo::voice::kMaxResampled];
    int16_t renderScratch_[yalo::voice::kMaxResampled];
    std::atomic<IYALODeviceEvent*> sink_{nullptr};
    int64_t lastReportMs_ = INT64_MIN / 2;
    std::atomic<int> volume_{100};
};

}  // namespace yalo_player
