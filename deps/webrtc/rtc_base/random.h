#ifndef RTC_BASE_RANDOM_H_
#define RTC_BASE_RANDOM_H_

#include <stdint.h>

#include <limits>
#include <type_traits>

namespace webrtc {

// A fast, seeded (so reproducible) pseudo-random generator (xorshift*),
// not for secrets: those come from rtc::CreateRandomString and friends.
class Random {
 public:
  // |seed| must not be 0.
  explicit Random(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

  // Uniform over the whole range of T (integers) or [0, 1) (floats).
  template <typename T>
  T Rand() {
    static_assert(std::is_integral<T>::value || std::is_floating_point<T>::value,
                  "numbers only");
    if constexpr (std::is_same<T, bool>::value) {
      return (NextOutput() & 1) != 0;
    } else if constexpr (std::is_floating_point<T>::value) {
      return static_cast<T>((NextOutput() >> 11) * (1.0 / 9007199254740992.0));
    } else {
      return static_cast<T>(NextOutput());
    }
  }

  // Uniform in [0, t].
  uint32_t Rand(uint32_t t) {
    uint64_t x = NextOutput() >> 32;
    return static_cast<uint32_t>((x * (static_cast<uint64_t>(t) + 1)) >> 32);
  }
  // Uniform in [low, high].
  uint32_t Rand(uint32_t low, uint32_t high) { return Rand(high - low) + low; }
  int32_t Rand(int32_t low, int32_t high) {
    const int64_t low_i64{low};
    return static_cast<int32_t>(
        Rand(static_cast<uint32_t>(static_cast<int64_t>(high) - low_i64)) + low_i64);
  }
  // Normal distribution (Box-Muller).
  double Gaussian(double mean, double standard_deviation);
  // Exponential distribution.
  double Exponential(double lambda);

 private:
  uint64_t NextOutput() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  uint64_t state_;
};

}  // namespace webrtc

#endif  // RTC_BASE_RANDOM_H_
