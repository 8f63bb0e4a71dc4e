#pragma once

// A clock for tests of time-driven behaviour. While one exists, the hub's
// delayed posts, getTimestampMs and every registered follower move only when
// advanceMs is called: a test moves 120 s in one call instead of waiting.

#include <cstdint>
#include <functional>
#include <memory>

#include "yms_core/yms_core_export.h"

namespace yms_core {

class YMS_CORE_API YmsTestClock {
 public:
  // Installs the clock at the current time; at most one at a time. Install it
  // before the objects under test start and remove it after they are gone:
  // time jumps back to the real clock when it goes.
  YmsTestClock();
  ~YmsTestClock();
  YmsTestClock(const YmsTestClock&) = delete;
  YmsTestClock& operator=(const YmsTestClock&) = delete;

  // Moves every clock by ms (> 0). Delayed posts that fall due run on their
  // threads ahead of any task posted after the move, so a test posts a task
  // and waits for it to know they ran.
  void advanceMs(int64_t ms);
  // Milliseconds moved since installation.
  int64_t elapsedMs() const;

  // Clocks outside the core (another library's rtc_base layer, the service
  // client's clock) follow: each is called with every step, after the core's
  // own clocks moved. Followers are dropped with the clock.
  int addFollower(std::function<void(int64_t stepMs)> follower);
  void removeFollower(int id);

  // The installed clock, or null.
  static YmsTestClock* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace yms_core
