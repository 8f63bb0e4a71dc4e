/*
 * Measures how much later or earlier a frame arrived than its RTP timestamp predicts, comparing it
 * with the last accepted frame and allowing for 32-bit timestamp wrap.
 */
#include "videojitter/inter_frame_delay.h"

namespace webrtc {

VCMInterFrameDelay::VCMInterFrameDelay(int64_t current_wall_clock) { Reset(current_wall_clock); }

void VCMInterFrameDelay::Reset(int64_t current_wall_clock) {
  zero_wall_clock_ = current_wall_clock;
  wrap_arounds_ = 0;
  prev_wall_clock_ = 0;
  prev_timestamp_ = 0;
  d_time_stamp_ = 0;
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock) {
  // Zero marks that no frame has been seen since Reset, so the first one only sets the reference.
  if (prev_wall_clock_ == 0) {
    prev_wall_clock_ = current_wall_clock;
    prev_timestamp_ = timestamp;
    *delay = 0;
    return true;
  }
  const int32_t prev_wrap_arounds = wrap_arounds_;
  CheckForWrapArounds(timestamp);
  const int32_t wrap_arounds_since_prev = wrap_arounds_ - prev_wrap_arounds;
  // An older frame is refused and the reference kept, so the next frame is still measured against
  // the newest one.
  if ((wrap_arounds_since_prev == 0 && timestamp < prev_timestamp_) || wrap_arounds_since_prev < 0) {
    *delay = 0;
    return false;
  }
  // Ticks to rounded milliseconds: 3000 / 90 + 0.5 gives 33, so an arrival gap of 40 ms yields a
  // delay of 7.
  d_time_stamp_ = static_cast<int64_t>(
      (timestamp + wrap_arounds_since_prev * (static_cast<int64_t>(1) << 32) - prev_timestamp_) / 90.0 + 0.5);
  *delay = static_cast<int64_t>(current_wall_clock - prev_wall_clock_ - d_time_stamp_);
  prev_timestamp_ = timestamp;
  prev_wall_clock_ = current_wall_clock;
  return true;
}

void VCMInterFrameDelay::CheckForWrapArounds(uint32_t timestamp) {
  if (timestamp < prev_timestamp_) {
    // Smaller as a number yet ahead modulo 2^32: from 4294967000 to 704 is 1000 ticks forward.
    if (static_cast<int32_t>(timestamp - prev_timestamp_) > 0)
      ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) {
    --wrap_arounds_;
  }
}

}  // namespace webrtc
