// The synthetic microphone and speaker of the audio device library: real-time
// pace, WAV in and out (checked with ffprobe), device lists, mute and volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "platform_os/audio_endpoints.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/vtable.h"

namespace {

using Clock = std::chrono::steady_clock;

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = getYaloAudioDevice();
        ASSERT_NE(dev, nullptr);
        ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    }
    void TearDown() override {
        dev->setMute(kYaloMicrophone, false);
        dev->setVolume(kYaloMicrophone, 100);
        dev->setCaptureWavFile(nullptr);
        dev->release();
    }
    IYaloAudioDevice* dev = nullptr;
};

int peak(const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t v : s) p = std::max(p, std::abs(int(v)));
    return p;
}

// Reads for `ms` milliseconds, polling every 2 ms; returns every non-empty read.
std::vector<std::vector<int16_t>> capture(IYaloAudioRecordSource* src, int wanted, int ms) {
    std::vector<std::vector<int16_t>> reads;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<int16_t> buf(static_cast<size_t>(wanted));
    while (Clock::now() < end) {
        int n = src->read(buf.data(), wanted);
        if (n > 0) reads.emplace_back(buf.begin(), buf.begin() + n);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return reads;
}

}  // namespace

TEST_F(AudioDeviceTest, SyntheticMicrophoneDeliversTenMsBlocksAtRealTimePace) {
    IYaloAudioRecordSource* src = dev->newRecordAudioSource(2, 48000);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->channels(), 2);
    auto t0 = Clock::now();
    auto reads = capture(src, 960, 400);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    size_t blocks = 0;
    for (const auto& r : reads) {
        EXPECT_EQ(r.size() % 960, 0u);  // whole 10 ms blocks
        blocks += r.size() / 960;
    }
    EXPECT_NEAR(double(blocks), ms / 10.0, 3.0);
    EXPECT_GE(reads.size(), blocks / 2);  // polled often, most reads bring one block
    EXPECT_GT(peak(reads.back()), 7000);                     // the tone
    // a slow reader gets what was captured meanwhile, in one go
    auto s0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(55));
    std::vector<int16_t> big(48000);
    int n = src->read(big.data(), int(big.size()));
    auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s0).count();
    EXPECT_GE(n, 960 * 5);
    EXPECT_LE(n, 960 * int(slept / 10 + 2));  // a loaded machine may oversleep
    EXPECT_EQ(n % 960, 0);
    EXPECT_EQ(src->read(big.data(), 1), 0);  // less than one frame wanted

    dev->setVolume(kYaloMicrophone, 50);
    auto half = capture(src, 960, 30);
    ASSERT_FALSE(half.empty());
    EXPECT_NEAR(peak(half.back()), 4000, 300);
    dev->setMute(kYaloMicrophone, true);
    EXPECT_TRUE(dev->getMute(kYaloMicrophone));
    auto muted = capture(src, 960, 30);
    ASSERT_FALSE(muted.empty());
    EXPECT_EQ(peak(muted.back()), 0);
    dev->deleteRecordAudioSource(src);

    EXPECT_EQ(dev->newRecordAudioSource(3, 48000), nullptr);
    EXPECT_EQ(dev->newRecordAudioSource(1, 100), nullptr);
}

