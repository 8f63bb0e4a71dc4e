// The remote audio and video tracks of the first-generation subscriber with
// scripted decoders and playout channel: speed control against the audio
// buffer window, timestamp unwrapping, side information out of the leading
// SEI (and the access unit the decoder gets without it), lip sync, and the
// renderers of offscreen windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "ori/RemoteAudioTrackOri.h"
#include "ori/RemoteVideoTrackOri.h"
#include "media_shared/ori/SideInfoSei.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "platform_os/offscreen_window.h"
#include "rtc_base/fake_clock.h"

namespace {

using namespace std::chrono_literals;

// Each decode hands one frame (480 samples unless set) to the callback.
class ScriptedAudioDecoder : public yalo::IYaloAudioDecoder {
public:
    explicit ScriptedAudioDecoder(int samples = 480) : samples(samples) {}
    int decodedFrames() const override { return decoded; }
    int type() const override { return yalo::kCodecOpusDecoder; }
    int decode(const uint8_t*, int) override {
        ++decoded;
        std::vector<int16_t> pcm(static_cast<size_t>(samples), 0);
        std::unique_ptr<yalo::AudioFrameImpl> f(yalo::AudioFrameImpl::create(1, 48000, samples, pcm.data()));
        callback->OnDecoded(f.get());
        return 1;
    }
    bool init(yalo::AudioDecoderCallback* cb, int, int) override {
        callback = cb;
        return true;
    }
    void reset() override {}
    void stop() override {}
    bool hasFec(const uint8_t*, int) override { return false; }
    int fecDuration(const uint8_t*, int) override { return 0; }
    int decodeFec(const uint8_t*, int, int16_t*, int, int*) override { return 0; }

    const int samples;
    yalo::AudioDecoderCallback* callback = nullptr;
    int decoded = 0;
};

// A playout channel whose buffered level the test sets.
class ScriptedSink : public IYaloAudioRenderSink {
public:
    int write(const int16_t*, int, int, int) override { return buffered.load(); }
    int bufferedMs() override { return buffered.load(); }
    void setSpeed(float s) override { speeds.push_back(s); }
    ~ScriptedSink() override = default;

    std::atomic<int> buffered{0};
    std::vector<float> speeds;
};

class WindowGuard {
public:
    WindowGuard() { yrtc::audioBufferMinMs = 200, yrtc::audioBufferMaxMs = 1200; }
    ~WindowGuard() { yrtc::audioBufferMinMs = 200, yrtc::audioBufferMaxMs = 1200; }
};

TEST(RemoteAudioTrackOri, SpeedFollowsTheBufferWindow) {
    WindowGuard guard;
    auto* decoder = new ScriptedAudioDecoder;
    ScriptedSink sink;
    yrtc::RemoteAudioTrackOri track("u1", decoder, &sink);
    const uint8_t payload[3] = {1, 2, 3};
    struct Step {
        int buffered;
        int minMs, maxMs;
        std::vector<float> expected;  // speeds set by this step
    } steps[] = {
        {700, 200, 1200, {}},        // inside at normal speed: nothing set
        {1200, 200, 1200, {}},       // equal to a limit is inside (strict comparisons)
        {200, 200, 1200, {}},
        {1201, 200, 1200, {1.2f}},
        {1201, 200, 1200, {1.2f}},
        {1200, 200, 1200, {1.0f}},   // back inside: 1.0 once
        {700, 200, 1200, {}},
        {199, 200, 1200, {0.8f}},
        {500, 200, 1200, {1.0f}},
        {500, 100, 400, {1.2f}},     // the window reduced: the same level is now too much
    };
    uint32_t ts = 0;
    for (const Step& s : steps) {
        yrtc::audioBufferMinMs = s.minMs;
        yrtc::audioBufferMaxMs = s.maxMs;
        sink.buffered = s.buffered;
        sink.speeds.clear();
        track.decodePayload(payload, sizeof(payload), ts += 960);
        EXPECT_EQ(sink.speeds, s.expected) << "buffered " << s.buffered;
    }
    EXPECT_EQ(track.takePlayedCount(), int(sizeof(steps) / sizeof(steps[0])));
    EXPECT_EQ(track.takePlayedCount(), 0);
}

// A playout channel played on simulated time: each 10 ms block takes ten
// milliseconds of audio times the speed, or what is left (the rest is silence).
class SimulatedChannel : public IYaloAudioRenderSink {
public:
    int write(const int16_t*, int count, int channels, int rate) override {
        levelMs += count / channels * 1000.0 / rate;
        return std::max(1, bufferedMs());
    }
    int bufferedMs() override { return static_cast<int>(levelMs); }
    void setSpeed(float s) override { speed = s; }
    void playBlock() { levelMs = std::max(0.0, levelMs - 10.0 * speed); }

