// The live-room element's video renderer: every frame is converted on arrival into one
// frame buffer of the view's size in the current fill mode and drawn by the shared
// drawing step (OpenGL ES 2, or Graphics2D); snapshots are taken from that buffer.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "frame_copy.h"
#include "ypp_video_render.h"

class YPPZego;

class YPPZegoRender : public YPPVideoRender {
public:
    explicit YPPZegoRender(YPPZego* owner);
    ~YPPZegoRender() override;

    // Takes the frame (may be null) and frees it.
    void OnFrame(FrameCopy* frame);
    // A context loss: everything built anew, the stored picture drawn again.
    void InitAndRender();
    // Base64 JPEG of the frame buffer at width x height (the view size when either is 0;
    // negative counts as 0), or "".
    std::string Snapshot(int width, int height);
    // Whole size sides: SizeOf of the asked picture must fit, else "".
    const FrameCopy& frameBuffer() const { return frameBuffer_; }

protected:
    void OnPresented() override;

private:
    YPPZego* owner_;
    FrameCopy frameBuffer_;
};
