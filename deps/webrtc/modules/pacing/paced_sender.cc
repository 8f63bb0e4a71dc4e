/*
 * Queues packets in an ordered set and releases them at a set rate by means of byte budgets.
 * InsertPacket() fills the queue; Process() earns budget for the time since its last run, hands
 * packets to the packet sender until the budget is spent, and once the queue is empty may ask for
 * padding with what is left. One mutex guards the queue, rates and budgets, but it is released
 * around calls to the packet sender, so the state is read again after them.
 */
#include "modules/pacing/paced_sender.h"

#include <algorithm>

#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
// A budget holds at most this much time at its rate.
const int64_t kBudgetWindowMs = 500;
// A late process run does not earn more than this.
const int64_t kMaxElapsedMs = 30;
}  // namespace

bool PacedSender::Packet::operator<(const Packet& other) const {
  if (priority != other.priority)
    return priority < other.priority;
  if (retransmission != other.retransmission)
    return retransmission;
  // The order value is unique per insertion, so two queued packets never compare equal and the set
  // also keeps a second packet with the same SSRC and sequence number.
  return order < other.order;
}

PacedSender::PacedSender(const Clock* clock, PacketSender* packet_sender, RtcEventLog* /*event_log*/)
    : clock_(clock), packet_sender_(packet_sender), last_process_ms_(clock->TimeInMilliseconds()) {}

PacedSender::~PacedSender() = default;

void PacedSender::SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) {
  std::lock_guard<std::mutex> lock(mu_);
  pacing_rate_bps_ = pacing_rate_bps;
  padding_rate_bps_ = padding_rate_bps;
  // Bits per second times milliseconds over 8000 gives bytes: at 1,000,000 bit/s the cap is
  // 62,500. Clamping on both sides keeps debt run up at a high rate from holding the queue for
  // long after the rate drops.
  const int64_t media_cap = static_cast<int64_t>(pacing_rate_bps) * kBudgetWindowMs / 8000;
  media_budget_ = std::max(-media_cap, std::min(media_cap, media_budget_));
  const int64_t padding_cap = static_cast<int64_t>(padding_rate_bps) * kBudgetWindowMs / 8000;
  padding_budget_ = std::max(-padding_cap, std::min(padding_cap, padding_budget_));
}

uint32_t PacedSender::PacingRateBps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pacing_rate_bps_;
}

void PacedSender::Pause() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = true;
}

void PacedSender::Resume() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = false;
}

void PacedSender::InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                               int64_t capture_time_ms, size_t bytes, bool retransmission) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (capture_time_ms < 0)
    capture_time_ms = now_ms;
  queue_.insert(Packet{static_cast<int>(priority), retransmission, next_order_++, ssrc, sequence_number,
                       capture_time_ms, now_ms, bytes});
  queue_bytes_ += bytes;
}

int64_t PacedSender::ExpectedQueueTimeMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A zero rate cannot be divided by, so a waiting queue reports the limit. Otherwise the
  // configured rate counts, not the raised one, and the result may exceed the limit: 40,000 bytes
  // at 100,000 bit/s give 3200 ms.
  if (pacing_rate_bps_ == 0)
    return queue_.empty() ? 0 : kMaxQueueLengthMs;
  return static_cast<int64_t>(queue_bytes_) * 8000 / pacing_rate_bps_;
}

size_t PacedSender::QueueSizePackets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

size_t PacedSender::QueueSizeBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_bytes_;
}

int64_t PacedSender::OldestPacketWaitTimeMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.empty())
    return 0;
  // The set is sorted by priority first, so its front need not be the oldest packet and the whole
  // queue is scanned.
  int64_t oldest = INT64_MAX;
  for (const Packet& p : queue_)
    oldest = std::min(oldest, p.enqueue_time_ms);
  return clock_->TimeInMilliseconds() - oldest;
}

int64_t PacedSender::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::max<int64_t>(0, last_process_ms_ + kProcessIntervalMs - clock_->TimeInMilliseconds());
}

