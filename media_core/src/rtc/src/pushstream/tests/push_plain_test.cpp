// The plain publisher: its publish road against the signalling double and
// the RTC test media server (server lists, failures, update, unpublish),
// and its media path driven directly (frame dropping, parameter sets and
// SEI units, rate rules, report blocks, RTCP routing, the log limit of
// unexpected datagrams).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../../ori/tests/push_support.h"
#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "media_shared/ori/SideInfoSei.h"
#include "pushstream/YaloRtcPushStream.h"
#include "system_wrappers/include/clock.h"

namespace {

using namespace pushtest;
using ytesting::Reply;

// An H.264 encoder stand-in that records what it is asked.
class FakeH264Encoder : public yalo::IYaloVideoEncoder {
public:
    void setFrameRate(int) override {}
    int setBitrate(int kbps) override {
        bitrates.push_back(kbps);
        return 0;
    }
    void requestKeyFrame() override {}
    void encode(yalo::VideoFrame*, int timestamp) override { encoded.push_back(timestamp); }
    void updateSendRate(int) override {}
    bool init(yalo::VideoEncoderCallback*, yalo::VideoEncoderParam) override { return true; }
    void stop() override {}
    // Never yields a packet, so coded units reach the publisher in these tests through direct
    // calls to onEncodedVideo.
    bool nextPacket(bool*, bool*, bool*, const uint8_t**, int*) override { return false; }
    int encodedFrames() const override { return 0; }
    // Reported as H.264, which matches the NAL unit bytes the media tests feed in.
    int type() const override { return yalo::kCodecH264NalUnits; }
    void enableROI(bool) override {}
    // One entry is added per call, so a test can tell a repeated rate that was passed on from one
    // that was held back.
    std::vector<int> bitrates, encoded;
};

// What the publisher hands to the engine's recorder: each frame as sent.
class FrameRecorder : public yrtc::EncodedDataCallBack {
public:
    // Owns copies of the bytes and offsets: the buffers behind the pointers can be gone after the
    // callback returns, as with the by-value vector in PlainMedia::encoded.
    struct Frame {
        std::vector<uint8_t> data;
        std::vector<int> offsets;
        int flag;
    };
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets, uint32_t,
                        int flag) override {
        // The offsets are indexes into data, one per NAL unit, so unit i begins at offsets[i] and
        // the unit after it begins at offsets[i + 1].
        frames.push_back({std::vector<uint8_t>(data, data + length),
                          std::vector<int>(nalOffsets, nalOffsets + nalCount), flag});
    }
    std::vector<Frame> frames;
};

// Builds the discovery answer with one entry per host in the given order, which is the order the
// publisher tries them in. No hosts gives "data":[], the empty-list case.
std::string discoveryReply(const std::vector<std::string>& hosts, int errNo = 0) {
    std::string data = "[";
    for (size_t i = 0; i < hosts.size(); ++i)
        data += std::string(i ? "," : "") + "{\"cip\":\"" + hosts[i] + "\",\"mode\":\"live\"}";
    data += "]";
    return "{\"errNo\":" + std::to_string(errNo) + ",\"errMsg\":\"Country:CN##City:Beijing##Isp:Unicom\",\"data\":" +
           data + "}";
}

