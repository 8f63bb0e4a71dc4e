// The result dispatcher and the statistics and state store.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <json/json.h>

#include <atomic>
#include <sstream>

#include "DotPoint.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "log_capture.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#include "sdk_globals.h"
#include "ytesting/api_server_double.h"
#include "ytesting/service_double.h"

namespace {

// One report reduced to the members the tests compare. text holds the report's rtcHost, or its url
// when there is no rtcHost, and stays empty when neither is present.
struct Dot {
    DotType type;
    uint64_t start, end;
    int result;
    DotStruct payload;
    std::string text;
};

// The reports the media core's reporter built, in the order it built them
// (read back from its "sendJson:" log lines), once each has reached the
// report route of the service double. Every statistics sample leaves at
// once: each reading of the reporter's clock moves it on by a minute.
class ReportLog {
public:
    // The log capture is a member, so it is already in place when this body runs. The service
    // starts first, so that init() works with an address that is being served.
    ReportLog() {
        service_.start();
        yalo::engineRoomConfig().dotHttpServer = service_.baseUrl();
        DotEnvironment env = DotEnvironment::system();
        // The lambda returns the advanced value: 60000 on the first reading, 120000 on the second.
        // It holds `this`, so it must be taken out of the reporter before this object goes away.
        env.monotonicMs = [this] { return tick_ += 60000; };
        env.netType = [] { return std::string("Ethernet"); };
        DotPoint::getInstance()->setEnvironment(env);
        DotPoint::getInstance()->init();
    }
    ~ReportLog() {
        // The order matters. release() ends the reporter's threads, which may call the clock
        // lambda; then the environment can be replaced, and the service stops last, when nothing
        // sends to it any more.
        DotPoint::getInstance()->release();
        DotPoint::getInstance()->setEnvironment(DotEnvironment::system());
        service_.stop();
    }
    std::vector<Dot> dots() {
        EXPECT_TRUE(DotPoint::getInstance()->waitIdle(10000));
        std::vector<Dot> out;
        for (const auto& line : log_.lines()) {
            const size_t at = line.find("sendJson:");
            if (at == std::string::npos) continue;
            Json::Value r;
            // 9 is the length of "sendJson:", so the stream starts at the opening brace of the
            // report.
            std::istringstream in(line.substr(at + 9));
            in >> r;
            // A const reference makes jsoncpp's operator[] return null for an absent member
            // instead of adding it. Null then reads as "" or 0, so a report without timeStatistics
            // simply gives firstRtpElapsed 0.
            const Json::Value& mes = r["mes"];
            Dot d{static_cast<DotType>(r["action"].asInt()), r["startTime"].asUInt64(), r["endTime"].asUInt64(),
                  r["result"].asInt(), DotStruct(), ""};
            // An init report has no "mes". Its payload keeps the defaults of DotStruct, which is
            // why the tests expect stream id "0" for it.
            if (mes.isObject()) {
                if (mes.isMember("streamId")) d.payload.streamId = mes["streamId"].asString();
                d.payload.linkMicId = mes["linkMicId"].asString();
                d.payload.timing.firstRtpElapsed = mes["timeStatistics"][0]["firstRtpElapsed"].asInt();
                d.text = mes.isMember("rtcHost") ? mes["rtcHost"].asString() : mes["url"].asString();
            }
            out.push_back(d);
        }
        // Ties the log to the network: each logged report must have arrived exactly once, so a
        // repeated or missing request fails here. After clear() the log starts again but the
        // service's counter does not. With 5 reports before the clear and 1 after it, 1 + 5 must
        // equal 6.
        EXPECT_EQ(out.size() + skipped_, service_.requestCount("/moss-lantern/publish/add"));
        return out;
    }
    void clear() {
        // Called for its wait: no report may still be on its way when the baseline is read, or it
        // would be counted on one side only.
        dots();
        skipped_ = service_.requestCount("/moss-lantern/publish/add");
        log_.clear();
    }

private:
    // Declared before api_, which is built on it and must be destroyed first.
    ytesting::ServiceDouble service_{ytesting::ServiceDouble::Options{false, 0, 0, 16, {}}};
    ytesting::ApiServerDouble api_{service_};
    std::atomic<uint32_t> tick_{0};
    size_t skipped_ = 0;
    LogCapture log_;
};

// Writes each call down as text, for example "size:u5:640x360", so that comparing one vector
// checks the values, the order and the number of calls. It has no lock: a test reads it after
// drain(), or when the calls were made on its own thread.
struct Player : yalo::LivePlayerCallback {
    std::vector<std::string> calls;
    void onVideoSizeChanged(const char* uid, int w, int h) override {
        calls.push_back(std::string("size:") + uid + ":" + std::to_string(w) + "x" + std::to_string(h));
    }
    void onVideoDataStatus(const char* uid, bool hasData) override {
        calls.push_back(std::string("data:") + uid + ":" + (hasData ? "1" : "0"));
    }
    void onPlayStateChange(const char* uid, int state) override {
        calls.push_back(std::string("state:") + uid + ":" + std::to_string(state));
    }
};

// Waits until everything posted to the event thread so far has run.
void drain() {
    rtc::Thread* t = AppData::eventThread();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Relies on the event thread running its tasks in the order they were posted: once this marker
    // has run, so has everything before it.
    postIntCallbackToEventThread(
        [&](int, int) {
            // Notifying under the lock keeps the waiter from returning, and destroying cv, before
            // notify_all() has finished.
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        },
        0, 0);
    // Without an event thread there is nothing to wait for. Otherwise the wait ends after 5
    // seconds at the latest, so a stuck thread shows up as failed expectations rather than a hung
    // test.
    if (!t) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
}

std::thread::id eventThreadId() {
    // Invoke runs the lambda on the event thread and blocks for its result. The thread must
    // already be started, because the pointer is not checked.
    return AppData::eventThread()->Invoke<std::thread::id>(RTC_FROM_HERE, [] { return std::this_thread::get_id(); });
}

}  // namespace

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = AppData::getInstance();
        // AppData is a singleton, and callbacks left by an earlier test would refer to that test's
        // dead local variables.
        app_->releaseCallbacks();
    }
    void TearDown() override {
        AppData::stopEventThread();
        // The player is a local variable of the test that set it, so the global pointer must not
        // outlast the test.
        yalo::engineRoomConfig().livePlayerCallback = nullptr;
    }
    ReportLog reporter_;
    AppData* app_ = nullptr;
    LogCapture log_;
};

