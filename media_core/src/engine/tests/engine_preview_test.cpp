// The engine's preview and camera operations against the AV engine library
// (synthetic cameras), the built-in AV engine and the simulated live room:
// answers, camera reports, preview handles, frames to the application and
// into a window, snapshots, video-file play and the effect operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../utils/tests/log_capture.h"
#include "IYaloAVEngine.h"
#include "YaloAVEngineControl.h"
#include "YaloMediaEngineImpl.h"
#include "dot_report.h"
#include "engine_app_data.h"
#include "engine_results.h"
#include "engine_room_config.h"
#include "libyuv/convert.h"
#include "media_utils.h"
#include "preview_pattern.h"
#include "platform_os/offscreen_window.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using engine_test::Results;
using yalo::YaloMediaEngineImpl;

namespace {

// Entries are separated by semicolons and fields by bars: name, id, size and rate, then an
// optional flag. With no camera id in the room config the first entry is the default, so "Cam
// A|cam-a" is the pair the first test expects. "Broken" is listed and can be found by its id
// cam-x, but its start fails.
const char kCameras[] = "Cam A|cam-a|320x240@20;Cam B|cam-b|320x240@20;Broken|cam-x|320x240@20|nostart";

YaloMediaEngineImpl* impl() { return YaloMediaEngineImpl::getInstance(); }
// The AV engine library's control surface (its shared library exports the engine only).
YaloAVEngineControl* av() { return dynamic_cast<YaloAVEngineControl*>(GetIYaloAVEngine()); }

// Posts a marker task to the engine and blocks until it has run, so work posted earlier is done
// before a test compares logs or reports. On a timeout the ASSERT leaves only this function; the
// calling test records the failure and goes on.
void drain() {
    std::promise<void> done;
    impl()->post([&] { done.set_value(); });
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
}

// Polls every 10 ms. The condition is tested before the clock, so it runs at least once even with
// ms = 0. It runs on the calling thread, so a condition that reads sink fields directly has to
// take the sink's lock itself.
bool waitUntil(const std::function<bool()>& ok, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts log lines that begin with the prefix, so the length of the prefix decides how strict a
// check is: "ShowCamera(" counts every camera, while "ShowCamera(\"cam-b\", 0)" counts one camera
// with one argument. The count runs from the last clearCallLog, not from the previous check.
int countCalls(const std::string& prefix) {
    int n = 0;
    for (const auto& c : av()->callLog()) n += c.rfind(prefix, 0) == 0;
    return n;
}

// Camera reports as "result text|action|camera name".
std::string cameraLine(DotType type, int result, const DotStruct& payload, const std::string& text) {
    if (type != DOT_CAMERA) return std::string();
    // A successful start of the first camera gives "0 start preview success|1|Cam A". The actions
    // seen in these tests are 1 for a start, 0 for a stop and 2 for a switch; the name stays empty
    // where the report carries none.
    return std::to_string(result) + " " + text + "|" + std::to_string(payload.cameraAction) + "|" + payload.deviceName;
}

// The application's frame sink: the last frame's description and its Y plane.
class Render : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char** planes, const int* lengths, const char* streamId, int width, int height,
                     const int* strides, yalo::VideoPixelFormat format) override {
        // Frames do not arrive on the test's thread, so every field is written under the lock. One
        // frame is stored as a whole, which keeps size, stream and Y plane consistent for a reader
        // that holds the same lock.
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames;
        lastFormat = format;
        lastWidth = width;
        lastHeight = height;
        lastStream = streamId ? streamId : "";
        lastLength = lengths[0];
        y.assign(static_cast<size_t>(width) * height, 0);
        // The chroma planes are needed only because the conversion writes them; the pattern number
        // is read from Y alone. Their sides round up so that odd sizes fit: a width of 175 needs
        // 88 chroma columns, not 87.
        std::vector<uint8_t> u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)), v(u.size());
        libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(planes[0]), strides[0], y.data(), width, u.data(),
                           (width + 1) / 2, v.data(), (width + 1) / 2, width, height);
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames;
    }
    // The picture number of the last frame (-1 when unreadable).
    int64_t pictureNumber() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Until the first frame y is empty and both sizes are 0, so the reader is not called at
        // all.
        return y.empty() ? -1 : preview_test::patternNumber(y.data(), lastWidth, lastHeight);
    }
    // Guards all the fields below. Tests lock it themselves to read several fields of the same
    // frame. It is not recursive, so count() and pictureNumber() must not be called while it is
    // held.
    std::mutex mutex_;
    int frames = 0;
    int lastFormat = -1, lastWidth = 0, lastHeight = 0, lastLength = 0;
    std::string lastStream;
    std::vector<uint8_t> y;
};

