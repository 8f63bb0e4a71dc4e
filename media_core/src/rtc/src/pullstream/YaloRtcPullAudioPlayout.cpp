/*
 * Answers each pull of the audio device with one 10 ms block taken from the conference mixer. A
 * pull clears a flag, runs one mixer cycle and looks whether NewMixedAudio has stored a mix in the
 * object's own frame; the far-end step and the channel change then rework that frame before the
 * resampler writes the result to a second buffer. When there is no mix the block is silence, and
 * when resampling fails the mix goes out at its own rate. The pointer handed out refers to buffers
 * of this object, so it holds only until a later pull overwrites them.
 */
#include "pullstream/YaloRtcPullAudioPlayout.h"

#include <algorithm>
#include <cstring>

#include "modules/include/module_common_types.h"
#include "rtc_base/logging.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

YaloRtcPullAudioPlayout::YaloRtcPullAudioPlayout(webrtc::AudioProcessing* apm, IYaloAudioDevice* device,
                                                 webrtc::Clock* clock)
    : mixed_(yalo::AudioFrameImpl::create(1, 48000, 0, nullptr)), apm_(apm), output_(kOutputCapacity, 0) {
    mixer_.reset(yrtc::YaloAudioConferenceMixerImpl::Create(0, clock));
    if (mixer_) {
        mixer_->SetMinimumMixingFrequency(yrtc::YaloAudioConferenceMixer::kFbInHz);
        mixer_->RegisterMixedStreamCallback(this);
    } else {
        RTC_LOG(LS_ERROR) << "YaloRtcPullAudioPlayout: the audio mixer could not be created";
    }
    // Last: the device pulls from its own thread as soon as it knows us.
    device_ = device ? device : getYaloAudioDevice();
    if (device_) sink_ = device_->newRenderAudioSink(this);
}

YaloRtcPullAudioPlayout::~YaloRtcPullAudioPlayout() {
    // No pull runs once the device has let go of the channel.
    if (device_ && sink_) device_->deleteRenderAudioSink(sink_);
    if (mixer_) mixer_->UnRegisterMixedStreamCallback();
}

int YaloRtcPullAudioPlayout::setMixabilityStatus(yrtc::YaloMixerParticipant* participant, bool mixable) {
    if (!mixer_) return -1;
    return mixer_->SetMixabilityStatus(participant, mixable);
}

void YaloRtcPullAudioPlayout::NewMixedAudio(int32_t id, const yalo::AudioFrame& frame, const yalo::AudioFrame**,
                                            uint32_t) {
    (void)id;
    // An unusable frame leaves haveMix_ false, and the running pull then answers with silence. The
    // channel test also protects the division below.
    if (frame.channels() <= 0 || frame.samples() <= 0 || !frame.data()) return;
    // samples() counts the values of all channels together, while updateFrame takes the count per
    // channel: 960 stereo values are passed on as 480.
    mixed_->updateFrame(frame.id(), frame.timestamp(), frame.data(), frame.samples() / frame.channels(),
                        frame.sample_rate(), frame.voice_active(), frame.channels());
    haveMix_ = true;
}

int YaloRtcPullAudioPlayout::silence(int16_t** out, size_t values) {
    padded_.assign(values, 0);
    *out = padded_.data();
    return static_cast<int>(values * 2);
}

int YaloRtcPullAudioPlayout::handOutMix(int16_t** out, size_t values) {
    const size_t have = static_cast<size_t>(std::max(0, mixed_->samples()));
    // A mix longer than the request is cut by the returned size: a request for 441 values gets the
    // first 441 of 480.
    if (have >= values) {
        *out = mixed_->data();
        return static_cast<int>(values * 2);
    }
    // The device reads |values|: it gets what the mix holds and silence after.
    padded_.assign(values, 0);
    if (have > 0 && mixed_->data()) std::memcpy(padded_.data(), mixed_->data(), have * sizeof(int16_t));
    *out = padded_.data();
    return static_cast<int>(values * 2);
}

int YaloRtcPullAudioPlayout::pullAudioData(int16_t** out, int channels, int sampleRate, int reserved) {
    (void)reserved;
    if (!out) return 0;
    *out = nullptr;
    if (channels <= 0 || sampleRate <= 0) return 0;
    // A hundredth of the rate is 10 ms: 48000 Hz in stereo gives 2 * 480 = 960 values, or 1920
    // bytes.
    const size_t values = static_cast<size_t>(channels) * static_cast<size_t>(sampleRate / 100);

    // Must be cleared before the cycle, or a cycle that delivers nothing would replay the previous
    // mix.
    haveMix_ = false;
    if (mixer_) mixer_->Process();
    if (!haveMix_ || mixed_->samples() <= 0 || mixed_->channels() <= 0 || !mixed_->data()) {
        // No mix this cycle: the device still plays 10 ms, of silence.
        return silence(out, values);
    }

    if (apm_) {
        const int mixChannels = mixed_->channels();
        const size_t count = static_cast<size_t>(mixed_->samples());
        // The webrtc frame holds a fixed array, so a larger mix skips the far-end step and is
        // still played.
        if (count <= webrtc::AudioFrame::kMaxDataSizeSamples) {
            webrtc::AudioFrame far;
            far.UpdateFrame(mixed_->id(), mixed_->timestamp(), mixed_->data(), count / mixChannels,
                            mixed_->sample_rate(), webrtc::AudioFrame::kNormalSpeech,
                            mixed_->voice_active() ? webrtc::AudioFrame::kVadActive : webrtc::AudioFrame::kVadPassive,
                            mixChannels);
            const int err = apm_->ProcessReverseStream(&far);
            if (err != 0) RTC_LOG(LS_WARNING) << "ProcessReverseStream error:" << err;
            mixed_->updateFrame(far.id_, far.timestamp_, far.data_, static_cast<int32_t>(far.samples_per_channel_),
                                far.sample_rate_hz_, far.vad_activity_ == webrtc::AudioFrame::kVadActive,
                                far.num_channels_);
        }
    }

    // The channel count has to match before resampling, because the resampler is set up for the
    // device's count on both its input and its output.
    if (channels != mixed_->channels()) {
        if (mixed_->channels() == 1) {
            mixed_->toStereo();
        } else if (mixed_->channels() == 2) {
            // A mono device hears both channels.
            if (channels == 1) mixed_->toMono();
        } else {
            return 0;
        }
    }

    if (resampler_.InitializeIfNeeded(mixed_->sample_rate(), sampleRate, channels) != 0)
        return handOutMix(out, values);
    const int produced = resampler_.Resample(mixed_->data(), static_cast<size_t>(mixed_->samples()), output_.data(),
                                             output_.size());
    // The result counts 16-bit values over all channels, hence two bytes for each.
    if (produced > 0) {
        *out = output_.data();
        return produced * 2;
    }
    return handOutMix(out, values);
}
