// The page methods that drive the media engine beyond its start and release: publish and
// subscribe, devices and the no-video picture, video talk and speaker mixing, audio files,
// and the AI engine's methods. Every handler runs on the plug-in main thread with sdkLock
// held for its whole run.
#include <filesystem>
#include <system_error>
#include <vector>

#include <Poco/Dynamic/Struct.h>

#include "frame_copy.h"
#include "platform_os/offscreen_window.h"
#include "yaienginelib.h"
#include "ypp_request_value.h"
#include "yppzego.h"
#include "yppzego_module.h"

namespace {

using YPPHelper::Value;

Value Object() { return Poco::DynamicStruct(); }

Value Reply(int errNo, const std::string& errMsg) {
    Value v = Object();
    YPPHelper::SetValue(v, "errNo", errNo);
    YPPHelper::SetValue(v, "errMsg", errMsg);
    return v;
}
std::string Answer(int errNo, const std::string& errMsg) { return YPPHelper::ToJson(Reply(errNo, errMsg)); }
std::string Answer(int errNo, const std::string& errMsg, const std::string& key, const Value& member) {
    Value v = Reply(errNo, errMsg);
    YPPHelper::SetValue(v, key, member);
    return YPPHelper::ToJson(v);
}

yalo::IYaloMediaEngine* Engine() { return yalo::getYaloMediaEngine(); }

// A page path in the form the file system here reads ("\" as "/").
std::string LocalPath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The folder part of a page path: everything before its last separator ("" for none).
std::string FolderPart(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void YPPZegoModule::runMethod(
    const std::string& parameters,
    const std::function<void(const Value& params, YPPZego* instance, PP_Instance id, const Value& userData)>& body) {
    std::lock_guard<std::recursive_mutex> lock(sdkLock);
    Value params = YPPHelper::ParseJson(parameters);
    PP_Instance id = YPPRequest::Int(params, "instance");
    YPPZego* instance = findInstance(id);
    if (!instance) return;
    body(params, instance, id, YPPRequest::Get(params, "userData"));
}

// ---- Publish and subscribe --------------------------------------------------------------------------

void YPPZegoModule::captureDistances(uint64_t window, const Value& rect, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    int x = YPPRequest::Int(rect, "x"), y = YPPRequest::Int(rect, "y");
    int w = YPPRequest::Int(rect, "w"), h = YPPRequest::Int(rect, "h");
    if (x < 0 || y < 0 || w <= 0 || h <= 0) return;
    platform_os::WindowRect r{0, 0, 0, 0};
    // A window whose rectangle cannot be read is captured whole.
    if (!platform_os::getOffscreenWindowRect(window, &r)) return;
    const int64_t width = int64_t(r.right) - r.left, height = int64_t(r.bottom) - r.top;
    out[0] = x;
    out[1] = y;
    out[2] = static_cast<int>(width - w - x);
    out[3] = static_cast<int>(height - h - y);
}

void YPPZegoModule::publishStream(const std::string& parameters) {
    runFrame(parameters, [this](const Value& p, YPPZego*, YPPResultCallback callback) {
        std::string streamType = YPPRequest::Text(p, "streamType");
        std::string url = YPPRequest::Text(p, "url");
        std::string streamId = YPPRequest::Text(p, "streamId");
        int streamMode = YPPRequest::Has(p, "streamMode") ? YPPRequest::Int(p, "streamMode") : 1;
        bool forward = YPPRequest::Bool(p, "forward");
        bool force = YPPRequest::Bool(p, "force");
        if (!sdkBusy && sdkInited) {
            // Window handles are 64-bit ids: read at full width.
            uint64_t hwnd = static_cast<uint64_t>(YPPRequest::Int64(p, "hwnd"));
            if (hwnd == 0) {
                Engine()->windowCapture(nullptr, false, 0, 0, 0, 0);
            } else {
                int d[4];
                captureDistances(hwnd, YPPRequest::Get(p, "rect"), d);
                Engine()->windowCapture(platform_os::windowHandleToPointer(hwnd), true, d[0], d[1], d[2], d[3]);
            }
        }
        doPublishStream(streamType, streamId, url, streamMode, forward, force, std::move(callback));
    });
}

void YPPZegoModule::doPublishStream(const std::string& streamType, const std::string& streamId,
                                    const std::string& url, int streamMode, bool forward, bool force,
                                    YPPResultCallback callback) {
    if (!stateTest(callback)) return;
    yalo::IYaloMediaEngine* engine = Engine();
    auto rtc = [&] {
        engine->publishRTC(plainCompletion(std::move(callback)), static_cast<yalo::StreamMode>(streamMode), streamId,
                           forward, force);
    };
    if (streamType == "rtc") {
        rtc();
    } else if (streamType == "rtmp") {
        if (!url.empty()) engine->publishRTMP_Url(url.c_str(), plainCompletion(std::move(callback)));
        else engine->publishRTMP(plainCompletion(std::move(callback)));
    } else if (streamType.empty()) {
        if (roomMode == 0) rtc();
        else if (roomMode == 3) engine->publishRTMP(plainCompletion(std::move(callback)));
        // Rooms of the other modes publish nothing from here, and nothing is answered.
    }
    // Any other stream type: no publish and no answer.
}

void YPPZegoModule::runEnable(const std::string& parameters, bool remote,
                              const std::function<void(const std::string& stream, bool mute)>& mute) {
    runMethod(parameters, [&](const Value& p, YPPZego* instance, PP_Instance id, const Value& userData) {
        std::string stream;
        if (remote) {
            stream = instance->currentStreamId();
            if (stream.empty()) {
                singleResult(userData, id)(Answer(-4, "invalid streamId"));
                return;
            }
        }
        bool enable = YPPRequest::Bool(p, "bEnable");
        YPPResultCallback callback = singleResultWithEnable(userData, id, enable);
        if (!stateTest(callback)) return;
        mute(stream, !enable);
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::publishAudio(const std::string& parameters) {
    runEnable(parameters, false, [](const std::string&, bool mute) { Engine()->muteLocalAudio(mute); });
}

void YPPZegoModule::publishVideo(const std::string& parameters) {
    runEnable(parameters, false, [](const std::string&, bool mute) { Engine()->muteLocalVideo(mute); });
}

void YPPZegoModule::unPublishStream(const std::string& parameters) {
    runFrame(parameters, [this](const Value&, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        Engine()->unPublishAllStream(plainCompletion(std::move(callback)));
    });
}

void YPPZegoModule::subscribeStream(const std::string& parameters) {
    runFrame(parameters, [this](const Value& p, YPPZego*, YPPResultCallback callback) {
        int quality = YPPRequest::Has(p, "rtmpQuality") ? YPPRequest::Int(p, "rtmpQuality") : 1;
        doSubscribeStream(YPPRequest::Text(p, "streamType"), YPPRequest::Text(p, "streamId"),
                          YPPRequest::Text(p, "url"), YPPRequest::Text(p, "sessId"), YPPRequest::Int(p, "streamMode"),
                          YPPRequest::Int(p, "userRole"), nullptr, quality, std::move(callback));
    });
}

void YPPZegoModule::doSubscribeStream(const std::string& streamType, const std::string& streamId,
                                      const std::string& url, const std::string& sessId, int streamMode, int userRole,
                                      void* canvas, int rtmpQuality, YPPResultCallback callback) {
    if (!stateTest(callback)) return;
    if (streamId.empty()) {
        callback(Answer(-8, "parameter error", "streamId", std::string()));
        return;
    }
    yalo::IYaloMediaEngine* engine = Engine();
    auto subscribe = [&](int quality) {
        engine->subscribeStream(streamId, canvas, streamCompletion(std::move(callback)),
                                static_cast<yalo::StreamMode>(streamMode), sessId,
                                static_cast<yalo::UserRole>(userRole),
                                static_cast<yalo::RtmpPublishConfig::RTMP_QUALITY>(quality));
    };
    if (streamType.empty() || streamType == "rtc") {
        subscribe(rtmpQuality);
    } else if (streamType == "rtmp") {
        if (!url.empty()) engine->subscribeRTMP(streamId, url.c_str(), canvas, streamCompletion(std::move(callback)));
        else subscribe(1);
    }
    // Any other stream type: no subscribe and no answer.
}

void YPPZegoModule::subscribeAudio(const std::string& parameters) {
    runEnable(parameters, true, [](const std::string& stream, bool mute) { Engine()->muteRemoteAudio(stream, mute); });
}

void YPPZegoModule::subscribeVideo(const std::string& parameters) {
    runEnable(parameters, true, [](const std::string& stream, bool mute) { Engine()->muteRemoteVideo(stream, mute); });
}

void YPPZegoModule::unSubscribeStream(const std::string& parameters) {
    runFrame(parameters, [this](const Value& p, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        std::string streamId = YPPRequest::Text(p, "streamId");
        if (streamId.empty()) {
            callback(Answer(-8, "parameter error", "streamId", std::string()));
            return;
        }
        Engine()->unSubscribeStream(streamId, YPPRequest::Text(p, "sessId"));
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::getStreamStatistics(const std::string& parameters) {
    runFrame(parameters, [](const Value&, YPPZego* instance, YPPResultCallback callback) {
        std::string stream = instance->currentStreamId();
        if (stream.empty()) {
            callback(Answer(-2, "streamId Invalid."));
            return;
        }
        yalo::StreamStatistics s;
        bool local = stream == "0";
        bool ok = local ? Engine()->getLocalStreamStatistics(s) : Engine()->getRemoteStreamStatistics(stream, s);
        if (!ok) {
            callback(Answer(-2, local ? "get local stream statistics failed." : "get remote stream statistics failed.",
                            "streamId", stream));
            return;
        }
        Value stats = Object();
        YPPHelper::SetValue(stats, "pktLost", s.pktLost);
        YPPHelper::SetValue(stats, "rtt", s.rtt);
        YPPHelper::SetValue(stats, "fps", s.fps);
        YPPHelper::SetValue(stats, "videoBitRate", s.videoBitrate);
        YPPHelper::SetValue(stats, "audioBitRate", s.audioBitrate);
        YPPHelper::SetValue(stats, "videoBreakRate", s.videoBreakRate);
        YPPHelper::SetValue(stats, "audioLevel", static_cast<double>(s.audioVol));
        YPPHelper::SetValue(stats, "bCallBack", s.reportEnabled);
        YPPHelper::SetValue(stats, "quality", s.quality);
        callback(Answer(0, "", "statistics", stats));
    });
}

void YPPZegoModule::sendSignal(const std::string& parameters) {
    runFrame(parameters, [this](const Value& p, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        std::string msg = YPPRequest::Text(p, "msg");
        std::string streamId = YPPRequest::Text(p, "streamId");
        // The bytes up to the first NUL go out; the whole text is echoed.
        int length = static_cast<int>(std::string(msg.c_str()).size());
        int id = Engine()->sendMediaSideInfo(reinterpret_cast<const unsigned char*>(msg.data()), length, true, true);
        Value reply = id != 0 ? Reply(0, "") : Reply(-4, "send signal failed");
        YPPHelper::SetValue(reply, "msgId", id);
        YPPHelper::SetValue(reply, "msg", msg);
        YPPHelper::SetValue(reply, "streamId", streamId);
        callback(YPPHelper::ToJson(reply));
    });
}

// ---- Devices ----------------------------------------------------------------------------------------

void YPPZegoModule::refreshList(std::list<yalo::DeviceInfo>& list, yalo::DeviceInfo* (*exportFn)(int*)) {
    list.clear();
    int count = 0;
    yalo::DeviceInfo* records = exportFn(&count);
    if (!records) return;
    for (int i = 0; i < count; ++i) list.push_back(records[i]);
}

namespace {
// A record's text up to its terminating zero (or its whole field).
std::string FieldText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    return std::string(field, n);
}
}  // namespace

void YPPZegoModule::listDevices(const std::string& parameters, std::list<yalo::DeviceInfo>& list,
                                yalo::DeviceInfo* (*exportFn)(int*), std::string (*defaultFn)()) {
    runFrame(parameters, [&](const Value&, YPPZego*, YPPResultCallback callback) {
        refreshList(list, exportFn);
        std::vector<Value> devices;
        for (const auto& d : list) {
            Value item = Object();
            YPPHelper::SetValue(item, "id", FieldText(d.id, sizeof d.id));
            YPPHelper::SetValue(item, "name", FieldText(d.name, sizeof d.name));
            devices.push_back(item);
        }
        Value reply = Reply(0, "");
        YPPHelper::SetValue(reply, "default", devices.empty() ? std::string() : defaultFn());
        YPPHelper::SetValue(reply, "devices", Value(devices));
        callback(YPPHelper::ToJson(reply));
    });
}

void YPPZegoModule::getCameraList(const std::string& parameters) {
    listDevices(parameters, cameraList, &yalo::getCameraList, &yalo::getDefaultCamera);
}
void YPPZegoModule::getMicList(const std::string& parameters) {
    listDevices(parameters, micList, &yalo::getMicList, &yalo::getDefaultMic);
}
void YPPZegoModule::getSpkList(const std::string& parameters) {
    listDevices(parameters, spkList, &yalo::getSpkList, &yalo::getDefaultSpk);
}

void YPPZegoModule::switchDevice(const std::string& parameters, std::list<yalo::DeviceInfo>& list,
                                 yalo::DeviceInfo* (*exportFn)(int*),
                                 void (yalo::IYaloMediaEngine::*switchFn)(std::string)) {
    runFrame(parameters, [&](const Value& p, YPPZego*, YPPResultCallback callback) {
        std::string id = YPPRequest::Text(p, "id");
        if (!stateTest(callback)) return;
        refreshList(list, exportFn);
        bool found = false;
        for (const auto& d : list)
            if (FieldText(d.id, sizeof d.id) == id) {
                found = true;
                break;
            }
        if (!found) {
            callback(Answer(-3, "not found device", "deviceId", id));
            return;
        }
        (Engine()->*switchFn)(id);
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::switchCamera(const std::string& parameters) {
    switchDevice(parameters, cameraList, &yalo::getCameraList, &yalo::IYaloMediaEngine::switchCamera);
}
void YPPZegoModule::switchMic(const std::string& parameters) {
    switchDevice(parameters, micList, &yalo::getMicList, &yalo::IYaloMediaEngine::switchMic);
}
void YPPZegoModule::switchSpk(const std::string& parameters) {
    switchDevice(parameters, spkList, &yalo::getSpkList, &yalo::IYaloMediaEngine::switchSpeaker);
}

void YPPZegoModule::getSpkVolumn(const std::string& parameters) {
    runFrame(parameters, [](const Value&, YPPZego*, YPPResultCallback callback) {
        int volume = -1;
        if (!Engine()->getDefaultSpkVolumn(&volume)) volume = -1;
        Value reply = volume > 0 ? Reply(0, "") : Reply(-1, "get default spk volumn failed.");
        YPPHelper::SetValue(reply, "volumn", volume);
        callback(YPPHelper::ToJson(reply));
    });
}

void YPPZegoModule::startSpkVolumnMonitor(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego*, PP_Instance id, const Value& userData) {
        Engine()->SpeakVolumnStartMonitor(volumeCallback(YPPRequest::Text(p, "volumnChangedCallback"), id));
        singleResult(userData, id)(Answer(0, ""));
    });
}

void YPPZegoModule::stopSpkVolumnMonitor(const std::string& parameters) {
    runFrame(parameters, [](const Value&, YPPZego*, YPPResultCallback callback) {
        Engine()->SpeakVolumnStopMonitor();
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::openCamera(const std::string& parameters) {
    runFrame(parameters, [this](const Value&, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        Engine()->startPreview(plainCompletion(std::move(callback)));
    });
}

void YPPZegoModule::closeCamera(const std::string& parameters) {
    runFrame(parameters, [this](const Value&, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        Engine()->stopPreview();
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::setNoVideoImage(const std::string& parameters) {
    runFrame(parameters, [](const Value& p, YPPZego*, YPPResultCallback callback) {
        FrameCopy image;
        image.decodeBase64Jpeg(YPPRequest::Text(p, "videoData"));
        bool ok = Engine()->setNoVideoImage(reinterpret_cast<char*>(image.data), image.width, image.height);
        callback(ok ? Answer(0, "") : Answer(-1, "setNoVideoImage failed."));
    });
}

// ---- Video talk and speaker mixing ------------------------------------------------------------------

void YPPZegoModule::runVideoTalk(
    const std::string& parameters, const char* missingKey,
    const std::function<void(const std::string& sessId, YPPResultCallback& callback)>& call) {
    runFrame(parameters, [&](const Value& p, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        std::string sessId = YPPRequest::Text(p, "sessId");
        if (sessId.empty()) {
            callback(Answer(-8, "parameter error", missingKey, std::string()));
            return;
        }
        call(sessId, callback);
    });
}

void YPPZegoModule::acceptVideoTalk(const std::string& parameters) {
    runVideoTalk(parameters, "sessId", [this](const std::string& sessId, YPPResultCallback& callback) {
        Engine()->acceptVideoTalk(sessId, plainCompletion(std::move(callback)));
    });
}

void YPPZegoModule::rejectVideoTalk(const std::string& parameters) {
    runVideoTalk(parameters, "sessId", [](const std::string& sessId, YPPResultCallback& callback) {
        Engine()->rejectVideoTalk(sessId);
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::endVideoTalk(const std::string& parameters) {
    runVideoTalk(parameters, "streamId", [](const std::string& sessId, YPPResultCallback& callback) {
        Engine()->endVideoTalk(sessId);
        callback(Answer(0, ""));
    });
}

void YPPZegoModule::mixAudioFrameSpk(const std::string& parameters) {
    runFrame(parameters, [this](const Value& p, YPPZego*, YPPResultCallback callback) {
        if (!stateTest(callback)) return;
        Engine()->mixAudioFrameSpk(YPPRequest::Bool(p, "bEnable"));
        callback(Answer(0, ""));
    });
}

// ---- Audio files ------------------------------------------------------------------------------------

void YPPZegoModule::startRecordAudio(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego* instance, PP_Instance id, const Value& userData) {
        setSoundInstance(id);
        std::string audioFile = YPPRequest::Text(p, "audioFile");
        bool isPlay = YPPRequest::Bool(p, "isPlay");
        YPPResultCallback callback = singleResult(userData, id);
        std::string folder = FolderPart(audioFile);
        if (folder.empty()) {
            callback(Answer(-2, "create directory failed."));
            return;
        }
        // The page names the file: only inside the folders the plug-in may write.
        if (!YPPHelper::IsPathAllowed(audioFile)) {
            YPP_LOG_ERROR("startRecordAudio: audioFile not allowed: " + audioFile, instance);
            callback(Answer(-2, "audioFile not allowed.", "audioFile", audioFile));
            return;
        }
        std::error_code error;
        std::filesystem::path local(LocalPath(folder));
        std::filesystem::create_directories(local, error);
        if (error || !std::filesystem::is_directory(local, error)) {
            callback(Answer(-2, "create directory failed."));
            return;
        }
        Engine()->startRecordAudio(isPlay, audioFile, plainCompletion(std::move(callback)));
    });
}

void YPPZegoModule::stopRecordAudio(const std::string& parameters) {
    runMethod(parameters, [this](const Value&, YPPZego*, PP_Instance id, const Value& userData) {
        Engine()->stopRecordAudio(recordStopCompletion(singleResultSoundReset(userData, id)));
    });
}

void YPPZegoModule::startPlayAudio(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego* instance, PP_Instance id, const Value& userData) {
        setSoundInstance(id);
        std::string audioFile = YPPRequest::Text(p, "audioFile");
        bool repeat = YPPRequest::Bool(p, "bRepeat");
        YPPResultCallback callback = singleResult(userData, id);
        if (!audioFile.empty() && !YPPHelper::IsPathAllowed(audioFile)) {
            YPP_LOG_ERROR("startPlayAudio: audioFile not allowed: " + audioFile, instance);
            callback(Answer(-2, "audioFile not allowed.", "audioFile", audioFile));
            return;
        }
        std::error_code error;
        if (audioFile.empty() || !std::filesystem::exists(std::filesystem::path(LocalPath(audioFile)), error)) {
            callback(Answer(-2, "audioFile not found.", "audioFile", audioFile));
            return;
        }
        Engine()->startPlayAudio(audioFile, repeat, plainCompletion(std::move(callback)));
    });
}

void YPPZegoModule::stopPlayAudio(const std::string& parameters) {
    runMethod(parameters, [this](const Value&, YPPZego*, PP_Instance id, const Value& userData) {
        Engine()->stopPlayAudio();
        singleResultSoundReset(userData, id)(Answer(0, ""));
    });
}

// ---- AI engine --------------------------------------------------------------------------------------

void YPPZegoModule::initAiSDK(const std::string& parameters) {
    runMethod(parameters, [this, &parameters](const Value& p, YPPZego* instance, PP_Instance id,
                                              const Value& userData) {
        instance->startAiWorker();
        NS_YaloEngine::iYaloAiEngine& engine = YAiEngineLib::Instance().engine();
        int code = engine.init(parameters.c_str(), this);
        const char* message = engine.lastError();
        Value reply = p;
        if (reply.isEmpty()) reply = Object();
        YPPHelper::SetValue(reply, "errNo", code);
        YPPHelper::SetValue(reply, "errMsg", std::string(message ? message : ""));
        singleResult(userData, id)(YPPHelper::ToJson(reply));
    });
}

void YPPZegoModule::releaseAiSDK(const std::string& parameters) {
    runMethod(parameters, [this](const Value&, YPPZego* instance, PP_Instance id, const Value& userData) {
        instance->stopAiWorker();
        const char* message = YAiEngineLib::Instance().engine().lastError();
        singleResult(userData, id)(Answer(0, message ? message : ""));
    });
}

namespace {
// The feature switches take no lock and look no instance up.
void SwitchNamed(const std::string& parameters, const char* name) {
    Value params = YPPHelper::ParseJson(parameters);
    if (params.isEmpty()) params = Object();
    YPPHelper::SetValue(params, "name", std::string(name));
    YAiEngineLib::Instance().engine().setFeatures(YPPHelper::ToJson(params).c_str());
}
}  // namespace

void YPPZegoModule::switchHandsAi(const std::string& parameters) { SwitchNamed(parameters, "hand"); }
void YPPZegoModule::switchAttentionAi(const std::string& parameters) { SwitchNamed(parameters, "attention"); }
void YPPZegoModule::switchDistanceAi(const std::string& parameters) { SwitchNamed(parameters, "distance"); }
void YPPZegoModule::switchAiFeature(const std::string& parameters) {
    YAiEngineLib::Instance().engine().setFeatures(parameters.c_str());
}

void YPPZegoModule::updateAiModel(const std::string& parameters) {
    runMethod(parameters, [&parameters](const Value&, YPPZego*, PP_Instance, const Value&) {
        YAiEngineLib::Instance().engine().updateModel(parameters.c_str());
    });
}

void YPPZegoModule::updateUploadStrategy(const std::string& parameters) {
    runMethod(parameters, [&parameters](const Value&, YPPZego*, PP_Instance, const Value&) {
        YAiEngineLib::Instance().engine().updateUploadStrategy(parameters.c_str());
    });
}

void YPPZegoModule::onLog(int level, const char* text, const char* file, const char* function, int line) {
    YPPHelper::WriteLog(level, text ? text : "", nullptr, file ? file : "", function ? function : "", line);
}

void YPPZegoModule::onResult(const char* json) {
    std::string text = json ? json : "";
    Value result = YPPHelper::ParseJson(text);
    PP_Instance id = YPPRequest::Int(YPPRequest::Get(result, "userData"), "instance");
    std::lock_guard<std::recursive_mutex> lock(instanceLock);
    if (YPPZego* instance = findInstance(id)) instance->onCallback(text);
}
