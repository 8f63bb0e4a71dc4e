// The camera capture library's interface: lists the cameras, opens one near
// a requested picture size and keeps the latest I420 picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VideoFrame.h"

#if defined(YALO_VIDEO_CAPTURE_BUILD)
#define YALO_VIDEO_CAPTURE_EXPORT __attribute__((visibility("default")))
#else
#define YALO_VIDEO_CAPTURE_EXPORT
#endif

namespace yalo {

class VideoSource {
public:
    // A copy of the latest picture, owned by the result; empty before the
    // first picture.
    virtual std::shared_ptr<VideoFrame> getLatestFrame() = 0;

protected:
    ~VideoSource() = default;
};

// Receives every picture on the capture thread. The frame belongs to the
// library and is overwritten by the next picture: copy what you keep. Do not
// call back into the library from onFrame.
class VideoSink {
public:
    virtual void onFrame(VideoFrame* frame) = 0;

protected:
    ~VideoSink() = default;
};

}  // namespace yalo

// The process-wide camera object; never deleted by its users.
class IYaloVideoCapture : public yalo::VideoSource {
public:
    std::shared_ptr<yalo::VideoFrame> getLatestFrame() override = 0;
    // Opens the camera whose unique id contains |deviceId| (the first camera
    // when none does) near width x height. True when capture runs, also when
    // it already ran.
    virtual bool startCapture(std::string deviceId, int width, int height) = 0;
    virtual void stopCapture() = 0;
    virtual void addSink(yalo::VideoSink* sink) = 0;
    virtual void removeSink(yalo::VideoSink* sink) = 0;
    // Stops and starts again on another camera with the last size; false
    // when capture was not running or the new camera did not start.
    virtual bool switchTo(std::string deviceId) = 0;
    // -1 when the cameras cannot be listed.
    virtual int getCameraCount() { return 0; }
    // Name and unique id of camera |index| into the caller's buffers.
    virtual bool getCameraNameAndId(int index, char* name, int nameSize, char* id, int idSize) {
        (void)index;
        (void)name;
        (void)nameSize;
        (void)id;
        (void)idSize;
        return false;
    }
    // Every log line of the library goes to |callback| (an empty function
    // drops them).
    virtual void setLogCallback(std::function<void(const char*)> callback) = 0;

protected:
    ~IYaloVideoCapture() = default;
};

extern "C" YALO_VIDEO_CAPTURE_EXPORT IYaloVideoCapture* getYaloVideoCapture();
