/*
 * Drives the capture library through its public interface against synthetic cameras, which each
 * test describes in an environment variable as name, id, capabilities and an optional flag,
 * separated by bars. The fixture collects the library's log lines through the callback, and the
 * tests use them with the picture sizes to tell which camera and capability were chosen. The
 * capture object is shared by the whole process, so each test has to leave it stopped and without
 * a callback or sinks of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYaloVideoCapture.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the number carried in the luma plane of a synthetic picture, which lets a test tell one
// picture from the next.
int64_t pictureNumber(const yalo::VideoFrame* f) {
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(f->DataY(), f->StrideY(), f->width(),
                                                                  f->height());
}

// Polls every 5 ms until the predicate holds. The predicate runs once more after the deadline, so
// a condition that came true during the last sleep still counts. Callers also use it to store a
// result, and it is not called again after returning true.
template <typename Pred>
bool waitFor(Pred pred, int ms = 2000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class CameraLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        cam = getYaloVideoCapture();
        ASSERT_NE(cam, nullptr);
        // The callback runs on whichever thread writes the line, so access to lines needs the
        // mutex.
        cam->setLogCallback([this](const char* line) {
            std::lock_guard<std::mutex> lock(mu);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        // Capture stops before the callback is removed, because the callback points into this
        // fixture, which is destroyed after the test.
        cam->stopCapture();
        cam->setLogCallback({});
        unsetenv("YALO_SYNTHETIC_CAMERAS");
    }
    void cameras(const char* text) { setenv("YALO_SYNTHETIC_CAMERAS", text, 1); }
    // Called before a step so that logged finds only lines written since.
    void clearLog() {
        std::lock_guard<std::mutex> lock(mu);
        lines.clear();
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string allLines() {
        std::lock_guard<std::mutex> lock(mu);
        std::string all;
        for (const auto& l : lines) all += l;
        return all;
    }
    // Size of the first picture of the running capture.
    std::pair<int, int> firstPictureSize() {
        // Gives 0x0 when no picture arrives in two seconds, which matches none of the expected
        // sizes and so fails in the caller's comparison.
        std::shared_ptr<yalo::VideoFrame> f;
        waitFor([&] { return (f = cam->getLatestFrame()) != nullptr; });
        return f ? std::make_pair(f->width(), f->height()) : std::make_pair(0, 0);
    }

    IYaloVideoCapture* cam = nullptr;
    std::mutex mu;
    std::vector<std::string> lines;
};

TEST_F(CameraLibrary, ChoosesTheCapabilityNearTheRequest) {
    // The position in caps is the index in choiceLine. The words "best format" show that the
    // 640x480 shortcut decided, "second best" that the nearest size did. For 1280x720, for
    // example, 640x480 is 640 + 240 = 880 away and the exact size 0, so index 1 wins.
    struct Case {
        const char* caps;
        int w, h;
        const char* choiceLine;
        int expectW, expectH;
    } cases[] = {
        // 640x480 at 14 fps or more wins below 1280x720, even over an exact size.
        {"640x360@30,640x480@30", 640, 360, "find best format(640x480) to start camera,index:1", 640, 480},
        {"640x480@30,640x360@30", 640, 360, "find best format(640x480) to start camera,index:0", 640, 480},
        // 1280x720 is not below the threshold: nearest size.
        {"640x480@30,1280x720@30", 1280, 720, "find second best format to start camera,index:1", 1280, 720},
        // 13 fps is too slow for the shortcut.
        {"640x480@13,640x360@30", 640, 360, "find second best format to start camera,index:1", 640, 360},
        // Equal distances: the lower index.
        {"320x240@30,480x240@30", 400, 240, "find second best format to start camera,index:0", 320, 240},
        // A capability that cannot be read is skipped.
        {"?,176x144@30", 176, 144, "find second best format to start camera,index:1", 176, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        cameras((std::string("Cam|cam-0|") + c.caps).c_str());
        clearLog();
        ASSERT_TRUE(cam->startCapture("cam-0", c.w, c.h));
        EXPECT_TRUE(logged(c.choiceLine)) << allLines();
        EXPECT_TRUE(logged("start camera,width:" + std::to_string(c.expectW) +
                           ",height:" + std::to_string(c.expectH)));
        EXPECT_EQ(firstPictureSize(), std::make_pair(c.expectW, c.expectH));
        // Without this stop the next case's start would return true and keep the old camera.
        cam->stopCapture();
    }
}

TEST_F(CameraLibrary, OpensTheDeviceWhoseIdMatches) {
    cameras("Front|usb-front-cam|320x240@30;Back|usb-back-cam|160x120@30;"
            "Gone|usb-gone-cam|640x480@30|unreadable");
    // The two readable cameras differ in width, so expectW shows which one really delivers,
    // independently of the log line.
    struct Case {
        const char* id;
        int expectW;
        const char* selected;
    } cases[] = {
        {"usb-back", 160, "select dev:usb-back-cam"},     // beginning of the id
        {"back-cam", 160, "select dev:usb-back-cam"},     // inside the id: the whole id is opened
        {"nothing-like-it", 320, "select dev:usb-front-cam"},  // no match: the first camera
        {"gone", 320, "select dev:usb-front-cam"},        // unreadable devices are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        clearLog();
        ASSERT_TRUE(cam->startCapture(c.id, 320, 240)) << allLines();
        EXPECT_TRUE(logged(c.selected)) << allLines();
        EXPECT_EQ(firstPictureSize().first, c.expectW);
        cam->stopCapture();
    }

    clearLog();
    EXPECT_FALSE(cam->startCapture("", 320, 240));
    EXPECT_TRUE(logged("camera id is null"));

    // The count includes the unreadable camera, although startCapture passes over it.
    EXPECT_EQ(cam->getCameraCount(), 3);
    char name[512] = {0}, id[512] = {0};
    EXPECT_TRUE(cam->getCameraNameAndId(1, name, sizeof(name), id, sizeof(id)));
    EXPECT_STREQ(name, "Back");
    EXPECT_STREQ(id, "usb-back-cam");
    // The nearest indices outside the valid range 0 to 2.
    for (int bad : {-1, 3}) {
        clearLog();
        EXPECT_FALSE(cam->getCameraNameAndId(bad, name, sizeof(name), id, sizeof(id)));
        EXPECT_TRUE(logged("Invalid camera Index"));
    }
}

TEST_F(CameraLibrary, NoCameraAndFailedStarts) {
    cameras("");
    EXPECT_FALSE(cam->startCapture("any", 640, 480));
    EXPECT_TRUE(logged("camera device count is 0"));
    EXPECT_EQ(cam->getCameraCount(), 0);

    // A camera without capabilities and one that refuses to start.
    cameras("Empty|cam-empty|;Stuck|cam-stuck|320x240@30|nostart");
    clearLog();
    EXPECT_FALSE(cam->startCapture("cam-empty", 640, 480));
    EXPECT_TRUE(logged("NumberOfCapabilities of this camera is 0"));
    clearLog();
    // The failed start before this one left capture not running, so this call makes a real
    // attempt.
    EXPECT_FALSE(cam->startCapture("cam-stuck", 640, 480));
    EXPECT_TRUE(logged("camera start caputre fail"));
    EXPECT_EQ(cam->getLatestFrame(), nullptr);
}

TEST_F(CameraLibrary, SwitchReportsTheStartOfTheNewCamera) {
    cameras("A|cam-a|320x240@30;B|cam-b|160x120@30;Stuck|cam-stuck|320x240@30|nostart");
    clearLog();
    EXPECT_FALSE(cam->switchTo("cam-b"));
    EXPECT_TRUE(logged("switch camera,but video capture has not start"));

    ASSERT_TRUE(cam->startCapture("cam-a", 320, 240));
    clearLog();
    // The result is true because capture runs, not because cam-b was opened; the width of 320
    // below shows that cam-a is still delivering.
    EXPECT_TRUE(cam->startCapture("cam-b", 320, 240));  // already running: no change
    EXPECT_TRUE(logged("video capture has started,can not retry"));
    EXPECT_EQ(firstPictureSize().first, 320);

    EXPECT_TRUE(cam->switchTo("cam-b"));
    // This cannot be a leftover picture of cam-a, since the switch empties the cache when it stops
    // the old camera.
    EXPECT_EQ(firstPictureSize().first, 160);
    EXPECT_TRUE(logged("start camera,width:160,height:120"));

    // The running camera is stopped before the new one is tried, so this failure leaves nothing
    // running and the next switch is refused too.
    EXPECT_FALSE(cam->switchTo("cam-stuck"));
    EXPECT_FALSE(cam->switchTo("cam-a"));  // the failed switch left capture stopped
}

// Notes each picture's number and the thread that delivered it. Sinks sharing one order list show
// in which sequence they were called.
class RecordingSink : public yalo::VideoSink {
public:
    RecordingSink(std::mutex* mu, std::vector<std::pair<int, int64_t>>* order, int tag)
        : mu_(mu), order_(order), tag_(tag) {}
    void onFrame(yalo::VideoFrame* frame) override {
        std::lock_guard<std::mutex> lock(*mu_);
        // The number is read now because the next picture overwrites the frame.
        order_->emplace_back(tag_, pictureNumber(frame));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> threads;

private:
    std::mutex* mu_;
    std::vector<std::pair<int, int64_t>>* order_;
    int tag_;
};

TEST_F(CameraLibrary, PicturesReachSinksOnTheCaptureThreadAtTheRate) {
    cameras("A|cam-a|320x240@20");
    std::mutex sinkMu;
    std::vector<std::pair<int, int64_t>> order;
    RecordingSink first(&sinkMu, &order, 1), second(&sinkMu, &order, 2), never(&sinkMu, &order, 3);
    cam->addSink(&first);
    cam->addSink(&first);  // once only
    cam->addSink(&second);
    cam->removeSink(&never);  // never added: nothing changes

    EXPECT_EQ(cam->getLatestFrame(), nullptr);
    ASSERT_TRUE(cam->startCapture("cam-a", 320, 240));
    std::shared_ptr<yalo::VideoFrame> kept;
    // The predicate stores the copy itself, so kept is the very picture that ended the wait.
    ASSERT_TRUE(waitFor([&] { return (kept = cam->getLatestFrame()) != nullptr; }));
    const int64_t keptNumber = pictureNumber(kept.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    cam->stopCapture();
    // Stopping does not unregister sinks, and these are local objects, so they must be removed
    // before they go out of scope.
    cam->removeSink(&first);
    cam->removeSink(&second);
    EXPECT_EQ(cam->getLatestFrame(), nullptr);

    // The copy taken earlier is intact although later pictures overwrote the cache.
    EXPECT_EQ(pictureNumber(kept.get()), keptNumber);
    EXPECT_EQ(kept->width(), 320);

    std::lock_guard<std::mutex> lock(sinkMu);
    // Also ensures that first.threads is not empty when front is used below.
    ASSERT_GE(order.size(), 2u);
    const size_t pictures = order.size() / 2;
    EXPECT_EQ(order.size() % 2, 0u);
    // About one second at 20 per second.
    EXPECT_GE(pictures, 12u);
    EXPECT_LE(pictures, 24u);
    // The expected sequence is (1,0), (2,0), (1,1), (2,1) and so on: sinks are called in the order
    // they were added, and numbers start at 0 without gaps. A second registration of first would
    // break the pairs.
    for (size_t i = 0; i < pictures; ++i) {
        EXPECT_EQ(order[2 * i], std::make_pair(1, static_cast<int64_t>(i)));
        EXPECT_EQ(order[2 * i + 1], std::make_pair(2, static_cast<int64_t>(i)));
    }
    for (auto t : first.threads) EXPECT_EQ(t, first.threads.front());
    EXPECT_NE(first.threads.front(), std::this_thread::get_id());
    EXPECT_GT(keptNumber, -1);
}

}  // namespace
