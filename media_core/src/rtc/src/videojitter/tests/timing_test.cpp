#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "system_wrappers/include/clock.h"
#include "videojitter/inter_frame_delay.h"
#include "videojitter/jitter_estimator.h"
#include "videojitter/percentile_filter.h"
#include "videojitter/rtt_filter.h"
#include "videojitter/timing.h"

namespace {

TEST(PercentileFilterTest, FollowsInsertsAndErases) {
  std::vector<int64_t> values;
  for (int i = 1; i <= 20; ++i)
    values.push_back(i);
  // The answer does not depend on the order of the inserts.
  for (unsigned seed : {0u, 1u, 2u}) {
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    webrtc::PercentileFilter<int64_t> filter(0.95f);
    EXPECT_EQ(0, filter.GetPercentileValue());
    for (int64_t v : values)
      filter.Insert(v);
    EXPECT_EQ(19, filter.GetPercentileValue());
    EXPECT_TRUE(filter.Erase(19));
    EXPECT_EQ(18, filter.GetPercentileValue());
    EXPECT_FALSE(filter.Erase(19));
    EXPECT_TRUE(filter.Erase(1));
    EXPECT_EQ(18, filter.GetPercentileValue());  // index 17 of 18 -> 16.15 -> 16 -> value 18
    for (int64_t v = 2; v <= 20; ++v)
      filter.Erase(v);
    EXPECT_EQ(0, filter.GetPercentileValue());
  }
  webrtc::PercentileFilter<int64_t> dup(0.5f);
  for (int64_t v : {5, 5, 5, 1, 9})
    dup.Insert(v);
  EXPECT_EQ(5, dup.GetPercentileValue());
  dup.Erase(5);
  dup.Erase(5);
  EXPECT_EQ(5, dup.GetPercentileValue());
}

TEST(VCMTimingTest, DecodeTimeNeedsSixSamplesAndForgetsAfterTenSeconds) {
  webrtc::SimulatedClock clock(1000);
  webrtc::VCMTiming timing(&clock);
  for (int i = 0; i < 5; ++i) {
    timing.updateDelay(40, clock.TimeInMilliseconds());
    EXPECT_EQ(0, timing.RequiredDecodeTimeMs());
  }
  timing.updateDelay(7, clock.TimeInMilliseconds());
  EXPECT_EQ(7, timing.RequiredDecodeTimeMs());
  clock.AdvanceTimeMilliseconds(10001);
  timing.updateDelay(3, clock.TimeInMilliseconds());
  EXPECT_EQ(3, timing.RequiredDecodeTimeMs());
  EXPECT_EQ(3u + 10, timing.TargetVideoDelay());
}

TEST(VCMTimingTest, CurrentDelayMovesAtMostOneTenthOfStreamTime) {
  struct Case {
    const char* name;
    uint32_t prev_ts;
    uint32_t ts;
    int want_delay;
    uint32_t want_prev_after;  // seen through the next step
  };
  const Case cases[] = {
      {"3000 ticks", 90000, 93000, 83, 93000},
      {"below 900 ticks", 90000, 90899, 80, 90000},
      {"wrap", 4294967000u, 8704, 90, 8704},
      {"backwards is a big step", 90000, 80000, 500, 80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webrtc::SimulatedClock clock(1000);
    webrtc::VCMTiming timing(&clock);
    timing.set_min_playout_delay(500);
    timing.SetJitterDelay(80);
    EXPECT_EQ(80, timing.current_delay());
    // Record the previous timestamp: with the delay at target nothing moves.
    timing.set_min_playout_delay(0);
    timing.SetJitterDelay(70);  // target 80 = current
    timing.UpdateCurrentDelay(c.prev_ts);
    timing.set_min_playout_delay(500);
    timing.UpdateCurrentDelay(c.ts);
    EXPECT_EQ(c.want_delay, timing.current_delay());
    // Where the previous timestamp now stands: 9000 ticks later gives 10 ms.
    const int before = timing.current_delay();
    timing.UpdateCurrentDelay(c.want_prev_after + 9000);
    EXPECT_EQ(std::min(500, before + 10), timing.current_delay());
  }
}

TEST(VCMTimingTest, RenderTimeAndWaiting) {
  webrtc::SimulatedClock clock(5000);
  webrtc::VCMTiming timing(&clock);
  timing.set_min_playout_delay(0);
  timing.set_max_playout_delay(0);
  EXPECT_EQ(5000, timing.RenderTimeMs(1234, 5000));
  EXPECT_EQ(0u, timing.MaxWaitingTime(timing.RenderTimeMs(1234, 5000), 5000));

  timing.set_max_playout_delay(300);
  // No timestamp seen yet: now plus the delay.
  timing.SetJitterDelay(50);
  EXPECT_EQ(5050, timing.RenderTimeMs(0, 5000));
  timing.IncomingTimestamp(90000, 5000);
  timing.IncomingTimestamp(93000, 5033);
  EXPECT_NEAR(5100 + 50, timing.RenderTimeMs(99000, 5040), 2);
  EXPECT_EQ(5150u - 5040 - 10, timing.MaxWaitingTime(5150, 5040));
  timing.SetJitterDelay(1000);
  timing.UpdateCurrentDelay(static_cast<int64_t>(6000), static_cast<int64_t>(7000));  // far late: up to target
  EXPECT_EQ(1010, timing.current_delay());
  EXPECT_NEAR(5100 + 300, timing.RenderTimeMs(99000, 5040), 2);  // capped at the maximum
  timing.set_min_playout_delay(2000);
  timing.set_max_playout_delay(2500);
  EXPECT_NEAR(5100 + 2000, timing.RenderTimeMs(99000, 5040), 2);  // raised to the minimum
  timing.Reset();
  EXPECT_EQ(0, timing.current_delay());
  EXPECT_EQ(2500, timing.max_playout_delay());
}

class SwitchableEstimator : public webrtc::VCMJitterEstimator {
 public:
  explicit SwitchableEstimator(const webrtc::Clock* clock) : VCMJitterEstimator(clock) {}
  bool low_rate = true;

 protected:
  bool LowRateExperimentEnabled() override { return low_rate; }
};

TEST(VCMJitterEstimatorTest, LowFrameRateRule) {
  struct Case {
    double fps;
    double factor;  // of the estimate without the rule
  };
  for (const Case& c : {Case{7, 0.4}, Case{4, 0.0}, Case{30, 1.0}}) {
    SCOPED_TRACE(c.fps);
    webrtc::SimulatedClock clock(0);
    SwitchableEstimator estimator(&clock);
    std::mt19937 rng(3);
    for (int i = 0; i < 60; ++i) {
      estimator.UpdateEstimate(static_cast<int64_t>(rng() % 40) - 20, 1000 + (rng() % 400));
      clock.AdvanceTimeMicroseconds(static_cast<int64_t>(1e6 / c.fps));
    }
    estimator.low_rate = false;
    const double raw = estimator.GetJitterEstimate(1.0);
    ASSERT_GT(raw, 10.0);
    estimator.low_rate = true;
    EXPECT_NEAR(c.factor * raw, estimator.GetJitterEstimate(1.0), 1.0);
  }
  // No interval yet: the estimate, truncated.
  webrtc::SimulatedClock clock(0);
  SwitchableEstimator fresh(&clock);
  EXPECT_EQ(11u, fresh.GetJitterEstimate(1.0));  // 2.33*2-30 -> 1, + 10
}

TEST(VCMJitterEstimatorTest, RttTermAfterThreeNacks) {
  webrtc::SimulatedClock clock(0);
  SwitchableEstimator estimator(&clock);
  estimator.UpdateRtt(100);
  const uint32_t base = estimator.GetJitterEstimate(1.0);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_EQ(base, estimator.GetJitterEstimate(1.0));
  estimator.FrameNacked();
  EXPECT_EQ(base + 100, estimator.GetJitterEstimate(1.0));
  EXPECT_EQ(base + 50, estimator.GetJitterEstimate(0.5));
  estimator.ResetNackCount();
  EXPECT_EQ(base, estimator.GetJitterEstimate(1.0));
}

TEST(VCMRttFilterTest, ZerosCapAndJumps) {
  webrtc::VCMRttFilter filter;
  filter.Update(0);
  filter.Update(0);
  EXPECT_EQ(0, filter.RttMs());
  filter.Update(5000);
  EXPECT_EQ(3000, filter.RttMs());
  filter.Update(0);  // after a non-zero RTT, zero counts
  EXPECT_EQ(3000, filter.RttMs());

  webrtc::VCMRttFilter jump;
  for (int i = 0; i < 20; ++i)
    jump.Update(1000 + (i % 2) * 10);
  EXPECT_EQ(1010, jump.RttMs());
  // Four samples far below do not move the filter; the fifth takes their
  // mean and maximum.
  for (int64_t rtt : {100, 110, 120, 130}) {
    jump.Update(rtt);
    EXPECT_EQ(1010, jump.RttMs());
  }
  jump.Update(140);
  EXPECT_EQ(140, jump.RttMs());
  // A jump in the other direction restarts the count.
  webrtc::VCMRttFilter mixed;
  for (int i = 0; i < 20; ++i)
    mixed.Update(500 + (i % 2) * 10);
  for (int64_t rtt : {50, 60, 2000, 70, 80, 90})
    mixed.Update(rtt);
  EXPECT_EQ(2000, mixed.RttMs());  // no five in a row on one side
}

TEST(VCMInterFrameDelayTest, DelaysWrapAndReordering) {
  webrtc::VCMInterFrameDelay delay(0);
  int64_t d = -1;
  EXPECT_TRUE(delay.CalculateDelay(4294967000u, &d, 1000));
  EXPECT_EQ(0, d);
  EXPECT_TRUE(delay.CalculateDelay(2704, &d, 1040));  // 3000 ticks = 33 ms over a wrap
  EXPECT_EQ(7, d);
  EXPECT_FALSE(delay.CalculateDelay(1000, &d, 1050));  // reordered
  EXPECT_EQ(0, d);
  EXPECT_TRUE(delay.CalculateDelay(5704, &d, 1073));
  EXPECT_EQ(0, d);
}

}  // namespace
