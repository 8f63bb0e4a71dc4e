/*
 * Supplies preview threads with frame intervals, black frames, ARGB pictures and a replaceable
 * sleep. ArgbBuffers keeps its buffers between calls, so a returned picture holds only until the
 * next convert on the same object.
 */
#include "preview_frames.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "VideoFrameImpl.h"
#include "libyuv/convert_argb.h"
#include "libyuv/planar_functions.h"

std::atomic<bool> firstFrameReceived{false};

namespace yalo_avengine {

// 30 fps gives 33 ms; above 1000 fps the result is 0.
int previewIntervalMs(int fps) { return fps > 0 ? 1000 / fps : 50; }

std::shared_ptr<yalo::VideoFrame> makeBlackFrame(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    std::shared_ptr<yalo::VideoFrame> frame(yalo::VideoFrameImpl::createWithSize(width, height));
    if (frame) frame->fillBlack();
    return frame;
}

const uint8_t* ArgbBuffers::convert(const yalo::VideoFrame& frame, bool mirror) {
    const int w = frame.width(), h = frame.height();
    if (w <= 0 || h <= 0) return nullptr;
    if (w != width_ || h != height_) {
        // The cast comes first so that the product is computed in size_t, not int.
        argb_.assign(static_cast<size_t>(w) * h * 4, 0);
        mirrored_.assign(static_cast<size_t>(w) * h * 4, 0);
        width_ = w;
        height_ = h;
    }
    if (libyuv::I420ToARGB(frame.DataY(), frame.StrideY(), frame.DataU(), frame.StrideU(), frame.DataV(),
                           frame.StrideV(), argb_.data(), w * 4, w, h) != 0)
        return nullptr;
    if (!mirror) return argb_.data();
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = argb_.data() + static_cast<size_t>(y) * w * 4;
        uint8_t* dst = mirrored_.data() + static_cast<size_t>(y) * w * 4;
        // Copies whole 4-byte pixels in reverse order: at width 4, target pixel 0 comes from
        // source pixel 3.
        for (int k = 0; k < w; ++k) std::memcpy(dst + k * 4, src + (w - 1 - k) * 4, 4);
    }
    return mirrored_.data();
}

void defaultSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void PreviewSleep::set(SleepFunction sleep) {
    std::lock_guard<std::mutex> lock(mu_);
    sleep_ = std::move(sleep);
}

void PreviewSleep::operator()(int ms) {
    SleepFunction sleep;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied so that the sleep runs without the lock: set need not wait for it, and a
        // replacement takes effect from the next call.
        sleep = sleep_;
    }
    if (sleep)
        sleep(ms);
    else
        defaultSleep(ms);
}

}  // namespace yalo_avengine
