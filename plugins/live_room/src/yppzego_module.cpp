// The live-room module: entry, construction and destruction, the instance registry, the
// engine start and release, and the engine's room, sound and play-state events.
#include "yppzego_module.h"

#include <unistd.h>

#include <Poco/Dynamic/Struct.h>
#include <Poco/ThreadPool.h>

#include "sysutil.h"
#include "ycommon/yconfig.h"
#include "ypp_request_value.h"
#include "yppzego.h"
#include "frame_copy.h"
#include "ytime.h"
#include "yaienginelib.h"
#ifdef YPPZEGO_EXTENDED
#include "yhttprecognizer.h"
#include "ywsrecognizer.h"
#endif

namespace {

using YPPHelper::Value;

// Every instance's video timer runs on a thread of Poco's default pool.
constexpr int kTimerPoolCapacity = 116;

Value Object() { return Poco::DynamicStruct(); }

std::string Answer(int errNo, const std::string& errMsg) {
    Value v = Object();
    YPPHelper::SetValue(v, "errNo", errNo);
    YPPHelper::SetValue(v, "errMsg", errMsg);
    return YPPHelper::ToJson(v);
}

}  // namespace

YPPZegoModule::YPPZegoModule(const std::string& path)
    : logPath(path), mediaInfoThread(this), videoThread(this) {
    videoThread.start();
    mediaInfoThread.start();
    long wait = Yalo::Common::YConfig::Get("global").get("ppapi-config", "yppzego-release-wait-ms").toInt();
    if (wait > 0) releaseWait = wait;
    Poco::ThreadPool& pool = Poco::ThreadPool::defaultPool();
    if (pool.capacity() < kTimerPoolCapacity) pool.addCapacity(kTimerPoolCapacity - pool.capacity());
#ifdef YPPZEGO_EXTENDED
    makeRecognizers();
#endif
    YPP_LOG_DEBUG("Current Process ID: " + YPPHelper::UIntToString(static_cast<unsigned long>(getpid())), nullptr);
    YPP_LOG_DEBUG("YPPZegoModule Created", nullptr);
}

YPPZegoModule::~YPPZegoModule() {
#ifdef YPPZEGO_EXTENDED
    // No recognizer thread, engine capture or monitor may outlive the module's code.
    stopRecognizers();
#endif
    videoThread.stop();
    mediaInfoThread.stop();
    releaseSDK();
    // Idempotent: the loader's own release at process exit does nothing after this.
    YAiEngineLib::ReleaseIfMade();
    *alive = false;
    YPP_LOG_DEBUG("YPPZegoModule Destory", nullptr);
    // The workers join in their destructors (videoThread first: it was declared last).
}

pp::Instance* YPPZegoModule::CreateInstance(PP_Instance id) {
    YPP_LOG_DEBUG("CreateInstance <" + std::to_string(id) + ">", nullptr);
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    auto it = instances.find(id);
    if (it != instances.end()) return it->second;
    auto* instance = new YPPZego(id, this);
    instances[id] = instance;
    return instance;
}

void YPPZegoModule::DestroyInstance(PP_Instance id) {
    YPP_LOG_DEBUG("DestroyInstance <" + std::to_string(id) + ">", nullptr);
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    {
        std::lock_guard<std::mutex> sound(soundLock);
        if (soundInstanceId == id) soundInstanceId = 0;
    }
    instances.erase(id);
}

YPPZego* YPPZegoModule::findInstance(PP_Instance id) {
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    auto it = instances.find(id);
    return it == instances.end() ? nullptr : it->second;
}

void YPPZegoModule::releaseSDKIfNoInstance() {
    size_t count;
    {
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        count = instances.size();
    }
    if (count == 0) releaseSDK();
}

YPPMethodHandler YPPZegoModule::lookupMethod(const std::string& method) {
    return YPPDispatch::FindMethod(moduleMethodTable, instanceMethodTable, method);
}

// ---- The handler frame ---------------------------------------------------------------------

void YPPZegoModule::runFrame(
    const std::string& parameters,
    const std::function<void(const Value& params, YPPZego* instance, YPPResultCallback callback)>& worker) {
    std::lock_guard<std::recursive_mutex> lock(sdkLock);
    Value params = YPPHelper::ParseJson(parameters);
    PP_Instance id = YPPRequest::Int(params, "instance");
    YPPZego* instance = findInstance(id);
    if (!instance) return;
    Value userData = YPPRequest::Get(params, "userData");
    worker(params, instance, singleResult(userData, id));
}

