// The event reporter against the report route of the service double.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DotPoint.h"
#include "HttpHelper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "log_capture.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "ytesting/api_server_double.h"
#include "ytesting/net.h"
#include "ytesting/service_double.h"

namespace {

const char kPath[] = "/moss-lantern/publish/add";
const char kStamp[] = "SDK_build time : 20261217_093000";

// A parse failure is recorded with the reader's message and the text, and the caller gets a null
// value, so the test goes on to its own checks.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << text;
    return v;
}

std::set<std::string> keysOf(const Json::Value& v) {
    std::set<std::string> out;
    for (const auto& k : v.getMemberNames()) out.insert(k);
    return out;
}

// The report text: the common members around the event's own "appInfo"
// (DOT_INIT) or "mes".
std::string golden(int action, uint64_t start, uint64_t end, int result, const std::string& appInfo,
                   const std::string& mes) {
    // The comparison is exact, so the members stand in jsoncpp's key order, which is alphabetical,
    // and the text ends with the writer's newline. An empty argument leaves its member out;
    // passing "null" as mes keeps the member with a null value.
    return "{\"action\":" + std::to_string(action) + ",\"appId\":\"app1\"" +
           (appInfo.empty() ? std::string() : ",\"appInfo\":" + appInfo) + ",\"endTime\":" + std::to_string(end) +
           (mes.empty() ? std::string() : ",\"mes\":" + mes) + ",\"result\":" + std::to_string(result) +
           ",\"role\":\"host\",\"roomId\":\"room1\",\"roomMode\":\"ZegoRtc\",\"sdkVersion\":\"" + kStamp +
           "\",\"sessionId\":\"room1_42_7\",\"source\":\"win\",\"startTime\":" + std::to_string(start) +
           ",\"type\":\"rtc\",\"userId\":42}\n";
}
std::string withMes(int action, uint64_t start, uint64_t end, int result, const std::string& mes) {
    return golden(action, start, end, result, "", mes);
}

}  // namespace

// Replaces the reporter's surroundings with fixed values, so that a whole report can be compared
// as text. The reported times and the statistics interval follow mono_ and wall_, which a test
// moves by hand. Retries and slow requests are still measured in real time.
class DotPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_.start();
        yalo::RoomConfig& room = yalo::engineRoomConfig();
        room.dotHttpServer = service_.baseUrl();
        // These two addresses are only expected as texts in the init report; the tests send
        // nothing to them.
        room.apiServer = "http://127.0.0.1:2";
        room.msgHttpServer = "http://127.0.0.1:3";
        room.roomMode = yalo::RTC;
        room.useYaloRtc = false;
        sdkAppId = "app1";
        sdkRoomText = "room1";
        sdkUserId = 42;
        sdkSessionId = "room1_42_7";
        sdkUserRole = 0;
        mono_ = 5000;
        wall_ = 1700000000000ULL;
        // Unlike a copy of the system environment, this one has each value below set by hand, so
        // no reading of the real machine gets into the expected texts.
        DotEnvironment env;
        env.monotonicMs = [this] { return mono_.load(); };
        env.wallMs = [this] { return wall_.load(); };
        env.systemCpu = [] { return std::string("37"); };
        env.appCpu = [] { return 5; };
        env.memoryTotalMb = [] { return 16000; };
        env.memoryLoad = [] { return 44; };
        env.appMemoryMb = [] { return 120; };
        env.netType = [] { return std::string("Ethernet"); };
        env.sdkVersion = [] { return std::string(kStamp); };
        env.osVersion = [] { return std::string("Linux 6"); };
        env.runningTime = [] { return std::string("SYSTEM_RUNNING:[01:02:03]"); };
        env.appName = [] { return std::string("dot_test"); };
        dot_->setEnvironment(env);
        // The reporter is a singleton, so a schedule shortened by an earlier test has to be put
        // back.
        dot_->setSchedule(DotSendSchedule());
        dot_->init();
        // Must follow init(), which sets the provider name back to its default.
        dot_->setSSPName("zego");
    }
    void TearDown() override {
        // The environment's lambdas hold this fixture. release() ends the threads that call them
        // before the clocks are destroyed and before the service stops.
        dot_->release();
        service_.stop();
    }

    // Waits for the n-th report (from 1) and returns its JSON text.
    std::string report(size_t n) {
        EXPECT_TRUE(service_.waitForRequests(kPath, n, std::chrono::seconds(10))) << "report " << n;
        auto all = service_.requests(kPath);
        // After a failed wait this returns an empty text instead of indexing past the end; the
        // caller's comparison or parse then fails as well.
        if (all.size() < n) return std::string();
        return all[n - 1].formValue("data");
    }
    Json::Value reportJson(size_t n) { return parse(report(n)); }
    size_t count() { return service_.requestCount(kPath); }
    // Waits until nothing is queued or being sent. A test that expects no report needs this before
    // it looks at the count, or a late one would go unnoticed.
    void settle() { ASSERT_TRUE(dot_->waitIdle(10000)); }

    ytesting::ServiceDouble service_{ytesting::ServiceDouble::Options{false, 0, 0, 64, {}}};
    ytesting::ApiServerDouble api_{service_};
    DotPoint* dot_ = DotPoint::getInstance();
    std::atomic<uint32_t> mono_{0};
    std::atomic<uint64_t> wall_{0};
    LogCapture log_;
};

