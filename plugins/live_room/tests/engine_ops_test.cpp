// The page methods that drive the media engine, over the media engine double: the start's
// room configuration and yppzego.cfg, the releases, publish and subscribe, devices and
// the no-video picture, video talk, audio files and the AI methods.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <Poco/Base64Encoder.h>

#include "IYaloMediaEngine.h"
#include "live_room_fixture.h"
#include "platform_os/offscreen_window.h"
#include "ximage.h"

namespace live_room_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bits of the plug-in's state word as flags() returns it. The tests mask with them, so one bit can
// be checked whatever the other holds; a finished release leaves the whole word at 0.
constexpr int kInited = 1, kReleasing = 4;

// The arguments of every recorded call of an operation, in order.
std::vector<std::vector<std::string>> ArgsOf(const std::string& op) {
    // The result is a copy, so later engine calls do not change it. Callers take .back() for the
    // latest call, which is defined only once the operation has been recorded at least once.
    std::vector<std::vector<std::string>> out;
    for (const auto& c : med::calls())
        if (c.name == op) out.push_back(c.args);
    return out;
}

// A copy of the plug-in in a folder of its own, so that a yppzego.cfg beside it concerns
// no other test (the plug-in reads the file from its own folder).
class PluginCopy {
public:
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder. Anything left by an earlier process with the same id is removed first, since
    // copy_file refuses to overwrite an existing file.
    PluginCopy() : folder_(fs::temp_directory_path() / ("yppzego-cfg-" + std::to_string(getpid()))) {
        std::error_code e;
        fs::remove_all(folder_, e);
        fs::create_directories(folder_);
        // This overload throws when the copy fails, so a test never goes on with a folder that
        // lacks the plug-in.
        fs::copy_file(YPPZEGO_PLUGIN, folder_ / "libyppzego.so");
    }
    ~PluginCopy() {
        // The error_code overload does not throw on a file system error, which matters in a
        // destructor. A file that cannot be removed is simply left behind.
        std::error_code e;
        fs::remove_all(folder_, e);
    }
    std::string plugin() const { return (folder_ / "libyppzego.so").string(); }
    // yppzego.cfg beside the copy for the life of the returned object.
    class Cfg {
    public:
        // Mode "w" replaces an earlier file. If the file cannot be opened nothing is reported
        // here; the test then sees a start without a file, and its checks on the file's values
        // fail.
        Cfg(const fs::path& path, const std::string& text) : path_(path) {
            FILE* f = std::fopen(path_.c_str(), "w");
            if (f) {
                std::fputs(text.c_str(), f);
                std::fclose(f);
            }
        }
        ~Cfg() {
            std::error_code e;
            fs::remove(path_, e);
        }

    private:
        fs::path path_;
    };
    // The returned temporary is built directly in the caller's variable (C++17 elision), so the
    // destructor runs once, at the end of the caller's scope. A separate temporary would delete
    // the file before the start could read it.
    Cfg cfg(const std::string& text) const { return Cfg(folder_ / "yppzego.cfg", text); }

private:
    fs::path folder_;
};

// Helpers for tests that need a started engine. A test that starts twice must release in between,
// because a start while started is answered without reaching the engine.
class EngineOps : public LiveRoom {
protected:
    json start(PP_Instance id, json params = json::object()) {
        // The parameters are taken by value and just the missing keys are filled, so a test can
        // send its own appId, roomId or streamId and the caller's object stays as it was.
        if (!params.contains("appId")) params["appId"] = "app";
        if (!params.contains("roomId")) params["roomId"] = "room";
        if (!params.contains("streamId")) params["streamId"] = 7;
        return initSdk(id, params);
    }
    json release(PP_Instance id) { return call(id, "releaseSDK"); }
};

// ---- Engine start and release ------------------------------------------------------------------

TEST_F(EngineOps, RoomConfigIsCopiedFieldByFieldWithTheRecordDefaults) {
    load();
    PP_Instance id = create();
    // A default-built record serves as the reference for fields where any default will do. The
    // fields compared with literals below, such as 7 days or 48000, are pinned, so a changed
    // default in the header shows up as a failure.
    const yalo::RoomConfig defaults;

    // No roomConfig: every field keeps its default; the plug-in's own interfaces are set.
    ASSERT_EQ(start(id)["errNo"], 0);
    yalo::RoomConfig c;
    ASSERT_TRUE(med::lastRoomConfig(&c));
    EXPECT_EQ(c.roomMode, defaults.roomMode);
    EXPECT_EQ(c.bRecord, true);
    EXPECT_EQ(c.bMirror, true);
    EXPECT_EQ(c.RecordSaveDay, 7);
    EXPECT_EQ(c.videoProfile, defaults.videoProfile);
    EXPECT_EQ(c.samplesPerSec, 48000);
    EXPECT_EQ(c.apiServer, defaults.apiServer);
    EXPECT_EQ(c.backupApiServers, defaults.backupApiServers);
    // These four pointers cannot come from the page's JSON; the plug-in has to fill them itself on
    // every start, or the engine would have nowhere to report to.
    EXPECT_NE(c.eventHandler, nullptr);
    EXPECT_NE(c.extVideoRender, nullptr);
    EXPECT_NE(c.soundEventHandler, nullptr);
    EXPECT_NE(c.livePlayerCallback, nullptr);
    EXPECT_EQ(med::count("initSdk"), 1u);
    // Without bDeviceTest the ordinary start is used. The device start has its own operation and
    // its own release, tested with the cfg file below.
    EXPECT_EQ(med::count("initDeviceSdk"), 0u);
    ASSERT_EQ(release(id)["errNo"], 0);

    // Every member the page sends.
    json room = {{"roomMode", 3},         {"spkId", "spk"},       {"micId", "mic"},
                 {"camId", "cam"},        {"bTest", true},        {"bRecord", 0},
                 {"bMirror", false},      {"bVideoCrop", true},   {"RecordSaveDay", 3},
                 {"msgHttpServer", "m"},  {"apiServer", "a"},     {"recordStartServer", "r"},
                 {"uploadLogServer", "u"}, {"dotHttpServer", "d"}, {"useYaloRtc", true},
                 {"videoProfile", 6},     {"audioBitrate", 64},   {"audioChannels", 2},
                 {"samplesPerSec", 44100}, {"audioProfile", 3},   {"videoFps", 15},
                 {"videoBitrate", 800},   {"keyFramePeriod", 30}, {"UserRole", 9}};
    // liveRoomId and role stand beside roomConfig, not inside it. The first still ends up in the
    // record as liveroomId, while the role travels as the fifth argument of initSdk.
    ASSERT_EQ(start(id, {{"roomConfig", room}, {"liveRoomId", "live-1"}, {"role", 1}})["errNo"], 0);
    ASSERT_TRUE(med::lastRoomConfig(&c));
    // The enum fields are cast to int because the page sends plain numbers; 3 must arrive as the
    // enumerator with value 3, without a table in between.
    EXPECT_EQ(static_cast<int>(c.roomMode), 3);
    EXPECT_EQ(c.spkId, "spk");
    EXPECT_EQ(c.micId, "mic");
    EXPECT_EQ(c.camId, "cam");
    EXPECT_TRUE(c.bTest);
    EXPECT_FALSE(c.bRecord) << "the number 0 is false";
    EXPECT_FALSE(c.bMirror);
    EXPECT_TRUE(c.bVideoCrop);
    EXPECT_EQ(c.RecordSaveDay, 3);
    EXPECT_EQ(c.msgHttpServer, "m");
    EXPECT_EQ(c.apiServer, "a");
    EXPECT_EQ(c.recordStartServer, "r");
    EXPECT_EQ(c.uploadLogServer, "u");
    EXPECT_EQ(c.dotHttpServer, "d");
    EXPECT_TRUE(c.useYaloRtc);
    EXPECT_EQ(static_cast<int>(c.videoProfile), 6);
    EXPECT_EQ(c.audioBitrate, 64);
    EXPECT_EQ(c.audioChannels, 2);
    EXPECT_EQ(c.samplesPerSec, 44100);
    EXPECT_EQ(static_cast<int>(c.audioProfile), 3);
    EXPECT_EQ(c.videoFps, 15);
    EXPECT_EQ(c.videoBitrate, 800);
    EXPECT_EQ(c.keyFramePeriod, 30);
    EXPECT_EQ(c.liveroomId, "live-1");
    EXPECT_EQ(ArgsOf("initSdk").back().at(4), "1") << "the role";
    ASSERT_EQ(release(id)["errNo"], 0);

    // The text "false" is a non-empty text: true.
    ASSERT_EQ(start(id, {{"roomConfig", {{"bRecord", "false"}}}})["errNo"], 0);
    ASSERT_TRUE(med::lastRoomConfig(&c));
    EXPECT_TRUE(c.bRecord);
}

