// The publish stream in-process: RTP packets, send history and RTX, sender
// reports, RTCP feedback, statistics, side information as SEI and the raw
// media threads, on a simulated clock with a sender in place of the
// transport; and the library's encoded-data sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloRtcPushStream.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "log_capture.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "media_shared/ori/SideInfoSei.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/ntp_time.h"

using namespace std::chrono_literals;
using yrtc::standalone::YaloRtcPushStream;
using Bytes = std::vector<uint8_t>;

namespace {

struct Sent {
    std::mutex m;
    std::vector<Bytes> packets;
    int32_t send(const uint8_t* d, int32_t n) {
        std::lock_guard<std::mutex> l(m);
        packets.emplace_back(d, d + n);
        return n;
    }
    std::vector<Bytes> all() {
        std::lock_guard<std::mutex> l(m);
        return packets;
    }
    void clear() {
        std::lock_guard<std::mutex> l(m);
        packets.clear();
    }
};

bool isRtcp(const Bytes& b) { return b.size() >= 2 && b[1] >= 200 && b[1] <= 207; }

struct Rtp {
    bool marker;
    uint8_t pt;
    uint16_t seq;
    uint32_t ts, ssrc;
    Bytes payload;
    Bytes raw;
};
Rtp parse(const Bytes& b) {
    webrtc::RtpPacket p(nullptr);
    EXPECT_TRUE(p.Parse(b.data(), b.size()));
    return {p.Marker(), p.PayloadType(), p.SequenceNumber(), p.Timestamp(), p.Ssrc(),
            Bytes(p.payload(), p.payload() + p.payload_size()), b};
}
std::vector<Rtp> rtpOf(const std::vector<Bytes>& all, uint32_t ssrc) {
    std::vector<Rtp> out;
    for (const Bytes& b : all)
        if (!isRtcp(b) && parse(b).ssrc == ssrc) out.push_back(parse(b));
    return out;
}
std::vector<Bytes> srOf(const std::vector<Bytes>& all) {
    std::vector<Bytes> out;
    for (const Bytes& b : all)
        if (b.size() >= 2 && b[1] == 200) out.push_back(b);
    return out;
}
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A receiver report (sender SSRC 1) with the given blocks: {ssrc, fraction, lsr, dlsr, extended highest}.
struct Block {
    uint32_t ssrc;
    uint8_t fraction;
    uint32_t lsr, dlsr, highest;
};
Bytes receiverReport(const std::vector<Block>& blocks) {
    Bytes b = {uint8_t(0x80 | blocks.size()), 201, 0, uint8_t(1 + 6 * blocks.size())};
    put32(b, 1);
    for (const Block& k : blocks) {
        put32(b, k.ssrc);
        put32(b, uint32_t(k.fraction) << 24);
        put32(b, k.highest);
        put32(b, 0);
        put32(b, k.lsr);
        put32(b, k.dlsr);
    }
    return b;
}
Bytes nack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp) {
    Bytes b = {0x81, 205, 0, 3};
    put32(b, 1);
    put32(b, mediaSsrc);
    b.insert(b.end(), {uint8_t(pid >> 8), uint8_t(pid), uint8_t(blp >> 8), uint8_t(blp)});
    return b;
}
Bytes remb(uint32_t bps, uint32_t ssrc) {
    uint8_t exp = 0;
    uint32_t mantissa = bps;
    while (mantissa > 0x3FFFF) {
        mantissa >>= 1;
        ++exp;
    }
    Bytes b = {0x8F, 206, 0, 5};
    put32(b, 1);
    put32(b, 0);
    b.insert(b.end(), {'R', 'E', 'M', 'B', 1, uint8_t(exp << 2 | mantissa >> 16), uint8_t(mantissa >> 8),
                       uint8_t(mantissa)});
    put32(b, ssrc);
    return b;
}
Bytes pli(uint32_t ssrc) {
    Bytes b = {0x81, 206, 0, 2};
    put32(b, 1);
    put32(b, ssrc);
    return b;
}
Bytes bye(uint32_t ssrc, const std::string& reason) {
    Bytes b = {0x81, 203, 0, 0};
    put32(b, ssrc);
    b.push_back(uint8_t(reason.size()));
    b.insert(b.end(), reason.begin(), reason.end());
    while (b.size() % 4) b.push_back(0);
    b[3] = uint8_t(b.size() / 4 - 1);
    return b;
}

