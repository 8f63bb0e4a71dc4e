// The playback plug-in in the headless host over the playback core's synthetic media:
// page methods and their answers, events and deferred answers, instances sharing a player
// and going away under load, and the renderer read back from the element.
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <sstream>

#include <Poco/Base64Decoder.h>

#include "YaloMediaPlayerCore.h"
#include "plugin_host.h"
#include "ytesting/peers.h"

namespace playback_test {
namespace {

// Long synthetic media: grey ramp pictures (R = G = B) with one moving bar.
std::string Scripted(int width, int height, const std::string& more = "") {
    return "scripted:duration=600000&audio=0&fps=25&width=" + std::to_string(width) + "&height=" +
           std::to_string(height) + more;
}

using Methods = PluginTest;

TEST_F(Methods, AnswersBeforeAnyOpen) {
    load();
    PP_Instance a = create();
    // "test": exactly the three keys, under the request's callback.
    send(a, "test", json::object(), "t1");
    EXPECT_EQ(reply(a, "t1"), (json{{"errNo", 0}, {"errMsg", ""}, {"nativeMethod", "test"}}));
    send(a, "noSuchMethod");
    json raw = waitFor(a, [](const json& m) { return m.value("errNo", 0) == -99999; });
    EXPECT_EQ(raw, (json{{"errNo", -99999}, {"errMsg", "method not found"}, {"method", "noSuchMethod"}}));
    ASSERT_TRUE(host.PostText(a, R"({"method":"test","callback":"bad","parameters":"x"})"));
    EXPECT_EQ(reply(a, "bad").value("errMsg", ""), "parameters type error.");

    for (const char* method : {"close", "play", "pause", "seek", "mute", "speed", "getCurrentPos", "status", "volume",
                               "audioEnergy", "getMediaInfo", "getSignal"}) {
        json r = call(a, method, {{"pos", 1}});
        EXPECT_EQ(r.value("errNo", 0), -1) << method;
        EXPECT_EQ(r.value("errMsg", ""), "player is null.") << method;
        EXPECT_EQ(r.value("nativeMethod", ""), method);
    }
    json r = call(a, "open", {{"file", ""}, {"playerId", 3}});
    EXPECT_EQ(r.value("errNo", 0), -3);
    EXPECT_EQ(r.value("errMsg", ""), "parameter error.");
    EXPECT_EQ(call(a, "setVisible").value("errMsg", ""), "param error.");
    EXPECT_EQ(call(a, "getVideoData").value("errMsg", ""), "video data empty.");

    // "setRenderMode" is answered from a later main-thread task, and not at all when the
    // instance is gone by then.
    send(a, "setRenderMode", {{"fill", "fit"}}, "mode1");
    EXPECT_EQ(reply(a, "mode1"), (json{{"errNo", 0}, {"errMsg", ""}, {"nativeMethod", "setRenderMode"}}));
    // The main thread is held while the message and the destruction are queued, so
    // the destruction always comes between the message and the task it schedules.
    PP_Instance b = create();
    std::promise<void> hold, holding;
    std::thread blocker([&] {
        host.RunOnMainThread([&] {
            holding.set_value();
            hold.get_future().wait();
        });
    });
    holding.get_future().wait();
    send(b, "setRenderMode", {{"fill", "clip"}}, "mode2");
    std::atomic<bool> destroying{false};
    std::thread destroyer([&] {
        destroying = true;
        EXPECT_TRUE(host.DestroyInstance(b));
    });
    while (!destroying) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the destroyer queues its task
    hold.set_value();
    blocker.join();
    destroyer.join();
    host.Sync();
    EXPECT_TRUE(all(b, "mode2").empty());

    // "init" answers every instance; a second one does not set the core up again.
    PP_Instance c = create();
    for (int round = 0; round < 2; ++round) {
        send(a, "init", json::object(), "init" + std::to_string(round));
        for (PP_Instance i : {a, c}) {
            json answer = reply(i, "init" + std::to_string(round));
            EXPECT_EQ(answer.value("errNo", 1), 0) << answer;
        }
    }
}

TEST_F(Methods, LessonPathsOutsideTheAllowedFoldersAreRefused) {
    load();
    PP_Instance a = create();
    ytesting::TempDir outside("playback-outside");
    std::string lesson = outside.write("lesson.json", "{}");
    // The core logs into the plug-in's own log folder: a page's "logPath" is not taken.
    json init = call(a, "init", {{"logPath", outside.path() + "/logs/"}});
    EXPECT_EQ(init.value("errNo", 1), 0) << init;
    for (const std::string& name : ytesting::listDir(outside.path())) EXPECT_NE(name, "logs");
    json r = call(a, "open", {{"file", lesson}});
    EXPECT_EQ(r.value("errNo", 0), -4);
    EXPECT_EQ(r.value("errMsg", ""), "path not allowed.");
    // A refused media address is logged with its credentials masked.
    host.TakeConsole();
    r = call(a, "open", {{"video", "rtmp://user:PASSWORD@host/live/STREAMKEY?k=SECRET#frag"}});
    EXPECT_EQ(r.value("errMsg", ""), "path not allowed.");
    std::string logged;
    for (const auto& c : host.TakeConsole())
        if (c.text.find("media not allowed: ") != std::string::npos) logged = c.text;
    EXPECT_NE(logged.find("media not allowed: rtmp://***@host/live/***?k=***#***"), std::string::npos) << logged;
    for (const char* secret : {"PASSWORD", "STREAMKEY", "SECRET", "frag"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

class Events : public PluginTest {
protected:
    // The next "onBufferEnd" that reports a core error (no "cost").
    json coreError(PP_Instance id, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        json j = waitFor(
            id, [](const json& m) { return m.value("callback", "") == "onBufferEnd" && !m["parameters"].contains("cost"); },
            wait);
        return j.is_null() ? j : j["parameters"];
    }
};

TEST_F(Events, SharedPlayerEventsErrorsAndShutdown) {
    load();
    PP_Instance a = create(), b = create();
    int id = openMedia(a, Scripted(64, 48));
    ASSERT_GE(id, 0);
    send(b, "open", {{"video", Scripted(64, 48)}, {"playerId", id}}, "openB");
    EXPECT_NE(reply(b, "openB"), json());

    send(a, "play", json::object(), "playA");
    json played = reply(a, "playA");
    EXPECT_EQ(played.value("op", ""), "play");
    EXPECT_EQ(played.value("nativeMethod", ""), "play");
    for (PP_Instance i : {a, b}) {
        json first = reply(i, "onFirstVideo");
        EXPECT_EQ(first.value("errNo", 1), 0);
        EXPECT_TRUE(first.contains("cost"));
        json buffered = waitFor(i, [](const json& m) { return m["parameters"].contains("cost") && m.value("callback", "") == "onBufferEnd"; });
        EXPECT_EQ(buffered["parameters"].value("errNo", 1), 0) << buffered;
    }

    // Core errors without a waiting open: both instances get "onBufferEnd" with the code
    // (-8 for code 0) and no "cost".
    YP_TestReportError(id, 0, "zero");
    YP_TestReportError(id, -1, "minus one");
    for (PP_Instance i : {a, b}) {
        json e0 = coreError(i), e1 = coreError(i);
        EXPECT_EQ(e0, (json{{"errNo", -8}, {"errMsg", "zero"}}));
        EXPECT_EQ(e1, (json{{"errNo", -1}, {"errMsg", "minus one"}}));
    }

    // Seek answered by the core's seek completion with the request's position.
    send(a, "seek", {{"pos", 2000}}, "seekA");
    json sought = reply(a, "seekA");
    EXPECT_EQ(sought.value("errNo", 1), 0);
    EXPECT_EQ(sought.value("pos", 0), 2000);
    EXPECT_FALSE(sought.contains("packId")) << "no map file: pack id 0";

    // A failing open: the waiting instance gets -7, the other one "onBufferEnd" -1.
    EXPECT_EQ(call(a, "close").value("errNo", 1), 0);
    send(a, "open", {{"video", Scripted(64, 48, "&fail=1")}}, "openFail");
    json failed = reply(a, "openFail");
    EXPECT_EQ(failed.value("errNo", 0), -7);
    json other = coreError(b);
    EXPECT_EQ(other.value("errNo", 0), -1);
    host.Sync();
    EXPECT_TRUE(coreError(a, std::chrono::milliseconds(0)).is_null()) << "the failed open is no event for its own instance";

    // "close" then "open" prepares again.
    send(a, "open", {{"video", Scripted(64, 48)}}, "openAgain");
    EXPECT_EQ(reply(a, "openAgain").value("playerId", -1), id);

    // The core stays up while one instance is left, and goes with the last.
    ASSERT_TRUE(host.DestroyInstance(a));
    // The player made by the gone instance still serves (and logs for) the other one.
    EXPECT_EQ(call(b, "close").value("errNo", 1), 0);
    ytesting::TempDir outside("playback-outside");
    json refused = call(b, "open", {{"file", outside.write("lesson.json", "{}")}});
    EXPECT_EQ(refused.value("errMsg", ""), "path not allowed.");
    int probe = YP_DistributePlayer();
    EXPECT_GE(probe, 0);
    YP_Release(probe);
    ASSERT_TRUE(host.DestroyInstance(b));
    EXPECT_EQ(YP_DistributePlayer(), -1) << "the last instance shuts the core down";
}

TEST_F(Events, InstancesGoWhileFramesAndEventsStorm) {
    load();
    std::vector<PP_Instance> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(create(80, 60));
    int shared = openMedia(ids[0], "scripted:duration=600000&fps=120&width=96&height=64");
    send(ids[1], "open", {{"video", Scripted(96, 64)}, {"playerId", shared}});
    openMedia(ids[2], "scripted:duration=600000&fps=120&width=96&height=64");
    openMedia(ids[3], "scripted:duration=600000&fps=120&width=96&height=64");
    for (PP_Instance i : {ids[0], ids[2], ids[3]}) send(i, "play");
    ASSERT_NE(reply(ids[0], "onFirstVideo"), json());
    std::atomic<bool> stop{false};
    std::thread errors([&] {
        while (!stop) {
            YP_TestReportError(shared, -2, "storm");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (PP_Instance i : ids) {
        host.LoseContext(i);
        EXPECT_TRUE(host.DestroyInstance(i));
    }
    stop = true;
    errors.join();
    host.Sync();
    EXPECT_EQ(YP_DistributePlayer(), -1);
}

struct Pixel {
    int r, g, b;
};
Pixel At(const std::vector<uint8_t>& rgba, int w, int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2]};
}
bool IsBackground(Pixel p) { return p.r == 44 && p.g == 0 && p.b == 0; }
bool IsGrey(Pixel p) { return p.r == p.g && p.g == p.b; }
// Near the expected ramp value, or the moving bar.
bool Ramp(Pixel p, double expected) { return IsGrey(p) && (p.r == 255 || std::abs(p.r - expected) <= 4); }

class Renderer : public PluginTest {
protected:
    // The element's picture once a new frame shows the awaited feature (frames keep
    // coming; a mode change shows with the next one); false when none did in time.
    bool pictureWhere(PP_Instance id, const std::function<bool(const std::vector<uint8_t>&, int)>& feature) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            if (snapshot(id, &w, &h, &px) && feature(px, w)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

TEST_F(Renderer, FillModesIn2DAnd3D) {
    load();
    for (const char* type : {"2d", "3d"}) {
        SCOPED_TRACE(type);
        PP_Instance a = create(400, 400);
        openMedia(a, Scripted(640, 360));
        send(a, "play");
        ASSERT_NE(reply(a, "play_cb"), json());
        send(a, "setRenderMode", {{"opengl", type}, {"fill", "fit"}, {"color", {{"r", 300}}}}, "fit");
        ASSERT_NE(reply(a, "fit"), json());
        ASSERT_TRUE(pictureWhere(a, [](const std::vector<uint8_t>& p, int pw) {
            return IsBackground(At(p, pw, 200, 40)) && IsGrey(At(p, pw, 200, 200));
        }));
        ASSERT_EQ(w, 400);
        ASSERT_EQ(h, 400);
        bool exact = std::string(type) == "2d";
        for (int y : {0, 40, exact ? 86 : 84, exact ? 312 : 315, 399})
            for (int x : {0, 200, 399}) EXPECT_TRUE(IsBackground(At(px, w, x, y))) << x << "," << y;
        for (int y : {exact ? 87 : 90, 200, exact ? 311 : 308})
            for (int x : {1, 200, 398}) EXPECT_TRUE(IsGrey(At(px, w, x, y))) << x << "," << y;

        send(a, "setRenderMode", {{"fill", "clip"}}, "clip");
        ASSERT_NE(reply(a, "clip"), json());
        ASSERT_TRUE(pictureWhere(a, [](const std::vector<uint8_t>& p, int pw) { return IsGrey(At(p, pw, 200, 0)); }));
        // The centre 400 columns of a 711-wide scale: columns 155 to 555 of the ramp.
        for (int y : {0, 200, 399}) {
            EXPECT_TRUE(Ramp(At(px, w, 0, y), 155 * 200.0 / 711)) << At(px, w, 0, y).r;
            EXPECT_TRUE(Ramp(At(px, w, 399, y), 554 * 200.0 / 711)) << At(px, w, 399, y).r;
        }
        send(a, "setRenderMode", {{"fill", "stretch"}}, "stretch");
        ASSERT_NE(reply(a, "stretch"), json());
        ASSERT_TRUE(pictureWhere(a, [](const std::vector<uint8_t>& p, int pw) { return At(p, pw, 40, 200).r < 40; }));
        for (int y : {0, 399}) {
            // Away from the bar, which stays in the first columns for the first seconds.
            EXPECT_TRUE(Ramp(At(px, w, 40, y), 40 * 200.0 / 400)) << At(px, w, 40, y).r;
            EXPECT_TRUE(Ramp(At(px, w, 398, y), 398 * 200.0 / 400)) << At(px, w, 398, y).r;
        }

        // The snapshot is a JPEG of the element; none while invisible.
        json shot = call(a, "getVideoData");
        ASSERT_EQ(shot.value("errNo", 1), 0);
        std::istringstream in(shot.value("videoData", ""));
        Poco::Base64Decoder decoder(in);
        std::string jpeg((std::istreambuf_iterator<char>(decoder)), std::istreambuf_iterator<char>());
        ytesting::TempDir dir("playback-shot");
        std::string probe = ytesting::ffprobe(dir.write("shot.jpg", jpeg));
        EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=400"), std::string::npos);
        EXPECT_NE(probe.find("height=400"), std::string::npos);
        EXPECT_EQ(call(a, "setVisible", {{"visible", false}}).value("errNo", 1), 0);
        EXPECT_EQ(call(a, "getVideoData").value("errMsg", ""), "video data empty.");
        ASSERT_TRUE(host.DestroyInstance(a));
    }
}

TEST_F(Renderer, SameSizeFrameIsCopiedExactly) {
    load();
    PP_Instance a = create(640, 360);
    openMedia(a, Scripted(640, 360));
    send(a, "setRenderMode", {{"opengl", "2d"}, {"fill", "fit"}});
    send(a, "play");
    ASSERT_NE(reply(a, "onFirstVideo"), json());
    ASSERT_TRUE(pictureWhere(a, [](const std::vector<uint8_t>& p, int pw) { return IsGrey(At(p, pw, 320, 180)); }));
    int bars = 0;
    for (int x = 0; x < 640; ++x) {
        Pixel p = At(px, w, x, 180);
        if (p.r == 255 && IsGrey(p)) ++bars;
        else EXPECT_EQ(p.r, x * 200 / 640) << x;
    }
    EXPECT_LE(bars, 1);
}

TEST_F(Renderer, Without3DOneWarningAnd2DOutput) {
    load(false);
    PP_Instance a = create(200, 100);
    openMedia(a, Scripted(64, 48));
    send(a, "play");
    ASSERT_NE(reply(a, "onFirstVideo"), json());
    ASSERT_TRUE(pictureWhere(a, [](const std::vector<uint8_t>& p, int pw) { return IsGrey(At(p, pw, 100, 50)); }));
    EXPECT_EQ(w, 200);
    int warnings = 0;
    for (const auto& c : host.TakeConsole())
        if (c.text.find("InitGL3D Failed, using RENDER_OPENGL_2D.") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(Renderer, HeldSwapsDrawOnlyTheNewestFrame) {
    load();
    PP_Instance a = create(128, 96);
    openMedia(a, "scripted:duration=20000&audio=0&fps=60&width=640&height=96");
    send(a, "play");
    ASSERT_NE(reply(a, "onFirstVideo"), json());
    host.Sync();
    host.HoldPresentCompletions(true);
    // Once a swap is held the picture stands still (it changes with every other frame).
    std::vector<uint8_t> before, still;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_TRUE(snapshot(a, &w, &h, &before));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(snapshot(a, &w, &h, &still));
    } while (before != still && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(before, still) << "nothing is drawn while the swap is outstanding";
    host.HoldPresentCompletions(false);
    EXPECT_GE(host.ReleasePresentCompletions(), 1u);
    EXPECT_TRUE(pictureWhere(a, [&](const std::vector<uint8_t>& p, int) { return p != before; }))
        << "the newest frame is drawn once the swap completes";
    EXPECT_EQ(host.RefusedPresents(), 0u);
}

TEST_F(Renderer, FramesBeforeTheViewAndFramesOfTheWrongSize) {
    load();
    PP_Instance a = create(), bad = create(64, 48);
    openMedia(a, Scripted(64, 48));
    send(a, "play");
    ASSERT_NE(reply(a, "onFirstVideo"), json());
    send(a, "pause");
    ASSERT_NE(reply(a, "pause_cb"), json());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    EXPECT_FALSE(snapshot(a, &w, &h, &px)) << "no view yet";
    host.ChangeView(a, 0, 0, 64, 48);
    ASSERT_TRUE(snapshot(a, &w, &h, &px));
    EXPECT_TRUE(IsGrey(At(px, w, 32, 24)));

    openMedia(bad, Scripted(64, 48, "&shortFrames=1"));
    send(bad, "play");
    ASSERT_NE(reply(bad, "onFirstVideo"), json());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(call(bad, "getVideoData").value("errMsg", ""), "video data empty.");
}

}  // namespace
}  // namespace playback_test
