// The pull playout: the formats the device asks for, the far-end signal for
// the audio processing, and pulls whose mix cannot fill the request.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/include/module_common_types.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"
#include "system_wrappers/include/clock.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace {

// Registration only: pulls are made by the test.
class FakeDevice : public IYaloAudioDevice {
public:
    bool init(const char*, const char*, int, int) override { return true; }
    int startRecording() override { return 0; }
    void release() override {}
    IYaloAudioRecordSource* newRecordAudioSource(int, int) override { return nullptr; }
    void deleteRecordAudioSource(IYaloAudioRecordSource*) override {}
    int getDeviceCount(int) override { return 0; }
    bool getDeviceNameAndId(int, int, char*, int, char*, int) override { return false; }
    bool setDevice(int, const char*) override { return false; }
    void setMute(int, bool) override {}
    bool getMute(int) override { return false; }
    bool setVolume(int, int) override { return false; }
    int getVolume(int) override { return 0; }
    // Keeps the pull callback and hands back the address of token as an opaque handle. The handle
    // is non-null but points at no real sink, so it may only be compared, never dereferenced.
    IYaloAudioRenderSink* newRenderAudioSink(yalo::AudioPullDataCB* pull) override {
        registered = pull;
        return reinterpret_cast<IYaloAudioRenderSink*>(&token);
    }
    void deleteRenderAudioSink(IYaloAudioRenderSink* sink) override {
        // Only the handle given out above clears the registration. A null registered after the
        // playout is gone therefore proves that it returned the very sink it had been given.
        if (sink == reinterpret_cast<IYaloAudioRenderSink*>(&token)) registered = nullptr;
    }
    void stopRecording(int) override {}
    bool setPlayoutWavFile(const char*) override { return false; }
    bool setCaptureWavFile(const char*) override { return false; }
    const char* backendName() override { return "fake"; }
    void startPlayout() override {}
    void stopPlayout() override {}
    void setKamoPublishing(bool) override {}
    int readPlayoutAudio(int16_t*, int) override { return 0; }
    void setCaptureLoopback(int, float) override {}
    void setLogCallback(std::function<void(const char*)>) override {}
    IYaloAudioRecordSource* newRecordAudioSourceOn(const char*, int, int) override { return nullptr; }

    // Non-null from newRenderAudioSink() until the matching deleteRenderAudioSink(). make() and
    // TearDown() check both ends of that span.
    yalo::AudioPullDataCB* registered = nullptr;
    int token = 0;
};

