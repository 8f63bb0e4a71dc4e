// The first-generation transport with the service's own limits, in real
// time against the RTC test media server.
#include <gtest/gtest.h>

#include <chrono>

#include "ori/IceConnection.h"
#include "../../transport/tests/transport_support.h"
#include "ytesting/rtc_media_server.h"

namespace {

using namespace std::chrono_literals;
using ytesting::RtcMediaServer;
using Clock = std::chrono::steady_clock;

// The service's own limits in real time: checks every second once idle,
// and one onDisconnected after 15 s of silence.
TEST(IceConnectionRealTime, DefaultLimits) {
    IceConnectionAsync::setTiming(IceConnectionAsync::Timing());
    RtcMediaServer server;
    EventRecorder events;
    IceConnection ice(&events, true);
    ASSERT_TRUE(ice.open("127.0.0.1", server.port(), server.ufrag(), server.pwd()));
    ASSERT_TRUE(ice.start());
    server.setClient(ice.localUfrag(), ice.localPwd(), "127.0.0.1", ice.localPort());
    RtcMediaServer::IceScript script;
    script.silentAfterMs = 500;
    server.setIceScript(script);
    server.startChecks();
    ASSERT_TRUE(events.waitFor([&] { return events.connected == 1; }));
    const auto connectedAt = Clock::now();
    ASSERT_TRUE(events.waitFor([&] { return events.disconnected == 1; }, 17s));
    const auto silent = Clock::now() - connectedAt;
    EXPECT_GE(silent, 14500ms);
    EXPECT_LE(silent, 16500ms);
    // About one keep-alive a second while idle.
    const int requests = server.stats().requestsReceived;
    EXPECT_GE(requests, 9);
    EXPECT_LE(requests, 17);
    EXPECT_EQ(events.get(events.connectFail), 0);
    ice.stop();
}

}  // namespace