TEST_F(EngineOps, CfgFileReplacesWholeMembersAndItsDeviceStartIsReleasedByTheDeviceRelease) {
    PluginCopy copy;
    // The plug-in is loaded before any cfg file exists, so the values found later prove that the
    // file is read at the start and not at load time.
    loadPlugin(copy.plugin(), false);
    PP_Instance id = create();
    {
        // Four cases in one start: roomMode is in both and the file's 3 beats the page's 0; camId
        // is an object on the page and text in the file; spkId is in the file alone; micId is on
        // the page alone and survives.
        auto cfg = copy.cfg(R"({"roomMode": 3, "camId": "file-cam", "spkId": {"nested": 1}})");
        ASSERT_EQ(start(id, {{"roomConfig", {{"roomMode", 0}, {"camId", {{"page", 1}}}, {"micId", "page-mic"}}}})["errNo"], 0);
    }
    yalo::RoomConfig c;
    // The file is already deleted here. The mode 3 that steers the publish below must therefore
    // have been kept by the plug-in when it started.
    ASSERT_TRUE(med::lastRoomConfig(&c));
    EXPECT_EQ(static_cast<int>(c.roomMode), 3);
    EXPECT_EQ(c.camId, "file-cam") << "the page's object is replaced whole";
    EXPECT_EQ(c.spkId, "") << "an object read as text";
    EXPECT_EQ(c.micId, "page-mic");
    // The module's room mode is the file's: an empty stream type publishes over RTMP.
    send(id, "publishStream", json::object());
    EXPECT_EQ(reply(id, "publishStream_cb")["errNo"], 0);
    EXPECT_EQ(med::count("publishRTMP"), 1u);
    ASSERT_EQ(release(id)["errNo"], 0);

    // An array changes nothing.
    {
        // The top level has to be an object. The same roomMode inside an array is ignored and the
        // mode stays at its default 0, while the start itself still succeeds.
        auto cfg = copy.cfg(R"([{"roomMode": 3}])");
        ASSERT_EQ(start(id)["errNo"], 0);
    }
    ASSERT_TRUE(med::lastRoomConfig(&c));
    EXPECT_EQ(static_cast<int>(c.roomMode), 0);
    ASSERT_EQ(release(id)["errNo"], 0);

    // The file turns the device test on over the page's false: the release undoes that start.
    {
        auto cfg = copy.cfg(R"({"bDeviceTest": true})");
        // The release must remember which start was really made. Judged by the page's false it
        // would call releaseSdk and leave the device engine running; judged by the merged settings
        // it calls releaseDeviceSdk.
        ASSERT_EQ(start(id, {{"roomConfig", {{"bDeviceTest", false}}}})["errNo"], 0);
    }
    EXPECT_EQ(med::count("initDeviceSdk"), 1u);
    json r = release(id);
    EXPECT_EQ(r["errNo"], 0) << r;
    EXPECT_EQ(med::count("releaseDeviceSdk"), 1u);
    EXPECT_FALSE(med::started()) << "the device engine is stopped";
    EXPECT_EQ(med::count("releaseSdk"), 2u) << "only the two ordinary starts";
    // The host is shut down inside the body because the copy's destructor deletes the plug-in's
    // folder when the body ends, which is before the fixture's TearDown.
    host.Shutdown();
}

// Who gets an answer depends on the state: the result of a real start or release goes to every
// instance, a start while started is answered to its caller alone, and a release while idle goes
// to every instance again.
TEST_F(EngineOps, FailedSecondAndIdleStartsAndReleasesAnswerTheirInstances) {
    load();
    PP_Instance a = create(), b = create();
    // A refused start: every instance, with the asker's userData; a new start is taken.
    med::script("initSdk", med::Answer::kDefault, -1001, "param error");
    // Instance b asks and both a and b are answered. The userData names b in both copies, so a
    // page can tell whose request the answer belongs to.
    send(b, "initSDK", {{"appId", "app"}}, "failed");
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "failed");
        EXPECT_EQ(got["errNo"], -1001) << got;
        EXPECT_EQ(got["userData"], json({{"callback", "failed"}, {"instance", b}, {"method", "initSDK"}})) << got;
    }
    // Puts the engine double back to its ordinary success. The count of 2 below is the refused
    // start plus this one.
    med::script("initSdk", med::Answer::kDefault);
    ASSERT_EQ(start(a)["errNo"], 0);
    EXPECT_EQ(med::count("initSdk"), 2u);
    // Instance b sent nothing here; the answer to a's start reaches it too, under the default name
    // made of the method and "_cb".
    reply(b, "initSDK_cb");

    // A second start: its caller alone, at once, no engine call.
    send(b, "initSDK", {{"appId", "other"}}, "again");
    json r = reply(b, "again");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["errMsg"], "");
    EXPECT_EQ(r["userData"]["callback"], "again");
    // That something did not arrive can be checked only after a full round trip on the same
    // instance, which gives a stray message the time to show up. The tests below use roundTrip
    // before each such check for the same reason.
    roundTrip(a);
    EXPECT_TRUE(all(a, "again").empty());
    EXPECT_EQ(med::count("initSdk"), 2u);
    ASSERT_EQ(release(a)["errNo"], 0);
    reply(b, "releaseSDK_cb");

    // Release while idle: every instance, at once, no engine call.
    size_t releases = med::count("releaseSdk");
    send(a, "releaseSDK", json::object(), "idle");
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "idle");
        EXPECT_EQ(got["errNo"], 0) << got;
        EXPECT_EQ(got["errMsg"], "");
        EXPECT_EQ(got["userData"]["instance"], a);
    }
    EXPECT_EQ(med::count("releaseSdk"), releases);
}

