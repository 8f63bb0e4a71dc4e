#ifndef TEST_TONE_FREQUENCY_H_
#define TEST_TONE_FREQUENCY_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {
namespace test {

// Frequency of a tone from its rising zero crossings (linear interpolation);
// 0 when it crosses fewer than twice.
inline double MeasureFrequency(const std::vector<int16_t>& x, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + static_cast<double>(-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0)
        first = t;
      else
        ++crossings;
      last = t;
    }
  }
  return crossings == 0 ? 0 : crossings * rate / (last - first);
}

}  // namespace test
}  // namespace webrtc

#endif  // TEST_TONE_FREQUENCY_H_