// An access unit of one NAL unit: header `nalHeader`, `size` bytes in all.
Bytes nalUnit(uint8_t nalHeader, size_t size, uint8_t fill = 0x42) {
    Bytes b(size, fill);
    b[0] = nalHeader;
    return b;
}

class TestStream : public YaloRtcPushStream {
public:
    using YaloRtcPushStream::YaloRtcPushStream;
    void OnNetworkChanged(uint32_t bps, uint8_t, int64_t) override { changes.push_back(bps); }
    std::vector<uint32_t> changes;
};

struct Push : ::testing::Test {
    webrtc::SimulatedClock clock{int64_t(1000000000)};  // 1,000,000 ms
    std::shared_ptr<yrtc::RoomConfig> config = std::make_shared<yrtc::RoomConfig>();
    Sent sent;
    LogCapture log;
    std::unique_ptr<TestStream> stream;

    void SetUp() override {
        yrtc::AppData::startEventThread();
        yrtc::uid = "u1";
        yrtc::gid = "g1";
        config->lite = 1;
        yrtc::standalone::setRoomConfig(config);
        make();
    }
    void TearDown() override {
        stream.reset();
        yrtc::standalone::setRoomConfig(nullptr);
    }
    void make() {
        stream.reset();
        stream.reset(new TestStream(&clock));
        stream->setSenderForTest([this](const uint8_t* d, int32_t n) { return sent.send(d, n); });
    }
    void video(const Bytes& au, uint32_t ts, std::vector<int32_t> offsets = {0}) {
        stream->onVideoEncodedData(au.data(), int32_t(au.size()), int32_t(offsets.size()), offsets.data(), ts);
    }
    void audio(size_t size, uint32_t ts) {
        Bytes frame(size, 0x33);
        stream->onAudioEncodedData(frame.data(), int32_t(size), ts);
    }
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& l : log.lines()) n += l.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(Push, FirstPacketsSequenceNumbersTimestampsAndExtension) {
    audio(100, 1000);
    video(nalUnit(0x65, 500), 1000);
    stream->onNack(1, 20000);
    auto all = sent.all();
    auto a = rtpOf(all, 10000);
    auto v = rtpOf(all, 20000);
    auto r = rtpOf(all, 30000);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(a[0].seq, 1);
    EXPECT_EQ(a[0].ts, 48000u);
    EXPECT_EQ(a[0].pt, 111);
    EXPECT_FALSE(a[0].marker);
    // One-byte extension block: 0xBEDE, one word, ID 1 length 1, V bit and level 127.
    const Bytes& raw = a[0].raw;
    EXPECT_EQ(raw[0], 0x90);
    EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 20), (Bytes{0xBE, 0xDE, 0, 1, 0x10, 0xFF, 0, 0}));
    EXPECT_EQ(a[0].payload, Bytes(100, 0x33));
    EXPECT_EQ(v[0].seq, 1);
    EXPECT_EQ(v[0].ts, 90000u);
    EXPECT_EQ(v[0].pt, 107);
    EXPECT_TRUE(v[0].marker);
    EXPECT_EQ(r[0].seq, 0);
    EXPECT_EQ(r[0].pt, 99);
    EXPECT_EQ(r[0].ts, 90000u);
    EXPECT_EQ(Bytes(r[0].payload.begin(), r[0].payload.begin() + 2), (Bytes{0, 1}));
    EXPECT_EQ(Bytes(r[0].payload.begin() + 2, r[0].payload.end()), v[0].payload);
}

// Opus runs a 48 kHz RTP clock whatever rate the capture is configured for,
// and the product is taken before the 32-bit wrap.
TEST_F(Push, AudioTimestampsRunAt48PerMillisecond) {
    struct Case {
        int rate;
        uint32_t ms;
        uint32_t rtp;
    } cases[] = {{48000, 1000, 48000},
                 {44100, 1000, 48000},
                 {16000, 20, 960},
                 {44100, 100000000u, uint32_t((uint64_t(100000000u) * 48) & 0xFFFFFFFFu)}};
    for (const Case& c : cases) {
        config->audioSampleRate = c.rate;
        make();
        sent.clear();
        audio(50, c.ms);
        auto a = rtpOf(sent.all(), 10000);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].ts, c.rtp) << c.rate << " " << c.ms;
    }
}

