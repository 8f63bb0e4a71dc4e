/*
 * Carries out the entry interface's calls on one plain publisher, a map of plain subscribers, one
 * Kamo publisher, one Kamo subscriber and the audio device they share. init or initKamo stores the
 * room configuration and builds the playout mix, with the audio processing object if there is one.
 * Streams made later report statistics back to this object, which maps them and hands them to
 * AppData, the holder of the application's callbacks. publisherMutex_ guards the publisher
 * pointer, streamMutex_ the subscriber map and remembered audio mutes, and an entry's opMutex its
 * stream. The Kamo streams, playout and audio processing have no lock here, so calls that touch
 * them must not overlap.
 */
#include "YRTCImpl/YRTCImpl.h"

#include <json/json.h>
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <atomic>
#include <sstream>
#include <vector>

#include "YaloAudioDevice.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/Utils.h"
#include "ori/YaloRtcPullStreamOri.h"
#include "ori/YaloRtcPushStreamOri.h"
#include "pullstream/YaloRtcPullAndPushKamo.h"
#include "pullstream/YaloRtcPullAudioPlayout.h"
#include "pullstream/YaloRtcPullStreamKamo.h"
#include "pushstream/YaloRtcPushStreamKamo.h"
#include "rtc_base/time_utils.h"

namespace yrtc {

namespace {

// The application's log callback. Every logging thread reads it while the
// application may replace it: a line sees the old or the new one whole.
std::shared_ptr<const LogCallback> g_logCallback;
// Written by both release and releaseKamo under the mutex below; what the callback captured stays
// alive until a later release replaces it.
ResultCallback g_releaseCallback;
std::mutex g_releaseMutex;

// Null selects the real device library. The pointer is not owned, so a test keeps its device alive
// for as long as it is set here.
std::atomic<IYaloAudioDevice*> g_testDevice{nullptr};

// The audio buffer window in ms that enterDissMode(true) saves and enterDissMode(false) puts back.
// A restore with no save before it yields these starting values, 200 and 1200.
std::atomic<int> g_savedBufferMinMs{200};
std::atomic<int> g_savedBufferMaxMs{1200};

// Runs the callback on the calling thread, before the entry operation returns; an empty callback
// is skipped.
void answer(const ResultCallback& cb, int code, const std::string& msg) {
    if (cb) cb(code, msg);
}

// The release callback is kept after use; the caller's copy is what runs.
ResultCallback keepReleaseCallback(ResultCallback cb) {
    // The lock covers the store only. The caller runs its copy after the lock is gone, so a
    // callback that calls release again does not block on this mutex.
    std::lock_guard<std::mutex> lock(g_releaseMutex);
    g_releaseCallback = cb;
    return cb;
}

std::string pointerText(void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

}  // namespace

// The local shared pointer keeps the callback alive while it runs, even if setLogCallback replaces
// it in the meantime. It is null until a callback is set and after an empty one is set.
void MyLogSink::OnLogMessage(const std::string& message) {
    std::shared_ptr<const LogCallback> cb = std::atomic_load(&g_logCallback);
    if (cb && *cb) (*cb)(message.c_str());
}

YRTCImpl* YRTCImpl::getInstance() {
    // Function-local static: one object even when two threads come first.
    static YRTCImpl* const instance = new YRTCImpl();
    return instance;
}

// The object is made once, so AppData's threads start once, with the first getInstance call and
// before any init.
YRTCImpl::YRTCImpl() { AppData::startThreads(); }

YRTCImpl::~YRTCImpl() {
    // Never runs in the system (the object lives until the process ends).
    delete playout_;
    // The playout was constructed with this object, so it has to be deleted first.
    delete apm_;
}

// Looked up anew on each call, so a device set for testing takes effect with the next operation;
// callers should not keep the pointer.
IYaloAudioDevice* YRTCImpl::device() {
    IYaloAudioDevice* d = g_testDevice.load();
    return d ? d : getYaloAudioDevice();
}

// Passing null returns to the real device library.
void YRTCImpl::setAudioDeviceForTesting(IYaloAudioDevice* d) { g_testDevice.store(d); }

int YRTCImpl::savedBufferMinMs() { return g_savedBufferMinMs.load(); }
int YRTCImpl::savedBufferMaxMs() { return g_savedBufferMaxMs.load(); }

// ---------------------------------------------------------------- lifecycle

void YRTCImpl::init(std::string appIdArg, std::string tokenArg, std::string uidArg, std::string gidArg, int roleArg,
                    std::shared_ptr<RoomConfig> config, ResultCallback callback, int audioInitFlag) {
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    // init and initKamo may both run, and run again, in one process. The sink is added once and
    // stays through a release; a second sink would deliver each line to the log callback twice.
    if (!logSink_) {
        logSink_ = new MyLogSink();
        rtc::LogMessage::AddLogToStream(logSink_, rtc::LS_INFO);
    }
    RTC_LOG(LS_INFO) << "yalortc init  sdk lite" << ((config && config->lite) ? 1 : 0);
    yrtc::uid = uidArg;
    yrtc::gid = gidArg;
    yrtc::token = tokenArg;
    yrtc::appId = appIdArg;
    yrtc::role = roleArg;
    if (config) {
        AppData::liteMode = config->lite;
        configMinBufferMs = config->minBuffer;
        configMaxBufferMs = config->maxBuffer;
        // A configured window holds from the start, whether or not a
        // discovery reply names one (a reply's window gives way to it).
        if (configMinBufferMs > 0 && configMinBufferMs < configMaxBufferMs) {
            // Both bounds must make sense together: 300 and 800 are taken, while 0 and 800, or 800
            // and 300, leave the window as it was.
            audioBufferMinMs = configMinBufferMs;
            audioBufferMaxMs = configMaxBufferMs;
            RTC_LOG(LS_INFO) << "audio buffer window from config, max:" << configMaxBufferMs
                             << ",min:" << configMinBufferMs;
        }
    }
    // The last part is the low 32 bits of a millisecond clock, so it tells sessions of one user
    // apart but wraps about every 49.7 days. With gid 7, uid 42 and a clock of 5000 the result is
    // 7_42_5000.
    yrtc::sid = gidArg + "_" + uidArg + "_" + std::to_string(static_cast<uint32_t>(rtc::TimeMillis()));
    // A null configuration is refused only here: the identity values and the session id above have
    // already changed, while the stored configuration, the device and the playout have not.
    if (!config) {
        RTC_LOG(LS_ERROR) << "config is null";
        answer(callback, -101, "config is null");
        return;
    }
    setRoomConfig(config);
    apiServer = config->apiServer;
    configVersion = config->version;
    configTag = config->tag;
    RTC_LOG(LS_INFO) << "HttpGray is " << 0;
    pullOption_ = config->pullOption;
    // An empty list keeps the servers set earlier. The servers are set before the calibration is
    // posted on the next line.
    if (!config->ntpServers.empty()) NtpClock::setServers(config->ntpServers);
    if (config->ntpCalibrate) AppData::postNtpCalibration();
    // The device library is initialised only when it has to capture: an engine with its own audio
    // source, or lite mode, skips this. The speaker is chosen afterwards in either case.
    if (!config->extAudioSource && !config->lite) device()->init(nullptr, nullptr, audioInitFlag, 0);
    device()->setDevice(kYaloSpeaker, config->spkId.c_str());
    // Must come before replacePlayout, which hands apm_ to the new playout's constructor.
    if (config->useApm) createAudioProcessing(*config, false);
    replacePlayout();
    // The missing video source is reported after the whole setup has run, so the -101 here, unlike
    // the one for a null configuration, leaves a configured object behind. Lite mode needs no
    // source.
    if (!config->lite && !config->extVideoSource)
        answer(callback, -101, "current only support extenal video source");
    else
        answer(callback, 0, "success");
}

void YRTCImpl::initKamo(std::string baseUrl, std::string uidArg, std::string gidArg,
                        std::shared_ptr<RoomConfig> config, UrlRewriter rewriter, ResultCallback callback) {
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    if (!logSink_) {
        logSink_ = new MyLogSink();
        rtc::LogMessage::AddLogToStream(logSink_, rtc::LS_INFO);
    }
    yrtc::uid = uidArg;
    yrtc::gid = gidArg;
    kamoBaseUrl = baseUrl;
    // An empty rewriter is not wrapped: the lambda would test as set while holding nothing to
    // call.
    if (rewriter)
        kamoUrlRewriter = [rewriter](const std::string& url) { return rewriter(url); };
    else
        kamoUrlRewriter = nullptr;
    if (!config) {
        RTC_LOG(LS_ERROR) << "config is null";
        answer(callback, -1, "config is null");
        return;
    }
    setRoomConfig(config);
    device()->setDevice(kYaloSpeaker, "");
    // Playing stops before the playout is replaced below; subscribeKamo starts it when it creates
    // its subscriber.
    device()->stopPlayout();
    // The Kamo form makes the processing object whatever useApm says, since its publisher is
    // constructed with apm_ as well as the playout.
    createAudioProcessing(*config, true);
    replacePlayout();
    answer(callback, 0, "success");
}

// Builds and configures the new object completely before touching the old one. On return there is
// no playout, so the caller must follow with replacePlayout, as both init forms do.
void YRTCImpl::createAudioProcessing(const RoomConfig& config, bool kamo) {
    webrtc::Config wc;
    // The configuration takes ownership of the option. Delay-agnostic mode lets the echo canceller
    // estimate the delay between playing and capture itself instead of relying on a reported
    // value.
    wc.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(wc);
    // Only the Kamo form applies the configured high-pass setting; the plain form leaves the
    // library's default.
    if (kamo) apm->high_pass_filter()->Enable(config.highPassFilter);
    apm->echo_cancellation()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    // Exactly 1 channel gives mono, and any other count is treated as stereo. Capture input,
    // capture output and the played reference all get the same rate and layout.
    const auto layout = config.audioChannels == 1 ? webrtc::AudioProcessing::kMono : webrtc::AudioProcessing::kStereo;
    apm->Initialize(config.samplesPerSec, config.samplesPerSec, config.samplesPerSec, layout, layout, layout);
    // The playout (which holds the old one) goes first; a running Kamo
    // publisher keeps its own until it is stopped.
    dropPlayout();
    // The running publisher was given the old object as a plain pointer, so deleting it now would
    // leave that pointer dangling. It is parked in retiredApm_, which can collect several over
    // repeated inits, until stopKamoPublisher clears the list.
    if (apm_ && pushStreamKamo_)
        retiredApm_.emplace_back(apm_);
    else
        delete apm_;
    apm_ = apm;
}

// Takes the Kamo subscriber out of the mix before the mix is freed, but keeps the subscriber
// itself, so that replacePlayout can add it to the next one. Does nothing without a playout.
void YRTCImpl::dropPlayout() {
    if (!playout_) return;
    if (pullStreamKamo_) playout_->setMixabilityStatus(pullStreamKamo_, false);
    delete playout_;
    playout_ = nullptr;
}

void YRTCImpl::replacePlayout() {
    RTC_LOG(LS_INFO) << "new a YaloRtcPullAudioPlayout";
    // A Kamo subscriber in the old mix moves to the new one.
    dropPlayout();
    playout_ = new YaloRtcPullAudioPlayout(apm_, device());
    if (pullStreamKamo_) {
        // The subscriber was given the mixer of the deleted playout, so it gets the new one before
        // it joins the mix.
        pullStreamKamo_->setMixer(playout_->mixer());
        playout_->setMixabilityStatus(pullStreamKamo_, true);
    }
}

// Stops, then deletes; calling it without a publisher is harmless, which lets release, releaseKamo
// and unpublishKamo call it unconditionally.
void YRTCImpl::stopKamoPublisher() {
    if (!pushStreamKamo_) return;
    pushStreamKamo_->unpublishKamo();
    pushStreamKamo_->resetCongestionControl();
    delete pushStreamKamo_;
    pushStreamKamo_ = nullptr;
    // Last on purpose: until the delete above, the publisher may still use one of these processing
    // objects.
    retiredApm_.clear();
}

void YRTCImpl::stopKamoSubscriber() {
    if (!pullStreamKamo_) return;
    // Out of the mix before its pipeline goes.
    if (playout_) playout_->setMixabilityStatus(pullStreamKamo_, false);
    pullStreamKamo_->unsubscribe();
    delete pullStreamKamo_;
    pullStreamKamo_ = nullptr;
}

void YRTCImpl::release(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc release";
    ResultCallback cb = keepReleaseCallback(std::move(callback));
    // Every stream stops and leaves the mix before the playout goes.
    if (YaloRtcPushStreamOri* publisher = takePublisher()) {
        publisher->stop();
        delete publisher;
    }
    stopKamoPublisher();
    stopKamoSubscriber();
    AppData::setVideoFrameCallback(nullptr);
    AppData::setAudioFrameCallback(nullptr);
    AppData::setMediaSideInfoCallback(nullptr);
    std::map<std::string, PullEntryPtr> taken;
    {
        // The map is emptied under the lock but its entries are closed after it, so other callers
        // do not wait on the map while streams shut down. A subscribe still building its stream
        // finds its entry gone and closes that stream itself.
        std::lock_guard<std::mutex> lock(streamMutex_);
        AppData::clearSubscribeCallbacks();
        taken.swap(subscribers_);
    }
    for (auto& kv : taken) closeEntry(kv.second);
    // Deleted directly, since the Kamo subscriber has already left the mix. apm_ is kept, and a
    // playout built later takes it again.
    delete playout_;
    playout_ = nullptr;
    device()->release();
    answer(cb, 0, "success");
}

// Ends the Kamo side only; the plain publisher and subscribers are stopped by release, not here.
void YRTCImpl::releaseKamo(ResultCallback callback) {
    ResultCallback cb = keepReleaseCallback(std::move(callback));
    stopKamoPublisher();
    stopKamoSubscriber();
    delete playout_;
    playout_ = nullptr;
    // The Kamo publisher and the playout both hold this object, so it is freed after them.
    delete apm_;
    apm_ = nullptr;
    device()->release();
    AppData::setVideoFrameCallback(nullptr);
    AppData::setAudioFrameCallback(nullptr);
    AppData::setMediaSideInfoCallback(nullptr);
    answer(cb, 0, "success");
}

// Swaps one shared pointer atomically, with null standing for no callback. A line being logged on
// another thread may still run the old callback after this returns, so whatever that callback uses
// must outlive such a call.
void YRTCImpl::setLogCallback(LogCallback callback) {
    RTC_LOG(LS_INFO) << "log_test_register ";
    std::shared_ptr<const LogCallback> next;
    if (callback) next = std::make_shared<const LogCallback>(std::move(callback));
    std::atomic_store(&g_logCallback, next);
}

void YRTCImpl::setMediaSideInfoCallback(SideInfoCallback cb) { AppData::setMediaSideInfoCallback(std::move(cb)); }
void YRTCImpl::setAudioFrameCallback(AudioFrameCallback cb) { AppData::setAudioFrameCallback(std::move(cb)); }
void YRTCImpl::setVideoFrameCallback(VideoFrameCallback cb) { AppData::setVideoFrameCallback(std::move(cb)); }
void YRTCImpl::setStreamDisconnectCallback(SubscribeCallback cb) {
    AppData::setStreamDisconnectCallback(std::move(cb));
}
void YRTCImpl::setTimeStatisticsListener(TimeStatisticsListener cb) {
    AppData::setTimeStatisticsListener(std::move(cb));
}
void YRTCImpl::setLocalStatisticsListener(StatisticsListener listener, int intervalMs) {
    AppData::setLocalStatisticsListener(std::move(listener));
    localStatisticsIntervalMs_ = intervalMs;
}
void YRTCImpl::setRemoteStatisticsListener(StatisticsListener listener, int intervalMs) {
    AppData::setRemoteStatisticsListener(std::move(listener));
    remoteStatisticsIntervalMs_ = intervalMs;
}

// Opens nothing; success is answered at once, before the call returns.
void YRTCImpl::startPreview(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "startPreview";
    answer(callback, 0, "success");
}
void YRTCImpl::stopPreview() { RTC_LOG(LS_INFO) << "stopPreview"; }
// This and the next three operations have no effect. They are here because the interface declares
// them pure virtual, and the object could not be created without them.
void YRTCImpl::setUnusedCallback(std::function<void()>, int, int) {}
void YRTCImpl::setUnusedOption(int) {}
void YRTCImpl::muteLocalVideo(bool) {}
void YRTCImpl::setRemoteOption(std::string, int64_t) {}

// --------------------------------------------------------------- statistics

StreamStatistics YRTCImpl::mapStatistics(const std::string& streamId, const PushStreamStatistics& r) {
    // A report whose stream id is the user's own uid comes from the sending side. This decides
    // which group of fields is filled below and which quality rule applies.
    const bool local = streamId == yrtc::uid;
    StreamStatistics s;
    s.pktLost = r.videoFractionLost;
    s.audioPktLost = r.audioFractionLost;
    s.rtt = r.rttMs;
    s.fps = r.videoFps;
    s.videoBitrate = r.videoKbps;
    s.afps = r.audioPacketRate;
    s.audioBitrate = r.audioKbps;
    s.audioVol = r.audioLevel;
    s.videoBreakRate = r.videoStallSeconds;
    s.audioBreakRate = r.audioStallSeconds;
    s.delay = r.networkDelayMs;
    s.audioJitter = r.audioJitter;
    s.videoJitter = r.videoJitter;
    if (local) {
        s.vViewFps = r.videoCaptureFps;
        s.vMediaFps = r.videoEncodeFps;
        s.aViewFps = r.audioCaptureRate;
        s.aMediaFps = r.audioEncodeRate;
    } else {
        s.remoteA = r.videoDecodeFps;
        s.remoteB = r.videoRenderFps;
        s.remoteC = r.audioDecodeRate;
        s.remoteD = r.audioPlayRate;
        s.remoteE = r.videoFrameBreakCount;
        s.remoteSeries = r.videoFrameBreakDurations;
        s.remoteF = r.endToEndDelayMs;
    }
    s.valid = true;
    if (!local && s.fps > 0) {
        // Quality runs from 0, best, to 3, worst, and for received video follows the frame rate in
        // steps of five: 1 to 4 give 3, 5 to 9 give 2, 10 to 14 give 1, and 15 or more give 0.
        const int step = s.fps / 5;
        s.quality = step == 0 ? 3 : step == 1 ? 2 : step == 2 ? 1 : 0;
    } else {
        // The sending side, and a received stream with no frame rate, are judged by round-trip
        // time multiplied by loss: 20 ms with a loss of 5 is 100 and gives 0, 60 with 5 is 300 and
        // gives 2, and anything above 500 gives 3.
        const int64_t p = int64_t(s.rtt) * s.pktLost;
        s.quality = p <= 100 ? 0 : p <= 200 ? 1 : p <= 500 ? 2 : 3;
    }
    return s;
}

void YRTCImpl::onStreamStatistics(std::string streamId, PushStreamStatistics report) {
    AppData::onStreamStatistics(streamId, mapStatistics(streamId, report));
}

void YRTCImpl::onTimeStatistics(std::string streamId, TimeStatistics stats) {
    AppData::onTimeStatistics(streamId, stats);
}

// -------------------------------------------------------------- grey query

bool YRTCImpl::queryHttpGray() {
    // The answer is true only if the request succeeds with status 200, the reply is a JSON object
    // without an error number, and its yrtc1.1 flag is true. Each failure on the way means false.
    // The request runs on the calling thread.
    std::shared_ptr<RoomConfig> config = roomConfig();
    const std::string base = config && !config->apiServer.empty() ? config->apiServer : serviceUrl();
    const std::string url = base + "/s3/appgrey?testService=newrtmpsdk&sid=0_0_12345&token=" + yrtc::token +
                            "&appId=" + yrtc::appId + "&ver=20201210_1434" + "&uid=" + yrtc::uid +
                            "&gid=" + yrtc::gid + "&stype=" + (yrtc::role == 0 ? "push" : "pull") +
                            "&monitor=" + (yrtc::role == 2 ? "true" : "false");
    std::string response, debug;
    int status = 0;
    const int rc = HttpUtils::get(url, response, status, &debug);
    // The address carries the token, so the address, the debug text and the reply go through
    // maskSecrets before they are logged.
    RTC_LOG(LS_INFO) << "HttpGray url:" << maskSecrets(url);
    RTC_LOG(LS_INFO) << "debug_info :" << maskSecrets(debug);
    RTC_LOG(LS_INFO) << "HttpGray ret_code:" << status << "resp:" << maskSecrets(response);
    if (rc != 0 || status != 200) return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(response.data(), response.data() + response.size(), &root, &errors) || !root.isObject())
        return false;
    const Json::Value& errNo = root["errNo"];
    // A missing or null errNo counts as no error. The type is checked first because asInt throws
    // on a value such as a text.
    if (!errNo.isNull() && (!errNo.isConvertibleTo(Json::intValue) || errNo.asInt() != 0)) return false;
    const Json::Value& data = root["data"];
    // Looking up a name in a value that is not an object is an error in the JSON library, hence
    // the check before the lookups.
    if (!data.isObject()) return false;
    (void)data["newrtmpsdk"];
    const Json::Value& gray = data["yrtc1.1"];
    // Only a real JSON boolean counts; a 1 or the text true is taken as no.
    return gray.isBool() && gray.asBool();
}

// --------------------------------------------------------------- publishing

void YRTCImpl::publish(std::string streamName, int roomMode, int forward, int, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc publish";
    // Stored before anything can fail, because the refusal below also reaches the application
    // through AppData's publish result.
    AppData::setPublishCallback(std::move(callback));
    AppData::publishStreamName = streamName;
    // Read without publisherMutex_, as only the thread that publishes and unpublishes changes this
    // pointer; the lock is for callers on other threads. publish, unpublish, updateRtcStream and
    // release must therefore share one thread.
    if (pushStreamOri_) {
        RTC_LOG(LS_ERROR) << "publish yalortc stream ,but stream is exist";
        AppData::onPublishResult(-200, "stream is Exist");
        return;
    }
    YaloRtcPushStreamOri* publisher = new YaloRtcPushStreamOri(roomMode, forward != 0);
    {
        std::lock_guard<std::mutex> lock(publisherMutex_);
        // From here on sendMediaSideInfo and getPublishIP on other threads can reach the
        // publisher, even before its publish has run.
        pushStreamOri_ = publisher;
    }
    publisher->resetStatistics();
    publisher->setStatisticsObserver(this, 5000);
    publisher->publish();
}

// The result code is 0 with or without a publisher; only the message tells the two cases apart.
void YRTCImpl::unpublish(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc unpublish";
    AppData::setUnPublishCallback(std::move(callback));
    std::string message;
    if (YaloRtcPushStreamOri* publisher = takePublisher()) {
        publisher->stop();
        delete publisher;
        message = "unpublish success";
    } else {
        RTC_LOG(LS_ERROR) << "unpublish ori yalortc stream ,but stream is null";
        message = "stream is null";
    }
    AppData::onUnPublishResult(0, message);
}

void YRTCImpl::updateRtcStream(bool forward, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "updateRtcStream, forward:" << (forward ? 1 : 0);
    if (pushStreamOri_) {
        // The publisher receives the callback and is left to answer it; this method answers only
        // when there is no publisher, with -202.
        pushStreamOri_->updateStream(forward, callback);
        return;
    }
    RTC_LOG(LS_ERROR) << "pushStreamOri is null";
    answer(callback, -202, "updateRtcStream failed, pushStreamOri is null");
}

// Side information comes from the caller's thread while the work thread
// publishes and unpublishes: the publisher is used under its lock, and
// unpublish takes it out under the lock before stopping and freeing it.
bool YRTCImpl::sendMediaSideInfo(const uint8_t* data, int length, bool, bool) {
    std::lock_guard<std::mutex> lock(publisherMutex_);
    if (pushStreamOri_) pushStreamOri_->sendMediaSideInfo(data, length);
    // True is returned without a publisher too, so the result does not tell whether anything was
    // sent.
    return true;
}

std::string YRTCImpl::getPublishIP() {
    std::lock_guard<std::mutex> lock(publisherMutex_);
    // The address is copied into a string while the lock still keeps the publisher from being
    // taken out and freed.
    return pushStreamOri_ ? std::string(pushStreamOri_->serverAddress()) : "";
}

// Passes ownership to the caller, who stops and deletes the publisher outside the lock. A second
// call gets null, so a release after an unpublish frees nothing twice.
YaloRtcPushStreamOri* YRTCImpl::takePublisher() {
    std::lock_guard<std::mutex> lock(publisherMutex_);
    YaloRtcPushStreamOri* publisher = pushStreamOri_;
    pushStreamOri_ = nullptr;
    return publisher;
}

// -------------------------------------------------------------- subscribing

void YRTCImpl::closeEntry(const PullEntryPtr& entry) {
    std::unique_ptr<YaloRtcPullStreamOri> stream;
    {
        std::lock_guard<std::mutex> lock(entry->opMutex);
        // changeRender may have fetched this entry before it left the map and be waiting for the
        // lock; it then sees the flag and gives up. A reservation has no stream yet and is only
        // marked.
        entry->closed = true;
        stream = std::move(entry->stream);
        if (stream) stream->close();
    }
    // Freed outside the entry's lock; a render change in flight holds the
    // entry, not the stream, and sees it closed.
    stream.reset();
}

// Returns shared ownership, so the entry stays valid for the caller even if an unsubscribe removes
// it from the map right afterwards.
YRTCImpl::PullEntryPtr YRTCImpl::findEntry(const std::string& uid) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    auto it = subscribers_.find(uid);
    return it == subscribers_.end() ? nullptr : it->second;
}

