#ifndef SYSTEM_WRAPPERS_INCLUDE_NTP_TIME_H_
#define SYSTEM_WRAPPERS_INCLUDE_NTP_TIME_H_

#include <stdint.h>

namespace webrtc {

// A 64-bit NTP time stamp: seconds since 1900 in the upper 32 bits, the
// fraction of a second in the lower 32 bits.
class NtpTime {
 public:
  static constexpr uint64_t kFractionsPerSecond = 0x100000000ULL;

  NtpTime() : value_(0) {}
  explicit NtpTime(uint64_t value) : value_(value) {}
  NtpTime(uint32_t seconds, uint32_t fractions)
      : value_(static_cast<uint64_t>(seconds) << 32 | fractions) {}

  NtpTime(const NtpTime&) = default;
  NtpTime& operator=(const NtpTime&) = default;
  explicit operator uint64_t() const { return value_; }

  void Set(uint32_t seconds, uint32_t fractions) {
    value_ = static_cast<uint64_t>(seconds) << 32 | fractions;
  }
  void Reset() { value_ = 0; }

  // Milliseconds since 1900, rounded to the nearest.
  int64_t ToMs() const {
    static constexpr double kNtpFracPerMs = 4.294967296E6;  // 2^32 / 1000.
    const double frac_ms = static_cast<double>(fractions()) / kNtpFracPerMs;
    return 1000 * static_cast<int64_t>(seconds()) +
           static_cast<int64_t>(frac_ms + 0.5);
  }
  // A time stamp of 0 means "not set".
  bool Valid() const { return value_ != 0; }

  uint32_t seconds() const { return static_cast<uint32_t>(value_ >> 32); }
  uint32_t fractions() const { return static_cast<uint32_t>(value_); }

 private:
  uint64_t value_;
};

inline bool operator==(const NtpTime& n1, const NtpTime& n2) {
  return static_cast<uint64_t>(n1) == static_cast<uint64_t>(n2);
}
inline bool operator!=(const NtpTime& n1, const NtpTime& n2) { return !(n1 == n2); }

// The middle 32 bits of an NTP time (16.16 fixed point), as RTCP carries the
// last-SR and last-RR times.
inline uint32_t CompactNtp(NtpTime ntp) {
  return (ntp.seconds() << 16) | (ntp.fractions() >> 16);
}

// Converts a compact NTP interval (a round-trip time worked out from LSR/DLSR
// fields) to milliseconds. Intervals that come out negative or zero, which
// clock skew and rounding produce, are reported as 1 ms.
int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval);

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_NTP_TIME_H_
