#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

namespace webrtc {

// The latest packets sent on one SSRC, by sequence number, for answering
// NACKs. A sequence number sent again replaces the older packet.
class RtpPacketHistory {
 public:
  explicit RtpPacketHistory(size_t capacity = 1024) : capacity_(capacity == 0 ? 1 : capacity) {}

  void Put(uint16_t seq, const uint8_t* packet, size_t size);
  // Null when the packet is no longer (or never was) held.
  const std::vector<uint8_t>* Get(uint16_t seq) const;
  size_t size() const { return packets_.size(); }
  void Clear();

  // An RFC 4588 retransmission of |original| (a whole RTP packet): its
  // header and CSRCs, extensions dropped, on |rtx_ssrc| with |rtx_pt| and
  // |rtx_seq|, the original sequence number in front of the payload, the
  // padding left out. Empty when |original| does not parse.
  static std::vector<uint8_t> BuildRtx(const std::vector<uint8_t>& original, uint32_t rtx_ssrc, uint8_t rtx_pt,
                                       uint16_t rtx_seq);

 private:
  size_t capacity_;
  std::map<uint16_t, std::vector<uint8_t>> packets_;
  std::deque<uint16_t> order_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
