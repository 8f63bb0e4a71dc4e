// The legacy device-utility interface of the media engine, for callers
// outside the system: cameras, microphones, speakers, overlays, the voice
// self-test and video transcoding. Obtain it with GetMediaDeviceUtilNew().
#pragma once

#include <cstdint>

#include "IVideoTransEvent.h"
#include "IYaloAVEngine.h"
#include "YaloMediaEngineTypes.h"

class YaloVideoTrans;
// The receiver of a transcode's reports (the caller's; never freed by the engine).
class IVideoTransEvent;

class IMediaDeviceUtil {
public:
    virtual int getCameraCount() = 0;                                                                    // 0
    virtual bool getCameraNameAndId(int index, char* name, unsigned nameLen, char* id, unsigned idLen) = 0;  // 1
    // render receives every preview frame while it is set (not owned).
    virtual bool showCameraById(uint64_t hwnd, const char* cameraId, bool bHD, bool bFlip, int unused,
                                IYaloVideoPreviewEvent* render) = 0;                                     // 2
    virtual int closeCamera() = 0;                                                                       // 3
    virtual bool getCameraDriverProperity(yalo::YaloCameraDriverProperty property, float* current, float* defaultValue,
                                          bool* bAuto, bool* currentAuto) = 0;                           // 4
    virtual bool setCameraDerverProperity(yalo::YaloCameraDriverProperty property, float value, bool bAuto) = 0;  // 5
    virtual bool setCameraDerverProperityAsync(yalo::YaloCameraDriverProperty property, float value,
                                               bool bAuto) = 0;                                          // 6
    virtual bool getCameraDriverProperity3(yalo::YaloCameraDriverProperty property, float* current,
                                           float* defaultValue, bool* bAuto, bool* currentAuto) = 0;     // 7
    virtual bool setCameraDerverProperity3(yalo::YaloCameraDriverProperty property, float value, bool bAuto) = 0;  // 8
    virtual bool sendDefaultHeadImage(bool enable) = 0;                                                  // 9
    virtual void registerFaceDetectedCallback(yalo::CodeCallback callback) = 0;                          // 10
    virtual bool showCameraLogo(const char* file, float x, float y, float w, float h) = 0;               // 11
    virtual int closeCameraLogo() = 0;                                                                   // 12
    virtual bool AddSlogan(const char* data, float x, float y, float w, float h) = 0;                     // 13
    virtual bool removeSlogan() = 0;                                                                     // 14
    virtual bool CameraSourceAddChromaKey(const char* path) = 0;                                         // 15
    virtual bool CameraSourceRemoveChromaKey() = 0;                                                      // 16
    virtual int getMicCount() = 0;                                                                       // 17
    virtual int getSpkCount() = 0;                                                                       // 18
    virtual void getMicName(int index, char* name, char* id) = 0;                                        // 19
    virtual void getSpkName(int index, char* name, char* id) = 0;                                        // 20
    virtual bool StartRirada(int number, std::string key) = 0;                                           // 21
    virtual bool StopRirada() = 0;                                                                       // 22
    virtual bool RiradaConfig(yalo::YaloRiradaType type, float value) = 0;                               // 23
    virtual void SetStiker(const char* path) = 0;                                                        // 24
    virtual bool reserved25(int, int) { return false; }                                                  // 25
    virtual int CoreAudioGetMicCount() = 0;                                                              // 26
    virtual bool CoreAudioGetMicInfo(int index, wchar_t* name, wchar_t* id, YALOMicState* state) = 0;    // 27
    virtual int showCameraWaterMark(int value) = 0;                                                      // 28
    virtual int closeCameraWaterMark() = 0;                                                              // 29
    // callback: the caller's face-detection callback, handed to the AV engine.
    virtual bool startFaceDetection(void* callback, int tick_ms, bool rect) = 0;                         // 30
    virtual int stopFaceDetection() = 0;                                                                 // 31
    // The engine's own transcoder; the caller must not free it.
    virtual YaloVideoTrans* getVideoTrans() = 0;                                                         // 32
    virtual bool startAudioDeviceWatch() = 0;                                                            // 33
    virtual void stopAudioDeviceWatch() = 0;                                                             // 34
    virtual int startVoiceTest(int audioDev, unsigned reportTime, bool playAudio) = 0;                   // 35
    virtual void stopVoiceTest() = 0;                                                                    // 36
    // Transcodes a local file into H.264 with AAC; reports go to sink (not
    // owned) with userValue.
    virtual bool startVideoTrans(IVideoTransEvent* sink, int userValue, const char* srcPath,
                                 const char* dstPath) = 0;                                               // 37
    virtual bool stopVideoTrans() = 0;                                                                   // 38
    // needTranscode: set to whether the file must be converted (untouched on failure).
    virtual bool videoFileFormatCheck(const char* path, bool* needTranscode) = 0;                        // 39

protected:
    virtual ~IMediaDeviceUtil() = default;
};

extern "C" {
// The engine's device-utility interface (the engine is made on first use);
// null when no engine can be made.
YALO_MEDIA_CORE_API IMediaDeviceUtil* GetMediaDeviceUtilNew();
}