// Works in three steps: reserve the uid in the map, build the stream without holding a lock, then
// put it into the reserved entry. Other streams stay usable during the build, and a second
// subscribe to the same uid is turned away.
void YRTCImpl::subscribe(std::string uidArg, int canvas, int roomMode, SubscribeCallback callback, bool retweet,
                         int quality) {
    PullEntryPtr entry;
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (subscribers_.count(uidArg)) {
            entry = nullptr;
        } else {
            entry = std::make_shared<PullEntry>();
            subscribers_[uidArg] = entry;  // reserved until the stream is built
        }
    }
    if (!entry) {
        RTC_LOG(LS_ERROR) << "stream is existed," << uidArg;
        // A uid already subscribed, or still being built, is answered as a success with code 0,
        // and the existing stream is left alone.
        if (callback) callback(0, "success", uidArg);
        return;
    }
    // Registered before the stream starts, so that a result arriving while subscribe runs finds
    // its callback.
    AppData::postCallback(uidArg, std::move(callback));
    auto stream = std::make_unique<YaloRtcPullStreamOri>(roomMode, quality);
    stream->setStatisticsObserver(this, 3000);
    stream->subscribe(uidArg, reinterpret_cast<void*>(static_cast<intptr_t>(canvas)), retweet);
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        auto it = subscribers_.find(uidArg);
        // The entry itself is compared, not just the uid. If the uid was unsubscribed and
        // subscribed again during the build, the map holds a different entry, and this stream must
        // not land in that one.
        if (it != subscribers_.end() && it->second == entry) {
            // Where both locks are needed, streamMutex_ is taken first and the entry's lock
            // second. Code that holds an entry's lock must not ask for streamMutex_, or two
            // threads could wait for each other.
            std::lock_guard<std::mutex> entryLock(entry->opMutex);
            entry->stream = std::move(stream);
            kept = true;
        }
    }
    if (!kept) {
        // Unsubscribed while the road ran: nothing of it may stay behind.
        RTC_LOG(LS_INFO) << "subscribe of " << uidArg << " ended after its unsubscribe, stream closed";
        stream->close();
        stream.reset();
        return;
    }
    std::lock_guard<std::mutex> lock(streamMutex_);
    // muteRemoteAudio may have come before there was a stream to mute, so the remembered choice is
    // applied now. It is kept by uid and is not erased by an unsubscribe, so it also holds for a
    // later subscription.
    auto mute = remoteAudioMutes_.find(uidArg);
    if (mute != remoteAudioMutes_.end()) {
        // Looked up again because the lock was released after the stream was stored, and an
        // unsubscribe may have come in between.
        auto it = subscribers_.find(uidArg);
        if (it != subscribers_.end() && it->second) {
            std::lock_guard<std::mutex> entryLock(it->second->opMutex);
            if (it->second->stream) it->second->stream->muteAudio(mute->second);
        } else {
            RTC_LOG(LS_INFO) << "resetRemoteAudioStatus,not find user:" << uidArg;
        }
    }
}

