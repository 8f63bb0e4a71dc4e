// The live-room wrapper and its callbacks against the simulated room: set-up
// per role, login, publish, play and its reports, statistics, room events,
// remote users, side information and the dispatcher's SDK calls.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../sideinfo/tests/side_info_fixture.h"
#include "MediaInfoReceiver.h"
#include "MediaInfoSender.h"
#include "ZegoCallbacks.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "platform_os/offscreen_window.h"
#include "rtc_base/base64.h"
#include "yaloAVEngineOri.h"
#include "zego/zego_sim_control.h"

using namespace ZegoWrapper;
using sitest::waitUntil;

namespace {

// Drives the wrapper's functions against a simulated SDK that writes down each call as text, so
// order and arguments can be compared as strings. The Wrapper fixture sets the process-wide role,
// credentials, callbacks and configuration, and undoes them in TearDown after releasing the SDK.
// Results arrive on another thread: a test arms the callback in Results, starts the action and
// then takes the result with next(). Time is moved by hand on two clocks, one for the play
// callback's delayed success check and one for the simulator's cycles and synthetic pictures. Some
// tests skip the room and call a callback object directly to reach rare values.
const std::string kSign = rtc::Base64::Encode(std::string(32, 'k'));

// The built-in engine with its capture attachments recorded instead of run.
class QuietEngine : public yaloAVEngineOri {
public:
    // Stores the receivers without starting devices, so no captured media disturbs the expected
    // calls.
    bool AVCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        audio = a, video = v;
        return true;
    }
    void AVCaptureStop() override {}
    std::atomic<IYaloAudioCaptureEvent*> audio{nullptr};
    std::atomic<IYaloVideoCaptureEvent*> video{nullptr};
};

// Results the dispatcher hands to the engine's callbacks, on its event thread.
class Results {
public:
    // Arm before the action that produces the result, or it may be lost. The callback captures
    // this object, so TearDown releases it while results_ still exists.
    void armInit() {
        AppData::getInstance()->setInitSdkCallback([this](int c, std::string m) { add("init", c, m); });
    }
    void armPublish() {
        AppData::getInstance()->setPublishCallback([this](int c, std::string m) { add("publish", c, m); });
    }
    // Registered per user id, so results of several plays can be told apart; the id becomes part
    // of the text, as in "subscribe 55 0 success".
    void armSubscribe(const std::string& uid) {
        AppData::getInstance()->setSubscribeCallback(
            uid, [this](int c, std::string m, std::string u) { add("subscribe " + u, c, m); });
    }
    // Waits for the next result and returns it as "kind code msg".
    std::string next(int ms = 5000) {
        // Takes the oldest result off the queue. After the timeout it returns "none", so a result
        // that never comes fails the comparison instead of blocking the run.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !items_.empty(); })) return "none";
        std::string r = items_.front();
        items_.erase(items_.begin());
        return r;
    }
    // Sleeps before looking, to give the event thread time to deliver something unwanted. A true
    // answer therefore covers just that span of real time.
    bool empty(int settleMs = 60) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.empty();
    }

private:
    void add(const std::string& kind, int code, const std::string& msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The message comes last, so an empty one leaves a trailing blank. That is why tests
        // expect "publish 0 " with a space at the end.
        items_.push_back(kind + " " + std::to_string(code) + " " + msg);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

// One object serves as event handler and as player callback, so room and play events land in a
// single list in the order they came. Size and data notifications are ignored to keep exact
// comparisons stable.
class RoomEvents : public sitest::Recorder, public yalo::LivePlayerCallback {
public:
    void onRoomStateChange(int state) override { add("state " + std::to_string(state)); }
    void onKickOut(int reason, const char* room) override { add("kickout " + std::to_string(reason) + " " + room); }
    void onVideoSizeChanged(const char*, int, int) override {}
    void onVideoDataStatus(const char*, bool) override {}
    void onPlayStateChange(const char* uid, int state) override { add("play " + std::string(uid) + " " + std::to_string(state)); }
    // Moving the list out leaves it empty, so the next call returns just what happened since this
    // one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_);
        return std::move(events_);
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(e);
    }
    std::mutex m_;
    std::vector<std::string> events_;
};

class FrameSink : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char**, const int*, const char* streamId, int width, int height, const int*,
                     yalo::VideoPixelFormat) override {
        std::lock_guard<std::mutex> lock(m_);
        // User id and size in one string, for example "55 64x48", so one comparison checks both.
        last = std::string(streamId) + " " + std::to_string(width) + "x" + std::to_string(height);
        ++frames;
    }
    std::mutex m_;
    std::string last;
    int frames = 0;
};

// True when |expected| appear in |calls| in this order (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
    // Position of the next call to look at. It never goes back, which is what makes the check one
    // of order.
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < calls.size() && calls[at] != e) ++at;
        if (at == calls.size()) {
            std::string all;
            for (auto& c : calls) all += c + "\n";
            return ::testing::AssertionFailure() << "missing or out of order: " << e << "\ncalls:\n" << all;
        }
        // Steps past the match, so a text expected twice must also have been called twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Matches the beginning of a call. "Activate" counts the audio and the video calls together, while