// Runs a publisher over the doubles in env_. publish() blocks until the result callback has fired,
// and finish() takes ownership and tears the publisher down, so a test must read what it needs
// from the publisher before calling finish().
class PlainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The timing is set through a static call and so outlives the fixture. The short values
        // keep the connection tests quick, and TearDown puts the defaults back so that later tests
        // don't inherit them.
        IceConnectionAsync::Timing t;
        t.checkIntervalMs = 50;
        t.silenceTimeoutMs = 800;
        IceConnectionAsync::setTiming(t);
    }
    void TearDown() override {
        env_.expectNoSecrets(env_.log);
        IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    }
    Result publish(yrtc::YaloRtcPushStream& pub) {
        // The callback is installed before publish() starts, otherwise an early result could be
        // lost. It captures this, so the fixture must outlive any publish still running.
        yrtc::AppData::setPublishCallback([this](int c, std::string m) { env_.published.push({c, m, ""}); });
        pub.publish();
        // The placeholder makes a missing callback recognisable: if wait() fills nothing in, the
        // caller's comparisons show code 1 and "no result" instead of a plausible outcome.
        Result r{1, "no result", ""};
        EXPECT_TRUE(env_.published.wait(&r));
        return r;
    }
    // As the entry object ends a publisher.
    void finish(std::unique_ptr<yrtc::YaloRtcPushStream> pub) {
        // Armed before unpublish() so that the completion can't arrive ahead of its listener. The
        // publisher is then released and destroyed before the wait, so success has to be reported
        // even though the object is already gone.
        env_.armUnpublish();
        pub->unpublish();
        pub->release();
        pub.reset();
        Result u;
        EXPECT_TRUE(env_.unpublished.wait(&u));
        EXPECT_EQ(u.message, "success");
    }

    PushEnv env_;
    Observer observer_;
};

TEST_F(PlainRoad, DiscoveryAndOfferFailures) {
    // offerRequests counts hits on the real offer route. It is 0 even when two servers are tried,
    // because the prefixed hosts turn the path into /x/signaling/push and /y/signaling/push.
    struct Case {
        const char* name;
        std::string discovery;
        int code;
        std::string message;
        size_t offerRequests;
    };
    const std::string host = env_.host();
    // A negative errNo from discovery becomes the publish code itself (-21), while an empty list
    // and exhausted servers have codes of their own. In the last row the message ends with the
    // last host tried, /y, not the first.
    const Case cases[] = {
        {"rtmps wanted", discoveryReply({}, -21), -21, "need to publish rtmps", 0},
        {"empty list", discoveryReply({}), -201, "get push server addr fail", 0},
        // Hosts with a path prefix reach routes that do not exist: no offer.
        {"no server offers", discoveryReply({host + "/x", host + "/y"}), -401, "get offer fail" + host + "/y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.service->on("/s3/yrtc/origins", Reply::json(c.discovery));
        // The service double lives across the cases and its counters keep growing, so the check
        // below uses the difference.
        const size_t before = env_.service->requestCount("/signaling/push");
        auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
        ASSERT_TRUE(pub->initSendModules());
        const Result r = publish(*pub);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(env_.service->requestCount("/signaling/push") - before, c.offerRequests);
        finish(std::move(pub));
    }
}

TEST_F(PlainRoad, ThirdServerOffersAndUpdateNeedsTheConnection) {
    const std::string host = env_.host();
    // Two prefixed hosts that can't offer stand before the real one, so success requires moving
    // down the list twice. That is the 2 expected from retryCount() and from the retryRtcHost
    // statistic.
    env_.service->on("/s3/yrtc/origins", Reply::json(discoveryReply({host + "/a", host + "/b", host})));
    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 1, 10);
    ASSERT_TRUE(pub->initSendModules());
    pub->setStatisticsObserver(&observer_, 1000);

    std::vector<std::pair<int, std::string>> updates;
    // The callback runs inside the call, as the size check right after it needs. Before a
    // connection exists the update is refused locally, with no request to the signalling service.
    pub->updateStream(true, [&](int c, std::string m) { updates.emplace_back(c, m); });
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].first, -202);
    EXPECT_EQ(updates[0].second, "updateStream failed, ice is not connected");
    EXPECT_EQ(env_.service->requestCount("/signaling/updatestream"), 0u);

    const Result r = publish(*pub);
    EXPECT_EQ(r.code, 0) << r.message;
    // On success the message carries the host that accepted the stream, whereas on failure it
    // carries the error text.
    EXPECT_EQ(r.message, host);
    EXPECT_EQ(pub->retryCount(), 2);
    const ytesting::RecordedRequest offer = env_.service->lastRequest("/signaling/push");
    EXPECT_EQ(offer.queryValue("sid"), pub->sid());
    EXPECT_EQ(offer.queryValue("forward"), "1");

    // The same call now goes through, and the request count of 1 shows that the refused attempt
    // above left nothing queued to be sent later.
    pub->updateStream(false, [&](int c, std::string m) { updates.emplace_back(c, m); });
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].first, 0);
    EXPECT_EQ(updates[1].second, "success");
    EXPECT_EQ(env_.service->requestCount("/signaling/updatestream"), 1u);

    finish(std::move(pub));
    {
        // The observer's records are read under its mutex because they can be written from another
        // thread. Exactly one timing record is expected for the whole publish, failed servers
        // included.
        std::lock_guard<std::mutex> lock(observer_.mutex);
        ASSERT_EQ(observer_.timing.size(), 1u);
        EXPECT_EQ(observer_.timing[0].retryRtcHost, 2);
        EXPECT_EQ(observer_.timing[0].rtcHost, host);
    }
    // Stopped synchronously, then once more in the background.
    for (int i = 0; i < 100 && env_.service->requestCount("/signaling/stoppush") < 2; ++i)
        std::this_thread::sleep_for(20ms);
    // The loop above polls for at most 100 x 20 ms = 2 s, since the second stop request comes from
    // the background after finish() has returned. A missing second request ends the loop and fails
    // here.
    EXPECT_EQ(env_.service->requestCount("/signaling/stoppush"), 2u);
}

