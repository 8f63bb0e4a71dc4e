// The conference mixer: selection by voice activity and energy, ramps,
// halving and limiting, silence without participants, list and frequency
// settings, the 10 ms scheduler on a simulated clock, and mixing while
// participants come and go on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "pullstream/YaloRtcPullAudioMixer.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/trace.h"

namespace yrtc {
namespace {

constexpr int kRamp = YaloAudioConferenceMixerImpl::kRampLength;

float RampAt(int i) { return std::round(i / 79.0f * 10000.0f) / 10000.0f; }

// A sum of several sources after the limiter: at these levels its fixed
// digital gain takes off well under 1 dB, and never adds any.
void ExpectLimited(int actual, int sum) {
    EXPECT_GE(actual, sum * 88 / 100);
    EXPECT_LE(actual, sum);
}

// 10 ms of a constant level (mono unless told), voiced unless told.
class Source : public YaloMixerParticipant {
public:
    Source(int id, int16_t level, bool voiced = true) : id_(id), level_(level), voiced_(voiced) {}
    int32_t GetAudioFrame(int32_t, yalo::AudioFrame* frame) override {
        ++calls;
        if (fail) return -1;
        std::vector<int16_t> pcm(static_cast<size_t>(480 * channels), level_);
        frame->updateFrame(id_, timestamp, pcm.data(), 480, 48000, voiced_, channels);
        frame->set_time2_ms(elapsedMs);
        return 0;
    }
    int32_t NeededFrequency(int32_t) const override { return frequency; }

    void setLevel(int16_t level) { level_ = level; }
    void setVoiced(bool voiced) { voiced_ = voiced; }

    std::atomic<int> calls{0};
    bool fail = false;
    int channels = 1;
    int frequency = 48000;
    uint32_t timestamp = 1234;
    int64_t elapsedMs = 77;

private:
    const int id_;
    int16_t level_;
    bool voiced_;
};

struct Mix {
    std::vector<int16_t> pcm;
    uint32_t timestamp = 0;
    int rate = 0;
    int channels = 0;
    int64_t elapsedMs = 0;
};

class Receiver : public YaloAudioMixerOutputReceiver {
public:
    void NewMixedAudio(int32_t, const yalo::AudioFrame& f, const yalo::AudioFrame**, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        Mix m;
        m.pcm.assign(f.data(), f.data() + f.samples());
        m.timestamp = f.timestamp();
        m.rate = f.sample_rate();
        m.channels = f.channels();
        m.elapsedMs = static_cast<const yalo::AudioFrameImpl&>(f).time2_ms();
        mixes.push_back(std::move(m));
    }
    Mix last() {
        std::lock_guard<std::mutex> lock(mutex);
        return mixes.empty() ? Mix() : mixes.back();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return mixes.size();
    }
    std::mutex mutex;
    std::vector<Mix> mixes;
};

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mixer_.reset(YaloAudioConferenceMixerImpl::Create(0, &clock_));
        ASSERT_TRUE(mixer_);
        ASSERT_EQ(0, mixer_->SetMinimumMixingFrequency(YaloAudioConferenceMixer::kFbInHz));
        ASSERT_EQ(0, mixer_->RegisterMixedStreamCallback(&receiver_));
    }
    void TearDown() override {
        if (mixer_) mixer_->UnRegisterMixedStreamCallback();
    }
    void cycle(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock_.AdvanceTimeMilliseconds(10);
            mixer_->Process();
        }
    }

    webrtc::SimulatedClock clock_{1000000};
    Receiver receiver_;
    std::unique_ptr<YaloAudioConferenceMixerImpl> mixer_;
};

TEST_F(MixerTest, WithoutParticipantsGivesSilenceAtTheMinimumFrequency) {
    cycle();
    Mix m = receiver_.last();
    EXPECT_EQ(m.rate, 48000);
    EXPECT_EQ(m.channels, 1);
    ASSERT_EQ(m.pcm.size(), 480u);
    EXPECT_EQ(m.pcm, std::vector<int16_t>(480, 0));
    EXPECT_EQ(m.timestamp, 0u);
    cycle();
    EXPECT_EQ(receiver_.last().timestamp, 480u);  // the running timestamp
}

