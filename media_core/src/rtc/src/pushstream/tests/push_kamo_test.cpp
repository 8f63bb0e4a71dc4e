// The Kamo publisher against the signalling double and the RTC test media
// server: every result of the publish road, RTCP routing, unpublish, and the
// media path's rate rules, dump files and queue limits without a network.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "kamo_support.h"
#include "YaloMediaCodec.h"
#include "VideoFrameImpl.h"
#include "pushstream/YaloRtcPushStreamKamo.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace pushtest;
using ytesting::Reply;

// Fixture for publishing over the HTTP and ICE doubles. SetUp changes process-wide settings (ICE
// timing, the service's base URL), so TearDown has to put them back or later tests in the same
// binary would inherit them.
class KamoRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Checks every 50 ms and an 800 ms silence limit keep the case with a silent server short.
        IceConnectionAsync::Timing t;
        t.checkIntervalMs = 50;
        t.silenceTimeoutMs = 800;
        IceConnectionAsync::setTiming(t);
        yrtc::kamoBaseUrl = env_.service->baseUrl();
        yrtc::kamoUrlRewriter = nullptr;
        setPublishRoute(env_.signalling->answerSdp());
    }
    void setPublishRoute(const std::string& answer) {
        // The lambda reads serverChecks_ when it is called, not when the route is set up, so a
        // test may change the flag after this call and still be heard.
        routeKamoPublish(env_, answer, [this] { return serverChecks_; });
    }
    void TearDown() override {
        env_.expectNoSecrets(env_.log);
        // The ICE password is made anew for each offer, so it has to be searched for separately.
        // The empty check matters: find("") matches at position 0 and would fail the test on every
        // log line.
        for (const std::string& line : env_.log.lines())
            if (!offerPwd_.empty() && line.find(offerPwd_) != std::string::npos) ADD_FAILURE() << line;
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
        yrtc::kamoBaseUrl.clear();
    }
    // Publishes through a fresh publisher, then tears it down as the entry
    // object does; returns the publish result.
    Result publishOnce(const std::function<void(yrtc::YaloRtcPushStreamKamo&)>& whilePublished = nullptr) {
        yrtc::AppData::setPublishCallback([this](int c, std::string m) { env_.published.push({c, m, ""}); });
        // Armed before publishing starts, so the result of the unpublishKamo() below is caught
        // even when publishing itself fails.
        env_.armUnpublish();
        auto pub = std::make_unique<yrtc::YaloRtcPushStreamKamo>(nullptr, false);
        EXPECT_TRUE(pub->initSendModules());
        pub->publishKamo(0);
        // If the wait times out, r keeps code 1, which no caller expects, so a missing callback
        // shows up as a mismatch.
        Result r{1, "no result", ""};
        EXPECT_TRUE(env_.published.wait(&r));
        // A refused join may mean no offer was ever posted; without this check there might be no
        // request to look at.
        if (env_.service->requestCount("/kamo/yalortc/publish") > 0) {
            const ytesting::RecordedRequest offer = env_.service->lastRequest("/kamo/yalortc/publish");
            // The 8 skips "ice-pwd:" itself and the next 16 characters are the password, kept for
            // the log search in TearDown.
            const size_t at = offer.body.find("ice-pwd:");
            if (at != std::string::npos) offerPwd_ = offer.body.substr(at + 8, 16);
        }
        // Runs whatever the publish result was, while the publisher is still up; callers have to
        // check the returned code themselves.
        if (whilePublished) whilePublished(*pub);
        pub->unpublishKamo();
        pub->resetCongestionControl();
        pub.reset();
        return r;
    }

public:
    // Public because the lambdas in ResultOfEveryStep reach these through a KamoRoad&, and a
    // derived test class may not touch protected members through a reference to its base.
    PushEnv env_;
    std::string offerPwd_;
    bool serverChecks_ = true;
};