TEST_F(PlainRoad, SilentServerEndsPublishWithAConnectFailure) {
    // The server never answers the checks: the bounded wait reports -404.
    ytesting::RtcMediaServer::IceScript script;
    // The server still makes its offer, and sendanswer is stubbed to succeed below, so signalling
    // completes and the unanswered connectivity checks are what make the publish fail.
    script.answerRequests = false;
    env_.server->setIceScript(script);
    env_.service->on("/signaling/sendanswer", Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}"));
    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
    ASSERT_TRUE(pub->initSendModules());
    const auto start = std::chrono::steady_clock::now();
    const Result r = publish(*pub);
    EXPECT_EQ(r.code, -404);
    EXPECT_EQ(r.message, "ice connect fail" + env_.host());
    // The upper limit is part of the behaviour under test: a publish to a silent server must end
    // by itself and not hang the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    finish(std::move(pub));
}

// ---------------------------------------------------------------- media path

class PlainMedia : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = std::make_shared<yrtc::RoomConfig>();
        // Recording is switched on so that sent frames reach recorder_, which is how the tests see
        // the final bytes without a network. The configuration is global and is put in place
        // before the publisher is built.
        config_->bRecord = true;
        config_->encodedDataCallBack = &recorder_;
        config_->timeSync = true;
        yrtc::setRoomConfig(config_);
        pub_ = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10, &clock_);
        // The publisher gets plain pointers to the fixture's encoder and clock, so both must
        // outlive it.
        pub_->setVideoEncoderForTesting(&encoder_);
    }
    void TearDown() override {
        // The publisher goes first, while the configuration, recorder, encoder and clock it works
        // with still exist. Clearing the global configuration then keeps its pointer to recorder_
        // from leaking into later tests.
        pub_.reset();
        yrtc::setRoomConfig(nullptr);
    }
    // Sends one NAL unit as a whole frame, hence the single offset 0. The argument after the
    // timestamp is 0 here, and is 1 where the tests deliver parameter sets.
    void encoded(std::vector<uint8_t> nal, uint32_t ts) {
        int offsets[1] = {0};
        pub_->onEncodedVideo(nal.data(), static_cast<int>(nal.size()), 1, offsets, ts, 0, 0);
    }

    LogCapture log_{rtc::LS_VERBOSE};
    // Starts at 1000000 microseconds, that is one second, and moves only when a test advances it.
    webrtc::SimulatedClock clock_{1000000};
    std::shared_ptr<yrtc::RoomConfig> config_;
    FrameRecorder recorder_;
    FakeH264Encoder encoder_;
    std::unique_ptr<yrtc::YaloRtcPushStream> pub_;
};