TEST_F(MixerTest, OneParticipantIsFadedInThenPassedUnscaled) {
    Source a(1, 1000);
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&a, true));
    cycle();
    Mix m = receiver_.last();
    ASSERT_EQ(m.pcm.size(), 480u);
    // Not mixed before: faded in over the first 80 samples.
    for (int i = 0; i < kRamp; ++i)
        ASSERT_EQ(m.pcm[static_cast<size_t>(i)], static_cast<int16_t>(RampAt(i) * 1000)) << i;
    for (size_t i = kRamp; i < 480; ++i) ASSERT_EQ(m.pcm[i], 1000) << i;
    EXPECT_EQ(m.timestamp, 1234u);  // one source: its timing
    EXPECT_EQ(m.elapsedMs, 77);
    EXPECT_TRUE(a.wasMixed());
    cycle();
    EXPECT_EQ(receiver_.last().pcm, std::vector<int16_t>(480, 1000));  // no limiter, no ramp
}

// Two or more sources: each halved, summed, limited, doubled back with
// saturation; the mix has no single source's timing.
TEST_F(MixerTest, TwoParticipantsAreHalvedLimitedAndDoubled) {
    struct Case {
        int16_t a, b;
        int lo, hi;  // expected range of the steady samples
    };
    for (const Case& c : {Case{1000, 3000, 3500, 4000}, Case{30000, 30000, 14000, 32767},
                          Case{-30000, -30000, -32768, -14000}}) {
        SCOPED_TRACE(c.a);
        SetUp();
        Source a(1, c.a), b(2, c.b);
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(&a, true));
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(&b, true));
        cycle(30);  // past the ramps and the limiter's settling
        Mix m = receiver_.last();
        ASSERT_EQ(m.pcm.size(), 480u);
        EXPECT_EQ(m.timestamp, 0u);
        EXPECT_EQ(m.elapsedMs, -1);
        for (size_t i = 0; i < 480; ++i) {
            ASSERT_GE(m.pcm[i], c.lo) << i;
            ASSERT_LE(m.pcm[i], c.hi) << i;
        }
        mixer_->SetMixabilityStatus(&a, false);
        mixer_->SetMixabilityStatus(&b, false);
        TearDown();
    }
}

TEST_F(MixerTest, LoudestThreeVoicedAreMixedAndTheReplacedOneFadesOut) {
    // Energies 10, 40, 20, 30 in list order; the fourth is quiet (passive)
    // in the first cycle.
    Source p1(1, 1000), p2(2, 2000), p3(3, 1414), p4(4, 1732, false);
    for (Source* s : {&p1, &p2, &p3, &p4}) ASSERT_EQ(0, mixer_->SetMixabilityStatus(s, true));
    cycle(3);
    EXPECT_TRUE(p1.wasMixed());
    EXPECT_TRUE(p2.wasMixed());
    EXPECT_TRUE(p3.wasMixed());
    EXPECT_FALSE(p4.wasMixed());
    const Mix before = receiver_.last();

    p4.setVoiced(true);  // 30 replaces the lowest below it, 10
    cycle();
    EXPECT_FALSE(p1.wasMixed());
    EXPECT_TRUE(p2.wasMixed());
    EXPECT_TRUE(p3.wasMixed());
    EXPECT_TRUE(p4.wasMixed());
    const Mix replaced = receiver_.last();
    // p1 was mixed last cycle: its frame fades out over 80 samples and is
    // silent after; p4 fades in. So the start still holds p1's level and
    // the rest is p2 + p3 + p4.
    EXPECT_NEAR(replaced.pcm[0], before.pcm[200], 40);
    const int steady = 2000 + 1414 + 1732;
    ExpectLimited(replaced.pcm[300], steady);
    cycle();
    ExpectLimited(receiver_.last().pcm[0], steady);  // p1 is gone for good
    EXPECT_FALSE(p1.wasMixed());
}