// "InitSDK(" does not count "UnInitSDK()".
int count(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    for (auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
}

class Wrapper : public sitest::StoreFixture {
protected:
    // Once for the whole suite; the thread delivers the results that the tests wait for.
    static void SetUpTestSuite() { AppData::startEventThread(); }

    void SetUp() override {
        // Has to come first, since the local service whose address goes into the configuration
        // below belongs to the base fixture.
        StoreFixture::SetUp();
        zego_sim::reset();
        // Follows the reset. Simulated cycles and pictures then come only when a test calls
        // advance().
        zego_sim::useManualClock(true);
        saved_ = yalo::engineRoomConfig();
        yalo::RoomConfig& config = yalo::engineRoomConfig();
        config.apiServer = service->baseUrl();  // the play's stream-service request
        config.eventHandler = &events_;
        config.livePlayerCallback = &events_;
        config.extVideoRender = &frames_;
        config.videoProfile = yalo::VideoProfile_320_240p;
        config.bRecord = true;
        sdkUserRole = yalo::HOST;
        zegoAppId = "1234567";
        zegoSign = kSign;
        AppData::getInstance()->setPublishStreamId("");
        setAVEngineProvider([this] { return &engine_; });
        // Waits inside the wrapper return at once, which keeps the tests quick.
        setSleepForTesting([](int) {});
        // Yields no picture, so the external capture has nothing to send by itself.
        setFrameSource([] { return std::shared_ptr<yalo::VideoFrame>(); });
        // The success check of a play measures its 150 ms on this value and not on real time.
        ZegoPlayCallback::setClockForTesting([this] { return clockMs_.load(); });
    }
    void TearDown() override {
        // Release comes first, while the engine, the callbacks and the clocks it may still use are
        // in place.
        releaseZego();
        GetZegoExternalVideoCapture()->stop();
        // Let every success check finish before its clock goes.
        clockMs_ += 1000;
        // The checks read clockMs_ through the fixture, so none may be left running when the
        // fixture is destroyed.
        EXPECT_TRUE(waitUntil([] { return ZegoPlayCallback::pendingChecks() == 0; }));
        ZegoPlayCallback::setClockForTesting(nullptr);
        setAVEngineProvider(nullptr);
        setSleepForTesting(nullptr);
        setFrameSource(nullptr);
        // These callbacks hold the address of results_ and live in a singleton that survives the
        // test.
        AppData::getInstance()->releaseCallbacks();
        AppData::getInstance()->setRoomStateCallback(nullptr);
        setDotReporter(nullptr);
        zegoAppId.clear();
        zegoSign.clear();
        yalo::engineRoomConfig() = saved_;
        zego_sim::reset();
        // No line logged during a test may contain the sign. This applies to each test of the
        // fixture and has to run before the base fixture is torn down.
        for (const std::string& line : logs.lines()) EXPECT_EQ(std::string::npos, line.find(kSign)) << line;
        StoreFixture::TearDown();
    }

    // Initialises as HOST (unless set) and waits for the login's result.
    void login(bool useAvEngine = true) {
        // Armed before the start, because the answer can arrive on the event thread before
        // initZego returns.
        results_.armInit();
        initZego("/logs/ZegoLogs/", useAvEngine, 0);
        ASSERT_EQ(results_.next(), "init 0 success");
        ASSERT_TRUE(loggedIn.load());
    }
    // Plays |uid| without a window and takes its success report, 150 ms on.
    void playUntilSuccess(const std::string& uid) {
        results_.armSubscribe(uid);
        subscribeZego(uid, nullptr, yalo::LIVE, false);
        // The flush delivers the playing notification while the clock still stands. Moved earlier,
        // the clock would already include the 150 ms when the wait begins, and the success would
        // not come.
        zego_sim::flush();
        clockMs_ += 150;
        EXPECT_EQ(results_.next(), "subscribe " + uid + " 0 success");
    }
    // Moves both clocks by the same amount, so delayed play checks and simulator cycles stay in
    // step.
    void advance(int ms) {
        clockMs_ += ms;
        zego_sim::advanceClock(ms);
    }

    QuietEngine engine_;
    Results results_;
    RoomEvents events_;
    FrameSink frames_;
    yalo::RoomConfig saved_;
    // Atomic because the play checks read it on another thread while the test moves it.
    std::atomic<int64_t> clockMs_{1000};
};

TEST_F(Wrapper, InitialisesPerRoleInOrderAndLogsIn) {
    struct Case {
        int role;
        // 64 bits wide. The AUDIENCE row uses 5000000000, above 2^32 = 4294967296, and the number
        // must appear whole in the user and room names.
        uint64_t user;
        bool useAvEngine;
        // Matched with inOrder, so other calls may come between; a row lists just those that
        // matter for its role.
        std::vector<std::string> expected;
    };
    // The rows differ in names as well as in calls. HOST and MONITOR join room9 itself, WHITEBOARD
    // adds _wb to its user and room, and AUDIENCE logs in to a room named after its own user id.
    const Case cases[] = {
        {yalo::HOST, 77, true,
         {"SetUseTestEnv(0)", "SetLogDirAndSize(/logs/ZegoLogs/,20971520)", "SetConfig(room_retry_time=15)",
          "SetConfig(av_retry_time=15)", "SetVideoCaptureFactory(factory,0)", "SetUser(room9_77,room9_77)",
          "SetLivePublisherCallback(set)", "SetLivePlayerCallback(set)", "SetPlayQualityMonitorCycle(5000)",
          "SetPublishQualityMonitorCycle(3000)", "SetRoomCallback(set)", "SetSoundLevelCallback(set)",
          "SetSoundLevelMonitorCycle(1000)", "StartSoundLevelMonitor()", "SetVideoRenderType(4)",
          "SetVideoRenderCallback(set)", "zego_external_audio_device_enable(1)", "InitSDK(1234567,32)",
          "LoginRoom(room9,1,)", "SetVideoCaptureResolution(320,240,0)", "SetVideoEncodeResolution(320,240,0)",
          "SetVideoFPS(20,0)"}},
        {yalo::MONITOR, 77, false,
         {"SetLogDir()", "SetUser(room9_77,room9_77)", "SetPlayQualityMonitorCycle(3000)",
          "zego_external_audio_device_enable(1)", "InitSDK(1234567,32)", "LoginRoom(room9,1,)"}},
        {yalo::WHITEBOARD, 77, false,
         {"SetLogDirAndSize(/logs/ZegoLogs/,20971520)", "SetUser(room9_77_wb,room9_77_wb)",
          "SetPlayQualityMonitorCycle(5000)", "InitSDK(1234567,32)", "LoginRoom(room9_wb,1,)"}},
        {yalo::AUDIENCE, 5000000000ull, false,
         {"SetUser(room9_5000000000,room9_5000000000)", "InitSDK(1234567,32)", "LoginRoom(room9_5000000000,2,)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        sdkUserRole = c.role;
        sdkUserId = c.user;
        login(c.useAvEngine);
        const auto calls = zego_sim::calls();
        EXPECT_TRUE(inOrder(calls, c.expected));
        // The external audio device is switched on exactly once with the AV engine, and also for a
        // MONITOR without it. The other two rows must not touch it.
        EXPECT_EQ(count(calls, "zego_external_audio_device_enable"), int(c.useAvEngine || c.role == yalo::MONITOR));
        EXPECT_EQ(useAvEngine.load(), c.useAvEngine);
        // The release runs the same sequence for every role, even for those that set no preview or
        // sound level monitor. LogoutRoom must come before UnInitSDK.
        releaseZego();
        EXPECT_FALSE(loggedIn.load());
        EXPECT_TRUE(inOrder(zego_sim::calls(), {"SetPreviewView(null,0)", "StopSoundLevelMonitor()",
                                                "StopPublishing(0,(null),0)", "LogoutRoom()", "UnInitSDK()"}));
        // Empties the call list, so a match for the next role cannot come from this one. The
        // manual clock is then set again.
        zego_sim::reset();
        zego_sim::useManualClock(true);
    }
}

TEST_F(Wrapper, CaptureSizeFollowsTheVideoProfile) {
    // The text is width and height as they appear in the calls. Profiles 0 and 4 both lead to 320
    // x 240, and the capture and encode sizes are the same in each row.
    const std::pair<yalo::VideoProfile, std::string> cases[] = {
        {yalo::VideoProfile_Customize, "352,332"},
        {yalo::VideoProfile(0), "320,240"},
        {yalo::VideoProfile(4), "320,240"},
        {yalo::VideoProfile(7), "1280,720"},
    };
    for (const auto& c : cases) {
        yalo::engineRoomConfig().videoProfile = c.first;
        // The result is not awaited: login and size calls are expected to be made by the time
        // initZego returns.
        initZego("/logs/", false, 0);
        EXPECT_TRUE(inOrder(zego_sim::calls(), {"LoginRoom(room9,1,)", "SetVideoCaptureResolution(" + c.second + ",0)",
                                                "SetVideoEncodeResolution(" + c.second + ",0)"}))
            << c.second;
        releaseZego();
        zego_sim::reset();
    }
}

TEST_F(Wrapper, InitialisationFailures) {
    struct Case {
        const char* name;
        // Encoding 32 bytes gives 44 characters that end in one padding sign, so the row cut by
        // one character has 43. The 16-byte row is valid Base64 but decodes to the wrong length.
        std::string sign;
        std::function<void()> inject;
        std::string result;
        // A sign that cannot be used is reported before InitSDK is called. It gives the same text
        // as a refusal by the SDK, so this flag tells the two apart.
        bool initCalled;
    };
    const Case cases[] = {
        {"InitSDK refuses", kSign, [] { zego_sim::failInitSDK(true); }, "init -1 init sdk param fail", true},
        {"short sign", rtc::Base64::Encode(std::string(16, 'k')), [] {}, "init -1 init sdk param fail", false},
        {"sign without padding", kSign.substr(0, kSign.size() - 1), [] {}, "init -1 init sdk param fail", false},
        {"sign with a stray character", "*" + kSign, [] {}, "init -1 init sdk param fail", false},
        {"login error", kSign, [] { zego_sim::setLoginError(52); }, "init 52 init sdk fail", true},
        {"init error", kSign, [] { zego_sim::setInitError(7); }, "init 7 init sdk fail", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zego_sim::reset();
        // Set after the simulator's reset and before the start, since each row needs its own sign
        // and its own injected error.
        zegoSign = c.sign;
        c.inject();
        results_.armInit();
        initZego("/logs/", false, 0);
        EXPECT_EQ(results_.next(), c.result);
        const auto calls = zego_sim::calls();
        EXPECT_EQ(count(calls, "InitSDK("), int(c.initCalled));
        // Both kinds of parameter failure must still call UnInitSDK once and must not go on to a
        // login.
        if (c.result == "init -1 init sdk param fail") {
            EXPECT_EQ(count(calls, "UnInitSDK()"), 1);
            EXPECT_EQ(count(calls, "LoginRoom("), 0);
        }
        if (c.result != "init 7 init sdk fail") {  // the login goes on after an init error
            EXPECT_FALSE(loggedIn.load());
        }
        releaseZego();
    }
    // Decoding fails with an empty string, which callers can tell from a key by its length.
    EXPECT_TRUE(decodeSign("abc").empty());
    EXPECT_EQ(decodeSign(kSign), std::string(32, 'k'));
}

TEST_F(Wrapper, ApplicationIdThatIsNotANumberIsZero) {
    zegoAppId = "12ab";
    login(false);
    // The text starts with digits, yet the result is 0 and not 12: the number counts only if the
    // whole text is one. Initialisation still goes on and the login succeeds.
    EXPECT_EQ(count(zego_sim::calls(), "InitSDK(0,32)"), 1);
}

TEST_F(Wrapper, DispatcherReachesTheSdkOnlyWhileInitialised) {
    AppData* app = AppData::getInstance();
    // The dispatcher accepts the stream before any SDK exists and remembers it, so the same stream
    // is addressed once login() has run.
    app->addZegoPlayStream("55");
    app->activateAllZegoAudio(true);
    EXPECT_EQ(count(zego_sim::calls(), "Activate"), 0) << "nothing installed before the initialisation";

    StreamStatistics record, out;
    // The level is left unset on purpose, because a stored level would make the query to the SDK
    // unnecessary.
    record.fps = 15;  // a stored record without a level asks the SDK for one
    app->updateStreamState("58", &record, 1);
    app->setLocalStatistics(record);
    login();
    app->activateAllZegoAudio(true);
    app->activateAllZegoVideo(false);
    auto calls = zego_sim::calls();
    // The dispatcher's argument means mute while the SDK's means active, so true becomes 0 and
    // false becomes 1.
    EXPECT_TRUE(inOrder(calls, {"ActivateAudioPlayStream(room9_55,0)", "ActivateVideoPlayStream(room9_55,1,-1)"}));
    subscribeZego("58", nullptr, yalo::LIVE, false);
    // Taken before the two reads below. The remote and the local statistics each ask for one
    // level, hence queries + 2.
    const int queries = zego_sim::levelQueries();
    ASSERT_TRUE(app->getStatistics("58", &out));
    EXPECT_FLOAT_EQ(out.audioVol, 50.f) << "the level of the SDK's stream room9_58";
    ASSERT_TRUE(app->getLocalStatistics(out));
    EXPECT_EQ(zego_sim::levelQueries(), queries + 2);

    releaseZego();
    const int before = count(zego_sim::calls(), "Activate");
    app->activateAllZegoAudio(false);
    app->activateAllZegoVideo(true);
    // The stored record can still be read after the release; it is just no longer completed with a
    // level from the SDK.
    ASSERT_TRUE(app->getStatistics("58", &out));
    ASSERT_TRUE(app->getLocalStatistics(out));
    EXPECT_EQ(count(zego_sim::calls(), "Activate"), before);
    EXPECT_EQ(zego_sim::levelQueries(), queries + 2) << "no SDK call after the release";
    // The dispatcher is a singleton, so a stream left in it would receive the mute calls of later
    // tests.
    app->removeZegoPlayStream("55");
}

TEST_F(Wrapper, MutesOfRemoteStreamsOnlyInRtcModes) {
    login();
    AppData::getInstance()->addZegoPlayStream("55");
    const std::pair<yalo::RoomMode, bool> cases[] = {
        {yalo::RTC, true}, {yalo::RTC_RTMP, true}, {yalo::RTC_LIVE, false}, {yalo::RTMP, false}};
    for (const auto& c : cases) {
        // Clears the calls of the login or of the previous mode, because the list below is
        // compared as a whole and not with inOrder.
        zego_sim::reset();
        yalo::engineRoomConfig().roomMode = c.first;
        // One single-stream and one all-stream call each for audio and video, with opposite
        // values. With 55 as the only registered stream, the four calls give exactly four SDK
        // calls.
        muteRemoteAudio("55", true);
        muteRemoteVideo("55", false);
        muteAllRemoteAudio(false);
        muteAllRemoteVideo(true);
        const auto calls = zego_sim::calls();
        if (c.second)
            EXPECT_EQ(calls, (std::vector<std::string>{"ActivateAudioPlayStream(room9_55,0)",
                                                       "ActivateVideoPlayStream(room9_55,1,-1)",
                                                       "ActivateAudioPlayStream(room9_55,1)",
                                                       "ActivateVideoPlayStream(room9_55,0,-1)"}));
        else
            EXPECT_TRUE(calls.empty()) << c.first;
    }
    AppData::getInstance()->removeZegoPlayStream("55");
}

TEST_F(Wrapper, PublishResultsAndStreamIds) {
    results_.armPublish();
    // Before any initialisation: the caller still gets a result, code -1, and the SDK is not asked
    // to publish.
    publishZego(yalo::HOST, "");
    EXPECT_EQ(results_.next(), "publish -1 sdk not init succcess");
    EXPECT_EQ(count(zego_sim::calls(), "StartPublishing"), 0);

    login();
    // The SDK is ready here but refuses the stream, which is reported as -2 and so differs from
    // the state before initialisation.
    zego_sim::failStartPublishing(true);
    results_.armPublish();
    publishZego(yalo::HOST, "");
    EXPECT_EQ(results_.next(), "publish -2 publish zego failed");

    zego_sim::failStartPublishing(false);
    results_.armPublish();
    // A path is given, yet the role is not HOST, so the path alone must not start a recording.
    publishZego(yalo::AUDIENCE, "/tmp/never.flv");
    EXPECT_EQ(results_.next(), "publish 0 ");
    auto calls = zego_sim::calls();
    EXPECT_TRUE(inOrder(calls, {"SetMediaSideFlags(1,0,0,0,0)", "SetAudioBitrate(32000)", "SetVideoBitrate(300000,0)",
                                "StartPublishing(room9_77,room9_77,0,(null))", "zego_external_audio_device_start_capture(0)"}));
    EXPECT_EQ(count(calls, "StartRecord"), 0) << "only a HOST records";
    // The latency mode belongs to the external audio state, which is still off here and is
    // switched on for the last part.
    EXPECT_EQ(count(calls, "SetLatencyMode"), 0);

    stopPublishZego();
    EXPECT_TRUE(inOrder(zego_sim::calls(), {"StopPublishing(0,(null),0)", "StopRecord(0)",
                                            "zego_external_audio_device_stop_capture(0)"}));

    // A publish stream id set in the dispatcher takes the place of the user id, so the stream is
    // room9_p9 instead of room9_77.
    AppData::getInstance()->setPublishStreamId("p9");
    setExternalAudioState(true);
    results_.armPublish();
    publishZego(yalo::HOST, "");  // no path: no recording, the publish goes on
    EXPECT_EQ(results_.next(), "publish 0 ");
    calls = zego_sim::calls();
    EXPECT_TRUE(inOrder(calls, {"SetLatencyMode(2)", "StartPublishing(room9_p9,room9_p9,0,(null))"}));
    EXPECT_EQ(count(calls, "StartRecord"), 0);
    EXPECT_TRUE(logs.has("zego record path is null"));
    // This switch is not part of the saved configuration, so the test has to turn it off itself.
    setExternalAudioState(false);
}

TEST_F(Wrapper, RecorderErrorsStopTheRecording) {
    // Codes 1 to 4 stop the recording. 0, 5 and -1 lie just outside that range and must leave it
    // running.
    const std::pair<int, bool> cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {-1, false}};
    ZegoRecordCallBack callback;
    for (const auto& c : cases) {
        zego_sim::reset();
        // Called directly without a login; the simulator writes down the StopRecord call all the
        // same.
        callback.OnMediaRecord(c.first, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN, "/x.flv");
        EXPECT_EQ(count(zego_sim::calls(), "StopRecord(0)"), c.second) << c.first;
    }
    EXPECT_TRUE(logs.has("Record Error:write file failed"));
    EXPECT_TRUE(logs.has("OnMediaRecord"));
}

TEST_F(Wrapper, PlayReportsSuccessAfter150msAndFailuresAtOnce) {
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::Synthetic);
    login();
    // Success 150 ms after the playing notification, not before.
    results_.armSubscribe("55");
    subscribeZego("55", nullptr, yalo::LIVE, true);
    zego_sim::flush();
    EXPECT_TRUE(inOrder(zego_sim::calls(), {"EnableAGC(0)",
                                            "StartPlayingStream(room9_55,null,(null))", "EnableVideoRender(1,room9_55)",
                                            "zego_external_audio_device_start_render()"}));
    // One play makes one request to the stream service, not one per retry or per callback.
    EXPECT_EQ(service->requests("/s3/yrtc/edges").size(), 1u);
    // 140 ms is just short of the limit. The real wait of 80 ms lets the check run and find that
    // it is too early; 10 ms more reach exactly 150.
    clockMs_ += 140;
    EXPECT_TRUE(results_.empty(80));
    clockMs_ += 10;
    EXPECT_EQ(results_.next(), "subscribe 55 0 success");

    // A failure reports its code at once and tells the player; a later play
    // that succeeds reports its success although the failure left its record.
    unsubscribeZego("55");
    zego_sim::setPlayState(1003);
    results_.armSubscribe("55");
    subscribeZego("55", nullptr, yalo::LIVE, false);
    zego_sim::flush();
    // Comes without moving clockMs_, since failures do not wait for the 150 ms.
    EXPECT_EQ(results_.next(), "subscribe 55 1003 failed");
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"play 55 2"}));
    StreamStatistics stored;
    ASSERT_TRUE(AppData::getInstance()->getStatistics("55", &stored));
    // A failed play leaves a record with reporting off. The play below must not be silenced by
    // that old record.
    EXPECT_FALSE(stored.reportEnabled);

    unsubscribeZego("55");
    zego_sim::setPlayState(0);
    // Same user id with the failure record still stored, and the success is reported as usual.
    playUntilSuccess("55");

    // A failure that comes within the 150 ms wins over the success before it.
    results_.armSubscribe("55");
    ZegoPlayCallback direct;
    // The success starts a delayed check and the failure follows before the clock moves, so only
    // the failure may reach the caller.
    direct.OnPlayStateUpdate(0, "room9_55");
    direct.OnPlayStateUpdate(1004, "room9_55");
    EXPECT_EQ(results_.next(), "subscribe 55 1004 failed");
    // Armed again, so a late success would be seen. Once the clock has passed 150 ms and no check
    // is pending, an empty queue shows that the earlier success was dropped.
    results_.armSubscribe("55");
    clockMs_ += 150;
    EXPECT_TRUE(waitUntil([] { return ZegoPlayCallback::pendingChecks() == 0; }));
    EXPECT_TRUE(results_.empty());
}

