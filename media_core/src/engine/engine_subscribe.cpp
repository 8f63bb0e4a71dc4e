// Receiving other users' streams: the subscribe and unsubscribe operations
// with their work-thread bodies, the per-user subscribe states that keep a
// subscribe and an unsubscribe of one user from overlapping, the jobs of the
// two task pools, the retry decision with its fall-backs to RTMP and to the
// vendor room, and the listeners through which the back ends report
// disconnects.
//
// Jobs wait for their state moves on pool workers, polling every 50 ms and
// reading the pool's running flag after each sleep: stopping the pool (the
// release) is what ends a waiting job.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "DotPoint.h"
#include "HttpHelper.h"
#include "MediaInfoReceiver.h"
#include "YRtcExtVideoSource.h"
#include "YRtmpExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace yalo {

namespace {

const int kStatePollMs = 50;
const int kZegoPollMs = 10;
const int kZegoInitLimitMs = 3000;
const int kZegoWatchSeconds = 5;
const int kRetryDelayMs = 1000;
const uint32_t kLiveRetryWindowMs = 15000;
const uint32_t kReconnectWindowMs = 300000;
const int kMaxQueuedTasks = 16;
const int kKeyedRetryMinMs = 50;
const int kKeyedRetryMaxMs = 5000;
const int kRtmpsRequired = -21;
const int kMoveToZego = -304;
const char kYrtc[] = "yrtc";
const char kZego[] = "zego";

// Sleeps `ms` of engine time (at least 1 ms, so that a poll never spins).
void sleepEngineMs(int ms) {
    const int real = engineDelayMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(real > 0 ? real : 1));
}

const char* modeText(int mode) { return mode == MEETING ? "MEETING" : "LIVE"; }

// The report payload and start time of each subscribed stream.
struct StreamReport {
    DotStruct dot;
    uint64_t startMs = 0;
};
std::mutex& reportMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<std::string, StreamReport>& streamReports() {
    static auto* map = new std::map<std::string, StreamReport>();
    return *map;
}
void rememberStream(const std::string& uId) {
    StreamReport r;
    r.dot.streamId = uId;
    r.startMs = Utils::getCurrentTimeMs();
    std::lock_guard<std::mutex> lock(reportMutex());
    streamReports()[uId] = r;
}
StreamReport streamReport(const std::string& uId) {
    std::lock_guard<std::mutex> lock(reportMutex());
    auto it = streamReports().find(uId);
    if (it != streamReports().end()) return it->second;
    StreamReport fresh;
    fresh.dot.streamId = uId;
    return fresh;
}

void onPlayState(const std::string& streamId, int state) {
    if (LivePlayerCallback* player = engineRoomConfig().livePlayerCallback) player->onPlayStateChange(streamId.c_str(), state);
}

bool hasPlayer() { return engineRoomConfig().livePlayerCallback != nullptr; }

// The RTMP(S) play address of a stream: the first entry whose quality is the
// asked one, else the first entry.
std::string pickPlayUrl(const std::vector<PushUrlResult>& list, int quality) {
    std::string url = list.front().url;
    for (const auto& entry : list) {
        if (entry.quality == quality) {
            url = entry.url;
            RTC_LOG(LS_INFO) << "quality: " << quality << ", url: " << Utils::maskForLog(url);
            break;
        }
    }
    return url;
}

// The result of a subscribe moved to RTMP goes on to the caller's callback.
StreamResultCallback forwardTo(StreamResultCallback callback) {
    return [callback](int code, std::string msg, std::string uid) {
        RTC_LOG(LS_INFO) << "code: " << code << ", msg: " << msg << ", uid: " << uid;
        if (callback) callback(code, msg, uid);
    };
}

// A task of the keyed pool: every task of one key runs on one worker.
class YaloSubScribeTask2 : public IYaloThreadPoolTask2 {
public:
    YaloSubScribeTask2(std::string key, int kind, std::function<void()> job)
        : key_(std::move(key)), kind_(kind), job_(std::move(job)) {}
    void Run() override {
        if (job_) job_();
    }
    std::string getKey() override { return key_; }
    int getKind() override { return kind_; }

private:
    std::string key_;
    int kind_;
    std::function<void()> job_;
};

}  // namespace

void stopZegoPlay(const std::string& uId) {
    AppData::getInstance()->removeZegoPlayStream(uId);
    ZegoWrapper::unsubscribeZego(uId);
}

void startZegoPlay(const std::string& uId, void* canvas, int mode, bool retweet) {
    AppData::getInstance()->addZegoPlayStream(uId);
    ZegoWrapper::subscribeZego(uId, canvas, static_cast<StreamMode>(mode), retweet);
}

// ---- subscribe states ----

bool YaloMediaEngineImpl::changeSubscribeStatus(const std::string& uId, int next) {
    // Rows: current state 0 to 2; columns: the state asked for.
    static const bool kGrant[3][4] = {
        {false, true, false, true},
        {true, false, true, true},
        {false, false, false, true},
    };
    int current = 4;
    bool granted = false;
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(subscribeStateMutex);
        auto it = subscribeStateMap.find(uId);
        if (it == subscribeStateMap.end()) {
            if (next >= Status_Subscribing && next <= Status_Dying) subscribeStateMap[uId] = next;
            added = true;
            granted = true;
        } else {
            current = it->second;
            if (next >= Status_Subscribing && next <= Status_Destory && current >= 0 && current <= 2 &&
                kGrant[current][next]) {
                granted = true;
                if (next == Status_Destory) subscribeStateMap.erase(it);
                else it->second = next;
            }
        }
    }
    if (added) RTC_LOG(LS_INFO) << "changeSubscribeStatus add status uId: " << uId;
    RTC_LOG(LS_INFO) << "changeSubscribeStatus uId:" << uId << " current = " << current << " , next = " << next
                     << " , ret = " << granted;
    return granted;
}

bool YaloMediaEngineImpl::waitSubscribeStatus(const std::string& uId, int next) {
    while (!changeSubscribeStatus(uId, next)) {
        sleepEngineMs(kStatePollMs);
        if (!m_thread_pool.isRunning()) return false;
    }
    return true;
}

