// The subscribe stream in-process against the signalling double and the
// RTC test media server: stream names, a failed lookup, the no-media
// failure (RTX alone does not count) and what comes after it, compound
// RTCP and BYE.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RemoteVideoTrack.h"
#include "YaloRtcPullStream.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "log_capture.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "receive_support.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"

using namespace std::chrono_literals;
using yrtc::standalone::YaloRtcPullStream;
using yrtc_test::Bytes;

namespace {

constexpr uint32_t kAudioSsrc = 10000;
constexpr uint32_t kVideoSsrc = 20000;
constexpr uint32_t kRtxSsrc = 30000;

struct Results {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> got;
    void push(int c, const std::string& msg) {
        std::lock_guard<std::mutex> l(m);
        got.emplace_back(c, msg);
        cv.notify_all();
    }
    std::vector<std::pair<int, std::string>> snapshot() {
        std::lock_guard<std::mutex> l(m);
        return got;
    }
    bool waitCount(size_t n, std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, t, [&] { return got.size() >= n; });
    }
};

class PullStream : public ::testing::Test {
protected:
    PullStream() : service_(options()), signalling_(service_) {}
    static ytesting::ServiceDouble::Options options() {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        return o;
    }
    void SetUp() override {
        yrtc::AppData::startEventThread();
        ytesting::RtcSignallingDouble::MediaServer offer = server_.offer();
        offer.audioSsrc = kAudioSsrc;
        offer.videoSsrc = kVideoSsrc;
        offer.videoRtxSsrc = kRtxSsrc;
        server_.setOffer(offer);
        server_.publishPlayerOfferTo(signalling_);
        service_.on("/signaling/sendanswer", [this](const ytesting::RecordedRequest& r) {
            Json::Value root;
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            const std::string form = r.formValue("sdp");
            reader->parse(form.data(), form.data() + form.size(), &root, nullptr);
            server_.setClientFromAnswer(root["sdp"].asString());
            server_.startChecks();
            return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
        });
        service_.start();
        yrtc::standalone::SignallingSettings settings;
        settings.discoveryHost = "127.0.0.1:" + std::to_string(service_.port());
        yrtc::standalone::setSignallingSettings(settings);
        yrtc::uid = "u2";
        yrtc::gid = "g1";
        yrtc::AppData::liteMode = false;
        yrtc::standalone::setRoomConfig(std::make_shared<yrtc::RoomConfig>());
    }
    void TearDown() override {
        yrtc::AppData::setStreamDisconnectCallback(nullptr);
        yrtc::standalone::setRoomConfig(nullptr);
        yrtc::standalone::setSignallingSettings(yrtc::standalone::SignallingSettings());
        service_.stop();
    }
    void arm(const std::string& id) {
        yrtc::AppData::postCallback(id, [this](int c, std::string msg, std::string) { results_.push(c, msg); });
    }
    void sendRtp(uint32_t ssrc, uint16_t seq, const Bytes& payload) {
        server_.sendToClient(yrtc_test::RtpBytes(seq, seq * 3000u, ssrc, true, payload, ssrc == kAudioSsrc ? 111 : 102));
    }

    ytesting::ServiceDouble service_;
    ytesting::RtcSignallingDouble signalling_;
    ytesting::RtcMediaServer server_;
    Results results_;
};

TEST_F(PullStream, StreamNamesAndAFailedLookup) {
    struct Case {
        bool lite;
        const char* name;
    };
    for (const Case& c : {Case{false, "g1_u7"}, Case{true, "u7"}}) {
        SCOPED_TRACE(c.name);
        yrtc::AppData::liteMode = c.lite;
        service_.on("/s3/yrtc/edges", ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"\",\"data\":[]}"));
        arm("u7");
        YaloRtcPullStream stream;
        EXPECT_FALSE(stream.subscribe("u7", 0));
        EXPECT_EQ(stream.streamName(), c.name);
        ASSERT_TRUE(results_.waitCount(c.lite ? 2 : 1, 2s));
        EXPECT_EQ(results_.snapshot().back(), (std::pair<int, std::string>{-1, "get pull server ip fail"}));
        stream.close();
        EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 0u);
    }
}

