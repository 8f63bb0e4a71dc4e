/*
 * Turns the host's calls into work on one publish stream and a map of subscribe streams, both
 * built through replaceable factories. Results of publishing and subscribing go back through
 * AppData, while stream statistics come in at onStreamStatistics and reach the host's listeners on
 * AppData's event thread. Mutexes guard the factories, the log callback and the listeners. The
 * streams themselves have no lock here, so calls that create, use or close them must not overlap.
 */
#include "YRTCImpl.h"

#include "YaloRtcPushStream.h"

#include <mutex>
#include <utility>

#include "media_shared/rtc/common/AppData.h"
#include "common/LibraryState.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "rtc_base/time_utils.h"

namespace yrtc {
namespace standalone {

namespace {

// Created on first use and never freed, so it also works for code that registers a factory during
// static initialization or runs at process exit.
std::mutex& factoryMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// The publish kind is preset; the subscribe kind stays empty until it is set. The reference leads
// to shared state, so callers hold factoryMutex() while using it.
StreamFactories& factories() {
    static StreamFactories* f = [] {
        StreamFactories* made = new StreamFactories();
        made->push = makePushStream;
        return made;
    }();
    return *f;
}

const int kStatisticsIntervalMs = 3000;

}  // namespace

// Replaces both kinds at once: a member left empty makes publish or subscribe answer -1. Existing
// streams are not affected.
void setStreamFactories(StreamFactories f) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factories() = std::move(f);
}

void setPullStreamFactory(std::function<std::unique_ptr<PullStreamBase>()> pull) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factories().pull = std::move(pull);
}

void MyLogSink::OnLogMessage(const std::string& line) {
    LogCallback cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and called outside it, so a callback that leads to setCallback
        // does not block on mutex_.
        cb = callback_;
    }
    if (cb) cb(line.c_str());
}

void MyLogSink::setCallback(LogCallback callback) {
    // Declared before the lock and so destroyed after it is released: whatever the old callback
    // captured is torn down outside the mutex. The statistics listener setters rely on the same
    // order.
    LogCallback old;
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(callback_);
    callback_ = std::move(callback);
}

// The event thread is started here because onStreamStatistics posts its reports to it.
YRTCImpl::YRTCImpl() { AppData::startEventThread(); }

YRTCImpl::~YRTCImpl() = default;

void YRTCImpl::init(std::string appId, std::string token, std::string uid, std::string groupId, int32_t mode,
                    std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t reserved) {
    (void)mode;
    (void)reserved;
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    // Made by the first init and kept for later ones. The callback is set before the sink is
    // registered, so the first line forwarded already finds it.
    if (!logSink_) {
        logSink_ = new MyLogSink();
        logSink_->setCallback(logCallback_);
        rtc::LogMessage::AddLogToStream(logSink_, rtc::LS_INFO);
    }
    // Checked after the log setup, so the error line can reach the host, and before the identity
    // is changed.
    if (!config) {
        RTC_LOG(LS_ERROR) << "config is null";
        if (callback) callback(-1, "config is null");
        return;
    }
    RTC_LOG(LS_INFO) << "yalortc init  sdk lite" << (config->lite ? 1 : 0);
    yrtc::uid = uid;
    yrtc::gid = groupId;
    yrtc::token = token;
    yrtc::appId = appId;
    AppData::liteMode = config->lite != 0;
    // The cast keeps the low 32 bits of the millisecond clock, which repeat after about 49.7 days.
    // Group "g", user "u" and time 5000 give "g_u_5000".
    yrtc::sid = groupId + "_" + uid + "_" + std::to_string(static_cast<uint32_t>(rtc::TimeMillis()));
    setRoomConfig(config);
    // Outside lite mode the host must supply the video itself. The identity and configuration set
    // above stay in place even when this answers -1.
    if (!AppData::liteMode && !config->externalVideoSource) {
        if (callback) callback(-1, "current only support extenal video source");
        return;
    }
    if (callback) callback(0, "success");
}