TEST_F(Wrapper, PlayAsksTheStreamServiceAndGoesOnWhenItFails) {
    // Role, flag given to subscribeZego and the value expected in the request: retweet=1 needs
    // both a HOST and a true flag.
    const std::tuple<int, bool, const char*> cases[] = {
        {yalo::HOST, true, "retweet=1"}, {yalo::HOST, false, "retweet=0"}, {yalo::MONITOR, true, "retweet=0"}};
    for (const auto& c : cases) {
        sdkUserRole = std::get<0>(c);
        login();
        // The service keeps its requests over the loop, since only the simulator is reset. The
        // count before the play isolates the new one.
        const size_t before = service->requests("/s3/yrtc/edges").size();
        subscribeZego("55", nullptr, yalo::MEETING, std::get<1>(c));
        const auto requests = service->requests("/s3/yrtc/edges");
        ASSERT_EQ(requests.size(), before + 1);
        const std::string& uri = requests.back().uri;
        EXPECT_NE(uri.find(std::get<2>(c)), std::string::npos) << uri;
        EXPECT_NE(uri.find("streamName=room9_55"), std::string::npos) << uri;
        EXPECT_NE(uri.find("ssp=zego"), std::string::npos) << uri;
        EXPECT_NE(uri.find("mode=meeting"), std::string::npos) << uri;
        EXPECT_TRUE(logs.has("request ssp failed,streamid: 55")) << "the double knows no such stream";
        // The request has failed by now, and the play must have started exactly once regardless.
        EXPECT_EQ(count(zego_sim::calls(), "StartPlayingStream(room9_55,null,(null))"), 1);
        releaseZego();
        zego_sim::reset();
        zego_sim::useManualClock(true);
    }
}

