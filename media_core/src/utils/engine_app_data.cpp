#include "engine_app_data.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "media_shared/rtc/common/ReadBehindPosted.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "sdk_globals.h"

namespace {

std::mutex g_threadMutex;
rtc::Thread* g_eventThread = nullptr;
rtc::AsyncInvoker* g_eventInvoker = nullptr;
bool g_eventThreadStarted = false;

std::atomic<uint64_t> g_initStartTime{0};
std::atomic<uint64_t> g_publishStartTime{0};
std::atomic<uint64_t> g_unPublishStartTime{0};

std::mutex g_recordMutex;
std::map<std::string, DotStruct>& subscribeStartTime() {
    static auto* map = new std::map<std::string, DotStruct>();
    return *map;
}

// Posts f to the event thread; false (nothing posted) before it exists.
template <class F>
bool postToEventThread(F&& f) {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!g_eventInvoker || !g_eventThread) return false;
    g_eventInvoker->AsyncInvoke<void>(RTC_FROM_HERE, g_eventThread, std::forward<F>(f));
    return true;
}

bool hasEventInvoker() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    return g_eventInvoker != nullptr;
}

DotStruct dotFor(const std::string& streamId) {
    DotStruct d;
    d.streamId = streamId;
    return d;
}

bool hasData(const StreamStatistics& s) { return s.fps >= 1 || s.videoBitrate >= 1 || s.audioBitrate >= 1; }

template <class Callback>
Callback takeOut(std::mutex& m, Callback& slot) {
    std::lock_guard<std::mutex> lock(m);
    Callback cb = std::move(slot);
    slot = nullptr;
    return cb;
}

}  // namespace

AppData* AppData::getInstance() {
    static AppData* instance = new AppData();  // lives until the process ends
    return instance;
}

// ---- event thread ----

void AppData::startEventThread() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    RTC_LOG(LS_INFO) << (g_eventThread ? "eventThread is not null" : "eventThread is null");
    RTC_LOG(LS_INFO) << (g_eventInvoker ? "eventInvoker is not null" : "eventInvoker is null");
    if (g_eventThreadStarted) {
        RTC_LOG(LS_INFO) << "work thread is already start";
        return;
    }
    RTC_LOG(LS_INFO) << "work thread start";
    g_eventThread = rtc::Thread::Create().release();
    g_eventThread->SetName("AppDataEventThread", nullptr);
    g_eventInvoker = new rtc::AsyncInvoker();
    g_eventThread->Start();
    g_eventThreadStarted = true;
}

void AppData::stopEventThread() {
    rtc::Thread* thread;
    rtc::AsyncInvoker* invoker;
    {
        std::lock_guard<std::mutex> lock(g_threadMutex);
        thread = g_eventThread;
        invoker = g_eventInvoker;
        g_eventThread = nullptr;
        g_eventInvoker = nullptr;
        g_eventThreadStarted = false;
    }
    if (thread) thread->Stop();  // runs nothing more
    delete invoker;              // drops the closures still queued
    delete thread;
}

rtc::Thread* AppData::eventThread() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    return g_eventThread;
}

rtc::AsyncInvoker* AppData::eventInvoker() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    return g_eventInvoker;
}

// ---- start instants and link-mic records ----

void AppData::setInitStartTime(uint64_t ms) { g_initStartTime = ms; }
void AppData::setPublishStartTime(uint64_t ms) { g_publishStartTime = ms; }
uint64_t AppData::publishStartTime() { return g_publishStartTime.load(); }
void AppData::setUnPublishStartTime(uint64_t ms) { g_unPublishStartTime = ms; }

void AppData::setSubscribeStartRecord(const std::string& uid, const DotStruct& record) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    subscribeStartTime()[uid] = record;
}

const DotStruct& AppData::initDot() {
    static const DotStruct* dot = new DotStruct();  // read by the event thread until the process ends
    return *dot;
}

