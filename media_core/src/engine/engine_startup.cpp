// The engine's start-up for a class room and for the device-test pages, the
// room's server configuration and the two releases, on the work thread.
#include <unistd.h>

#include <ctime>

#include "DotPoint.h"
#include "IYaloAVEngine.h"
#include "IYaloVideoCapture.h"
#include "MediaInfoReceiver.h"
#include "MyLogSink.h"
#include "YaloAudioDevice.h"
#include "yffmpeg/log.h"
#include "UpLoadLog.h"
#include "YRtcExtVideoSource.h"
#include "YRtmpExtVideoSource.h"
#include "YaloMediaCodec.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "json/json.h"
#include "media_utils.h"
#include "platform_os/appdata.h"
#include "media_shared/picture/preview_frames.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"

namespace yalo {

namespace {

const uint64_t kDeviceUserId = 10086;

uint32_t clockMs() { return Utils::getTickCountMs(); }

const char* roleQueryText(int role) {
    switch (role) {
        case HOST: return "&role=host";
        case AUDIENCE: return "&role=audience";
        case MONITOR: return "&role=monitor";
        case WHITEBOARD: return "&role=whiteboard";
        default: return "";
    }
}

// The capture size of the room configuration's video profile.
void captureSize(const RoomConfig& config, int& width, int& height) {
    if (config.videoProfile == VideoProfile_Customize) {
        width = config.customizeWidth;
        height = config.customizeHeight;
        RTC_LOG(LS_INFO) << "videoProfile is VideoProfile_Customize,width:" << width << ",height:" << height;
    } else {
        Utils::videoProfileToSize(config.videoProfile, width, height);
        RTC_LOG(LS_INFO) << "videoProfile is VideoProfile,width:" << width << ",height:" << height;
    }
}

// With the application's log folder the engine uploads nothing itself; the
// uploader's thread the log sink started ends with the release (a transfer
// under way finishes first), so no upload runs on while the process exits.
void stopLogUploader() { UpLoadLog::getInstance()->stop(); }

// The codec library's log lines, at info severity.
void codecLog(const char* text) { RTC_LOG(LS_INFO) << "CODEC " << (text ? text : ""); }

// The log folder of a start-up: the application's, or the sink's default
// (the SDK then uploads its logs itself).
void applyLogFolder(const std::string& logPath) {
    if (logPath.empty()) {
        sdkUploadLogs = true;
        UpLoadLog::getInstance()->start();
    } else {
        sdkLogFolder = logPath + "/";
        sdkUploadLogs = false;
    }
}

bool isLpcClass(const RoomConfig& config) {
    return config.tag.find("lpc") != std::string::npos || config.tag.find("fudao") != std::string::npos ||
           config.roomMode == RTC_RTMP;
}

}  // namespace

void setLogSink(std::function<void(const char*)> hook) { setSdkLogCallback(std::move(hook)); }

// ---- the log sink and the log hooks ----

void YaloMediaEngineImpl::createLogSink(int minSeverity) {
    std::lock_guard<std::mutex> lock(logSinkMutex_);
    if (logSink.load()) return;
    MyLogSink* sink = new MyLogSink();
    sink->start();
    rtc::LogMessage::AddLogToStream(sink, static_cast<rtc::LoggingSeverity>(minSeverity));
    logSink = sink;
}

void YaloMediaEngineImpl::removeLogSink() {
    yffmpeg::setFallbackSink(nullptr);
    MyLogSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(logSinkMutex_);
        sink = logSink.exchange(nullptr);
        if (!sink) return;
        rtc::LogMessage::RemoveLogToStream(sink);
    }
    // No hook reaches the sink any more: the lock above ordered every
    // queued line before the unregistration.
    sink->stop();
    delete sink;
}

void YaloMediaEngineImpl::logToSink(const char* prefix, const char* text) {
    std::lock_guard<std::mutex> lock(logSinkMutex_);
    if (MyLogSink* sink = logSink.load()) sink->enqueue(text ? text : "", prefix ? prefix : "");
}

// The audio-device library's lines reach the log sink behind its name
// (dropped while the engine has no sink).
void YaloMediaEngineImpl::installAudioDeviceLogHook() {
    if (IYaloAudioDevice* device = getYaloAudioDevice())
        device->setLogCallback([this](const char* text) { logToSink("[YaloAudioDevice]", text); });
}

