// The engine's room start-up, the room's server configuration, the release
// and the device-only start-up, against the service double, the RTC stack's
// recording fake and the simulated live room. One engine per process: the
// cases run one after the other on it, each leaving it released.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IYaloAVEngine.h"
#include "Mp4Recorder.h"
#include "DotPoint.h"
#include "MyLogSink.h"
#include "UpLoadLog.h"
#include "YaloAVEngineControl.h"
#include "YaloMediaEngineImpl.h"
#include "engine_results.h"
#include "service_stack.h"
#include "dot_report.h"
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
#include "ytesting/tools.h"
#include "zego/zego_sim_control.h"

using namespace ytesting;
using yalo::YaloMediaEngineImpl;

namespace {

// SetUp writes this key to the config as sspKey, and the cases encrypt their server replies with
// it. Both sides must use the same value, or a good reply would be refused like a broken one.
constexpr const char* kKey = engine_test::kSspKey;
// The side-information store's own requests carry the token unencoded, so
// it holds no character that breaks a URL.
const char kToken[] = "SECRET+tok/en=1";
const std::string& kSign = engine_test::kSspSign;

class NullControl : public YaloAVEngineControl {
public:
    void setInitResult(bool) override {}
    void injectCameraError(int) override {}
    std::vector<std::string> callLog() override { return {}; }
    void clearCallLog() override {}
    void setWindowCaptureFps(int) override {}
    bool captureOpen() override { return false; }
};

using engine_test::Results;

using engine_test::Reports;

// The outside AV engine's test controls, on the engine object itself.
YaloAVEngineControl* avControl() {
    auto* control = dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine());
    EXPECT_NE(nullptr, control);
    // Static, because its address is returned and must stay valid after the function ends.
    static NullControl none;
    return control ? control : &none;
}

// Counts the items that begin with prefix. rfind with position 0 can match only at the start, so
// "InitSDK" is not counted in an item that begins with "UnInitSDK".
int countPrefix(const std::vector<std::string>& items, const std::string& prefix) {
    int n = 0;
    for (const auto& i : items) n += i.rfind(prefix, 0) == 0;
    return n;
}

// Indexed by the numeric value of yalo::UserRole, so the order must follow the enum. The names are
// also the expected role= values in ServerConfigurationQueryPerRole, not just trace text.
const char* kRoleNames[] = {"host", "audience", "monitor", "whiteboard"};

}  // namespace

// Fixture for the single engine that the cases share. What a case changes in the config, the sdk
// switches or the doubles outlives it, so SetUp puts back whatever a later case relies on. A new
// case that changes another global must reset it there or on its own.
class Startup : public engine_test::EngineSuite<> {
protected:
    static void SetUpTestSuite() {
        EngineSuite::SetUpTestSuite();
        setDotReporter(&reports());
        yalo::RoomConfig warmup;
        // One device start-up and release run before the first case. The start-up gets no
        // callback, so the only answer to wait for is the release's.
        engine()->initDeviceSdk(warmup, nullptr, dir_->subdir("warmup"));
        Results r;
        engine()->releaseDeviceSdk(r.callback());
        // Results joins code and text with a space, so a release that answers 0 with an empty text
        // reads "0 " with the trailing space.
        ASSERT_EQ("0 ", r.next());
    }

    void SetUp() override {
        Utils::writeConfig("sspKey", kKey, true);
        // Overrides written by an earlier case would still be in force.
        // ConfigFileOverridesAndTheAvEngineChoice, for example, leaves a video size of 640 by 480
        // behind.
        for (const char* key : {"video_width", "video_height", "new_media_side_type", "useNewSubscribe", "useNewApm",
                                "useYrtc1.1", "videoBitrate"}) {
            Utils::writeConfig(key, "", true);
        }
        // These two are written with false as the last argument, the same way the cases write
        // bSupportObs, so that the reset reaches the same entry.
        Utils::writeConfig("bSupportObs", "", false);
        Utils::writeConfig("apiServer", "", false);
        service_->clearAllFaults();
        service_->clearRequests();
        zego_sim::reset();
        // Undoes the refusal that ConfigFileOverridesAndTheAvEngineChoice sets for its last start.
        avControl()->setInitResult(true);
        fake().clearCalls();
        // Throws away report lines from earlier cases and their releases, since the cases compare
        // exact counts.
        reports().take();
        // A server configuration can turn these on and they are process-wide. The check that a
        // refused reply changes no switch only means something if they start out false.
        sdkUseNewApm = false;
        sdkUseYrtc11 = false;
        sdkUseNewSubscribe = false;
        engine()->openObs = true;
    }
    void TearDown() override {
        // "SECRET" is the beginning of kToken and holds no character that URL encoding changes, so
        // this finds the token in a logged line in both its plain and its encoded form.
        for (const auto& line : log_.lines()) EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
    }

    // One reporter for the whole process, built on first use. SetUpTestSuite registers its
    // address, so it cannot be a member of the fixture, which is created anew for each case.
    static Reports& reports() {
        static Reports r;
        return r;
    }