void YRTCImpl::unSubscribeStream(std::string uidArg) {
    RTC_LOG(LS_INFO) << "unSubscribeStream:" << uidArg;
    // A result still pending is only logged; the unsubscribe goes on.
    if (AppData::getSubscribeCallback(uidArg))
        RTC_LOG(LS_ERROR) << "stream is subscring, not yet success:" << uidArg;
    std::vector<PullEntryPtr> taken;
    {
        // Entries leave the map under the lock and are closed once it is released. From that
        // moment the uid is free for a new subscribe, even while the old stream is still closing.
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (uidArg.empty()) {
            for (auto& kv : subscribers_) taken.push_back(kv.second);
            subscribers_.clear();
        } else {
            auto it = subscribers_.find(uidArg);
            if (it != subscribers_.end()) {
                taken.push_back(it->second);
                subscribers_.erase(it);
            }
        }
    }
    if (!uidArg.empty() && taken.empty()) RTC_LOG(LS_ERROR) << "stream not existed:" << uidArg;
    // A reservation (stream still being built) is closed by its subscribe.
    for (auto& e : taken) closeEntry(e);
}

// Counts entries whose stream is in place; a uid merely reserved by a running subscribe is not
// counted.
int YRTCImpl::subscriberCountForTesting() {
    std::lock_guard<std::mutex> lock(streamMutex_);
    int n = 0;
    for (auto& kv : subscribers_) {
        std::lock_guard<std::mutex> entryLock(kv.second->opMutex);
        n += kv.second->stream != nullptr;
    }
    return n;
}


