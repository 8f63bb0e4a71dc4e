// The pieces every voice test shares (the media engine's device utility and
// engine, the player support library's real-time microphone test): the audio
// processing with its settings, the audio device module's set-up for a
// microphone and the default speaker, and the two 10 ms block steps between
// the device and the frame queue: capture folded to mono, resampled to the
// block rate (32000 Hz unless given), cleaned and queued; playout taken from
// the queue once more than 50 frames wait, used as the echo reference and
// resampled to the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
namespace voice {

constexpr int kRate = 32000;
constexpr size_t kBlockSamples = 320;  // 10 ms at 32000 Hz mono
constexpr size_t kBlockBytes = kBlockSamples * sizeof(int16_t);
constexpr size_t kQueueCapacity = 1024;
constexpr size_t kQueueBufferSize = 1080;
constexpr size_t kPlayoutDelayBlocks = 50;
constexpr size_t kMaxResampled = 2048;

// The set-up step that failed, for callers that answer each with a code of
// their own.
enum class SetupStep {
    kNone,
    kNoiseSuppression,       // enabling noise suppression
    kNoiseSuppressionLevel,  // its level
    kInit,                   // the module's Init
    kNotInitialized,         // the module does not report itself initialised
    kRecordingUnavailable,
    kMicrophoneVolumeUnavailable,
    kInitRecording,
    kPlayoutUnavailable,
    kInitPlayout,
};

// The settings steps of the audio processing, one call each; 0 is success.
class ProcessingControls {
public:
    virtual ~ProcessingControls() = default;
    virtual int enableNoiseSuppression(bool on) = 0;
    virtual int setNoiseSuppressionLevel(int level) = 0;  // 3: very high
    virtual int enableEchoCancellation(bool on) = 0;
    virtual int enableHighPassFilter(bool on) = 0;
    virtual int enableGainControl(bool on) = 0;
    virtual int setEchoSuppressionLevel(int level) = 0;  // 2: high
    virtual int initialize() = 0;
};

// The controls of a real processing module (not owned).
std::unique_ptr<ProcessingControls> controlsOf(webrtc::AudioProcessing* apm);

// A processing module with experimental noise suppression, delay-agnostic
// echo cancellation and the extended filter switched on.
std::unique_ptr<webrtc::AudioProcessing> createProcessing();

// Noise suppression on and very high, echo cancellation on, high-pass
// filter on, gain control off, echo suppression high, then initialise. A
// failed noise-suppression step logs prefix + its text and gives false.
bool applySettings(ProcessingControls& controls, const std::string& prefix, SetupStep* failed = nullptr);

// Initialises a created module and registers transport and observer
// (either may be null): Init, the initialised check before and after the
// registration. False with one log line (prefix + the step's text) on the
// first failure.
bool openDevice(webrtc::AudioDeviceModule* adm, webrtc::AudioTransport* transport,
                webrtc::AudioDeviceObserver* observer, const std::string& prefix, SetupStep* failed = nullptr);
// Then the recording device whose id is micId (else the system default),
// the microphone at 80 % of its maximum when setMicVolume, automatic gain
// off, recording and mono playout on the default device initialised. False
// with one log line on the first failure; prefix + " finished" on success.
bool selectDevices(webrtc::AudioDeviceModule* adm, const std::string& micId, bool setMicVolume,
                   const std::string& prefix, SetupStep* failed = nullptr);

// 10 ms of mono at the block rate.
void setBlockFormat(webrtc::AudioFrame* frame, int blockRate = kRate);

// The capture step of one 10 ms device block (1 or 2 channels): folds
// stereo ((l + r) >> 1), resamples into frame, processes it as the near end
// with an 80 ms delay and appends it (blockRate / 100 samples) to queue. fold
// holds kMaxResampled.
void captureBlock(const int16_t* samples, size_t frames, size_t channels, uint32_t rate,
                  webrtc::PushResampler<int16_t>& resampler, webrtc::AudioProcessing* apm,
                  webrtc::AudioFrame* frame, int16_t* fold, rtc::BufferQueue* queue, int blockRate = kRate);

// The playout step: with more than 50 frames queued, takes the oldest,
// processes it as the far end and writes it resampled to the device
// (both channels alike), returning true; else false and nothing written.
bool playoutBlock(rtc::BufferQueue* queue, size_t frames, size_t channels, uint32_t rate,
                  webrtc::PushResampler<int16_t>& resampler, webrtc::AudioProcessing* apm,
                  webrtc::AudioFrame* frame, int16_t* scratch, int16_t* out, int blockRate = kRate);

}  // namespace voice
}  // namespace yalo