void YRTCImpl::publish(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc publish";
    // Registered first, because the failure below is reported through it. While a stream exists, a
    // further call only replaces the callback.
    AppData::setPublishCallback(std::move(callback));
    if (pushStream_) return;
    std::function<std::unique_ptr<PushStreamBase>()> make;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        // The factory is copied under the lock and run after it, so building a stream does not
        // hold up a setter and may itself use one.
        make = factories().push;
    }
    if (!make) {
        RTC_LOG(LS_ERROR) << "publish stream is not available";
        AppData::onPublishResult(-1, "publish stream is not available");
        return;
    }
    pushStream_ = make();
    if (!pushStream_ || !pushStream_->resetCounters()) return;
    // The observer is in place before the stream starts, so it can receive statistics from the
    // start.
    pushStream_->setStatisticsObserver(this, kStatisticsIntervalMs);
    pushStream_->publish();
}

// Needs a non-null pushStream_; both callers check. The result is reported after the stream is
// destroyed, so a new publish finds the slot empty.
void YRTCImpl::stopPushStream() {
    pushStream_->unpublish();
    pushStream_->resetCounters();
    pushStream_.reset();
    AppData::onUnPublishResult(0, "unpublish success");
}

void YRTCImpl::unpublish(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc unpublish";
    AppData::setUnPublishCallback(std::move(callback));
    if (pushStream_) {
        stopPushStream();
        return;
    }
    RTC_LOG(LS_ERROR) << "unpublish yalortc stream ,but stream is null";
    // Having nothing to stop still counts as success (0), so a repeated unpublish does no harm.
    AppData::onUnPublishResult(0, "stream is null");
}

void YRTCImpl::subscribe(std::string streamId, int32_t renderHandle, SubscribeCallback callback) {
    AppData::postCallback(streamId, std::move(callback));
    auto it = pullStreams_.find(streamId);
    // An entry with a null pointer counts as absent: unSubscribeStream leaves one behind, and the
    // same id can then be subscribed again.
    if (it != pullStreams_.end() && it->second) {
        RTC_LOG(LS_ERROR) << "stream is existed," << streamId;
        return;
    }
    std::function<std::unique_ptr<PullStreamBase>()> make;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        make = factories().pull;
    }
    if (!make) {
        RTC_LOG(LS_ERROR) << "subscribe stream is not available," << streamId;
        AppData::onSubscribeResult(-1, "subscribe stream is not available", streamId);
        return;
    }
    std::unique_ptr<PullStreamBase> stream = make();
    if (!stream) return;
    stream->setStatisticsObserver(this, kStatisticsIntervalMs);
    stream->subscribe(streamId, renderHandle);
    // Stored only after subscribe returns, so a mute or unsubscribe for this id made during that
    // call finds no stream.
    pullStreams_[streamId] = std::move(stream);
}

void YRTCImpl::unSubscribeStream(std::string streamId) {
    auto it = pullStreams_.find(streamId);
    if (it == pullStreams_.end() || !it->second) {
        RTC_LOG(LS_ERROR) << "stream not existed:" << streamId;
        return;
    }
    it->second->close();
    // The map keeps the id with a null pointer, which is why every lookup and loop over
    // pullStreams_ tests the pointer too.
    it->second.reset();
}

void YRTCImpl::muteLocalVideo(bool) {}
void YRTCImpl::muteLocalAudio(bool) {}

void YRTCImpl::muteRemoteVideo(std::string streamId, bool mute) {
    auto it = pullStreams_.find(streamId);
    if (it != pullStreams_.end() && it->second) it->second->muteVideo(mute);
}

void YRTCImpl::muteRemoteAudio(std::string streamId, bool mute) {
    auto it = pullStreams_.find(streamId);
    if (it != pullStreams_.end() && it->second) {
        it->second->muteAudio(mute);
        return;
    }
    RTC_LOG(LS_INFO) << "muteRemoteAudio,not find user:" << streamId;
}

void YRTCImpl::muteAllRemoteVideo(bool mute) {
    for (auto& entry : pullStreams_)
        if (entry.second) entry.second->muteVideo(mute);
}

void YRTCImpl::muteAllRemoteAudio(bool) {}

bool YRTCImpl::sendMediaSideInfo(const uint8_t* data, int32_t length, int32_t, int32_t) {
    // Without a publish stream the data is dropped; the result is true either way and does not
    // confirm sending.
    if (pushStream_) pushStream_->sendMediaSideInfo(data, length);
    return true;
}