void YaloMediaEngineImpl::installLibraryLogHooks() {
    if (IYaloVideoCapture* capture = getYaloVideoCapture()) {
        capture->setLogCallback([this](const char* text) { logToSink("[YaloVideoCapture]", text); });
    }
    GetIYaloAVEngine()->SetLogCallback([this](const char* text) { logToSink("[YaloAVEngineImpl]", text); });
    // libav's lines from threads no component claims (its own decoder and
    // encoder threads) go to the engine's log.
    yffmpeg::setFallbackSink([](yffmpeg::LogLevel level, const std::string& line) {
        if (level == yffmpeg::LogLevel::kDebug) return;
        if (level == yffmpeg::LogLevel::kError)
            RTC_LOG(LS_ERROR) << "ffmpeg_log:" << line;
        else if (level == yffmpeg::LogLevel::kWarning)
            RTC_LOG(LS_WARNING) << "ffmpeg_log:" << line;
        else
            RTC_LOG(LS_INFO) << "ffmpeg_log:" << line;
    });
}

std::string YaloMediaEngineImpl::sspCoName() const { return sspCoName_.get(); }

IYaloAVEngine* YaloMediaEngineImpl::currentAvEngine() {
    if (bSupportObs) return GetIYaloAVEngine();
    return GetYaloAVEngineOri();
}

std::shared_ptr<YRtcExtVideoSource> YaloMediaEngineImpl::rtcSource() {
    std::lock_guard<std::mutex> lock(rtcSourceMutex_);
    return m_rtcVideoSource;
}

void YaloMediaEngineImpl::setRtcSource(std::shared_ptr<YRtcExtVideoSource> source) {
    std::lock_guard<std::mutex> lock(rtcSourceMutex_);
    m_rtcVideoSource = std::move(source);
}

void YaloMediaEngineImpl::dropRetiredRtcSources() {
    std::vector<std::shared_ptr<YRtcExtVideoSource>> retired;
    {
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        retired.swap(retiredRtcSources_);
    }
    // Freed here, outside the lock, unless a thread still holds one.
}

void YaloMediaEngineImpl::deleteRtcSource() {
    std::shared_ptr<YRtcExtVideoSource> source = rtcSource();
    if (source) source->release();
    setRtcSource(nullptr);
    // The stack has let go of every stream: the replaced adapters go too.
    dropRetiredRtcSources();
}

IYaloAVEngine* YaloMediaEngineImpl::chooseAvEngine(bool tryOutside,
                                                   const std::function<bool(IYaloAVEngine*)>& initOutside, int width,
                                                   int height, int audioChannels) {
    bSupportObs = true;
    IYaloAVEngine* outside = GetIYaloAVEngine();
    if (tryOutside && initOutside(outside)) return outside;
    RTC_LOG(LS_INFO) << "is not support obs use AVEngineOri";
    outside->UnInit();
    bSupportObs = false;
    IYaloAVEngine* builtIn = GetYaloAVEngineOri();
    return builtIn->Init(width, height, audioChannels, 3, false, sdkUseNewApm) ? builtIn : nullptr;
}

void YaloMediaEngineImpl::deleteRtmpSource() {
    YRtmpExtVideoSource* source = m_rtmpVideoSource;
    if (!source) return;
    source->Uninit();
    {
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        m_rtmpVideoSource = nullptr;
    }
    delete source;
}

void YaloMediaEngineImpl::startRtmpAdapter(bool listeners) {
    deleteRtmpSource();
    YRtmpExtVideoSource* source = new YRtmpExtVideoSource();
    source->init(engineRoomConfig());
    {
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        m_rtmpVideoSource = source;
    }
    // The sender's thread outlives the adapter: it reaches it under the lock.
    mediaInfoSender.setSideInfoSendFunc([this](const unsigned char* data, int length) {
        std::lock_guard<std::mutex> lock(rtcSourceMutex_);
        if (!m_rtmpVideoSource) return -1;
        m_rtmpVideoSource->sendMediaSideInfo(data, length);
        return 0;
    });
    source->setMediaSideInfoListener([this](std::string streamId, const unsigned char* data, int length) {
        if (mediaInfoReceiver) mediaInfoReceiver->onMediaSideInfo(streamId.c_str(), data, length);
    });
    if (!listeners) return;
    source->setStreamDisconnectListener(&YaloMediaEngineImpl::onRtmpStreamDisconnect);
    source->setStateListener(&YaloMediaEngineImpl::onRtmpPublishState);
}

