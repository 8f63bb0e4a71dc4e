// The first-generation subscriber against the signalling double and the RTC
// test media server: the subscribe road and its results, the datagram
// checks, the first-media rule, the no-media report, statistics and timing
// records, and close racing the transport's events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ori/YaloRtcPullStreamOri.h"
#include "pull_road_support.h"

namespace {

using namespace std::chrono_literals;
using pushtest::Result;
using pushtest::ResultQueue;

// Lite mode is a process-wide flag that this environment turns on when built and sets to false,
// not to its former value, when destroyed. Where two environments overlap, the end of either one
// clears the flag for both, so a subscriber should be made right after its own environment.
class PullEnv : public pushtest::PullRoadEnv {
public:
    PullEnv() {
        yrtc::AppData::liteMode = true;  // no decoders or playout: the road and the receive path only
    }
    ~PullEnv() { yrtc::AppData::liteMode = false; }

    // Arms the callback before subscribing, because a failing road can deliver its result before
    // subscribe() returns. The preset code 1 stands for a timeout: the results expected in these
    // tests are zero or negative, so it cannot pass for one of them.
    Result subscribeResult(yrtc::YaloRtcPullStreamOri& sub, const std::string& uid, bool* returned = nullptr) {
        arm(uid);
        const bool ok = sub.subscribe(uid, nullptr, false);
        if (returned) *returned = ok;
        Result r{1, "no result", ""};
        results.wait(&r, 8s);
        return r;
    }
};

using pushtest::Cip;

TEST(PullStreamOri, RoadFailuresReportTheirResults) {
    PullEnv env;
    // Serves only as a recognisable ending in the table's messages; each case runs against its own
    // environment and has this ending swapped for that one's host.
    const std::string host = env.host();
    struct Case {
        const char* name;
        int role;
        std::function<void(PullEnv&)> setup;
        int code;
        std::string message;
    } cases[] = {
        {"rtmps", 0, [](PullEnv& e) { e.discovery("[]", -21); }, -21, "get pull rtmps"},
        {"empty ssp", 0, [](PullEnv& e) { e.discovery(Cip(e.host(), "")); }, -303, "pull stream id not exist"},
        {"zego", 2, [](PullEnv& e) { e.discovery(Cip(e.host(), "zego")); }, -304, "pull stream ssp is zego"},
        {"audience zego, no host", 1, [](PullEnv& e) { e.discovery(Cip("", "zego")); }, -301,
         "get pull server ip fail"},
        {"no host", 0, [](PullEnv& e) { e.discovery(Cip("")); }, -301, "get pull server ip fail"},
        {"no offer", 0,
         [](PullEnv& e) {
             e.discovery(Cip(e.host()));
             // Error -3 ends the road at once with -401, unlike the -7 of the next test, which
             // leads to a second discovery.
             e.service->on("/signaling/pull", ytesting::Reply::json("{\"errNo\":-3,\"errMsg\":\"x\"}"));
         },
         -401, "subscribe fail,get offer sdp fail" + host},
        {"answer refused", 0,
         [](PullEnv& e) {
             // Discovery and offer both succeed here, so the road first breaks when the answer is
             // sent.
             e.discovery(Cip(e.host()));
             e.service->queueFault("/signaling/sendanswer", ytesting::Fault::withStatus(500));
         },
         -403, "subscribe fail,send answer fail" + host},
    };
    for (const Case& c : cases) {
        PullEnv e;
        // The role is global and must be in place before the subscriber runs, since the two zego
        // cases differ by it: role 2 gives -304, role 1 without a host gives -301.
        yrtc::role = c.role;
        c.setup(e);
        const std::string h = e.host();
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        // Starts as true so that the check below passes only if subscribe() really returned false.
        bool returned = true;
        const Result r = e.subscribeResult(sub, "r1", &returned);
        EXPECT_FALSE(returned) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        // The size test must come first: "get pull rtmps" has 14 characters, and subtracting a
        // longer host from that would wrap round and make compare() throw. A message that does not
        // end in the outer host stays as it is.
        std::string expected = c.message;
        // The host of this environment, not the outer one.
        if (expected.size() > host.size() && expected.compare(expected.size() - host.size(), host.size(), host) == 0)
            expected = expected.substr(0, expected.size() - host.size()) + h;
        EXPECT_EQ(r.message, expected) << c.name;
        EXPECT_EQ(r.uid, "r1") << c.name;
        sub.close();
        // Only a stream that got as far as its transport sends the stop request.
        EXPECT_EQ(e.requestsTo("/signaling/stoppull"), c.code == -403 ? 1 : 0) << c.name;
    }
    // The loop uses only EXPECT checks, so a failed case still gets here; an ASSERT would return
    // early and leave the role set for later tests.
    yrtc::role = 0;
}

TEST(PullStreamOri, OfferErrorSevenRetriesDiscoveryOnce) {
    for (bool secondHost : {false, true}) {
        PullEnv env;
        std::atomic<int> discoveries{0};
        env.discoveryOnceOrTwice(discoveries, secondHost);
        env.service->queueFault("/signaling/pull", ytesting::Fault::withStatus(200, "{\"errNo\":-7,\"errMsg\":\"x\"}"));
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        // Armed by hand instead of through subscribeResult(), which would wait its full 8 s in the
        // successful case: no media is sent here, and success is reported only once media arrives.
        env.arm("r7");
        const bool ok = sub.subscribe("r7", nullptr, false);
        EXPECT_EQ(discoveries.load(), 2);
        EXPECT_EQ(env.requestsTo("/signaling/pull"), secondHost ? 2 : 1);
        if (!secondHost) {
            Result r;
            ASSERT_TRUE(env.results.wait(&r));
            EXPECT_FALSE(ok);
            // A missing host on the second discovery gives -1, while the same message after a
            // first discovery comes with -301.
            EXPECT_EQ(r.code, -1);
            EXPECT_EQ(r.message, "get pull server ip fail");
        } else {
            EXPECT_TRUE(ok);
        }
        sub.close();
    }
}

TEST(PullStreamOri, StreamNames) {
    struct Case {
        bool lite;
        int quality;
        const char* name;
    } cases[] = {{false, 0, "g1_s1"}, {false, 1, "g1_s1_hd"}, {true, 0, "s1"}, {true, 1, "s1_hd"}};
    for (const Case& c : cases) {
        PullEnv env;
        // Without a host the road stops right after discovery, yet the stream name is already set
        // by then, so no media server traffic is needed.
        env.discovery(Cip(""));
        // Must follow the environment's constructor, which turns lite mode on. For "s1", lite mode
        // drops the "g1_" prefix and quality 1 appends "_hd", so {false, 1} gives "g1_s1_hd".
        yrtc::AppData::liteMode = c.lite;
        yrtc::YaloRtcPullStreamOri sub(0, c.quality);
        env.subscribeResult(sub, "s1");
        EXPECT_EQ(sub.streamName(), c.name);
    }
}

TEST(PullStreamOri, ReceivesMediaAndReportsOnceThenClosesOnce) {
    PullEnv env;
    // Declared before the subscriber that keeps its address, so it is destroyed after it.
    pushtest::Observer observer;
    const auto offer = env.server->offer();
    yrtc::YaloRtcPullStreamOri sub(0, 0);
    sub.setStatisticsObserver(&observer, 1000);
    env.arm("m1");
    ASSERT_TRUE(sub.subscribe("m1", nullptr, false));
    ASSERT_TRUE(env.server->waitConnected(5s));

    // RTX alone is not media; malformed datagrams are dropped with a log.
    env.server->sendToClient(pushtest::rtp(offer.videoRtxSsrc, 1, 0, uint8_t(offer.videoRtxPayloadType)));
    // (The transport itself never hands on less than 12 or more than 1500.)
    const ytesting::Bytes big(1501, 0x80);
    // Handed straight to the subscriber, with the nearest lengths outside 12 to 1500. The buffer
    // holds 1501 bytes, so neither call claims more than is there.
    sub.onData(big.data(), 11);
    sub.onData(big.data(), 1501);
    // Forty bytes pass the length check, so these datagrams get as far as the parser and fail
    // there.
    ytesting::Bytes bad(40, 0x00);  // version 0: neither RTCP nor RTP
    for (int i = 0; i < 200; ++i) env.server->sendToClient(bad);
    std::this_thread::sleep_for(300ms);
    Result early;
    EXPECT_FALSE(env.results.wait(&early, 1ms)) << early.code << " " << early.message;
    EXPECT_TRUE(env.log.has("udp data invalide ,len:11"));
    EXPECT_TRUE(env.log.has("udp data invalide ,len:1501"));
    // The flood gives at most one logged pair a second.
    EXPECT_GE(env.log.count("parse rtp packet error,len:40"), 1);
    // Two are allowed because the burst may straddle the turn of a second.
    EXPECT_LE(env.log.count("parse rtp packet error,len:40"), 2);
    EXPECT_LE(env.log.count("base64 str:"), 2);

    // Sixty packets 20 ms apart last 1.2 s, longer than the 1000 ms statistics interval, so a
    // report falls within the stream. The timestamp step of 960 is 20 ms at 48 kHz.
    for (uint16_t i = 0; i < 60; ++i) {
        env.server->sendToClient(pushtest::rtp(offer.audioSsrc, uint16_t(100 + i), 960u * i, uint8_t(offer.audioPayloadType)));
        std::this_thread::sleep_for(20ms);
    }
    env.server->sendToClient(pushtest::senderReport(offer.audioSsrc));
    Result r;
    ASSERT_TRUE(env.results.wait(&r));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, env.host());
    EXPECT_EQ(r.uid, "m1");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(env.results.size(), 0u);  // one success only