// Collects camera events as "code text" lines under a lock. has() compares the whole line, so "1
// Abnormal operation of camera" matches only with that code and exactly that text. Lines are never
// removed, so an event seen once stays visible for the rest of the test.
class Events : public yalo::RoomEventHandler {
public:
    void onCameraEvent(int code, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        items.push_back(std::to_string(code) + " " + text);
    }
    bool has(const std::string& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& i : items)
            if (i == item) return true;
        return false;
    }
    std::mutex mutex_;
    std::vector<std::string> items;
};

// The media engine, the AV engine and the room config are process-wide, so one test's settings
// would carry into the next. The suite set-up starts what all tests share; SetUp and TearDown put
// the switches, the room and the logs back around each test.
class EnginePreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ytesting::TempDir("engine_preview");
        // Points the XDG data and config homes into the suite's temporary directory, so whatever
        // follows those variables stays out of the user's own folders.
        setenv("XDG_DATA_HOME", dir_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
        setenv("YALO_SYNTHETIC_CAMERAS", kCameras, 1);
        AppData::startEventThread();
        // The trailing slash matters: the snapshot test expects this string followed directly by
        // digits and ".jpg".
        sdkLogFolder = dir_->subdir("upload") + "/";
        ASSERT_TRUE(GetYaloAVEngineOri()->Init(320, 240, 1, 3, false, false));
    }
    static void TearDownTestSuite() {
        GetYaloAVEngineOri()->UnInit();
        AppData::stopEventThread();
        delete dir_;  // the snapshots with it
        dir_ = nullptr;
    }
    void SetUp() override {
        setDotReporter(&reports);
        impl()->bSupportObs = true;
        impl()->outsideAvEngine = nullptr;
        impl()->setPreviewRender(nullptr);
        // Set again for each test because the failed-start test empties the list for a while, and
        // an aborted test could leave it empty.
        setenv("YALO_SYNTHETIC_CAMERAS", kCameras, 1);
        room(nullptr, "");
        // Cleared after the resets above, so the counts in a test body start from zero.
        av()->clearCallLog();
        zego_sim::reset();
    }
    void TearDown() override {
        // Order matters here. The stop is queued and drained while the sinks are still valid, and
        // only then is the room config that points to them replaced.
        impl()->stopPreview();
        drain();
        yalo::replaceEngineRoomConfig(yalo::RoomConfig());  // no sinks of this fixture left behind
        impl()->outsideAvEngine = nullptr;
        impl()->bSupportObs = true;
        sdkEarlyLogMode = false;
        // Written settings outlive the test that wrote them. An empty value takes the size
        // override and the camera-property switch out of force again.
        for (const char* key : {"resize_video_width", "resize_video_height", "disable_camera_properity_cpu"})
            Utils::writeConfig(key, "", true);
        // Detached last, so reports made by the stop above still find a live collector, and before
        // the fixture that owns it is destroyed.
        setDotReporter(nullptr);
    }
    // Replaces the whole room config, so any field not set here returns to its default; tests that
    // need other fields set them after this call. The config holds plain pointers to the sinks and
    // does not own them. An empty camId leaves the choice of camera to the start.
    void room(yalo::ExtVideoRender* render, const std::string& camId) {
        yalo::RoomConfig config;
        config.extVideoRender = render;
        config.eventHandler = &events;
        config.camId = camId;
        config.bMirror = false;
        yalo::replaceEngineRoomConfig(config);
    }
    static ytesting::TempDir* dir_;
    engine_test::Reports reports{cameraLine};
    // Frames may arrive until TearDown has stopped the preview: the sink
    // lives as long as the fixture.
    Render render;
    Results results;
    Events events;
};
ytesting::TempDir* EnginePreview::dir_ = nullptr;