// Walks the publish steps in order, breaking one per case. Each case also expects unpublishing to
// report success, so a publish that failed at any of these points can still be torn down.
TEST_F(KamoRoad, ResultOfEveryStep) {
    struct Case {
        const char* name;
        std::function<void(KamoRoad&)> arrange;
        int code;
        const char* message;
    };
    const std::string answer = env_.signalling->answerSdp();
    const Case cases[] = {
        {"join refused", [](KamoRoad& t) { t.env_.service->on("/kamo/yalortc/joinroom", Reply::withStatus(500)); },
         -2, "join room failed"},
        {"offer refused", [](KamoRoad& t) { t.env_.service->on("/kamo/yalortc/publish", Reply::withStatus(503)); },
         -3, "send offer failed"},
        {"data is a string",
         [](KamoRoad& t) { t.env_.service->on("/kamo/yalortc/publish", Reply::json("{\"errNo\":0,\"data\":\"x\"}")); },
         -1, "json parse error"},
        {"not json", [](KamoRoad& t) { t.env_.service->on("/kamo/yalortc/publish", Reply::json("<html>")); }, -1,
         "json parse error"},
        {"answer without candidate",
         [](KamoRoad& t) {
             // Well-formed JSON with errNo 0, so parsing passes and the failure comes from the
             // SDP, which holds a version line and no candidate.
             t.env_.service->on("/kamo/yalortc/publish",
                                Reply::json("{\"errNo\":0,\"data\":{\"sdp\":{\"type\":\"answer\",\"sdp\":\"v=0\"}}}"));
         },
         -2, "SetRemoteSDP failed!"},
        {"server silent",
         [](KamoRoad& t) { ytesting::RtcMediaServer::IceScript script;
             // Signalling succeeds here and the server then leaves the ICE requests unanswered, so
             // the failure belongs to the connection stage.
             script.answerRequests = false;
             t.env_.server->setIceScript(script);
             t.serverChecks_ = false; }, -4,
         "ice connect fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh routes for every case.
        PushEnv* env = &env_;
        // The defaults go back before arrange() runs. In the other order they would overwrite the
        // failure the case has just set up, and without them a case would inherit the previous
        // one's broken route.
        env->service->on("/kamo/yalortc/joinroom", Reply::json("{\"errNo\":0,\"data\":{\"users\":[]}}"));
        serverChecks_ = true;
        setPublishRoute(answer);
        env->server->setIceScript(ytesting::RtcMediaServer::IceScript());
        c.arrange(*this);
        const Result r = publishOnce();
        EXPECT_EQ(r.code, c.code) << r.message;
        EXPECT_EQ(r.message, c.message);
        Result u;
        // Taking the result out in every round also keeps it from being mistaken for the next
        // case's.
        ASSERT_TRUE(env_.unpublished.wait(&u));
        EXPECT_EQ(u.message, "success");
    }
}

// The interval is 1000 / fps in whole milliseconds: 25 fps gives 40, 30 fps gives 33 (33.3 cut
// off), and the fallback of 20 fps gives 50.
TEST_F(KamoRoad, CaptureIntervalFollowsTheConfiguredFrameRate) {
    struct Case {
        int fps;
        int intervalMs;
    };
    // Out of range (0, above 30) falls back to 20 fps.
    for (const Case c : {Case{0, 50}, Case{31, 50}, Case{25, 40}, Case{30, 33}}) {
        SCOPED_TRACE(c.fps);
        env_.config->videoFps = c.fps;
        // A fresh media node for every publisher.
        env_.server = std::make_unique<ytesting::RtcMediaServer>();
        env_.server->publishTo(*env_.signalling);
        // The route holds a copy of the answer, so it is set again after the new server has
        // registered itself with the signalling double; the old answer would point at the server
        // just destroyed.
        setPublishRoute(env_.signalling->answerSdp());
        int interval = -1;
        const Result r = publishOnce([&](yrtc::YaloRtcPushStreamKamo& pub) {
            // The capture thread sets it as it starts.
            for (int i = 0; i < 100 && pub.captureIntervalMs() != c.intervalMs; ++i) std::this_thread::sleep_for(10ms);
            // Read after at most 100 polls of 10 ms, about a second. If the capture thread never
            // got there, the value found is what the failure message shows.
            interval = pub.captureIntervalMs();
        });
        EXPECT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(interval, c.intervalMs);
        Result u;
        ASSERT_TRUE(env_.unpublished.wait(&u));
    }
}

// A VP8 encoder stand-in: records the calls and hands out the partitions of
// the next frame it is told about.
class FakeVp8Encoder : public yalo::IYaloVideoEncoder {
public:
    void setFrameRate(int) override {}
    // The call is recorded even when it is refused, so bitrates lists what was asked for, not what
    // was accepted.
    int setBitrate(int kbps) override {
        bitrates.push_back(kbps);
        return failSetBitrate ? -1 : 0;
    }
    void requestKeyFrame() override { ++keyRequests; }
    void encode(yalo::VideoFrame*, int timestamp) override { encoded.push_back(timestamp); }
    void updateSendRate(int kbps) override { sendRates.push_back(kbps); }
    bool init(yalo::VideoEncoderCallback*, yalo::VideoEncoderParam) override { return true; }
    void stop() override {}
    bool nextPacket(bool* keyFrame, bool* notFinished, bool* nonReference, const uint8_t** data,
                    int* length) override {
        // One partition per call. With three partitions notFinished reads true, true, false, and
        // the fourth call returns false without touching the outputs.
        if (next >= parts.size()) return false;
        *keyFrame = key;
        *notFinished = next + 1 < parts.size();
        *nonReference = false;
        *data = parts[next].data();
        *length = static_cast<int>(parts[next].size());
        ++next;
        return true;
    }
    int encodedFrames() const override { return 0; }
    int type() const override { return yalo::kCodecVP8; }
    void enableROI(bool enable) override { roi.push_back(enable); }

    // Replaces the partitions and rewinds. Pointers given out by nextPacket() point into the old
    // ones, so they must not be used after this.
    void frame(std::vector<std::vector<uint8_t>> p, bool k = false) {
        parts = std::move(p);
        next = 0;
        key = k;
    }
    std::vector<int> bitrates, sendRates, encoded;
    std::vector<bool> roi;
    // Atomic because the test thread polls it while the key frame request arrives from the
    // publisher's receiving side.
    std::atomic<int> keyRequests{0};
    bool failSetBitrate = false;
    std::vector<std::vector<uint8_t>> parts;
    size_t next = 0;
    bool key = false;
};

TEST_F(KamoRoad, PublishesRoutesRtcpAndUnpublishesWhateverTheCancelSays) {
    FakeVp8Encoder encoder;
    yrtc::AppData::setPublishCallback([this](int c, std::string m) { env_.published.push({c, m, ""}); });
    env_.armUnpublish();
    auto pub = std::make_unique<yrtc::YaloRtcPushStreamKamo>(nullptr, false);
    ASSERT_TRUE(pub->initSendModules());
    // The publisher gets a bare pointer, so the encoder is declared before it and outlives it.
    pub->setVideoEncoderForTesting(&encoder);
    pub->publishKamo(1);
    Result r;
    ASSERT_TRUE(env_.published.wait(&r));
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.message, "publish Kamo stream succeed!");
    EXPECT_EQ(pub->getRtcKamoHost(), "127.0.0.1");
    EXPECT_EQ(pub->videoRtxSsrc(), pub->videoSsrc() + 1);

    // The publish form: stream type 1, the forwarding flag and the offer as
    // JSON of type "offer" naming our SSRCs, VP8 100 with RTX 96 and opus.
    const ytesting::RecordedRequest req = env_.service->lastRequest("/kamo/yalortc/publish");
    // Counted before unpublishKamo() is called, so this one request was made by publishKamo(1)
    // itself.
    EXPECT_EQ(env_.service->requestCount("/kamo/yalortc/cancelpublish"), 1u);
    Json::Value form;
    {
        Json::CharReaderBuilder b;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        const std::string sdpField = req.formValue("sdp");
        ASSERT_TRUE(reader->parse(sdpField.data(), sdpField.data() + sdpField.size(), &form, &errors)) << req.body;
    }
    EXPECT_EQ(form["type"].asString(), "offer");
    const std::string offer = form["sdp"].asString();
    EXPECT_NE(offer.find("VP8/90000"), std::string::npos) << offer;
    EXPECT_NE(offer.find("opus/48000"), std::string::npos) << offer;
    EXPECT_NE(offer.find(std::to_string(pub->videoSsrc()) + " " + std::to_string(pub->videoRtxSsrc())),
              std::string::npos)
        << offer;
    // The 10 skips "a=ice-pwd:". This test does not go through publishOnce(), so it has to hand
    // TearDown the password itself.
    offerPwd_ = form["sdp"].asString().substr(offer.find("a=ice-pwd:") + 10, 16);

    // A PLI whose sender SSRC is 1 reaches the video module: key frame.
    const uint32_t v = pub->videoSsrc();
    // 0x81 is RTCP version 2 with feedback format 1, 206 is payload-specific feedback, and length
    // 2 means three 32-bit words, 12 bytes in all. The media SSRC goes out in network byte order.
    env_.server->sendRtcp({0x81, 206, 0, 2, 0, 0, 0, 1, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                           uint8_t(v)});
    for (int i = 0; i < 200 && encoder.keyRequests == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(encoder.keyRequests.load(), 1);

    // Set only now, so the failing status meets the cancel sent by unpublishing and not the
    // earlier one.
    env_.service->on("/kamo/yalortc/cancelpublish", Reply::withStatus(500));
    pub->unpublishKamo();
    Result u;
    ASSERT_TRUE(env_.unpublished.wait(&u));
    EXPECT_EQ(u.code, 0);  // the transfer worked; the status is only logged
    EXPECT_EQ(u.message, "success");
    EXPECT_GE(env_.log.count("Kamo CancelPublish failed!ret:0"), 1);
    pub->resetCongestionControl();
    pub->unpublishKamo();  // repeated teardown is harmless
    pub->resetCongestionControl();
    pub.reset();
}

// The media path without a network.
class KamoMedia : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = std::make_shared<yrtc::RoomConfig>();
        config_->videoFps = 20;
        yrtc::setRoomConfig(config_);
        pub_ = std::make_unique<yrtc::YaloRtcPushStreamKamo>(nullptr, true);
        pub_->initSendModules();
        pub_->setVideoEncoderForTesting(&encoder_);
    }
    void TearDown() override {
        pub_->resetCongestionControl();
        pub_.reset();
        yrtc::setRoomConfig(nullptr);
        yrtc::AppData::recordPrefix.clear();
    }
    std::shared_ptr<yrtc::RoomConfig> config_;
    FakeVp8Encoder encoder_;
    std::unique_ptr<yrtc::YaloRtcPushStreamKamo> pub_;
};

