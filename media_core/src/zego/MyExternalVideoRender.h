// The external video render: the SDK hands the decoded frames of streams
// played without a window to this callback, which converts each frame to the
// pixel format the application asked for (the room configuration's
// renderVideoFormat), crops or mirrors it, and passes it to the application's
// yalo::ExtVideoRender.
#pragma once

#include <cstddef>

#include "zego/zego_liveroom.h"

namespace ZegoWrapper {

class MyExternalVideoRender : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
public:
    void OnVideoDataCallback(const unsigned char** pData, int* dataLen, const char* streamId, int width, int height,
                             int strides[4], ZEGO::EXTERNAL_RENDER::VideoPixelFormat pixelFormat) override;
    void OnVideoDataCallback2(const unsigned char**, int*, const char*, int, int, int[4],
                              ZEGO::EXTERNAL_RENDER::VideoPixelFormat) override {}
    void OnVideoEncodedFrameCallback(const unsigned char*, int, const char*) override {}

    // The process-wide render state, for tests: the work buffers' capacity
    // in pixels of 4 bytes and the mirror buffer's in bytes. Both only grow.
    static size_t workCapacityPixels();
    static size_t mirrorCapacityBytes();
};

}  // namespace ZegoWrapper