TEST_F(EnginePreview, StartAgainAndStopKeepOneCameraAndNoPreviewBehind) {
    room(&render, "");
    impl()->startPreview(results.callback());
    EXPECT_EQ("0 start preview success", results.next());
    // The answer can reach the test before the rest of the start has finished, so the queue is
    // emptied before the reports are compared.
    drain();
    EXPECT_EQ(std::vector<std::string>{"0 start preview success|1|Cam A"}, reports.take());
    // The room was set up with an empty id, so the start has written the chosen camera back into
    // the config.
    EXPECT_EQ("cam-a", yalo::engineRoomConfig().camId);  // the default camera
    ASSERT_TRUE(waitUntil([&] { return render.count() >= 3; }));
    {
        std::lock_guard<std::mutex> lock(render.mutex_);
        EXPECT_EQ(yalo::PIXEL_FORMAT_ARGB32, render.lastFormat);
        EXPECT_EQ("0", render.lastStream);
        // Four bytes a pixel and no padding: a 320x240 frame is 307200 bytes long.
        EXPECT_EQ(render.lastWidth * render.lastHeight * 4, render.lastLength);
    }
    EXPECT_GE(render.pictureNumber(), 0);  // the camera's own pattern, unchanged
    EXPECT_TRUE(waitUntil([&] { return events.has("0 Camera Have First Frame"); }));

    // Again: the render set-up is redone, the camera is not shown again and
    // the replaced preview is stopped.
    impl()->startPreview(results.callback());
    EXPECT_EQ("0 camera is already open", results.next());
    drain();
    // The caller is answered with 0, but the report of the same start carries -1 and no camera
    // name.
    EXPECT_EQ(std::vector<std::string>{"-1 camera is already open|1|"}, reports.take());
    // The log still holds the first start. One ShowCamera and two sink previews in total, with one
    // preview open, show that the first preview was closed and the camera left running.
    EXPECT_EQ(1, countCalls("ShowCamera("));
    EXPECT_EQ(2, countCalls("Preview(sink)"));
    EXPECT_EQ(1, av()->openPreviews());

    // A camera failure reaches the application.
    av()->injectCameraError(7);
    EXPECT_TRUE(waitUntil([&] { return events.has("1 Abnormal operation of camera"); }));

    impl()->stopPreview();
    drain();
    EXPECT_EQ(std::vector<std::string>{"0 stopPreview|0|"}, reports.take());
    EXPECT_EQ(0, av()->openPreviews());
    EXPECT_EQ(1, countCalls("CloseCamera(1)"));
    EXPECT_TRUE(results.rest().empty());  // stopPreview answers nobody

    // A new start shows the camera again.
    impl()->startPreview(results.callback());
    EXPECT_EQ("0 start preview success", results.next());
    EXPECT_EQ(2, countCalls("ShowCamera(\"cam-a\""));
}