TEST_F(Dispatcher, ResultsBeforeTheEventThreadAreDroppedExceptUnpublish) {
    // The singleton may still have a thread from elsewhere in the process; this test needs the
    // state without one.
    AppData::stopEventThread();
    int calls = 0;
    std::thread::id unpublishThread;
    app_->setInitSdkCallback([&](int, std::string) { ++calls; });
    app_->setPublishCallback([&](int, std::string) { ++calls; });
    app_->setUnPublishCallback([&](int, std::string) { unpublishThread = std::this_thread::get_id(); });
    app_->onInitSdkResult(0, "ok");
    app_->onPublishResult(0, "ok");
    app_->onPreviewResult(0, "ok");
    app_->onSubscribeResult(0, "ok", "u1");
    // Each dropped result leaves a log line, calls no callback and sends no report.
    EXPECT_EQ(1, log_.count("AppData::onPublishResult eventInvoker is null"));
    EXPECT_EQ(1, log_.count("AppData::onInitSdkResult eventInvoker is null"));
    EXPECT_TRUE(reporter_.dots().empty());
    app_->onUnPublishResult(0, "success");
    // Unpublish is the exception: with no event thread its callback runs directly on the caller's
    // thread, and the report is sent as usual.
    EXPECT_EQ(std::this_thread::get_id(), unpublishThread);
    ASSERT_EQ(1u, reporter_.dots().size());
    EXPECT_EQ(DOT_UNPUBLISH, reporter_.dots()[0].type);
    // The publish callback stayed in its slot and is called once the thread exists.
    AppData::startEventThread();
    app_->onPublishResult(3, "late");
    drain();
    // Exactly one call: the late publish result. The init callback shares the counter, so this
    // also shows that the dropped init result was not kept for delivery after the thread started.
    EXPECT_EQ(1, calls);
}