// ---- the server configuration ----

std::string YaloMediaEngineImpl::sspQuery() {
    const RoomConfig& config = engineRoomConfig();
    const int role = sdkUserRole.load();
    const uint64_t uid = role == MONITOR ? sdkMonitorId.load() : sdkUserId.load();
    std::string q = "/s3/rtc/sspSec?sid=" + Utils::urlEncode(sdkSessionId);
    q += "&grayStrategy=newrtmpsdk&uid=" + std::to_string(uid);
    q += "&token=" + Utils::urlEncode(sdkToken);
    q += "&appId=" + Utils::urlEncode(sdkAppId);
    q += "&gid=" + Utils::urlEncode(sdkRoomText);
    q += "&ctype=0&ver=2020110301";
    q += std::string("&stype=") + (role == HOST ? "push" : "pull");
    q += std::string("&monitor=") + (role == MONITOR ? "true" : "false");
    if (!config.tag.empty()) q += "&tag=" + Utils::urlEncode(config.tag);
    q += roleQueryText(role);
    return q;
}

bool YaloMediaEngineImpl::requestSspInfo(std::string& coName, std::string& sspAppId, std::string& sspToken,
                                         const std::function<void(int, std::string)>& onFailure) {
    const std::string path = sspQuery();
    std::string body, peer;
    int status = 0;
    if (!Utils::requestSsp(engineRoomConfig().apiServer, path, body, status, peer, true)) {
        RTC_LOG(LS_ERROR) << "request sspSec failed";
        onFailure(-6, "request sspSec failed");
        return false;
    }
    RTC_LOG(LS_INFO) << "request sspSec success,response:" << Utils::maskForLog(body);
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
        RTC_LOG(LS_ERROR) << "parse json error,content:" << Utils::maskForLog(body);
        onFailure(-2, "parse json fail");
        return false;
    }
    if (root.isNull()) {
        RTC_LOG(LS_ERROR) << "json value is null";
        onFailure(-4, "json value is empty");
        return false;
    }
    std::string data;
    try {
        const int errNo = root["errNo"].asInt();
        if (errNo != 0) {
            RTC_LOG(LS_ERROR) << "errNo is not 0,errNo:" << errNo;
            onFailure(-3, "http server response error");
            return false;
        }
        sId = root["sId"].asString();
        data = root["data"].asString();
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "parse json error:" << Utils::maskForLog(body);
        onFailure(-5, "parse json error");
        return false;
    }
    if (data.empty()) {
        onFailure(-3, "http server response error");
        return false;
    }
    std::string plain;
    if (!Utils::decodeSspData(data, Utils::sspCipherKey(), plain)) {
        onFailure(-3, "decry http result error");
        return false;
    }
    SspConfig info;
    if (!Utils::parseSspReply(plain, info)) {
        onFailure(-3, "parse json error");
        return false;
    }
    coName = info.coName;
    sspAppId = info.appId;
    sspToken = info.token;
    zegoAppId = info.zegoAppId;
    zegoToken = info.zegoToken;
    isPush = info.isPush;
    useYrtc1_1 = info.useYrtc11;
    openObs = info.openObs;
    sdkBlockLog = info.forBlockLog;
    longTermRef = info.longTermRef;
    ltrRecoverPeriod = info.ltrRecoverPeriod;
    frameSpaceBreak = info.frameSpaceBreak;
    engineRoomConfig().frameSpaceBreak = info.frameSpaceBreak;
    return true;
}

// ---- start-up ----

void YaloMediaEngineImpl::onInitSdkFinished(ResultCallback callback, int code, std::string text) {
    if (!callback) return;
    if (code != 0) {
        RTC_LOG(LS_INFO) << "init sdk failed, release sdk";
        releaseSdk(nullptr);
    }
    RTC_LOG(LS_INFO) << "init sdk finished, code: " << code << " ,msg:" << text;
    callback(code, text);
}

// The RTC stack's stream-disconnect listener of the start-up's user and role.
void YaloMediaEngineImpl::onStreamDisconnected(int code, std::string text, std::string streamId) {
    onRtcStreamDisconnect(code, text, streamId, sdkUserId.load(), sdkUserRole.load());
}

