/*
 * Prepares audio processing and the audio device for voice tests, then moves sound between the
 * device and a queue in 10 ms blocks. openDevice comes before selectDevices, which works on an
 * initialised module; both, like applySettings, stop at the first step they treat as fatal and
 * report it through failed. captureBlock fills the queue and playoutBlock drains it. When both are
 * given the same processing module, what is played serves as the reference for removing echo from
 * what is captured.
 */
#include "voice_path.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstring>

#include "rtc_base/bufferqueue.h"
#include "rtc_base/logging.h"

namespace yalo {
namespace voice {

namespace {

// Passes each call straight to the processing module and returns its error code. It keeps a plain
// pointer, so the module must outlive it. Levels are cast to the module's enums without a range
// check.
class ApmControls : public ProcessingControls {
public:
    explicit ApmControls(webrtc::AudioProcessing* apm) : apm_(apm) {}
    int enableNoiseSuppression(bool on) override { return apm_->noise_suppression()->Enable(on); }
    int setNoiseSuppressionLevel(int level) override {
        return apm_->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
    }
    int enableEchoCancellation(bool on) override { return apm_->echo_cancellation()->Enable(on); }
    int enableHighPassFilter(bool on) override { return apm_->high_pass_filter()->Enable(on); }
    int enableGainControl(bool on) override { return apm_->gain_control()->Enable(on); }
    int setEchoSuppressionLevel(int level) override {
        return apm_->echo_cancellation()->set_suppression_level(
            static_cast<webrtc::EchoCancellation::SuppressionLevel>(level));
    }
    int initialize() override { return apm_->Initialize(); }

private:
    webrtc::AudioProcessing* apm_;
};

}  // namespace

std::unique_ptr<ProcessingControls> controlsOf(webrtc::AudioProcessing* apm) {
    return std::unique_ptr<ProcessingControls>(new ApmControls(apm));
}

std::unique_ptr<webrtc::AudioProcessing> createProcessing() {
    webrtc::Config config;
    // The config takes ownership of the objects handed to Set, so they are not deleted here. The
    // options have to be in place before Create receives the config.
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    return std::unique_ptr<webrtc::AudioProcessing>(webrtc::AudioProcessing::Create(config));
}

namespace {
// The result is false every time, so a caller can record the step and leave in one statement.
// failed may be null.
bool fail(SetupStep* failed, SetupStep step) {
    if (failed) *failed = step;
    return false;
}
}  // namespace

bool applySettings(ProcessingControls& c, const std::string& prefix, SetupStep* failed) {
    // Cleared at the start, so that after a success the caller does not read a step left from an
    // earlier call.
    if (failed) *failed = SetupStep::kNone;
    if (c.enableNoiseSuppression(true) != webrtc::AudioProcessing::kNoError) {
        RTC_LOG(LS_INFO) << prefix << " noise_suppression Enable False";
        return fail(failed, SetupStep::kNoiseSuppression);
    }
    if (c.setNoiseSuppressionLevel(webrtc::NoiseSuppression::kVeryHigh) != webrtc::AudioProcessing::kNoError) {
        RTC_LOG(LS_INFO) << prefix << " noise_suppression set_level false";
        return fail(failed, SetupStep::kNoiseSuppressionLevel);
    }
    // Results are not looked at from here on: a true return speaks only for the two noise
    // suppression steps above.
    c.enableEchoCancellation(true);
    c.enableHighPassFilter(true);
    c.enableGainControl(false);
    c.setEchoSuppressionLevel(webrtc::EchoCancellation::kHighSuppression);
    c.initialize();
    return true;
}

bool openDevice(webrtc::AudioDeviceModule* adm, webrtc::AudioTransport* transport,
                webrtc::AudioDeviceObserver* observer, const std::string& prefix, SetupStep* failed) {
    if (failed) *failed = SetupStep::kNone;
    if (adm->Init() != 0) {
        RTC_LOG(LS_INFO) << prefix << " m_pAudioDevice Init Failed";
        return fail(failed, SetupStep::kInit);
    }
    if (!adm->Initialized()) {
        RTC_LOG(LS_INFO) << prefix << " m_pAudioDevice Initialized false";
        return fail(failed, SetupStep::kNotInitialized);
    }
    RTC_LOG(LS_INFO) << prefix << " m_pAudioDevice Initialized true";
    adm->RegisterAudioCallback(transport);
    // A null transport is still passed on, while a null observer skips the registration.
    if (observer) adm->RegisterEventObserver(observer);
    // Both checks report kNotInitialized; only the log text tells which of them failed.
    if (!adm->Initialized()) {
        RTC_LOG(LS_INFO) << prefix << " PlayoutIsAvailable m_pAudioDevice->Initialized() false";
        return fail(failed, SetupStep::kNotInitialized);
    }
    return true;
}

bool selectDevices(webrtc::AudioDeviceModule* adm, const std::string& micId, bool setMicVolume,
                   const std::string& prefix, SetupStep* failed) {
    if (failed) *failed = SetupStep::kNone;
    bool chosen = false;
    // An empty id gives a count of 0, so the loop is skipped and the default device is used. A
    // negative count has the same effect.
    const int16_t count = micId.empty() ? 0 : adm->RecordingDevices();
    for (int16_t i = 0; i < count; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        // A device that cannot be queried is passed over, and the search goes on with the next.
        if (adm->RecordingDeviceName(static_cast<uint16_t>(i), name, guid) != 0) continue;
        if (micId == guid) {
            RTC_LOG(LS_INFO) << prefix << " SetRecordingDevice " << i;
            adm->SetRecordingDevice(static_cast<uint16_t>(i));
            chosen = true;
            break;
        }
    }
    if (!chosen) {
        RTC_LOG(LS_INFO) << prefix << " SetRecordingDevice default";
        adm->SetRecordingDevice(webrtc::AudioDeviceModule::kDefaultDevice);
    }

    bool available = false;
    adm->RecordingIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << prefix << " RecordingIsAvailable available false";
        return fail(failed, SetupStep::kRecordingUnavailable);
    }
    // Reset before each query, so that a call which fails without writing cannot pass on the
    // previous answer.
    available = false;
    adm->MicrophoneVolumeIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << prefix << " MicrophoneVolumeIsAvailable available false";
        return fail(failed, SetupStep::kMicrophoneVolumeUnavailable);
    }
    uint32_t maxVolume = 0;
    adm->MaxMicrophoneVolume(&maxVolume);
    // The fraction is cut off: a maximum of 255 gives 204, and 99 gives 79.
    if (setMicVolume) adm->SetMicrophoneVolume(static_cast<uint32_t>(maxVolume * 0.8));
    bool stereo = false;
    adm->StereoRecording(&stereo);  // asked, as the devices expect; the capture folds stereo itself
    adm->SetAGC(false);
    // Only -1 counts as failure here, whereas any non-zero result of Init does in openDevice.
    if (adm->InitRecording() == -1) {
        RTC_LOG(LS_INFO) << prefix << " InitRecording false";
        return fail(failed, SetupStep::kInitRecording);
    }

