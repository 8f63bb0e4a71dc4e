#include "AudioDevTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

struct Listener : IVoiceRecordEvent {
    void onVoiceRecord(const char* path) override { paths.emplace_back(path ? path : "(null)"); }
    std::vector<std::string> paths;
};

class VoiceRecorderTest : public ::testing::Test {
protected:
    // Pushes `blocks` 4096-byte blocks (2048 mono samples at 48 kHz, as the
    // built-in engine delivers them) of a sine; the clock follows the audio.
    void push(int blocks) {
        std::vector<int16_t> pcm(2048);
        for (int b = 0; b < blocks; ++b) {
            for (auto& s : pcm) s = int16_t(9000 * std::sin(2 * M_PI * 440 * double(pushed++) / 48000));
            int bytes = 4096;
            int64_t capture = 0;
            EXPECT_EQ(rec.pushAudioData(pcm.data(), bytes, capture), 0);
            clockMs += 2048 * 1000 / 48000;
        }
    }

    ytesting::TempDir dir{"voicerec"};
    uint32_t clockMs = 4000000000u;  // close to the 32-bit wrap
    long pushed = 0;
    LogCapture log;
    Listener listener;
    AudioDevTest rec{[this] { return clockMs; }};
    int rate = 48000, channels = 1, bitrate = 32;
};

