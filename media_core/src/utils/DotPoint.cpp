#include "DotPoint.h"

#include <json/json.h>

#include <chrono>
#include <utility>

#include "HttpHelper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace {

const char kReportPath[] = "/moss-lantern/publish/add";

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string transportMode(const std::string& streamId) {
    switch (AppData::getInstance()->getStreamInt(streamId)) {
        case 0:
            return "live";
        case 1:
            return "meeting";
        default:
            return "undefined";
    }
}

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

// Registered as the media core's reporter when the library loads.
[[maybe_unused]] const bool g_registered = [] {
    setDotReporter(DotPoint::getInstance());
    return true;
}();

}  // namespace

DotEnvironment DotEnvironment::system() {
    DotEnvironment e;
    e.monotonicMs = Utils::getTickCountMs;
    e.wallMs = [] { return Utils::getCurrentTimeMs(); };
    e.systemCpu = [] { return Utils::sampleSystemCpuUsage(); };
    e.appCpu = [] { return Utils::getProcessCpuUsage(); };
    e.memoryTotalMb = [] { return static_cast<int>(Utils::getTotalMemoryMb()); };
    e.memoryLoad = [] { return Utils::getMemoryLoad(); };
    e.appMemoryMb = [] { return Utils::getProcessMemoryMb(); };
    e.netType = [] { return Utils::getNetType(); };
    e.sdkVersion = [] { return Utils::getSdkBuildTime(); };
    e.osVersion = [] { return Utils::getSysVersion(); };
    e.runningTime = [] { return Utils::getSystemRunningTime(); };
    e.appName = [] { return Utils::getProgramName(); };
    return e;
}

DotPoint::DotPoint() : env_(DotEnvironment::system()) {}

DotPoint* DotPoint::getInstance() {
    static DotPoint* instance = new DotPoint();  // lives until the process ends
    return instance;
}

void DotPoint::setEnvironment(DotEnvironment environment) {
    std::lock_guard<std::mutex> lock(mutex_);
    env_ = std::move(environment);
}

void DotPoint::setSchedule(const DotSendSchedule& schedule) {
    std::lock_guard<std::mutex> lock(mutex_);
    schedule_ = schedule;
}

void DotPoint::setQueueLimit(size_t reports) {
    std::lock_guard<std::mutex> lock(mutex_);
    queueLimit_ = reports > 0 ? reports : 1;
}

int DotPoint::senderThreads() {
    std::lock_guard<std::mutex> lock(lifecycle_);
    return static_cast<int>(senders_.size());
}

void DotPoint::init() {
    RTC_LOG(LS_INFO) << "DotPoint init start";
    {
        // Reset here, not on the reporter thread: the engine names the
        // provider right after init, before the reset could run there.
        std::lock_guard<std::mutex> lock(nameMutex_);
        sspName_ = "zego";
    }
    // A new session, ahead of every report posted from now on.
    post([this] {
        publishSeq_ = 1;
        subscribeCount_.clear();
        streamReports_.clear();
    });
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (started_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
    }
    cancel_ = false;
    reporter_ = std::thread(&DotPoint::reporterLoop, this);
    for (int i = 0; i < kSenderThreads; ++i) senders_.emplace_back(&DotPoint::senderLoop, this);
    started_ = true;
}

int DotPoint::release() {
    RTC_LOG(LS_INFO) << "DotPoint release start";
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    const bool running = started_.exchange(false);
    if (running) {
        int waitMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waitMs = schedule_.releaseWaitMs;
        }
        // Reports already queued (the final release report among them) go
        // on being built and sent for a while.
        waitIdle(waitMs);
        uint64_t unsent = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            cancel_ = true;
            unsent = sends_.size() + static_cast<uint64_t>(sending_);
            sends_.clear();
        }
        wake_.notify_all();
        cancelWake_.notify_all();
        reporter_.join();
        for (auto& t : senders_) t.join();
        senders_.clear();
        cancel_ = false;
        if (unsent) RTC_LOG(LS_WARNING) << "DotPoint release: " << unsent << " reports not sent";
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) RTC_LOG(LS_INFO) << "DotPoint release: " << queue_.size() << " reports wait for the next init";
    }
    RTC_LOG(LS_INFO) << "DotPoint release finish";
    return 0;
}

void DotPoint::setSSPName(const std::string& name) {
    RTC_LOG(LS_INFO) << "setSSPName:" << name;
    std::lock_guard<std::mutex> lock(nameMutex_);
    sspName_ = name;
}