TEST_F(DotPointTest, EveryTypeGivesItsReportText) {
    // This value gives "transportMode":"meeting" for s9; streams without one are expected as
    // "undefined".
    AppData::getInstance()->setStreamInt("s9", 1);
    DotStruct publish;
    publish.streamId = "s9";
    DotStruct sub;
    sub.streamId = "u7";
    DotStruct never;
    never.streamId = "never";
    DotStruct linkMic;
    linkMic.streamId = "u7";
    linkMic.linkMicId = "lm1";
    linkMic.linkMicAction = 3;
    DotStruct camera;
    camera.cameraAction = 1;
    camera.deviceName = "Cam A";
    DotStruct mic;
    mic.micAction = 2;
    mic.deviceName = "Mic B";
    DotStruct timing;
    timing.timing.rtcHostElapsed = 1;
    timing.timing.retryRtcHost = 1;
    timing.timing.rtcHost = "h1";
    timing.timing.sdpOfferElapsed = 2;
    timing.timing.iceElapsed = 3;
    timing.timing.firstRtpElapsed = 4;
    timing.timing.firstVideoElapsed = 5;
    timing.timing.firstVideoAbsTime = 6;
    timing.timing.lastVideoAbsTime = 7;
    timing.timing.country = "cn";
    timing.timing.area = "ar";
    timing.timing.dma = "dm";
    // Set although it appears in no expected text: the exact comparison shows that this member is
    // not sent.
    timing.timing.reserved = 99;
    DotStruct rtmp;
    rtmp.streamId = "r1";
    // Contains '&', '+' and '%', the characters that would be damaged if the form body were not
    // encoded.
    const std::string url = "rtmp://h/live?v=1&type=2+3%20c";

    struct Case {
        DotType type;
        DotStruct record;
        std::string extra;
        std::string expected;
    };
    const std::string appInfo =
        "{\"appName\":\"dot_test\",\"appVersion\":\"" + std::string(kStamp) +
        "\",\"device\":\"windows\",\"mainServiceHost\":\"http://127.0.0.1:2\",\"messageServiceHost\":"
        "\"http://127.0.0.1:3\",\"netType\":\"Ethernet\",\"osversion\":\"Linux 6\",\"sdkVersionTag\":\"3.6.0\","
        "\"sysRuningTime\":\"SYSTEM_RUNNING:[01:02:03]\",\"ver\":\"2020110301\"}";
    // The cases build on each other. The publish of s9 raises its number to 1 and the unpublish
    // repeats that 1; u7 gets 1 from its subscribe, while the unsubscribe of "never", which had
    // none, carries 0. The last case is a type without a layout of its own: its extra text is
    // dropped and mes is null.
    const std::vector<Case> cases = {
        {DOT_INIT, DotStruct(), "", golden(1, 10, 20, 0, appInfo, "")},
        {DOT_PUBLISH, publish, "10.0.0.1",
         withMes(2, 10, 20, 0,
                 "{\"netType\":\"Ethernet\",\"rtcHost\":\"10.0.0.1\",\"seq\":1,\"streamId\":\"s9\",\"transportMode\":"
                 "\"meeting\"}")},
        {DOT_UNPUBLISH, publish, "",
         withMes(3, 10, 20, 0, "{\"netType\":\"Ethernet\",\"seq\":1,\"streamId\":\"s9\",\"transportMode\":\"meeting\"}")},
        {DOT_SUBSCRIBE, sub, "h",
         withMes(4, 10, 20, 0,
                 "{\"netType\":\"Ethernet\",\"rtcHost\":\"h\",\"seq\":1,\"streamId\":\"u7\",\"transportMode\":"
                 "\"undefined\"}")},
        {DOT_UNSUBSCRIBE, never, "",
         withMes(5, 10, 20, 0,
                 "{\"netType\":\"Ethernet\",\"seq\":0,\"streamId\":\"never\",\"transportMode\":\"undefined\"}")},
        {DOT_RELEASE, DotStruct(), "HttpNormalRequest", withMes(6, 10, 20, 0, "{\"data\":\"HttpNormalRequest\"}")},
        {DOT_LINK_MIC, linkMic, "",
         withMes(8, 10, 20, 0, "{\"linkMicAction\":3,\"linkMicId\":\"lm1\",\"startTime\":10,\"streamId\":\"u7\"}")},
        {DOT_CAMERA, camera, "", withMes(9, 10, 20, 0, "{\"cameraAction\":1,\"cameraName\":\"Cam A\"}")},
        {DOT_MIC, mic, "switchMic",
         withMes(10, 10, 20, 0, "{\"micAction\":2,\"micName\":\"Mic B\",\"msg\":\"switchMic\"}")},
        {DOT_TIME_STATISTICS, timing, "",
         withMes(12, 10, 20, 0,
                 "{\"area\":\"ar\",\"country\":\"cn\",\"dma\":\"dm\",\"netType\":\"Ethernet\",\"streamId\":\"0\","
                 "\"streamType\":\"push\",\"timeStatistics\":[{\"firstRtpElapsed\":4,\"firstVideoAbsTime\":6,"
                 "\"firstVideoElapsed\":5,\"iceElapsed\":3,\"lastVideoAbsTime\":7,\"retryRtcHost\":1,\"rtcHost\":"
                 "\"h1\",\"rtcHostElapsed\":1,\"sdpOfferElapsed\":2}],\"transportMode\":\"undefined\"}")},
        {DOT_RTMP, rtmp, url,
         withMes(15, 10, 20, -3,
                 "{\"netType\":\"Ethernet\",\"streamType\":\"pull\",\"transportMode\":\"undefined\",\"url\":\"" + url +
                     "\"}")},
        {static_cast<DotType>(11), DotStruct(), "x", withMes(11, 10, 20, 0, "null")},
    };
    size_t n = 0;
    // One event at a time, waiting for each report: several threads send, so events sent together
    // could arrive in another order than the cases.
    for (const Case& c : cases) {
        dot_->sendDot(c.type, 10, 20, c.type == DOT_RTMP ? -3 : 0, c.record, c.extra);
        EXPECT_EQ(c.expected, report(++n)) << "type " << c.type;
    }
    // The body is the form field "data", percent-encoded: '&', '+' and '%'
    // inside a value arrive intact, and nothing else is in the body.
    const auto last = service_.requests(kPath)[n - 2];
    EXPECT_EQ("application/x-www-form-urlencoded", last.contentType);
    // `last` is the report before the final one. With 12 cases, index 10 is the DOT_RTMP report,
    // whose url holds the special characters.
    EXPECT_EQ(1u, last.form.size());
    EXPECT_EQ(std::string::npos, last.body.find('&'));
    EXPECT_EQ(std::string::npos, last.body.find('+'));
}