bool YPPZegoModule::stateTest(const YPPResultCallback& callback) {
    if (sdkBusy || !sdkInited) {
        callback(Answer(-1, "sdk is uninit."));
        return false;
    }
    return true;
}

// ---- Engine start and release ----------------------------------------------------------------

void YPPZegoModule::initSDK(const std::string& parameters) {
    std::lock_guard<std::recursive_mutex> lock(sdkLock);
    if (sdkBusy) return;
    Value params = YPPHelper::ParseJson(parameters);
    PP_Instance id = YPPRequest::Int(params, "instance");
    YPPZego* instance = findInstance(id);
    if (!instance) return;
    Value userData = YPPRequest::Get(params, "userData");
    if (sdkInited) {
        singleResult(userData, id)(Answer(0, ""));
        return;
    }
    initParams = params;
    sdkBusy = true;
    doInitSDK(broadcastResult(userData));
}

void YPPZegoModule::doInitSDK(YPPResultCallback callback) {
    if (sdkInited) {
        callback(Answer(0, ""));
        return;
    }
    const Value& p = initParams;
    std::string appId = YPPRequest::Text(p, "appId");
    std::string token = YPPRequest::Text(p, "token");
    uint64_t uid = static_cast<uint64_t>(YPPRequest::Int64(p, "streamId"));
    std::string roomId = YPPRequest::Text(p, "roomId");
    std::string liveRoomId = YPPRequest::Text(p, "liveRoomId");
    auto role = static_cast<yalo::UserRole>(static_cast<uint32_t>(YPPRequest::Int64(p, "role")));
    Value roomConfig = YPPRequest::Get(p, "roomConfig");

    // yppzego.cfg beside the plug-in replaces or adds members of the page's roomConfig.
    std::string file;
    if (SysUtil::ReadFileAll(SysUtil::GetModuleDirectory() + u"yppzego.cfg", file) && !file.empty()) {
        Value overrides = YPPHelper::ParseJson(file);
        if (!overrides.isEmpty() && overrides.type() == typeid(Poco::DynamicStruct)) {
            for (const auto& member : overrides.extract<Poco::DynamicStruct>())
                YPPHelper::SetValue(roomConfig, member.first, member.second);
        }
    }

    yalo::RoomConfig config;
    config.extVideoRender = this;
    config.eventHandler = this;
    config.soundEventHandler = this;
    config.livePlayerCallback = this;
    config.liveroomId = liveRoomId;
    auto has = [&](const char* key) { return YPPRequest::Has(roomConfig, key); };
    auto text = [&](const char* key) { return YPPRequest::Text(roomConfig, key); };
    auto number = [&](const char* key) { return YPPRequest::Int(roomConfig, key); };
    auto flag = [&](const char* key) { return YPPRequest::Bool(roomConfig, key); };
    if (has("roomMode")) config.roomMode = static_cast<yalo::RoomMode>(number("roomMode"));
    roomMode = config.roomMode;
    if (has("spkId")) config.spkId = text("spkId");
    if (has("micId")) config.micId = text("micId");
    if (has("camId")) config.camId = text("camId");
    if (has("bTest")) config.bTest = flag("bTest");
    if (has("bRecord")) config.bRecord = flag("bRecord");
    if (has("bMirror")) config.bMirror = flag("bMirror");
    if (has("bVideoCrop")) config.bVideoCrop = flag("bVideoCrop");
    if (has("RecordSaveDay")) config.RecordSaveDay = number("RecordSaveDay");
    if (has("msgHttpServer")) config.msgHttpServer = text("msgHttpServer");
    if (has("apiServer")) config.apiServer = text("apiServer");
    if (has("recordStartServer")) config.recordStartServer = text("recordStartServer");
    if (has("uploadLogServer")) config.uploadLogServer = text("uploadLogServer");
    if (has("dotHttpServer")) config.dotHttpServer = text("dotHttpServer");
    if (has("bDeviceTest")) config.bDeviceTest = flag("bDeviceTest");
    if (has("useYaloRtc")) config.useYaloRtc = flag("useYaloRtc");
    if (has("videoProfile")) config.videoProfile = static_cast<yalo::VideoProfile>(number("videoProfile"));
    if (has("audioBitrate")) config.audioBitrate = number("audioBitrate");
    if (has("audioChannels")) config.audioChannels = number("audioChannels");
    if (has("samplesPerSec"))
        config.samplesPerSec = static_cast<int32_t>(static_cast<uint32_t>(YPPRequest::Int64(roomConfig, "samplesPerSec")));
    if (has("audioProfile")) config.audioProfile = static_cast<yalo::AudioProfile>(number("audioProfile"));
    if (has("videoFps")) config.videoFps = number("videoFps");
    if (has("videoBitrate")) config.videoBitrate = number("videoBitrate");
    if (has("keyFramePeriod")) config.keyFramePeriod = number("keyFramePeriod");

    std::string sdkLogPath = logPath + "\\yalosdk";
    SysUtil::MakeDirectoryTreeW(SysUtil::Utf8ToWide(sdkLogPath));
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    // The release must undo the start that was made, whatever the page's own flag said.
    deviceSdkStarted = config.bDeviceTest;
    if (config.bDeviceTest)
        engine->initDeviceSdk(config, initCompletion(std::move(callback)), sdkLogPath);
    else
        engine->initSdk(appId, token, uid, roomId, role, config, initCompletion(std::move(callback)), sdkLogPath,
                        std::string());
}

