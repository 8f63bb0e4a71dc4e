#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// Parses the header of received RTP packets into an RTPHeader, with the
// header extensions registered on it.
class RtpHeaderParser {
 public:
  static RtpHeaderParser* Create();
  virtual ~RtpHeaderParser() {}

  // True when the datagram looks like RTCP (RFC 5761 demultiplexing:
  // version 2 and a packet type of 192..223).
  static bool IsRtcp(const uint8_t* packet, size_t length);

  // Parses the header of the RTP packet |packet| of |length| bytes into
  // |header|. False for anything that is not a whole RTP packet.
  virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const = 0;

  // Registers an RTP header extension and binds it to |id| (1..14).
  virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;

  // De-registers an RTP header extension.
  virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