void DotPoint::sendDot(DotType type, uint64_t startTime, uint64_t endTime, int result, const DotStruct& record,
                       const std::string& extra) {
    RTC_LOG(LS_INFO) << "sendDot,dotType:" << static_cast<int>(type) << ",result:" << result;
    auto report = std::make_shared<Report>(Report{type, startTime, endTime, result, record, extra});
    post([this, report] { sendDot_w(*report); });
}

void DotPoint::post(std::function<void()> job) {
    uint64_t droppedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= queueLimit_) {
            ++dropped_;
            return;
        }
        droppedBefore = dropped_;
        dropped_ = 0;
        queue_.push_back(std::move(job));
    }
    if (droppedBefore) {
        RTC_LOG(LS_WARNING) << "DotPoint queue full: " << droppedBefore << " reports dropped";
    }
    wake_.notify_all();
}

bool DotPoint::idleLocked() const { return queue_.empty() && !building_ && sends_.empty() && sending_ == 0; }

bool DotPoint::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return idleLocked(); });
}

void DotPoint::reporterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) break;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        building_ = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        building_ = false;
        if (idleLocked()) idle_.notify_all();
    }
}

void DotPoint::senderLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !sends_.empty(); });
        if (quit_) break;
        Send send = std::move(sends_.front());
        sends_.pop_front();
        ++sending_;
        lock.unlock();
        sendOne(send);
        lock.lock();
        --sending_;
        if (idleLocked()) idle_.notify_all();
    }
}

bool DotPoint::pauseUnlessCancelled(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    cancelWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancel_.load(); });
    return !cancel_;
}

void DotPoint::sendOne(const Send& send) {
    DotSendSchedule schedule;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        schedule = schedule_;
    }
    // The JSON text is form-encoded so that '&', '+' and '%' inside values
    // arrive as sent.
    const std::string body = "data=" + Utils::urlEncode(send.json);
    RTC_LOG(LS_INFO) << "seed dotPoint url:" << Utils::maskForLog(send.url);
    const int64_t start = steadyMs();
    for (;;) {
        std::string response;
        std::string debug;
        int status = 0;
        const int rc = HttpHelper::postForm(send.url, body, response, status, &debug, &cancel_);
        const int64_t elapsed = steadyMs() - start;
        RTC_LOG(LS_INFO) << "report/add time " << elapsed;
        if (elapsed > schedule.slowRequestMs) {
            RTC_LOG(LS_INFO) << "report/add time long debug_info : " << Utils::maskForLog(debug);
            Utils::exchangeReportFlag(true);
        }
        if (rc == 0 && status == 200) {
            RTC_LOG(LS_INFO) << "seed dotPoint success:" << Utils::maskForLog(response);
            return;
        }
        if (cancel_) return;
        if (steadyMs() - start > schedule.giveUpAfterMs) {
            RTC_LOG(LS_INFO) << "send dotPoint timeout,will not try";
            RTC_LOG(LS_INFO) << "debug_info : " << Utils::maskForLog(debug);
            return;
        }
        if (!pauseUnlessCancelled(schedule.retryIntervalMs)) return;
        RTC_LOG(LS_ERROR) << "send dotPoint failed,ret:" << rc << ",httpStatus:" << status << "reponse"
                          << Utils::maskForLog(response);
        RTC_LOG(LS_ERROR) << "debug_info : " << Utils::maskForLog(debug);
    }
}

