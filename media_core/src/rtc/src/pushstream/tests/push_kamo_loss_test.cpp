// The Kamo publisher repairs loss for a receiver of its own: GStreamer's
// rtpbin takes the VP8 stream through the media server's sink under 5 %
// loss (nftables, in the test's own network namespace), asks for what is
// missing with NACKs and gets RTX (96) back from the publisher's history.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kamo_support.h"
#include "pushstream/YaloRtcPushStreamKamo.h"
#include "ytesting/net.h"
#include "ytesting/netns.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/tools.h"

namespace {

using namespace pushtest;

TEST(KamoLossE2e, GstreamerNacksAreAnsweredWithRtx) {
    ytesting::runInNetworkNamespace([] {
        PushEnv env;
        useKamoService(env);
        ytesting::SyntheticVideoSource camera(320, 180, 20);
        ytesting::SyntheticAudioSource mic(48000, 1);
        GatedVideo gate(&camera);
        env.config->extVideoSource = &gate;
        env.config->extAudioSource = &mic;
        env.config->videoFps = 20;

        const uint16_t rtpPort = ytesting::freeUdpPort();
        env.server->addSinkRoute({100, 0, rtpPort});
        env.server->addSinkRoute({96, 0, rtpPort});
        std::future<ytesting::ToolResult> receiver = ytesting::startRtpbin(
            {"receive", std::to_string(rtpPort), "127.0.0.1", std::to_string(env.server->sinkPort()), "100", "96",
             "16", "--codec", "vp8", "--decode", "--latency", "2000"},
            40s);
        ASSERT_TRUE(ytesting::waitForUdpPortsBound({rtpPort}, 10s) ||
                    receiver.wait_for(0s) == std::future_status::ready);

        auto pub = publishKamoStream(env);
        ASSERT_TRUE(pub);
        // The loss starts once the first key frame is through.
        std::this_thread::sleep_for(500ms);
        ytesting::nftDropUdp(env.server->port(), 5);
        std::this_thread::sleep_for(9500ms);
        gate.closed = true;
        std::this_thread::sleep_for(1500ms);
        const int sentFrames = pub->framesEncodedTotal();
        const uint32_t rtxSsrc = pub->videoRtxSsrc();
        releaseKamoStream(pub);
        const ytesting::ToolResult rx = receiver.get();

        ASSERT_EQ(rx.status, 0) << rx.output;
        const long decoded = ytesting::outputValue(rx.output, "frames");
        EXPECT_GE(sentFrames, 150) << rx.output;
        EXPECT_GE(decoded, sentFrames * 98 / 100) << "sent " << sentFrames << "\n" << rx.output;
        // The repairs were RTX from the publisher, asked for by GStreamer.
        EXPECT_GT(ytesting::outputValue(rx.output, "rtx-requests"), 0) << rx.output;
        EXPECT_GT(ytesting::outputValue(rx.output, "rtx-packets"), 0) << rx.output;
        const auto bySsrc = env.server->stats().datagramsBySsrc;
        const auto rtx = bySsrc.find(rtxSsrc);
        EXPECT_TRUE(rtx != bySsrc.end() && rtx->second > 0);
        EXPECT_GT(env.server->stats().feedbackRelayed, 0);
    });
}

}  // namespace
