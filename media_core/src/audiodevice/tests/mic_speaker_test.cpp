// The microphone and speaker tests over the synthetic devices of the audio
// device library, checked with LAME's own tools and ffprobe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MyAudioDevice.h"
#include "YaloAudioDevice.h"
#include "audio_test_support.h"
#include "log_capture.h"
#include "engine_room_config.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace yalo_audio_test;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Handler : public yalo::SoundEventHandler {
public:
    void onSoundLevel(int32_t source, float level) override {
        {
            std::lock_guard<std::mutex> l(mu);
            (source == 0 ? micLevels : spkLevels).push_back(level);
        }
        if (source == 0 && blockMic) {
            std::unique_lock<std::mutex> l(mu);
            micBlocked = true;
            cv.notify_all();
            cv.wait_for(l, std::chrono::seconds(5), [&] { return !blockMic; });
        }
    }
    void onAudioPlayEnd() override { ++ends; }
    size_t count(int source) {
        std::lock_guard<std::mutex> l(mu);
        return (source == 0 ? micLevels : spkLevels).size();
    }
    void reset() {
        std::lock_guard<std::mutex> l(mu);
        micLevels.clear();
        spkLevels.clear();
        ends = 0;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<float> micLevels, spkLevels;
    std::atomic<int> ends{0};
    bool blockMic = false, micBlocked = false;
};

struct Delivery {
    int code, rate, channels, length;
};

class Collector {
public:
    yalo::MicDataCallback callback() {
        return [this](int code, int rate, int channels, char* data, int length) {
            std::lock_guard<std::mutex> l(mu);
            deliveries.push_back({code, rate, channels, length});
            if (data && length > 0) bytes.append(data, static_cast<size_t>(length));
        };
    }
    std::vector<Delivery> all() {
        std::lock_guard<std::mutex> l(mu);
        return deliveries;
    }
    bool waitFor(int code, int ms = 2000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            for (const auto& d : all())
                if (d.code == code) return true;
            sleepMs(10);
        }
        return false;
    }
    std::mutex mu;
    std::vector<Delivery> deliveries;
    std::string bytes;
};

class MicSpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = yalo::GetMyAudioDevice();
        yalo::RoomConfig& cfg = yalo::engineRoomConfig();
        cfg.micId.clear();
        cfg.spkId.clear();
        cfg.soundEventHandler = &handler;
        // the microphone format of the recordings
        dev->startMicTest(16000, 2, 0, nullptr, true);
        dev->stopMicTest();
    }
    void TearDown() override {
        dev->stopMicTest();
        dev->stopRecordAudio();
        dev->stopSpkTest(true);
        dev->setStopWaitLimitMs(3000);
        yalo::engineRoomConfig().soundEventHandler = nullptr;
        getYaloAudioDevice()->setPlayoutWavFile(nullptr);
        getYaloAudioDevice()->release();
    }
    // A stereo 44.1 kHz 1 kHz tone made into an MP3 by the lame program.
    std::string makeMp3(double seconds) {
        std::vector<int16_t> pcm;
        for (int i = 0; i < static_cast<int>(44100 * seconds); ++i) {
            const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
            pcm.push_back(v);
            pcm.push_back(v);
        }
        const std::string wav = dir.file("tone.wav"), mp3 = dir.file("tone.mp3");
        writeWav(wav, pcm, 44100, 2);
        auto r = ytesting::runTool("lame", {"--quiet", "-b", "64", wav, mp3});
        EXPECT_EQ(0, r.status) << r.output;
        return mp3;
    }
    yalo::MyAudioDevice* dev = nullptr;
    Handler handler;
    ytesting::TempDir dir{"mic-spk"};
};

double probeNumber(const std::string& probe, const std::string& key) {
    const size_t at = probe.find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + key.size() + 2);
}