TEST_F(Push, IdrOf3000BytesLeavesAsThreeFuAPackets) {
    Bytes idr = nalUnit(0x65, 3000);
    for (size_t i = 1; i < idr.size(); ++i) idr[i] = uint8_t(i);
    video(idr, 40);
    auto v = rtpOf(sent.all(), 20000);
    ASSERT_EQ(v.size(), 3u);
    Bytes joined = {0x65};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_LE(v[i].payload.size(), 1200u);
        EXPECT_EQ(v[i].payload[0], 0x7C);  // F, NRI of 0x65 and type 28
        const uint8_t fu = v[i].payload[1];
        EXPECT_EQ(fu & 0x1F, 5);
        EXPECT_EQ((fu & 0x80) != 0, i == 0);
        EXPECT_EQ((fu & 0x40) != 0, i == 2);
        EXPECT_EQ(v[i].marker, i == 2);
        EXPECT_EQ(v[i].seq, i + 1);
        joined.insert(joined.end(), v[i].payload.begin() + 2, v[i].payload.end());
    }
    EXPECT_EQ(joined, idr);
}

TEST_F(Push, HistoryKeeps1000PacketsAndAnswersNacks) {
    for (uint32_t i = 0; i < 1001; ++i) video(nalUnit(0x41, 100), i);
    EXPECT_EQ(stream->videoHistorySize(), 1000u);
    sent.clear();
    stream->onNack(1, 20000);
    EXPECT_TRUE(sent.all().empty());
    EXPECT_EQ(count("cannot find history packet ssrc:20000 seq:1"), 1);
    stream->onNack(2, 20000);
    stream->onNack(5, 777);
    EXPECT_EQ(count("receive nack on invalid ssrc 777"), 1);
    auto r = rtpOf(sent.all(), 30000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload[0], 0);
    EXPECT_EQ(r[0].payload[1], 2);
    // Audio is sent again as it was.
    audio(60, 20);
    sent.clear();
    stream->onNack(1, 10000);
    auto a = rtpOf(sent.all(), 10000);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].seq, 1);
}

TEST_F(Push, AudioFrameTooLargeForThePacketIsNotSent) {
    audio(1480, 20);  // 12 + 8 + 1480 = 1500
    audio(1481, 40);
    auto a = rtpOf(sent.all(), 10000);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].raw.size(), 1500u);
    EXPECT_EQ(stream->audioHistorySize(), 1u);
    EXPECT_EQ(count("Cannot set payload, not enough space in buffer."), 1);
    audio(10, 60);  // the sequence number was not used up
    EXPECT_EQ(rtpOf(sent.all(), 10000).back().seq, 2);
}

TEST_F(Push, SenderReportPeriods) {
    struct Case {
        bool videoKind;
        int64_t period;
    } cases[] = {{true, 1000}, {false, 5000}};
    for (const Case& c : cases) {
        make();
        sent.clear();
        auto send = [&](uint32_t ts) {
            if (c.videoKind)
                video(nalUnit(0x41, 100), ts);
            else
                audio(100, ts);
        };
        send(0);  // starts the period
        clock.AdvanceTimeMilliseconds(c.period);
        send(10);
        EXPECT_TRUE(srOf(sent.all()).empty()) << c.period;
        clock.AdvanceTimeMilliseconds(1);
        send(20);
        auto srs = srOf(sent.all());
        ASSERT_EQ(srs.size(), 1u) << c.period;
        const Bytes& sr = srs[0];
        EXPECT_EQ(be32(sr, 4), c.videoKind ? 20000u : 10000u);
        EXPECT_EQ(be32(sr, 16), c.videoKind ? 20u * 90 : 20u * 48);  // RTP time of the packets
        EXPECT_EQ(be32(sr, 20), 3u);                                // packets
        EXPECT_EQ(sr.size(), 28u);                                  // no report blocks
        clock.AdvanceTimeMilliseconds(c.period - 1);
        send(30);
        EXPECT_EQ(srOf(sent.all()).size(), 1u);
    }
}

