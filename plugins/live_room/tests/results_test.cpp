// Results and events to the page: the start and release in flight, their broadcast, the
// one use of a completion, results for gone instances, the instances' lifecycle and the
// event operations called from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "live_room_fixture.h"

namespace live_room_test {
namespace {

using namespace std::chrono_literals;

// flags() is compared for equality, so kBusy alone means a start is pending and the engine is not
// yet started, and 0 means neither.
constexpr int kInited = 1, kBusy = 2;

TEST_F(LiveRoom, StartInFlightRefusesTheEngineMethodsAndIsBroadcastOnce) {
    load(true);
    PP_Instance a = create(), b = create();
    // The engine keeps its answer back until the test takes it, which holds the module in the
    // state between start and result.
    med::script("initSdk", med::Answer::kHold);
    send(a, "initSDK", {{"appId", "x"}, {"roomId", "r"}, {"streamId", 1}}, "init_a");
    ASSERT_TRUE(med::waitForCalls("initSdk", 1, 5s));
    EXPECT_EQ(flags(), kBusy);

    // A start in flight does not count as started, so the method is refused at once, with the
    // caller's own identity in the reply.
    json r = call(a, "publishAudio", {{"bEnable", true}});
    EXPECT_EQ(r["errNo"], -1);
    EXPECT_EQ(r["errMsg"], "sdk is uninit.");
    EXPECT_EQ(r["nativeMethod"], "publishAudio");
    EXPECT_EQ(r["userData"]["instance"], a);

    send(b, "initSDK", json::object(), "init_b");
    send(a, "releaseSDK", json::object(), "release_a");
    // The round trips come before the checks for absence, so that a reply to the messages sent
    // above would have had its turn by then.
    roundTrip(a);
    roundTrip(b);
    EXPECT_TRUE(all(b, "init_b").empty()) << "a second start while one is in flight gets no answer";
    EXPECT_TRUE(all(a, "release_a").empty());
    // The second start was dropped by the module and did not reach the engine.
    EXPECT_EQ(med::count("initSdk"), 1u);

    med::Completion done;
    ASSERT_TRUE(med::waitForHeld("initSdk", 1, 5s));
    ASSERT_TRUE(med::takeHeld("initSdk", &done));
    // The completion runs on a thread of its own, as an engine would call it. The join makes sure
    // the call has returned before the replies are looked for.
    std::thread engine([&] { done(0, "success", ""); });
    engine.join();
    // Both instances get the asker's data: b hears of "init_a" from instance a, although its own
    // request carried "init_b".
    json userData = {{"callback", "init_a"}, {"instance", a}, {"method", "initSDK"}};
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "init_a");
        ASSERT_FALSE(got.is_null()) << "every instance hears of the start";
        EXPECT_EQ(got, json({{"errNo", 0}, {"errMsg", "success"}, {"nativeMethod", "initSDK"}, {"userData", userData}}));
    }
    EXPECT_EQ(flags(), kInited);

    // Calls the same completion a second time; the message counts after the round trips must still
    // be 1.
    std::thread again([&] { done(0, "success", ""); });
    again.join();
    roundTrip(a);
    roundTrip(b);
    EXPECT_EQ(all(a, "init_a").size(), 1u) << "a completion reaches the page once";
    EXPECT_EQ(all(b, "init_a").size(), 1u);

    // The page's release: every instance, with the asker's identity.
    send(b, "releaseSDK", json::object(), "release_b");
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "release_b");
        ASSERT_FALSE(got.is_null());
        EXPECT_EQ(got["userData"]["instance"], b);
        EXPECT_EQ(got["errNo"], 0);
    }
    EXPECT_EQ(flags(), 0);
}

TEST_F(LiveRoom, FailedStartIsBroadcastAndLeavesTheEngineStopped) {
    load(true);
    PP_Instance a = create(), b = create();
    // The engine answers from its worker thread with an error, and code and text have to reach the
    // page unchanged.
    med::script("initSdk", med::Answer::kWorkThread, -1001, "param error");
    send(a, "initSDK", json::object(), "init");
    for (PP_Instance id : {a, b}) {
        json got = reply(id, "init");
        ASSERT_FALSE(got.is_null());
        EXPECT_EQ(got["errNo"], -1001);
        EXPECT_EQ(got["errMsg"], "param error");
    }
    EXPECT_EQ(flags(), 0) << "not started, not busy: a new start is accepted";
    med::script("initSdk", med::Answer::kSynchronous);
    EXPECT_EQ(initSdk(a)["errNo"], 0);
    EXPECT_EQ(flags(), kInited);
    json again = call(b, "initSDK", json::object());
    EXPECT_EQ(again["errNo"], 0) << "a start while started answers the asker alone";
    // Two engine calls, the failed start and the good one. The third request, from b, was answered
    // without asking the engine.
    EXPECT_EQ(med::count("initSdk"), 2u);
}