int YaloMediaEngineImpl::subscribeState(const std::string& uId) {
    std::lock_guard<std::mutex> lock(subscribeStateMutex);
    auto it = subscribeStateMap.find(uId);
    return it == subscribeStateMap.end() ? -1 : it->second;
}

auto YaloMediaEngineImpl::rtcAdapter() {
    std::lock_guard<std::mutex> lock(rtcSourceMutex_);
    return m_rtcVideoSource;
}

auto YaloMediaEngineImpl::adapterForSubscribe(const std::string& uId) {
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        wanted = m_uid_info_maps.count(uId) != 0;
    }
    auto source = rtcAdapter();
    if (source && wanted) return source;
    // Unsubscribed while the job waited, or no adapter: nothing would settle
    // a subscribe, so none is made and the user's state is left free.
    changeSubscribeStatus(uId, Status_Destory);
    return decltype(source)();
}

bool YaloMediaEngineImpl::markPlayedByVendor(const std::string& uId) {
    std::lock_guard<std::mutex> lock(uidInfoMutex);
    auto it = m_uid_info_maps.find(uId);
    if (it == m_uid_info_maps.end()) return false;
    it->second.useRtc = false;
    return true;
}

// ---- subscribeStream ----

void YaloMediaEngineImpl::async_subscribeStream(std::string uId, void* canvas, StreamMode streamMode,
                                                UserRole userRole, StreamResultCallback callback,
                                                RtmpPublishConfig::RTMP_QUALITY quality, std::string sessId) {
    RTC_LOG(LS_INFO) << "[subscribeStream] work thread uid: " << uId;
    const int queued = m_thread_pool.taskCount();
    if (queued > kMaxQueuedTasks) {
        RTC_LOG(LS_INFO) << "[subscribeStream] error, task_size = " << queued;
        return;
    }
    const std::string coName = nativeSspCoName();
    DotPoint::getInstance()->setSSPName(coName);
    const int ownRole = m_userRole.load();
    const int mode = ownRole == HOST || ownRole == MONITOR ? MEETING : streamMode;
    RTC_LOG(LS_INFO) << "subscribeStream yalo::StreamMode is:" << modeText(mode);
    {
        SubscribeStatus record(uId);
        record.canvas = canvas;
        record.streamMode = mode;
        record.streamRole = userRole;
        record.startTime = engineClockMs();
        record.retrySleepMs = kRetryDelayMs;
        if (ownRole == MONITOR) {
            record.retryKind = 1;
            record.retryTimes = 0;
            record.retryLimit = 1;
        } else {
            record.retryKind = 0;
        }
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps[uId] = record;
    }
    rememberStream(uId);
    if (sdkUseNewSubscribe.load()) {
        subscribeStream_w(uId, canvas, callback, streamMode, sessId, userRole, quality);
        return;
    }
    const RoomConfig& room = engineRoomConfig();
    if (room.roomMode == RTMP) {
        // The edge lookup: the play address of the stream from the service.
        const std::string name = Utils::makeStreamName(roomId(), uId);
        const std::string url = room.apiServer + "/s3/live/edges?sid=" + Utils::urlEncode(sdkSessionId) +
                                "&uid=" + Utils::urlEncode(uId) + "&token=" + Utils::urlEncode(token()) +
                                "&appId=" + Utils::urlEncode(appId()) + "&appName=" + Utils::urlEncode(appId()) +
                                "&httpDns=0&clientIp=0.0.0.0&streamName=" + Utils::urlEncode(name) +
                                "&gid=" + Utils::urlEncode(roomId());
        RTC_LOG(LS_INFO) << Utils::maskForLog(url);
        std::string body, address, debugInfo;
        int httpStatus = 0;
        const int ret = HttpHelper::get(url, body, httpStatus, address, &debugInfo);
        RTC_LOG(LS_INFO) << "subscribe rtmp url = " << Utils::maskForLog(url)
                         << " | result = " << Utils::maskForLog(body) << " | httpStatus = " << httpStatus;
        RTC_LOG(LS_INFO) << "debug_info : " << Utils::maskForLog(debugInfo);
        std::string reason, playUrl;
        if (ret != 0 || httpStatus != 200) {
            reason = "subscribe stream http failed! " + body;
        } else if (Utils::parseEdgesReply(body, playUrl, reason)) {
            std::lock_guard<std::mutex> lock(rtcSourceMutex_);
            if (m_rtmpVideoSource) m_rtmpVideoSource->SubscribeStream(uId, playUrl, nullptr);
            return;
        }
        AppData::getInstance()->onSubscribeResult(-3001, reason, uId);
        RTC_LOG(LS_ERROR) << "subscribe rtmp stream failed uid = " << uId
                          << " | errReason = " << Utils::maskForLog(reason);
        return;
    }
    if (room.roomMode != RTC && room.roomMode != RTC_RTMP) return;

    RTC_LOG(LS_INFO) << "[subscribeStream] work thread rtc";
    if (ownRole == MONITOR && coName == kYrtc) {
        m_thread_pool.addTask(new YaloSubScribeTask([this, uId, canvas, mode] { subscribeStreamTask(uId, canvas, mode); }));
        return;
    }
    const bool rtcProvider = room.useYaloRtc || coName == kYrtc;
    if (!zegoLinkMicActive.load() && (rtcProvider || ownRole == HOST)) {
        RTC_LOG(LS_INFO) << "[subscribeStream] work thread yrtc";
        if (zegoStarted.load() && mode == LIVE) {
            RTC_LOG(LS_INFO) << "unsubscribeStream use zego,uId:" << uId;
            stopZegoPlay(uId);
        }
        retrySubscribeRtc(uId, canvas, mode, false, 0, quality, callback);
        return;
    }
    if (coName != kZego) return;

    // The vendor room.
    AppData::getInstance()->addZegoPlayStream(uId);
    markPlayedByVendor(uId);
    if (room.roomMode == RTC_RTMP) {
        const std::string name = roomId() + "_" + uId;
        RtcServerRequest request;
        request.streamName = name;
        request.kind = 1;
        request.ssp = coName;
        request.roomMode = streamMode;
        request.retweet = true;
        if (!Utils::requestRtcServer(request)) {
            AppData::getInstance()->onSubscribeResult(-2004, "request s3 origins failed", uId);
            return;
        }
        if (sdkUseRtmps.load()) {
            std::vector<PushUrlResult> list;
            if (!Utils::requestRtmpPushUrl(name, list, false) || list.empty()) {
                AppData::getInstance()->onSubscribeResult(-7001, "YaloRequestRtmpsErr", uId);
                return;
            }
            const std::string url = pickPlayUrl(list, quality);
            subscribeRTMP(uId, url.c_str(), canvas, forwardTo(callback));
            return;
        }
    }
    RTC_LOG(LS_INFO) << (canvas ? "zego subscribeStream,canvas is not null" : "zego subscribeStream,canvas is null");
    ZegoWrapper::subscribeZego(uId, canvas, static_cast<StreamMode>(mode), true);
    if (ownRole == HOST) {
        subscribeZegoProcess(uId, kZegoWatchSeconds);
        RTC_LOG(LS_INFO) << "start subscribeZegoProcess finished";
    }
}

