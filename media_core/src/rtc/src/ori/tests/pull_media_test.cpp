// The first-generation subscriber end to end: ffmpeg sends H.264 (640x360,
// 20 fps) and opus (a 440 Hz sine) through the RTC test media server, which
// relays them with sender reports and answers NACKs with RTX; the
// subscriber decodes, draws into an offscreen window and plays into the
// audio device's WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "YaloAudioDevice.h"
#include "ori/RemoteVideoTrackOri.h"
#include "ori/YaloRtcPullStreamOri.h"
#include "platform_os/offscreen_window.h"
#include "push_support.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"

namespace webrtc {
namespace videocapturemodule {
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

namespace {

using namespace std::chrono_literals;

// Power of `hz` in 16-bit mono PCM at 48 kHz (Goertzel).
double TonePower(const std::vector<int16_t>& pcm, double hz) {
    const double w = 2 * M_PI * hz / 48000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : pcm) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<int16_t> ReadPcm(const std::string& wav, const std::string& raw) {
    EXPECT_EQ(ytesting::runFfmpeg({"-y", "-i", wav, "-ac", "1", "-ar", "48000", "-f", "s16le", raw}), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

struct MediaCase {
    const char* name;
    ytesting::Impairment toClient;
    int minDrawnPercent;
};

class PullMediaFfmpeg : public ::testing::TestWithParam<MediaCase> {};

ytesting::Impairment Lossy() {
    ytesting::Impairment i;
    i.lossRate = 0.05;
    i.jitterMs = 40;
    i.reorderRate = 0.02;
    i.seed = 7;
    return i;
}

INSTANTIATE_TEST_SUITE_P(Paths, PullMediaFfmpeg,
                         ::testing::Values(MediaCase{"clean", ytesting::Impairment(), 98},
                                           MediaCase{"loss_jitter_reorder", Lossy(), 90}),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return std::string(i.param.name); });

TEST_P(PullMediaFfmpeg, StreamIsDrawnAndPlayed) {
    const MediaCase& param = GetParam();
    pushtest::PushEnv env;
    env.server->setImpairment(ytesting::RtcMediaServer::kToClient, param.toClient);
    ytesting::TempDir dir("pullmedia");
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));

    const auto offer = env.server->offer();
    env.server->addSourceMapping(96, offer.videoPayloadType, offer.videoSsrc);
    env.server->addSourceMapping(97, offer.audioPayloadType, offer.audioSsrc);
    env.server->setRtx(offer.videoSsrc, offer.videoRtxSsrc, offer.videoRtxPayloadType);
    env.server->setSenderReportInterval(1000);

    std::mutex m;
    int drawn = 0, wrongSize = 0;
    env.config->renderVideoFormat = 1;
    env.config->videoRenderCallback = [&](uint8_t**, int*, std::string, int w, int h, int*, yrtc::VideoPixelFormat) {
        std::lock_guard<std::mutex> lock(m);
        ++drawn;
        wrongSize += (w != 640 || h != 360);
    };
    const platform_os::WindowHandle window = platform_os::createOffscreenWindow(320, 180);
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        yrtc::AppData::postCallback("e1", [&](int c, std::string msg, std::string) {
            env.published.push({c, msg, ""});
        });
        ASSERT_TRUE(sub.subscribe("e1", platform_os::windowHandleToPointer(window), false));
        ASSERT_TRUE(env.server->waitConnected(5s));

        const int kSeconds = 6, kFps = 20;
        const std::string dest = "rtp://127.0.0.1:" + std::to_string(env.server->sourcePort());
        std::string out;
        const int rc = ytesting::runFfmpeg(
            {"-re", "-f", "lavfi", "-t", std::to_string(kSeconds), "-i",
             "testsrc2=size=640x360:rate=" + std::to_string(kFps), "-re", "-f", "lavfi", "-t",
             std::to_string(kSeconds), "-i", "sine=frequency=440:sample_rate=48000", "-map", "0:v", "-c:v", "libx264",
             "-profile:v", "baseline", "-preset", "ultrafast", "-tune", "zerolatency", "-x264-params",
             "keyint=40:repeat-headers=1", "-payload_type", "96", "-f", "rtp", dest, "-map", "1:a", "-c:a",
             "libopus", "-ac", "1", "-payload_type", "97", "-f", "rtp", dest},
            &out, 30s);
        ASSERT_EQ(rc, 0) << out;
        pushtest::Result r;
        ASSERT_TRUE(env.published.wait(&r, 1s));
        EXPECT_EQ(r.code, 0);
        std::this_thread::sleep_for(1500ms);  // what is still buffered plays out
        EXPECT_GE(sub.videoTrack()->renderersBuilt(), 1);
        EXPECT_EQ(sub.videoTrack()->rendererCount(), 1);
        // Once the audio stops, frames ahead of its last position stay
        // queued up to the backlog the lip-sync rule tolerates (500 ms).
        const int held = static_cast<int>(sub.videoTrack()->queuedFrames());
        EXPECT_LE(held, 500 / yrtc::RemoteVideoTrackOri::kFrameBacklogMs);
        sub.close();
        std::lock_guard<std::mutex> lock(m);
        EXPECT_GE(drawn + held, kSeconds * kFps * param.minDrawnPercent / 100);
        if (param.toClient.lossRate > 0) {
            // Losses were asked for and repaired with RTX.
            EXPECT_FALSE(env.server->nackedSequenceNumbers().empty());
            EXPECT_GT(env.server->stats().rtxSent, 0);
        }
        EXPECT_EQ(wrongSize, 0);
    }
    platform_os::destroyOffscreenWindow(window);
    env.config->videoRenderCallback = nullptr;
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    dev->release();

