// Picture helpers shared by the built-in AV engine and the camera video
// source: the black no-video frame, the preview interval, I420 to ARGB
// conversion with optional left-right mirroring, and the process-wide flag
// set when a preview receives its first camera picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VideoFrame.h"

// Set by a preview thread on its first camera picture; read and reset by the engine.
extern std::atomic<bool> firstFrameReceived;

namespace yalo_avengine {

// 1000 / fps milliseconds (integer division), 50 ms when fps is 0 or less.
int previewIntervalMs(int fps);

// A black I420 frame (Y 0, U and V 128) with strides width and (width + 1) / 2;
// null for a size that is not positive.
std::shared_ptr<yalo::VideoFrame> makeBlackFrame(int width, int height);

// Two ARGB buffers of width x height x 4 bytes, replaced only when the size
// changes: the converted picture and its mirror image.
class ArgbBuffers {
public:
    // Converts the frame; returns the picture to show (the mirrored one when
    // |mirror|), rows of width x 4 bytes; null when the conversion fails.
    const uint8_t* convert(const yalo::VideoFrame& frame, bool mirror);
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::vector<uint8_t> argb_;
    std::vector<uint8_t> mirrored_;
    int width_ = 0;
    int height_ = 0;
};

// Sleeps the given milliseconds; replaceable so that tests see the intervals
// a preview thread asks for without waiting them out.
using SleepFunction = std::function<void(int ms)>;
void defaultSleep(int ms);

// The sleep of a preview thread: the real one unless a test set another.
class PreviewSleep {
public:
    void set(SleepFunction sleep);
    void operator()(int ms);

private:
    std::mutex mu_;
    SleepFunction sleep_;
};

}  // namespace yalo_avengine
