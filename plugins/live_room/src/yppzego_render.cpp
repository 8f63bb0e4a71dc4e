/*
 * Converts each arriving frame into a buffer of the view's size, hands that buffer to the
 * inherited drawing step, and encodes the same buffer again when a snapshot is asked for.
 */
#include "yppzego_render.h"

#include "ypp_dispatch.h"
#include "yppzego.h"

YPPZegoRender::YPPZegoRender(YPPZego* owner) : YPPVideoRender(owner), owner_(owner) {}

YPPZegoRender::~YPPZegoRender() { Disable(); }

void YPPZegoRender::OnFrame(FrameCopy* frame) {
    std::unique_ptr<FrameCopy> image(frame);
    const int vw = viewWidth(), vh = viewHeight();
    if (vw == 0 || vh == 0) return;
    // Runs before the check for a missing image, so even a null frame brings the buffer to a new
    // view size; going from 320 x 240 to 640 x 480 drops the old pixels.
    if (frameBuffer_.width != vw || frameBuffer_.height != vh) {
        frameBuffer_.release();
        FrameCopy blank(vw, vh);
        frameBuffer_ = blank;
    }
    if (frameBuffer_.isEmpty() || !image || image->isEmpty()) return;
    bool ok = ConvertPixels(image->data, image->width, image->height, frameBuffer_.data, vw, vh, fillMode(),
                            backgroundColor());
    image.reset();
    if (ok) ShowPixels(frameBuffer_.data, frameBuffer_.width, frameBuffer_.height);
}

void YPPZegoRender::InitAndRender() {
    InitGL();
    Render();
}

std::string YPPZegoRender::Snapshot(int width, int height) {
    int w = viewWidth(), h = viewHeight();
    // One zero side selects the view size for both: 100 x 0 on a 320 x 240 view gives 320 x 240,
    // while 100 x -5 becomes 100 x 0.
    if (width != 0 && height != 0) {
        w = std::max(width, 0);
        h = std::max(height, 0);
    }
    // Refuses sizes whose byte count does not fit (the page supplies them).
    if (frameBuffer_.isEmpty() || FrameCopy::SizeOf(w, h) == 0) return std::string();
    FrameCopy picture(w, h);
    if (picture.isEmpty()) return std::string();
    if (!ConvertPixels(frameBuffer_.data, frameBuffer_.width, frameBuffer_.height, picture.data, w, h, fillMode(),
                       backgroundColor()))
        return std::string();
    return YPPDispatch::EncodeImageBase64(picture.data, w, h);
}

void YPPZegoRender::OnPresented() { owner_->markDrawnWhileLost(); }
