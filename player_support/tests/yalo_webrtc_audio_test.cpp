// The real-time microphone test over the audio device module's synthetic
// devices: its set-up and each failure, the block path between the two device
// threads (driven by hand while the devices deliver nothing), and a real run.
#include <gtest/gtest.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "rtc_base/bufferqueue.h"
#include "yalo_player_interface.h"
#include "yalo_webrtc_audio.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;
using webrtc::test::AudioDeviceFaults;
using Clock = std::chrono::steady_clock;

class Events : public IYALODeviceEvent {
public:
    void OnDeviceRecord(int context) override { add("record", context); }
    void OnDeviceRecordFinished(int context, int code) override { add("recordFinished " + std::to_string(code), context); }
    void OnDevicePlay(int context) override { add("play", context); }
    void OnDevicePlayFinished(int context, int code) override { add("playFinished " + std::to_string(code), context); }
    void OnDeviceFinished(int context, int code) override { add("finished " + std::to_string(code), context); }
    void OnDeviceVolumn(int context, int level) override {
        std::lock_guard<std::mutex> l(mu_);
        EXPECT_EQ(context, 0);
        levels.push_back(level);
        levelTimes.push_back(Clock::now());
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(mu_);
        return events_;
    }
    size_t levelCount() {
        std::lock_guard<std::mutex> l(mu_);
        return levels.size();
    }
    std::vector<int> levels;
    std::vector<Clock::time_point> levelTimes;

private:
    void add(const std::string& e, int context) {
        std::lock_guard<std::mutex> l(mu_);
        EXPECT_EQ(context, 0);
        events_.push_back(e);
    }
    std::mutex mu_;
    std::vector<std::string> events_;
};

// Controls whose noise-suppression steps can fail.
class Controls : public yalo::voice::ProcessingControls {
public:
    Controls(std::unique_ptr<yalo::voice::ProcessingControls> inner, int failStep)
        : inner_(std::move(inner)), failStep_(failStep) {}
    int enableNoiseSuppression(bool on) override { return failStep_ == 1 ? -1 : inner_->enableNoiseSuppression(on); }
    int setNoiseSuppressionLevel(int level) override {
        return failStep_ == 2 ? -1 : inner_->setNoiseSuppressionLevel(level);
    }
    int enableEchoCancellation(bool on) override { return inner_->enableEchoCancellation(on); }
    int enableHighPassFilter(bool on) override { return inner_->enableHighPassFilter(on); }
    int enableGainControl(bool on) override { return inner_->enableGainControl(on); }
    int setEchoSuppressionLevel(int level) override { return inner_->setEchoSuppressionLevel(level); }
    int initialize() override { return inner_->initialize(); }

private:
    std::unique_ptr<yalo::voice::ProcessingControls> inner_;
    int failStep_;
};

class RealMicTest : public ::testing::Test {
protected:
    RealMicTest() {
        YALOWebrtcAudio::Options options;
        options.controls = [this](webrtc::AudioProcessing* apm) {
            return std::unique_ptr<yalo::voice::ProcessingControls>(
                new Controls(yalo::voice::controlsOf(apm), failStep_));
        };
        options.clockMs = [this] { return now_.load(); };
        mic_ = std::make_unique<YALOWebrtcAudio>(std::move(options));
    }
    void TearDown() override {
        mic_.reset();
        webrtc::test::SetAudioDeviceFaults({});
        getYaloAudioDevice()->release();
    }
    // A started test whose devices deliver nothing: the test drives both paths.
    void startQuiet(IYALODeviceEvent* sink) {
        AudioDeviceFaults faults;
        faults.recording_error = true;
        faults.playout_error = true;
        webrtc::test::SetAudioDeviceFaults(faults);
        ASSERT_EQ(mic_->startRealMic(sink), 0);
    }
    int32_t capture(const std::vector<int16_t>& block, size_t channels, uint32_t rate) {
        uint32_t level = 0;
        return mic_->RecordedDataIsAvailable(block.data(), block.size() / channels, 2 * channels, channels, rate, 0, 0,
                                             0, false, level);
    }
    size_t playout(std::vector<int16_t>* out, size_t channels = 1, uint32_t rate = 48000) {
        out->assign(rate / 100 * channels, 1234);
        size_t written = 99;
        mic_->NeedMorePlayData(rate / 100, 2 * channels, channels, rate, out->data(), written, nullptr, nullptr);
        return written;
    }
    static std::vector<int16_t> tone(size_t* phase, uint32_t rate, size_t channels, double amp = 12000) {
        std::vector<int16_t> b;
        for (size_t i = 0; i < rate / 100; ++i, ++*phase) {
            const auto v = static_cast<int16_t>(amp * std::sin(2 * M_PI * 440 * static_cast<double>(*phase) / rate));
            for (size_t c = 0; c < channels; ++c) b.push_back(v);
        }
        return b;
    }

