// Publishing the local stream through the engine: the RTC and ZEGO publishes
// with their refusals, the host's cloud-recording requests, the RTMPS
// fall-back, the unpublish, the automatic re-publish and window capture,
// against the service double, the RTC stack's recording fake and the
// simulated live room. One engine per process: each case leaves it released.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "DotPoint.h"
#include "IRtmpSDK.h"
#include "UpLoadLog.h"
#include "IYaloAVEngine.h"
#include "media_shared/include/PubConfig.h"
#include "YRtcExtVideoSource.h"
#include "YaloAVEngineControl.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "service_stack.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/base64.h"
#include "sdk_globals.h"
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
// TearDown searches the captured log for this token's marker word, so a code path that logs the
// token in clear fails its case. The plus, slash and equals sign are characters that URL escaping
// changes.
const char kToken[] = "SECRET+tok/en=1";
const std::string& kSign = engine_test::kSspSign;

using engine_test::Results;

// Collects the room states the engine reports, so that a case can block until they arrive. The
// room configuration holds a bare pointer to it, so an instance has to stay alive until the room
// is released.
class RoomStates : public yalo::RoomEventHandler {
public:
    void onRoomStateChange(int state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        states.push_back(state);
        cv_.notify_all();
    }
    // The predicate counts the states stored so far, so reports that came before the call count
    // too. It returns false when fewer than n have come within ms milliseconds.
    bool waitFor(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return states.size() >= n; });
    }
    std::vector<int> states;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Gives the digest as lower-case hex, two digits a byte: 0x0a becomes "0a", and the 16 bytes of
// MD5 make 32 characters. RecordRequests computes its expected signatures with it. The buffer of
// three holds two digits and the terminator.
std::string md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    char hex[3];
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(hex, sizeof(hex), "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// The cast gives null when the process's AV engine is not the controllable one, so callers check
// the result before they use it.
YaloAVEngineControl* avControl() { return dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine()); }

// Indexed by the numeric value of UserRole and used for failure traces, so the order has to follow
// the enum.
const char* kRoleNames[] = {"host", "audience", "monitor", "whiteboard"};

}  // namespace

// Fixture of the publish cases. The engine and the doubles outlive a single case, so SetUp puts
// the switches, faults and prepared answers back and TearDown checks what was logged. A case that
// changes a field on the engine itself has to restore it, as SetUp does not cover those.
class Publish : public engine_test::EngineSuite<> {
protected:

    // Undoes what earlier cases may have left behind: the bitrate setting, sticky faults, refused
    // record or lookup replies, the shortened engine times and the process-wide RTMPS flag. A
    // default Answer makes the stack's publish and unpublish succeed. A new case that changes
    // another shared switch needs a line here or its own clean-up.
    void SetUp() override {
        Utils::writeConfig("sspKey", kKey, true);
        Utils::writeConfig("video_bitrate", "", true);
        service_->clearAllFaults();
        service_->clearRequests();
        api_->setRecordReply(200);
        api_->setScheduleReply(0);
        zego_sim::reset();
        if (avControl()) avControl()->setInitResult(true);
        fake().clearCalls();
        fake().setAnswer("publish", FakeYRTC::Answer{});
        fake().setAnswer("unpublish", FakeYRTC::Answer{});
        yalo::setEngineTimeDivisor(1);
        sdkUseRtmps = false;
        // No answer of an earlier case is left in the dispatcher (the Kamo
        // unpublish hands the stored unpublish callback to the stack).
        AppData::getInstance()->setPublishCallback(nullptr);
        AppData::getInstance()->setUnPublishCallback(nullptr);
    }
    void TearDown() override {
        // Setting this environment variable prints the captured log of each case, which helps when
        // a trace alone does not explain a failure.
        if (getenv("PUBLISH_TEST_LOG"))
            for (const auto& line : log_.lines()) fprintf(stderr, "%s\n", line.c_str());
        // Runs after each case, so all the paths of this suite are checked for a token written in
        // clear, not just one dedicated case.
        for (const auto& line : log_.lines()) {
            EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
            EXPECT_EQ(std::string::npos, line.find("Sign=0")) << line;
        }
    }

    // The recording server is pointed at the service double as well; otherwise the record requests
    // would not show up in service_->requests().
    static yalo::RoomConfig room(yalo::RoomMode mode, bool useYaloRtc = false) {
        yalo::RoomConfig c = engine_test::localRoom(service_->baseUrl(), mode, useYaloRtc);
        c.recordStartServer = service_->baseUrl();
        return c;
    }
    // Starts a room; true when the start-up answered success.
    bool start(yalo::UserRole role, const yalo::RoomConfig& config) {
        Results r;
        // initSdk works on a copy, so a case can pass the same configuration again without seeing
        // changes made during the start-up.
        yalo::RoomConfig copy = config;
        engine()->initSdk("app1", kToken, 42, "room1", role, copy, r.callback(), dir_->subdir("logs"),
                          dir_->subdir("records"));
        // Results renders an answer as the code, a space and the text, which is the form the
        // expectations of this suite compare. The work thread is drained after the answer so that
        // start-up work still queued does not mix its requests into those a case counts.
        const std::string answer = r.next();
        drainWork();
        return answer == "0 success";
    }
    // Waits for the release to answer and then lets the fake run dry, so that no late stack
    // callback reaches the room started next.
    void release() {
        Results r;
        engine()->releaseSdk(r.callback());
        r.next();
        fake().drain();
    }
    // The publish's one answer, or "none" once the work thread and the fake
    // have run out of work.
    std::string publishAnswer(Results& r, int waitMs = 3000) {
        // The order matters: the work thread hands the publish to the stack, and the fake then
        // delivers the stack's answer. Draining the fake first could miss a call not yet made.
        drainWork();
        fake().drain();
        return r.next(waitMs);
    }