void YaloMediaEngineImpl::initSdk_w(std::string appId, std::string token, uint64_t uId, std::string roomId,
                                    UserRole role, RoomConfig config, ResultCallback callback,
                                    std::string uploadPath, std::string recordPathArg) {
    RTC_LOG(LS_INFO) << "[asyncInvoker] YaloMediaEngineImpl::initSdk_w";
    AppData* app = AppData::getInstance();
    // Test and set first: a room already running keeps its values, pools and
    // callback, and only this caller hears the refusal.
    bool expected = false;
    if (!sdkRunning.compare_exchange_strong(expected, true)) {
        RTC_LOG(LS_ERROR) << "sdk is already Running";
        if (callback) postResultToEventThread(callback, -1002, "has init");
        return;
    }
    cameraOpen = false;
    DotPoint::getInstance()->init();
    AppData::setInitStartTime(Utils::getCurrentTimeMs());
    bCameraOpen = false;

    // The monitor's real id belongs to a monitor's start-up only (the log
    // sink names its files by it).
    sdkMonitorId = role == MONITOR ? uId : 0;
    if (role == MONITOR) {
        uId = clockMs();
    } else if (role == HOST) {
        const std::string bitrate = Utils::readConfigString("videoBitrate", true);
        if (!bitrate.empty()) {
            config.videoBitrate = std::atoi(bitrate.c_str());
            RTC_LOG(LS_INFO) << "videoBitrate change to : " << config.videoBitrate;
        }
    }
    sdkAppId = appId;
    sdkToken = token;
    sdkRoomText = roomId;
    sdkUserId = uId;
    sdkUserRole = role;
    app->setLiveRoomId(config.liveroomId);
    sdkSessionId = roomId + "_" + std::to_string(uId) + "_" + std::to_string(clockMs());

    applyLogFolder(uploadPath);

    if (!recordPathArg.empty()) {
        recordPath = recordPathArg + "/";
    } else {
        const std::string folder = platform_os::localAppDataDir() + "/yalo/record/";
        Utils::createFolderIfMissing(folder);
        recordPath = folder;
    }
    startTaskPools();
    if (role == HOST && !recordPath.empty()) {
        // This start-up's retention, and only the engine's own recordings.
        Utils::deleteOldRecordings(recordPath, config.RecordSaveDay, static_cast<int64_t>(std::time(nullptr)));
        recordPath += roomId + "_" + std::to_string(uId);
    }
    sdkRecordFolder = recordPath;

    createLogSink(rtc::LS_VERBOSE);
    if (yalo::IYaloMediaCodec* codec = getYaloMediaCodec()) codec->setLogHook(&codecLog);

    const int width = Utils::readConfigInt("video_width", true);
    const int height = Utils::readConfigInt("video_height", true);
    if (width > 0) RTC_LOG(LS_INFO) << "InitSdk video_width " << width;
    if (height > 0) RTC_LOG(LS_INFO) << "InitSdk video_height " << height;
    if (Utils::readConfigString("new_media_side_type", true) == "true") {
        config.bNewMediaSideType = true;
        RTC_LOG(LS_INFO) << "sdk use new media side type";
    }
    if (width > 0 && height > 0) {
        config.videoProfile = VideoProfile_Customize;
        config.videoWidth = config.customizeWidth = width;
        config.videoHeight = config.customizeHeight = height;
        RTC_LOG(LS_INFO) << "InitSdk Reset video size " << width << "x" << height;
    }
    RTC_LOG(LS_INFO) << "initsdk room config:" << roomConfigLogText(config);
    RTC_LOG(LS_INFO) << "upload path:" << sdkLogFolder;
    RTC_LOG(LS_INFO) << "record path:" << recordPath;

    AppData::startEventThread();
    app->setInitSdkCallback([this, callback](int code, std::string text) { onInitSdkFinished(callback, code, text); });

    if (const int rate = Utils::audioProfileToSampleRate(config.audioProfile)) config.samplesPerSec = rate;
    engineRoomConfig() = config;
    setIdentity(appId, token, roomId);
    userId = static_cast<uint32_t>(uId);
    m_userRole = role;
    RTC_LOG(LS_INFO) << "sdk version:" << getVersion() << " | " << getpid() << " | "
                     << Utils::getSystemRunningTime();

    // The engine counts as running from the test above: a failure from here on
    // is undone by the release the caller's wrapper posts.
    if (appId.empty() || uId == 0 || roomId.empty()) {
        RTC_LOG(LS_ERROR) << "init sdk param error appId = " << appId << " | uId = " << uId
                          << " | roomId = " << roomId;
        app->onInitSdkResult(-1001, "param error");
        return;
    }
    RTC_LOG(LS_INFO) << "sdk init,roomId:" << roomId << ",userId:" << uId << ",roomMode:" << config.roomMode;
    const RoomMode mode = config.roomMode;
    const bool sender = role == HOST && !config.bPrepareLesson;
    if (sender && !mediaInfoSender.start(mode == RTC_RTMP || mode == RTMP)) {
        app->onInitSdkResult(-1003, "getMaxMsgId failed");
    }
    if (role == AUDIENCE) {
        const std::string api = Utils::readConfigString("apiServer", false);
        if (!api.empty()) {
            engineRoomConfig().apiServer = api;
            RTC_LOG(LS_INFO) << "api server read config : " << api;
        }
    }
    sdkUseNewSubscribe = false;
    std::string coName, sspAppId, sspToken;
    if (mode == RTC || mode == RTC_RTMP) {
        auto failed = [app](int, std::string text) { app->onInitSdkResult(-1004, text); };
        if (!requestSspInfo(coName, sspAppId, sspToken, failed)) {
            RTC_LOG(LS_ERROR) << "HttpSSP failed!";
            return;
        }
        sspCoName_ = coName;
        RTC_LOG(LS_INFO) << "SSPNAME:" << coName << ",isPush:" << isPush;
        zegoStarted = false;
        sdkUseYrtc11 = useYrtc1_1;
        DotPoint::getInstance()->setSSPName(coName);
    } else {
        sspCoName_.clear();
    }
    bool value = false;
    if (Utils::readConfigSwitch("useNewSubscribe", value = false, true)) {
        sdkUseNewSubscribe = value;
        RTC_LOG(LS_INFO) << "useNewSubscribe read config : " << value;
    }
    if (Utils::readConfigSwitch("useNewApm", value = false, true)) {
        sdkUseNewApm = value;
        RTC_LOG(LS_INFO) << "useNewApm read config : " << value;
    }
    if (Utils::readConfigSwitch("useYrtc1.1", value = false, true)) {
        sdkUseYrtc11 = value;
        RTC_LOG(LS_INFO) << "useYrtc1_1 read config : " << value;
    }
    if (sender && !mediaInfoSender.start(false)) app->onInitSdkResult(-1003, "getMaxMsgId failed");

    installAudioDeviceLogHook();
    int captureWidth = 320, captureHeight = 240;
    captureSize(engineRoomConfig(), captureWidth, captureHeight);
    if (role == MONITOR) {
        RTC_LOG(LS_INFO) << "is not need obs";
        bSupportObs = false;
    } else {
        installLibraryLogHooks();
        RTC_LOG(LS_INFO) << "work thread init sdk";
        if (captureWidth == 1280 && captureHeight == 720) GetIYaloAVEngine()->EnableHDCapture(true);
        char cwd[1024] = {};
        RTC_LOG(LS_INFO) << "current work dir is " << (getcwd(cwd, sizeof(cwd)) ? cwd : "");
        const RoomConfig& room = engineRoomConfig();
        InitParams params;
        params.videoWidth = captureWidth;
        params.videoHeight = captureHeight;
        params.audioChannels = room.audioChannels;
        params.reservedFlag = false;
        params.captureMode = 3;
        params.userRole = room.noiseSuppressionMode >= 1 && room.noiseSuppressionMode <= 4 ? room.noiseSuppressionMode : 0;
        params.silenceDetectionVol = sdkSilenceDetectionVol;
        params.silenceDetectionMaxVol = sdkSilenceDetectionMaxVol;
        params.useNewApm = sdkUseNewApm;
        if (role == AUDIENCE) {
            const std::string obs = Utils::readConfigString("bSupportObs", false);
            if (obs == "true") openObs = true;
            else if (obs == "false") openObs = false;
        }
        IYaloAVEngine* engine = chooseAvEngine(role == HOST || openObs,
                                               [&params](IYaloAVEngine* e) { return e->InitEx(params); },
                                               captureWidth, captureHeight, room.audioChannels);
        if (engine) {
            engine->SetRoleFlag(role == HOST);
            const uint64_t before = Utils::getCurrentTimeMs();
            const int switched = engine->SwitchMic(room.micId.c_str(), this);
            const uint64_t after = Utils::getCurrentTimeMs();
            RTC_LOG(LS_INFO) << "avEngine init finished";
            char name[512] = {}, id[512] = {};
            std::string micName;
            const int count = engine->GetMicCount();
            for (int i = 0; i < count; ++i) {
                name[0] = id[0] = 0;
                if (engine->GetMicNameAndId(i, name, id) == 0 && room.micId == id) {
                    micName = name;
                    break;
                }
            }
            if (micName.empty()) {
                name[0] = id[0] = 0;
                engine->GetMicDefaultNameAndId(name, id);
                micName = name;
            }
            DotStruct dot;
            dot.micAction = 2;
            dot.deviceName = micName;
            sendDotEvent(DOT_MIC, before, after, switched, dot, "initsdkChangeMic");
            const bool lpc = isLpcClass(room);
            RTC_LOG(LS_INFO) << "current is lpc = " << lpc;
            if (role == HOST) {
                RTC_LOG(LS_INFO) << "set speaker ctl monitor";
                engine->SetSpeakerMonitor(true, lpc ? 1.0f : 0.5f);
                RTC_LOG(LS_INFO) << "set speaker ctl monitor finished";
            } else if (role == AUDIENCE) {
                RTC_LOG(LS_INFO) << "set speaker ctl monitor2";
                engine->SetSpeakerMonitor(true, 1.0f);
                RTC_LOG(LS_INFO) << "set speaker ctl monitor2 finished";
            }
        }
    }

    RTC_LOG(LS_INFO) << Utils::getSystemInfo();
    ZegoWrapper::setMediaInfoReceiver(mediaInfoReceiver);
    if (role != MONITOR && mediaInfoReceiver) {
        mediaInfoReceiver->start([](int code, std::string streamId) {
            RTC_LOG(LS_INFO) << "receive mediaInfo event, code:" << code << ",streamId:" << streamId;
        });
    }

    switch (mode) {
        case RTMP:
            startRtmpAdapter(true);
            app->onInitSdkResult(0, "success");
            break;
        case RTC:
        case RTC_RTMP:
            if (mode == RTC_RTMP && role != MONITOR) startRtmpAdapter(true);
            if (engineRoomConfig().useYaloRtc || coName == "yrtc") {
                startRtcPath(appId, token, uId, roomId, role, captureWidth, captureHeight);
            } else if (coName == "zego") {
                startZegoPath(appId, token, uId, roomId, role, captureWidth, captureHeight, sspAppId, sspToken);
            } else {
                RTC_LOG(LS_ERROR) << "cannot support coname " << coName;
                app->onInitSdkResult(-1005, "cannot support coname");
                return;
            }
            break;
        case RTC_LIVE:
            break;
    }
    RTC_LOG(LS_INFO) << "initsdk end";
}

