// The plain subscriber against the signalling double and the RTC test media
// server: the subscribe road and its results, the datagram checks, RTCP
// dispatch, the no-media report, the playout controls, statistics on a
// simulated clock, and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "../../ori/tests/pull_road_support.h"
#include "VideoFrameImpl.h"
#include "pullstream/PullReceiveSupport.h"
#include "pullstream/YaloRtcPullStream.h"
#include "system_wrappers/include/clock.h"

namespace {

using namespace std::chrono_literals;
using pushtest::Result;
using pushtest::ResultQueue;

// Runs a subscriber's whole life against the doubles: arm a callback for the stream id, subscribe,
// then take the posted result from the queue. The table tests build a fresh environment for each
// case and expect the road to stop at a given step with a given code. The connected fixture starts
// from a road that succeeded, feeds datagrams straight into the subscriber, and moves both the
// clock and the process step by hand. The role and lite mode are global, so a test that changes
// them has to put them back.
class PlainPullEnv : public pushtest::PullRoadEnv {
public:
    // Callbacks armed for results that never came must not outlive the queue.
    // The clear runs on the event thread: a synchronous call there afterwards
    // returns once it and every result posted before it have run.
    ~PlainPullEnv() {
        // This body runs before the base class destroys its members, the results queue among them,
        // so waiting here is early enough.
        yrtc::AppData::clearSubscribeCallbacks();
        yrtc::AppData::getSubscribeCallback("");
    }
    // The road's result when it fails; a success returns true and no result.
    bool subscribe(yrtc::YaloRtcPullStream& sub, const std::string& id, Result* failure = nullptr) {
        // Armed before the road starts, since a failure may be posted while subscribe is still
        // running.
        arm(id);
        const bool ok = sub.subscribe(id, nullptr, false, 500);
        // The placeholder is written before the wait, so a result left in the caller's object from
        // earlier cannot pass for this road's.
        if (!ok && failure) {
            *failure = Result{1, "no result", ""};
            results.wait(failure, 5s);
        }
        return ok;
    }
    static ytesting::Bytes bye(uint32_t ssrc) {
        // 0x81 is version 2 with one source, 203 is BYE, and the length field counts 32-bit words
        // less one: 1 means 8 bytes. The SSRC follows with its high byte first, so 0x01020304 ends
        // the packet as 1, 2, 3, 4.
        return {0x81, 203, 0, 1, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    }
};

using pushtest::Cip;

TEST(PullPlain, RoadFailuresReportTheirResults) {
    struct Case {
        const char* name;
        int role;
        std::function<void(PlainPullEnv&)> setup;
        int code;
        std::string message;  // + the host when it ends with '@'
    } cases[] = {
        {"rtmps", 0, [](PlainPullEnv& e) { e.discovery("[]", -21); }, -21, "get pull rtmps"},
        {"host, empty ssp", 0, [](PlainPullEnv& e) { e.discovery(Cip(e.host(), "")); }, -303,
         "pull stream id not exist"},
        {"monitor, zego", 2, [](PlainPullEnv& e) { e.discovery(Cip(e.host(), "zego")); }, -304,
         "pull stream ssp is zego"},
        // The audience is exempt from the service checks.
        {"audience, empty ssp, no host", 1, [](PlainPullEnv& e) { e.discovery(Cip("", "")); }, -301,
         "get pull server ip fail"},
        {"no offer", 0,
         [](PlainPullEnv& e) {
             // Discovery has to yield a host here, or the road would end before it asks for an
             // offer.
             e.discovery(Cip(e.host()));
             e.service->on("/signaling/pull", ytesting::Reply::json("{\"errNo\":-3,\"errMsg\":\"x\"}"));
         },
         -401, "subscribe fail,get offer sdp fail@"},
        {"answer refused", 0,
         [](PlainPullEnv& e) {
             // Discovery and offer both succeed, so the failure falls on the last request, after
             // the transport has been set up.
             e.discovery(Cip(e.host()));
             e.service->queueFault("/signaling/sendanswer", ytesting::Fault::withStatus(500));
         },
         -403, "subscribe fail,send answer fail@"},
    };
    for (const Case& c : cases) {
        PlainPullEnv e;
        // Set before subscribe, because the checks on the discovery reply depend on the role.
        yrtc::role = c.role;
        c.setup(e);
        yrtc::YaloRtcPullStream sub(0, 0);
        Result r;
        EXPECT_FALSE(e.subscribe(sub, "r1", &r)) << c.name;
        std::string expected = c.message;
        // The host is known only once the environment runs, so the table marks its place: "send
        // answer fail@" becomes that text followed by the host.
        if (!expected.empty() && expected.back() == '@') expected = expected.substr(0, expected.size() - 1) + e.host();
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, expected) << c.name;
        EXPECT_EQ(r.uid, "r1") << c.name;
        // A discovery error ends the road at once; no offer may be requested after it.
        if (c.code == -21) { EXPECT_EQ(e.requestsTo("/signaling/pull"), 0); }
        // From here on the log holds only what close writes.
        e.log.clear();
        sub.close();
        // Only a road that got as far as its transport asks the server to stop.
        EXPECT_EQ(e.requestsTo("/signaling/stoppull"), c.code == -403 ? 1 : 0) << c.name;
        // Without a transport, close still logs the stream id but must not reach the "before
        // m_hasSentTimeStat" line.
        if (c.code != -403) {
            EXPECT_TRUE(e.log.has("YaloRtcPullStream::close:r1")) << c.name;
            EXPECT_FALSE(e.log.has("before m_hasSentTimeStat")) << c.name;
        }
        e.expectNoSecrets(e.log);
    }
    // The loop uses only EXPECT checks, which do not return early, so this reset is reached even
    // when a case fails.
    yrtc::role = 0;
}

TEST(PullPlain, OfferErrorSevenRetriesDiscoveryInLiveMode) {
    for (bool secondHost : {false, true}) {
        PlainPullEnv env;
        std::atomic<int> discoveries{0};
        env.discoveryOnceOrTwice(discoveries, secondHost);
        // The HTTP status is 200 and the error sits in the body. The fault is queued rather than
        // set as the standing reply, so a second offer request can succeed.
        env.service->queueFault("/signaling/pull", ytesting::Fault::withStatus(200, "{\"errNo\":-7,\"errMsg\":\"x\"}"));
        yrtc::YaloRtcPullStream sub(0, 0);
        Result r;
        const bool ok = env.subscribe(sub, "r7", &r);
        EXPECT_EQ(discoveries.load(), 2);
        // With a host in the second discovery the offer is asked for again, two requests in all.
        // Without one the road ends after the first request with -301.
        EXPECT_EQ(env.requestsTo("/signaling/pull"), secondHost ? 2 : 1);
        EXPECT_EQ(ok, secondHost);
        if (!secondHost) {
            EXPECT_EQ(r.code, -301);
            EXPECT_EQ(r.message, "get pull server ip fail");
            EXPECT_TRUE(env.log.has("getRtcHost failed! m_forceMode = live"));
        }
        sub.close();
    }
}

TEST(PullPlain, StreamNames) {
    struct Case {
        bool lite;
        int quality;
        const char* name;
    } cases[] = {{false, 0, "g1_s1"}, {false, 1, "g1_s1_hd"}, {true, 0, "s1"}, {true, 1, "s1_hd"}};
    for (const Case& c : cases) {
        PlainPullEnv env;
        // An empty host makes the road fail early, which is enough here: the name must be composed
        // whatever subscribe returns. Lite mode drops the "g1_" prefix and quality 1 appends
        // "_hd".
        env.discovery(Cip(""));
        yrtc::AppData::liteMode = c.lite;
        yrtc::YaloRtcPullStream sub(0, c.quality);
        env.subscribe(sub, "s1");
        EXPECT_EQ(sub.streamName(), c.name);
        yrtc::AppData::liteMode = false;
    }
}

// The negative inputs tell truncation from rounding or flooring: -3 x 0.5 = -1.5 gives -1, and -7
// x 1.5 = -10.5 gives -10. Products outside 16 bits stop at the limits, as 20000 x 2 = 40000
// becomes 32767.
TEST(PullPlain, GainTruncatesTowardZeroAndClamps) {
    struct Case {
        int16_t in;
        double gain;
        int16_t out;
    } cases[] = {{-3, 0.5, -1}, {3, 0.5, 1}, {20000, 2.0, 32767}, {-20000, 2.0, -32768}, {1000, 0.0, 0},
                 {-7, 1.5, -10}};
    for (const Case& c : cases) {
        int16_t s = c.in;
        yrtc::applyGain(&s, 1, c.gain);
        EXPECT_EQ(s, c.out) << c.in << " x " << c.gain;
    }
}

// One connected subscriber on a simulated clock; the test runs its process
// step by hand.
class PullPlainConnected : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the SSRCs and payload types the server offers, so that tests can build packets the
        // subscriber recognises.
        offer = env.server->offer();
        yrtc::YaloRtcPullStream::Options o;
        o.clock = &clock;
        // With no thread of its own, the subscriber's periodic work happens only in process(), at
        // times the test chooses.
        o.runProcessThread = false;
        sub = std::make_unique<yrtc::YaloRtcPullStream>(0, 0, o);
        sub->setStatisticsObserver(&observer, 3000);
        ASSERT_TRUE(env.subscribe(*sub, "p1"));
        const bool up = env.server->waitConnected(5s);
        if (!up)
            for (const std::string& l : env.log.lines()) fprintf(stderr, "%s\n", l.c_str());
        ASSERT_TRUE(up);
        // The server may see the connection before the subscriber does, so the subscriber's own
        // state is polled too, for at most 500 x 10 ms = 5 s.
        for (int i = 0; i < 500 && !sub->connected(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(sub->connected());
        env.arm("p1");
    }
    // The clock moves after each step: process(2) runs at t and t + 30 ms and leaves the clock at
    // t + 60 ms.
    void process(int times = 1) {
        for (int i = 0; i < times; ++i) {
            sub->Process();
            clock.AdvanceTimeMilliseconds(30);
        }
    }
    void feed(const ytesting::Bytes& b) { sub->onData(b.data(), static_cast<int>(b.size())); }

    PlainPullEnv env;
    webrtc::SimulatedClock clock{1000000};
    pushtest::Observer observer;
    ytesting::RtcSignallingDouble::MediaServer offer;
    // Declared last and so destroyed first, while the clock, observer and environment it uses
    // still exist.
    std::unique_ptr<yrtc::YaloRtcPullStream> sub;
};

TEST_F(PullPlainConnected, NoMediaIsReportedOnceUntilTheFirstMediaPacket) {
    // The two steps run at 1900 and 1930 ms, just short of the 2 s limit, and leave the clock at
    // 1960. The next 200 ms bring it to 2160, past the limit.
    clock.AdvanceTimeMilliseconds(1900);
    process(2);
    Result r;
    EXPECT_FALSE(env.results.wait(&r, 50ms)) << r.code;
    clock.AdvanceTimeMilliseconds(200);
    // Retransmissions alone are not media.
    feed(pushtest::rtp(offer.videoRtxSsrc, 1, 0, uint8_t(offer.videoRtxPayloadType)));
    process(20);
    ASSERT_TRUE(env.results.wait(&r, 2s));
    EXPECT_EQ(r.code, -405);
    EXPECT_EQ(r.message, "2.000000 second no audio or video" + env.host());
    // Armed again so that a repeated report would reach the queue and not go unnoticed.
    env.arm("p1");
    process(20);
    EXPECT_FALSE(env.results.wait(&r, 100ms)) << "reported again: " << r.code;
    EXPECT_EQ(env.log.count("onSubscribeResult-405"), 1);

    feed(pushtest::rtp(offer.audioSsrc, 1, 960, uint8_t(offer.audioPayloadType)));
    ASSERT_TRUE(env.results.wait(&r, 2s));
    EXPECT_EQ(r.code, 0);
    // No callback is armed for this second packet, so the log counts below show that it brought no
    // further result.
    feed(pushtest::rtp(offer.audioSsrc, 2, 1920, uint8_t(offer.audioPayloadType)));
    process(5);
    EXPECT_EQ(env.log.count("onSubscribeResult0 "), 1);
    EXPECT_EQ(env.log.count("onSubscribeResult-405"), 1);
}

TEST_F(PullPlainConnected, DatagramsRtcpAndTheByeRule) {
    // The first byte, 0x80, is a valid RTP version, so these two are refused for their length
    // alone; 11 is one byte short of the fixed RTP header.
    const ytesting::Bytes big(1501, 0x80);
    sub->onData(big.data(), 11);
    sub->onData(big.data(), 1501);
    EXPECT_TRUE(env.log.has("udp data invalide ,len:11"));
    EXPECT_TRUE(env.log.has("udp data invalide ,len:1501"));
    // 12 and 1500 bytes reach the RTP parser (an unknown SSRC is logged).
    feed(pushtest::rtp(4242, 1, 0, 96, 0));
    // The 12 header bytes and 1488 of payload make 1500, the largest size accepted.
    feed(pushtest::rtp(4243, 1, 0, 96, 1488));
    EXPECT_FALSE(env.log.has("udp data invalide ,len:12 "));
    EXPECT_FALSE(env.log.has("udp data invalide ,len:1500"));
    EXPECT_TRUE(env.log.has("invalide rtp ssrc:4242"));
    EXPECT_TRUE(env.log.has("invalide rtp ssrc:4243"));

    feed(pushtest::senderReport(777));
    EXPECT_TRUE(env.log.has("invalide ssrc of rtcp send report:777"));
    // BYE neither disconnects nor stops the stream.
    feed(PlainPullEnv::bye(offer.audioSsrc));
    Result r;
    EXPECT_FALSE(env.disconnects.wait(&r, 100ms));
    // Media arriving after the BYE must still count as the first media packet and bring the
    // success result.
    feed(pushtest::rtp(offer.videoSsrc, 5, 9000, uint8_t(offer.videoPayloadType)));
    ASSERT_TRUE(env.results.wait(&r, 2s));
    EXPECT_EQ(r.code, 0);
}

TEST_F(PullPlainConnected, StatisticsMuteAndClose) {
    process();  // the first report window starts here
    // 30,000 audio payload bytes within a 3000 ms interval: 80 kbit/s.
    for (uint16_t i = 0; i < 100; ++i) {
        feed(pushtest::rtp(offer.audioSsrc, i, 960u * i, uint8_t(offer.audioPayloadType), 300));
        if (i % 10 == 9) process();
    }
    // The last step runs 3330 ms after the first, yet 80 is expected: 30,000 x 8 / 3000. The rate
    // is taken over the configured interval, not the time that actually passed.
    clock.AdvanceTimeMilliseconds(3000);
    process();
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_EQ(observer.reports.size(), 1u);
        EXPECT_EQ(observer.reports[0].audioKbps, 80);
        EXPECT_EQ(observer.reports[0].videoKbps, 0);
    }

