// Pieces of the RTMP stack that need no outside peer: the SEI unit, the
// records, the URL choice, the dispatcher, the pull-stream queues and the
// transport's connection attempts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppData.h"
#include "RtmpPullStream.h"
#include "RtmpTransport.h"
#include "SideInfoSei.h"
#include "VideoFrameImpl.h"
#include "YRtmpImpl.h"
#include "rtmp_globals.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 5 ms, and once more after the deadline, so a condition that turns true during the
// last sleep still counts. The condition runs on the test thread while other threads change what
// it reads, hence the atomics and locks in the callers.
template <class F>
bool waitFor(F cond, int ms = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

}  // namespace

TEST(SideInfoSei, UnitLayoutAndReading) {
    struct Case {
        size_t len;
        size_t total;
        // The size field counts the 16-byte UUID plus the data, as 0xFF bytes worth 255 each and a
        // last byte below 255. 239 data bytes make 255, written FF 00; 284 make 300, written FF
        // 2D.
        std::vector<uint8_t> size;
        // A zero goes before the closing 0x80 when the unit would otherwise have an odd length.
        // 239 data bytes give 2 + 2 + 16 + 239 + 1 = 260 and need none; 284 give 305, so the zero
        // makes it 306.
        std::vector<uint8_t> tail;
    } cases[] = {
        {0, 20, {0x10}, {0x80}},        {1, 22, {0x11}, {0x00, 0x80}}, {238, 258, {0xFE}, {0x80}},
        {239, 260, {0xFF, 0x00}, {0x80}}, {284, 306, {0xFF, 0x2D}, {0x00, 0x80}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.len);
        for (size_t i = 0; i < c.len; ++i) data[i] = uint8_t(i % 3 == 2 ? 1 : 0);  // 00 00 01 runs
        auto u = yrtmp::buildSideInfoSei(data.data(), data.size());
        ASSERT_EQ(u.size(), c.total) << c.len;
        EXPECT_EQ(u[0], 0x06);
        EXPECT_EQ(u[1], 0x05);
        EXPECT_EQ(std::vector<uint8_t>(u.begin() + 2, u.begin() + 2 + long(c.size.size())), c.size);
        EXPECT_EQ(std::memcmp(u.data() + 2 + c.size.size(), yrtmp::kSideInfoUuid, 16), 0);
        EXPECT_EQ(std::vector<uint8_t>(u.end() - long(c.tail.size()), u.end()), c.tail);
        const uint8_t* d = nullptr;
        size_t n = 0, declared = 0;
        ASSERT_TRUE(yrtmp::parseSideInfoSei(u.data(), u.size(), &d, &n, &declared));
        EXPECT_EQ(std::vector<uint8_t>(d, d + n), data);  // carried unchanged, no 03 inserted
    }
    // the reader never leaves the unit
    auto u = yrtmp::buildSideInfoSei(reinterpret_cast<const uint8_t*>("abcdef"), 6);
    const uint8_t* d;
    size_t n, declared = 0;
    // Cut to 10 bytes, the unit has 7 left after its header and size byte but declares 16 + 6 =
    // 22. The parser refuses it and still reports the declared size.
    EXPECT_FALSE(yrtmp::parseSideInfoSei(u.data(), 10, &d, &n, &declared));
    EXPECT_EQ(declared, 22u);
    // A declared size of 15 cannot even hold the 16-byte UUID, and just three bytes follow it.
    const uint8_t small[] = {0x06, 0x05, 0x0F, 1, 2, 3};
    EXPECT_FALSE(yrtmp::parseSideInfoSei(small, sizeof(small), &d, &n, &declared));
    EXPECT_EQ(declared, 15u);
    // The size field runs off the end here: each 0xFF announces another size byte and none comes.
    // The declared size is not checked, as it is never complete.
    const uint8_t allFF[] = {0x06, 0x05, 0xFF, 0xFF};
    EXPECT_FALSE(yrtmp::parseSideInfoSei(allFF, sizeof(allFF), &d, &n, &declared));
}