void YaloMediaEngineImpl::startZegoAfterRtc(UserRole role) {
    RTC_LOG(LS_INFO) << "yrtc init success, init zego";
    zegoAppIdText = zegoAppId;
    zegoAppSign = zegoToken;
    (void)role;
    zegoStarted = true;
    ZegoWrapper::initZego(sdkVendorLogFolder, bSupportObs.load(), 0);
}

void YaloMediaEngineImpl::startRtcPath(const std::string& appId, const std::string& token, uint64_t uId,
                                       const std::string& roomId, UserRole role, int width, int height) {
    deleteRtcSource();
    const std::shared_ptr<YRtcExtVideoSource> source = std::make_shared<YRtcExtVideoSource>();
    setRtcSource(source);
    source->setUseOutsideAvEngine(bSupportObs.load());
    if (role != HOST) engineRoomConfig().bRecord = false;
    source->init(appId, token, std::to_string(uId), roomId, role, engineRoomConfig(), width, height,
                           [this, role](int code, std::string text) {
                               if (code != 0) {
                                   AppData::getInstance()->onInitSdkResult(code, text);
                               } else if (role == MONITOR) {
                                   startZegoAfterRtc(role);
                               } else {
                                   AppData::getInstance()->onInitSdkResult(0, text);
                               }
                           });
    const RoomMode mode = engineRoomConfig().roomMode;
    auto toReceiver = [this](std::string streamId, const uint8_t* data, int length) {
        if (mediaInfoReceiver) mediaInfoReceiver->onMediaSideInfo(streamId.c_str(), data, length);
    };
    if (role != MONITOR) {
        if (role == AUDIENCE && mode == RTC_RTMP) {
            RTC_LOG(LS_INFO) << "m_rtcVideoSource->setMediaSideInfoListener";
            source->setMediaSideInfoListener(toReceiver);
        } else if (mode == RTC) {
            source->setMediaSideInfoListener(toReceiver);
            installRtcSideInfoSend();
        }
    }
    source->setStreamDisconnectListener(
        [this](int code, std::string text, std::string streamId) { onStreamDisconnected(code, text, streamId); });
}

