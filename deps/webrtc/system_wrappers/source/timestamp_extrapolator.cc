#include "system_wrappers/include/timestamp_extrapolator.h"

namespace webrtc {

namespace {
// Samples averaged with equal weight before the filter settles.
const uint32_t kMaxAveragedSamples = 100;
// A jump of the arrival offset larger than this restarts the mapping (the
// sender restarted, or the stream paused for long).
const double kResetThresholdMs = 10000.0;
}  // namespace

TimestampExtrapolator::TimestampExtrapolator(int64_t start_ms) { Reset(start_ms); }

void TimestampExtrapolator::Reset(int64_t start_ms) {
  start_ms_ = start_ms;
  has_sample_ = false;
  last_ts_ = 0;
  unwrapped_last_ts_ = 0;
  samples_ = 0;
  offset_ms_ = 0.0;
  first_unwrapped_ts_ = 0;
}

int64_t TimestampExtrapolator::Unwrap(uint32_t ts) {
  const int64_t diff = static_cast<int32_t>(ts - last_ts_);
  return unwrapped_last_ts_ + diff;
}

void TimestampExtrapolator::Update(int64_t now_ms, uint32_t ts90khz) {
  if (!has_sample_) {
    has_sample_ = true;
    last_ts_ = ts90khz;
    unwrapped_last_ts_ = ts90khz;
    first_unwrapped_ts_ = ts90khz;
    samples_ = 1;
    offset_ms_ = static_cast<double>(now_ms);
    return;
  }
  const int64_t unwrapped = Unwrap(ts90khz);
  const double offset = static_cast<double>(now_ms) - (unwrapped - first_unwrapped_ts_) / 90.0;
  if (offset - offset_ms_ > kResetThresholdMs || offset_ms_ - offset > kResetThresholdMs) {
    Reset(start_ms_);
    Update(now_ms, ts90khz);
    return;
  }
  if (samples_ < kMaxAveragedSamples)
    ++samples_;
  offset_ms_ += (offset - offset_ms_) / samples_;
  // Only newer timestamps move the unwrap reference.
  if (unwrapped > unwrapped_last_ts_) {
    unwrapped_last_ts_ = unwrapped;
    last_ts_ = ts90khz;
  }
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp90khz) {
  if (!has_sample_)
    return -1;
  const int64_t unwrapped = Unwrap(timestamp90khz);
  const double local = offset_ms_ + (unwrapped - first_unwrapped_ts_) / 90.0;
  return static_cast<int64_t>(local + (local >= 0 ? 0.5 : -0.5));
}

}  // namespace webrtc