TEST_F(Push, ReceiverReportsGiveRttAndLoss) {
    const uint32_t now = webrtc::CompactNtp(clock.CurrentNtpTime());
    const uint32_t dlsr = 0x20000;
    struct Case {
        std::vector<Block> blocks;
        int32_t rtt;
        uint8_t loss;
    } cases[] = {
        // 6554 / 65536 s = 100 ms
        {{{20000, 12, now - dlsr - 6554 - 13107, dlsr, 10}}, 300, 12},  // 300 ms (stored first)
        {{{20000, 5, now - dlsr - 6554, dlsr, 20}, {10000, 200, 0, 0, 5}}, 100, 12},
        // two blocks for the video SSRC: nothing changes
        {{{20000, 90, now - dlsr - 655, dlsr, 30}, {20000, 90, now - dlsr - 655, dlsr, 30}}, 100, 12},
        // 600 ms and more: logged, kept
        {{{20000, 1, now - dlsr - 39322, dlsr, 40}}, 100, 12},
    };
    for (const Case& c : cases) {
        Bytes rr = receiverReport(c.blocks);
        stream->onData(rr.data(), int32_t(rr.size()));
        EXPECT_EQ(stream->rttMs(), c.rtt);
        EXPECT_EQ(stream->maxFractionLost(), c.loss);
    }
    EXPECT_EQ(count("rtt_ms:100"), 1);
    EXPECT_EQ(count("receive report,send ssrc:1 ,src ssrc:10000"), 1);
}