void YaloMediaEngineImpl::startZegoPath(const std::string& appId, const std::string& token, uint64_t uId,
                                        const std::string& roomId, UserRole role, int width, int height,
                                        const std::string& sspAppId, const std::string& sspToken) {
    AppData::getInstance()->setRoomStateCallback(&YaloMediaEngineImpl::onZegoRoomConnection);
    if (role == AUDIENCE) {
        zegoAppIdText = sspAppId;
        zegoAppSign = sspToken;
        zegoStarted = true;
        ZegoWrapper::initZego(sdkVendorLogFolder, bSupportObs.load(), 1);
        return;
    }
    deleteRtcSource();
    const std::shared_ptr<YRtcExtVideoSource> source = std::make_shared<YRtcExtVideoSource>();
    setRtcSource(source);
    source->setUseOutsideAvEngine(bSupportObs.load());
    source->init(appId, token, std::to_string(uId), roomId, role, engineRoomConfig(), width, height,
                           [this, role](int code, std::string text) {
                               if (code != 0) AppData::getInstance()->onInitSdkResult(code, text);
                               else startZegoAfterRtc(role);
                           });
    source->setStreamDisconnectListener(
        [this](int code, std::string text, std::string streamId) { onStreamDisconnected(code, text, streamId); });
}

// ---- release ----

