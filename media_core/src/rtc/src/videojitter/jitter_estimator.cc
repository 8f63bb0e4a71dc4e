#include "videojitter/jitter_estimator.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "system_wrappers/include/field_trial.h"

namespace webrtc {

namespace {
const double kDefaultAvgAndMaxFrameSize = 500.0;
const size_t kFrameIntervalsKept = 30;
const uint32_t kStartupDelaySamples = 30;
const int64_t kFsAccuStartupSamples = 5;
const double kMaxFramerateEstimate = 200.0;
const double kOperatingSystemJitter = 10.0;
}  // namespace

VCMJitterEstimator::VCMJitterEstimator(const Clock* clock)
    : phi_(0.97),
      psi_(0.9999),
      alpha_count_max_(400),
      theta_low_(0.000001),
      nack_limit_(3),
      num_std_dev_delay_outlier_(15),
      num_std_dev_frame_size_outlier_(3),
      noise_std_devs_(2.33),
      noise_std_dev_offset_(30.0),
      frame_intervals_sum_us_(0),
      low_rate_experiment_(kInit),
      clock_(clock) {
  Reset();
}

VCMJitterEstimator::~VCMJitterEstimator() {}

void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = kDefaultAvgAndMaxFrameSize;
  max_frame_size_ = kDefaultAvgAndMaxFrameSize;
  var_frame_size_ = 100;
  last_update_time_ = -1;
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  nack_count_ = 0;
  frame_size_sum_ = 0;
  frame_size_count_ = 0;
  startup_count_ = 0;
  rtt_filter_.Reset();
  frame_intervals_.clear();
  frame_intervals_sum_us_ = 0;
}

void VCMJitterEstimator::ResetNackCount() { nack_count_ = 0; }

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                                        bool incomplete_frame) {
  if (frame_size_bytes == 0)
    return;
  const int delta_frame_bytes = static_cast<int>(frame_size_bytes - prev_frame_size_);
  if (frame_size_count_ < kFsAccuStartupSamples) {
    frame_size_sum_ += frame_size_bytes;
    frame_size_count_++;
  } else if (frame_size_count_ == kFsAccuStartupSamples) {
    // Give the frame size filter a start value.
    avg_frame_size_ = static_cast<double>(frame_size_sum_) / static_cast<double>(frame_size_count_);
    frame_size_count_++;
  }
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    double avg_frame_size = phi_ * avg_frame_size_ + (1 - phi_) * frame_size_bytes;
    if (frame_size_bytes < avg_frame_size_ + 2 * sqrt(var_frame_size_)) {
      // Only update the average frame size if this sample wasn't a key frame.
      avg_frame_size_ = avg_frame_size;
    }
    // Update the variance anyway since we want to capture cases where we only
    // get key frames.
    var_frame_size_ = std::max(phi_ * var_frame_size_ + (1 - phi_) * (frame_size_bytes - avg_frame_size) *
                                                            (frame_size_bytes - avg_frame_size),
                               1.0);
  }
  max_frame_size_ = std::max(psi_ * max_frame_size_, static_cast<double>(frame_size_bytes));

  if (prev_frame_size_ == 0) {
    prev_frame_size_ = frame_size_bytes;
    return;
  }
  prev_frame_size_ = frame_size_bytes;

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_frame_bytes);
  if (fabs(deviation) < num_std_dev_delay_outlier_ * sqrt(var_noise_) ||
      frame_size_bytes > avg_frame_size_ + num_std_dev_frame_size_outlier_ * sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    if ((!incomplete_frame || deviation >= 0.0) && delta_frame_bytes > -0.25 * max_frame_size_)
      KalmanEstimateChannel(frame_delay_ms, delta_frame_bytes);
  } else {
    int nStdDev = (deviation >= 0) ? num_std_dev_delay_outlier_ : -num_std_dev_delay_outlier_;
    EstimateRandomJitter(nStdDev * sqrt(var_noise_), incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples)
    PostProcessEstimate();
  else
    startup_count_++;
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < nack_limit_)
    nack_count_++;
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes) {
  double Mh[2];
  double hMh_sigma;
  double kalmanGain[2];
  double measureRes;
  double t00, t01;

  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];

  Mh[0] = theta_cov_[0][0] * delta_fs_bytes + theta_cov_[0][1];
  Mh[1] = theta_cov_[1][0] * delta_fs_bytes + theta_cov_[1][1];
  if (max_frame_size_ < 1.0)
    return;
  double sigma = (300.0 * exp(-fabs(static_cast<double>(delta_fs_bytes)) / (1e0 * max_frame_size_)) + 1) *
                 sqrt(var_noise_);
  if (sigma < 1.0)
    sigma = 1.0;
  hMh_sigma = delta_fs_bytes * Mh[0] + Mh[1] + sigma;
  if ((hMh_sigma < 1e-9 && hMh_sigma >= 0) || (hMh_sigma > -1e-9 && hMh_sigma <= 0))
    return;
  kalmanGain[0] = Mh[0] / hMh_sigma;
  kalmanGain[1] = Mh[1] / hMh_sigma;

  measureRes = frame_delay_ms - (delta_fs_bytes * theta_[0] + theta_[1]);
  theta_[0] += kalmanGain[0] * measureRes;
  theta_[1] += kalmanGain[1] * measureRes;
  if (theta_[0] < theta_low_)
    theta_[0] = theta_low_;

  t00 = theta_cov_[0][0];
  t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - kalmanGain[0] * delta_fs_bytes) * t00 - kalmanGain[0] * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - kalmanGain[0] * delta_fs_bytes) * t01 - kalmanGain[0] * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - kalmanGain[1]) - kalmanGain[1] * delta_fs_bytes * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - kalmanGain[1]) - kalmanGain[1] * delta_fs_bytes * t01;
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                                      int32_t delta_fs_bytes) const {
  return frame_delay_ms - (theta_[0] * delta_fs_bytes + theta_[1]);
}