    double levelMs = 0;
    float speed = 1.0f;
};

// 20 ms opus packets through the audio receiver into the track: 3 s of a
// network that loses every 7th packet for good (a loss whose retransmission
// was lost too), so the receiver holds each gap back until it gives up and
// then hands the held audio over at once, while the channel plays silence.
// Once the network is clean again the buffered audio, which the video waits
// for, comes back near its clean level within a few seconds and stays at or
// above the window's minimum.
TEST(RemoteAudioTrackOri, PlayoutWaitComesBackDownAfterALossBurst) {
    WindowGuard guard;
    rtc::ScopedFakeClock clock;
    clock.AdvanceTimeMillis(100000);
    yrtc::testing_ori::RtcpCapture rtcp;
    auto* decoder = new ScriptedAudioDecoder(960);
    SimulatedChannel channel;
    yrtc::RemoteAudioTrackOri track("u1", decoder, &channel);
    yrtc::RemoteAudioRtpRtcpOri receiver(&track, 0x5000, &rtcp, true);

    constexpr int kBurstFrom = 4000, kBurstTo = 7000, kEnd = 14000;
    std::vector<double> clean, settled, afterBurst;
    double peak = 0;
    for (int t = 0; t < kEnd; t += 10) {
        if (t % 20 == 0) {
            const uint16_t seq = static_cast<uint16_t>(t / 20);
            if (!(t >= kBurstFrom && t < kBurstTo && seq % 7 == 0)) {
                const auto d = yrtc::testing_ori::RtpBytes(seq, seq * 960u, 0x5000, false, {1, 2, 3}, 111);
                webrtc::RTPHeader h = yrtc::testing_ori::ParseHeader(d);
                receiver.onRtpPacket(d.data(), d.size(), h);
            }
        }
        channel.playBlock();
        clock.AdvanceTimeMillis(10);
        if (t >= 3000 && t < kBurstFrom) clean.push_back(channel.levelMs);
        if (t >= kBurstTo) afterBurst.push_back(channel.levelMs);
        if (t >= kBurstTo) peak = std::max(peak, channel.levelMs);
        if (t >= kEnd - 1000) settled.push_back(channel.levelMs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double cleanMs = median(clean), settledMs = median(settled);
    ASSERT_GT(peak, cleanMs + 200) << "the burst did not grow the buffer";
    EXPECT_LT(settledMs, cleanMs + 60) << "clean " << cleanMs << " ms, peak after the burst " << peak << " ms";
    EXPECT_GE(*std::min_element(settled.begin(), settled.end()), yrtc::audioBufferMinMs.load() - 20);
    EXPECT_FALSE(track.draining());
}

TEST(RemoteAudioTrackOri, MutedKeepsThePositionAndTheWrapKeepsItMoving) {
    auto* decoder = new ScriptedAudioDecoder;
    ScriptedSink sink;
    sink.buffered = 100;
    yrtc::RemoteAudioTrackOri track("u1", decoder, &sink);
    const uint8_t payload[3] = {1, 2, 3};
    uint32_t before = 0;
    EXPECT_EQ(track.playPosition(&before), 0);  // nothing yet

    track.mute(true);
    uint32_t ts = 0xFFFFFFFFu - 960 * 5 + 1;  // crosses 2^32 after a few packets
    int64_t last = -1;
    for (int i = 0; i < 20; ++i, ts += 960) {
        track.decodePayload(payload, sizeof(payload), ts);
        EXPECT_GT(track.lastDecodeTime(), last) << i;
        if (last >= 0) {
            EXPECT_EQ(track.lastDecodeTime() - last, 20) << i;
        }
        last = track.lastDecodeTime();
    }
    EXPECT_EQ(decoder->decoded, 0);  // muted: nothing decoded
    uint32_t buffered = 0;
    EXPECT_EQ(track.playPosition(&buffered), last - 100);
    EXPECT_EQ(buffered, 100u);

    // The same timestamp again is still decoded, and the time stays.
    track.mute(false);
    track.decodePayload(payload, sizeof(payload), ts - 960);
    EXPECT_EQ(decoder->decoded, 1);
    EXPECT_EQ(track.lastDecodeTime(), last);
}

TEST(RemoteAudioTrackOri, DataCallbackTakesPayloadsInsteadOfDecoding) {
    auto* decoder = new ScriptedAudioDecoder;
    ScriptedSink sink;
    yrtc::RemoteAudioTrackOri track("u7", decoder, &sink);
    std::vector<int> lengths;
    yrtc::AppData::setAudioFrameCallback([&](std::string id, const int16_t*, int32_t len, int32_t) {
        EXPECT_EQ(id, "u7");
        lengths.push_back(len);
    });
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    track.decodePayload(payload, 5, 960);
    track.decodePayload(payload, 3, 1920);
    yrtc::AppData::setAudioFrameCallback(nullptr);
    EXPECT_EQ(lengths, (std::vector<int>{5, 3}));
    EXPECT_EQ(decoder->decoded, 0);
    EXPECT_EQ(track.takePlayedCount(), 0);
}

// Records what it is given; hands out a picture of the current size.
class ScriptedVideoDecoder : public yalo::IYaloVideoDecoder {
public:
    int decodedFrames() const override { return static_cast<int>(units.size()); }
    int type() const override { return yalo::kCodecH264Decoder; }
    int decode(const uint8_t* data, int length) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            units.emplace_back(data, data + length);
            times.push_back(clockMs.load());
        }
        if (width.load() > 0) {
            std::unique_ptr<yalo::VideoFrameImpl> f(yalo::VideoFrameImpl::createWithSize(width, height));
            callback->OnDecoded(f.get());
        }
        finished.fetch_add(1);
        return 1;
    }
    bool init(yalo::VideoDecoderCallback* cb) override {
        callback = cb;
        return true;
    }
    void reset() override {}
    void stop() override {}

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return units.size();
    }
    std::vector<uint8_t> unit(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return units.at(i);
    }