    adm->SetPlayoutDevice(webrtc::AudioDeviceModule::kDefaultDevice);
    available = false;
    adm->PlayoutIsAvailable(&available);
    if (!available) {
        RTC_LOG(LS_INFO) << prefix << " PlayoutIsAvailable  available false";
        return fail(failed, SetupStep::kPlayoutUnavailable);
    }
    adm->SetStereoPlayout(false);
    if (adm->InitPlayout() == -1) {
        RTC_LOG(LS_INFO) << prefix << " PlayoutIsAvailable  available false";
        return fail(failed, SetupStep::kInitPlayout);
    }
    RTC_LOG(LS_INFO) << prefix << " finished";
    return true;
}

// Sets only the description of the frame and leaves its samples alone, so it can be called after
// the data is filled in. At 32000 Hz a block has 320 samples, at 48000 Hz 480.
void setBlockFormat(webrtc::AudioFrame* frame, int blockRate) {
    frame->samples_per_channel_ = static_cast<size_t>(blockRate / 100);
    frame->sample_rate_hz_ = blockRate;
    frame->num_channels_ = 1;
    frame->speech_type_ = webrtc::AudioFrame::kNormalSpeech;
}

void captureBlock(const int16_t* samples, size_t frames, size_t channels, uint32_t rate,
                  webrtc::PushResampler<int16_t>& resampler, webrtc::AudioProcessing* apm,
                  webrtc::AudioFrame* frame, int16_t* fold, rtc::BufferQueue* queue, int blockRate) {
    const int16_t* mono = samples;
    // frames counts samples per channel. The limit comes before the fold because fold has room for
    // just kMaxResampled values.
    frames = std::min(frames, kMaxResampled);
    // Stereo arrives interleaved. The sum is made in 32 bits because two loud samples overflow 16:
    // 30000 + 30000 is 60000, halved to 30000.
    if (channels == 2) {
        for (size_t i = 0; i < frames; ++i)
            fold[i] = static_cast<int16_t>((static_cast<int32_t>(samples[2 * i]) + samples[2 * i + 1]) >> 1);
        mono = fold;
    }
    // Needed before each Resample because the device rate may change between calls. The channel
    // count is 1 since stereo has been folded by now.
    resampler.InitializeIfNeeded(static_cast<int>(rate), blockRate, 1);
    resampler.Resample(mono, frames, frame->data_, kMaxResampled);
    setBlockFormat(frame, blockRate);
    // The delay applies to the next ProcessStream call, so it is set again for each block.
    apm->set_stream_delay_ms(80);
    const int err = apm->ProcessStream(frame);
    // An error is only logged. The block is still queued, so the queue keeps its rhythm of one
    // block per 10 ms.
    if (err != 0) RTC_LOG(LS_ERROR) << "process audio frame failed," << err;
    size_t written = 0;
    // a full queue drops the frame
    queue->WriteBack(frame->data_, static_cast<size_t>(blockRate / 100) * sizeof(int16_t), &written);
}