TEST_F(PlainMedia, TooEarlyFrameIsDroppedAndTheNextAlwaysTaken) {
    std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(64, 48));
    ASSERT_EQ(pub_->captureIntervalMs(), 50);  // 20 fps
    // With a 50 ms interval, 1030 is 30 ms after the last taken frame and is dropped. 1040 is also
    // early, but follows a drop and is taken. 1060 is 20 ms after 1040 and is dropped, then 1120
    // is taken. That makes three encoded frames and two log lines.
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1000));
    EXPECT_FALSE(pub_->captureVideoFrame(frame.get(), 1030));
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1040)) << "the frame after a drop is always encoded";
    EXPECT_FALSE(pub_->captureVideoFrame(frame.get(), 1060));
    EXPECT_TRUE(pub_->captureVideoFrame(frame.get(), 1120));
    EXPECT_EQ(encoder_.encoded.size(), 3u);
    EXPECT_EQ(log_.count("=====video dropframe===="), 2);
}

TEST_F(PlainMedia, CaptureTimePayloadIsEscaped) {
    struct Case {
        uint32_t capture, elapsed;
        std::vector<uint8_t> bytes;
    };
    // Both times are written big-endian after a four-byte header. The header's 00 00 04 needs no
    // escape because 4 is above 3. In the second row two escapes turn 12 bytes into 14, and the
    // zero count restarts after an inserted 03, so the closing 00 03 stays as it is.
    const Case cases[] = {
        {0x11223344, 0x55667788,
         {0xe0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        // e0 00 00 04 | 00 00 01 02 | 00 00 00 03: an escape after every
        // two zeros that precede a byte up to 3.
        {0x00000102, 0x00000003,
         {0xe0, 0, 0, 4, 0, 0, 3, 1, 2, 0, 0, 3, 0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yrtc::YaloRtcPushStream::captureTimePayload(c.capture, c.elapsed), c.bytes) << c.capture;
}

// Whole capture-time units: the trailer keeps the unit's length even, so an
// escaped 13-byte payload ends 00 80.
TEST_F(PlainMedia, CaptureTimeSeiUnitsByteForByte) {
    const std::vector<uint8_t> uuid(yrtc::YaloRtcPushStream::kCaptureTimeUuid,
                                    yrtc::YaloRtcPushStream::kCaptureTimeUuid + 16);
    // Builds the expected unit: NAL type 6 (SEI), payload type 5 (unregistered user data), the
    // size byte, the 16-byte identifier, the payload and the trailer. The size covers identifier
    // plus payload as written, 16 + 12 = 28 or 16 + 13 = 29.
    auto unit = [&](uint8_t size, std::vector<uint8_t> payload, std::vector<uint8_t> trailer) {
        std::vector<uint8_t> u = {0x06, 0x05, size};
        u.insert(u.end(), uuid.begin(), uuid.end());
        u.insert(u.end(), payload.begin(), payload.end());
        u.insert(u.end(), trailer.begin(), trailer.end());
        return u;
    };
    const std::vector<uint8_t> twelve =
        unit(28, {0xe0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {0x80});
    // Capture time 0x00000111 is 00 00 01 11, which gains one escape and becomes 00 00 03 01 11.
    // The totals are 3 + 16 + 12 + 1 = 32 bytes for the first unit and 3 + 16 + 13 + 2 = 34 for
    // this one.
    const std::vector<uint8_t> thirteen =
        unit(29, {0xe0, 0, 0, 4, 0, 0, 3, 1, 0x11, 0x55, 0x66, 0x77, 0x88}, {0x00, 0x80});
    EXPECT_EQ(32u, twelve.size());
    EXPECT_EQ(34u, thirteen.size());
    EXPECT_EQ(twelve, yrtc::YaloRtcPushStream::captureTimeSei(0x11223344, 0x55667788));
    EXPECT_EQ(thirteen, yrtc::YaloRtcPushStream::captureTimeSei(0x00000111, 0x55667788));
}

TEST_F(PlainMedia, ParameterSetsCaptureTimeAndSideInformationRideOnTheFrames) {
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xc0, 0x1e, 0xda}, pps = {0x68, 0xce, 0x3c, 0x80};
    std::vector<uint8_t> sets(sps);
    sets.insert(sets.end(), pps.begin(), pps.end());
    int setOffsets[2] = {0, static_cast<int>(sps.size())};
    // Delivered as parameter sets, the two units are stored for later and not sent as a frame, so
    // the recorder is still empty after this call and the next.
    pub_->onEncodedVideo(sets.data(), static_cast<int>(sets.size()), 2, setOffsets, 0, 1, 0);
    // Parameter sets too long for their slot are skipped, the old ones kept.
    std::vector<uint8_t> huge(300, 0x11);
    huge[0] = 0x67;
    // Splits the 300 bytes into units of 200 and 100. If they had replaced the stored sets, the
    // offsets of the next key frame would no longer be 5 and 9.
    int hugeOffsets[2] = {0, 200};
    pub_->onEncodedVideo(huge.data(), 300, 2, hugeOffsets, 0, 1, 0);
    EXPECT_TRUE(recorder_.frames.empty());

    // 0x65 is an IDR slice, so the stored sets go in front of it: the 5-byte SPS at 0, the 4-byte
    // PPS at 5 and the slice at 9. Three offsets also show that no SEI unit was added to this
    // frame.
    encoded({0x65, 0x88, 0x84}, 1000);
    ASSERT_EQ(recorder_.frames.size(), 1u);
    EXPECT_EQ(recorder_.frames[0].offsets, (std::vector<int>{0, 5, 9}));
    EXPECT_EQ(recorder_.frames[0].flag, 1);

    // Contains 00 00 01 and 00 00 00 03 on purpose. Sent raw, these would look like a start code
    // or an escape inside the unit, so the round trip below works only if escaping and unescaping
    // match.
    const std::vector<uint8_t> side = {'a', 0, 0, 1, 'b', 0, 0, 0, 3};
    ASSERT_TRUE(pub_->sendMediaSideInfo(side.data(), static_cast<int>(side.size())));
    // The capture-time record goes first; the side information waits.
    encoded({0x41, 0x9a}, 1050);
    ASSERT_EQ(recorder_.frames.size(), 2u);
    const FrameRecorder::Frame& timed = recorder_.frames[1];
    ASSERT_EQ(timed.offsets.size(), 2u);
    const std::vector<uint8_t> uuidTail = {0xd8, 0x21, 0xd9, 0x22, 0xee, 0xef};
    EXPECT_EQ(timed.data[0], 0x06);
    // The search stops at offsets[1], so a match has to lie in the SEI unit and can't come from
    // the slice.
    EXPECT_TRUE(std::search(timed.data.begin(), timed.data.begin() + timed.offsets[1], uuidTail.begin(),
                            uuidTail.end()) != timed.data.begin() + timed.offsets[1]);
    EXPECT_EQ(timed.data[static_cast<size_t>(timed.offsets[1])], 0x41);

    encoded({0x41, 0x9b}, 1100);
    ASSERT_EQ(recorder_.frames.size(), 3u);
    const FrameRecorder::Frame& carried = recorder_.frames[2];
    ASSERT_EQ(carried.offsets.size(), 2u);
    const uint8_t* data = nullptr;
    size_t len = 0, declared = 0;
    // Parses just the first unit of the frame, whose length is the offset of the slice that
    // follows it.
    ASSERT_TRUE(yrtc::parseSideInfoSei(carried.data.data(), static_cast<size_t>(carried.offsets[1]), &data, &len,
                                       &declared));
    EXPECT_EQ(std::vector<uint8_t>(data, data + len), side) << "unescaped and whole";

    encoded({0x41, 0x9c}, 1150);
    EXPECT_EQ(recorder_.frames[3].offsets.size(), 1u) << "nothing left to carry";
    // A second later the next capture-time record is due.
    clock_.AdvanceTimeMilliseconds(1001);
    // The timestamp moves by the same 1001 ms as the clock, from 1150 to 2151, so both time
    // sources agree that more than a second has passed.
    encoded({0x41, 0x9d}, 2151);
    ASSERT_EQ(recorder_.frames[4].offsets.size(), 2u);
    EXPECT_TRUE(std::search(recorder_.frames[4].data.begin(), recorder_.frames[4].data.end(), uuidTail.begin(),
                            uuidTail.end()) != recorder_.frames[4].data.end());
}

TEST_F(PlainMedia, EncoderRateKeepsTheNackShareBelowHalfTheTarget) {
    // target and nack are in bits per second, while the limits and the result are in kbps.
    struct Case {
        uint32_t target, nack;
        int minKbps, maxKbps;
        int kbps;
        bool capped;
    };
    // The retransmission share is subtracted from the target but counts for at most half of it.
    // Row one: 400000 is cut to 300000, leaving 300 kbps. Row two: 600000 - 100000 leaves 500. In
    // the last row 90000 is cut to 50000 and the remaining 50 kbps is lifted to 150. In these rows
    // capped is true exactly where the share exceeds half the target.
    const Case cases[] = {
        {600000, 400000, 150, 1000, 300, true},
        {600000, 100000, 150, 1000, 500, false},
        {600000, 400000, 150, 250, 250, true},   // lowered to the configured maximum
        {200000, 0, 150, 300, 200, false},
        {100000, 90000, 150, 300, 150, true},    // raised to the minimum
    };
    for (const Case& c : cases) {
        bool capped = false;
        EXPECT_EQ(yrtc::YaloRtcPushStream::encoderKbpsFor(c.target, c.nack, c.minKbps, c.maxKbps, &capped), c.kbps)
            << c.target << "/" << c.nack;
        EXPECT_EQ(capped, c.capped) << c.target << "/" << c.nack;
    }
    // Through the controller's callback: configured 300 kbps video.
    pub_->OnNetworkChanged(200000, 0, 30, 0);
    ASSERT_FALSE(encoder_.bitrates.empty());
    EXPECT_EQ(encoder_.bitrates.back(), 200);
    // 5000000 is held to the configured 300 kbps. The following 4000000 ends at 300 as well, so
    // comparing the rate after limiting is what saves the encoder call.
    pub_->OnNetworkChanged(5000000, 0, 30, 0);
    EXPECT_EQ(encoder_.bitrates.back(), 300);
    const size_t calls = encoder_.bitrates.size();
    pub_->OnNetworkChanged(4000000, 0, 30, 0);
    EXPECT_EQ(encoder_.bitrates.size(), calls) << "same rate: no encoder call";
}

TEST_F(PlainMedia, ReportBlockRttBelow600MsIsKept) {
    const uint32_t now = 0x40000000;
    // A frozen clock makes the round trip depend on the block's fields alone, not on how fast the
    // test runs.
    pub_->setCompactNtpClock([now] { return now; });
    auto block = [&](uint32_t rttMs) {
        webrtc::RTCPReportBlock b;
        b.sourceSSRC = pub_->videoSsrc();
        b.delaySinceLastSR = 0x8000;  // half a second
        // Times are in units of 1/65536 s, and the round trip is now - lastSR - delaySinceLastSR.
        // The helper solves this for lastSR: 250 ms is 16384 units, so lastSR lies 32768 + 16384
        // units before now.
        b.lastSR = now - b.delaySinceLastSR - static_cast<uint32_t>(rttMs * 65536ull / 1000);
        b.fractionLost = 12;
        return webrtc::ReportBlockList{b};
    };
    // The value in use before a report has arrived.
    EXPECT_EQ(pub_->rttMs(), 100);
    pub_->OnReceivedReportBlocks(block(250));
    EXPECT_NEAR(pub_->rttMs(), 250, 1);
    pub_->OnReceivedReportBlocks(block(600));
    EXPECT_NEAR(pub_->rttMs(), 250, 1) << "600 ms or more is ignored";
    pub_->OnReceivedReportBlocks(block(2000));
    EXPECT_NEAR(pub_->rttMs(), 250, 1);
    // Two blocks about the video SSRC in one report: neither counts.
    webrtc::ReportBlockList two = block(40);
    two.push_back(two.front());
    pub_->OnReceivedReportBlocks(two);
    EXPECT_NEAR(pub_->rttMs(), 250, 1);
    EXPECT_TRUE(log_.has("error timestamp of sr"));
}

TEST_F(PlainMedia, RtcpRoutingAndUnexpectedDatagramsLogAtMostOncePerSecond) {
    // Receiver reports from sender SSRC 1 (the media node) and from another.
    auto rr = [](uint32_t sender) {
        // The smallest receiver report: version 2 with no report blocks, type 201, and length 1,
        // meaning two 32-bit words less one. The last four bytes hold the sender SSRC, filled in
        // big-endian below.
        std::vector<uint8_t> p = {0x80, 201, 0, 1, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(sender >> (24 - 8 * i));
        return p;
    };
    struct Case {
        uint32_t sender;
        int route;
    };
    // Sender 1 comes again after 77 to show that the route is chosen per datagram and does not
    // stick. Sender 0 goes the same way as any other SSRC that isn't 1.
    for (const Case c : {Case{1, 1}, Case{77, 2}, Case{1, 1}, Case{0, 2}}) {
        const std::vector<uint8_t> p = rr(c.sender);
        pub_->onData(p.data(), static_cast<int>(p.size()));
        EXPECT_EQ(pub_->lastRtcpRoute(), c.route) << c.sender;
    }

    webrtc::SimulatedClock clock(1000000);
    yrtc::YaloRtcPushStream timed(0, 0, 10, &clock);
    // The top two bits of the first byte are 0, so this is not RTP or RTCP version 2, and 9 bytes
    // are too few for a 20-byte STUN header.
    const std::vector<uint8_t> junk = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    // Taken as a base because log_ also captures what the fixture's own publisher writes.
    const int before = log_.count("base64 str:");
    // 300 datagrams arrive at 0, 10, ... 2990 ms of simulated time. One line per second gives
    // lines at 0, 1000 and 2000 ms, hence the 3 below.
    for (int ms = 0; ms < 3000; ms += 10) {
        timed.onData(junk.data(), static_cast<int>(junk.size()));
        clock.AdvanceTimeMilliseconds(10);
    }
    EXPECT_EQ(log_.count("base64 str:") - before, 3);
}

}  // namespace

namespace {

TEST(QueuedAudioTest, WaitsForVideoInOrderAndStaysBounded) {
    // Room for 4 packets of at most 8 bytes. A packet of 9 bytes or of none is refused by push()
    // and takes no place.
    yrtc::QueuedAudio queue(4, 8);
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(queue.push(bytes, 9, 1)) << "longer than the record";
    EXPECT_FALSE(queue.push(bytes, 0, 1));
    for (uint32_t ts : {1000u, 1010u, 1020u}) EXPECT_TRUE(queue.push(bytes, 2, ts));
    std::vector<uint32_t> sent;
    // The limit is inclusive: the packet stamped exactly 1010 is handed out together with the
    // older one, oldest first.
    queue.takeUpTo(1010, [&](const yrtc::QueuedAudio::Packet& p) { sent.push_back(p.timestamp); });
    EXPECT_EQ(sent, (std::vector<uint32_t>{1000, 1010}));
    EXPECT_EQ(queue.size(), 1u) << "the packet at 1020 waits for the next frame";
    // No video for a while: the oldest go, counted.
    for (uint32_t ts = 1030; ts < 1100; ts += 10) queue.push(bytes, 2, ts);
    EXPECT_EQ(queue.size(), 4u);
    // Seven pushes from 1030 to 1090 join the waiting 1020, making 8 for 4 places, so 1020 to 1050
    // are discarded. Packets taken normally and pushes refused earlier are not part of this count.
    EXPECT_EQ(queue.dropped(), 4u);
    sent.clear();
    queue.takeUpTo(5000, [&](const yrtc::QueuedAudio::Packet& p) { sent.push_back(p.timestamp); });
    EXPECT_EQ(sent, (std::vector<uint32_t>{1060, 1070, 1080, 1090}));
}

}  // namespace
