#ifndef MODULES_VIDEO_FRAME_VIDEO_CODEC_TYPE_H_
#define MODULES_VIDEO_FRAME_VIDEO_CODEC_TYPE_H_

// The codec-type enumeration (kVideoCodecVP8 0, kVideoCodecVP9 1,
// kVideoCodecH264 2, ..., kVideoCodecUnknown 7), the codec settings record
// VideoCodec and FrameType are the audio-processing package's; video code
// takes them from there through this header.
#include <webrtc/common_types.h>

namespace webrtc {

static_assert(kVideoCodecH264 == 2 && kVideoCodecUnknown == 7, "codec numbers");

}  // namespace webrtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_CODEC_TYPE_H_
