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


// ---- subscribing: engine_subscribe.cpp ----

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

void YaloMediaEngineImpl::async_startPreview() { entry("async_startPreview"); }
void YaloMediaEngineImpl::async_stopPreview() { entry("async_stopPreview"); }
void YaloMediaEngineImpl::async_startPreviewWithNoCamera() { entry("async_startPreviewWithNoCamera"); }
void YaloMediaEngineImpl::async_switchCamera(std::string) { entry("async_switchCamera"); }
void YaloMediaEngineImpl::async_AddRender(std::string, void*) { entry("async_AddRender"); }
void YaloMediaEngineImpl::async_SetColorCircleFilterEnabled(bool) { entry("async_SetColorCircleFilterEnabled"); }
void YaloMediaEngineImpl::async_startPlayVideoFile(std::string) { entry("async_startPlayVideoFile"); }
void YaloMediaEngineImpl::async_stopPlayVideoFile() { entry("async_stopPlayVideoFile"); }

// ---- effects and camera-driver properties ----

void YaloMediaEngineImpl::async_setFilterProperty(std::string, std::string, std::string) {
    entry("async_setFilterProperty");
}
void YaloMediaEngineImpl::async_setCameraDerverProperity(YaloCameraDriverProperty, float, bool) {
    entry("async_setCameraDerverProperity");
}
void YaloMediaEngineImpl::async_StartRirada(int, std::string) { entry("async_StartRirada"); }
bool YaloMediaEngineImpl::sync_StartRirada(int, std::string) {
    invoked("sync_StartRirada");
    return true;
}
void YaloMediaEngineImpl::async_StopRirada() { entry("async_StopRirada"); }
bool YaloMediaEngineImpl::sync_StopRirada() {
    invoked("sync_StopRirada");
    return true;
}
void YaloMediaEngineImpl::async_RiradaConfig(YaloRiradaType, float) { entry("async_RiradaConfig"); }
void YaloMediaEngineImpl::async_SetStiker() { entry("async_SetStiker"); }
void YaloMediaEngineImpl::async_CameraSourceAddChromaKey(std::string) { entry("async_CameraSourceAddChromaKey"); }
void YaloMediaEngineImpl::async_CameraSourceRemoveChromaKey() { entry("async_CameraSourceRemoveChromaKey"); }
void YaloMediaEngineImpl::async_AddSlogan(std::string, float, float, float, float) { entry("async_AddSlogan"); }
void YaloMediaEngineImpl::async_removeSlogan() { entry("async_removeSlogan"); }
void YaloMediaEngineImpl::async_changeSloganText(std::string) { entry("async_changeSloganText"); }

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
void YaloMediaEngineImpl::async_continueRecordMp4(ResultCallback callback) {
    GetMp4Recorder()->ContinueRecord();
    if (callback) callback(0, "ContinueRecord finished");
}

}  // namespace yalo