TEST_F(DotPointTest, RoleAndRoomModeMembers) {
    struct Case {
        int role;
        yalo::RoomMode mode;
        bool useYaloRtc;
        const char* ssp;
        const char* roleText;  // null: no member
        const char* modeText;
    };
    // With RTC and RTC_LIVE, useYaloRtc set to true gives "YaloRtc" whatever the provider name;
    // with RTC, the name "yrtc" is enough. RTC_LIVE with neither has no roomMode member at all.
    // The last two rows show that RTC_RTMP and RTMP ignore both settings.
    const Case cases[] = {
        {0, yalo::RTC, false, "zego", "host", "ZegoRtc"},
        {1, yalo::RTC, false, "yrtc", "audience", "YaloRtc"},
        {2, yalo::RTC, true, "zego", "monitor", "YaloRtc"},
        {3, yalo::RTC_LIVE, false, "zego", nullptr, nullptr},
        {0, yalo::RTC_LIVE, true, "zego", "host", "YaloRtc"},
        {0, yalo::RTC_RTMP, true, "yrtc", "host", "rtc_rtmp"},
        {1, yalo::RTMP, false, "yrtc", "audience", "Rtmp"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        sdkUserRole = c.role;
        yalo::engineRoomConfig().roomMode = c.mode;
        yalo::engineRoomConfig().useYaloRtc = c.useYaloRtc;
        dot_->setSSPName(c.ssp);
        dot_->sendDot(DOT_RELEASE, 1, 2, 0, DotStruct(), "");
        // Waiting here before the globals change again keeps one case from being reported with the
        // next one's values.
        Json::Value r = reportJson(++n);
        // The test for the member has to come before r["role"]: r is not const, so the index would
        // add a missing member and hide its absence.
        EXPECT_EQ(c.roleText != nullptr, r.isMember("role")) << n;
        if (c.roleText) {
            EXPECT_EQ(c.roleText, r["role"].asString()) << n;
        }
        EXPECT_EQ(c.modeText != nullptr, r.isMember("roomMode")) << n;
        if (c.modeText) {
            EXPECT_EQ(c.modeText, r["roomMode"].asString()) << n;
        }
    }
}

TEST_F(DotPointTest, StatisticsAreBatchedPerStreamEverySixtySeconds) {
    StreamStatistics push;
    push.rtt = 30;
    push.fps = 15;
    push.sendVideoViewFps = 21;
    push.sendVideoMediaFps = 22;
    // The 91 here and the 99 in the remote record are decoys. They sit in the direction that is
    // not to be reported, so a mix-up of send and receive values shows in the view fps checks
    // below.
    push.recvVideoViewFps = 91;
    push.sendAudioViewFps = 23;
    push.sendAudioMediaFps = 24;
    push.audioVol = 0.257f;
    push.videoBreakRate = 0.5;
    push.rtmpStreamUrl = "rtmp://h/app/s";
    DotStruct local;
    local.statistics = push;
    DotStruct remote;
    remote.streamId = "u1";
    remote.statistics.recvVideoMediaFps = 11;
    remote.statistics.recvVideoViewFps = 12;
    remote.statistics.recvAudioMediaFps = 13;
    remote.statistics.recvAudioViewFps = 14;
    remote.statistics.sendVideoViewFps = 99;
    remote.statistics.p2pDelay = 8;

    // Two publishes: the statistics of stream "0" then carry seq 3.
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    // The remote stream's only subscribe, which gives its batch seq 1. It is also the third
    // request, hence the count of 3 below.
    dot_->sendDot(DOT_SUBSCRIBE, 0, 0, 0, remote, "");
    settle();
    const uint64_t wall0 = wall_;
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, local, "");  // first sample: collected only
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, remote, "");
    // Settles before the clocks move, so that no sample still in the queue can be stamped with the
    // later time.
    settle();
    // Both clocks move together: the monotonic one decides when a batch is due, and the wall clock
    // supplies its start and end times.
    mono_ += 59999;
    wall_ += 59999;
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, local, "");
    settle();
    // Still the two publishes and the subscribe: 59,999 ms is one short of the interval.
    EXPECT_EQ(3u, count());
    mono_ += 1;
    wall_ += 1;
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, local, "");  // 60 000 ms after the first: the batch leaves
    Json::Value batch = reportJson(4);
    EXPECT_EQ(7, batch["action"].asInt());
    // The batch starts at its first sample's wall time, not at the 0 passed to sendDot.
    EXPECT_EQ(wall0, batch["startTime"].asUInt64());
    EXPECT_EQ(wall0 + 60000, batch["endTime"].asUInt64());
    const Json::Value& mes = batch["mes"];
    // The whole key set is compared, so an added member fails the test just as a missing one does.
    EXPECT_EQ((std::set<std::string>{"StreamStatistics", "appCpuUsage", "appMemUsage", "memoryTotal", "netType",
                                     "seq", "streamId", "streamType", "systemCpuUsage", "systemMemUsage",
                                     "transportMode"}),
              keysOf(mes));
    EXPECT_EQ(3, mes["seq"].asInt());
    EXPECT_EQ("push", mes["streamType"].asString());
    EXPECT_EQ("0", mes["streamId"].asString());
    EXPECT_EQ("37", mes["systemCpuUsage"].asString());
    EXPECT_EQ(120, mes["appMemUsage"].asInt());
    const Json::Value& samples = mes["StreamStatistics"];
    ASSERT_EQ(3u, samples.size());
    // Checked apart from its value, because an absent member is null and null also reads as 0.
    EXPECT_TRUE(samples[0]["offsetTime"].isInt());
    EXPECT_EQ(0, samples[0]["offsetTime"].asInt());
    EXPECT_EQ(59999u, samples[1]["offsetTime"].asUInt64());
    EXPECT_EQ(60000u, samples[2]["offsetTime"].asUInt64());
    const Json::Value& s = samples[0];
    EXPECT_EQ((std::set<std::string>{"aMediaFps", "aViewFps", "aecValue", "afps", "audioBitrate", "audioBreakRate",
                                     "audioJitter", "audioPktLost", "audioVol", "cpuUsage", "delay", "fps",
                                     "offsetTime", "pktLost", "quality", "rtmp_stream_url", "rtt", "vMediaFps",
                                     "vViewFps", "videoBitrate", "videoBreakRate", "videoJitter"}),
              keysOf(s));
    EXPECT_EQ(21, s["vViewFps"].asInt());
    EXPECT_EQ(22, s["vMediaFps"].asInt());
    EXPECT_EQ(23, s["aViewFps"].asInt());
    EXPECT_EQ(24, s["aMediaFps"].asInt());
    // The level 0.257 becomes a whole percentage, cut off rather than rounded: 25.7 gives 25.
    EXPECT_EQ(25, s["audioVol"].asInt());
    EXPECT_EQ(0.5, s["videoBreakRate"].asDouble());
    EXPECT_EQ("37", s["cpuUsage"].asString());

    // A later sample 59 999 ms after that batch stays; the one at 60 000 ms
    // carries both, and the remote stream sends its first batch with it.
    mono_ += 59999;
    wall_ += 59999;
    // 119,999 ms after the start but only 59,999 ms after the last batch: the interval runs from
    // the batch, not from the stream's first sample.
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, local, "");
    settle();
    EXPECT_EQ(4u, count());
    mono_ += 1;
    wall_ += 1;
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, local, "");
    // The remote stream has been silent since its first sample at 0, so this second one is already
    // overdue and sends both.
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, remote, "");
    settle();
    ASSERT_EQ(6u, count());
    Json::Value second, pull;
    // The two batches may arrive in either order, so they are told apart by their stream id.
    for (size_t i = 5; i <= 6; ++i) {
        Json::Value r = reportJson(i);
        (r["mes"]["streamId"].asString() == "0" ? second : pull) = r;
    }
    EXPECT_EQ(2u, second["mes"]["StreamStatistics"].size());
    const Json::Value& p = pull["mes"];
    EXPECT_EQ("pull", p["streamType"].asString());
    EXPECT_EQ(1, p["seq"].asInt());  // the subscribe count of the stream
    ASSERT_EQ(2u, p["StreamStatistics"].size());
    const Json::Value& ps = p["StreamStatistics"][0];
    EXPECT_EQ(11, ps["vMediaFps"].asInt());
    EXPECT_EQ(12, ps["vViewFps"].asInt());
    EXPECT_EQ(13, ps["aMediaFps"].asInt());
    EXPECT_EQ(14, ps["aViewFps"].asInt());
    EXPECT_EQ(8, ps["p2pDelay"].asInt());
    EXPECT_EQ(0, ps["vbc"].asInt());
    EXPECT_TRUE(ps["vbt"].isArray());
    // With nothing recorded the list is still there, as an empty array rather than null.
    EXPECT_EQ(0u, ps["vbt"].size());
    // The stream url is reported for the pushed stream only.
    EXPECT_FALSE(ps.isMember("rtmp_stream_url"));
}