TEST_F(KamoMedia, EncoderFollowsTheControllerWithinItsBounds) {
    struct Step {
        uint32_t bps;
        uint8_t loss;
        int expectKbps;   // -1: no encoder call
        bool expectRoi;
    };
    // The steps depend on their order: 2000400 bit/s is 2000 kbit/s in whole units, which equals
    // the clamped result of the step before, so the encoder is not called again.
    const Step steps[] = {
        {100000, 0, 480, true},     // below the floor
        {5000000, 10, 2000, true},  // above the ceiling
        {2000400, 37, -1, true},    // same kbps: no call; loss 37 keeps ROI on
        {1000000, 38, 1000, false}, // ROI off from 38
    };
    for (const Step& s : steps) {
        const size_t before = encoder_.bitrates.size();
        pub_->OnNetworkChanged(s.bps, s.loss, 40, 3000);
        if (s.expectKbps < 0) {
            EXPECT_EQ(before, encoder_.bitrates.size()) << s.bps;
        } else {
            // Stops the test if no call was made, since back() on an empty vector is undefined.
            ASSERT_EQ(before + 1, encoder_.bitrates.size()) << s.bps;
            EXPECT_EQ(s.expectKbps, encoder_.bitrates.back());
        }
        EXPECT_EQ(s.expectRoi, encoder_.roi.back()) << s.bps;
    }
    EXPECT_EQ(1000, pub_->encoderTargetKbps());
    encoder_.failSetBitrate = true;
    pub_->OnNetworkChanged(700000, 0, 40, 3000);
    EXPECT_EQ(1000, pub_->encoderTargetKbps()) << "a refused rate keeps the old target";
}