void YRTCImpl::muteRemoteVideo(std::string uidArg, bool mute) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    auto it = subscribers_.find(uidArg);
    // Unlike the audio mute, a video mute is not remembered: for an unknown uid, or one whose
    // stream is still being built, it has no later effect.
    if (it == subscribers_.end()) return;
    std::lock_guard<std::mutex> entryLock(it->second->opMutex);
    if (it->second->stream) it->second->stream->muteVideo(mute);
}

void YRTCImpl::muteRemoteAudio(std::string uidArg, bool mute) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Remembered before the lookup, so the choice counts even when no stream is found and the
    // message below is logged; subscribe applies it later.
    remoteAudioMutes_[uidArg] = mute;
    auto it = subscribers_.find(uidArg);
    if (it != subscribers_.end()) {
        std::lock_guard<std::mutex> entryLock(it->second->opMutex);
        if (it->second->stream) {
            it->second->stream->muteAudio(mute);
            return;
        }
    }
    RTC_LOG(LS_INFO) << "muteRemoteAudio,not find user:" << uidArg;
}

// Reaches only streams in place at this moment; those subscribed afterwards are not affected.
void YRTCImpl::muteAllRemoteVideo(bool mute) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    for (auto& kv : subscribers_) {
        std::lock_guard<std::mutex> entryLock(kv.second->opMutex);
        if (kv.second->stream) kv.second->stream->muteVideo(mute);
    }
}

