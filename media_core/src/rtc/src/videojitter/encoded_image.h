#ifndef YALO_RTC_VIDEOJITTER_ENCODED_IMAGE_H_
#define YALO_RTC_VIDEOJITTER_ENCODED_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include "videojitter/jitter_buffer_common.h"

namespace webrtc {

// An encoded frame as handed to the decoder.
class EncodedImage {
 public:
  EncodedImage() = default;
  EncodedImage(uint8_t* buffer, size_t length, size_t size)
      : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  FrameType _frameType = kFrameDelta;
  uint8_t* _buffer = nullptr;
  size_t _length = 0;
  size_t _size = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  bool _completeFrame = false;
  int adapt_reason_bw_resolutions = -1;
  int adapt_reason_quality_resolution = -1;
  int qp_ = -1;
  // The pic_parameter_set_id of the frame's last parsed slice, -1 when none.
  int pps_id = -1;
  PlayoutDelay playout_delay_ = {-1, -1};
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_ENCODED_IMAGE_H_