    yalo::VideoDecoderCallback* callback = nullptr;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> units;
    std::vector<int64_t> times;
    std::atomic<int> width{0}, height{0};
    std::atomic<int64_t> clockMs{1000};
    std::atomic<size_t> finished{0};
};

uint8_t* Copy(const std::vector<uint8_t>& v) {
    uint8_t* p = new uint8_t[v.size()];
    memcpy(p, v.data(), v.size());
    return p;
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

const std::vector<uint8_t> kStart = {0, 0, 0, 1};
const std::vector<uint8_t> kSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x01, 0x02};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> SideInfo(uint32_t type, uint32_t msgId, std::vector<uint8_t> tail) {
    const uint32_t word = (type << 28) | msgId;
    std::vector<uint8_t> v = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

TEST(RemoteVideoTrackOri, SideInformationComesOutOfTheLeadingSei) {
    std::vector<std::vector<uint8_t>> seen;
    std::mutex seenMutex;
    yrtc::AppData::setMediaSideInfoCallback([&](std::string id, const uint8_t* d, int n) {
        EXPECT_EQ(id, "v1");
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.emplace_back(d, d + n);
    });
    auto* decoder = new ScriptedVideoDecoder;
    yrtc::RemoteVideoTrackOri track("v1", nullptr, decoder, nullptr);

    const std::vector<uint8_t> info1 = SideInfo(1, 7, {0, 0, 1, 0x65, 0x88});       // a start code inside
    const std::vector<uint8_t> info2 = SideInfo(2, 8, {0, 0, 0, 1, 0x67, 0, 0, 1});  // and a long one
    const std::vector<uint8_t> ignored = SideInfo(14, 9, {1, 2, 3});
    const std::vector<uint8_t> sei1 = yrtc::buildSideInfoSei(info1.data(), info1.size());
    const std::vector<uint8_t> sei2 = yrtc::buildSideInfoSei(info2.data(), info2.size());
    const std::vector<uint8_t> sei14 = yrtc::buildSideInfoSei(ignored.data(), ignored.size());
    const std::vector<uint8_t> tiny = {0x01, 0x02};  // a payload without room for its first word
    const std::vector<uint8_t> seiTiny = yrtc::buildSideInfoSei(tiny.data(), tiny.size());

    const std::vector<std::vector<uint8_t>> units = {
        Cat({kStart, sei1, kSlice}),
        Cat({kStart, sei2, kSlice}),
        Cat({kStart, sei14, kSlice}),
        Cat({kStart, seiTiny, kSlice}),
        kStart,                                 // a start code alone
        Cat({kStart, {0x06}}),                  // an SEI header alone
        Cat({kStart, {0x06, 0x05, 0x40}}),      // a size beyond the unit
        Cat({kStart, {0x67, 0x42}, kSlice}),    // parameter sets lead: not counted
    };
    uint32_t ts = 0;
    for (const auto& u : units) track.addFrame(Copy(u), static_cast<int>(u.size()), ts += 4500);
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == units.size(); }));
    yrtc::AppData::setMediaSideInfoCallback(nullptr);

    EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{info1, info2}));
    // The decoder gets the access unit without the side-information SEI.
    EXPECT_EQ(decoder->unit(0), kSlice);
    EXPECT_EQ(decoder->unit(1), kSlice);
    EXPECT_EQ(decoder->unit(2), kSlice);
    EXPECT_EQ(decoder->unit(3), kSlice);
    EXPECT_EQ(decoder->unit(4), kStart);
    EXPECT_EQ(decoder->unit(6), units[6]);
    EXPECT_EQ(track.takeReceivedCount(), 7);
}