    // Picks the recording requests out of the double's traffic. rfind with position 0 matches only
    // at the start of the path, so it works as a prefix test.
    static std::vector<RecordedRequest> recordRequests() {
        std::vector<RecordedRequest> out;
        for (const auto& r : service_->requests())
            if (r.path.rfind("/rtcrecordproxy/", 0) == 0) out.push_back(r);
        return out;
    }

};

// Room mode x provider x role with the default switches: which back end
// publishes, and at most one answer.
TEST_F(Publish, ProviderModeRoleTable) {
    // useYaloRtc is the room's own switch for the RTC stack. The "other" row sets it to show that
    // the stack is then used although the served provider name is not "yrtc".
    struct Provider {
        const char* name;
        bool useYaloRtc;
    };
    const Provider providers[] = {{"yrtc", false}, {"zego", false}, {"other", true}};
    const yalo::RoomMode modes[] = {yalo::RTC, yalo::RTC_RTMP, yalo::RTMP};
    for (yalo::RoomMode mode : modes) {
        for (const Provider& p : providers) {
            for (int r = 0; r < 4; ++r) {
                const auto role = static_cast<yalo::UserRole>(r);
                const std::string name = p.name;
                SCOPED_TRACE("mode " + std::to_string(mode) + " provider " + name + " role " + kRoleNames[r]);
                serve(name);
                ASSERT_TRUE(start(role, room(mode, p.useYaloRtc)));
                // The start-up makes requests and stack calls of its own, so the records are
                // emptied before the publish; the counts below then belong to the publish alone.
                service_->clearRequests();
                fake().clearCalls();
                zego_sim::reset();
                Results results;
                engine()->publishRTC(results.callback(), yalo::MEETING, "", false, false);
                // The expected back end is worked out from three facts: RTMP mode publishes
                // through neither, a monitor does not publish, and the room's switch or the
                // provider name picks the stack. For example a whiteboard in an RTC room with
                // "other" gives rtc true, zego false and one record begin; the same role in an
                // RTMP room gives "none".
                const bool ssp = mode != yalo::RTMP;
                const bool rtc = ssp && role != yalo::MONITOR && (p.useYaloRtc || name == "yrtc");
                const bool zego = ssp && role != yalo::MONITOR && name == "zego";
                // Silent stops: the work thread and the fake have nothing left.
                const std::string answer = publishAnswer(results, rtc ? 3000 : zego ? 0 : 50);
                // Only the host and the whiteboard are recorded, and only when a back end
                // publishes; an audience publish goes out without a record begin.
                const bool recorded = (rtc || zego) && (role == yalo::HOST || role == yalo::WHITEBOARD);
                if (rtc) {
                    EXPECT_EQ("0 success", answer);
                    ASSERT_EQ(1u, fake().callsOf("publish").size());
                    // The host publishes as LIVE; the empty stream id is the user id.
                    const auto args = fake().callsOf("publish")[0].args;
                    EXPECT_EQ("42", args[0]);
                    // The case passes MEETING for each role, so the "0" seen for the host shows
                    // that the engine overrides the requested type for that role.
                    EXPECT_EQ(role == yalo::HOST ? "0" : "1", args[1]);
                } else if (zego) {
                    EXPECT_EQ(1u, service_->requests("/s3/yrtc/origins").size());
                    EXPECT_TRUE(engine()->streamPublished.load());
                    bool started = false;
                    // The simulated calls carry their arguments in the text, hence the comparison
                    // of the beginning only.
                    for (const auto& c : zego_sim::calls()) started |= c.rfind("StartPublishing", 0) == 0;
                    EXPECT_TRUE(started);
                } else {
                    EXPECT_EQ("none", answer);
                    EXPECT_TRUE(fake().callsOf("publish").empty());
                }
                EXPECT_EQ(recorded ? 1u : 0u, service_->requests("/rtcrecordproxy/recordbegin").size());
                // The user id becomes the publish stream id even where the publish stops silently,
                // so this holds for all the combinations.
                EXPECT_EQ("42", engine()->publishStreamId());
                release();
                // The one RTC answer was taken above, so nothing may follow it. ZEGO was polled
                // with no wait, so its single answer may still turn up here.
                EXPECT_TRUE(results.rest(20).size() <= (zego ? 1u : 0u));
            }
        }
    }
}