bool playoutBlock(rtc::BufferQueue* queue, size_t frames, size_t channels, uint32_t rate,
                  webrtc::PushResampler<int16_t>& resampler, webrtc::AudioProcessing* apm,
                  webrtc::AudioFrame* frame, int16_t* scratch, int16_t* out, int blockRate) {
    const size_t blockSamples = static_cast<size_t>(blockRate / 100);
    size_t read = 0;
    // The tests run from left to right, so a null queue is never touched. The first block is taken
    // when 51 are waiting, and 50 stay behind, about half a second of sound. ReadFront refuses a
    // block larger than the room given, so capture and playout must use the same blockRate.
    if (!queue || queue->size() <= kPlayoutDelayBlocks ||
        !queue->ReadFront(frame->data_, blockSamples * sizeof(int16_t), &read) || read == 0)
        return false;
    setBlockFormat(frame, blockRate);
    // The block goes in as reference before the conversion to the device rate, so it has the same
    // rate as the blocks captureBlock processes.
    const int err = apm->ProcessReverseStream(frame);
    if (err != 0) RTC_LOG(LS_ERROR) << "process audio frame failed," << err;
    resampler.InitializeIfNeeded(blockRate, static_cast<int>(rate), 1);
    if (channels == 1) {
        // Mono needs no second buffer and is resampled straight into out.
        resampler.Resample(frame->data_, blockSamples, out, std::min(frames, kMaxResampled));
    } else {
        // Any other channel count is treated as stereo. The mono result goes to scratch first and
        // each sample is then written twice, so out must hold 2 * frames values: 480 frames fill
        // 960. scratch needs room for kMaxResampled.
        resampler.Resample(frame->data_, blockSamples, scratch, kMaxResampled);
        for (size_t i = 0; i < frames && i < kMaxResampled; ++i) out[2 * i] = out[2 * i + 1] = scratch[i];
    }
    return true;
}

}  // namespace voice
}  // namespace yalo
