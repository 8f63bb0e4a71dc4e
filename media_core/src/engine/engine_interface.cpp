// The engine's interface operations as they run on the caller's thread: the
// log line, the role and AV-engine gates, the values stored before posting,
// and the hand-off of each call to the work thread. The work-thread bodies
// join these as their features are built.
#include <cstdlib>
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

// Registers a subscribe answer under the user id. AppData makes the
// registration on its event thread, the thread that later delivers the
// answers; before the first start-up made that thread it is dropped (the
// operation still posts its work).
void registerSubscribeAnswer(const std::string& uId, const StreamResultCallback& callback) {
    AppData::getInstance()->setSubscribeCallback(uId, callback);
}

// The link-mic report record stored under a user until its subscribe result
// arrives (a newer one replaces it): action 6 for a subscribe with a session
// id, 1 for a video talk's start.
void storeLinkMicRecord(const std::string& uId, const std::string& sessId, int action) {
    DotStruct dot;
    dot.streamId = uId;
    dot.linkMicId = sessId;
    dot.linkMicAction = action;
    dot.linkMicStartTime = Utils::getCurrentTimeMs();
    AppData::setSubscribeStartRecord(uId, dot);
}
}  // namespace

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
    post([this, appId, token, uId, roomId, role, copy, callback, uploadPath, recordPath] {
        initSdk_w(appId, token, uId, roomId, role, copy, callback, uploadPath, recordPath);
    });
    RTC_LOG(LS_INFO) << kEngine << "initSdk finished";
}

void YaloMediaEngineImpl::releaseSdk(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "releaseSdk";
    post([this, callback] { releaseSdk_w(callback); });
}

void YaloMediaEngineImpl::initDeviceSdk(RoomConfig& config, ResultCallback callback, std::string uploadPath) {
    RTC_LOG(LS_INFO) << kEngine << "initDeviceSdk";
    bool started = false;
    if (workThreadStarted.compare_exchange_strong(started, true)) {
        RTC_LOG(LS_INFO) << "workThread start";
        workThread->Start();
    }
    RoomConfig copy = config;
    post([this, copy, callback, uploadPath] { initDeviceSdk_w(copy, callback, uploadPath); });
}

void YaloMediaEngineImpl::releaseDeviceSdk(ResultCallback callback) {
    post([this, callback] { async_releaseDeviceSdk(callback); });
}

std::string YaloMediaEngineImpl::getVersion() { return Utils::getSdkBuildTime(); }

// ---- publishing ----

void YaloMediaEngineImpl::publishRTC(ResultCallback callback, StreamMode streamMode, std::string streamId,
                                     bool forward, bool force) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTC";
    if (!monitorGate("YaloMediaEngineImpl::publishRTC finished , MONITOR")) return;
    if (m_userRole == HOST) streamMode = LIVE;
    if (streamId.empty()) streamId = std::to_string(sdkUserId.load());
    AppData::getInstance()->setStreamInt("0", streamMode);
    setPublishStreamId(streamId);
    RTC_LOG(LS_INFO) << "publish rtc";
    isPublishing = true;
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    char bitrate[256] = {0};
    if (Utils::readSdkConfig("video_bitrate", bitrate, sizeof(bitrate)) > 0) {
        char* end = nullptr;
        const long value = strtol(bitrate, &end, 10);
        if (end != bitrate && value >= 300 && value <= 2000) {
            RTC_LOG(LS_INFO) << "publishRTC reset videoBitrate " << value;
            engineRoomConfig().videoBitrate = static_cast<int32_t>(value);
        }
    }
    post([this, callback, streamMode, forward, force] { async_publishRTC(callback, streamMode, forward, force); });
    RTC_LOG(LS_INFO) << kEngine << "publishRTC finished";
}

void YaloMediaEngineImpl::unPublishRTC(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishRTC";
    AppData::getInstance()->setUnPublishCallback(callback);
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    post([this, callback] { async_unPublishRTC(callback); });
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
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    post([this, target] { async_publishRTMP_Url(target); });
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
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    post([this, callback] { async_publishRTMP(callback); });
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
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    post([this, targets] { async_publishRTMPS(targets); });
    return true;
}

void YaloMediaEngineImpl::unPublishRTMP(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishRTMP";
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    post([this, callback] { async_unPublishRTMP(callback); });
}

void YaloMediaEngineImpl::unPublishAllStream(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishAllStream";
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    // The caller hears one answer: the RTMP stop's when it stopped, else the
    // RTC unpublish's, which then owns the callback.
    unPublishRTMP([this, callback](int code, std::string msg) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTMP code = " << code
                         << " , msg = " << msg;
        if (code == 0) {
            RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTMP eventHandler";
            if (callback) callback(0, msg);
            return;
        }
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTC";
        unPublishRTC(callback);
    });
    RTC_LOG(LS_INFO) << kEngine << "unPublishAllStream finished!";
}

// ---- subscribing ----

