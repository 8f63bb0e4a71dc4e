/*
 * Defines the process-wide settings and texts, and keeps the host's log hook behind one mutex.
 * Setting the hook swaps a shared pointer under the lock; reading it hands out a copy, which keeps
 * a replaced hook alive while a writer is still calling it. The plain strings have no lock of
 * their own.
 */
#include "sdk_globals.h"

#include <mutex>

#include "media_utils.h"

// The texts live as long as the process: the engine's threads, which never
// stop, may read them while static destructors run.

std::atomic<bool> sdkEarlyLogMode{false};
std::atomic<bool> sdkBlockLog{true};
std::atomic<bool> sdkUploadLogs{false};
std::string& sdkLogFolder = *new std::string();
std::string& sdkVendorLogFolder = *new std::string();
std::atomic<uint64_t> sdkUserId{0};
std::atomic<uint64_t> sdkMonitorId{0};
std::atomic<int> sdkUserRole{0};
std::string& sdkRoomText = *new std::string();
LockedText& sdkLogPathOverride = *new LockedText();
std::string& sdkRecordFolder = *new std::string();
std::string& sdkSessionId = *new std::string();
std::string& sdkAppId = *new std::string();
std::string& sdkToken = *new std::string();
std::string& sdkStreamName = *new std::string();
std::atomic<uint64_t> sdkRoomStartTs{0};
std::atomic<bool> sdkUseRtmps{false};
std::atomic<bool> sdkUseNewApm{false};
std::atomic<bool> sdkUseYrtc11{false};
std::atomic<bool> sdkUseNewSubscribe{false};
std::atomic<float> sdkSilenceDetectionVol{0.0f};
std::atomic<float> sdkSilenceDetectionMaxVol{0.8f};

// Room "room1" and user 42 at 1700000000000 give "room1_42_1700000000000". Two calls for one room
// and user within the same millisecond give the same id.
std::string makeSdkSessionId(const std::string& room, uint64_t userId) {
    return room + "_" + std::to_string(userId) + "_" + std::to_string(Utils::getCurrentTimeMs());
}

namespace {

std::mutex& callbackMutex() {
    static std::mutex* m = new std::mutex();  // never destroyed: used until exit
    return *m;
}

// Hands out a bare reference, so the caller must hold callbackMutex() for as long as it uses it.
std::shared_ptr<const SdkLogCallback>& callbackSlot() {
    static auto* slot = new std::shared_ptr<const SdkLogCallback>();
    return *slot;
}

}  // namespace

void setSdkLogCallback(SdkLogCallback callback) {
    std::shared_ptr<const SdkLogCallback> next;
    if (callback) {
        next = std::make_shared<const SdkLogCallback>(std::move(callback));
    }
    std::shared_ptr<const SdkLogCallback> previous;
    {
        std::lock_guard<std::mutex> lock(callbackMutex());
        // Swapping the old hook out postpones its destruction until the lock is released; its
        // captured objects may run code that logs or sets a hook.
        previous.swap(callbackSlot());
        callbackSlot() = std::move(next);
    }
    // `previous` dies here, outside the lock (or later, with a writer's copy).
}

std::shared_ptr<const SdkLogCallback> sdkLogCallback() {
    std::lock_guard<std::mutex> lock(callbackMutex());
    return callbackSlot();
}
