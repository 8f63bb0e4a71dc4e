// The SDK's external devices fed by the media core: microphone PCM and
// camera pictures from the AV engine into the live-room SDK, the SDK's
// playback through the audio device module, and the rebuild of that module
// after a playout error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Mp4Recorder.h"
#include "YaloAudioDevice.h"
#include "ZegoExternalCapture.h"
#include "engine_room_config.h"
#include "capture_fanout.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "yaloAVEngineOri.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ZegoWrapper;

namespace {

// The built-in engine with its capture attachments recorded instead of run.
class RecordingEngine : public yaloAVEngineOri {
public:
    // Keeps the two event receivers so that a test can push sound and pictures through them as the
    // engine's capture thread would, without opening a device.
    bool AVCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        add("AVCaptureStart");
        audio = a, video = v;
        return true;
    }
    void AVCaptureStop() override { add("AVCaptureStop"); }
    bool LinkMicCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        add("LinkMicCaptureStart");
        audio = a, video = v;
        return true;
    }
    void LinkMicCaptureStop() override { add("LinkMicCaptureStop"); }
    // Moves the log out and so empties it: each call returns what happened since the one before,
    // which lets a test check its steps separately.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        return std::move(calls);
    }
    // Null until a capture start has been recorded, so tests assert on it before use. The mutex
    // covers the call log, not these two pointers.
    IYaloAudioCaptureEvent* audio = nullptr;
    IYaloVideoCaptureEvent* video = nullptr;

private:
    void add(const char* c) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(c);
    }
    std::mutex mu;
    std::vector<std::string> calls;
};

class ExternalCapture : public ::testing::Test {
protected:
    void SetUp() override {
        zego_sim::reset();
        // The room configuration is process-wide and the tests edit it in place, so it is saved
        // here and put back in TearDown.
        saved_ = yalo::engineRoomConfig();
        // The provider and the sleep hook both refer to this fixture, so TearDown has to remove
        // them before it is destroyed.
        setAVEngineProvider([this] { return &engine_; });
        // Records the requested wait and returns at once, so tests can check the duration without
        // spending it.
        setSleepForTesting([this](int ms) {
            std::lock_guard<std::mutex> lock(sleepMu_);
            sleeps_.push_back(ms);
        });
        capture_ = GetZegoExternalAudioCapture();
        capture_->enableExternalAudioDevice();
    }
    void TearDown() override {
        // The captures are stopped while engine_ is still the provider, since stopping detaches
        // them from it. The hooks are removed after that, and the configuration and simulator are
        // restored last.
        capture_->stop();
        capture_->setExternalAudioState(false);
        capture_->setPlayDataCallback(nullptr);
        ReleaseZegoExternalAudioCapture();
        GetZegoExternalVideoCapture()->stop();
        webrtc::test::SetAudioDeviceFaults({});
        setAVEngineProvider(nullptr);
        setSleepForTesting(nullptr);
        yalo::engineRoomConfig() = saved_;
        zego_sim::reset();
    }
    // The audio device is shared by the whole suite, so it is released once after the last test
    // and not in TearDown.
    static void TearDownTestSuite() { getYaloAudioDevice()->release(); }

    std::vector<int> sleeps() {
        std::lock_guard<std::mutex> lock(sleepMu_);
        return sleeps_;
    }
    // Calls the capture directly, bypassing the engine. 960 bytes are 480 mono samples of 16 bits,
    // or 10 ms at 48 kHz.
    void pushAudio(int bytes) {
        std::vector<uint8_t> pcm(bytes, 3);
        capture_->OnRecordAudioCallback(pcm.data(), bytes, 0);
    }
    // Logs into the simulated room and publishes, so the SDK allocates the
    // external video capture device.
    void publish() {
        // The order matters: user, initialisation, login, then publish. A failing ASSERT leaves
        // this helper but not the test that called it.
        unsigned char sign[32] = {1};
        ASSERT_TRUE(ZEGO::LIVEROOM::SetUser("r_1", "r_1"));
        ASSERT_TRUE(ZEGO::LIVEROOM::InitSDK(1, sign, 32));
        ASSERT_TRUE(ZEGO::LIVEROOM::LoginRoom("r", 1, ""));
        zego_sim::flush();
        ASSERT_TRUE(ZEGO::LIVEROOM::StartPublishing("r_1", "r_1", 0, nullptr));
    }

