#pragma once

// Render sinks of the core: the window renderer (drawing I420 pictures into an
// offscreen window) under its three catalogue names, and the external render
// sink that hands every picture to a caller's frame callback.
//
// Callbacks never travel as addresses: the caller registers a live callback
// here and puts the returned 64-bit id into the sink's set-up JSON; the sink
// looks the id up for every call, so an unregistered callback is never called
// again once unregisterRenderCallback has returned.
#include <cstdint>
#include <functional>
#include <string>

#include "yms_core/yms_core_export.h"

namespace yms_core {

extern YMS_CORE_API const char* const kD3D9RenderWinMediaSink;
extern YMS_CORE_API const char* const kD3D11RenderWinMediaSink;
extern YMS_CORE_API const char* const kD3D9RenderTextureWinMediaSink;
extern YMS_CORE_API const char* const kExtRenderMediaSink;

// Planes, plane sizes in bytes, stream name, width, height, strides, format name ("I420").
using ExtVideoRenderFunction =
    std::function<void(const unsigned char**, int*, std::string, int, int, int*, std::string)>;

// Ids are never 0 and never fit in 32 bits.
YMS_CORE_API uint64_t registerExtVideoRender(ExtVideoRenderFunction callback);
YMS_CORE_API uint64_t registerFirstFrameFunction(std::function<void()> callback);
// Waits for a call of the callback running on another thread to return.
YMS_CORE_API void unregisterRenderCallback(uint64_t id);

// Controls of a render sink (found by dynamic_cast on the element).
class YMS_CORE_API IMediaRenderControl {
 public:
  virtual ~IMediaRenderControl();
  // Lets go of the window (painted black when |clear|); pictures are no longer drawn.
  virtual bool renderDestory(bool clear) = 0;
  // At most |fps| pictures a second by their time stamps; 0 or less: every picture.
  virtual bool setRenderFrequency(int fps) = 0;
  // The last picture, scaled to width x height (0: its own size), written as
  // PNG or JPEG by the file's extension; |keepAspect| letterboxes it.
  virtual bool capturePicture(const char* path, int width, int height, bool keepAspect) = 0;
};

// Test hook: the next |times| set-ups of sinks of |className| fail.
YMS_CORE_API void failRenderSinkSetup(const std::string& className, int times);

}  // namespace yms_core