TEST_F(Dispatcher, ResultsReachCallbacksOnceOnTheEventThread) {
    AppData::startEventThread();
    // The second start must change nothing but the log.
    AppData::startEventThread();
    EXPECT_EQ(1, log_.count("work thread is already start"));
    const std::thread::id eventId = eventThreadId();
    sdkUserId = 77;
    AppData::setInitStartTime(11);
    AppData::setPublishStartTime(22);
    std::vector<std::string> got;
    std::vector<std::thread::id> threads;
    std::mutex m;
    auto record = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(what);
        threads.push_back(std::this_thread::get_id());
    };
    app_->setInitSdkCallback([&](int c, std::string msg) { record("init:" + std::to_string(c) + msg); });
    app_->setPreviewCallback([&](int c, std::string) { record("preview:" + std::to_string(c)); });
    app_->setPublishCallback([&](int, std::string) { record("publish:first"); });
    // Replaces the callback set one line earlier, so "publish:first" must not appear in the
    // expected list.
    app_->setPublishCallback([&](int c, std::string) { record("publish:" + std::to_string(c)); });
    app_->setSubscribeCallback("u1", [&](int c, std::string, std::string uid) { record("sub:" + uid + std::to_string(c)); });
    app_->captureCallbackResult(0, "/tmp/a.jpg", [&](int, std::string f) { record("capture:" + f); });
    app_->captureCallbackResult(0, "/tmp/b.jpg", nullptr);
    postIntCallbackToEventThread([&](int a, int b) { record("int:" + std::to_string(a + b)); }, 2, 3);
    app_->onInitSdkResult(0, "ok");
    // A callback is used up by its first result. This one finds an empty slot: it reaches nobody,
    // but it is still reported.
    app_->onInitSdkResult(0, "again");
    app_->onPreviewResult(-5, "x");
    app_->onPublishResult(1, "p");
    app_->onPublishResult(2, "p");
    app_->onSubscribeResult(4, "s", "u1");
    app_->onSubscribeResult(5, "s", "u1");
    app_->onSubscribeResult(6, "s", "nobody");
    // drain() also makes it correct to read `got` below without the lock, since its own mutex
    // orders these reads after the event thread's writes.
    drain();
    // The order is the order of posting. The capture with a null callback, the repeated init,
    // publish and subscribe results, and the result for "nobody" leave no entry.
    std::vector<std::string> expected = {"capture:/tmp/a.jpg", "int:5", "init:0ok", "preview:-5", "publish:1", "sub:u14"};
    EXPECT_EQ(expected, got);
    for (const auto& id : threads) EXPECT_EQ(eventId, id);
    EXPECT_EQ(1, log_.count("AppData::onPublishResult eventInvoker publishCallback failed"));
    auto dots = reporter_.dots();
    // Seven reports: two init, two publish and three subscribe results, delivered or not. Preview,
    // capture and the posted integers are not reported.
    ASSERT_EQ(7u, dots.size());
    EXPECT_EQ(DOT_INIT, dots[0].type);
    EXPECT_EQ(11u, dots[0].start);
    EXPECT_EQ("", dots[0].text);
    EXPECT_EQ("0", dots[0].payload.streamId);
    EXPECT_EQ(DOT_PUBLISH, dots[2].type);
    EXPECT_EQ(22u, dots[2].start);
    // A publish report names the stream by the user id set above, while a subscribe report uses
    // the uid passed with the result.
    EXPECT_EQ("77", dots[2].payload.streamId);
    EXPECT_EQ("p", dots[2].text);
    EXPECT_EQ(DOT_SUBSCRIBE, dots[4].type);
    EXPECT_EQ("u1", dots[4].payload.streamId);
    // No start was recorded for "u1", so the report's start time equals its end time.
    EXPECT_EQ(dots[4].start, dots[4].end);
    EXPECT_EQ("nobody", dots[6].payload.streamId);
}

TEST_F(Dispatcher, LinkMicRecordSendsOneLinkMicReport) {
    AppData::startEventThread();
    DotStruct rec;
    rec.streamId = "u2";
    rec.linkMicId = "lm";
    rec.linkMicAction = 6;
    rec.linkMicStartTime = 1234;
    AppData::setSubscribeStartRecord("u2", rec);
    app_->onSubscribeResult(0, "ok", "u2");
    app_->onSubscribeResult(0, "ok", "u2");
    drain();
    auto dots = reporter_.dots();
    // Two results give two reports, not three. The first is reported as a link-mic event, with the
    // record's own start time, in place of a subscribe report; the second is an ordinary
    // subscribe.
    ASSERT_EQ(2u, dots.size());
    EXPECT_EQ(DOT_LINK_MIC, dots[0].type);
    EXPECT_EQ(1234u, dots[0].start);
    EXPECT_EQ("lm", dots[0].payload.linkMicId);
    EXPECT_EQ(DOT_SUBSCRIBE, dots[1].type);
}

