// The camera capture object behind getYaloVideoCapture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IYaloVideoCapture.h"
#include "VideoFrameImpl.h"
#include "modules/video_capture/video_capture.h"
#include "rtc_base/logging.h"
#include "rtc_base/scoped_refptr.h"

namespace yalo {

// Hands the library's log lines to the process-wide log callback.
class MyLogSink : public rtc::LogSink {
public:
    void OnLogMessage(const std::string& message) override;

    // Replaces the process-wide callback; an empty function removes it.
    static void setCallback(std::function<void(const char*)> callback);
};

}  // namespace yalo

class YaloVideoCaptureImpl : public IYaloVideoCapture, public webrtc::VideoCaptureDataCallback {
public:
    YaloVideoCaptureImpl();
    ~YaloVideoCaptureImpl() override;

    std::shared_ptr<yalo::VideoFrame> getLatestFrame() override;
    bool startCapture(std::string deviceId, int width, int height) override;
    void stopCapture() override;
    void addSink(yalo::VideoSink* sink) override;
    void removeSink(yalo::VideoSink* sink) override;
    bool switchTo(std::string deviceId) override;
    int getCameraCount() override;
    bool getCameraNameAndId(int index, char* name, int nameSize, char* id, int idSize) override;
    void setLogCallback(std::function<void(const char*)> callback) override;

    void OnIncomingCapturedFrame(const int32_t id, const webrtc::VideoFrame& videoFrame) override;
    void OnCaptureDelayChanged(const int32_t id, const int32_t delay) override;

private:
    // Index of the capability to start, by the rule of the 640x480 shortcut
    // below 1280x720 and otherwise the nearest size (first of equals).
    static uint32_t chooseCapability(webrtc::VideoCaptureModule::DeviceInfo* info, const char* uniqueId,
                                     int32_t count, int32_t width, int32_t height,
                                     webrtc::VideoCaptureCapability* chosen);

    rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
    std::mutex frameMutex_;  // sinks_, cachedFrame_
    std::mutex startMutex_;  // module_, started_, width_, height_
    std::vector<yalo::VideoSink*> sinks_;
    yalo::VideoFrameImpl* cachedFrame_ = nullptr;
    yalo::MyLogSink* logSink_ = nullptr;
    bool started_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
};