// The real audio processing, counting the far-end frames it is shown.
class CountingApm : public webrtc::AudioProcessing {
public:
    // Forwarding to a real instance keeps its internal state behaving as usual, so the counters
    // only observe and change nothing in the signal path.
    CountingApm() : real_(webrtc::AudioProcessing::Create()) {}
    int Initialize() override { return real_->Initialize(); }
    int Initialize(const webrtc::ProcessingConfig& c) override { return real_->Initialize(c); }
    int Initialize(int a, int b, int c, ChannelLayout d, ChannelLayout e, ChannelLayout f) override {
        return real_->Initialize(a, b, c, d, e, f);
    }
    void SetExtraOptions(const webrtc::Config& c) override { real_->SetExtraOptions(c); }
    int proc_sample_rate_hz() const override { return real_->proc_sample_rate_hz(); }
    int proc_split_sample_rate_hz() const override { return real_->proc_split_sample_rate_hz(); }
    int num_input_channels() const override { return real_->num_input_channels(); }
    int num_output_channels() const override { return real_->num_output_channels(); }
    int num_reverse_channels() const override { return real_->num_reverse_channels(); }
    void set_output_will_be_muted(bool m) override { real_->set_output_will_be_muted(m); }
    int ProcessStream(webrtc::AudioFrame* f) override { return real_->ProcessStream(f); }
    int ProcessStream(const float* const* src, size_t spc, int rate, ChannelLayout il, int orate, ChannelLayout ol,
                      float* const* dest) override {
        return real_->ProcessStream(src, spc, rate, il, orate, ol, dest);
    }
    int ProcessStream(const float* const* src, const webrtc::StreamConfig& i, const webrtc::StreamConfig& o,
                      float* const* dest) override {
        return real_->ProcessStream(src, i, o, dest);
    }
    int AnalyzeReverseStream(webrtc::AudioFrame* f) override { return real_->AnalyzeReverseStream(f); }
    // The one overload that counts. Rate and length are noted before forwarding, because the frame
    // is passed by non-const pointer and the real processing may alter it. Far-end audio sent
    // through AnalyzeReverseStream() or the float overload would be processed but would not show
    // up in reverseFrames.
    int ProcessReverseStream(webrtc::AudioFrame* f) override {
        ++reverseFrames;
        lastReverseRate = f->sample_rate_hz_;
        lastReverseSamples = f->samples_per_channel_;
        return real_->ProcessReverseStream(f);
    }
    int AnalyzeReverseStream(const float* const* d, size_t spc, int rate, ChannelLayout l) override {
        return real_->AnalyzeReverseStream(d, spc, rate, l);
    }
    int ProcessReverseStream(const float* const* src, const webrtc::StreamConfig& i, const webrtc::StreamConfig& o,
                             float* const* dest) override {
        return real_->ProcessReverseStream(src, i, o, dest);
    }
    int set_stream_delay_ms(int d) override { return real_->set_stream_delay_ms(d); }
    int stream_delay_ms() const override { return real_->stream_delay_ms(); }
    bool was_stream_delay_set() const override { return real_->was_stream_delay_set(); }
    void set_stream_key_pressed(bool k) override { real_->set_stream_key_pressed(k); }
    void set_delay_offset_ms(int o) override { real_->set_delay_offset_ms(o); }
    int delay_offset_ms() const override { return real_->delay_offset_ms(); }
    int StartDebugRecording(const char name[kMaxFilenameSize]) override { return real_->StartDebugRecording(name); }
    int StartDebugRecording(FILE* f) override { return real_->StartDebugRecording(f); }
    int StopDebugRecording() override { return real_->StopDebugRecording(); }
    void UpdateHistogramsOnCallEnd() override { real_->UpdateHistogramsOnCallEnd(); }
    webrtc::EchoCancellation* echo_cancellation() const override { return real_->echo_cancellation(); }
    webrtc::EchoControlMobile* echo_control_mobile() const override { return real_->echo_control_mobile(); }
    webrtc::GainControl* gain_control() const override { return real_->gain_control(); }
    webrtc::HighPassFilter* high_pass_filter() const override { return real_->high_pass_filter(); }
    webrtc::LevelEstimator* level_estimator() const override { return real_->level_estimator(); }
    webrtc::NoiseSuppression* noise_suppression() const override { return real_->noise_suppression(); }
    webrtc::VoiceDetection* voice_detection() const override { return real_->voice_detection(); }

    // Plain ints are enough here: FakeDevice starts no playout of its own, so pulls happen on the
    // test's thread.
    int reverseFrames = 0;
    int lastReverseRate = 0;
    size_t lastReverseSamples = 0;

private:
    std::unique_ptr<webrtc::AudioProcessing> real_;
};

// A 1 kHz mono tone at 48 kHz, continuous across pulls.
class Tone : public yrtc::YaloMixerParticipant {
public:
    // Ignores the requested frequency and delivers one 10 ms block of 480 samples at 48 kHz each
    // time. The position n_ outlives the call, so the next block carries on at the phase where
    // this one ended.
    int32_t GetAudioFrame(int32_t, yalo::AudioFrame* frame) override {
        int16_t pcm[480];
        // One period is 48000 / 1000 = 48 samples, so a block holds ten of them. The peak of 8000
        // stays well inside int16_t, and the mean square is 8000 * 8000 / 2 = 3.2e7, the figure
        // behind the energy threshold in MonoMixInTheDevicesFormat.
        for (int i = 0; i < 480; ++i, ++n_) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * n_ / 48000.0));
        // n_ has already moved past the block, so the first frame is stamped 480, the second 960.
        frame->updateFrame(5, static_cast<uint32_t>(n_), pcm, 480, 48000, true, 1);
        return 0;
    }
    int32_t NeededFrequency(int32_t) const override { return frequency; }
    // What the tone claims to need, independent of the 48 kHz frames it really delivers. Setting
    // it to 96000 makes the mixer give up the cycle.
    int frequency = 48000;

