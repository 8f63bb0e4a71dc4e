// The publisher under 5 % random loss towards the media server (nftables in
// the test's own network namespace): GStreamer, receiving through the
// server's sink with retransmission on, asks for the lost packets; the
// publisher answers from its history on the RTX stream and GStreamer
// decodes nearly every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "push_media_support.h"
#include "ytesting/net.h"
#include "ytesting/netns.h"
#include "ytesting/rtc_sources.h"
#include "ytesting/tools.h"

namespace {

using namespace pushtest;

TEST(PushLoss, GstreamerRepairsFivePercentLossThroughNacks) {
    ytesting::runInNetworkNamespace([] {
        PushEnv env;
        ytesting::SyntheticVideoSource camera(320, 180, 20);
        ytesting::SyntheticAudioSource mic(48000, 1);
        GatedVideo gate(&camera);
        useSyntheticSources(env, &gate, &mic);
        const ytesting::RtcSignallingDouble::MediaServer offer = env.server->offer();

        uint16_t rtpPort = 0;
        std::future<ytesting::ToolResult> receiver = startNackingReceiver(env, offer, {}, &rtpPort);
        ASSERT_TRUE(ytesting::waitForUdpPortsBound({rtpPort}, 10s) ||
                    receiver.wait_for(0s) == std::future_status::ready);

        yrtc::YaloRtcPushStreamOri pub(0, false);
        ASSERT_TRUE(env.publish(pub));
        // The loss starts once the first key frame is through.
        std::this_thread::sleep_for(500ms);
        ytesting::nftDropUdp(env.server->port(), 5);
        std::this_thread::sleep_for(9500ms);
        gate.closed = true;
        std::this_thread::sleep_for(1500ms);
        const int sentFrames = pub.statistics().videoSent.load();
        const int delivered = camera.delivered();
        pub.stop();
        const ytesting::ToolResult rx = receiver.get();

        ASSERT_EQ(rx.status, 0) << rx.output;
        std::string missing;
        for (const std::string& l : env.log.lines())
            if (l.find("cannot find history") != std::string::npos && missing.size() < 2000) missing += l + "\n";
        const long decoded = ytesting::outputValue(rx.output, "frames");
        EXPECT_GE(sentFrames, 150) << rx.output;
        EXPECT_GE(decoded, sentFrames * 98 / 100)
            << "sent " << sentFrames << ", captured " << delivered << ", NACKed "
            << env.log.count("recv nack rtcp packet:") << ", not in history "
            << env.log.count("cannot find history packet") << "\n"
            << rx.output << missing;
        // The repair went through the publisher's history.
        EXPECT_GT(env.log.count("recv nack rtcp packet:"), 0);
        EXPECT_GT(env.server->stats().feedbackRelayed, 0);
    });
}

}  // namespace
