#ifndef YALO_RTC_VIDEOJITTER_JITTER_BUFFER_COMMON_H_
#define YALO_RTC_VIDEOJITTER_JITTER_BUFFER_COMMON_H_

#include <stdint.h>

#include "modules/include/module_common_types.h"

namespace webrtc {

// Video frame types. The first three are the shared FrameType values; a frame
// that refers to a long-term reference picture is typed 5. Only kFrameKey
// counts as a key frame.
constexpr FrameType kFrameEmpty = kEmptyFrame;
constexpr FrameType kFrameKey = kVideoFrameKey;
constexpr FrameType kFrameDelta = kVideoFrameDelta;
constexpr FrameType kFrameLongTerm = static_cast<FrameType>(5);

enum VCMFrameBufferStateEnum {
  kStateEmpty = 0,
  kStateIncomplete = 1,
  kStateComplete = 2,
  kStateDecodable = 3
};

enum VCMNackMode { kNack = 0, kNoNack = 1 };

enum VCMDecodeErrorMode { kNoErrors = 0, kSelectiveErrors = 1, kWithErrors = 2 };

enum VCMFrameBufferEnum {
  kOutOfBoundsPacket = -7,
  kOldPacket = -5,
  kFlushIndicator = -3,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kCompleteSession = 3,
  kDecodableSession = 4,
  kDuplicatePacket = 5
};

enum VCMNaluCompleteness {
  kNaluUnset = 0,
  kNaluComplete = 1,
  kNaluStart = 2,
  kNaluIncomplete = 3,
  kNaluEnd = 4
};

// Codecs are the shared VideoCodecType values (VP8 0, VP9 1, H.264 2,
// anything else kVideoCodecUnknown 7).

// What the packet list needs to know of the stream when it judges a frame
// decodable.
struct FrameData {
  int64_t rtt_ms;
  float rolling_average_packets_per_frame;
};

static_assert(kVideoCodecH264 == 2 && kVideoCodecUnknown == 7, "codec numbers");

const int kMaxPacketsInSession = 1400;
const uint32_t kMaxJBFrameSizeBytes = 4000000;
const uint32_t kBufferIncStepSizeBytes = 30000;
const int kStartNumberOfFrames = 6;
const int kMaxNumberOfFrames = 300;
const int kMaxConsecutiveOldPackets = 300;
const int kH264StartCodeLengthBytes = 4;

struct PlayoutDelay {
  int min_ms;
  int max_ms;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_JITTER_BUFFER_COMMON_H_
