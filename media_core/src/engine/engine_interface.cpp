// The engine's interface operations as they run on the caller's thread: the
// log line, the role and AV-engine gates, the values stored before posting,
// and the hand-off of each call to the work thread. The work-thread bodies
// join these as their features are built.
#include <cwchar>

#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {
const char kEngine[] = "YaloMediaEngineImpl::";
}

void YaloMediaEngineImpl::postBody(const char* name, std::function<void()> body) {
    post([name, body] {
        RTC_LOG(LS_INFO) << "[asyncInvoker] " << kEngine << name;
        if (body) body();
    });
}

bool YaloMediaEngineImpl::obsGate(const char* name) {
    if (bSupportObs) return true;
    RTC_LOG(LS_INFO) << kEngine << name << " is not support obs";
    return false;
}

bool YaloMediaEngineImpl::monitorGate(const char* text) {
    if (m_userRole != MONITOR) return true;
    RTC_LOG(LS_INFO) << text;
    return false;
}

// ---- lifecycle ----

void YaloMediaEngineImpl::initSdk(std::string appId, std::string token, uint64_t uId, std::string roomId,
                                  UserRole role, RoomConfig& config, ResultCallback callback, std::string uploadPath,
                                  std::string recordPath) {
    RTC_LOG(LS_INFO) << kEngine << "initSdk";
    sdkEarlyLogMode = false;
    RoomConfig copy = config;
    postBody("initSdk_w", [appId, token, uId, roomId, role, copy, callback, uploadPath, recordPath] {});
    RTC_LOG(LS_INFO) << kEngine << "initSdk finished";
}

void YaloMediaEngineImpl::releaseSdk(ResultCallback callback) { postBody("releaseSdk_w", [callback] {}); }

void YaloMediaEngineImpl::initDeviceSdk(RoomConfig& config, ResultCallback callback, std::string uploadPath) {
    RTC_LOG(LS_INFO) << kEngine << "initDeviceSdk";
    RoomConfig copy = config;
    postBody("initDeviceSdk_w", [copy, callback, uploadPath] {});
}

void YaloMediaEngineImpl::releaseDeviceSdk(ResultCallback callback) {
    postBody("async_releaseDeviceSdk", [callback] {});
}

std::string YaloMediaEngineImpl::getVersion() { return Utils::getSdkBuildTime(); }

// ---- publishing ----

void YaloMediaEngineImpl::publishRTC(ResultCallback callback, StreamMode streamMode, std::string streamId,
                                     bool forward, bool force) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTC";
    if (!monitorGate("YaloMediaEngineImpl::publishRTC finished , MONITOR")) return;
    if (m_userRole == HOST) streamMode = LIVE;
    if (streamId.empty()) streamId = std::to_string(userId.load());
    setPublishStreamId(streamId);
    postBody("async_publishRTC", [callback, streamMode, forward, force] {});
    RTC_LOG(LS_INFO) << kEngine << "publishRTC finished";
}

void YaloMediaEngineImpl::unPublishRTC(ResultCallback callback) {
    AppData::getInstance()->setUnPublishCallback(callback);
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    postBody("unPublishRTC", [callback] {});
}

void YaloMediaEngineImpl::publishKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << kEngine << "publishKamo convert2Rtmp:" << convert2Rtmp;
}

void YaloMediaEngineImpl::unPublishKamo(bool convert2Rtmp) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishKamo convert2Rtmp:" << convert2Rtmp;
}

// The RTMP publishes store their answer first; without the outside AV engine
// they answer -2002 through the stored answer, post nothing and return false.
bool YaloMediaEngineImpl::publishRTMP_Url(const char* url, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMP_Url";
    if (!monitorGate("YaloMediaEngineImpl::publishRTMP finished,m_userRole == MONITOR ")) return false;
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmp";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return false;
    }
    std::string target = url ? url : "";
    postBody("publishRTMP_Url", [target] {});
    return true;
}

