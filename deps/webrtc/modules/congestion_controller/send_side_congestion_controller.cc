#include "modules/congestion_controller/include/send_side_congestion_controller.h"

#include <algorithm>

#include "modules/pacing/paced_sender.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "rtc_base/asyncpacketsocket.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace webrtc_cc {

namespace {
const uint32_t kDefaultMinBitrateBps = 10000;
const uint32_t kDefaultMaxBitrateBps = 1000000000;
// Loss fractions (1/256) that bound the "hold" region.
const int kLowLossFraction = 5;    // 2 %
const int kHighLossFraction = 26;  // 10 %
const int64_t kIncreaseIntervalMs = 500;
const int64_t kDecreaseIntervalMs = 300;
// Without a receiver report for this long the loss-based rate stays where it is.
const int64_t kLossReportTimeoutMs = 6000;
// Sent packets not acknowledged within this time are forgotten.
const int64_t kSentHistoryMs = 10000;
// Delay-based part.
const int64_t kDelayBaselineWindowMs = 5000;
const int64_t kAckedRateWindowMs = 500;
const double kOveruseQueueMs = 50.0;
const double kQueueSmoothing = 0.1;
}  // namespace

class SendSideCongestionController::BandwidthObserver : public RtcpBandwidthObserver {
 public:
  explicit BandwidthObserver(SendSideCongestionController* owner) : owner_(owner) {}
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override { owner_->OnReceivedEstimatedBitrate(bitrate); }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt, int64_t now_ms) override {
    owner_->OnReceivedRtcpReceiverReport(report_blocks, rtt, now_ms);
  }

 private:
  SendSideCongestionController* const owner_;
};

SendSideCongestionController::SendSideCongestionController(const Clock* clock, Observer* observer,
                                                           PacedSender* pacer, int start_bitrate_bps,
                                                           int min_bitrate_bps, int max_bitrate_bps,
                                                           RtcEventLog* /*event_log*/)
    : clock_(clock),
      pacer_(pacer),
      bandwidth_observer_(new BandwidthObserver(this)),
      min_bps_(min_bitrate_bps > 0 ? static_cast<uint32_t>(min_bitrate_bps) : kDefaultMinBitrateBps),
      max_bps_(max_bitrate_bps > 0 ? static_cast<uint32_t>(max_bitrate_bps) : kDefaultMaxBitrateBps),
      loss_based_bps_(0),
      last_process_ms_(clock->TimeInMilliseconds()) {
  if (max_bps_ < min_bps_)
    max_bps_ = min_bps_;
  loss_based_bps_ = std::min(max_bps_, std::max(min_bps_, start_bitrate_bps > 0
                                                             ? static_cast<uint32_t>(start_bitrate_bps)
                                                             : min_bps_));
  if (observer)
    observers_.push_back(observer);
}

SendSideCongestionController::~SendSideCongestionController() = default;

void SendSideCongestionController::RegisterNetworkObserver(Observer* observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
  reported_ = false;  // the newcomer hears the current estimate
}

void SendSideCongestionController::DeRegisterNetworkObserver(Observer* observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void SendSideCongestionController::SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps,
                                                  int max_bitrate_bps) {
  std::lock_guard<std::mutex> lock(mu_);
  if (min_bitrate_bps > 0)
    min_bps_ = static_cast<uint32_t>(min_bitrate_bps);
  if (max_bitrate_bps > 0)
    max_bps_ = static_cast<uint32_t>(max_bitrate_bps);
  if (max_bps_ < min_bps_)
    max_bps_ = min_bps_;
  if (start_bitrate_bps > 0) {
    loss_based_bps_ = static_cast<uint32_t>(start_bitrate_bps);
    delay_based_bps_ = 0;
  }
  loss_based_bps_ = std::min(max_bps_, std::max(min_bps_, loss_based_bps_));
}

void SendSideCongestionController::EnablePeriodicAlrProbing(bool enable) {
  std::lock_guard<std::mutex> lock(mu_);
  alr_probing_ = enable;
}

bool SendSideCongestionController::PeriodicAlrProbingEnabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return alr_probing_;
}

RtcpBandwidthObserver* SendSideCongestionController::GetBandwidthObserver() {
  return bandwidth_observer_.get();
}

uint32_t SendSideCongestionController::EstimateBps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return TargetLocked();
}

uint8_t SendSideCongestionController::FractionLoss() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fraction_loss_;
}

