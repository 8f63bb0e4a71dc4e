// The legacy device-utility interface: thin forwards to the outside AV engine
// on the caller's thread, the camera display, the Core Audio microphone list,
// the device watch and the microphone voice test. The asynchronous camera
// property write lives with the engine's threads (YaloMediaEngineImpl.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioDevWatcher.h"
#include "YaloMediaEngineImpl.h"
#include "platform_os/codepage.h"
#include "platform_os/core_audio.h"
#include "rtc_base/bufferqueue.h"
#include "rtc_base/logging.h"
#include "voice_path.h"

namespace yalo {

namespace {

const char kEngine[] = "YaloMediaEngineImpl::";
constexpr unsigned kCameraBuffer = 512;  // the AV engine's camera name and id buffers
constexpr size_t kMicWide = 256;         // characters of a microphone record's name and id

// Copies text into a caller's buffer of `capacity` bytes, terminator
// included, cutting what does not fit.
void copyCapped(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// UTF-16 text into a record's wide field (at most kMicWide - 1 characters).
void storeWide(wchar_t* out, const std::u16string& text) {
    std::string utf8;
    std::wstring wide;
    if (platform_os::utf16ToUtf8(text, utf8)) wide = Utils::utf8ToWideString(utf8);
    const size_t n = std::min(wide.size(), kMicWide - 1);
    std::wmemcpy(out, wide.data(), n);
    out[n] = L'\0';
}

std::u16string friendlyName(IMMDevice* device) {
    std::u16string name = u"<Device not available>";
    IPropertyStore* store = nullptr;
    const HRESULT opened = device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(opened) || !store) {
        RTC_LOG(LS_ERROR) << "GetDeviceName OpenPropertyStore failed , " << opened;
        return name;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT read = store->GetValue(PKEY_Device_FriendlyName, &value);
    if (FAILED(read)) {
        RTC_LOG(LS_ERROR) << "GetDeviceName PKEY_Device_FriendlyName failed , " << read;
    } else if (value.vt == VT_EMPTY) {
        RTC_LOG(LS_ERROR) << "GetDeviceName PKEY_Device_FriendlyName VT_EMPTY == varName";
    } else if (value.vt == VT_LPWSTR) {
        if (value.pwszVal) name = value.pwszVal;
    } else {
        RTC_LOG(LS_ERROR) << "GetDeviceName PKEY_Device_FriendlyName VT_LPWSTR != varName";
    }
    PropVariantClear(&value);
    store->Release();
    return name;
}

}  // namespace

// ---- cameras ----

int YaloMediaEngineImpl::getCameraCount() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getCameraCount";
    IYaloAVEngine* av = outsideEngine();
    const int count = av ? av->GetCameraCount() : 0;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getCameraCount count = " << count;
    return count;
}

bool YaloMediaEngineImpl::getCameraNameAndId(int index, char* name, unsigned nameLen, char* id, unsigned idLen) {
    RTC_LOG(LS_INFO) << kEngine << "getCameraNameAndId";
    char cameraName[kCameraBuffer] = {}, cameraId[kCameraBuffer] = {};
    IYaloAVEngine* av = outsideEngine();
    if (!av || av->GetCameraNameAndId(index, cameraName, cameraId) < 0) {
        RTC_LOG(LS_INFO) << kEngine << "getCameraNameAndId failed !";
        return false;
    }
    cameraName[kCameraBuffer - 1] = cameraId[kCameraBuffer - 1] = '\0';
    RTC_LOG(LS_INFO) << kEngine << "name :" << cameraName << ", idc :" << cameraId;
    // A text goes out whole, with its terminator, or not at all.
    const size_t nameLength = std::strlen(cameraName);
    if (name && nameLength < nameLen) {
        std::memcpy(name, cameraName, nameLength + 1);
    } else {
        RTC_LOG(LS_INFO) << kEngine << "name_buf_len " << nameLen << "less then need:" << nameLength;
    }
    const size_t idLength = std::strlen(cameraId);
    if (id && idLength < idLen) {
        std::memcpy(id, cameraId, idLength + 1);
    } else {
        RTC_LOG(LS_INFO) << kEngine << "id_buf_len " << idLen << "less then need:" << idLength;
    }
    RTC_LOG(LS_INFO) << kEngine << "getCameraNameAndId finished";
    return true;
}

bool YaloMediaEngineImpl::showCameraById(uint64_t hwnd, const char* cameraId, bool bHD, bool bFlip, int,
                                         IYaloVideoPreviewEvent* render) {
    RTC_LOG(LS_INFO) << kEngine << "showCameraById";
    IYaloAVEngine* av = outsideEngine();
    if (av) av->CloseCamera(true);
    if (!hwnd && !render) {
        RTC_LOG(LS_ERROR) << "showCamera failed, render is null";
        return false;
    }
    RTC_LOG(LS_INFO) << kEngine << "showCameraById: " << (cameraId ? cameraId : "") << ", bHD: " << bHD
                     << ", bFlip: " << bFlip;
    if (!av) return true;
    if (legacyPreviewId) av->StopPreview(legacyPreviewId);  // the previous display's preview goes first
    if (hwnd) {
        void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(hwnd));
        legacyPreviewId = av->Preview(static_cast<void*>(&window));
    } else {
        {
            std::lock_guard<std::mutex> lock(cameraViewLock);
            cameraView = render;
        }
        legacyPreviewId = av->PreviewToSink(static_cast<IYaloVideoPreviewEvent*>(this));
    }
    av->ShowCamera(cameraId, bFlip, static_cast<ICameraEventAVEngine*>(this));
    RTC_LOG(LS_INFO) << kEngine << "showCameraById finished";
    return true;
}