TEST_F(AudioDeviceTest, PlayoutDrainsAtRealTimePaceAndWritesWav) {
    ytesting::TempDir dir("audio");
    const std::string wav = dir.file("out.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));
    const auto created = Clock::now();  // the playout clock starts with the first sink
    IYaloAudioRenderSink* sink = dev->newRenderAudioSink(nullptr);
    ASSERT_NE(sink, nullptr);
    std::vector<int16_t> tone(44100 / 100 * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(10000 * std::sin(2 * M_PI * 500 * i / 44100.0));
    int buffered = 0;
    auto t0 = Clock::now();
    int writtenMs = 0;
    for (int i = 0; i < 60; ++i) {
        buffered = sink->write(tone.data(), int(tone.size()), 2, 44100);
        writtenMs += buffered > 0 ? 10 : 0;
    }
    auto msSince = [](Clock::time_point t) {
        return double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    };
    // What was written is buffered, less what played while writing (which a
    // loaded machine may stretch: it never plays more than the time passed).
    EXPECT_LE(buffered, 600);
    EXPECT_GE(buffered, 600 - msSince(t0) - 15);
    // Draining follows the clock. The playout plays one block per 10 ms tick
    // of its clock, which started with the sink; held up by a loaded machine
    // it catches up with that clock (playing the missed ticks at once) instead
    // of falling behind. So what has played never exceeds the ticks since the
    // sink came, one block each (two at double speed), and a few blocks after
    // a span the drain over it has reached the time that passed. The buffer
    // is topped up first so that it cannot run dry while that is awaited.
    auto msBetween = [](Clock::time_point a, Clock::time_point b) {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) / 1000.0;
    };
    auto playedMs = [&] { return writtenMs - sink->bufferedMs(); };
    int playedAtSpeedUp = 0;  // played before double speed began (ticks of 10 ms)
    for (float speed : {1.0f, 2.0f}) {
        SCOPED_TRACE(speed);
        if (speed != 1.0f) playedAtSpeedUp = playedMs();
        sink->setSpeed(speed);
        while (sink->bufferedMs() < 600 * speed + 200) {
            ASSERT_GT(sink->write(tone.data(), int(tone.size()), 2, 44100), 0);
            writtenMs += 10;
        }
        const int before = sink->bufferedMs();
        const auto a1 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const int played = playedMs();
        const double ticks = msBetween(created, Clock::now()) / 10 + 1;
        // (ticks after the speed-up play two blocks; those before it played one each)
        EXPECT_LE(played, speed == 1.0f ? 10 * ticks + 1 : 20 * ticks - playedAtSpeedUp + 2);
        double late = 0;  // how far behind the clock the drain was when last seen
        const bool caughtUp = [&] {
            const auto end = Clock::now() + std::chrono::milliseconds(500);
            for (;;) {
                const auto t = Clock::now();
                late = std::min(speed * (msBetween(a1, t) - 20), double(before)) - (before - sink->bufferedMs());
                if (late <= 0) return true;
                if (t > end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }();
        EXPECT_TRUE(caughtUp) << "behind the clock by " << late << " ms";
    }
    sink->setSpeed(2.0f);
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (sink->bufferedMs() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sink->setSpeed(1.0f);
    EXPECT_EQ(sink->bufferedMs(), 0);
    EXPECT_EQ(sink->write(nullptr, 10, 2, 44100), 0);
    EXPECT_EQ(sink->write(tone.data(), int(tone.size()), 0, 44100), 0);
    dev->deleteRenderAudioSink(sink);
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));

    std::string probe = ytesting::ffprobe(wav);
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    size_t d = probe.find("\nduration=");
    ASSERT_NE(d, std::string::npos);
    EXPECT_GE(std::atof(probe.c_str() + d + 10), 0.45);
}

TEST_F(AudioDeviceTest, PullChannelIsAskedEveryTenMs) {
    struct Pull : yalo::AudioPullDataCB {
        std::atomic<int> calls{0};
        std::vector<int16_t> block = std::vector<int16_t>(960, 1000);
        int pull(int16_t** out, int channels, int rate, int) override {
            EXPECT_EQ(channels, 2);
            EXPECT_EQ(rate, 48000);
            ++calls;
            *out = block.data();
            return int(block.size() * 2);
        }
    } pull;
    auto t0 = Clock::now();
    IYaloAudioRenderSink* sink = dev->newRenderAudioSink(&pull);
    ASSERT_NE(sink, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dev->deleteRenderAudioSink(sink);
    double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    int calls = pull.calls.load();
    // one pull per 10 ms: never ahead of real time, and not far behind even on a loaded machine
    EXPECT_LE(calls, ms / 10 + 2);
    EXPECT_GE(calls, ms / 10 * 0.6);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pull.calls.load(), calls);  // never called after deletion
}

TEST_F(AudioDeviceTest, WavMicrophoneAndDeviceLists) {
    ytesting::TempDir dir("audio");
    const std::string in = dir.file("in.wav");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=16000", "-t", "1", "-ac",
                                   "1", "-c:a", "pcm_s16le", in},
                                  &out),
              0)
        << out;
    EXPECT_FALSE(dev->setCaptureWavFile(dir.file("missing.wav").c_str()));
    ASSERT_TRUE(dev->setCaptureWavFile(in.c_str()));
    EXPECT_EQ(dev->getDeviceCount(kYaloMicrophone), 2);
    char name[64], id[64];
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloMicrophone, -1, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(id, "synthetic-mic-file");
    IYaloAudioRecordSource* src = dev->newRecordAudioSource(1, 48000);
    ASSERT_NE(src, nullptr);
    auto reads = capture(src, 480, 100);
    ASSERT_FALSE(reads.empty());
    // 1000 Hz resampled to 48 kHz: 48 samples a period, about 20 sign changes per 480
    int changes = 0;
    for (size_t i = 1; i < reads.back().size(); ++i) changes += (reads.back()[i - 1] < 0) != (reads.back()[i] < 0);
    EXPECT_NEAR(changes, 20, 2);
    dev->deleteRecordAudioSource(src);

    struct Case {
        int kind;
        int index;
        bool ok;
        const char* id;
    } cases[] = {
        {kYaloMicrophone, 0, true, "synthetic-mic-tone"},
        {kYaloMicrophone, 2, false, ""},
        {kYaloSpeaker, 0, true, "synthetic-speaker"},
        {kYaloSpeaker, -1, true, "synthetic-speaker"},
        {kYaloSpeaker, -2, false, ""},
    };
    for (const auto& c : cases) {
        bool ok = dev->getDeviceNameAndId(c.kind, c.index, name, sizeof(name), id, sizeof(id));
        EXPECT_EQ(ok, c.ok) << c.kind << "/" << c.index;
        if (ok) {
            EXPECT_STREQ(id, c.id);
        }
    }
    char tiny[6];
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloSpeaker, 0, tiny, sizeof(tiny), nullptr, 0));
    EXPECT_STREQ(tiny, "Synth");
    EXPECT_TRUE(dev->setDevice(kYaloMicrophone, "synthetic-mic-tone"));
    EXPECT_FALSE(dev->setDevice(kYaloMicrophone, "no-such-mic"));
    EXPECT_FALSE(dev->init("no-such-mic", nullptr, 1, 0));
    EXPECT_FALSE(dev->setVolume(kYaloSpeaker, 101));
    EXPECT_TRUE(dev->setVolume(kYaloSpeaker, 80));
    EXPECT_EQ(dev->getVolume(kYaloSpeaker), 80);
    dev->setVolume(kYaloSpeaker, 100);
    EXPECT_STREQ(dev->backendName(), "synthetic");
}

