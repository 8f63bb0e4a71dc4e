// The playback video renderer.
#include "yppplayback_render.h"

#include "yppplayback.h"

YPPPlaybackRender::YPPPlaybackRender(YPPPlayback* instance) : YPPVideoRender(instance) {}

void YPPPlaybackRender::SetFrame(std::unique_ptr<uint8_t[]> pixels, int width, int height) {
    // The old frame stays alive until the new one is in place.
    std::unique_ptr<uint8_t[]> old = std::move(pixels_);
    pixels_ = std::move(pixels);
    ShowPixels(pixels_.get(), width, height);
}
