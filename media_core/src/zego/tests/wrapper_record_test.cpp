// A HOST's publish through the wrapper records the published media locally:
// the AV engine's microphone and camera feed the external devices, and the
// SDK's recording is a FLV that ffprobe reads as H.264 and AAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "rtc_base/base64.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_sim_control.h"

using namespace ZegoWrapper;

namespace {

// Drives a whole publish and playback round trip in one process and inspects the recorded file
// afterwards. The test sets the global user, room and configuration, logs in to the simulated
// room, publishes as HOST and plays a remote stream that returns the published pictures.
// FeedingEngine gives the test the capture callbacks, through which it pushes sound and pictures
// itself. FrameSink counts what comes back through the external render. Publishing must stop
// before ffprobe reads the file, and the globals are restored at the end because they outlive the
// test.
class FrameSink : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char**, const int*, const char* streamId, int, int, const int*,
                     yalo::VideoPixelFormat) override {
        std::lock_guard<std::mutex> lock(m);
        last = streamId;
        ++frames;
    }
    std::mutex m;
    std::string last;
    int frames = 0;
};

class FeedingEngine : public yaloAVEngineOri {
public:
    // Keeps the two receivers instead of opening devices. They are atomic because capture may be
    // started or stopped on another thread than the one that feeds them.
    bool AVCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        audio = a, video = v;
        return true;
    }
    void AVCaptureStop() override { audio = nullptr, video = nullptr; }
    std::atomic<IYaloAudioCaptureEvent*> audio{nullptr};
    std::atomic<IYaloVideoCaptureEvent*> video{nullptr};
};

// Polls every 2 ms for at most 5 s. The last call to pred decides the result, so a condition that
// comes true right at the deadline still counts.
bool waitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

// Also: a remote user whose stream loops the local publish back is played
// through the external render under its own user id.
TEST(WrapperRecord, HostPublishRecordsAFlvOfThePublishedMedia) {
    AppData::startEventThread();
    zego_sim::reset();
    const yalo::RoomConfig saved = yalo::engineRoomConfig();
    yalo::engineRoomConfig().bRecord = true;
    yalo::engineRoomConfig().videoProfile = yalo::VideoProfile_320_240p;
    sdkUserRole = yalo::HOST;
    sdkUserId = 77;
    sdkRoomText = "room9";
    zegoAppId = "1";
    // The sign is the Base64 text of a 32-byte key.
    zegoSign = rtc::Base64::Encode(std::string(32, 's'));
    FrameSink sink;
    yalo::engineRoomConfig().extVideoRender = &sink;
    yalo::engineRoomConfig().renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    // The stream id is the room text and the user id joined by an underscore; the external render
    // later reports only the 88.
    zego_sim::addRemoteUser("88", "room9_88", zego_sim::RemoteMedia::LoopBack);
    FeedingEngine engine;
    // Hands out the address of a local object, so the provider must be cleared before the function
    // ends.
    setAVEngineProvider([&] { return &engine; });
    setSleepForTesting([](int) {});

    initZego("/logs/", true, 0);
    ASSERT_TRUE(waitFor([] { return loggedIn.load(); })) << [] {
        std::string all;
        for (auto& c : zego_sim::calls()) all += c + "\n";
        return all;
    }();
    ytesting::TempDir dir("zego_wrapper_record");
    const std::string path = dir.file("host.flv");
    publishZego(yalo::HOST, path);
    // Publishing has to attach both receivers before it returns. The loop below calls through
    // these pointers, so the test stops here if one is null.
    ASSERT_TRUE(engine.audio.load() && engine.video.load());
    subscribeZego("88", nullptr, yalo::LIVE, false);

    // 2 s at 20 pictures a second, 10 ms sound blocks of a 440 Hz tone between.
    const int w = 160, h = 120;
    std::vector<uint8_t> y(w * h), u(w * h / 4, 100), v(w * h / 4, 150);
    std::vector<int16_t> pcm(480);
    // Runs on across blocks and pictures, which keeps the tone free of jumps at block borders.
    int64_t sample = 0;
    for (int frame = 0; frame < 40; ++frame) {
        // Each block is 480 samples, or 10 ms at 48000 Hz and 960 bytes. Five blocks fill the 50
        // ms of one picture, so sound and pictures both cover 2 s.
        for (int block = 0; block < 5; ++block) {
            for (auto& s : pcm) s = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(sample++) / 48000));
            engine.audio.load()->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960, 0);
        }
        // The pattern moves by 4 columns per picture, so successive pictures differ.
        for (int i = 0; i < w * h; ++i) y[size_t(i)] = uint8_t((i % w + frame * 4) & 0xff);
        const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {w, w / 2, w / 2};
        engine.video.load()->OnRecordVideoCallback(planes, strides, 0, w, h);
    }
    zego_sim::flush();
    EXPECT_TRUE(waitFor([] { return zego_sim::loopPictures("room9_88") > 10; }));
    zego_sim::flush();
    {
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_GT(sink.frames, 10);
        EXPECT_EQ(sink.last, "88");
    }
    stopPublishZego();
    zego_sim::flush();
    EXPECT_TRUE(ZEGO::LIVEROOM::GetSDKVersion() != nullptr);
    const auto calls = zego_sim::calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StartRecord(0,3," + path + ",0,9000,1,0)"), calls.end());

    const std::string probe = ytesting::ffprobe(path);
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    // The file has the width of the pictures fed in, 160, and not the 320 of the configured
    // profile.
    EXPECT_NE(probe.find("width=160"), std::string::npos) << probe;

    // The wrapper lets go of the SDK and the capture stops while the engine and the sink still
    // exist; only then are provider and configuration put back.
    releaseZego();
    GetZegoExternalVideoCapture()->stop();
    setAVEngineProvider(nullptr);
    setSleepForTesting(nullptr);
    zegoSign.clear();
    yalo::engineRoomConfig() = saved;
    zego_sim::reset();
}

}  // namespace