void YaloMediaEngineImpl::subscribeStream(std::string uId, void* canvas, StreamResultCallback callback,
                                          StreamMode streamMode, std::string sessId, UserRole userRole,
                                          RtmpPublishConfig::RTMP_QUALITY quality) {
    RTC_LOG(LS_INFO) << kEngine << "subscribeStream uId:" << uId;
    registerSubscribeAnswer(uId, callback);
    AppData::getInstance()->setStreamInt(uId, streamMode);
    if (!sessId.empty()) storeLinkMicRecord(uId, sessId, 6);
    post([this, uId, canvas, streamMode, userRole, callback, quality, sessId] {
        async_subscribeStream(uId, canvas, streamMode, userRole, callback, quality, sessId);
    });
}

bool YaloMediaEngineImpl::subscribeRTMP(std::string uId, const char* url, void* canvas,
                                        StreamResultCallback callback) {
    std::string target = url ? url : "";
    registerSubscribeAnswer(uId, callback);
    post([this, uId, target, canvas] { async_subscribeRTMP(uId, target, canvas); });
    return true;
}

void YaloMediaEngineImpl::unSubscribeStream(std::string uId, std::string sessId) {
    post([this, uId, sessId] { async_unSubscribeStream(uId, sessId); });
}

void YaloMediaEngineImpl::subscribeKamo(std::string uId, bool first, bool second, void* canvas) {
    post([this, uId, first, second, canvas] { async_subscribeKamo(uId, first, second, canvas); });
}

void YaloMediaEngineImpl::unSubscribeKamo(std::string uId) {
    post([this, uId] { async_unSubscribeKamo(uId); });
}

// ---- mutes ----

void YaloMediaEngineImpl::muteLocalVideo(bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteLocalVideo bMute = " << bMute;
    post([this, bMute] { async_muteLocalVideo(bMute); });
}
void YaloMediaEngineImpl::muteLocalAudio(bool bMute) { post([this, bMute] { async_muteLocalAudio(bMute); }); }
void YaloMediaEngineImpl::muteRemoteVideo(std::string uId, bool bMute) {
    post([this, uId, bMute] { async_muteRemoteVideo(uId, bMute); });
}
void YaloMediaEngineImpl::muteRemoteAudio(std::string uId, bool bMute) {
    post([this, uId, bMute] { async_muteRemoteAudio(uId, bMute); });
}
void YaloMediaEngineImpl::muteAllRemoteVideo(bool bMute) { post([this, bMute] { async_muteAllRemoteVideo(bMute); }); }
void YaloMediaEngineImpl::muteAllRemoteAudio(bool bMute) { post([this, bMute] { async_muteAllRemoteAudio(bMute); }); }

// ---- video talk and link-mic ----

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, void* canvas,
                                                StreamResultCallback callback) {
    registerSubscribeAnswer(remoteUserId, callback);
    std::string sessId = makeTalkSessionId();
    storeLinkMicRecord(remoteUserId, sessId, 1);
    post([this, remoteUserId, canvas] { async_startVideoTalk(remoteUserId, canvas); });
    return sessId;
}

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, StreamResultCallback callback) {
    std::string sessId = makeTalkSessionId();
    post([this, remoteUserId, callback] { async_startVideoTalkSsp(remoteUserId, callback); });
    return sessId;
}

namespace {
// The link-mic report record of a video talk's end.
DotStruct talkEndDot(const std::string& sessId, const std::string& remoteUserId) {
    DotStruct dot;
    dot.streamId = remoteUserId;
    dot.linkMicId = sessId;
    dot.linkMicAction = 2;
    return dot;
}
}  // namespace

void YaloMediaEngineImpl::stopVideoTalk(std::string sessId, std::string remoteUserId) {
    RTC_LOG(LS_INFO) << "stopVideoTalk, sessid: " << sessId << ",remoteUserId: " << remoteUserId;
    {
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps.erase(remoteUserId);
    }
    const DotStruct dot = talkEndDot(sessId, remoteUserId);
    const uint64_t callTime = Utils::getCurrentTimeMs();
    post([this, remoteUserId, callTime, dot] { async_stopVideoTalk(remoteUserId, callTime, dot); });
    RTC_LOG(LS_INFO) << kEngine << "stopVideoTalk";
}

void YaloMediaEngineImpl::stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string remoteUserId) {
    RTC_LOG(LS_INFO) << "stopVideoTalkWithoutUnSubscribe, sessid: " << sessId << ",remoteUserId: " << remoteUserId;
    const DotStruct dot = talkEndDot(sessId, remoteUserId);
    const uint64_t callTime = Utils::getCurrentTimeMs();
    post([this, remoteUserId, callTime, dot] { async_stopVideoTalkWithoutUnSubscribe(remoteUserId, callTime, dot); });
}

void YaloMediaEngineImpl::acceptVideoTalk(std::string sessId, ResultCallback callback) {
    post([this, sessId, callback] { async_acceptVideoTalk(sessId, callback); });
}