TEST_F(DotPointTest, InitStartsANewSession) {
    DotStruct sub;
    sub.streamId = "u5";
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    dot_->sendDot(DOT_SUBSCRIBE, 0, 0, 0, sub, "");
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, sub, "");  // starts the stream's statistics
    settle();
    ASSERT_EQ(3u, count());
    std::multiset<int> seqs;  // the two publishes, whatever order they arrived in
    for (size_t i = 1; i <= 3; ++i) {
        Json::Value r = reportJson(i);
        if (r["action"].asInt() == DOT_PUBLISH) seqs.insert(r["mes"]["seq"].asInt());
    }
    EXPECT_EQ((std::multiset<int>{1, 2}), seqs);

    // A later session: numbering from 1, the stream's subscribe count and its
    // statistics start over, and the provider name is back to its default.
    dot_->setSSPName("yrtc");
    dot_->init();
    // Moves a full interval on. Had init() kept the sample from the earlier session, the
    // statistics event below would complete a batch and a sixth request would arrive.
    mono_ += 60000;
    wall_ += 60000;
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    // The earlier session ended at 2, so a counter that was not reset would give 3.
    EXPECT_EQ(1, reportJson(4)["mes"]["seq"].asInt());
    EXPECT_EQ("ZegoRtc", reportJson(4)["roomMode"].asString());
    dot_->sendDot(DOT_SUBSCRIBE, 0, 0, 0, sub, "");
    EXPECT_EQ(1, reportJson(5)["mes"]["seq"].asInt());
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, sub, "");  // a first sample again: nothing sent
    settle();
    EXPECT_EQ(5u, count());
}

