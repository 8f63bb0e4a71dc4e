#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "media_shared/render/D3D9VideoRenders.h"
#include "platform_os/offscreen_window.h"

using platform_os::WindowHandle;

namespace {

// Picture whose red channel follows x and green channel follows y, each from
// 0 at the first column (row) to 255 at the last.
std::vector<uint32_t> rampPicture(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / (w - 1));
            const uint32_t g = static_cast<uint32_t>(y * 255 / (h - 1));
            px[static_cast<size_t>(y) * w + x] = (r << 16) | (g << 8) | 0x40;  // fourth byte left 0
        }
    return px;
}

const uint8_t* bytes(const std::vector<uint32_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }

struct Window {
    explicit Window(int w, int h) : handle(platform_os::createOffscreenWindow(w, h)) {}
    ~Window() { platform_os::destroyOffscreenWindow(handle); }
    void* hwnd() const { return platform_os::windowHandleToPointer(handle); }
    uint32_t pixel(int x, int y) const {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        platform_os::readOffscreenWindowPixels(handle, &px, &w, &h);
        return px.at(static_cast<size_t>(y) * w + x);
    }
    WindowHandle handle;
};

int red(uint32_t p) { return (p >> 16) & 0xFF; }
int green(uint32_t p) { return (p >> 8) & 0xFF; }

}  // namespace

TEST(WindowRenderer, CropsToTheWindowAspectRatio) {
    struct Case {
        int w, h, cw, ch;
        D3D9VideoRenders::Rect crop;
    } cases[] = {
        {1280, 720, 800, 600, {160, 0, 1120, 720}},
        {640, 480, 1280, 720, {0, 60, 640, 420}},
        {640, 480, 800, 600, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.cw) + "x" +
                     std::to_string(c.ch));
        const D3D9VideoRenders::Rect r = D3D9VideoRenders::cropRect(c.w, c.h, c.cw, c.ch);
        EXPECT_EQ(r.left, c.crop.left);
        EXPECT_EQ(r.top, c.crop.top);
        EXPECT_EQ(r.right, c.crop.right);
        EXPECT_EQ(r.bottom, c.crop.bottom);

        // The window shows exactly the crop: edge colours are those of the
        // crop's edges in the ramp picture.
        Window win(c.cw, c.ch);
        D3D9VideoRenders render;
        ASSERT_EQ(render.Init(win.hwnd(), c.w, c.h, false), 0);
        const auto pic = rampPicture(c.w, c.h);
        ASSERT_TRUE(render.RenderRgb(bytes(pic)));
        const int left = c.crop.left * 255 / (c.w - 1), right = (c.crop.right - 1) * 255 / (c.w - 1);
        const int top = c.crop.top * 255 / (c.h - 1), bottom = (c.crop.bottom - 1) * 255 / (c.h - 1);
        EXPECT_NEAR(red(win.pixel(0, c.ch / 2)), left, 3);
        EXPECT_NEAR(red(win.pixel(c.cw - 1, c.ch / 2)), right, 3);
        EXPECT_NEAR(green(win.pixel(c.cw / 2, 0)), top, 3);
        EXPECT_NEAR(green(win.pixel(c.cw / 2, c.ch - 1)), bottom, 3);
        EXPECT_EQ(win.pixel(c.cw / 2, c.ch / 2) >> 24, 0xFFu);  // shown opaque
    }
}

TEST(WindowRenderer, SizeAnswersAndCleanup) {
    Window win(320, 240);
    D3D9VideoRenders render;
    std::vector<uint32_t> pic(64 * 48, 0x00FF0000u);
    // Never initialised: no size matches, nothing renders, nothing to clean.
    EXPECT_FALSE(render.isSameSize(0, 0));
    EXPECT_FALSE(render.isSameSize(64, 48));
    EXPECT_FALSE(render.RenderRgb(bytes(pic)));
    EXPECT_FALSE(render.Cleanup());

    ASSERT_EQ(render.Init(win.hwnd(), 64, 48, false), 0);
    EXPECT_TRUE(render.isSameSize(64, 48));
    EXPECT_FALSE(render.isSameSize(48, 64));
    EXPECT_FALSE(render.RenderRgb(nullptr));
    EXPECT_TRUE(render.RenderRgb(bytes(pic)));
    EXPECT_GE(red(win.pixel(160, 120)), 250);
    EXPECT_TRUE(render.Cleanup());
    EXPECT_FALSE(render.Cleanup());
    EXPECT_FALSE(render.hasResources());
    EXPECT_FALSE(render.isSameSize(64, 48));
}

