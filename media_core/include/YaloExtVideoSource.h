// The application's own video source, named by the room configuration's
// extVideoSource (as a pointer to this interface). The camera video source of
// the media core starts it, pulls its pictures and stops it.
#pragma once

#include <cstdint>

namespace yalo {

class ExtAppVideoSource {
public:
    virtual void start() = 0;  // slot 0
    virtual void stop() = 0;   // slot 1
    // Slot 2: copies the current I420 picture into the three plane buffers,
    // each of kPlaneBytes bytes (room for 1920 x 1080 luma), and writes its
    // size, strides and whether a picture was there. A picture that does not
    // fit the buffers is dropped by the caller.
    virtual void fillFrame(int* width, int* height, uint8_t* dataY, int* strideY, uint8_t* dataU, int* strideU,
                           uint8_t* dataV, int* strideV, bool* ok) = 0;

    static constexpr int kPlaneBytes = 1920 * 1080;

protected:
    virtual ~ExtAppVideoSource() = default;
};

}  // namespace yalo