// The RTC path's refusals: force, isPush and the outside AV engine per role.
TEST_F(Publish, RtcRefusals) {
    // For the audience, force or isPush is enough to pass; without both the publish ends with
    // -2001. The outside AV engine matters for host and whiteboard, which get -2002 without it
    // even when isPush or force is set, while the audience row with obs false succeeds.
    serve("yrtc");
    struct Case {
        yalo::UserRole role;
        bool force, isPush, obs;
        std::string expected;
        bool publishing;
    };
    const Case cases[] = {
        {yalo::AUDIENCE, false, false, true, "-2001 spurious publish failed", false},
        {yalo::AUDIENCE, true, false, true, "0 success", true},
        {yalo::AUDIENCE, false, true, false, "0 success", true},
        {yalo::HOST, false, true, false, "-2002 not support obs", false},
        {yalo::WHITEBOARD, true, false, false, "-2002 not support obs", false},
        {yalo::HOST, true, false, true, "0 success", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kRoleNames[c.role]) + " force " + std::to_string(c.force) + " isPush " +
                     std::to_string(c.isPush) + " obs " + std::to_string(c.obs));
        ASSERT_TRUE(start(c.role, room(yalo::RTC)));
        // isPush is changed on the work thread, in turn with the engine's own tasks, and set back
        // to true before the release because the engine is shared with later cases. bSupportObs is
        // not restored: the last row leaves it true, so a row with obs false must not become the
        // last.
        onWork([&] { engine()->isPush = c.isPush; });
        engine()->bSupportObs = c.obs;
        fake().clearCalls();
        Results results;
        engine()->publishRTC(results.callback(), yalo::MEETING, "s1", false, c.force);
        EXPECT_EQ(c.expected, publishAnswer(results));
        EXPECT_EQ(c.publishing, engine()->isPublishing.load());
        // A refusal is decided before the stack is involved, so the fake must not have seen a
        // publish call.
        EXPECT_EQ(c.publishing ? 1u : 0u, fake().callsOf("publish").size());
        onWork([] { engine()->isPush = true; });
        release();
    }
}

// The accepted range is 300 to 2000 with both ends included. 299, 2001 and text that is not a
// number leave the room's value alone, here the 777 set before each publish, and the publish
// itself still succeeds.
TEST_F(Publish, VideoBitrateSettingInRangeOnly) {
    serve("yrtc");
    ASSERT_TRUE(start(yalo::AUDIENCE, room(yalo::RTC)));
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"299", 777}, {"300", 300}, {"2000", 2000}, {"2001", 777}, {"abc", 777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        yalo::engineRoomConfig().videoBitrate = 777;
        Utils::writeConfig("video_bitrate", c.value, true);
        Results results;
        engine()->publishRTC(results.callback(), yalo::MEETING, "", false, false);
        // Checked before the work thread is drained: the setting has to be in the room
        // configuration by the time publishRTC returns.
        EXPECT_EQ(c.expected, yalo::engineRoomConfig().videoBitrate);
        EXPECT_EQ("0 success", publishAnswer(results));
    }
    release();
}

// A recorded RTC publish answered -21 fetches the push addresses; a failed
// request ends with -7001; a failed record begin publishes nothing; a direct
// publish passes -21 on.
TEST_F(Publish, RecordBeginAndRtmpsFallback) {
    serve("yrtc");
    // This answer stays in place for the direct and the host publish below; what differs between
    // them is how the engine treats -21.
    fake().setAnswer("publish", FakeYRTC::Answer{-21, "use rtmps"});

    ASSERT_TRUE(start(yalo::AUDIENCE, room(yalo::RTC)));
    Results direct;
    // An audience publish is not recorded, so the stack's code and text reach the caller unchanged
    // and no push address is requested.
    engine()->publishRTC(direct.callback(), yalo::MEETING, "", false, false);
    EXPECT_EQ("-21 use rtmps", publishAnswer(direct));
    EXPECT_TRUE(service_->requests("/s3/live/origins").empty());
    release();

    ASSERT_TRUE(start(yalo::HOST, room(yalo::RTC)));
    // The host's publish takes the other branch: -21 triggers one request for push addresses, the
    // reply yields none that can be used, and the caller sees -7001 in place of the stack's code.
    api_->setPushUrls("", "", 1);
    Results failed;
    engine()->publishRTC(failed.callback(), yalo::LIVE, "", false, false);
    EXPECT_EQ("-7001 YaloRequestRtmpsErr yrtc", publishAnswer(failed));
    EXPECT_EQ(1u, service_->requests("/s3/live/origins").size());

    api_->setRecordReply(500);
    // The room's earlier publish is still in the fake's record; without this the check for an
    // empty publish list would fail.
    fake().clearCalls();
    Results refused;
    engine()->publishRTC(refused.callback(), yalo::LIVE, "", false, false);
    // The record begin is sent ahead of the publish, so its status 500 ends the attempt before the
    // stack is called.
    EXPECT_EQ("-2003 yrtc recoed begin failed!", publishAnswer(refused));
    EXPECT_TRUE(fake().callsOf("publish").empty());
    release();
}

// The ZEGO path: the push lookup first; RTMPS when the lookup asks for it;
// the record begin before the live-room publish; a failed lookup is -2004.
TEST_F(Publish, ZegoPath) {
    serve("zego");
    ASSERT_TRUE(start(yalo::HOST, room(yalo::RTC_RTMP)));
    // Start-up requests would otherwise be listed in front of the two paths compared below.
    service_->clearRequests();
    Results ok;
    engine()->publishRTC(ok.callback(), yalo::LIVE, "", false, false);
    drainWork();
    const auto requests = service_->requests();
    std::vector<std::string> paths;
    for (const auto& q : requests) {
        // Keeps the lookup and the recording requests and leaves out other traffic, so the
        // comparison pins the order of just these two steps.
        if (q.path.rfind("/s3/", 0) == 0 || q.path.rfind("/rtcrecordproxy/", 0) == 0) paths.push_back(q.path);
    }
    EXPECT_EQ((std::vector<std::string>{"/s3/yrtc/origins", "/rtcrecordproxy/recordbegin"}), paths);

    // A refusing lookup stops the attempt with -2004, whereas the -21 further down is an
    // instruction to change to RTMPS. The RTMPS failure then ends with the same -7001 as on the
    // RTC path, with "zego" as the text's last word.
    api_->setScheduleReply(3, "no");
    Results lookupFailed;
    engine()->publishRTC(lookupFailed.callback(), yalo::LIVE, "", false, false);
    EXPECT_EQ("-2004 request s3 origins failed", publishAnswer(lookupFailed));

    api_->setScheduleReply(-21, "rtmps");
    api_->setPushUrls("", "", 2);
    Results rtmpsFailed;
    engine()->publishRTC(rtmpsFailed.callback(), yalo::LIVE, "", false, false);
    EXPECT_EQ("-7001 YaloRequestRtmpsErr zego", publishAnswer(rtmpsFailed));
    release();
}