void YaloMediaEngineImpl::subscribeStreamTask(const std::string& uId, void* canvas, int mode) {
    RTC_LOG(LS_INFO) << "m_thread_pool subscribe stream " << uId << " , before changeSubscribeStatus";
    if (!waitSubscribeStatus(uId, Status_Subscribing)) {
        RTC_LOG(LS_INFO) << "m thread pool uninit " << uId;
        AppData::getInstance()->onSubscribeResult(-1, "m thread pool uninit", uId);
        return;
    }
    RTC_LOG(LS_INFO) << "m_thread_pool subscribe stream " << uId << " , end changeSubscribeStatus";
    auto source = adapterForSubscribe(uId);
    if (!source) return;
    RTC_LOG(LS_INFO) << "m_thread_pool SubscribeStream :" << uId;
    source->SubscribeStream(uId, canvas, mode,
                            [this, uId, canvas, mode](int code, std::string msg, std::string streamId) {
                                onSubscribeTaskResult(uId, canvas, mode, code, msg, streamId);
                            },
                            0, 1);
}

void YaloMediaEngineImpl::onSubscribeTaskResult(const std::string& uId, void* canvas, int mode, int code,
                                                   const std::string& msg, const std::string& streamId) {
    if (code == 0) {
        RTC_LOG(LS_INFO) << "[subscribeStream] subscribe yrtc success, streamId:" << streamId;
        DotPoint::getInstance()->setSSPName(kYrtc);
        AppData::getInstance()->onSubscribeResult(0, msg, streamId);
        if (!waitSubscribeStatus(uId, Status_Subscribed)) RTC_LOG(LS_INFO) << "m thread pool uninit " << uId;
        return;
    }
    RTC_LOG(LS_INFO) << "[subscribeStream] subscribe zego uid= " << uId << " streamId = " << streamId;
    if (auto source = rtcAdapter()) source->UnScribeStream(streamId);
    DotPoint::getInstance()->setSSPName(kZego);
    const bool found = markPlayedByVendor(streamId);
    if (!waitSubscribeStatus(uId, Status_Destory)) {
        RTC_LOG(LS_INFO) << "m thread pool uninit " << uId;
        AppData::getInstance()->onSubscribeResult(code, "m thread pool uninit", uId);
        return;
    }
    if (!found) {
        RTC_LOG(LS_INFO) << "[subscribeStream] not subscribe zego";
        return;
    }
    RTC_LOG(LS_INFO) << "[subscribeStream] subscribe zego uid= " << streamId;
    startZegoPlay(streamId, canvas, mode, false);
}

// ---- the RTC retry road ----

void YaloMediaEngineImpl::retrySubscribeRtc(const std::string& uId, void* canvas, int streamMode, bool isRetry,
                                            int delayMs, int quality, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "retrySubscribeRtc, uId:" << uId;
    AppData::getInstance()->setStreamInt(uId, streamMode);
    auto decide = [this, uId, canvas, streamMode, isRetry, quality, callback] {
        RTC_LOG(LS_INFO) << "[asyncInvoker] retrySubscribeRtc uId:" << uId;
        decideSubscribeRetry(uId, canvas, streamMode, isRetry, quality, callback);
    };
    if (onWorkThread()) decide();
    else postDelayed(std::move(decide), delayMs);
}

void YaloMediaEngineImpl::decideSubscribeRetry(const std::string& uId, void* canvas, int mode, bool isRetry,
                                               int quality, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "[asyncInvoker] subscribeYrtcStream";
    enum Outcome { Stop, Subscribe, MoveToZego, Fail, GiveUp } outcome = Stop;
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        auto it = m_uid_info_maps.find(uId);
        if (it == m_uid_info_maps.end()) {
            RTC_LOG(LS_INFO) << "retry Subscribe uid is not exit";
            return;
        }
        SubscribeStatus& record = it->second;
        const uint32_t elapsed = engineClockMs() - record.startTime;
        if (!isRetry) {
            if (record.retry && record.retryNum > 0) {
                RTC_LOG(LS_INFO) << "Subscribe again, will not retry ";
                record.retry = false;
            }
            if (record.streamRole == HOST) {
                outcome = record.retryNum < 2 ? Subscribe : MoveToZego;
            } else if (m_userRole.load() == HOST) {
                outcome = record.retryNum < 1 ? Subscribe : MoveToZego;
            } else {
                outcome = elapsed < kLiveRetryWindowMs ? Subscribe : Fail;
            }
        } else if (!record.retry) {
            RTC_LOG(LS_INFO) << "retry is false, will not retry";
            return;
        } else {
            outcome = elapsed <= kReconnectWindowMs ? Subscribe : GiveUp;
        }
        if (outcome == Subscribe) ++record.retryNum;
    }
    switch (outcome) {
        case Subscribe:
            m_thread_pool.addTask(new YaloSubScribeTask([this, uId, canvas, mode, quality, callback, isRetry] {
                retrySubscribeRtcTask(uId, canvas, mode, quality, callback, isRetry);
            }));
            break;
        case MoveToZego:
            RTC_LOG(LS_INFO) << "[subscribeStream] subscribe zego begin";
            subscribeYrtcToZego(uId, canvas);
            RTC_LOG(LS_INFO) << "[subscribeStream] subscribe zego finished";
            break;
        case Fail:
            AppData::getInstance()->onSubscribeResult(-6002, "subscribe yrtc failed", uId);
            RTC_LOG(LS_INFO) << "[subscribeStream] subscribe yrtc timeout";
            break;
        case GiveUp:
            onPlayState(uId, 2);
            RTC_LOG(LS_INFO) << "Subscribe num is max, will not Subscribe";
            break;
        case Stop:
            break;
    }
}

