#ifndef MODULES_PACING_PACKET_ROUTER_H_
#define MODULES_PACING_PACKET_ROUTER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "modules/pacing/paced_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class RtpRtcp;

// Hands the pacer's packets back to the send module that owns their SSRC,
// asks the modules for padding, and numbers packets for transport-wide
// congestion control.
class PacketRouter : public PacedSender::PacketSender, public TransportSequenceNumberAllocator {
 public:
  PacketRouter();
  ~PacketRouter() override;

  // |remb_candidate|: the module may carry this side's REMB.
  void AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate);
  // When this returns the module is no longer called.
  void RemoveSendRtpModule(RtpRtcp* rtp_module);
  // The module that carries REMB: the first candidate added, or nullptr.
  RtpRtcp* RembModule() const;

  // PacedSender::PacketSender. A packet whose SSRC no module sends any more
  // is dropped (true: do not try again).
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms, bool retransmission,
                        const PacedPacketInfo& pacing_info) override;
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) override;

  // TransportSequenceNumberAllocator: 16-bit, wrapping; the first is 1.
  uint16_t AllocateSequenceNumber() override;
  void SetTransportWideSequenceNumber(uint16_t sequence_number);

 private:
  struct Entry {
    RtpRtcp* module;
    bool remb_candidate;
  };
  // Held while a module is called, so removal waits for a call in progress.
  mutable std::mutex mu_;
  std::vector<Entry> modules_;
  std::atomic<uint16_t> transport_seq_{0};
};

}  // namespace webrtc

#endif  // MODULES_PACING_PACKET_ROUTER_H_
