#ifndef MODULES_CALL_STATS_CALL_STATS_H_
#define MODULES_CALL_STATS_CALL_STATS_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/include/module.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;

// Collects the round-trip times the RTP/RTCP modules measure and, once a
// second on the process thread, tells its observers the smoothed average and
// the largest recent value.
class CallStats : public Module {
 public:
  static constexpr int64_t kUpdateIntervalMs = 1000;
  // Reports older than this are forgotten.
  static constexpr int64_t kRttTimeoutMs = 1500;

  explicit CallStats(Clock* clock);
  ~CallStats() override;

  // The sink to give the modules (RtpRtcp::Configuration::rtt_stats).
  RtcpRttStats* rtcp_rtt_stats() const;

  // When DeregisterStatsObserver returns, the observer is not called again.
  void RegisterStatsObserver(CallStatsObserver* observer);
  void DeregisterStatsObserver(CallStatsObserver* observer);

  // -1 before the first report.
  int64_t avg_rtt_ms() const;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  class RttSink;
  struct Report {
    int64_t rtt_ms;
    int64_t time_ms;
  };
  void OnRttUpdate(int64_t rtt_ms);

  Clock* const clock_;
  const std::unique_ptr<RttSink> sink_;

  mutable std::mutex mu_;
  std::deque<Report> reports_;
  int64_t avg_rtt_ms_ = -1;
  int64_t max_rtt_ms_ = -1;
  int64_t last_process_ms_;

  // Held while observers are called.
  std::mutex observers_mu_;
  std::vector<CallStatsObserver*> observers_;
};

}  // namespace webrtc

#endif  // MODULES_CALL_STATS_CALL_STATS_H_