TEST(YRtmpRecords, DefaultsAndUrlChoice) {
    yrtmp::RoomConfig c;
    EXPECT_EQ(c.samplesPerSec, 48000);
    EXPECT_EQ(c.videoFps, 20);
    EXPECT_EQ(c.videoBitrate, 300);
    EXPECT_EQ(c.keyFramePeriod, 60);
    EXPECT_EQ(c.audioChannels, 1);
    EXPECT_EQ(c.audioBitrate, 32);
    EXPECT_EQ(c.renderVideoFormat, 11);
    EXPECT_EQ(c.videoWidth, 320);
    EXPECT_EQ(c.videoHeight, 240);
    EXPECT_FALSE(c.bTest);
    EXPECT_TRUE(c.bRecord);
    EXPECT_TRUE(c.bMirror);
    EXPECT_EQ(c.bufferWindowMs, 3000);
    EXPECT_EQ(c.roomMode, 3);
    yrtmp::StreamStatistics s;
    EXPECT_EQ(s.fps + s.decfps + s.rndfps + s.videoBitRate + s.audioBitRate + s.quality, 0);
    EXPECT_TRUE(s.streamIndex.empty() && s.streamUrl.empty());
    yrtmp::PushStreamConfig p;
    // With 511 characters strncpy may fill its whole count and add no terminator. The comparison
    // then holds only if the field has room for 512 bytes and the record starts out zeroed.
    std::string url(511, 'u');
    std::strncpy(p.url, url.c_str(), sizeof(p.url) - 1);
    EXPECT_EQ(std::string(p.url), url);
    int interval = 0;
    // The interval is read from process-wide state, so a test that changes it has to put 5000 back
    // for this check to hold in the same run.
    yrtmp::stack::publishQuality(&interval);
    EXPECT_EQ(interval, 5000);

    struct Case {
        const char* url;
        bool http;
    } urls[] = {
        {"http://h/live/s.flv", true},        {"https://h/live/s.flv", true},
        {"HTTP://h/live/s.flv", true},         {"rtmp://h/live/s", false},
        {"rtmp://h/live/s?cb=http://x", false}, {"", false},
    };
    for (const auto& u : urls) EXPECT_EQ(yrtmp::YRtmpImpl::isHttpFlvUrl(u.url), u.http) << u.url;
}

TEST(YRtmpAppData, EachSubscribeResultReachesItsCallbackOnce) {
    yrtmp::AppData::start();
    std::mutex mu;
    std::vector<std::string> got;
    // Results may arrive on another thread than the test's, so the list is filled and later
    // compared under the same mutex.
    auto cb = [&](int code, std::string msg, std::string id) {
        std::lock_guard<std::mutex> l(mu);
        got.push_back(id + ":" + std::to_string(code) + ":" + msg);
    };
    yrtmp::AppData::setSubscribeCallback("a", cb);
    yrtmp::AppData::onSubscribeResult(0, "success", "a");
    // The first result used up the callback for "a", so this one finds nobody to call. The same
    // goes for "b", which never had a callback, and for "c", whose callback is replaced by null
    // before its result comes.
    yrtmp::AppData::onSubscribeResult(-1, "late", "a");
    yrtmp::AppData::onSubscribeResult(0, "nobody", "b");
    yrtmp::AppData::setSubscribeCallback("c", cb);
    yrtmp::AppData::setSubscribeCallback("c", nullptr);  // unsubscribed
    yrtmp::AppData::onSubscribeResult(0, "after", "c");
    std::atomic<int> disconnects{0};
    // Unlike a subscribe callback, this listener stays in place after a report: two disconnects of
    // the same stream count twice.
    yrtmp::stack::setDisconnectListener([&](int, std::string, std::string) { ++disconnects; });
    yrtmp::AppData::onStreamDisconnect(-1, "x", "a");
    yrtmp::AppData::onStreamDisconnect(-1, "x", "a");
    // The disconnects are posted last, so with in-order dispatch the earlier results have been
    // dealt with by the time both arrive. Comparing the list sooner could miss a result that
    // should not have been delivered.
    ASSERT_TRUE(waitFor([&] { return disconnects == 2; }));
    // The listener captures a local counter by reference and is held outside this test, so it must
    // be removed before the counter goes away.
    yrtmp::stack::setDisconnectListener(nullptr);
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(got, std::vector<std::string>{"a:0:success"});
}