TEST_F(EnginePreview, FailedStartsAnswerTheirCodesOnBothAvEngines) {
    for (bool outside : {true, false}) {
        SCOPED_TRACE(outside ? "outside AV engine" : "built-in AV engine");
        // This switch chooses the engine that serves the calls: true for the outside AV engine,
        // false for the built-in one.
        impl()->bSupportObs = outside;
        // No camera configured and none present: no camera report at all.
        setenv("YALO_SYNTHETIC_CAMERAS", "", 1);
        room(nullptr, "");
        impl()->startPreview(results.callback());
        EXPECT_EQ("-4001 GetCameraDefaultNameAndId failed", results.next());
        drain();
        EXPECT_TRUE(reports.take().empty());
        EXPECT_FALSE(yalo::bCameraOpen);

        setenv("YALO_SYNTHETIC_CAMERAS", kCameras, 1);
        // A camera that cannot start: the failing code goes to the report.
        // (The built-in engine opens its camera later and answers 0 here.)
        if (!outside) continue;
        // cam-x is in the list, so the lookup succeeds and the start itself fails. That is why the
        // code is -4002 here and -4001 above.
        room(nullptr, "cam-x");
        impl()->startPreview(results.callback());
        EXPECT_EQ("-4002 open camera failed", results.next());
        drain();
        const auto r = reports.take();
        ASSERT_EQ(1u, r.size());
        // The caller gets -4002 while the report carries the underlying code, which is only
        // required not to begin with "0".
        EXPECT_NE("0", r[0].substr(0, 1));
        EXPECT_NE(std::string::npos, r[0].find(" open camera failed|1|Broken"));
        EXPECT_FALSE(yalo::bCameraOpen);
        // Takes the stop's report as well, so the next pass, which expects no reports, starts with
        // an empty list.
        impl()->stopPreview();
        drain();
        reports.take();
    }
}

TEST_F(EnginePreview, WithoutAnAvEngineTheLiveRoomPreviewsAndAnswersOnlyItsFailure) {
    // The outside engine stays switched on but its getter returns null, which sends the start to
    // the live room.
    impl()->outsideAvEngine = [] { return static_cast<IYaloAVEngine*>(nullptr); };
    impl()->startPreview(results.callback());
    drain();
    // The result is the other way round from the camera reports: on this path 1 means started and
    // 0 means failed.
    EXPECT_EQ(std::vector<std::string>{"1  zego|1|"}, reports.take());
    const auto calls = zego_sim::calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "EnableVideoPreview(1,0)"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "StartPreview(0)"));
    // A successful live-room start never answers the callback, so the wait runs out after 300 ms.
    EXPECT_EQ("none", results.next(300));

    zego_sim::failStartPreview(true);
    impl()->startPreview(results.callback());
    EXPECT_EQ("-4003 start preview fail", results.next());
    drain();
    EXPECT_EQ(std::vector<std::string>{"0  zego fail|1|"}, reports.take());
}

TEST_F(EnginePreview, SwitchCameraReopensOnlyAnOpenCameraThatExists) {
    room(nullptr, "cam-a");
    LogCapture log;
    impl()->switchCamera("cam-a");  // the same id: nothing but a line
    drain();
    EXPECT_TRUE(log.has("can not switch ,but cam id is same"));

    // No preview has been started yet, so the switch only stores the id. The start further down
    // then opens cam-b without being told again.
    impl()->switchCamera("cam-b");  // closed camera: the id waits for the next start
    drain();
    EXPECT_EQ("cam-b", yalo::engineRoomConfig().camId);
    EXPECT_TRUE(log.has("camera is not open id:cam-b"));
    EXPECT_EQ(0, countCalls("ShowCamera("));
    impl()->startPreview(results.callback());
    EXPECT_EQ("0 start preview success", results.next());
    drain();
    EXPECT_EQ(std::vector<std::string>{"0 start preview success|1|Cam B"}, reports.take());
    EXPECT_EQ(1, countCalls("ShowCamera(\"cam-b\", 0)"));

    impl()->switchCamera("cam-a");  // open camera: closed and shown again
    drain();
    EXPECT_EQ(std::vector<std::string>{"0 switch|2|Cam A"}, reports.take());
    EXPECT_EQ(1, countCalls("CloseCamera(1)"));
    EXPECT_EQ(1, countCalls("ShowCamera(\"cam-a\", 0)"));

    impl()->switchCamera("cam-gone");  // no such camera: the id changes, nothing reopens
    drain();
    EXPECT_EQ("cam-gone", yalo::engineRoomConfig().camId);
    EXPECT_TRUE(log.has("switchCamera don't has id:cam-gone"));
    // The counts are totals for the test: one close from the switch to cam-a, and two shows, cam-b
    // and cam-a. Unchanged totals mean the unknown id left the open camera alone.
    EXPECT_EQ(1, countCalls("CloseCamera(1)"));
    EXPECT_EQ(2, countCalls("ShowCamera("));
    EXPECT_TRUE(reports.take().empty());
}