uint32_t SendSideCongestionController::TargetLocked() const {
  uint32_t target = loss_based_bps_;
  if (remb_bps_ > 0)
    target = std::min(target, remb_bps_);
  if (delay_based_bps_ > 0)
    target = std::min(target, delay_based_bps_);
  return std::min(max_bps_, std::max(min_bps_, target));
}

void SendSideCongestionController::OnReceivedEstimatedBitrate(uint32_t bitrate) {
  if (bitrate == 0)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  remb_bps_ = bitrate;
}

void SendSideCongestionController::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt,
                                                                 int64_t now_ms) {
  if (report_blocks.empty())
    return;
  std::lock_guard<std::mutex> lock(mu_);
  if (rtt > 0)
    rtt_ms_ = rtt;
  // Loss over the packets each block covers since its previous report.
  int64_t expected_total = 0;
  int64_t lost_total = 0;
  int fraction_sum = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    fraction_sum += block.fractionLost;
    auto it = last_extended_seq_.find(block.sourceSSRC);
    if (it != last_extended_seq_.end()) {
      const int64_t expected = static_cast<int64_t>(block.extendedHighSeqNum) - it->second;
      if (expected > 0) {
        expected_total += expected;
        lost_total += expected * block.fractionLost;
      }
    }
    last_extended_seq_[block.sourceSSRC] = block.extendedHighSeqNum;
  }
  if (expected_total > 0)
    fraction_loss_ = static_cast<uint8_t>(std::min<int64_t>(255, lost_total / expected_total));
  else
    fraction_loss_ = static_cast<uint8_t>(fraction_sum / static_cast<int>(report_blocks.size()));
  has_loss_report_ = true;
  decreased_since_report_ = false;
  last_loss_report_ms_ = now_ms > 0 ? now_ms : clock_->TimeInMilliseconds();
  UpdateLossBasedLocked(clock_->TimeInMilliseconds());
}

void SendSideCongestionController::UpdateLossBasedLocked(int64_t now_ms) {
  if (!has_loss_report_ || now_ms - last_loss_report_ms_ > kLossReportTimeoutMs)
    return;
  if (fraction_loss_ <= kLowLossFraction) {
    if (last_increase_ms_ >= 0 && now_ms - last_increase_ms_ < kIncreaseIntervalMs)
      return;
    last_increase_ms_ = now_ms;
    const uint64_t increased = static_cast<uint64_t>(loss_based_bps_ * 1.08 + 0.5) + 1000;
    loss_based_bps_ = static_cast<uint32_t>(std::min<uint64_t>(increased, max_bps_));
  } else if (fraction_loss_ > kHighLossFraction) {
    if (decreased_since_report_)
      return;
    if (last_decrease_ms_ >= 0 && now_ms - last_decrease_ms_ < kDecreaseIntervalMs + rtt_ms_)
      return;
    last_decrease_ms_ = now_ms;
    decreased_since_report_ = true;
    loss_based_bps_ = static_cast<uint32_t>(loss_based_bps_ * (512.0 - fraction_loss_) / 512.0);
    // A cut delays the next increase by a full interval.
    last_increase_ms_ = now_ms;
  }
  loss_based_bps_ = std::min(max_bps_, std::max(min_bps_, loss_based_bps_));
}

void SendSideCongestionController::OnSentPacket(const rtc::SentPacket& sent_packet) {
  if (sent_packet.packet_id < 0)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sent_.find(static_cast<uint16_t>(sent_packet.packet_id));
  if (it != sent_.end())
    it->second.send_time_ms = sent_packet.send_time_ms;
}

void SendSideCongestionController::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  if (avg_rtt_ms <= 0)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  rtt_ms_ = avg_rtt_ms;
}

void SendSideCongestionController::AddPacket(uint32_t /*ssrc*/, uint16_t sequence_number, size_t length,
                                             const PacedPacketInfo& /*pacing_info*/) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  sent_[sequence_number] = SentInfo{length, now_ms, -1};
  // Forget what was never acknowledged (the map is keyed by 16-bit numbers,
  // so it must not hold a whole cycle).
  for (auto it = sent_.begin(); it != sent_.end();) {
    if (now_ms - it->second.add_time_ms > kSentHistoryMs)
      it = sent_.erase(it);
    else
      ++it;
  }
}