TEST_F(Publish, UnpublishRtc) {
    serve("yrtc");
    // A forced publish past isPush false is unpublished.
    ASSERT_TRUE(start(yalo::AUDIENCE, room(yalo::RTC)));
    // With isPush false an audience publish passes only because force is true in the call below.
    // The flag stays false for both unpublishes: the first is let through by the running publish,
    // the second finds none and is refused.
    onWork([] { engine()->isPush = false; });
    Results pub, unpub;
    engine()->publishRTC(pub.callback(), yalo::MEETING, "", false, true);
    EXPECT_EQ("0 success", publishAnswer(pub));
    engine()->unPublishRTC(unpub.callback());
    EXPECT_EQ("0 success", publishAnswer(unpub));
    EXPECT_EQ(1u, fake().callsOf("unpublish").size());
    // Without a publish up, the refusal.
    Results again;
    engine()->unPublishRTC(again.callback());
    EXPECT_EQ("-2001 spurious unPublish failed", publishAnswer(again));
    // The flag survives the release, so it has to be put back before the host's room is started.
    onWork([] { engine()->isPush = true; });
    release();

    // The host's record stop.
    ASSERT_TRUE(start(yalo::HOST, room(yalo::RTC)));
    // The host has not published in this room. The unpublish still answers success and sends one
    // record stop.
    Results hostUnpub;
    engine()->unPublishRTC(hostUnpub.callback());
    EXPECT_EQ("0 success", publishAnswer(hostUnpub));
    EXPECT_EQ(1u, service_->requests("/rtcrecordproxy/recordstop").size());
    release();
}