// Reads a JPEG back as a grey picture through ffmpeg.
std::vector<uint8_t> decodeGray(const std::string& jpeg, const std::string& raw) {
    std::string out;
    // Writes one byte a pixel. On failure the result is empty, which the caller's size check turns
    // into a test failure.
    if (ytesting::runFfmpeg({"-v", "error", "-i", jpeg, "-f", "rawvideo", "-pix_fmt", "gray", raw}, &out) != 0)
        return {};
    const std::string bytes = ytesting::readFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Smallest mean difference between `gray` (w x h) and the centre crop
// (x, y) of pattern pictures 0 to `last` of size fw x fh.
double bestPatternMatch(const std::vector<uint8_t>& gray, int w, int h, int fw, int fh, int x, int y, int64_t last) {
    std::vector<uint8_t> py(static_cast<size_t>(fw) * fh);
    double best = 1e9;
    // Which picture the snapshot caught is not known, only a number read later. The search goes
    // 400 pictures back from it and 5 ahead: last = 1000 tries 600 to 1005, last = 10 tries 0 to
    // 15.
    for (int64_t n = std::max<int64_t>(0, last - 400); n <= last + 5; ++n) {
        preview_test::drawPatternY(static_cast<uint32_t>(n), fw, fh, py.data());
        double sum = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                sum += std::abs(int(gray[size_t(r) * w + c]) - int(py[size_t(r + y) * fw + c + x]));
        best = std::min(best, sum / (double(w) * h));
    }
    return best;
}

TEST_F(EnginePreview, SnapshotIsTheCentreOfTheNextFrameAnsweredOnceForTheNewestRequest) {
    room(&render, "cam-a");
    impl()->startPreview(results.callback());
    ASSERT_EQ("0 start preview success", results.next());
    // The expected crop depends on the real frame size, so frames must have arrived before it is
    // read.
    ASSERT_TRUE(waitUntil([&] { return render.count() >= 2; }));
    int fw, fh;
    {
        std::lock_guard<std::mutex> lock(render.mutex_);
        fw = render.lastWidth;
        fh = render.lastHeight;
    }

    struct Case {
        int w, h;        // asked
        int outW, outH;  // written
    } cases[] = {{160, 120, 160, 120}, {fw + 200, 64, fw, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Results older, newer;
        // Both requests are made back to back, so the second replaces the first while it is still
        // waiting for a frame.
        impl()->captureImage(older.callback(), 64, 64);
        impl()->captureImage(newer.callback(), c.w, c.h);
        const std::string answer = newer.next();
        ASSERT_EQ(0u, answer.find("0 ")) << answer;
        // A good answer is "0 " followed by the file path, so the path starts at the third
        // character.
        const std::string path = answer.substr(2);
        EXPECT_TRUE(std::regex_match(path, std::regex(std::regex_replace(sdkLogFolder, std::regex("[.]"), "\\.") +
                                                      "[0-9]+\\.jpg")))
            << path;
        const std::string probe = ytesting::ffprobe(path);
        EXPECT_NE(std::string::npos, probe.find("codec_name=mjpeg"));
        EXPECT_NE(std::string::npos, probe.find("width=" + std::to_string(c.outW) + "\n"));
        EXPECT_NE(std::string::npos, probe.find("height=" + std::to_string(c.outH) + "\n"));
        const std::vector<uint8_t> gray = decodeGray(path, path + ".gray");
        ASSERT_EQ(size_t(c.outW) * c.outH, gray.size());
        // The crop is centred and an odd offset moves up to the next even one, so 25 becomes 26.
        // For 160x120 out of 320x240 the offset is (80, 60).
        int x = (fw - c.outW) / 2, y = (fh - c.outH) / 2;
        x += x % 2;
        y += y % 2;
        // JPEG is lossy, so an exact match cannot be asked for; a mean difference below 4 grey
        // levels counts as the same picture.
        EXPECT_LT(bestPatternMatch(gray, c.outW, c.outH, fw, fh, x, y, render.pictureNumber()), 4.0);
        // Later frames answer nobody again, and the replaced request never.
        ASSERT_TRUE(waitUntil([&, n = render.count()] { return render.count() >= n + 3; }));
        EXPECT_TRUE(newer.rest(0).empty());
        EXPECT_TRUE(older.rest(0).empty());
    }
}

TEST_F(EnginePreview, WindowPreviewShowsTheCameraPicture) {
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 240);
    void* handle = platform_os::windowHandleToPointer(window);
    room(nullptr, "cam-a");
    // The engine is given the address of this local variable, so it has to stay alive until the
    // render is set back to null below.
    impl()->setPreviewRender(&handle);  // the address of the window handle
    impl()->startPreview(results.callback());
    ASSERT_EQ("0 start preview success", results.next());
    EXPECT_EQ(1, countCalls("Preview(window)"));
    std::vector<uint32_t> px;
    std::vector<uint8_t> y(320 * 240), u(160 * 120), v(160 * 120);
    EXPECT_TRUE(waitUntil([&] {
        int w = 0, h = 0;
        // The size check comes before the conversion because the buffers hold exactly 320x240;
        // another size would not fit them. Until a readable pattern is on screen the poll simply
        // tries again.
        if (!platform_os::readOffscreenWindowPixels(window, &px, &w, &h) || w != 320 || h != 240) return false;
        libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(px.data()), w * 4, y.data(), w, u.data(), w / 2,
                           v.data(), w / 2, w, h);
        return preview_test::patternNumber(y.data(), w, h) >= 0;
    }));
    // The window is released by the engine first, then the stop is drained, and only then is the
    // window destroyed, so nothing draws into a dead window.
    impl()->setPreviewRender(nullptr);
    impl()->stopPreview();
    drain();
    platform_os::destroyOffscreenWindow(window);
}

