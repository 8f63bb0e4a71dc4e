#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_HEADER_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_HEADER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {
namespace rtcp {

// The common header of one RTCP packet, for walking a compound datagram:
//
//   const uint8_t* p = data; CommonHeader header;
//   while (p < data + size && header.Parse(p, data + size - p)) {
//     ... header.type(), header.payload() ...
//     p = header.NextPacket();
//   }
//
// Parse() fails (and the walk stops) on a packet that is not version 2, is
// shorter than its header, says it is longer than what is left, or has a
// padding count that does not fit its payload.
class CommonHeader {
 public:
  static constexpr size_t kHeaderSizeBytes = 4;

  CommonHeader() {}
  CommonHeader(const CommonHeader&) = default;
  CommonHeader& operator=(const CommonHeader&) = default;

  bool Parse(const uint8_t* buffer, size_t size_bytes);

  uint8_t type() const { return packet_type_; }
  // Depending on the packet type the same 5 bits are the report count or
  // the feedback message type.
  uint8_t count() const { return count_or_format_; }
  uint8_t fmt() const { return count_or_format_; }
  size_t payload_size_bytes() const { return payload_size_; }
  const uint8_t* payload() const { return payload_; }
  size_t packet_size() const { return kHeaderSizeBytes + payload_size_ + padding_size_; }
  // Points right after the end of the packet.
  const uint8_t* NextPacket() const { return payload_ + payload_size_ + padding_size_; }

 private:
  uint8_t packet_type_ = 0;
  uint8_t count_or_format_ = 0;
  uint8_t padding_size_ = 0;
  uint32_t payload_size_ = 0;
  const uint8_t* payload_ = nullptr;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_HEADER_H_