void YaloMediaEngineImpl::publishRTMP(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMP";
    if (!monitorGate("YaloMediaEngineImpl::publishRTMP finished,m_userRole == MONITOR ")) return;
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmp";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return;
    }
    postBody("publishRTMP", [callback] {});
}

bool YaloMediaEngineImpl::publishRTMPS(std::list<RtmpPublishConfig> targets, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMPS";
    if (!monitorGate("YaloMediaEngineImpl::publishRTMPS finished,m_userRole == MONITOR ")) return false;
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmps";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return false;
    }
    postBody("publishRTMPS", [targets] {});
    return true;
}

void YaloMediaEngineImpl::unPublishRTMP(ResultCallback callback) { postBody("async_unPublishRTMP", [callback] {}); }

void YaloMediaEngineImpl::unPublishAllStream(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishAllStream";
    unPublishRTMP([callback](int code, std::string msg) {
        if (callback) callback(code, msg);
    });
}

// ---- subscribing ----

void YaloMediaEngineImpl::subscribeStream(std::string uId, void* canvas, StreamResultCallback callback,
                                          StreamMode streamMode, std::string sessId, UserRole userRole,
                                          RtmpPublishConfig::RTMP_QUALITY quality) {
    RTC_LOG(LS_INFO) << kEngine << "subscribeStream uId:" << uId;
    AppData::getInstance()->setStreamInt(uId, streamMode);
    postBody("async_subscribeStream", [uId, canvas, callback, streamMode, sessId, userRole, quality] {});
}

bool YaloMediaEngineImpl::subscribeRTMP(std::string uId, const char* url, void* canvas,
                                        StreamResultCallback callback) {
    std::string target = url ? url : "";
    postBody("subscribeRTMP", [uId, target, canvas, callback] {});
    return true;
}

void YaloMediaEngineImpl::unSubscribeStream(std::string uId, std::string sessId) {
    postBody("async_unSubscribeStream", [uId, sessId] {});
}

void YaloMediaEngineImpl::subscribeKamo(std::string uId, bool first, bool second, void* canvas) {
    postBody("subscribeKamo", [uId, first, second, canvas] {});
}

void YaloMediaEngineImpl::unSubscribeKamo(std::string uId) { postBody("unSubscribeKamo", [uId] {}); }

// ---- mutes ----

void YaloMediaEngineImpl::muteLocalVideo(bool bMute) { postBody("muteLocalVideo", [bMute] {}); }
void YaloMediaEngineImpl::muteLocalAudio(bool bMute) { postBody("async_muteLocalAudio", [bMute] {}); }
void YaloMediaEngineImpl::muteRemoteVideo(std::string uId, bool bMute) {
    postBody("async_muteRemoteVideo", [uId, bMute] {});
}
void YaloMediaEngineImpl::muteRemoteAudio(std::string uId, bool bMute) {
    postBody("async_muteRemoteAudio", [uId, bMute] {});
}
void YaloMediaEngineImpl::muteAllRemoteVideo(bool bMute) { postBody("async_muteAllRemoteVideo", [bMute] {}); }
void YaloMediaEngineImpl::muteAllRemoteAudio(bool bMute) { postBody("muteAllRemoteAudio", [bMute] {}); }

// ---- video talk and link-mic ----

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, void* canvas,
                                                StreamResultCallback callback) {
    std::string sessId = remoteUserId + "_" + std::to_string(Utils::getCurrentTimeMs());
    postBody("async_startVideoTalk", [remoteUserId, canvas, callback] {});
    return sessId;
}

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, StreamResultCallback callback) {
    std::string sessId = remoteUserId + "_" + std::to_string(Utils::getCurrentTimeMs());
    postBody("startVideoTalk", [remoteUserId, sessId, callback] {});
    return sessId;
}

void YaloMediaEngineImpl::stopVideoTalk(std::string sessId, std::string remoteUserId) {
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps.erase(remoteUserId);
    }
    postBody("stopVideoTalk", [sessId, remoteUserId] {});
}