    static yalo::RoomConfig room(yalo::RoomMode mode, bool useYaloRtc = false) {
        return engine_test::localRoom(service_->baseUrl(), mode, useYaloRtc);
    }
    // Starts a room and returns its first result (or "none").
    std::string start(yalo::UserRole role, yalo::RoomConfig config, uint64_t uid = 42,
                      const std::string& appId = "app1") {
        // Results go to the member results_, so a second, unwanted result of the same start-up
        // stays there and shows up in a later results_.rest().
        engine()->initSdk(appId, kToken, uid, "room1", role, config, results_.callback(), logDir(), recordDir());
        return results_.next();
    }
    // Releases and returns the release's answer.
    std::string release() {
        // A separate record keeps the release's answer apart from late results of the start-up,
        // which remain in results_.
        Results r;
        engine()->releaseSdk(r.callback());
        std::string answer = r.next();
        fake().drain();
        return answer;
    }
    static std::string logDir() { return dir_->subdir("logs"); }
    static std::string recordDir() { return dir_->subdir("records"); }
    std::vector<RecordedRequest> sspRequests() { return service_->requests("/s3/rtc/sspSec"); }

    Results results_;
};

// Every room mode, provider and role: which back ends start, the side
// information per role, and exactly one result.
TEST_F(Startup, ProviderTable) {
    // name is the provider the service double names in its reply, and useYaloRtc is the room's own
    // flag. The flag can replace the server's choice: "other" alone ends in -1005 in an RTC room,
    // while "other" with the flag starts.
    struct Provider {
        const char* name;
        bool useYaloRtc;
    };
    const Provider providers[] = {{"yrtc", false}, {"zego", false}, {"other", false}, {"other", true}};
    const yalo::RoomMode modes[] = {yalo::RTMP, yalo::RTC, yalo::RTC_RTMP, yalo::RTC_LIVE};
    for (yalo::RoomMode mode : modes) {
        for (const Provider& p : providers) {
            for (int r = 0; r < 4; ++r) {
                const auto role = static_cast<yalo::UserRole>(r);
                SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + " provider " + p.name +
                             (p.useYaloRtc ? "+useYaloRtc" : "") + " role " + kRoleNames[r]);
                serve(p.name);
                // The counts below are exact, so the requests, calls and log lines of the previous
                // combination have to go first.
                service_->clearRequests();
                fake().clearCalls();
                zego_sim::reset();
                log_.clear();
                // Only these two modes ask the server which provider to use. RTMP and RTC_LIVE
                // rooms send no such query, so the provider makes no difference to them.
                const bool ssp = mode == yalo::RTC || mode == yalo::RTC_RTMP;
                // The RTC stack and ZEGO do not exclude each other. With provider "zego" a host
                // gets both and an audience only ZEGO; with "yrtc" a host gets only the RTC stack
                // and a monitor gets both.
                const bool rtc = ssp && (p.useYaloRtc || std::string(p.name) == "yrtc" ||
                                         (std::string(p.name) == "zego" && role != yalo::AUDIENCE));
                // In a mixed room the monitor is the one role without an RTMP source; in a pure
                // RTMP room each role has one.
                const bool rtmp = mode == yalo::RTMP || (mode == yalo::RTC_RTMP && role != yalo::MONITOR);
                const bool zego = ssp && ((std::string(p.name) == "zego" && !p.useYaloRtc) ||
                                          ((p.useYaloRtc || std::string(p.name) == "yrtc") && role == yalo::MONITOR));
                // RTC_LIVE starts none of the back ends and answers nothing. A room that asked for
                // a provider and got none it can use fails with -1005.
                std::string expected = "0 success";
                if (mode == yalo::RTC_LIVE) expected = "none";
                else if (ssp && !rtc && !zego) expected = "-1005 cannot support coname";

                yalo::RoomConfig config = room(mode, p.useYaloRtc);
                engine()->initSdk("app1", kToken, 42, "room1", role, config, results_.callback(), logDir(),
                                  recordDir());
                // A stray result of a room without provider shows after the
                // release at the latest (checked below).
                const std::string first = results_.next(mode == yalo::RTC_LIVE ? 0 : 8000);
                drainWork();
                EXPECT_EQ(expected, first);
                // A start-up that failed with -1005 has released itself, so there is no running
                // room to look at. RTC_LIVE does come through here, with zero or null expected for
                // each back end.
                if (expected.rfind("-1005", 0) != 0) {
                    EXPECT_EQ(rtc ? 1u : 0u, fake().callsOf("init").size());
                    EXPECT_EQ(zego ? 1 : 0, countPrefix(zego_sim::calls(), "InitSDK"));
                    // The live-room wrapper's role value: 1 for an audience in a ZEGO room, else 0.
                    const char* roleValue = role == yalo::AUDIENCE ? "1" : "0";
                    EXPECT_EQ(zego ? 1 : 0, log_.count(std::string("zego init role value:") + roleValue));
                    EXPECT_EQ(rtc, engine()->rtcSource() != nullptr);
                    EXPECT_EQ(rtmp, engine()->m_rtmpVideoSource != nullptr);
                    EXPECT_EQ(zego, engine()->zegoStarted.load());
                }
                EXPECT_EQ(ssp ? 1u : 0u, sspRequests().size());
                // This depends on the role alone: a host sends the request in each mode, even when
                // the provider is refused afterwards, and the other roles do not.
                EXPECT_EQ(role == yalo::HOST, !service_->requests("/msgstore/maxmsgid").empty());
                if (expected == "-1005 cannot support coname") {
                    // The failed start-up released itself.
                    EXPECT_EQ("0 release sdk ,but sdk has not init", release());
                } else {
                    // An RTC_LIVE room also lands here. It reported no result, yet it counts as
                    // started and has to be released.
                    EXPECT_EQ("0 success", release());
                    EXPECT_EQ(nullptr, engine()->rtcSource());
                    EXPECT_EQ(nullptr, engine()->m_rtmpVideoSource);
                    EXPECT_FALSE(engine()->zegoStarted.load());
                    if (rtc) {
                        EXPECT_EQ(1u, fake().callsOf("release").size());
                    }
                    if (zego) {
                        EXPECT_EQ(1, countPrefix(zego_sim::calls(), "UnInitSDK"));
                    }
                }
                // The first result was already taken by next(), so anything found here would be a
                // second one for the same start-up.
                EXPECT_TRUE(results_.rest(20).empty());
            }
        }
    }
}