TEST_F(Dispatcher, CallbackSetDuringDeliveryIsKeptAndReleaseClearsSlots) {
    AppData::startEventThread();
    int second = 0;
    // A publish callback that registers the next one (a retry): the newer
    // callback must survive the delivery of the older one.
    app_->setPublishCallback([&](int, std::string) { app_->setPublishCallback([&](int, std::string) { ++second; }); });
    // Delivering "1" runs the outer callback, which registers the inner one. If the slot were
    // emptied after the call instead of before it, the inner callback would be wiped out and
    // `second` would stay 0.
    app_->onPublishResult(0, "1");
    drain();
    app_->onPublishResult(0, "2");
    drain();
    EXPECT_EQ(1, second);
    // Released: later results reach nobody.
    int late = 0;
    app_->setInitSdkCallback([&](int, std::string) { ++late; });
    app_->setPreviewCallback([&](int, std::string) { ++late; });
    app_->setPublishCallback([&](int, std::string) { ++late; });
    app_->setUnPublishCallback([&](int, std::string) { ++late; });
    app_->setSubscribeCallback("u3", [&](int, std::string, std::string) { ++late; });
    // Subscribe registrations go through the event thread, so this makes sure "u3" is in place
    // before the release has to remove it.
    drain();
    EXPECT_TRUE(static_cast<bool>(app_->getSubscribeCallback("u3")));
    app_->releaseCallbacks();
    EXPECT_FALSE(static_cast<bool>(app_->getSubscribeCallback("u3")));
    app_->onInitSdkResult(0, "");
    app_->onPreviewResult(0, "");
    app_->onPublishResult(0, "");
    // Unpublish is included although the event thread runs: its slot must be cleared like the
    // others.
    app_->onUnPublishResult(0, "");
    app_->onSubscribeResult(0, "", "u3");
    drain();
    EXPECT_EQ(0, late);
    // An empty registration clears the entry.
    app_->setSubscribeCallback("u4", [&](int, std::string, std::string) { ++late; });
    app_->setSubscribeCallback("u4", nullptr);
    app_->onSubscribeResult(0, "", "u4");
    drain();
    EXPECT_EQ(0, late);
}

TEST_F(Dispatcher, SubscribeLookupSeesTheRegistrationsPostedBeforeIt) {
    AppData::startEventThread();
    int calls = 0;
    // With the event thread busy, a lookup queued behind a registration (or
    // its removal) answers after it, not from the state before it.
    for (int round = 0; round < 3; ++round) {
        // Keeps the event thread busy for 30 ms, so the registration is still waiting when the
        // lookup is made. A lookup that read the map directly would miss it in the first round and
        // find the old entry after the removal.
        postIntCallbackToEventThread([](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }, 0, 0);
        app_->setSubscribeCallback("u5", [&](int, std::string, std::string) { ++calls; });
        EXPECT_TRUE(static_cast<bool>(app_->getSubscribeCallback("u5"))) << round;
        postIntCallbackToEventThread([](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }, 0, 0);
        app_->setSubscribeCallback("u5", nullptr);
        EXPECT_FALSE(static_cast<bool>(app_->getSubscribeCallback("u5"))) << round;
    }
    // Looking a callback up must not call it.
    EXPECT_EQ(0, calls);
}

TEST_F(Dispatcher, PlayerSizeChangeOnTheEventThread) {
    AppData::startEventThread();
    app_->playerCallbackResult("u5", 640, 360);  // no player: nothing
    drain();
    // The log line belongs to a real delivery, so its absence shows that the call ended at the
    // missing player.
    EXPECT_EQ(0, log_.count("AppData::onVideoSizeChanged"));
    Player player;
    yalo::engineRoomConfig().livePlayerCallback = &player;
    app_->playerCallbackResult("u5", 640, 360);
    drain();
    EXPECT_EQ(std::vector<std::string>{"size:u5:640x360"}, player.calls);
}