TEST_F(PullStream, RtxAloneNeverCompletesAndAFailedStreamQueuesNothing) {
    LogCapture logs;
    arm("u7");
    YaloRtcPullStream stream;
    ASSERT_TRUE(stream.subscribe("u7", 0));
    ASSERT_TRUE(server_.waitConnected(5s));
    const auto connected = std::chrono::steady_clock::now();
    for (uint16_t seq = 1; seq <= 60 && results_.snapshot().empty(); ++seq) {
        sendRtp(kRtxSsrc, seq, {0, static_cast<uint8_t>(seq), 0x41, 0x9A});
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(results_.waitCount(1, 2s));
    EXPECT_EQ(results_.snapshot()[0], (std::pair<int, std::string>{-1, "1 second no audio or video"}));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms);
    ASSERT_TRUE(yrtc_test::waitFor([&] { return stream.failed(); }));
    // The receive thread is gone: nothing more is queued or handled.
    for (uint16_t seq = 1; seq <= 20; ++seq) sendRtp(kAudioSsrc, seq, {1, 2, 3});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stream.queuedDatagrams(), 0u);
    EXPECT_FALSE(results_.waitCount(2, 200ms));
    stream.close();
    EXPECT_EQ(service_.requestCount("/signaling/stoppull"), 1u);
    EXPECT_EQ(service_.lastRequest("/signaling/stoppull").uri, "/signaling/stoppull?uid=u2&streamName=g1_u7");
}

// A flood of datagrams that nothing takes (no receive thread runs): the queue keeps
// at most its byte bound, the oldest give way, and the drops are counted in a
// line at the first and at every thousandth.
TEST_F(PullStream, ReceiveQueueIsBoundedInBytesUnderAFlood) {
    LogCapture logs;
    YaloRtcPullStream stream;
    constexpr size_t kDatagram = 60000;
    constexpr int kCount = 3000;
    const size_t kept = YaloRtcPullStream::kMaxQueuedBytes / kDatagram;
    std::vector<uint8_t> d(kDatagram, 0x80);
    for (int i = 0; i < kCount; ++i) stream.onData(d.data(), static_cast<int32_t>(d.size()));
    EXPECT_EQ(stream.queuedDatagrams(), kept);
    EXPECT_EQ(stream.queuedBytes(), kept * kDatagram);
    EXPECT_EQ(stream.droppedQueued(), static_cast<int64_t>(kCount - kept));
    std::vector<std::string> lines;
    for (const std::string& l : logs.lines())
        if (l.find("receive queue full, datagrams dropped:") != std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("dropped:1 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("dropped:2000 "), std::string::npos) << lines[2];
}

TEST_F(PullStream, CompoundRtcpAndBye) {
    LogCapture logs;
    arm("u7");
    YaloRtcPullStream stream;
    ASSERT_TRUE(stream.subscribe("u7", 0));
    ASSERT_TRUE(server_.waitConnected(5s));
    for (uint16_t seq = 1; seq <= 5; ++seq) sendRtp(kVideoSsrc, seq, {0x41, 0x9A, static_cast<uint8_t>(seq)});
    ASSERT_TRUE(results_.waitCount(1, 2s));
    EXPECT_EQ(results_.snapshot()[0], (std::pair<int, std::string>{0, "success"}));

    // A sender report followed by a block with a bad version byte: the
    // report is answered, the rest ignored.
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(kVideoSsrc);
    sr.SetNtp(webrtc::NtpTime(1000, 0x80000000u));
    rtc::Buffer srBytes = sr.Build();
    Bytes compound(srBytes.data(), srBytes.data() + srBytes.size());
    compound.insert(compound.end(), {0x00, 0xC8, 0x00, 0x01, 0, 0, 0, 1});
    server_.sendRtcp(compound);
    const Bytes rr = server_.waitDatagram([](const Bytes& d) { return d.size() > 8 && d[1] == 201; }, 2s);
    ASSERT_FALSE(rr.empty());
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(rr.data(), rr.size()));
    webrtc::rtcp::ReceiverReport parsed;
    ASSERT_TRUE(parsed.Parse(h));
    ASSERT_EQ(parsed.report_blocks().size(), 1u);
    EXPECT_EQ(parsed.report_blocks()[0].source_ssrc(), kVideoSsrc);
    EXPECT_EQ(parsed.report_blocks()[0].last_sr(), (1000u << 16) | 0x8000u);

    // A BYE without a disconnect callback tells nobody; with one, -10001
    // and the reason.
    std::mutex m;
    std::vector<std::pair<int, std::string>> disconnects;
    webrtc::rtcp::Bye bye;
    bye.SetSenderSsrc(kVideoSsrc);
    bye.SetReason("server going away");
    rtc::Buffer byeBytes = bye.Build();
    server_.sendRtcp(Bytes(byeBytes.data(), byeBytes.data() + byeBytes.size()));
    std::this_thread::sleep_for(200ms);
    yrtc::AppData::setStreamDisconnectCallback([&](int c, std::string msg, std::string id) {
        std::lock_guard<std::mutex> l(m);
        disconnects.emplace_back(c, msg + "|" + id);
    });
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_TRUE(disconnects.empty());
    }
    server_.sendRtcp(Bytes(byeBytes.data(), byeBytes.data() + byeBytes.size()));
    ASSERT_TRUE(yrtc_test::waitFor([&] {
        std::lock_guard<std::mutex> l(m);
        return !disconnects.empty();
    }));
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(disconnects[0], (std::pair<int, std::string>{-10001, "server going away|u7"}));
    }
    // Datagrams of other SSRCs are logged and dropped.
    sendRtp(4242, 1, {1});
    ASSERT_TRUE(yrtc_test::waitFor([&] { return logs.has("invalide rtp ssrc:4242"); }));
    stream.close();
    yrtc::AppData::setStreamDisconnectCallback(nullptr);
}