TEST_F(Wrapper, FirstRenderedFrameReportsForTheHostOnly) {
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::Synthetic, "", 64, 48);
    // The same steps run for both roles, so the report at the end is the only difference expected.
    for (int role : {yalo::AUDIENCE, yalo::HOST}) {
        sdkUserRole = role;
        login();
        playUntilSuccess("55");
        // The success of the play has already been taken by playUntilSuccess, so anything that
        // arrives now comes from the first picture.
        results_.armSubscribe("55");
        advance(50);  // the first synthetic picture
        if (role == yalo::HOST)
            EXPECT_EQ(results_.next(), "subscribe 55 0 RenderRemoteVideoFirstFrame Callback, subscirbe success");
        else
            EXPECT_TRUE(results_.empty());
        // Both roles log the picture, which shows that an AUDIENCE gets the notification and
        // merely does not pass it on.
        EXPECT_TRUE(logs.has("ZegoPlayCallback::OnRenderRemoteVideoFirstFrame, streamId:room9_55"));
        releaseZego();
    }
}

TEST_F(Wrapper, PlayedPicturesReachTheWindowOrTheExternalRender) {
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::Synthetic, "", 64, 48);
    zego_sim::addRemoteUser("56", "room9_56", zego_sim::RemoteMedia::Synthetic, "", 64, 48);
    yalo::engineRoomConfig().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    login();
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(32, 24);
    ASSERT_NE(window, 0u);
    // 55 is played without a window and goes to the external render; 56 has a window, and its
    // video render is switched off with EnableVideoRender(0,...).
    subscribeZego("55", nullptr, yalo::LIVE, false);
    subscribeZego("56", platform_os::windowHandleToPointer(window), yalo::MEETING, false);
    EXPECT_TRUE(inOrder(zego_sim::calls(), {"StartPlayingStream(room9_56,view,(null))", "UpdatePlayView(view,room9_56)",
                                            "SetViewMode(1,room9_56)", "EnableVideoRender(0,room9_56)"}));
    // 250 ms at one picture per 50 ms, so each stream delivers five. Exact counts show that no
    // picture of 56 went to the render as well.
    for (int i = 0; i < 5; ++i) advance(50);
    {
        std::lock_guard<std::mutex> lock(frames_.m_);
        EXPECT_EQ(frames_.frames, 5);
        EXPECT_EQ(frames_.last, "55 64x48") << "the render names the user";
    }
    EXPECT_EQ(platform_os::offscreenWindowPresentCount(window), 5u);
    // Two effects are checked at once: pictures stop reaching the window after the unsubscribe,
    // and the window is no longer in use when it is destroyed.
    unsubscribeZego("56");
    advance(50);
    EXPECT_EQ(platform_os::offscreenWindowPresentCount(window), 5u);
    platform_os::destroyOffscreenWindow(window);
}