void YaloMediaEngineImpl::stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string remoteUserId) {
    postBody("async_stopVideoTalkWithoutUnSubscribe", [sessId, remoteUserId] {});
}

void YaloMediaEngineImpl::acceptVideoTalk(std::string sessId, ResultCallback callback) {
    postBody("acceptVideoTalk", [sessId, callback] {});
}

void YaloMediaEngineImpl::rejectVideoTalk(std::string sessId) {
    RTC_LOG(LS_INFO) << kEngine << "rejectVideoTalk sessId:" << sessId;
}

void YaloMediaEngineImpl::endVideoTalk(std::string sessId) { postBody("endVideoTalk", [sessId] {}); }
void YaloMediaEngineImpl::startLinkMic(std::string uId, StreamResultCallback callback) {
    postBody("startLinkMic", [uId, callback] {});
}
void YaloMediaEngineImpl::stopLinkMic(std::string uId) { postBody("stopLinkMic", [uId] {}); }

// ---- preview, camera and video ----

void YaloMediaEngineImpl::ResetVideoSize(ResultCallback callback, int width, int height) {
    RTC_LOG(LS_INFO) << kEngine << "ResetVideoSize " << width << "x" << height << " callback:" << bool(callback);
}
void YaloMediaEngineImpl::RecoverVideoCustomsize(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "RecoverVideoCustomsize callback:" << bool(callback);
}
void YaloMediaEngineImpl::setPreviewRender(void* render) {
    RTC_LOG(LS_INFO) << "setPreviewRender :" << (render ? "not null" : "null");
    previewRender = render;
}
void YaloMediaEngineImpl::SetAudioAndVideoSync(bool enable) {
    RTC_LOG(LS_INFO) << kEngine << "SetAudioAndVideoSync " << enable;
}
void YaloMediaEngineImpl::startPreview(ResultCallback callback) {
    AppData::getInstance()->setPreviewCallback(callback);
    postBody("async_startPreview");
}
void YaloMediaEngineImpl::stopPreview() { postBody("async_stopPreview"); }
void YaloMediaEngineImpl::startPreviewWithNoCamera(ResultCallback callback) {
    AppData::getInstance()->setPreviewCallback(callback);
    if (!obsGate("startPreviewWithNoCamera")) {
        if (callback) callback(-1, "is not support obs");
        return;
    }
    postBody("async_startPreviewWithNoCamera");
}
void YaloMediaEngineImpl::switchCamera(std::string camId) { postBody("async_switchCamera", [camId] {}); }
void YaloMediaEngineImpl::setVideoFrame(int width, int height) {
    RoomConfig& config = engineRoomConfig();
    config.bVideoCrop = true;
    config.videoWidth = width;
    config.videoHeight = height;
}
void YaloMediaEngineImpl::captureImage(ResultCallback callback, int width, int height) {
    RTC_LOG(LS_INFO) << kEngine << "captureImage " << width << "x" << height << " callback:" << bool(callback);
}
void YaloMediaEngineImpl::windowCapture(void* hwnd, bool show, int x, int y, int width, int height) {
    if (!obsGate("windowCapture")) return;
    postBody("async_windowCapture", [hwnd, show, x, y, width, height] {});
}
bool YaloMediaEngineImpl::AddRender(std::string uId, void* canvas) {
    postBody("async_AddRender", [uId, canvas] {});
    return true;
}
bool YaloMediaEngineImpl::DelRender(std::string uId, void* canvas) {
    postBody("DelRender", [uId, canvas] {});
    return true;
}
bool YaloMediaEngineImpl::setNoVideoImage(char* path, int width, int height) {
    RTC_LOG(LS_INFO) << kEngine << "setNoVideoImage " << (path ? path : "") << " " << width << "x" << height;
    return true;
}
bool YaloMediaEngineImpl::sendDefaultHeadImage(bool enable) {
    if (!obsGate("sendDefaultHeadImage")) return false;
    RTC_LOG(LS_INFO) << kEngine << "sendDefaultHeadImage " << enable;
    return true;
}
void YaloMediaEngineImpl::SetColorCircleFilterEnabled(bool enable) {
    postBody("SetColorCircleFilterEnabled", [enable] {});
}
void YaloMediaEngineImpl::startPlayVideoFile(const char* path) {
    if (!obsGate("startPlayVideoFile")) return;
    std::string file = path ? path : "";
    postBody("async_startPlayVideoFile", [file] {});
}
void YaloMediaEngineImpl::stopPlayVideoFile() {
    if (!obsGate("stopPlayVideoFile")) return;
    postBody("stopPlayVideoFile");
}

