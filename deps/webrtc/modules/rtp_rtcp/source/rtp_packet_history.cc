#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

size_t RtpPacketHistory::Find(uint16_t seq) const {
  if (size_ == 0)
    return size_;
  const uint16_t back = static_cast<uint16_t>(At(size_ - 1).seq - seq);
  if (back < size_ && At(size_ - 1 - back).seq == seq)
    return size_ - 1 - back;
  if (breaks_ == 0)
    return size_;
  for (size_t i = size_; i-- > 0;) {
    if (At(i).seq == seq)
      return i;
  }
  return size_;
}

void RtpPacketHistory::DropOldest() {
  if (size_ > 1 && At(1).seq != static_cast<uint16_t>(At(0).seq + 1))
    --breaks_;
  head_ = (head_ + 1) % ring_.size();
  --size_;
}

// Rare (a number sent again while still held): the newer slots move down
// one, keeping their buffers; the oldest stays where it is.
void RtpPacketHistory::Remove(size_t i) {
  for (size_t k = i; k + 1 < size_; ++k) {
    At(k).bytes.swap(At(k + 1).bytes);
    At(k).seq = At(k + 1).seq;
  }
  --size_;
  breaks_ = 0;
  for (size_t k = 1; k < size_; ++k) {
    if (At(k).seq != static_cast<uint16_t>(At(k - 1).seq + 1))
      ++breaks_;
  }
}

void RtpPacketHistory::Put(uint16_t seq, const uint8_t* packet, size_t size) {
  const size_t held = Find(seq);
  if (held < size_)
    Remove(held);
  if (size_ == capacity_)
    DropOldest();
  // The ring grows until it has all its slots; the oldest only moves on
  // after that, so the new slot is the next one.
  if (size_ == ring_.size())
    ring_.emplace_back();
  if (size_ > 0 && At(size_ - 1).seq != static_cast<uint16_t>(seq - 1))
    ++breaks_;
  Slot& slot = At(size_++);
  slot.seq = seq;
  slot.bytes.assign(packet, packet + size);
}

const std::vector<uint8_t>* RtpPacketHistory::Get(uint16_t seq) const {
  const size_t i = Find(seq);
  return i < size_ ? &At(i).bytes : nullptr;
}

void RtpPacketHistory::Clear() {
  head_ = 0;
  size_ = 0;
  breaks_ = 0;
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
