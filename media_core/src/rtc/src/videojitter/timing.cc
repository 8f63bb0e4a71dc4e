#include "videojitter/timing.h"

#include <algorithm>

namespace webrtc {

namespace {
const int kIgnoredSampleCount = 5;
const int64_t kTimeLimitMs = 10000;
const float kPercentile = 0.95f;
const int kDefaultRenderDelayMs = 10;
const int kDelayMaxChangeMsPerS = 100;
}  // namespace

VCMDecodeTimer::VCMDecodeTimer() : ignored_sample_count_(0), filter_(kPercentile) {}

void VCMDecodeTimer::AddTiming(int64_t new_decode_time_ms, int64_t now_ms) {
  if (ignored_sample_count_ < kIgnoredSampleCount) {
    ++ignored_sample_count_;
    return;
  }
  filter_.Insert(new_decode_time_ms);
  history_.emplace(new_decode_time_ms, now_ms);
  while (!history_.empty() && now_ms - history_.front().sample_time_ms > kTimeLimitMs) {
    filter_.Erase(history_.front().decode_time_ms);
    history_.pop();
  }
}

int64_t VCMDecodeTimer::RequiredDecodeTimeMs() const { return filter_.GetPercentileValue(); }

VCMTiming::VCMTiming(Clock* clock)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      ts_extrapolator_(new TimestampExtrapolator(clock->TimeInMilliseconds())),
      decode_timer_(new VCMDecodeTimer()),
      render_delay_ms_(kDefaultRenderDelayMs),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(10000),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      last_decode_ms_(0),
      prev_frame_timestamp_(0) {}

VCMTiming::~VCMTiming() { delete crit_sect_; }

void VCMTiming::Reset() {
  CriticalSectionScoped cs(crit_sect_);
  ts_extrapolator_->Reset(clock_->TimeInMilliseconds());
  decode_timer_.reset(new VCMDecodeTimer());
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_playout_delay_ms_ = 0;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
}

void VCMTiming::set_render_delay(int render_delay_ms) {
  CriticalSectionScoped cs(crit_sect_);
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(int min_playout_delay_ms) {
  CriticalSectionScoped cs(crit_sect_);
  min_playout_delay_ms_ = min_playout_delay_ms;
}

int VCMTiming::min_playout_delay() {
  CriticalSectionScoped cs(crit_sect_);
  return min_playout_delay_ms_;
}

void VCMTiming::set_max_playout_delay(int max_playout_delay_ms) {
  CriticalSectionScoped cs(crit_sect_);
  max_playout_delay_ms_ = max_playout_delay_ms;
}

int VCMTiming::max_playout_delay() {
  CriticalSectionScoped cs(crit_sect_);
  return max_playout_delay_ms_;
}

void VCMTiming::SetJitterDelay(int jitter_delay_ms) {
  CriticalSectionScoped cs(crit_sect_);
  if (jitter_delay_ms != jitter_delay_ms_) {
    jitter_delay_ms_ = jitter_delay_ms;
    if (current_delay_ms_ == 0)
      current_delay_ms_ = jitter_delay_ms_;
  }
}

void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
  CriticalSectionScoped cs(crit_sect_);
  const int target_delay_ms = static_cast<int>(TargetDelayInternal());
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target_delay_ms;
  } else if (target_delay_ms != current_delay_ms_) {
    int64_t delay_diff_ms = static_cast<int64_t>(target_delay_ms) - current_delay_ms_;
    // The allowed change, in 32-bit unsigned arithmetic: a timestamp that
    // went backwards gives a large step, not a negative one.
    int64_t max_change_ms = 0;
    if (frame_timestamp < 0x0000ffff && prev_frame_timestamp_ > 0xffff0000) {
      // Wrap.
      max_change_ms = kDelayMaxChangeMsPerS *
                      (frame_timestamp + (static_cast<int64_t>(1) << 32) - prev_frame_timestamp_) / 90000;
    } else {
      max_change_ms = static_cast<uint32_t>(kDelayMaxChangeMsPerS * (frame_timestamp - prev_frame_timestamp_)) /
                      90000u;
    }
    if (max_change_ms <= 0) {
      // Too little stream time has passed: postpone the update.
      return;
    }
    delay_diff_ms = std::max(delay_diff_ms, -max_change_ms);
    delay_diff_ms = std::min(delay_diff_ms, max_change_ms);
    current_delay_ms_ = current_delay_ms_ + static_cast<int32_t>(delay_diff_ms);
  }
  prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  CriticalSectionScoped cs(crit_sect_);
  const uint32_t target_delay_ms = TargetDelayInternal();
  const int64_t delayed_ms =
      actual_decode_time_ms - (render_time_ms - RequiredDecodeTimeMsInternal() - render_delay_ms_);
  if (delayed_ms < 0)
    return;
  if (current_delay_ms_ + delayed_ms <= target_delay_ms)
    current_delay_ms_ += static_cast<int>(delayed_ms);
  else
    current_delay_ms_ = static_cast<int>(target_delay_ms);
}