void YaloMediaEngineImpl::retrySubscribeRtcTask(const std::string& uId, void* canvas, int mode, int quality,
                                                StreamResultCallback callback, bool isRetry) {
    if (!rtcAdapter()) return;
    RTC_LOG(LS_INFO) << "start SubscribeStream";
    const bool notMonitor = m_userRole.load() != MONITOR;
    RTC_LOG(LS_INFO) << "[retrySubscribeRtc] changeSubscribeStatus before uid: " << uId;
    if (!waitSubscribeStatus(uId, Status_Subscribing)) {
        RTC_LOG(LS_INFO) << "retrySubscribeRtc m thread pool uninit " << uId;
        AppData::getInstance()->onSubscribeResult(-1, "m thread pool uninit", uId);
        return;
    }
    RTC_LOG(LS_INFO) << "[retrySubscribeRtc] changeSubscribeStatus end uid: " << uId;
    auto source = adapterForSubscribe(uId);
    if (!source) return;
    source->SubscribeStream(
        uId, canvas, mode,
        [this, uId, canvas, mode, quality, callback, isRetry](int code, std::string msg, std::string streamId) {
            onRetrySubscribeResult(uId, canvas, mode, quality, callback, isRetry, code, msg, streamId);
        },
        notMonitor ? 1 : 0, quality);
}

void YaloMediaEngineImpl::onRetrySubscribeResult(const std::string& uId, void* canvas, int mode, int quality,
                                                 StreamResultCallback callback, bool isRetry, int code,
                                                 const std::string& msg, const std::string& streamId) {
    RTC_LOG(LS_INFO) << "[retrySubscribeRtc] subscribeCallback, streamId:" << streamId << ",canvas:" << canvas
                     << ",code:" << code << ",msg:" << msg;
    if (code == kRtmpsRequired) {
        if (!waitSubscribeStatus(uId, Status_Destory)) {
            AppData::getInstance()->onSubscribeResult(kRtmpsRequired, "m thread pool uninit", uId);
            return;
        }
        subscribeOverRtmps(uId, canvas, quality, callback);
        return;
    }
    m_thread_pool.addTask(new YaloSubScribeTask([=] {
        // The result job.
        if (code != 0) {
            RTC_LOG(LS_INFO) << "[subscribeStream] subscribe code is " << code;
            if (auto source = rtcAdapter()) {
                RTC_LOG(LS_INFO) << "unsubscribeStream rtc stream:" << uId;
                source->UnScribeStream(uId);
            }
            if (!waitSubscribeStatus(uId, Status_Destory)) {
                RTC_LOG(LS_INFO) << "m thread pool uninit " << uId;
                AppData::getInstance()->onSubscribeResult(code, "m thread pool uninit", uId);
                return;
            }
            if (!isRetry && mode == MEETING && m_userRole.load() != HOST) {
                RTC_LOG(LS_INFO) << "retry is false";
                AppData::getInstance()->onSubscribeResult(code, "subscribe yrtc meeting failed", uId);
                return;
            }
            retrySubscribeRtc(uId, canvas, mode, isRetry, kRetryDelayMs, quality, callback);
            return;
        }
        RTC_LOG(LS_INFO) << "[subscribeStream] subscribe code is 0";
        bool muteAudio = false, muteVideo = false;
        {
            std::lock_guard<std::mutex> lock(uidInfoMutex);
            auto it = m_uid_info_maps.find(uId);
            if (it != m_uid_info_maps.end()) {
                muteAudio = it->second.audioMuted;
                muteVideo = it->second.videoMuted;
            }
        }
        if (muteAudio) {
            if (auto source = rtcAdapter()) source->muteRemoteAudio(uId, true);
            RTC_LOG(LS_INFO) << "mute remote audio, streamId: " << uId;
        }
        if (muteVideo) {
            if (auto source = rtcAdapter()) source->muteRemoteVideo(uId, true);
            RTC_LOG(LS_INFO) << "mute remote video, streamId: " << uId;
        }
        if (!waitSubscribeStatus(uId, Status_Subscribed)) {
            RTC_LOG(LS_INFO) << "m thread pool uninit " << uId;
            AppData::getInstance()->onSubscribeResult(0, "m thread pool uninit", uId);
            return;
        }
        AppData::getInstance()->onSubscribeResult(0, msg, streamId);
        if (isRetry) {
            onPlayState(streamId, 1);
            RTC_LOG(LS_INFO) << "onPlayStateChange, reconnect, streamId: " << streamId;
        }
    }));
}

void YaloMediaEngineImpl::subscribeOverRtmps(const std::string& uId, void* canvas, int quality,
                                             StreamResultCallback callback) {
    std::vector<PushUrlResult> list;
    if (!Utils::requestRtmpPushUrl(roomId() + "_" + uId, list, false) || list.empty()) {
        AppData::getInstance()->onSubscribeResult(-7001, "YaloRequestRtmpsErr Subscribe", uId);
        return;
    }
    const std::string url = pickPlayUrl(list, quality);
    subscribeRTMP(uId, url.c_str(), canvas, forwardTo(callback));
}