TEST_F(KamoMedia, CaptureRulesTooEarlyFramesAndAudioFirst) {
    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(64, 48));
    // No audio yet: nothing is encoded.
    EXPECT_FALSE(pub_->captureVideoFrame(frame.get(), 1000));
    pub_->setFirstAudioTimestampForTesting(1000);
    EXPECT_FALSE(pub_->captureVideoFrame(frame.get(), 990)) << "before the first audio block";
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1040));
    // 50 ms interval at 20 fps: 20 ms later is too early and dropped; the next
    // one is sent unchecked.
    EXPECT_FALSE(pub_->captureVideoFrame(frame.get(), 1060));
    // Only 30 ms after the frame at 1040, yet sent, because the frame before it was dropped. The
    // one at 1120 is a full 50 ms after this.
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1070));
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1120));
    EXPECT_EQ((std::vector<int>{1040, 1070, 1120}), encoder_.encoded);
    // Just the frame at 1060 counts as dropped; the two refused at 1000 and 990 for want of audio
    // do not.
    EXPECT_EQ(1, pub_->framesDroppedTotal());
}

TEST_F(KamoMedia, AudioWaitsForVideoAndTheQueueIsBounded) {
    const std::vector<uint8_t> opus(40, 0x11);
    for (uint32_t ts = 0; ts < 30; ts += 10) pub_->onEncodedAudio(opus.data(), int(opus.size()), 1000 + ts);
    EXPECT_EQ(3u, pub_->queuedAudioPackets());
    encoder_.frame({std::vector<uint8_t>(300, 1), std::vector<uint8_t>(200, 2), std::vector<uint8_t>(100, 3)});
    // Video at 1015 releases the audio at 1000 and 1010, which leaves one of the three packets
    // queued.
    pub_->onEncodedVideoVP8(0, 0, 1015);  // three partitions are fine
    EXPECT_EQ(1u, pub_->queuedAudioPackets()) << "the packet at 1020 waits for the next frame";
    EXPECT_EQ(1, pub_->framesEncodedTotal());
    // Oversized audio is skipped; a long wait for video drops the oldest.
    std::vector<uint8_t> huge(yrtc::YaloRtcPushStreamKamo::kMaxAudioPacket + 1, 0);
    pub_->onEncodedAudio(huge.data(), int(huge.size()), 2000);
    EXPECT_EQ(1u, pub_->queuedAudioPackets());
    // Twice the limit is pushed on top of the packet already waiting, with no video to release
    // any, so the queue must end exactly at its limit.
    for (uint32_t i = 0; i < 2 * yrtc::YaloRtcPushStreamKamo::kMaxQueuedAudio; ++i)
        pub_->onEncodedAudio(opus.data(), int(opus.size()), 3000 + i * 10);
    EXPECT_EQ(yrtc::YaloRtcPushStreamKamo::kMaxQueuedAudio, pub_->queuedAudioPackets());
}

