// Process-wide values of the media engine that the utilities read. The
// engine's start paths set them; the log sink and the reporters read them.
// The switches are atomics so that writer threads may read them while the
// engine flips them; the texts are set before the threads that read them start
// and are never destroyed (they outlive the static destructors).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A process-wide text written and read on any thread: every access takes its
// lock, so a reader never sees a text half written.
class LockedText {
public:
    LockedText& operator=(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.swap(text);
        return *this;
    }
    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    operator std::string() const { return get(); }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.empty();
    }
    void clear() { *this = std::string(); }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Early-mode log file instead of the queued writers (legacy RTMP-SDK start).
extern std::atomic<bool> sdkEarlyLogMode;
// Second, size- and time-rotated "block" log; on until the first server
// configuration reply says otherwise.
extern std::atomic<bool> sdkBlockLog;
// The SDK chose the log folder itself and uploads its logs.
extern std::atomic<bool> sdkUploadLogs;
// Log folder and vendor-log folder, each with a trailing separator.
extern std::string& sdkLogFolder;
extern std::string& sdkVendorLogFolder;
extern std::atomic<uint64_t> sdkUserId;
extern std::atomic<uint64_t> sdkMonitorId;
// 0 host, 1 audience, 2 monitor, 3 whiteboard.
extern std::atomic<int> sdkUserRole;
extern std::string& sdkRoomText;
// Folder for the early-mode file, set through RtmpSDKSetLogPathNew on the
// caller's thread while a log writer may open its file.
extern LockedText& sdkLogPathOverride;
// Folder of the local recordings, set by the engine's start-up.
extern std::string& sdkRecordFolder;

// Identity texts of the SDK start, sent with the service requests.
// sdkSessionId: room text + "_" + user id + "_" + wall-clock milliseconds
// (makeSdkSessionId), set by the SDK start.
extern std::string& sdkSessionId;
extern std::string& sdkAppId;
extern std::string& sdkToken;  // a secret: never log it in clear
extern std::string& sdkStreamName;
// The room's start time (ms on the service's clock) from the message store;
// the push time of the cloud-recording request.
extern std::atomic<uint64_t> sdkRoomStartTs;
// Set when the RTC schedule answers errNo -21: publish over RTMPS instead.
extern std::atomic<bool> sdkUseRtmps;
// Switches from config.ini and the server configuration.
extern std::atomic<bool> sdkUseNewApm;
// The server configuration's "useYrtc1.1": the RTC stack publishes plain streams.
extern std::atomic<bool> sdkUseYrtc11;
extern std::atomic<bool> sdkUseNewSubscribe;
extern std::atomic<float> sdkSilenceDetectionVol;
extern std::atomic<float> sdkSilenceDetectionMaxVol;

// The session id of one SDK start: room + "_" + user id + "_" + the wall
// clock's milliseconds since the epoch at the call.
std::string makeSdkSessionId(const std::string& room, uint64_t userId);

// The host's hook for every line the main log writer takes.
using SdkLogCallback = std::function<void(const char*)>;
// Replaces the hook; an empty function removes it. Safe against a writer
// calling the previous hook at the same moment.
void setSdkLogCallback(SdkLogCallback callback);
// The current hook (null when none); call it without holding any lock.
std::shared_ptr<const SdkLogCallback> sdkLogCallback();