// After a failure, the answer of release() tells who cleaned up: "sdk has not init" means the
// start-up released the engine itself, "0 success" means the room was still held.
TEST_F(Startup, FailuresReachTheCallbackOnceAndReleaseTheEngine) {
    serve("yrtc");
    // Argument checks.
    EXPECT_EQ("-1001 param error", start(yalo::HOST, room(yalo::RTC), 42, ""));
    // User id 0 is refused just like the empty application id above.
    EXPECT_EQ("-1001 param error", start(yalo::HOST, room(yalo::RTC), 0));
    EXPECT_TRUE(results_.rest().empty());
    EXPECT_EQ("0 release sdk ,but sdk has not init", release());

    // The server configuration's failure text reaches the caller.
    api_->setSspRawReply("{\"errNo\":1,\"data\":\"x\"}");
    // A non-zero errNo in the reply's envelope is enough for the refusal; the data field is not
    // valid cipher text here and does not change the answer.
    EXPECT_EQ("-1004 http server response error", start(yalo::AUDIENCE, room(yalo::RTC)));
    EXPECT_EQ("0 release sdk ,but sdk has not init", release());

    // The side-information sender cannot start: only the -1003 reaches the
    // caller, and the engine is released after the start-up.
    serve("yrtc");
    service_->setStickyFault("/msgstore/maxmsgid", Fault::withStatus(500));
    // The role has to be HOST, because only a host asks for /msgstore/maxmsgid. Any other role
    // would start without meeting the fault.
    EXPECT_EQ("-1003 getMaxMsgId failed", start(yalo::HOST, room(yalo::RTC)));
    EXPECT_TRUE(results_.rest().empty());
    EXPECT_EQ("0 release sdk ,but sdk has not init", release());
    service_->clearAllFaults();

    // Without a callback a failed start-up is left running for the caller.
    serve("other");
    yalo::RoomConfig config = room(yalo::RTC);
    // With a null callback there is no result to wait for, so the release follows at once. With a
    // callback the same refused provider would already have released the engine, and the answer
    // would be "sdk has not init".
    engine()->initSdk("app1", kToken, 42, "room1", yalo::AUDIENCE, config, nullptr, logDir(), recordDir());
    EXPECT_EQ("0 success", release());
}

TEST_F(Startup, SecondStartLeavesTheRunningRoomAlone) {
    serve("yrtc");
    ASSERT_EQ("0 success", start(yalo::AUDIENCE, room(yalo::RTC)));
    // Copied now, so that it can be compared with the global after the refused start.
    const std::string sid = sdkSessionId;
    // Holding the pointer keeps the source alive, so a replacement could not be created at the
    // same address and pass the comparison below.
    const std::shared_ptr<YRtcExtVideoSource> source = engine()->rtcSource();
    // Role, mode, user id and application id all differ from the running room, so if the refused
    // call stored one of them, the checks on the globals below would show it.
    EXPECT_EQ("-1002 has init", start(yalo::HOST, room(yalo::RTMP), 99, "app2"));
    EXPECT_TRUE(results_.rest(200).empty());
    EXPECT_EQ(sid, std::string(sdkSessionId));
    EXPECT_EQ(42u, sdkUserId.load());
    EXPECT_EQ(yalo::AUDIENCE, sdkUserRole.load());
    EXPECT_EQ(source, engine()->rtcSource());
    EXPECT_TRUE(fake().callsOf("release").empty());
    EXPECT_EQ("0 success", release());
    // And the engine starts again after the release.
    EXPECT_EQ("0 success", start(yalo::AUDIENCE, room(yalo::RTC)));
    EXPECT_EQ("0 success", release());
    EXPECT_EQ("0 release sdk ,but sdk has not init", release());
}