TEST_F(Push, NackListsAreAnsweredInPacketOrder) {
    for (uint32_t i = 0; i < 15; ++i) video(nalUnit(0x41, 50 + i), i * 50);
    sent.clear();
    Bytes n = nack(20000, 10, 0x0002);
    stream->onData(n.data(), int32_t(n.size()));
    auto r = rtpOf(sent.all(), 30000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ((r[0].payload[0] << 8) | r[0].payload[1], 10);
    EXPECT_EQ((r[1].payload[0] << 8) | r[1].payload[1], 12);
    EXPECT_EQ(r[0].seq, 0);
    EXPECT_EQ(r[1].seq, 1);
    EXPECT_EQ(r[0].ts, 9u * 50 * 90);
    auto lines = log.all();
    EXPECT_LT(lines.find("recv nack rtcp packet:10"), lines.find("recv nack rtcp packet:12"));
}

TEST_F(Push, RembAndMalformedBlocksAndTheEstimateStep) {
    stream->onConnected();  // sets the estimator's bitrates: the next Process reports them
    // A malformed first block: nothing is handled, the estimate step is skipped.
    Bytes bad = {0x81, 205, 0, 40, 0, 0, 0, 1};
    stream->onData(bad.data(), int32_t(bad.size()));
    EXPECT_EQ(count("Incoming invalid RTCP packet"), 1);
    EXPECT_TRUE(stream->changes.empty());
    // A malformed later block does not skip it.
    Bytes two = pli(20000);
    two.insert(two.end(), bad.begin(), bad.end());
    stream->onData(two.data(), int32_t(two.size()));
    EXPECT_EQ(count("pli,ssrc:20000"), 1);
    ASSERT_EQ(stream->changes.size(), 1u);
    EXPECT_EQ(stream->changes[0], 300000u);
    Bytes r = remb(1500000, 20000);
    stream->onData(r.data(), int32_t(r.size()));
    EXPECT_EQ(count("remb send ssrc:1,bitrate:1500"), 1);
    EXPECT_EQ(stream->changes.size(), 1u);  // above the estimate: it stays
    r = remb(100000, 20000);
    stream->onData(r.data(), int32_t(r.size()));
    ASSERT_EQ(stream->changes.size(), 2u);
    EXPECT_EQ(stream->changes[1], 100000u);  // passed on in bit/s
    // RTP from the server is parsed and dropped; junk is logged.
    Bytes junk = {0x12, 0x34};
    stream->onData(junk.data(), int32_t(junk.size()));
    EXPECT_EQ(count("parse rtp packet error"), 1);
    stream->unpublish();
}

TEST_F(Push, ByeReportsADisconnectWithItsReason) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    yrtc::AppData::setStreamDisconnectCallback([&](int code, std::string msg, std::string uid) {
        std::lock_guard<std::mutex> l(m);
        got.push_back(std::to_string(code) + "," + msg + "," + uid);
        cv.notify_all();
    });
    Bytes b = bye(1, "server gone");
    stream->onData(b.data(), int32_t(b.size()));
    stream->onDisconnected();
    std::unique_lock<std::mutex> l(m);
    EXPECT_TRUE(cv.wait_for(l, 5s, [&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::string>{"-10001,server gone,u1", "-10001,ics disconnected,u1"}));
    l.unlock();
    yrtc::AppData::setStreamDisconnectCallback(nullptr);
}

TEST_F(Push, StatisticsOfAnInterval) {
    stream->setStatisticsObserver(nullptr, 3000);
    const int64_t t0 = clock.TimeInMilliseconds();
    stream->startStatisticsClock(t0);
    // 60 units of 4160 bytes and 30 of 4159: four FU-A packets each, 375,000 payload bytes.
    for (int i = 0; i < 90; ++i) video(nalUnit(0x41, i < 60 ? 4160 : 4159), uint32_t(i * 33));
    size_t payload = 0;
    for (const Rtp& p : rtpOf(sent.all(), 20000)) payload += p.payload.size();
    ASSERT_EQ(payload, 375000u);
    const uint32_t now = webrtc::CompactNtp(clock.CurrentNtpTime());
    Bytes rr = receiverReport({{20000, 30, now - 45875, 0, 10}});  // 700 ms: not taken
    stream->onData(rr.data(), int32_t(rr.size()));
    yrtc::RtcStreamStats s;
    EXPECT_FALSE(stream->pollStatistics(t0 + 3000, &s));
    ASSERT_TRUE(stream->pollStatistics(t0 + 3001, &s));
    EXPECT_EQ(s.fps, 30);
    EXPECT_EQ(s.videoBitrate, 1000);
    EXPECT_EQ(s.lossFraction, 30);
    EXPECT_EQ(s.rtt, 100);
    EXPECT_EQ(s.audioLevel, 127.0f);
    EXPECT_EQ(s.lowFpsSeconds, 0.0);
    EXPECT_EQ(count("push streamId:u1,pktLost:30,fps:30,cfps:0,afps:0,acapFps:0,audio:0,video:1000,rtt:100"), 1);
    // Cleared after the report.
    ASSERT_TRUE(stream->pollStatistics(t0 + 6002, &s));
    EXPECT_EQ(s.fps, 0);
    EXPECT_EQ(s.lossFraction, 0);
}

TEST_F(Push, LowFrameRateSecondsAndShortIntervals) {
    stream->setStatisticsObserver(nullptr, 3000);
    int64_t t = clock.TimeInMilliseconds();
    stream->startStatisticsClock(t);
    yrtc::RtcStreamStats s;
    const int perSecond[] = {4, 5, 10};
    for (int frames : perSecond) {
        for (int i = 0; i < frames; ++i) video(nalUnit(0x41, 20), 0);
        t += 1000;
        stream->pollStatistics(t, &s);
    }
    ASSERT_TRUE(stream->pollStatistics(t + 1, &s));
    EXPECT_EQ(s.lowFpsSeconds, 1.0);
    for (int second = 0; second < 3; ++second) {
        t += 1001;
        stream->pollStatistics(t, &s);
    }
    EXPECT_EQ(s.lowFpsSeconds, 3.0);  // started again after the report
    // An interval under a second is raised to one.
    stream->setStatisticsObserver(nullptr, 200);
    stream->startStatisticsClock(t);
    EXPECT_FALSE(stream->pollStatistics(t + 999, &s));
    EXPECT_TRUE(stream->pollStatistics(t + 1001, &s));
}

TEST_F(Push, SideInformationGoesBeforeTheAccessUnit) {
    const std::vector<Bytes> messages = {{1, 2, 3}, {0xE1, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x01}, Bytes(3000, 7)};
    Bytes big = messages[2];
    big[100] = 0;
    big[101] = 0;
    big[102] = 1;
    const std::vector<Bytes> items = {messages[0], messages[1], big};
    for (const Bytes& m : items) EXPECT_TRUE(stream->pushSideInfo(m.data(), int32_t(m.size())));
    video(nalUnit(0x65, 200), 1234);
    auto v = rtpOf(sent.all(), 20000);
    // Two single-NAL SEI packets, three FU-A packets of the big one, the access unit.
    ASSERT_EQ(v.size(), 6u);
    for (const Rtp& p : v) EXPECT_EQ(p.ts, 1234u * 90);
    EXPECT_EQ(v[0].payload, yrtc::buildSideInfoSei(items[0].data(), items[0].size()));
    EXPECT_EQ(v[1].payload, yrtc::buildSideInfoSei(items[1].data(), items[1].size()));
    EXPECT_TRUE(v[0].marker);
    EXPECT_TRUE(v[1].marker);
    Bytes joined = {0x06};
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(v[i].payload[0] & 0x1F, 28);
        EXPECT_EQ(v[i].payload[1] & 0x1F, 6);
        EXPECT_EQ(v[i].marker, i == 4);
        joined.insert(joined.end(), v[i].payload.begin() + 2, v[i].payload.end());
    }
    EXPECT_EQ(joined, yrtc::buildSideInfoSei(big.data(), big.size()));
    EXPECT_EQ(v[5].payload[0], 0x65);
    EXPECT_TRUE(v[5].marker);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].seq, i + 1);
    // The queue is empty again: the next unit goes alone.
    sent.clear();
    video(nalUnit(0x41, 50), 1300);
    EXPECT_EQ(rtpOf(sent.all(), 20000).size(), 1u);
}

