#include "videojitter/rtt_filter.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace webrtc {

namespace {
const int64_t kMaxRttMs = 3000;
}  // namespace

VCMRttFilter::VCMRttFilter()
    : filt_fact_max_(35), jump_std_devs_(2.5), drift_std_devs_(3.5), detect_threshold_(kMaxDriftJumpCount) {
  Reset();
}

VCMRttFilter& VCMRttFilter::operator=(const VCMRttFilter& rhs) {
  if (this != &rhs) {
    got_non_zero_update_ = rhs.got_non_zero_update_;
    avg_rtt_ = rhs.avg_rtt_;
    var_rtt_ = rhs.var_rtt_;
    max_rtt_ = rhs.max_rtt_;
    filt_fact_count_ = rhs.filt_fact_count_;
    jump_count_ = rhs.jump_count_;
    drift_count_ = rhs.drift_count_;
    memcpy(jump_buf_, rhs.jump_buf_, sizeof(jump_buf_));
    memcpy(drift_buf_, rhs.drift_buf_, sizeof(drift_buf_));
  }
  return *this;
}

void VCMRttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  memset(jump_buf_, 0, sizeof(jump_buf_));
  memset(drift_buf_, 0, sizeof(drift_buf_));
}

void VCMRttFilter::Update(int64_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0)
      return;
    got_non_zero_update_ = true;
  }
  if (rtt_ms > kMaxRttMs)
    rtt_ms = kMaxRttMs;

  double filt_factor = 0;
  if (filt_fact_count_ > 1)
    filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  filt_fact_count_++;
  if (filt_fact_count_ > filt_fact_max_)
    filt_fact_count_ = filt_fact_max_;
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ + (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  max_rtt_ = std::max(rtt_ms, max_rtt_);
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    // In some cases we don't want to update the statistics.
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
}

bool VCMRttFilter::JumpDetection(int64_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - rtt_ms;
  if (fabs(diff_from_avg) > jump_std_devs_ * sqrt(var_rtt_)) {
    const int diff_sign = (diff_from_avg >= 0) ? 1 : -1;
    const int jump_count_sign = (jump_count_ >= 0) ? 1 : -1;
    if (diff_sign != jump_count_sign) {
      // A jump the other way: start counting again.
      jump_count_ = 0;
    }
    if (abs(jump_count_) < detect_threshold_) {
      jump_buf_[abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (abs(jump_count_) >= detect_threshold_) {
      // A real jump: restart from the samples of the jump.
      ShortRttFilter(jump_buf_, abs(jump_count_));
      filt_fact_count_ = detect_threshold_ + 1;
      jump_count_ = 0;
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

bool VCMRttFilter::DriftDetection(int64_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > drift_std_devs_ * sqrt(var_rtt_)) {
    if (drift_count_ < detect_threshold_) {
      drift_buf_[drift_count_] = rtt_ms;
      drift_count_++;
    }
    if (drift_count_ >= detect_threshold_) {
      ShortRttFilter(drift_buf_, drift_count_);
      filt_fact_count_ = detect_threshold_ + 1;
      drift_count_ = 0;
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

void VCMRttFilter::ShortRttFilter(const int64_t* buf, uint32_t length) {
  if (length == 0)
    return;
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (uint32_t i = 0; i < length; i++) {
    if (buf[i] > max_rtt_)
      max_rtt_ = buf[i];
    avg_rtt_ += buf[i];
  }
  avg_rtt_ = avg_rtt_ / static_cast<double>(length);
}

int64_t VCMRttFilter::RttMs() const { return static_cast<int64_t>(max_rtt_ + 0.5); }

}  // namespace webrtc