TEST_F(Startup, ServerConfigurationQueryPerRole) {
    serve("other");  // every start ends at the provider choice
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(kRoleNames[r]);
        service_->clearRequests();
        // The query goes out before the provider is judged, so a refused provider still leaves one
        // complete request to compare and no room to take down.
        EXPECT_EQ("-1005 cannot support coname", start(static_cast<yalo::UserRole>(r), room(yalo::RTC), 42));
        auto req = sspRequests();
        ASSERT_EQ(1u, req.size());
        const bool monitor = r == yalo::MONITOR;
        // The monitor's session id is made with its replacement id; the
        // query carries its real one.
        const std::string sid = sdkSessionId;
        // The whole URI is compared, so the order of the parameters and their encoding count as
        // well. In the token "+" becomes %2B, "/" becomes %2F and "=" becomes %3D. Only the host
        // is a "push" client.
        const std::string expected =
            "/s3/rtc/sspSec?sid=" + Utils::urlEncode(sid) + "&grayStrategy=newrtmpsdk&uid=42" +
            "&token=SECRET%2Btok%2Fen%3D1&appId=app1&gid=room1&ctype=0&ver=2020110301&stype=" +
            (r == yalo::HOST ? "push" : "pull") + "&monitor=" + (monitor ? "true" : "false") + "&tag=blue&role=" +
            kRoleNames[r];
        EXPECT_EQ(expected, req[0].uri);
        if (monitor) {
            EXPECT_NE(42u, sdkUserId.load());
            EXPECT_EQ(42u, sdkMonitorId.load());
            // The session id has the form room_uid_tail. Cutting after the last underscore leaves
            // the fixed part: "room1_777_123" gives "room1_777_". The uid in it is the
            // replacement, not 42.
            EXPECT_EQ("room1_" + std::to_string(sdkUserId.load()) + "_", sid.substr(0, sid.rfind('_') + 1));
        }
        EXPECT_EQ("0 release sdk ,but sdk has not init", release());
    }
    service_->clearRequests();
    yalo::RoomConfig untagged = room(yalo::RTC);
    // An empty tag drops the parameter altogether, rather than sending "&tag=" without a value.
    untagged.tag.clear();
    EXPECT_EQ("-1005 cannot support coname", start(yalo::AUDIENCE, untagged));
    ASSERT_EQ(1u, sspRequests().size());
    EXPECT_EQ(std::string::npos, sspRequests()[0].uri.find("&tag="));
    release();
}

// Replies the engine refuses, and what a refused reply leaves unchanged.
TEST_F(Startup, ServerConfigurationReplies) {
    // Wraps cipher text in an envelope that reports success, so that a refusal can only come from
    // the encrypted part.
    auto reply = [](const std::string& cipher) {
        return "{\"errNo\":0,\"sId\":\"s\",\"data\":\"" + ApiServerDouble::base64(cipher) + "\"}";
    };
    // The JSON itself takes 20 bytes and the rest is padding. With a length word of 21 it is still
    // whole, and at 20 it would be too, so the refusal of 20 comes from the length check and not
    // from cut-off text.
    const std::string body = "{\"sspCoName\":\"yrtc\"}    ";  // 24 bytes: 6 words + the length word
    // Builds n words by hand, so that the length word can disagree with the text, and encrypts
    // them with the valid key.
    auto words = [&](uint32_t lengthWord, size_t n) {
        std::vector<uint32_t> v(n, 0);
        // Bytes go in lowest first: the opening bytes 7B 22 73 73 become the word 0x7373227B. The
        // bound n - 1 keeps the last word free for the length.
        for (size_t i = 0; i < body.size() && i / 4 < n - 1; ++i) v[i / 4] |= uint32_t(uint8_t(body[i])) << (8 * (i % 4));
        v[n - 1] = lengthWord;
        return ApiServerDouble::xxteaEncryptWords(v, kKey);
    };
    // body is the raw HTTP reply and result the start-up's full answer. The refusals share code
    // -1004 and differ in text: "decry" for a bad cipher or length, "parse json error" for JSON
    // with a missing or mistyped field, "parse json fail" for text that is not JSON, "json value
    // is empty" for null.
    struct Case {
        std::string body;
        std::string result;
    };
    // n = 7 words: the length word must lie in 21 ... 24.
    const Case cases[] = {
        {reply(words(24, 7)), "0 success"},
        {reply(words(21, 7)), "0 success"},
        {reply(words(25, 7)), "-1004 decry http result error"},
        {reply(words(20, 7)), "-1004 decry http result error"},
        {reply(words(0xFFFFFFFF, 7)), "-1004 decry http result error"},
        {reply("abcd"), "-1004 decry http result error"},
        {reply(std::string(4100, 'x')), "-1004 decry http result error"},
        {reply(ApiServerDouble::xxteaEncrypt("{\"sspAppId\":\"a\"}", kKey)), "-1004 parse json error"},
        {"{\"errNo\":0,\"data\":\"\"}", "-1004 http server response error"},
        {"{\"errNo\":\"x\",\"data\":\"\"}", "-1004 parse json error"},
        {"not json", "-1004 parse json fail"},
        {"null", "-1004 json value is empty"},
    };
    for (const Case& c : cases) {
        // Shortened because the reply with 4100 bytes of cipher is over 5400 characters long in
        // base64.
        SCOPED_TRACE(c.body.substr(0, 80));
        api_->setSspRawReply(c.body);
        EXPECT_EQ(c.result, start(yalo::AUDIENCE, room(yalo::RTC)));
        // The answer is not compared, because it depends on whether this reply let the room start.
        release();
    }

    // A reply that fails on a late key changes no switch.
    sdkSilenceDetectionVol = 0.0f;
    // Only the last key is bad: ltrRecoverPeriod holds text. The valid switches in front of it
    // must stay unapplied too, which holds only if values take effect after the whole reply has
    // been read.
    serve("yrtc",
          ",\"grayStrategy\":{\"useNewApm\":{\"useNewApm\":true},\"opusOptimization\":{\"opusOptimization\":true},"
          "\"useNewSubscribe\":{\"useNewSubscribe\":true},\"silenceDetectionVol\":{\"silenceDetectionVol\":0.3},"
          "\"longTermReference\":{\"ltrRecoverPeriod\":\"text\"}}");
    EXPECT_EQ("-1004 parse json error", start(yalo::AUDIENCE, room(yalo::RTC)));
    EXPECT_FALSE(sdkUseNewApm.load());
    EXPECT_FALSE(sdkUseNewSubscribe.load());
    EXPECT_FLOAT_EQ(0.0f, sdkSilenceDetectionVol.load());
    EXPECT_FALSE(yalo::engineRoomConfig().m_opus_optimization);
    release();
}

