/*
 * Drives the AV engine through its public interface and a control object, and checks what comes
 * out: pictures and sound in recording sinks, event codes, a window's pixels and a log of calls.
 * The fixture sets a synthetic camera list, fetches the engine and stops the captures again
 * afterwards, because the engine object is shared and what one test leaves running would reach the
 * next. A test attaches sinks, starts a source, polls with waitFor until enough has arrived, and
 * detaches before it compares. The camera and sound event recorders carry a mutex, since callbacks
 * can arrive while the test thread polls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "IYaloAVEngine.h"
#include "media_shared/include/PubConfig.h"
#include "IYaloVideoCapture.h"
#include "YaloAVEngineControl.h"
#include "YaloAudioDevice.h"
#include "media_shared/testing/avengine_test_util.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "platform_os/offscreen_window.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

using namespace avtest;

namespace {

// Keeps the codes in order of arrival under a mutex, so that a poll on the test thread can look
// while the engine is still reporting. Code 0 comes with the first picture; other values count as
// failures.
class CameraEvents : public ICameraEventAVEngine {
public:
    void CameraInOperationEvent(int code) override {
        std::lock_guard<std::mutex> lock(mu);
        codes.push_back(code);
    }
    // Searches the whole history, so a code is found however late the poll comes and whatever was
    // reported after it.
    bool has(int code) {
        std::lock_guard<std::mutex> lock(mu);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    bool hasFailure() {
        std::lock_guard<std::mutex> lock(mu);
        for (int c : codes)
            if (c != 0) return true;
        return false;
    }
    std::mutex mu;
    std::vector<int> codes;
};

// Reads the picture number back out of the luma plane, which lets a test tell a repeated or
// dropped picture from the next one.
int64_t number(const VideoCall& c) {
    return webrtc::videocapturemodule::ReadSyntheticPictureNumber(c.y.data(), c.width, c.width, c.height);
}

// How many blocks a sink attached after `first` (and detached after it) shares
// with it: its first block is one of `first`'s, and from there on both saw the
// same samples at the same stamps for as long as both were attached. -1 when
// they differ anywhere in that stretch.
int sharedBlocks(AudioSink& later, AudioSink& first) {
    // Example: `first` holds blocks 0 to 9 and `later` begins with block 3 and runs on past block
    // 9. The match starts at 3 and ends when `first` runs out after seven blocks, so the result is
    // 7.
    std::lock_guard<std::mutex> l1(later.mu);
    std::lock_guard<std::mutex> l2(first.mu);
    auto same = [&](size_t a, size_t b) {
        return later.blocks[a] == first.blocks[b] && later.stamps[a] == first.stamps[b];
    };
    // The test for an empty `later` keeps same(0, at) from indexing a block that is not there; a
    // sink that heard nothing gives -1.
    for (size_t at = 0; !later.blocks.empty() && at < first.blocks.size(); ++at) {
        if (!same(0, at)) continue;
        size_t k = 0;
        while (k < later.blocks.size() && at + k < first.blocks.size() && same(k, at + k)) ++k;
        // Running out of blocks on either side is a full match. A difference before that sends the
        // search on to the next starting block.
        if (k == later.blocks.size() || at + k == first.blocks.size()) return int(k);
    }
    return -1;
}

// Fixture around the shared engine. The tests change its init result, cameras, window source and
// file playback, so SetUp puts the starting conditions in place and TearDown undoes what a test
// may have left running.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry reads name, id, then size and rate. The tests rely on the order: index 0 is
        // the default camera and index 1 is "cam-1".
        setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|320x240@15;Other|cam-1|160x120@15", 1);
        engine = GetIYaloAVEngine();
        control = yaloAVEngineControl();
        // A test may have left the init result at false, which would make InitEx fail here too.
        control->setInitResult(true);
    }
    // Runs after a failed ASSERT as well, which leaves the test body at once. Calling each stop
    // function regardless of what the test started covers that case, and the last check shows that
    // no attachment still holds the capture open.
    void TearDown() override {
        engine->AVCaptureStop();
        engine->AVCaptureStop2();
        engine->LinkMicCaptureStop();
        engine->CloseCamera(true);
        engine->StopPlayVideoFile();
        void* none = nullptr;
        bool off = false;
        engine->WindowCapture(none, off, 0, 0, 0, 0);
        EXPECT_FALSE(control->captureOpen());
    }
    IYaloAVEngine* engine = nullptr;
    YaloAVEngineControl* control = nullptr;
    // Sinks outlive TearDown, which detaches them.
    VideoSink video;
    AudioSink audio;
};

// A refused init must not keep capture from working. Three attachments and two previews then share
// one camera and one microphone, and the test checks that each got an unbroken stream at real-time
// pace.
TEST_F(StandIn, CameraAndMicrophoneReachEveryAttachmentAfterAFailedInit) {
    control->setInitResult(false);
    InitParams params;
    params.videoWidth = 320;
    params.videoHeight = 240;
    params.audioChannels = 1;
    EXPECT_FALSE(engine->InitEx(params));
    EXPECT_FALSE(engine->Init(320, 240, 1, 3, false, false));
    engine->UnInit();

    // These arrays hide the fixture's members of the same name, since this test needs one sink for
    // each of the three attachments.
    VideoSink video[3];
    AudioSink audio[3];
    PreviewSink preview;
    CameraEvents events;
    engine->AVCaptureStart(&audio[0], &video[0]);
    engine->AVCaptureStart2(&audio[1], &video[1]);
    engine->LinkMicCaptureStart(&audio[2], &video[2]);
    EXPECT_TRUE(control->captureOpen());
    YaloPreviewHandle handle = engine->Preview(&preview);
    platform_os::WindowHandle window = platform_os::createOffscreenWindow(200, 200);
    void* hwnd = platform_os::windowHandleToPointer(window);
    // This form of Preview takes the address of the variable that holds the window handle, not the
    // handle itself.
    YaloPreviewHandle windowHandle = engine->Preview(static_cast<void*>(&hwnd));
    ASSERT_NE(windowHandle, nullptr);
    ASSERT_NE(windowHandle, handle);
    ASSERT_EQ(engine->ShowCamera("cam-0", false, &events), 0);
    ASSERT_TRUE(waitFor([&] { return events.has(0); }));  // first picture
    // The sink attached last has pictures by now, so start-up time stays out of the count that
    // begins below.
    ASSERT_TRUE(waitFor([&] { return video[2].size() >= 2; }));
    const auto began = std::chrono::steady_clock::now();
    const size_t start = video[0].size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // 30 pictures are due by now; a starved camera thread delivers fewer,
    // and late, never early (the bound below), so it gets longer for the first 12.
    EXPECT_TRUE(waitFor([&] { return video[0].size() - start >= 12; }, 5000));
    // Detaches the first sink before the clock is read, so the measured time covers each picture
    // counted. The other two attachments are still running and are stopped next.
    engine->AVCaptureStop();
    // (a loaded machine may wake the test late: the bound follows the time taken)
    const double captureSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    engine->AVCaptureStop2();
    engine->LinkMicCaptureStop();
    EXPECT_EQ(engine->StopPreview(handle), 0);
    EXPECT_EQ(engine->StopPreview(windowHandle), 0);
    EXPECT_NE(engine->StopPreview(windowHandle), 0);  // already stopped
    // The window showed the pictures fitted: 320 x 240 in 200 x 200 leaves black rows above and below.
    EXPECT_GE(platform_os::offscreenWindowPresentCount(window), 10u);
    // 320 x 240 scales by 0.625 to 200 x 150, which leaves 25 black rows at the top and 25 at the
    // bottom. Row 5 lies in the upper bar and row 100 in the middle of the picture. The mask drops
    // the fourth byte, which carries no colour.
    std::vector<uint32_t> px;
    int ww = 0, wh = 0;
    ASSERT_TRUE(platform_os::readOffscreenWindowPixels(window, &px, &ww, &wh));
    EXPECT_EQ(px[static_cast<size_t>(5) * ww + 100] & 0xFFFFFFu, 0u);
    EXPECT_NE(px[static_cast<size_t>(100) * ww + 100] & 0xFFFFFFu, 0u);
    // The pixels have to be read before this, as the handle is of no use afterwards.
    platform_os::destroyOffscreenWindow(window);
    engine->CloseCamera(true);
    EXPECT_FALSE(control->captureOpen());

    // 15 pictures a second, each delivered once: consecutive picture numbers.
    const size_t pictures = video[0].size() - start;
    // The upper bound for 2.0 seconds is 15 x 2.0 + 4 = 34 pictures. The extra 4 allow for
    // pictures that fall on the edges of the interval.
    EXPECT_GE(pictures, 12u);
    EXPECT_LE(double(pictures), 15 * captureSeconds + 4);
    for (auto& sink : video) {
        std::lock_guard<std::mutex> lock(sink.mu);
        ASSERT_GE(sink.calls.size(), 2u);
        // Starts at 1 because each picture is compared with the one before it. A difference of
        // exactly 1 rules out both a dropped and a doubled picture; equal time stamps are allowed,
        // a step back is not.
        for (size_t i = 1; i < sink.calls.size(); ++i) {
            ASSERT_EQ(sink.calls[i].width, 320);
            ASSERT_EQ(sink.calls[i].height, 240);
            ASSERT_EQ(number(sink.calls[i]), number(sink.calls[i - 1]) + 1);
            ASSERT_GE(sink.calls[i].ts, sink.calls[i - 1].ts);
        }
    }
    {
        std::lock_guard<std::mutex> lock(preview.mu);
        EXPECT_GE(preview.count, 10);
        EXPECT_EQ(preview.width, 320);
        // Preview pictures have four bytes a pixel and no padding at the end of a row.
        EXPECT_EQ(preview.stride, 320 * 4);
    }
    // Mono 48 kHz PCM at real-time pace (the sinks saw the same blocks).
    const int64_t bytes = audio[0].totalBytes();
    {
        // One block is 480 mono samples of two bytes, 960 bytes, and a second is 96000 bytes. 200
        // blocks have stamps 1.99 s apart; with the first block's 0.01 s that is 2.00 s, or 192000
        // bytes, exactly 200 x 960. The tolerance is 15 percent plus two blocks.
        std::lock_guard<std::mutex> lock(audio[0].mu);
        ASSERT_GE(audio[0].stamps.size(), 50u);
        const double seconds = static_cast<double>(audio[0].stamps.back() - audio[0].stamps.front()) / 1e9;
        // Blocks of 10 ms, as much sound as time went by (the first block's 10 ms included).
        EXPECT_EQ(audio[0].sizes.front(), 960);
        EXPECT_NEAR(static_cast<double>(bytes), (seconds + 0.01) * 96000, 0.15 * seconds * 96000 + 2 * 960);
    }
    // Attached and detached one after the other: each later sink saw the first
    // sink's blocks, the same samples at the same stamps, over most of its time
    // (how many blocks fall between two calls depends on how the machine
    // schedules the test).
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int shared = sharedBlocks(audio[i], audio[0]);
        // Asks for three quarters in whole numbers: with 200 blocks in the first sink, at least
        // 150 must be shared. A result of -1 fails as well.
        EXPECT_GE(shared * 4, int(audio[0].sizes.size()) * 3) << shared << " of " << audio[0].sizes.size();
    }

    // After UnInit as well.
    control->setInitResult(true);
    ASSERT_TRUE(engine->InitEx(params));
    ASSERT_TRUE(engine->UnInit());
    VideoSink after;
    AudioSink afterAudio;
    engine->AVCaptureStart(&afterAudio, &after);
    EXPECT_TRUE(waitFor([&] { return after.size() >= 2 && afterAudio.totalBytes() > 0; }));
    engine->AVCaptureStop();
}

// The camera opens at its own format; an initialised engine hands its
// pictures on at the capture size it was given (cropped to that aspect
// around the centre), an engine without that size as they come.
TEST_F(StandIn, CameraPicturesLeaveAtTheCaptureSize) {
    const struct {
        int width, height;  // 0: not initialised
        int outWidth, outHeight;
    } cases[] = {{160, 120, 160, 120}, {320, 180, 320, 180}, {320, 240, 320, 240}, {0, 0, 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        if (c.width > 0) {
            InitParams params;
            params.videoWidth = c.width;
            params.videoHeight = c.height;
            ASSERT_TRUE(engine->InitEx(params));
        }
        VideoSink sink;
        CameraEvents events;
        // No audio sink is needed, so null is passed for it.
        engine->AVCaptureStart(nullptr, &sink);
        ASSERT_EQ(engine->ShowCamera("cam-0", false, &events), 0);
        ASSERT_TRUE(waitFor([&] { return sink.size() >= 2; }));
        engine->AVCaptureStop();
        engine->CloseCamera(true);
        // Taken after the stop, so the picture looked at is the final one.
        const VideoCall last = sink.last();
        EXPECT_EQ(last.width, c.outWidth);
        EXPECT_EQ(last.height, c.outHeight);
        // A picture, not an empty buffer: the pattern's rows differ.
        EXPECT_NE(std::vector<uint8_t>(last.y.begin(), last.y.begin() + last.width),
                  std::vector<uint8_t>(last.y.end() - last.width, last.y.end()));
        engine->UnInit();
    }
}

// Compares the engine's device lists with the audio device library, then goes through camera
// failures, the speaker volume monitor and the sound level. The parts run in this order on one
// engine, and each closes what it opened before the next begins.
TEST_F(StandIn, DevicesCameraErrorsAndMonitors) {
    char name[512], id[512], libName[512], libId[512];
    // Pointers to the engine's methods let microphones and speakers go through the same loop. The
    // kind picks the matching list in the audio device library.
    struct Case {
        int kind;
        int (IYaloAVEngine::*count)();
        int (IYaloAVEngine::*at)(int, char*, char*);
        int (IYaloAVEngine::*def)(char*, char*);
    } cases[] = {
        {kYaloMicrophone, &IYaloAVEngine::GetMicCount, &IYaloAVEngine::GetMicNameAndId,
         &IYaloAVEngine::GetMicDefaultNameAndId},
        {kYaloSpeaker, &IYaloAVEngine::GetSpkCount, &IYaloAVEngine::GetSpkNameAndId,
         &IYaloAVEngine::GetSpkDefaultNameAndId},
    };
    IYaloAudioDevice* lib = getYaloAudioDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int n = (engine->*c.count)();
        ASSERT_EQ(n, lib->getDeviceCount(c.kind));
        // Index -1 stands for the default device, which the engine offers through a method of its
        // own, while the library takes -1 as an index.
        for (int i = -1; i < n; ++i) {
            ASSERT_EQ(i < 0 ? (engine->*c.def)(name, id) : (engine->*c.at)(i, name, id), 0);
            lib->getDeviceNameAndId(c.kind, i, libName, 512, libId, 512);
            EXPECT_STREQ(name, libName);
            EXPECT_STREQ(id, libId);
        }
    }
    ASSERT_EQ(engine->GetCameraCount(), 2);
    ASSERT_EQ(engine->GetCameraNameAndId(1, name, id), 0);
    EXPECT_STREQ(id, "cam-1");
    ASSERT_EQ(engine->GetCameraDefaultNameAndId(name, id), 0);
    EXPECT_STREQ(name, "Cam");

    // An injected camera error, and a camera that cannot start.
    CameraEvents events;
    ASSERT_EQ(engine->ShowCamera("cam-0", true, &events), 0);
    // The error is injected only once the first picture has come, so that it reaches a running
    // camera. The value 7 has no meaning beyond differing from 0.
    ASSERT_TRUE(waitFor([&] { return events.has(0); }));
    control->injectCameraError(7);
    ASSERT_TRUE(waitFor([&] { return events.has(7); }));
    engine->CloseCamera(true);
    // Replaces the list from SetUp while the engine is in use; the camera must be found under its
    // new id. The next SetUp sets the usual list again.
    setenv("YALO_SYNTHETIC_CAMERAS", "Stuck|cam-stuck|320x240@15|nostart", 1);
    CameraEvents stuck;
    EXPECT_NE(engine->ShowCamera("cam-stuck", false, &stuck), 0);
    // Checked without waiting, so the failure must be reported before ShowCamera returns.
    EXPECT_TRUE(stuck.hasFailure());
    engine->CloseCamera(true);
    setenv("YALO_SYNTHETIC_CAMERAS", "", 1);
    EXPECT_EQ(engine->GetCameraDefaultNameAndId(name, id), -1);

    // Speaker volume monitor: once at registration and at each change.
    struct Volumes : ISpeakVolumnEvent {
        void OnSpeakVolumnEvent(int v) override { seen.push_back(v); }
        std::vector<int> seen;
    } volumes;
    engine->RegSpeakerVolumnMonitor(&volumes);
    engine->SetDefaultSpkVolumn(40);
    int volume = 0;
    EXPECT_TRUE(engine->GetDefaultSpkVolumn(&volume));
    EXPECT_EQ(volume, 40);
    // Unregistered first, so the change back to 100 is not recorded. The list then holds the 100
    // reported at registration and the 40 set above, and later tests find the speaker at full
    // volume.
    engine->RegSpeakerVolumnMonitor(nullptr);
    engine->SetDefaultSpkVolumn(100);
    EXPECT_EQ(volumes.seen, (std::vector<int>{100, 40}));

    // Sound level: the tone microphone is loud.
    std::atomic<int> lastLevel{-1};
    engine->StartVolMonitor([&](int level) { lastLevel = level; }, 100);
    engine->AVCaptureStart(&audio, nullptr);
    ASSERT_TRUE(waitFor([&] { return lastLevel > 0; }));
    EXPECT_LE(lastLevel.load(), 100);
    int level = 0;
    EXPECT_TRUE(engine->GetLocalStatistics(&level));
    EXPECT_GT(level, 0);
    // The callback refers to the local lastLevel, so the monitor has to end before this function
    // does.
    engine->StopVolMonitor();
    engine->AVCaptureStop();
}

// Records the code together with the device id. A null id is stored as empty text, because a
// std::string must not be built from a null pointer.
class SoundEvents : public ISoundEvent {
public:
    void SoundInOperationEvent(int code, const char* guid) override {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(code, guid ? guid : "");
    }
    std::mutex mu;
    std::vector<std::pair<int, std::string>> events;
};

// Switches microphones under a running capture. The file holds a square wave of height 1000, while
// the tone is a sine that swings to 8000, so the samples alone show which microphone is being
// heard.
TEST_F(StandIn, MicrophoneSwitchChangesTheCapturedSound) {
    ytesting::TempDir dir("avengine");
    const std::string wav = dir.file("square.wav");
    ASSERT_TRUE(writeSquareWav(wav, 1000));
    ASSERT_TRUE(getYaloAudioDevice()->setCaptureWavFile(wav.c_str()));
    // Setting the WAV file also selects the file microphone in the audio device library, so the
    // tone has to be chosen again to have something to switch from.
    ASSERT_EQ(engine->SwitchMic("synthetic-mic-tone", nullptr), 0);
    engine->AVCaptureStart(&audio, nullptr);
    ASSERT_TRUE(waitFor([&] { return audio.totalBytes() > 0; }));

    SoundEvents events;
    // An unknown id must give a non-zero result and exactly one event that names the id, already
    // there when the call returns.
    EXPECT_NE(engine->SwitchMic("no-such-mic", &events), 0);
    {
        std::lock_guard<std::mutex> lock(events.mu);
        ASSERT_EQ(events.events.size(), 1u);
        EXPECT_NE(events.events[0].first, 0);
        EXPECT_EQ(events.events[0].second, "no-such-mic");
    }
    // The square wave of the file microphone replaces the tone while capturing.
    ASSERT_EQ(engine->SwitchMic("synthetic-mic-file", &events), 0);
    // Looks at the newest block alone, as blocks from before the switch still hold the tone. Each
    // sample must be exactly 1000 or -1000, which needs the microphone at full volume without
    // loop-back.
    auto lastBlockIsSquare = [&] {
        std::lock_guard<std::mutex> lock(audio.mu);
        if (audio.blocks.empty()) return false;
        for (int16_t v : audio.blocks.back())
            if (std::abs(v) != 1000) return false;
        return true;
    };
    EXPECT_TRUE(waitFor(lastBlockIsSquare));
    engine->AVCaptureStop();
    // Goes back to the tone before the file is taken away, so the selected microphone exists
    // throughout.
    EXPECT_EQ(engine->SwitchMic("synthetic-mic-tone", nullptr), 0);
    getYaloAudioDevice()->setCaptureWavFile(nullptr);
}

// A still image stands in for the camera here: it must be sent repeatedly, at its own size, and
// without opening the capture.
TEST_F(StandIn, PreviewWithoutCameraShowsTheNoVideoImage) {
    std::vector<uint8_t> image(32 * 16 * 4);
    // Green sits in byte 1 whether the pixel order starts with red or with blue. Byte 3 makes the
    // image opaque.
    for (size_t i = 0; i < image.size(); i += 4) {
        image[i + 1] = 255;  // green
        image[i + 3] = 255;
    }
    ASSERT_EQ(engine->SetNoVideoImage(image.data(), 32, 16), 0);
    PreviewSink preview;
    YaloPreviewHandle handle = engine->PreviewWithNoCamera(&preview);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(preview.mu);
        return preview.count >= 2;
    }));
    EXPECT_EQ(engine->StopPreview(handle), 0);
    EXPECT_FALSE(control->captureOpen());  // no camera for this preview
    std::lock_guard<std::mutex> lock(preview.mu);
    ASSERT_EQ(preview.width, 32);
    ASSERT_EQ(preview.height, 16);
    // The way through I420 rounds the colours, so the limits leave room on both sides of 255 and
    // 0.
    EXPECT_GT(preview.pixels[1], 200);  // green, through I420
    EXPECT_LT(preview.pixels[2], 60);
}

// Paints a window in one colour and recognises it by its luma in the captured pictures, then
// changes the colour and the crop while the capture runs.
TEST_F(StandIn, WindowCaptureShowsTheWindowPixels) {
    const int w = 64, h = 48;
    platform_os::WindowHandle window = platform_os::createOffscreenWindow(w, h);
    auto paint = [&](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = b;
            px[i + 1] = g;
            px[i + 2] = r;
            px[i + 3] = 255;
        }
        // The ASSERT returns from this lambda, not from the test; a failed paint shows up again as
        // a wait that runs out.
        ASSERT_TRUE(platform_os::presentToOffscreenWindow(window, px.data(), w * 4, w, h));
    };
    paint(255, 0, 0);
    engine->AVCaptureStart(nullptr, &video);
    void* hwnd = platform_os::windowHandleToPointer(window);
    bool show = true;
    engine->WindowCapture(hwnd, show, 0, 0, 0, 0);
    // In the limited video range pure red has luma 82 and pure blue 41, so a tolerance of 3 cannot
    // mix them up. The width is tested first, so y[0] is read from a picture of the window's size.
    ASSERT_TRUE(waitFor([&] {
        VideoCall c = video.last();
        return c.width == w && std::abs(c.y[0] - 82) <= 3;  // red
    }));
    paint(0, 0, 255);
    ASSERT_TRUE(waitFor([&] {
        VideoCall c = video.last();
        return c.width == w && std::abs(c.y[0] - 41) <= 3;  // blue
    }));
    // A crop of 8 columns left and 4 rows below.
    engine->WindowCapture(hwnd, show, 8, 0, 0, 4);
    // 64 - 8 gives a width of 56 and 48 - 4 a height of 44. Both must hold in the running capture,
    // without a new start.
    ASSERT_TRUE(waitFor([&] { return video.last().width == w - 8 && video.last().height == h - 4; }));
    void* none = nullptr;
    bool off = false;
    // The window source is switched off before the window is destroyed, so the capture does not
    // read from a window that is gone.
    engine->WindowCapture(none, off, 0, 0, 0, 0);
    engine->AVCaptureStop();
    platform_os::destroyOffscreenWindow(window);
}

// Makes a clip of 30 pictures, plays it into the video sink and checks size and pace by the time
// stamps.
TEST_F(StandIn, VideoFilePlaysAtItsSizeAndRate) {
    ytesting::TempDir dir("avengine");
    const std::string clip = dir.file("clip.mp4");
    // Three seconds: the clip's first pictures may play before the capture
    // below attaches; twenty of them still follow.
    ASSERT_EQ(ytesting::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=10", "-t", "3", "-pix_fmt",
                                   "yuv420p", "-c:v", "mpeg4", clip}),
              0);
    const std::string probe = ytesting::ffprobe(clip);
    // Makes sure the clip itself has the intended size, so a later mismatch points to the
    // playback.
    ASSERT_NE(probe.find("176"), std::string::npos) << probe;
    ASSERT_NE(probe.find("144"), std::string::npos) << probe;
    engine->StartPlayVideoFile(clip.c_str());  // before the camera opens: no camera picture comes first
    engine->AVCaptureStart(nullptr, &video);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(video.mu);
        return video.calls.size() >= 20;
    }));
    engine->StopPlayVideoFile();
    std::lock_guard<std::mutex> lock(video.mu);
    // Twenty pictures of the clip at 10 a second.
    EXPECT_EQ(video.calls[0].width, 176);
    EXPECT_EQ(video.calls[0].height, 144);
    // Twenty pictures have 19 gaps of 100 ms between them, hence 1900 ms. The stamps are in
    // nanoseconds.
    const double spanMs = static_cast<double>(video.calls[19].ts - video.calls[0].ts) / 1e6;
    EXPECT_NEAR(spanMs, 1900.0, 250.0);
}

// A video file is a local file: a network URL as its path is refused and
// nothing is connected to.
TEST_F(StandIn, VideoFileFromTheNetworkIsRefused) {
    // Listens on the local machine and counts connections, so an attempt to open the URL would be
    // seen.
    ytesting::CountingTcpListener peer;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(peer.port()) + "/clip.mp4";
    engine->StartPlayVideoFile(url.c_str());
    engine->StopPlayVideoFile();
    EXPECT_EQ(0, peer.accepted());
}

// Calls the operations that do no more here than leave a line in the call log, and compares the
// log with the expected text, line by line and in order. A call added here needs its line at the
// same place in the list below.
TEST_F(StandIn, PassThroughSlotsAreRecorded) {
    // The engine is shared, so the log can hold calls from earlier tests.
    control->clearCallLog();
    // A made-up address that shows up in the log as 0x1234. It points at nothing, so the
    // operations may print it but not read through it.
    void* config = reinterpret_cast<void*>(0x1234);
    engine->SetSpeakerMonitor(true, 0.5f);
    engine->EnableHDCapture(true);
    engine->SetColorCircleFilterEnabled(false);
    engine->SetAudioAndVideoSync(true);
    engine->Reserved4();
    engine->Reserved23();
    engine->Reserved24(5);
    engine->SetRoleFlag(true);
    engine->SetSpeakerStatus(Speaker_Echo);
    engine->HasStartMusic();
    engine->SendDefaultHeadImage(1);
    engine->SetMicRNNNoiseSuppress(true);
    engine->RegisterFaceDetectedCallback([](int) {});
    engine->SetFilterProperty("beauty", "level", "3");
    engine->GetCameraDriverProperity(2, nullptr, nullptr, nullptr, nullptr);
    engine->SetCameraDerverProperity(2, 1.5f, false);
    engine->StartRirada(4, "data", "/tmp/up");
    engine->StopRirada();
    engine->RiradaConfig(1, 0.25f);
    int faceCallback = 0;
    engine->StartFaceDetection(&faceCallback, 100, true);
    engine->StopFaceDetection();
    engine->SetStiker("a.png");
    engine->AddSlogan("hello", YaloSloganRect{1, 2, 3, 4});
    engine->RemoveSlogan();
    engine->ChangeSloganText("bye");
    engine->CameraSourceAddChromaKey("bg.png");
    engine->CameraSourceRemoveChromaKey();
    engine->ShowCameraLogo("logo.png", 0.5f, 0.25f, 10, 20);
    engine->Reserved63();
    engine->ShowCameraWaterMark(9);
    engine->CloseCameraWaterMark();
    engine->SetPublishState(config, true);
    engine->Reserved75(3);
    engine->Reserved76();
    engine->SetLegacyOptionA(true);
    engine->SetLegacyOptionB(false);
    PubConfig record{};
    record.devType = 2;
    engine->ChangeVideoSource(&record);
    engine->ChangeVideoSource(nullptr);
    engine->SetStikerEx(1, 2, 3, 4, 5);
    engine->RemoveChromaKeyEx();
    engine->SetLinkMicState(config, false);
    engine->Reserved83(1, 2, 3, 4);
    // Flags are written as 1 or 0, enum values as numbers, text in quotes, and callbacks as a word
    // in place of an address. ChangeVideoSource logs the record's devType, here 2, or null when
    // there is no record.
    const std::vector<std::string> expected = {
        "SetSpeakerMonitor(1, 0.5)", "EnableHDCapture(1)", "SetColorCircleFilterEnabled(0)",
        "SetAudioAndVideoSync(1)", "Reserved4", "Reserved23", "Reserved24(5)", "SetRoleFlag(1)",
        "SetSpeakerStatus(0)", "HasStartMusic", "SendDefaultHeadImage(1)", "SetMicRNNNoiseSuppress(1)",
        "RegisterFaceDetectedCallback(function)", "SetFilterProperty(\"beauty\", \"level\", \"3\")",
        "GetCameraDriverProperity(2)", "SetCameraDerverProperity(2, 1.5, 0)",
        "StartRirada(4, \"data\", \"/tmp/up\")", "StopRirada", "RiradaConfig(1, 0.25)",
        "StartFaceDetection(callback, 100, 1)", "StopFaceDetection", "SetStiker(\"a.png\")",
        "AddSlogan(\"hello\", 1, 2, 3, 4)", "RemoveSlogan", "ChangeSloganText(\"bye\")",
        "CameraSourceAddChromaKey(\"bg.png\")", "CameraSourceRemoveChromaKey",
        "ShowCameraLogo(\"logo.png\", 0.5, 0.25, 10, 20)", "Reserved63", "ShowCameraWaterMark(9)",
        "CloseCameraWaterMark", "SetPublishState(0x1234, 1)", "Reserved75(3)", "Reserved76", "SetLegacyOptionA(1)",
        "SetLegacyOptionB(0)", "ChangeVideoSource(2)", "ChangeVideoSource(null)", "SetStikerEx(1, 2, 3, 4, 5)", "RemoveChromaKeyEx",
        "SetLinkMicState(0x1234, 0)", "Reserved83(1, 2, 3, 4)"};
    EXPECT_EQ(control->callLog(), expected);

    // The log hook receives the engine's lines.
    std::vector<std::string> lines;
    // The hook refers to the local vector, so it is removed before the function ends. Exactly one
    // line must have come, which means that removing the hook writes nothing to it.
    engine->SetLogCallback([&](const char* line) { lines.emplace_back(line); });
    engine->Reserved76();
    engine->SetLogCallback(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Reserved76"), std::string::npos);
}

}  // namespace