// ---- effects and camera-driver properties ----

bool YaloMediaEngineImpl::setFilterProperty(const char* filter, const char* propertyName, char* value) {
    if (!obsGate("setFilterProperty")) return false;
    std::string f = filter ? filter : "", n = propertyName ? propertyName : "", v = value ? value : "";
    postBody("async_setFilterProperty", [f, n, v] {});
    return true;
}
bool YaloMediaEngineImpl::getCameraDriverProperity(YaloCameraDriverProperty property, float& currentValue,
                                                   float& defaultValue, bool& bAuto, bool& bCurrentAuto) {
    if (!obsGate("getCameraDriverProperity")) return false;
    RTC_LOG(LS_INFO) << kEngine << "getCameraDriverProperity " << property << " currentValue = " << currentValue
                     << " , defaultValue = " << defaultValue << " , bAuto = " << bAuto
                     << " , bCurrentAudio = " << bCurrentAuto;
    return false;
}
bool YaloMediaEngineImpl::mainSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) {
    if (Utils::readConfigString("disable_camera_properity_cpu", true) == "true") return false;
    if (!obsGate("setCameraDerverProperity")) return false;
    postBody("async_setCameraDerverProperity", [property, value, bAuto] {});
    return true;
}
bool YaloMediaEngineImpl::StartRirada(int number, std::string key) {
    if (!obsGate("StartRirada")) return false;
    if (sdkEarlyLogMode) {
        return invokeOnWork<bool>([number, key] {
            RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::StartRirada " << number;
            return true;
        });
    }
    postBody("StartRirada", [number, key] {});
    return true;
}
bool YaloMediaEngineImpl::StopRirada() {
    if (!obsGate("StopRirada")) return false;
    if (sdkEarlyLogMode) {
        return invokeOnWork<bool>([] {
            RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::StopRirada";
            return true;
        });
    }
    postBody("StopRirada");
    return true;
}
bool YaloMediaEngineImpl::RiradaConfig(YaloRiradaType type, float value) {
    if (!obsGate("RiradaConfig")) return false;
    postBody("RiradaConfig", [type, value] {});
    return true;
}
void YaloMediaEngineImpl::SetStiker(const char* path) {
    if (!obsGate("SetStiker")) return;
    setStickerPath(path ? path : "");
    postBody("SetStiker");
}
bool YaloMediaEngineImpl::CameraSourceAddChromaKey(const char* path) {
    if (!obsGate("CameraSourceAddChromaKey")) return false;
    std::string file = path ? path : "";
    postBody("async_CameraSourceAddChromaKey", [file] {});
    return true;
}
bool YaloMediaEngineImpl::CameraSourceRemoveChromaKey() {
    if (!obsGate("CameraSourceRemoveChromaKey")) return false;
    postBody("async_CameraSourceRemoveChromaKey");
    return true;
}
bool YaloMediaEngineImpl::AddSlogan(const char* data, float x, float y, float w, float h) {
    if (!obsGate("AddSlogan")) return false;
    std::string text = data ? data : "";
    postBody("AddSlogan", [text, x, y, w, h] {});
    return true;
}
bool YaloMediaEngineImpl::removeSlogan() {
    if (!obsGate("removeSlogan")) return false;
    postBody("async_removeSlogan");
    return true;
}
void YaloMediaEngineImpl::changeSloganText(const char* text) {
    std::string t = text ? text : "";
    postBody("async_changeSloganText", [t] {});
}
void YaloMediaEngineImpl::registerFaceDetectedCallback(CodeCallback callback) {
    if (!obsGate("registerFaceDetectedCallback")) return;
    RTC_LOG(LS_INFO) << kEngine << "registerFaceDetectedCallback " << bool(callback);
}
bool YaloMediaEngineImpl::setMicRNNNoiseSuppress(bool enable) {
    if (!obsGate("setMicRNNNoiseSuppress")) return false;
    RTC_LOG(LS_INFO) << kEngine << "setMicRNNNoiseSuppress " << enable;
    return true;
}
void YaloMediaEngineImpl::mixAudioFrameSpk(bool enable) {
    if (!obsGate("mixAudioFrameSpk")) return;
    RTC_LOG(LS_INFO) << kEngine << "mixAudioFrameSpk " << enable;
}