int YaloMediaEngineImpl::subscribeYrtcToZego(const std::string& uId, void* canvas) {
    if (m_userRole.load() != MONITOR && !zegoStarted.load()) {
        RTC_LOG(LS_INFO) << "subscribeYrtcToZego init zego ";
        ZegoWrapper::loggedIn = false;
        startZegoAfterRtc(static_cast<UserRole>(HOST));
        const uint32_t start = engineClockMs();
        while (!ZegoWrapper::loggedIn.load()) {
            if (engineClockMs() - start > static_cast<uint32_t>(kZegoInitLimitMs)) {
                zegoStarted = false;
                AppData::getInstance()->onSubscribeResult(-3002, "subscribe yrtc and zego failed", uId);
                return 0;
            }
            sleepEngineMs(kZegoPollMs);
        }
    }
    markPlayedByVendor(uId);
    zegoStarted = true;
    DotPoint::getInstance()->setSSPName(kZego);
    startZegoPlay(uId, canvas, LIVE, true);
    return 0;
}

// ---- the vendor-subscribe watchdog ----

void YaloMediaEngineImpl::subscribeZegoProcess(const std::string& uId, int seconds) {
    // The engine lives until the process ends; the thread reads only the
    // engine's records and the process-wide dispatcher, and ends when the
    // pools stop (the release).
    startDetached([this, uId, seconds] {
        const uint32_t start = engineClockMs();
        const uint32_t limit = static_cast<uint32_t>(seconds) * 1000;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(uidInfoMutex);
                if (m_uid_info_maps.count(uId) == 0) {
                    RTC_LOG(LS_INFO) << "[subscribeZegoProcess] stream is unsubscribe, will not callback, uId: "
                                     << uId;
                    return;
                }
            }
            if (engineClockMs() - start >= limit) break;
            sleepEngineMs(kZegoPollMs);
            if (!m_thread_pool.isRunning()) return;
        }
        if (!AppData::getInstance()->getSubscribeCallback(uId) || !m_thread_pool.isRunning()) return;
        RTC_LOG(LS_INFO) << "[subscribeZegoProcess] subscribe zego timeout, uid: " << uId;
        stopZegoPlay(uId);
        AppData::getInstance()->onSubscribeResult(-3003, "subscribe zego failed , timeout", uId);
    });
}

// ---- the keyed-pool road ----

void YaloMediaEngineImpl::subscribeStream_w(const std::string& uId, void* canvas, StreamResultCallback callback,
                                            int streamMode, const std::string& sessId, int streamRole, int quality) {
    threadPool2.addTask(new YaloSubScribeTask2(uId, 1, [=] {
        auto source = rtcAdapter();
        if (!source) return;
        RTC_LOG(LS_INFO) << "m_thread_pool SubscribeStream :" << uId;
        source->SubscribeStream(
            uId, canvas, streamMode,
            [=](int code, std::string msg, std::string streamId) {
                RTC_LOG(LS_INFO) << "[subscribeStream_w] yrtc  SubscribeStream callback, streamId:" << streamId
                                 << ",code: " << code << ",msg: " << msg;
                threadPool2.addTask(new YaloSubScribeTask2(streamId, 1, [=] {
                    onKeyedSubscribeResult(uId, canvas, callback, streamMode, sessId, streamRole, quality, code, msg,
                                           streamId);
                }));
            },
            0, 1);
    }));
}

void YaloMediaEngineImpl::onKeyedSubscribeResult(const std::string& uId, void* canvas, StreamResultCallback callback,
                                                 int mode, const std::string& sessId, int streamRole, int quality,
                                                 int code, const std::string& msg, const std::string& streamId) {
    if (code == 0) {
        RTC_LOG(LS_INFO) << "[subscribeStream_w] callback subscribe yrtc success, streamId:" << streamId;
        AppData::getInstance()->onSubscribeResult(0, msg, streamId);
        return;
    }
    if (code == kRtmpsRequired) {
        RTC_LOG(LS_INFO) << "[subscribeStream_w] callback YRtcToRTMPS";
        subscribeOverRtmps(uId, canvas, quality, callback);
        return;
    }
    if (code == kMoveToZego) {
        RTC_LOG(LS_INFO) << "[subscribeStream_w] callback to subscribe zego uid= " << uId
                         << " streamId = " << streamId;
        if (auto source = rtcAdapter()) source->UnScribeStream(streamId);
        const bool found = markPlayedByVendor(streamId);
        if (!found) {
            RTC_LOG(LS_INFO) << "[subscribeStream] not subscribe zego";
            return;
        }
        RTC_LOG(LS_INFO) << "[subscribeStream_w] callback subscribe zego uid= " << streamId;
        startZegoPlay(streamId, canvas, mode, false);
        if (m_userRole.load() == HOST) {
            subscribeZegoProcess(uId, kZegoWatchSeconds);
            RTC_LOG(LS_INFO) << "start subscribeZegoProcess finished";
        }
        return;
    }
    bool retry = false;
    int pause = kKeyedRetryMinMs;
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        auto it = m_uid_info_maps.find(streamId);
        if (it != m_uid_info_maps.end() && it->second.retry) {
            SubscribeStatus& record = it->second;
            if (record.retryKind == 1 && record.retryTimes < record.retryLimit) {
                ++record.retryTimes;
                RTC_LOG(LS_INFO) << "[subscribeStream_w] retry num: " << record.retryTimes;
                retry = true;
            } else if (record.retryKind == 2 &&
                       static_cast<int32_t>(engineClockMs() - (record.startTime + record.retryWindowMs)) < 0) {
                RTC_LOG(LS_INFO) << "[subscribeStream_w] retry time: " << engineClockMs();
                retry = true;
            }
            pause = std::min(std::max(record.retrySleepMs, kKeyedRetryMinMs), kKeyedRetryMaxMs);
        }
    }
    if (auto source = rtcAdapter()) source->UnScribeStream(streamId);
    if (!retry) {
        AppData::getInstance()->onSubscribeResult(code, msg, streamId);
        return;
    }
    RTC_LOG(LS_INFO) << "[subscribeStream_w] retry sleep: " << pause;
    sleepEngineMs(pause);
    subscribeStream_w(uId, canvas, callback, mode, sessId, streamRole, quality);
}

