// The speaker path of the RTC stack's pull streams: the audio device
// library pulls 10 ms at a time; each pull runs one cycle of the conference
// mixer, shows the mix to the audio processing as the far end (so the echo of
// the speaker can be taken out of the microphone) and returns it in the
// channel count and sample rate the device asked for.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "YaloAudioDevice.h"
#include "VideoFrameImpl.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "pullstream/YaloRtcPullAudioMixer.h"

namespace webrtc {
class AudioProcessing;
class Clock;
}  // namespace webrtc

class YaloRtcPullAudioPlayout : public yalo::AudioPullDataCB, public yrtc::YaloAudioMixerOutputReceiver {
public:
    // Values the output buffer holds: 10 ms of stereo up to 102,400 Hz.
    static constexpr size_t kOutputCapacity = 2048;

    // |apm| (not owned) may be null. |device| null: the process-wide audio
    // device library. |clock| drives the mixer's scheduler (null: the
    // process clock). The device may pull as soon as this returns.
    explicit YaloRtcPullAudioPlayout(webrtc::AudioProcessing* apm, IYaloAudioDevice* device = nullptr,
                                     webrtc::Clock* clock = nullptr);
    ~YaloRtcPullAudioPlayout() override;
    YaloRtcPullAudioPlayout(const YaloRtcPullAudioPlayout&) = delete;
    YaloRtcPullAudioPlayout& operator=(const YaloRtcPullAudioPlayout&) = delete;

    // Adds a pull stream to the mix or takes it out: the mixer's 0 or -1.
    int setMixabilityStatus(yrtc::YaloMixerParticipant* participant, bool mixable);

    // The device's pull: one mixed 10 ms block in the requested format.
    // Returns the bytes at *out (never more than the block holds; what the
    // mix lacks is silence), or 0 for a format it cannot give.
    int pullAudioData(int16_t** out, int channels, int sampleRate, int reserved);
    int pull(int16_t** out, int channels, int sampleRate, int reserved) override {
        return pullAudioData(out, channels, sampleRate, reserved);
    }

    void NewMixedAudio(int32_t id, const yalo::AudioFrame& generalAudioFrame,
                       const yalo::AudioFrame** uniqueAudioFrames, uint32_t size) override;

    yrtc::YaloAudioConferenceMixerImpl* mixer() { return mixer_.get(); }

private:
    // Points *out at the mix, padded with silence up to |values|.
    int handOutMix(int16_t** out, size_t values);
    int silence(int16_t** out, size_t values);

    std::unique_ptr<yrtc::YaloAudioConferenceMixerImpl> mixer_;
    IYaloAudioDevice* device_ = nullptr;
    IYaloAudioRenderSink* sink_ = nullptr;  // the registration with the device
    std::unique_ptr<yalo::AudioFrameImpl> mixed_;
    bool haveMix_ = false;  // NewMixedAudio ran in this pull's cycle
    webrtc::AudioProcessing* const apm_;
    webrtc::PushResampler<int16_t> resampler_;
    std::vector<int16_t> output_;   // kOutputCapacity values
    std::vector<int16_t> padded_;   // a short mix completed with silence
};