void YaloMediaEngineImpl::rejectVideoTalk(std::string sessId) {
    RTC_LOG(LS_INFO) << kEngine << "rejectVideoTalk sessId:" << sessId;
}

void YaloMediaEngineImpl::endVideoTalk(std::string sessId) { post([this, sessId] { async_endVideoTalk(sessId); }); }
void YaloMediaEngineImpl::startLinkMic(std::string uId, StreamResultCallback callback) {
    post([this, uId, callback] { async_startLinkMic(uId, callback); });
}
void YaloMediaEngineImpl::stopLinkMic(std::string uId) { post([this, uId] { async_stopLinkMic(uId); }); }

// ---- preview, camera and video ----

void YaloMediaEngineImpl::windowCapture(void* hwnd, bool show, int x, int y, int width, int height) {
    if (!obsGate("windowCapture")) return;
    post([this, hwnd, show, x, y, width, height] { async_windowCapture(hwnd, show, x, y, width, height); });
}
bool YaloMediaEngineImpl::AddRender(std::string uId, void* canvas) {
    post([this, uId, canvas] { async_AddRender(uId, canvas); });
    return true;
}
bool YaloMediaEngineImpl::DelRender(std::string uId, void* canvas) {
    post([this, uId, canvas] { async_DelRender(uId, canvas); });
    return true;
}

// The preview, camera and effect operations are in engine_preview.cpp.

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
    post([this, bTest, audioPath, callback] { async_startRecordAudio(bTest, audioPath, callback); });
}
void YaloMediaEngineImpl::stopRecordAudio(CodeCallback callback) {
    post([this, callback] { async_stopRecordAudio(callback); });
}
void YaloMediaEngineImpl::changeMicMasterVolume(const char* guid, int vol) {
    RTC_LOG(LS_INFO) << kEngine << "changeMicMasterVolume " << (guid ? guid : "") << " " << vol;
}
int YaloMediaEngineImpl::getMicMasterVolume(const char* guid) {
    RTC_LOG(LS_INFO) << kEngine << "getMicMasterVolume " << (guid ? guid : "");
    return 0;
}
void YaloMediaEngineImpl::startPlayAudio(std::string audioPath, bool repeat_play, ResultCallback callback) {
    post([this, audioPath, repeat_play, callback] { async_startPlayAudio(audioPath, repeat_play, callback); });
}
void YaloMediaEngineImpl::stopPlayAudio() {
    invokeOnWork<void>([this] { sync_stopPlayAudio(); });
}
int YaloMediaEngineImpl::startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) {
    const bool yrtc = nativeSspCoName() == "yrtc";
    post([this, callback, samplesPerSec, channels, type, yrtc] {
        asyncAudioDeviceTask(callback, samplesPerSec, channels, type, yrtc);
    });
    return 0;
}
void YaloMediaEngineImpl::stopAudioListener(CodeCallback callback) {
    post([this, callback] { async_stopAudioListener(callback); });
}
int YaloMediaEngineImpl::startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) {
    if (!callback) {
        RTC_LOG(LS_INFO) << "startSoundLevelMonitor failed,eventHandler is null";
        return -1;
    }
    post([this, callback, monitorCycleMs] { asyncAvEngineTask(callback, monitorCycleMs); });
    return 0;
}
void YaloMediaEngineImpl::stopSoundLevelMonitor(CodeCallback callback) {
    invokeOnWork<void>([this, callback] { sync_stopSoundLevelMonitor(callback); });
}
bool YaloMediaEngineImpl::getDefaultSpkVolumn(int* volume) {
    if (!volume) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getDefaultSpkVolumn volumn is null";
        return false;
    }
    return invokeOnWork<bool>([this, volume] { return sync_getDefaultSpkVolumn(volume); });
}
void YaloMediaEngineImpl::setDefaultSpkVolumn(int volume) {
    invokeOnWork<void>([this, volume] { sync_setDefaultSpkVolumn(volume); });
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

void YaloMediaEngineImpl::SoundInOperationEvent(int code, const char* guid) {
    std::string text = guid ? guid : "";
    post([this, code, text] { async_soundEvent(code, text); });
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
    post([this, file, callback] { async_startRecordMp4(file, callback); });
}
void YaloMediaEngineImpl::stopRecordMp4(RecordStopCallback callback) {
    post([this, callback] { async_stopWithCallback(callback); });
}
void YaloMediaEngineImpl::pauseRecordMp4(ResultCallback callback) {
    post([this, callback] { async_pauseRecordMp4(callback); });
}
void YaloMediaEngineImpl::continueRecordMp4(ResultCallback callback) {
    post([this, callback] { async_continueRecordMp4(callback); });
}

// ---- the exported getter ----

IYaloMediaEngine* getYaloMediaEngine() { return YaloMediaEngineImpl::getInstance(); }

}  // namespace yalo