void YRTCImpl::muteAllRemoteAudio(bool mute) {
    // Mutes the speaker as a whole and leaves the remembered mutes of single users unchanged. In
    // lite mode the device is not touched.
    if (!AppData::liteMode) device()->setMute(kYaloSpeaker, mute);
}

void YRTCImpl::muteLocalAudio(bool mute) {
    if (!AppData::liteMode) device()->setMute(kYaloMicrophone, mute);
}

bool YRTCImpl::changeRender(const std::string& streamId, void* canvas, bool add) {
    const char* what = add ? "AddRender " : "DelRender ";
    RTC_LOG(LS_INFO) << what << streamId << " , canvas = " << pointerText(canvas);
    // The map's lock is released again when findEntry returns, so the render change itself runs
    // under the entry's lock alone.
    PullEntryPtr entry = findEntry(streamId);
    if (!entry) {
        RTC_LOG(LS_INFO) << what << "pull list is empty!";
        return false;
    }
    {
        // The entry stays in the map: an unsubscribe meanwhile waits for
        // this change and then closes the stream.
        std::lock_guard<std::mutex> lock(entry->opMutex);
        // An entry can be found without a usable stream: its subscribe may still be building it,
        // or an unsubscribe may have closed it since the lookup.
        if (!entry->stream || entry->closed) {
            RTC_LOG(LS_INFO) << what << "stream is empty";
            return false;
        }
        if (add)
            entry->stream->AddRender(canvas);
        else
            entry->stream->DelRender(canvas);
    }
    RTC_LOG(LS_INFO) << what << "Finished!" << streamId << " , canvas = " << pointerText(canvas);
    return true;
}