// The device lists are the process's endpoint catalogue: a change made here,
// through this program's own copy of the platform layer, is what the library
// (another copy) lists and selects.
TEST_F(AudioDeviceTest, DeviceListsFollowTheProcessCatalogue) {
    namespace ae = platform_os::audio_endpoints;
    ae::Endpoint e;
    e.id = u"usb-headset";
    e.name = u"USB Headset \u9EA6\u514B\u98CE";
    e.flow = ae::Flow::kCapture;
    const int before = dev->getDeviceCount(kYaloMicrophone);
    ASSERT_TRUE(ae::addEndpoint(e));
    ASSERT_EQ(dev->getDeviceCount(kYaloMicrophone), before + 1);
    char name[64], id[64];
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloMicrophone, before, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(id, "usb-headset");
    EXPECT_STREQ(name, "USB Headset \xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E");
    // The empty id selects the catalogue's default.
    ASSERT_TRUE(ae::setDefault(ae::Flow::kCapture, u"usb-headset"));
    ASSERT_TRUE(dev->setDevice(kYaloMicrophone, ""));
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloMicrophone, -1, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(id, "usb-headset");
    // Unplugged: no longer listed or selectable.
    ASSERT_TRUE(ae::setState(u"usb-headset", 8));
    EXPECT_EQ(dev->getDeviceCount(kYaloMicrophone), before);
    EXPECT_FALSE(dev->setDevice(kYaloMicrophone, "usb-headset"));
    ae::reset();
    EXPECT_TRUE(dev->setDevice(kYaloMicrophone, "synthetic-mic-tone"));
    EXPECT_EQ(dev->getDeviceCount(kYaloSpeaker), 1);
}

