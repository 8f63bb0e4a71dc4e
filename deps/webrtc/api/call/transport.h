#ifndef API_CALL_TRANSPORT_H_
#define API_CALL_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// Per-packet options handed to the transport with an RTP packet.
struct PacketOptions {
  // The transport-wide sequence number of the packet, or -1 when it carries
  // none.
  int packet_id = -1;
};

// Where RTP/RTCP modules put their outgoing packets.
class Transport {
 public:
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~Transport() {}
};

}  // namespace webrtc

#endif  // API_CALL_TRANSPORT_H_
