/*
 * Finds a camera by part of its unique id, opens it through WebRTC's video capture module at a
 * capability near the requested size, and passes its pictures on. A start matches the device,
 * chooses the capability, registers this object as the receiver and then starts the module, in
 * that order. Pictures arrive in OnIncomingCapturedFrame, which overwrites one cached frame and
 * hands it to the sinks, while getLatestFrame gives out copies. startMutex_ guards starting and
 * stopping, frameMutex_ the cache and the sinks; where both are held, startMutex_ is taken first.
 */
#include "YaloVideoCaptureImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "modules/video_capture/video_capture_factory.h"

namespace yalo {

namespace {

using LogCallback = std::function<void(const char*)>;

// The process-wide log callback, replaced atomically so that a line being
// written on another thread keeps the callback it started with. Held by a
// pointer that is never freed: log lines may be written until the process
// ends.
std::shared_ptr<const LogCallback>& logCallbackSlot() {
    static auto* slot = new std::shared_ptr<const LogCallback>();
    return *slot;
}

}  // namespace

void MyLogSink::OnLogMessage(const std::string& message) {
    // The local pointer keeps the callback alive for the whole call, so setCallback can replace it
    // without destroying a function that is running. An old callback may therefore still be
    // finishing on another thread after setCallback has returned.
    std::shared_ptr<const LogCallback> cb = std::atomic_load(&logCallbackSlot());
    if (cb && *cb) (*cb)(message.c_str());
}

void MyLogSink::setCallback(std::function<void(const char*)> callback) {
    std::shared_ptr<const LogCallback> next;
    // An empty function leaves next null, and a stored null makes OnLogMessage drop its lines.
    if (callback) next = std::make_shared<const LogCallback>(std::move(callback));
    std::atomic_store(&logCallbackSlot(), next);
}

}  // namespace yalo

namespace {

constexpr int kNameBufferSize = 256;
constexpr int64_t kShortcutArea = 921600;  // 1280 x 720

// Created when the library is loaded; lives until the process ends.
YaloVideoCaptureImpl* const g_capture = new YaloVideoCaptureImpl();

}  // namespace

extern "C" IYaloVideoCapture* getYaloVideoCapture() { return g_capture; }

YaloVideoCaptureImpl::YaloVideoCaptureImpl() = default;

// The module holds this object as its frame receiver, so capture has to end before the members go
// away.
YaloVideoCaptureImpl::~YaloVideoCaptureImpl() {
    stopCapture();
}

uint32_t YaloVideoCaptureImpl::chooseCapability(webrtc::VideoCaptureModule::DeviceInfo* info,
                                                const char* uniqueId, int32_t count, int32_t width,
                                                int32_t height, webrtc::VideoCaptureCapability* chosen) {
    // The start value is also a limit: only a distance below 921600 can become the best, and index
    // 0 stays the answer when no readable capability comes that near.
    int64_t bestDistance = kShortcutArea;
    uint32_t bestIndex = 0;
    for (int32_t j = 0; j < count; ++j) {
        webrtc::VideoCaptureCapability cap;
        if (info->GetCapability(uniqueId, static_cast<uint32_t>(j), cap) != 0) {
            RTC_LOG(LS_ERROR) << "device info GetCapability fail";
            continue;
        }
        RTC_LOG(LS_INFO) << "find camera,width:" << cap.width << ",height:" << cap.height
                         << ",video frame rawType:" << cap.rawType << ",max fps:" << cap.maxFPS;
        // The product is taken in 64 bits so that large requests do not overflow. A 640x360
        // request covers 230400 and can take the shortcut, which ends the search even if an exact
        // match came earlier; 1280x720 equals the limit and cannot.
        if (int64_t{width} * height < kShortcutArea && cap.width == 640 && cap.height == 480 &&
            cap.maxFPS >= 14) {
            RTC_LOG(LS_INFO) << "find best format(640x480) to start camera,index:" << j;
            *chosen = cap;
            return static_cast<uint32_t>(j);
        }
        const int64_t distance =
            std::llabs(int64_t{cap.width} - width) + std::llabs(int64_t{cap.height} - height);
        // Strictly less keeps the first of equals: for 400x240, both 320x240 and 480x240 are 80
        // away, and the lower index stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = static_cast<uint32_t>(j);
        }
    }
    // The loop remembers only the index, so the winning capability is read again to fill chosen.
    if (info->GetCapability(uniqueId, bestIndex, *chosen) != 0)
        RTC_LOG(LS_ERROR) << "device info GetCapability fail";
    RTC_LOG(LS_INFO) << "find second best format to start camera,index:" << bestIndex;
    return bestIndex;
}