TEST(YRtmpPullQueues, WindowTrimmingAndAccessUnits) {
    auto cfg = std::make_shared<yrtmp::RoomConfig>();
    // In each row the upper bound is the lower one plus 1000 ms, but the lower one does not simply
    // follow the window: 500 gives 300, 1000 gives 400 and 3000 gives 2000.
    struct Case {
        int window;
        int minBuf, maxBuf;
    } windows[] = {{3000, 2000, 3000}, {500, 300, 1300}, {1000, 400, 1400}};
    for (const auto& w : windows) {
        cfg->bufferWindowMs = w.window;
        yrtmp::stack::setConfig(cfg);
        yrtmp::RtmpPullStream s("id", "rtmp://127.0.0.1:1/live/s");
        EXPECT_EQ(s.minBuf(), w.minBuf);
        EXPECT_EQ(s.maxBuf(), w.maxBuf);
    }
    cfg->bufferWindowMs = 3000;
    yrtmp::stack::setConfig(cfg);
    yrtmp::RtmpPullStream s("id", "rtmp://127.0.0.1:1/live/s");
    std::string sps("\x67\x42\x00\x1E", 4), pps = "\x68\xCE";
    // The explicit lengths keep the zero bytes inside these strings; built from a plain literal, a
    // string would end at the first one.
    std::string config = std::string("\x17\x00\x00\x00\x00\x01\x42\x00\x1E\xFF\xE1\x00\x04", 13) + sps +
                         std::string("\x01\x00\x02", 3) + pps;
    s.handleVideoTag(config.data(), int(config.size()), 0);
    EXPECT_EQ(s.videoQueueSize(), 0u);  // the sequence header is only kept
    // Builds a tag around a single unit of three bytes, preceded by its four-byte big-endian
    // length. The first byte is the frame type in the high half and 7 in the low half, so type 1
    // gives 0x17 and type 2 gives 0x27.
    auto nalu = [](char type, int frameType) {
        std::string t = {char(frameType << 4 | 7), 1, 0, 0, 0, 0, 0, 0, 3, type, 1, 2};
        return t;
    };
    // 261 inter packets then a key packet: trimmed a group at a time to 100 or fewer
    std::string idr = nalu('\x65', 1), inter = nalu('\x41', 2);
    s.handleVideoTag(idr.data(), int(idr.size()), 0);
    // Together with the first packet this queues 261, with key packets at positions 0, 50, 100,
    // 150, 200 and 250. The last of them arrives when 250 are queued and still trims nothing.
    for (int i = 0; i < 260; ++i) {
        std::string t = (i % 50 == 49) ? idr : inter;
        s.handleVideoTag(t.data(), int(t.size()), uint32_t(i));
    }
    EXPECT_EQ(s.videoQueueSize(), 261u);
    s.handleVideoTag(idr.data(), int(idr.size()), 999);
    // Dropping whole groups of 50 takes 261 to 211, 161, 111 and then 61, and the new key packet
    // makes 62. The bound of 101 allows for 100 kept packets plus the new one.
    EXPECT_LE(s.videoQueueSize(), 101u);
    EXPECT_GE(s.videoQueueSize(), 2u);
    // parameter sets, delimiters and type-5 SEI never reach the video queue
    size_t before = s.videoQueueSize();
    // The tag starts with 0x27 like the inter packets above, so the unchanged queue size shows
    // that the units inside decide, not the tag header.
    std::string onlyParams = std::string("\x27\x01\x00\x00\x00", 5) + std::string("\x00\x00\x00\x04", 4) + sps +
                             std::string("\x00\x00\x00\x02", 4) + pps + std::string("\x00\x00\x00\x02\x09\xF0", 6);
    s.handleVideoTag(onlyParams.data(), int(onlyParams.size()), 1000);
    EXPECT_EQ(s.videoQueueSize(), before);
    // audio: configuration, then a raw frame queued with its ADTS header
    std::string aacCfg("\xAF\x00\x11\x90", 4), raw = std::string("\xAF\x01", 2) + std::string(100, '\x21');
    s.handleAudioTag(raw.data(), int(raw.size()), 0);  // before the configuration: dropped
    s.handleAudioTag(aacCfg.data(), int(aacCfg.size()), 0);
    s.handleAudioTag(raw.data(), int(raw.size()), 20);
    // The high half of the first byte names the codec: 2 here against 10 in the AAC tags. Such a
    // tag is left out even though audio is configured by now.
    std::string mp3("\x2F\xFF\xFB\x90", 4);
    s.handleAudioTag(mp3.data(), int(mp3.size()), 40);
    EXPECT_EQ(s.audioQueueSize(), 1u);
    yrtmp::stack::setConfig(nullptr);
}