struct StatsObserver : yrtc::IStreamStatisticsObserver {
    std::mutex m;
    std::vector<yrtc::RtcStreamStats> got;
    void onStreamStatistics(const std::string& id, const yrtc::RtcStreamStats* stats) override {
        EXPECT_EQ(id, "u7");
        std::lock_guard<std::mutex> l(m);
        got.push_back(*stats);
    }
    size_t count() {
        std::lock_guard<std::mutex> l(m);
        return got.size();
    }
};

// The low-rate seconds count the one-second checks that found fewer than 5
// decoded pictures: none for a steady 20 fps, every one for 3 fps.
TEST_F(PullStream, LowRateSecondsOfSteadyAndStarvedPictures) {
    struct Case {
        const char* name;
        int fps;
        double lowPerReport;
    };
    for (const Case& c : {Case{"steady", 20, 0.0}, Case{"starved", 3, 1.0}}) {
        SCOPED_TRACE(c.name);
        StatsObserver observer;
        arm("u7");
        YaloRtcPullStream stream;
        stream.setStatisticsObserver(&observer, 1000);
        ASSERT_TRUE(stream.subscribe("u7", 0));
        ASSERT_TRUE(server_.waitConnected(5s));
        ASSERT_TRUE(yrtc_test::waitFor([&] { return stream.videoTrack() != nullptr; }));
        yrtc_test::TestPicture picture(64, 36);
        const size_t before = observer.count();
        auto next = std::chrono::steady_clock::now();
        uint16_t seq = 1;
        while (observer.count() < before + 3) {
            stream.videoTrack()->onVideoFrame(picture);
            if (seq % 2) sendRtp(kAudioSsrc, seq, {1, 2, 3});
            ++seq;
            next += std::chrono::milliseconds(1000 / c.fps);
            std::this_thread::sleep_until(next);
        }
        stream.close();
        std::lock_guard<std::mutex> l(observer.m);
        // The first report may hold the check made before the pictures began.
        for (size_t i = before + 1; i < observer.got.size(); ++i) {
            EXPECT_EQ(observer.got[i].lowFpsSeconds, c.lowPerReport) << "report " << i;
            EXPECT_NEAR(observer.got[i].vrndFps, c.fps, 1) << "report " << i;
        }
    }
}

TEST_F(PullStream, StatisticsOnlyWithAnObserverSetBeforeTheConnection) {
    StatsObserver early, late;
    {
        arm("u7");
        YaloRtcPullStream stream;
        stream.setStatisticsObserver(&early, 1000);
        ASSERT_TRUE(stream.subscribe("u7", 0));
        ASSERT_TRUE(server_.waitConnected(5s));
        for (uint16_t seq = 1; seq <= 50; ++seq) {
            sendRtp(kAudioSsrc, seq, {1, 2, 3, 4});
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(yrtc_test::waitFor([&] { return early.count() >= 1; }, 2000));
        stream.close();
        std::lock_guard<std::mutex> l(early.m);
        // Nothing feeds decoded pictures: every one-second check is low.
        for (const yrtc::RtcStreamStats& s : early.got) {
            EXPECT_EQ(s.vrndFps, 0);
            EXPECT_EQ(s.vdecFps, 20);
            EXPECT_EQ(s.adecFps, 100);
            EXPECT_EQ(s.rtt, 0);
            EXPECT_EQ(s.lowFpsSeconds, 1.0);
        }
        EXPECT_GE(early.got.back().afps + early.got.front().afps, 30);
    }
    {
        arm("u7");
        YaloRtcPullStream stream;
        ASSERT_TRUE(stream.subscribe("u7", 0));
        ASSERT_TRUE(server_.waitConnected(5s));
        // The first media shows the receive thread runs: the connection is up.
        for (uint16_t seq = 1; seq <= 100 && results_.snapshot().size() < 2; ++seq) {
            sendRtp(kAudioSsrc, seq, {1, 2, 3});
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(results_.waitCount(2, 1s));
        stream.setStatisticsObserver(&late, 1000);
        std::this_thread::sleep_for(1500ms);
        stream.close();
        EXPECT_EQ(late.count(), 0u);
    }
}

}  // namespace