bool YRTCImpl::AddRender(std::string streamId, void* canvas) { return changeRender(streamId, canvas, true); }
bool YRTCImpl::DelRender(std::string streamId, void* canvas) { return changeRender(streamId, canvas, false); }

std::string YRTCImpl::getSubscribeIP(std::string uidArg) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    auto it = subscribers_.find(uidArg);
    if (it != subscribers_.end()) {
        std::lock_guard<std::mutex> entryLock(it->second->opMutex);
        // The host is read under both locks; an unknown uid or a stream still being built gives an
        // empty string.
        if (it->second->stream) return it->second->stream->host();
    }
    RTC_LOG(LS_INFO) << "getSubscribeIP pull list is empty!";
    return std::string();
}

// -------------------------------------------------------------------- Kamo

void YRTCImpl::publishKamo(bool convert2Rtmp, bool roiFeature, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc publish";
    AppData::setPublishCallback(std::move(callback));
    if (pushStreamKamo_) return;
    // The publisher keeps the processing object it gets here for its whole life, which is why
    // createAudioProcessing must not delete that object while a publisher exists.
    pushStreamKamo_ = new YaloRtcPushStreamKamo(apm_, roiFeature);
    if (!pushStreamKamo_->initSendModules()) return;
    pushStreamKamo_->setStatisticsObserver(this, 3000);
    pushStreamKamo_->publishKamo(convert2Rtmp ? 1 : 0);
    if (!convert2Rtmp) device()->setKamoPublishing(true);
}