void DotPoint::sendDot_w(const Report& report) {
    const DotStruct& record = report.record;
    const std::string& streamId = record.streamId;
    DotEnvironment env;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        env = env_;
    }
    Json::Value r(Json::objectValue);
    StreamReportState* stream = nullptr;

    if (report.type == DOT_STATISTICS) {
        stream = &streamReports_[streamId];
        if (!stream->pending) stream->pending = std::make_shared<Json::Value>(Json::objectValue);
        if (!stream->initialised) {
            stream->lastSentTick = env.monotonicMs();
            stream->initialised = true;
        }
        const StreamStatistics& s = record.statistics;
        Json::Value sample(Json::objectValue);
        if (stream->reportStartTs == 0) {
            sample["offsetTime"] = 0;
            stream->reportStartTs = env.wallMs();
            RTC_LOG(LS_INFO) << "streamId:" << streamId << ",streamReportStartTs:" << stream->reportStartTs;
        } else {
            sample["offsetTime"] = Json::UInt64(env.wallMs() - stream->reportStartTs);
        }
        sample["rtt"] = s.rtt;
        sample["delay"] = s.delay;
        sample["quality"] = s.quality;
        sample["audioBitrate"] = s.audioBitrate;
        sample["afps"] = s.audioFps;
        if (streamId != "0") {
            sample["aMediaFps"] = s.recvAudioMediaFps;
            sample["aViewFps"] = s.recvAudioViewFps;
            sample["vMediaFps"] = s.recvVideoMediaFps;
            sample["vViewFps"] = s.recvVideoViewFps;
            sample["p2pDelay"] = s.p2pDelay;
            sample["vbc"] = s.videoBreakCount;
            Json::Value vbt(Json::arrayValue);
            for (int32_t t : s.videoBreakTimes) vbt.append(Json::UInt(static_cast<uint32_t>(t)));
            sample["vbt"] = vbt;
        } else {
            sample["aMediaFps"] = s.sendAudioMediaFps;
            sample["aViewFps"] = s.sendAudioViewFps;
            sample["vMediaFps"] = s.sendVideoMediaFps;
            sample["vViewFps"] = s.sendVideoViewFps;
        }
        sample["aecValue"] = 0;
        sample["audioJitter"] = s.audioJitter;
        sample["audioPktLost"] = s.audioPktLost;
        sample["audioBreakRate"] = s.audioBreakRate;
        sample["audioVol"] = static_cast<int>(static_cast<double>(s.audioVol) * 100.0);
        sample["videoBitrate"] = s.videoBitrate;
        sample["fps"] = s.fps;
        sample["videoJitter"] = s.videoJitter;
        sample["pktLost"] = s.pktLost;
        sample["videoBreakRate"] = s.videoBreakRate;
        sample["cpuUsage"] = env.systemCpu();
        if (!s.rtmpStreamIndex.empty()) sample["rtmp_stream_index"] = s.rtmpStreamIndex;
        if (!s.rtmpStreamUrl.empty()) sample["rtmp_stream_url"] = platform_os::maskStreamUrl(s.rtmpStreamUrl);
        (*stream->pending)["StreamStatistics"].append(sample);

        const uint32_t now = env.monotonicMs();
        if (static_cast<uint32_t>(now - stream->lastSentTick) < 60000u) return;
        stream->lastSentTick = now;
    }

    if (report.type == DOT_SUBSCRIBE) {
        auto it = subscribeCount_.find(streamId);
        if (it == subscribeCount_.end()) {
            subscribeCount_[streamId] = 1;
        } else {
            ++it->second;
        }
    }

    std::string sspName;
    {
        std::lock_guard<std::mutex> lock(nameMutex_);
        sspName = sspName_;
    }
    const yalo::RoomConfig& room = yalo::engineRoomConfig();
    const std::string sdkVersion = env.sdkVersion();
    r["action"] = static_cast<int>(report.type);
    r["appId"] = sdkAppId;
    r["roomId"] = sdkRoomText;
    r["userId"] = Json::UInt64(sdkUserId.load());
    r["sessionId"] = sdkSessionId;
    r["type"] = "rtc";
    if (report.type == DOT_STATISTICS) {
        r["startTime"] = Json::UInt64(stream->reportStartTs);
        r["endTime"] = Json::UInt64(env.wallMs());
    } else {
        r["startTime"] = Json::UInt64(report.startTime);
        r["endTime"] = Json::UInt64(report.endTime);
    }
    r["result"] = report.result;
    r["source"] = "win";
    r["sdkVersion"] = sdkVersion;
    switch (sdkUserRole.load()) {
        case 0:
            r["role"] = "host";
            break;
        case 1:
            r["role"] = "audience";
            break;
        case 2:
            r["role"] = "monitor";
            break;
        default:
            break;
    }
    if (room.roomMode == yalo::RTMP) {
        r["roomMode"] = "Rtmp";
    } else if (room.roomMode == yalo::RTC_RTMP) {
        r["roomMode"] = "rtc_rtmp";
    } else if (room.useYaloRtc || sspName == "yrtc") {
        r["roomMode"] = "YaloRtc";
    } else if (room.roomMode == yalo::RTC && sspName == "zego") {
        r["roomMode"] = "ZegoRtc";
    }

    const std::string mode = transportMode(streamId);
    const std::string streamType = streamId == "0" ? "push" : "pull";
    Json::Value m;  // null unless the type has content
    switch (report.type) {
        case DOT_INIT: {
            Json::Value app(Json::objectValue);
            app["mainServiceHost"] = room.apiServer;
            app["messageServiceHost"] = room.msgHttpServer;
            app["device"] = "windows";
            app["appName"] = env.appName();
            app["appVersion"] = sdkVersion;
            app["ver"] = "2020110301";
            app["sdkVersionTag"] = "3.6.0";
            app["osversion"] = env.osVersion();
            app["netType"] = env.netType();
            app["sysRuningTime"] = env.runningTime();
            r["appInfo"] = app;
            break;
        }
        case DOT_PUBLISH:
            m["transportMode"] = mode;
            m["rtcHost"] = report.extra;
            m["streamId"] = streamId;
            m["seq"] = publishSeq_;
            m["netType"] = env.netType();
            ++publishSeq_;
            break;
        case DOT_UNPUBLISH:
            m["seq"] = publishSeq_ - 1;
            m["streamId"] = streamId;
            m["transportMode"] = mode;
            m["netType"] = env.netType();
            break;
        case DOT_SUBSCRIBE:
            m["seq"] = subscribeCount_[streamId];
            m["streamId"] = streamId;
            m["transportMode"] = mode;
            m["rtcHost"] = report.extra;
            m["netType"] = env.netType();
            break;
        case DOT_UNSUBSCRIBE:
            m["seq"] = subscribeCount_[streamId];
            m["streamId"] = streamId;
            m["transportMode"] = mode;
            m["netType"] = env.netType();
            break;
        case DOT_RELEASE:
            m["data"] = report.extra;
            break;
        case DOT_STATISTICS: {
            Json::Value& pending = *stream->pending;
            pending["transportMode"] = mode;
            pending["streamId"] = streamId;
            pending["streamType"] = streamType;
            pending["netType"] = env.netType();
            pending["seq"] = streamId == "0" ? publishSeq_ : subscribeCount_[streamId];
            pending["systemCpuUsage"] = env.systemCpu();
            pending["appCpuUsage"] = env.appCpu();
            pending["memoryTotal"] = env.memoryTotalMb();
            pending["systemMemUsage"] = env.memoryLoad();
            pending["appMemUsage"] = env.appMemoryMb();
            r["mes"] = pending;
            pending = Json::Value(Json::objectValue);
            break;
        }
        case DOT_LINK_MIC:
            m["linkMicAction"] = record.linkMicAction;
            m["linkMicId"] = record.linkMicId;
            m["startTime"] = Json::UInt64(report.startTime);
            m["streamId"] = streamId;
            break;
        case DOT_CAMERA:
            m["cameraAction"] = record.cameraAction;
            m["cameraName"] = record.deviceName;
            if (!report.extra.empty()) m["msg"] = report.extra;
            break;
        case DOT_MIC:
            m["micAction"] = record.micAction;
            m["micName"] = record.deviceName;
            if (!report.extra.empty()) m["msg"] = report.extra;
            break;
        case DOT_TIME_STATISTICS: {
            const DotStructTiming& t = record.timing;
            m["streamId"] = streamId;
            m["streamType"] = streamType;
            m["transportMode"] = mode;
            m["country"] = t.country;
            m["area"] = t.area;
            m["dma"] = t.dma;
            m["netType"] = env.netType();
            Json::Value timing(Json::objectValue);
            timing["rtcHostElapsed"] = t.rtcHostElapsed;
            timing["sdpOfferElapsed"] = t.sdpOfferElapsed;
            timing["iceElapsed"] = t.iceElapsed;
            timing["rtcHost"] = t.rtcHost;
            timing["retryRtcHost"] = t.retryRtcHost;
            timing["firstRtpElapsed"] = t.firstRtpElapsed;
            timing["firstVideoElapsed"] = t.firstVideoElapsed;
            timing["firstVideoAbsTime"] = static_cast<Json::Int64>(t.firstVideoAbsTime);
            timing["lastVideoAbsTime"] = static_cast<Json::Int64>(t.lastVideoAbsTime);
            m["timeStatistics"].append(timing);
            break;
        }
        case DOT_RTMP:
            m["streamType"] = streamType;
            m["transportMode"] = mode;
            m["netType"] = env.netType();
            // The report service needs the address, never its stream key, token or sign.
            m["url"] = platform_os::maskStreamUrl(report.extra);
            break;
        default:
            break;
    }
    if (report.type != DOT_INIT && report.type != DOT_STATISTICS) r["mes"] = m;

    Send send{compactJson(r), room.dotHttpServer + kReportPath};
    RTC_LOG(LS_INFO) << "sendJson:" << Utils::maskForLog(send.json);
    uint64_t droppedNow = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sends_.size() >= kMaxWaitingSends) {
            droppedNow = ++sendsDropped_;
        } else {
            sends_.push_back(std::move(send));
        }
    }
    if (droppedNow) {
        RTC_LOG(LS_WARNING) << "DotPoint: too many reports waiting to be sent, " << droppedNow << " dropped so far";
    } else {
        wake_.notify_all();
    }
}