TEST_F(DotPointTest, FailedReportsAreRetriedEveryHalfSecond) {
    service_.queueFault(kPath, ytesting::Fault::withStatus(500), 3);
    dot_->sendDot(DOT_RELEASE, 0, 0, 0, DotStruct(), "r");
    ASSERT_TRUE(service_.waitForRequests(kPath, 4, std::chrono::seconds(10)));
    settle();
    auto all = service_.requests(kPath);
    ASSERT_EQ(4u, all.size());  // the fourth answer (200) ends the report
    for (size_t i = 1; i < all.size(); ++i) {
        // The interval is half a second. The lower bound leaves 50 ms for timer inaccuracy and the
        // upper one allows for a busy machine.
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(all[i].received - all[i - 1].received);
        EXPECT_GE(gap.count(), 450) << i;
        EXPECT_LT(gap.count(), 3000) << i;
        // A retry repeats the same bytes; the report is not built anew with later times.
        EXPECT_EQ(all[0].body, all[i].body);
    }
    // The transfer itself succeeded (ret:0), so this shows that the HTTP status alone is enough to
    // make an attempt count as failed.
    EXPECT_EQ(3, log_.count("send dotPoint failed,ret:0,httpStatus:500"));
    EXPECT_EQ(1, log_.count("seed dotPoint success:"));
}

