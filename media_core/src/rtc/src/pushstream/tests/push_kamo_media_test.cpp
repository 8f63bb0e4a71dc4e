// The Kamo publisher end to end: the synthetic camera (640x360, 20 fps) and
// the 440 Hz tone go out as VP8 and opus through the media server's sink to
// ffmpeg and ffprobe; a PLI brings a key frame next; statistics come every
// 3000 ms; a server that falls silent ends in a disconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../ori/tests/push_media_support.h"
#include "kamo_support.h"
#include "pushstream/YaloRtcPushStreamKamo.h"
#include "ytesting/net.h"
#include "ytesting/temp_dir.h"

namespace {

using namespace pushtest;
using Clock = std::chrono::steady_clock;

// VP8 over RTP: -1 when the datagram is no first packet of a VP8 frame of
// payload type |pt|, else 1 for a key frame and 0 for a delta frame.
int vp8FrameStart(const uint8_t* p, size_t n, int pt) {
    if (n < 12 || (p[0] >> 6) != 2 || (p[1] & 0x7F) != pt) return -1;
    size_t at = 12 + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) {  // header extension
        if (n < at + 4) return -1;
        at += 4 + 4 * (static_cast<size_t>(p[at + 2]) << 8 | p[at + 3]);
    }
    if (n < at + 1) return -1;
    const uint8_t d = p[at++];
    if (!(d & 0x10) || (d & 0x07) != 0) return -1;  // not the start of partition 0
    if (d & 0x80) {
        if (n < at + 1) return -1;
        const uint8_t x = p[at++];
        if (x & 0x80) at += (n > at && (p[at] & 0x80)) ? 2 : 1;  // picture id
        if (x & 0x40) ++at;                                      // TL0PICIDX
        if (x & 0x30) ++at;                                      // TID / KEYIDX
    }
    if (n < at + 1) return -1;
    return (p[at] & 0x01) ? 0 : 1;
}

// Each report with when it came and how many pictures the camera had
// handed out by then.
class StatsLog : public yrtc::IStreamStatisticsObserver {
public:
    explicit StatsLog(const ytesting::SyntheticVideoSource& camera) : camera_(camera) {}
    void onStreamStatistics(std::string, yrtc::PushStreamStatistics report) override {
        const int handedOut = camera_.delivered();
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
        times.push_back(Clock::now());
        pictures.push_back(handedOut);
    }
    void onTimeStatistics(std::string, yrtc::TimeStatistics) override {}
    std::mutex mutex;
    std::vector<yrtc::PushStreamStatistics> reports;
    std::vector<Clock::time_point> times;
    std::vector<int> pictures;

private:
    const ytesting::SyntheticVideoSource& camera_;
};