TEST_F(EnginePreview, AVideoFilePlaysAsTheCamera) {
    ytesting::TempDir dir("preview_clip");
    const std::string clip = dir.file("clip.mp4");
    // The clip is 176x144, a size the cameras do not have, so the frame size alone tells whether
    // the file or the camera is being delivered.
    ASSERT_EQ(0, ytesting::runFfmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=10", "-t", "3",
                                      "-pix_fmt", "yuv420p", clip}));
    room(&render, "cam-a");
    impl()->startPreview(results.callback());
    ASSERT_EQ("0 start preview success", results.next());
    impl()->startPlayVideoFile(clip.c_str());
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(render.mutex_);
        return render.lastWidth == 176 && render.lastHeight == 144;
    }));
    impl()->stopPlayVideoFile();
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(render.mutex_);
        return render.lastWidth != 176;
    }));
    // Only the outside AV engine plays files.
    impl()->bSupportObs = false;
    av()->clearCallLog();
    impl()->startPlayVideoFile(clip.c_str());
    drain();
    EXPECT_EQ(0, countCalls("StartPlayVideoFile"));
}

TEST_F(EnginePreview, EffectsReachTheOutsideEngineOnlyWhileItIsCurrent) {
    char value[] = "0.5";
    // Each call (void operations answer true here), its line in the AV
    // engine's log, and its answer without the outside AV engine.
    const struct {
        std::function<bool()> call;
        const char* line;
        bool answerWithout;
    } effects[] = {
        {[&] { return impl()->setFilterProperty("beauty", "level", value); },
         "SetFilterProperty(\"beauty\", \"level\", \"0.5\")", false},
        {[] { return yalo::getYaloMediaEngine()->setCameraDerverProperity(yalo::CameraDriver_Gain, 1.5f, true); },
         "SetCameraDerverProperity(", false},
        {[] { return impl()->RiradaConfig(yalo::Rirada_Whiten, 0.25f); }, "RiradaConfig(", false},
        {[] { return impl()->StartRirada(4, "data"); }, "StartRirada(4, \"data\", ", false},
        {[] { return impl()->StopRirada(); }, "StopRirada", false},
        {[] { return impl()->CameraSourceAddChromaKey("bg.png"); }, "CameraSourceAddChromaKey(\"bg.png\")", false},
        {[] { return impl()->CameraSourceRemoveChromaKey(); }, "CameraSourceRemoveChromaKey", false},
        {[] { return impl()->AddSlogan("hi", 1, 2, 3, 4); }, "AddSlogan(\"hi\", 1, 2, 3, 4)", false},
        {[] { return impl()->removeSlogan(); }, "RemoveSlogan", false},
        {[] { return impl()->changeSloganText("bye"), true; }, "ChangeSloganText(\"bye\")", true},
        {[] { return impl()->SetStiker("s.png"), true; }, "SetStiker(\"s.png\")", true},
        {[] { return impl()->startPlayVideoFile("none.mp4"), true; }, "StartPlayVideoFile(\"none.mp4\")", true},
        {[] { return impl()->sendDefaultHeadImage(true); }, "SendDefaultHeadImage(1)", true},
        {[] { return impl()->registerFaceDetectedCallback([](int) {}), true; }, "RegisterFaceDetectedCallback(", true},
    };
    // Each operation runs twice, once with the outside engine and once without. The log is cleared
    // before each run, so the line must appear exactly once and then not at all. Entries that end
    // at the bracket leave the arguments unchecked.
    for (const auto& e : effects) {
        SCOPED_TRACE(e.line);
        av()->clearCallLog();
        impl()->bSupportObs = true;
        EXPECT_TRUE(e.call());
        drain();
        EXPECT_EQ(1, countCalls(e.line));
        av()->clearCallLog();
        impl()->bSupportObs = false;
        EXPECT_EQ(e.answerWithout, e.call());
        drain();
        EXPECT_EQ(0, countCalls(e.line));
    }

    // The colour-circle filter is switched whatever engine serves.
    impl()->SetColorCircleFilterEnabled(true);
    drain();
    EXPECT_EQ(1, countCalls("SetColorCircleFilterEnabled(1)"));

    // Legacy mode: the start runs on the work thread before the call returns,
    // with no more bytes than given.
    impl()->bSupportObs = true;
    sdkEarlyLogMode = true;
    av()->clearCallLog();
    // A length of 40 is given for a text of four characters, and the engine receives 4. There is
    // no drain before the count, because in this mode the call has to be complete when it returns.
    EXPECT_TRUE(impl()->StartRirada(40, "data"));
    EXPECT_EQ(1, countCalls("StartRirada(4, \"data\", \"" + std::string(sdkLogFolder) + "\")"));

    // A switched-off camera-property control refuses first.
    Utils::writeConfig("disable_camera_properity_cpu", "true", true);
    av()->clearCallLog();
    EXPECT_FALSE(yalo::getYaloMediaEngine()->setCameraDerverProperity(yalo::CameraDriver_Gain, 1.f, false));
    drain();
    EXPECT_EQ(0, countCalls("SetCameraDerverProperity("));

    LogCapture log;
    float current = -1, def = -1;
    bool automatic = false, currentAuto = true;
    // The setting that refuses changes is still on, but reading is allowed. The two flags start
    // out opposite to the values expected in the log line, so the call must really have filled
    // them in.
    EXPECT_TRUE(impl()->getCameraDriverProperity(yalo::CameraDriver_Gain, current, def, automatic, currentAuto));
    EXPECT_EQ(0.5f, current);
    EXPECT_TRUE(log.has(" , current_value = 0.5 , default_value = 0.5 , bAuto = 1 , bCurrentAudio = 0"));
}