int YaloMediaEngineImpl::closeCamera() {
    RTC_LOG(LS_INFO) << kEngine << "closeCamera";
    IYaloAVEngine* av = outsideEngine();
    if (!av) return -1;
    const int closed = av->CloseCamera(m_publishRunning.load());
    if (legacyPreviewId) {
        const int stopped = av->StopPreview(legacyPreviewId);
        legacyPreviewId = nullptr;
        return stopped;
    }
    return closed;
}

bool YaloMediaEngineImpl::getCameraDriverProperity(YaloCameraDriverProperty property, float* current,
                                                   float* defaultValue, bool* bAuto, bool* currentAuto) {
    RTC_LOG(LS_INFO) << kEngine << "getCameraDriverProperity";
    IYaloAVEngine* av = outsideEngine();
    return av && av->GetCameraDriverProperity(property, current, defaultValue, bAuto, currentAuto);
}
bool YaloMediaEngineImpl::getCameraDriverProperity3(YaloCameraDriverProperty property, float* current,
                                                    float* defaultValue, bool* bAuto, bool* currentAuto) {
    RTC_LOG(LS_INFO) << kEngine << "getCameraDriverProperity3";
    IYaloAVEngine* av = outsideEngine();
    return av && av->GetCameraDriverProperity(property, current, defaultValue, bAuto, currentAuto);
}
bool YaloMediaEngineImpl::deviceSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) {
    RTC_LOG(LS_INFO) << kEngine << "setCameraDerverProperity";
    return setCameraDerverProperityAsync(property, value, bAuto);
}
bool YaloMediaEngineImpl::setCameraDerverProperity3(YaloCameraDriverProperty property, float value, bool bAuto) {
    RTC_LOG(LS_INFO) << kEngine << "setCameraDerverProperity3";
    return setCameraDerverProperityAsync(property, value, bAuto);
}

// ---- overlays and detection ----