TEST_F(Startup, ServerConfigurationFallsBackToTheBackupServersInOrder) {
    ServiceDouble::Options o;
    o.https = false;
    ServiceDouble a(o), b(o);
    a.start();
    b.start();
    ApiServerDouble apiB(b);
    apiB.setSspConfig("{\"sspCoName\":\"yrtc\"}", kKey);
    // The room's own server fails with 503 and the first backup with 500, so only b, the second
    // backup, can supply a configuration.
    a.on("/s3/rtc/sspSec", Reply::withStatus(500));
    service_->setStickyFault("/s3/rtc/sspSec", Fault::withStatus(503));
    yalo::RoomConfig c = room(yalo::RTC);
    c.backupApiServers = a.baseUrl() + "," + b.baseUrl();
    // The server that answered is remembered process-wide. It is emptied here so that the value
    // read below can only come from this start.
    Utils::setReplacementServer("");
    EXPECT_EQ("0 success", start(yalo::AUDIENCE, c));
    EXPECT_EQ(1u, b.requests("/s3/rtc/sspSec").size());
    EXPECT_EQ(b.baseUrl(), Utils::replacementServer());
    release();
    // b ends with this case, so its address must not stay behind as the replacement server for
    // later starts.
    Utils::setReplacementServer("");
}

TEST_F(Startup, ConfigFileOverridesAndTheAvEngineChoice) {
    serve("yrtc", ",\"grayStrategy\":{\"newrtmpsdk\":{\"yrtc1.1\":true},\"useNewApm\":{\"useNewApm\":true}}");
    Utils::writeConfig("video_width", "640", true);
    // A custom size needs both sides. Width 640 with height 0 leaves the video profile as it was.
    Utils::writeConfig("video_height", "0", true);
    ASSERT_EQ("0 success", start(yalo::HOST, room(yalo::RTC)));
    EXPECT_NE(yalo::VideoProfile_Customize, yalo::engineRoomConfig().videoProfile);
    EXPECT_TRUE(sdkUseYrtc11.load());
    EXPECT_TRUE(sdkUseNewApm.load());
    EXPECT_TRUE(engine()->bSupportObs.load());  // a host uses the outside engine
    EXPECT_EQ(1, log_.count("set speaker ctl monitor finished"));
    EXPECT_EQ(1, log_.count("current is lpc = 0"));
    auto dots = reports().take();
    // A report line is "type result text", so the space after 10 keeps types such as 100 out of
    // the count.
    EXPECT_EQ(1, countPrefix(dots, "10 ")) << "the microphone report";
    EXPECT_EQ("0 success", release());
    // take() above emptied the record, so these lines come from the time after it, which includes
    // the release.
    dots = reports().take();
    EXPECT_EQ(1, countPrefix(dots, "6 0 HttpNormalRequest"));

    // The width of 640 is still in the config from the first start, so this completes a custom
    // size of 640 by 480.
    Utils::writeConfig("video_height", "480", true);
    Utils::writeConfig("new_media_side_type", "true", true);
    // The server reply still turns yrtc1.1 and useNewApm on. The config file wins over it, and for
    // useNewApm the word "no" switches off just as "false" does for the other.
    Utils::writeConfig("useYrtc1.1", "false", true);
    Utils::writeConfig("useNewApm", "no", true);
    Utils::writeConfig("useNewSubscribe", "true", true);
    Utils::writeConfig("bSupportObs", "false", false);
    yalo::RoomConfig c = room(yalo::RTC_RTMP);
    // Audio profile 3 must come out as the 32000 samples per second checked below.
    c.audioProfile = static_cast<yalo::AudioProfile>(3);
    // With this flag set before the start, the report found after the release begins with
    // HttpTimeoutRequest instead of HttpNormalRequest.
    Utils::exchangeReportFlag(true);
    ASSERT_EQ("0 success", start(yalo::AUDIENCE, c));
    const yalo::RoomConfig& now = yalo::engineRoomConfig();
    EXPECT_EQ(yalo::VideoProfile_Customize, now.videoProfile);
    EXPECT_EQ(640, now.customizeWidth);
    EXPECT_EQ(480, now.customizeHeight);
    EXPECT_TRUE(now.bNewMediaSideType);
    EXPECT_EQ(32000, now.samplesPerSec);
    EXPECT_FALSE(sdkUseYrtc11.load());
    EXPECT_FALSE(sdkUseNewApm.load());
    EXPECT_TRUE(sdkUseNewSubscribe.load());
    EXPECT_FALSE(engine()->bSupportObs.load()) << "the audience's config.ini turned the outside engine off";
    EXPECT_EQ(1, log_.count("set speaker ctl monitor2 finished"));
    // The log is not cleared between the starts of this case, so the last one is measured as an
    // increase over this count.
    const int fallbacks = log_.count("is not support obs use AVEngineOri");
    EXPECT_EQ("0 success", release());
    EXPECT_EQ(1, countPrefix(reports().take(), "6 0 HttpTimeoutRequest"));

    // The outside engine refuses: the built-in one serves.
    Utils::writeConfig("bSupportObs", "true", false);
    // The config allows the outside engine and the role is HOST, which used it in the first start,
    // so the refused initialisation is what leads to the fallback.
    avControl()->setInitResult(false);
    ASSERT_EQ("0 success", start(yalo::HOST, room(yalo::RTC)));
    EXPECT_FALSE(engine()->bSupportObs.load());
    EXPECT_EQ(fallbacks + 1, log_.count("is not support obs use AVEngineOri"));
    EXPECT_EQ("0 success", release());
}