TEST(KamoDump, FileNamesAndRecords) {
    // 14 December 2026, 03:05:09 UTC; the hour is written as UTC + 8.
    const int64_t t = 1797217509000LL;
    // Hour 3 becomes 11, and no part is padded with zeros: minute 5 and second 9 stay single
    // digits.
    EXPECT_EQ("p_1214_11_5_9.video", yrtc::YaloRtcPushStreamKamo::dumpFileName("p", t, true));
    // Month and day run together: 15 January and 5 November read alike.
    EXPECT_EQ("p_115_8_0_0.audio", yrtc::YaloRtcPushStreamKamo::dumpFileName("p", 1799971200000LL, false));
    EXPECT_EQ("p_115_8_0_0.audio", yrtc::YaloRtcPushStreamKamo::dumpFileName("p", 1793836800000LL, false));

    ytesting::TempDir dir;
    auto config = std::make_shared<yrtc::RoomConfig>();
    yrtc::setRoomConfig(config);
    FakeVp8Encoder encoder;
    {
        // The inner scope destroys the publisher before the file is read back, so its output is
        // complete by then.
        yrtc::YaloRtcPushStreamKamo pub(nullptr, false);
        pub.initSendModules();
        pub.setVideoEncoderForTesting(&encoder);
        // A fixed clock makes the file name known in advance.
        pub.setWallClock([t] { return t; });
        yrtc::AppData::recordPrefix = dir.path() + "/p";
        encoder.frame({std::vector<uint8_t>(1000, 7)}, true);
        pub.onEncodedVideoVP8(1, 0, 500);
        // The record's length field has 16 bits and holds 65535 at most, so 70000 bytes cannot be
        // described.
        encoder.frame({std::vector<uint8_t>(70000, 8)});
        pub.onEncodedVideoVP8(0, 0, 550);  // too long for the record: left out
        encoder.frame({std::vector<uint8_t>(10, 9)});
        pub.onEncodedVideoVP8(0, 0, 600);
        pub.resetCongestionControl();
    }
    yrtc::AppData::recordPrefix.clear();
    yrtc::setRoomConfig(nullptr);
    std::ifstream in(dir.path() + "/p_1214_11_5_9.video", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<std::pair<uint32_t, size_t>> records;
    uint8_t head[8];
    while (in.read(reinterpret_cast<char*>(head), 8)) {
        // Records are little-endian: four bytes of timestamp, two of payload type, two of length,
        // then the data. The cast on the top byte avoids shifting a set bit into the sign of an
        // int.
        const uint32_t ts = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
        const uint16_t pt = uint16_t(head[4] | head[5] << 8);
        const uint16_t len = uint16_t(head[6] | head[7] << 8);
        EXPECT_EQ(100, pt);
        std::vector<char> data(len);
        ASSERT_TRUE(in.read(data.data(), len));
        records.emplace_back(ts, len);
    }
    // The record at 600 directly follows the one at 500, so the frame left out wrote no header
    // either; a stray one would throw off every later read.
    EXPECT_EQ((std::vector<std::pair<uint32_t, size_t>>{{500, 1000}, {600, 10}}), records);
}

}  // namespace
