/*
 * Exercises the built-in engine end to end against synthetic cameras, a synthetic microphone and
 * an offscreen window. GetYaloAVEngineOri hands out one engine for the whole process, so the
 * fixture fills the shared room configuration before a test and detaches and stops things after
 * it. A typical test attaches sinks, calls Init to start the preview and microphone threads, waits
 * on counters or log lines, and calls UnInit, which joins both threads, before it reads the last
 * results. Tests that want no-video frames call CloseCamera after Init, because Init clears the
 * closed flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYaloAVEngine.h"
#include "IYaloVideoCapture.h"
#include "YaloAudioDevice.h"
#include "media_shared/testing/avengine_test_util.h"
#include "../../utils/tests/log_capture.h"
#include "engine_room_config.h"
#include "libyuv/convert_argb.h"
#include "platform_os/offscreen_window.h"
#include "media_shared/picture/preview_frames.h"
#include "yaloAVEngineOri.h"
#include "ytesting/temp_dir.h"
#include "ytesting/vtable.h"

using namespace avtest;

namespace {

class NullRender : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char**, const int*, const char*, int, int, const int*, yalo::VideoPixelFormat) override {}
};
// The engine's deliver() only tests whether the configured pointer is set: non-null sends frames
// to the preview and video sinks, null draws into a window. An empty render is therefore enough to
// choose the sink path.
NullRender nullRender;

// ARGB picture: left half red, right half blue (B, G, R, A in memory).
std::vector<uint8_t> halfRedHalfBlue(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // The split is at w / 2, so at width 320 columns 0 to 159 are red and 160 to 319 blue.
            // Tests probe columns well inside each half, away from the blended edge.
            const bool left = x < w / 2;
            p[0] = left ? 0 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
            p[3] = 255;
        }
    return px;
}

class BuiltInEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry reads name, id, size and rate. The order matters: the engine reports the
        // entry at index 0 as its default camera, which is why Front is expected later.
        setenv("YALO_SYNTHETIC_CAMERAS", "Front|cam-front|320x240@30;Back|cam-back|160x120@30", 1);
        engine = GetYaloAVEngineOri();
        yalo::RoomConfig& c = yalo::engineRoomConfig();
        c.camId = "cam-front";
        c.micId = "";
        c.spkId = "";
        c.videoFps = 30;
        c.extVideoRender = &nullRender;
        c.bMirror = false;
    }
    // The engine outlives the fixture, so whatever is left here leaks into the next test. Sinks
    // are detached first, then UnInit joins the threads, and only then are the test hooks
    // replaced. UnInit does not touch the camera, so CloseCamera has to stop it separately.
    void TearDown() override {
        engine->AVCaptureStop();
        engine->StopPreview(nullptr);
        // The cast picks the window overload; a bare nullptr would convert equally well to the
        // sink pointer and not compile.
        engine->Preview(static_cast<void*>(nullptr));
        engine->UnInit();
        engine->CloseCamera(true);
        engine->setSleepForTesting({});
        engine->setClockForTesting({});
        getYaloAudioDevice()->setCaptureWavFile(nullptr);
        yalo::engineRoomConfig().extVideoRender = nullptr;
    }
    yaloAVEngineOri* engine = nullptr;
    LogCapture log;
    // Sinks outlive TearDown, which detaches them.
    VideoSink video;
    PreviewSink preview;
};

// Callers reach the engine through its virtual table, so inserting or reordering a virtual method
// shifts the later entries. The checks pin entries from both ends and the middle: Reserved83, for
// example, must sit at 84. The record's default values are pinned along with them.
TEST(AVEngineInterface, SlotsAndRecordLayout) {
    // Itanium numbering: the destructor takes two entries, so slot N sits at N + 1.
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::InitEx), 2);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::AVCaptureStart), 10);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::GetMicCount), 16);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::StartVolMonitor), 30);
    // Preview is overloaded, so the cast is needed to name the void* version whose slot is
    // checked.
    EXPECT_EQ(ytesting::vtableSlot(
                  static_cast<YaloPreviewHandle (IYaloAVEngine::*)(void*)>(&IYaloAVEngine::Preview)),
              35);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::ShowCamera), 42);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::SetLogCallback), 67);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::WindowCapture), 70);
    EXPECT_EQ(ytesting::vtableSlot(&IYaloAVEngine::Reserved83), 84);

    InitParams p;
    EXPECT_EQ(p.audioChannels, 2);
    EXPECT_EQ(p.captureMode, 3);
    EXPECT_FLOAT_EQ(p.silenceDetectionVol, 0.015f);
    EXPECT_FLOAT_EQ(p.silenceDetectionMaxVol, 0.9f);
}

// Walks the engine through stop before start, start, repeated start, stop and restart. The repeat
// uses another size and channel count on purpose: Init returns before storing them, so the first
// run goes on unchanged.
TEST_F(BuiltInEngine, InitStateMachine) {
    EXPECT_FALSE(engine->UnInit());
    EXPECT_TRUE(logged(log, "yaloAVEngineOri::UnInit do nothing!!!"));
    EXPECT_FALSE(engine->InitEx(InitParams()));

    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    EXPECT_FALSE(engine->Init(640, 480, 2, 3, false, false));
    EXPECT_TRUE(logged(log, "yaloAVEngineOri::Init repeat!!!"));
    // The preview and microphone threads start apart: both have begun before
    // the count says the repeat started nothing.
    ASSERT_TRUE(waitFor([&] { return logged(log, "start micthread") && logged(log, "yaloAVEngineOri thread"); }));
    EXPECT_EQ(log.count("yaloAVEngineOri thread"), 1);
    EXPECT_EQ(log.count("start micthread"), 1);

    EXPECT_TRUE(engine->UnInit());
    // No wait is needed here: UnInit joins the microphone thread, and that thread logs this line
    // just before it ends.
    EXPECT_TRUE(logged(log, "m_micThread end!"));
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    // The new thread logs its start on its own time, so the count is polled. Two in total means
    // one preview thread for each successful Init.
    ASSERT_TRUE(waitFor([&] { return log.count("yaloAVEngineOri thread") == 2; }));
    EXPECT_TRUE(engine->UnInit());

    // Fixed answers of the operations the built-in engine does not serve.
    EXPECT_TRUE(engine->AVCaptureStart2(nullptr, nullptr));
    EXPECT_TRUE(engine->HasStartMusic());
    EXPECT_FALSE(engine->StopRirada());
    EXPECT_FALSE(engine->GetCameraDriverProperity(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(engine->GetCaptureAudioLevel(), 0);
}

// Replaces the sleep of the preview loop with a hook that records the requested time, so the
// interval is checked without depending on real timing. The interval is the whole part of 1000 /
// fps, for example 1000 / 7 = 142 ms, and a rate of 0 falls back to 50 ms.
TEST_F(BuiltInEngine, PreviewIntervalFollowsTheFrameRate) {
    std::mutex mu;
    std::vector<int> sleeps;
    engine->setSleepForTesting([&](int ms) {
        {
            std::lock_guard<std::mutex> lock(mu);
            sleeps.push_back(ms);
        }
        // A short real pause keeps the loop from spinning and filling the vector while the test
        // thread waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (auto c : {std::make_pair(0, 50), std::make_pair(30, 33), std::make_pair(15, 66), std::make_pair(7, 142)}) {
        SCOPED_TRACE(c.first);
        yalo::engineRoomConfig().videoFps = c.first;  // set by the engine before the threads run
        {
            std::lock_guard<std::mutex> lock(mu);
            sleeps.clear();
        }
        ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(mu);
            return sleeps.size() >= 3;
        }));
        engine->UnInit();  // the thread stops calling the hook before its captures go
        // The lock comes after UnInit, not before: the hook takes the same mutex, so holding it
        // while UnInit joins the preview thread would block both for good.
        std::lock_guard<std::mutex> lock(mu);
        for (int ms : sleeps) EXPECT_EQ(ms, c.second);
    }
}

TEST_F(BuiltInEngine, RealPreviewCadence) {
    // The real sleep: black frames of a closed camera reach the video sink
    // once a turn, 50 ms apart at 20 a second. The median gap is robust to a
    // loaded machine stretching a few turns; no turn comes early.
    yalo::engineRoomConfig().videoFps = 20;
    engine->AVCaptureStart(nullptr, &video);
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    // This has to follow Init, which sets the camera as not closed. From here on the loop delivers
    // the no-video frame every turn, with no camera running.
    engine->CloseCamera(true);
    ASSERT_TRUE(waitFor([&] { return video.size() >= 12; }, 10000));
    engine->UnInit();
    std::vector<int64_t> gaps;
    {
        std::lock_guard<std::mutex> lock(video.mu);
        // Starting at 2 leaves out the gap between the first two calls, where thread start and
        // frame creation may still show. Twelve calls give ten gaps. The stamps are nanoseconds,
        // so dividing by 1000000 gives milliseconds.
        for (size_t i = 2; i < video.calls.size(); ++i)
            gaps.push_back((video.calls[i].ts - video.calls[i - 1].ts) / 1000000);
    }
    std::sort(gaps.begin(), gaps.end());
    // The stamps come from a millisecond clock, so the lower bound leaves one millisecond of slack
    // under the 50 ms sleep. The upper bound applies to the median only.
    EXPECT_GE(gaps.front(), 49);
    EXPECT_GE(gaps[gaps.size() / 2], 50);
    EXPECT_LE(gaps[gaps.size() / 2], 120);
}

// With bMirror set, the preview sink must get a mirrored ARGB picture while the video sink gets
// the planes as the camera gave them. The test converts the last recorded planes itself and
// compares that with the last preview picture.
TEST_F(BuiltInEngine, ExternalRenderMirrorsOnlyThePreview) {
    yalo::engineRoomConfig().bMirror = true;
    firstFrameReceived = false;
    engine->AVCaptureStart(nullptr, &video);
    engine->Preview(&preview);
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    EXPECT_EQ(engine->ShowCamera(nullptr, false, nullptr), 0);  // the room configuration's camera
    EXPECT_TRUE(logged(log, "getYaloVideoCapture()->startCapture,ret:1"));
    ASSERT_TRUE(waitFor([&] { return video.size() >= 3; }));
    EXPECT_TRUE(firstFrameReceived.load());
    EXPECT_EQ(log.count("get first video frame"), 1);

    // Stop both sinks at once so that the last preview and the last frame are of one turn.
    engine->UnInit();
    // deliver() calls the preview sink and then the video sink within one turn, and UnInit lets a
    // started turn finish. After the join both sinks therefore hold the same picture.
    const VideoCall frame = video.last();
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 240);
    std::vector<uint8_t> expect(320 * 240 * 4);
    libyuv::I420ToARGB(frame.y.data(), 320, frame.u.data(), 160, frame.v.data(), 160, expect.data(), 320 * 4, 320,
                       240);
    std::lock_guard<std::mutex> lock(preview.mu);
    ASSERT_EQ(preview.width, 320);
    ASSERT_EQ(preview.stride, 320 * 4);
    int mirroredMatches = 0, straightMatches = 0;
    // Samples every seventh row and fifth column. Column x of the preview has to equal column 319
    // - x of the straight conversion, so x = 0 is compared with 319.
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 5) {
            const uint8_t* got = &preview.pixels[(y * 320 + x) * 4];
            mirroredMatches += std::memcmp(got, &expect[(y * 320 + (319 - x)) * 4], 4) == 0;
            straightMatches += std::memcmp(got, &expect[(y * 320 + x) * 4], 4) == 0;
        }
    // Counts the samples by rounding up: 246 / 7 gives 35 rows and 324 / 5 gives 64 columns, so
    // 2240 pixels must match exactly.
    const int samples = ((240 + 6) / 7) * ((320 + 4) / 5);
    EXPECT_EQ(mirroredMatches, samples);
    EXPECT_LT(straightMatches, samples / 2);  // the test pattern is not symmetric

    // A camera that cannot start leaves the camera closed and is logged.
    setenv("YALO_SYNTHETIC_CAMERAS", "Stuck|cam-stuck|320x240@30|nostart", 1);
    // UnInit left the first camera capturing, so it is closed before another one is asked for.
    engine->CloseCamera(true);
    // ShowCamera answers 0 even when capture cannot start; the failure shows up only in the log.
    EXPECT_EQ(engine->ShowCamera("cam-stuck", false, nullptr), 0);
    EXPECT_TRUE(logged(log, "startCapture failed"));
}

TEST_F(BuiltInEngine, NoVideoFrameAndItsImage) {
    engine->AVCaptureStart(nullptr, &video);
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    engine->CloseCamera(true);  // the camera never opened: only the flag changes
    ASSERT_TRUE(waitFor([&] { return video.size() >= 2; }));
    VideoCall black = video.last();
    ASSERT_EQ(black.width, 320);
    // Black in I420 is luma 0 with both colour planes at the neutral 128; zeros there would give a
    // green tint.
    EXPECT_EQ(black.y[100], 0);
    EXPECT_EQ(black.u[10], 128);
    EXPECT_EQ(black.v[10], 128);

    // Same size: taken. Another size: refused, the frame unchanged.
    const auto image = halfRedHalfBlue(320, 240);
    EXPECT_EQ(engine->SetNoVideoImage(image.data(), 320, 240), 0);
    const auto other = halfRedHalfBlue(160, 120);
    EXPECT_NE(engine->SetNoVideoImage(other.data(), 160, 120), 0);
    EXPECT_TRUE(logged(log, "black video frame size is not correct,width:320,height:240"));
    const size_t seen = video.size();
    // Two more frames are needed. The turn under way when the image was set may already have
    // copied the old frame, so the first new call can still be black, but the second cannot.
    ASSERT_TRUE(waitFor([&] { return video.size() >= seen + 2; }));
    const VideoCall shown = video.last();
    // Red has luma about 82 (BT.601 limited), blue about 41.
    EXPECT_NEAR(shown.y[120 * 320 + 40], 82, 4);
    EXPECT_NEAR(shown.y[120 * 320 + 280], 41, 4);
}

TEST_F(BuiltInEngine, WindowModeDrawsTheFittedPicture) {
    // Without an external render, deliver() takes the window branch. This undoes the pointer set
    // by SetUp and has to happen before Init starts the preview thread.
    yalo::engineRoomConfig().extVideoRender = nullptr;
    const auto image = halfRedHalfBlue(320, 240);
    engine->SetNoVideoImage(image.data(), 320, 240);  // the no-video frame is already 320 x 240 or made so
    engine->AVCaptureStart(nullptr, &video);
    engine->Preview(&preview);
    platform_os::WindowHandle window = platform_os::createOffscreenWindow(400, 400);
    void* hwnd = platform_os::windowHandleToPointer(window);
    // The engine is given the address of hwnd, not the handle itself, and reads through it on
    // every turn. The variable must therefore live until UnInit has joined the preview thread.
    engine->Preview(static_cast<void*>(&hwnd));
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    engine->CloseCamera(true);
    ASSERT_TRUE(waitFor([&] { return platform_os::offscreenWindowPresentCount(window) >= 2; }));
    engine->UnInit();

    // 320 x 240 in 400 x 400: 400 x 300 from row 50.
    const auto rect = D3D9VideoRenders::fitRect(320, 240, 400, 400);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.right, 400);
    EXPECT_EQ(rect.bottom, 350);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(platform_os::readOffscreenWindowPixels(window, &px, &w, &h));
    // The mask drops the top byte, leaving red in bits 16 to 23 and blue in bits 0 to 7.
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu; };
    EXPECT_EQ(at(200, 20), 0u);   // border above
    EXPECT_EQ(at(200, 380), 0u);  // border below
    // Window point (50, 200) maps back to column 50 / 1.25 = 40 and row (200 - 50) / 1.25 = 120 of
    // the picture, inside the red half. Column 350 maps to 280, inside the blue half.
    EXPECT_GT((at(50, 200) >> 16) & 0xFF, 200u);  // red on the left
    EXPECT_LT(at(50, 200) & 0xFF, 50u);
    EXPECT_GT(at(350, 200) & 0xFF, 200u);  // blue on the right
    EXPECT_LT((at(350, 200) >> 16) & 0xFF, 50u);
    // Neither sink is called in window mode.
    EXPECT_EQ(video.size(), 0u);
    EXPECT_EQ(preview.count, 0);
    platform_os::destroyOffscreenWindow(window);
}

// Feeds square waves of known amplitude through the microphone loop and drives the report interval
// from an injected clock, so reports come exactly when the test moves the clock.
TEST_F(BuiltInEngine, MicrophoneBlocksAndLevels) {
    ytesting::TempDir dir("avengine");
    struct Case {
        int amplitude;
        int level;
    } cases[] = {{1000, 90}, {100, 60}, {20000, 100}};
    // The level is 30 * log10(mean amplitude): 1000 gives 90, 100 gives 60, and 20000 gives 129,
    // which is capped at 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        const std::string wav = dir.file("square" + std::to_string(c.amplitude) + ".wav");
        ASSERT_TRUE(writeSquareWav(wav, c.amplitude));
        ASSERT_TRUE(getYaloAudioDevice()->setCaptureWavFile(wav.c_str()));
        std::atomic<int64_t> clock{1000000};
        // Set before Init because the microphone thread takes its first report time from this
        // clock as it starts.
        engine->setClockForTesting([&] { return clock.load(); });
        std::mutex mu;
        std::vector<int> levels;
        engine->StartVolMonitor(
            [&](int level) {
                std::lock_guard<std::mutex> lock(mu);
                levels.push_back(level);
            },
            200);
        AudioSink audio;
        engine->AVCaptureStart(&audio, nullptr);
        ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
        // 19200 bytes are 200 ms of mono 16-bit sound at 48 kHz, so about one interval of sound
        // passes while the injected clock stands still.
        ASSERT_TRUE(waitFor([&] { return audio.totalBytes() >= 48000 * 2 / 5; }));
        {
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_TRUE(levels.empty());  // the interval has not passed on the injected clock
        }
        // The loop reports only when the elapsed time is greater than the interval, so exactly 200
        // ms must stay silent.
        clock += 200;  // not more than the interval
        const int64_t before = audio.totalBytes();
        ASSERT_TRUE(waitFor([&] { return audio.totalBytes() > before + 1920; }));
        {
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_TRUE(levels.empty());
        }
        for (int report = 1; report <= 2; ++report) {
            // The first step brings the elapsed time to 200 + 201 = 401 ms, the second to 201 ms
            // since the last report. Each passes the limit once, giving two reports.
            clock += 201;
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard<std::mutex> lock(mu);
                return static_cast<int>(levels.size()) >= report;
            }));
        }
        engine->UnInit();
        // Stopping capture also sets the kept maximum to 0. It comes after UnInit because a
        // running loop would raise it again, and the 90 of the first case would then spoil the 60
        // of the second.
        engine->AVCaptureStop();
        engine->StartVolMonitor(nullptr, 200);  // the callback's captures end with this case
        std::lock_guard<std::mutex> lock(mu);
        // Every report carries the maximum of its own period, the first one too.
        ASSERT_EQ(levels.size(), 2u);
        EXPECT_EQ(levels[0], c.level);
        EXPECT_EQ(levels[1], c.level);

        std::lock_guard<std::mutex> alock(audio.mu);
        for (size_t i = 0; i < audio.blocks.size(); ++i) {
            ASSERT_GT(audio.sizes[i], 0);
            // One read asks for at most 2048 samples of two bytes, hence 4096.
            ASSERT_LE(audio.sizes[i], 4096);
            // Only samples of the read itself: no zeros of a buffer not yet filled.
            for (int16_t s : audio.blocks[i]) ASSERT_EQ(std::abs(s), std::min(c.amplitude, 32767));
        }
    }
}

TEST_F(BuiltInEngine, MicrophonePaceAndSwitch) {
    AudioSink audio;
    engine->AVCaptureStart(&audio, nullptr);
    ASSERT_TRUE(engine->Init(320, 240, 2, 3, false, false));
    ASSERT_TRUE(waitFor([&] { return audio.totalBytes() > 0; }));
    const int64_t start = audio.totalBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int64_t second = audio.totalBytes() - start;
    // Stereo 16-bit sound at 48 kHz is 192000 bytes a second. The 25 percent tolerance accepts
    // 144000 to 240000, which allows for a late wake-up of the test thread.
    EXPECT_NEAR(static_cast<double>(second), 48000.0 * 2 * 2, 48000.0 * 2 * 2 * 0.25);
    {
        std::lock_guard<std::mutex> lock(audio.mu);
        for (size_t i = 1; i < audio.stamps.size(); ++i) ASSERT_GE(audio.stamps[i], audio.stamps[i - 1]);
        EXPECT_EQ(audio.stamps.back() % 1000000, 0);  // nanoseconds of a millisecond clock
    }
    engine->UnInit();

    EXPECT_EQ(engine->SwitchMic("", nullptr), 0);
    EXPECT_TRUE(logged(log, "mic id is null ,use default mic . name = Synthetic Microphone (tone) . id =synthetic-mic-tone"));

    // Device lists are the libraries' lists.
    char name[512], id[512], libName[512], libId[512];
    ASSERT_EQ(engine->GetMicCount(), getYaloAudioDevice()->getDeviceCount(kYaloMicrophone));
    ASSERT_EQ(engine->GetMicNameAndId(0, name, id), 0);
    getYaloAudioDevice()->getDeviceNameAndId(kYaloMicrophone, 0, libName, 512, libId, 512);
    EXPECT_STREQ(id, libId);
    ASSERT_EQ(engine->GetSpkDefaultNameAndId(name, id), 0);
    EXPECT_STREQ(id, "synthetic-speaker");
    ASSERT_EQ(engine->GetCameraCount(), 2);
    ASSERT_EQ(engine->GetCameraDefaultNameAndId(name, id), 0);
    EXPECT_STREQ(name, "Front");
    EXPECT_STREQ(id, "cam-front");
    setenv("YALO_SYNTHETIC_CAMERAS", "", 1);
    std::strcpy(name, "untouched");
    // The camera count is checked before anything is written, so a failed call leaves the caller's
    // buffers as they were.
    EXPECT_EQ(engine->GetCameraDefaultNameAndId(name, id), -1);
    EXPECT_STREQ(name, "untouched");
}

// A sink that detaches itself (or stops the preview) from its own callback.
class SelfDetachingSink : public IYaloVideoCaptureEvent, public IYaloVideoPreviewEvent {
public:
    explicit SelfDetachingSink(IYaloAVEngine* e) : engine(e) {}
    void OnRecordVideoCallback(const uint8_t* const*, const int*, int64_t, int, int) override {
        ++calls;
        engine->AVCaptureStop();
    }
    void OnPreviewFrame(const uint8_t*, int, int, int) override {
        ++calls;
        engine->StopPreview(nullptr);
    }
    IYaloAVEngine* engine;
    std::atomic<int> calls{0};
};

// Counts calls that arrive while it is not attached.
class GuardedSink : public IYaloAudioCaptureEvent, public IYaloVideoCaptureEvent, public IYaloVideoPreviewEvent {
public:
    void OnRecordAudioCallback(const uint8_t*, int, int64_t) override { check(); }
    void OnRecordVideoCallback(const uint8_t* const*, const int*, int64_t, int, int) override { check(); }
    void OnPreviewFrame(const uint8_t*, int, int, int) override { check(); }
    void check() {
        ++calls;
        // A call that sees attached as false has arrived after the detaching method returned, or
        // was still running at that time.
        if (!attached) ++late;
    }
    std::atomic<bool> attached{false};
    std::atomic<int> calls{0}, late{0};
};

TEST_F(BuiltInEngine, SinksAttachAndDetachWhileThreadsRun) {
    yalo::engineRoomConfig().videoFps = 200;  // 5 ms turns
    ASSERT_TRUE(engine->Init(320, 240, 1, 3, false, false));
    engine->CloseCamera(true);

    SelfDetachingSink self(engine);
    engine->AVCaptureStart(nullptr, &self);
    ASSERT_TRUE(waitFor([&] { return self.calls >= 1; }));
    engine->Preview(static_cast<IYaloVideoPreviewEvent*>(&self));
    ASSERT_TRUE(waitFor([&] { return self.calls >= 2; }));
    // Thirty milliseconds are about six turns of 5 ms, enough for an unwanted further call to show
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(self.calls, 2);  // each detached itself after one call

    GuardedSink sinks[2];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        GuardedSink& s = sinks[round % 2];
        // The flag is raised before attaching and lowered only after both detaching calls return.
        // Every call in between is legitimate, so late counts only calls that outlived the detach.
        s.attached = true;
        engine->AVCaptureStart(&s, &s);
        engine->Preview(static_cast<IYaloVideoPreviewEvent*>(&s));
        // Pauses of 0 to 6 ms against 5 ms turns move the detach to different points of a turn,
        // including the middle of a callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
        engine->AVCaptureStop();
        engine->StopPreview(nullptr);
        s.attached = false;
    }
    engine->UnInit();
    EXPECT_GT(sinks[0].calls + sinks[1].calls, 20);
    EXPECT_EQ(sinks[0].late, 0);
    EXPECT_EQ(sinks[1].late, 0);
}

}  // namespace
