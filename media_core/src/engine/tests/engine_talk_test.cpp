// Video talks and link-mics through the engine: the session id, the remote
// subscribe by provider and role, the cloud-recording brackets with their
// retries and refusals, the forwarding switch of the own stream and the
// link-mic reports. The RTC stack is the recording fake, the vendor room the
// simulator, the recorder the service double's routes; the engine's waits
// run scaled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "UpLoadLog.h"
#include "ZegoCallbacks.h"
#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "service_stack.h"
#include "media_utils.h"
#include "rtc_base/base64.h"
#include "rtc_base/time_utils.h"
#include "yrtc_entry.h"
#include "ytesting/api_server_double.h"
#include "ytesting/fake_yrtc.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

constexpr const char* kKey = engine_test::kSspKey;
const char kToken[] = "SECRET+tok/en=1";
const std::string& kSign = engine_test::kSspSign;
const int kDivisor = 20;
const char kBegin[] = "/rtcrecordproxy/recordmicbegin";
const char kEnd[] = "/rtcrecordproxy/recordmicend";

using engine_test::Reports;
using engine_test::Results;

using engine_test::waitUntil;

using engine_test::zegoCalled;

// Answers of a StreamResultCallback as "code message uid".
yalo::StreamResultCallback streamAnswers(Results& r) {
    return [&r](int code, std::string msg, std::string uid) { r.add(std::to_string(code) + " " + msg + " " + uid); };
}

}  // namespace

