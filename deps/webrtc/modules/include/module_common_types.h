#ifndef MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
#define MODULES_INCLUDE_MODULE_COMMON_TYPES_H_

#include <stddef.h>
#include <stdint.h>

// The shared types (RTPHeader, FrameType, RtcpStatistics,
// RTPFragmentationHeader, RTPVideoHeaderH264, AudioFrame, VideoCodec,
// IsNewerSequenceNumber, SequenceNumberUnwrapper, ...) are the
// audio-processing package's; this header adds what that package leaves out
// of its audio-only build.
#include <webrtc/common_types.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "modules/video_frame/video_rotation.h"

namespace webrtc {

// One NAL unit of an H.264 RTP packet.
struct NaluInfo {
  uint8_t type;
  int sps_id;  // -1 when not known
  int pps_id;  // -1 when not known
};
const size_t kMaxNalusPerPacket = 10;

struct RTPVideoHeader {
  uint16_t width;  // from the SPS of a key frame; 0 otherwise
  uint16_t height;
  VideoRotation rotation;

  bool isFirstPacket;    // first packet in frame
  uint8_t simulcastIdx;  // Index if the simulcast encoder creating
                         // this frame, 0 if not using simulcast.
  RtpVideoCodecTypes codec;
  RTPVideoTypeHeader codecHeader;

  // H.264: every NAL unit the packet carries (or starts, for FU-A).
  NaluInfo nalus[kMaxNalusPerPacket];
  size_t num_nalus;
};

// Asks the sender of a stream for a key frame (RTCP PLI or FIR).
class KeyFrameRequestSender {
 public:
  virtual void RequestKeyFrame() = 0;

 protected:
  virtual ~KeyFrameRequestSender() {}
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
