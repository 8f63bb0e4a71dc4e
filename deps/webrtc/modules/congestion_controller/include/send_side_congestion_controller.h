#ifndef MODULES_CONGESTION_CONTROLLER_INCLUDE_SEND_SIDE_CONGESTION_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_INCLUDE_SEND_SIDE_CONGESTION_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/include/module.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace rtc {
struct SentPacket;
}

namespace webrtc {

class Clock;
class PacedSender;
class RtcEventLog;

// Told the send rate the network is estimated to take.
class NetworkChangedObserver {
 public:
  // |fraction_loss| in 1/256; |probing_interval_ms|: the expected time
  // between rate probes.
  virtual void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                                int64_t probing_interval_ms) = 0;

 protected:
  virtual ~NetworkChangedObserver() {}
};

namespace webrtc_cc {

// Send-side bandwidth estimation for one call. The estimate is the lowest of
//  - a loss-based rate from the receiver reports: up 8 % every half second while the
//    loss stays at or below 2 %, held between 2 % and 10 %, cut by half the
//    loss fraction (at most once per 300 ms plus a round trip) above 10 %;
//  - the peer's REMB, once one has arrived;
//  - a delay-based rate from transport-wide feedback, once that arrives:
//    when the queuing delay grows beyond a threshold, 85 % of the rate the
//    peer acknowledged; otherwise up 8 % a second, never far above what was
//    acknowledged;
// kept between the minimum and the maximum. A pacer queue longer than the
// pacer's limit drops the estimate to the minimum until it drains.
//
// Feed it: GetBandwidthObserver() and the controller itself
// (TransportFeedbackObserver) to the send modules, OnSentPacket() from the
// transport, and run it on a process thread; observers are called from
// Process() when the estimate, the loss or the round trip changes.
class SendSideCongestionController : public CallStatsObserver,
                                     public Module,
                                     public TransportFeedbackObserver {
 public:
  using Observer = NetworkChangedObserver;

  static constexpr int64_t kProcessIntervalMs = 25;
  static constexpr int64_t kProbingIntervalMs = 3000;

  // |observer|, |pacer| and |event_log| may be nullptr.
  SendSideCongestionController(const Clock* clock, Observer* observer, PacedSender* pacer,
                               int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps,
                               RtcEventLog* event_log);
  ~SendSideCongestionController() override;

  // When DeRegisterNetworkObserver returns, the observer is not called again.
  void RegisterNetworkObserver(Observer* observer);
  void DeRegisterNetworkObserver(Observer* observer);

  // Non-positive values keep the current ones; a start value restarts the
  // estimate there.
  void SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps, int max_bitrate_bps);

  // Periodic probing while application-limited. This controller does not
  // probe; the setting is kept for callers that read it back.
  void EnablePeriodicAlrProbing(bool enable);
  bool PeriodicAlrProbingEnabled() const;

  // Receiver reports and REMB from the send modules.
  RtcpBandwidthObserver* GetBandwidthObserver();

  // A packet with a transport-wide sequence number has left.
  void OnSentPacket(const rtc::SentPacket& sent_packet);

  // The current estimate (bit/s) and the last loss fraction (1/256).
  uint32_t EstimateBps() const;
  uint8_t FractionLoss() const;

  // CallStatsObserver.
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;

  // TransportFeedbackObserver.
  void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                 const PacedPacketInfo& pacing_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  class BandwidthObserver;
  struct SentInfo {
    size_t length;
    int64_t add_time_ms;
    int64_t send_time_ms;  // -1 until OnSentPacket
  };

  void OnReceivedEstimatedBitrate(uint32_t bitrate);
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt, int64_t now_ms);
  void UpdateLossBasedLocked(int64_t now_ms);
  uint32_t TargetLocked() const;

  const Clock* const clock_;
  PacedSender* const pacer_;
  const std::unique_ptr<BandwidthObserver> bandwidth_observer_;

  mutable std::mutex mu_;
  uint32_t min_bps_;
  uint32_t max_bps_;
  // Loss-based part.
  uint32_t loss_based_bps_;
  uint8_t fraction_loss_ = 0;
  bool has_loss_report_ = false;
  bool decreased_since_report_ = false;
  int64_t last_loss_report_ms_ = -1;
  int64_t last_increase_ms_ = -1;
  int64_t last_decrease_ms_ = -1;
  std::map<uint32_t, uint32_t> last_extended_seq_;
  // REMB (0: none yet).
  uint32_t remb_bps_ = 0;
  // Delay-based part (0: no feedback yet).
  uint32_t delay_based_bps_ = 0;
  int64_t last_delay_update_ms_ = -1;
  std::map<uint16_t, SentInfo> sent_;  // by transport sequence number
  double last_smoothed_queue_ms_ = 0;
  struct Delay {
    int64_t arrival_ms;
    int64_t one_way_ms;
    size_t length;
  };
  std::deque<Delay> delays_;
  double smoothed_queue_ms_ = 0;
  int64_t rtt_ms_ = 0;
  bool alr_probing_ = false;
  int64_t last_process_ms_;

  // Held while observers are called.
  std::mutex observers_mu_;
  std::vector<Observer*> observers_;
  bool reported_ = false;
  uint32_t last_reported_bps_ = 0;
  uint8_t last_reported_loss_ = 0;
  int64_t last_reported_rtt_ = 0;
};

}  // namespace webrtc_cc
}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_INCLUDE_SEND_SIDE_CONGESTION_CONTROLLER_H_
