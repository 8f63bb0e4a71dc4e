#include "videojitter/packet.h"

namespace webrtc {

VCMPacket::VCMPacket() { Reset(); }

VCMPacket::VCMPacket(const uint8_t* ptr, size_t size, const RTPHeader& header,
                     const RTPVideoHeader& video, FrameType frame_type, int64_t ntp_time_ms) {
  Reset();
  payloadType = header.payloadType;
  timestamp = header.timestamp;
  ntp_time_ms_ = ntp_time_ms;
  seqNum = header.sequenceNumber;
  dataPtr = ptr;
  sizeBytes = ptr ? size : 0;
  markerBit = header.markerBit;
  frameType = frame_type;
  is_first_packet_in_frame = video.isFirstPacket;
  width = video.width;
  height = video.height;
  video_header = video;
  if (!markerBit)
    video_header.rotation = kVideoRotation_0;
  CopyCodecSpecifics(video);
}

void VCMPacket::Reset() {
  payloadType = 0;
  timestamp = 0;
  ntp_time_ms_ = 0;
  seqNum = 0;
  dataPtr = nullptr;
  sizeBytes = 0;
  markerBit = false;
  timesNacked = -1;
  frameType = kFrameEmpty;
  codec = kVideoCodecUnknown;
  is_first_packet_in_frame = false;
  completeNALU = kNaluUnset;
  insertStartCode = false;
  width = 0;
  height = 0;
  video_header = RTPVideoHeader();
  playout_delay = {-1, -1};
  first_unit_bytes = 0;
}

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& video) {
  switch (video.codec) {
    case kRtpVideoVp8:
      codec = kVideoCodecVP8;
      break;
    case kRtpVideoVp9:
      codec = kVideoCodecVP9;
      break;
    case kRtpVideoH264:
      codec = kVideoCodecH264;
      insertStartCode = is_first_packet_in_frame;
      break;
    default:
      codec = kVideoCodecUnknown;
      break;
  }
  if (is_first_packet_in_frame && markerBit)
    completeNALU = kNaluComplete;
  else if (is_first_packet_in_frame)
    completeNALU = kNaluStart;
  else if (markerBit)
    completeNALU = kNaluEnd;
  else
    completeNALU = kNaluIncomplete;
}

}  // namespace webrtc