TEST_F(Publish, UnpublishZegoWaitsForSideInformationAtMostTheDrainTime) {
    serve("zego");
    ASSERT_TRUE(start(yalo::HOST, room(yalo::RTC)));
    // With no side information waiting, the unpublish succeeds at once; this is the counterpart to
    // the time-out below.
    Results done;
    engine()->unPublishRTC(done.callback());
    EXPECT_EQ("0 unpublish success!", publishAnswer(done));

    yalo::setEngineTimeDivisor(50);  // 5 s become 100 ms
    // The fault stays in force for each further attempt, so the side information cannot be
    // delivered and remains in the sender's list.
    service_->setStickyFault("/msgstore/addmsg", Fault::withStatus(500));
    const unsigned char bytes[] = {1, 2, 3};
    engine()->mediaInfoSender.sendMediaSideInfo(bytes, sizeof(bytes));
    // The data reaches the list asynchronously. The loop polls for at most 300 times 10 ms, about
    // 3 seconds; an unpublish issued before the item is listed would find nothing to wait for.
    for (int i = 0; i < 300 && engine()->mediaInfoSender.getSendDataListSize() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(0, engine()->mediaInfoSender.getSendDataListSize());
    Results pending;
    const auto begin = std::chrono::steady_clock::now();
    engine()->unPublishRTC(pending.callback());
    EXPECT_EQ("-2006 timeout!", publishAnswer(pending));
    // The drain time divided by 50 is 100 ms. The bound of 3 seconds lies below the undivided 5
    // seconds, so it also fails if the divisor is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    service_->clearAllFaults();

    // A publish that went out over RTMPS stops through the RTMP stop, whose
    // answer reaches the caller once (no RTMP adapter in an RTC room).
    sdkUseRtmps = true;
    Results rtmps;
    engine()->unPublishRTC(rtmps.callback());
    EXPECT_EQ("-1 unpublish rtmp failed", publishAnswer(rtmps));
    EXPECT_TRUE(rtmps.rest().empty());
    release();
}

// The re-publish series: each step unpublishes and publishes again; 36
// failures then room state 2; a success stops the series.
TEST_F(Publish, RepublishSeries) {
    serve("yrtc");
    yalo::RoomConfig config = room(yalo::RTC);
    RoomStates states;
    // The engine reports to this local object, so the room is released before the case ends.
    config.eventHandler = &states;
    ASSERT_TRUE(start(yalo::AUDIENCE, config));
    // Set after the start, so the start-up itself ran with its normal times.
    yalo::setEngineTimeDivisor(500);  // 5000 ms become 10 ms
    fake().setAnswer("publish", FakeYRTC::Answer{-5, "down"});
    fake().clearCalls();
    engine()->publishRetryCount = 0;
    // The series is started on the work thread. With steps of 10 ms its 36 attempts need roughly
    // 360 ms plus the calls themselves, far below the 10 seconds allowed for the room state.
    onWork([] { engine()->retryPublishYRTC(yalo::MEETING, false); });
    ASSERT_TRUE(states.waitFor(1, 10000));
    EXPECT_EQ(std::vector<int>{2}, states.states);
    EXPECT_EQ(36u, fake().callsOf("publish").size());
    EXPECT_EQ(36u, fake().callsOf("unpublish").size());
    // The counter returns to 0 at the end of the series, which gives the next series its full
    // number of attempts.
    EXPECT_EQ(0, engine()->publishRetryCount.load());

    fake().setAnswer("publish", FakeYRTC::Answer{});
    fake().clearCalls();
    onWork([] { engine()->retryPublishYRTC(yalo::MEETING, false); });
    ASSERT_TRUE(fake().waitForCalls("publish", 1, 5000));
    // 200 ms is room for about 20 more steps of 10 ms, so a series that failed to stop after its
    // success would show up as further publish calls. The state count below must also stay at the
    // one report from the failed series.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake().drain();
    EXPECT_EQ(1u, fake().callsOf("publish").size());
    EXPECT_EQ(1u, states.states.size());
    release();
}

// The request's URL byte for byte, its key order and its signature.
TEST_F(Publish, RecordRequests) {
    serve("yrtc");
    yalo::RoomConfig config = room(yalo::RTC);
    config.extraInfo = "a b&c";
    config.tag = "t/1";
    config.liveroomId = "lr9";
    config.StartTime = 1000;
    config.EndTime = 2000;
    ASSERT_TRUE(start(yalo::AUDIENCE, config));
    // The fixed clock makes the time stamp and the signatures predictable. The value is the
    // largest a 32-bit unsigned number can hold, so printing it as signed would give -1 and fail
    // the comparison.
    engine()->recordClock = [] { return 4294967295u; };
    // With no publish stream id set, the stream is named after the user: room "room1" and user 42
    // give "room1_42".
    engine()->setPublishStreamId("");
    const std::string ts = "4294967295";
    const std::string base = "/rtcrecordproxy/";
    struct Case {
        // For a plain record request begin selects recordbegin or recordstop. For link-mic the
        // action names the endpoint itself: the third row has begin false and still goes to
        // recordmicbegin.
        bool linkMic, begin;
        std::string uid, action, expected;
    };
    // The signature is the MD5 of app id, room id, user id and time stamp joined without
    // separators, so user 42 signs "app1", "room1", "42" and the time stamp in a row.
    const std::string sign42 = md5("app1room142" + ts);
    const std::string sign7 = md5("app1room17" + ts);
    const std::string signEmpty = md5("app1room1" + ts);
    // The uid "0" stands for the local user: the first row sends and signs 42. An empty uid is
    // kept as it is in the stream id ("room1_") and in the signature, while the Uid parameter
    // still shows 42. Class times, push time and extra information go with the begin only, and the
    // link-mic form has no LiveRoomId.
    const Case cases[] = {
        {false, true, "0", "",
         base + "recordbegin?StartTime=1000&EndTime=2000&PushTime=" + std::to_string(sdkRoomStartTs.load()) +
             "&Uid=42&RoomId=room1&StreamId=room1_42&AppId=app1&TimeStamp=" + ts + "&Sign=" + sign42 +
             "&ExtraInfo=a%20b%26c&StreamMode=yrtc&LiveRoomId=lr9&tag=t%2F1"},
        {false, false, "", "",
         base + "recordstop?Uid=42&RoomId=room1&StreamId=room1_&AppId=app1&TimeStamp=" + ts + "&Sign=" + signEmpty +
             "&StreamMode=yrtc&LiveRoomId=lr9&tag=t%2F1"},
        {true, false, "7", "recordmicbegin",
         base + "recordmicbegin?RoomId=room1&Uid=7&StreamId=room1_7&TeachStreamId=room1_42&AppId=app1&TimeStamp=" +
             ts + "&Sign=" + sign7 + "&StreamMode=yrtc&tag=t%2F1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        service_->clearRequests();
        bool result = false;
        // onWork returns after the lambda has run, which is what allows the capture by reference
        // and the check of result right after it.
        onWork([&] { result = engine()->recordRequest(c.linkMic, c.begin, c.uid, c.action); });
        EXPECT_TRUE(result);
        const auto requests = recordRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.expected, requests[0].uri);
    }
    // The publish stream id names the stream; status decides alone.
    engine()->setPublishStreamId("cam2");
    // The body reports an error number but the status is 200, and the request counts as done. The
    // loop below shows the reverse, with 404 and 500 making it false.
    api_->setRecordReply(200, "{\"errNo\":9}");
    service_->clearRequests();
    bool result = false;
    onWork([&] { result = engine()->recordRequest(true, false, "7", "recordmicend"); });
    EXPECT_TRUE(result);
    ASSERT_EQ(1u, recordRequests().size());
    EXPECT_NE(std::string::npos, recordRequests()[0].uri.find("&TeachStreamId=room1_cam2&"));
    for (int status : {404, 500}) {
        api_->setRecordReply(status);
        onWork([&] { result = engine()->recordRequest(false, true, "0", ""); });
        EXPECT_FALSE(result) << status;
    }
    // The hook sits on the shared engine; left in place it would stamp the requests of later cases
    // with the fixed time.
    engine()->recordClock = nullptr;
    release();
}

TEST_F(Publish, ClassWindow) {
    // The current time is passed in, so the rows do not depend on the real clock. Results are in
    // seconds: 1699990000000 is recognised as milliseconds and becomes 1699990000.
    const uint64_t now = 1700000000;
    // An end up to an hour ahead is kept, as in the second row, where it lies 1000 seconds after
    // now. Both an end 7200 seconds ahead and one 10 seconds in the past become now plus 3600, so
    // the window never closes before it is used.
    struct Case {
        int64_t start, end;
        uint64_t begin, over;
    } cases[] = {
        {1699990000000LL, 1700001000000LL, 1699990000, 1700001000},  // ms taken as ms
        {1700005000, 1700001000, now, 1700001000},                   // a future begin is now
        {1699990000, now + 7200, 1699990000, now + 3600},            // more than an hour ahead
        {1699990000, now - 10, 1699990000, now + 3600},              // ended
    };
    for (const Case& c : cases) {
        uint64_t begin = 0, over = 0;
        YaloMediaEngineImpl::classWindow(c.start, c.end, now, begin, over);
        EXPECT_EQ(c.begin, begin);
        EXPECT_EQ(c.over, over);
    }
}

TEST_F(Publish, WindowCaptureReachesTheAvEngine) {
    ASSERT_NE(nullptr, avControl());
    engine()->bSupportObs = true;
    avControl()->clearCallLog();
    // The handle is a mere number, chosen so that it can be found again in the text of the call
    // log; no window stands behind it.
    void* window = reinterpret_cast<void*>(0x1234);
    engine()->windowCapture(window, true, 5, 6, 70, 80);
    // The call is passed on through the work thread, so the log can be judged only after the
    // drain.
    drainWork();
    bool seen = false;
    for (const auto& line : avControl()->callLog()) {
        seen |= line.find("WindowCapture(0x1234, 1, 5, 6, 70, 80)") != std::string::npos;
    }
    EXPECT_TRUE(seen);
    // With the outside AV engine switched off the same request must leave no trace in its log. The
    // switch is turned on again at the end for the cases that follow.
    engine()->bSupportObs = false;
    avControl()->clearCallLog();
    engine()->windowCapture(window, true, 1, 2, 3, 4);
    drainWork();
    for (const auto& line : avControl()->callLog()) EXPECT_EQ(std::string::npos, line.find("WindowCapture"));
    engine()->bSupportObs = true;
}

namespace {
// Stands in for the legacy caller and turns its callbacks into text lines kept in order of
// arrival. Callbacks may come from engine or stack threads while the test waits, so both lists are
// filled under the mutex.
class LegacySink : public IRtmpSDKEvent {
public:
    void on_linkmic_stream_failed(int code, const char* text) override {
        {
            // The inner scope gives the lock back before add() takes the same mutex; holding it
            // across the call would deadlock, as std::mutex is not recursive.
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(std::to_string(code) + " " + text);
        }
        add("linkmic_failed " + std::to_string(code) + " " + text);
    }
    void on_linkmic_stream_connected() override { add("linkmic_connected"); }
    void on_rtmp_success() override { add("rtmp_success"); }
    void on_error(int code, const char* text) override { add("error " + std::to_string(code) + " " + text); }
    void on_stop_success() override { add("stop_success"); }
    void onVoiceRecord(const char* path) override { add(std::string("voice ") + path); }
    const char* on_check_url(const char* url) override {
        add(std::string("check ") + url);
        // The pointer leads into urlAnswer and stays good only until that string changes, so a
        // case sets the answer before the check and not during it. An empty answer is passed as
        // null.
        return urlAnswer.empty() ? nullptr : urlAnswer.c_str();
    }
    // The events in order, once `n` have come (all there are on time-out).
    std::vector<std::string> waitEvents(size_t n, int ms = 5000) {
        // waitEvents(0, 0) is met at once and so serves as a snapshot of what has arrived. The
        // list is returned as a copy made under the lock.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events.size() >= n; });
        return events;
    }
    // Empties the events but keeps the failures, which go on collecting for the whole life of the
    // sink.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> failures;
    std::vector<std::string> events;
    std::string urlAnswer;

private:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        cv.notify_all();
    }
};

// Fills the fixed character arrays of PubConfig. snprintf cuts text that is too long and still
// terminates it, provided size is that of the destination array.
void copyText(char* dst, size_t size, const std::string& text) { snprintf(dst, size, "%s", text.c_str()); }
}  // namespace