class Talk : public engine_test::EngineSuite<> {
protected:
    void SetUp() override {
        Utils::writeConfig("sspKey", kKey, true);
        service_->clearAllFaults();
        service_->clearRequests();
        api_->setRecordReply(200);
        api_->setScheduleReply(0);
        zego_sim::reset();
        fake().clearCalls();
        fake().setAnswer("updateRtcStream", FakeYRTC::Answer{});
        yalo::setEngineTimeDivisor(kDivisor);
    }
    void TearDown() override {
        release();
        setDotReporter(DotPoint::getInstance());
        ZegoWrapper::ZegoPlayCallback::setClockForTesting(nullptr);
        yalo::setEngineTimeDivisor(1);
        for (const auto& line : log_.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
    }

    // Starts a room of the provider; the reports of the case land in reports_.
    void start(yalo::UserRole role, yalo::RoomMode mode, const std::string& coName = "yrtc") {
        serve(coName);
        yalo::RoomConfig c = engine_test::localRoom(service_->baseUrl(), mode);
        c.recordStartServer = service_->baseUrl();
        Results r;
        engine()->initSdk("app1", kToken, 42, "room1", role, c, r.callback(), dir_->subdir("logs"),
                          dir_->subdir("records"));
        ASSERT_EQ("0 success", r.next());
        started_ = true;
        drainWork();
        setDotReporter(&reports_);
        service_->clearRequests();
    }
    void release() {
        if (!started_) return;
        started_ = false;
        Results r;
        engine()->releaseSdk(r.callback());
        r.next();
        fake().drain();
    }
    // Answers that may still arrive from an engine thread after the case.
    static Results& fresh() {
        static auto* kept = new std::vector<std::unique_ptr<Results>>();
        kept->push_back(std::make_unique<Results>());
        return *kept->back();
    }
    static size_t requests(const char* path) { return service_->requests(path).size(); }
    bool hasRecord(const std::string& uid) {
        std::lock_guard<std::mutex> lock(engine()->uidInfoMutex);
        return engine()->m_uid_info_maps.count(uid) != 0;
    }
    // The link-mic reports of one action, as "code text".
    std::vector<std::string> talkReports(int action) {
        const std::string head = "a" + std::to_string(action) + "|";
        std::vector<std::string> out;
        for (const auto& line : reportLines())
            if (line.rfind(head, 0) == 0) out.push_back(line.substr(line.find('|', head.size()) + 1));
        return out;
    }
    // The link-mic reports as "a<action>|<session id>|<code> <text>", the
    // release report as "release"; everything so far in the case.
    std::vector<std::string> reportLines() {
        std::lock_guard<std::mutex> lock(seenMutex_);
        for (auto& line : reports_.take()) seen_.push_back(std::move(line));
        return seen_;
    }
    void clearReports() {
        std::lock_guard<std::mutex> lock(seenMutex_);
        reports_.take();
        seen_.clear();
    }
    void publish() {
        Results r;
        engine()->publishRTC(r.callback(), yalo::MEETING, "", false, false);
        drainWork();
        fake().drain();
        ASSERT_EQ("0", r.next().substr(0, 1));
        ASSERT_TRUE(engine()->isPublishing.load());
    }

    Reports reports_{[](DotType type, int result, const DotStruct& dot, const std::string& text) -> std::string {
        if (type == DOT_RELEASE) return "release";
        if (type != DOT_LINK_MIC) return "";
        return "a" + std::to_string(dot.linkMicAction) + "|" + dot.linkMicId + "|" + std::to_string(result) + " " + text;
    }};
    std::mutex seenMutex_;
    std::vector<std::string> seen_;
    bool started_ = false;
};

// The session id comes back before the work runs; a refused recording ends
// the talk with -6001 through the callback registered under the user, and
// nothing is subscribed.
TEST_F(Talk, StartAnswersAtOnceAndRecordingRefusalEndsIt) {
    start(yalo::AUDIENCE, yalo::RTC);
    api_->setRecordReply(500);
    std::promise<void> gate;
    std::shared_future<void> gateFuture = gate.get_future().share();
    engine()->post([gateFuture] { gateFuture.wait(); });
    Results& r = fresh();
    const uint32_t before = rtc::Time32();
    const std::string sessId = engine()->startVideoTalk("u1", nullptr, streamAnswers(r));
    const uint32_t after = rtc::Time32();
    EXPECT_EQ(0u, requests(kBegin));
    gate.set_value();
    ASSERT_EQ(0u, sessId.rfind("room1", 0)) << sessId;
    const std::string clock = sessId.substr(5);
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(std::string::npos, clock.find_first_not_of("0123456789")) << sessId;
    const uint32_t at = static_cast<uint32_t>(std::stoul(clock));
    EXPECT_LE(at - before, after - before);

    EXPECT_EQ("-6001 recordproxy failed u1", r.next());
    EXPECT_EQ(1u, requests(kBegin));
    EXPECT_TRUE(fake().callsOf("subscribe").empty());
    EXPECT_TRUE(hasRecord("u1"));
    // The talk's first answer is reported as its start.
    EXPECT_EQ((std::vector<std::string>{"a1|" + sessId + "|-6001 recordproxy failed"}), reportLines());
}

// Who plays the remote stream: the RTC stack for a host or the RTC provider,
// the vendor room (with its 15 s watch) for others when the provider is the
// vendor.
TEST_F(Talk, ProviderAndRoleChooseThePlayer) {
    enum Player { Rtc, Vendor };
    struct Case {
        yalo::UserRole role;
        std::string coName;
        Player player;
    };
    const Case cases[] = {
        {yalo::HOST, "zego", Rtc},
        {yalo::AUDIENCE, "yrtc", Rtc},
        {yalo::AUDIENCE, "zego", Vendor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coName + " role " + std::to_string(c.role));
        start(c.role, yalo::RTC, c.coName);
        fake().clearCalls();
        zego_sim::reset();
        // The vendor's play never answers.
        ZegoWrapper::ZegoPlayCallback::setClockForTesting([] { return int64_t(1000); });
        Results& r = fresh();
        const auto begin = std::chrono::steady_clock::now();
        engine()->startVideoTalk("p", nullptr, streamAnswers(r));
        drainWork();
        EXPECT_EQ(1u, requests(kBegin));
        switch (c.player) {
            case Rtc:
                EXPECT_EQ("0 success p", r.next());
                EXPECT_EQ(1u, fake().callsOf("subscribe").size());
                EXPECT_FALSE(zegoCalled("StartPlayingStream"));
                break;
            case Vendor:
                EXPECT_EQ("-3003 subscribe zego failed , timeout p", r.next());
                EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(15000 / kDivisor));
                EXPECT_TRUE(zegoCalled("StartPlayingStream"));
                EXPECT_TRUE(fake().callsOf("subscribe").empty());
                {
                    // The vendor carries the own stream too; the stop ends the vendor's play.
                    Results accept;
                    engine()->acceptVideoTalk("v", accept.callback());
                    EXPECT_EQ("0 mode is zego", accept.next());
                    engine()->startVideoTalk("q", nullptr, nullptr);
                    drainWork();
                    zego_sim::reset();
                    engine()->stopVideoTalk("v", "q");
                    drainWork();
                    EXPECT_TRUE(zegoCalled("StopPlayingStream"));
                    EXPECT_EQ(1u, requests(kEnd));
                }
                break;
        }
        ZegoWrapper::ZegoPlayCallback::setClockForTesting(nullptr);
        release();
    }
}

