#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_

#include <vector>

#include "modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

// RFC 7741 packetization of one VP8 frame. Every packet starts with the
// payload descriptor: X, N, S and the partition index, then (when the header
// gives them) the 15-bit picture id, TL0PICIDX, and the temporal index with
// its layer-sync bit and the key index. Each partition of the
// fragmentation header (the whole frame without one) is split into packets
// of nearly equal size; the first packet of a partition has S set and its
// index (indexes above 7 are given as 7).
class RtpPacketizerVp8 : public RtpPacketizer {
 public:
  RtpPacketizerVp8(const RTPVideoHeaderVP8& hdr_info, size_t max_payload_len);
  ~RtpPacketizerVp8() override;

  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  using RtpPacketizer::NextPacket;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  size_t max_payload_length() const override { return max_payload_len_; }

  size_t PacketsLeft() const { return packets_.size() - next_; }
  // Bytes of the payload descriptor in front of every packet's data.
  size_t DescriptorLength() const;

 private:
  struct Packet {
    size_t offset;
    size_t length;
    int partition;
    bool first_in_partition;
  };
  size_t WriteDescriptor(const Packet& packet, uint8_t* buffer) const;

  const RTPVideoHeaderVP8 hdr_;
  const size_t max_payload_len_;
  const uint8_t* payload_ = nullptr;
  std::vector<Packet> packets_;
  size_t next_ = 0;  // the next packet of |packets_| to give
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