    // The played audio holds the 440 Hz tone.
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u * 3);
    const double tone = TonePower(pcm, 440), other = TonePower(pcm, 1000);
    EXPECT_GT(tone, 100 * other);
}

// The first-generation publisher's synthetic sources come back through a
// relaying server to a subscriber in the same process.
TEST(PullMediaOri, PublisherIsSubscribedBackThroughTheRelay) {
    pushtest::PushEnv env;
    ytesting::TempDir dir("pubsub");
    ytesting::RtcMediaServer subServer;
    env.service->on("/signaling/sendanswer", [&](const ytesting::RecordedRequest& r) {
        const std::string sdp = pushtest::sdpFromAnswerForm(r.formValue("sdp"));
        ytesting::RtcMediaServer& server = r.formValue("type") == "pull" ? subServer : *env.server;
        server.setClientFromAnswer(sdp);
        server.startChecks();
        return ytesting::Reply::json("{\"errNo\":0,\"errMsg\":\"success\"}");
    });
    IYaloAudioDevice* dev = getYaloAudioDevice();
    ASSERT_TRUE(dev->init(nullptr, nullptr, 1, 0));
    const std::string wav = dir.file("played.wav");
    ASSERT_TRUE(dev->setPlayoutWavFile(wav.c_str()));

    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    env.config->extVideoSource = &camera;
    env.config->extAudioSource = &mic;
    env.config->videoFps = 20;
    env.config->renderVideoFormat = 1;
    std::mutex m;
    std::vector<int64_t> numbers;
    env.config->videoRenderCallback = [&](uint8_t** planes, int*, std::string, int w, int h, int* strides,
                                          yrtc::VideoPixelFormat) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(planes[0], strides[0], w, h);
        std::lock_guard<std::mutex> lock(m);
        numbers.push_back(n);
    };
    std::vector<ytesting::Bytes> sideInfo;
    yrtc::AppData::setMediaSideInfoCallback([&](std::string, const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(m);
        sideInfo.emplace_back(d, d + n);
    });

    yrtc::YaloRtcPushStreamOri pub(0, false);
    ASSERT_TRUE(env.publish(pub));
    env.server->relayTo(subServer);
    subServer.publishPlayerOfferTo(*env.signalling);
    {
        yrtc::YaloRtcPullStreamOri sub(0, 0);
        yrtc::AppData::postCallback("u1", [&](int c, std::string msg, std::string) {
            env.published.push({c, msg, ""});
        });
        ASSERT_TRUE(sub.subscribe("u1", nullptr, false));
        pushtest::Result r;
        ASSERT_TRUE(env.published.wait(&r, 8s));
        EXPECT_EQ(r.code, 0) << r.message;
        std::vector<ytesting::Bytes> sent;
        for (int i = 0; i < 5; ++i) {
            ytesting::Bytes item = {0x10, static_cast<uint8_t>(i), 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7F};
            sent.push_back(item);
            ASSERT_TRUE(pub.sendMediaSideInfo(item.data(), static_cast<int>(item.size())));
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(3s);
        sub.close();
        pub.stop();
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(sideInfo, sent);
        ASSERT_GE(numbers.size(), 40u);
        for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
    }
    yrtc::AppData::setMediaSideInfoCallback(nullptr);
    env.config->videoRenderCallback = nullptr;
    ASSERT_TRUE(dev->setPlayoutWavFile(nullptr));
    dev->release();
    const std::vector<int16_t> pcm = ReadPcm(wav, dir.file("played.raw"));
    ASSERT_GT(pcm.size(), 48000u);
    EXPECT_GT(TonePower(pcm, 440), 100 * TonePower(pcm, 1000));
}

}  // namespace