bool AppData::getSubscribeStartRecord(const std::string& uid, DotStruct& record) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    auto it = subscribeStartTime().find(uid);
    if (it == subscribeStartTime().end()) return false;
    record = it->second;
    return true;
}

// ---- callback slots ----

void AppData::setInitSdkCallback(ResultCallback cb) {
    RTC_LOG(LS_INFO) << "[AppData]::setInitSdkCallback";
    std::lock_guard<std::mutex> lock(slotMutex_);
    initSdkCallback_ = std::move(cb);
}

void AppData::setPreviewCallback(ResultCallback cb) {
    std::lock_guard<std::mutex> lock(slotMutex_);
    previewCallback_ = std::move(cb);
}

void AppData::setPublishCallback(ResultCallback cb) {
    std::lock_guard<std::mutex> lock(mutexPublish);
    RTC_LOG(LS_INFO) << "[AppData]::setPublishCallback";
    publishCallback_ = std::move(cb);
}

void AppData::setUnPublishCallback(ResultCallback cb) {
    std::lock_guard<std::mutex> lock(slotMutex_);
    unPublishCallback_ = std::move(cb);
}

ResultCallback AppData::getUnPublishCallback() {
    std::lock_guard<std::mutex> lock(slotMutex_);
    return unPublishCallback_;
}

void AppData::setSubscribeCallback(std::string uid, SubscribeResultCallback cb) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(slotMutex_);
        generation = slotGeneration_;
    }
    postToEventThread([this, uid, cb, generation]() {
        std::lock_guard<std::mutex> lock(slotMutex_);
        if (generation != slotGeneration_) return;  // registered before a release
        subscribeCallback_[uid] = cb;
    });
}

SubscribeResultCallback AppData::getSubscribeCallback(std::string uid) {
    rtc::Thread* thread = eventThread();
    auto read = [this, uid]() -> SubscribeResultCallback {
        std::lock_guard<std::mutex> lock(slotMutex_);
        auto it = subscribeCallback_.find(uid);
        return it == subscribeCallback_.end() ? SubscribeResultCallback() : it->second;
    };
    // Behind the registrations already posted, which a synchronous call
    // would overtake.
    return yrtc::readBehindPosted<SubscribeResultCallback>(
        thread, [](auto&& step) { postToEventThread(std::move(step)); }, read);
}

void AppData::releaseCallbacks() {
    ResultCallback publish;
    {
        std::lock_guard<std::mutex> lock(mutexPublish);
        publish = std::move(publishCallback_);
        publishCallback_ = nullptr;
    }
    ResultCallback init, preview, unpublish;
    std::map<std::string, SubscribeResultCallback> subscribe;
    {
        std::lock_guard<std::mutex> lock(slotMutex_);
        init = std::move(initSdkCallback_);
        preview = std::move(previewCallback_);
        unpublish = std::move(unPublishCallback_);
        initSdkCallback_ = previewCallback_ = unPublishCallback_ = nullptr;
        subscribe.swap(subscribeCallback_);
        ++slotGeneration_;
    }
    // The callables die here, outside the locks.
}

// ---- results ----

void AppData::onInitSdkResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "AppData::onInitSdkResult";
    bool posted = postToEventThread([this, code, msg]() {
        sendDotEvent(DOT_INIT, g_initStartTime.load(), Utils::getCurrentTimeMs(), code, initDot(), "");
        ResultCallback cb = takeOut(slotMutex_, initSdkCallback_);
        if (cb) {
            cb(code, msg);
            RTC_LOG(LS_INFO) << "AppData::initSdkCallback,code:" << code << ",msg:" << msg;
        }
    });
    if (!posted) RTC_LOG(LS_INFO) << "AppData::onInitSdkResult eventInvoker is null";
}