// These tests start no event thread and read the recorded calls without drain(). They rely on
// updateStreamState making its callbacks before it returns.
class StateStore : public Dispatcher {};

TEST_F(StateStore, MediaStateMachineForZegoAndRtc) {
    Player player;
    yalo::engineRoomConfig().livePlayerCallback = &player;
    std::vector<std::string> listener;
    bool storeReadable = false;
    app_->setStreamStateListener([&](int code, std::string msg, std::string uid) {
        listener.push_back(std::to_string(code) + msg + uid);
        // The listener may read the store (from any thread) while it runs.
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> read = result->get_future();
        // The store is read from a second thread while the listener runs. If the store's lock were
        // held during the call, the read would block and the wait would end after 2 seconds with
        // false, instead of hanging the test. The promise is shared because the detached thread
        // may outlive this lambda.
        std::thread([app = app_, uid, result] {
            StreamStatistics s;
            result->set_value(app->getStatistics(uid, &s));
        }).detach();
        storeReadable = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready && read.get();
    });
    DotStruct rec;
    rec.linkMicStartTime = 555;
    AppData::setSubscribeStartRecord("z1", rec);
    StreamStatistics empty;
    std::vector<int> states;
    for (int i = 0; i < 4; ++i) {
        StreamStatistics s;  // a fresh record without data each time
        // With a new record each time, the count of empty reports can only come from the store,
        // which writes it back into the caller's record. It climbs 1, 2, 3 and stays at 3.
        app_->updateStreamState("z1", &s, 1);
        states.push_back(s.videoDataState);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 3}), states);
    // Four empty reports give one "no data" call and one state change, not one for each report.
    EXPECT_EQ((std::vector<std::string>{"data:z1:0", "state:z1:2"}), player.calls);
    // Code, message and uid joined without a separator.
    EXPECT_EQ(std::vector<std::string>{"-1stream diconnectz1"}, listener);
    EXPECT_TRUE(storeReadable);
    bool disconnect = false;
    for (const auto& d : reporter_.dots()) {
        if (d.type == DOT_RTMP) {
            disconnect = true;
            // The disconnect report takes its start time from the subscribe record set above,
            // although that record has no link-mic id.
            EXPECT_EQ(555u, d.start);
            EXPECT_EQ(-1, d.result);
        }
    }
    EXPECT_TRUE(disconnect);
    DotStruct still;
    EXPECT_TRUE(AppData::getSubscribeStartRecord("z1", still));  // the map is not changed
    StreamStatistics data;
    data.fps = 15;
    app_->updateStreamState("z1", &data, 1);
    EXPECT_EQ("data:z1:1", player.calls.back());
    app_->updateStreamState("z1", &data, 1);
    // Two calls from the silent phase and one from the return of data. A second report with data
    // adds none.
    EXPECT_EQ(3u, player.calls.size());  // data while at 0: nothing more

    // RTC back end: only the data status, once each way.
    player.calls.clear();
    listener.clear();
    StreamStatistics reused;  // one record reused by the caller for every report
    // The third argument selects the back end. With 2 the player gets the data status but no state
    // change, and the listener is not called.
    for (int i = 0; i < 3; ++i) app_->updateStreamState("r1", &reused, 2);
    EXPECT_EQ(3, reused.videoDataState);
    reused.audioBitrate = 32;
    app_->updateStreamState("r1", &reused, 2);
    EXPECT_EQ(0, reused.videoDataState);
    // Back to no data. Three empty reports in a row again give a single "data:r1:0".
    reused.audioBitrate = 0;
    app_->updateStreamState("r1", &reused, 2);
    app_->updateStreamState("r1", &reused, 2);
    app_->updateStreamState("r1", &reused, 2);
    // Video bitrate alone counts as data, as audio bitrate did above and fps did for "z1".
    reused.videoBitrate = 300;
    app_->updateStreamState("r1", &reused, 2);
    EXPECT_EQ((std::vector<std::string>{"data:r1:0", "data:r1:1", "data:r1:0", "data:r1:1"}), player.calls);
    EXPECT_TRUE(listener.empty());
    StreamStatistics out;
    ASSERT_TRUE(app_->getStatistics("r1", &out));
    EXPECT_EQ(300, out.videoBitrate);
    EXPECT_EQ(0, out.videoDataState);
}