TEST_F(LiveRoom, AResultForADestroyedInstancePostsNothing) {
    load(true);
    PP_Instance a = create(), b = create();
    med::script("initSdk", med::Answer::kHold);
    send(a, "initSDK", json::object(), "init");
    ASSERT_TRUE(med::waitForCalls("initSdk", 1, 5s));
    // The instance goes away while its start is still held, so the completion arrives for an asker
    // that no longer exists.
    ASSERT_TRUE(host.DestroyInstance(a));
    med::Completion done;
    ASSERT_TRUE(med::waitForHeld("initSdk", 1, 5s));
    ASSERT_TRUE(med::takeHeld("initSdk", &done));
    std::thread([&] { done(0, "success", ""); }).join();
    // The other instance still hears of the start. Waiting for its reply first means the broadcast
    // has been posted when the messages are searched for a.
    EXPECT_FALSE(reply(b, "init").is_null());
    for (const auto& m : host.Messages()) EXPECT_NE(m.instance, a) << m.text;
}

TEST_F(LiveRoom, InstancesComeAndGoAndTheLastReleasesTheEngine) {
    load(true);
    PP_Instance a = create(), b = create();
    bool same = false;
    // RunOnMainThread has to finish the task before it returns, since the flag is a local captured
    // by reference and is read straight away.
    host.RunOnMainThread([&] { same = createAgain(a); });
    EXPECT_TRUE(same) << "CreateInstance with a registered id gives back that instance";

    setSoundInstance(b);
    ASSERT_TRUE(host.DestroyInstance(b));
    EXPECT_EQ(soundInstance(), 0) << "destroying the sound instance clears it";
    // Brings the number of instances back to two, so that destroying a below leaves one behind and
    // the engine has to stay.
    b = create();

    EXPECT_EQ(initSdk(a)["errNo"], 0);
    ASSERT_TRUE(host.DestroyInstance(a));
    EXPECT_EQ(flags(), kInited) << "one instance is left: the engine stays";
    EXPECT_EQ(med::count("releaseSdk"), 0u);

    // The last one: released before its destructor returns, the engine answering on its thread.
    ASSERT_TRUE(host.DestroyInstance(b));
    // Nothing waits between the destruction and this check, so the release has to be complete when
    // DestroyInstance returns.
    EXPECT_EQ(med::count("releaseSdk"), 1u);
    EXPECT_EQ(flags(), 0);
    EXPECT_GE(LogCount("ReleaseSDK Successed."), 1u);

    // Again, with the engine answering inside the call.
    PP_Instance c = create();
    // Now the completion arrives before the release call has even returned. A destructor that
    // starts to wait only afterwards must notice this, or it would block for good.
    med::script("releaseSdk", med::Answer::kSynchronous);
    EXPECT_EQ(initSdk(c)["errNo"], 0);
    ASSERT_TRUE(host.DestroyInstance(c));
    EXPECT_EQ(med::count("releaseSdk"), 2u);
    EXPECT_EQ(flags(), 0);
}

TEST_F(LiveRoom, ModuleDestructionWithoutAStartedEngineDoesNotWait) {
    load(true);
    create();
    // If the module did ask for a release, no answer would come and its wait would show up as lost
    // time.
    med::script("releaseSdk", med::Answer::kHold);  // would never answer
    auto start = std::chrono::steady_clock::now();
    host.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(med::count("releaseSdk"), 0u) << "nothing to release";
}

TEST_F(LiveRoom, ModuleDestructionReleasesAStartedEngine) {
    load(true);
    PP_Instance a = create();
    EXPECT_EQ(initSdk(a)["errNo"], 0);
    // An empty task on the main thread lets work queued before it run ahead of the shutdown.
    host.RunOnMainThread([] {});
    // The instance goes first (releasing the engine), then the module finds nothing to release.
    host.Shutdown();
    // Exactly one release, although both the instance and the module go away during the shutdown.
    EXPECT_EQ(med::count("releaseSdk"), 1u);
    EXPECT_FALSE(med::started());
}

