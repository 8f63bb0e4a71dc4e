/*
 * Draws the numbered test pattern into a new frame of the given size, writing straight into its
 * three planes; the caller owns the returned frame.
 */
#include "pattern_frame.h"

#include "modules/video_capture/synthetic/synthetic_camera.h"

std::unique_ptr<yalo::VideoFrameImpl> SyntheticPatternFrame(uint32_t number, int width, int height) {
  std::unique_ptr<yalo::VideoFrameImpl> f(yalo::VideoFrameImpl::createWithSize(width, height));
  webrtc::videocapturemodule::DrawSyntheticPattern(number, width, height, f->MutableDataY(), f->StrideY(),
                                                   f->MutableDataU(), f->StrideU(), f->MutableDataV(), f->StrideV());
  return f;
}
