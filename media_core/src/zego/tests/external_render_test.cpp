// The external render's routing and conversions: which frames reach the
// application, in which format, with which bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MyExternalVideoRender.h"
#include "engine_room_config.h"
#include "libyuv/convert_argb.h"
#include "render_capture.h"
#include "rtc_base/fakeclock.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

using ZegoWrapper::MyExternalVideoRender;
using Fmt = ZEGO::EXTERNAL_RENDER::VideoPixelFormat;

namespace {

// A frame as the SDK hands it: packed 4-byte pixels or I420 planes (with a
// row padding to make the strides differ from the width).
struct SdkFrame {
    int width, height;
    Fmt format;
    // Owns the pixels that planes points into. A copied SdkFrame would still point at the vectors
    // of its source.
    std::vector<uint8_t> bytes[3];
    const unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int lengths[4] = {0, 0, 0, 0};
    int strides[4] = {0, 0, 0, 0};

    // Builds a deterministic picture from the size alone, so a failure repeats exactly. pad is in
    // bytes per row and is used for I420 only; for other formats it has no effect.
    SdkFrame(int w, int h, Fmt f, int pad = 0) : width(w), height(h), format(f) {
        if (f == ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420) {
            // Chroma sizes round up, so a 7 x 5 picture has 4 x 3 chroma samples and the last odd
            // column and row keep their colour.
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            int sizes[3][2] = {{w + pad, h}, {cw + pad, ch}, {cw + pad, ch}};
            for (int p = 0; p < 3; ++p) {
                bytes[p].resize(size_t(sizes[p][0]) * sizes[p][1]);
                // Padding bytes are 0xEE, so a conversion that ignores the stride picks up foreign
                // values. Picture bytes depend on x and y but not on the padding, which lets a
                // padded and a packed frame be compared. U lies in 100..149 and V in 140..189.
                for (int y = 0; y < sizes[p][1]; ++y)
                    for (int x = 0; x < sizes[p][0]; ++x)
                        bytes[p][size_t(y) * sizes[p][0] + x] =
                            x >= sizes[p][0] - pad ? 0xEE : uint8_t(p == 0 ? (x * 3 + y * 5) & 0xff : 60 + p * 40 + (x + y) % 50);
                strides[p] = sizes[p][0];
            }
        } else {
            // Any format other than I420 gets one plane of 4-byte pixels. Bytes 0 and 2 of a pixel
            // differ by 14, so a red and blue swap is visible in every pixel.
            bytes[0].resize(size_t(w) * h * 4);
            for (size_t i = 0; i < bytes[0].size(); ++i) bytes[0][i] = uint8_t(i * 7 + i / 4);
            strides[0] = w * 4;
        }
        // Planes without bytes stay null with length 0. The length covers whole rows including
        // padding, that is stride times rows.
        for (int p = 0; p < 3; ++p) {
            planes[p] = bytes[p].empty() ? nullptr : bytes[p].data();
            lengths[p] = int(bytes[p].size());
        }
    }
    // Passes the current value of format, which a test may have changed after construction to
    // mislabel the planes.
    void send(MyExternalVideoRender& r, const char* stream) {
        r.OnVideoDataCallback(planes, lengths, stream, width, height, strides, format);
    }
};

class ExternalRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is shared by the process, so it is saved whole. Mirroring and cropping
        // are switched off here and a test turns on just what it needs.
        saved_ = yalo::engineRoomConfig();
        config().extVideoRender = &app_;
        config().bMirror = false;
        config().bVideoCrop = false;
    }
    void TearDown() override { yalo::engineRoomConfig() = saved_; }
    static yalo::RoomConfig& config() { return yalo::engineRoomConfig(); }

    yalo::RoomConfig saved_;
    RecordingRender app_;
    MyExternalVideoRender render_;
};