bool YaloVideoCaptureImpl::startCapture(std::string deviceId, int width, int height) {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (started_) {
        RTC_LOG(LS_ERROR) << "video capture has started,can not retry";
        return true;
    }
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    // The sink is registered on the first start and kept across stops; adding one on each start
    // would deliver every line several times.
    if (!logSink_) {
        logSink_ = new yalo::MyLogSink();
        rtc::LogMessage::AddLogToStream(logSink_, rtc::LS_INFO);
    }
    // Written only while nothing runs, so whenever started_ is true these hold the size that was
    // asked for, not the size the camera delivers. switchTo depends on that.
    width_ = width;
    height_ = height;
    RTC_LOG(LS_INFO) << "start camera ,cam id:" << deviceId;

    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
        webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    if (!info) {
        RTC_LOG(LS_ERROR) << "CreateDeviceInfo fail";
        return false;
    }

    // Devices are matched by any part of their unique id; the module is then
    // opened with the whole unique id of the device that matched, since the
    // module's own lookup compares only the beginning.
    std::vector<std::string> ids;
    std::string matchedId;
    bool matched = false;
    const uint32_t devices = info->NumberOfDevices();
    for (uint32_t i = 0; i < devices; ++i) {
        char name[kNameBufferSize] = {0};
        char uniqueId[kNameBufferSize] = {0};
        if (info->GetDeviceName(i, name, kNameBufferSize, uniqueId, kNameBufferSize) == -1) continue;
        RTC_LOG(LS_INFO) << "dev name:" << name << ",cam id:" << uniqueId;
        // An empty deviceId is found in every id, so it counts as matched here; the selection
        // below then leaves id empty and the start is refused.
        if (std::strstr(uniqueId, deviceId.c_str()) != nullptr) {
            RTC_LOG(LS_INFO) << "find camera to open";
            if (!matched) matchedId = uniqueId;
            matched = true;
        }
        // Only devices whose name could be read get here, so the fallback is the first readable
        // device, not necessarily device 0.
        ids.push_back(uniqueId);
    }
    if (ids.empty()) {
        RTC_LOG(LS_ERROR) << "camera device count is 0";
        return false;
    }
    std::string id = deviceId;
    if (!matched)
        id = ids.front();
    else if (!deviceId.empty())
        id = matchedId;
    if (id.empty()) {
        RTC_LOG(LS_ERROR) << "camera id is null";
        return false;
    }

    RTC_LOG(LS_INFO) << "select dev:" << id;
    // From here on a failed start leaves module_ set but started_ false. A later start replaces
    // the module, and stopCapture releases it.
    module_ = webrtc::VideoCaptureFactory::Create(0, id.c_str());
    if (!module_) {
        RTC_LOG(LS_ERROR) << "webrtc::VideoCaptureFactory::Create fail";
        return false;
    }

    const int32_t count = info->NumberOfCapabilities(id.c_str());
    RTC_LOG(LS_INFO) << "NumberOfCapabilities:" << count;
    if (count <= 0) {
        RTC_LOG(LS_ERROR) << "NumberOfCapabilities of this camera is 0";
        return false;
    }
    // This pass only logs what the camera offers; an unreadable entry does not prevent the start.
    for (int32_t i = 0; i < count; ++i) {
        webrtc::VideoCaptureCapability cap;
        if (info->GetCapability(id.c_str(), static_cast<uint32_t>(i), cap) != 0) {
            RTC_LOG(LS_ERROR) << "device info GetCapability fail";
            continue;
        }
        RTC_LOG(LS_INFO) << "capability i = " << i << " , w = " << cap.width << " , h = " << cap.height
                         << " , fps = " << cap.maxFPS << " , rawType = " << cap.rawType;
    }

    webrtc::VideoCaptureCapability chosen;
    chooseCapability(info.get(), id.c_str(), count, width, height, &chosen);
    RTC_LOG(LS_INFO) << "start camera,width:" << chosen.width << ",height:" << chosen.height
                     << ",video frame rawType:" << chosen.rawType << ",max fps:" << chosen.maxFPS;

    // Registered before the start so that the first picture already has a receiver.
    module_->RegisterCaptureDataCallback(*this);
    if (module_->StartCapture(chosen) == 0) {
        started_ = true;
        return true;
    }
    RTC_LOG(LS_ERROR) << "camera start caputre fail";
    return false;
}

void YaloVideoCaptureImpl::stopCapture() {
    RTC_LOG(LS_INFO) << "YaloVideoCaptureImpl::stopCapture";
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        if (module_) {
            // frameMutex_ must not be held here: the capture thread may be waiting for it in
            // OnIncomingCapturedFrame, and a stop that waits for that thread would then never
            // return.
            if (module_->CaptureStarted()) module_->StopCapture();
            module_->DeRegisterCaptureDataCallback();
            module_ = nullptr;
        }
        {
            std::lock_guard<std::mutex> frameLock(frameMutex_);
            // Dropping the cache makes getLatestFrame return null after a stop, and lets the next
            // camera allocate a frame with its own size and strides. The sinks stay registered.
            delete cachedFrame_;
            cachedFrame_ = nullptr;
        }
        started_ = false;
    }
    RTC_LOG(LS_INFO) << "YaloVideoCaptureImpl::stopCapture end";
}

