// The external render's conversions against ffmpeg doing the same work on
// the same pictures: cover crop of I420 into RGB32, and BGRA into I420.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "MyExternalVideoRender.h"
#include "engine_room_config.h"
#include "render_capture.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

using ZegoWrapper::MyExternalVideoRender;

namespace {

// Runs synthetic pictures through the render's SDK callback and through the ffmpeg program, then
// compares the two results byte by byte. The fixture puts a recording application into the
// process-wide engine configuration, so whatever the callback delivers ends up in app_.frames.
// Each test also writes its input to a temporary directory and has ffmpeg convert it to a second
// file, which serves as the reference. Agreement is a mean absolute difference under a small
// limit, since two converters may round differently. Sizes are set in the configuration before the
// callback runs, because they decide which conversion is taken.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::string s = ytesting::readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Averages over n bytes, so colour channels and the fourth byte of a pixel weigh the same. n must
// not be zero, and both buffers must hold at least n bytes.
double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(n);
}

class ExternalRenderFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole configuration is copied, so TearDown also undoes the format and crop values a
        // test changes. It must be put back before the fixture dies, because it holds the address
        // of app_.
        saved_ = yalo::engineRoomConfig();
        yalo::engineRoomConfig().extVideoRender = &app_;
    }
    void TearDown() override { yalo::engineRoomConfig() = saved_; }
    yalo::RoomConfig saved_;
    RecordingRender app_;
    MyExternalVideoRender render_;
    ytesting::TempDir dir_{"zego_render"};
};

TEST_F(ExternalRenderFfmpeg, CoverCropMatchesScaleAndCrop) {
    const int w = 640, h = 480;
    std::vector<uint8_t> i420(w * h * 3 / 2);
    uint8_t* y = i420.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    // Luma rises to the right and slightly downwards, from 16 to 16 + 199 + 19 = 234, so the sum
    // never wraps in a byte.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = uint8_t(16 + (c * 200 / w + r * 20 / h));
    // U changes only with the column and V only with the row, both from 98 to 157. Swapped chroma
    // planes or swapped axes therefore show up as a large difference.
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            u[r * w / 2 + c] = uint8_t(128 + (c * 60 / (w / 2)) - 30);
            v[r * w / 2 + c] = uint8_t(128 + (r * 60 / (h / 2)) - 30);
        }
    auto& config = yalo::engineRoomConfig();
    config.renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    config.bVideoCrop = true;
    config.videoWidth = 320;
    config.videoHeight = 320;
    const unsigned char* planes[4] = {y, u, v, nullptr};
    int lengths[4] = {w * h, w * h / 4, w * h / 4, 0};
    int strides[4] = {w, w / 2, w / 2, 0};
    render_.OnVideoDataCallback(planes, lengths, "r_1", w, h, strides, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& ours = app_.frames[0].planes[0];
    // 320 * 320 pixels of 4 bytes. Checked before the comparison, which reads that many bytes.
    ASSERT_EQ(ours.size(), 409600u);

    const std::string in = dir_.file("in.yuv"), out = dir_.file("out.bgra");
    writeBytes(in, i420);
    std::string log;
    // Cover crop by hand: 480 rows shrink to 320, which makes 640 columns 426 wide, and 320 of
    // those are kept from column 54 on. That drops 54 columns on the left and 52 on the right.
    ASSERT_EQ(0, ytesting::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x480", "-i", in, "-vf",
                                      "scale=426:320:flags=neighbor,crop=320:320:54:0", "-f", "rawvideo",
                                      "-pix_fmt", "bgra", out},
                                     &log))
        << log;
    auto ref = readBytes(out);
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_LT(meanAbsDiff(ours.data(), ref.data(), ref.size()), 4.0);
}

TEST_F(ExternalRenderFfmpeg, BgraToI420MatchesFfmpeg) {
    const int w = 1280, h = 720;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The index is computed in size_t. Blue and red run against each other along the row
            // and green follows the rows, so exchanged channels cannot match.
            uint8_t* p = &bgra[(size_t(r) * w + c) * 4];
            p[0] = uint8_t(c * 255 / w);
            p[1] = uint8_t(r * 255 / h);
            p[2] = uint8_t(255 - c * 255 / w);
            p[3] = 255;
        }
    yalo::engineRoomConfig().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    const unsigned char* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    int lengths[4] = {int(bgra.size()), 0, 0, 0};
    int strides[4] = {w * 4, 0, 0, 0};
    render_.OnVideoDataCallback(planes, lengths, "r_1", w, h, strides, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& d = app_.frames[0];

    const std::string in = dir_.file("in.bgra"), out = dir_.file("out.yuv");
    writeBytes(in, bgra);
    std::string log;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1280x720", "-i", in, "-f",
                                      "rawvideo", "-pix_fmt", "yuv420p", out},
                                     &log))
        << log;
    auto ref = readBytes(out);
    ASSERT_EQ(ref.size(), size_t(w) * h * 3 / 2);
    // Each plane has its own limit, so an error in a small chroma plane is not diluted by the
    // luma. In the reference U starts at w * h = 921600 and V at w * h * 5 / 4 = 1152000.
    EXPECT_LT(meanAbsDiff(d.planes[0].data(), ref.data(), size_t(w) * h), 2.0);
    EXPECT_LT(meanAbsDiff(d.planes[1].data(), ref.data() + w * h, size_t(w) * h / 4), 2.0);
    EXPECT_LT(meanAbsDiff(d.planes[2].data(), ref.data() + w * h * 5 / 4, size_t(w) * h / 4), 2.0);
}

}  // namespace