void YaloMediaEngineImpl::unSubscribeStream_w(const std::string& uId, const std::string& sessId) {
    RTC_LOG(LS_INFO) << "unSubscribeStream_w stream " << uId << " , sessId: " << sessId;
    const uint64_t start = Utils::getCurrentTimeMs();
    threadPool2.addTask(new YaloSubScribeTask2(uId, -1, [this, uId] {
        if (auto source = rtcAdapter()) source->UnScribeStream(uId);
        stopZegoPlay(uId);
    }));
    reportUnsubscribe(uId, sessId, start);
}

// ---- subscribeRTMP ----

bool YaloMediaEngineImpl::subscribeRTMP(std::string uId, const char* url, void* canvas,
                                        StreamResultCallback callback) {
    const std::string target = url ? url : "";
    RTC_LOG(LS_INFO) << "[subscribeRTMP] uId = " << uId << " , url = " << Utils::maskForLog(target)
                     << " , canvas = " << canvas;
    AppData::getInstance()->setSubscribeCallback(uId, callback);
    post([this, uId, target, canvas] { async_subscribeRTMP(uId, target, canvas); });
    return true;
}

void YaloMediaEngineImpl::async_subscribeRTMP(std::string uId, std::string url, void* canvas) {
    RTC_LOG(LS_INFO) << "[subscribeStream] work thread";
    DotPoint::getInstance()->setSSPName(nativeSspCoName());
    {
        SubscribeStatus record(uId);
        record.canvas = canvas;
        record.startTime = engineClockMs();
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps[uId] = record;
    }
    rememberStream(uId);
    std::lock_guard<std::mutex> lock(rtcSourceMutex_);
    if (m_rtmpVideoSource) {
        RTC_LOG(LS_INFO) << "[subscribeRTMP] UnScribeStream";
        m_rtmpVideoSource->UnScribeStream(uId);
        m_rtmpVideoSource->SubscribeStream(uId, url, [](int code, std::string msg, std::string streamId) {
            AppData::getInstance()->onSubscribeResult(code, msg, streamId);
        });
        return;
    }
    AppData::getInstance()->onSubscribeResult(-3001, "not init", uId);
    RTC_LOG(LS_ERROR) << "subscribe rtmp stream failed uid = " << uId << " | errReason = not init";
}

// ---- unsubscribing ----

void YaloMediaEngineImpl::unSubscribeStream(std::string uId, std::string sessId) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unSubscribeStream uId = " << uId << " ,sessId: " << sessId;
    post([this, uId, sessId] { async_unSubscribeStream(uId, sessId); });
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unSubscribeStream";
}

void YaloMediaEngineImpl::reportUnsubscribe(const std::string& uId, const std::string& sessId, uint64_t start) {
    DotStruct dot;
    dot.streamId = uId;
    if (sessId.empty()) {
        sendDotEvent(DOT_UNSUBSCRIBE, start, Utils::getCurrentTimeMs(), 0, dot, "");
    } else {
        dot.linkMicId = sessId;
        dot.linkMicAction = 7;
        sendDotEvent(DOT_LINK_MIC, start, Utils::getCurrentTimeMs(), 0, dot, "");
    }
}

void YaloMediaEngineImpl::queueUnsubscribeJob(const std::string& uId, UnsubscribeJob kind) {
    // Texts: adapter, first stop, second stop, done.
    struct Texts {
        const char* adapter;
        std::string firstStop, secondStop, done;
    };
    Texts t;
    switch (kind) {
        case UnsubscribeJob::Zego:
            t = {"unsubscribe yrtc stream", "unSubscribeStream m thread pool uninit " + uId,
                 "unSubscribeStream m thread pool uninit " + uId, "m_thread_pool unsubscribeStream finished" + uId};
            break;
        case UnsubscribeJob::Rtc:
        case UnsubscribeJob::Monitor:
        case UnsubscribeJob::LinkMic:
            t = {"unsubscribe yrtc stream", "unSubscribeStream m thread pool uninit Status_Dying" + uId,
                 "unSubscribeStream m thread pool uninit Status_Destory" + uId, ""};
            break;
        case UnsubscribeJob::VideoTalk:
            t = {"unsubscribe yrtc stream SSP_YRTC", "stopVideoTalk m thread pool uninit Status_Dying",
                 "stopVideoTalk m thread pool uninit Status_Destory", ""};
            break;
        case UnsubscribeJob::VideoTalkZego:
            t = {"unsubscribe yrtc stream SSP_ZEGO", "stopVideoTalk m thread pool uninit Status_Dying",
                 "stopVideoTalk m thread pool uninit Status_Destory", ""};
            break;
    }
    m_thread_pool.addTask(new YaloSubScribeTask([this, uId, kind, t] {
        RTC_LOG(LS_INFO) << "m_thread_pool unsubscribeStream " << uId;
        if (!waitSubscribeStatus(uId, Status_Dying)) {
            RTC_LOG(LS_INFO) << t.firstStop;
            return;
        }
        if (kind == UnsubscribeJob::Monitor) {
            RTC_LOG(LS_INFO) << "unsubscribeStream use yalortc,uId:" << uId;
            RTC_LOG(LS_INFO) << "unsubscribeStream use zego,uId:" << uId;
            stopZegoPlay(uId);
        }
        if (auto source = rtcAdapter()) {
            RTC_LOG(LS_INFO) << t.adapter;
            source->UnScribeStream(uId);
        }
        if (!waitSubscribeStatus(uId, Status_Destory)) {
            RTC_LOG(LS_INFO) << t.secondStop;
            return;
        }
        if (!t.done.empty()) RTC_LOG(LS_INFO) << t.done;
    }));
}