void YPPZegoModule::handleReleaseSDK(const std::string& parameters) {
    std::lock_guard<std::recursive_mutex> lock(sdkLock);
    if (sdkBusy) return;
    Value params = YPPHelper::ParseJson(parameters);
    PP_Instance id = YPPRequest::Int(params, "instance");
    if (!findInstance(id)) return;
    Value userData = YPPRequest::Get(params, "userData");
    sdkBusy = true;
    doReleaseSDK(broadcastResult(userData));
}

void YPPZegoModule::doReleaseSDK(YPPResultCallback callback) {
    if (!sdkInited) {
        callback(Answer(0, ""));
        return;
    }
    yalo::IYaloMediaEngine* engine = yalo::getYaloMediaEngine();
    if (deviceSdkStarted)
        engine->releaseDeviceSdk(releaseCompletion(std::move(callback)));
    else
        engine->releaseSdk(releaseCompletion(std::move(callback)));
}

void YPPZegoModule::releaseSDK() {
    if (releasing) {
        YPP_LOG_ERROR("ReleaseSDK When Releasing", nullptr);
        return;
    }
    auto wait = std::make_shared<ReleaseWait>();
    releasing = true;
    doReleaseSDK(releaseWaitResult(wait));
    YPP_LOG_DEBUG("ReleaseSDK Begin", nullptr);
    // An engine that never answers must not hold the process at shutdown.
    if (!wait->event.tryWait(releaseWait)) {
        wait->gaveUp = true;
        YPP_LOG_ERROR("ReleaseSDK no answer from the engine after " + std::to_string(releaseWait) + "ms", nullptr);
        releasing = false;
    }
    YPP_LOG_DEBUG("ReleaseSDK End", nullptr);
}

std::string YPPZegoModule::engineVersion() { return yalo::getYaloMediaEngine()->getVersion(); }

void YPPZegoModule::getVersion(const std::string& parameters) {
    std::lock_guard<std::recursive_mutex> lock(sdkLock);
    Value params = YPPHelper::ParseJson(parameters);
    PP_Instance id = YPPRequest::Int(params, "instance");
    YPPZego* instance = findInstance(id);
    if (!instance) return;
    Value reply = Object();
    YPPHelper::SetValue(reply, "version", engineVersion());
    YPPHelper::SetValue(reply, "userData", YPPRequest::Get(params, "userData"));
    instance->onCallback(YPPHelper::ToJson(reply));
}

// ---- Engine events --------------------------------------------------------------------------------

template <typename Fn>
void YPPZegoModule::forEachInstance(Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    for (const auto& entry : instances)
        if (entry.second) fn(entry.second);
}

template <typename Fn>
void YPPZegoModule::forEachShowing(const std::string& streamId, Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    for (const auto& entry : instances)
        if (entry.second && entry.second->currentStreamId() == streamId) fn(entry.second);
}

template <typename Fn>
void YPPZegoModule::toSoundInstance(Fn fn) {
    // Never sdkLock here: a page handler holding it may be waiting for this very thread.
    PP_Instance id = currentSoundInstance();
    if (id == 0) return;
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    if (YPPZego* instance = findInstance(id)) fn(instance);
}