void YRTCImpl::unpublishKamo(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "yalortc unpublishKamo";
    AppData::setUnPublishCallback(std::move(callback));
    // Cleared in either case, although publishKamo sets it only when it does not convert to RTMP.
    device()->setKamoPublishing(false);
    stopKamoPublisher();
}

std::string YRTCImpl::getRtcKamoHost() { return pushStreamKamo_ ? pushStreamKamo_->getRtcKamoHost() : ""; }

void YRTCImpl::subscribeKamo(std::string streamId, int value1, int value2, int64_t window,
                             SubscribeCallback callback) {
    RTC_LOG(LS_INFO) << "YRTCImpl::subscribeKamo";
    AppData::postCallback(streamId, std::move(callback));
    // There is one Kamo subscriber at a time, whatever the stream id; unsubscribeKamo has to come
    // before another can be opened.
    if (pullStreamKamo_) {
        RTC_LOG(LS_WARNING) << "YRTCImpl::subscribeKamo already exist!";
        return;
    }
    // The playout is missing after a release, and the subscriber needs its mixer below.
    if (!playout_) replacePlayout();
    pullStreamKamo_ = new YaloRtcPullStreamKamo();
    pullStreamKamo_->setStatisticsObserver(this, 3000);
    // The mixer is set before the stream opens, the stream joins the mix after opening, and the
    // device starts playing last, when the mix has its source.
    pullStreamKamo_->setMixer(playout_->mixer());
    pullStreamKamo_->open(streamId, value1 != 0, value2 != 0, reinterpret_cast<void*>(static_cast<intptr_t>(window)));
    playout_->setMixabilityStatus(pullStreamKamo_, true);
    RTC_LOG(LS_INFO) << "YRTCImpl::startplayout";
    device()->startPlayout();
}

