// The plain publisher end to end: the synthetic camera (640x360, 20 fps)
// and the 440 Hz tone go out as H.264 and opus through the media server's
// sink to ffmpeg; the pictures decode in order and the statistics report
// the stream.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../../ori/tests/push_support.h"
#include "pushstream/YaloRtcPushStream.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/temp_dir.h"

namespace webrtc {
namespace videocapturemodule {
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

namespace {

using namespace pushtest;

TEST(PlainPublishE2e, SyntheticSourcesDecodeAsH264AndOpus) {
    IceConnectionAsync::Timing timing;
    timing.silenceTimeoutMs = 2000;
    IceConnectionAsync::setTiming(timing);
    ytesting::TempDir dir("plain_media");
    PushEnv env;
    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    env.config->extVideoSource = &camera;
    env.config->extAudioSource = &mic;
    env.config->videoFps = 20;
    env.config->videoBitrate = 600;

    const int videoPt = env.signalling->mediaServer().videoPayloadType;
    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    env.server->addSinkRoute({videoPt, 0, videoPort});
    env.server->addSinkRoute({111, 0, audioPort});
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("plain.sdp"),
        {{"video", videoPort, videoPt, "H264/90000", "packetization-mode=1"}, {"audio", audioPort, 111, "opus/48000/2", ""}});

    const int kFrames = 200;  // 10 s
    const std::string yuv = dir.file("out.yuv");
    std::string out;
    int rc = -1;
    std::thread reader([&] {
        std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
        for (const char* a : {"-map", "0:v", "-fps_mode", "passthrough", "-frames:v", "200", "-f", "rawvideo",
                              "-pix_fmt", "yuv420p"})
            args.push_back(a);
        args.push_back(yuv);
        rc = ytesting::runFfmpeg(args, &out, std::chrono::seconds(25));
    });
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s));

    Observer stats;
    auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
    ASSERT_TRUE(pub->initSendModules());
    pub->setStatisticsObserver(&stats, 3000);
    yrtc::AppData::setPublishCallback([&env](int c, std::string m) { env.published.push({c, m, ""}); });
    pub->publish();
    Result r{1, "no result", ""};
    ASSERT_TRUE(env.published.wait(&r));
    EXPECT_EQ(r.code, 0) << r.message;
    reader.join();
    // Still publishing: the stream as a prober sees it.
    std::string probed;
    try {
        probed = ytesting::ffprobeSdp(sdp, 8s);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    env.armUnpublish();
    pub->unpublish();
    pub->release();
    pub.reset();
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());

    ASSERT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
    std::ifstream f(yuv, std::ios::binary);
    const size_t frameBytes = 640 * 360 * 3 / 2;
    std::vector<uint8_t> frame(frameBytes);
    int64_t first = -1, last = -1;
    int frames = 0;
    while (f.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes))) {
        const int64_t n = webrtc::videocapturemodule::ReadSyntheticPictureNumber(frame.data(), 640, 640, 360);
        EXPECT_GT(n, last) << "frame " << frames;
        if (first < 0) first = n;
        last = n;
        ++frames;
    }
    EXPECT_EQ(frames, kFrames);
    EXPECT_GE(frames * 100, 95 * (last - first + 1)) << first << ".." << last;

    std::lock_guard<std::mutex> lock(stats.mutex);
    ASSERT_GE(stats.reports.size(), 2u);
    const yrtc::PushStreamStatistics& s = stats.reports[1];
    EXPECT_NEAR(s.videoFps, 20, 3);
    EXPECT_NEAR(s.audioCaptureRate, 100, 10);
    EXPECT_GT(s.audioPacketRate, 0);
    EXPECT_GT(s.videoKbps, 50);
    env.expectNoSecrets(env.log);
}

}  // namespace