TEST_F(MicSpeakerTest, MicTestHandsOverExactlyTheSamplesReadAndReportsItsFailures) {
    Collector pcm;
    ASSERT_TRUE(dev->startMicTest(16000, 2, 0, pcm.callback(), false));
    // A second start while it runs: -5005, and the first goes on.
    Collector second;
    EXPECT_FALSE(dev->startMicTest(16000, 2, 0, second.callback(), false));
    ASSERT_EQ(1u, second.all().size());
    EXPECT_EQ(yalo::kMicTestMicBusy, second.all()[0].code);
    // The second start replaced the callback: the data now goes there.
    const auto t0 = Clock::now();
    sleepMs(600);
    dev->stopMicTest();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long total = 0;
    bool shortRead = false;
    for (const auto& d : second.all()) {
        if (d.code != 0) continue;
        EXPECT_EQ(0, d.length % 4);
        EXPECT_LE(d.length, 4096);
        shortRead = shortRead || d.length < 4096;
        total += d.length;
    }
    // 16 kHz stereo at real-time pace: what was captured, no more.
    EXPECT_TRUE(shortRead);
    EXPECT_LE(total, static_cast<long>((secs + 0.1) * 16000 * 4));
    EXPECT_GE(total, static_cast<long>((secs - 0.2) * 16000 * 4));

    struct Case {
        const char* name;
        const char* micId;
        int channels, mode;
        bool started;
        int code;
    } cases[] = {
        {"no such microphone", "no-such-mic", 2, 0, false, yalo::kMicTestDeviceInitFailed},
        {"stream start fails", "no-such-mic", 2, 2, false, yalo::kMicTestStreamStartFailed},
        {"no record source", "", 3, 0, true, yalo::kMicTestNoRecordSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yalo::engineRoomConfig().micId = c.micId;
        Collector out;
        EXPECT_EQ(c.started, dev->startMicTest(16000, c.channels, c.mode, out.callback(), false));
        EXPECT_TRUE(out.waitFor(c.code));
        dev->stopMicTest();
    }
}

TEST_F(MicSpeakerTest, TenSecondRecordingGivesItsDurationAndAPlayableMp3) {
    LogCapture log;
    const std::string mp3 = dir.file("rec.mp3");
    ASSERT_TRUE(dev->startRecordAudio(false, mp3));
    const auto t0 = Clock::now();
    sleepMs(10150);
    const size_t levels = handler.count(0);
    const double untilStop = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(10, dev->stopRecordAudio());
    // The capture ends somewhere inside the stop, which a loaded machine makes slow.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // one microphone level every 200 ms or so
    EXPECT_GE(levels, 35u);
    EXPECT_LE(levels, 51u);
    for (float l : handler.micLevels) EXPECT_TRUE(l > 60 && l <= 100) << l;  // the library's tone
    EXPECT_TRUE(log.has("decode samplerate:16000"));

    const std::string probe = ytesting::ffprobe(mp3);
    EXPECT_NE(std::string::npos, probe.find("codec_name=mp3")) << probe;
    EXPECT_EQ(16000, probeNumber(probe, "sample_rate"));
    EXPECT_EQ(2, probeNumber(probe, "channels"));
    // all of it, the encoder's last frames included
    EXPECT_GE(probeNumber(probe, "duration"), untilStop - 0.15) << probe;
    EXPECT_LE(probeNumber(probe, "duration"), secs + 0.15) << probe;

    const std::string wav = dir.file("rec.wav");
    auto r = ytesting::runTool("lame", {"--quiet", "--decode", mp3, wav});
    ASSERT_EQ(0, r.status) << r.output;
    auto left = channel(readWavSamples(wav), 2, 0);
    ASSERT_GT(left.size(), 16000u * 9);
    std::vector<int16_t> middle(left.begin() + 80000, left.begin() + 81600);
    EXPECT_NEAR(440, peakFrequency(middle, 16000), 3);
}

TEST_F(MicSpeakerTest, StreamModeDeliversMp3AndLeavesFileRecordingToFiles) {
    Collector stream;
    ASSERT_TRUE(dev->startMicTest(16000, 2, 2, stream.callback(), false));
    sleepMs(1500);
    dev->stopMicTest();
    const std::string streamed = dir.write("stream.mp3", stream.bytes);
    ASSERT_GT(stream.bytes.size(), 4000u);
    for (const auto& d : stream.all()) EXPECT_EQ(0, d.code);
    const std::string wav = dir.file("stream.wav");
    auto r = ytesting::runTool("lame", {"--quiet", "--decode", streamed, wav});
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_GT(readWavSamples(wav).size(), 16000u * 2);  // more than a second

    // A file recording after the stream test writes its file.
    const std::string mp3 = dir.file("after.mp3");
    ASSERT_TRUE(dev->startRecordAudio(false, mp3));
    sleepMs(1300);
    EXPECT_EQ(1, dev->stopRecordAudio());
    EXPECT_GT(ytesting::readFile(mp3).size(), 4000u);
    // Nothing recording: -1; a recording with no file: -1.
    EXPECT_EQ(-1, dev->stopRecordAudio());
    ASSERT_TRUE(dev->startRecordAudio(true, ""));
    sleepMs(100);
    EXPECT_EQ(-1, dev->stopRecordAudio());
}

TEST_F(MicSpeakerTest, StopGivesUpWaitingForAStuckRecordingThread) {
    dev->setStopWaitLimitMs(300);
    handler.blockMic = true;
    ASSERT_TRUE(dev->startRecordAudio(false, dir.file("stuck.mp3")));
    {
        std::unique_lock<std::mutex> l(handler.mu);
        ASSERT_TRUE(handler.cv.wait_for(l, std::chrono::seconds(3), [&] { return handler.micBlocked; }));
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, dev->stopRecordAudio());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    {
        std::lock_guard<std::mutex> l(handler.mu);
        handler.blockMic = false;
    }
    handler.cv.notify_all();
    // The next recording starts after the stuck one has ended.
    dev->setStopWaitLimitMs(3000);
    ASSERT_TRUE(dev->startRecordAudio(false, dir.file("next.mp3")));
    sleepMs(1100);
    EXPECT_EQ(1, dev->stopRecordAudio());
}

TEST_F(MicSpeakerTest, SpeakerTestPlaysTheFileKeepsItsBacklogAndReportsTheEndOnce) {
    const std::string mp3 = makeMp3(1.5);
    const std::string played = dir.file("played.wav");
    ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(played.c_str()));
    EXPECT_FALSE(dev->startSpkTest(dir.file("missing.mp3"), false));

    ASSERT_TRUE(dev->startSpkTest(mp3, false));
    EXPECT_FALSE(dev->startSpkTest(mp3, false));  // already playing
    std::vector<int> backlog;
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(4)) {
        const int ms = dev->spkBufferedMs();
        if (ms < 0) break;  // stopped by itself at the end
        backlog.push_back(ms);
        sleepMs(10);
    }
    const double playedFor = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(1, handler.ends.load());
    EXPECT_EQ(-1, dev->spkBufferedMs());
    EXPECT_NEAR(1.5, playedFor, 0.4);
    // Between the first 200 ms and the last 700 ms (the file's end drains it)
    // the backlog stays between 20 and 500 ms (plus the block just written).
    ASSERT_GT(backlog.size(), 100u);
    for (size_t i = 20; i + 70 < backlog.size(); ++i) {
        EXPECT_GE(backlog[i], 20) << i;
        EXPECT_LE(backlog[i], 520) << i;
    }
    // a speaker level every 200 ms or so
    EXPECT_GE(handler.count(1), 4u);
    EXPECT_LE(handler.count(1), 9u);
    ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(nullptr));
    auto left = channel(readWavSamples(played), 2, 0);
    ASSERT_GT(left.size(), 48000u);
    std::vector<int16_t> middle(left.begin() + 24000, left.begin() + 28800);
    EXPECT_NEAR(1000, peakFrequency(middle, 48000), 3);

    // Looping: no end, past the file's length, until stopped.
    handler.reset();
    ASSERT_TRUE(dev->startSpkTest(mp3, true));
    sleepMs(2500);
    EXPECT_GE(dev->spkBufferedMs(), 20);
    EXPECT_EQ(0, handler.ends.load());
    dev->stopSpkTest(true);
    EXPECT_EQ(-1, dev->spkBufferedMs());
    EXPECT_EQ(0, handler.ends.load());
}

TEST_F(MicSpeakerTest, SwitchSpeakerRestartsThePlayback) {
    const std::string mp3 = makeMp3(1.0);
    ASSERT_TRUE(dev->startSpkTest(mp3, true));
    sleepMs(300);
    LogCapture log;
    dev->switchSpeaker("synthetic-speaker");
    // stopped, started again on the same file, then the device chosen
    const int stop = log.find("MyAudioDevice::stopSpkTest");
    const int start = log.find("MyAudioDevice::startSpkTest", stop);
    ASSERT_GE(stop, 0);
    ASSERT_GT(start, stop);
    EXPECT_GT(log.find("MyAudioDevice::switchSpeaker end", start), start);
    sleepMs(300);
    EXPECT_GE(dev->spkBufferedMs(), 200);
    EXPECT_EQ(0, handler.ends.load());
    dev->stopSpkTest(true);
    log.clear();
    dev->switchSpeaker("synthetic-speaker");  // not playing: only the device changes
    EXPECT_EQ(-1, log.find("MyAudioDevice::startSpkTest"));
    EXPECT_EQ(-1, dev->spkBufferedMs());
}

}  // namespace
