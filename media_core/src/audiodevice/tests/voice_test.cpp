// The voice test: set-up and its failures, the microphone choice, the
// capture and playout paths block by block, and real runs over the synthetic
// devices, with the loop-back echo removed by the echo canceller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YALOAudioDeviceCore.h"
#include "YaloAudioDevice.h"
#include "audio_test_support.h"
#include "log_capture.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "ytesting/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace yalo_audio_test;
using webrtc::test::AudioDeviceFaults;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Collects the level reports of a voice test. In the runs on the devices a report can arrive while
// the test body reads, so both sides take the lock.
class Levels {
public:
    // The returned function holds a bare pointer to this object, so the object has to outlive the
    // last report made through it.
    std::function<void(int)> callback() {
        return [this](int level) {
            std::lock_guard<std::mutex> l(mu);
            values.push_back(level);
        };
    }
    // Hands out a copy made under the lock, so a caller can loop over it while further reports are
    // still being added.
    std::vector<int> all() {
        std::lock_guard<std::mutex> l(mu);
        return values;
    }
    std::mutex mu;
    std::vector<int> values;
};

class VoiceTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, so a core local to the test is gone before the
    // library is released. Faults, loop-back, WAV files and volume are set outside the test's own
    // objects and would carry over into the next test if they were not put back here.
    void TearDown() override {
        webrtc::test::SetAudioDeviceFaults({});
        IYaloAudioDevice* lib = getYaloAudioDevice();
        lib->setCaptureLoopback(0, 0);
        lib->setCaptureWavFile(nullptr);
        lib->setPlayoutWavFile(nullptr);
        lib->setVolume(kYaloMicrophone, 100);
        lib->release();
    }
    // A started test whose device threads deliver nothing: the test drives
    // the capture and playout paths itself.
    void startQuiet(yalo::YALOAudioDeviceCore* core, std::function<void(int)> cb) {
        // The faults stay in force after this helper returns, until TearDown or another
        // SetAudioDeviceFaults call replaces them.
        AudioDeviceFaults faults;
        faults.recording_error = true;
        faults.playout_error = true;
        webrtc::test::SetAudioDeviceFaults(faults);
        // startVoiceTest returns false when the test has started and true when it has not, hence
        // ASSERT_FALSE for success. A failed assertion leaves only this helper, not the test that
        // called it.
        ASSERT_FALSE(core->startVoiceTest("", std::move(cb)));
    }
    LogCapture log;
};

// Passes one interleaved block to the capture path. The frame count is derived from the block: 960
// samples in 2 channels make 480 frames of 4 bytes each. The result is the core's own, 0 for an
// accepted block and -1 for a refused one.
int32_t capture(yalo::YALOAudioDeviceCore* core, const std::vector<int16_t>& block, size_t channels, uint32_t rate) {
    uint32_t micLevel = 0;
    return core->RecordedDataIsAvailable(block.data(), block.size() / channels, 2 * channels, channels, rate, 0, 0, 0,
                                         false, micLevel);
}

size_t playout(yalo::YALOAudioDeviceCore* core, std::vector<int16_t>* out, size_t channels, uint32_t rate) {
    // The buffer and the count start with values the core is not expected to deliver, so the zeros
    // and the count a test later checks must have been written by the core. One call asks for 10
    // ms: at 48000 Hz in stereo that is 480 frames, or 960 samples.
    out->assign(rate / 100 * channels, 1234);
    size_t written = 99;
    core->NeedMorePlayData(rate / 100, 2 * channels, channels, rate, out->data(), written, nullptr, nullptr);
    return written;
}

// Makes 10 ms of a sine. The caller keeps the phase and hands it to each call, so successive
// blocks join without a jump that would spread the spectrum and disturb the frequency measurement.
// With opposite set, the right channel is the negated left one; for mono the flag has no effect.
std::vector<int16_t> toneBlock(size_t* phase, uint32_t rate, size_t channels, double hz, double amp,
                               bool opposite = false) {
    std::vector<int16_t> b;
    for (size_t i = 0; i < rate / 100; ++i, ++*phase) {
        const auto v = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * static_cast<double>(*phase) / rate));
        b.push_back(v);
        if (channels == 2) b.push_back(opposite ? static_cast<int16_t>(-v) : v);
    }
    return b;
}