TEST_F(DotPointTest, RefusedReportIsDroppedWhenTheWindowCloses) {
    DotSendSchedule schedule;
    schedule.retryIntervalMs = 100;
    schedule.giveUpAfterMs = 1000;
    dot_->setSchedule(schedule);
    // A port with no listener: each attempt fails at once, so the time measured below comes from
    // the retry window and not from slow connections.
    yalo::engineRoomConfig().dotHttpServer = "http://127.0.0.1:" + std::to_string(ytesting::freeTcpPort());
    const auto start = std::chrono::steady_clock::now();
    dot_->sendDot(DOT_RELEASE, 0, 0, 0, DotStruct(), "r");
    settle();
    const auto took = std::chrono::steady_clock::now() - start;
    // The report must not be given up before its window of 1000 ms is over.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_EQ(1, log_.count("send dotPoint timeout,will not try"));
    // An attempt about every 100 ms within the window (fewer on a loaded machine).
    const int failures = log_.count("send dotPoint failed,ret:7");
    EXPECT_GE(failures, 3);
    // A window of 1000 ms with an attempt every 100 ms holds 10 intervals, so at most 11 attempts,
    // counting the first.
    EXPECT_LE(failures, 11);
}

TEST_F(DotPointTest, SlowReportSetsTheFlagTheReleaseReportCarries) {
    DotSendSchedule schedule;
    schedule.slowRequestMs = 100;
    dot_->setSchedule(schedule);
    // The flag is process-wide and may still be set by an earlier test.
    Utils::exchangeReportFlag(false);
    dot_->sendDot(DOT_RELEASE, 0, 0, 0, DotStruct(), "HttpNormalRequest");
    settle();
    // An answer within 100 ms leaves the flag alone.
    EXPECT_FALSE(Utils::getReportFlag());
    // 300 ms is well over the 100 ms limit, so the next request counts as slow although it
    // succeeds.
    service_.queueFault(kPath, ytesting::Fault::delayed(std::chrono::milliseconds(300)));
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    settle();
    EXPECT_EQ(1, log_.count("report/add time long debug_info"));
    // What the engine's release does with the flag.
    const bool slow = Utils::exchangeReportFlag(false);
    dot_->sendDot(DOT_RELEASE, 0, 0, 0, DotStruct(), slow ? "HttpTimeoutRequest" : "HttpNormalRequest");
    EXPECT_EQ("HttpTimeoutRequest", reportJson(3)["mes"]["data"].asString());
    // The exchange above both read and cleared the flag, so one slow request marks one release
    // report and not the later ones.
    EXPECT_FALSE(Utils::getReportFlag());
}

