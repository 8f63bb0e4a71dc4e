/*
 * Connects the pacer to the RTP modules: packets are routed by SSRC, and padding is requested from
 * the modules in the order they were added. The module list is guarded by a mutex that stays held
 * during calls into a module, while the transport-wide sequence counter is a separate atomic.
 */
#include "modules/pacing/packet_router.h"

#include <algorithm>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"

namespace webrtc {

PacketRouter::PacketRouter() = default;
PacketRouter::~PacketRouter() = default;

void PacketRouter::AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate) {
  if (rtp_module == nullptr)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : modules_)
    if (e.module == rtp_module)
      return;
  modules_.push_back(Entry{rtp_module, remb_candidate});
}

// Must not be called from inside a module's send call on the same thread, because the mutex held
// there is not recursive.
void PacketRouter::RemoveSendRtpModule(RtpRtcp* rtp_module) {
  std::lock_guard<std::mutex> lock(mu_);
  modules_.erase(std::remove_if(modules_.begin(), modules_.end(),
                                [rtp_module](const Entry& e) { return e.module == rtp_module; }),
                 modules_.end());
}

RtpRtcp* PacketRouter::RembModule() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : modules_)
    if (e.remb_candidate)
      return e.module;
  return nullptr;
}

bool PacketRouter::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                    bool retransmission, const PacedPacketInfo& pacing_info) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : modules_) {
    if (e.module->SSRC() != ssrc)
      continue;
    if (!e.module->SendingMedia())
      return true;
    // A false result travels back to the pacer, which queues the packet again.
    return e.module->TimeToSendPacket(ssrc, sequence_number, capture_time_ms, retransmission, pacing_info);
  }
  return true;
}

size_t PacketRouter::TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t sent = 0;
  for (const Entry& e : modules_) {
    // This check also keeps the subtraction below from wrapping if a module sends more than asked.
    // For 500 bytes, a first module sending 300 leaves 200 for the next.
    if (sent >= bytes)
      break;
    if (e.module->SendingMedia())
      sent += e.module->TimeToSendPadding(bytes - sent, pacing_info);
  }
  return sent;
}

uint16_t PacketRouter::AllocateSequenceNumber() {
  // The addition is done in int, so the cast wraps it: after 65535 comes 0.
  return static_cast<uint16_t>(transport_seq_.fetch_add(1) + 1);
}

void PacketRouter::SetTransportWideSequenceNumber(uint16_t sequence_number) {
  // The next number handed out follows |sequence_number|.
  transport_seq_.store(sequence_number);
}

}  // namespace webrtc