void AppData::onPreviewResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "AppData::onPreviewResult, code: " << code;
    postToEventThread([this, code, msg]() {
        ResultCallback cb = takeOut(slotMutex_, previewCallback_);
        if (cb) {
            cb(code, msg);
            RTC_LOG(LS_INFO) << "AppData::previewCallback,code:" << code << ",msg:" << msg;
        }
    });
}

void AppData::onPublishResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "AppData::onPublishResult";
    if (!hasEventInvoker()) {
        RTC_LOG(LS_INFO) << "AppData::onPublishResult eventInvoker is null";
        return;
    }
    RTC_LOG(LS_INFO) << "AppData::onPublishResult eventInvoker is not null";
    postToEventThread([this, code, msg]() {
        sendDotEvent(DOT_PUBLISH, g_publishStartTime.load(), Utils::getCurrentTimeMs(), code,
                     dotFor(std::to_string(sdkUserId.load())), msg);
        RTC_LOG(LS_INFO) << "AppData::onPublishResult mutexPublish start";
        ResultCallback cb = takeOut(mutexPublish, publishCallback_);
        if (cb) {
            RTC_LOG(LS_INFO) << "AppData::onPublishResult eventInvoker publishCallback";
            cb(code, msg);
            RTC_LOG(LS_INFO) << "AppData::publishCallback,code:" << code << ",msg:" << msg;
        } else {
            RTC_LOG(LS_INFO) << "AppData::onPublishResult eventInvoker publishCallback failed";
        }
        RTC_LOG(LS_INFO) << "AppData::onPublishResult mutexPublish end";
    });
}

void AppData::onSubscribeResult(int code, std::string msg, std::string uid) {
    RTC_LOG(LS_INFO) << "AppData::onSubscribeResult, code: " << code;
    postToEventThread([this, code, msg, uid]() {
        DotStruct record;
        bool linkMic = false;
        {
            std::lock_guard<std::mutex> lock(g_recordMutex);
            auto it = subscribeStartTime().find(uid);
            if (it != subscribeStartTime().end()) {
                record = it->second;
                subscribeStartTime().erase(it);
                linkMic = true;
            }
        }
        if (linkMic) {
            sendDotEvent(DOT_LINK_MIC, record.linkMicStartTime, Utils::getCurrentTimeMs(), code, record, msg);
            RTC_LOG(LS_INFO) << "send linkmic dot, uId: " << uid;
        } else {
            uint64_t now = Utils::getCurrentTimeMs();
            sendDotEvent(DOT_SUBSCRIBE, now, now, code, dotFor(uid), msg);
            RTC_LOG(LS_INFO) << "AppData::onSubscribeResult no has subscribeStartTime, uId: " << uid;
        }
        SubscribeResultCallback cb;
        {
            std::lock_guard<std::mutex> lock(slotMutex_);
            auto it = subscribeCallback_.find(uid);
            if (it != subscribeCallback_.end() && it->second) {
                cb = std::move(it->second);
                it->second = nullptr;
            }
        }
        if (cb) {
            cb(code, msg, uid);
            RTC_LOG(LS_INFO) << "AppData::subscribeCallback,uId:" << uid << ",code:" << code << ",msg:" << msg;
        }
    });
}

void AppData::onUnPublishResult(int code, std::string msg) {
    RTC_LOG(LS_INFO) << "AppData::onUnPublishResult, code: " << code;
    sendDotEvent(DOT_UNPUBLISH, g_unPublishStartTime.load(), Utils::getCurrentTimeMs(), code,
                 dotFor(std::to_string(sdkUserId.load())), "");
    ResultCallback cb = takeOut(slotMutex_, unPublishCallback_);
    if (cb) {
        cb(code, msg);
        RTC_LOG(LS_INFO) << "AppData::unPublishCallback,code:" << code << ",msg:" << msg;
    }
}

