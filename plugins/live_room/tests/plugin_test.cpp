// The live-room plug-in in the headless host over the media engine double: module entry,
// dispatch, the method tables, the slow-call warning and what reaches the log.
#include <gtest/gtest.h>

#include "live_room_fixture.h"

namespace live_room_test {
namespace {

// What each page method answers while the engine is not started (after a start and a
// release of it); "" for the methods that never answer.
struct Expect {
    // Sent to the plug-in as the message's method and expected back unchanged as the reply's
    // nativeMethod, so the spelling has to match exactly.
    const char* method;
    // Compared only when errMsg is set; the 0 beside getVersion's null errMsg is never looked at.
    int errNo;
    // Null selects the other reply shape: a version field and no errNo at all. An empty string is
    // still compared, except for the methods Silent() names, whose replies are not awaited.
    const char* errMsg;
};
// The order matters: initSDK and releaseSDK come first, so the entries after them run against a
// released engine and closeCamera, for one, answers -1 "sdk is uninit.". An entry moved between
// the two would meet a started engine. The expected errors also assume empty parameters, which is
// why subscribeAudio reports an invalid streamId.
const Expect kModuleMethods[] = {
    {"initSDK", 0, "success"},          {"releaseSDK", 0, "success"},
    {"getVersion", 0, nullptr},         {"getStreamStatistics", -2, "streamId Invalid."},
    {"closeCamera", -1, "sdk is uninit."},    {"subscribeAudio", -4, "invalid streamId"},
    {"subscribeVideo", -4, "invalid streamId"}, {"publishAudio", -1, "sdk is uninit."},
    {"publishVideo", -1, "sdk is uninit."},   {"getCameraList", 0, ""},
    {"getMicList", 0, ""},                    {"getSpkList", 0, ""},
    {"switchCamera", -1, "sdk is uninit."},   {"switchMic", -1, "sdk is uninit."},
    {"switchSpk", -1, "sdk is uninit."},      {"mixAudioFrameSpk", -1, "sdk is uninit."},
    {"getSpkVolumn", 0, ""},                  {"startSpkVolumnMonitor", 0, ""},
    {"stopSpkVolumnMonitor", 0, ""},          {"setNoVideoImage", 0, ""},
    {"startRecordAudio", -2, "create directory failed."}, {"stopRecordAudio", 0, ""},
    {"startPlayAudio", -2, "audioFile not found."},       {"stopPlayAudio", 0, ""},
    {"unPublishStream", -1, "sdk is uninit."},      {"unSubscribeStream", -1, "sdk is uninit."},
    {"sendSignal", -1, "sdk is uninit."},           {"acceptVideoTalk", -1, "sdk is uninit."},
    {"rejectVideoTalk", -1, "sdk is uninit."},      {"endVideoTalk", -1, "sdk is uninit."},
    {"initAiSDK", -2, "Load Ai lib error!!!"},      {"releaseAiSDK", 0, "Load Ai lib error!!!"},
    {"switchHandsAi", 0, ""},  {"switchAttentionAi", 0, ""}, {"switchDistanceAi", 0, ""},
    {"switchAiFeature", 0, ""}, {"updateAiModel", 0, ""}, {"updateUploadStrategy", 0, ""},
};
// Appended after the module methods, so these too run once the engine has been released.
const Expect kInstanceMethods[] = {
    {"test", 0, ""},
    {"setRenderMode", 0, ""},
    {"setMediaInfoInterval", 0, ""},
    {"openCamera", -1, "sdk is uninit."},
    {"publishStream", -1, "sdk is uninit."},
    {"subscribeStream", -1, "sdk is uninit."},
    {"getVideoData", -1, "video data empty."},
    {"setVisible", -1, "param error."},
};
// Has to name exactly the methods without an answer: one left out would be waited for and fail on
// a null reply, and one added by mistake would go through with its answer unchecked.
bool Silent(const std::string& m) {
    return m == "switchHandsAi" || m == "switchAttentionAi" || m == "switchDistanceAi" || m == "switchAiFeature" ||
           m == "updateAiModel" || m == "updateUploadStrategy";
}

TEST_F(LiveRoom, ModuleEntryLogsAndTakesTheLogFolderUnderTheRoot) {
    const std::string pid = "Current Process ID: " + std::to_string(getpid());
    // The log is shared by all tests of this process, so the counts before load() are the baseline
    // and the checks below look for one more line, not for a total.
    size_t pids = LogCount(pid), created = LogCount("YPPZegoModule Created"), destroyed = LogCount("YPPZegoModule Destory");
    load();
    EXPECT_EQ(LogCount(pid), pids + 1);
    EXPECT_EQ(LogCount("YPPZegoModule Created"), created + 1);
    PP_Instance id = create();
    // No baseline was taken for this text, hence at least one instead of an exact number.
    EXPECT_GE(LogCount("CreateInstance <" + std::to_string(id) + ">"), 1u);
    json r = initSdk(id, {{"appId", "a"}, {"roomId", "r"}, {"streamId", 7}});
    EXPECT_EQ(r["errNo"], 0) << r;
    for (const auto& m : host.Messages())
        if (m.text.find("initSDK_cb") != std::string::npos) {
            EXPECT_EQ(m.thread, med::eventThread()) << "posted from the engine's event thread";
        }
    auto calls = med::calls();
    ASSERT_FALSE(calls.empty());
    // SetUp() resets the double, so the first recorded call belongs to this test.
    EXPECT_EQ(calls[0].name, "initSdk");
    // The literal holds a single backslash, so the expected path ends in "log/\yalosdk", slash and
    // backslash side by side.
    EXPECT_EQ(calls[0].args.at(5), Root() + "log/\\yalosdk") << "the media core's log folder";
    EXPECT_EQ(calls[0].args.at(6), "") << "the engine's own recording folder";
    // Shut down here and not in TearDown(), which would write the destruction line only after the
    // count below was taken.
    host.Shutdown();
    EXPECT_EQ(LogCount("YPPZegoModule Destory"), destroyed + 1);
}

TEST_F(LiveRoom, EveryMethodNameReachesItsHandler) {
    load();
    PP_Instance id = create();
    size_t names = 0;
    std::vector<Expect> methods(std::begin(kModuleMethods), std::end(kModuleMethods));
    methods.insert(methods.end(), std::begin(kInstanceMethods), std::end(kInstanceMethods));
    {
        for (const Expect& e : methods) {
            ++names;
            send(id, e.method, json::object(), "cb");
            if (Silent(e.method)) {
                // With no reply to wait for, the round trip shows that the silent method was
                // handled before the next one is sent.
                roundTrip(id);
                continue;
            }
            json r = reply(id, "cb");
            ASSERT_FALSE(r.is_null()) << e.method;
            EXPECT_EQ(r["nativeMethod"], e.method) << r;
            // Whole-object comparison: an extra or missing key in userData fails, while key order
            // does not matter.
            EXPECT_EQ(r["userData"], json({{"callback", "cb"}, {"instance", id}, {"method", e.method}})) << r;
            if (e.errMsg) {
                EXPECT_EQ(r["errNo"], e.errNo) << e.method << " " << r;
                EXPECT_EQ(r["errMsg"], e.errMsg) << e.method << " " << r;
            } else {
                EXPECT_EQ(r["version"], "media-engine-double") << r;
                EXPECT_FALSE(r.contains("errNo")) << r;
            }
        }
    }
    // 38 module methods and 8 instance methods; a method added to either table changes this
    // number.
    EXPECT_EQ(names, 46u);
    // A silent method whose name is not found would show up only here, as its missing reply is not
    // checked in the loop.
    for (const auto& t : texts(id)) EXPECT_EQ(t.find("method not found"), std::string::npos) << t;
    // One start and one release over all 46 calls: no other method, initAiSDK and releaseAiSDK
    // included, reaches these two engine calls.
    EXPECT_EQ(med::count("initSdk"), 1u);
    EXPECT_EQ(med::count("releaseSdk"), 1u);
}

TEST_F(LiveRoom, DispatchAnswersAndIdentityFollowTheLiveRoomDialect) {
    load();
    PP_Instance id = create();

    // A method in neither table: the bare answer, nothing else.
    host.TakeMessages();
    read_.clear();
    // Differs from the known openCamera only in its first letter, so the lookup is shown to be
    // case-sensitive.
    ASSERT_TRUE(host.PostText(id, R"({"method":"OpenCamera","callback":"cb","parameters":{}})"));
    roundTrip(id);
    auto posted = host.TakeMessages();
    // The error answer and the round trip's own reply; a third message would mean the unknown
    // method was answered twice.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].is_string);
    // Compared as text, so spacing and key order count too. The callback "cb" is not echoed, and
    // there is no nativeMethod or userData.
    EXPECT_EQ(posted[0].text, R"({ "errMsg" : "method not found", "errNo" : -99999, "method" : "OpenCamera" })");
    read_.clear();

    // A numeric method is looked up as its text.
    ASSERT_TRUE(host.PostText(id, R"({"method":12,"callback":"cb"})"));
    roundTrip(id);
    posted = host.TakeMessages();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].text, R"({ "errMsg" : "method not found", "errNo" : -99999, "method" : "12" })");
    read_.clear();