    std::atomic<int64_t> now_{1000};
    int failStep_ = 0;
    std::unique_ptr<YALOWebrtcAudio> mic_;
};

TEST_F(RealMicTest, SetsUpTheProcessingAndRefusesASecondStart) {
    Events first, second;
    startQuiet(&first);
    webrtc::AudioProcessing* apm = mic_->processing();
    ASSERT_NE(apm, nullptr);
    EXPECT_TRUE(apm->noise_suppression()->is_enabled());
    EXPECT_EQ(apm->noise_suppression()->level(), webrtc::NoiseSuppression::kVeryHigh);
    EXPECT_TRUE(apm->echo_cancellation()->is_enabled());
    EXPECT_EQ(apm->echo_cancellation()->suppression_level(), webrtc::EchoCancellation::kHighSuppression);
    EXPECT_TRUE(apm->high_pass_filter()->is_enabled());
    EXPECT_FALSE(apm->gain_control()->is_enabled());
    EXPECT_EQ(first.all(), std::vector<std::string>{"record"});

    EXPECT_EQ(mic_->startRealMic(&second), kRealMicRunning);
    EXPECT_EQ(mic_->sink(), &first) << "the running test's sink was replaced";
    EXPECT_TRUE(second.all().empty());

    EXPECT_EQ(mic_->setVolumn(-1), kRealMicBadVolume);
    EXPECT_EQ(mic_->setVolumn(101), kRealMicBadVolume);
    EXPECT_EQ(mic_->getVolumn(), 100);
    EXPECT_EQ(mic_->setVolumn(0), 0);
    EXPECT_EQ(mic_->getVolumn(), 0);

    EXPECT_EQ(mic_->stopRealMic(), 0);
    EXPECT_EQ(mic_->queue(), nullptr);
    EXPECT_EQ(mic_->stopRealMic(), 0);  // idle: nothing, no event
    EXPECT_EQ(first.all(), (std::vector<std::string>{"record", "finished 0"}));
    // The sink stays for the next start.
    ASSERT_EQ(mic_->startRealMic(&second), 0);
    EXPECT_EQ(second.all(), std::vector<std::string>{"record"});
    mic_->stopRealMic();
}

TEST_F(RealMicTest, EveryQueuedBlockIs10msAt16kHzMono) {
    Events ev;
    startQuiet(&ev);
    size_t phase = 0;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(capture(tone(&phase, 44100, 1), 1, 44100), 0);
    std::vector<int16_t> three(480 * 3, 100);
    EXPECT_EQ(capture(three, 3, 48000), -1);
    EXPECT_EQ(mic_->blockCount(), 21);
    rtc::BufferQueue* queue = mic_->queue();
    ASSERT_EQ(queue->size(), 20u);
    for (int i = 0; i < 20; ++i) {
        char block[1080];
        size_t read = 0;
        ASSERT_TRUE(queue->ReadFront(block, sizeof block, &read));
        EXPECT_EQ(read, 320u);
    }
    mic_->stopRealMic();
}