TEST(WindowRenderer, FailedInitKeepsNothing) {
    Window win(320, 240);
    WindowHandle gone = platform_os::createOffscreenWindow(10, 10);
    platform_os::destroyOffscreenWindow(gone);
    struct Case {
        void* hwnd;
        int w, h;
    } cases[] = {
        {nullptr, 64, 48},
        {reinterpret_cast<void*>(uintptr_t{12345}), 64, 48},
        {platform_os::windowHandleToPointer(gone), 64, 48},
        {win.hwnd(), 0, 48},
        {win.hwnd(), 64, -2},
    };
    for (const Case& c : cases) {
        D3D9VideoRenders render;
        EXPECT_EQ(render.Init(c.hwnd, c.w, c.h, false), -1);
        EXPECT_FALSE(render.hasResources());
        EXPECT_FALSE(render.isSameSize(c.w, c.h));
        EXPECT_FALSE(render.Cleanup());
    }
    // A failed re-initialisation drops what the earlier one made.
    D3D9VideoRenders render;
    ASSERT_EQ(render.Init(win.hwnd(), 64, 48, false), 0);
    EXPECT_EQ(render.Init(win.hwnd(), 0, 0, false), -1);
    EXPECT_FALSE(render.hasResources());
    EXPECT_FALSE(render.isSameSize(64, 48));
}

TEST(WindowRenderer, RebuildsOnlyWhenTheWindowChangesByMoreThanAQuarter) {
    struct Case {
        int cw, ch;
        bool rebuilt;
    } cases[] = {
        {990, 600, false}, {1001, 600, true}, {601, 600, false},
        {599, 600, true},  {800, 451, false}, {800, 449, true},
    };
    const auto pic = rampPicture(160, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch));
        Window win(800, 600);
        D3D9VideoRenders render;
        ASSERT_EQ(render.Init(win.hwnd(), 160, 120, false), 0);
        ASSERT_TRUE(render.RenderRgb(bytes(pic)));
        ASSERT_TRUE(platform_os::resizeOffscreenWindow(win.handle, c.cw, c.ch));
        ASSERT_TRUE(render.RenderRgb(bytes(pic)));
        const D3D9VideoRenders::Rect r = render.clientRect();
        EXPECT_EQ(r.right, c.rebuilt ? c.cw : 800);
        EXPECT_EQ(r.bottom, c.rebuilt ? c.ch : 600);
        EXPECT_TRUE(render.isSameSize(160, 120));
        // Either way the whole window is drawn.
        EXPECT_GT(red(win.pixel(c.cw - 1, c.ch / 2)), 200);
        EXPECT_EQ(platform_os::offscreenWindowPresentCount(win.handle), 2u);
    }
}

TEST(WindowRenderer, WindowGoneAndI420Pictures) {
    D3D9VideoRenders render;
    std::vector<uint8_t> y(32 * 16, 81), u(16 * 8, 90), v(16 * 8, 240);  // red
    {
        Window win(64, 32);
        ASSERT_EQ(render.Init(win.hwnd(), 32, 16, false), 0);
        ASSERT_TRUE(render.RenderI420(y.data(), 32, u.data(), 16, v.data(), 16));
        const uint32_t p = win.pixel(10, 10);
        EXPECT_GT(red(p), 230);
        EXPECT_LT(green(p), 25);
    }
    std::vector<uint32_t> pic(32 * 16, 0);
    EXPECT_FALSE(render.RenderRgb(bytes(pic)));
    EXPECT_FALSE(render.RenderI420(y.data(), 32, u.data(), 16, v.data(), 16));
    EXPECT_TRUE(render.Cleanup());
}

TEST(WindowRenderer, RenderAndCleanupFromTwoThreads) {
    Window win(200, 150);
    D3D9VideoRenders render;
    const auto pic = rampPicture(80, 60);
    std::thread renderer([&] {
        for (int i = 0; i < 200; ++i) {
            if (!render.isSameSize(80, 60)) render.Init(win.hwnd(), 80, 60, false);
            render.RenderRgb(bytes(pic));
        }
    });
    for (int i = 0; i < 200; ++i) {
        render.Cleanup();
        std::this_thread::yield();
    }
    renderer.join();
    SUCCEED();
}