bool YaloMediaEngineImpl::showCameraLogo(const char* file, float x, float y, float w, float h) {
    RTC_LOG(LS_INFO) << kEngine << "showCameraLogo ";
    if (!file || !*file) {
        RTC_LOG(LS_INFO) << kEngine << "showCameraLogo file name is null ";
        return false;
    }
    // A NaN compares false both ways and passes, as the AV engine takes it.
    for (float v : {x, y, w, h}) {
        if (v < 0 || v > 1) {
            RTC_LOG(LS_INFO) << kEngine << "showCameraLogo file pos is false,x: " << x << ", y: " << y << ", w: " << w
                             << ", h: " << h;
            return false;
        }
    }
    IYaloAVEngine* av = outsideEngine();
    return av && av->ShowCameraLogo(file, x, y, w, h);
}
int YaloMediaEngineImpl::closeCameraLogo() {
    IYaloAVEngine* av = outsideEngine();
    return av ? av->Reserved63() : 0;
}
int YaloMediaEngineImpl::showCameraWaterMark(int value) {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl showCameraWaterMark";
    IYaloAVEngine* av = outsideEngine();
    return av ? av->ShowCameraWaterMark(value) : 0;
}
int YaloMediaEngineImpl::closeCameraWaterMark() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl closeCameraWaterMark";
    IYaloAVEngine* av = outsideEngine();
    return av ? av->CloseCameraWaterMark() : 0;
}
bool YaloMediaEngineImpl::startFaceDetection(void* callback, int tick_ms, bool rect) {
    if (!callback) return false;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl startFaceDetection tick_ms:" << tick_ms << ", rect:" << rect;
    IYaloAVEngine* av = outsideEngine();
    return av && av->StartFaceDetection(callback, tick_ms, rect);
}
int YaloMediaEngineImpl::stopFaceDetection() {
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl stopFaceDetection.";
    IYaloAVEngine* av = outsideEngine();
    return av ? av->StopFaceDetection() : 0;
}

// ---- microphones and speakers ----

int YaloMediaEngineImpl::getMicCount() {
    IYaloAVEngine* av = outsideEngine();
    const int count = av ? av->GetMicCount() : 0;
    deviceMicCount = count;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getMicList GetMicCount " << count;
    return count;
}
int YaloMediaEngineImpl::getSpkCount() {
    IYaloAVEngine* av = outsideEngine();
    const int count = av ? av->GetSpkCount() : 0;
    deviceSpkCount = count;
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl getSpkCount GetSpkCount " << count;
    return count;
}

// The interface passes no buffer sizes: the AV engine writes into buffers of
// its own size and the caller's get at most the documented capacity.
void YaloMediaEngineImpl::deviceNameAndId(bool mic, int index, char* name, char* id) {
    char deviceName[kCameraBuffer] = {}, deviceId[kCameraBuffer] = {};
    if (IYaloAVEngine* av = outsideEngine()) {
        if (mic)
            av->GetMicNameAndId(index, deviceName, deviceId);
        else
            av->GetSpkNameAndId(index, deviceName, deviceId);
    }
    deviceName[kCameraBuffer - 1] = deviceId[kCameraBuffer - 1] = '\0';
    copyCapped(name, kDeviceNameCapacity, deviceName);
    copyCapped(id, kDeviceIdCapacity, deviceId);
    RTC_LOG(LS_INFO) << (mic ? "YaloMediaEngineImpl getMicName GetMicNameAndId devIndex: "
                             : "YaloMediaEngineImpl getSpkName GetSpkNameAndId devIndex: ")
                     << index << ", friendName" << deviceName << ", guid" << deviceId;
}
void YaloMediaEngineImpl::getMicName(int index, char* name, char* id) { deviceNameAndId(true, index, name, id); }
void YaloMediaEngineImpl::getSpkName(int index, char* name, char* id) { deviceNameAndId(false, index, name, id); }