TEST_F(MixerTest, EqualEnergyNeverReplacesAndTiesGoToTheFront) {
    struct Case {
        int16_t fourth;
        bool fourthMixed;
        bool thirdMixed;  // the front entry of the tie (last added)
    };
    for (const Case& c : {Case{1000, false, true}, Case{1200, true, false}}) {
        SCOPED_TRACE(c.fourth);
        SetUp();
        Source p1(1, 2000), p2(2, 1000), p3(3, 1000), p4(4, c.fourth);
        for (Source* s : {&p1, &p2, &p3, &p4}) ASSERT_EQ(0, mixer_->SetMixabilityStatus(s, true));
        cycle();
        EXPECT_TRUE(p1.wasMixed());
        EXPECT_TRUE(p2.wasMixed());
        EXPECT_EQ(p3.wasMixed(), c.thirdMixed);
        EXPECT_EQ(p4.wasMixed(), c.fourthMixed);
        for (Source* s : {&p1, &p2, &p3, &p4}) mixer_->SetMixabilityStatus(s, false);
        TearDown();
    }
}

TEST_F(MixerTest, AnonymousParticipantsAreAlwaysMixed) {
    Source p1(1, 1000), p2(2, 1000), p3(3, 1000), quiet(4, 500, false);
    for (Source* s : {&p1, &p2, &p3}) ASSERT_EQ(0, mixer_->SetMixabilityStatus(s, true));
    EXPECT_EQ(-1, mixer_->SetAnonymousMixabilityStatus(&quiet, true));  // must be registered first
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&quiet, true));
    ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(&quiet, true));
    EXPECT_TRUE(mixer_->AnonymousMixabilityStatus(quiet));
    EXPECT_FALSE(mixer_->MixabilityStatus(quiet));
    EXPECT_EQ(mixer_->numMixedParticipants(), 4u);
    cycle(5);
    ExpectLimited(receiver_.last().pcm[200], 3500);
    // Taking it out of the mix takes it out of the anonymous list too.
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&quiet, false));
    EXPECT_FALSE(mixer_->AnonymousMixabilityStatus(quiet));
    const int before = quiet.calls;
    cycle();
    EXPECT_EQ(quiet.calls, before);
}

TEST_F(MixerTest, FailingParticipantIsSkippedWithAWarning) {
    LogCapture log(rtc::LS_WARNING);
    webrtc::StartTraceToLog();
    Source bad(1, 9000), good(2, 1000);
    bad.fail = true;
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&bad, true));
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&good, true));
    cycle(3);
    webrtc::StopTraceToLog();
    EXPECT_TRUE(log.has("failed to GetAudioFrameWithMuted() from participant"));
    EXPECT_FALSE(bad.wasMixed());
    EXPECT_TRUE(good.wasMixed());
    ExpectLimited(receiver_.last().pcm[200], 1000);  // the two-participant path, only good in it
}

TEST_F(MixerTest, ListAndSettingsErrors) {
    LogCapture log(rtc::LS_WARNING);
    webrtc::StartTraceToLog();
    Source a(1, 1000);
    EXPECT_EQ(0, mixer_->SetMixabilityStatus(&a, true));
    EXPECT_EQ(-1, mixer_->SetMixabilityStatus(&a, true));
    EXPECT_TRUE(log.has("Mixable is aready ON"));
    EXPECT_EQ(0, mixer_->SetMixabilityStatus(&a, false));
    EXPECT_EQ(-1, mixer_->SetMixabilityStatus(&a, false));
    EXPECT_TRUE(log.has("Mixable is aready off"));

    struct Freq {
        int in;
        int result;
        int stored;
    };
    for (const Freq& f : {Freq{24000, 0, 32000}, Freq{12000, 0, 16000}, Freq{8000, 0, 8000}, Freq{-1, 0, -1},
                          Freq{44100, -1, -1}, Freq{96000, -1, -1}}) {
        EXPECT_EQ(f.result, mixer_->SetMinimumMixingFrequency(static_cast<YaloAudioConferenceMixer::Frequency>(f.in)))
            << f.in;
        EXPECT_EQ(f.stored, mixer_->minimumMixingFrequency()) << f.in;
    }
    EXPECT_TRUE(log.has("SetMinimumMixingFrequency incorrect frequency: 44100"));

    // One receiver at a time; the first stays.
    Receiver second;
    EXPECT_EQ(-1, mixer_->RegisterMixedStreamCallback(&second));
    cycle();
    EXPECT_EQ(receiver_.count(), 1u);
    EXPECT_EQ(second.count(), 0u);
    EXPECT_EQ(0, mixer_->UnRegisterMixedStreamCallback());
    EXPECT_EQ(-1, mixer_->UnRegisterMixedStreamCallback());
    webrtc::StopTraceToLog();
}