TEST(RemoteVideoTrackOri, DataCallbackGetsTheUnitAsItCame) {
    auto* decoder = new ScriptedVideoDecoder;
    yrtc::RemoteVideoTrackOri track("v2", nullptr, decoder, nullptr);
    std::vector<std::vector<uint8_t>> got;
    std::mutex m;
    yrtc::AppData::setVideoFrameCallback([&](std::string, const void* p, int32_t n, int32_t) {
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    });
    const std::vector<uint8_t> info = SideInfo(1, 1, {0, 0, 1});
    const auto unit = Cat({kStart, yrtc::buildSideInfoSei(info.data(), info.size()), kSlice});
    track.addFrame(Copy(unit), static_cast<int>(unit.size()), 9000);
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == 1; }));
    yrtc::AppData::setVideoFrameCallback(nullptr);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], unit);
}

TEST(RemoteVideoTrackOri, FramesWaitForTheAudioPositionUnlessTheBacklogIsLarge) {
    auto* audioDecoder = new ScriptedAudioDecoder;
    ScriptedSink sink;
    sink.buffered = 300;
    yrtc::RemoteAudioTrackOri audio("a", audioDecoder, &sink);
    const uint8_t payload[1] = {0};
    audio.decodePayload(payload, 1, 48 * 1300);  // position 1300 - 300 = 1000 ms

    std::atomic<int64_t> clock{1000};
    auto* decoder = new ScriptedVideoDecoder;
    yrtc::RemoteVideoTrackOri track("v", nullptr, decoder, [&] { return clock.load(); });
    track.setAudioTrack(&audio);

    // The first frame always goes; the next one, ahead of the audio, waits.
    track.addFrame(Copy(kSlice), int(kSlice.size()), 90 * 900);
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == 1; }));
    track.addFrame(Copy(kSlice), int(kSlice.size()), 90 * 1100);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(decoder->count(), 1u);
    // The audio moves past it: released.
    audio.decodePayload(payload, 1, 48 * 1500);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(decoder->count(), 1u);  // and waits out its share of the buffered audio
    clock += 301;
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == 2; }));

    // 20 frames ahead of the audio, 300 ms buffered: 300 + 500 < 20 x 50,
    // so they leave without waiting for the audio.
    for (int i = 0; i < 20; ++i) track.addFrame(Copy(kSlice), int(kSlice.size()), 90 * (5000 + 50 * i));
    // Released down to the backlog the buffered audio covers (300 + 500 >=
    // 16 x 50); the rest wait for the audio.
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == 6; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(decoder->count(), 6u);
    EXPECT_EQ(track.queuedFrames(), 16u);
}

