#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "media_shared/rtc/common/AppData.h"
#include "common/Utils.h"
#include "../../../../utils/tests/log_capture.h"
#include "ytesting/sntp_double.h"

namespace {

using Mode = ytesting::SntpDouble::Mode;

class Ntp : public ::testing::Test {
protected:
    void SetUp() override {
        NtpClock::resetForTesting();
        NtpClock::setQueryTimeoutMs(1000);
    }
    void TearDown() override {
        NtpClock::setQueryTimeoutMs(5000);
        NtpClock::resetForTesting();
    }
};

TEST_F(Ntp, UncalibratedReaders) {
    EXPECT_EQ(NtpClock::nowMs(), -1);
    EXPECT_EQ(NtpClock::nowMs32(), -1);
    EXPECT_EQ(NtpClock::rttMs(), 429496u);
    EXPECT_FALSE(NtpClock::calibrated());
}

TEST_F(Ntp, Arithmetic) {
    int64_t offset = 0;
    uint32_t rtt = 0;
    sntpOffset(0, 1000, 1200, 400, &offset, &rtt);
    EXPECT_EQ(offset, 900);
    EXPECT_EQ(rtt, 200u);
    sntpOffset(1000, 0, 0, 1001, &offset, &rtt);  // truncation toward zero
    EXPECT_EQ(offset, -1000);
    EXPECT_EQ(ntpToUnix100ns(2208988799u, 0xFFFFFFFFu), 0);
    EXPECT_EQ(ntpToUnix100ns(2208988800u, 0), 0);
    EXPECT_EQ(ntpToUnix100ns(2208988801u, 0x80000000u), 15000000);
    uint32_t s = 0, f = 0;
    unix100nsToNtp(15000000, &s, &f);
    EXPECT_EQ(s, 2208988801u);
    EXPECT_EQ(ntpToUnix100ns(s, f), 15000000);
}

TEST_F(Ntp, ServerList) {
    LogCapture log;
    NtpClock::setServers("a:123,,b:123");
    EXPECT_EQ(NtpClock::servers(), (std::vector<std::string>{"a:123", "b:123"}));
    EXPECT_EQ(log.count("set ntp server ip:"), 3);
    NtpClock::setServers("1,2,3,4,5,6,7");
    EXPECT_EQ(NtpClock::servers(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    NtpClock::setServers("");
    EXPECT_EQ(NtpClock::servers().size(), 5u);
}

TEST_F(Ntp, CalibratesAgainstGoodServer) {
    ytesting::SntpDouble server;
    server.setOffsetMs(5000);
    server.start();
    NtpClock::setServers("localhost:" + std::to_string(server.port()));  // resolved by name
    ASSERT_TRUE(NtpClock::calibrate());
    EXPECT_TRUE(NtpClock::calibrated());
    // On loopback the calibration error stays below half the round trip.
    EXPECT_NEAR(static_cast<double>(NtpClock::offsetMs()), 5000.0, 5.0);
    EXPECT_NEAR(static_cast<double>(NtpClock::nowMs() - RtcUtils::systemTimeMs()), 5000.0, 100.0);
    EXPECT_EQ(NtpClock::nowMs32(), static_cast<int32_t>(static_cast<uint32_t>(NtpClock::nowMs())));
    EXPECT_LT(NtpClock::rttMs(), 100u);
}

TEST_F(Ntp, MalformedRepliesNeverMoveTheClock) {
    ytesting::SntpDouble server;
    server.start();
    const Mode modes[] = {Mode::ZeroTimestamps, Mode::WrongOriginate, Mode::ClientMode, Mode::Stratum0,
                          Mode::Stratum16,      Mode::LeapAlarm,      Mode::ShortReply, Mode::LongReply};
    for (Mode m : modes) {
        server.setMode(m);
        int64_t t1, t2, t3, t4;
        EXPECT_NE(sntpExchange("127.0.0.1", server.port(), 300, &t1, &t2, &t3, &t4), 0) << static_cast<int>(m);
        int64_t corrected = 0;
        EXPECT_NE(sntpQuery("127.0.0.1", server.port(), 300, &corrected, nullptr, nullptr), 0);
        NtpClock::setServers(server.address());
        EXPECT_FALSE(NtpClock::calibrate());
        EXPECT_EQ(NtpClock::nowMs(), -1) << static_cast<int>(m);
    }
    EXPECT_EQ(sntpQuery(nullptr, 1, 300, nullptr, nullptr, nullptr), -1);
}

TEST_F(Ntp, FallsThroughToNextServer) {
    LogCapture log;
    ytesting::SntpDouble good, silent;
    silent.setMode(Mode::Silent);
    good.start();
    silent.start();
    NtpClock::setServers(good.address() + "," + silent.address());
    ASSERT_TRUE(NtpClock::calibrateFrom(1));  // silent first, then wraps around to the good one
    EXPECT_EQ(silent.requestCount(), 1u);
    EXPECT_EQ(good.requestCount(), 1u);
    EXPECT_EQ(log.count("ntp time calibration result:1"), 1);

    NtpClock::resetForTesting();
    ytesting::SntpDouble silent2;
    silent2.setMode(Mode::Silent);
    silent2.start();
    NtpClock::setServers(silent.address() + "," + silent2.address());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(NtpClock::calibrate());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(log.count("ntp time calibration result:0"), 1);
    EXPECT_EQ(NtpClock::nowMs(), -1);
}

// The stack's HTTP thread lives with the process: a calibration it starts
// while the process exits (static destructors done) still reads the list.
TEST(NtpDeathTest, ServerListReadDuringProcessExit) {
    EXPECT_EXIT(
        {
            NtpClock::setServers("127.0.0.1:9,127.0.0.1:10");
            std::thread([] {
                for (;;) NtpClock::servers();
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Ntp, PostedCalibrationRunsOnHttpThread) {
    ytesting::SntpDouble server;
    server.setOffsetMs(-2000);
    server.start();
    NtpClock::setServers(server.address());
    yrtc::AppData::startThreads();
    yrtc::AppData::postNtpCalibration();
    for (int i = 0; i < 200 && !NtpClock::calibrated(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    yrtc::AppData::stopThreads();
    EXPECT_TRUE(NtpClock::calibrated());
    EXPECT_NEAR(static_cast<double>(NtpClock::offsetMs()), -2000.0, 100.0);
}

}  // namespace