    // Parameters that are no object.
    ASSERT_TRUE(host.PostText(id, R"({"method":"test","callback":"arr","parameters":[1,2]})"));
    json r = reply(id, "arr");
    // "test" answers 0 when its parameters are an object, so the -1 comes from the array alone.
    // Unlike an unknown method, this error carries the full userData.
    EXPECT_EQ(r, json({{"errNo", -1},
                       {"errMsg", "parameters type error."},
                       {"nativeMethod", "test"},
                       {"userData", {{"callback", "arr"}, {"instance", id}, {"method", "test"}}}}));

    // Null parameters read as absent; the page's "instance" and "userData" are replaced.
    ASSERT_TRUE(host.PostText(id, R"({"method":"test","callback":"nul","parameters":null})"));
    EXPECT_EQ(reply(id, "nul")["errNo"], 0);
    r = call(id, "test", {{"instance", 999}, {"userData", "forged"}});
    EXPECT_EQ(r["userData"], json({{"callback", "test_cb"}, {"instance", id}, {"method", "test"}}));

    // A message that is no string: only the log line.
    host.TakeMessages();
    read_.clear();
    // The same content sent as text would be answered; only the message's type differs here.
    ASSERT_TRUE(host.PostJson(id, R"({"method":"test","callback":"dict"})"));
    roundTrip(id);
    posted = host.TakeMessages();
    ASSERT_EQ(posted.size(), 1u) << "only the round trip's answer";
    EXPECT_GE(LogCount("message type not supported"), 1u);
}