int YaloMediaEngineImpl::CoreAudioGetMicCount() {
    std::vector<MicInfo> mics;
    UINT count = 0;
    const HRESULT com = CoInitialize(nullptr);
    if (FAILED(com)) {
        RTC_LOG(LS_ERROR) << "CoreAudioGetMicCount CoInitialize failed  " << com;
        invokeOnWork<void>([this] { micInfos.clear(); });
        return -1;
    }
    IMMDeviceEnumerator* enumerator = nullptr;
    const HRESULT created = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                             reinterpret_cast<void**>(&enumerator));
    if (FAILED(created)) {
        RTC_LOG(LS_ERROR) << "CoreAudioGetMicCount CoCreateInstance failed  " << created;
    } else {
        RTC_LOG(LS_INFO) << "CoreAudioGetMicCount CoCreateInstance Successed  ";
        if (!enumerator) {
            RTC_LOG(LS_INFO) << "CoreAudioGetMicCount CoCreateInstance pMMDeviceEnumerator is null  ";
        } else {
            RTC_LOG(LS_INFO) << "CoreAudioGetMicCount CoCreateInstance pMMDeviceEnumerator is not null  ";
            IMMDeviceCollection* collection = nullptr;
            const HRESULT listed = enumerator->EnumAudioEndpoints(
                eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED, &collection);
            if (FAILED(listed)) {
                RTC_LOG(LS_INFO) << "CoreAudioGetMicCount EnumAudioEndpoints Failed, hr = " << listed;
            } else {
                RTC_LOG(LS_INFO) << "CoreAudioGetMicCount EnumAudioEndpoints Successed  ";
                RTC_LOG(LS_INFO) << (collection ? "CoreAudioGetMicCount pCollection not null  "
                                                : "CoreAudioGetMicCount pCollection is null  ");
            }
            if (collection) {
                const HRESULT counted = collection->GetCount(&count);
                if (FAILED(counted)) {
                    RTC_LOG(LS_INFO) << "CoreAudioGetMicCount GetCount Failed  " << counted;
                    count = 0;
                } else {
                    RTC_LOG(LS_INFO) << "CoreAudioGetMicCount GetCount Successed  ";
                }
                for (UINT i = 0; i < count; ++i) {
                    IMMDevice* device = nullptr;
                    const HRESULT item = collection->Item(i, &device);
                    if (FAILED(item) || !device) {
                        RTC_LOG(LS_INFO) << "pCollection->Item Failed, index =  " << i << " ,hr = " << item;
                        continue;
                    }
                    MicInfo mic;
                    mic.state = static_cast<YALOMicState>(-1);
                    storeWide(mic.name, friendlyName(device));
                    LPWSTR deviceId = nullptr;
                    const HRESULT gotId = device->GetId(&deviceId);
                    if (FAILED(gotId) || !deviceId) {
                        RTC_LOG(LS_INFO) << "IMMDevice->GetId Failed, index =  " << i << " ,hr = " << gotId;
                    } else {
                        storeWide(mic.id, deviceId);
                    }
                    if (deviceId) CoTaskMemFree(deviceId);
                    DWORD state = 0;
                    if (SUCCEEDED(device->GetState(&state)) &&
                        (state == DEVICE_STATE_ACTIVE || state == DEVICE_STATE_DISABLED ||
                         state == DEVICE_STATE_UNPLUGGED))
                        mic.state = static_cast<YALOMicState>(state);
                    mics.push_back(mic);
                    device->Release();
                }
                collection->Release();
            }
            enumerator->Release();
        }
    }
    CoUninitialize();
    // The list is read on the work thread (the voice test's microphone, the
    // record queries): it is replaced there.
    invokeOnWork<void>([this, &mics] { micInfos.swap(mics); });
    return static_cast<int>(count);
}

// The legacy form asks on the work thread, where the microphone list is read.
bool YaloMediaEngineImpl::deviceCoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) {
    return invokeOnWork<bool>([=] { return mainCoreAudioGetMicInfo(index, name, id, state); });
}

// ---- device watch ----

bool YaloMediaEngineImpl::startAudioDeviceWatch() {
    RTC_LOG(LS_INFO) << "startAudioDeviceWatch";
    micWatcher->init(false);
    if (IMMDeviceEnumerator* enumerator = createMMDeviceEnumerator()) {
        enumerator->RegisterEndpointNotificationCallback(micWatcher);
        enumerator->Release();
    }
    RTC_LOG(LS_INFO) << "startAudioDeviceWatch end";
    return true;
}

