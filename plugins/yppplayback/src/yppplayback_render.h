// The playback instance's video renderer: the shared drawing step, showing the latest
// decoded frame it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "ypp_video_render.h"

class YPPPlayback;

class YPPPlaybackRender : public YPPVideoRender {
public:
    explicit YPPPlaybackRender(YPPPlayback* instance);

    // Takes over pixels (width * height * 4 bytes).
    void SetFrame(std::unique_ptr<uint8_t[]> pixels, int width, int height);

private:
    std::unique_ptr<uint8_t[]> pixels_;
};