TEST_F(VoiceTest, InitAudioSequenceAndEachFailure) {
    yalo::YALOAudioDeviceCore core;
    ASSERT_FALSE(core.startVoiceTest(nullptr, nullptr));
    const char* sequence[] = {"MediaDeviceUtil::initAudio",
                              "MediaDeviceUtil::initAudio m_pAudioDevice Initialized true",
                              "MediaDeviceUtil::initAudio m_pAudioDevice Initialized true",
                              "MediaDeviceUtil::initAudio SetRecordingDevice default",
                              "MediaDeviceUtil::initAudio finished",
                              "MediaDeviceUtil::startVoiceTest initAudio true",
                              "MediaDeviceUtil::startVoiceTest m_audioQueue",
                              "MediaDeviceUtil::startVoiceTest StartRecording"};
    // Each search begins just after the previous hit. This checks the order as well as the
    // presence, and makes the repeated "Initialized true" line match two separate entries.
    int at = 0;
    for (const char* line : sequence) {
        at = log.find(line, at);
        ASSERT_GE(at, 0) << line;
        ++at;
    }
    core.stopVoiceTest();
    EXPECT_TRUE(log.has("MediaDeviceUtil::stopVoiceTest delete m_audioQueue"));

    // Each case sets one fault and names the log line at which the start must give up. An
    // initialized_true_calls of 0 fails the first Initialized check, while 1 lets that one pass
    // and fails the second. The two playout faults end in the same line.
    struct Case {
        const char* text;
        void (*set)(AudioDeviceFaults*);
        bool deviceLeft;  // a device the failed start leaves for the stop
    } cases[] = {
        {"initAudio CreateAudioDeviceModule NULL", [](AudioDeviceFaults* f) { f->create = true; }, false},
        {"initAudio m_pAudioDevice Init Failed", [](AudioDeviceFaults* f) { f->init = true; }, true},
        {"initAudio m_pAudioDevice Initialized false", [](AudioDeviceFaults* f) { f->initialized_true_calls = 0; },
         true},
        {"initAudio PlayoutIsAvailable m_pAudioDevice->Initialized() false",
         [](AudioDeviceFaults* f) { f->initialized_true_calls = 1; }, true},
        {"initAudio RecordingIsAvailable available false",
         [](AudioDeviceFaults* f) { f->recording_unavailable = true; }, true},
        {"initAudio MicrophoneVolumeIsAvailable available false",
         [](AudioDeviceFaults* f) { f->microphone_volume_unavailable = true; }, true},
        {"initAudio InitRecording false", [](AudioDeviceFaults* f) { f->init_recording = true; }, true},
        {"initAudio PlayoutIsAvailable  available false", [](AudioDeviceFaults* f) { f->playout_unavailable = true; },
         true},
        {"initAudio PlayoutIsAvailable  available false", [](AudioDeviceFaults* f) { f->init_playout = true; },
         true},
    };
    // One core serves all the cases, so each one also shows that a failed start followed by a stop
    // leaves the core ready for another start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AudioDeviceFaults faults;
        c.set(&faults);
        webrtc::test::SetAudioDeviceFaults(faults);
        log.clear();
        EXPECT_TRUE(core.startVoiceTest("", nullptr));
        EXPECT_TRUE(log.has(std::string("MediaDeviceUtil::") + c.text));
        EXPECT_FALSE(log.has("MediaDeviceUtil::initAudio finished"));
        EXPECT_TRUE(log.has("MediaDeviceUtil::startVoiceTest finished"));
        // The faults are lifted before the stop, so that only the start runs under them.
        webrtc::test::SetAudioDeviceFaults({});
        core.stopVoiceTest();
        EXPECT_EQ(c.deviceLeft, log.has("MediaDeviceUtil::stopVoiceTest m_pAudioDevice->StopPlayout"));
        // The queue is made only after initAudio has succeeded, so a stop after these failures has
        // none to delete.
        EXPECT_FALSE(log.has("delete m_audioQueue"));
    }
}

