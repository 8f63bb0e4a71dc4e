// The live player's drawing in the headless host: the GL stream view fitted in its
// surface, the head view in a second host process fed over the head channel, the
// Graphics2D path, surface growth, one swap or flush outstanding, set_mode, and forged
// head messages.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "living_fixture.h"
#include "yipc_channel.h"

namespace living_test {
namespace {

using Control = yalo_player_interface::IYALOPlayerTestControl;

// A BGRA frame whose left part (up to split) and right part have their own colours.
std::vector<uint8_t> TwoColourFrame(int w, int h, int split, uint32_t left, uint32_t right) {
    // With split equal to w, the frame has the left colour throughout; several tests use it that
    // way.
    std::vector<uint8_t> f(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = x < split ? left : right;  // 0xAARRGGBB
            uint8_t* p = &f[(size_t(y) * w + x) * 4];
            // The lowest byte goes first, which gives blue, green, red, alpha. Shifting the bytes
            // out one by one makes the result independent of the machine's byte order.
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
            p[3] = uint8_t(c >> 24);
        }
    return f;
}

// Written with full alpha for the frames. Picture::at gives no alpha, so the comparisons mask
// these with 0xFFFFFF.
constexpr uint32_t kRed = 0xFFE01010, kBlue = 0xFF1010E0, kGreen = 0xFF10C010;

// A copy of what the host shows for an instance, with rows following each other without padding.
struct Picture {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // 0xRRGGBB at (x, y).
    uint32_t at(int x, int y) const {
        // The position is not checked against w and h, so the caller must stay inside and must not
        // ask an empty picture.
        const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// Compares red, green and blue separately and ignores the top byte. A difference of 6 still
// passes: 0xE6 is near 0xE0, 0xE7 is not. This leaves room for the rounding of colour conversion
// and scaling.
bool Near(uint32_t got, uint32_t want) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > 6) return false;
    return true;
}

class LivingRenderTest : public LivingTest {
protected:
    // The graphics setting has to come before Load. A failed ASSERT in here leaves just this
    // helper; the test that called it goes on.
    void loadWith3D(bool on) {
        host.SetGraphics3DEnabled(on);
        std::string error;
        ASSERT_TRUE(host.Load(YLIVINGPLAYER_PLUGIN, &error)) << error;
    }
    // Sync comes first so that drawing already queued for the main thread is in the picture.
    Picture snapshot(PP_Instance id) {
        host.Sync();
        Picture p;
        EXPECT_TRUE(host.Snapshot(id, &p.w, &p.h, &p.rgba));
        return p;
    }
    // Lets a message on the channel reach the main thread.
    void settle() {
        // The pause gives the message time to cross the channel, and Sync then lets the main
        // thread deal with what has arrived. Sync alone could run before the message is there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        host.Sync();
    }
    // Waits until the snapshot's pixel (fractions of the surface) has the colour.
    bool waitColour(PP_Instance id, double fx, double fy, uint32_t rgb, std::chrono::milliseconds limit) {
        // The time limit is looked at after a snapshot, so even a very short limit gets one try.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            host.Sync();
            Picture p;
            // The width is tested before the pixel is read, because an instance without a surface
            // has no pixels to index. Fractions are scaled by w - 1 and h - 1, so 1.0 means the
            // last column or row and not one beyond it.
            if (host.Snapshot(id, &p.w, &p.h, &p.rgba) && p.w > 0 &&
                Near(p.at(int(fx * (p.w - 1)), int(fy * (p.h - 1))), rgb))
                return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(LivingRenderTest, GlStreamViewShowsTheStreamRectangleFittedInItsSurface) {
    loadWith3D(true);
    SilentServer server;
    PP_Instance id = create(1280, 540);
    ASSERT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    Control* control = startSilent(id, server);
    ASSERT_NE(control, nullptr);
    // Stream half red, head half blue: the view shows only red, 960 x 540 fitted to the
    // height of a 1280-wide view (c = 0.75 of the surface, centred).
    auto frame = TwoColourFrame(1280, 540, 960, kRed, kBlue);
    // Sync after each frame lets the main thread work on it before the next one comes.
    for (int i = 0; i < 3; ++i) {
        control->RaiseFrame(frame.data(), 1280, 540);
        host.Sync();
    }
    ASSERT_TRUE(waitColour(id, 0.5, 0.5, kRed & 0xFFFFFF, std::chrono::seconds(5)));
    Picture p = snapshot(id);
    // The surface is larger than the 1280 x 540 view, so the positions below are given as parts of
    // its width and not as view pixels.
    EXPECT_EQ(p.w, 1920);
    EXPECT_EQ(p.h, 1080);
    // The picture takes 0.75 of the width, which leaves 0.125 on each side. On 1920 columns the
    // edges lie at 240 and 1680: 0.10 is column 192 in the bar, 0.14 is 268 in the picture, and
    // 0.86 and 0.90 mirror this. Rows near the top and bottom show that the bars run the full
    // height.
    for (int y : {5, p.h / 2, p.h - 5}) {
        EXPECT_TRUE(Near(p.at(int(0.10 * p.w), y), 0x282828)) << std::hex << p.at(int(0.10 * p.w), y);
        EXPECT_TRUE(Near(p.at(int(0.14 * p.w), y), kRed & 0xFFFFFF)) << std::hex << p.at(int(0.14 * p.w), y);
        EXPECT_TRUE(Near(p.at(int(0.86 * p.w), y), kRed & 0xFFFFFF)) << std::hex << p.at(int(0.86 * p.w), y);
        EXPECT_TRUE(Near(p.at(int(0.90 * p.w), y), 0x282828)) << std::hex << p.at(int(0.90 * p.w), y);
    }
    // Looks along the middle row for any trace of the head part, which a wrong crop or filtering
    // across the seam would bring in.
    for (int x = 0; x < p.w; x += 7) EXPECT_FALSE(Near(p.at(x, p.h / 2), kBlue & 0xFFFFFF)) << x;
    call(id, "stop_player");
}

TEST_F(LivingRenderTest, SetModeSwitchesRoles) {
    loadWith3D(true);
    PP_Instance id = create();
    EXPECT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    EXPECT_FALSE(event(id, "dotData").is_null()) << "the stream role reports its system";
    EXPECT_EQ(call(id, "set_mode", {{"mode", "head"}}).value("code", 1), 0);
    // Any other mode leaves the instance without a role.
    EXPECT_EQ(call(id, "set_mode", {{"mode", "sideways"}}).value("code", 1), 0);
    // The role decides the rectangles a start hands out: without one the whole frame shows.
    SilentServer server;
    // Started after the last set_mode, because the rectangles are handed out at the start.
    Control* control = startSilent(id, server);
    auto frame = TwoColourFrame(1280, 540, 960, kRed, kBlue);
    control->RaiseFrame(frame.data(), 1280, 540);
    // A point far to the right lies in the blue quarter of the frame, beyond column 960 of 1280.
    // The stream role would have cut it off.
    EXPECT_TRUE(waitColour(id, 0.97, 0.5, kBlue & 0xFFFFFF, std::chrono::seconds(5)));
    call(id, "stop_player");
}

TEST_F(LivingRenderTest, Graphics2DFitsTheFrameOnTheBackground) {
    loadWith3D(false);
    SilentServer server;
    // A square view and a 16:9 frame, so the bars come above and below this time.
    PP_Instance id = create(1000, 1000);
    Control* control = startSilent(id, server);  // no role: the whole frame shows
    auto frame = TwoColourFrame(1280, 720, 1280, kGreen, kGreen);
    control->RaiseFrame(frame.data(), 1280, 720);
    // The divisors turn pixel positions into the fractions waitColour takes. The aim is about
    // column 250, row 500, inside the view's part of the larger surface.
    ASSERT_TRUE(waitColour(id, 250.0 / 1919, 500.0 / 1079, kGreen & 0xFFFFFF, std::chrono::seconds(5)));
    Picture p = snapshot(id);
    ASSERT_EQ(p.w, 1920);
    ASSERT_EQ(p.h, 1080);
    // At a width of 1000 the frame is 1000 * 720 / 1280 = 562.5 rows high, cut to 562, and starts
    // at (1000 - 562) / 2 = 219. It covers rows 219 to 780, so 218 and 781 are background. The
    // background is compared exactly, since it goes through no colour conversion.
    for (int x : {0, 500, 999}) {
        EXPECT_EQ(p.at(x, 0), 0x282828u);
        EXPECT_EQ(p.at(x, 218), 0x282828u) << x;
        EXPECT_TRUE(Near(p.at(x, 219), kGreen & 0xFFFFFF)) << x;
        EXPECT_TRUE(Near(p.at(x, 219 + 561), kGreen & 0xFFFFFF)) << x;
        EXPECT_EQ(p.at(x, 219 + 562), 0x282828u) << x;
        EXPECT_EQ(p.at(x, 999), 0x282828u) << x;
    }
    call(id, "stop_player");
}

TEST_F(LivingRenderTest, SurfaceGrowsInStepsAndNeverShrinks) {
    for (bool gl : {false, true}) {
        SCOPED_TRACE(gl ? "GL" : "Graphics2D");
        loadWith3D(gl);
        // Made without a size, so the first surface comes from the first ChangeView below.
        PP_Instance id = create(0, 0);
        // The surface starts at 1920 x 1080 and each side grows by itself in steps of 300. One
        // pixel too many gives 2220 x 1380. For 2600 x 1500 the width needs two more steps, 2820,
        // and the height one, 1680. The small view at the end keeps that size.
        struct Step {
            int w, h, sw, sh;
        } steps[] = {{1280, 720, 1920, 1080}, {1921, 1081, 2220, 1380}, {2600, 1500, 2820, 1680}, {800, 450, 2820, 1680}};
        for (const Step& s : steps) {
            host.ChangeView(id, 0, 0, s.w, s.h);
            Picture p = snapshot(id);
            EXPECT_EQ(p.w, s.sw) << s.w;
            EXPECT_EQ(p.h, s.sh) << s.h;
        }
        // The next round needs a fresh load with the other graphics setting.
        host.Shutdown();
    }
}

TEST_F(LivingRenderTest, OneSwapOutstandingFramesMeanwhileGiveOneRepaint) {
    for (bool gl : {true, false}) {
        SCOPED_TRACE(gl ? "GL" : "Graphics2D");
        loadWith3D(gl);
        SilentServer server;
        PP_Instance id = create(960, 540);
        Control* control = startSilent(id, server);
        auto frame = TwoColourFrame(640, 360, 640, kRed, kRed);
        control->RaiseFrame(frame.data(), 640, 360);
        ASSERT_TRUE(waitColour(id, 0.25, 0.25, kRed & 0xFFFFFF, std::chrono::seconds(5)));
        // The first frame's completion has to be through before holding starts, or it would be
        // counted with the held ones.
        host.Sync();
        host.HoldPresentCompletions(true);
        control->RaiseFrame(frame.data(), 640, 360);  // its swap is held
        host.Sync();
        // Ten frames arrive while the first one's swap is still out. They may not start a swap of
        // their own, which the host would count as refused.
        for (int i = 0; i < 10; ++i) {
            control->RaiseFrame(frame.data(), 640, 360);
            host.Sync();
        }
        EXPECT_EQ(host.RefusedPresents(), 0u);
        EXPECT_EQ(host.ReleasePresentCompletions(), 1u);  // the one outstanding
        host.Sync();
        EXPECT_EQ(host.ReleasePresentCompletions(), 1u);  // the single repaint it started
        host.Sync();
        EXPECT_EQ(host.ReleasePresentCompletions(), 0u);  // and no more
        EXPECT_EQ(host.RefusedPresents(), 0u);
        // Normal completion is restored before the player is stopped and the host shut down, so
        // nothing is left waiting for a release.
        host.HoldPresentCompletions(false);
        call(id, "stop_player");
        host.Shutdown();
    }
}

// The test process writes to the head channel as a stream side would.
TEST_F(LivingRenderTest, ForgedHeadMessagesAreDroppedAndThePictureStays) {
    loadWith3D(false);
    PP_Instance id = create(320, 540);
    ASSERT_EQ(call(id, "set_mode", {{"mode", "head"}}).value("code", 1), 0);
    // The channel core takes a narrow name, so each 16-bit character is cut to one byte. This
    // keeps the name intact as long as it is plain ASCII.
    std::u16string name16 = HeadChannelName();
    yIPCChannelCore port1(std::string(name16.begin(), name16.end()));
    ASSERT_TRUE(port1.Start(1, nullptr, nullptr)) << port1.error();
    // Builds a message as width and height, four bytes each, followed by the pixels. The total
    // size is passed separately, so the header and the real length can be made to disagree.
    auto headMessage = [](int32_t w, int32_t h, size_t size, uint32_t colour) {
        std::vector<uint8_t> m(size, 0);
        std::memcpy(m.data(), &w, 4);
        std::memcpy(m.data() + 4, &h, 4);
        for (size_t i = 8; i + 3 < size; i += 4) {
            m[i] = uint8_t(colour);
            m[i + 1] = uint8_t(colour >> 8);
            m[i + 2] = uint8_t(colour >> 16);
            m[i + 3] = 0xFF;
        }
        return m;
    };
    // 320 * 540 * 4 bytes of pixels and 8 of header make 691208, the one length that fits this
    // size.
    auto good = headMessage(320, 540, 691208, kGreen);
    ASSERT_EQ(port1.Send(good.data(), good.size()), 0);
    // The good picture has to be on screen first; the test is about it staying there.
    ASSERT_TRUE(waitColour(id, 160.0 / 1919, 270.0 / 1079, kGreen & 0xFFFFFF, std::chrono::seconds(5)));
    size_t mark = ReadAllLogs().size();
    // The second one shows why the size must be worked out in 64 bits: 0x40000001 * 4 * 4 is
    // 0x400000010, whose low 32 bits are 16, and with the 8 header bytes that gives exactly the 24
    // sent.
    const std::vector<std::vector<uint8_t>> forged = {
        headMessage(-320, 540, 691208, kRed),         // negative
        headMessage(0x40000001, 4, 24, kRed),         // wraps to 24 in 32 bits
        headMessage(0x7fffffff, 0x7fffffff, 64, kRed),  // huge
        headMessage(320, 540, 600000, kRed),          // length not matching
    };
    for (const auto& m : forged) ASSERT_EQ(port1.Send(m.data(), m.size()), 0);
    // Polls the log for up to two seconds until all four drops are written, as the messages are
    // handled on the receiving side in its own time. Running out of time is not an error here; the
    // count below decides.
    for (int i = 0; i < 100 && [&] {
             std::string logs = ReadAllLogs().substr(mark);
             size_t n = 0;
             for (size_t at = logs.find("head message dropped"); at != std::string::npos;
                  at = logs.find("head message dropped", at + 1))
                 ++n;
             return n < forged.size();
         }();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.Sync();
    // If one of the red messages had been drawn, the middle or the corner would no longer be
    // green.
    Picture p = snapshot(id);
    EXPECT_TRUE(Near(p.at(160, 270), kGreen & 0xFFFFFF)) << std::hex << p.at(160, 270);
    EXPECT_TRUE(Near(p.at(5, 5), kGreen & 0xFFFFFF));
    std::string logs = ReadAllLogs().substr(mark);
    size_t dropped = 0;
    for (size_t at = logs.find("head message dropped"); at != std::string::npos;
         at = logs.find("head message dropped", at + 1))
        ++dropped;
    // An exact count: a drop logged for the good message, or twice for a forged one, would fail as
    // well.
    EXPECT_EQ(dropped, forged.size());
    EXPECT_TRUE(port1.Stop(2000));
}

// Head messages arriving while the head view's flush is out only mark a repaint.
TEST_F(LivingRenderTest, HeadMessagesDuringAHeldFlushGiveOneRepaint) {
    for (bool gl : {false, true}) {
        SCOPED_TRACE(gl ? "GL" : "Graphics2D");
        loadWith3D(gl);
        PP_Instance id = create(320, 540);
        ASSERT_EQ(call(id, "set_mode", {{"mode", "head"}}).value("code", 1), 0);
        std::u16string name16 = HeadChannelName();
        yIPCChannelCore port1(std::string(name16.begin(), name16.end()));
        ASSERT_TRUE(port1.Start(1, nullptr, nullptr)) << port1.error();
        // Filling everything with 0x80 gives a mid-grey picture; the first eight bytes are then
        // overwritten with the real width and height.
        std::vector<uint8_t> m(691208, 0x80);
        const int32_t size[2] = {320, 540};
        std::memcpy(m.data(), size, 8);
        ASSERT_EQ(port1.Send(m.data(), m.size()), 0);
        // The point is about column 95, row 269 of the smallest surface, which lies inside a 320 x
        // 540 view drawn without scaling, so it suits both ways of drawing.
        ASSERT_TRUE(waitColour(id, 0.05, 0.25, 0x808080, std::chrono::seconds(5)));
        host.Sync();
        host.HoldPresentCompletions(true);
        ASSERT_EQ(port1.Send(m.data(), m.size()), 0);  // its draw is held
        // The held draw must have begun before the next messages are sent, otherwise they would
        // not meet an outstanding flush.
        settle();
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(port1.Send(m.data(), m.size()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            host.Sync();
        }
        // The host refused nothing, so the view did not try to present while its flush was out.
        // The releases that follow show the six messages joined into a single repaint.
        EXPECT_EQ(host.RefusedPresents(), 0u);
        EXPECT_EQ(host.ReleasePresentCompletions(), 1u);
        host.Sync();
        EXPECT_EQ(host.ReleasePresentCompletions(), 1u) << "one repaint with the newest picture";
        host.Sync();
        EXPECT_EQ(host.ReleasePresentCompletions(), 0u);
        EXPECT_EQ(host.RefusedPresents(), 0u);
        host.HoldPresentCompletions(false);
        EXPECT_TRUE(port1.Stop(2000));
        host.Shutdown();
    }
}

// Frames keep coming while the page restarts the player, switches modes and the core
// fails: nothing waits on another (role map, frame mutex, core lock in one order).
TEST_F(LivingRenderTest, RestartDuringAFrameStormDoesNotDeadlock) {
    // The restart setting is needed because each round below begins with a read error that has to
    // lead to a restart.
    SetSetting("liveRestartplay", "1");
    loadWith3D(true);
    SilentServer server;
    PP_Instance id = create(960, 540);
    ASSERT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    Control* control = startSilent(id, server);
    ASSERT_NE(control, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    auto frame = TwoColourFrame(1280, 540, 960, kRed, kBlue);
    // The frames come from their own thread, as they would from a decoder, so they meet the
    // restarts and mode changes at arbitrary moments.
    std::thread storm([&] {
        while (!stop.load()) {
            control->RaiseFrame(frame.data(), 1280, 540);
            ++raised;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 3; ++round) {
        // A start allows one restart. The start_player at the end of each round renews it, which
        // is why the next round can restart again.
        control->RaiseEvent(10, 10010, 0, nullptr, nullptr);
        EXPECT_FALSE(event(id, "OnRestartPlay", std::chrono::seconds(10)).is_null()) << round;
        // The rounds go head, stream, head, so the role changes each time while frames are
        // arriving.
        EXPECT_EQ(call(id, "set_mode", {{"mode", round % 2 ? "stream" : "head"}}).value("code", 1), 0);
        json r = call(id, "start_player", {{"url", server.url()}});
        EXPECT_EQ(r.value("code", 1), 0) << r;
        host.Sync();
    }
    // The frame thread uses control, so it is stopped and joined before the instance goes away.
    stop = true;
    storm.join();
    // Makes sure that frames really kept coming; a thread stuck early would leave the rounds
    // without the load they are meant to run under.
    EXPECT_GT(raised.load(), 10);
    call(id, "stop_player");
    host.DestroyInstance(id);
    host.Sync();
}

// The head view in a second host process shows the head rectangle the stream view sends.
TEST_F(LivingRenderTest, HeadViewInASecondProcessShowsTheHeadPicture) {
    loadWith3D(true);
    SilentServer server;
    PP_Instance id = create(960, 540);
    ASSERT_EQ(call(id, "set_mode", {{"mode", "stream"}}).value("code", 1), 0);
    Control* control = startSilent(id, server);
    const std::string base = Home().subdir("head") + "/head";
    const std::string script = base + ".in", png = base + ".png";
    {
        // One JSON command a line for the host program. The three seconds of waiting give the head
        // view time to receive a picture before it is saved. The block around the stream closes
        // the file, so its content is written out before the child reads it.
        std::ofstream in(script);
        in << R"({"cmd":"create"})" << "\n"
           << R"({"cmd":"view","instance":1,"width":320,"height":540})" << "\n"
           << R"({"instance":1,"message":{"method":"set_mode","module":"living","parameters":{"mode":"head"},"callback":"m"}})"
           << "\n"
           << R"({"cmd":"wait","ms":3000})" << "\n"
           << R"({"cmd":"save","instance":1,"path":")" << png << R"("})" << "\n"
           << R"({"cmd":"destroy","instance":1})" << "\n"
           << R"({"cmd":"quit"})" << "\n";
    }
    std::atomic<bool> done{false};
    std::string output;
    // Reading the child's output blocks until it ends, so this runs beside the loop that feeds the
    // frames. output is read by the test after the join, when the thread no longer writes to it.
    std::thread child([&] {
        std::string cmd = std::string(YPP_HOST_PROGRAM) + " " + YLIVINGPLAYER_PLUGIN + " < " + script + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (p) {
            char line[4096];
            while (std::fgets(line, sizeof line, p)) output += line;
            pclose(p);
        }
        // Set even when the program could not be started, so the loop below does not run to its
        // time limit for nothing.
        done = true;
    });
    auto frame = TwoColourFrame(1280, 540, 960, kRed, kBlue);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Frames are repeated until the child has ended, because the head view joins at an unknown
    // moment and a single early frame could pass before it listens.
    while (!done.load() && std::chrono::steady_clock::now() < until) {
        control->RaiseFrame(frame.data(), 1280, 540);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    child.join();
    EXPECT_NE(output.find("\"saved\""), std::string::npos) << output;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Written by the other process, so the picture is what that host showed and not what this one
    // sent.
    ASSERT_TRUE(ypp::ReadPng(png, &w, &h, &rgba)) << output;
    Picture p{w, h, rgba};
    // Blue fills columns 960 to 1279 of the frame, the 320 columns of the head part, so red here
    // would mean that the wrong rectangle was sent.
    EXPECT_TRUE(Near(p.at(w / 2, h / 2), kBlue & 0xFFFFFF)) << std::hex << p.at(w / 2, h / 2) << " " << output;
    call(id, "stop_player");
}

}  // namespace
}  // namespace living_test