private:
    int64_t n_ = 0;
};

class PlayoutTest : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp(), since the audio processing differs and one
    // test builds several playouts. Any earlier playout must be reset first. A failed assertion
    // here only returns from make(), not from the calling test.
    void make(webrtc::AudioProcessing* apm = nullptr) {
        playout_ = std::make_unique<YaloRtcPullAudioPlayout>(apm, &device_, &clock_);
        // The constructor itself has to register with the device; no separate start call is made.
        ASSERT_EQ(device_.registered, playout_.get());
    }
    void TearDown() override {
        // Does nothing if the test has already reset the playout; the check below holds in that
        // case too.
        playout_.reset();
        EXPECT_EQ(device_.registered, nullptr);  // let go of the device
    }
    // Copies what a pull hands out (the sanitizers catch reads past it).
    std::vector<int16_t> pull(int channels, int rate, int* bytes) {
        // Starts as null so that a call which reports bytes without setting the pointer is noticed
        // below.
        int16_t* out = nullptr;
        *bytes = playout_->pullAudioData(&out, channels, rate, 0);
        std::vector<int16_t> v;
        // The count is in bytes and the samples are 16 bits wide, so 1920 bytes become 960 values.
        // Zero or a negative count yields an empty vector and leaves the pointer unread.
        if (*bytes > 0) {
            EXPECT_NE(out, nullptr);
            v.assign(out, out + *bytes / 2);
        }
        return v;
    }

    // The playout is given raw pointers to the clock and the device. It is declared last so that
    // it is destroyed first, even when TearDown() did not get to reset it.
    webrtc::SimulatedClock clock_{1000000};
    FakeDevice device_;
    std::unique_ptr<YaloRtcPullAudioPlayout> playout_;
};

TEST_F(PlayoutTest, MonoMixInTheDevicesFormat) {
    struct Case {
        int channels;
        int rate;
        int bytes;
    };
    // Bytes are rate / 100 * channels * 2. For stereo at 44100 Hz that is 441 * 2 * 2 = 1764, for
    // mono 441 * 2 = 882.
    for (const Case& c : {Case{2, 48000, 1920}, Case{2, 44100, 1764}, Case{1, 44100, 882}, Case{1, 48000, 960},
                          Case{2, 16000, 640}}) {
        SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.rate));
        make();
        Tone tone;
        ASSERT_EQ(0, playout_->setMixabilityStatus(&tone, true));
        int bytes = 0;
        double energy = 0;
        std::vector<int16_t> v;
        // Only the last pull is kept. The earlier ones take the tone past the mixer's fade-in and
        // the start of the resampling.
        for (int i = 0; i < 5; ++i) v = pull(c.channels, c.rate, &bytes);
        EXPECT_EQ(bytes, c.bytes);
        for (int16_t s : v) energy += static_cast<double>(s) * s;
        // The threshold is about a third of the tone's mean square of 3.2e7, which leaves room for
        // conversion losses. An empty result would divide zero by zero, and the comparison with
        // NaN fails as well.
        EXPECT_GT(energy / static_cast<double>(v.size()), 1e7);  // the tone, not silence
        if (c.channels == 2) {
            // Exact equality is right because both sides are copies of one mono signal,
            // interleaved left and right.
            for (size_t i = 0; i + 1 < v.size(); i += 2) ASSERT_EQ(v[i], v[i + 1]) << i;  // both sides
        }
        // The tone lives only for this iteration, so it must leave the mixer before it goes out of
        // scope. The second removal checks that an unknown participant is reported with -1.
        ASSERT_EQ(0, playout_->setMixabilityStatus(&tone, false));
        EXPECT_EQ(-1, playout_->setMixabilityStatus(&tone, false));
        // Must come before the next make(). Otherwise the new playout would register first and the
        // old one's destructor would then clear registered, since FakeDevice uses the same handle
        // for both, and the assertion in make() would fail.
        playout_.reset();
    }
}

