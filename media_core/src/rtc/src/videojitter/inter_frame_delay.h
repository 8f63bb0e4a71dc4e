#ifndef YALO_RTC_VIDEOJITTER_INTER_FRAME_DELAY_H_
#define YALO_RTC_VIDEOJITTER_INTER_FRAME_DELAY_H_

#include <stdint.h>

namespace webrtc {

// The delay of a frame relative to the previous one: the difference of their
// arrival times minus the difference of their 90 kHz timestamps.
class VCMInterFrameDelay {
 public:
  explicit VCMInterFrameDelay(int64_t current_wall_clock);
  void Reset(int64_t current_wall_clock);
  // False for a reordered frame (nothing is stored then).
  bool CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock);

 private:
  void CheckForWrapArounds(uint32_t timestamp);

  int64_t zero_wall_clock_;
  int32_t wrap_arounds_;
  uint32_t prev_timestamp_;
  int64_t prev_wall_clock_;
  int64_t d_time_stamp_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_INTER_FRAME_DELAY_H_