TEST_F(EngineOps, BlockingReleaseLogsInOrderAndRefusesASecondOne) {
    // The tests that load with true are the ones that look inside the plug-in, through flags(),
    // streamId(), soundInstance(), soundSink() or blockingRelease().
    load(true);
    PP_Instance id = create();

    // Idle: the answer comes inside the call, before the wait starts.
    size_t from = LogLines().size();
    blockingRelease();
    std::vector<std::string> lines = LogLines();
    std::vector<std::string> order;
    // Lines are walked in log order and each marker found is appended, so the comparison checks
    // the sequence and also that each marker came exactly once.
    for (size_t i = from; i < lines.size(); ++i)
        for (const char* m : {"ReleaseSDK Successed.", "ReleaseSDK Begin", "ReleaseSDK End"})
            if (lines[i].find(m) != std::string::npos) order.push_back(m);
    EXPECT_EQ(order, (std::vector<std::string>{"ReleaseSDK Successed.", "ReleaseSDK Begin", "ReleaseSDK End"}));

    // Started, with the engine's answer held: a second blocking release returns at once.
    ASSERT_EQ(start(id)["errNo"], 0);
    // Holding the answer back keeps the first release waiting for as long as the test needs. It
    // runs on its own thread because that wait blocks its caller.
    med::script("releaseSdk", med::Answer::kHold);
    std::thread first([&] { blockingRelease(); });
    // Once the engine holds the request, the first release is certainly under way, so the state
    // can be read without a race.
    ASSERT_TRUE(med::waitForHeld("releaseSdk", 1, 5s));
    EXPECT_EQ(flags() & kReleasing, kReleasing);
    size_t refused = LogCount("ReleaseSDK When Releasing");
    // This call runs on the test's own thread, and the held answer is delivered further down on
    // the same thread. If the second release waited as well, the test would never get there.
    blockingRelease();
    EXPECT_EQ(LogCount("ReleaseSDK When Releasing"), refused + 1);
    for (const auto& l : LogLines()) {
        if (l.find("ReleaseSDK When Releasing") != std::string::npos) {
            EXPECT_NE(l.find("ERROR"), std::string::npos) << l;
        }
    }
    med::Completion done;
    ASSERT_TRUE(med::takeHeld("releaseSdk", &done));
    // Completing the held request ends the first release's wait; after the join both the started
    // and the releasing bit must be gone.
    done(0, "success", "");
    first.join();
    EXPECT_EQ(flags(), 0);
}

class ShortReleaseWait : public EngineOps {
protected:
    void SetUp() override {
        EngineOps::SetUp();
        // Written after the base set-up and before the test body loads the plug-in, so the plug-in
        // finds the 300 ms bound. TearDown writes the settings again without that key, and later
        // tests get the ordinary wait.
        ytesting::WritePpapiJson({{"yppapi-roo-path", Root()}, {"yppapi-log-path", ""}, {"yppzego-release-wait-ms", 300}});
    }
    void TearDown() override {
        EngineOps::TearDown();
        ytesting::WritePpapiJson({{"yppapi-roo-path", Root()}, {"yppapi-log-path", ""}});
    }
};