void YaloMediaEngineImpl::stopAudioDeviceWatch() {
    RTC_LOG(LS_INFO) << "stopAudioDeviceWatch";
    HRESULT result = E_FAIL;
    if (IMMDeviceEnumerator* enumerator = createMMDeviceEnumerator()) {
        result = enumerator->UnregisterEndpointNotificationCallback(micWatcher);
        enumerator->Release();
    }
    if (FAILED(result))
        RTC_LOG(LS_INFO) << "stopAudioDeviceWatch reg end point failed , " << result;
    else
        RTC_LOG(LS_INFO) << "stopAudioDeviceWatch reg end point successed";
}

// ---- voice test ----

int YaloMediaEngineImpl::startVoiceTest(int audioDev, unsigned reportTime, bool playAudio) {
    RTC_LOG(LS_INFO) << kEngine << "startVoiceTest audioDev:" << audioDev << " reportTime:" << reportTime
                     << " playAudio:" << playAudio;
    if (voiceQueue.load()) {
        RTC_LOG(LS_INFO) << kEngine << "startVoiceTest m_audioQueue is not null";
        return -1;
    }
    voicePlayAudio = playAudio;
    voicePeak_ = 0;  // no capture runs between two tests
    voiceCallbacks_ = 0;
    peakReportMs = static_cast<int>(std::max(500u, std::min(reportTime, 1000000u)));
    selectedMic = audioDev;
    if (!initAudio()) {
        RTC_LOG(LS_INFO) << kEngine << "startVoiceTest finished";
        return -1;
    }
    RTC_LOG(LS_INFO) << kEngine << "startVoiceTest initAudio true";
    voiceQueue = new rtc::BufferQueue(voice::kQueueCapacity, voice::kQueueBufferSize);
    if (playAudio) {
        RTC_LOG(LS_INFO) << kEngine << "startVoiceTest m_audioQueue";
        m_pAudioDevice->StartPlayout();
    }
    RTC_LOG(LS_INFO) << kEngine << "startVoiceTest StartRecording";
    return m_pAudioDevice->StartRecording();
}

void YaloMediaEngineImpl::stopVoiceTest() {
    RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest";
    if (m_pAudioDevice) {
        RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest m_pAudioDevice not null";
        // Both device threads have ended when the stops return; only then do
        // the module and the queue they feed go.
        if (voicePlayAudio) RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest m_pAudioDevice->StopPlayout";
        m_pAudioDevice->StopPlayout();
        m_pAudioDevice->StopRecording();
        m_pAudioDevice->RegisterAudioCallback(nullptr);
        m_pAudioDevice->RegisterEventObserver(nullptr);
        m_pAudioDevice->Terminate();
        m_pAudioDevice = nullptr;
    }
    if (rtc::BufferQueue* queue = voiceQueue.exchange(nullptr)) {
        RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest delete m_audioQueue";
        delete queue;
    }
    RTC_LOG(LS_INFO) << kEngine << "stopVoiceTest finished";
}

// ---- transcoder ----

YaloVideoTrans* YaloMediaEngineImpl::getVideoTrans() { return videoTrans.get(); }
bool YaloMediaEngineImpl::startVideoTrans(IVideoTransEvent* sink, int userValue, const char* srcPath,
                                          const char* dstPath) {
    return videoTrans && videoTrans->startVideoTrans(sink, userValue, srcPath, dstPath);
}
bool YaloMediaEngineImpl::stopVideoTrans() {
    return videoTrans && videoTrans->stopVideoTrans();
}
bool YaloMediaEngineImpl::videoFileFormatCheck(const char* path, bool* needTranscode) {
    return videoTrans && videoTrans->videoFileFormatCheck(path, needTranscode);
}

}  // namespace yalo

extern "C" YALO_MEDIA_CORE_API IMediaDeviceUtil* GetMediaDeviceUtilNew() {
    try {
        return yalo::YaloMediaEngineImpl::getInstance()->deviceUtil();
    } catch (...) {
        return nullptr;
    }
}