TEST_F(VoiceRecorderTest, RecordsWholeBlocksIntoAPlayableM4a) {
    const std::string path = dir.file("voice.m4a");
    rec.startConvert(path.c_str(), rate, channels, bitrate, &listener);
    ASSERT_TRUE(rec.started());
    // A second start is refused and the first recording goes on.
    rec.startConvert(dir.file("other.m4a").c_str(), rate, channels, bitrate, &listener);
    EXPECT_TRUE(log.has("OpustoM4aOpustoM4aconvert thread is running"));
    EXPECT_EQ(listener.paths, std::vector<std::string>{""});

    push(70);  // 143 360 samples, 2.99 s
    // Let the encoder drain the queue before stopping (blocks still queued at
    // stop are dropped by design).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.pendingBlocks() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    rec.stopConvert();
    EXPECT_EQ(listener.paths, (std::vector<std::string>{"", path}));
    int bytes = 4096;
    int64_t capture = 0;
    std::vector<int16_t> late(2048);
    rec.pushAudioData(late.data(), bytes, capture);  // after the stop: ignored
    EXPECT_EQ(ytesting::listDir(dir.path()), std::vector<std::string>{"voice.m4a"});

    const auto a = ytesting::probeStream(path, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(ytesting::decodeErrors(path), "");
    const std::string raw = dir.file("decoded.raw");
    ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", path, "-f", "s16le", "-ac", "1", raw}), 0);
    const long decoded = long(ytesting::readFile(raw).size() / 2);
    EXPECT_NEAR(double(decoded), double(pushed), 1024.0) << "decoded " << decoded << " of " << pushed;
}

TEST_F(VoiceRecorderTest, FailedStartsTellAnEmptyPathAndLeaveNoFile) {
    rec.startConvert(dir.file("missing/voice.m4a").c_str(), rate, channels, bitrate, &listener);
    EXPECT_TRUE(log.has("OpustoM4a::startConvert create mp4 file failed"));
    EXPECT_FALSE(rec.started());
    push(3);  // ignored while idle
    rec.stopConvert();
    EXPECT_TRUE(log.has("AudioDevTest thread is not running"));
    EXPECT_EQ(listener.paths, std::vector<std::string>{""});

    int badChannels = 3;
    rec.startConvert(dir.file("bad.m4a").c_str(), rate, badChannels, bitrate, &listener);
    EXPECT_FALSE(rec.started());
    EXPECT_EQ(listener.paths, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(ytesting::listDir(dir.path()).empty()) << "an aborted start removes its file";
}

TEST_F(VoiceRecorderTest, StopWhileWaitingReturnsPromptly) {
    const std::string path = dir.file("idle.m4a");
    rec.startConvert(path.c_str(), rate, channels, bitrate, nullptr);
    ASSERT_TRUE(rec.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    rec.stopConvert();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(log.has("audio encode thread has quit"));
}

}  // namespace

namespace {

// An AAC encoder that only notes the stamps it is given.
struct StampEncoder : yalo::IYaloAudioEncoder {
    std::mutex mu;
    std::vector<int> stamps;
    int setBitrate(int) override { return 0; }
    void setPacketLossPercent(int) override {}
    void encode(yalo::AudioFrame*, int ts) override {
        std::lock_guard<std::mutex> l(mu);
        stamps.push_back(ts);
    }
    bool init(yalo::AudioEncoderCallback*, int) override { return true; }
    void enableFec(bool) override {}
    void stop() override {}
};

struct StampCodec : yalo::IYaloMediaCodec {
    StampEncoder* encoder = nullptr;
    yalo::IYaloVideoEncoder* createVideoEncoder(int) override { return nullptr; }
    yalo::IYaloVideoDecoder* createVideoDecoder(int) override { return nullptr; }
    yalo::IYaloAudioEncoder* createAudioEncoder(int) override { return encoder = new StampEncoder(); }
    yalo::IYaloAudioDecoder* createAudioDecoder(int) override { return nullptr; }
    void setLogHook(yalo::YaloCodecLogHook) override {}
};

}  // namespace

TEST(VoiceRecorderStamps, BlocksAreStampedFromTheFirstAcrossTheClockWrap) {
    ytesting::TempDir dir("voicestamps");
    uint32_t clockMs = 4294967000u;  // wraps after the eighth block
    StampCodec codec;
    Listener listener;
    AudioDevTest rec([&] { return clockMs; }, [&] { return &codec; });
    int rate = 48000, channels = 1, bitrate = 32;
    rec.startConvert(dir.file("stamps.m4a").c_str(), rate, channels, bitrate, &listener);
    ASSERT_TRUE(rec.started());
    std::vector<int16_t> pcm(2048);
    std::vector<int> expected;
    for (int b = 0; b < 12; ++b) {
        int bytes = 4096;
        int64_t capture = 0;
        rec.pushAudioData(pcm.data(), bytes, capture);
        expected.push_back(b * 42);
        clockMs += 42;
    }
    // A block leaves the queue before the encoder has it: wait for the
    // encoder's stamps themselves.
    ASSERT_NE(codec.encoder, nullptr);
    auto encoded = [&] {
        std::lock_guard<std::mutex> l(codec.encoder->mu);
        return codec.encoder->stamps.size();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (encoded() < expected.size() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard<std::mutex> l(codec.encoder->mu);
        EXPECT_EQ(codec.encoder->stamps, expected);
    }
    rec.stopConvert();
}

// Stops that come right after the start, while the encode thread has found
// nothing queued and waits for the queue's lock behind callers that keep
// asking about the recorder. Every stop ends the thread; a lost wake-up would
// leave a stop joining it for good, so the cycles run under a time-out (the
// recorder is left behind, not destroyed, when they hang).
TEST(VoiceRecorderStop, EveryStopEndsTheEncodeThread) {
    // What the recorder and the cycling thread use lives on the heap, so a
    // hung cycle left behind never touches this frame once the test ends.
    struct Shared {
        ytesting::TempDir dir{"voicestop"};
        StampCodec codec;
        std::atomic<int> cycles{0};
    };
    auto* shared = new Shared;
    auto* rec = new AudioDevTest([] { return 0u; }, [shared] { return &shared->codec; });
    std::atomic<bool> asking{true};
    constexpr int kCycles = 3000;
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i)
        askers.emplace_back([&] {
            while (asking) (void)rec->pendingBlocks();
        });
    std::thread cycler([shared, rec] {
        const std::string path = shared->dir.file("cycle.m4a");
        int rate = 48000, channels = 1, bitrate = 32;
        for (int i = 0; i < kCycles; ++i) {
            rec->startConvert(path.c_str(), rate, channels, bitrate, nullptr);
            rec->stopConvert();
            ++shared->cycles;
        }
    });
    // A cycle takes about a millisecond; one that has not ended in 10 s hangs.
    std::atomic<int>& cycles = shared->cycles;
    for (int seen = -1; cycles < kCycles && seen != cycles;) {
        seen = cycles;
        for (int i = 0; i < 1000 && cycles == seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    asking = false;
    for (auto& t : askers) t.join();
    if (cycles < kCycles) {
        cycler.detach();
        FAIL() << "the stop of cycle " << cycles << " is still joining the encode thread";
    }
    cycler.join();
    delete rec;
    delete shared;
}