// The RTC stack's playout calls: stop and start halt and resume the pulls of
// every channel; the last mixed block can be read back, bounded by the
// caller's count.
TEST_F(AudioDeviceTest, StopAndStartPlayoutHaltAndResumePulls) {
    struct Pull : yalo::AudioPullDataCB {
        std::atomic<int> calls{0};
        std::vector<int16_t> block = std::vector<int16_t>(960, 0);
        int pull(int16_t** out, int, int, int) override {
            ++calls;
            *out = block.data();
            return int(block.size() * 2);
        }
    } pull;
    IYaloAudioRenderSink* sink = dev->newRenderAudioSink(&pull);
    ASSERT_NE(sink, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(pull.calls.load(), 0);

    dev->stopPlayout();  // joins the playout thread: no pull is under way after it
    const int stopped = pull.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pull.calls.load(), stopped);
    dev->stopPlayout();  // a second stop is harmless
    std::vector<int16_t> read(960, 7);
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), int(read.size())), 960);
    EXPECT_EQ(peak(read), 0);  // nothing plays

    auto t0 = Clock::now();
    dev->startPlayout();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    dev->stopPlayout();
    double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    const int resumed = pull.calls.load() - stopped;
    EXPECT_LE(resumed, ms / 10 + 2);
    EXPECT_GE(resumed, ms / 10 * 0.6);
    dev->startPlayout();
    dev->deleteRenderAudioSink(sink);
}

TEST_F(AudioDeviceTest, ReadPlayoutAudioGivesTheLastMixedBlock) {
    std::vector<int16_t> read(2000, 7);
    // idle: zeros, never more than the mix block nor than asked
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), int(read.size())), 960);
    EXPECT_EQ(peak(std::vector<int16_t>(read.begin(), read.begin() + 960)), 0);
    EXPECT_EQ(read[960], 7);
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), 0), 0);
    EXPECT_EQ(dev->readPlayoutAudio(nullptr, 960), 0);

    // a 1 kHz tone at 48 kHz stereo written into a push channel comes back
    IYaloAudioRenderSink* sink = dev->newRenderAudioSink(nullptr);
    ASSERT_NE(sink, nullptr);
    std::vector<int16_t> tone(960 * 50);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000 * double(i) / 48000.0));
    ASSERT_GT(sink->write(tone.data(), int(tone.size()), 2, 48000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fill(read.begin(), read.end(), 7);
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), 100), 100);
    EXPECT_EQ(read[100], 7);  // bounded by the count
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), int(read.size())), 960);
    EXPECT_GT(peak(std::vector<int16_t>(read.begin(), read.begin() + 960)), 11000);
    EXPECT_LE(peak(std::vector<int16_t>(read.begin(), read.begin() + 960)), 12001);
    for (int i = 0; i < 960; i += 2) EXPECT_EQ(read[size_t(i)], read[size_t(i + 1)]);  // both channels alike
    EXPECT_EQ(read[960], 7);
    dev->setKamoPublishing(true);
    dev->setKamoPublishing(false);
    // the RTC stack selects the default speaker with an empty id
    char name[64], id[64];
    EXPECT_FALSE(dev->setDevice(kYaloSpeaker, "no-such-speaker"));
    EXPECT_TRUE(dev->setDevice(kYaloSpeaker, ""));
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloSpeaker, -1, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(id, "synthetic-speaker");

    // drained: the mix is silent again
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (sink->bufferedMs() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dev->readPlayoutAudio(read.data(), 960), 960);
    EXPECT_EQ(peak(std::vector<int16_t>(read.begin(), read.begin() + 960)), 0);
    dev->deleteRenderAudioSink(sink);
}