void YaloMediaEngineImpl::unSubscribeStreamTask(const std::string& uId, bool linkMic) {
    queueUnsubscribeJob(uId, linkMic ? UnsubscribeJob::LinkMic : UnsubscribeJob::Zego);
}

void YaloMediaEngineImpl::stopVideoTalkTask(const std::string& uId, bool zego) {
    queueUnsubscribeJob(uId, zego ? UnsubscribeJob::VideoTalkZego : UnsubscribeJob::VideoTalk);
}

void YaloMediaEngineImpl::unsubscribeBody(const std::string& uId, const std::string& sessId, bool sync) {
    const char* prefix = sync ? "" : "async ";
    RTC_LOG(LS_INFO) << prefix << "YaloMediaEngineImpl::unSubscribeStream uId = " << uId;
    bool viaRtc = true;
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        auto it = m_uid_info_maps.find(uId);
        if (it != m_uid_info_maps.end()) {
            viaRtc = it->second.useRtc;
            m_uid_info_maps.erase(it);
        }
    }
    const uint64_t unSubscribeTime = Utils::getCurrentTimeMs();
    RTC_LOG(LS_INFO) << prefix << "YaloMediaEngineImpl::unSubscribeStream unSubscribeTime = " << unSubscribeTime;
    const RoomConfig& room = engineRoomConfig();
    const std::string coName = nativeSspCoName();
    if (room.roomMode == RTC || room.roomMode == RTC_RTMP) {
        RTC_LOG(LS_INFO) << prefix << "YaloMediaEngineImpl::unSubscribeStream roomMode RTC ";
        if (m_userRole.load() == MONITOR && coName == kYrtc) {
            if (sync) stopZegoPlay(uId);
            queueUnsubscribeJob(uId, UnsubscribeJob::Monitor);
        } else if (room.useYaloRtc || coName == kYrtc) {
            RTC_LOG(LS_INFO) << "unsubscribeStream use yalortc,uId:" << uId;
            if (!sync || viaRtc) {
                if (!sync) {
                    RTC_LOG(LS_INFO) << "m_nativeSspCoName is zego, unSubscribeZego";
                    stopZegoPlay(uId);
                }
                queueUnsubscribeJob(uId, UnsubscribeJob::Rtc);
            } else {
                RTC_LOG(LS_INFO) << "m_nativeSspCoName is zego, unSubscribeZego";
                stopZegoPlay(uId);
            }
        } else if (coName == kZego) {
            RTC_LOG(LS_INFO) << "unsubscribeStream use zego,uId:" << uId;
            stopZegoPlay(uId);
            if (!sync) queueUnsubscribeJob(uId, UnsubscribeJob::Zego);
        }
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        if (m_rtmpVideoSource) {
            RTC_LOG(LS_INFO) << "unsubscribeStream rtmp stream:" << uId;
            m_rtmpVideoSource->UnScribeStream(uId);
        }
    } else if (room.roomMode == RTMP) {
        RTC_LOG(LS_INFO) << prefix << "YaloMediaEngineImpl::unSubscribeStream roomMode RTMP";
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        if (m_rtmpVideoSource) m_rtmpVideoSource->UnScribeStream(uId);
    }
    reportUnsubscribe(uId, sessId, unSubscribeTime);
    RTC_LOG(LS_INFO) << prefix << "YaloMediaEngineImpl::unSubscribeStream finished";
}

void YaloMediaEngineImpl::async_unSubscribeStream(std::string uId, std::string sessId) {
    if (sdkUseNewSubscribe.load()) {
        unSubscribeStream_w(uId, sessId);
        return;
    }
    unsubscribeBody(uId, sessId, false);
}

void YaloMediaEngineImpl::unSubscribeStreamSync(const std::string& uId, const std::string& sessId) {
    unsubscribeBody(uId, sessId, true);
}

// ---- Kamo streams, renders and the side-information time ----

void YaloMediaEngineImpl::subscribeKamo(std::string uId, bool first, bool second, void* canvas) {
    post([this, uId, first, second, canvas] { async_subscribeKamo(uId, first, second, canvas); });
}

void YaloMediaEngineImpl::async_subscribeKamo(std::string uId, bool first, bool second, void* canvas) {
    auto source = rtcAdapter();
    if (!source) return;
    source->subscribeKamo(uId, first, second, reinterpret_cast<int64_t>(canvas),
                          [this](int code, std::string msg, std::string streamId) {
                              onKamoSubscribeResult(code, msg, streamId);
                          });
}

void YaloMediaEngineImpl::onKamoSubscribeResult(int code, std::string msg, std::string streamId) {
    if (code != 0) RTC_LOG(LS_INFO) << "subscribe fail,stream:" << streamId;
    auto sink = m_pEvent.load();
    if (!sink) return;
    if (code == 0) sink->on_linkmic_call(streamId.c_str());
    sink->on_linkmic_call_result(streamId.c_str(), code, msg.c_str());
}

void YaloMediaEngineImpl::unSubscribeKamo(std::string uId) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl unSubscribeKamo:" << uId;
    post([this, uId] { async_unSubscribeKamo(uId); });
}

void YaloMediaEngineImpl::async_unSubscribeKamo(std::string uId) {
    if (auto source = rtcAdapter()) source->unsubscribeKamo(uId);
}

bool YaloMediaEngineImpl::AddRender(std::string uId, void* canvas) {
    RTC_LOG(LS_INFO) << "AddRender " << uId << " , canvas = " << canvas;
    post([this, uId, canvas] { async_AddRender(uId, canvas); });
    RTC_LOG(LS_INFO) << "AddRender Finished" << uId << " , canvas = " << canvas;
    return true;
}

bool YaloMediaEngineImpl::DelRender(std::string uId, void* canvas) {
    RTC_LOG(LS_INFO) << "DelRender " << uId << " , canvas = " << canvas;
    post([this, uId, canvas] { async_DelRender(uId, canvas); });
    RTC_LOG(LS_INFO) << "DelRender Finished" << uId << " , canvas = " << canvas;
    return true;
}

