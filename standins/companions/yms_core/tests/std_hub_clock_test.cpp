// The std::thread hub (used where the rtc_base layer is absent) under the test
// clock: delayed tasks fall due only when the clock moves past them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "hub_thread.h"
#include "yms_core/yms_test_clock.h"

namespace yms_core {
std::unique_ptr<HubThread> createStdHubThread(const std::string& name);
}

namespace {

using namespace yms_core;

// Waits until everything the thread had ready has run.
void drain(HubThread& t) {
  std::promise<void> done;
  t.post([&done] { done.set_value(); }, 0);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(StdHubClock, DelayedTasksWaitForTheClock) {
  auto thread = createStdHubThread("stdhub");
  YmsTestClock clock;
  std::atomic<int> order{0};
  std::atomic<int> first{0}, second{0};
  thread->post([&] { second = ++order; }, 120000);
  thread->post([&] { first = ++order; }, 1000);
  clock.advanceMs(999);
  drain(*thread);
  EXPECT_EQ(order.load(), 0);
  clock.advanceMs(1);
  drain(*thread);
  EXPECT_EQ(first.load(), 1);
  clock.advanceMs(118999);
  drain(*thread);
  EXPECT_EQ(second.load(), 0);
  clock.advanceMs(5000);
  drain(*thread);
  EXPECT_EQ(second.load(), 2);
  thread->stop();
}

TEST(StdHubClock, RealTimeWithoutTheClock) {
  auto thread = createStdHubThread("stdhub");
  std::promise<void> ran;
  auto start = std::chrono::steady_clock::now();
  thread->post([&ran] { ran.set_value(); }, 20);
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The hub counts whole milliseconds: a task posted late in one falls due up
  // to a millisecond before 20 full ones have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  thread->stop();
}

}  // namespace