TEST_F(ExternalRender, BgraIsRelabelledAndMirroredOnlyForTheLocalUser) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_BGRA32;
    config().bMirror = true;
    // 5 x 3 pixels of 4 bytes give the stride of 20 and the length of 60 expected below. An odd
    // width also has a middle pixel that must stay in place when mirrored.
    SdkFrame f(5, 3, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    // The user id is the part after the underscore. Frame 0 is user 0 with mirroring on, frame 1
    // another user with mirroring on, and frame 2 user 0 with mirroring off, so only frame 0 may
    // be flipped.
    f.send(render_, "room_0");
    f.send(render_, "room_12");
    config().bMirror = false;
    f.send(render_, "room_0");
    ASSERT_EQ(app_.frames.size(), 3u);
    for (auto& d : app_.frames) {
        EXPECT_EQ(d.format, yalo::PIXEL_FORMAT_RGB32);
        EXPECT_EQ(d.strides[0], 20);
        EXPECT_EQ(d.lengths[0], 60);
    }
    EXPECT_EQ(app_.frames[0].userId, "0");
    EXPECT_EQ(app_.frames[1].userId, "12");
    // Mirrored: pixel x of each row comes from pixel width-1-x.
    const auto& m = app_.frames[0].planes[0];
    // For x = 0, y = 1 the output pixel at byte 20 must equal the source pixel at byte 36. Whole
    // pixels move; the order of the four bytes inside them stays.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(0, std::memcmp(&m[(y * 5 + x) * 4], &f.bytes[0][(y * 5 + 4 - x) * 4], 4)) << x << "," << y;
    // The mirrored picture must sit in another buffer, so the SDK's own picture is not flipped in
    // place.
    EXPECT_NE(app_.frames[0].plane0, reinterpret_cast<const char*>(f.planes[0]));
    // Others get the SDK's own bytes.
    EXPECT_EQ(app_.frames[1].plane0, reinterpret_cast<const char*>(f.planes[0]));
    // Pointer equality shows that no copy was made on the way, which comparing the bytes could not
    // tell.
    EXPECT_EQ(app_.frames[2].plane0, reinterpret_cast<const char*>(f.planes[0]));
}

TEST_F(ExternalRender, MatchingFormatsPassThroughUntouched) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    // Two bytes of padding give strides of 8 for luma and 5 for chroma. The render must hand on
    // these strides and the padding bytes as they are.
    SdkFrame f(6, 4, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420, 2);
    f.send(render_, "room");
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& d = app_.frames[0];
    EXPECT_EQ(d.userId, "room") << "a stream id without '_' is the user id";
    EXPECT_EQ(d.format, yalo::PIXEL_FORMAT_I420);
    EXPECT_EQ(d.plane0, reinterpret_cast<const char*>(f.planes[0]));
    // Compares whole planes, so even the 0xEE padding has to arrive unchanged.
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(d.strides[p], f.strides[p]);
        EXPECT_EQ(d.planes[p], f.bytes[p]);
    }
}

TEST_F(ExternalRender, RgbaGetsRedAndBlueSwapped) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    SdkFrame f(4, 2, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_RGBA32);
    f.send(render_, "r_1");
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& out = app_.frames[0].planes[0];
    EXPECT_EQ(app_.frames[0].format, yalo::PIXEL_FORMAT_RGB32);
    // Checked pixel by pixel: source bytes 0, 7, 14, 21 of the first pixel must come out as 14, 7,
    // 0, 21. Green and the fourth byte keep their places.
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], f.bytes[0][i + 2]);
        EXPECT_EQ(out[i + 1], f.bytes[0][i + 1]);
        EXPECT_EQ(out[i + 2], f.bytes[0][i]);
        EXPECT_EQ(out[i + 3], f.bytes[0][i + 3]);
    }
}