void YaloMediaEngineImpl::releaseSdk_w(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "release sdk";
    stopTaskPools();
    {
        std::lock_guard<std::mutex> lock(subscribeStateMutex);
        subscribeStateMap.clear();
    }
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps.clear();
    }
    AppData::getInstance()->setReleaseCallback(callback);
    RTC_LOG(LS_INFO) << "release sdk in work thread";
    const uint64_t start = Utils::getCurrentTimeMs();
    if (!sdkRunning.load()) {
        RTC_LOG(LS_ERROR) << "release sdk ,but sdk has not init";
        if (callback) callback(0, "release sdk ,but sdk has not init");
        return;
    }
    firstFrameReceived = false;
    ZegoWrapper::loggedIn = false;
    sdkRunning = false;
    isPublishing = false;
    // The application may free its sinks once the release is answered: a
    // camera preview left open would go on handing frames to them.
    if (bCameraOpen.load()) async_stopPreview();
    const RoomConfig& room = engineRoomConfig();
    const int role = sdkUserRole.load();
    const std::string coName = sspCoName();
    if (room.roomMode == RTC || room.roomMode == RTC_RTMP) {
        if (streamPublished.exchange(false)) {
            RTC_LOG(LS_INFO) << "request ssp unpublish, sspName: " << coName;
            RtcServerRequest request;
            request.streamName = sdkRoomText + "_" + std::to_string(sdkUserId.load());
            request.kind = 2;
            request.ssp = coName;
            request.retweet = role != HOST;
            if (Utils::requestRtcServer(request)) RTC_LOG(LS_INFO) << "request publish ssp success";
        }
        RTC_LOG(LS_INFO) << "release yrtc sdk";
        const bool zegoRunning = zegoStarted.exchange(false);
        // The RTC adapter goes whatever the provider: a ZEGO room made one too.
        deleteRtcSource();
        if (room.useYaloRtc || coName == "yrtc") {
            if (role == MONITOR || zegoRunning) ZegoWrapper::releaseZego();
        } else if (coName == "zego" || role == HOST) {
            RTC_LOG(LS_INFO) << "release zeog sdk";
            ZegoWrapper::releaseZego();
        }
    }
    deleteRtmpSource();
    AppData::getInstance()->setRoomStateCallback(nullptr);
    RTC_LOG(LS_INFO) << "stop mediainfo thread";
    if (role == HOST) mediaInfoSender.stop();
    if (mediaInfoReceiver) mediaInfoReceiver->stop();
    RTC_LOG(LS_INFO) << "stop mediainfo thread finished";
    IYaloAVEngine* engine = currentAvEngine();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit";
    engine->UnInit();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit finished";
    if (role == HOST) {
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine SetSpeakerMonitor false";
        engine->SetSpeakerMonitor(false, 1.0f);
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine SetSpeakerMonitor false finished";
    } else if (role == AUDIENCE) {
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine SetSpeakerMonitor2 false";
        engine->SetSpeakerMonitor(false, 1.0f);
        RTC_LOG(LS_INFO) << "GetIYaloAVEngine SetSpeakerMonitor2 false finished";
    }
    const bool slow = Utils::exchangeReportFlag(false);
    sendDotEvent(DOT_RELEASE, start, Utils::getCurrentTimeMs(), 0, DotStruct(),
                 slow ? "HttpTimeoutRequest" : "HttpNormalRequest");
    DotPoint::getInstance()->release();
    removeLogSink();
    if (sdkUploadLogs) {
        UpLoadLog::getInstance()->uploadLog(sdkLogFolder, true);
        UpLoadLog::getInstance()->stop();
    } else {
        stopLogUploader();
    }
    ResultCallback release = AppData::getInstance()->getReleaseCallback();
    if (release) {
        RTC_LOG(LS_INFO) << "AppData::releaseSdkCallback(0)";
        release(0, "success");
    }
}