TEST_F(Startup, SpeakerMonitorFactorsPerRoleAndClass) {
    struct Case {
        yalo::UserRole role;
        yalo::RoomMode mode;
        const char* tag;
        const char* on;  // empty: no speaker monitor
        const char* off;
    };
    // The factor 0.5 applies only to a host in a plain RTC room with an ordinary tag. The tags
    // "lpc-math" and "x-fudao", the mixed mode and the audience get 1, and a whiteboard has no
    // speaker monitor to turn on or off.
    const Case cases[] = {
        {yalo::HOST, yalo::RTC, "blue", "SetSpeakerMonitor(1, 0.5)", "SetSpeakerMonitor(0, 1)"},
        {yalo::HOST, yalo::RTC, "lpc-math", "SetSpeakerMonitor(1, 1)", "SetSpeakerMonitor(0, 1)"},
        {yalo::HOST, yalo::RTC, "x-fudao", "SetSpeakerMonitor(1, 1)", "SetSpeakerMonitor(0, 1)"},
        {yalo::HOST, yalo::RTC_RTMP, "blue", "SetSpeakerMonitor(1, 1)", "SetSpeakerMonitor(0, 1)"},
        {yalo::AUDIENCE, yalo::RTC, "blue", "SetSpeakerMonitor(1, 1)", "SetSpeakerMonitor(0, 1)"},
        {yalo::WHITEBOARD, yalo::RTC, "blue", "", ""},
    };
    serve("yrtc");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kRoleNames[c.role]) + " " + c.tag);
        avControl()->clearCallLog();
        yalo::RoomConfig config = room(c.mode);
        config.tag = c.tag;
        ASSERT_EQ("0 success", start(c.role, config));
        auto calls = avControl()->callLog();
        // Counting calls of any value first and the expected one next shows together that there
        // was exactly one call and that it had the right factors. An empty string in the table
        // stands for no call.
        EXPECT_EQ(*c.on ? 1 : 0, countPrefix(calls, "SetSpeakerMonitor("));
        if (*c.on) {
            EXPECT_EQ(1, countPrefix(calls, c.on));
        }
        EXPECT_EQ(1, countPrefix(calls, c.role == yalo::HOST ? "SetRoleFlag(1)" : "SetRoleFlag(0)"));
        // Cleared between start and release, so that the call that switches the monitor off is
        // counted apart from the one that switched it on.
        avControl()->clearCallLog();
        EXPECT_EQ("0 success", release());
        calls = avControl()->callLog();
        EXPECT_EQ(*c.off ? 1 : 0, countPrefix(calls, "SetSpeakerMonitor("));
        if (*c.off) {
            EXPECT_EQ(1, countPrefix(calls, c.off));
        }
    }
}

TEST_F(Startup, ReleaseDeletesThePublishedStreamAndUploadsOnlyDefaultLogs) {
    serve("yrtc");
    ASSERT_EQ("0 success", start(yalo::AUDIENCE, room(yalo::RTC)));
    // Set by hand: the release then takes the path for a published stream without the case having
    // to publish one.
    engine()->streamPublished = true;
    EXPECT_EQ("0 success", release());
    auto del = service_->requests("/s3/yrtc/v2/delStream");
    // Either form of the path is accepted, but the one that was used must have been called exactly
    // once.
    if (del.empty()) del = service_->requests("/s3/yrtc/delStream");
    ASSERT_EQ(1u, del.size());
    EXPECT_NE(std::string::npos, del[0].uri.find("room1_42")) << del[0].uri;
    EXPECT_FALSE(engine()->streamPublished.load());
    // This start passed its own log folder. DeviceOnlyStartUp shows the other case, where an empty
    // folder makes the release upload.
    EXPECT_TRUE(service_->requests("/uploader/v1/upload").empty());
}