// Other binaries call the device through its virtual table: the landed
// operations keep their slots and the RTC stack's calls follow the destructor.
// The loop-back: the microphone hears what the speaker played, later and softer.
TEST_F(AudioDeviceTest, LoopbackAddsThePlayedMixAfterTheDelay) {
    ytesting::TempDir dir("loopback");
    // a silent WAV microphone, so that only the echo is heard
    const std::string silent = dir.file("silent.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(silent.c_str()));
    IYaloAudioRenderSink* quiet = dev->newRenderAudioSink(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    dev->deleteRenderAudioSink(quiet);
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    ASSERT_TRUE(dev->setCaptureWavFile(silent.c_str()));

    struct Case {
        int delayMs;
        float gain;
    } cases[] = {{100, 0.5f}, {100, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        dev->setCaptureLoopback(c.delayMs, c.gain);
        IYaloAudioRecordSource* src = dev->newRecordAudioSource(1, 16000);
        ASSERT_NE(src, nullptr);
        IYaloAudioRenderSink* sink = dev->newRenderAudioSink(nullptr);
        // 300 ms of a 1 kHz tone at 10000
        std::vector<int16_t> tone(48000 * 3 / 10);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(10000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
        const auto written = Clock::now();
        sink->write(tone.data(), int(tone.size()), 1, 48000);
        std::vector<std::pair<double, int>> blocks;  // (ms after the write, peak) per read
        std::vector<int16_t> buf(4096);
        while (Clock::now() - written < std::chrono::milliseconds(700)) {
            const int n = src->read(buf.data(), int(buf.size()));
            if (n > 0)
                blocks.push_back({std::chrono::duration<double, std::milli>(Clock::now() - written).count(),
                                  peak(std::vector<int16_t>(buf.begin(), buf.begin() + n))});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        dev->deleteRenderAudioSink(sink);
        dev->deleteRecordAudioSource(src);
        double firstEcho = -1, lastEcho = -1;
        int loudest = 0;
        for (const auto& b : blocks) {
            loudest = std::max(loudest, b.second);
            if (b.second > 1000) {
                if (firstEcho < 0) firstEcho = b.first;
                lastEcho = b.first;
            }
        }
        if (c.gain == 0) {
            EXPECT_EQ(0, loudest);
            continue;
        }
        EXPECT_NEAR(5000, loudest, 300);
        EXPECT_GE(firstEcho, 95);  // not before the delay
        EXPECT_LE(firstEcho, 200);
        EXPECT_NEAR(300, lastEcho - firstEcho, 60);
    }
    dev->setCaptureLoopback(0, 0);
}

TEST(AudioDeviceInterface, OperationsKeepTheirSlots) {
    struct Slot {
        long slot;
        long expected;
        const char* name;
    };
    using D = IYaloAudioDevice;
    const Slot slots[] = {
        {ytesting::vtableSlot(&D::init), 0, "init"},
        {ytesting::vtableSlot(&D::startRecording), 1, "startRecording"},
        {ytesting::vtableSlot(&D::release), 2, "release"},
        {ytesting::vtableSlot(&D::newRecordAudioSource), 3, "newRecordAudioSource"},
        {ytesting::vtableSlot(&D::deleteRecordAudioSource), 4, "deleteRecordAudioSource"},
        {ytesting::vtableSlot(&D::getDeviceCount), 5, "getDeviceCount"},
        {ytesting::vtableSlot(&D::getDeviceNameAndId), 6, "getDeviceNameAndId"},
        {ytesting::vtableSlot(&D::setDevice), 7, "setDevice"},
        {ytesting::vtableSlot(&D::setMute), 8, "setMute"},
        {ytesting::vtableSlot(&D::getMute), 9, "getMute"},
        {ytesting::vtableSlot(&D::setVolume), 10, "setVolume"},
        {ytesting::vtableSlot(&D::getVolume), 11, "getVolume"},
        {ytesting::vtableSlot(&D::newRenderAudioSink), 12, "newRenderAudioSink"},
        {ytesting::vtableSlot(&D::deleteRenderAudioSink), 13, "deleteRenderAudioSink"},
        {ytesting::vtableSlot(&D::stopRecording), 14, "stopRecording"},
        {ytesting::vtableSlot(&D::setPlayoutWavFile), 15, "setPlayoutWavFile"},
        {ytesting::vtableSlot(&D::setCaptureWavFile), 16, "setCaptureWavFile"},
        {ytesting::vtableSlot(&D::backendName), 17, "backendName"},
        // 18, 19: the destructor
        {ytesting::vtableSlot(&D::startPlayout), 20, "startPlayout"},
        {ytesting::vtableSlot(&D::stopPlayout), 21, "stopPlayout"},
        {ytesting::vtableSlot(&D::setKamoPublishing), 22, "setKamoPublishing"},
        {ytesting::vtableSlot(&D::readPlayoutAudio), 23, "readPlayoutAudio"},
        {ytesting::vtableSlot(&D::setCaptureLoopback), 24, "setCaptureLoopback"},
        {ytesting::vtableSlot(&D::setLogCallback), 25, "setLogCallback"},
        {ytesting::vtableSlot(&D::newRecordAudioSourceOn), 26, "newRecordAudioSourceOn"},
        {ytesting::vtableSlot(&IYaloAudioRenderSink::write), 0, "write"},
        {ytesting::vtableSlot(&IYaloAudioRenderSink::bufferedMs), 1, "bufferedMs"},
        {ytesting::vtableSlot(&IYaloAudioRenderSink::setSpeed), 2, "setSpeed"},
        {ytesting::vtableSlot(&IYaloAudioRecordSource::read), 0, "read"},
        {ytesting::vtableSlot(&yalo::AudioPullDataCB::pull), 0, "pull"},
    };
    for (const Slot& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
}

// The library is shared by the whole process: one component's release must not
// free what another still holds. Held objects are closed and stay valid until
// their holder deletes them (the sanitizers catch a read of freed memory).
TEST_F(AudioDeviceTest, ReleaseClosesWhatOthersStillHoldWithoutFreeingIt) {
    IYaloAudioRecordSource* src = dev->newRecordAudioSource(1, 48000);
    IYaloAudioRenderSink* sink = dev->newRenderAudioSink(nullptr);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(sink, nullptr);
    std::vector<int16_t> buf(960, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(src->read(buf.data(), 480), 0);
    EXPECT_GT(sink->write(buf.data(), 960, 2, 48000), 0);

    dev->release();  // another component ends its use of the device

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(src->read(buf.data(), 480), 0);
    EXPECT_EQ(sink->write(buf.data(), 960, 2, 48000), 0);
    EXPECT_EQ(sink->bufferedMs(), 0);
    dev->deleteRecordAudioSource(src);
    dev->deleteRenderAudioSink(sink);

    // New channels after the release work as before.
    IYaloAudioRecordSource* again = dev->newRecordAudioSource(1, 48000);
    ASSERT_NE(again, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(again->read(buf.data(), 480), 0);
    dev->deleteRecordAudioSource(again);
}

// The library's own lines reach the hook its user installs: the backend
// first, then device choices and failures; an empty hook stops them.
TEST_F(AudioDeviceTest, LogHookHearsTheLibrarysLines) {
    std::mutex m;
    std::vector<std::string> lines;
    dev->setLogCallback([&](const char* line) {
        std::lock_guard<std::mutex> l(m);
        lines.emplace_back(line);
    });
    EXPECT_FALSE(dev->setDevice(kYaloMicrophone, "no-such-microphone"));
    char name[256] = {}, id[256] = {};
    ASSERT_TRUE(dev->getDeviceNameAndId(kYaloSpeaker, 0, name, sizeof name, id, sizeof id));
    EXPECT_TRUE(dev->init(nullptr, id, 1, 0));
    dev->setLogCallback(nullptr);
    EXPECT_TRUE(dev->setDevice(kYaloSpeaker, ""));
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("backend ") + dev->backendName());
    EXPECT_EQ(lines[1], "microphone [no-such-microphone] not found");
    EXPECT_EQ(lines[2], std::string("speaker [") + id + "] selected");
    EXPECT_EQ(lines[3], std::string("init microphone [] speaker [") + id + "] done");
}

// Two microphones of one process capture side by side, each its own device:
// the tone microphone (440 Hz) and the WAV-file microphone (1000 Hz).
TEST_F(AudioDeviceTest, TwoMicrophonesCaptureSideBySide) {
    ytesting::TempDir dir("audio2");
    const std::string in = dir.file("in.wav");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=16000", "-t", "1", "-ac",
                                   "1", "-c:a", "pcm_s16le", in},
                                  &out),
              0)
        << out;
    ASSERT_TRUE(dev->setCaptureWavFile(in.c_str()));
    EXPECT_EQ(dev->newRecordAudioSourceOn("no-such-microphone", 1, 48000), nullptr);
    EXPECT_EQ(dev->newRecordAudioSourceOn("synthetic-mic-tone", 3, 48000), nullptr);
    IYaloAudioRecordSource* tone = dev->newRecordAudioSourceOn("synthetic-mic-tone", 1, 48000);
    IYaloAudioRecordSource* file = dev->newRecordAudioSourceOn("synthetic-mic-file", 1, 48000);
    ASSERT_NE(tone, nullptr);
    ASSERT_NE(file, nullptr);
    const auto signChanges = [](const std::vector<std::vector<int16_t>>& reads) {
        if (reads.empty()) return -1;
        int changes = 0;
        for (size_t i = 1; i < reads.back().size(); ++i) changes += (reads.back()[i - 1] < 0) != (reads.back()[i] < 0);
        return changes;
    };
    std::vector<std::vector<int16_t>> toneReads, fileReads;
    std::thread a([&] { toneReads = capture(tone, 480, 100); });
    std::thread b([&] { fileReads = capture(file, 480, 100); });
    a.join();
    b.join();
    EXPECT_NEAR(signChanges(toneReads), 9, 2);   // 440 Hz: 8.8 sign changes per 10 ms
    EXPECT_NEAR(signChanges(fileReads), 20, 2);  // 1000 Hz: 20
    dev->deleteRecordAudioSource(tone);
    dev->deleteRecordAudioSource(file);
}