TEST_F(RealMicTest, PlaysAfterFiftyBlocksWithLevelsEvery200ms) {
    Events ev;
    startQuiet(&ev);
    size_t phase = 0;
    std::vector<int16_t> out;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);
    EXPECT_EQ(playout(&out), 0u);
    EXPECT_EQ(out, std::vector<int16_t>(480, 0));
    EXPECT_EQ(ev.levelCount(), 0u);

    ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);  // 51 queued
    EXPECT_EQ(playout(&out), 480u);
    ASSERT_EQ(ev.levelCount(), 1u);  // (the first block is the resampler's lead-in: quiet)
    // Further blocks within 200 ms report nothing; the first one after does.
    for (int step = 0; step < 4; ++step) {
        now_ += 50;
        ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);
        playout(&out);
    }
    EXPECT_EQ(ev.levelCount(), 1u);
    now_ += 1;
    ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);
    playout(&out, 2);  // a stereo request gets the block in both channels
    for (size_t i = 0; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
    ASSERT_EQ(ev.levelCount(), 2u);
    EXPECT_GT(ev.levels[1], 0);

    // Volume 0: silence played and reported as silence.
    ASSERT_EQ(mic_->setVolumn(0), 0);
    now_ += 500;
    ASSERT_EQ(capture(tone(&phase, 48000, 2), 2, 48000), 0);
    EXPECT_EQ(playout(&out), 480u);
    EXPECT_EQ(out, std::vector<int16_t>(480, 0));
    ASSERT_EQ(ev.levelCount(), 3u);
    const std::vector<unsigned char> silence(960, 0);
    EXPECT_EQ(ev.levels[2], yalo_player_interface::pcm_db_count(silence.data(), 960));
    mic_->stopRealMic();
}

TEST_F(RealMicTest, EachFailureHasItsCodeAndLeavesTheObjectRestartable) {
    struct Case {
        const char* name;
        void (*set)(AudioDeviceFaults*);
        int failStep;
        int code;
    } cases[] = {
        {"noise suppression", nullptr, 1, kRealMicNoiseSuppression},
        {"noise level", nullptr, 2, kRealMicNoiseLevel},
        {"create", [](AudioDeviceFaults* f) { f->create = true; }, 0, kRealMicNoDeviceModule},
        {"init", [](AudioDeviceFaults* f) { f->init = true; }, 0, kRealMicInitFailed},
        {"initialised", [](AudioDeviceFaults* f) { f->initialized_true_calls = 0; }, 0, kRealMicNotInitialized},
        {"initialised after registering", [](AudioDeviceFaults* f) { f->initialized_true_calls = 1; }, 0,
         kRealMicNotInitialized},
        {"recording", [](AudioDeviceFaults* f) { f->recording_unavailable = true; }, 0, kRealMicNoRecording},
        {"mic volume", [](AudioDeviceFaults* f) { f->microphone_volume_unavailable = true; }, 0, kRealMicNoMicVolume},
        {"init recording", [](AudioDeviceFaults* f) { f->init_recording = true; }, 0, kRealMicInitRecording},
        {"playout", [](AudioDeviceFaults* f) { f->playout_unavailable = true; }, 0, kRealMicNoPlayout},
        {"init playout", [](AudioDeviceFaults* f) { f->init_playout = true; }, 0, kRealMicInitPlayout},
        {"start recording", [](AudioDeviceFaults* f) { f->start_recording = true; }, 0, kRealMicStartRecording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDeviceFaults faults;
        if (c.set) c.set(&faults);
        webrtc::test::SetAudioDeviceFaults(faults);
        failStep_ = c.failStep;
        Events ev;
        EXPECT_EQ(mic_->startRealMic(&ev), c.code);
        EXPECT_EQ(mic_->queue(), nullptr);
        // The start is reported after a failed set-up, not after a failed
        // start of the recording.
        EXPECT_EQ(ev.all(), c.code == kRealMicStartRecording ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"record"});

        webrtc::test::SetAudioDeviceFaults({});
        failStep_ = 0;
        Events again;
        EXPECT_EQ(mic_->startRealMic(&again), 0);
        EXPECT_NE(mic_->queue(), nullptr);
        EXPECT_EQ(mic_->stopRealMic(), 0);
    }
}

TEST_F(RealMicTest, RunsOnTheSyntheticDevices) {
    YALOWebrtcAudio mic;  // the real clock
    Events ev;
    const auto started = Clock::now();
    ASSERT_EQ(mic.startRealMic(&ev), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(mic.stopRealMic(), 0);
    EXPECT_EQ(ev.all(), (std::vector<std::string>{"record", "finished 0"}));
    ASSERT_GE(ev.levelTimes.size(), 5u);
    EXPECT_LE(ev.levelTimes.size(), 9u);
    EXPECT_GE(ev.levelTimes[0] - started, 450ms) << "played before 50 blocks waited";
    for (size_t i = 1; i < ev.levelTimes.size(); ++i) EXPECT_GT(ev.levelTimes[i] - ev.levelTimes[i - 1], 199ms);
    int loud = 0;
    for (int level : ev.levels) loud += level > 30;
    EXPECT_GE(loud, 3) << "the synthetic microphone's tone was not played back";
}

}  // namespace
