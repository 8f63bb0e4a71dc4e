// The plain publisher repairs loss for a receiver of its own: GStreamer's
// rtpbin takes the H.264 stream through the media server's sink under 5 %
// loss (nftables, in the test's own network namespace), asks for what is
// missing with NACKs and gets RTX back from the publisher's history.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "../../ori/tests/push_media_support.h"
#include "pushstream/YaloRtcPushStream.h"
#include "ytesting/net.h"
#include "ytesting/netns.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/tools.h"

namespace {

using namespace pushtest;

TEST(PlainLossE2e, GstreamerNacksAreAnsweredWithRtx) {
    ytesting::runInNetworkNamespace([] {
        PushEnv env;
        ytesting::SyntheticVideoSource camera(320, 180, 20);
        ytesting::SyntheticAudioSource mic(48000, 1);
        GatedVideo gate(&camera);
        useSyntheticSources(env, &gate, &mic);
        env.config->videoBitrate = 600;  // several packets a picture: losses enough to count

        const ytesting::RtcSignallingDouble::MediaServer offer = env.signalling->mediaServer();
        uint16_t rtpPort = 0;
        std::future<ytesting::ToolResult> receiver = startNackingReceiver(env, offer, {"--codec", "h264"}, &rtpPort);
        ASSERT_TRUE(ytesting::waitForUdpPortsBound({rtpPort}, 10s) ||
                    receiver.wait_for(0s) == std::future_status::ready);

        yrtc::AppData::setPublishCallback([&env](int c, std::string m) { env.published.push({c, m, ""}); });
        auto pub = std::make_unique<yrtc::YaloRtcPushStream>(0, 0, 10);
        ASSERT_TRUE(pub->initSendModules());
        pub->publish();
        Result r{1, "no result", ""};
        ASSERT_TRUE(env.published.wait(&r, 10s));
        ASSERT_EQ(r.code, 0) << r.message;
        // The loss starts once the first key frame is through.
        std::this_thread::sleep_for(500ms);
        ytesting::nftDropUdp(env.server->port(), 5);
        std::this_thread::sleep_for(9500ms);
        gate.closed = true;
        std::this_thread::sleep_for(1500ms);
        const int sentFrames = pub->framesSentTotal();
        const uint32_t rtxSsrc = pub->videoSsrc() + 1;
        env.armUnpublish();
        pub->unpublish();
        pub->release();
        pub.reset();
        const ytesting::ToolResult rx = receiver.get();

        ASSERT_EQ(rx.status, 0) << rx.output;
        std::printf("sent %d pictures; receiver:\n%s", sentFrames, rx.output.c_str());
        const long decoded = ytesting::outputValue(rx.output, "frames");
        EXPECT_GE(sentFrames, 150) << rx.output;
        // A repair that is itself lost leaves the pictures up to the next
        // key frame undecodable: most, not all, decode.
        EXPECT_GE(decoded, sentFrames * 85 / 100) << "sent " << sentFrames << "\n" << rx.output;
        // The repairs were RTX from the publisher, asked for by GStreamer.
        const long requests = ytesting::outputValue(rx.output, "rtx-requests");
        EXPECT_GT(requests, 0) << rx.output;
        EXPECT_GT(ytesting::outputValue(rx.output, "rtx-packets"), 0) << rx.output;
        // What was really lost came back: the jitter buffer got most
        // missing packets by retransmission in time and gave up on few (one
        // of them the packet after the last, which never comes). Its request
        // count is no measure of that: it also asks for the next packet when
        // that is only late (a frame the capture pacing dropped, a loaded
        // machine), which the publisher has not made yet, and keeps asking
        // for the one after the last until it gives up.
        const long repaired = ytesting::outputValue(rx.output, "rtx-repaired");
        const long lost = ytesting::outputValue(rx.output, "lost");
        EXPECT_GT(repaired, 0) << rx.output;
        EXPECT_GE(lost, 0) << rx.output;
        EXPECT_GE(repaired, 3 * lost) << rx.output;
        const auto bySsrc = env.server->stats().datagramsBySsrc;
        const auto rtx = bySsrc.find(rtxSsrc);
        EXPECT_TRUE(rtx != bySsrc.end() && rtx->second > 0);
    });
}

}  // namespace