void PacedSender::AddBudget(int64_t* budget_bytes, uint32_t rate_bps, int64_t delta_ms) {
  // At 1,000,000 bit/s a 5 ms run earns 625 bytes. Sending 1200 bytes leaves -575; the next run
  // brings that to 50, enough to let another such packet out, and the run after it reaches only
  // -525 and sends nothing.
  const int64_t earned = static_cast<int64_t>(rate_bps) * delta_ms / 8000;
  const int64_t cap = static_cast<int64_t>(rate_bps) * kBudgetWindowMs / 8000;
  // Debt is paid off; unused budget is not saved beyond this run.
  if (*budget_bytes < 0)
    *budget_bytes = std::min(*budget_bytes + earned, cap);
  else
    *budget_bytes = std::min(earned, cap);
}

uint32_t PacedSender::EffectiveRateLocked(int64_t now_ms) const {
  uint32_t rate = pacing_rate_bps_;
  if (queue_.empty())
    return rate;
  // Drain a long queue within the time its oldest packet has left.
  int64_t oldest = INT64_MAX;
  for (const Packet& p : queue_)
    oldest = std::min(oldest, p.enqueue_time_ms);
  // Kept at 1 or more so that an overdue packet gives a very high rate instead of a division by
  // zero. With 500,000 bytes queued and the oldest waiting 1000 ms, 1000 ms are left and 4,000,000
  // bit/s are needed.
  const int64_t left_ms = std::max<int64_t>(1, kMaxQueueLengthMs - (now_ms - oldest));
  const uint64_t needed = static_cast<uint64_t>(queue_bytes_) * 8000 / left_ms;
  if (needed > rate)
    rate = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
  return rate;
}

void PacedSender::Process() {
  bool send_padding = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    // A clock that steps back earns nothing. The time stamp below moves on even while paused, so a
    // pause is not credited after Resume().
    const int64_t elapsed = std::min(std::max<int64_t>(0, now_ms - last_process_ms_), kMaxElapsedMs);
    last_process_ms_ = now_ms;
    if (paused_)
      return;
    AddBudget(&media_budget_, EffectiveRateLocked(now_ms), elapsed);
    AddBudget(&padding_budget_, padding_rate_bps_, elapsed);
  }
  const PacedPacketInfo pacing_info;
  // The packet is taken off the queue before it is handed out, and the lock
  // is not held while the module sends: the module's transport may take
  // locks of its own.
  while (true) {
    Packet packet;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (paused_ || queue_.empty())
        break;
      // Any positive budget lets a whole packet out, and the excess becomes debt. Returning here
      // also skips padding, as media are still waiting.
      if (media_budget_ <= 0)
        return;
      packet = *queue_.begin();
      queue_.erase(queue_.begin());
      queue_bytes_ -= packet.bytes;
    }
    const bool sent = packet_sender_->TimeToSendPacket(packet.ssrc, packet.sequence_number, packet.capture_time_ms,
                                                       packet.retransmission, pacing_info);
    std::lock_guard<std::mutex> lock(mu_);
    if (!sent) {
      // The packet keeps its order value and so returns to its former place, with no budget
      // charged. Ending the run avoids retrying it at once in a tight loop.
      queue_.insert(packet);
      queue_bytes_ += packet.bytes;
      return;
    }
    media_sent_ = true;
    media_budget_ -= static_cast<int64_t>(packet.bytes);
    // Media use up the padding budget too, so padding tops the stream up towards the padding rate
    // instead of coming on top of it.
    padding_budget_ -= static_cast<int64_t>(packet.bytes);
  }
  size_t padding_bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Pause() or InsertPacket() may have run while the lock was free, so both conditions are
    // tested again.
    send_padding = !paused_ && queue_.empty() && media_sent_ && padding_budget_ > 0 && media_budget_ > 0;
    if (send_padding)
      padding_bytes = static_cast<size_t>(std::min(padding_budget_, media_budget_));
  }
  if (!send_padding)
    return;
  const size_t sent = packet_sender_->TimeToSendPadding(padding_bytes, pacing_info);
  std::lock_guard<std::mutex> lock(mu_);
  media_budget_ -= static_cast<int64_t>(sent);
  padding_budget_ -= static_cast<int64_t>(sent);
}

}  // namespace webrtc
