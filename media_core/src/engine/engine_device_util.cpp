// The legacy device-utility interface and the device-list exports. The device
// queries run on the work thread; the AV-engine calls behind them arrive with
// the device work, until then each logs its entry and answers "none".
#include <cstring>

#include "YaloMediaEngineImpl.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {
const char kEngine[] = "YaloMediaEngineImpl ";
}

int YaloMediaEngineImpl::getCameraCount() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getCameraCount";
    return 0;
}
bool YaloMediaEngineImpl::getCameraNameAndId(int index, char* name, unsigned nameLen, char* id, unsigned idLen) {
    RTC_LOG(LS_INFO) << kEngine << "getCameraNameAndId " << index;
    if (name && nameLen) name[0] = '\0';
    if (id && idLen) id[0] = '\0';
    return false;
}
bool YaloMediaEngineImpl::showCameraById(uint64_t hwnd, const char* cameraId, bool bHD, bool bFlip, int,
                                         IYaloVideoPreviewEvent* render) {
    RTC_LOG(LS_INFO) << kEngine << "showCameraById " << hwnd << " " << (cameraId ? cameraId : "") << " " << bHD
                     << bFlip << (render ? " render" : "");
    return false;
}
int YaloMediaEngineImpl::closeCamera() {
    RTC_LOG(LS_INFO) << kEngine << "closeCamera";
    return 0;
}
bool YaloMediaEngineImpl::getCameraDriverProperity(YaloCameraDriverProperty property, float* current,
                                                   float* defaultValue, bool* bAuto, bool* currentAuto) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getCameraDriverProperity " << property
                     << (current && defaultValue && bAuto && currentAuto ? "" : " (missing output)");
    return false;
}
bool YaloMediaEngineImpl::getCameraDriverProperity3(YaloCameraDriverProperty property, float* current,
                                                    float* defaultValue, bool* bAuto, bool* currentAuto) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::getCameraDriverProperity3";
    return getCameraDriverProperity(property, current, defaultValue, bAuto, currentAuto);
}
bool YaloMediaEngineImpl::deviceSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity";
    return setCameraDerverProperityAsync(property, value, bAuto);
}
bool YaloMediaEngineImpl::setCameraDerverProperity3(YaloCameraDriverProperty property, float value, bool bAuto) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::setCameraDerverProperity3";
    return setCameraDerverProperityAsync(property, value, bAuto);
}
bool YaloMediaEngineImpl::showCameraLogo(const char* file, float x, float y, float w, float h) {
    RTC_LOG(LS_INFO) << kEngine << "showCameraLogo " << (file ? file : "") << " " << x << "," << y << " " << w
                     << "x" << h;
    return false;
}
int YaloMediaEngineImpl::closeCameraLogo() { return 0; }
int YaloMediaEngineImpl::getMicCount() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getMicList GetMicCount " << 0;
    return 0;
}
int YaloMediaEngineImpl::getSpkCount() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getSpkCount GetSpkCount " << 0;
    return 0;
}
void YaloMediaEngineImpl::getMicName(int index, char* name, char* id) {
    if (name) name[0] = '\0';
    if (id) id[0] = '\0';
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getMicName GetMicNameAndId devIndex: " << index;
}
void YaloMediaEngineImpl::getSpkName(int index, char* name, char* id) {
    if (name) name[0] = '\0';
    if (id) id[0] = '\0';
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getSpkName GetSpkNameAndId devIndex: " << index;
}
int YaloMediaEngineImpl::CoreAudioGetMicCount() {
    return invokeOnWork<int>([this] { return static_cast<int>(micInfos.size()); });
}
// The legacy form asks on the work thread, where the microphone list is built.
bool YaloMediaEngineImpl::deviceCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) {
    return invokeOnWork<bool>([=] { return mainCoreAudioGetMicInfo(index, name, id, state); });
}
int YaloMediaEngineImpl::showCameraWaterMark(int value) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl showCameraWaterMark " << value;
    return 0;
}
int YaloMediaEngineImpl::closeCameraWaterMark() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl closeCameraWaterMark";
    return 0;
}
bool YaloMediaEngineImpl::startFaceDetection(void* callback, int tick_ms, bool rect) {
    if (!callback) return false;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl startFaceDetection tick_ms:" << tick_ms << ", rect:" << rect;
    return false;
}
int YaloMediaEngineImpl::stopFaceDetection() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl stopFaceDetection.";
    return 0;
}
YaloVideoTrans* YaloMediaEngineImpl::getVideoTrans() { return videoTrans.get(); }
bool YaloMediaEngineImpl::startAudioDeviceWatch() {
    RTC_LOG(LS_INFO) << kEngine << "startAudioDeviceWatch";
    return true;
}
void YaloMediaEngineImpl::stopAudioDeviceWatch() { RTC_LOG(LS_INFO) << kEngine << "stopAudioDeviceWatch"; }
int YaloMediaEngineImpl::startVoiceTest(int audioDev, unsigned reportTime, bool playAudio) {
    RTC_LOG(LS_INFO) << kEngine << "startVoiceTest " << audioDev << " " << reportTime << " " << playAudio;
    return -1;
}
void YaloMediaEngineImpl::stopVoiceTest() { RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest"; }
bool YaloMediaEngineImpl::startVideoTrans(IVideoTransEvent* sink, int userValue, const char* srcPath,
                                          const char* dstPath) {
    return videoTrans->startVideoTrans(sink, userValue, srcPath, dstPath);
}
bool YaloMediaEngineImpl::stopVideoTrans() {
    videoTrans->stopVideoTrans();
    return true;
}
bool YaloMediaEngineImpl::videoFileFormatCheck(const char* path, bool* needTranscode) {
    return videoTrans->videoFileFormatCheck(path, needTranscode);
}

}  // namespace yalo

extern "C" YALO_MEDIA_CORE_API IMediaDeviceUtil* GetMediaDeviceUtilNew() {
    try {
        return yalo::YaloMediaEngineImpl::getInstance()->deviceUtil();
    } catch (...) {
        return nullptr;
    }
}
