// The legacy RTMP-SDK interface on the caller's thread. Publishing, link-mic
// and the AV-engine forwards arrive with their own work; until then each
// operation logs its entry and gives its documented immediate answer.
#include <cstring>

#include "YaloMediaEngineImpl.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace yalo {

std::atomic<IRtmpSDKEvent*> m_pEvent{nullptr};

namespace {
const char kSdk[] = "RtmpSDK::";
}

void YaloMediaEngineImpl::setEventHandler(IRtmpSDKEvent* sink) {
    m_pEvent = sink;
    RTC_LOG(LS_INFO) << kSdk << "setEventHandler " << (sink ? "set" : "null");
}

bool YaloMediaEngineImpl::init() {
    RTC_LOG(LS_INFO) << kSdk << "init";
    if (sdkRunning) return true;
    sdkEarlyLogMode = true;
    return true;
}

bool YaloMediaEngineImpl::release() {
    RTC_LOG(LS_INFO) << kSdk << "release";
    return true;
}

int YaloMediaEngineImpl::setUseRoi(bool use) {
    useRoi.exchange(use);
    RTC_LOG(LS_INFO) << "setUseRoi: " << use;
    return 0;
}

int YaloMediaEngineImpl::getFilterList(char* out) {
    RTC_LOG(LS_INFO) << kSdk << "getFilterList";
    if (out) out[0] = '\0';
    return 0;
}

bool YaloMediaEngineImpl::setFilterProperty2(const char* filter, const char* propertyName, char* value) {
    return setFilterProperty(filter, propertyName, value);
}

void YaloMediaEngineImpl::SetColorCircleFilterEnabled(int enable) { SetColorCircleFilterEnabled(enable != 0); }

bool YaloMediaEngineImpl::startMusic(int) {
    RTC_LOG(LS_INFO) << "startMusic and echo";
    return true;
}
void YaloMediaEngineImpl::stopMusic() { RTC_LOG(LS_INFO) << "stopMusic"; }
bool YaloMediaEngineImpl::hasStartMusic() {
    RTC_LOG(LS_INFO) << "hasStartMusic";
    return false;
}
int YaloMediaEngineImpl::setMic(const char* id) {
    if (!id || id == reinterpret_cast<const char*>(-1)) id = "";
    RTC_LOG(LS_INFO) << kSdk << "setMic " << id;
    return 0;
}
int YaloMediaEngineImpl::avEngineCall22(bool mute) {
    RTC_LOG(LS_INFO) << kSdk << "avEngineCall22 " << mute;
    return 0;
}
bool YaloMediaEngineImpl::changeVideoSource(PubConfig* cfg, bool music, int) {
    RTC_LOG(LS_INFO) << "changeVideoSource music:" << music;
    if (cfg) *rtmpSdkConfig = *cfg;
    return true;
}
int YaloMediaEngineImpl::avEngineCall77(int value) {
    RTC_LOG(LS_INFO) << kSdk << "avEngineCall77 " << value;
    return 0;
}
int YaloMediaEngineImpl::reserved18(int) { return 0; }
bool YaloMediaEngineImpl::StartVolMonitor(IRtmpSDKVolumeListener* listener, int intervalMs) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::StartVolMonitor " << (listener ? "listener" : "null") << " "
                     << intervalMs;
    return bSupportObs.load();
}
bool YaloMediaEngineImpl::StopVolMonitor() {
    RTC_LOG(LS_INFO) << "RtmpSDK::StopVolMonitor";
    return bSupportObs.load();
}
bool YaloMediaEngineImpl::avEngineCall80(int a, int b, int c, int d, int e) {
    RTC_LOG(LS_INFO) << kSdk << "avEngineCall80 " << a << b << c << d << e;
    return true;
}
bool YaloMediaEngineImpl::avEngineCall81() { return true; }
void YaloMediaEngineImpl::SetAudioEnable(bool enable) { RTC_LOG(LS_INFO) << "RtmpSDK::SetAudioEnable " << enable; }
void YaloMediaEngineImpl::avEngineCall75(int value) { RTC_LOG(LS_INFO) << kSdk << "avEngineCall75 " << value; }
void YaloMediaEngineImpl::avEngineCall76() { RTC_LOG(LS_INFO) << kSdk << "avEngineCall76"; }
void YaloMediaEngineImpl::addIndice(int type, int value) {
    RTC_LOG(LS_INFO) << kSdk << "addIndice " << type << " " << value;
}
void YaloMediaEngineImpl::startPublish(PubConfig* cfg) {
    RTC_LOG(LS_INFO) << kSdk << "startPublish " << (cfg ? "cfg" : "null");
}
void YaloMediaEngineImpl::stopPublish() { RTC_LOG(LS_INFO) << kSdk << "stopPublish"; }
float YaloMediaEngineImpl::getMicAudioLevel() {
    RTC_LOG(LS_INFO) << "getMicAudioLevel:" << 0.0f;
    return 0.0f;
}
void YaloMediaEngineImpl::getNetDelay(int* first, int* second) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getNetDelay";
    if (first) *first = 0;
    if (second) *second = 0;
}
void YaloMediaEngineImpl::notifyEvent(int code, const char* text, int extra) {
    if (IRtmpSDKEvent* sink = m_pEvent.load()) sink->on_event(code, text, extra);
}
void YaloMediaEngineImpl::avEngineCall83(int a, int b, int c, int d) {
    RTC_LOG(LS_INFO) << kSdk << "avEngineCall83 " << a << " " << b << " " << c << " " << d;
}
void YaloMediaEngineImpl::setSilenceDetection(float vol, float maxVol) {
    sdkSilenceDetectionVol = vol;
    sdkSilenceDetectionMaxVol = maxVol;
}

}  // namespace yalo

extern "C" {

YALO_MEDIA_CORE_API IRtmpSDK* GetIRtmpSDKNew() {
    try {
        return yalo::YaloMediaEngineImpl::getInstance()->rtmpSdk();
    } catch (...) {
        return nullptr;
    }
}

YALO_MEDIA_CORE_API void RtmpSDKSetLogPathNew(const char* path) { sdkLogPathOverride = std::string(path ? path : ""); }
}