TEST_F(LiveRoom, HandlersSlowerThan100MsAreLogged) {
    // The test build is required: setCallTime stays a null pointer after a plain load().
    load(true);
    PP_Instance id = create();
    setCallTime(100);
    call(id, "test", json::object());
    roundTrip(id);
    // 100 ms is still within the limit and 101 ms, set next, is the first value logged.
    EXPECT_EQ(LogCount("method:test use time 100ms."), 0u);
    setCallTime(101);
    call(id, "setMediaInfoInterval", {{"interval", 40}});
    // The reply leaves before the dispatcher's closing clock reading: a later message's
    // reply tells that reading was taken.
    roundTrip(id);
    setCallTime(-1);
    // The round trip's "test" call may also be logged at 101 ms, so the exact count includes the
    // method name.
    EXPECT_EQ(LogCount("method:setMediaInfoInterval use time 101ms."), 1u);
    for (const auto& l : LogLines())
        if (l.find("use time 101ms.") != std::string::npos) {
            EXPECT_NE(l.find(" WARN["), std::string::npos) << l;
        }
}

TEST_F(LiveRoom, NoTokenOrAppIdReachesTheLogOrTheConsole) {
    load();
    PP_Instance id = create();
    host.TakeConsole();
    json r = initSdk(id, {{"appId", "appid-7f3c9e"}, {"token", "tok-51d0aa"}, {"roomId", "room"}, {"streamId", 3}});
    EXPECT_EQ(r["errNo"], 0);
    auto calls = med::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].args.at(0), "appid-7f3c9e") << "the engine gets the values";
    EXPECT_EQ(calls[0].args.at(1), "tok-51d0aa");
    auto console = host.TakeConsole();
    bool logged = false;
    for (const auto& c : console) {
        // Without this flag an empty console would pass the two checks below without proving
        // anything.
        logged = logged || c.text.find("initSDK") != std::string::npos;
        EXPECT_EQ(c.text.find("appid-7f3c9e"), std::string::npos) << c.text;
        EXPECT_EQ(c.text.find("tok-51d0aa"), std::string::npos) << c.text;
    }
    EXPECT_TRUE(logged) << "the request is mirrored to the console";
    // The masked form must be present, so the zero counts that follow cannot come from a request
    // that was never logged.
    EXPECT_GE(LogCount(R"("appId":"***")"), 1u);
    // These counts cover the whole process log, so the two values must not be used by another test
    // in a place that is logged.
    EXPECT_EQ(LogCount("appid-7f3c9e"), 0u);
    EXPECT_EQ(LogCount("tok-51d0aa"), 0u);
}

}  // namespace
}  // namespace live_room_test