// The legacy link-mic's Kamo publish: a fresh adapter initialised with the
// legacy publish configuration, the record prefix, the voice recording beside
// the record file, the URL check and the result listener per sdk_mode; the
// room's adapter it replaces stays alive until the Kamo streams are stopped.
TEST_F(Publish, KamoPublishAndUnpublish) {
    serve("yrtc");
    ASSERT_TRUE(start(yalo::AUDIENCE, room(yalo::RTC)));
    ASSERT_NE(nullptr, engine()->rtcSource());
    LegacySink sink;
    engine()->setEventHandler(&sink);
    engine()->setUseRoi(true);
    engine()->outputWidth = 640;
    engine()->outputHeight = 360;
    const std::string folder = dir_->subdir("kamo");
    // The Kamo publish starts a fresh room configuration: its services are
    // the deployment's, here the double.
    const char* services[] = {"msgHttpServer", "apiServer", "recordStartServer", "uploadLogServer", "dotHttpServer"};
    for (const char* key : services) Utils::writeConfig(key, service_->baseUrl().c_str(), true);

    // sdkMode picks the callbacks: 0 reports through the linkmic pair, 1 through on_rtmp_success
    // and on_error. The prefix is the record name without its extensions, so "\class.mp4.flv"
    // gives "\class". The second row has a file name but no conversion to RTMP, and no prefix is
    // set.
    struct Case {
        int sdkMode;
        int code;
        std::string fileName;  // written after the Kamo folder
        bool convert2Rtmp;
        std::string prefix;  // empty: none set
        std::string published;
    } cases[] = {
        {0, 0, "\\class.mp4.flv", true, folder + "\\class", "linkmic_connected"},
        {0, -3, "\\voice.flv", false, "", "linkmic_failed -3 send offer failed"},
        {1, 0, "/class.mp4", true, folder + "/class", "rtmp_success"},
        {1, -3, "", false, "", "error -3 send offer failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName + " mode " + std::to_string(c.sdkMode));
        // Starts from the engine's current legacy configuration and changes only what the row
        // needs; changeVideoSource then hands the result to the engine ahead of the publish.
        PubConfig pub = *engine()->rtmpSdkConfig;
        copyText(pub.httpBaseUrl, sizeof(pub.httpBaseUrl), "http://127.0.0.1:1/kamo");
        copyText(pub.userId, sizeof(pub.userId), "42");
        copyText(pub.roomId, sizeof(pub.roomId), "room-9");
        copyText(pub.recordFileName, sizeof(pub.recordFileName), c.fileName.empty() ? "" : folder + c.fileName);
        pub.fps = 15;
        pub.bitrate = 800000;
        pub.sdk_mode = c.sdkMode;
        pub.isTest = true;
        engine()->changeVideoSource(&pub, false, 0);
        // The room's adapter first, then the one of the Kamo publish before.
        const std::weak_ptr<YRtcExtVideoSource> replaced = engine()->rtcSource();
        fake().clearCalls();
        sink.clear();
        fake().setAnswer("publishKamo", FakeYRTC::Answer{c.code, c.code ? "send offer failed" : "success"});

        engine()->publishKamo(c.convert2Rtmp);
        fake().drain();
        EXPECT_EQ(std::vector<std::string>{c.published}, sink.waitEvents(1));
        std::vector<std::string> order;
        // The fake also records other calls. Keeping these four shows their relative order without
        // tying the case to the rest.
        for (const auto& name : fake().callNames())
            if (name == "initKamo" || name == "setRecordPrefix" || name == "setStreamDisconnectCallback" ||
                name == "publishKamo")
                order.push_back(name);
        std::vector<std::string> expected = {"initKamo", "setStreamDisconnectCallback", "publishKamo"};
        // The prefix belongs right after the initialisation, at index 1, and before the disconnect
        // callback is set.
        if (!c.prefix.empty()) expected.insert(expected.begin() + 1, "setRecordPrefix");
        EXPECT_EQ(expected, order);
        ASSERT_EQ(1u, fake().callsOf("initKamo").size());
        EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:1/kamo", "42", "room-9", "set", "set", "empty"}),
                  fake().callsOf("initKamo")[0].args);
        if (!c.prefix.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.prefix}, fake().callsOf("setRecordPrefix")[0].args);
        }
        EXPECT_EQ((std::vector<std::string>{c.convert2Rtmp ? "true" : "false", "true", "set"}),
                  fake().callsOf("publishKamo")[0].args);
        // The stack's and the engine's room configuration: the legacy values.
        const std::shared_ptr<yrtc::RoomConfig> rtc = fake().config();
        ASSERT_NE(nullptr, rtc);
        EXPECT_EQ(48000, rtc->samplesPerSec);
        EXPECT_EQ(15, rtc->videoFps);
        // The legacy bitrate of 800000 is in bits per second and arrives as 800, a thousandth of
        // it, in both the stack's and the engine's configuration.
        EXPECT_EQ(800, rtc->videoBitrate);
        EXPECT_EQ(2, rtc->audioChannels);
        EXPECT_EQ(64, rtc->audioBitrate);
        EXPECT_EQ(800, yalo::engineRoomConfig().videoBitrate);
        // The replaced adapter lives on while the stack may pull from it.
        EXPECT_FALSE(replaced.expired());
        EXPECT_NE(replaced.lock(), engine()->rtcSource());

        // The URL check: the sink's answer (none: an empty URL).
        sink.urlAnswer = "http://127.0.0.1:2/checked";
        EXPECT_EQ("http://127.0.0.1:2/checked", fake().rewriteKamoUrl("http://kamo/yalortc/publish"));
        sink.urlAnswer.clear();
        EXPECT_EQ("", fake().rewriteKamoUrl("http://kamo/yalortc/publish"));

        // The two URL checks each left a "check" event in the sink; they have to go before the
        // events of the unpublish are counted.
        sink.clear();
        engine()->unPublishKamo(c.convert2Rtmp);
        fake().drain();
        EXPECT_FALSE(fake().callsOf("unpublishKamo").empty());
        EXPECT_EQ(1u, fake().callsOf("releaseKamo").size());
        std::vector<std::string> stopped = sink.waitEvents(0, 0);
        const bool voice = !c.fileName.empty();
        // One event for the voice file if a record name was set and one for the stop if the stream
        // was converted to RTMP. The four rows give 2, 1, 2 and 0, with the voice event ahead of
        // the stop.
        ASSERT_EQ((voice ? 1u : 0u) + (c.convert2Rtmp ? 1u : 0u), stopped.size());
        if (voice) {
            // Beside the record file, whatever separators the name used.
            const std::string expect = "voice " + folder + "/";
            EXPECT_EQ(expect, stopped[0].substr(0, expect.size()));
            EXPECT_EQ(".m4a", stopped[0].substr(stopped[0].size() - 4));
            // No further slash after the folder means that the recording lies directly in it and
            // not in a subfolder.
            EXPECT_EQ(std::string::npos, stopped[0].find('/', expect.size())) << stopped[0];
        }
        if (c.convert2Rtmp) {
            EXPECT_EQ("stop_success", stopped.back());
        }
        // The case holds the old adapter through a weak pointer, so its expiry here shows that the
        // unpublish let go of the last owner. A shared pointer kept in the test would spoil this
        // check.
        EXPECT_TRUE(replaced.expired());
    }
    // Without a sink the URL check leaves the URL alone and results go nowhere.
    engine()->setEventHandler(nullptr);
    engine()->publishKamo(false);
    fake().drain();
    EXPECT_EQ("http://kamo/yalortc/publish", fake().rewriteKamoUrl("http://kamo/yalortc/publish"));
    engine()->unPublishKamo(false);
    fake().drain();
    // The last row left the sink empty, so an event found here could have come only from the
    // publish made after the handler was removed.
    EXPECT_TRUE(sink.waitEvents(0, 0).empty());
    engine()->setUseRoi(false);
    release();
    EXPECT_EQ(nullptr, engine()->rtcSource());
    // The settings outlive the case; emptied, they no longer direct later rooms to the double's
    // address.
    for (const char* key : services) Utils::writeConfig(key, "", true);
}