// The engine's answer is held and never given during the wait, so the time limit alone can end the
// release. The limit must also clear the releasing bit, or every later release would be refused as
// a second one.
TEST_F(ShortReleaseWait, AReleaseTheEngineNeverAnswersEndsAfterTheBound) {
    load(true);
    PP_Instance id = create();
    ASSERT_EQ(start(id)["errNo"], 0);
    med::script("releaseSdk", med::Answer::kHold);
    size_t errors = LogCount("ReleaseSDK no answer from the engine after 300ms");
    auto began = std::chrono::steady_clock::now();
    blockingRelease();
    auto took = std::chrono::steady_clock::now() - began;
    // The lower bound leaves 20 ms for timer inaccuracy under the 300 ms set. The upper bound is
    // wide on purpose: it shows that the wait ended, not how exactly, and holds on a busy machine.
    EXPECT_GE(took, 280ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(LogCount("ReleaseSDK no answer from the engine after 300ms"), errors + 1);
    EXPECT_EQ(flags() & kReleasing, 0) << "a later release may run";
    // The late answer only signals what the wait left behind.
    med::Completion late;
    ASSERT_TRUE(med::takeHeld("releaseSdk", &late));
    // The answer comes when nobody waits for it any more. It must find what it signals still
    // alive, and the started bit must be off afterwards.
    late(0, "success", "");
    EXPECT_EQ(flags() & kInited, 0);
}

// Two of the values come from the engine's error text and one from the page's request, so both
// directions into the log and the console are covered. The page itself must still get the engine's
// text unaltered.
TEST_F(EngineOps, SecretsInTheEnginesAnswersStayOutOfTheLogAndConsole) {
    load();
    PP_Instance id = create();
    // Drops the console lines collected while loading, so the loop below looks at the messages of
    // this start.
    host.TakeConsole();
    med::script("initSdk", med::Answer::kDefault, -1001, "param error token=tok-ans-1234 signature=sig-ans-5678");
    json r = start(id, {{"token", "tok-req-4321"}});
    EXPECT_EQ(r["errNo"], -1001);
    EXPECT_EQ(r["errMsg"], "param error token=tok-ans-1234 signature=sig-ans-5678") << "the page gets the text unchanged";
    roundTrip(id);
    for (const auto& c : host.TakeConsole())
        for (const char* secret : {"tok-ans-1234", "sig-ans-5678", "tok-req-4321"})
            EXPECT_EQ(c.text.find(secret), std::string::npos) << c.text;
    for (const char* secret : {"tok-ans-1234", "sig-ans-5678", "tok-req-4321"}) EXPECT_EQ(LogCount(secret), 0u) << secret;
}

// ---- Publish and subscribe --------------------------------------------------------------------

TEST_F(EngineOps, PublishChoosesItsOperationAndWindowCapture) {
    load(true);
    PP_Instance id = create();

    // Before the start: no capture, "sdk is uninit.", and the element shows its own stream.
    json r = call(id, "publishStream", {{"streamType", "rtc"}, {"hwnd", 0}});
    EXPECT_EQ(r["errNo"], -1);
    EXPECT_EQ(med::count("windowCapture"), 0u);
    ASSERT_EQ(start(id)["errNo"], 0);

    r = call(id, "publishStream", {{"streamType", "rtc"}, {"streamId", "s1"}, {"streamMode", 1}, {"hwnd", 0}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["nativeMethod"], "publishStream");
    // The arguments are the handle, whether capture is on, and four numbers for the area. Handle 0
    // turns the capture off, yet the call is still made, which ends a capture set by an earlier
    // publish.
    EXPECT_EQ(ArgsOf("windowCapture").back(), (std::vector<std::string>{"0", "false", "0", "0", "0", "0"}));
    EXPECT_EQ(ArgsOf("publishRTC").back(), (std::vector<std::string>{"1", "s1", "false", "false"}));

    // The size 1000 x 600 matters: the expected margins below are computed from it.
    platform_os::WindowHandle window = platform_os::createOffscreenWindow(1000, 600);
    ASSERT_NE(window, 0u);
    const std::string hwnd = std::to_string(window);
    // The page sends x, y, width and height; the engine gets left, top, and the margins on the
    // right and bottom. With 10, 20, 300, 200 the right margin is 1000 - 10 - 300 = 690 and the
    // bottom one 600 - 20 - 200 = 380. A zero width, a negative x or no rectangle gives four
    // zeros, the whole window. A rectangle past the edge is not clipped: 1000 - 900 - 300 = -200.
    struct Case {
        json rect;
        std::vector<std::string> capture;
    } cases[] = {
        {{{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}, {hwnd, "true", "10", "20", "690", "380"}},
        {{{"x", 10}, {"y", 20}, {"w", 0}, {"h", 200}}, {hwnd, "true", "0", "0", "0", "0"}},
        {{{"x", -1}, {"y", 20}, {"w", 300}, {"h", 200}}, {hwnd, "true", "0", "0", "0", "0"}},
        {{{"x", 900}, {"y", 0}, {"w", 300}, {"h", 600}}, {hwnd, "true", "900", "0", "-200", "0"}},
        {json(), {hwnd, "true", "0", "0", "0", "0"}},
    };
    for (const auto& c : cases) {
        json params = {{"streamType", "rtmp"}, {"hwnd", window}};
        // The last case leaves the key out altogether instead of sending a null.
        if (!c.rect.is_null()) params["rect"] = c.rect;
        EXPECT_EQ(call(id, "publishStream", params)["errNo"], 0);
        EXPECT_EQ(ArgsOf("windowCapture").back(), c.capture) << c.rect;
    }
    EXPECT_EQ(med::count("publishRTMP"), 5u);
    // A handle whose rectangle cannot be read: the whole window, never unfilled numbers.
    ASSERT_TRUE(platform_os::destroyOffscreenWindow(window));
    // The number is still non-zero, so the capture stays on, but the window's size is no longer
    // known and 690 and 380 cannot be computed from the same rectangle.
    EXPECT_EQ(call(id, "publishStream", {{"streamType", "rtmp"}, {"hwnd", window}, {"rect", cases[0].rect}})["errNo"], 0);
    EXPECT_EQ(ArgsOf("windowCapture").back(), (std::vector<std::string>{hwnd, "true", "0", "0", "0", "0"}));

    // With a url the same stream type goes to a different engine operation, which takes the
    // address as its one argument.
    r = call(id, "publishStream", {{"streamType", "rtmp"}, {"url", "rtmp://127.0.0.1/live/a"}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(ArgsOf("publishRTMP_Url").back(), (std::vector<std::string>{"rtmp://127.0.0.1/live/a"}));

    // Upper-case "RTC" or an unknown type: the capture is set, nothing published, no answer.
    size_t captures = med::count("windowCapture");
    send(id, "publishStream", {{"streamType", "RTC"}}, "upper");
    send(id, "publishStream", {{"streamType", "webrtc"}}, "other");
    roundTrip(id);
    EXPECT_EQ(med::count("windowCapture"), captures + 2);
    EXPECT_TRUE(all(id, "upper").empty());
    EXPECT_TRUE(all(id, "other").empty());
    // The one RTC publish is the lower-case one near the top; comparison of the type is exact. The
    // "0" below is the id the element keeps for its own stream, where a subscribe puts the remote
    // one.
    EXPECT_EQ(med::count("publishRTC"), 1u);
    EXPECT_EQ(streamId(id), "0");
}

// With no streamType, mode 0 publishes over RTC and mode 3 over RTMP, as the cfg test shows; mode
// 2 publishes nothing and gives no answer. The mode belongs to a start, so changing it takes a
// release and a new start.
TEST_F(EngineOps, EmptyStreamTypeFollowsTheRoomMode) {
    load();
    PP_Instance id = create();
    ASSERT_EQ(start(id, {{"roomConfig", {{"roomMode", 2}}}})["errNo"], 0);
    send(id, "publishStream", json::object(), "mode2");
    roundTrip(id);
    EXPECT_TRUE(all(id, "mode2").empty());
    EXPECT_EQ(med::count("publishRTC") + med::count("publishRTMP"), 0u);
    ASSERT_EQ(release(id)["errNo"], 0);
    ASSERT_EQ(start(id)["errNo"], 0);
    EXPECT_EQ(call(id, "publishStream", {{"streamId", "me"}})["errNo"], 0);
    // No streamMode was sent, so the leading "1" is the default for publishing. A subscribe
    // without one passes "0" instead.
    EXPECT_EQ(ArgsOf("publishRTC").back(), (std::vector<std::string>{"1", "me", "false", "false"}));
}

// The calls build on each other through the element's current stream: none at first, then "s1"
// after the subscribes, then its own after the publish. The mute and statistics methods take no
// stream id and act on whichever is current.
TEST_F(EngineOps, SubscribeMutesStatisticsAndSignals) {
    load(true);
    PP_Instance id = create();
    // Before any stream, also before the start.
    json r = call(id, "subscribeAudio", {{"bEnable", true}});
    EXPECT_EQ(r["errNo"], -4);
    EXPECT_EQ(r["errMsg"], "invalid streamId");
    EXPECT_FALSE(r.contains("bEnable"));
    r = call(id, "getStreamStatistics");
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "streamId Invalid.");
    ASSERT_EQ(start(id)["errNo"], 0);

    r = call(id, "subscribeStream", {{"streamType", "rtmp"}, {"streamId", "s1"}, {"rtmpQuality", 3}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["streamId"], "s1");
    // The page sent quality 3 but the engine gets 1. The next call, without a streamType and with
    // streamMode 1, passes the 3 on. The "null" is an argument the page does not set here.
    EXPECT_EQ(ArgsOf("subscribeStream").back(), (std::vector<std::string>{"s1", "null", "0", "", "0", "1"}));
    r = call(id, "subscribeStream", {{"streamId", "s1"}, {"sessId", "x"}, {"userRole", 2}, {"rtmpQuality", 3}, {"streamMode", 1}});
    EXPECT_EQ(ArgsOf("subscribeStream").back(), (std::vector<std::string>{"s1", "null", "1", "x", "2", "3"}));
    r = call(id, "subscribeStream", {{"streamType", "rtmp"}, {"streamId", "s1"}, {"url", "rtmp://127.0.0.1/live/s1"}});
    // The url picks the operation here as it does for publishing; both streamType "rtmp" and a url
    // are given.
    EXPECT_EQ(ArgsOf("subscribeRTMP").back(), (std::vector<std::string>{"s1", "rtmp://127.0.0.1/live/s1", "null"}));
    EXPECT_EQ(streamId(id), "s1");

    r = call(id, "subscribeVideo", {{"bEnable", true}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["bEnable"], true);
    // The page says enable and the engine says mute, so the flag is inverted on the way: bEnable
    // true becomes "false". A missing bEnable counts as false and therefore mutes, as the two
    // calls after this one show.
    EXPECT_EQ(ArgsOf("muteRemoteVideo").back(), (std::vector<std::string>{"s1", "false"}));
    r = call(id, "subscribeAudio");
    EXPECT_EQ(r["bEnable"], false);
    EXPECT_EQ(ArgsOf("muteRemoteAudio").back(), (std::vector<std::string>{"s1", "true"}));
    r = call(id, "publishAudio");
    EXPECT_EQ(r["bEnable"], false);
    EXPECT_EQ(ArgsOf("muteLocalAudio").back(), (std::vector<std::string>{"true"}));

    // Statistics of the remote stream: the double refuses them.
    r = call(id, "getStreamStatistics");
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "get remote stream statistics failed.");
    EXPECT_EQ(r["streamId"], "s1");
    // And of the element's own stream.
    EXPECT_EQ(call(id, "publishStream", {{"streamType", "rtmp"}})["errNo"], 0);
    r = call(id, "getStreamStatistics");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_FALSE(r.contains("streamId"));
    EXPECT_EQ(r["statistics"], json({{"pktLost", 3}, {"rtt", 40}, {"fps", 15}, {"videoBitRate", 300},
                                     {"audioBitRate", 32}, {"videoBreakRate", 0.5}, {"audioLevel", 0.25},
                                     {"bCallBack", false}, {"quality", 2}}));

    r = call(id, "unSubscribeStream", {{"sessId", "x"}});
    // A missing stream id is refused with -8 and echoed as empty text, even though a session id
    // was given.
    EXPECT_EQ(r["errNo"], -8);
    EXPECT_EQ(r["streamId"], "");
    EXPECT_EQ(call(id, "unSubscribeStream", {{"streamId", "s1"}, {"sessId", "x"}})["errNo"], 0);
    EXPECT_EQ(ArgsOf("unSubscribeStream").back(), (std::vector<std::string>{"s1", "x"}));
    r = call(id, "subscribeStream", {{"streamId", ""}});
    EXPECT_EQ(r["errNo"], -8);
    EXPECT_EQ(streamId(id), "");

    // Side information: the bytes before a NUL go out, the whole text is echoed.
    const std::string withNul = std::string("ab") + '\0' + "cd";
    r = call(id, "sendSignal", {{"msg", withNul}, {"streamId", "s1"}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["msgId"], 1);
    EXPECT_EQ(r["msg"], withNul);
    EXPECT_EQ(r["streamId"], "s1");
    EXPECT_EQ(ArgsOf("sendMediaSideInfo").back(), (std::vector<std::string>{"ab", "true", "true"}));
    // The engine returns the id of the message it sent, and 0 means that nothing was sent. The
    // plug-in turns that into -4 but still reports the 0 as msgId.
    med::setSideInfoId(0);
    r = call(id, "sendSignal", {{"msg", "hello"}});
    EXPECT_EQ(r["errNo"], -4);
    EXPECT_EQ(r["errMsg"], "send signal failed");
    EXPECT_EQ(r["msgId"], 0);

    r = call(id, "unPublishStream");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(med::count("unPublishAllStream"), 1u);
}

// ---- Devices ------------------------------------------------------------------------------------

std::string Base64(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The encoder works in groups of three bytes, so the last group and its padding come out only
    // on close. Reading the stream before that could lose the end of the text. Poco also breaks
    // long output into lines, so the picture text below has line breaks inside that the plug-in
    // must accept.
    enc.close();
    return out.str();
}

TEST_F(EngineOps, DeviceListsSwitchesAndVolume) {
    load();
    PP_Instance id = create();
    med::setDevices("camera", {{"cam-a", "Camera A"}, {"cam-b", "Camera B"}}, "cam-b");
    med::setDevices("mic", {}, "");
    json r = call(id, "getCameraList");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["default"], "cam-b");
    EXPECT_EQ(r["devices"], json::array({{{"id", "cam-a"}, {"name", "Camera A"}}, {{"id", "cam-b"}, {"name", "Camera B"}}}));
    r = call(id, "getMicList");
    EXPECT_EQ(r["devices"], json::array());
    EXPECT_EQ(r["default"], "");
    EXPECT_EQ(med::count("micDefault"), 0u) << "no default asked of an empty machine";
    EXPECT_EQ(call(id, "getSpkList")["devices"][0]["id"], "speaker-0");

    // The lists above were readable before the start; switching is not, even for a device that
    // exists.
    EXPECT_EQ(call(id, "switchMic", {{"id", "mic-0"}})["errMsg"], "sdk is uninit.");
    ASSERT_EQ(start(id)["errNo"], 0);
    // The id must match a listed camera exactly: one of another device kind, one with a trailing
    // space, one that merely begins like "cam-a", and the empty text are all refused before the
    // engine is asked, and each is echoed as deviceId.
    for (const char* bad : {"speaker-0", "cam-a ", "cam-ab", ""}) {
        r = call(id, "switchCamera", {{"id", bad}});
        EXPECT_EQ(r["errNo"], -3) << bad;
        EXPECT_EQ(r["errMsg"], "not found device");
        EXPECT_EQ(r["deviceId"], bad);
    }
    EXPECT_EQ(med::count("switchCamera"), 0u);
    EXPECT_EQ(call(id, "switchCamera", {{"id", "cam-b"}})["errNo"], 0);
    EXPECT_EQ(ArgsOf("switchCamera").back(), (std::vector<std::string>{"cam-b"}));
    EXPECT_EQ(call(id, "switchSpk", {{"id", "speaker-0"}})["errNo"], 0);
    EXPECT_EQ(ArgsOf("switchSpeaker").back(), (std::vector<std::string>{"speaker-0"}));

    r = call(id, "getSpkVolumn");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["volumn"], 50);
    // A volume of 0 is answered as a failure with volumn 0. In the second variant the answer is
    // -1, not the 30 given to the double.
    med::setSpeakerVolume(true, 0);
    r = call(id, "getSpkVolumn");
    EXPECT_EQ(r["errNo"], -1);
    EXPECT_EQ(r["errMsg"], "get default spk volumn failed.");
    EXPECT_EQ(r["volumn"], 0);
    med::setSpeakerVolume(false, 30);
    EXPECT_EQ(call(id, "getSpkVolumn")["volumn"], -1);

    // The engine keeps only the latest monitor callback.
    PP_Instance other = create();
    EXPECT_EQ(call(id, "startSpkVolumnMonitor", {{"volumnChangedCallback", "first"}})["errNo"], 0);
    // Both registrations are answered with success, but the second replaces the first, so the
    // event goes to the other instance alone.
    EXPECT_EQ(call(other, "startSpkVolumnMonitor", {{"volumnChangedCallback", "second"}})["errNo"], 0);
    ASSERT_TRUE(med::fireSpeakerVolume(42));
    json ev = reply(other, "second");
    // The whole object is compared, so extra keys would fail too. Unlike an answer to a request,
    // the event has an empty nativeMethod and a userData with nothing but the callback name.
    EXPECT_EQ(ev, json({{"volumn", 42}, {"errNo", 0}, {"errMsg", ""}, {"userData", {{"callback", "second"}}},
                        {"nativeMethod", ""}}));
    roundTrip(id);
    EXPECT_TRUE(all(id, "first").empty());
    // The stop comes from the first instance although the second one's callback is installed. It
    // still removes it: nothing is left to fire afterwards.
    EXPECT_EQ(call(id, "stopSpkVolumnMonitor")["errNo"], 0);
    EXPECT_FALSE(med::fireSpeakerVolume(43));

    // The camera preview: a second open is answered by the engine as already open.
    r = call(id, "openCamera");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["errMsg"], "start preview success");
    r = call(id, "openCamera");
    EXPECT_EQ(r["errMsg"], "camera is already open");
    EXPECT_EQ(call(id, "closeCamera")["errNo"], 0);
    EXPECT_EQ(med::count("stopPreview"), 1u);
}

// A known picture goes through JPEG and Base64 into the plug-in, and the pixels the engine
// received are read back. This covers the decoding, the channel order and the alpha bytes in one
// pass.
TEST_F(EngineOps, NoVideoImageIsDecodedToBgraTopDown) {
    load();
    PP_Instance id = create();
    // 2 x 1, red (B, G, R order).
    BYTE px[] = {0, 0, 255, 0, 0, 255};
    CxImage image;
    // The row length of 6 is two pixels of three bytes. Quality 100 keeps the JPEG loss small
    // enough for the tolerance of 24 per channel below.
    ASSERT_TRUE(image.CreateFromArray(px, 2, 1, 24, 6, true));
    image.SetJpegQuality(100);
    BYTE* jpeg = nullptr;
    int32_t size = 0;
    // The encoder allocates the buffer itself and wants a null pointer on entry; the caller frees
    // it with CxImage::FreeMemory. The bytes are copied into the text before that happens.
    ASSERT_TRUE(image.Encode(jpeg, size, CXIMAGE_FORMAT_JPG));
    std::string text = Base64(std::vector<uint8_t>(jpeg, jpeg + size));
    CxImage::FreeMemory(jpeg);

    json r = call(id, "setNoVideoImage", {{"videoData", text}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(ArgsOf("setNoVideoImage").back().at(1), "2");
    EXPECT_EQ(ArgsOf("setNoVideoImage").back().at(2), "1");
    std::vector<unsigned char> got = med::lastNoVideoImage();
    // Two pixels of four bytes make 8. Red sits at index 2 because the order is blue, green, red,
    // alpha. Alpha at 3 and 7 is not part of the JPEG, so it must be exactly 255, without a
    // tolerance.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_NEAR(got[0], 0, 24);
    EXPECT_NEAR(got[1], 0, 24);
    EXPECT_NEAR(got[2], 255, 24);
    EXPECT_EQ(got[3], 255);
    EXPECT_EQ(got[7], 255);

    // Empty, not Base64, not a JPEG: the engine gets an empty picture.
    for (const std::string& bad : {std::string(), std::string("!!!!"), Base64({1, 2, 3, 4, 5, 6})}) {
        // A picture that cannot be decoded is not an error for the page: the answer is 0 and the
        // engine is told to use none. Only a refusal by the engine itself gives -1.
        EXPECT_EQ(call(id, "setNoVideoImage", {{"videoData", bad}})["errNo"], 0);
        EXPECT_EQ(ArgsOf("setNoVideoImage").back(), (std::vector<std::string>{"null", "0", "0"})) << bad;
    }
    med::setNoVideoImageAnswer(false);
    r = call(id, "setNoVideoImage", {{"videoData", text}});
    EXPECT_EQ(r["errNo"], -1);
    EXPECT_EQ(r["errMsg"], "setNoVideoImage failed.");
}

// ---- Video talk and speaker mixing ------------------------------------------------------------

TEST_F(EngineOps, VideoTalkAndMixing) {
    load();
    PP_Instance id = create();
    // No sessId is sent here and the answer is still about the missing start, so the start is
    // checked before the parameters. The same bare calls after the start give the parameter error.
    for (const char* m : {"acceptVideoTalk", "rejectVideoTalk", "endVideoTalk", "mixAudioFrameSpk"})
        EXPECT_EQ(call(id, m)["errMsg"], "sdk is uninit.") << m;
    ASSERT_EQ(start(id)["errNo"], 0);
    json r = call(id, "acceptVideoTalk", {{"sessId", "t1"}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["nativeMethod"], "acceptVideoTalk");
    EXPECT_EQ(ArgsOf("acceptVideoTalk").back(), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(call(id, "rejectVideoTalk", {{"sessId", "t1"}})["errNo"], 0);
    EXPECT_EQ(ArgsOf("rejectVideoTalk").back(), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(call(id, "endVideoTalk", {{"sessId", 12}})["errNo"], 0);
    // A number in the request is read as its text, so 12 arrives as "12".
    EXPECT_EQ(ArgsOf("endVideoTalk").back(), (std::vector<std::string>{"12"}));

    r = call(id, "endVideoTalk");
    EXPECT_EQ(r["errNo"], -8);
    // A missing session id is refused by all three talk methods with -8, but this one answers with
    // an empty streamId where the other two echo sessId.
    EXPECT_EQ(r["streamId"], "");
    EXPECT_FALSE(r.contains("sessId"));
    for (const char* m : {"acceptVideoTalk", "rejectVideoTalk"}) {
        r = call(id, m);
        EXPECT_EQ(r["errNo"], -8);
        EXPECT_EQ(r["errMsg"], "parameter error");
        EXPECT_EQ(r["sessId"], "");
    }
    r = call(id, "mixAudioFrameSpk");
    EXPECT_EQ(r["errNo"], 0);
    // A missing bEnable turns the mixing off, as it does for the subscribe methods, but here the
    // flag is not echoed.
    EXPECT_FALSE(r.contains("bEnable"));
    EXPECT_EQ(ArgsOf("mixAudioFrameSpk").back(), (std::vector<std::string>{"false"}));
}

// ---- Audio files --------------------------------------------------------------------------------

class AudioFiles : public EngineOps {
protected:
    // Two folders for the path checks: base lies under Root(), where audio files are accepted, and
    // outside lies in the temporary folder and is refused. The base ends with a slash, so tests
    // append names directly.
    void SetUp() override {
        EngineOps::SetUp();
        base = Root() + "audio-" + std::to_string(getpid()) + "/";
        outside = fs::temp_directory_path() / ("yppzego-outside-" + std::to_string(getpid()));
        std::error_code e;
        fs::remove_all(base, e);
        fs::remove_all(outside, e);
        fs::create_directories(base);
        fs::create_directories(outside);
    }
    void TearDown() override {
        EngineOps::TearDown();
        std::error_code e;
        fs::remove_all(base, e);
        fs::remove_all(outside, e);
    }
    // Kept as text and not as a path, since the tests need to build raw names with backslashes and
    // ".." that reach the plug-in unchanged.
    std::string base;
    fs::path outside;
};

// A recording path is checked before folders are made, and folders are made before the engine is
// called. Each refusal must therefore leave no folder behind and no engine call.
TEST_F(AudioFiles, RecordingMakesItsFolderOnlyInsideTheAllowedFolders) {
    load(true);
    PP_Instance id = create();
    // No start needed. The folder chain is made, then the engine records.
    std::string file = base + "a/b/c/rec.mp3";
    json r = call(id, "startRecordAudio", {{"audioFile", file}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["errMsg"], "startRecordAudio success");
    EXPECT_TRUE(fs::is_directory(base + "a/b/c"));
    EXPECT_EQ(ArgsOf("startRecordAudio").back(), (std::vector<std::string>{"false", file}));
    EXPECT_EQ(soundInstance(), id);
    // Windows separators are read as folders too.
    std::string winFile = base + "w\\x\\rec.mp3";
    // The separators are converted for making the folders only; the engine still receives the text
    // exactly as the page wrote it.
    EXPECT_EQ(call(id, "startRecordAudio", {{"audioFile", winFile}, {"isPlay", true}})["errNo"], 0);
    EXPECT_TRUE(fs::is_directory(base + "w/x"));
    EXPECT_EQ(ArgsOf("startRecordAudio").back(), (std::vector<std::string>{"true", winFile}));

    // The engine's positive result is a duration, not an error code: 12 becomes duration 12 with
    // errNo 0. Stopping also sets the sound instance back to 0, meaning none.
    med::script("stopRecordAudio", med::Answer::kDefault, 12);
    r = call(id, "stopRecordAudio");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["duration"], 12);
    EXPECT_EQ(soundInstance(), 0);

    size_t records = med::count("startRecordAudio");
    // A bare file name has no folder part to create, which is answered as a failed creation and
    // not as a path that is not allowed.
    r = call(id, "startRecordAudio", {{"audioFile", "bare.mp3"}});
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "create directory failed.");
    EXPECT_EQ(soundInstance(), id) << "the sound instance changes before any test";

    std::error_code e;
    // The link makes a path that looks as if it lay under base but really leads to the other
    // folder, so a comparison of the text alone would let it through.
    fs::create_directory_symlink(outside, base + "link", e);
    ASSERT_FALSE(e) << e.message();
    // Four ways out of the allowed folders: a plain path elsewhere, ".." steps that climb from
    // base to above Root(), the symbolic link, and a system folder. All get the same answer, with
    // the path echoed as it was sent.
    const std::string refused[] = {
        (outside / "made" / "x.mp3").string(),
        base + "../../" + outside.filename().string() + "-dots/x.mp3",
        base + "link/made/x.mp3",
        "/etc/yppzego-test/x.mp3",
    };
    size_t logged = LogCount("audioFile not allowed: ");
    for (const auto& path : refused) {
        r = call(id, "startRecordAudio", {{"audioFile", path}});
        EXPECT_EQ(r["errNo"], -2) << path;
        EXPECT_EQ(r["errMsg"], "audioFile not allowed.") << path;
        EXPECT_EQ(r["audioFile"], path);
    }
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside.string() + "-dots"));
    EXPECT_EQ(med::count("startRecordAudio"), records) << "the engine is not called";
    EXPECT_EQ(LogCount("audioFile not allowed: "), logged + 4);
}

// Sound events go to one instance at a time, the one that last started playing or recording. The
// test moves that role from a to b and then ends it with a stop.
TEST_F(AudioFiles, PlaybackChecksItsFileAndSoundEventsFollowTheLastStart) {
    load(true);
    PP_Instance a = create(), b = create();
    std::string missing = base + "missing.mp3";
    json r = call(a, "startPlayAudio", {{"audioFile", missing}});
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "audioFile not found.");
    EXPECT_EQ(r["audioFile"], missing);
    EXPECT_EQ(med::count("startPlayAudio"), 0u);
    {
        FILE* f = std::fopen((outside / "x.mp3").c_str(), "w");
        // The file really exists, so the refusals below are about its place. Were it missing, they
        // could not be told apart from a file that was not found.
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    for (const std::string& path : {(outside / "x.mp3").string(), base + "../../" + outside.filename().string() + "/x.mp3"}) {
        r = call(a, "startPlayAudio", {{"audioFile", path}});
        EXPECT_EQ(r["errMsg"], "audioFile not allowed.") << path;
        EXPECT_EQ(r["audioFile"], path);
    }
    EXPECT_EQ(med::count("startPlayAudio"), 0u);

    std::string song = base + "song.mp3";
    {
        FILE* f = std::fopen(song.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // An empty file is enough, since the start needs the file to exist and the double plays
        // nothing.
        std::fclose(f);
    }
    r = call(a, "startPlayAudio", {{"audioFile", song}, {"bRepeat", true}});
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(ArgsOf("startPlayAudio").back(), (std::vector<std::string>{song, "true"}));
    soundSink("onAudioPlayEnd", 0);
    EXPECT_EQ(reply(a, "onAudioPlayEnd")["errMsg"], "audio paly end.");

    // B records: the events move to B.
    EXPECT_EQ(call(b, "startRecordAudio", {{"audioFile", base + "b/rec.mp3"}})["errNo"], 0);
    soundSink("onSoundError", -7);
    EXPECT_EQ(reply(b, "onSoundError")["errNo"], -7);
    roundTrip(a);
    EXPECT_TRUE(all(a, "onSoundError").empty());

    // A stop result ends the routing, whoever stops.
    EXPECT_EQ(call(a, "stopPlayAudio")["errNo"], 0);
    EXPECT_EQ(soundInstance(), 0);
    soundSink("onAudioPlayEnd", 0);
    roundTrip(a);
    roundTrip(b);
    // The one entry is the event already read by reply further up; all() still counts it, so 1
    // means that nothing new came.
    EXPECT_EQ(all(a, "onAudioPlayEnd").size(), 1u);
    EXPECT_TRUE(all(b, "onAudioPlayEnd").empty());
}

// ---- AI methods ---------------------------------------------------------------------------------

TEST_F(EngineOps, AiMethodsWithoutTheEngineLibrary) {
    // No engine library lies beside the plug-in, so loading it fails. The start reports -2; the
    // release has nothing to undo and answers 0, with the same text.
    load();
    PP_Instance id = create();
    json r = call(id, "initAiSDK", {{"feature", "hand"}, {"n", 3}});
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "Load Ai lib error!!!");
    EXPECT_EQ(r["feature"], "hand");
    EXPECT_EQ(r["n"], 3);
    EXPECT_EQ(r["instance"], id) << "every request key comes back";
    r = call(id, "releaseAiSDK");
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["errMsg"], "Load Ai lib error!!!");
    // These six methods never answer the page, not even when the library is missing. The failure
    // can be seen in the log alone.
    for (const char* m : {"switchHandsAi", "switchAttentionAi", "switchDistanceAi", "switchAiFeature", "updateAiModel",
                          "updateUploadStrategy"})
        send(id, m, {{"name", "x"}}, "silent");
    roundTrip(id);
    EXPECT_TRUE(all(id, "silent").empty());
    EXPECT_GE(LogCount("yAiEngine.dll load Failed!!!"), 1u);
}

// The plug-in copied beside the recording AI engine, so that only this test finds it.
TEST_F(EngineOps, AiMethodsReachTheEngineLibrary) {
    fs::path folder = fs::temp_directory_path() / ("yppzego-ai-" + std::to_string(getpid()));
    std::error_code e;
    fs::remove_all(folder, e);
    fs::create_directories(folder);
    // Both files go into one folder because the plug-in looks for the engine beside itself, under
    // this exact name.
    fs::copy_file(YPPZEGO_TEST_PLUGIN, folder / "libyppzego_ai.so");
    fs::copy_file(YPPZEGO_TEST_AI_ENGINE, folder / "libyAiEngine.so");
    loadPlugin((folder / "libyppzego_ai.so").string(), false);
    void* ai = dlopen((folder / "libyAiEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    PP_Instance id = create();
    ASSERT_EQ(call(id, "test")["errNo"], 0);
    json r = call(id, "initAiSDK", {{"k", "v"}});
    // RTLD_NOLOAD loads nothing; it returns a handle only when the library is already in the
    // process. A non-null result therefore proves that the plug-in loaded this very file, and the
    // functions looked up through it act on the same state the plug-in uses.
    ASSERT_NE(ai = dlopen((folder / "libyAiEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the engine is loaded from the plug-in's folder";
    auto calls = reinterpret_cast<void (*)(std::string*)>(dlsym(ai, "test_ai_calls"));
    auto setCode = reinterpret_cast<void (*)(int)>(dlsym(ai, "test_ai_set_init_code"));
    auto report = reinterpret_cast<bool (*)(const char*)>(dlsym(ai, "test_ai_report"));
    // dlsym gives null for a name it does not find, so the three pointers are checked before any
    // is called.
    ASSERT_TRUE(calls && setCode && report);
    EXPECT_EQ(r["errNo"], 0);
    EXPECT_EQ(r["errMsg"], "ai ok");
    EXPECT_EQ(r["k"], "v");

    // The engine's own code and text are passed to the page as they are, without being replaced by
    // a general error.
    setCode(-9);
    r = call(id, "initAiSDK");
    EXPECT_EQ(r["errNo"], -9);
    EXPECT_EQ(r["errMsg"], "ai refused");
    send(id, "switchHandsAi", {{"name", "attention"}, {"level", 2}});
    send(id, "switchAiFeature", {{"name", "face"}});
    send(id, "updateAiModel", {{"model", "m1"}});
    send(id, "updateUploadStrategy", {{"every", 5}});
    roundTrip(id);
    EXPECT_TRUE(all(id, "switchHandsAi_cb").empty());
    EXPECT_TRUE(all(id, "updateAiModel_cb").empty());
    EXPECT_TRUE(all(id, "updateUploadStrategy_cb").empty());
    std::string got;
    calls(&got);
    EXPECT_NE(got.find(R"("k" : "v")"), std::string::npos) << got;
    // The method decides the feature: switchHandsAi overwrites the page's "attention" with "hand"
    // and keeps level. The keys arrive in alphabetical order, which the searched text relies on,
    // as it does on this instance having the id 1.
    EXPECT_NE(got.find(R"(setFeatures:{ "instance" : 1, "level" : 2, "name" : "hand", "userData")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"(setFeatures:{ "instance" : 1, "name" : "face")"), std::string::npos) << "switchAiFeature passes the text unchanged: " << got;
    EXPECT_NE(got.find(R"(updateModel:{ "instance" : 1, "model" : "m1")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"(updateUploadStrategy:{ "every" : 5, "instance" : 1)"), std::string::npos) << got;

    // A finding goes to the instance its userData names.
    json finding = {{"callback", "onAiResult"}, {"parameters", {{"hand", 1}}}, {"userData", {{"instance", id}}}};
    ASSERT_TRUE(report(finding.dump().c_str()));
    EXPECT_EQ(call(id, "releaseAiSDK")["errMsg"], "ai refused");
    // The plug-in goes first while its engine is still loaded; then the test gives up its own
    // handle, and last the folder with both libraries is removed.
    host.Shutdown();
    dlclose(ai);
    fs::remove_all(folder, e);
}

}  // namespace
}  // namespace live_room_test