// The event operations of the instances, called as the module's deliveries call them.
TEST_F(LiveRoom, EventsReachThePageWithTheirTextsAndLogLevels) {
    load(true);
    PP_Instance a = create(), b = create();
    // Discards what loading and creation produced, so that the searches below see only the events
    // of this test.
    host.TakeMessages();
    host.TakeConsole();
    // The log may already hold such lines, so the later check compares with this count plus one.
    size_t kickLines = LogCount("kick out room id is null.");

    std::vector<std::thread> threads;
    // Three event operations run at the same time, two of them on the same instance; the order in
    // which they reach the page is left open.
    threads.emplace_back([&] { EXPECT_TRUE(event(a, "onKickOut", 5, nullptr, 0)); });
    threads.emplace_back([&] { EXPECT_TRUE(event(b, "onRoomStateChange", 0, nullptr, 0)); });
    threads.emplace_back([&] { EXPECT_TRUE(event(b, "onPlayStateChange", 2, "s1", 0)); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(event(a, "onAudioPlayEnd", 0, nullptr, 0));
    EXPECT_TRUE(event(a, "onError", 7, "bad", 0));
    EXPECT_TRUE(event(a, "onSoundError", 3, "dev", 0));
    // Sent after the joins, so for b the state 0 message comes ahead of the state 1 message; the
    // lookup below returns the first match and depends on that.
    EXPECT_TRUE(event(b, "onRoomStateChange", 1, nullptr, 0));
    // No instance has this id, so the operation must return false and not fail.
    EXPECT_FALSE(event(9999, "onError", 1, "x", 0)) << "a gone instance gets nothing";

    auto text = [&](PP_Instance id, const std::string& name) {
        for (const auto& m : host.Messages())
            if (m.instance == id && m.text.find("\"" + name + "\"") != std::string::npos) return m.text;
        return std::string();
    };
    EXPECT_EQ(text(a, "onKickOut"),
              R"({ "callback" : "onKickOut", "parameters" : { "errMsg" : "", "errNo" : 5, "roomId" : "" } })");
    // A null room id reaches the page as an empty string and leaves exactly one line in the log.
    EXPECT_EQ(LogCount("kick out room id is null."), kickLines + 1);
    EXPECT_EQ(text(b, "onRoomStateChange"),
              R"({ "callback" : "onRoomStateChange", "parameters" : { "errMsg" : "", "errNo" : 0, "state" : 0 } })");
    EXPECT_EQ(text(b, "onPlayStateChange"),
              R"({ "callback" : "onPlayStateChange", "parameters" : { "errMsg" : "", "errNo" : 0, "state" : 2, "streamId" : "s1" } })");
    EXPECT_EQ(text(a, "onAudioPlayEnd"),
              R"({ "callback" : "onAudioPlayEnd", "parameters" : { "errMsg" : "audio paly end.", "errNo" : 0 } })");
    EXPECT_EQ(text(a, "onError"), R"({ "callback" : "onError", "parameters" : { "errMsg" : "bad", "errNo" : 7 } })");

    // Log levels, as mirrored to the console.
    int kick = -1, state0 = -1, state1 = -1, play2 = -1, soundErr = -1;
    // The console mirrors the message text, so each line is recognized by its quoted event name.
    // The two room states share a name and are told apart by the "state" value, spaced as the JSON
    // writer puts it. A level that stays -1 was not seen and fails its check.
    for (const auto& c : host.TakeConsole()) {
        if (c.text.find("\"onKickOut\"") != std::string::npos) kick = c.level;
        if (c.text.find("\"onRoomStateChange\"") != std::string::npos && c.text.find("\"state\" : 0") != std::string::npos)
            state0 = c.level;
        if (c.text.find("\"onRoomStateChange\"") != std::string::npos && c.text.find("\"state\" : 1") != std::string::npos)
            state1 = c.level;
        if (c.text.find("\"onPlayStateChange\"") != std::string::npos) play2 = c.level;
        if (c.text.find("\"onSoundError\"") != std::string::npos) soundErr = c.level;
    }
    EXPECT_EQ(kick, PP_LOGLEVEL_ERROR);
    // The level depends on the value and not only on the event: room state 0 is a warning, room
    // state 1 an ordinary log line.
    EXPECT_EQ(state0, PP_LOGLEVEL_WARNING);
    EXPECT_EQ(state1, PP_LOGLEVEL_LOG);
    EXPECT_EQ(play2, PP_LOGLEVEL_ERROR);
    EXPECT_EQ(soundErr, PP_LOGLEVEL_ERROR);
}

TEST_F(LiveRoom, SoundLevelsShareOneThrottlePerKind) {
    load(true);
    PP_Instance a = create(), b = create();
    host.TakeMessages();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                // Thread 0 reports for a, threads 1 and 2 for b, each about once per millisecond.
                // With a throttle per instance, about twice the allowed number would get through.
                event(t == 0 ? a : b, "onMicSoundLevel", 0, nullptr, 12.5);
                std::this_thread::sleep_for(1ms);
            }
        });
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(400ms);
    stop = true;
    for (auto& t : threads) t.join();
    // Measured after the joins, so late events are covered as well. At 400 ms the upper bound is
    // 400 / 50 + 1 = 9 levels, the extra one being the first, which goes out without waiting.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    size_t mic = 0;
    for (const auto& m : host.Messages()) mic += m.text.find("onMicSoundLevel") != std::string::npos;
    // The lower bound shows that the throttle lets levels through again after the first one.
    EXPECT_GE(mic, 2u);
    EXPECT_LE(static_cast<double>(mic), ms / 50 + 1) << "at most one level each 50 ms over both instances";

    // The speaker's throttle is its own: its first level goes out at once.
    EXPECT_TRUE(event(a, "onSpkSoundLevel", 0, nullptr, 3));
    bool spk = false;
    for (const auto& m : host.Messages()) spk = spk || m.text.find("onSpkSoundLevel") != std::string::npos;
    EXPECT_TRUE(spk);
}

