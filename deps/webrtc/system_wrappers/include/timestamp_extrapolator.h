#ifndef SYSTEM_WRAPPERS_INCLUDE_TIMESTAMP_EXTRAPOLATOR_H_
#define SYSTEM_WRAPPERS_INCLUDE_TIMESTAMP_EXTRAPOLATOR_H_

#include <stdint.h>

namespace webrtc {

// Maps 90 kHz RTP timestamps to local milliseconds from (arrival ms,
// timestamp) pairs: the stream clock runs at 90 kHz, and the offset between
// stream time and local time is a running mean of the observed offsets, so
// network jitter averages out. Timestamps are unwrapped across 2^32.
class TimestampExtrapolator {
 public:
  explicit TimestampExtrapolator(int64_t start_ms);
  void Update(int64_t now_ms, uint32_t ts90khz);
  // The local ms of |timestamp90khz|, or -1 before the first update.
  int64_t ExtrapolateLocalTime(uint32_t timestamp90khz);
  void Reset(int64_t start_ms);

 private:
  int64_t Unwrap(uint32_t ts);

  int64_t start_ms_ = 0;
  bool has_sample_ = false;
  uint32_t last_ts_ = 0;
  int64_t unwrapped_last_ts_ = 0;
  uint32_t samples_ = 0;
  // Local ms minus stream ms of the first timestamp seen, filtered.
  double offset_ms_ = 0.0;
  int64_t first_unwrapped_ts_ = 0;
};

}  // namespace webrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_TIMESTAMP_EXTRAPOLATOR_H_