// Outside an RTC room the talk keeps only the user's record: no recording,
// no answer; its end is still reported, and the accept is refused.
TEST_F(Talk, RtmpRoomKeepsTheRecordOnly) {
    start(yalo::AUDIENCE, yalo::RTMP);
    Results& r = fresh();
    const std::string sessId = engine()->startVideoTalk("m", nullptr, streamAnswers(r));
    drainWork();
    EXPECT_TRUE(hasRecord("m"));
    engine()->stopVideoTalkWithoutUnSubscribe(sessId, "m");
    Results accept;
    engine()->acceptVideoTalk(sessId, accept.callback());
    EXPECT_EQ("-6004 mode is not rtc", accept.next());
    drainWork();
    EXPECT_EQ("none", r.next(100));
    EXPECT_EQ(0u, requests(kBegin) + requests(kEnd));
    EXPECT_EQ((std::vector<std::string>{"0 "}), talkReports(2));
    EXPECT_EQ((std::vector<std::string>{"-6004 "}), talkReports(3));
}

// The stop without unsubscribe retries "recordmicend" up to three times,
// numbers each failure and reports what the last request got; the remote
// stream keeps playing.
TEST_F(Talk, StopWithoutUnsubscribeRetriesTheRecordingEnd) {
    start(yalo::AUDIENCE, yalo::RTC);
    Results& r = fresh();
    engine()->startVideoTalk("w", nullptr, streamAnswers(r));
    ASSERT_EQ("0 success w", r.next());
    fake().clearCalls();
    struct Case {
        int failures;
        size_t requests;
        std::vector<int> lines;
        std::string report;
    };
    const Case cases[] = {
        {0, 1, {}, "0 "},
        {2, 3, {1, 2}, "0 "},
        {3, 3, {1, 2, 3}, "500 recordmicend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        service_->clearRequests();
        clearReports();
        log_.clear();
        if (c.failures) service_->queueFault(kEnd, Fault::withStatus(500), c.failures);
        engine()->stopVideoTalkWithoutUnSubscribe("s", "w");
        drainWork();
        EXPECT_EQ(c.requests, requests(kEnd));
        for (int n = 1; n <= 3; ++n) {
            const bool expected = std::find(c.lines.begin(), c.lines.end(), n) != c.lines.end();
            EXPECT_EQ(expected ? 1 : 0, log_.count("recordmicend failed, uId: w, attempts: " + std::to_string(n)));
        }
        EXPECT_EQ((std::vector<std::string>{c.report}), talkReports(2));
    }
    EXPECT_TRUE(fake().callsOf("unSubscribeStream").empty());
    EXPECT_TRUE(hasRecord("w"));
}

// The stop erases the record at once, unsubscribes through the pool, ends
// the recording (three tries at most) and holds the work thread for the
// scaled second.
TEST_F(Talk, StopUnsubscribesAndPausesTheWorkThread) {
    start(yalo::AUDIENCE, yalo::RTC);
    Results& r = fresh();
    const std::string sessId = engine()->startVideoTalk("x", nullptr, streamAnswers(r));
    ASSERT_EQ("0 success x", r.next());
    service_->setStickyFault(kEnd, Fault::withStatus(503));
    const auto begin = std::chrono::steady_clock::now();
    engine()->stopVideoTalk(sessId, "x");
    EXPECT_FALSE(hasRecord("x"));
    drainWork();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000 / kDivisor));
    EXPECT_TRUE(log_.has("async YaloMediaEngineImpl::stopVideoTalk finished"));
    EXPECT_EQ(3u, requests(kEnd));
    ASSERT_TRUE(waitUntil([] { return !fake().callsOf("unSubscribeStream").empty(); }));
    EXPECT_EQ("x", fake().callsOf("unSubscribeStream")[0].args.at(0));
    ASSERT_FALSE(reportLines().empty());
    EXPECT_EQ("a2|" + sessId + "|503 recordmicend", reportLines().back());
    service_->clearFaults(kEnd);
}