TEST(RtmpTransportTest, RefusedServerGivesUpAfterSixAttempts) {
    struct Sink : yrtmp::IRtmpTransportEvent {
        std::atomic<int> fails{0}, connects{0};
        void onRtmpConnectFail(int index, std::string) override {
            EXPECT_EQ(index, 0);
            ++fails;
        }
        void onRtmpConnected(int, std::string) override { ++connects; }
    } sink;
    // a port that nothing listens on
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    RtmpTransport t("rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/s", 640, 360, 20, 300, 48000, 1,
                    32);
    t.setTiming(200, 20);
    // A connect without an event sink is refused, and the same object can still be connected
    // properly afterwards.
    EXPECT_FALSE(t.connect(nullptr));
    auto t0 = Clock::now();
    ASSERT_TRUE(t.connect(&sink));
    // All the attempts together end in a single failure report, and the retry count is back at
    // zero once the transport has given up.
    ASSERT_TRUE(waitFor([&] { return sink.fails == 1; }));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
    EXPECT_EQ(sink.connects, 0);
    EXPECT_EQ(t.retryCount(), 0);
    // writes after the thread ended are refused rather than piling up
    uint8_t b[8] = {0x41};
    t.writeVideo(b, 8, 0, false, 1);
    t.disconnect();
    EXPECT_EQ(t.takeSentVideoFrames(), 0);
}

TEST(RtmpTransportTest, MetadataBody) {
    struct Case {
        int channels;
        // The sample size grows with the channels, 2 x 1 = 2 and 2 x 2 = 4, and the stereo flag is
        // a number too, 0 or 1.
        double sampleSize, stereo;
    } cases[] = {{1, 2.0, 0.0}, {2, 4.0, 1.0}};
    for (const auto& c : cases) {
        RtmpTransport t("rtmp://h/live/s", 640, 360, 20, 300, 48000, c.channels, 32);
        const auto& m = t.metadata();
        std::string s(m.begin(), m.end());
        EXPECT_EQ(s.compare(0, 16, std::string("\x02\x00\x0D@setDataFrame", 16)), 0);
        // Reads the value behind a key: one type byte is skipped, then eight big-endian bytes are
        // put together as a double. The search takes the first match, so a key that is also part
        // of an earlier name would read the wrong place.
        auto number = [&](const std::string& key) {
            size_t p = s.find(key);
            EXPECT_NE(p, std::string::npos) << key;
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | uint8_t(s[p + key.size() + 1 + size_t(i)]);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        };
        EXPECT_EQ(number("audiosamplesize"), c.sampleSize);
        EXPECT_EQ(number("stereo"), c.stereo);
        EXPECT_EQ(number("videocodecid"), 7.0);
        EXPECT_EQ(number("width"), 640.0);
        EXPECT_EQ(s.substr(s.size() - 3), std::string("\x00\x00\x09", 3));
    }
}

namespace {

// Stands in for the speaker: the test sets the two fill levels the stream sees before and after a
// write, and the fake records what the stream does in response.
struct FakeChannel : IYaloAudioRenderSink {
    int buffered = 0;     // answered by bufferedMs()
    int afterWrite = 0;   // answered by write()
    int writes = 0;
    int peak = -1;
    std::vector<float> speeds;
    int write(const int16_t* s, int count, int, int) override {
        ++writes;
        peak = 0;
        // Widening to int before taking the absolute value lets -32768 count as 32768, which does
        // not fit in 16 bits.
        for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(s[i])));
        return afterWrite;
    }
    int bufferedMs() override { return buffered; }
    void setSpeed(float speed) override { speeds.push_back(speed); }
};

// Makes inherited members callable from the test, so decoded frames can be fed straight to a fake
// channel without a connection.
struct ProbePull : yrtmp::RtmpPullStream {
    ProbePull() : RtmpPullStream("probe", "rtmp://127.0.0.1:1/live/s") {}
    using PullStreamCore::attachChannel;
    using PullStreamCore::audioSpeed;
};

}  // namespace