    sub.close();
    // The second close must do nothing: one stop request and one timing record are expected below.
    sub.close();
    EXPECT_EQ(env.requestsTo("/signaling/stoppull"), 1);
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_EQ(observer.timing.size(), 1u);
        EXPECT_GE(observer.timing[0].firstRtpElapsed, 0);
        EXPECT_EQ(observer.timing[0].rtcHost, env.host());
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_GT(observer.reports[0].audioPacketRate, 0);
    }
    env.expectNoSecrets(env.log);
}

// The default three-second report gives rates per second of the interval:
// counts and bytes divided by three.
TEST(PullStreamOri, ThreeSecondReportsArePerSecond) {
    PullEnv env;
    pushtest::Observer observer;
    const auto offer = env.server->offer();
    yrtc::YaloRtcPullStreamOri sub(0, 0);
    sub.setStatisticsObserver(&observer, 3000);
    env.arm("s3");
    ASSERT_TRUE(sub.subscribe("s3", nullptr, false));
    ASSERT_TRUE(env.server->waitConnected(5s));
    // 50 audio packets a second with 100-byte payloads (40 kbit/s) until the
    // first report.
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    // The 5 s limit ends the loop if no report comes. The lock is taken after the sleep and
    // released at the end of each pass, leaving the observer free to store its report meanwhile.
    for (uint16_t seq = 0; !reported && std::chrono::steady_clock::now() - start < 5s; ++seq) {
        env.server->sendToClient(pushtest::rtp(offer.audioSsrc, seq, 960u * seq, uint8_t(offer.audioPayloadType), 100));
        std::this_thread::sleep_for(20ms);
        std::lock_guard<std::mutex> lock(observer.mutex);
        reported = !observer.reports.empty();
    }
    // Closed before the lock is taken, so close() never runs while this thread holds the
    // observer's mutex.
    sub.close();
    std::lock_guard<std::mutex> lock(observer.mutex);
    ASSERT_FALSE(observer.reports.empty());
    // The interval began before the connection: up to three seconds of
    // packets counted.
    const yrtc::PushStreamStatistics& r = observer.reports[0];
    // A full interval holds 150 packets, or 50 a second and 40 kbit/s; the lower bounds leave room
    // for a late connection. Totals not divided by three, 150 and 120, would break the upper
    // bounds.
    EXPECT_GE(r.audioPacketRate, 25);
    EXPECT_LE(r.audioPacketRate, 51);
    EXPECT_GE(r.audioKbps, 15);
    EXPECT_LE(r.audioKbps, 41);
    EXPECT_EQ(r.videoFps, 0);
    EXPECT_EQ(r.videoKbps, 0);
}

