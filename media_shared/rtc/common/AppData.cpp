#include "media_shared/rtc/common/AppData.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "media_shared/rtc/common/ReadBehindPosted.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace yrtc {

rtc::Thread* AppData::eventThread = nullptr;
rtc::AsyncInvoker* AppData::eventInvoker = nullptr;
rtc::Thread* AppData::networkThread = nullptr;
rtc::AsyncInvoker* AppData::httpInvoker = nullptr;
rtc::Thread* AppData::httpThread = nullptr;
std::string AppData::publishStreamName;
std::string AppData::recordPrefix;
bool AppData::liteMode = false;

namespace {

std::mutex g_threadsMutex;

// One lock guards every replacement, copy and removal of the slots below.
std::mutex g_slotMutex;
AppData::ResultCallback g_publish;
AppData::ResultCallback g_unPublish;
AppData::ResultCallback g_initSdk;
AppData::ResultCallback g_preview;
AppData::SubscribeCallback g_disconnect;
AppData::StatisticsListener g_localStats;
AppData::StatisticsListener g_remoteStats;
AppData::TimeStatisticsListener g_timeStats;
AppData::SideInfoCallback g_sideInfo;
AppData::AudioFrameCallback g_audioFrame;
AppData::VideoFrameCallback g_videoFrame;

// Pending subscribe callbacks per user; touched only on the event thread.
// The event thread never stops, so the map lives as long as the process
// (static destructors would free it under a callback being looked up).
std::map<std::string, std::deque<AppData::SubscribeCallback>>& g_subscribeCallbacks =
    *new std::map<std::string, std::deque<AppData::SubscribeCallback>>();

template <class T>
void replaceSlot(T& slot, T value) {
    T old;
    {
        std::lock_guard<std::mutex> lock(g_slotMutex);
        old = std::move(slot);
        slot = std::move(value);
    }
    // `old` is destroyed outside the lock.
}

// Takes the callback out of its slot under the lock; a callback stored while
// the taken one runs stays in place for the next result.
template <class T>
T takeSlot(T& slot) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    T taken = std::move(slot);
    slot = nullptr;
    return taken;
}

template <class T>
T copySlot(const T& slot) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    return slot;
}

template <class F>
void postToEvent(F&& f) {
    if (!AppData::eventInvoker || !AppData::eventThread) return;
    AppData::eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, AppData::eventThread, std::forward<F>(f));
}

// A lookup on the event thread behind every step already posted there.
template <class T, class F>
T readOnEvent(F read) {
    if (!AppData::eventInvoker) return T();
    return readBehindPosted<T>(AppData::eventThread, [](auto&& step) { postToEvent(std::move(step)); },
                               std::move(read));
}

void resultStep(AppData::ResultCallback& slot, const char* label, int code, const std::string& msg) {
    AppData::ResultCallback cb = takeSlot(slot);
    if (cb) {
        cb(code, msg);
        RTC_LOG(LS_INFO) << label << code << ",msg:" << msg;
    }
}

}  // namespace

AppData* AppData::getInstance() {
    static AppData instance;
    return &instance;
}

std::string AppData::getRecordPrefix() const { return recordPrefix; }

void AppData::startThreads() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (!eventThread) {
        eventThread = rtc::Thread::Create().release();
        eventThread->Start();
        eventInvoker = new rtc::AsyncInvoker();
    }
    if (!networkThread) {
        networkThread = rtc::Thread::CreateWithSocketServer().release();
        networkThread->SetName("yrtc_network_thread", nullptr);
        networkThread->Start();
    }
    if (!httpThread) {
        httpInvoker = new rtc::AsyncInvoker();
        httpThread = rtc::Thread::Create().release();
        httpThread->SetName("YRtc-HttpThread", nullptr);
        httpThread->Start();
    }
}

void AppData::startEventThread() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (!eventThread) {
        eventThread = rtc::Thread::Create().release();
        eventThread->Start();
        eventInvoker = new rtc::AsyncInvoker();
    }
}

void AppData::postEvent(std::function<void()> step) {
    if (step) postToEvent(std::move(step));
}

bool AppData::isLocalStream(const std::string& streamId) { return streamId == yrtc::uid; }

void AppData::stopThreads() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    // Invokers first: queued steps are dropped, a running one is waited for.
    delete eventInvoker;
    eventInvoker = nullptr;
    delete httpInvoker;
    httpInvoker = nullptr;
    for (rtc::Thread** t : {&eventThread, &httpThread, &networkThread}) {
        if (*t) {
            (*t)->Stop();
            delete *t;
            *t = nullptr;
        }
    }
    g_subscribeCallbacks.clear();
}