void YRTCImpl::setMediaSideInfoCallback(SideInfoCallback callback) { setSideInfoCallback(std::move(callback)); }
void YRTCImpl::setRemoteAudioCallback(RemoteAudioCallback callback) {
    // The qualifier is needed: the bare name would find this member function and call it without
    // end. The same holds for the video callback below.
    standalone::setRemoteAudioCallback(std::move(callback));
}
void YRTCImpl::setRemoteVideoCallback(RemoteVideoCallback callback) {
    standalone::setRemoteVideoCallback(std::move(callback));
}
void YRTCImpl::setStreamDisconnectCallback(SubscribeCallback callback) {
    AppData::setStreamDisconnectCallback(std::move(callback));
}

void YRTCImpl::setLocalStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) {
    localStatisticsIntervalMs_ = intervalMs;
    StatisticsReportListener old;
    std::lock_guard<std::mutex> lock(listenerMutex_);
    old = std::move(localListener_);
    localListener_ = std::move(listener);
}

void YRTCImpl::setRemoteStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) {
    remoteStatisticsIntervalMs_ = intervalMs;
    StatisticsReportListener old;
    std::lock_guard<std::mutex> lock(listenerMutex_);
    old = std::move(remoteListener_);
    remoteListener_ = std::move(listener);
}

void YRTCImpl::reserved(int32_t) {}

void YRTCImpl::startPreview(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "startPreview";
    if (callback) callback(0, "success");
}

void YRTCImpl::stopPreview() { RTC_LOG(LS_INFO) << "stopPreview"; }

void YRTCImpl::setLogCallback(LogCallback callback) {
    RTC_LOG(LS_INFO) << "log_test_register ";
    // Kept here as well, because the sink does not exist before the first init, which picks the
    // callback up from this field.
    logCallback_ = callback;
    if (logSink_) logSink_->setCallback(std::move(callback));
}

// Runs on the caller's thread and reports last, once the streams are gone and the media callbacks
// cleared. The statistics listeners and the log callback are left set.
void YRTCImpl::release(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc release";
    releaseCallback_ = std::move(callback);
    if (pushStream_) stopPushStream();
    // The streams are closed before the media callbacks go, so no stream
    // thread is still inside one of them.
    for (auto& entry : pullStreams_) {
        if (!entry.second) continue;
        entry.second->close();
        entry.second.reset();
    }
    // Also removes the null entries left by earlier unsubscribes.
    pullStreams_.clear();
    setSideInfoCallback(nullptr);
    standalone::setRemoteAudioCallback(nullptr);
    standalone::setRemoteVideoCallback(nullptr);
    if (releaseCallback_) releaseCallback_(0, "success");
}

StatisticsReport YRTCImpl::makeReport(const RtcStreamStats& stats) {
    StatisticsReport report;
    report.lossFraction = stats.lossFraction;
    report.rtt = stats.rtt;
    report.fps = stats.fps;
    report.videoBitrate = stats.videoBitrate;
    report.audioBitrate = stats.audioBitrate;
    report.lowFpsSeconds = stats.lowFpsSeconds;
    // The conversion cuts towards zero, so 2.9 seconds would be reported as 2.
    report.lowFpsWholeSeconds = static_cast<int32_t>(stats.lowFpsSeconds);
    report.audioLevel = stats.audioLevel;
    report.valid = true;
    return report;
}

void YRTCImpl::onStreamStatistics(const std::string& streamId, const RtcStreamStats* stats) {
    if (!stats) return;
    // Copied now, because the event runs later and the caller's record may be gone by then. The
    // event also holds a bare |this|, so the object must outlive queued events, as the instance
    // from getYRTC does.
    const StatisticsReport report = makeReport(*stats);
    // Through the dispatcher's event thread, with its local/remote rule.
    AppData::postEvent([this, streamId, report]() {
        StatisticsReportListener listener;
        {
            std::lock_guard<std::mutex> lock(listenerMutex_);
            // Chosen when the event runs, not when it is posted, so a listener replaced meanwhile
            // gets no more queued reports. The call is made outside the lock, which lets a
            // listener replace itself.
            listener = AppData::isLocalStream(streamId) ? localListener_ : remoteListener_;
        }
        if (listener) listener(streamId, report);
    });
}

}  // namespace standalone

IYRTCEncodedDataSink* getYRTCEncodedDataSink() { return &standalone::EncodedDataSink::instance(); }

// Every caller gets the same object and must not delete it; release() closes its streams but does
// not free it.
IYRTC* getYRTC() {
    // Created once, also under concurrent first calls; never destroyed.
    static IYRTC* instance = new standalone::YRTCImpl();
    return instance;
}

}  // namespace yrtc