    yalo::RoomConfig saved_;
    RecordingEngine engine_;
    ZegoExternalAudioCapture* capture_ = nullptr;
    std::mutex sleepMu_;
    std::vector<int> sleeps_;
};

TEST_F(ExternalCapture, MicrophoneBlocksReachTheSdk) {
    // The capture divides the block by this channel count: 1920 bytes are 480 samples with 2
    // channels but would be 960 with 1.
    yalo::engineRoomConfig().audioChannels = 2;
    capture_->startAudioCapture();
    capture_->startAudioCapture();  // already capturing: only logged
    // A single entry, and a single wait below, show that the second start neither attached nor
    // slept again.
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"AVCaptureStart"}));
    EXPECT_EQ(sleeps(), (std::vector<int>{1000}));
    EXPECT_TRUE(zego_sim::audioCaptureStarted());

    // 10 ms of 48 kHz stereo, from the engine's capture thread.
    std::vector<uint8_t> pcm(1920, 3);
    ASSERT_NE(engine_.audio, nullptr);
    engine_.audio->OnRecordAudioCallback(pcm.data(), int(pcm.size()), 0);
    auto rec = zego_sim::recordedAudio();
    EXPECT_EQ(rec.frames, 1);
    EXPECT_EQ(rec.samples, 480) << "bytes / (channels x 2)";
    EXPECT_EQ(rec.channels, 2);
    EXPECT_EQ(rec.sampleRate, 48000);
    EXPECT_EQ(rec.frameType, 0x1001);
    EXPECT_EQ(rec.channelIndex, 0);

    capture_->stopAudioCapture();
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"AVCaptureStop"}));
    EXPECT_FALSE(zego_sim::audioCaptureStarted());
}

TEST_F(ExternalCapture, LinkMicCaptureNeitherWaitsNorAttaches) {
    // Set before the start, because the start looks at this state to decide whether to wait and
    // attach.
    capture_->setExternalAudioState(true);
    capture_->startAudioCapture();
    EXPECT_TRUE(sleeps().empty());
    EXPECT_TRUE(engine_.take().empty());
    capture_->startLinkMicAudio();
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"LinkMicCaptureStart"}));
    capture_->stopAudioCapture();
    // The stop undoes the attachment that was really made: the link-mic one, with no AVCaptureStop
    // beside it.
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"LinkMicCaptureStop"}));
}

TEST_F(ExternalCapture, VideoWaitsForTheFirstAudioAndArrivesIntact) {
    // Comes before publish(), as in initZego, so the video device is ready when the SDK asks for
    // it.
    GetZegoExternalVideoCapture()->start(true);
    publish();
    capture_->startAudioCapture();
    ASSERT_NE(engine_.video, nullptr);

    // 6 x 4 picture in three separate planes with padded rows.
    const int w = 6, h = 4, strides[3] = {10, 7, 7};
    // The rows are padded with 0xAA, which is 170. The picture itself uses 0 to 23 for Y, 100 to
    // 105 for U and 150 to 155 for V, so a padding byte that slipped into the result would show up
    // in the comparison.
    std::vector<uint8_t> y(strides[0] * h, 0xAA), u(strides[1] * h / 2, 0xAA), v(strides[2] * h / 2, 0xAA);
    std::vector<uint8_t> expect;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) expect.push_back(y[r * strides[0] + c] = uint8_t(r * w + c));
    // Appends U and then V to the expected bytes, which end up tightly packed: 24 + 6 + 6 = 36.
    // strides[1] serves both planes because their strides are equal.
    for (auto* p : {&u, &v})
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
                expect.push_back((*p)[r * strides[1] + c] = uint8_t(100 + (p == &v) * 50 + r * 3 + c));
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};

    engine_.video->OnRecordVideoCallback(planes, strides, 0, w, h);
    EXPECT_EQ(zego_sim::capturedVideo().frames, 0) << "no picture before the first microphone block";
    pushAudio(960);
    engine_.video->OnRecordVideoCallback(planes, strides, 0, w, h);
    auto got = zego_sim::capturedVideo();
    // One frame and not two: the picture that came before the first sound was dropped, not held
    // back for later.
    ASSERT_EQ(got.frames, 1);
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.i420, expect);
    auto calls = zego_sim::calls();
    // The capture passes the size of the arriving picture on to the SDK, for capture and encoding
    // alike.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetVideoCaptureResolution(6,4,0)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetVideoEncodeResolution(6,4,0)"), calls.end());
}