// Pairs of (frame format, requested format) with no conversion are dropped;
// in particular an I420 frame is never read as 4-byte pixels.
TEST_F(ExternalRender, UndefinedPairsAreDropped) {
    // The first three rows are frame formats that find no conversion to RGB32. The others are I420
    // and BGRA32 frames for which the requested format has none.
    struct Case {
        Fmt frame;
        yalo::VideoPixelFormat requested;
    } cases[] = {
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_NV12, yalo::PIXEL_FORMAT_RGB32},
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_ARGB32, yalo::PIXEL_FORMAT_RGB32},
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I422, yalo::PIXEL_FORMAT_RGB32},
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420, yalo::PIXEL_FORMAT_BGRA32},
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420, yalo::PIXEL_FORMAT_RGBA32},
        {ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32, yalo::PIXEL_FORMAT_RGBA32},
    };
    // The recorder is not cleared between cases, so a frame that slips through fails its own case
    // and those after it.
    for (const auto& c : cases) {
        config().renderVideoFormat = c.requested;
        // The planes are I420-sized: reading them as 4-byte pixels would overrun.
        SdkFrame f(8, 6, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
        // Only the label changes; the planes stay 48, 12 and 12 bytes long, whereas 8 x 6 packed
        // pixels would need 192.
        f.format = c.frame;
        f.send(render_, "r_1");
        EXPECT_TRUE(app_.frames.empty()) << "frame " << c.frame << " requested " << c.requested;
    }
    // I420 to I420 normally passes straight through, so here the null render is the only reason
    // for the frame to be dropped. TearDown restores the pointer.
    config().extVideoRender = nullptr;
    config().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    SdkFrame f(8, 6, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    f.send(render_, "r_1");
    EXPECT_TRUE(app_.frames.empty()) << "no application render";
}

TEST_F(ExternalRender, StridedI420ConvertsLikePacked) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    // Both frames show the same 10 x 6 picture. The packed one has strides 10 and 5, the padded
    // one 16 and 11.
    SdkFrame packed(10, 6, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    SdkFrame padded(10, 6, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420, 6);
    packed.send(render_, "r_1");
    padded.send(render_, "r_1");
    ASSERT_EQ(app_.frames.size(), 2u);
    EXPECT_EQ(app_.frames[0].lengths[0], 10 * 6 * 4);
    EXPECT_EQ(app_.frames[0].strides[0], 40);
    // Both copies were taken at delivery, so the second frame cannot have overwritten the first
    // one here even if both came from the same work buffer.
    EXPECT_EQ(app_.frames[0].planes[0], app_.frames[1].planes[0]);
    std::vector<uint8_t> expect(10 * 6 * 4);
    // A direct libyuv call gives the expected bytes. Without it, two equal but wrong conversions
    // would pass the comparison above.
    libyuv::I420ToARGB(packed.planes[0], 10, packed.planes[1], 5, packed.planes[2], 5, expect.data(), 40, 10, 6);
    EXPECT_EQ(app_.frames[0].planes[0], expect);
}

TEST_F(ExternalRender, CoverCropDeliversTheTargetSize) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    config().bVideoCrop = true;
    config().videoWidth = 320;
    config().videoHeight = 320;
    // A 4:3 picture into a square: the height decides the scale and the surplus width is cut. The
    // output is packed, so the stride is 320 * 4 = 1280 and the length 1280 * 320 = 409600.
    SdkFrame f(640, 480, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    f.send(render_, "r_1");
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& d = app_.frames[0];
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 320);
    EXPECT_EQ(d.strides[0], 1280);
    EXPECT_EQ(d.lengths[0], 409600);
    EXPECT_EQ(d.format, yalo::PIXEL_FORMAT_RGB32);
    // Tall frames are cut top and bottom, and odd sizes stay in bounds.
    config().videoWidth = 321;
    config().videoHeight = 99;
    // 33 columns stretched to 321 make the 101 rows about 982 high, of which 99 are kept. The odd
    // source has 17 x 51 chroma samples, which exercises the rounding at the edges.
    SdkFrame tall(33, 101, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    tall.send(render_, "r_1");
    ASSERT_EQ(app_.frames.size(), 2u);
    EXPECT_EQ(app_.frames[1].width, 321);
    EXPECT_EQ(app_.frames[1].lengths[0], 321 * 99 * 4);
}

TEST_F(ExternalRender, BgraToI420ForAnI420Application) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    SdkFrame f(7, 5, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    f.send(render_, "r_1");
    ASSERT_EQ(app_.frames.size(), 1u);
    const auto& d = app_.frames[0];
    EXPECT_EQ(d.format, yalo::PIXEL_FORMAT_I420);
    // 7 * 5 luma bytes, and 4 * 3 for each chroma plane because both halves round up. Halving
    // downwards would give 3 * 2 = 6 and lose the edge.
    EXPECT_EQ(d.lengths[0], 35);
    EXPECT_EQ(d.lengths[1], 12);
    EXPECT_EQ(d.lengths[2], 12);
    EXPECT_EQ(d.strides[0], 7);
    EXPECT_EQ(d.strides[1], 4);
    // Back to BGRA, the picture is close to the original.
    std::vector<uint8_t> back(7 * 5 * 4);
    // The strides passed here are the packed ones, 7 and 4, and 28 bytes per output row.
    libyuv::I420ToARGB(d.planes[0].data(), 7, d.planes[1].data(), 4, d.planes[2].data(), 4, back.data(), 28, 7, 5);
    // The test picture is noise, so only the luma of each pixel is compared.
    double diff = 0;
    // The weights follow the byte order blue, green, red in memory. Neighbouring pixels share
    // chroma after the conversion, so individual colours shift while the brightness stays
    // comparable.
    for (int i = 0; i < 35; ++i) {
        auto luma = [](const uint8_t* p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; };
        diff += std::abs(luma(&back[i * 4]) - luma(&f.bytes[0][i * 4]));
    }
    // An average over the 35 pixels on a scale of 0 to 255. The limit is wide because of the
    // noise; it is there to catch a wrong layout or swapped planes, not small rounding errors.
    EXPECT_LT(diff / 35, 40.0);
}

TEST_F(ExternalRender, WorkBuffersGrowAndAreReused) {
    config().renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    // The capacities are read through the class, not through an instance, so earlier tests may
    // already have grown the buffer. Hence the comparison with the larger of the old capacity and
    // 120000 pixels.
    const size_t before = MyExternalVideoRender::workCapacityPixels();
    SdkFrame big(400, 300, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    big.send(render_, "r_1");
    const size_t grown = MyExternalVideoRender::workCapacityPixels();
    EXPECT_GE(grown, std::max(before, size_t(400 * 300)));
    // 1200 pixels fit easily into the grown buffer, so neither its capacity nor its address may
    // change. An application must therefore copy a converted frame if it wants to keep it past the
    // next one.
    SdkFrame small(40, 30, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    small.send(render_, "r_1");
    EXPECT_EQ(MyExternalVideoRender::workCapacityPixels(), grown);
    ASSERT_EQ(app_.frames.size(), 2u);
    EXPECT_EQ(app_.frames[0].plane0, app_.frames[1].plane0) << "the same work buffer serves both";

    // BGRA for user 0 with mirroring takes the path that needs the mirror buffer. Its capacity is
    // counted in bytes, at least 50 * 40 * 4 = 8000, and the later 400-byte frame must not shrink
    // it.
    config().renderVideoFormat = yalo::PIXEL_FORMAT_BGRA32;
    config().bMirror = true;
    SdkFrame a(50, 40, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    a.send(render_, "r_0");
    const size_t mirror = MyExternalVideoRender::mirrorCapacityBytes();
    EXPECT_GE(mirror, size_t(50 * 40 * 4));
    SdkFrame b(10, 10, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    b.send(render_, "r_0");
    EXPECT_EQ(MyExternalVideoRender::mirrorCapacityBytes(), mirror);
}

// Frame logs come at most once per 3000 ms; slow frames (over 80 ms to
// convert or deliver) are logged once in twenty.
TEST_F(ExternalRender, LogsAreSpacedOnTheClock) {
    struct Lines : rtc::LogSink {
        std::vector<std::string> lines;
        void OnLogMessage(const std::string& m) override { lines.push_back(m); }
        // Counts lines that contain the text, so a line with two matches still counts once.
        int count(const std::string& text) const {
            int n = 0;
            for (auto& l : lines) n += l.find(text) != std::string::npos;
            return n;
        }
    } lines;
    // Read from the real clock before the fake one takes over. Starting ten seconds ahead puts the
    // first frame well past the 3000 ms interval, whatever earlier tests logged.
    const int64_t start = rtc::TimeMillis() + 10000;
    rtc::ScopedFakeClock clock;
    clock.SetTimeNanos(start * rtc::kNumNanosecsPerMillisec);
    rtc::LogMessage::AddLogToStream(&lines, rtc::LS_INFO);

    config().renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    SdkFrame f(16, 8, ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    f.send(render_, "r_1");
    // Frames are sent at 0, 2999 and 3000 ms. The second falls inside the interval and is silent,
    // the third ends it, which makes the two lines counted below.
    clock.AdvanceTimeMillis(2999);
    f.send(render_, "r_1");
    clock.AdvanceTimeMillis(1);
    f.send(render_, "r_1");
    EXPECT_EQ(lines.count("OnVideoDataCallback, streamId:r_1,width:16,height:8,format:1"), 2);

    // The application takes 100 ms over each of 40 frames.
    struct Slow : RecordingRender {
        // Points at the test's own fake clock, so the delay passes without real waiting and is
        // exactly 100 ms.
        rtc::ScopedFakeClock* clock;
        void OnVideoData(const char** p, const int* l, const char* u, int w, int h, const int* s,
                         yalo::VideoPixelFormat fmt) override {
            // The time passes inside the callback, so the render measures it as delivery time and
            // not as conversion time, as the sendEndTs and EndTs values in the log show.
            clock->AdvanceTimeMillis(100);
            RecordingRender::OnVideoData(p, l, u, w, h, s, fmt);
        }
    } slow;
    slow.clock = &clock;
    config().extVideoRender = &slow;
    // Forty slow deliveries at one line in twenty give two lines, while all 40 frames still reach
    // the application.
    for (int i = 0; i < 40; ++i) f.send(render_, "r_1");
    EXPECT_EQ(slow.frames.size(), 40u);
    EXPECT_EQ(lines.count("extVideoRender->OnVideoData timeout,sendEndTs:100,EndTs:0"), 2);
    // The sink is a local object, so it has to be taken off the log before the function returns.
    rtc::LogMessage::RemoveLogToStream(&lines);
}

}  // namespace
