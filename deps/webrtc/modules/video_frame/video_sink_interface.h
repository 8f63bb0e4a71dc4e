#ifndef MODULES_VIDEO_FRAME_VIDEO_SINK_INTERFACE_H_
#define MODULES_VIDEO_FRAME_VIDEO_SINK_INTERFACE_H_

namespace rtc {

// Receives pictures, one call per picture, on the producer's thread.
template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;

  virtual void OnFrame(const VideoFrameT& frame) = 0;

  // A picture was dropped before it reached the sink.
  virtual void OnDiscardedFrame() {}
};

}  // namespace rtc

#endif  // MODULES_VIDEO_FRAME_VIDEO_SINK_INTERFACE_H_
