// The frame road of the live-room plug-in over the media engine double and the headless
// host: the engine's sinks, the frame pool, the renderer read back from the element, the
// instance methods around it, the video timer on an injected clock and the AI hand-off.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <Poco/Base64Decoder.h>

#include "live_room_fixture.h"

namespace live_room_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests drive the plug-in through three doors: the base fixture's calls, the med double that
// plays the engine, and the six hooks kept as pointers below. The hooks are null until loadRoad()
// has run, so a test loads first and uses poolDrained() or setClock only afterwards.
class FrameRoad : public LiveRoom {
protected:
    // The order matters. The frame source stops first so that no new buffer is taken, then a held
    // video worker is let go, since buffers waiting for it could not come back. Each hook is
    // tested for null because a test can end before loadRoad() resolved it.
    void TearDown() override {
        med::stopFrameSource();
        if (holdVideo) holdVideo(false);
        if (setClock) setClock(-1);
        if (host.loaded() && poolCount) {
            // Every buffer comes back once the elements are gone.
            for (PP_Instance id : host.instances()) host.DestroyInstance(id);
            host.Sync();
            // Buffers are returned by other threads, so the count may reach zero some time after
            // the last element is gone. The loop polls for up to 5 s and the expectation below
            // then judges the final count. A null name asks for the whole pool instead of one tag.
            auto until = std::chrono::steady_clock::now() + 5s;
            while (poolCount(nullptr) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
            EXPECT_EQ(poolCount(nullptr), 0) << "pool buffers still handed out";
        }
        // The base fixture's part comes last, because the steps above still use the host and the
        // hooks inside the loaded plug-in.
        LiveRoom::TearDown();
    }
    // The test build with 3D drawing (or without, for the 2D fall-back).
    void loadRoad(bool with3d = true, const std::string& path = YPPZEGO_TEST_PLUGIN) {
        loadPlugin(path, with3d);
        // With RTLD_NOLOAD dlopen only finds a library that is already loaded, so the hooks come
        // from the very copy the host runs and not from a second one with its own state. The path
        // must therefore be the one given to loadPlugin. The dlclose below gives back just this
        // extra reference.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        poolCount = reinterpret_cast<long (*)(const char*)>(dlsym(lib, "yppzego_test_pool_count"));
        holdVideo = reinterpret_cast<bool (*)(bool)>(dlsym(lib, "yppzego_test_hold_video_thread"));
        setClock = reinterpret_cast<void (*)(long long)>(dlsym(lib, "yppzego_test_set_clock"));
        withSdkLock = reinterpret_cast<void (*)(void (*)(void*), void*)>(dlsym(lib, "yppzego_test_with_sdk_lock"));
        setSound = reinterpret_cast<void (*)(int)>(dlsym(lib, "yppzego_test_set_sound_instance"));
        dropped = reinterpret_cast<long (*)(int)>(dlsym(lib, "yppzego_test_media_info_dropped"));
        dlclose(lib);
        ASSERT_TRUE(poolCount && holdVideo && setClock && withSdkLock && setSound && dropped);
    }
    // An element of w x h showing streamId after a successful subscription.
    PP_Instance element(int w, int h, const std::string& streamId, bool startEngine = true) {
        // Only the first element of a plug-in load starts the engine; later ones pass startEngine
        // as false and share it. The checks are EXPECT and not ASSERT because a function that
        // returns a value cannot hold a fatal gtest assertion.
        PP_Instance id = create(w, h);
        if (startEngine) {
            EXPECT_EQ(initSdk(id, {{"appId", "app"}, {"roomId", "room"}, {"streamId", 7}})["errNo"], 0);
        }
        EXPECT_EQ(call(id, "subscribeStream", {{"streamType", "rtmp"}, {"streamId", streamId}})["errNo"], 0);
        return id;
    }
    // Waits until the pool holds no buffer of the tag.
    bool poolDrained(const std::string& tag, std::chrono::milliseconds wait = 5s) {
        // A count that is already zero returns true at once. The result says that no buffer of the
        // tag is out at this moment, not that a frame was drawn, so tests that care about the
        // picture read it as well.
        auto until = std::chrono::steady_clock::now() + wait;
        while (poolCount(tag.c_str()) != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The element's picture once its first pixel shows counter (frames of the pattern).
    bool picture(PP_Instance id, int* w, int* h, std::vector<uint8_t>* rgba, std::chrono::milliseconds wait = 5s) {
        // Any read-back that is not empty ends the wait, whatever it shows. After a second frame
        // this may still be the older picture, so callers that need a certain picture compare it
        // themselves or use pictureWhere().
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (snapshot(id, w, h, rgba) && !rgba->empty()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    // Waits until the element's picture satisfies ok (true) or the wait ends (false).
    template <typename Ok>
    bool pictureWhere(PP_Instance id, Ok ok, int* w, int* h, std::vector<uint8_t>* rgba,
                      std::chrono::milliseconds wait = 5s) {
        // Each try writes to the out parameters, so after a false result they hold what the last
        // try left there. Callers use that to report which pixel was off.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (snapshot(id, w, h, rgba) && !rgba->empty() && ok(*rgba, *w)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    // The tolerance applies to each channel by itself, not to a sum. With the default 4, {251, 3,
    // 0} is near {255, 0, 0}, while {250, 0, 0} is not.
    static bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance = 4) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > tolerance) return false;
        return true;
    }
    // Pixel (x, y) of an RGBA read-back as r, g, b.
    static std::array<int, 3> At(const std::vector<uint8_t>& rgba, int w, int x, int y) {
        // Rows follow each other without padding, four bytes a pixel, and alpha is left out of the
        // result. For w = 800, pixel (797, 447) starts at byte (447 * 800 + 797) * 4 = 1433588.
        // The point must lie inside the picture.
        const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // A flat BGRA frame of one colour.
    static std::vector<uint8_t> Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        // The engine side takes blue first and the read-back gives red first. Flat(w, h, 255, 0,
        // 0) stores 0, 0, 255, 255 for each pixel, and At() reads the drawn result as {255, 0, 0}.
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = b;
            px[i + 1] = g;
            px[i + 2] = r;
            px[i + 3] = 255;
        }
        return px;
    }
    // The length passed on is the real size of px, so it agrees with w and h only if px holds w *
    // h * 4 bytes. Tests of wrong lengths call med::deliverRawFrame themselves.
    void deliver(const std::string& streamId, const std::vector<uint8_t>& px, int w, int h) {
        ASSERT_TRUE(med::deliverRawFrame(streamId, px.data(), int(px.size()), w, h));
    }
    size_t count(PP_Instance id, const std::string& name) { return all(id, name).size(); }

    // Counts the buffers handed out under a tag: the stream id for frames to draw, the stream id
    // followed by _for_Ai for the copies meant for the AI engine.
    long (*poolCount)(const char*) = nullptr;
    // While held with true, the video worker leaves delivered frames waiting, which makes the
    // queue limit visible. A test that holds it must let it go before it waits for the pool to
    // drain.
    bool (*holdVideo)(bool) = nullptr;
    // Takes microseconds: the timer test turns a step of 2001 ms into 2001000.
    void (*setClock)(long long) = nullptr;
    // Runs a plain function with the handler lock held. The second argument is handed to that
    // function, since a lambda with captures cannot become a function pointer.
    void (*withSdkLock)(void (*)(void*), void*) = nullptr;
    // Names the instance that gets the sound events; after 0 the events reach no element.
    void (*setSound)(int) = nullptr;
    // The number of side-information messages the instance's queue has discarded so far. It grows
    // apart from the log lines, so the tests can compare the two.
    long (*dropped)(int) = nullptr;
};

std::string DecodeBase64(const std::string& text) {
    std::istringstream in(text);
    // The decoder is itself an input stream over the text, and copying its buffer into out decodes
    // everything in one go. The result is binary: zero bytes in the JPEG are kept, and the caller
    // must write it to a file opened in binary mode.
    Poco::Base64Decoder decoder(in);
    std::ostringstream out;
    out << decoder.rdbuf();
    return out.str();
}

// ffprobe's "width,height" of a file, or "".
std::string Probe(const std::string& path) {
    // The csv writer without section names prints codec, width and height, for example
    // "mjpeg,320,180". Error output is thrown away, so a file ffprobe cannot read, or a missing
    // ffprobe, ends as an empty string and shows as a failed comparison in the test.
    std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                      path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char line[256] = {};
    // One line is enough, because only the first video stream is selected. A null from fgets means
    // there was no output.
    std::string out = std::fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ---- Sinks -------------------------------------------------------------------------------------------

TEST_F(FrameRoad, VideoSinkChecksCopiesAndLimitsEachStream) {
    loadRoad();
    PP_Instance a = element(640, 360, "s1");

    // 640 x 360 with 921600 bytes is copied, posted and drawn.
    ASSERT_TRUE(med::deliverFrame("s1", 640, 360, 0));
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(picture(a, &w, &h, &rgba));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // One byte short, 0 x 0, and sizes that wrap in 32 bits: refused before any copy.
    std::vector<uint8_t> px = med::pattern(640, 360, 1);
    // 640 x 360 x 4 is 921600, so 921599 fails the length check. The double still returns true:
    // that tells that the frame was delivered to the sink, not that the sink accepted it. The
    // refusal shows in the log counts.
    ASSERT_TRUE(med::deliverRawFrame("s1", px.data(), 921599, 640, 360));
    EXPECT_EQ(LogCount("s1 video data len error."), 1u);
    // A length of 0 agrees with 0 x 0, so this refusal is counted under the overflow line and not
    // under the length line.
    ASSERT_TRUE(med::deliverRawFrame("s1", px.data(), 0, 0, 0));
    EXPECT_EQ(LogCount("s1:buf overflow"), 1u);
    // 65536 x 16384 x 4 wraps to 0 in 32 bits; -2 x -115200 gives a positive product.
    ASSERT_TRUE(med::deliverRawFrame("s1", px.data(), 0, 65536, 16384));
    // -2 x -115200 x 4 is 921600, exactly the length passed, so comparing the product with the
    // length would not be enough to refuse it. The two calls together add one line of each kind.
    ASSERT_TRUE(med::deliverRawFrame("s1", px.data(), 921600, -2, -115200));
    EXPECT_EQ(LogCount("s1 video data len error."), 2u);
    EXPECT_EQ(LogCount("s1:buf overflow"), 2u);

    // Eleven frames while the video worker is held: ten wait, the eleventh is dropped.
    ASSERT_TRUE(poolDrained("s1"));
    // The pool was drained first so that the count below starts from zero; a buffer still on its
    // way from the earlier frame would otherwise be counted with the ten.
    ASSERT_TRUE(holdVideo(true));
    for (unsigned n = 0; n < 11; ++n) ASSERT_TRUE(med::deliverFrame("s1", 640, 360, n));
    EXPECT_EQ(poolCount("s1"), 10);
    EXPECT_EQ(LogCount("s1:buf overflow"), 3u);
    holdVideo(false);
    EXPECT_TRUE(poolDrained("s1"));
    // The worker hands frames on to the host's main thread, so that thread gets a turn before the
    // last look at the pool.
    host.Sync();
    EXPECT_TRUE(poolDrained(""));
}

TEST_F(FrameRoad, FramesAndSideInformationReachTheElementsShowingTheStream) {
    loadRoad();
    PP_Instance a = element(320, 180, "s1");
    PP_Instance b = element(320, 180, "s1", false);
    PP_Instance c = element(320, 180, "s2", false);
    deliver("s1", Flat(320, 180, 255, 0, 0), 320, 180);
    int w, h;
    std::vector<uint8_t> ra, rb, rc;
    ASSERT_TRUE(picture(a, &w, &h, &ra));
    ASSERT_TRUE(picture(b, &w, &h, &rb));
    EXPECT_EQ(At(ra, w, 10, 10), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(At(rb, w, 300, 170), (std::array<int, 3>{255, 0, 0}));
    // A snapshot that fails and one that comes back empty both count as nothing drawn.
    EXPECT_FALSE(snapshot(c, &w, &h, &rc) && !rc.empty()) << "an element of another stream draws nothing";
    // A stream nobody shows: its buffer comes back at once.
    deliver("s9", Flat(32, 32, 1, 2, 3), 32, 32);
    EXPECT_TRUE(poolDrained("s9"));

    // Side information with zero bytes inside reaches both elements of s1 whole.
    const std::string bytes("a\0b\0c", 5);
    // The text was built with an explicit length of 5, because a string made from the bare literal
    // would end at its first zero byte.
    ASSERT_TRUE(med::deliverMediaInfo("s1", bytes, 42));
    // The predicate reads the key with a default, so a message without a callback entry is passed
    // over and does not throw. waitFor() gives a null value when nothing matched in time.
    json ma = waitFor(a, [](const json& m) { return m.value("callback", "") == "onMediaInfo"; });
    json mb = waitFor(b, [](const json& m) { return m.value("callback", "") == "onMediaInfo"; });
    ASSERT_FALSE(ma.is_null());
    ASSERT_FALSE(mb.is_null());
    EXPECT_EQ(ma["parameters"]["msg"].get<std::string>(), bytes);
    EXPECT_EQ(ma["parameters"]["packId"], 42);
    EXPECT_EQ(mb["parameters"]["msg"].get<std::string>(), bytes);
    // The absence of a message cannot be waited for. The pause gives a wrongly sent one the time
    // to arrive before c is counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(c, "onMediaInfo"), 0u);
    // A play state goes to the stream's elements only.
    ASSERT_TRUE(med::deliverPlayState("s2", 1));
    EXPECT_FALSE(waitFor(c, [](const json& m) { return m.value("callback", "") == "onPlayStateChange"; }).is_null());
    EXPECT_EQ(count(a, "onPlayStateChange"), 0u);

    // The engine's render thread delivering the moving pattern: the picture changes.
    ASSERT_TRUE(med::startFrameSource("s1", 320, 180, 30));
    std::vector<uint8_t> first;
    ASSERT_TRUE(picture(a, &w, &h, &first));
    std::vector<uint8_t> later;
    // The picture held in first may still be the flat red one from above, so this change alone
    // shows only that something new was drawn. The second wait below looks for a change between
    // two later pictures.
    EXPECT_TRUE(pictureWhere(a, [&](const std::vector<uint8_t>& px, int) { return px != first; }, &w, &h, &later));
    std::vector<uint8_t> moved;
    EXPECT_TRUE(pictureWhere(a, [&](const std::vector<uint8_t>& px, int) { return px != later; }, &w, &h, &moved))
        << "the pattern moves from frame to frame";
    // The source has to stop before the drain check, since a running one would keep taking new
    // buffers for s1.
    EXPECT_GT(med::stopFrameSource(), 1u);
    EXPECT_TRUE(poolDrained("s1"));
}

// A page handler holding sdkLock waits for the engine's sound thread while that thread
// is inside the sound sink: the sink must not need sdkLock.
TEST_F(FrameRoad, SoundEventsReachTheSoundInstanceWithoutTheHandlerLock) {
    loadRoad();
    PP_Instance a = element(64, 64, "s1");
    PP_Instance b = create(64, 64);
    // The sound instance is b, which shows no stream, while a is subscribed to s1. That way the
    // last check can tell events sent to the sound instance from events sent to a stream's
    // elements.
    setSound(int(b));
    // Carries the result out of the captureless lambda below. It lives on this test's stack and is
    // read right after RunOnMainThread returns.
    struct Arg {
        bool delivered = false;
    } arg;
    host.RunOnMainThread([&] {
        withSdkLock(
            [](void* p) {
                // The call gives up after 3 s and returns false. If the sink did wait for the lock
                // held here, the test would fail with a message and not hang.
                static_cast<Arg*>(p)->delivered = med::deliverSoundEvent("error", 5, 0, 3s);
            },
            &arg);
    });
    EXPECT_TRUE(arg.delivered) << "the sound thread waited for the handler lock";
    json e = waitFor(b, [](const json& m) { return m.value("callback", "") == "onSoundError"; });
    ASSERT_FALSE(e.is_null());
    EXPECT_EQ(e["parameters"]["errNo"], 5);
    ASSERT_TRUE(med::deliverSoundEvent("end", 0, 0, 3s));
    EXPECT_FALSE(waitFor(b, [](const json& m) { return m.value("callback", "") == "onAudioPlayEnd"; }).is_null());
    ASSERT_TRUE(med::deliverSoundEvent("level", 2, 0.5f, 3s));  // kind 2: nothing
    setSound(0);
    ASSERT_TRUE(med::deliverSoundEvent("end", 0, 0, 3s));
    // The round trip through b gives an event sent by mistake time to arrive. The count of 1 below
    // is the "end" event from before the sound instance was cleared.
    roundTrip(b);
    EXPECT_EQ(count(b, "onAudioPlayEnd"), 1u);
    EXPECT_EQ(count(a, "onSoundError") + count(a, "onAudioPlayEnd"), 0u);
}

// ---- Renderer ----------------------------------------------------------------------------------------

TEST_F(FrameRoad, FillModesDrawTheFrameAsTheElementShowsIt) {
    loadRoad();
    PP_Instance id = element(800, 450, "s1");
    // 640 x 480: the left half red, the right half blue.
    std::vector<uint8_t> px = Flat(640, 480, 255, 0, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 320; x < 640; ++x) {
            // Only blue and red are rewritten; green and alpha keep the 0 and 255 that Flat()
            // stored. Columns 320 to 639 thus turn from red to blue.
            uint8_t* p = &px[(size_t(y) * 640 + x) * 4];
            p[0] = 255;
            p[2] = 0;
        }
    struct Case {
        const char* fill;
        std::vector<std::pair<std::array<int, 2>, std::array<int, 3>>> probes;
    };
    // The two ratios are 800 / 640 = 1.25 and 450 / 480 = 0.9375. Fit takes the smaller: 600 x 450
    // with (800 - 600) / 2 = 100 columns of bar on each side. Clip takes the larger: 800 x 600
    // with (600 - 450) / 2 = 75 rows cut off at top and bottom.
    const Case cases[] = {
        // fit: 600 x 450 from column 100 to 699, green bars.
        {"fit", {{{50, 225}, {0, 255, 0}}, {{105, 225}, {255, 0, 0}}, {{695, 225}, {0, 0, 255}}, {{750, 225}, {0, 255, 0}}}},
        // clip: scaled to 800 x 600, rows 75 to 524 shown: the full width, no bars.
        {"clip", {{{2, 2}, {255, 0, 0}}, {{797, 447}, {0, 0, 255}}}},
        // stretch: 800 x 450 without bars.
        {"stretch", {{{2, 225}, {255, 0, 0}}, {{797, 225}, {0, 0, 255}}}},
    };
    // The colour is set once, before the loop. The calls in the loop carry only fill, so the green
    // bars of the fit case also show that a call leaves settings it does not mention as they were.
    EXPECT_EQ(call(id, "setRenderMode", {{"color", {{"g", 255}}}})["errNo"], 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill);
        json r = call(id, "setRenderMode", {{"fill", c.fill}, {"userData", {{"k", 1}}}});
        EXPECT_EQ(r["errNo"], 0);
        EXPECT_EQ(r["errMsg"], "");
        // The frame is delivered after the mode change, and match waits for the new look because
        // the element may still show the picture of the previous case.
        deliver("s1", px, 640, 480);
        int w, h;
        std::vector<uint8_t> rgba;
        auto match = [&](const std::vector<uint8_t>& px, int pw) {
            for (const auto& p : c.probes)
                if (!Near(At(px, pw, p.first[0], p.first[1]), p.second)) return false;
            return true;
        };
        // Not fatal on purpose: the loop below then names each probe that is off in the last
        // read-back.
        EXPECT_TRUE(pictureWhere(id, match, &w, &h, &rgba));
        for (const auto& p : c.probes)
            EXPECT_TRUE(Near(At(rgba, w, p.first[0], p.first[1]), p.second)) << p.first[0] << "," << p.first[1];
    }
    // A frame of the view's size is shown unchanged in every mode.
    std::vector<uint8_t> exact = med::pattern(800, 450, 3);
    for (const char* fill : {"fit", "clip"}) {
        call(id, "setRenderMode", {{"fill", fill}});
        deliver("s1", exact, 800, 450);
        // Compares a grid of 65 rows by 160 columns, 10400 pixels, and keeps the largest channel
        // difference. The indexes cross over because the source is BGRA and the read-back RGBA. No
        // tolerance is allowed here: at the view's own size nothing may be scaled, so the
        // difference must be 0.
        auto diff = [&](const std::vector<uint8_t>& px, int pw) {
            int d = 0;
            for (int y = 0; y < 450; y += 7)
                for (int x = 0; x < 800; x += 5) {
                    const uint8_t* s = &exact[(size_t(y) * 800 + x) * 4];
                    auto p = At(px, pw, x, y);
                    d = std::max({d, std::abs(p[0] - s[2]), std::abs(p[1] - s[1]), std::abs(p[2] - s[0])});
                }
            return d;
        };
        int w, h;
        std::vector<uint8_t> rgba;
        // The result is ignored because the next line measures the last read-back again and
        // reports how far off it was.
        pictureWhere(id, [&](const std::vector<uint8_t>& px, int pw) { return diff(px, pw) == 0; }, &w, &h, &rgba);
        EXPECT_EQ(diff(rgba, w), 0) << fill;
    }
    EXPECT_TRUE(poolDrained("s1"));
}

TEST_F(FrameRoad, OnePresentOutstandingAndTheContextComesBack) {
    loadRoad();
    PP_Instance id = element(160, 90, "s1");
    deliver("s1", Flat(160, 90, 255, 0, 0), 160, 90);
    int w, h;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(picture(id, &w, &h, &rgba));
    host.Sync();
    // The Sync above lets the red frame's present finish first. From here on the green frame's
    // present stays open, and the blue frame arrives while it does. Its buffer must still come
    // back to the pool, although it cannot be presented yet.
    host.HoldPresentCompletions(true);
    deliver("s1", Flat(160, 90, 0, 255, 0), 160, 90);
    deliver("s1", Flat(160, 90, 0, 0, 255), 160, 90);
    EXPECT_TRUE(poolDrained("s1"));
    host.Sync();
    // Holding ends before the held completions are released, so that a present set off by the
    // release is not held in its turn.
    host.HoldPresentCompletions(false);
    host.ReleasePresentCompletions();
    host.Sync();
    host.Sync();
    ASSERT_TRUE(picture(id, &w, &h, &rgba));
    EXPECT_EQ(At(rgba, w, 80, 45), (std::array<int, 3>{0, 0, 255})) << "the newest frame is drawn after the swap";
    // Counts presents the host turned down. Zero means that no second swap was started while one
    // was still open.
    EXPECT_EQ(host.RefusedPresents(), 0u);

    // A context loss: the picture returns without a new frame.
    ASSERT_TRUE(host.LoseContext(id));
    host.Sync();
    host.Sync();
    ASSERT_TRUE(picture(id, &w, &h, &rgba));
    EXPECT_EQ(At(rgba, w, 80, 45), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(FrameRoad, TwoDimensionalDrawingOnRequestAndWithout3D) {
    for (bool with3d : {true, false}) {
        SCOPED_TRACE(with3d);
        loadRoad(with3d);
        host.TakeConsole();
        PP_Instance id = element(200, 100, "s1");
        if (with3d) {
            EXPECT_EQ(host.BoundDevice(id), "3d");
            EXPECT_EQ(call(id, "setRenderMode", {{"opengl", "2d"}})["errNo"], 0);
        }
        deliver("s1", Flat(200, 100, 0, 0, 255), 200, 100);
        int w, h;
        std::vector<uint8_t> rgba;
        auto until = std::chrono::steady_clock::now() + 5s;
        // After the change of device the first read-back may still be older, so the loop goes on
        // until the blue channel of the centre pixel is 255 or 5 s have passed.
        do {
            ASSERT_TRUE(picture(id, &w, &h, &rgba));
        } while (At(rgba, w, 100, 50)[2] != 255 && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(At(rgba, w, 100, 50), (std::array<int, 3>{0, 0, 255}));
        EXPECT_EQ(host.BoundDevice(id), "2d");
        if (!with3d) {
            EXPECT_GE(LogCount("RENDER_OPENGL_3D glInitializePPAPI Failed."), 1u);
            EXPECT_GE(LogCount("InitGL3D Failed, using RENDER_OPENGL_2D."), 1u);
        } else {
            // Only the exact text "2d" asks for 2D.
            EXPECT_EQ(call(id, "setRenderMode", {{"opengl", "2D"}})["errNo"], 0);
            // The element was drawing in 2D since the call above, so this shows that another text
            // moves it back to 3D and does not merely leave it alone.
            EXPECT_EQ(host.BoundDevice(id), "3d");
        }
        // The next round loads the plug-in anew, this time without 3D, so the double and the host
        // are brought back to their start. read_ is emptied too, because the elements of the next
        // round may have the same ids as those of this one.
        med::reset();
        host.Shutdown();
        read_.clear();
    }
}

TEST_F(FrameRoad, SamplerIsNamedAfterTheInstance) {
    loadRoad();
    PP_Instance last = 0;
    for (int n = 0; n < 12; ++n) last = create(16, 16);
    // The hook below is asked for instance 12 by number, so the test stops here if the host
    // numbered the elements otherwise.
    ASSERT_EQ(last, 12);
    std::string name;
    host.RunOnMainThread([&] {
        // The renderer's name as the instance built it.
        void* lib = dlopen(YPPZEGO_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        // This hook is looked up here and not in loadRoad(), as no other test uses it. If it is
        // missing or returns false, name stays empty and the comparison below fails.
        auto fn = reinterpret_cast<bool (*)(int, char*, int)>(dlsym(lib, "yppzego_test_sampler_name"));
        char text[64] = {};
        if (fn && fn(12, text, sizeof text)) name = text;
        dlclose(lib);
    });
    EXPECT_EQ(name, "texture_12");
}

TEST_F(FrameRoad, RenderedElementMatchesTheScaledSourcePattern) {
    loadRoad();
    PP_Instance id = element(320, 180, "s1");
    std::vector<uint8_t> px = med::pattern(640, 360, 2);
    deliver("s1", px, 640, 360);
    int w, h;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(picture(id, &w, &h, &rgba));
    host.Sync();
    // The process id in the folder's name keeps test runs at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("yppzego-png-" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(host.SavePng(id, (dir / "element.png").string()));
    {
        FILE* f = std::fopen((dir / "source.bgra").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(px.data(), 1, px.size(), f);
        std::fclose(f);
    }
    // Three steps joined by &&, so a failure in one gives a status other than 0. The first scales
    // the raw source to 320 x 180 as the reference; the other two turn both PNG files into bare
    // rgb24, without header or alpha, so that they can be compared byte by byte.
    std::string cmd = "ffmpeg -v error -y -f rawvideo -pixel_format bgra -video_size 640x360 -i '" +
                      (dir / "source.bgra").string() + "' -vf scale=320:180 -frames:v 1 '" + (dir / "ref.png").string() +
                      "' && ffmpeg -v error -y -i '" + (dir / "element.png").string() + "' -f rawvideo -pix_fmt rgb24 '" +
                      (dir / "element.rgb").string() + "' && ffmpeg -v error -y -i '" + (dir / "ref.png").string() +
                      "' -f rawvideo -pix_fmt rgb24 '" + (dir / "ref.rgb").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is needed for this check";
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<uint8_t> a = read(dir / "element.rgb"), b = read(dir / "ref.rgb");
    ASSERT_EQ(a.size(), size_t(320 * 180 * 3));
    ASSERT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    std::printf("element beside ffmpeg's scale: mean difference %.3f per channel\n", sum / a.size());
    // ffmpeg's scaler and the renderer's sampling need not agree to the last bit, so the mean is
    // judged and not each pixel. Over 172800 bytes a mean of 6 allows a summed difference of
    // 1036800.
    EXPECT_LT(sum / a.size(), 6.0) << "mean difference per channel";
    fs::remove_all(dir);
}

// ---- Instance methods --------------------------------------------------------------------------------

TEST_F(FrameRoad, GetVideoDataGivesAJpegOfTheAskedOrViewSize) {
    loadRoad();
    // A still clock: the video is not declared lost while the test works.
    setClock(2'000'000'000'000LL);
    PP_Instance id = element(400, 300, "s1");
    EXPECT_EQ(call(id, "getVideoData")["errMsg"], "video data empty.") << "before any frame";
    call(id, "setRenderMode", {{"fill", "fit"}});
    deliver("s1", med::pattern(400, 300, 1), 400, 300);
    int w, h;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(picture(id, &w, &h, &rgba));
    // Snapshots come once the watch has seen a frame drawn less than 100 ms ago.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (count(id, "onVideoDataUpdate") == 0 && std::chrono::steady_clock::now() < until) {
        deliver("s1", med::pattern(400, 300, 1), 400, 300);
        std::this_thread::sleep_for(20ms);
    }
    // Many frames may have been delivered by now, yet exactly one update is expected: the event
    // marks the start of a run of frames, not each frame.
    ASSERT_EQ(count(id, "onVideoDataUpdate"), 1u);
    fs::path dir = fs::temp_directory_path() / ("yppzego-jpeg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The second case shows that one zero side makes both fall back to the view: 0 x 240 gives 400
    // x 300, and the 240 is not used.
    struct Case {
        json params;
        std::string probe;
    } cases[] = {
        {{{"width", 320}, {"height", 180}}, "mjpeg,320,180"},
        {{{"width", 0}, {"height", 240}}, "mjpeg,400,300"},
        {json::object(), "mjpeg,400,300"},
    };
    // Green bars, so the fit of the 4:3 picture into 320 x 180 shows.
    call(id, "setRenderMode", {{"color", {{"g", 255}}}});
    for (const auto& c : cases) {
        json r = call(id, "getVideoData", c.params);
        ASSERT_EQ(r["errNo"], 0) << c.params;
        std::string jpeg = DecodeBase64(r["videoData"].get<std::string>());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before ffprobe opens the file.
        std::ofstream((dir / "shot.jpg").string(), std::ios::binary) << jpeg;
        EXPECT_EQ(Probe((dir / "shot.jpg").string()), c.probe) << c.params;
    }
    {
        // 320 x 180: the picture 240 x 180 from column 40, its first band blue, its last black.
        json r = call(id, "getVideoData", {{"width", 320}, {"height", 180}});
        // The ratios are 320 / 400 = 0.8 and 180 / 300 = 0.6. The smaller gives 240 x 180 and
        // leaves 40 columns of bar on each side, so columns 10 and 310 are bar, while 60 and 270
        // lie in the first and last band.
        std::ofstream((dir / "bars.jpg").string(), std::ios::binary) << DecodeBase64(r["videoData"].get<std::string>());
        std::string cmd = "ffmpeg -v error -y -i '" + (dir / "bars.jpg").string() + "' -f rawvideo -pix_fmt rgba '" +
                          (dir / "bars.rgba").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is needed for this check";
        std::ifstream in(dir / "bars.rgba", std::ios::binary);
        std::vector<uint8_t> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(px.size(), size_t(320 * 180 * 4));
        // JPEG is lossy, so these probes allow 12 per channel where the direct read-backs allow 4.
        EXPECT_TRUE(Near(At(px, 320, 10, 45), {0, 255, 0}, 12)) << "left bar";
        EXPECT_TRUE(Near(At(px, 320, 60, 45), {0, 0, 255}, 12)) << "first band";
        EXPECT_TRUE(Near(At(px, 320, 270, 45), {0, 0, 0}, 12)) << "last band";
        EXPECT_TRUE(Near(At(px, 320, 310, 45), {0, 255, 0}, 12)) << "right bar";
    }
    // Sizes whose byte count does not fit, or a negative side: refused.
    for (json p : {json{{"width", 100000}, {"height", 100000}}, json{{"width", -10}, {"height", 240}},
                   json{{"width", 2147483647}, {"height", 2}}}) {
        // 100000 x 100000 x 4 is 40000000000 bytes and 2147483647 x 2 x 4 is 17179869176, both far
        // beyond 32 bits. The answer has the same text as the one given before any frame, so a
        // page cannot tell the two cases apart by errMsg.
        json r = call(id, "getVideoData", p);
        EXPECT_EQ(r["errNo"], -1) << p;
        EXPECT_EQ(r["errMsg"], "video data empty.");
    }
    // Hidden: nothing.
    EXPECT_EQ(call(id, "setVisible", {{"visible", 0}})["errNo"], 0);
    EXPECT_EQ(call(id, "getVideoData")["errMsg"], "video data empty.");
    // A call without the parameter is an error. The element was hidden by the number 0 above and
    // is shown again only by the next call.
    EXPECT_EQ(call(id, "setVisible")["errMsg"], "param error.");
    EXPECT_EQ(call(id, "setVisible", {{"visible", "false"}})["errNo"], 0);
    EXPECT_EQ(call(id, "getVideoData")["errNo"], 0) << "the text false counts as visible";
    fs::remove_all(dir);
}

TEST_F(FrameRoad, RenderModeColoursAndIntervalConversions) {
    loadRoad();
    PP_Instance id = element(100, 100, "s1");
    call(id, "setRenderMode", {{"fill", "fit"}});
    // A tall frame in a square view: the bars show the colour.
    struct Case {
        json color;
        std::array<int, 3> rgb;
    } cases[] = {
        {{{"r", 255}}, {255, 0, 0}},
        {{{"r", 256}, {"a", -1}}, {0, 0, 0}},
        {{{"g", 12.5}}, {0, 12, 0}},
        {{{"b", "x"}, {"r", "1,0"}}, {10, 0, 0}},
        {{{"r", 300}}, {44, 0, 0}},
    };
    for (const auto& c : cases) {
        // A colour replaces the former one as a whole: the case after the one that set g to 12
        // expects g to be 0 again. The readings are 300 - 256 = 44, 256 to 0, 12.5 cut to 12,
        // "1,0" read as 10 without its comma, and "x" as 0.
        EXPECT_EQ(call(id, "setRenderMode", {{"color", c.color}})["errNo"], 0);
        // Fitted into 100 x 100, the 20 x 100 frame covers columns 40 to 59. Column 2 is therefore
        // bar and column 50 is frame.
        deliver("s1", Flat(20, 100, 255, 255, 255), 20, 100);
        int w, h;
        std::vector<uint8_t> rgba;
        auto until = std::chrono::steady_clock::now() + 5s;
        do {
            ASSERT_TRUE(picture(id, &w, &h, &rgba));
        } while (At(rgba, w, 2, 50) != c.rgb && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(At(rgba, w, 2, 50), c.rgb) << c.color;
        EXPECT_EQ(At(rgba, w, 50, 50), (std::array<int, 3>{255, 255, 255}));
    }
    // No reply for an element that is gone; setMediaInfoInterval's readings.
    struct Interval {
        json value;
        int now;
    } intervals[] = {{"50", 50}, {0, 50}, {-5, 50}, {"1,000", 1000}, {"x", 1000}, {20, 20}};
    // The order of the cases counts, because the reply names the interval now in force. 0, -5 and
    // "x" are not taken and leave the value of the case before them: 50, 50 and 1000.
    for (const auto& i : intervals) EXPECT_EQ(call(id, "setMediaInfoInterval", {{"interval", i.value}})["interval"], i.now);
}

// ---- Timer -------------------------------------------------------------------------------------------

TEST_F(FrameRoad, TimerPacesSideInformationAndWatchesTheVideo) {
    loadRoad();
    long long now = 1'000'000'000'000LL;
    setClock(now);
    PP_Instance id = element(64, 64, "s1");
    // Moves the injected clock by ms and then waits in real time so that the plug-in's timer can
    // notice. advance(0) leaves the clock alone and only lets ticks pass.
    auto advance = [&](long long ms) {
        now += ms * 1000;
        setClock(now);
        std::this_thread::sleep_for(30ms);  // several 5 ms ticks read the new time
    };
    // Waits (on the real clock) until the element posted n events of a name.
    auto reach = [&](const std::string& name, size_t n) {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (count(id, name) < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        // Returns the count and not a yes or no, so that the comparison at the caller also fails,
        // with the number shown, when too many events came.
        return count(id, name);
    };
    // Ten messages: one per 20 ms of the clock.
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(med::deliverMediaInfo("s1", "m" + std::to_string(n), n));
    std::this_thread::sleep_for(50ms);  // the side-information worker queues them
    EXPECT_EQ(count(id, "onMediaInfo"), 0u) << "none before the interval has passed";
    // Each step of 20 ms must release exactly one message, although all ten have been waiting
    // since the start. A backlog is not sent in one burst.
    for (size_t n = 1; n <= 10; ++n) {
        advance(20);
        EXPECT_EQ(reach("onMediaInfo", n), n);
        if (n == 1) {
            advance(0);
            EXPECT_EQ(count(id, "onMediaInfo"), 1u) << "no second message within the interval";
        }
    }
    // The last one out is the last one in, so the order was kept. all() yields the parameters
    // objects, so msg is read directly here, unlike in the whole messages that waitFor() returns.
    EXPECT_EQ(all(id, "onMediaInfo").back()["msg"], "m9");

    // No event before the first drawn frame; after a 2001 ms gap one loss, then one update.
    EXPECT_EQ(count(id, "onVideoDataUpdate"), 0u);
    advance(2001);
    EXPECT_EQ(count(id, "onVideoDataLost"), 0u) << "the watch starts lost: no loss before a frame";
    ASSERT_TRUE(med::deliverFrame("s1", 64, 64, 0));
    ASSERT_FALSE(waitFor(id, [](const json& m) { return m.value("callback", "") == "onVideoDataUpdate"; }).is_null());
    // The update was awaited first, so the frame has been drawn and dated before the clock jumps.
    // Otherwise it could be dated after the jump and no gap would be seen.
    advance(2001);
    EXPECT_EQ(reach("onVideoDataLost", 1), 1u);
    ASSERT_TRUE(med::deliverFrame("s1", 64, 64, 1));
    ASSERT_FALSE(waitFor(id, [](const json& m) { return m.value("callback", "") == "onVideoDataUpdate"; }).is_null());
    EXPECT_EQ(count(id, "onVideoDataUpdate"), 2u);

    // 100 frames in a 5 s window: 20 per second at DEBUG; 300: 60 at WARN.
    for (int rate : {100, 300}) {
        // Frames are flowing again (a loss ends with the first drawn frame).
        const size_t updates = count(id, "onVideoDataUpdate");
        // The round before ended with a 5 s jump without new frames, so the video counts as lost
        // again. One frame ends that loss, and the test waits for its update before it starts to
        // count.
        if (rate == 300) {
            ASSERT_TRUE(med::deliverFrame("s1", 64, 64, 0));
            auto until = std::chrono::steady_clock::now() + 5s;
            while (count(id, "onVideoDataUpdate") == updates && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(count(id, "onVideoDataUpdate"), updates + 1);
        }
        advance(0);
        // Without the restart the frame that ended the loss would be counted too: 301 frames in 5
        // s would be logged as 60.200000 and not as 60.000000.
        EXPECT_EQ(call(id, "setVisible", {{"visible", true}})["errNo"], 0);  // the window restarts
        for (int n = 0; n < rate; ++n) {
            ASSERT_TRUE(med::deliverFrame("s1", 64, 64, n));
            // At most ten frames of a stream may wait, and further ones are dropped. Draining
            // after every eighth keeps below that limit, so each delivered frame is drawn and
            // counted.
            if (n % 8 == 7) {
                ASSERT_TRUE(poolDrained("s1"));
            }
        }
        ASSERT_TRUE(poolDrained("s1"));
        advance(50);
        // Together with the 50 ms before, this makes the 5000 ms window: 100 / 5 = 20 and 300 / 5
        // = 60 frames a second.
        advance(4950);
        const std::string line = rate == 100 ? "frame rate: 20.000000" : "frame rate: 60.000000";
        auto until = std::chrono::steady_clock::now() + 5s;
        while (LogCount(line) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(LogCount("frame rate: 20.000000"), 1u);
    EXPECT_GE(LogCount("frame rate: 60.000000"), 1u);
    for (const auto& l : LogLines()) {
        if (l.find("frame rate: 20.000000") != std::string::npos) {
            EXPECT_NE(l.find("DEBUG"), std::string::npos) << l;
        }
        if (l.find("frame rate: 60.000000") != std::string::npos) {
            EXPECT_NE(l.find("WARN"), std::string::npos) << l;
        }
    }

    // Hidden: no loss is reported, side information still comes.
    const size_t lost = count(id, "onVideoDataLost");
    EXPECT_EQ(call(id, "setVisible", {{"visible", false}})["errNo"], 0);
    const size_t infos = count(id, "onMediaInfo");
    ASSERT_TRUE(med::deliverMediaInfo("s1", "hidden", 99));
    // The clock need not move for this one: it jumped by 5 s after the last message, so the
    // interval has long passed.
    EXPECT_EQ(reach("onMediaInfo", infos + 1), infos + 1);
    advance(5000);
    // The clock is now 5030 ms further with no frame drawn, well beyond the 2001 ms that reported
    // a loss while the element was visible.
    advance(30);
    EXPECT_EQ(count(id, "onVideoDataLost"), lost);
    EXPECT_EQ(all(id, "onMediaInfo").back()["msg"], "hidden");
}

TEST_F(FrameRoad, SideInformationQueueIsCapped) {
    loadRoad();
    long long now = 5'000'000;
    setClock(now);
    PP_Instance id = element(64, 64, "s1");
    const int n = 1200;
    // The clock stands still, so no message leaves the queue by being sent. The drops are then
    // exactly 1200 - 1000 = 200.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(med::deliverMediaInfo("s1", std::to_string(i), i));
    auto until = std::chrono::steady_clock::now() + 5s;
    while (dropped(id) < 200 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dropped(id), 200) << "the oldest go beyond 1000 waiting";
    std::this_thread::sleep_for(100ms);  // twenty ticks at one clock reading
    EXPECT_EQ(LogCount("media info buffer length:"), 1u) << "once a second at most";
    // One second in microseconds, after which one more length line may be written.
    setClock(now + 1'000'000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogCount("media info buffer length:"), 2u);
    long sum = 0;
    for (const auto& l : LogLines()) {
        auto p = l.find("media info dropped:");
        // 19 is the length of "media info dropped:", so atol starts at the number behind it. The
        // drops may be spread over more than one line, hence the sum.
        if (p != std::string::npos) sum += std::atol(l.c_str() + p + 19);
    }
    EXPECT_EQ(sum, 200) << "every drop counted in the drop lines";
    EXPECT_LE(LogCount("media info dropped:"), 2u);
}

// Large texts meet the byte bound (4 MiB) before the count: the oldest go first, a
// text above the bound alone goes at once, and every drop is counted in the drop lines.
TEST_F(FrameRoad, SideInformationQueueIsBoundedInBytes) {
    auto droppedInLines = [] {
        long sum = 0;
        for (const auto& l : LogLines()) {
            auto p = l.find("media info dropped:");
            if (p != std::string::npos) sum += std::atol(l.c_str() + p + 19);
        }
        return sum;
    };
    loadRoad();
    setClock(5'000'000);
    PP_Instance id = element(64, 64, "s1");
    // The log may already hold drop lines from before this test, so only the growth from here on
    // is compared.
    const long before = droppedInLines();
    // 4 MiB is 4194304 bytes. Four texts of 1000000 fit and a fifth would not, so the twelve leave
    // four waiting and eight dropped.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(med::deliverMediaInfo("s1", std::string(1'000'000, char('a' + i)), i));
    // This text is larger than the whole bound. It is dropped by itself, without pushing out the
    // four that wait, which makes 8 + 1 = 9.
    ASSERT_TRUE(med::deliverMediaInfo("s1", std::string(5'000'000, 'z'), 12));
    auto until = std::chrono::steady_clock::now() + 5s;
    while (dropped(id) < 9 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dropped(id), 9) << "four texts of a million bytes wait";
    setClock(6'000'000);  // the drop line comes once a second at most
    until = std::chrono::steady_clock::now() + 5s;
    while (droppedInLines() - before < 9 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(droppedInLines() - before, 9);
}

// ---- AI ----------------------------------------------------------------------------------------------

TEST_F(FrameRoad, WithoutTheAiLibraryNoFrameIsCopiedForIt) {
    loadRoad();
    PP_Instance id = element(64, 64, "s1");
    json r = call(id, "initAiSDK");
    EXPECT_EQ(r["errNo"], -2);
    EXPECT_EQ(r["errMsg"], "Load Ai lib error!!!");
    for (unsigned n = 0; n < 5; ++n) ASSERT_TRUE(med::deliverFrame("s1", 64, 64, n));
    EXPECT_TRUE(poolDrained("s1"));
    host.Sync();
    // Frames were drawn as usual, but none was copied under the AI tag, since the start of the AI
    // engine had failed.
    EXPECT_EQ(poolCount("s1_for_Ai"), 0);
    EXPECT_EQ(LogCount("_for_Ai buffer is overflow"), 0u);
}

TEST_F(FrameRoad, EachElementFeedsItsOwnFramesToTheAiEngine) {
    // The plug-in and the engine are copied into one folder of their own, so the plug-in finds the
    // engine library beside it, which the previous test did not provide. Leftovers under the same
    // name are removed first.
    fs::path folder = fs::temp_directory_path() / ("yppzego-ai-road-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(YPPZEGO_TEST_PLUGIN, folder / "libyppzego_test_plugin.so");
    fs::copy_file(YPPZEGO_TEST_AI_ENGINE, folder / "libyAiEngine.so");
    loadRoad(true, (folder / "libyppzego_test_plugin.so").string());
    PP_Instance a = element(64, 64, "s1");
    PP_Instance b = element(32, 32, "s2", false);
    EXPECT_EQ(call(a, "initAiSDK")["errNo"], 0);
    EXPECT_EQ(call(a, "initAiSDK")["errNo"], 0) << "a second start keeps the one worker";
    EXPECT_EQ(call(b, "initAiSDK")["errNo"], 0);
    // The library must be loaded already, by initAiSDK above; RTLD_NOLOAD would give null
    // otherwise. This handle is kept to the end of the test, so the engine's call log can still be
    // read after the host has shut down.
    void* ai = dlopen((folder / "libyAiEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(ai, nullptr);
    auto calls = reinterpret_cast<void (*)(std::string*)>(dlsym(ai, "test_ai_calls"));
    auto block = reinterpret_cast<void (*)(bool)>(dlsym(ai, "test_ai_block_push"));
    ASSERT_TRUE(calls && block);
    ASSERT_TRUE(med::deliverFrame("s1", 64, 64, 0));
    ASSERT_TRUE(med::deliverFrame("s2", 32, 32, 0));
    // Fetches the engine's record of calls as one text and counts how often part occurs in it. The
    // searches below include the closing brace after the instance number, so instance 1 does not
    // match 12.
    auto countOf = [&](const std::string& part) {
        std::string got;
        calls(&got);
        size_t n = 0;
        for (size_t p = got.find(part); p != std::string::npos; p = got.find(part, p + 1)) ++n;
        return n;
    };
    auto until = std::chrono::steady_clock::now() + 5s;
    while ((countOf("pushFrame:64x64 {\"instance\":" + std::to_string(a) + "}") < 1 ||
            countOf("pushFrame:32x32 {\"instance\":" + std::to_string(b) + "}") < 1) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(countOf("pushFrame:64x64 {\"instance\":" + std::to_string(a) + "}"), 1u);
    EXPECT_EQ(countOf("pushFrame:32x32 {\"instance\":" + std::to_string(b) + "}"), 1u);
    EXPECT_TRUE(poolDrained("s1_for_Ai"));

    // The engine holds a's first frame; more queue; destroying a hands none of them over.
    block(true);
    // The count of 64x64 pushes goes from 1 to 2 as soon as the worker is inside the blocked push.
    // The other five frames can then only queue behind it.
    for (unsigned n = 1; n <= 6; ++n) ASSERT_TRUE(med::deliverFrame("s1", 64, 64, n));
    until = std::chrono::steady_clock::now() + 5s;
    while (countOf("pushFrame:64x64") < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(poolDrained("s1"));
    // Destroying a may have to wait for the worker, which is stuck in the blocked push. The block
    // is therefore lifted from a second thread, after 200 ms in which the destruction can begin.
    std::thread unblock([&] {
        std::this_thread::sleep_for(200ms);
        block(false);
    });
    ASSERT_TRUE(host.DestroyInstance(a));
    unblock.join();
    host.Sync();
    // One push from before the block and the one that was held. The queued copies are not handed
    // over, but their buffers must return to the pool all the same.
    EXPECT_EQ(countOf("pushFrame:64x64"), 2u) << "only the frame the worker was handing over";
    EXPECT_TRUE(poolDrained("s1_for_Ai"));
    call(b, "releaseAiSDK");
    EXPECT_EQ(countOf("release:"), 0u) << "the engine stays until the module goes";
    med::reset();
    host.Shutdown();
    EXPECT_EQ(countOf("release:"), 1u) << "the module's destruction releases the engine once";
    dlclose(ai);
    fs::remove_all(folder);
}

// Our AI engine beside a copy of the plug-in: its findings on an element's frames come
// back to that element.
TEST_F(FrameRoad, OurAiEngineReportsFindingsOnTheElementsFrames) {
    fs::path folder = fs::temp_directory_path() / ("yppzego-yai-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(YPPZEGO_TEST_PLUGIN, folder / "libyppzego_test_plugin.so");
    fs::copy_file(YPPZEGO_AI_ENGINE, folder / "libyAiEngine.so");
    // Set before the plug-in and the engine are loaded, so the value is in place whenever the
    // engine reads it. Three frames are delivered below, to match the 3.
    setenv("YAIENGINE_REPORT_EVERY", "3", 1);
    loadRoad(true, (folder / "libyppzego_test_plugin.so").string());
    PP_Instance a = element(64, 64, "s1");
    PP_Instance b = element(64, 64, "s2", false);
    EXPECT_EQ(call(a, "initAiSDK")["errNo"], 0);
    for (unsigned n = 0; n < 3; ++n) {
        ASSERT_TRUE(med::deliverFrame("s1", 64, 64, n));
        // Waiting for the AI copy after each frame keeps copies from piling up, so none is lost
        // and the engine's count can reach 3.
        ASSERT_TRUE(poolDrained("s1_for_Ai"));
    }
    // Looks through all texts the element received. Parsing runs without exceptions, so a text
    // that is not JSON comes back as discarded and is skipped. The result is null when no finding
    // over 3 frames is there, which the loop below sees as empty.
    auto finding = [&](PP_Instance id) {
        for (const auto& t : texts(id)) {
            json j = json::parse(t, nullptr, false);
            if (j.is_discarded() || !j.contains("parameters")) continue;
            const json& p = j["parameters"];
            if (p.value("callback", "") == "onAiResult" && p.value("frames", 0) == 3) return p;
        }
        return json();
    };
    auto until = std::chrono::steady_clock::now() + 5s;
    while (finding(a).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(finding(a).is_null()) << "the finding reaches the element whose frames it saw";
    EXPECT_EQ(finding(a)["width"], 64);
    EXPECT_EQ(finding(a)["userData"]["instance"], a);
    // The element of s2 got no frame and did not start the AI engine, so a finding here would have
    // gone to the wrong element.
    EXPECT_TRUE(finding(b).is_null());
    EXPECT_EQ(call(a, "releaseAiSDK")["errNo"], 0);
    // The environment belongs to the whole process, so the setting is taken back before other
    // tests run.
    unsetenv("YAIENGINE_REPORT_EVERY");
    med::reset();
    host.Shutdown();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace live_room_test
