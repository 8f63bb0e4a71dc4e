/*
 * Tests the video source through three outputs: the preview that feeds an external render, the
 * frames polled with getVideoFrame, and the frames an application supplies. The fixture lends the
 * source its own room configuration, and the tests change that configuration between runs to
 * choose camera, rate, format and mirroring. Results arrive on other threads, so the tests poll
 * with waitFor and read shared records under a lock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "MyVideoSource.h"
#include "VideoFrameImpl.h"
#include "YaloExtVideoSource.h"
#include "media_shared/testing/avengine_test_util.h"
#include "../../utils/tests/log_capture.h"
#include "libyuv/planar_functions.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"

using namespace avtest;

namespace {

// Keeps a few values of the latest picture instead of the picture, as the plane pointers belong to
// the caller. The mutex is needed because the test reads the record while the preview may be
// writing it.
class RecordingRender : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char** planes, const int* lengths, const char* streamId, int w, int h, const int* strides,
                     yalo::VideoPixelFormat format) override {
        std::lock_guard<std::mutex> lock(mu);
        ++count;
        width = w;
        height = h;
        lastFormat = format;
        stream = streamId;
        y0 = static_cast<uint8_t>(planes[0][0]);
        // The second plane, the length and the stride are recorded for I420 only; for other
        // formats just the first byte of the first plane is read.
        if (format == yalo::PIXEL_FORMAT_I420) {
            u0 = static_cast<uint8_t>(planes[1][0]);
            yLength = lengths[0];
            strideY = strides[0];
        }
    }
    std::mutex mu;
    int count = 0, width = 0, height = 0, yLength = 0, strideY = 0;
    // The starting values are the opposite of a black frame, whose first bytes are 0 and 128, so a
    // record that was never filled cannot pass as black.
    uint8_t y0 = 1, u0 = 0;
    std::string stream;
    yalo::VideoPixelFormat lastFormat = yalo::PIXEL_FORMAT_UNKNOWN;
};

class CameraSource : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("YALO_SYNTHETIC_CAMERAS", "Front|cam-front|320x240@30;Back|cam-back|160x120@30", 1);
        config.camId = "cam-front";
        config.videoProfile = yalo::VideoProfile_320_240p;
        config.videoFps = 30;
        config.bMirror = false;
        source = GetMyVideoSource();
        source->setRoomConfig(&config);
    }
    void TearDown() override {
        source->stopPreview();
        source->stop();
        source->setNoVideo(false);
        source->setSleepForTesting({});
        // The configuration is a member of the fixture and dies with it, so the source has to let
        // go of the pointer after preview and capture have been stopped.
        source->setRoomConfig(nullptr);
    }
    yalo::RoomConfig config;
    MyVideoSource* source = nullptr;
    LogCapture log;
};

TEST_F(CameraSource, PreviewIntervals) {
    std::mutex mu;
    std::vector<int> sleeps;
    // The hook records the requested sleep and pauses for 1 ms, so three turns pass quickly
    // whatever the frame rate is.
    source->setSleepForTesting([&](int ms) {
        {
            std::lock_guard<std::mutex> lock(mu);
            sleeps.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (auto c : {std::make_pair(0, 50), std::make_pair(15, 66)}) {
        SCOPED_TRACE(c.first);
        // A rate of 0 falls back to 50 ms, and 15 gives the whole part of 1000 / 15, which is 66.
        config.videoFps = c.first;
        {
            std::lock_guard<std::mutex> lock(mu);
            sleeps.clear();
        }
        source->statPreview();
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(mu);
            return sleeps.size() >= 3;
        }));
        source->stopPreview();
        std::lock_guard<std::mutex> lock(mu);
        for (int ms : sleeps) EXPECT_EQ(ms, c.second);
    }
}

TEST_F(CameraSource, NoVideoSendsBlackFramesAndFirstFrameFlag) {
    RecordingRender render;
    config.extVideoRender = &render;
    config.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    // Set before the preview starts so that no camera picture can reach the render ahead of the
    // black ones.
    source->setNoVideo(true);
    source->statPreview();
    EXPECT_TRUE(logged(log, "statPreview start capture,width:320,height:240"));  // the camera is still opened
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(render.mu);
        return render.count >= 2;
    }));
    {
        std::lock_guard<std::mutex> lock(render.mu);
        EXPECT_EQ(render.width, 320);
        EXPECT_EQ(render.height, 240);
        EXPECT_EQ(render.y0, 0);
        EXPECT_EQ(render.u0, 128);
        EXPECT_EQ(render.stream, "0");
        // The luma plane is 320 * 240 = 76800 bytes, which means rows without padding.
        EXPECT_EQ(render.yLength, 320 * 240);
    }
    source->stopPreview();
    EXPECT_TRUE(logged(log, "MyVideoSource::stop"));

    // Camera pictures: the first one sets the process-wide flag once per run.
    firstFrameReceived = false;
    source->setNoVideo(false);
    config.renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    source->statPreview();
    ASSERT_TRUE(waitFor([&] { return firstFrameReceived.load(); }));
    // The render still holds the I420 record of the first run, so the test waits until a picture
    // in the new format replaces it.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(render.mu);
        return render.lastFormat == yalo::PIXEL_FORMAT_RGB32;
    }));
    // The log covers the whole test, so a count of one also shows that the run with black frames
    // did not report a first camera picture.
    EXPECT_EQ(log.count("get first video frame"), 1);
}

// The picture number of a mirrored synthetic picture, read after mirroring it back.
int64_t mirroredPictureNumber(const yalo::VideoFrame& f) {
    std::unique_ptr<yalo::VideoFrameImpl> back(
        yalo::VideoFrameImpl::createWithSize(f.width(), f.height()));
    libyuv::I420Mirror(f.DataY(), f.StrideY(), f.DataU(), f.StrideU(), f.DataV(), f.StrideV(), back->MutableDataY(),
                       back->StrideY(), back->MutableDataU(), back->StrideU(), back->MutableDataV(), back->StrideV(),
                       f.width(), f.height());
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(back->DataY(), back->StrideY(), back->width(),
                                                                  back->height());
}

TEST_F(CameraSource, MirroredFramesStayValid) {
    config.bMirror = true;
    ASSERT_TRUE(source->start());
    std::shared_ptr<yalo::VideoFrame> first;
    // The first picture needs time to arrive, so the lambda stores each attempt in first and stops
    // at one that is not null.
    ASSERT_TRUE(waitFor([&] { return (first = source->getVideoFrame()) != nullptr; }));
    ASSERT_EQ(first->width(), 320);
    const int64_t number = mirroredPictureNumber(*first);
    EXPECT_GE(number, 0);
    // Takes 76800 bytes of luma in one piece, which relies on the stride being equal to the width
    // of 320.
    std::vector<uint8_t> copy(first->DataY(), first->DataY() + 320 * 240);

    // Later calls, and a camera of another size, leave the frame handed out intact.
    std::shared_ptr<yalo::VideoFrame> later;
    // A higher number proves that the source has made a newer mirrored picture, so a shared buffer
    // would have been overwritten by now.
    ASSERT_TRUE(waitFor([&] {
        later = source->getVideoFrame();
        return later && mirroredPictureNumber(*later) > number;
    }));
    source->stop();
    config.camId = "cam-back";
    source->switchTo("cam-back");
    ASSERT_TRUE(source->start());
    // A width of 160 shows that pictures now come from the second camera, which would force a
    // reused buffer to change its size.
    ASSERT_TRUE(waitFor([&] {
        later = source->getVideoFrame();
        return later && later->width() == 160;
    }));
    EXPECT_EQ(first->width(), 320);
    EXPECT_EQ(mirroredPictureNumber(*first), number);
    EXPECT_EQ(std::memcmp(copy.data(), first->DataY(), copy.size()), 0);
}

class AppSource : public yalo::ExtAppVideoSource {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // Reports whatever geometry the test has set and fills each plane with its own value, so a
    // mix-up of planes would show: 77 for Y, 99 for U and 111 for V.
    void fillFrame(int* w, int* h, uint8_t* y, int* sy, uint8_t* u, int* su, uint8_t* v, int* sv, bool* ok) override {
        *w = width;
        *h = height;
        *sy = strideY;
        *su = *sv = strideC;
        *ok = true;
        // Writes only what fits: the claimed geometry is what the source checks.
        const int64_t ch = (height + 1) / 2;
        // A claimed plane larger than the buffer is reported but not written, so the oversized
        // cases test the source's check without overrunning its memory.
        if (static_cast<int64_t>(strideY) * height <= kPlaneBytes) std::memset(y, 77, size_t(strideY) * height);
        if (static_cast<int64_t>(strideC) * ch <= kPlaneBytes) {
            std::memset(u, 99, size_t(strideC * ch));
            std::memset(v, 111, size_t(strideC * ch));
        }
    }
    int width = 0, height = 0, strideY = 0, strideC = 0, starts = 0, stops = 0;
};

TEST_F(CameraSource, ApplicationFramesThatDoNotFitAreDropped) {
    AppSource app;
    config.extVideoSource = &app;
    config.bMirror = false;
    ASSERT_TRUE(source->start());
    EXPECT_EQ(app.starts, 1);
    struct Case {
        int w, h, sy, sc;
        bool kept;
    } cases[] = {
        {1920, 1080, 1920, 960, true},
        {640, 480, 4000, 2000, true},
        {1920, 1088, 1920, 960, false},   // one plane too many rows
        {4000, 1000, 4000, 2000, false},  // too wide
        {640, 480, 600, 320, false},      // stride below the width
        {0, 0, 0, 0, false},
    };
    // Holding every accepted frame until the end keeps earlier ones alive while the source fills
    // its buffers again for later cases.
    std::vector<std::shared_ptr<yalo::VideoFrame>> kept;
    // The luma size is stride times height. The kept cases claim 1920 * 1080 = 2073600 and 4000 *
    // 480 = 1920000 bytes, the dropped 1920 x 1088 case 2088960. A wide stride alone is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        app.width = c.w;
        app.height = c.h;
        app.strideY = c.sy;
        app.strideC = c.sc;
        auto f = source->getVideoFrame();
        ASSERT_EQ(f != nullptr, c.kept);
        if (!f) continue;
        EXPECT_EQ(f->width(), c.w);
        // Reads the last visible pixel of the first row, so a copy that came out too narrow would
        // be noticed.
        EXPECT_EQ(f->DataY()[c.w - 1], 77);
        EXPECT_EQ(f->DataV()[0], 111);
        kept.push_back(f);
    }
    source->stop();
    EXPECT_EQ(app.stops, 1);
    // Frames handed out own their planes: still readable after the buffers are freed.
    for (auto& f : kept) EXPECT_EQ(f->DataU()[0], 99);
    // The application source is a local that is gone before TearDown stops the source again, so
    // the configuration must not point to it any longer.
    config.extVideoSource = nullptr;
}

}  // namespace
