#include "rtc_base/random.h"

#include <cmath>

namespace webrtc {

double Random::Gaussian(double mean, double standard_deviation) {
  const double kPi = 3.14159265358979323846;
  double u1 = static_cast<double>(Rand(1u, 0xFFFFFFFFu)) / 4294967296.0;
  double u2 = static_cast<double>(Rand<uint32_t>()) / 4294967296.0;
  return mean + standard_deviation * std::sqrt(-2 * std::log(u1)) *
                    std::cos(2 * kPi * u2);
}

double Random::Exponential(double lambda) {
  double uniform = Rand<double>();
  return -std::log(1.0 - uniform) / lambda;
}

}  // namespace webrtc