// The stream an element shows follows its requests, whatever the module answers, and
// play states go to the elements showing that stream.
TEST_F(LiveRoom, PlayStatesFollowTheStreamAnElementShows) {
    load(true);
    PP_Instance a = create(), b = create(), c = create();
    EXPECT_EQ(call(a, "openCamera")["errMsg"], "sdk is uninit.");
    // The camera request was refused, yet the element shows stream "0".
    EXPECT_EQ(streamId(a), "0");
    call(b, "subscribeStream", {{"streamId", 42}});
    // The page sends a number and the element keeps it as text, in the form the engine uses in its
    // callbacks.
    EXPECT_EQ(streamId(b), "42");
    call(b, "subscribeStream", json::object());
    EXPECT_EQ(streamId(b), "42") << "no streamId: unchanged";
    call(c, "publishStream");
    EXPECT_EQ(streamId(c), "0");

    EXPECT_EQ(initSdk(a)["errNo"], 0);
    yalo::RoomConfig config;
    // Hands back the configuration the module gave to the engine, so the test can call the
    // module's callbacks as the engine would.
    ASSERT_TRUE(med::lastRoomConfig(&config));
    ASSERT_NE(config.livePlayerCallback, nullptr);
    // Stream "0" is shown by a and c, while b still shows "42". The first two must get the event
    // and b must not.
    std::thread([&] { config.livePlayerCallback->onPlayStateChange("0", 2); }).join();
    for (PP_Instance id : {a, c}) EXPECT_EQ(reply(id, "onPlayStateChange")["streamId"], "0");
    // Gives a wrongly sent event time to arrive before its absence is checked.
    roundTrip(b);
    EXPECT_TRUE(all(b, "onPlayStateChange").empty());
}

// Sound events through the engine's handler go to the sound instance only.
TEST_F(LiveRoom, SoundEventsFollowTheSoundInstance) {
    load(true);
    PP_Instance a = create(), b = create();
    EXPECT_EQ(initSdk(a)["errNo"], 0);
    yalo::RoomConfig config;
    ASSERT_TRUE(med::lastRoomConfig(&config));
    ASSERT_NE(config.soundEventHandler, nullptr);
    ASSERT_NE(config.eventHandler, nullptr);
    setSoundInstance(b);
    std::thread([&] { config.soundEventHandler->onAudioPlayEnd(); }).join();
    // A warning has no single addressee: both instances get it, unlike the sound event before it.
    std::thread([&] { config.eventHandler->onWarning(10001, "MediaSideInfo is too long"); }).join();
    EXPECT_FALSE(reply(b, "onAudioPlayEnd", 2s).is_null());
    EXPECT_TRUE(all(a, "onAudioPlayEnd").empty());
    for (PP_Instance id : {a, b}) EXPECT_EQ(reply(id, "onWarning")["errMsg"], "MediaSideInfo is too long");
    ASSERT_TRUE(host.DestroyInstance(b));
    EXPECT_EQ(soundInstance(), 0);
    // The sound role does not pass to the remaining instance when b is destroyed, so a must not
    // receive this event.
    config.soundEventHandler->onAudioPlayEnd();
    EXPECT_TRUE(all(a, "onAudioPlayEnd").empty()) << "no sound instance: the event is dropped";
}

}  // namespace
}  // namespace live_room_test