void SendSideCongestionController::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  int64_t arrival_us = feedback.GetBaseTimeUs();
  bool any = false;
  for (const rtcp::TransportFeedback::ReceivedPacket& p : feedback.GetReceivedPackets()) {
    arrival_us += static_cast<int64_t>(p.delta_ticks) * rtcp::TransportFeedback::kDeltaScaleFactor;
    auto it = sent_.find(p.sequence_number);
    if (it == sent_.end() || it->second.send_time_ms < 0)
      continue;
    const int64_t arrival_ms = arrival_us / 1000;
    delays_.push_back(Delay{arrival_ms, arrival_ms - it->second.send_time_ms, it->second.length});
    sent_.erase(it);
    any = true;
  }
  if (!any)
    return;
  const int64_t newest_arrival = delays_.back().arrival_ms;
  while (!delays_.empty() && newest_arrival - delays_.front().arrival_ms > kDelayBaselineWindowMs)
    delays_.pop_front();
  int64_t baseline = INT64_MAX;
  size_t acked_bytes = 0;
  for (const Delay& d : delays_) {
    baseline = std::min(baseline, d.one_way_ms);
    if (newest_arrival - d.arrival_ms <= kAckedRateWindowMs)
      acked_bytes += d.length;
  }
  // Queuing delay of this feedback's packets, smoothed.
  const double queue_ms = static_cast<double>(delays_.back().one_way_ms - baseline);
  smoothed_queue_ms_ = (1.0 - kQueueSmoothing) * smoothed_queue_ms_ + kQueueSmoothing * queue_ms;
  const uint32_t acked_bps = static_cast<uint32_t>(acked_bytes * 8000 / kAckedRateWindowMs);
  const bool overusing = smoothed_queue_ms_ > kOveruseQueueMs && smoothed_queue_ms_ > last_smoothed_queue_ms_;
  last_smoothed_queue_ms_ = smoothed_queue_ms_;
  if (delay_based_bps_ == 0)
    delay_based_bps_ = std::max(loss_based_bps_, min_bps_);
  if (overusing) {
    if (last_delay_update_ms_ < 0 || now_ms - last_delay_update_ms_ >= std::max<int64_t>(200, rtt_ms_)) {
      const uint32_t decreased = static_cast<uint32_t>(acked_bps * 0.85);
      if (decreased > 0)
        delay_based_bps_ = std::min(delay_based_bps_, decreased);
      last_delay_update_ms_ = now_ms;
    }
  } else {
    const int64_t elapsed = last_delay_update_ms_ < 0 ? 0 : std::min<int64_t>(now_ms - last_delay_update_ms_, 1000);
    const double factor = 1.0 + 0.08 * elapsed / 1000.0;
    const uint64_t increased = static_cast<uint64_t>(delay_based_bps_ * factor);
    const uint64_t ceiling = static_cast<uint64_t>(acked_bps) * 3 / 2 + 10000;
    delay_based_bps_ = static_cast<uint32_t>(
        std::max<uint64_t>(delay_based_bps_ > ceiling ? delay_based_bps_ : std::min(increased, ceiling), min_bps_));
    delay_based_bps_ = std::min(delay_based_bps_, max_bps_);
    last_delay_update_ms_ = now_ms;
  }
  delay_based_bps_ = std::max(delay_based_bps_, min_bps_);
}

int64_t SendSideCongestionController::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::max<int64_t>(0, last_process_ms_ + kProcessIntervalMs - clock_->TimeInMilliseconds());
}

void SendSideCongestionController::Process() {
  uint32_t bitrate;
  uint8_t loss;
  int64_t rtt;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    last_process_ms_ = now_ms;
    UpdateLossBasedLocked(now_ms);
    bitrate = TargetLocked();
    loss = fraction_loss_;
    rtt = rtt_ms_;
  }
  // A pacer that cannot keep up: send at the floor until its queue drains.
  if (pacer_ && pacer_->ExpectedQueueTimeMs() > PacedSender::kMaxQueueLengthMs) {
    std::lock_guard<std::mutex> lock(mu_);
    bitrate = min_bps_;
  }
  std::lock_guard<std::mutex> lock(observers_mu_);
  if (reported_ && bitrate == last_reported_bps_ && loss == last_reported_loss_ && rtt == last_reported_rtt_)
    return;
  if (observers_.empty())
    return;
  reported_ = true;
  last_reported_bps_ = bitrate;
  last_reported_loss_ = loss;
  last_reported_rtt_ = rtt;
  for (Observer* observer : observers_)
    observer->OnNetworkChanged(bitrate, loss, rtt, kProbingIntervalMs);
}

}  // namespace webrtc_cc
}  // namespace webrtc