TEST_F(Wrapper, QualityReportsFillTheStatistics) {
    zego_sim::addRemoteUser("57", "room9_57", zego_sim::RemoteMedia::Synthetic);
    login();
    subscribeZego("57", nullptr, yalo::LIVE, false);
    // The local record is filled by the publish quality report, so a publish must run beside the
    // play.
    publishZego(yalo::AUDIENCE, "");
    zego_sim::flush();
    advance(3000);  // publish quality cycle
    StreamStatistics local;
    ASSERT_TRUE(AppData::getInstance()->getLocalStatistics(local));
    EXPECT_EQ(local.fps, 20);
    // In kilobits: the 300000 and 32000 set at publishing appear as 300 and 32.
    EXPECT_EQ(local.videoBitrate, 300);
    EXPECT_EQ(local.audioBitrate, 32);
    // -1 marks a value the report does not supply, which keeps it apart from a measured zero.
    EXPECT_EQ(local.audioPktLost, -1);
    EXPECT_EQ(local.sendAudioMediaFps, -1);
    EXPECT_EQ(local.audioJitter, -1);
    EXPECT_EQ(local.videoBreakRate, -1.0) << "not measured";
    EXPECT_EQ(local.audioBreakRate, -1.0) << "not measured";

    // Together with the 3000 ms above this makes 5000, the first play quality report.
    advance(2000);  // the play quality cycle of a HOST: 5000 ms
    StreamStatistics remote;
    ASSERT_TRUE(AppData::getInstance()->getStatistics("57", &remote));
    // A quality report turns on what a failed play leaves off in the stored record.
    EXPECT_TRUE(remote.reportEnabled);
    EXPECT_EQ(remote.fps, 20);
    EXPECT_EQ(remote.recvVideoMediaFps, 20);
    EXPECT_EQ(remote.recvVideoViewFps, 20);
    EXPECT_EQ(remote.videoBitrate, 300);
    EXPECT_EQ(remote.audioBitrate, 32);
    EXPECT_EQ(remote.rtt, 20);
    EXPECT_FLOAT_EQ(remote.audioVol, 50.f) << "the dispatcher asks the SDK for the stream's level";
    EXPECT_TRUE(logs.has("ZegoPlayCallback::OnPlayQualityUpdate,streamId:room9_57"));
}