TEST_F(VoiceTest, MicrophoneChosenByItsUniqueIdElseTheDefault) {
    ytesting::TempDir dir("voice");
    std::vector<int16_t> silence(1600, 0);
    const std::string wav = dir.file("mic.wav");
    writeWav(wav, silence, 16000, 1);
    ASSERT_TRUE(getYaloAudioDevice()->setCaptureWavFile(wav.c_str()));
    // The ids are compared with their case: the upper-case form of a known id falls back to the
    // default device, as do an empty and a null id. None of these makes the start fail.
    struct Case {
        const char* micId;
        const char* line;
    } cases[] = {
        {"synthetic-mic-file", "SetRecordingDevice 1"},
        {"synthetic-mic-tone", "SetRecordingDevice 0"},
        {"SYNTHETIC-MIC-FILE", "SetRecordingDevice default"},
        {"", "SetRecordingDevice default"},
        {nullptr, "SetRecordingDevice default"},
    };
    yalo::YALOAudioDeviceCore core;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_FALSE(core.startVoiceTest(c.micId, nullptr));
        EXPECT_TRUE(log.has(c.line));
        core.stopVoiceTest();
    }
}

TEST_F(VoiceTest, LevelsOnTheFirstBlockAndEveryTwentieth) {
    yalo::YALOAudioDeviceCore core;
    Levels levels;
    startQuiet(&core, levels.callback());
    std::vector<int16_t> quiet(960, 0);
    auto withPeak = [&](int16_t v) {
        std::vector<int16_t> b = quiet;
        // Index 101 is odd, so the peak sits in the right channel, at frame 50 of the 480. A level
        // taken from the left channel alone would miss it.
        b[101] = v;
        return b;
    };
    // block index -> expected report
    for (int i = 0; i < 61; ++i) {
        std::vector<int16_t> b = quiet;
        if (i == 0) b = withPeak(-32768);
        // The peak of block 25 has to be held until the report at block 40, and then forgotten, or
        // block 60 would show 99 again instead of 50. The expected values fit peak * 100 / 32768
        // cut to a whole number: 32768 gives 100, 32767 gives 99 and 16384 gives 50.
        if (i == 25) b = withPeak(32767);
        if (i == 45) b = withPeak(16384);
        ASSERT_EQ(0, capture(&core, b, 2, 48000));
    }
    EXPECT_EQ((std::vector<int>{100, 0, 99, 50}), levels.all());  // blocks 0, 20, 40, 60
    // An unsupported channel count gives neither audio nor a level.
    std::vector<int16_t> three(480 * 3, 32767);
    // Twenty blocks are enough to reach the next report if refused blocks were counted, so an
    // unchanged number of reports shows that they are not.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(-1, capture(&core, three, 3, 48000));
    EXPECT_EQ(4u, levels.all().size());
    core.stopVoiceTest();
    // A stop and a start keep the block count: the next report is at block 80.
    Levels again;
    startQuiet(&core, again.callback());
    // Blocks 61 to 79 must stay silent. A count that began again at the start would report on the
    // first of them.
    for (int i = 61; i < 80; ++i) capture(&core, quiet, 2, 48000);
    EXPECT_TRUE(again.all().empty());
    capture(&core, quiet, 2, 48000);
    EXPECT_EQ(std::vector<int>{0}, again.all());
}