// ---- audio ----

void YaloMediaEngineImpl::switchMic(std::string micId) { RTC_LOG(LS_INFO) << kEngine << "switchMic " << micId; }
void YaloMediaEngineImpl::switchSpeaker(std::string spkId) {
    RTC_LOG(LS_INFO) << kEngine << "switchSpeaker " << spkId;
}
void YaloMediaEngineImpl::startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startMicTest bTest = " << bTest << " , audioPath =" << audioPath;
    postBody("async_startRecordAudio", [bTest, audioPath, callback] {});
}
void YaloMediaEngineImpl::stopRecordAudio(CodeCallback callback) {
    postBody("async_stopRecordAudio", [callback] {});
}
void YaloMediaEngineImpl::changeMicMasterVolume(const char* guid, int vol) {
    RTC_LOG(LS_INFO) << kEngine << "changeMicMasterVolume " << (guid ? guid : "") << " " << vol;
}
int YaloMediaEngineImpl::getMicMasterVolume(const char* guid) {
    RTC_LOG(LS_INFO) << kEngine << "getMicMasterVolume " << (guid ? guid : "");
    return 0;
}
void YaloMediaEngineImpl::startPlayAudio(std::string audioPath, bool repeat_play, ResultCallback callback) {
    postBody("async_startPlayAudio", [audioPath, repeat_play, callback] {});
}
void YaloMediaEngineImpl::stopPlayAudio() {
    invokeOnWork<void>([] { RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::sync_stopPlayAudio"; });
}
int YaloMediaEngineImpl::startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) {
    const bool yrtc = nativeSspCoName() == "yrtc";
    postBody("asyncAudioDeviceTask", [callback, samplesPerSec, channels, type, yrtc] {});
    return 0;
}
void YaloMediaEngineImpl::stopAudioListener(CodeCallback callback) {
    postBody("stopAudioListener", [callback] {});
}
int YaloMediaEngineImpl::startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) {
    if (!callback) {
        RTC_LOG(LS_INFO) << "startSoundLevelMonitor failed,eventHandler is null";
        return -1;
    }
    postBody("asyncAvEngineTask", [callback, monitorCycleMs] {});
    return 0;
}
void YaloMediaEngineImpl::stopSoundLevelMonitor(CodeCallback callback) {
    invokeOnWork<void>([callback] { RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::stopSoundLevelMonitor"; });
}
bool YaloMediaEngineImpl::getDefaultSpkVolumn(int* volume) {
    if (!volume) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getDefaultSpkVolumn volumn is null";
        return false;
    }
    return invokeOnWork<bool>([] {
        RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::getDefaultSpkVolumn";
        return false;
    });
}
void YaloMediaEngineImpl::setDefaultSpkVolumn(int volume) {
    invokeOnWork<void>([volume] { RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::setDefaultSpkVolumn " << volume; });
}
void YaloMediaEngineImpl::SpeakVolumnStartMonitor(CodeCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "SpeakVolumnStartMonitor " << bool(callback);
    CodeCallback previous;
    {
        std::lock_guard<std::mutex> lock(speakVolumeMutex);
        previous.swap(speakVolumeCallback);
        speakVolumeCallback = std::move(callback);
    }
}
void YaloMediaEngineImpl::SpeakVolumnStopMonitor() {
    RTC_LOG(LS_INFO) << kEngine << "SpeakVolumnStopMonitor";
    CodeCallback previous;
    std::lock_guard<std::mutex> lock(speakVolumeMutex);
    previous.swap(speakVolumeCallback);
}

// ---- events ----

void YaloMediaEngineImpl::OnPreviewFrame(const uint8_t*, int, int, int) {
    // A pending captureImage turns the next frame into its JPEG (capture work).
}
void YaloMediaEngineImpl::CameraInOperationEvent(int code) {
    RTC_LOG(LS_INFO) << (code == 0 ? "Camera Have First Frame" : "Abnormal operation of camera") << " code:" << code;
}
void YaloMediaEngineImpl::SoundInOperationEvent(int code, const char* guid) {
    RTC_LOG(LS_INFO) << kEngine << "SoundInOperationEvent code:" << code << " guid:" << (guid ? guid : "");
}
void YaloMediaEngineImpl::OnSpeakVolumnEvent(int volume) {
    RTC_LOG(LS_INFO) << "OnSpeakVolumnEvent " << volume;
    CodeCallback callback;
    {
        std::lock_guard<std::mutex> lock(speakVolumeMutex);
        callback = speakVolumeCallback;
    }
    if (callback) callback(volume);  // outside the lock: it may call back into the engine
}
bool YaloMediaEngineImpl::mainCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) {
    if (index < 0 || static_cast<size_t>(index) >= micInfos.size()) {
        RTC_LOG(LS_INFO) << "CoreAudioGetMicInfo index " << index << " invalid, mic size =  " << micInfos.size();
        return false;
    }
    const MicInfo& mic = micInfos[index];
    if (name) std::wcsncpy(name, mic.name, 256);
    if (id) std::wcsncpy(id, mic.id, 256);
    if (state) *state = mic.state;
    return true;
}

// ---- side information, statistics, recording ----

int YaloMediaEngineImpl::sendMediaSideInfo(const unsigned char* data, int len, bool, bool) {
    RTC_LOG(LS_INFO) << "send media info msg,len:" << len << (data ? "" : " (no data)");
    return -1;
}
int YaloMediaEngineImpl::recordMediaSideInfo(const unsigned char* data, int len) {
    RTC_LOG(LS_INFO) << kEngine << "recordMediaSideInfo len:" << len << (data ? "" : " (no data)");
    return -1;
}
unsigned int YaloMediaEngineImpl::GetCurrentTimestamp(std::string uId) {
    RTC_LOG(LS_INFO) << kEngine << "GetCurrentTimestamp " << uId;
    return 0;
}
bool YaloMediaEngineImpl::getLocalStreamStatistics(StreamStatistics& stats) {
    stats = StreamStatistics();
    return true;
}
bool YaloMediaEngineImpl::getRemoteStreamStatistics(std::string uId, StreamStatistics& stats) {
    RTC_LOG(LS_INFO) << kEngine << "getRemoteStreamStatistics " << uId << " " << stats.fps;
    return false;
}
void YaloMediaEngineImpl::startRecordMp4(char* path, ResultCallback callback) {
    std::string file = path ? path : "";
    postBody("async_startRecordMp4", [file, callback] {});
}
void YaloMediaEngineImpl::stopRecordMp4(RecordStopCallback callback) {
    postBody("async_stopWithCallback", [callback] {});
}
void YaloMediaEngineImpl::pauseRecordMp4(ResultCallback callback) { postBody("pauseRecordMp4", [callback] {}); }
void YaloMediaEngineImpl::continueRecordMp4(ResultCallback callback) {
    postBody("async_continueRecordMp4", [callback] {});
}

// ---- the exported getter ----

IYaloMediaEngine* getYaloMediaEngine() { return YaloMediaEngineImpl::getInstance(); }

}  // namespace yalo