TEST_F(Wrapper, QualityValuesOutOfRangeSaturate) {
    ZEGO::LIVEROOM::ZegoPlayQuality q;
    // Converting a double outside the range of int is undefined in C++, and so is converting NaN.
    // The values must therefore be limited first: 1e12 becomes INT32_MAX, -1e12 INT32_MIN and NaN
    // 0.
    q.fps = 1e12;
    q.vdecFps = -1e12;
    q.kbps = std::nan("");
    q.akbps = 31.9;
    // Needs no login. The user id 59 is taken from the stream name, and the record is stored under
    // it.
    ZegoPlayCallback().OnPlayQualityUpdate("room9_59", q);
    StreamStatistics out;
    ASSERT_TRUE(AppData::getInstance()->getStatistics("59", &out));
    EXPECT_EQ(out.fps, INT32_MAX);
    EXPECT_EQ(out.recvVideoMediaFps, INT32_MIN);
    EXPECT_EQ(out.videoBitrate, 0);
    EXPECT_EQ(out.audioBitrate, 31) << "truncated";
}

TEST_F(Wrapper, SoundLevelsAreLoggedEveryTenthReport) {
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::Synthetic);
    login();
    subscribeZego("55", nullptr, yalo::LIVE, false);
    zego_sim::flush();
    // Nine reports at one per second are collected without a line. The tenth writes them all.
    for (int i = 0; i < 9; ++i) advance(1000);
    EXPECT_FALSE(logs.has("pull stream id:room9_55"));
    advance(1000);
    // Builds the ten levels in the form they have in the log, so the line must contain every
    // report and not just the latest. Exactly one such line is allowed.
    EXPECT_EQ(logs.count("pull stream id:room9_55, sound level:" + [] {
                  std::string s;
                  for (int i = 0; i < 10; ++i) s += "(50.000000)";
                  return s;
              }()),
              1);
}

