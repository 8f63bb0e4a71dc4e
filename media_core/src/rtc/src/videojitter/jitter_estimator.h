#ifndef YALO_RTC_VIDEOJITTER_JITTER_ESTIMATOR_H_
#define YALO_RTC_VIDEOJITTER_JITTER_ESTIMATOR_H_

#include <stdint.h>

#include <deque>

#include "system_wrappers/include/clock.h"
#include "videojitter/rtt_filter.h"

namespace webrtc {

// A Kalman filter on (frame delay, frame size change) that estimates the
// network jitter in ms, with a noise estimate, outlier handling, an RTT term
// after repeated NACKs and a rule for low frame rates.
class VCMJitterEstimator {
 public:
  explicit VCMJitterEstimator(const Clock* clock);
  virtual ~VCMJitterEstimator();
  VCMJitterEstimator(const VCMJitterEstimator&) = delete;
  VCMJitterEstimator& operator=(const VCMJitterEstimator&) = delete;

  void Reset();
  void ResetNackCount();
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame = false);
  uint32_t GetJitterEstimate(double rtt_multiplier);
  void FrameNacked();
  void UpdateRtt(int64_t rtt_ms);

 protected:
  virtual bool LowRateExperimentEnabled();

  double theta_[2];  // slope (ms per byte), offset (ms)
  double var_noise_;

 private:
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_size_bytes);
  void EstimateRandomJitter(double d_dT, bool incomplete_frame);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void PostProcessEstimate();
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_size_bytes) const;
  double GetFrameRate() const;

  const double phi_;
  const double psi_;
  const uint32_t alpha_count_max_;
  const double theta_low_;
  const uint32_t nack_limit_;
  const int32_t num_std_dev_delay_outlier_;
  const int32_t num_std_dev_frame_size_outlier_;
  const double noise_std_devs_;
  const double noise_std_dev_offset_;

  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t frame_size_sum_;
  uint32_t frame_size_count_;
  int64_t last_update_time_;
  double prev_estimate_;
  uint32_t prev_frame_size_;
  double avg_noise_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  uint32_t nack_count_;
  VCMRttFilter rtt_filter_;
  std::deque<int64_t> frame_intervals_;
  int64_t frame_intervals_sum_us_;
  enum ExperimentFlag { kInit, kEnabled, kDisabled };
  ExperimentFlag low_rate_experiment_;
  const Clock* clock_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_JITTER_ESTIMATOR_H_
