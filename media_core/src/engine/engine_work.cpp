// The engine's work-thread bodies, one member per posted operation. Each
// runs on workThread with the copies its operation posted. Until the
// feature behind a body is built, the body logs its entry line and does
// nothing else.
#include "Mp4Recorder.h"
#include "YaloMediaEngineImpl.h"
#include "platform_os/text.h"
#include "rtc_base/logging.h"

namespace yalo {

std::string roomConfigLogText(const RoomConfig& config) { return platform_os::maskSecrets(config.toString()); }

// ---- lifecycle ----

// ---- publishing ----


// ---- subscribing: engine_subscribe.cpp ----

// ---- video talk and link-mic ----

// The bodies: engine_talk.cpp.

// ---- preview, camera and video ----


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
