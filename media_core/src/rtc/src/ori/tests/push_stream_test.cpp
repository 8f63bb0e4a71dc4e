// The first-generation publisher's road against the signalling double and
// the RTC test media server: results of every step, the forwarding switch,
// stop, disconnects, and stop racing the transport's events.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "push_support.h"

namespace {

using namespace pushtest;
using ytesting::Fault;
using ytesting::Reply;

class PushRoad : public ::testing::Test {
protected:
    void SetUp() override {
        IceConnectionAsync::Timing t;
        t.checkIntervalMs = 50;
        t.silenceTimeoutMs = 800;
        IceConnectionAsync::setTiming(t);
    }
    void TearDown() override {
        env_.expectNoSecrets(env_.log);
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    }
    Result publishResult(yrtc::YaloRtcPushStreamOri& pub) {
        env_.armUnpublish();
        return env_.publishResult(pub);
    }
    PushEnv env_;
};

TEST_F(PushRoad, PublishesAfterTheServersCheckThenStops) {
    yrtc::YaloRtcPushStreamOri pub(0, false);
    pub.resetStatistics();
    Observer observer;
    pub.setStatisticsObserver(&observer, 5000);
    Result r = publishResult(pub);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, env_.host());  // the server address, not "success"
    EXPECT_GE(env_.server->stats().requestsSent, 1);
    EXPECT_TRUE(env_.server->waitConnected(2s));
    EXPECT_EQ(env_.published.size(), 0u);  // one result per publish

    // The answer names the publisher's SSRCs and the offer's payload types.
    EXPECT_NE(env_.answerSdp.find("a=ssrc:" + std::to_string(pub.audioSsrc())), std::string::npos)
        << env_.answerSdp;
    EXPECT_NE(env_.answerSdp.find(std::to_string(pub.videoSsrc()) + " " + std::to_string(pub.videoRtxSsrc())),
              std::string::npos)
        << env_.answerSdp;
    const ytesting::RecordedRequest offer = env_.service->lastRequest("/signaling/push");
    EXPECT_EQ(offer.queryValue("streamName"), "g1_u1");

    // Forwarding switch once connected: the request's answer decides.
    std::vector<Result> updates;
    auto record = [&](int c, std::string m) { updates.push_back({c, m, ""}); };
    pub.updateStream(true, record);
    EXPECT_EQ(env_.service->lastRequest("/signaling/updatestream").queryValue("forward"), "1");
    env_.service->queueFault("/signaling/updatestream", Fault::withStatus(500));
    pub.updateStream(false, record);
    pub.updateStream(false, nullptr);  // no callback: nothing to call
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].code, 0);
    EXPECT_EQ(updates[0].message, "success");
    EXPECT_EQ(updates[1].code, -203);
    EXPECT_EQ(updates[1].message, "updateStream failed");

    // stop reports at once; the stop request goes out on the HTTP thread
    // (a slow service does not hold the caller).
    env_.service->queueFault("/signaling/stoppush", Fault::delayed(1500ms));
    const auto t0 = std::chrono::steady_clock::now();
    pub.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    Result u;
    ASSERT_TRUE(env_.unpublished.wait(&u, 1s));
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(u.message, "success");
    EXPECT_TRUE(env_.service->waitForRequests("/signaling/stoppush", 1, 5s));
    EXPECT_EQ(env_.service->lastRequest("/signaling/stoppush").queryValue("streamName"), "g1_u1");
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_EQ(observer.timing.size(), 1u);  // the timing record, once
        EXPECT_GE(observer.timing[0].iceElapsed, 0);
        EXPECT_EQ(observer.timing[0].rtcHost, env_.host());
    }
    pub.startStatistics();  // after stop, as the entry object does: nothing more
    env_.armUnpublish();
    pub.stop();             // a second stop reports nothing
    EXPECT_FALSE(env_.unpublished.wait(&u, 200ms));
    std::lock_guard<std::mutex> lock(observer.mutex);
    EXPECT_EQ(observer.timing.size(), 1u);
}

// Failures on the road, with the messages the application sees.
TEST_F(PushRoad, FailuresReportTheirCodes) {
    const std::string origins = "/s3/yrtc/origins";
    struct Case {
        const char* name;
        std::function<void()> script;
        int code;
        std::string message;  // the server address follows unless noted
        bool withServer;
    };
    const std::string badOffer =
        "{\"errNo\":0,\"data\":{\"type\":\"offer\",\"sdp\":\"v=0\\r\\na=candidate:1 1 udp 1 127.0.0.1 0 typ "
        "host\\r\\na=ice-ufrag:x\\r\\na=ice-pwd:y\\r\\n\"}}";
    const Case cases[] = {
        {"rtmps", [&] { env_.service->queueFault(origins, Fault::withStatus(200, "{\"errNo\":-21}")); }, -21,
         "should publish rtmps", false},
        {"no server", [&] { env_.service->queueFault(origins, Fault::withStatus(200, "{\"errNo\":-3}")); }, -201,
         "get push server addr fail", false},
        {"no offer", [&] { env_.service->queueFault("/signaling/push", Fault::withStatus(200, "{\"errNo\":-7}")); },
         -401, "get offer fail", true},
        {"garbled offer", [&] { env_.service->queueFault("/signaling/push", Fault::garbage()); }, -401,
         "get offer fail", true},
        {"no socket", [&] { env_.service->queueFault("/signaling/push", Fault::withStatus(200, badOffer)); }, -402,
         "start udp socket fail", true},
        {"answer refused", [&] { env_.service->queueFault("/signaling/sendanswer", Fault::withStatus(500)); }, -403,
         "send answer sdp fail", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.service->clearRequests();
        c.script();
        yrtc::YaloRtcPushStreamOri pub(0, false);
        Result r = publishResult(pub);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message + (c.withServer ? env_.host() : std::string()));
        if (c.code == -21) {
            EXPECT_EQ(env_.service->requestCount("/signaling/push"), 0u);
        }
        pub.stop();
        Result u;
        // Only a publisher that made its transport (-403) stops with a result
        // and a stop request.
        const bool hadTransport = c.code == -403;
        EXPECT_EQ(env_.unpublished.wait(&u, hadTransport ? 2s : 100ms), hadTransport);
        if (hadTransport) {
            EXPECT_TRUE(env_.service->waitForRequests("/signaling/stoppush", 1, 5s));
        }
    }
}