// Rooms whose provider is "zego" step the live room's bitrate with the size
// operations: the second bitrate when the size is reset, the room's bitrate
// when the custom size comes back; other providers leave it alone.
TEST_F(EnginePreview, ZegoRoomsStepTheLiveRoomBitrateWithTheSize) {
    room(nullptr, "cam-a");
    // Set after room(), which would have put both bitrates back to their defaults.
    yalo::engineRoomConfig().videoBitrate = 450;
    yalo::engineRoomConfig().resetVideoBitrate = 600;
    // The provider name is not part of what the fixture resets, so the test puts it back itself at
    // the end.
    const std::string before = impl()->sspCoName();
    const auto bitrates = [] {
        std::vector<std::string> out;
        for (const auto& c : zego_sim::calls())
            if (c.rfind("SetVideoBitrate(", 0) == 0) out.push_back(c);
        return out;
    };
    Results sized;
    // "zegox" shows that the whole name has to match, not just its beginning.
    for (const char* provider : {"yrtc", "zegox", "zego"}) {
        SCOPED_TRACE(provider);
        impl()->setSspCoName(provider);
        zego_sim::reset();
        impl()->ResetVideoSize(sized.callback(), 640, 360);
        impl()->RecoverVideoCustomsize(sized.callback());
        // The live room takes the configured value times 1000: the reset sends 600 as 600000, the
        // recovery sends 450 as 450000. The list is ordered, so the reset's step must come first.
        const std::vector<std::string> expected =
            std::string(provider) == "zego"
                ? std::vector<std::string>{"SetVideoBitrate(600000,0)", "SetVideoBitrate(450000,0)"}
                : std::vector<std::string>{};
        EXPECT_EQ(expected, bitrates());
    }
    impl()->setSspCoName(before);
}

