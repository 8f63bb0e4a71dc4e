#ifndef YALO_RTC_VIDEOJITTER_TIMING_H_
#define YALO_RTC_VIDEOJITTER_TIMING_H_

#include <stdint.h>

#include <memory>
#include <queue>

#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/critical_section_wrapper.h"
#include "system_wrappers/include/timestamp_extrapolator.h"
#include "videojitter/percentile_filter.h"

namespace webrtc {

// The 95th percentile of the decode times of the last 10 seconds.
class VCMDecodeTimer {
 public:
  VCMDecodeTimer();
  void AddTiming(int64_t new_decode_time_ms, int64_t now_ms);
  // 0 while no sample has been taken.
  int64_t RequiredDecodeTimeMs() const;

 private:
  struct Sample {
    Sample(int64_t decode_time, int64_t sample_time)
        : decode_time_ms(decode_time), sample_time_ms(sample_time) {}
    int64_t decode_time_ms;
    int64_t sample_time_ms;
  };
  int ignored_sample_count_;
  std::queue<Sample> history_;
  PercentileFilter<int64_t> filter_;
};

// Turns RTP timestamps into render times and keeps the receive delay: a
// current delay that moves towards the target delay by at most 100 ms per
// second of stream time.
class VCMTiming {
 public:
  explicit VCMTiming(Clock* clock);
  virtual ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  void Reset();
  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  void set_max_playout_delay(int max_playout_delay_ms);
  int min_playout_delay();
  int max_playout_delay();
  void SetJitterDelay(int required_delay_ms);
  void UpdateCurrentDelay(uint32_t frame_timestamp);
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  int32_t updateDelay(int32_t decode_time_ms, int64_t now_ms);
  void IncomingTimestamp(uint32_t time_stamp, int64_t last_packet_time_ms);
  virtual int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  virtual uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  int64_t RequiredDecodeTimeMs() const;
  uint32_t TargetVideoDelay() const;
  int current_delay() const;
  void GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                  int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const;

 private:
  int64_t RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const;
  int64_t RequiredDecodeTimeMsInternal() const;
  uint32_t TargetDelayInternal() const;

  CriticalSectionWrapper* crit_sect_;
  Clock* const clock_;
  std::unique_ptr<TimestampExtrapolator> ts_extrapolator_;
  std::unique_ptr<VCMDecodeTimer> decode_timer_;
  int render_delay_ms_;
  int min_playout_delay_ms_;
  int max_playout_delay_ms_;
  int jitter_delay_ms_;
  int current_delay_ms_;
  int last_decode_ms_;
  uint32_t prev_frame_timestamp_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_TIMING_H_