TEST_F(MixerTest, UnsupportedParticipantFrequencyEndsTheCycleWithoutOutput) {
    Source a(1, 1000);
    a.frequency = 96000;  // above the minimum, and no rate the mixer runs at
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&a, true));
    cycle();
    EXPECT_EQ(receiver_.count(), 0u);
    EXPECT_EQ(a.calls, 0);
}

TEST_F(MixerTest, StereoParticipantMakesTheMixStereo) {
    Source mono(1, 1000), stereo(2, 2000);
    stereo.channels = 2;
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&mono, true));
    ASSERT_EQ(0, mixer_->SetMixabilityStatus(&stereo, true));
    cycle(5);
    Mix m = receiver_.last();
    EXPECT_EQ(m.channels, 2);
    ASSERT_EQ(m.pcm.size(), 960u);
    ExpectLimited(m.pcm[401], 3000);
}

TEST_F(MixerTest, SchedulerCountsMissedPeriodsOnItsClock) {
    EXPECT_EQ(0, mixer_->TimeUntilNextProcess());  // before the first cycle
    mixer_->Process();
    EXPECT_EQ(10, mixer_->TimeUntilNextProcess());
    clock_.AdvanceTimeMilliseconds(4);
    EXPECT_EQ(6, mixer_->TimeUntilNextProcess());
    clock_.AdvanceTimeMilliseconds(31);  // 35 ms: three periods, two of them owed
    mixer_->Process();
    EXPECT_EQ(0, mixer_->TimeUntilNextProcess());
    mixer_->Process();
    EXPECT_EQ(0, mixer_->TimeUntilNextProcess());
    mixer_->Process();
    EXPECT_EQ(5, mixer_->TimeUntilNextProcess());  // back on the 10 ms grid
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_EQ(0, mixer_->TimeUntilNextProcess());
}

TEST_F(MixerTest, SteadyCyclesTakeNoNewFrames) {
    Source p1(1, 1000), p2(2, 2000), p3(3, 3000), p4(4, 500);
    for (Source* s : {&p1, &p2, &p3, &p4}) ASSERT_EQ(0, mixer_->SetMixabilityStatus(s, true));
    cycle(3);
    const size_t created = mixer_->framePool().created();
    cycle(50);
    EXPECT_EQ(created, mixer_->framePool().created());
    EXPECT_EQ(mixer_->framePool().idle(), created);
}

// Participants join and leave while the playout thread mixes: no call
// reaches a participant after its removal returned.
TEST_F(MixerTest, ParticipantsComeAndGoWhileMixing) {
    std::atomic<bool> stop{false};
    std::thread playout([&] {
        while (!stop) mixer_->Process();
    });
    for (int round = 0; round < 200; ++round) {
        auto a = std::make_unique<Source>(1, 1000);
        auto b = std::make_unique<Source>(2, 2000, round % 2 == 0);
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(a.get(), true));
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(b.get(), true));
        if (round % 3 == 0) mixer_->SetAnonymousMixabilityStatus(b.get(), true);
        // At least one cycle sees them.
        const size_t seen = receiver_.count();
        while (receiver_.count() < seen + 2) std::this_thread::yield();
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(a.get(), false));
        ASSERT_EQ(0, mixer_->SetMixabilityStatus(b.get(), false));
        // Freed at once: the sanitizers see any later call.
    }
    stop = true;
    playout.join();
    EXPECT_GE(receiver_.count(), 400u);
}

}  // namespace
}  // namespace yrtc
