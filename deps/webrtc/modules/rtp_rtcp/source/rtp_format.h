#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/include/module_common_types.h"

namespace webrtc {

class RtpPacketToSend;

// Sizes |frag| for |n| units, every array zeroed. (The package's
// VerifyAndAllocateFragmentationHeader copies from a null pointer on first
// use, so it is not called.)
inline void AllocateFragmentationHeader(RTPFragmentationHeader* frag, size_t n) {
  delete[] frag->fragmentationOffset;
  delete[] frag->fragmentationLength;
  delete[] frag->fragmentationTimeDiff;
  delete[] frag->fragmentationPlType;
  frag->fragmentationVectorSize = static_cast<uint16_t>(n);
  frag->fragmentationOffset = new size_t[n]();
  frag->fragmentationLength = new size_t[n]();
  frag->fragmentationTimeDiff = new uint16_t[n]();
  frag->fragmentationPlType = new uint8_t[n]();
}

// Splits one encoded frame into RTP payloads.
class RtpPacketizer {
 public:
  virtual ~RtpPacketizer() {}

  // The frame and how it divides into units (NAL units for H.264). The data
  // must stay valid until the last packet has been taken.
  virtual void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                              const RTPFragmentationHeader* fragmentation) = 0;

  // Writes the next payload into |buffer| (room for the maximum payload
  // size). False when there is none left.
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
  // The same into |packet|'s payload; the marker bit is set on the last.
  bool NextPacket(RtpPacketToSend* packet, bool* last_packet);

  virtual size_t max_payload_length() const = 0;
};

// Parses one RTP payload.
class RtpDepacketizer {
 public:
  struct ParsedPayload {
    ParsedPayload() : payload(nullptr), payload_length(0), frame_type(kEmptyFrame) {
      video = RTPVideoHeader();
    }
    RTPVideoHeader& video_header() { return video; }
    const RTPVideoHeader& video_header() const { return video; }

    // What goes on to the frame assembly: the whole payload for a single NAL
    // unit or a STAP-A (header byte and length-prefixed units), and for FU-A
    // the fragment's data, with the rebuilt NAL header in front of the first
    // fragment. Valid until the next Parse() or the depacketizer's end.
    const uint8_t* payload;
    size_t payload_length;
    FrameType frame_type;
    RTPVideoHeader video;
  };

  static RtpDepacketizer* Create(RtpVideoCodecTypes type);

  virtual ~RtpDepacketizer() {}

  // False for a payload that cannot be parsed; reads stay within
  // |payload_data_length| bytes.
  virtual bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                     size_t payload_data_length) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
