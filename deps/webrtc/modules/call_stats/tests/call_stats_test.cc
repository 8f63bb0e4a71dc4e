// Call statistics on a simulated clock: what the observers hear once a
// second from the round trips the modules report.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "modules/call_stats/call_stats.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

class RttObserver : public CallStatsObserver {
 public:
  void OnRttUpdate(int64_t avg, int64_t max) override { updates.emplace_back(avg, max); }
  std::vector<std::pair<int64_t, int64_t>> updates;
};

TEST(CallStatsTest, ObserversHearSmoothedAverageAndRecentMaximum) {
  SimulatedClock clock(50000);
  CallStats stats(&clock);
  RttObserver observer;
  stats.RegisterStatsObserver(&observer);
  stats.RegisterStatsObserver(&observer);  // once only
  RtcpRttStats* sink = stats.rtcp_rtt_stats();
  EXPECT_EQ(-1, sink->LastProcessedRtt());

  // Not yet a second: nothing.
  sink->OnRttUpdate(100);
  sink->OnRttUpdate(200);
  clock.AdvanceTimeMilliseconds(500);
  EXPECT_EQ(500, stats.TimeUntilNextProcess());
  stats.Process();
  EXPECT_TRUE(observer.updates.empty());

  clock.AdvanceTimeMilliseconds(500);
  stats.Process();
  ASSERT_EQ(1u, observer.updates.size());
  EXPECT_EQ(150, observer.updates[0].first);
  EXPECT_EQ(200, observer.updates[0].second);
  EXPECT_EQ(150, sink->LastProcessedRtt());

  // The 100/200 reports expire after 1.5 s; a new 400 moves the average by
  // its weight, and the maximum is only what is recent.
  clock.AdvanceTimeMilliseconds(600);
  sink->OnRttUpdate(400);
  clock.AdvanceTimeMilliseconds(400);
  stats.Process();
  ASSERT_EQ(2u, observer.updates.size());
  EXPECT_EQ(225, observer.updates[1].first);  // 150 * 0.7 + 400 * 0.3
  EXPECT_EQ(400, observer.updates[1].second);

  // Nothing recent: no call; invalid values are ignored.
  sink->OnRttUpdate(0);
  sink->OnRttUpdate(-5);
  clock.AdvanceTimeMilliseconds(3000);
  stats.Process();
  EXPECT_EQ(2u, observer.updates.size());

  sink->OnRttUpdate(300);
  stats.DeregisterStatsObserver(&observer);
  clock.AdvanceTimeMilliseconds(1000);
  stats.Process();
  EXPECT_EQ(2u, observer.updates.size());
  EXPECT_GT(stats.avg_rtt_ms(), 225);
}

}  // namespace
}  // namespace webrtc