void AppData::setPublishCallback(ResultCallback cb) { replaceSlot(g_publish, std::move(cb)); }
void AppData::setUnPublishCallback(ResultCallback cb) { replaceSlot(g_unPublish, std::move(cb)); }
void AppData::setInitSdkCallback(ResultCallback cb) { replaceSlot(g_initSdk, std::move(cb)); }
void AppData::setPreviewCallback(ResultCallback cb) { replaceSlot(g_preview, std::move(cb)); }
void AppData::setStreamDisconnectCallback(SubscribeCallback cb) { replaceSlot(g_disconnect, std::move(cb)); }
void AppData::setLocalStatisticsListener(StatisticsListener cb) { replaceSlot(g_localStats, std::move(cb)); }
void AppData::setRemoteStatisticsListener(StatisticsListener cb) { replaceSlot(g_remoteStats, std::move(cb)); }
void AppData::setTimeStatisticsListener(TimeStatisticsListener cb) { replaceSlot(g_timeStats, std::move(cb)); }

void AppData::setMediaSideInfoCallback(SideInfoCallback cb) { replaceSlot(g_sideInfo, std::move(cb)); }
void AppData::setAudioFrameCallback(AudioFrameCallback cb) { replaceSlot(g_audioFrame, std::move(cb)); }
void AppData::setVideoFrameCallback(VideoFrameCallback cb) { replaceSlot(g_videoFrame, std::move(cb)); }
AppData::SideInfoCallback AppData::mediaSideInfoCallback() { return copySlot(g_sideInfo); }
AppData::AudioFrameCallback AppData::audioFrameCallback() { return copySlot(g_audioFrame); }
AppData::VideoFrameCallback AppData::videoFrameCallback() { return copySlot(g_videoFrame); }

bool AppData::hasStreamDisconnectCallback() {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    return static_cast<bool>(g_disconnect);
}

void AppData::onPublishResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "onPublishResult";
    postToEvent([code, msg]() { resultStep(g_publish, "AppData::publishCallback,code:", code, msg); });
}

void AppData::onInitSdkResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "onInitSdkResult";
    postToEvent([code, msg]() { resultStep(g_initSdk, "AppData::initSdkCallback,code:", code, msg); });
}

void AppData::onPreviewResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "onPreviewResult";
    postToEvent([code, msg]() { resultStep(g_preview, "AppData::previewCallback,code:", code, msg); });
}

void AppData::onUnPublishResult(int code, std::string msg) {
    resultStep(g_unPublish, "AppData::unPublishCallback,code:", code, msg);
}

void AppData::onSubscribeResult(int code, std::string msg, std::string uid) {
    RTC_LOG(LS_INFO) << "onSubscribeResult" << code << " msg: " << msg << " uId = " << uid;
    postToEvent([uid, code, msg]() {
        auto it = g_subscribeCallbacks.find(uid);
        if (it == g_subscribeCallbacks.end() || it->second.empty()) return;
        SubscribeCallback cb = std::move(it->second.front());
        it->second.pop_front();
        if (!cb) return;
        RTC_LOG(LS_INFO) << "AppData::subscribeCallback callback before,uId:" << uid << ",code:" << code
                         << ",msg:" << msg;
        cb(code, msg, uid);
        RTC_LOG(LS_INFO) << "AppData::subscribeCallback callback end,uId:" << uid << ",code:" << code
                         << ",msg:" << msg;
    });
}

void AppData::onStreamDisconnect(int code, std::string msg, std::string uid) {
    RTC_LOG(LS_INFO) << "onStreamDisconnect:" << uid << ",code:" << code << ",msg:" << msg;
    postToEvent([code, msg, uid]() {
        SubscribeCallback cb = copySlot(g_disconnect);
        if (cb) cb(code, msg, uid);
    });
}

void AppData::onStreamStatistics(std::string streamId, StreamStatistics stats) {
    postToEvent([streamId, stats]() {
        StatisticsListener cb = isLocalStream(streamId) ? copySlot(g_localStats) : copySlot(g_remoteStats);
        if (cb) cb(streamId, stats);
    });
}

void AppData::onTimeStatistics(std::string streamId, TimeStatistics stats) {
    postToEvent([streamId, stats]() {
        TimeStatisticsListener cb = copySlot(g_timeStats);
        if (cb) cb(streamId, stats);
    });
}

void AppData::postCallback(std::string uid, SubscribeCallback cb) {
    postToEvent([uid, cb]() { g_subscribeCallbacks[uid].push_back(cb); });
}

AppData::SubscribeCallback AppData::getSubscribeCallback(std::string uid) {
    return readOnEvent<SubscribeCallback>([uid]() {
        auto& pending = g_subscribeCallbacks[uid];
        return pending.empty() ? SubscribeCallback() : pending.front();
    });
}

void AppData::clearSubscribeCallbacks() {
    postToEvent([]() { g_subscribeCallbacks.clear(); });
}

void AppData::cancelSubscribeCallback(std::string uid) {
    postToEvent([uid]() {
        auto it = g_subscribeCallbacks.find(uid);
        if (it != g_subscribeCallbacks.end() && !it->second.empty()) it->second.pop_front();
    });
}

}  // namespace yrtc
