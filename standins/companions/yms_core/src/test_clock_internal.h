#pragma once

// What the core's own clocks need of the test clock.

#include <cstdint>
#include <functional>

namespace yms_core {

bool testClockActive();
// Wall-clock ms under the test clock (installation time + moved ms).
int64_t testClockWallMs();
int64_t testClockElapsedMs();
// Monotonic ms (steady clock), moved by the test clock while one is installed.
int64_t hubSteadyMs();
// Real wall-clock ms.
int64_t realWallMs();
// Threads that wait for delayed tasks are woken when the clock moves.
void registerHubWaker(const void* key, std::function<void()> wake);
void unregisterHubWaker(const void* key);
void wakeHubThreads();

}  // namespace yms_core