// The id is not needed, as there is only one Kamo subscriber. Playing stops first, before the
// subscriber leaves the mix and is freed.
void YRTCImpl::unsubscribeKamo(std::string) {
    if (!pullStreamKamo_) return;
    device()->stopPlayout();
    stopKamoSubscriber();
}

// -------------------------------------------------------------------- other

void YRTCImpl::startLinkMic(std::string uidArg, std::string lessonId, std::string courseId, std::string extData,
                            int) {
    // One object serves repeated starts until stopLinkMic deletes it; data passed while there is
    // none is dropped.
    if (!linkMic_) linkMic_ = new YaloRtcPullAndPushKamo();
    linkMic_->startLinkMic(uidArg, lessonId, courseId, extData);
}

void YRTCImpl::stopLinkMic(std::string uidArg, std::string lessonId, std::string courseId) {
    if (!linkMic_) return;
    linkMic_->stopLinkMic(uidArg, lessonId, courseId);
    delete linkMic_;
    linkMic_ = nullptr;
}

void YRTCImpl::passToLinkMic(std::string data) {
    if (linkMic_) linkMic_->pass(data);
}

void YRTCImpl::enterDissMode(bool on) {
    RTC_LOG(LS_INFO) << "enter diss mode:" << (on ? 1 : 0);
    if (on) {
        const int max = audioBufferMaxMs.load();
        const int min = audioBufferMinMs.load();
        // Saved before the window shrinks, so that switching the mode off can put these values
        // back.
        g_savedBufferMaxMs = max;
        g_savedBufferMinMs = min;
        // Shrinks the window for less delay: 200 and 1200 become 100 and 600. A minimum below 200
        // becomes 100, and a maximum below 600 stays as it is.
        const int newMin = min < 200 ? 100 : min / 2;
        const int newMax = max >= 600 ? max / 2 : max;
        audioBufferMinMs = newMin;
        audioBufferMaxMs = newMax;
        RTC_LOG(LS_INFO) << "audio buf reduce to ,max:" << newMax << ",min:" << newMin;
    } else {
        RTC_LOG(LS_INFO) << "restor audio buff ,max:" << g_savedBufferMaxMs.load()
                         << ",min:" << g_savedBufferMinMs.load();
        audioBufferMaxMs = g_savedBufferMaxMs.load();
        audioBufferMinMs = g_savedBufferMinMs.load();
    }
}

int YRTCImpl::getPlayoutAudio(int16_t* buffer, int count) { return device()->readPlayoutAudio(buffer, count); }

void YRTCImpl::setRecordPrefix(std::string prefix) { AppData::recordPrefix = prefix; }

}  // namespace yrtc