// ---- raw media threads -------------------------------------------------------------

struct Mic : yrtc::ExtAudioSource {
    std::mutex m;
    std::vector<int32_t> asks;
    int32_t deliver = -1;  // samples handed out; -1: as many as asked
    int16_t value = 16384;
    std::atomic<int> started{0}, stopped{0};
    void startCapture(int) override { ++started; }
    void stopCapture() override { ++stopped; }
    int32_t readPcm(int16_t* buffer, int32_t count) override {
        std::this_thread::sleep_for(10ms);  // a device hands 10 ms every 10 ms
        std::lock_guard<std::mutex> l(m);
        asks.push_back(count);
        const int32_t n = deliver < 0 ? count : deliver;
        for (int32_t i = 0; i < n; ++i) buffer[i] = i % 2 ? value : int16_t(-value);
        return n;
    }
};

struct Camera : yrtc::ExtVideoSource {
    int width = 64, height = 48;
    std::atomic<int> calls{0};
    void getFrame(int* w, int* h, uint8_t* y, int* ys, uint8_t* u, int* us, uint8_t* v, int* vs,
                  uint8_t* got) override {
        ++calls;
        *w = width;
        *h = height;
        *ys = width;
        *us = *vs = (width + 1) / 2;
        if (width <= 1920 && height <= 1080) {
            memset(y, 1, size_t(width) * height);
            memset(u, 2, size_t(*us) * ((height + 1) / 2));
            memset(v, 3, size_t(*vs) * ((height + 1) / 2));
        }
        *got = 1;
    }
};

template <class P>
bool eventually(P p, std::chrono::milliseconds t = 5s) {
    const auto end = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return p();
}

TEST(PushCapture, FrameRatesAndAudioReads) {
    yrtc::AppData::startEventThread();
    struct Case {
        int fps;
        std::string line;
    } cases[] = {{0, "fps:20,interval:50"}, {31, "fps:20,interval:50"}, {-3, "fps:20,interval:50"},
                 {30, "fps:30,interval:33.3"}};
    for (const Case& c : cases) {
        LogCapture log;
        auto config = std::make_shared<yrtc::RoomConfig>();
        config->lite = 1;
        config->videoFps = c.fps;
        config->audioSampleRate = 48000;
        config->audioChannels = 2;
        Mic mic;
        config->externalAudioSource = &mic;
        yrtc::standalone::setRoomConfig(config);
        {
            YaloRtcPushStream stream;
            stream.onConnected();
            EXPECT_TRUE(eventually([&] { return log.has("fps:"); }));
            EXPECT_TRUE(log.has(c.line)) << c.fps;
            EXPECT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> l(mic.m);
                return mic.asks.size() >= 3;
            }));
            EXPECT_EQ(mic.started.load(), 1);
            stream.unpublish();
            EXPECT_FALSE(stream.threadsRunning());
            EXPECT_EQ(mic.stopped.load(), 1);
            std::lock_guard<std::mutex> l(mic.m);
            for (int32_t ask : mic.asks) EXPECT_EQ(ask, 960);  // 10 ms of 48 kHz stereo
        }
        yrtc::standalone::setRoomConfig(nullptr);
    }
}

// The level comes from the samples the source delivered, not from the
// whole 10 ms the read asked for.
TEST(PushCapture, AudioLevelOfTheSamplesRead) {
    yrtc::AppData::startEventThread();
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->lite = 1;
    config->audioSampleRate = 44100;
    config->audioChannels = 1;
    Mic mic;
    mic.deliver = 44;  // a tenth of the 441 asked for
    config->externalAudioSource = &mic;
    yrtc::standalone::setRoomConfig(config);
    YaloRtcPushStream stream;
    stream.onConnected();
    // A square wave at half scale: -6 dBov.
    EXPECT_TRUE(eventually([&] { return stream.audioLevel() != 127; }));
    EXPECT_EQ(stream.audioLevel(), 6);
    stream.unpublish();
    std::lock_guard<std::mutex> l(mic.m);
    EXPECT_EQ(mic.asks.front(), 441);
    yrtc::standalone::setRoomConfig(nullptr);
}