void YaloMediaEngineImpl::async_DelRender(std::string uId, void* canvas) {
    auto source = rtcAdapter();
    if (!source) {
        RTC_LOG(LS_INFO) << "m_rtcVideoSource is null , DelRender  " << uId << " , canvas = " << canvas << "  fail!";
        return;
    }
    RTC_LOG(LS_INFO) << "async DelRender " << uId << " , canvas = " << canvas;
    source->DelRender(uId, canvas);
}

unsigned int YaloMediaEngineImpl::GetCurrentTimestamp(std::string uId) {
    return mediaInfoReceiver ? mediaInfoReceiver->getCurrentTimestamp(uId) : 0;
}

// ---- listeners ----

void YaloMediaEngineImpl::onRtcStreamDisconnect(int code, std::string message, std::string streamId,
                                                uint64_t ownUserId, int role) {
    RoomEventHandler* handler = engineRoomConfig().eventHandler;
    if (streamId == std::to_string(ownUserId)) {
        RTC_LOG(LS_INFO) << "publishStream Disconnect,error code:" << code << ",streamId:" << streamId
                         << ",msg:" << message;
        DotStruct dot;
        dot.streamId = std::to_string(ownUserId);
        sendDotEvent(DOT_RTMP, AppData::publishStartTime(), Utils::getCurrentTimeMs(), code, dot, "");
        if (sdkUserRole.load() != HOST) {
            publishRetryCount = 0;
            retryPublishYRTC(MEETING, false);
            if (handler) handler->onRoomStateChange(0);
        } else if (handler) {
            handler->onRoomStateChange(2);
        }
        return;
    }
    RTC_LOG(LS_INFO) << "playStream Disconnect,error code:" << code << ",streamId:" << streamId << ",msg:" << message;
    const StreamReport report = streamReport(streamId);
    sendDotEvent(DOT_RTMP, report.startMs, Utils::getCurrentTimeMs(), code, report.dot, "");
    if (role == AUDIENCE) {
        if (hasPlayer()) {
            RTC_LOG(LS_INFO) << "playStream Disconnect,error code:" << code << ",streamId:" << streamId
                             << ",msg:" << message;
            onPlayState(streamId, 0);
            RTC_LOG(LS_INFO) << "onPlayStateChange, try reconnect, streamId: " << streamId;
        }
        void* canvas = nullptr;
        int mode = 0;
        {
            std::lock_guard<std::mutex> lock(uidInfoMutex);
            auto it = m_uid_info_maps.find(streamId);
            if (it != m_uid_info_maps.end()) {
                canvas = it->second.canvas;
                mode = it->second.streamMode;
                it->second.startTime = engineClockMs();
            }
        }
        retrySubscribeRtc(streamId, canvas, mode, true, 0, 1, nullptr);
        return;
    }
    RTC_LOG(LS_INFO) << "changeSubscribeStatus Status_Destory " << streamId;
    while (!changeSubscribeStatus(streamId, Status_Destory)) {
        sleepEngineMs(kStatePollMs);
        if (!m_thread_pool.isRunning()) {
            RTC_LOG(LS_INFO) << "changeSubscribeStatus Status_Destory m_thread_pool uninit " << streamId;
            break;
        }
    }
    if (hasPlayer()) {
        RTC_LOG(LS_INFO) << "onPlayStateChange DISCONNECTED " << streamId;
        onPlayState(streamId, 2);
    }
}

void YaloMediaEngineImpl::onRtmpPublishState(int code, std::string text, std::string url) {
    RTC_LOG(LS_ERROR) << "publish rtmp listener:" << text << " code:" << code << " url: " << Utils::maskForLog(url);
    DotStruct dot;
    dot.streamId = std::to_string(sdkUserId.load());
    sendDotEvent(DOT_RTMP, AppData::publishStartTime(), Utils::getCurrentTimeMs(), code, dot, url);
}

void YaloMediaEngineImpl::onRtmpStreamDisconnect(int code, std::string url, std::string streamId) {
    RTC_LOG(LS_ERROR) << "subscribe rtmp listener, stream disconnected, streamId: " << streamId << " code:" << code
                      << " url:" << Utils::maskForLog(url);
    const StreamReport report = streamReport(streamId);
    sendDotEvent(DOT_RTMP, report.startMs, Utils::getCurrentTimeMs(), code, report.dot, url);
    if (hasPlayer()) {
        onPlayState(streamId, 2);
        RTC_LOG(LS_INFO) << "onPlayStateChange, repot stream disconnected, streamId: " << streamId;
    }
}

void YaloMediaEngineImpl::onKamoDisconnect(int code, std::string message, std::string userId) {
    auto sink = m_pEvent.load();
    if (sink) sink->on_stream_state(userId.c_str(), 5);
    auto line = [&](int n) {
        RTC_LOG(LS_INFO) << n << " Kamo Stream Disconnect, error code:" << code << ", uid:" << userId
                         << ", msg:" << message;
    };
    const uint64_t own = std::strtoull(rtmpSdkConfig->userId, nullptr, 10);
    if (std::strtoull(userId.c_str(), nullptr, 10) == own) {
        line(1);
        if (rtmpSdkConfig->sdk_mode == 1) {
            line(2);
            if (sink) sink->on_stream_error(userId.c_str(), static_cast<int>(0x8000000D), message.c_str());
        } else {
            line(3);
            if (sink) sink->on_linkmic_stream_failed(code, message.c_str());
        }
        return;
    }
    line(4);
    if (sink) sink->on_linkmic_call_result(userId.c_str(), code, message.c_str());
}

void YaloMediaEngineImpl::onZegoRoomConnection(int code, std::string message, std::string roomId) {
    RTC_LOG(LS_INFO) << "zego room state, code:" << code << ",event:" << message << ",roomId:" << roomId;
    if (sdkUserRole.load() != HOST) return;
    DotStruct dot;
    dot.streamId = std::to_string(sdkUserId.load());
    sendDotEvent(DOT_RTMP, AppData::publishStartTime(), Utils::getCurrentTimeMs(), code, dot, message);
}

}  // namespace yalo