void VCMJitterEstimator::EstimateRandomJitter(double d_dT, bool incomplete_frame) {
  const int64_t now = clock_->TimeInMicroseconds();
  if (last_update_time_ != -1) {
    const int64_t interval = now - last_update_time_;
    frame_intervals_.push_back(interval);
    frame_intervals_sum_us_ += interval;
    if (frame_intervals_.size() > kFrameIntervalsKept) {
      frame_intervals_sum_us_ -= frame_intervals_.front();
      frame_intervals_.pop_front();
    }
  }
  last_update_time_ = now;

  if (alpha_count_ == 0)
    return;
  double alpha = static_cast<double>(alpha_count_ - 1) / static_cast<double>(alpha_count_);
  alpha_count_++;
  if (alpha_count_ > alpha_count_max_)
    alpha_count_ = alpha_count_max_;

  if (LowRateExperimentEnabled()) {
    // To avoid a high jitter estimate at low frame rates, the filter follows
    // a frame rate of 30 fps whatever the real rate is.
    const double fps = GetFrameRate();
    if (fps > 0.0) {
      double rate_scale = 30.0 / fps;
      // At startup, there can be a lot of noise in the fps estimate.
      // Interpolate rate_scale linearly, from 1.0 at sample #1, to 30.0 / fps
      // at sample #kStartupDelaySamples.
      if (alpha_count_ < kStartupDelaySamples)
        rate_scale = (alpha_count_ * rate_scale + (kStartupDelaySamples - alpha_count_)) / kStartupDelaySamples;
      alpha = pow(alpha, rate_scale);
    }
  }

  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d_dT;
  const double var_noise = alpha * var_noise_ + (1 - alpha) * (d_dT - avg_noise_) * (d_dT - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) {
    // The variance should never be zero, since we might get stuck and
    // consider all samples as outliers.
    var_noise_ = 1.0;
  }
}

double VCMJitterEstimator::NoiseThreshold() const {
  double noise_threshold = noise_std_devs_ * sqrt(var_noise_) - noise_std_dev_offset_;
  if (noise_threshold < 1.0)
    noise_threshold = 1.0;
  return noise_threshold;
}

double VCMJitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  // A very low estimate (or negative) is neglected.
  if (ret < 1.0) {
    if (prev_estimate_ <= 0.01)
      ret = 1.0;
    else
      ret = prev_estimate_;
  }
  if (ret > 10000.0) {  // Sanity
    ret = 10000.0;
  }
  prev_estimate_ = ret;
  return ret;
}

void VCMJitterEstimator::PostProcessEstimate() { filter_jitter_estimate_ = CalculateEstimate(); }

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) { rtt_filter_.Update(rtt_ms); }

uint32_t VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier) {
  double jitter_ms = CalculateEstimate() + kOperatingSystemJitter;
  if (filter_jitter_estimate_ > jitter_ms)
    jitter_ms = filter_jitter_estimate_;
  if (nack_count_ >= nack_limit_)
    jitter_ms += rtt_filter_.RttMs() * rtt_multiplier;

  if (LowRateExperimentEnabled()) {
    static const double kJitterScaleLowThreshold = 5.0;
    static const double kJitterScaleHighThreshold = 10.0;
    const double fps = GetFrameRate();
    // Ignore jitter for very low fps streams.
    if (fps < kJitterScaleLowThreshold) {
      if (fps == 0.0)
        return static_cast<uint32_t>(jitter_ms);
      return 0;
    }
    // Semi-low frame rate; scale by factor linearly interpolated from 0.0 at
    // kJitterScaleLowThreshold to 1.0 at kJitterScaleHighThreshold.
    if (fps < kJitterScaleHighThreshold) {
      jitter_ms = (1.0 / (kJitterScaleHighThreshold - kJitterScaleLowThreshold)) *
                  (fps - kJitterScaleLowThreshold) * jitter_ms;
    }
  }
  return static_cast<uint32_t>(jitter_ms + 0.5);
}

bool VCMJitterEstimator::LowRateExperimentEnabled() {
  if (low_rate_experiment_ == kInit) {
    const std::string group = field_trial::FindFullName("WebRTC-ReducedJitterDelay");
    low_rate_experiment_ = group == "Disabled" ? kDisabled : kEnabled;
  }
  return low_rate_experiment_ == kEnabled;
}

double VCMJitterEstimator::GetFrameRate() const {
  if (frame_intervals_.empty() || frame_intervals_sum_us_ == 0)
    return 0;
  const double mean = static_cast<double>(frame_intervals_sum_us_) / frame_intervals_.size();
  if (mean == 0.0)
    return 0;
  double fps = 1000000.0 / mean;
  if (fps > kMaxFramerateEstimate)
    fps = kMaxFramerateEstimate;
  return fps;
}

}  // namespace webrtc
