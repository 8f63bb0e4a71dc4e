#ifndef MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
#define MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {

// Pitch-synchronous overlap-add on mono audio not yet played.
struct StretchResult {
  size_t samples = 0;  // removed (accelerate) or added (pre-emptive expand)
  double correlation = 0;
};

// The best repeating period (2.5 to 10 ms, no longer than half of |x|) of
// the start of |x|, and its normalised correlation.
StretchResult FindPeriod(const int16_t* x, size_t len, int fs_hz);

// Removes one period from the start of |x| when the audio repeats well
// enough (or is quiet); nothing otherwise.
StretchResult Accelerate(std::vector<int16_t>& x, int fs_hz);
// Adds one period at the start of |x| under the same condition.
StretchResult PreemptiveExpand(std::vector<int16_t>& x, int fs_hz);

// The period to repeat when concealing after the end of |history|; 0 when
// there is too little history.
size_t FindExpandPeriod(const std::vector<int16_t>& history, int fs_hz);

}  // namespace webrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