// The reports the media core sends, as the reporter receives them.
class Reports : public IDotReporter {
public:
    void sendDot(DotType type, uint64_t, uint64_t, int result, const DotStruct&, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_);
        // Keeps one type of report; others that the login or the room may send would upset the
        // exact counts.
        if (type == DOT_RTMP) seen_.push_back(std::to_string(result) + " " + text);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_);
        return std::move(seen_);
    }

private:
    std::mutex m_;
    std::vector<std::string> seen_;
};

TEST_F(Wrapper, RoomEventsPerRoomMode) {
    std::vector<std::string> heard;
    std::mutex m;
    // The engine's connection hook: every event heard, a type-15 report for a HOST.
    AppData::getInstance()->setRoomStateCallback([&](int code, std::string event, std::string room) {
        {
            // The lock covers just the list, so it is not held while the report is sent.
            std::lock_guard<std::mutex> lock(m);
            heard.push_back(std::to_string(code) + " " + event + " " + room);
        }
        if (sdkUserRole.load() == yalo::HOST) sendDotEvent(DOT_RTMP, 0, 0, code, DotStruct(), event);
    });
    Reports reports;
    setDotReporter(&reports);
    login();
    // Three events are raised in each mode. RTC turns them into three states, the other modes into
    // one, although the hook hears all three each time.
    const std::pair<yalo::RoomMode, std::vector<std::string>> cases[] = {
        {yalo::RTC, {"state 0", "state 1", "state 2"}},
        {yalo::RTC_LIVE, {"state 0"}},
        {yalo::RTC_RTMP, {"state 0"}},
        {yalo::RTMP, {"state 0"}},
    };
    for (const auto& c : cases) {
        yalo::engineRoomConfig().roomMode = c.first;
        zego_sim::raiseRoomEvent(zego_sim::RoomEvent::TempBroken, 11);
        zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Reconnect, 12);
        zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Disconnect, 13);
        zego_sim::flush();
        // Taking the events also empties the list for the next mode.
        EXPECT_EQ(events_.take(), c.second) << c.first;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Four modes with three events each. The first three belong to RTC and show code, name and
        // room in the order raised.
        ASSERT_EQ(heard.size(), 12u);
        EXPECT_EQ(heard[0], "11 zegoTempBroken room9");
        EXPECT_EQ(heard[1], "12 zegoReconnect room9");
        EXPECT_EQ(heard[2], "13 zegoDisconnect room9");
    }
    const auto reported = reports.take();
    // As HOST, each event heard also gives one report, so the count matches the twelve above.
    ASSERT_EQ(reported.size(), 12u);
    EXPECT_EQ(reported[2], "13 zegoDisconnect");
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::KickOut, 63);
    zego_sim::flush();
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"kickout 63 room9"}));

    sdkUserRole = yalo::AUDIENCE;  // other roles report nothing
    // The hook still hears this event, but its role check stops the report.
    zego_sim::raiseRoomEvent(zego_sim::RoomEvent::Disconnect, 14);
    zego_sim::flush();
    EXPECT_TRUE(reports.take().empty());
    // reports is a local object, so the global pointer to it is cleared before the function ends.
    setDotReporter(nullptr);
}

TEST_F(Wrapper, RemoteUsersRaiseTheRoomNotifications) {
    // In the room before the login, so it is counted in the login's stream list. 55 joins
    // afterwards and appears as an update instead.
    zego_sim::addRemoteUser("54", "room9_54", zego_sim::RemoteMedia::Synthetic);
    login();
    EXPECT_TRUE(logs.has("ZegoRoomCallback::OnLoginRoom,errorCode:0,roomId:room9,streamCount:1"));
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::LoopBack, "{\"cam\":1}");
    zego_sim::setRemoteExtraInfo("room9_55", "{\"cam\":0}");
    zego_sim::sendRemoteCustomCommand("55", "Ann", "hello");
    zego_sim::removeRemoteUser("room9_55");
    zego_sim::flush();
    // Positions in the log. Strictly rising numbers that start at 0 or above prove both that all
    // four lines exist and that they came in this order.
    const int added = logs.find("zego OnStreamUpdated,type:2001,roomId:room9,streamCount:1");
    const int extra = logs.find("zego OnStreamExtraInfoUpdated roomId:room9,stream count:1");
    const int command = logs.find("zego OnRecvCustomCommand roomId:room9,fromUserId:55,fromUserName:Ann,msg:hello");
    const int removed = logs.find("zego OnStreamUpdated,type:2002,roomId:room9,streamCount:1");
    EXPECT_GE(added, 0);
    EXPECT_GT(extra, added);
    EXPECT_GT(command, extra);
    EXPECT_GT(removed, command);
}

// The receiver of the ZEGO side-information callback is bound once per
// process, so it lives as long as the process.
MediaInfoReceiver* processReceiver() {
    // Allocated once and not deleted, so the callback bound to it has a valid target until the
    // process ends.
    static MediaInfoReceiver* receiver = new MediaInfoReceiver();
    return receiver;
}

