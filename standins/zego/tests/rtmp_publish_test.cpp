// The simulated room's local publish reaches a real RTMP server: pictures
// from the capture device and sound from the external audio device, encoded
// to H.264 and AAC, as nginx-rtmp records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform_os/offscreen_window.h"
#include "ytesting/elementary.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "zego/zego_liveroom.h"
#include "zego/zego_sim_control.h"
#include "zego_test_doubles.h"

namespace {

// |frames| pictures at 20 a second from the capture device, with 10 ms
// sound blocks from the external audio device in between.
void pushMedia(Device& device, int frames) {
    const int w = 160, h = 120;
    std::vector<char> picture(w * h * 3 / 2, char(128));
    std::vector<int16_t> pcm(480);
    AVE::VideoCaptureFormat format;
    format.width = w, format.height = h, format.pixel_format = AVE::PIXEL_FORMAT_I420;
    format.strides[0] = w, format.strides[1] = format.strides[2] = w / 2;
    long phase = 0;
    for (int frame = 0; frame < frames; ++frame) {
        for (int i = 0; i < w * h; ++i) picture[i] = char((i % w + frame * 4) & 0xff);
        device.client->OnIncomingCapturedData(picture.data(), int(picture.size()), format, 0, 1000);
        for (int block = 0; block < 5; ++block) {
            for (auto& s : pcm) s = int16_t(6000 * std::sin(2 * M_PI * 440.0 * double(phase++) / 48000));
            zego_audio_frame* f = zego_audio_frame_create();
            zego_audio_frame_set_frame_type(f, ZEGO_AUDIO_FRAME_TYPE_PCM);
            zego_audio_frame_set_audio_config(f, 1, 48000);
            zego_audio_frame_set_audio_data(f, reinterpret_cast<unsigned char*>(pcm.data()), 480);
            zego_external_audio_device_on_record_audio_frame(0, f);
            zego_audio_frame_destroy(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

struct Recorded : ZEGO::MEDIA_RECORDER::IZegoMediaRecordCallback {
    int code = 1;
    std::string path;
    void OnMediaRecord(int errCode, ZEGO::MEDIA_RECORDER::ZegoMediaRecordChannelIndex, const char* p) override {
        code = errCode;
        path = p;
    }
};

// Logged in, capturing sound, with the capture factory registered; each
// test publishes itself.
class LocalPublish : public ::testing::Test {
protected:
    void SetUp() override {
        zego_sim::reset();
        ZEGO::LIVEROOM::SetRoomCallback(&room_);
        ZEGO::VCAP::SetVideoCaptureFactory(&device_, 0);
        unsigned char sign[32] = {1};
        ASSERT_TRUE(ZEGO::LIVEROOM::SetUser("r_1", "r_1"));
        ASSERT_TRUE(ZEGO::LIVEROOM::InitSDK(1, sign, 32));
        ASSERT_TRUE(ZEGO::LIVEROOM::LoginRoom("r", 1, ""));
        zego_sim::flush();
        zego_external_audio_device_enable(true);
        zego_external_audio_device_start_capture(0);
    }
    void TearDown() override {
        ZEGO::LIVEROOM::StopPublishing(0, nullptr, 0);
        ZEGO::LIVEROOM::UnInitSDK();
        ZEGO::VCAP::SetVideoCaptureFactory(nullptr, 0);
        zego_sim::reset();
    }
    NullRoom room_;
    Device device_;
};

TEST_F(LocalPublish, ReachesNginxAsH264AndAac) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    zego_sim::setPublishUrl(nginx.rtmpUrl("zego_r_1"));
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPublishing("zego_r_1", "zego_r_1", 0, nullptr));
    ASSERT_NE(device_.client, nullptr);

    pushMedia(device_, 20);
    // A recording started during the publish joins at the next key picture.
    ytesting::TempDir dir("zego_record");
    const std::string path = dir.file("late.flv");
    ASSERT_TRUE(ZEGO::MEDIA_RECORDER::StartRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN,
                                                  ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_BOTH, path.c_str(), false,
                                                  9000, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_FLV, false));
    pushMedia(device_, 20);
    ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
    const std::string recording = ytesting::ffprobe(path);
    EXPECT_NE(recording.find("codec_name=h264"), std::string::npos) << recording;
    EXPECT_NE(recording.find("codec_name=aac"), std::string::npos) << recording;
    EXPECT_TRUE(nginx.waitForPublisher("zego_r_1", std::chrono::seconds(5)));
    EXPECT_FALSE(zego_sim::publishFailed());
    EXPECT_GT(zego_sim::publishedPackets(), 40);

    // A play pulls the stream back from the server and decodes it.
    zego_sim::setPlayUrl("zego_r_1", nginx.rtmpUrl("zego_r_1"));
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPlayingStream("zego_r_1", nullptr, nullptr));
    // The play decodes from the next key picture (every 2 s) on.
    for (int round = 0; round < 12 && zego_sim::loopPictures("zego_r_1") <= 5; ++round) pushMedia(device_, 10);
    EXPECT_GT(zego_sim::loopPictures("zego_r_1"), 5) << "pictures decoded from the server's stream";
    ZEGO::LIVEROOM::StopPlayingStream("zego_r_1");
    ASSERT_TRUE(ZEGO::LIVEROOM::StopPublishing(0, nullptr, 0));  // the server closes its recording
    nginx.stop();

    const std::string probe = ytesting::ffprobe(nginx.recordingOf("zego_r_1"));
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=160"), std::string::npos) << probe;
}

TEST_F(LocalPublish, RecorderWritesFlv) {
    ytesting::TempDir dir("zego_record");
    Recorded recorded;
    ZEGO::MEDIA_RECORDER::SetZegoMediaRecordCallback(&recorded);
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPublishing("r_1", "r_1", 0, nullptr));
    const std::string path = dir.file("local.flv");
    EXPECT_FALSE(ZEGO::MEDIA_RECORDER::StartRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN,
                                                   ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_BOTH, "", false, 9000,
                                                   ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_FLV, false));
    ASSERT_TRUE(ZEGO::MEDIA_RECORDER::StartRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN,
                                                  ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_BOTH, path.c_str(), false,
                                                  9000, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_FLV, false));
    pushMedia(device_, 30);
    ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
    zego_sim::flush();
    EXPECT_EQ(recorded.code, 0);
    EXPECT_EQ(recorded.path, path);

    std::string out = ytesting::ffprobe(path);
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
    EXPECT_NE(out.find("width=160"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=48000"), std::string::npos) << out;
    EXPECT_EQ(ytesting::decodeErrors(path), "");

    // A recording path naming the network is written nowhere.
    ytesting::CountingTcpListener peer;
    const std::string remote = "tcp://127.0.0.1:" + std::to_string(peer.port()) + "/local.flv";
    ASSERT_TRUE(ZEGO::MEDIA_RECORDER::StartRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN,
                                                  ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_BOTH, remote.c_str(), false,
                                                  9000, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_FLV, false));
    pushMedia(device_, 30);
    ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
    zego_sim::flush();
    EXPECT_EQ(recorded.code, -1);
    EXPECT_EQ(peer.accepted(), 0);
}