// Reads the last size under the lock but releases it before stopping and starting, because both
// lock startMutex_ themselves and std::mutex is not recursive. If the new camera fails, the old
// one is not reopened.
bool YaloVideoCaptureImpl::switchTo(std::string deviceId) {
    int32_t width, height;
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        if (!started_) {
            RTC_LOG(LS_ERROR) << "switch camera,but video capture has not start";
            return false;
        }
        width = width_;
        height = height_;
    }
    stopCapture();
    return startCapture(std::move(deviceId), width, height);
}

void YaloVideoCaptureImpl::OnIncomingCapturedFrame(const int32_t, const webrtc::VideoFrame& videoFrame) {
    // Held until the last sink has returned. A sink that calls getLatestFrame, addSink or
    // removeSink from onFrame would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(frameMutex_);
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = videoFrame.video_frame_buffer();
    if (!buffer) return;
    // Allocated once per capture, on its first picture; later pictures are copied into the same
    // frame.
    if (!cachedFrame_) {
        cachedFrame_ = yalo::VideoFrameImpl::createWithStrides(buffer->width(), buffer->height(),
                                                               buffer->StrideY(), buffer->StrideU(),
                                                               buffer->StrideV());
    }
    cachedFrame_->copyFrom(buffer->width(), buffer->height(), buffer->StrideY(), buffer->StrideU(),
                           buffer->StrideV(), buffer->DataY(), buffer->DataU(), buffer->DataV());
    for (yalo::VideoSink* sink : sinks_) {
        if (sink) sink->onFrame(cachedFrame_);
    }
}

void YaloVideoCaptureImpl::OnCaptureDelayChanged(const int32_t, const int32_t) {}

// Copies under frameMutex_, so the capture thread cannot overwrite the picture halfway. The copy
// uses the same strides as the cache and stays valid after later pictures and after stopCapture.
std::shared_ptr<yalo::VideoFrame> YaloVideoCaptureImpl::getLatestFrame() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!cachedFrame_) return nullptr;
    std::shared_ptr<yalo::VideoFrame> copy(yalo::VideoFrameImpl::createWithStrides(
        cachedFrame_->width(), cachedFrame_->height(), cachedFrame_->StrideY(), cachedFrame_->StrideU(),
        cachedFrame_->StrideV()));
    copy->copyFrom(cachedFrame_->width(), cachedFrame_->height(), cachedFrame_->StrideY(),
                   cachedFrame_->StrideU(), cachedFrame_->StrideV(), cachedFrame_->DataY(),
                   cachedFrame_->DataU(), cachedFrame_->DataV());
    return copy;
}

void YaloVideoCaptureImpl::addSink(yalo::VideoSink* sink) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

// Waits for a delivery in progress, so once this returns the sink gets no more calls and its owner
// may destroy it. A sink that was not added is ignored.
void YaloVideoCaptureImpl::removeSink(yalo::VideoSink* sink) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it != sinks_.end()) sinks_.erase(it);
}

int YaloVideoCaptureImpl::getCameraCount() {
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
        webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    if (!info) {
        RTC_LOG(LS_ERROR) << "CreateDeviceInfo failed";
        return -1;
    }
    return static_cast<int>(info->NumberOfDevices());
}

bool YaloVideoCaptureImpl::getCameraNameAndId(int index, char* name, int nameSize, char* id, int idSize) {
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
        webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    if (!info) {
        RTC_LOG(LS_ERROR) << "CreateDeviceInfo failed";
        return false;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= info->NumberOfDevices()) {
        RTC_LOG(LS_ERROR) << "Invalid camera Index";
        return false;
    }
    // A negative size becomes 0; a plain cast would turn it into a huge unsigned length.
    const uint32_t nameLen = nameSize > 0 ? static_cast<uint32_t>(nameSize) : 0;
    const uint32_t idLen = idSize > 0 ? static_cast<uint32_t>(idSize) : 0;
    if (info->GetDeviceName(static_cast<uint32_t>(index), name, nameLen, id, idLen) == 0) {
        RTC_LOG(LS_INFO) << "getCameraNameAndId success, name: " << (name ? name : "")
                         << ", id: " << (id ? id : "");
    }
    return true;
}

void YaloVideoCaptureImpl::setLogCallback(std::function<void(const char*)> callback) {
    yalo::MyLogSink::setCallback(std::move(callback));
}