TEST_F(Startup, OldRecordingsArePurgedOnlyByTheEngineNames) {
    const std::string folder = dir_->subdir("purge");
    const time_t now = std::time(nullptr);
    // Creates a file with a back-dated modification time. The temporary stream is closed at the
    // end of its statement, before utime runs, so the closing write cannot renew the time.
    auto make = [&](const std::string& name, int daysOld) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "x";
        struct utimbuf t;
        // The extra 60 seconds put a file clearly past its whole number of days: 8 days gives
        // 691260 seconds, above the limit of 7 days, which is 604800, while 6 days gives 518460.
        t.actime = t.modtime = now - daysOld * 86400 - 60;
        utime(path.c_str(), &t);
        return path;
    };
    const std::string old = make("room1_42_1700000000000.flv", 8);
    const std::string young = make("room1_42_1700000000001.flv", 6);
    const std::string other = make("notes.flv", 8);
    const std::string notFlv = make("room1_42_1.flv.txt", 8);
    const std::string outside = dir_->subdir("outside");
    // Name and age both qualify for deletion, but the file lies outside the folder and can be
    // reached from it only through the two links below.
    const std::string linked = outside + "/room1_42_1.flv";
    std::ofstream(linked) << "x";
    struct utimbuf t;
    t.actime = t.modtime = now - 30 * 86400;
    utime(linked.c_str(), &t);
    ASSERT_EQ(0, symlink(outside.c_str(), (folder + "/link").c_str()));
    ASSERT_EQ(0, symlink(linked.c_str(), (folder + "/room9_1_2.flv").c_str()));

    auto deleted = Utils::deleteOldRecordings(folder, 7, now);
    // The exact list shows that neither link was followed or deleted: old is the only entry.
    EXPECT_EQ(std::vector<std::string>{old}, deleted);
    for (const std::string& kept : {young, other, notFlv, linked}) EXPECT_EQ(0, access(kept.c_str(), F_OK)) << kept;

    // The start-up purges with its own retention.
    serve("yrtc");
    make("room1_42_1700000000002.flv", 3);
    yalo::RoomConfig c = room(yalo::RTC);
    c.RecordSaveDay = 2;
    // Called directly because start() would pass the fixture's own record folder.
    engine()->initSdk("app1", kToken, 42, "room1", yalo::HOST, c, results_.callback(), logDir(), folder);
    EXPECT_EQ("0 success", results_.next());
    EXPECT_NE(0, access((folder + "/room1_42_1700000000002.flv").c_str(), F_OK));
    // Six days old: kept under the limit of 7 above, but past the 2 days this room asks for.
    // notes.flv stays whatever its age, because its name does not fit.
    EXPECT_NE(0, access(young.c_str(), F_OK));
    EXPECT_EQ(0, access(other.c_str(), F_OK));
    EXPECT_EQ("0 success", release());
}

TEST_F(Startup, DeviceOnlyStartUp) {
    Results r;
    yalo::RoomConfig c = room(yalo::RTC);
    engine()->initDeviceSdk(c, r.callback(), "");
    EXPECT_EQ("0 initDeviceSdk success", r.next());
    EXPECT_EQ(10086u, sdkUserId.load());
    EXPECT_NE(std::string::npos, engine()->logSink.load()->mainFilePath().find("_device_log.txt"));
    engine()->initDeviceSdk(c, r.callback(), "");
    EXPECT_EQ("-5001 DeviceSdk has inited", r.next());
    // A room start-up is refused while the device start-up runs.
    EXPECT_EQ("-1002 has init", start(yalo::AUDIENCE, room(yalo::RTMP)));
    // Drops requests made so far, so that the upload found below belongs to the release.
    service_->clearRequests();
    engine()->releaseDeviceSdk(r.callback());
    EXPECT_EQ("0 ", r.next());
    // Without an application log folder the engine uploads its own logs.
    EXPECT_FALSE(service_->requests("/uploader/v1/upload").empty());
    engine()->releaseDeviceSdk(r.callback());
    // Releasing a device start-up that is not running is an error here, while releaseSdk() answers
    // the same situation with code 0.
    EXPECT_EQ("-5002 release sdk ,but sdk has not init", r.next());
    EXPECT_TRUE(r.rest(50).empty());
}

TEST_F(Startup, VersionAndApplicationLogHook) {
    const std::string v = engine()->getVersion();
    // 17 characters of label, 8 digits, an underscore at index 25 and 6 digits add up to 32.
    ASSERT_EQ(32u, v.size()) << v;
    EXPECT_EQ("SDK_build time : ", v.substr(0, 17));
    EXPECT_EQ('_', v[25]);
    for (size_t i = 17; i < v.size(); ++i) {
        if (i != 25) {
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(v[i]))) << v;
        }
    }
    std::string other;
    std::thread([&] { other = engine()->getVersion(); }).join();
    EXPECT_EQ(v, other);

    std::mutex m;
    std::vector<std::string> lines;
    // The hook is set before the start-up so that lines written during it are caught as well. It
    // runs on the sink's writer thread, hence the mutex, and it refers to locals of this case, so
    // it has to be removed before they go.
    yalo::setLogSink([&](const char* line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    });
    Results r;
    yalo::RoomConfig config = room(yalo::RTC);
    engine()->initDeviceSdk(config, r.callback(), logDir());
    EXPECT_EQ("0 initDeviceSdk success", r.next());
    RTC_LOG(LS_INFO) << "marker line one";
    // The sink's writer hands lines over on its own thread.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            bool seen = false;
            for (const auto& l : lines) seen |= l.find("marker line one") != std::string::npos;
            if (seen) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Removed before the second marker is logged, so that line must not arrive even though the
    // engine's own sink is still running.
    yalo::setLogSink(nullptr);
    RTC_LOG(LS_INFO) << "marker line two";
    engine()->releaseDeviceSdk(r.callback());
    EXPECT_EQ("0 ", r.next());
    std::lock_guard<std::mutex> lock(m);
    int one = 0, two = 0;
    for (const auto& l : lines) {
        one += l.find("marker line one") != std::string::npos;
        two += l.find("marker line two") != std::string::npos;
    }
    EXPECT_EQ(1, one);
    EXPECT_EQ(0, two);
    // The audio-device library's own lines, behind its name.
    bool device = false;
    for (const auto& l : lines)
        device |= l.find("[YaloAudioDevice]") != std::string::npos && l.find("backend ") != std::string::npos;
    EXPECT_TRUE(device);
}