TEST(PushRoadSilent, SilentServerGivesConnectFailure) {
    IceConnectionAsync::Timing t;
    t.checkIntervalMs = 50;
    t.silenceTimeoutMs = 600;
    IceConnectionAsync::setTiming(t);
    PushEnv env(/*serverChecks=*/false);
    yrtc::YaloRtcPushStreamOri pub(0, false);
    // updateStream before the connection: refused at once, no request.
    Result upd{1, "", ""};
    pub.updateStream(true, [&](int c, std::string m) { upd = {c, m, ""}; });
    EXPECT_EQ(upd.code, -202);
    EXPECT_EQ(upd.message, "updateStream failed, ice is not connected");
    const auto t0 = std::chrono::steady_clock::now();
    pub.publish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    Result r;
    ASSERT_TRUE(env.published.wait(&r));
    EXPECT_EQ(r.code, -404);
    EXPECT_EQ(r.message, "ice connect fail" + env.host());
    EXPECT_FALSE(env.published.wait(&r, 300ms));  // once
    EXPECT_EQ(env.service->requestCount("/signaling/updatestream"), 0u);
    pub.stop();
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
}

// A server that never checks the path but keeps it busy with other
// datagrams: the transport never gives up, and publish ends on its own bound.
TEST(PushRoadSilent, ConnectWaitIsBounded) {
    IceConnectionAsync::Timing t;
    t.checkIntervalMs = 50;
    t.silenceTimeoutMs = 400;
    IceConnectionAsync::setTiming(t);
    PushEnv env(/*serverChecks=*/false);
    yrtc::YaloRtcPushStreamOri pub(0, false);
    yrtc::AppData::setPublishCallback([&](int c, std::string m) { env.published.push({c, m, ""}); });
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread road([&] {
        pub.publish();
        done = true;
    });
    const ytesting::Bytes junk(20, 0x5A);
    while (!done && std::chrono::steady_clock::now() - t0 < 15s) {
        if (!env.server->clientAddress().empty()) env.server->sendToClient(junk);
        std::this_thread::sleep_for(50ms);
    }
    road.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(400 + yrtc::YaloRtcPushStreamOri::kConnectWaitMarginMs));
    EXPECT_LT(took, 10s);
    Result r;
    ASSERT_TRUE(env.published.wait(&r));
    EXPECT_EQ(r.code, -404);
    EXPECT_EQ(r.message, "ice connect fail" + env.host());
    EXPECT_LE(env.log.count("parse rtp packet error"), 6);  // one pair a second at most
    pub.stop();
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
}

TEST(PushStreamName, LiteAndPublishNameRules) {
    struct Case {
        bool lite;
        const char* publishName;
        const char* expected;
    };
    const Case cases[] = {{false, "", "g7_u7"}, {true, "", "u7"}, {false, "cam2", "g7_cam2"}, {true, "cam2", "g7_cam2"}};
    yrtc::uid = "u7";
    yrtc::gid = "g7";
    for (const Case& c : cases) {
        yrtc::AppData::liteMode = c.lite;
        yrtc::AppData::publishStreamName = c.publishName;
        yrtc::YaloRtcPushStreamOri pub(1, true);
        EXPECT_EQ(pub.streamName(), c.expected);
    }
    yrtc::AppData::liteMode = false;
    yrtc::AppData::publishStreamName.clear();
}

TEST_F(PushRoad, DisconnectsAreReportedEachTime) {
    yrtc::YaloRtcPushStreamOri pub(0, false);
    ASSERT_TRUE(env_.publish(pub));
    pub.onDisconnected();
    pub.onDisconnected();
    for (int i = 0; i < 2; ++i) {
        Result d;
        ASSERT_TRUE(env_.disconnects.wait(&d)) << i;
        EXPECT_EQ(d.code, -406);
        EXPECT_EQ(d.message, "ice disconnected");
        EXPECT_EQ(d.uid, "u1");
    }
    pub.stop();
    pub.onDisconnected();  // after stop: ignored
    Result d;
    EXPECT_FALSE(env_.disconnects.wait(&d, 200ms));
}

// stop while the transport's events arrive, again and again: it never hangs
// and an event that finds the publisher stopping does nothing.
TEST_F(PushRoad, StopRacingTransportEventsNeverHangs) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto pub = std::make_unique<yrtc::YaloRtcPushStreamOri>(0, false);
        env_.armUnpublish();
        ASSERT_TRUE(env_.publish(*pub));
        std::atomic<bool> go{true};
        std::thread events([&] {
            while (go) {
                pub->onConnected();
                pub->onDisconnected();
                pub->onConnectFail();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        auto stopped = std::async(std::launch::async, [&] { pub->stop(); });
        ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop hung";
        go = false;
        events.join();
        Result u;
        ASSERT_TRUE(env_.unpublished.wait(&u));
        EXPECT_EQ(u.code, 0);
        pub.reset();
        while (env_.disconnects.size() > 0) env_.disconnects.wait(&u, 0ms);
    }
}

}  // namespace