TEST_F(StateStore, ReportsLevelsZegoListAndStreamInts) {
    reporter_.clear();
    StreamStatistics s;
    s.fps = 10;
    s.reportEnabled = false;
    // Not reported because the record has reporting switched off; the next update is held back by
    // the monitor role alone. Both are still stored.
    app_->updateStreamState("q1", &s, 3);
    sdkUserRole = 2;
    s.reportEnabled = true;
    app_->updateStreamState("q1", &s, 3);
    sdkUserRole = 0;
    EXPECT_TRUE(reporter_.dots().empty());
    app_->updateStreamState("q1", &s, 3);
    ASSERT_EQ(1u, reporter_.dots().size());
    EXPECT_EQ(DOT_STATISTICS, reporter_.dots()[0].type);
    EXPECT_EQ("q1", reporter_.dots()[0].payload.streamId);

    std::vector<std::string> activated;
    ZegoPlayControl zego;
    // Three different levels, 0.25 from capture, 0.75 from playback and 0.5 stored, show below
    // which source each getter used.
    zego.captureSoundLevel = [] { return 0.25f; };
    zego.soundLevel = [](const std::string&) { return 0.75f; };
    zego.activateAudio = [&](const std::string& id, bool on) {
        activated.push_back("a:" + id + (on ? "1" : "0"));
        return 0;
    };
    zego.activateVideo = [&](const std::string& id, bool on) {
        activated.push_back("v:" + id + (on ? "1" : "0"));
        return 0;
    };
    app_->setZegoPlayControl(zego);
    StreamStatistics out;
    ASSERT_TRUE(app_->getStatistics("q1", &out));
    // No level was stored for "q1", so the live playback level is filled in. Once 0.5 is stored,
    // it is kept.
    EXPECT_FLOAT_EQ(0.75f, out.audioVol);
    s.audioVol = 0.5f;
    app_->updateStreamState("q1", &s, 3);
    ASSERT_TRUE(app_->getStatistics("q1", &out));
    EXPECT_FLOAT_EQ(0.5f, out.audioVol);
    EXPECT_FALSE(app_->getStatistics("never", &out));
    StreamStatistics local;
    local.fps = 30;
    local.audioVol = 9.0f;
    app_->setLocalStatistics(local);
    ASSERT_TRUE(app_->getLocalStatistics(out));
    EXPECT_EQ(30, out.fps);
    // For the local statistics the live capture level replaces the stored 9.0, while the other
    // members, such as fps, come back as they were set.
    EXPECT_FLOAT_EQ(0.25f, out.audioVol);

    app_->addZegoPlayStream("s1");
    app_->addZegoPlayStream("s2");
    // A repeated stream is kept once, so "s1" gets one call below and a single removal takes it
    // out.
    app_->addZegoPlayStream("s1");
    app_->removeZegoPlayStream("absent");
    // The flag reaches the control inverted: true here arrives as off, giving "a:s10" (stream s1,
    // then 0), and false for video below arrives as on, giving "v:s21".
    app_->activateAllZegoAudio(true);
    app_->removeZegoPlayStream("s1");
    app_->activateAllZegoVideo(false);
    EXPECT_EQ((std::vector<std::string>{"a:s10", "a:s20", "v:s21"}), activated);
    app_->removeZegoPlayStream("s2");
    // The control's lambdas refer to local variables of this test, and the singleton lives on
    // after it.
    app_->setZegoPlayControl(ZegoPlayControl());

    // 2 is the answer for a stream that was never set; for a known one the last value set wins.
    EXPECT_EQ(2, app_->getStreamInt("never"));
    app_->setStreamInt("0", 1);
    app_->setStreamInt("0", 0);
    EXPECT_EQ(0, app_->getStreamInt("0"));
    DotStructTiming timing;
    timing.firstRtpElapsed = 99;
    app_->reportStreamState("t1", &timing);
    EXPECT_EQ(DOT_TIME_STATISTICS, reporter_.dots().back().type);
    EXPECT_EQ(99, reporter_.dots().back().payload.timing.firstRtpElapsed);
}
