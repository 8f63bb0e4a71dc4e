#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_shared/render/D3D9VideoRenders.h"
#include "platform_os/offscreen_window.h"

namespace {

std::string workDir() {
    const char* base = std::getenv("XDG_DATA_HOME");
    std::string dir = std::string(base ? base : "/tmp") + "/render_" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir;
}

// ffmpeg's decoding of |input| (with optional filter) as 32-bit pixels.
std::vector<uint32_t> ffmpegPixels(const std::string& input, const std::string& filter, size_t count) {
    const std::string cmd = "ffmpeg -v error -i '" + input + "' " + filter + " -f rawvideo -pix_fmt bgra -";
    std::vector<uint32_t> px(count);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    const size_t got = fread(px.data(), 4, count, p);
    if (pclose(p) != 0 || got != count) return {};
    return px;
}

}  // namespace

// A rendered window, saved as PNG, matches ffmpeg's bilinear scaling of the
// same picture.
TEST(WindowRendererFfmpeg, SavedWindowMatchesFfmpegScaling) {
    ASSERT_EQ(std::system("command -v ffmpeg >/dev/null 2>&1"), 0) << "ffmpeg is required for this test";
    const int w = 640, h = 480, cw = 800, ch = 600;
    std::vector<uint32_t> pic(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = x / double(w), fy = y / double(h);
            const uint32_t r = static_cast<uint32_t>(127.5 + 127.5 * std::sin(fx * 9.0 + fy * 2.0));
            const uint32_t g = static_cast<uint32_t>(255 * fy);
            const uint32_t b = static_cast<uint32_t>(127.5 + 127.5 * std::cos(std::hypot(fx - 0.5, fy - 0.5) * 20));
            pic[static_cast<size_t>(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    const std::string dir = workDir();
    const std::string source = dir + "/source.png", shown = dir + "/window.png";
    ASSERT_TRUE(platform_os::writePngFromArgb(source, reinterpret_cast<const uint8_t*>(pic.data()), w * 4, w, h));

    const platform_os::WindowHandle win = platform_os::createOffscreenWindow(cw, ch);
    {
        D3D9VideoRenders render;
        ASSERT_EQ(render.Init(platform_os::windowHandleToPointer(win), w, h, false), 0);
        ASSERT_TRUE(render.RenderRgb(reinterpret_cast<const uint8_t*>(pic.data())));
    }
    ASSERT_TRUE(platform_os::saveOffscreenWindowPng(win, shown));
    platform_os::destroyOffscreenWindow(win);

    const size_t n = static_cast<size_t>(cw) * ch;
    const auto got = ffmpegPixels(shown, "", n);
    const auto want = ffmpegPixels(source, "-vf scale=" + std::to_string(cw) + ":" + std::to_string(ch) +
                                               ":flags=bilinear",
                                   n);
    ASSERT_EQ(got.size(), n);
    ASSERT_EQ(want.size(), n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (int shift : {0, 8, 16})
            sum += std::abs(int((got[i] >> shift) & 0xFF) - int((want[i] >> shift) & 0xFF));
    const double mean = sum / (3.0 * n);
    EXPECT_LT(mean, 2.5) << "mean difference per channel";
    std::system(("rm -rf '" + dir + "'").c_str());
}