TEST(PushCapture, PicturesLargerThanTheBufferAreRefused) {
    yrtc::AppData::startEventThread();
    struct Case {
        int width, height;
        bool taken;
    } cases[] = {{1920, 1080, true}, {3840, 2160, false}, {1921, 1080, false}};
    for (const Case& c : cases) {
        LogCapture log;
        auto config = std::make_shared<yrtc::RoomConfig>();
        Camera camera;
        camera.width = c.width;
        camera.height = c.height;
        config->externalVideoSource = &camera;
        yrtc::standalone::setRoomConfig(config);
        YaloRtcPushStream stream;
        stream.onConnected();
        EXPECT_TRUE(eventually([&] { return camera.calls.load() >= 2; }));
        stream.unpublish();
        EXPECT_EQ(log.has("get first video frame"), c.taken) << c.width;
        EXPECT_EQ(log.has("picture refused"), !c.taken) << c.width;
        yrtc::standalone::setRoomConfig(nullptr);
    }
}

// ---- publish flow -----------------------------------------------------------------

TEST(PushFlow, NoOriginServerThenUnpublish) {
    yrtc::AppData::startEventThread();
    // Nobody listens on the discovery port: the lookup answers "".
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    yrtc::standalone::SignallingSettings settings;
    settings.discoveryHost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    yrtc::standalone::setSignallingSettings(settings);
    yrtc::standalone::setRoomConfig(std::make_shared<yrtc::RoomConfig>());

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    auto record = [&](const std::string& kind) {
        return [&, kind](int c, std::string msg) {
            std::lock_guard<std::mutex> l(m);
            got.push_back(kind + std::to_string(c) + "," + msg);
            cv.notify_all();
        };
    };
    yrtc::AppData::setPublishCallback(record("pub:"));
    YaloRtcPushStream stream;
    EXPECT_FALSE(stream.publish());
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return !got.empty(); }));
    }
    EXPECT_TRUE(stream.serverAddress().empty());
    yrtc::AppData::setUnPublishCallback(record("unpub:"));
    stream.unpublish();  // joins nothing, sends no stop request
    EXPECT_FALSE(stream.threadsRunning());
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(got, (std::vector<std::string>{"pub:-1,get push server addr fail", "unpub:0,success"}));
    yrtc::standalone::setSignallingSettings(yrtc::standalone::SignallingSettings());
    yrtc::standalone::setRoomConfig(nullptr);
}

// ---- the encoded-data sink -------------------------------------------------------

TEST(PushSink, DropsMediaWithoutAPublishStream) {
    yrtc::AppData::startEventThread();
    yrtc::IYRTCEncodedDataSink* sink = yrtc::getYRTCEncodedDataSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink, yrtc::getYRTCEncodedDataSink());
    const Bytes au = nalUnit(0x65, 100);
    const int32_t offsets[] = {0};
    const Bytes opus(40, 1);
    sink->onVideoEncodedData(au.data(), int32_t(au.size()), 1, offsets, 10);  // nobody: dropped
    sink->onAudioEncodedData(opus.data(), int32_t(opus.size()), 10);
    Sent sent;
    {
        auto stream = yrtc::standalone::makePushStream();
        auto* push = static_cast<YaloRtcPushStream*>(stream.get());
        push->setSenderForTest([&](const uint8_t* d, int32_t n) { return sent.send(d, n); });
        sink->onVideoEncodedData(au.data(), int32_t(au.size()), 1, offsets, 20);
        sink->onAudioEncodedData(opus.data(), int32_t(opus.size()), 20);
        EXPECT_EQ(sent.all().size(), 2u);
        push->unpublish();
        sink->onVideoEncodedData(au.data(), int32_t(au.size()), 1, offsets, 30);  // after unpublish: dropped
        EXPECT_EQ(sent.all().size(), 2u);
    }
    sink->onAudioEncodedData(opus.data(), int32_t(opus.size()), 40);  // freed: dropped
    EXPECT_EQ(sent.all().size(), 2u);
}

}  // namespace