TEST_F(Startup, Mp4RecordingThroughTheInterface) {
    Results r;
    yalo::RoomConfig config = room(yalo::RTC);
    engine()->initDeviceSdk(config, r.callback(), logDir());
    ASSERT_EQ("0 initDeviceSdk success", r.next());
    const std::string path = dir_->subdir("mp4") + "/rec.mp4";
    // startRecordMp4 takes a writable char pointer, so the path is copied into a buffer that gets
    // its own terminating zero.
    std::vector<char> file(path.begin(), path.end());
    file.push_back(0);
    engine()->startRecordMp4(file.data(), r.callback());
    EXPECT_EQ("0 startRecordMp4 succeed!", r.next());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The pause reports to nobody, so the next result in r is the one for continuing.
    engine()->pauseRecordMp4(nullptr);
    engine()->continueRecordMp4(r.callback());
    EXPECT_EQ("0 ContinueRecord finished", r.next());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The stop callback has a middle argument that Results' own callback does not take; it is
    // dropped here to keep the usual "code text" form.
    engine()->stopRecordMp4([&](int code, int, std::string text) { r.add(std::to_string(code) + " " + text); });
    EXPECT_EQ("0 stop finished", r.next(15000));
    engine()->releaseDeviceSdk(r.callback());
    EXPECT_EQ("0 ", r.next());
    const ToolResult probe =
        runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    EXPECT_EQ(0, probe.status) << probe.output;
    EXPECT_NE(std::string::npos, probe.output.find("h264")) << probe.output;
}

// The application frees its frame sink once the release has answered: a
// camera preview the page left open must not outlive the release.
TEST_F(Startup, ReleaseEndsTheCameraPreviewBeforeItAnswers) {
    // Counts frames only. The counter is atomic because frames arrive on a thread other than the
    // one that reads it.
    struct Sink : yalo::ExtVideoRender {
        std::atomic<int> frames{0};
        void OnVideoData(const char**, const int*, const char*, int, int, const int*, yalo::VideoPixelFormat) override {
            ++frames;
        }
    } sink;
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device start-up" : "room start-up");
        yalo::RoomConfig config = room(yalo::RTC);
        // The sink travels in the room record, so it has to be set before either start-up.
        config.extVideoRender = &sink;
        if (device) {
            Results r;
            engine()->initDeviceSdk(config, r.callback(), logDir());
            ASSERT_EQ("0 initDeviceSdk success", r.next());
        } else {
            serve("yrtc");
            ASSERT_EQ("0 success", start(yalo::HOST, config));
        }
        Results preview;
        engine()->startPreview(preview.callback());
        ASSERT_EQ("0 start preview success", preview.next());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        // Waits up to 8 seconds for three frames. Without proof that the preview was delivering, a
        // counter that stands still after the release would show nothing.
        while (sink.frames < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(sink.frames, 3);
        Results r;
        if (device) engine()->releaseDeviceSdk(r.callback());
        else engine()->releaseSdk(r.callback());
        r.next();
        // Read right after the answer, when the application may already free its sink. Even one
        // more frame in the following 400 ms fails the case.
        const int atRelease = sink.frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(atRelease, sink.frames.load()) << "frames reached the sink after the release answered";
        EXPECT_FALSE(yalo::bCameraOpen.load());
    }
}

// The outside libraries' log hooks write from their own threads while the
// release deletes the sink: no line may reach a deleted sink.
TEST_F(Startup, LogHooksRaceTheRelease) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&] {
            while (!stop) engine()->logToSink("[YaloAVEngineImpl]", "hook line");
        });
    }
    Results r;
    yalo::RoomConfig config = room(yalo::RTC);
    // Each round creates a sink and deletes it again, and the writers keep going in between, so
    // they also log while there is none.
    for (int round = 0; round < 5; ++round) {
        engine()->initDeviceSdk(config, r.callback(), logDir());
        // Expectations rather than assertions: an assertion would leave the function while the
        // writers are still joinable, and destroying a joinable std::thread ends the process.
        EXPECT_EQ("0 initDeviceSdk success", r.next());
        engine()->releaseDeviceSdk(r.callback());
        EXPECT_EQ("0 ", r.next());
    }
    // Must come before the joins, since the writers loop until they see it.
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(nullptr, engine()->logSink.load());
}