TEST_F(Wrapper, SideInformationOfARemotePublisherReachesTheRoomInOrder) {
    MediaInfoReceiver* receiver = processReceiver();
    receiver->start([](int, std::string) {});
    // The first binding stays. The null call that follows must not remove it, or the messages
    // below would not arrive.
    setMediaInfoReceiver(receiver);
    setMediaInfoReceiver(nullptr);  // later calls change nothing
    zego_sim::addRemoteUser("55", "room9_55", zego_sim::RemoteMedia::Synthetic);
    login();
    subscribeZego("55", nullptr, yalo::LIVE, false);
    zego_sim::flush();

    for (uint32_t id = 1; id <= 3; ++id) {
        std::string packet;
        const std::string text = "msg" + std::to_string(id);
        // Numbers the records 1 to 3; these ids are what the handler reports and what the order is
        // checked against.
        yalo::sideinfo::appendDataRecord(packet, id, text.data(), text.size(), false);
        EXPECT_TRUE(zego_sim::sendRemoteSideInfo("room9_55", std::vector<uint8_t>(packet.begin(), packet.end())));
    }
    // Two packets that carry no message: one ends after four bytes, the other has 0x03EA = 1002,
    // the type named in the log. Each must leave a log line and not add an event.
    EXPECT_TRUE(zego_sim::sendRemoteSideInfo("room9_55", {0x00, 0x00, 0x03, 0xE9}, true));
    EXPECT_TRUE(zego_sim::sendRemoteSideInfo("room9_55", {0x00, 0x00, 0x03, 0xEA, 0x01}, true));
    zego_sim::flush();
    // Messages arrive on another thread, so the test waits for all three before it reads the list.
    ASSERT_TRUE(waitUntil([&] { return events_.ids().size() == 3; }));
    EXPECT_EQ(events_.ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(events_.received()[0].data, "msg1");
    EXPECT_EQ(events_.received()[2].user, "55");
    EXPECT_TRUE(logs.has("media side info len is not correctly"));
    EXPECT_TRUE(logs.has("can not parse this meiainfo type:1002"));
    // The receiver outlives this test and would otherwise go on working after the fixture and its
    // event handler are gone.
    receiver->stop();
}

// In a ZEGO room (room mode RTC or RTC_RTMP) a sender without another
// carrier hands its packets to the ZEGO SDK: the players of the published
// stream get every message once and in order. In the other modes nothing
// reaches the SDK.
TEST_F(Wrapper, SideInformationOfTheLocalPublisherGoesThroughTheSdk) {
    const struct {
        yalo::RoomMode mode;
        bool carried;
    } cases[] = {{yalo::RTC, true}, {yalo::RTC_RTMP, true}, {yalo::RTC_LIVE, false}};
    MediaInfoReceiver* receiver = processReceiver();
    setMediaInfoReceiver(receiver);
    for (const auto& c : cases) {
        SCOPED_TRACE(yalo::roomModeToString(c.mode));
        yalo::engineRoomConfig().roomMode = c.mode;
        // The handler keeps messages over the loop, so the count for this mode has to start at
        // zero.
        events_.infos.clear();
        receiver->start([](int, std::string) {});
        login();
        results_.armPublish();
        publishZego(yalo::HOST, "");
        ASSERT_EQ(results_.next(), "publish 0 ");
        // The room's player of that stream (here the publisher itself, looped back).
        subscribeZego("77", nullptr, yalo::LIVE, false);
        zego_sim::flush();

        MediaInfoSender sender(clock.clock());
        // Equals the 20 ms that run() advances, so each round passes one pause after a failed
        // send.
        sender.setFailurePause(20);
        ASSERT_TRUE(sender.start(false));
        std::vector<std::string> sent;
        for (int i = 0; i < 5; ++i) {
            sent.push_back("zego-msg-" + std::to_string(i));
            sender.sendMediaSideInfo(reinterpret_cast<const unsigned char*>(sent.back().data()),
                                     int(sent.back().size()));
        }
        // One round: move the sender's clock, let the simulator deliver, and leave the other
        // threads 2 ms of real time.
        auto run = [&] {
            clock.advance(20);
            zego_sim::flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        // The queue must drain in every mode, including the one in which nothing is handed to the
        // SDK.
        ASSERT_TRUE(waitUntil([&] {
            run();
            return sender.getSendDataListSize() == 0;
        }));
        if (c.carried) {
            ASSERT_TRUE(waitUntil([&] {
                run();
                return events_.received().size() >= sent.size();
            })) << events_.received().size();
            // Twenty more rounds give repeated packets time to arrive. If they were not dropped,
            // the exact size check below would fail.
            for (int i = 0; i < 20; ++i) run();  // repeats in band arrive too, and are dropped
            const auto got = events_.received();
            ASSERT_EQ(got.size(), sent.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].data, sent[i]) << i;
                if (i > 0) {
                    // Ids rise by one without gaps, which shows that no message was lost or
                    // delivered twice.
                    EXPECT_EQ(got[i].id, got[i - 1].id + 1);
                }
            }
            EXPECT_GT(count(zego_sim::calls(), "SendMediaSideInfo"), 0);
        } else {
            // The same extra time is given here, so a late call to the SDK would still be caught.
            for (int i = 0; i < 20; ++i) run();
            EXPECT_EQ(count(zego_sim::calls(), "SendMediaSideInfo"), 0);
        }
        // The sender stops first, while the stream it sends on still exists, and the receiver
        // before the room is released.
        sender.stop();
        receiver->stop();
        stopPublishZego();
        releaseZego();
        zego_sim::reset();
    }
}

TEST_F(Wrapper, StreamThatStopsDeliveringIsNoLongerPlayed) {
    login();
    subscribeZego("61", nullptr, yalo::LIVE, false);
    zego_sim::flush();
    // A default record with no measured values, as if the stream delivered nothing.
    StreamStatistics empty;
    // A fresh copy for each round, since updateStreamState gets a pointer and may change the
    // record.
    for (int i = 0; i < 4; ++i) {
        StreamStatistics r = empty;
        AppData::getInstance()->updateStreamState("61", &r, 1);
    }
    // Exactly one stop for the four empty reports, so the stream is not stopped again by each
    // further one.
    EXPECT_EQ(count(zego_sim::calls(), "StopPlayingStream(room9_61)"), 1);
    EXPECT_TRUE(logs.has("stream state change, code: -1"));
}

}  // namespace