TEST_F(DotPointTest, ReleaseEndsPendingSendsAndJoinsTheThreads) {
    EXPECT_EQ(DotPoint::kSenderThreads, dot_->senderThreads());
    DotSendSchedule schedule;
    schedule.releaseWaitMs = 300;
    dot_->setSchedule(schedule);
    // Requests are accepted but get no answer, so each sender thread stays busy with one report
    // and the other six wait in the queue.
    service_.setStickyFault(kPath, ytesting::Fault::hang());
    for (int i = 0; i < 10; ++i) dot_->sendDot(DOT_RELEASE, 0, 0, 0, DotStruct(), "final");
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service_.heldRequests() < size_t(DotPoint::kSenderThreads) && std::chrono::steady_clock::now() < held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(size_t(DotPoint::kSenderThreads), service_.heldRequests());
    // Allows time for a fifth request to appear, which would show that the number of parallel
    // sends is not limited.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(size_t(DotPoint::kSenderThreads), count());  // bounded: four at a time
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, dot_->release());
    // The transfers would hang on without an answer. release() has to wait its 300 ms and then cut
    // them off, so it returns well within 4 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(0, dot_->senderThreads());
    EXPECT_EQ(1, log_.count("DotPoint release finish"));
    EXPECT_EQ(1, log_.count("reports not sent"));
    // The transfers were ended, not left running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (service_.heldRequests() > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0u, service_.heldRequests());
    // The fault would otherwise catch the camera reports sent after the next init() as well.
    service_.clearAllFaults();

    // Events sent while released wait for the next init; beyond the queue
    // bound they are dropped and counted.
    dot_->setQueueLimit(3);
    // The baseline includes the four requests that were cut off; the unsent events of the first
    // session must not arrive later and add to it.
    const size_t before = count();
    for (int i = 0; i < 5; ++i) dot_->sendDot(DOT_CAMERA, 0, 0, i, DotStruct(), "");
    // Raised again before init(): with the limit still at 3, the queue would have no room for the
    // entry that init() adds.
    dot_->setQueueLimit(DotPoint::kDefaultQueueLimit);
    dot_->init();  // its session reset is the fourth entry
    ASSERT_TRUE(service_.waitForRequests(kPath, before + 3, std::chrono::seconds(10)));
    settle();
    // Five events against a limit of 3 leave three to send and two dropped, as the log line says.
    // The session reset does not throw the waiting events away.
    EXPECT_EQ(before + 3, count());
    EXPECT_EQ(1, log_.count("DotPoint queue full: 2 reports dropped"));
}

