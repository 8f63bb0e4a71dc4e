#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {

// The latest packets sent on one SSRC, by sequence number, for answering
// NACKs. A sequence number sent again replaces the older packet (and counts
// as the newest). The packets live in a ring of |capacity| buffers that are
// reused, so storing one costs a copy and no allocation once the ring has
// gone round.
class RtpPacketHistory {
 public:
  explicit RtpPacketHistory(size_t capacity = 1024) : capacity_(capacity == 0 ? 1 : capacity) {}

  void Put(uint16_t seq, const uint8_t* packet, size_t size);
  // Null when the packet is no longer (or never was) held.
  const std::vector<uint8_t>* Get(uint16_t seq) const;
  size_t size() const { return size_; }
  void Clear();

  // An RFC 4588 retransmission of |original| (a whole RTP packet): its
  // header and CSRCs, extensions dropped, on |rtx_ssrc| with |rtx_pt| and
  // |rtx_seq|, the original sequence number in front of the payload, the
  // padding left out. Empty when |original| does not parse.
  static std::vector<uint8_t> BuildRtx(const std::vector<uint8_t>& original, uint32_t rtx_ssrc, uint8_t rtx_pt,
                                       uint16_t rtx_seq);

 private:
  struct Slot {
    uint16_t seq = 0;
    std::vector<uint8_t> bytes;
  };
  // The slot |i| packets after the oldest.
  Slot& At(size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Slot& At(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  // Where |seq| is held, or size_.
  size_t Find(uint16_t seq) const;
  void DropOldest();
  void Remove(size_t i);

  size_t capacity_;
  std::vector<Slot> ring_;  // grows to |capacity_| slots
  size_t head_ = 0;         // the oldest
  size_t size_ = 0;
  // Neighbours (oldest to newest) whose numbers do not follow on; while
  // there are none, a number's place is its distance from the newest.
  size_t breaks_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
