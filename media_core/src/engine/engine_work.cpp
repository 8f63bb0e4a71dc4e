// The engine's work-thread bodies, one member per posted operation. Each
// runs on workThread with the copies its operation posted. Until the
// feature behind a body is built, the body logs its entry line and does
// nothing else.
#include "Mp4Recorder.h"
#include "YaloMediaEngineImpl.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {
void entry(const char* name) { RTC_LOG(LS_INFO) << "[asyncInvoker] YaloMediaEngineImpl::" << name; }
void invoked(const char* name) { RTC_LOG(LS_INFO) << "[invoke] YaloMediaEngineImpl::" << name; }
}  // namespace

std::string roomConfigLogText(const RoomConfig& config) { return platform_os::maskSecrets(config.toString()); }

// ---- lifecycle ----

// ---- publishing ----


// ---- subscribing ----

void YaloMediaEngineImpl::async_subscribeStream(std::string, void*, StreamMode, UserRole, StreamResultCallback,
                                                RtmpPublishConfig::RTMP_QUALITY, std::string) {
    entry("async_subscribeStream");
}
void YaloMediaEngineImpl::async_subscribeRTMP(std::string, std::string, void*) { entry("async_subscribeRTMP"); }
void YaloMediaEngineImpl::async_unSubscribeStream(std::string, std::string) { entry("async_unSubscribeStream"); }
void YaloMediaEngineImpl::async_subscribeKamo(std::string, bool, bool, void*) { entry("async_subscribeKamo"); }
void YaloMediaEngineImpl::async_unSubscribeKamo(std::string) { entry("async_unSubscribeKamo"); }

// ---- mutes ----

void YaloMediaEngineImpl::async_muteLocalVideo(bool) { entry("async_muteLocalVideo"); }
void YaloMediaEngineImpl::async_muteLocalAudio(bool) { entry("async_muteLocalAudio"); }
void YaloMediaEngineImpl::async_muteRemoteVideo(std::string, bool) { entry("async_muteRemoteVideo"); }
void YaloMediaEngineImpl::async_muteRemoteAudio(std::string, bool) { entry("async_muteRemoteAudio"); }
void YaloMediaEngineImpl::async_muteAllRemoteVideo(bool) { entry("async_muteAllRemoteVideo"); }
void YaloMediaEngineImpl::async_muteAllRemoteAudio(bool) { entry("async_muteAllRemoteAudio"); }

// ---- video talk and link-mic ----

void YaloMediaEngineImpl::async_startVideoTalk(std::string, void*) { entry("async_startVideoTalk"); }
void YaloMediaEngineImpl::async_stopVideoTalk(std::string, uint64_t, DotStruct) { entry("async_stopVideoTalk"); }
void YaloMediaEngineImpl::async_stopVideoTalkWithoutUnSubscribe(std::string, uint64_t, DotStruct) {
    entry("async_stopVideoTalkWithoutUnSubscribe");
}
void YaloMediaEngineImpl::async_startVideoTalkSsp(std::string, StreamResultCallback) {
    entry("async_startVideoTalkSsp");
}
void YaloMediaEngineImpl::async_acceptVideoTalk(std::string, ResultCallback) { entry("async_acceptVideoTalk"); }
void YaloMediaEngineImpl::async_endVideoTalk(std::string) { entry("async_endVideoTalk"); }
void YaloMediaEngineImpl::async_startLinkMic(std::string, StreamResultCallback) { entry("async_startLinkMic"); }
void YaloMediaEngineImpl::async_stopLinkMic(std::string) { entry("async_stopLinkMic"); }

// ---- preview, camera and video ----

void YaloMediaEngineImpl::async_DelRender(std::string, void*) { entry("async_DelRender"); }

// ---- audio ----

void YaloMediaEngineImpl::async_startRecordAudio(bool, std::string, ResultCallback) {
    entry("async_startRecordAudio");
}
void YaloMediaEngineImpl::async_stopRecordAudio(CodeCallback) { entry("async_stopRecordAudio"); }
void YaloMediaEngineImpl::async_startPlayAudio(std::string, bool, ResultCallback) { entry("async_startPlayAudio"); }
void YaloMediaEngineImpl::sync_stopPlayAudio() { invoked("sync_stopPlayAudio"); }
void YaloMediaEngineImpl::asyncAudioDeviceTask(AudioDataCallback, int, int, int, bool) {
    entry("asyncAudioDeviceTask");
}
void YaloMediaEngineImpl::async_stopAudioListener(CodeCallback) { entry("async_stopAudioListener"); }
void YaloMediaEngineImpl::asyncAvEngineTask(SoundLevelCallback, int) { entry("asyncAvEngineTask"); }
void YaloMediaEngineImpl::sync_stopSoundLevelMonitor(CodeCallback) { invoked("sync_stopSoundLevelMonitor"); }
bool YaloMediaEngineImpl::sync_getDefaultSpkVolumn(int*) {
    invoked("sync_getDefaultSpkVolumn");
    return false;
}
void YaloMediaEngineImpl::sync_setDefaultSpkVolumn(int) { invoked("sync_setDefaultSpkVolumn"); }
void YaloMediaEngineImpl::async_soundEvent(int code, std::string text) {
    entry("async_soundEvent");
    RTC_LOG(LS_INFO) << "sound event code:" << code << " text:" << text;
}

// ---- MP4 recording ----

void YaloMediaEngineImpl::async_startRecordMp4(std::string path, ResultCallback callback) {
    const bool started = GetMp4Recorder()->StartRecord(path.c_str());
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startRecordMp4 " << (started ? 1 : 0);
    if (!callback) return;
    if (started) callback(0, "startRecordMp4 succeed!");
    else callback(-1, "startRecordMp4 failed!");
}
void YaloMediaEngineImpl::async_stopWithCallback(RecordStopCallback callback) {
    const int value = GetMp4Recorder()->StopRecord();
    if (callback) callback(0, value, "stop finished");
}
void YaloMediaEngineImpl::async_pauseRecordMp4(ResultCallback) { entry("async_pauseRecordMp4"); }
void YaloMediaEngineImpl::async_continueRecordMp4(ResultCallback callback) {
    GetMp4Recorder()->ContinueRecord();
    if (callback) callback(0, "ContinueRecord finished");
}

}  // namespace yalo