TEST_F(DotPointTest, InitResultOfTheDispatcherIsReported) {
    AppData::startEventThread();
    AppData::setInitStartTime(123);
    // This test sets no init callback: the report does not depend on one. The start time 123 comes
    // from setInitStartTime, not from the fixture's clock.
    AppData::getInstance()->onInitSdkResult(0, "success");
    Json::Value r = reportJson(1);
    EXPECT_EQ(1, r["action"].asInt());
    EXPECT_EQ(123u, r["startTime"].asUInt64());
    EXPECT_EQ(0, r["result"].asInt());
    EXPECT_TRUE(r.isMember("appInfo"));
    // This fixture does not stop the event thread, so the test does it itself.
    AppData::stopEventThread();
}

TEST_F(DotPointTest, NoSecretInTheReportOrTheLog) {
    DotStruct rtmp;
    rtmp.streamId = "r1";
    // The last part of the path and the query values are checked along with the rest: none of them
    // may appear, while the server and application part must stay readable.
    dot_->sendDot(DOT_RTMP, 0, 0, 0, rtmp, "rtmp://h/live/KEY777?token=SECRET123&sign=SIGN456&x=1");
    DotStruct stats;
    stats.statistics.rtmpStreamUrl = "rtmps://h/app/KEY888?txSecret=SECRET789";
    dot_->sendDot(DOT_PUBLISH, 0, 0, 0, DotStruct(), "");
    settle();
    // The first sample is only collected. The one sent after the clocks move completes the batch,
    // which makes it the third report.
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, stats, "");
    settle();
    mono_ += 60000;
    wall_ += 60000;
    dot_->sendDot(DOT_STATISTICS, 0, 0, 0, stats, "");
    report(3);
    const auto sent = service_.requests(kPath);
    ASSERT_GE(sent.size(), 3u);
    // The service still learns which server and application were used (the
    // sender threads may deliver the reports in any order).
    bool rtmpSeen = false, statisticsSeen = false;
    for (const auto& r : sent) {
        rtmpSeen |= r.formValue("data").find("rtmp://h/live/") != std::string::npos;
        statisticsSeen |= r.formValue("data").find("rtmps://h/app/") != std::string::npos;
    }
    EXPECT_TRUE(rtmpSeen);
    EXPECT_TRUE(statisticsSeen);
    for (const auto& r : sent) {
        for (const char* secret : {"SECRET123", "SIGN456", "KEY777", "KEY888", "SECRET789"}) {
            // Searches the raw body as well as the decoded field, so text outside the field "data"
            // is covered too.
            EXPECT_EQ(std::string::npos, r.body.find(secret)) << r.body;
            EXPECT_EQ(std::string::npos, r.formValue("data").find(secret)) << r.formValue("data");
        }
    }
    // The log needs its own check, because the reporter also writes its reports there in
    // "sendJson:" lines.
    for (const auto& line : log_.lines()) {
        for (const char* secret : {"SECRET123", "SIGN456", "KEY777", "KEY888", "SECRET789"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
}
