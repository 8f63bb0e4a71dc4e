#ifndef MODULES_PACING_PACED_SENDER_H_
#define MODULES_PACING_PACED_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <set>

#include "modules/include/module.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class RtcEventLog;

// Spreads the packets of the send modules over time at a set pacing rate,
// and fills idle time with padding up to a set padding rate. Run it on a
// process thread; packets are handed back to their module (through the
// packet sender, normally the packet router) when their turn comes.
//
// Queue order: priority, then retransmissions before first sends, then the
// order of insertion. A queue that would take more than kMaxQueueLengthMs to
// drain at the pacing rate is drained faster, so no packet waits longer.
class PacedSender : public Module, public RtpPacketSender {
 public:
  class PacketSender {
   public:
    // False: the packet could not be sent now; it is tried again later.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                  bool retransmission, const PacedPacketInfo& pacing_info) = 0;
    // Returns the bytes actually sent.
    virtual size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) = 0;

   protected:
    virtual ~PacketSender() {}
  };

  static constexpr int64_t kMaxQueueLengthMs = 2000;
  // How often Process() wants to run.
  static constexpr int64_t kProcessIntervalMs = 5;

  // |event_log| is not used and may be nullptr.
  PacedSender(const Clock* clock, PacketSender* packet_sender, RtcEventLog* event_log);
  ~PacedSender() override;

  // Media leave at |pacing_rate_bps| on average; while the queue is empty
  // (and once media have been sent) padding is asked for up to
  // |padding_rate_bps|.
  void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps);
  uint32_t PacingRateBps() const;

  // Nothing leaves while paused; packets are still queued.
  void Pause();
  void Resume();

  // RtpPacketSender.
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                    size_t bytes, bool retransmission) override;

  // Time the queued bytes take at the pacing rate.
  int64_t ExpectedQueueTimeMs() const;
  size_t QueueSizePackets() const;
  size_t QueueSizeBytes() const;
  // Age of the oldest queued packet (0 when empty).
  int64_t OldestPacketWaitTimeMs() const;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

 private:
  struct Packet {
    int priority;
    bool retransmission;
    uint64_t order;
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
    int64_t enqueue_time_ms;
    size_t bytes;
    bool operator<(const Packet& other) const;
  };

  // Adds |delta_ms| worth of rate to a budget that does not carry unused
  // time forward (so an idle pacer does not burst), capped at half a second.
  static void AddBudget(int64_t* budget_bytes, uint32_t rate_bps, int64_t delta_ms);
  uint32_t EffectiveRateLocked(int64_t now_ms) const;

  const Clock* const clock_;
  PacketSender* const packet_sender_;

  mutable std::mutex mu_;
  std::set<Packet> queue_;
  size_t queue_bytes_ = 0;
  uint64_t next_order_ = 0;
  uint32_t pacing_rate_bps_ = 0;
  uint32_t padding_rate_bps_ = 0;
  int64_t media_budget_ = 0;
  int64_t padding_budget_ = 0;
  int64_t last_process_ms_;
  bool paused_ = false;
  bool media_sent_ = false;
};

}  // namespace webrtc

#endif  // MODULES_PACING_PACED_SENDER_H_
