// The publisher's send rate follows a bottleneck: configured at 1000 kbit/s
// and raised there by the server's REMB, it publishes through a token-bucket
// cap of 400 kbit/s on loopback (tc tbf in the test's own network
// namespace). The media server's receiver reports (once a second, from its
// own receive statistics) carry the loss the cap causes; the sent rate,
// measured at the server, must fall under the cap within 10 s and, once the
// cap is lifted, climb back above it within 12 s over a whole key-frame
// interval (a key frame alone can lift a shorter window over the cap). The
// climb takes 6.2 to 7.9 s (ten runs), and more when the receiver reports
// fall badly: the encoder follows its target within the second, but the video
// floor (a third of the configured rate, 333 kbit/s) with audio and headers
// comes up to the cap, so the report after the estimate reached the floor
// still carries loss and takes it to about 293 kbit/s; the estimate regains
// 8 % a second of its one-second minimum (more frequent reports do not
// speed it up), so it passes 400 kbit/s four reports after the first
// loss-free one, and the 2 s window needs another 2.3 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "push_rate_support.h"
#include "push_support.h"
#include "ytesting/netns.h"
#include "ytesting/rtc_sources.h"

namespace {

using namespace pushtest;

TEST(PushRate, SendRateFallsUnderATbfCapAndRisesWhenItIsLifted) {
    ytesting::runInNetworkNamespace([] {
        PushEnv env;
        ytesting::SyntheticVideoSource camera(640, 360, 20);
        NoisyVideo noisy(&camera);
        env.config->extVideoSource = &noisy;
        env.config->videoFps = 20;
        env.config->videoBitrate = 1000;
        const int kCapKbps = 400;

        VideoMeter meter(env.server->offer().videoPayloadType);
        env.server->setMediaHandler([&](const uint8_t* p, size_t n) { meter.onDatagram(p, n); });
        env.server->setReceiverReportInterval(1000);

        yrtc::YaloRtcPushStreamOri pub(0, false);
        ASSERT_TRUE(env.publish(pub));
        // The server allows the configured rate while the estimate is still
        // in its start phase.
        env.server->sendRemb(1000000, {env.server->clientSsrcs().video});

        std::string trace;
        int notes = 0;
        auto note = [&](const char* phase, const VideoMeter::Rate& r) {
            if (notes++ % 5) return;  // every half second
            std::ostringstream line;
            ytesting::RtcMediaServer::ReportBlock block;
            const bool reported = env.server->lastReportBlock(meter.ssrc(), &block);
            line << phase << ": sent " << static_cast<int>(r.sentKbps) << " kbit/s, received "
                 << static_cast<int>(r.receivedKbps) << " kbit/s, last reported loss "
                 << (reported ? static_cast<int>(block.fractionLost) : -1) << "/256\n";
            trace += line.str();
        };
        
        const bool ramped = waitUntil(
            [&] {
                const VideoMeter::Rate r = meter.rate(2000, 0);
                note("ramp", r);
                return r.sentKbps > 1.5 * kCapKbps;
            },
            8s);
        ASSERT_TRUE(ramped) << trace << "never reached the configured rate";

        const CapOutcome cap = capThenLift(meter, kCapKbps, 10s, 2000, 12s, note);
        pub.stop();
        std::string estimates;
        for (const std::string& l : env.log.lines()) {
            const size_t at = l.find("network changed, bitrate=");
            if (at == std::string::npos) continue;
            const std::string value = l.substr(at + 25);
            estimates += value.substr(0, value.find_first_not_of("0123456789")) + " ";
        }
        trace += "estimates (bit/s): " + estimates + "\n";
        ytesting::RtcMediaServer::ReportBlock block;
        const bool reported = env.server->lastReportBlock(meter.ssrc(), &block);

        EXPECT_TRUE(cap.fell) << trace << "still above the cap after 10 s";
        if (cap.fell) {
            EXPECT_TRUE(cap.rose) << trace << "not above the cap 12 s after it was lifted";
        }
        std::printf("under the cap after %.1f s, above it again %.1f s after it was lifted\n", cap.fellAfterS,
                    cap.roseAfterS);
        // The cap really cost packets, and the server's reports said so.
        EXPECT_TRUE(reported && block.cumulativeLost > 0) << trace;
        EXPECT_EQ(env.disconnects.size(), 0u);
    });
}

}  // namespace
