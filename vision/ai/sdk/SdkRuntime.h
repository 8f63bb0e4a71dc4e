#pragma once

// Process-wide helpers of the facade: the pseudo-random generator behind
// the upload sampling, the millisecond clock behind the predict time and the
// tests' fault hook of the decisions.

#include <cstdint>
#include <functional>

namespace yaloaisdk {

// A linear congruential generator of 0 to 32767 (state = state * 214013 +
// 2531011, value = bits 16 to 30), one per process. The upload rate is a
// fraction of that range, so the range matters more than the generator.
void seedRandom(uint32_t seed);
int nextRandom();

// Milliseconds of monotonic time since the first call in this process.
int64_t millisecondClock();
// Replaces the clock (tests); an empty function restores the real one.
void setMillisecondClock(std::function<int64_t()> clock);

// Decisions that fail on purpose (tests): while a hook is set, each decision
// calls it first with its mission type (1 hand, 2 distance, 3 face-based
// attention), and what the hook throws is that decision's failure. An empty
// function removes it.
void setDecisionFaultHook(std::function<void(int missionType)> hook);
void runDecisionFaultHook(int missionType);

}  // namespace yaloaisdk
