/*
 * Checks the clocks, the NTP arithmetic and the conversion of RTP timestamps to NTP time. Clock
 * tests either freeze the process clock with a scoped fake, compare it with the system's wall
 * time, or step a simulated clock by hand. The conversion tests use small tables whose expected
 * values can be worked out from the 90 kHz RTP rate and the 1/65536 s unit of compact NTP.
 */
#include <gtest/gtest.h>

#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/ntp_time.h"
#include "system_wrappers/include/rtp_to_ntp.h"

namespace webrtc {
namespace {

TEST(ClockTest, ScopedFakeClockMovesTheProcessClock) {
  rtc::ScopedFakeClock fake;
  Clock* clock = Clock::GetRealTimeClock();
  const int64_t ms = clock->TimeInMilliseconds();
  const int64_t us = clock->TimeInMicroseconds();
  const int64_t ntp_ms = clock->CurrentNtpInMilliseconds();
  const NtpTime ntp = clock->CurrentNtpTime();
  EXPECT_EQ(ms, clock->TimeInMilliseconds());  // frozen until moved

  fake.AdvanceTimeMillis(1234);
  EXPECT_EQ(ms + 1234, clock->TimeInMilliseconds());
  EXPECT_EQ(us + 1234000, clock->TimeInMicroseconds());
  // NTP time holds binary fractions of a second, so converting to milliseconds may round by one.
  EXPECT_NEAR(ntp_ms + 1234, clock->CurrentNtpInMilliseconds(), 1);
  EXPECT_NEAR(ntp.ToMs() + 1234, clock->CurrentNtpTime().ToMs(), 1);
  uint32_t secs = 0, frac = 0;
  clock->CurrentNtp(secs, frac);
  EXPECT_NEAR(Clock::NtpToMs(secs, frac), clock->CurrentNtpInMilliseconds(), 1);
}

TEST(ClockTest, RealClockNtpIsWallClock) {
  Clock* clock = Clock::GetRealTimeClock();
  const int64_t unix_ms = rtc::TimeUTCMillis();
  // NTP counts from 1900 and Unix time from 1970, so the offset in seconds is taken off. The LL
  // factor keeps the product in 64 bits; the tolerance covers the time between the two reads.
  EXPECT_NEAR(clock->CurrentNtpInMilliseconds() - 1000LL * kNtpJan1970, unix_ms, 50);
}

TEST(ClockTest, SimulatedClock) {
  SimulatedClock clock(1000000);  // 1 s
  EXPECT_EQ(1000, clock.TimeInMilliseconds());
  clock.AdvanceTimeMilliseconds(250);
  clock.AdvanceTimeMicroseconds(600);
  EXPECT_EQ(1250600, clock.TimeInMicroseconds());
  // 1000000 + 250000 + 600 us is 1250.6 ms, which rounds up instead of being cut to 1250.
  EXPECT_EQ(1251, clock.TimeInMilliseconds());
  const NtpTime ntp = clock.CurrentNtpTime();
  EXPECT_EQ(kNtpJan1970 + 1, ntp.seconds());
  EXPECT_EQ(clock.CurrentNtpInMilliseconds(), ntp.ToMs());
  EXPECT_EQ(1251 + 1000LL * kNtpJan1970, clock.CurrentNtpInMilliseconds());
}

TEST(NtpTimeTest, CompactNtpAndRtt) {
  const NtpTime ntp(0x12345678, 0x9abcdef0);
  // Compact NTP is the middle 32 bits: the low half of the seconds, 0x5678, followed by the high
  // half of the fraction, 0x9abc.
  EXPECT_EQ(0x56789abcu, CompactNtp(ntp));
  struct {
    uint32_t interval;
    int64_t ms;
  } cases[] = {
      {0x10000, 1000},       // one second
      {0x8000, 500},         // half a second
      {0x41, 1},             // 0.99 ms rounds to 1
      {0x20, 1},             // 0.49 ms would round to 0: at least 1
      {0, 1},                // zero
      {0xFFFF0000u, 1},      // negative (-1 s)
      {0x80000001u, 1},      // just negative
      {0x80000000u, 32768000},  // half the range still counts as positive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ms, CompactNtpRttToMs(c.interval)) << std::hex << c.interval;
  }
  // RTT from an LSR/DLSR pair: now - last_sr - delay.
  const NtpTime sent(100, 0);
  const NtpTime now(100, 0x40000000);                  // +250 ms
  const uint32_t delay = 0x1000;                       // 62.5 ms held by the peer
  // 0x4000 - 0x1000 = 0x3000, or 12288 / 65536 s = 187.5 ms, which rounds to 188.
  EXPECT_EQ(188, CompactNtpRttToMs(CompactNtp(now) - CompactNtp(sent) - delay));
}

TEST(RtpToNtpTest, TwoSenderReports) {
  // At 90 kHz, 90000 ticks are 1 s. In "wrap between reports" the first stamp is 45000 ticks
  // before zero, so 135000 lies 180000 ticks after it: 2000 ms.
  struct Case {
    const char* name;
    uint32_t rtp1, rtp2;  // of the reports 1 s apart (90 kHz)
    int64_t rtp;          // to convert
    int64_t expect_ms;    // relative to the first report
  } cases[] = {
      {"plain", 1000, 91000, 181000, 2000},
      {"between", 1000, 91000, 46000, 500},
      {"wrap between reports", 0xFFFFFFFFu - 44999, 45000, 135000, 2000},
      {"wrap after the newest", 0xFFFFFFFFu - 134999, 0xFFFFFFFFu - 44999, 45000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtcpList list;
    bool added = false;
    const uint32_t secs = kNtpJan1970 + 100;
    ASSERT_TRUE(UpdateRtcpList(secs, 0, c.rtp1, &list, &added));
    EXPECT_TRUE(added);
    int64_t ms = 0;
    EXPECT_FALSE(RtpToNtpMs(c.rtp2, list, &ms));  // one report is not enough
    // The second report supplies the tick rate: 90000 ticks over one NTP second.
    ASSERT_TRUE(UpdateRtcpList(secs + 1, 0, c.rtp2, &list, &added));
    EXPECT_TRUE(added);
    ASSERT_TRUE(UpdateRtcpList(secs + 1, 0, c.rtp2, &list, &added));
    EXPECT_FALSE(added);  // the same report again
    ASSERT_TRUE(RtpToNtpMs(c.rtp, list, &ms));
    EXPECT_EQ(Clock::NtpToMs(secs, 0) + c.expect_ms, ms);
  }
  // No NTP time: refused.
  RtcpList list;
  // Starts as true, so the check below proves that a refused report clears it.
  bool added = true;
  EXPECT_FALSE(UpdateRtcpList(0, 0, 1, &list, &added));
  EXPECT_FALSE(added);
}

TEST(RtpToNtpTest, WrapDirection) {
  // The new stamp comes first, the old one second. 5 is 21 ticks after 0xFFFFFFF0 across zero, so
  // it wrapped forward (1); swapped, it is a late stamp from before the wrap (-1). A plain step
  // back gives 0.
  EXPECT_EQ(1, CheckForWrapArounds(5, 0xFFFFFFF0u));
  EXPECT_EQ(-1, CheckForWrapArounds(0xFFFFFFF0u, 5));
  EXPECT_EQ(0, CheckForWrapArounds(100, 5));
  EXPECT_EQ(0, CheckForWrapArounds(5, 100));
}

TEST(FieldTrialTest, NoneConfigured) {
  EXPECT_EQ("", field_trial::FindFullName("WebRTC-SendSideBwe"));
  EXPECT_EQ("", field_trial::FindFullName(""));
}

}  // namespace
}  // namespace webrtc