// Without a server, a play of the local publish decodes it in process: the
// external render receives the decoded pictures and the playback the sound.
TEST_F(LocalPublish, PlayOfItDeliversDecodedMediaInProcess) {
    struct Render : ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
        std::atomic<int> frames{0}, width{0};
        std::atomic<bool> onSdkThread{true};
        void OnVideoDataCallback(const unsigned char**, int*, const char*, int w, int, int[4],
                                 ZEGO::EXTERNAL_RENDER::VideoPixelFormat format) override {
            if (format == ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420) ++frames, width = w;
            if (!zego_sim::onNotificationThread()) onSdkThread = false;
        }
    } render;
    ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&render);
    zego_external_audio_device_start_render();
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPublishing("r_1", "r_1", 0, nullptr));
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPlayingStream("r_1", nullptr, nullptr));
    ZEGO::EXTERNAL_RENDER::EnableVideoRender(true, "r_1");
    pushMedia(device_, 20);
    zego_sim::flush();
    EXPECT_GT(zego_sim::loopPictures("r_1"), 10);
    EXPECT_GT(render.frames.load(), 10);
    EXPECT_EQ(render.width.load(), 160);
    EXPECT_TRUE(render.onSdkThread.load());

    // The decoded 440 Hz tone comes out of the playback (past the codec's
    // start-up delay).
    std::vector<int16_t> out(480);
    for (int block = 0; block < 30; ++block) {
        zego_audio_frame* f = zego_audio_frame_create();
        zego_audio_frame_set_audio_config(f, 1, 48000);
        zego_audio_frame_set_audio_data(f, reinterpret_cast<unsigned char*>(out.data()), 480);
        ASSERT_TRUE(zego_external_audio_device_on_playback_audio_frame(f));
        zego_audio_frame_destroy(f);
    }
    int crossings = 0, peak = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        crossings += (out[i - 1] < 0) != (out[i] < 0);
        peak = std::max(peak, std::abs(int(out[i])));
    }
    EXPECT_GT(peak, 2000);
    EXPECT_NEAR(crossings, 9, 3) << "about 4.4 periods in 10 ms";

}

TEST_F(LocalPublish, PlayIntoAWindowDrawsTheDecodedPictures) {
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(80, 60);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPublishing("r_1", "r_1", 0, nullptr));
    ASSERT_TRUE(ZEGO::LIVEROOM::StartPlayingStream("r_1", platform_os::windowHandleToPointer(window), nullptr));
    pushMedia(device_, 10);
    zego_sim::flush();
    EXPECT_GT(platform_os::offscreenWindowPresentCount(window), 3u);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(platform_os::readOffscreenWindowPixels(window, &pixels, &w, &h));
    // The picture is a grey-level ramp: no longer the window's opaque black.
    int lit = 0;
    for (uint32_t p : pixels) lit += (p & 0xff) > 40;
    EXPECT_GT(lit, int(pixels.size()) / 2);
    ZEGO::LIVEROOM::StopPlayingStream("r_1");
    platform_os::destroyOffscreenWindow(window);
}

}  // namespace