TEST(YRtmpPullAudio, SpeedControlDropAndMute) {
    yrtmp::stack::setConfig(std::make_shared<yrtmp::RoomConfig>());  // window 2000..3000 ms
    ProbePull s;
    FakeChannel ch;
    s.attachChannel(&ch);
    std::vector<int16_t> pcm(960, 0);
    pcm[5] = -32768;
    std::unique_ptr<yalo::AudioFrameImpl> frame(yalo::AudioFrameImpl::create(2, 48000, 960, pcm.data()));

    // The level before the write decides whether the frame is dropped, which happens above 7000
    // ms; the level after it decides the speed. Against 2000 to 3000 ms, 3001 gives 1.1, 4001
    // gives 2.0 and 1999 gives 0.9. The order matters, as a speed is set only on a change: 2500
    // returns to 1.0 and 2600 then sets nothing.
    struct Step {
        int buffered, afterWrite;
        bool written;
        float speed;  // last speed set, 0 when none is set by this frame
    } steps[] = {
        {7001, 0, false, 0},   {7000, 3000, true, 0},    {0, 3001, true, 1.1f}, {0, 4001, true, 2.0f},
        {0, 1999, true, 0.9f}, {0, 2500, true, 1.0f},    {0, 2600, true, 0},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        ch.buffered = steps[i].buffered;
        ch.afterWrite = steps[i].afterWrite;
        int writes = ch.writes;
        size_t speeds = ch.speeds.size();
        s.onDecodedAudioFrame(frame.get());
        EXPECT_EQ(ch.writes - writes, steps[i].written ? 1 : 0) << "step " << i;
        if (steps[i].speed == 0) {
            EXPECT_EQ(ch.speeds.size(), speeds) << "step " << i;
        } else {
            ASSERT_EQ(ch.speeds.size(), speeds + 1) << "step " << i;
            EXPECT_EQ(ch.speeds.back(), steps[i].speed) << "step " << i;
        }
    }
    EXPECT_EQ(ch.peak, 32768);
    s.muteAudio(true);
    ch.buffered = 0;
    ch.afterWrite = 2500;
    s.onDecodedAudioFrame(frame.get());
    EXPECT_EQ(ch.peak, 0);  // muted: silence reaches the speaker
    s.muteAudio(false);
    // The same frame object is played again at full peak, so muting must not overwrite the samples
    // of the frame it was given.
    s.onDecodedAudioFrame(frame.get());
    EXPECT_EQ(ch.peak, 32768);
    // The fake channel is declared after the stream and so is destroyed first; detaching it keeps
    // the stream from holding a dead pointer.
    s.attachChannel(nullptr);
    yrtmp::stack::setConfig(nullptr);
}

namespace {

// A source that claims more than the push stream's buffers hold: a picture
// larger than its planes and more samples than the audio buffer.
struct OversizeSource : yrtmp::ExtVideoSource, yrtmp::ExtAudioSource {
    std::atomic<int> videoCalls{0}, audioCalls{0};
    void getVideoFrame(int* w, int* h, uint8_t*, int* sy, uint8_t*, int* su, uint8_t*, int* sv, bool* has, int64_t*,
                       int) override {
        *w = *h = *sy = 4096;
        *su = *sv = 2048;
        *has = true;
        ++videoCalls;
    }
    int getAudioData(int16_t*, int, int64_t*, int) override {
        ++audioCalls;
        // The capacity is ignored: 100000 samples of 16 bits would take 200000 bytes.
        return 100000;
    }
};

}  // namespace

TEST(YRtmpPushStream, SourcesClaimingMoreThanTheBuffersAreBounded) {
    auto cfg = std::make_shared<yrtmp::RoomConfig>();
    // The configuration keeps plain pointers to the source, so it is declared before the push
    // stream and outlives the loops that call it.
    OversizeSource src;
    cfg->extVideoSource = &src;
    cfg->extAudioSource = &src;
    yrtmp::RtmpPushStream push(cfg);
    push.onRtmpConnected(0, "");  // starts the encode loops without a connection
    // More than three calls to each source show that both loops carry on after an oversized claim
    // instead of ending at the first one.
    ASSERT_TRUE(waitFor([&] { return src.videoCalls > 3 && src.audioCalls > 3; }));
    push.unPublish();
}
