#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "media_shared/rtc/pullstream/ReceiveStatistics.h"
#include "rtc_base/logging.h"

namespace yrtc {
namespace {

constexpr uint32_t kSsrc = 0x1234;

class StatisticsTest : public ::testing::Test {
protected:
    StatisticsTest() : clock_(1000000000), stats_(kSsrc, &clock_, true) {}

    webrtc::RTPHeader Header(uint16_t seq, uint32_t ts) {
        webrtc::RTPHeader h;
        h.sequenceNumber = seq;
        h.timestamp = ts;
        h.ssrc = kSsrc;
        h.headerLength = 12;
        h.paddingLength = 0;
        h.payload_type_frequency = 90000;
        return h;
    }
    // Packets |first|..|last| (wrapping), 10 ms apart with matching
    // timestamps, leaving out |missing|.
    void Receive(uint16_t first, uint16_t last, std::vector<uint16_t> missing = {}) {
        for (uint16_t s = first;; ++s) {
            bool skip = false;
            for (uint16_t m : missing)
                skip = skip || m == s;
            clock_.AdvanceTimeMilliseconds(10);
            ts_ += 900;
            if (!skip)
                stats_.IncomingPacket(Header(s, ts_), 1000, false);
            if (s == last)
                break;
        }
    }
    webrtc::RtcpStatistics Report() {
        webrtc::RtcpStatistics s;
        EXPECT_TRUE(stats_.GetActiveStatistics(&s));
        return s;
    }