TEST_F(EnginePreview, SizeOperationsTakeTheConfiguredOverrideAndReopenOnlyWithIt) {
    room(nullptr, "cam-a");
    Results sized;
    impl()->ResetVideoSize(sized.callback(), 640, 360);
    // Without an override the caller's size goes through unchanged and the camera is not reopened.
    EXPECT_EQ(1, countCalls("ResetVideoSize(function, 640, 360)"));
    EXPECT_EQ(0, countCalls("CloseCamera("));

    Utils::writeConfig("resize_video_width", "800", true);  // one of the two: not used
    av()->clearCallLog();
    impl()->ResetVideoSize(sized.callback(), 640, 360);
    EXPECT_EQ(1, countCalls("ResetVideoSize(function, 640, 360)"));
    EXPECT_EQ(0, countCalls("CloseCamera("));

    Utils::writeConfig("resize_video_height", "600", true);
    av()->clearCallLog();
    impl()->ResetVideoSize(sized.callback(), 640, 360);
    // With both settings present 800x600 replaces the requested 640x360, and the camera is closed
    // and shown again.
    EXPECT_EQ(1, countCalls("ResetVideoSize(function, 800, 600)"));
    EXPECT_EQ(1, countCalls("CloseCamera(1)"));
    EXPECT_EQ(1, countCalls("ShowCamera(\"cam-a\", 0)"));

    av()->clearCallLog();
    impl()->RecoverVideoCustomsize(sized.callback());
    // The 800x600 override is still configured, but it does not apply to the recovery.
    EXPECT_EQ(1, countCalls("ResetVideoSize(function, 352, 332)"));

    impl()->setVideoFrame(480, 272);
    EXPECT_TRUE(yalo::engineRoomConfig().bVideoCrop);
    EXPECT_EQ(480, yalo::engineRoomConfig().videoWidth);
    EXPECT_EQ(272, yalo::engineRoomConfig().videoHeight);

    // The no-video picture goes to the current engine: a preview without a
    // camera shows it.
    room(&render, "cam-a");
    // Four bytes a pixel, 12288 in all. Only the third byte of each pixel is set; the others stay
    // 0.
    std::vector<char> image(64 * 48 * 4, 0);
    for (size_t i = 0; i < image.size(); i += 4) image[i + 2] = static_cast<char>(0xff);  // red
    EXPECT_TRUE(impl()->setNoVideoImage(image.data(), 64, 48));
    impl()->startPreviewWithNoCamera(results.callback());
    EXPECT_EQ("0 start preview success", results.next());
    // 64x48 is the size of the image and of no camera, so a frame of that size must be the
    // no-video picture.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(render.mutex_);
        return render.lastWidth == 64 && render.lastHeight == 48;
    }));
    // The built-in engine has no preview without a camera, so the call answers with an error.
    impl()->bSupportObs = false;
    impl()->startPreviewWithNoCamera(results.callback());
    EXPECT_EQ("-1 is not support obs", results.next());
}

}  // namespace