// An MP4 recording started and stopped while the room publishes shares the AV
// engine's capture: the SDK gets every microphone block and picture before,
// during and after the recording, which receives its own stretch, and only
// the room's stop closes the engine's capture.
TEST_F(ExternalCapture, Mp4RecordingDuringThePublishLeavesTheRoomFed) {
    yalo::engineRoomConfig().audioChannels = 1;
    GetZegoExternalVideoCapture()->start(true);
    publish();
    capture_->startAudioCapture();
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"AVCaptureStart"}));
    ASSERT_NE(engine_.audio, nullptr);

    ytesting::TempDir dir("zego_mp4");
    const yalo::SharedCaptureControl shared = yalo::sharedEngineCapture(&engine_);
    // The recorder opens and closes its capture through the shared control, which joins the one
    // already running. That is why engine_ should see no further calls.
    Mp4Recorder recorder(CaptureControl{shared.start, shared.stop},
                         [] { return Mp4RecordConfig{160, 120, 20, 300, 48000, 1, 64}; }, [] { return int64_t(1); });
    const std::vector<uint8_t> y(160 * 120, 90), uv(80 * 60, 128), pcm(960, 3);
    const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
    const int strides[3] = {160, 80, 80};
    // Carries on through all three play() calls, so timestamps keep rising across the start and
    // stop of the recording.
    int64_t ns = 3000000000LL;
    // Each tick: 50 ms of mono sound in 10 ms blocks, then a picture.
    auto play = [&](int ticks) {
        for (int t = 0; t < ticks; ++t, ns += 50000000LL) {
            for (int b = 0; b < 5; ++b) engine_.audio->OnRecordAudioCallback(pcm.data(), 960, ns + b * 10000000LL);
            engine_.video->OnRecordVideoCallback(planes, strides, ns, 160, 120);
            // Lets the recorder finish each picture before the next is sent, for up to about 5
            // seconds, so that a slow machine does not cause dropped frames.
            for (int i = 0; i < 5000 && recorder.pendingFrames() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    play(5);
    ASSERT_TRUE(recorder.StartRecord(dir.file("lesson.mp4").c_str()));
    play(10);
    EXPECT_EQ(recorder.StopRecord(), 450) << "the recording's last picture, 9 x 50 ms after its first";
    EXPECT_EQ(recorder.droppedVideoFrames(), 0);
    play(5);
    // 5 + 10 + 5 ticks make 20 pictures, and with 5 sound blocks a tick 100 blocks.
    EXPECT_EQ(zego_sim::recordedAudio().frames, 100);
    EXPECT_EQ(zego_sim::capturedVideo().frames, 20);
    EXPECT_TRUE(engine_.take().empty()) << "the recording neither opened nor closed the capture";
    capture_->stopAudioCapture();
    EXPECT_EQ(engine_.take(), (std::vector<std::string>{"AVCaptureStop"}));
}

TEST_F(ExternalCapture, CaptureThreadFeedsTheCameraPictures) {
    // Atomic because the capture thread increments it while the test reads it.
    std::atomic<int> taken{0};
    setFrameSource([&]() -> std::shared_ptr<yalo::VideoFrame> {
        ++taken;
        return nullptr;  // no camera picture yet
    });
    // Replaces the fixture's hook, which returns at once and would let the capture thread spin
    // without pause.
    setSleepForTesting([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    GetZegoExternalVideoCapture()->start(false);
    publish();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Reaching three requests shows that the thread keeps asking after it was given no picture.
    EXPECT_GE(taken.load(), 3);
    // The thread is stopped before the source is removed, because the source refers to a local
    // variable of this test.
    GetZegoExternalVideoCapture()->stop();
    setFrameSource(nullptr);
}

TEST_F(ExternalCapture, PlayoutFeedsThePlayDataCallbackOnlyInLinkMic) {
    std::vector<int16_t> got;
    int16_t* lastPtr = nullptr;
    capture_->setPlayDataCallback([&](int16_t** samples, int* count) {
        // The address is kept as well as the samples, to tell whether the callback was given the
        // playout buffer itself or a separate one.
        lastPtr = *samples;
        got.assign(*samples, *samples + *count);
    });
    publish();
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPlayingStream("r_2", nullptr, nullptr));
    zego_external_audio_device_start_render();

    std::vector<int16_t> buf(2 * 480, 0);
    size_t out = 0;
    // 480 samples per channel, 4 bytes for each stereo pair, 2 channels at 48000 Hz. The count
    // returned in out is also per channel.
    capture_->NeedMorePlayData(480, 4, 2, 48000, buf.data(), out, nullptr, nullptr);
    EXPECT_EQ(out, 480u);
    EXPECT_TRUE(got.empty()) << "no callback outside link-mic";

    capture_->setExternalAudioState(true);
    yalo::engineRoomConfig().audioChannels = 1;
    capture_->NeedMorePlayData(480, 4, 2, 48000, buf.data(), out, nullptr, nullptr);
    ASSERT_EQ(got.size(), 480u) << "stereo play data down-mixed for a mono room";
    // The mix is the mean of left and right, rounded down by the shift: 3 and 4 give 3, -3 and -4
    // give -4.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (buf[2 * i] + buf[2 * i + 1]) >> 1) << i;
    // The mono mix goes into a buffer of its own, so the stereo data meant for the speaker is left
    // as it was.
    EXPECT_NE(lastPtr, buf.data());

    yalo::engineRoomConfig().audioChannels = 2;
    capture_->NeedMorePlayData(480, 4, 2, 48000, buf.data(), out, nullptr, nullptr);
    // The callback's count covers both channels, 2 x 480, and for a stereo room it gets the
    // playout buffer directly.
    EXPECT_EQ(got.size(), 960u);
    EXPECT_EQ(lastPtr, buf.data());
}

TEST_F(ExternalCapture, PlayoutErrorRebuildsTheRenderAtTheNextStart) {
    std::atomic<int> pulls{0};
    // Needed because the play data callback, which this test uses to see the playout running, is
    // called in link-mic alone.
    capture_->setExternalAudioState(true);
    capture_->setPlayDataCallback([&](int16_t**, int*) { ++pulls; });
    auto waitPulls = [&](int more) {
        // The target is relative to the present count, so each use waits for new pulls. It gives
        // up after 5 seconds and returns false.
        const int target = pulls + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pulls < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pulls >= target;
    };

    capture_->OnErrorIsReported(webrtc::AudioDeviceObserver::kPlayoutError);  // not rendering: only logged
    capture_->startAudioRender();
    ASSERT_TRUE(capture_->renderStarted());
    ASSERT_TRUE(waitPulls(3)) << "the module pulls play data";

    webrtc::test::AudioDeviceFaults faults;
    faults.playout_error = true;
    webrtc::test::SetAudioDeviceFaults(faults);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The error is reported from the audio module's side some time after the fault is set, so the
    // test polls for it.
    while (!capture_->renderError() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(capture_->renderError());
    // Removed before the restart, or the rebuilt module would run into the same fault.
    webrtc::test::SetAudioDeviceFaults({});
    const int stalled = pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A running module pulls every 10 ms, about 5 times in this wait. One is allowed for a pull
    // already under way when the count was read.
    EXPECT_LE(pulls - stalled, 1) << "the failed playout delivers no more";

    capture_->startAudioRender();  // rebuilds the module
    EXPECT_TRUE(capture_->renderStarted());
    EXPECT_TRUE(waitPulls(3)) << "playout runs again after the rebuild";
    // Ends the pulls before the counter goes out of scope; the callback refers to it and stays
    // installed until TearDown.
    capture_->stop();
    EXPECT_FALSE(capture_->renderStarted());
}

}  // namespace