    webrtc::SimulatedClock clock_;
    StreamStatistician stats_;
    uint32_t ts_ = 5000;
};

TEST_F(StatisticsTest, FractionLostAndExtendedHighest) {
    Receive(100, 199);
    webrtc::RtcpStatistics s = Report();
    EXPECT_EQ(0, s.fraction_lost);
    EXPECT_EQ(0u, s.cumulative_lost);
    EXPECT_EQ(199u, s.extended_max_sequence_number);

    Receive(200, 209, {205});
    s = Report();
    EXPECT_EQ(25, s.fraction_lost);  // 1 of 10: 255 / 10
    EXPECT_EQ(1u, s.cumulative_lost);
    EXPECT_EQ(209u, s.extended_max_sequence_number);
    EXPECT_EQ(0u, s.jitter);
    EXPECT_EQ(209u, stats_.last_reported_statistics().extended_max_sequence_number);

    // Across the wrap between two reports: 65530..65535, 0..3 with 1 lost.
    Receive(210, 65529);
    Report();
    Receive(65530, 3, {1});
    s = Report();
    EXPECT_EQ(25, s.fraction_lost);
    EXPECT_EQ((1u << 16) | 3u, s.extended_max_sequence_number);
    EXPECT_EQ(1u, stats_.received_seq_wraps());
    EXPECT_EQ(2u, s.cumulative_lost);

    // The counters: 12-byte headers, 988 payload bytes each.
    EXPECT_EQ(stats_.transmitted().packets * 12, stats_.transmitted().header_bytes);
    EXPECT_EQ(stats_.transmitted().packets * 988, stats_.transmitted().payload_bytes);
}

TEST_F(StatisticsTest, OrderRules) {
    struct Case {
        uint16_t seq;
        bool retransmitted;
        uint16_t expect_highest;
        uint16_t expect_wraps;
        uint32_t expect_retransmitted;
    } cases[] = {
        {1000, false, 1000, 0, 0},  // the first packet is in order
        {1001, false, 1001, 0, 0},
        {971, true, 1001, 0, 1},    // 30 behind: reordered, counted as retransmitted
        {941, false, 941, 0, 1},    // 60 behind: taken as a restart, no wrap
        {942, false, 942, 0, 1},
        {65535, false, 65535, 0, 1},  // a restart back, numerically above: no wrap either
        {2, false, 2, 1, 1},          // newer across zero: one wrap
        {65400, true, 65400, 0, 1},   // restart back across zero: the wrap is undone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        clock_.AdvanceTimeMilliseconds(10);
        ts_ += 900;
        stats_.IncomingPacket(Header(c.seq, ts_), 500, c.retransmitted);
        EXPECT_EQ(c.expect_highest, stats_.received_seq_max());
        EXPECT_EQ(c.expect_wraps, stats_.received_seq_wraps());
        EXPECT_EQ(c.expect_retransmitted, stats_.retransmitted().packets);
    }
}

// A retransmission arriving more than the reordering threshold late must not
// add a wrap: later reports keep the real extended highest number and claim
// no loss.
TEST_F(StatisticsTest, LateRetransmissionClaimsNoLoss) {
    Receive(1000, 1100);
    Report();
    clock_.AdvanceTimeMilliseconds(5);
    stats_.IncomingPacket(Header(1040, ts_ - 60 * 900), 1000, false);  // 60 late
    Receive(1101, 1110);
    webrtc::RtcpStatistics s = Report();
    EXPECT_EQ(1110u, s.extended_max_sequence_number);
    EXPECT_EQ(0, s.fraction_lost);
    EXPECT_EQ(0u, s.cumulative_lost);
    Receive(1111, 1120);
    s = Report();
    EXPECT_EQ(1120u, s.extended_max_sequence_number);
    EXPECT_EQ(0u, s.cumulative_lost);

    // A late packet right after a report moves the highest back: the next
    // report expects nothing rather than a negative count.
    clock_.AdvanceTimeMilliseconds(5);
    stats_.IncomingPacket(Header(1060, ts_ - 60 * 900), 1000, false);
    s = Report();
    EXPECT_EQ(0, s.fraction_lost);
    EXPECT_EQ(0u, s.cumulative_lost);
}

TEST_F(StatisticsTest, Jitter) {
    stats_.IncomingPacket(Header(1, 90000), 200, false);
    clock_.AdvanceTimeMilliseconds(20);  // 10 ms of media arrived 20 ms later
    stats_.IncomingPacket(Header(2, 90900), 200, false);
    webrtc::RtcpStatistics s = Report();
    EXPECT_NEAR(900 / 16, static_cast<int>(s.jitter), 1);  // Q4 900 (|D| 900) reported / 16
    const uint32_t jitter = s.jitter;
    clock_.AdvanceTimeMilliseconds(10);
    stats_.IncomingPacket(Header(3, 90900 + 900 + 450000), 200, false);  // |D| >= 450000: ignored
    s = Report();
    EXPECT_EQ(jitter, s.jitter);
}

TEST_F(StatisticsTest, RefusedWithoutRecentInOrderPackets) {
    webrtc::RtcpStatistics s;
    EXPECT_FALSE(stats_.GetActiveStatistics(&s));  // nothing received
    Receive(10, 20);
    clock_.AdvanceTimeMilliseconds(499);
    EXPECT_TRUE(stats_.GetActiveStatistics(&s));
    // Out-of-order packets keep arriving but do not count as activity.
    for (int i = 0; i < 10; ++i) {
        clock_.AdvanceTimeMilliseconds(1);
        stats_.IncomingPacket(Header(15, ts_), 500, false);
    }
    EXPECT_FALSE(stats_.GetActiveStatistics(&s));
    Receive(21, 21);
    EXPECT_TRUE(stats_.GetActiveStatistics(&s));
}

class LineSink : public rtc::LogSink {
public:
    void OnLogMessage(const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += message;
    }
    bool Has(const std::string& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.find(t) != std::string::npos;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

TEST(StatisticsLogTest, VerboseLineOnlyWithTheFlagAndAtVerbose) {
    struct Case {
        bool flag;
        rtc::LoggingSeverity level;
        bool expect;
    } cases[] = {{true, rtc::LS_VERBOSE, true}, {false, rtc::LS_VERBOSE, false}, {true, rtc::LS_INFO, false}};
    for (const Case& c : cases) {
        webrtc::SimulatedClock clock(1000000000);
        StreamStatistician stats(1, &clock, c.flag);
        LineSink sink;
        rtc::LogMessage::AddLogToStream(&sink, c.level);
        webrtc::RTPHeader h;
        h.sequenceNumber = 7;
        h.timestamp = 1;
        h.headerLength = 12;
        h.payload_type_frequency = 48000;
        stats.IncomingPacket(h, 100, false);
        webrtc::RtcpStatistics s;
        EXPECT_TRUE(stats.GetActiveStatistics(&s));
        rtc::LogMessage::RemoveLogToStream(&sink);
        EXPECT_EQ(c.expect, sink.Has("transmitted.packets=1 retransmitted.packets=0 last_reprot_inorder_packets=0 "
                                     "local_fraction_lost=0 last_report_old_packets=0 received_seq_max=7 "
                                     "last_report_seq_max=6 exp_since_last=1 rec_since_last=1 received_seq_first=7"));
    }
}

}  // namespace
}  // namespace yrtc
