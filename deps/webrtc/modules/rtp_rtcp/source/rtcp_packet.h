#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "rtc_base/buffer.h"

namespace webrtc {
namespace rtcp {

// One RTCP packet (RFC 3550, 4585, 5104, 3611): built into a buffer, or
// parsed from a CommonHeader. Parsers read no byte past the packet's length
// as its header gives it (itself checked against the datagram).
class RtcpPacket {
 public:
  virtual ~RtcpPacket() {}

  // The whole packet (or compound packet) in one buffer.
  rtc::Buffer Build() const;

  // Writes the packet at |*index| of |packet| (|max_length| bytes); false
  // when it does not fit.
  virtual bool Create(uint8_t* packet, size_t* index, size_t max_length) const = 0;

  // Size of the packet in bytes (a multiple of 4).
  virtual size_t BlockLength() const = 0;

 protected:
  static constexpr size_t kHeaderLength = 4;
  RtcpPacket() {}
  // The 4-byte common header: version 2, count or format, type, length.
  static void CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length,
                           uint8_t* buffer, size_t* pos);
  static void CreateHeader(size_t count_or_format, uint8_t packet_type, size_t block_length,
                           bool padding, uint8_t* buffer, size_t* pos);
};

// Several packets serialised back to back into one datagram.
class CompoundPacket : public RtcpPacket {
 public:
  CompoundPacket() {}
  ~CompoundPacket() override {}

  // The packet must outlive this object.
  void Append(RtcpPacket* packet) { appended_packets_.push_back(packet); }

  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;
  size_t BlockLength() const override;

 private:
  std::vector<RtcpPacket*> appended_packets_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
