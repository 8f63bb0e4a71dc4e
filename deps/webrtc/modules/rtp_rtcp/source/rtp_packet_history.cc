#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

void RtpPacketHistory::Put(uint16_t seq, const uint8_t* packet, size_t size) {
  auto it = packets_.find(seq);
  if (it == packets_.end()) {
    order_.push_back(seq);
  } else {
    // The older copy leaves the order too, so it cannot evict the new one.
    for (auto o = order_.begin(); o != order_.end(); ++o) {
      if (*o == seq) {
        order_.erase(o);
        break;
      }
    }
    order_.push_back(seq);
  }
  packets_[seq].assign(packet, packet + size);
  while (order_.size() > capacity_) {
    packets_.erase(order_.front());
    order_.pop_front();
  }
}

const std::vector<uint8_t>* RtpPacketHistory::Get(uint16_t seq) const {
  auto it = packets_.find(seq);
  return it == packets_.end() ? nullptr : &it->second;
}

void RtpPacketHistory::Clear() {
  packets_.clear();
  order_.clear();
}

std::vector<uint8_t> RtpPacketHistory::BuildRtx(const std::vector<uint8_t>& original, uint32_t rtx_ssrc,
                                                uint8_t rtx_pt, uint16_t rtx_seq) {
  RtpPacket in(nullptr);
  if (!in.Parse(original.data(), original.size())) return {};
  RtpPacket out(nullptr, in.payload_size() + 2 + 12 + 4 * 15);
  out.SetMarker(in.Marker());
  out.SetPayloadType(rtx_pt & 0x7f);
  out.SetSequenceNumber(rtx_seq);
  out.SetTimestamp(in.Timestamp());
  out.SetSsrc(rtx_ssrc);
  out.SetCsrcs(in.Csrcs());
  uint8_t* p = out.AllocatePayload(in.payload_size() + 2);
  if (p == nullptr) return {};
  p[0] = static_cast<uint8_t>(in.SequenceNumber() >> 8);
  p[1] = static_cast<uint8_t>(in.SequenceNumber());
  for (size_t i = 0; i < in.payload_size(); ++i) p[2 + i] = in.payload()[i];
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace webrtc
