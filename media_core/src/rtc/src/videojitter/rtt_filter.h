#ifndef YALO_RTC_VIDEOJITTER_RTT_FILTER_H_
#define YALO_RTC_VIDEOJITTER_RTT_FILTER_H_

#include <stdint.h>

namespace webrtc {

// Smooths round-trip times and follows sudden jumps and slow drifts.
class VCMRttFilter {
 public:
  VCMRttFilter();
  VCMRttFilter& operator=(const VCMRttFilter& rhs);

  void Reset();
  void Update(int64_t rtt_ms);
  int64_t RttMs() const;

 private:
  enum { kMaxDriftJumpCount = 5 };
  bool JumpDetection(int64_t rtt_ms);
  bool DriftDetection(int64_t rtt_ms);
  void ShortRttFilter(const int64_t* buf, uint32_t length);

  bool got_non_zero_update_;
  double avg_rtt_;
  double var_rtt_;
  int64_t max_rtt_;
  uint32_t filt_fact_count_;
  const uint32_t filt_fact_max_;
  const double jump_std_devs_;
  const double drift_std_devs_;
  int32_t jump_count_;
  int32_t drift_count_;
  const int32_t detect_threshold_;
  int64_t jump_buf_[kMaxDriftJumpCount];
  int64_t drift_buf_[kMaxDriftJumpCount];
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_RTT_FILTER_H_