    // Audio: the mixer's pull. Muted it is silent and skipped.
    std::vector<int16_t> buffer(2 * 480, 1234);
    std::unique_ptr<yalo::AudioFrameImpl> owned(yalo::AudioFrameImpl::create(2, 48000, 960, buffer.data()));
    yalo::AudioFrameImpl& frame = *owned;
    EXPECT_EQ(sub->GetAudioFrame(0, owned.get()), 0);
    sub->muteAudio(true);
    // The -1 tells the mixer to skip this source, but the frame must be zeroed all the same.
    EXPECT_EQ(sub->GetAudioFrame(0, owned.get()), -1);
    const int16_t* pcm = frame.data();
    // all_of is true for an empty range, so the silence check needs at least one sample.
    ASSERT_GT(frame.samples(), 0);
    EXPECT_TRUE(std::all_of(pcm, pcm + frame.samples(), [](int16_t s) { return s == 0; }));
    sub->muteAudio(false);
    EXPECT_EQ(sub->GetAudioFrame(0, owned.get()), 0);

    sub->close();
    // Closing twice must send one stop request and report the timing once.
    sub->close();
    EXPECT_EQ(env.requestsTo("/signaling/stoppull"), 1);
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ASSERT_EQ(observer.timing.size(), 1u);
        EXPECT_EQ(observer.timing[0].rtcHost, env.host());
        EXPECT_GE(observer.timing[0].firstRtpElapsed, 0);
    }
    EXPECT_EQ(sub->GetAudioFrame(0, owned.get()), -1);  // no NetEq after close
    EXPECT_FALSE(sub->AddRender(nullptr));
    // Shows that the log does contain an SDP, so the check for secrets has something to examine.
    EXPECT_TRUE(env.log.has("SDP: "));
    env.expectNoSecrets(env.log);
}

}  // namespace