// Silence until more than 50 blocks are queued, then the microphone's blocks
// in order: the down-mixed, resampled tone comes out at its frequency (its
// level is the noise suppressor's to lower); opposite stereo channels mix to
// silence.
TEST_F(VoiceTest, PlaybackStartsAfterFiftyBlocksWithTheDownMixedTone) {
    struct Case {
        const char* name;
        size_t channels;
        uint32_t rate;
        bool opposite;
    } cases[] = {{"48k stereo", 2, 48000, false}, {"48k opposite", 2, 48000, true}, {"32k mono", 1, 32000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new core for each case begins with an empty queue, so the fifty silent blocks can be
        // counted from zero.
        yalo::YALOAudioDeviceCore core;
        startQuiet(&core, nullptr);
        size_t phase = 0;
        std::vector<int16_t> out;
        // Every round puts a block in and asks for one, but nothing is taken out yet, so the queue
        // holds exactly 50 at the end. The next captured block is the one that starts playback.
        for (int i = 0; i < 50; ++i) {
            capture(&core, toneBlock(&phase, c.rate, c.channels, 1000, 8000, c.opposite), c.channels, c.rate);
            ASSERT_EQ(0u, playout(&core, &out, c.channels, c.rate)) << i;
            for (int16_t v : out) ASSERT_EQ(0, v);
        }
        std::vector<int16_t> played;
        for (int i = 0; i < 20; ++i) {
            capture(&core, toneBlock(&phase, c.rate, c.channels, 1000, 8000, c.opposite), c.channels, c.rate);
            ASSERT_EQ(c.rate / 100, playout(&core, &out, c.channels, c.rate));
            // The channel test is part of the loop condition, so mono output, which has no pairs,
            // skips the comparison.
            for (size_t k = 0; c.channels == 2 && k < out.size(); k += 2) ASSERT_EQ(out[k], out[k + 1]);
            // The first four played blocks are not measured. The other 16 give 7680 samples per
            // channel at 48000 Hz, or 160 ms.
            if (i >= 4) {
                auto left = channel(out, static_cast<int>(c.channels), 0);
                played.insert(played.end(), left.begin(), left.end());
            }
        }
        if (c.opposite) {
            // Exactly zero is expected: v and -v cancel before any later stage sees the signal.
            EXPECT_EQ(0.0, rms(played));
        } else {
            // A loose lower bound, since the tone goes in at an rms of about 5657 (8000 divided by
            // the square root of 2) and may be lowered on the way.
            EXPECT_GT(rms(played), 300);
            EXPECT_NEAR(1000, peakFrequency(played, static_cast<int>(c.rate)), 2);
        }
        core.stopVoiceTest();
    }
}

// The voice test's conversions with the package's push resampler, beside its
// audio processing and the rtc_base queue in this program: 48 kHz stereo
// down-mixed, to 32 kHz mono and back to 48 kHz keeps a tone's frequency and
// level.
TEST(VoiceTestResampling, FortyEightStereoToThirtyTwoMonoAndBack) {
    // The resamplers carry state from one block to the next, so each direction keeps one object
    // for the whole run.
    webrtc::PushResampler<int16_t> down, up;
    ASSERT_EQ(0, down.InitializeIfNeeded(48000, 32000, 1));
    ASSERT_EQ(0, up.InitializeIfNeeded(32000, 48000, 1));
    size_t phase = 0;
    std::vector<int16_t> mono(480), mid(2048), out(2048), result;
    for (int block = 0; block < 60; ++block) {
        auto in = toneBlock(&phase, 48000, 2, 1000, 8000);
        // The sum is formed as int, so two loud samples cannot overflow before the shift halves
        // them.
        for (size_t i = 0; i < 480; ++i) mono[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
        ASSERT_EQ(320, down.Resample(mono.data(), 480, mid.data(), 2048));
        ASSERT_EQ(480, up.Resample(mid.data(), 320, out.data(), 2048));
        // The first ten blocks are left out of the measurement; the remaining 50 give 24000
        // samples.
        if (block >= 10) result.insert(result.end(), out.begin(), out.begin() + 480);
    }
    // 4800 samples at 48000 Hz are 100 ms, which holds 100 whole periods of the tone.
    EXPECT_NEAR(1000, peakFrequency(std::vector<int16_t>(result.begin(), result.begin() + 4800), 48000), 1);
    EXPECT_NEAR(0.0, db(rms(result) / (8000 / std::sqrt(2.0))), 0.5);
}

TEST_F(VoiceTest, RunsOnTheDevicesAndANewStartReplacesTheLevelCallback) {
    yalo::YALOAudioDeviceCore core;
    Levels first, second;
    ASSERT_FALSE(core.startVoiceTest("", first.callback()));
    sleepMs(500);
    // A start during a run returns true and opens nothing anew, yet its callback takes over. The
    // first count is therefore read after this call, and must not have grown by the end.
    ASSERT_TRUE(core.startVoiceTest("", second.callback()));  // already running
    const size_t firstCount = first.all().size();
    sleepMs(700);
    core.stopVoiceTest();
    EXPECT_GE(firstCount, 2u);
    // 8000 * 100 / 32768 is 24.4, reported as 24.
    for (int l : first.all()) EXPECT_EQ(24, l);  // the library's tone: peak 8000
    EXPECT_EQ(firstCount, first.all().size());
    // 700 ms are about 70 blocks, and a report every 20 blocks makes three or four of them. The
    // bounds leave some room for thread timing.
    EXPECT_GE(second.all().size(), 3u);
    EXPECT_LE(second.all().size(), 5u);
}

TEST_F(VoiceTest, EchoCancellerRemovesTheLoopBackEcho) {
    // The microphone: a 200 ms chirp every 3 s; the room returns the speaker
    // 40 ms later at half its level.
    ytesting::TempDir dir("voice-echo");
    std::vector<int16_t> mic(48000 * 3, 0);
    for (int i = 0; i < 9600; ++i) {
        const double t = i / 48000.0;
        const double f = 300 + (3000 - 300) * t / 0.2;
        // The phase of a linear sweep is the mean of the start and the current frequency, times
        // the time. At 0.1 s f is 1650 Hz, the mean 975 Hz, and 97.5 cycles have passed. Using f
        // itself here would sweep twice as fast.
        mic[static_cast<size_t>(i)] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * (300 + f) / 2 * t));
    }
    const std::string micWav = dir.file("mic.wav"), played = dir.file("played.wav");
    writeWav(micWav, mic, 48000, 1);
    IYaloAudioDevice* lib = getYaloAudioDevice();
    ASSERT_TRUE(lib->setCaptureWavFile(micWav.c_str()));
    lib->setCaptureLoopback(40, 0.5f);
    ASSERT_TRUE(lib->setPlayoutWavFile(played.c_str()));
    yalo::YALOAudioDeviceCore core;
    ASSERT_FALSE(core.startVoiceTest("synthetic-mic-file", nullptr));
    sleepMs(9500);
    core.stopVoiceTest();
    // The recording is closed before it is read back below.
    ASSERT_TRUE(lib->setPlayoutWavFile(nullptr));
    auto left = channel(readWavSamples(played), 2, 0);
    // Nine seconds of frames guarantee the three whole periods of 144000 that are demanded further
    // down.
    ASSERT_GT(left.size(), 48000u * 9);
    // Per 3 s period: the loudest 200 ms (the chirp played back) against the
    // rest after it (its echoes: without cancellation each returns at half
    // the level of the one before).
    std::vector<double> drops;
    for (size_t p = 0; p < left.size() / 144000; ++p) {  // every whole 3 s
        std::vector<int16_t> period(left.begin() + static_cast<std::ptrdiff_t>(p * 144000),
                                    left.begin() + static_cast<std::ptrdiff_t>((p + 1) * 144000));
        size_t best = 0;
        double bestEnergy = -1;
        // A 200 ms window moves over the period in steps of 10 ms, and the loudest position is
        // taken as the chirp. The value called energy is an rms. It starts at -1 so that the first
        // window is taken even if it is silent.
        for (size_t s = 0; s + 9600 <= period.size(); s += 480) {
            const double e = rms(std::vector<int16_t>(period.begin() + s, period.begin() + s + 9600));
            if (e > bestEnergy) bestEnergy = e, best = s;
        }
        std::vector<int16_t> rest;
        // A margin of 2400 samples, 50 ms, on each side keeps the chirp's edges out of the rest.
        // With best at 24000, samples 21600 to 36000 are dropped. The margin is added to k, not
        // subtracted from best, because the unsigned difference would wrap for a small best.
        for (size_t k = 0; k < period.size(); ++k)
            if (k + 2400 < best || k > best + 9600 + 2400) rest.push_back(period[k]);
        drops.push_back(db(rms(rest) / bestEnergy));
        std::printf("period %zu: chirp rms %.0f, echo %.1f dB\n", p, bestEnergy, drops.back());
    }
    ASSERT_GE(drops.size(), 3u);
    // Uncancelled, the echoes would hold about a third of the chirp's energy
    // (-5 dB); from the second chirp on they are at least 10 dB below that.
    for (size_t p = 1; p < drops.size(); ++p) EXPECT_LT(drops[p], -15.0) << p;
}

}  // namespace
