#ifndef YALO_RTC_VIDEOJITTER_PACKET_H_
#define YALO_RTC_VIDEOJITTER_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include "videojitter/jitter_buffer_common.h"

namespace webrtc {

// One received video packet as the jitter buffer sees it.
class VCMPacket {
 public:
  VCMPacket();
  // |header| describes the RTP packet, |video| its depacketized video header
  // (the packet's first-packet flag, codec, H.264 packetization).
  VCMPacket(const uint8_t* ptr, size_t size, const RTPHeader& header, const RTPVideoHeader& video,
            FrameType frame_type, int64_t ntp_time_ms = 0);

  void Reset();

  uint8_t payloadType;
  uint32_t timestamp;
  int64_t ntp_time_ms_;
  uint16_t seqNum;
  const uint8_t* dataPtr;
  size_t sizeBytes;
  bool markerBit;
  int timesNacked;
  FrameType frameType;
  VideoCodecType codec;
  bool is_first_packet_in_frame;
  VCMNaluCompleteness completeNALU;
  bool insertStartCode;
  int width;
  int height;
  RTPVideoHeader video_header;
  PlayoutDelay playout_delay;
  // Set by the packet list: for an aggregation packet, the bytes its first
  // NAL unit takes in the frame data (start code included); 0 otherwise.
  size_t first_unit_bytes;

 private:
  void CopyCodecSpecifics(const RTPVideoHeader& video);
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_PACKET_H_