int32_t VCMTiming::updateDelay(int32_t decode_time_ms, int64_t now_ms) {
  CriticalSectionScoped cs(crit_sect_);
  decode_timer_->AddTiming(decode_time_ms, now_ms);
  last_decode_ms_ = decode_time_ms;
  return 0;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  CriticalSectionScoped cs(crit_sect_);
  ts_extrapolator_->Update(now_ms, time_stamp);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_sect_);
  return RenderTimeMsInternal(frame_timestamp, now_ms);
}

int64_t VCMTiming::RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const {
  if (min_playout_delay_ms_ == 0 && max_playout_delay_ms_ == 0) {
    // Render as soon as possible.
    return now_ms;
  }
  int64_t estimated_complete_time_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  if (estimated_complete_time_ms == -1)
    estimated_complete_time_ms = now_ms;
  const int actual_delay =
      std::min(std::max(current_delay_ms_, min_playout_delay_ms_), max_playout_delay_ms_);
  return estimated_complete_time_ms + actual_delay;
}

int64_t VCMTiming::RequiredDecodeTimeMs() const {
  CriticalSectionScoped cs(crit_sect_);
  return RequiredDecodeTimeMsInternal();
}

int64_t VCMTiming::RequiredDecodeTimeMsInternal() const { return decode_timer_->RequiredDecodeTimeMs(); }

uint32_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_sect_);
  const int64_t max_wait_time_ms = render_time_ms - now_ms - RequiredDecodeTimeMsInternal() - render_delay_ms_;
  if (max_wait_time_ms < 0)
    return 0;
  return static_cast<uint32_t>(max_wait_time_ms);
}

uint32_t VCMTiming::TargetVideoDelay() const {
  CriticalSectionScoped cs(crit_sect_);
  return TargetDelayInternal();
}

uint32_t VCMTiming::TargetDelayInternal() const {
  return static_cast<uint32_t>(std::max<int64_t>(
      min_playout_delay_ms_, jitter_delay_ms_ + RequiredDecodeTimeMsInternal() + render_delay_ms_));
}

int VCMTiming::current_delay() const {
  CriticalSectionScoped cs(crit_sect_);
  return current_delay_ms_;
}

void VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                           int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const {
  CriticalSectionScoped cs(crit_sect_);
  *decode_ms = last_decode_ms_;
  *max_decode_ms = static_cast<int>(RequiredDecodeTimeMsInternal());
  *current_delay_ms = current_delay_ms_;
  *target_delay_ms = static_cast<int>(TargetDelayInternal());
  *jitter_buffer_ms = jitter_delay_ms_;
  *min_playout_delay_ms = min_playout_delay_ms_;
  *render_delay_ms = render_delay_ms_;
}

}  // namespace webrtc