// The voice recording's folder: the record file's own, "/" included.
TEST(KamoVoiceFolder, IsTheRecordFilesOwnFolder) {
    // Backslashes become slashes and the path is cut after its last separator of either kind:
    // "D:\mixed/dir\x" gives "D:/mixed/dir/". A bare file name has no folder and gives an empty
    // string.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\lessons\\day1\\class.mp4", "C:/lessons/day1/"},
        {"C:\\class.mp4", "C:/"},
        {"/var/rec/a/class.flv", "/var/rec/a/"},
        {"D:\\mixed/dir\\x", "D:/mixed/dir/"},
        {"class.mp4", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, YaloMediaEngineImpl::voiceRecordFolder(c.first)) << c.first;
}

// The vendor link-mic's ZEGO start: a failed lookup is -2004 to the legacy
// sink and the publish callback; a failed initialisation releases ZEGO.
TEST_F(Publish, ZegoLinkMicInitialisation) {
    serve("zego");
    ASSERT_TRUE(start(yalo::HOST, room(yalo::RTC)));
    LegacySink sink;
    engine()->setEventHandler(&sink);
    const char* lookupFailed = "YaloMediaEngineImpl::publishZegoLianmai_w request s3 origins failed";

    api_->setScheduleReply(3, "no");
    Results results;
    // The callback is stored on the work thread, where the initialisation result is handled next,
    // so the failed lookup finds it in place.
    onWork([&] { AppData::getInstance()->setPublishCallback(results.callback()); });
    onWork([] { engine()->onZegoLinkMicInit(0, "success"); });
    EXPECT_EQ(std::string("-2004 ") + lookupFailed, publishAnswer(results));
    // The lookup failed but ZEGO itself came up, so its initialised flag has to stay set; only the
    // initialisation failure further down clears it.
    EXPECT_TRUE(engine()->zegoInitialized.load());

    api_->setScheduleReply(0);
    zego_sim::reset();
    onWork([] { engine()->onZegoLinkMicInit(0, "success"); });
    bool started = false;
    for (const auto& c : zego_sim::calls()) started |= c.rfind("StartPublishing", 0) == 0;
    EXPECT_TRUE(started);

    // The legacy link-mic start installs it as the ZEGO initialisation result.
    zego_sim::reset();
    Utils::writeConfig("lianmai_app_key", "0123456789abcdef", true);
    for (const char* key : {"apiServer", "msgHttpServer", "recordStartServer"})  // the link-mic's fresh room
        Utils::writeConfig(key, service_->baseUrl().c_str(), true);
    engine()->startLianmaiZego(42, "room1");
    drainWork();
    // Delivers the initialisation result by hand through the dispatcher. Publishing starts only if
    // startLianmaiZego has installed its handler there, which is the point of this step.
    AppData::getInstance()->onInitSdkResult(0, "success");
    started = false;
    // The result is handled asynchronously, so the calls are polled for at most about 3 seconds.
    for (int i = 0; i < 300 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& c : zego_sim::calls()) started |= c.rfind("StartPublishing", 0) == 0;
    }
    EXPECT_TRUE(started);

    onWork([] { engine()->onZegoLinkMicInit(-7, "init failed"); });
    EXPECT_FALSE(engine()->zegoInitialized.load());
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        // Exactly two failures in this order: the successful starts in between must not have
        // reported one.
        EXPECT_EQ((std::vector<std::string>{std::string("-2004 ") + lookupFailed, "-7 init failed"}), sink.failures);
    }
    engine()->stopLianmaiZego();
    // The sink is a local object, so the engine has to forget it before the case returns.
    engine()->setEventHandler(nullptr);
    release();
}