// The own stream's side: accept needs a publish (of this room), then
// switches forwarding on and reduces the audio buffer after the stack's
// answer; end switches both back; reject only reports, on the caller's
// thread.
TEST_F(Talk, AcceptEndAndReject) {
    start(yalo::HOST, yalo::RTC);
    Results refused;
    engine()->acceptVideoTalk("t1", refused.callback());
    EXPECT_EQ("-6003 not publish", refused.next());
    drainWork();
    EXPECT_EQ((std::vector<std::string>{"-6003 "}), talkReports(3));
    EXPECT_TRUE(fake().callsOf("updateRtcStream").empty());

    publish();
    clearReports();
    fake().clearCalls();
    fake().setAnswer("updateRtcStream", FakeYRTC::Answer{7, "forwarding"});
    Results accepted;
    engine()->acceptVideoTalk("t1", accepted.callback());
    EXPECT_EQ("7 forwarding", accepted.next());
    ASSERT_TRUE(waitUntil([this] { return talkReports(3).size() == 2; }));
    const auto calls = fake().callNames();
    const auto update = std::find(calls.begin(), calls.end(), "updateRtcStream");
    const auto buffer = std::find(calls.begin(), calls.end(), "enterDissMode");
    ASSERT_NE(calls.end(), update);
    ASSERT_NE(calls.end(), buffer);
    EXPECT_LT(update, buffer);
    EXPECT_EQ("true", fake().callsOf("updateRtcStream")[0].args.at(0));
    EXPECT_EQ("true", fake().callsOf("enterDissMode")[0].args.at(0));
    EXPECT_EQ(1, [&] {
        int n = 0;
        for (const auto& s : talkReports(3)) n += s == "7 ";
        return n;
    }());

    fake().clearCalls();
    fake().setAnswer("updateRtcStream", FakeYRTC::Answer{0, "success"});
    engine()->endVideoTalk("t1");
    ASSERT_TRUE(waitUntil([this] { return !talkReports(5).empty(); }));
    EXPECT_EQ("false", fake().callsOf("updateRtcStream").at(0).args.at(0));
    EXPECT_EQ("false", fake().callsOf("enterDissMode").at(0).args.at(0));
    EXPECT_EQ((std::vector<std::string>{"0 "}), talkReports(5));

    engine()->rejectVideoTalk("t2");
    ASSERT_FALSE(reportLines().empty());
    EXPECT_EQ("a4|t2|0 ", reportLines().back());

    // The release ends the publish: the next room's accept needs its own.
    release();
    start(yalo::HOST, yalo::RTC);
    Results again;
    engine()->acceptVideoTalk("t3", again.callback());
    EXPECT_EQ("-6003 not publish", again.next());
}

// The link-mic bracket: one "recordmicbegin" answered by the outcome, one
// "recordmicend" whatever comes back; the talk without a window answers a
// refused begin with -1.
TEST_F(Talk, LinkMicAndTalkWithoutWindow) {
    start(yalo::AUDIENCE, yalo::RTC);
    struct Case {
        int status;
        std::string linkMic, talk;
    };
    const Case cases[] = {
        {200, "0 startLinkmic success l", ""},
        {500, "-6001 startLinkmic failed l", "-1  recordmicbegin failed l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        api_->setRecordReply(c.status);
        service_->clearRequests();
        Results& r = fresh();
        engine()->startLinkMic("l", streamAnswers(r));
        EXPECT_EQ(c.linkMic, r.next());
        EXPECT_EQ(1u, requests(kBegin));
        engine()->stopLinkMic("l");
        drainWork();
        EXPECT_EQ(1u, requests(kEnd));
        if (!c.talk.empty()) {
            Results& t = fresh();
            const std::string sessId = engine()->startVideoTalk("l", streamAnswers(t));
            EXPECT_EQ(0u, sessId.rfind("room1", 0));
            EXPECT_EQ(c.talk, t.next());
        }
    }
    EXPECT_TRUE(fake().callsOf("subscribe").empty());
}

// The vendor link-mic's release on the caller's thread: the own stream is
// deleted at the scheduling service (as an audience's retweet), the vendor
// room released, the release reported; a stored release answer is dropped,
// never called.
TEST_F(Talk, VendorLinkMicRelease) {
    start(yalo::AUDIENCE, yalo::RTC, "zego");
    Results answer;
    AppData::getInstance()->setReleaseCallback(answer.callback());
    zego_sim::reset();
    engine()->unPublishZegoLianmai();
    const auto deletes = service_->requests("/s3/yrtc/delStream");
    ASSERT_EQ(1u, deletes.size());
    EXPECT_NE(std::string::npos, deletes[0].uri.find("room1_42")) << deletes[0].uri;
    EXPECT_TRUE(zegoCalled("UnInitSDK"));
    const auto lines = reportLines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "release"));
    EXPECT_FALSE(AppData::getInstance()->getReleaseCallback());
    EXPECT_EQ("none", answer.next(100));
}