TEST(PullStreamOri, NoMediaIsReportedOnceAndLaterMediaStillCount) {
    PullEnv env;
    const auto offer = env.server->offer();
    yrtc::YaloRtcPullStreamOri sub(0, 0);
    env.arm("n1");
    ASSERT_TRUE(sub.subscribe("n1", nullptr, false));
    ASSERT_TRUE(env.server->waitConnected(5s));
    const auto connected = std::chrono::steady_clock::now();
    // RTCP alone does not count as media.
    for (int i = 0; i < 10; ++i) {
        env.server->sendToClient(pushtest::senderReport(offer.videoSsrc));
        std::this_thread::sleep_for(100ms);
    }
    Result r;
    ASSERT_TRUE(env.results.wait(&r, 4s));
    EXPECT_EQ(r.code, -405);
    EXPECT_EQ(r.message, "1 second no audio or video" + env.host());
    // The report must come no sooner than 1.9 s after connecting, whatever the "1 second" in its
    // text.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms);

    // An armed callback covers only the next result, and the -405 has used it up, so it is armed
    // again before the packet that brings the success.
    env.arm("n1");
    env.server->sendToClient(pushtest::rtp(offer.videoSsrc, 5, 9000, uint8_t(offer.videoPayloadType)));
    ASSERT_TRUE(env.results.wait(&r, 3s));
    EXPECT_EQ(r.code, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(env.log.count("onSubscribeResult-405"), 1);
    sub.close();
}

// A hang would show as a test that never ends, as nothing here times close().
TEST(PullStreamOri, CloseRacingTransportEventsNeverHangs) {
    PullEnv env;
    const auto offer = env.server->offer();
    for (int round = 0; round < 8; ++round) {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        env.arm("c1");
        ASSERT_TRUE(sub.subscribe("c1", nullptr, false));
        std::atomic<bool> sending{true};
        // No ASSERT may stand between here and the join: returning with the thread still joinable
        // would terminate the process.
        std::thread sender([&] {
            uint16_t seq = 0;
            while (sending.load()) {
                env.server->sendToClient(pushtest::rtp(offer.audioSsrc, seq, 960u * seq, uint8_t(offer.audioPayloadType)));
                ++seq;
                std::this_thread::sleep_for(1ms);
            }
        });
        // Closes 0, 5, up to 35 ms after sending starts. Nothing waits for the connection, so the
        // close can land at different stages of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        sub.close();
        // Stopped only after close() returns, so packets keep coming throughout the close.
        sending.store(false);
        sender.join();
    }
    yrtc::YaloRtcPullStreamOri never(0, 0);
    never.close();  // before subscribe: nothing
    EXPECT_FALSE(never.AddRender(nullptr));
    EXPECT_FALSE(never.DelRender(nullptr));
}

}  // namespace