TEST_F(PlayoutTest, EveryPullShowsTheMixToTheAudioProcessingOnce) {
    CountingApm apm;
    make(&apm);
    Tone tone;
    ASSERT_EQ(0, playout_->setMixabilityStatus(&tone, true));
    int bytes = 0;
    for (int i = 0; i < 7; ++i) pull(2, 48000, &bytes);
    // One far-end frame per pull, neither skipped nor doubled: seven pulls, seven frames.
    EXPECT_EQ(apm.reverseFrames, 7);
    EXPECT_EQ(apm.lastReverseRate, 48000);
    // Counted per channel, so 10 ms at 48 kHz is 480 whatever the channel count, while the stereo
    // output below is 480 * 2 * 2 = 1920 bytes.
    EXPECT_EQ(apm.lastReverseSamples, 480u);
    EXPECT_EQ(bytes, 1920);
    playout_->setMixabilityStatus(&tone, false);
}

// The mix cannot fill what was asked: the device gets exactly the 10 ms it
// asked for, the mix first and silence after it, never bytes past the mix.
TEST_F(PlayoutTest, ShortOrMissingMixIsCompletedWithSilence) {
    make();
    int bytes = 0;
    // No participant: silence at the minimum frequency, resampled.
    std::vector<int16_t> v = pull(2, 48000, &bytes);
    EXPECT_EQ(bytes, 1920);
    EXPECT_EQ(v, std::vector<int16_t>(960, 0));

    Tone tone;
    ASSERT_EQ(0, playout_->setMixabilityStatus(&tone, true));
    // Gets past the fade-in, so that the next pull has a clearly audible mix at its head.
    for (int i = 0; i < 3; ++i) pull(2, 48000, &bytes);
    // Refused by the resampler (more than two channels): 960 stereo values
    // of mix, then silence up to 4 x 480 values.
    v = pull(4, 48000, &bytes);
    // 4 channels * 480 * 2 bytes. This has to be an assertion: the loops below index up to 1920
    // values and would run off a shorter vector.
    ASSERT_EQ(bytes, 3840);
    double head = 0, tail = 0;
    // Magnitudes are summed because the positive and negative halves of the tone would cancel in a
    // plain sum.
    for (size_t i = 0; i < 960; ++i) head += std::abs(v[i]);
    for (size_t i = 960; i < 1920; ++i) tail += std::abs(v[i]);
    EXPECT_GT(head, 0);
    EXPECT_EQ(tail, 0);
    // More than the output buffer holds (8 x 960 values).
    v = pull(8, 96000, &bytes);
    EXPECT_EQ(bytes, 8 * 960 * 2);
    // A cycle without output (a participant at a rate the mixer cannot run
    // at) plays silence, not the last mix again.
    tone.frequency = 96000;
    // The pulls before this one carried the tone, so exact zeros show that nothing of them was
    // replayed.
    v = pull(2, 48000, &bytes);
    EXPECT_EQ(bytes, 1920);
    EXPECT_EQ(v, std::vector<int16_t>(960, 0));
    playout_->setMixabilityStatus(&tone, false);
}

TEST_F(PlayoutTest, BadRequestsGiveNothing) {
    make();
    // Preset to a non-null value that is never dereferenced, so the null seen after the call must
    // have been written by it.
    int16_t* out = reinterpret_cast<int16_t*>(0x1);
    EXPECT_EQ(0, playout_->pullAudioData(&out, 0, 48000, 0));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(0, playout_->pullAudioData(&out, 2, 0, 0));
    // With nowhere to store the pointer, the call has to return before writing through it.
    EXPECT_EQ(0, playout_->pullAudioData(nullptr, 2, 48000, 0));
}

}  // namespace
