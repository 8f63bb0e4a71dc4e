// The application's side of the external render in tests: keeps a copy of
// every frame handed to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "YaloMediaEngineTypes.h"

// Gives tests an application render that copies what it receives, so frames can still be compared
// after the sender has reused its buffers.
struct DeliveredFrame {
    std::string userId;
    int width = 0, height = 0;
    int format = 0;
    // The address as delivered, kept to tell a passed-through buffer from a converted one. Compare
    // it but do not read through it, since the memory belongs to the sender.
    const char* plane0 = nullptr;
    int lengths[3] = {0, 0, 0};
    int strides[3] = {0, 0, 0};
    std::vector<uint8_t> planes[3];
};

class RecordingRender : public yalo::ExtVideoRender {
public:
    std::vector<DeliveredFrame> frames;
    void OnVideoData(const char** planes, const int* lengths, const char* userId, int width, int height,
                     const int* strides, yalo::VideoPixelFormat format) override {
        DeliveredFrame f;
        f.userId = userId;
        f.width = width, f.height = height, f.format = format;
        f.plane0 = planes[0];
        for (int i = 0; i < 3; ++i) {
            f.lengths[i] = lengths[i];
            f.strides[i] = strides[i];
            // A null or empty plane leaves its vector empty. The length includes row padding.
            if (planes[i] && lengths[i] > 0) f.planes[i].assign(planes[i], planes[i] + lengths[i]);
        }
        frames.push_back(std::move(f));
    }
};