void AppData::playerCallbackResult(std::string uid, int width, int height) {
    RTC_LOG(LS_INFO) << "AppData::playerCallbackResult,uId:" << uid << ",width:" << width << ",heigth:" << height;
    postToEventThread([uid, width, height]() {
        yalo::LivePlayerCallback* player = yalo::engineRoomConfig().livePlayerCallback;
        if (!player) return;
        player->onVideoSizeChanged(uid.c_str(), width, height);
        RTC_LOG(LS_INFO) << "AppData::onVideoSizeChanged,uId:" << uid << ",width:" << width << ",heigth:" << height;
    });
}

void AppData::captureCallbackResult(int code, std::string jpgFile, CaptureResultCallback cb) {
    RTC_LOG(LS_INFO) << "captureCallbackResult, code:" << code << ",jpgFile:" << jpgFile;
    postToEventThread([code, jpgFile, cb]() {
        if (cb) cb(code, jpgFile);
    });
}

bool postResultToEventThread(ResultCallback cb, int code, std::string msg) {
    return postToEventThread([cb, code, msg]() {
        if (cb) cb(code, msg);
    });
}

void postIntCallbackToEventThread(IntPairCallback cb, int a, int b) {
    postToEventThread([cb, a, b]() {
        if (cb) cb(a, b);
    });
}

// ---- statistics and state store ----

void AppData::setLocalStatistics(const StreamStatistics& record) {
    std::lock_guard<std::mutex> lock(localMutex_);
    local_ = record;
    localValid_ = true;
    DotStruct d;
    d.statistics = record;
    sendDotEvent(DOT_STATISTICS, 0, 0, 0, d, "");
}

bool AppData::getLocalStatistics(StreamStatistics& out) {
    float level = 0.0f;
    {
        std::lock_guard<std::mutex> lock(zegoMutex_);
        if (zego_.captureSoundLevel) level = zego_.captureSoundLevel();
    }
    std::lock_guard<std::mutex> lock(localMutex_);
    if (!localValid_) return false;
    out = local_;
    out.audioVol = level;
    return true;
}

bool AppData::getStatistics(std::string uid, StreamStatistics* out) {
    if (!out) return false;
    {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        auto it = m_statisticsList.find(uid);
        if (it == m_statisticsList.end()) return false;
        *out = it->second;
    }
    if (out->audioVol == 0.0f) {
        std::lock_guard<std::mutex> lock(zegoMutex_);
        if (zego_.soundLevel) out->audioVol = zego_.soundLevel(uid);
    }
    return true;
}

void AppData::updateStreamState(std::string uid, StreamStatistics* record, int backendKind) {
    if (!record) return;
    // The state moves under the statistics mutex; the player, the listener
    // and the reports are called once it is released, so that they may read
    // the store again.
    bool dataBack = false;
    bool dataLost = false;
    SubscribeResultCallback listener;
    StreamStatistics stored;
    {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        auto it = m_statisticsList.find(uid);
        const bool haveStored = it != m_statisticsList.end();
        const int storedState = haveStored ? it->second.videoDataState : 0;
        if (hasData(*record)) {
            dataBack = haveStored && storedState == 3;
            // Media is flowing: whatever counter a reused record still carries,
            // the stream is back at 0.
            record->videoDataState = 0;
        } else if (!haveStored) {
            record->videoDataState += 1;
        } else {
            if (storedState == 2) {
                dataLost = true;
                if (backendKind == 1) listener = streamStateListener_;
                record->videoDataState = 3;
            } else {
                record->videoDataState = storedState > 1 ? 3 : storedState + 1;
            }
            RTC_LOG(LS_INFO) << "m_statisticsList:" << storedState;
        }
        m_statisticsList[uid] = *record;
        stored = *record;
    }
    yalo::LivePlayerCallback* player = yalo::engineRoomConfig().livePlayerCallback;
    if (dataBack) {
        if (player) player->onVideoDataStatus(uid.c_str(), true);
        RTC_LOG(LS_INFO) << "onVideoDataStatus:true,uId:" << uid;
    }
    if (dataLost) {
        if (listener) {
            DotStruct d;
            {
                std::lock_guard<std::mutex> recordLock(g_recordMutex);
                auto it = subscribeStartTime().find(uid);
                if (it != subscribeStartTime().end()) d = it->second;
            }
            sendDotEvent(DOT_RTMP, d.linkMicStartTime, Utils::getCurrentTimeMs(), -1, d, "");
            listener(-1, "stream diconnect", uid);
        }
        if (player) {
            player->onVideoDataStatus(uid.c_str(), false);
            if (backendKind == 1) player->onPlayStateChange(uid.c_str(), 2);
        }
        RTC_LOG(LS_INFO) << "onVideoDataStatus:false,uId:" << uid;
    }
    if (sdkUserRole.load() != yalo::MONITOR && stored.reportEnabled) {
        DotStruct d = dotFor(uid);
        d.statistics = stored;
        sendDotEvent(DOT_STATISTICS, 0, 0, 0, d, "");
    }
}