// ---- device-only start-up ----

void YaloMediaEngineImpl::initDeviceSdk_w(RoomConfig config, ResultCallback callback, std::string uploadPath) {
    RTC_LOG(LS_INFO) << "initDeviceSdk_w " << roomConfigLogText(config);
    AppData::startEventThread();
    const uint32_t now = clockMs();
    sdkUserId = kDeviceUserId;
    sdkMonitorId = 0;
    sdkRoomText = std::to_string(now);
    sdkSessionId = std::to_string(now) + "_" + std::to_string(kDeviceUserId) + "_" + std::to_string(clockMs());
    applyLogFolder(uploadPath);
    createLogSink(rtc::LS_INFO);
    RTC_LOG(LS_INFO) << "upload path:" << sdkLogFolder;
    if (const int rate = Utils::audioProfileToSampleRate(config.audioProfile)) config.samplesPerSec = rate;
    engineRoomConfig() = config;
    RTC_LOG(LS_INFO) << "sdk version:" << getVersion() << " | " << getpid();
    installAudioDeviceLogHook();
    installLibraryLogHooks();
    bool expected = false;
    if (!sdkRunning.compare_exchange_strong(expected, true)) {
        RTC_LOG(LS_ERROR) << "DeviceSdk has inited";
        if (callback) callback(-5001, "DeviceSdk has inited");
        return;
    }
    int width = 320, height = 240;
    captureSize(engineRoomConfig(), width, height);
    RTC_LOG(LS_INFO) << "use avEngine";
    const RoomConfig& room = engineRoomConfig();
    IYaloAVEngine* engine = chooseAvEngine(
        sdkUserRole.load() == HOST || openObs,
        [&](IYaloAVEngine* e) { return e->Init(width, height, room.audioChannels, 3, false, false); }, width, height,
        room.audioChannels);
    if (engine) {
        engine->SwitchMic(room.micId.c_str(), this);
        RTC_LOG(LS_INFO) << "avEngine init finished";
    }
    if (callback) callback(0, "initDeviceSdk success");
    RTC_LOG(LS_INFO) << "initsdk end";
}

void YaloMediaEngineImpl::async_releaseDeviceSdk(ResultCallback callback) {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::releaseDeviceSdk";
    RTC_LOG(LS_INFO) << "release sdk in work thread";
    if (!sdkRunning.load()) {
        if (callback) {
            RTC_LOG(LS_INFO) << "release sdk ,but sdk has not init";
            callback(-5002, "release sdk ,but sdk has not init");
        }
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::releaseDeviceSdk finished , sdkRunning is false";
        return;
    }
    firstFrameReceived = false;
    sdkRunning = false;
    if (bCameraOpen.load()) async_stopPreview();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit";
    currentAvEngine()->UnInit();
    RTC_LOG(LS_INFO) << "GetIYaloAVEngine UnInit finished";
    removeLogSink();
    if (sdkUploadLogs) {
        UpLoadLog::getInstance()->uploadLog(sdkLogFolder, true);
        UpLoadLog::getInstance()->stop();
    } else {
        stopLogUploader();
    }
    if (callback) {
        RTC_LOG(LS_INFO) << "AppData::releaseDeviceSdkCallback(0)";
        callback(0, "");
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::releaseDeviceSdk finished";
}

}  // namespace yalo
