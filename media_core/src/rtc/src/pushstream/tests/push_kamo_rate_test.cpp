// The Kamo publisher's rate follows a bottleneck: started at 1264 kbit/s, it
// publishes through a token-bucket cap of 700 kbit/s on loopback (tc tbf in
// the test's own network namespace). The media server's receiver reports
// carry the loss the cap causes; the video rate, measured at the server,
// must fall under the cap within 10 s and climb back over it within 8 s of
// the cap being lifted (over a whole key-frame interval: a key frame alone
// can lift a shorter window). A REMB below the rate is then obeyed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "../../ori/tests/push_rate_support.h"
#include "kamo_support.h"
#include "pushstream/YaloRtcPushStreamKamo.h"
#include "ytesting/netns.h"
#include "ytesting/rtc_sources.h"

namespace {

using namespace pushtest;

TEST(KamoRateE2e, FallsUnderATbfCapRisesWhenLiftedAndObeysRemb) {
    ytesting::runInNetworkNamespace([] {
        PushEnv env;
        useKamoService(env);
        ytesting::SyntheticVideoSource camera(640, 360, 20);
        ytesting::SyntheticAudioSource mic(48000, 1);
        NoisyVideo noisy(&camera);
        env.config->extVideoSource = &noisy;
        env.config->extAudioSource = &mic;
        env.config->videoFps = 20;
        env.config->videoBitrate = 1200;
        const int kCapKbps = 700;

        VideoMeter meter(100);
        env.server->setMediaHandler([&](const uint8_t* p, size_t n) { meter.onDatagram(p, n); });
        env.server->setReceiverReportInterval(500);

        auto pub = publishKamoStream(env);
        ASSERT_TRUE(pub);

        std::string trace;
        int notes = 0;
        auto note = [&](const char* phase, const VideoMeter::Rate& rate) {
            if (notes++ % 5) return;  // every half second
            std::ostringstream line;
            line << phase << ": sent " << static_cast<int>(rate.sentKbps) << " kbit/s, received "
                 << static_cast<int>(rate.receivedKbps) << " kbit/s, target " << pub->encoderTargetKbps() << "\n";
            trace += line.str();
        };
        const bool ramped = waitUntil(
            [&] {
                const VideoMeter::Rate rate = meter.rate(1000, 0);
                note("start", rate);
                return rate.sentKbps > 1.2 * kCapKbps;
            },
            4s);
        ASSERT_TRUE(ramped) << trace << "never above the cap";

        const CapOutcome cap = capThenLift(meter, kCapKbps, 10s, 2000, 8s, note);

        // A REMB under the current rate is the new ceiling.
        const int before = pub->encoderTargetKbps();
        env.server->sendRemb(560000, {pub->videoSsrc()});
        const bool obeyed = waitUntil([&] { return pub->encoderTargetKbps() <= 560; }, 2s);
        const int afterRemb = pub->encoderTargetKbps();

        releaseKamoStream(pub);

        // The send module's own rate lines and the controller's steps.
        for (const std::string& l : env.log.lines())
            if (l.find("video stats:") != std::string::npos || l.find("encoder set bitrate") != std::string::npos)
                trace += l.substr(0, 160) + "\n";
        EXPECT_TRUE(cap.fell) << trace << "still above the cap after 10 s";
        if (cap.fell) {
            EXPECT_TRUE(cap.rose) << trace << "not above the cap 8 s after it was lifted";
        }
        EXPECT_GT(before, 560) << trace;
        EXPECT_TRUE(obeyed) << "target " << afterRemb;
        std::printf("under the cap after %.1f s, above it again %.1f s after it was lifted\n", cap.fellAfterS,
                    cap.roseAfterS);
        ytesting::RtcMediaServer::ReportBlock block;
        EXPECT_TRUE(env.server->lastReportBlock(meter.ssrc(), &block) && block.cumulativeLost > 0) << trace;
        EXPECT_EQ(env.disconnects.size(), 0u);
    });
}

}  // namespace