TEST(KamoMediaE2e, SyntheticSourcesReachFfmpegAndPliBringsAKeyFrame) {
    IceConnectionAsync::Timing timing;
    timing.silenceTimeoutMs = 2000;
    IceConnectionAsync::setTiming(timing);
    ytesting::TempDir dir("kamo_media");
    PushEnv env;
    useKamoService(env);
    ytesting::SyntheticVideoSource camera(640, 360, 20);
    ytesting::SyntheticAudioSource mic(48000, 1);
    useSyntheticSources(env, &camera, &mic);

    const uint16_t videoPort = ytesting::freeUdpPort(), audioPort = ytesting::freeUdpPort();
    env.server->addSinkRoute({100, 0, videoPort});
    env.server->addSinkRoute({111, 0, audioPort});
    const std::string sdp = ytesting::RtcMediaServer::writeSdp(
        dir.file("kamo.sdp"), {{"video", videoPort, 100, "VP8/90000", ""}, {"audio", audioPort, 111, "opus/48000/2", ""}});

    // Key frames seen at the server, in order, after a mark.
    std::mutex framesMutex;
    std::vector<int> frameKinds;
    env.server->setMediaHandler([&](const uint8_t* p, size_t n) {
        const int kind = vp8FrameStart(p, n, 100);
        if (kind < 0) return;
        std::lock_guard<std::mutex> lock(framesMutex);
        frameKinds.push_back(kind);
    });

    const int kFrames = 220;  // 11 s
    const std::string yuv = dir.file("out.yuv");
    std::string out;
    int rc = -1;
    std::thread reader = readRawVideo(sdp, kFrames, yuv, &out, &rc);
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s));

    StatsLog stats(camera);
    const Clock::time_point started = Clock::now();
    auto pub = publishKamoStream(env, &stats);
    reader.join();
    ASSERT_TRUE(pub);

    // A PLI: the next frame the server sees is a key frame.
    size_t mark;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        mark = frameKinds.size();
    }
    env.server->sendPli(pub->videoSsrc());
    std::vector<int> after;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard<std::mutex> lock(framesMutex);
        if (frameKinds.size() >= mark + 3) {
            after.assign(frameKinds.begin() + static_cast<long>(mark), frameKinds.end());
            break;
        }
    }
    // The frame in flight when the PLI arrived may still be a delta frame.
    ASSERT_GE(after.size(), 3u);
    EXPECT_TRUE(after[0] == 1 || after[1] == 1) << after[0] << after[1] << after[2];

    std::string probed;
    try {
        probed = ytesting::ffprobeSdp(sdp, 8s);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const double ranFor = std::chrono::duration<double>(Clock::now() - started).count();

    // The server falls silent: the transport gives up and says so once.
    ytesting::RtcMediaServer::IceScript silent;
    silent.answerRequests = false;
    env.server->setIceScript(silent);
    env.server->stopChecks();
    Result d;
    EXPECT_TRUE(env.disconnects.wait(&d, 8s));
    EXPECT_EQ(d.code, -10001);
    EXPECT_EQ(d.message, "ice disconnected");

    std::vector<yrtc::PushStreamStatistics> reports;
    std::vector<Clock::time_point> times;
    std::vector<int> pictures;
    {
        std::lock_guard<std::mutex> lock(stats.mutex);
        reports = stats.reports;
        times = stats.times;
        pictures = stats.pictures;
    }
    releaseKamoStream(pub);
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());

    ASSERT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_NE(probed.find("codec_name=vp8"), std::string::npos) << probed;
    EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=360"), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;

    // At least 95 % of the pictures the camera handed out between the first
    // and the last decoded one arrived, in order (a capture loop late on a
    // loaded machine finds the camera has skipped some).
    const DecodedPictures got = readSyntheticPictures(yuv);
    EXPECT_EQ(got.frames, kFrames);
    const int handedOut = camera.handedOutIn(got.first, got.last);
    EXPECT_GT(handedOut, 0);
    EXPECT_GE(got.frames * 100, 95 * handedOut) << got.first << ".." << got.last << ", handed out " << handedOut;

    // Statistics: one report per 3000 ms, per-second rates of the stream.
    ASSERT_GE(reports.size(), 3u) << ranFor;
    for (size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
        EXPECT_GE(gap, 2950);
        EXPECT_LE(gap, 3300);
    }
    for (size_t i = 1; i + 1 < reports.size(); ++i) {  // whole intervals of streaming
        SCOPED_TRACE(i);
        // The capture rate is what the camera handed out in the interval
        // (a loaded machine's camera skips pictures), per second; paced to
        // 20 fps it never goes above. What was captured was sent.
        const double handedOutPerSecond = (pictures[i] - pictures[i - 1]) / 3.0;
        EXPECT_GT(handedOutPerSecond, 0);
        EXPECT_NEAR(reports[i].videoCaptureFps, handedOutPerSecond, 2);
        EXPECT_LE(reports[i].videoCaptureFps, 22);
        EXPECT_NEAR(reports[i].videoFps, reports[i].videoCaptureFps, 2);
        EXPECT_NEAR(reports[i].audioCaptureRate, 100, 10);
        EXPECT_GT(reports[i].audioPacketRate, 0);
        EXPECT_GT(reports[i].videoKbps, 50);
        EXPECT_GT(reports[i].audioKbps, 0);
        EXPECT_EQ(reports[i].videoStallSeconds, 0);
        EXPECT_EQ(reports[i].videoFractionLost, 0);
        EXPECT_GT(reports[i].rttMs, 0);
        EXPECT_LT(reports[i].audioLevel, 40.0f) << "the tone, not silence (127)";
    }

    // No ICE password in the log; the modules' rate lines at most every 3 s.
    env.expectNoSecrets(env.log);
    const std::string pwd = kamoOfferPassword(env);
    ASSERT_FALSE(pwd.empty());
    for (const std::string& line : env.log.lines())
        if (line.find(pwd) != std::string::npos) ADD_FAILURE() << line;
    for (const char* what : {"video stats:bitrate_bps=", "audio stats:bitrate_bps="}) {
        const int lines = env.log.count(what);
        EXPECT_GE(lines, 1) << what;
        EXPECT_LE(lines, static_cast<int>(ranFor / 3) + 2) << what;
    }
}

}  // namespace