void YPPZegoModule::onWarning(int code, const char* text) {
    forEachInstance([&](YPPZego* i) { i->onWarning(code, text ? std::string(text) : std::string()); });
}
void YPPZegoModule::onError(int code, const char* text) {
    forEachInstance([&](YPPZego* i) { i->onError(code, text ? std::string(text) : std::string()); });
}
void YPPZegoModule::onRoomStateChange(int state) {
    forEachInstance([&](YPPZego* i) { i->onRoomStateChange(state); });
}
void YPPZegoModule::onKickOut(int reason, const char* roomId) {
    forEachInstance([&](YPPZego* i) { i->onKickOut(reason, roomId); });
}
void YPPZegoModule::onMediaInfo(const char* streamId, const char* data, int length, int messageId) {
    YTime time(nullptr, "YPPZegoModule::onMediaInfo", 10);
    if (!data) {
        YPPHelper::WriteLog(Yalo::Common::ERROR, "media info pointer is null." + std::to_string(messageId), nullptr,
                            __FILE__, "YPPZegoModule::onMediaInfo", __LINE__);
        return;
    }
    std::string bytes(data, length > 0 ? size_t(length) : 0);
    std::string id = streamId ? std::string(streamId) : std::string();
    mediaInfoThread.post(mediaInfoThread.factory.NewCallback(&YPPZegoModule::doOnMediaInfo, id, bytes, messageId));
}

void YPPZegoModule::doOnMediaInfo(int32_t result, const std::string& streamId, const std::string& data,
                                  int messageId) {
    if (result != 0) return;
    forEachShowing(streamId, [&](YPPZego* i) { i->onMediaInfo(messageId, data); });
}

void YPPZegoModule::OnVideoData(const char** planes, const int* planeLengths, const char* streamId, int width,
                                int height, const int*, yalo::VideoPixelFormat) {
    YTime time(nullptr, "YPPZegoModule::OnVideoData", 10);
    std::string id = streamId ? std::string(streamId) : std::string();
    const int64_t length = planeLengths ? planeLengths[0] : 0;
    // In 64 bits: a large or negative size must not wrap into a small buffer.
    const int64_t expected = int64_t(width) * int64_t(height) * 4;
    if (length != expected) {
        YPPHelper::WriteLog(Yalo::Common::ERROR, id + " video data len error.", nullptr, __FILE__,
                            "YPPZegoModule::OnVideoData", __LINE__);
        return;
    }
    if (!planes || !planes[0]) {
        YPPHelper::WriteLog(Yalo::Common::ERROR, id + " video data is null.", nullptr, __FILE__,
                            "YPPZegoModule::OnVideoData", __LINE__);
        return;
    }
    std::unique_ptr<FrameCopy> frame(
        new FrameCopy(reinterpret_cast<const uint8_t*>(planes[0]), width, height, id));
    if (frame->isEmpty()) {
        YPPHelper::WriteLog(Yalo::Common::WARN, id + ":buf overflow", nullptr, __FILE__, "YPPZegoModule::OnVideoData",
                            __LINE__);
        return;
    }
    videoThread.post(videoThread.factory.NewCallback(&YPPZegoModule::doOnVideoData, id, std::move(frame)));
}

void YPPZegoModule::doOnVideoData(int32_t result, const std::string& streamId, std::unique_ptr<FrameCopy>& frame) {
    if (result != 0) {
        frame.reset();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    std::vector<YPPZego*> showing;
    for (const auto& entry : instances)
        if (entry.second && entry.second->currentStreamId() == streamId) showing.push_back(entry.second);
    if (showing.empty()) {
        frame.reset();
        return;
    }
    for (size_t n = 0; n + 1 < showing.size(); ++n) showing[n]->onVideoData(new FrameCopy(*frame));
    showing.back()->onVideoData(frame.release());
}
void YPPZegoModule::onSoundLevel(int32_t kind, float level) {
    toSoundInstance([&](YPPZego* i) {
        if (kind == 0) i->onMicSoundLevel(level);
        else if (kind == 1) i->onSpkSoundLevel(level);
    });
}
void YPPZegoModule::onAudioPlayEnd() {
    toSoundInstance([](YPPZego* i) { i->onAudioPlayEnd(); });
}
void YPPZegoModule::onSoundError(int32_t code, const char* text) {
    toSoundInstance([&](YPPZego* i) { i->onSoundError(code, text ? std::string(text) : std::string()); });
}
void YPPZegoModule::onPlayStateChange(const char* streamId, int state) {
    std::string id = streamId ? std::string(streamId) : std::string();
    forEachShowing(id, [&](YPPZego* i) { i->onPlayStateChange(id, state); });
}

// ---- Module entry ---------------------------------------------------------------------------------

namespace pp {
Module* CreateModule() {
#ifdef YPPZEGO_EXTENDED
    YPPHelper::LoadConfig("yppzegox");
#else
    YPPHelper::LoadConfig("yppzego");
#endif
    YPPHelper::SetupCrashReport();
    YPPHelper::InitLog();
    std::string logPath = YPPHelper::GetGlobalText("log-path");
    if (logPath.empty()) logPath = YPPHelper::GetGlobalText("root-path") + "log/";
    return new YPPZegoModule(logPath);
}
}  // namespace pp