TEST(RemoteVideoTrackOri, RenderersFollowCanvasesAndPictureSize) {
    const platform_os::WindowHandle w1 = platform_os::createOffscreenWindow(160, 120);
    const platform_os::WindowHandle w2 = platform_os::createOffscreenWindow(160, 120);
    void* c1 = platform_os::windowHandleToPointer(w1);
    void* c2 = platform_os::windowHandleToPointer(w2);
    {
        auto* decoder = new ScriptedVideoDecoder;
        decoder->width = 64;
        decoder->height = 48;
        yrtc::RemoteVideoTrackOri track("r", c1, decoder, nullptr);
        EXPECT_TRUE(track.AddRender(c2));
        uint32_t ts = 0;
        auto frame = [&] {
            const size_t before = decoder->finished.load();
            track.addFrame(Copy(kSlice), int(kSlice.size()), ts += 4500);
            ASSERT_TRUE(WaitFor([&] { return decoder->finished.load() == before + 1; }));
        };
        frame();
        frame();
        EXPECT_EQ(track.renderersBuilt(), 2);
        decoder->width = 32;
        decoder->height = 24;
        frame();
        frame();
        EXPECT_EQ(track.renderersBuilt(), 4);  // once per window for the new size
        EXPECT_TRUE(track.AddRender(c1));      // a drawn canvas again: rebuilt at the next frame
        frame();
        EXPECT_EQ(track.renderersBuilt(), 5);
        EXPECT_TRUE(track.DelRender(c2));
        EXPECT_FALSE(track.DelRender(c2));
        EXPECT_EQ(track.rendererCount(), 1);
        EXPECT_TRUE(track.hasShownFrame());
        EXPECT_EQ(track.takeRenderedCount(false), 5);
    }
    platform_os::destroyOffscreenWindow(w1);
    platform_os::destroyOffscreenWindow(w2);
}

TEST(RemoteVideoTrackOri, HeldFramesAreBounded) {
    // A large audio buffer far behind the frames holds every frame; the
    // queue still stops growing, dropping its oldest.
    auto* audioDecoder = new ScriptedAudioDecoder;
    ScriptedSink sink;
    sink.buffered = 60000;
    yrtc::RemoteAudioTrackOri audio("a", audioDecoder, &sink);
    const uint8_t payload[1] = {0};
    audio.decodePayload(payload, 1, 48 * 100000);  // position 40000 ms

    auto* decoder = new ScriptedVideoDecoder;
    yrtc::RemoteVideoTrackOri track("q", nullptr, decoder, nullptr);
    track.setAudioTrack(&audio);
    track.addFrame(Copy(kSlice), int(kSlice.size()), 90 * 50000);
    ASSERT_TRUE(WaitFor([&] { return decoder->count() == 1; }));
    const size_t extra = 50;
    for (size_t i = 0; i < yrtc::RemoteVideoTrackOri::kMaxQueuedFrames + extra; ++i)
        track.addFrame(Copy(kSlice), int(kSlice.size()), uint32_t(90 * (50100 + 50 * i)));
    EXPECT_EQ(track.queuedFrames(), yrtc::RemoteVideoTrackOri::kMaxQueuedFrames);
    EXPECT_EQ(track.droppedFrames(), int64_t(extra));
    EXPECT_EQ(decoder->count(), 1u);
}

}  // namespace