void AppData::reportStreamState(std::string uid, const DotStructTiming* timing) {
    DotStruct d = dotFor(uid);
    if (timing) d.timing = *timing;
    sendDotEvent(DOT_TIME_STATISTICS, 0, 0, 0, d, "");
}

void AppData::setStreamStateListener(SubscribeResultCallback listener) {
    RTC_LOG(LS_INFO) << "setStreamStateListener";
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    streamStateListener_ = std::move(listener);
}

void AppData::addZegoPlayStream(std::string streamId) {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    if (std::find(zegoPlayStreams_.begin(), zegoPlayStreams_.end(), streamId) == zegoPlayStreams_.end()) {
        zegoPlayStreams_.push_back(streamId);
    }
}

void AppData::removeZegoPlayStream(std::string streamId) {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    zegoPlayStreams_.remove(streamId);
}

std::list<std::string> AppData::zegoPlayStreams() {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    return zegoPlayStreams_;
}

void AppData::activateAllZegoAudio(bool mute) {
    std::list<std::string> ids = zegoPlayStreams();
    std::lock_guard<std::mutex> lock(zegoMutex_);
    if (!zego_.activateAudio) return;
    for (const auto& id : ids) zego_.activateAudio(id, !mute);
}

void AppData::activateAllZegoVideo(bool mute) {
    std::list<std::string> ids = zegoPlayStreams();
    std::lock_guard<std::mutex> lock(zegoMutex_);
    if (!zego_.activateVideo) return;
    for (const auto& id : ids) zego_.activateVideo(id, !mute);
}

void AppData::setStreamInt(std::string streamId, int value) {
    std::lock_guard<std::mutex> lock(streamIntMutex_);
    streamInt_[streamId] = value;
}

int AppData::getStreamInt(std::string streamId) {
    std::lock_guard<std::mutex> lock(streamIntMutex_);
    auto it = streamInt_.find(streamId);
    return it == streamInt_.end() ? 2 : it->second;
}

void AppData::setZegoPlayControl(ZegoPlayControl control) {
    std::lock_guard<std::mutex> lock(zegoMutex_);
    zego_ = std::move(control);
}

// ---- stored values ----

void AppData::setPublishStreamId(std::string id) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    publishStreamId_ = std::move(id);
}
std::string AppData::publishStreamId() {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return publishStreamId_;
}
void AppData::setLiveRoomId(std::string id) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    liveRoomId_ = std::move(id);
}
std::string AppData::liveRoomId() {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return liveRoomId_;
}
void AppData::setReleaseCallback(ResultCallback cb) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    releaseCallback_ = std::move(cb);
}
ResultCallback AppData::getReleaseCallback() {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return releaseCallback_;
}
void AppData::setRoomStateCallback(RoomStateCallback cb) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    roomStateCallback_ = std::move(cb);
}
AppData::RoomStateCallback AppData::getRoomStateCallback() {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return roomStateCallback_;
}
