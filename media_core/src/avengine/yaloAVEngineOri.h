// The media core's built-in AV engine: camera preview over the camera
// library, microphone capture over the audio device library, device lists,
// capture sinks and the sound level. It serves when the AV engine library
// cannot; every other operation answers a fixed value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "IYaloAVEngine.h"
#include "VideoFrame.h"
#include "media_shared/picture/preview_frames.h"
#include "media_shared/picture/sink_slot.h"

class D3D9VideoRenders;

class yaloAVEngineOri : public IYaloAVEngine {
public:
    yaloAVEngineOri();
    ~yaloAVEngineOri() override;

    bool InitEx(InitParams) override { return false; }
    bool Init(int width, int height, int audioChannels, int captureMode, bool reservedFlag, bool useNewApm) override;
    bool UnInit() override;
    void Reserved4() override {}
    void SetSpeakerMonitor(bool, float) override {}
    void EnableHDCapture(bool) override {}
    void SetColorCircleFilterEnabled(bool) override {}
    void SetAudioAndVideoSync(bool) override {}
    bool AVCaptureStart(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) override;
    void AVCaptureStop() override;
    bool AVCaptureStart2(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) override { return true; }
    void AVCaptureStop2() override {}
    bool LinkMicCaptureStart(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) override { return true; }
    void LinkMicCaptureStop() override {}
    int GetMicCount() override;
    int GetMicNameAndId(int index, char* name, char* id) override;
    int GetMicDefaultNameAndId(char* name, char* id) override;
    int GetSpkCount() override;
    int GetSpkNameAndId(int index, char* name, char* id) override;
    int GetSpkDefaultNameAndId(char* name, char* id) override;
    int SwitchMic(const char* micId, ISoundEvent* event) override;
    int MuteLocalAudio(bool mute) override;
    int Reserved23() override { return 0; }
    bool Reserved24(int) override { return true; }
    void ChangeMicMasterVolume(const char*, int) override {}
    int GetMicMasterVolume(const char*) override { return 0; }
    bool SetRoleFlag(bool) override { return true; }
    int GetCaptureAudioLevel() override { return 0; }
    int StartVolMonitor(std::function<void(int)> callback, int intervalMs) override;
    void StopVolMonitor() override;
    int SetSpeakerStatus(YaloAVEngineSpeakerStatus) override { return 0; }
    bool HasStartMusic() override { return true; }
    YaloPreviewHandle Preview(IYaloVideoPreviewEvent* sink) override;
    YaloPreviewHandle Preview(void* render) override;
    YaloPreviewHandle PreviewToSink(IYaloVideoPreviewEvent*) override { return nullptr; }
    YaloPreviewHandle PreviewWithNoCamera(IYaloVideoPreviewEvent*) override { return nullptr; }
    int StopPreview(YaloPreviewHandle handle) override;
    int GetCameraCount() override;
    int GetCameraNameAndId(int index, char* name, char* id) override;
    int GetCameraDefaultNameAndId(char* name, char* id) override;
    int ShowCamera(const char* camId, bool mirror, ICameraEventAVEngine* event) override;
    int CloseCamera(bool close) override;
    int SetNoVideoImage(const uint8_t* argb, int width, int height) override;
    bool SendDefaultHeadImage(int) override { return true; }
    bool SetMicRNNNoiseSuppress(bool) override { return true; }
    void RegisterFaceDetectedCallback(std::function<void(int)>) override {}
    void ResetVideoSize(std::function<void(int, const char*)>, int, int) override {}
    bool SetFilterProperty(const char*, const char*, const char*) override { return true; }
    bool GetCameraDriverProperity(int, float*, float*, bool*, bool*) override { return false; }
    bool SetCameraDerverProperity(int, float, bool) override { return true; }
    bool StartRirada(int, const char*, const char*) override { return true; }
    bool StopRirada() override { return false; }
    bool RiradaConfig(int, float) override { return true; }
    bool StartFaceDetection(void*, int, bool) override { return true; }
    bool StopFaceDetection() override { return true; }
    void SetStiker(const char*) override {}
    bool AddSlogan(const char*, YaloSloganRect) override { return true; }
    bool RemoveSlogan() override { return true; }
    void ChangeSloganText(const char*) override {}
    bool CameraSourceAddChromaKey(const char*) override { return true; }
    bool CameraSourceRemoveChromaKey() override { return true; }
    bool ShowCameraLogo(const char*, float, float, float, float) override { return true; }
    bool Reserved63() override { return true; }
    bool ShowCameraWaterMark(int) override { return true; }
    bool CloseCameraWaterMark() override { return true; }
    void SetLogCallback(std::function<void(const char*)>) override {}
    void StartPlayVideoFile(const char*) override {}
    void StopPlayVideoFile() override {}
    void WindowCapture(void*&, bool&, int, int, int, int) override {}
    bool GetDefaultSpkVolumn(int*) override { return true; }
    void SetDefaultSpkVolumn(int) override {}
    bool GetLocalStatistics(int*) override { return true; }
    void RegSpeakerVolumnMonitor(ISpeakVolumnEvent*) override {}
    void SetPublishState(void*, bool) override {}
    void Reserved75(int) override {}
    void Reserved76() override {}
    void SetLegacyOptionA(bool) override {}
    void SetLegacyOptionB(bool) override {}
    void ChangeVideoSource(const PubConfig*) override {}
    void SetStikerEx(int, int, int, int, int) override {}
    void RemoveChromaKeyEx() override {}
    void SetLinkMicState(void*, bool) override {}
    void Reserved83(int, int, int, int) override {}

    // Test hooks: the preview thread's sleep and the millisecond clock of the
    // level reports (both default to the real ones; an empty function restores it).
    void setSleepForTesting(yalo_avengine::SleepFunction sleep);
    void setClockForTesting(std::function<int64_t()> nowMs);

    yaloAVEngineOri(const yaloAVEngineOri&) = delete;
    yaloAVEngineOri& operator=(const yaloAVEngineOri&) = delete;

private:
    void previewLoop();
    void micLoop();
    void startMicrophone();
    void openCamera();
    void deliver(const std::shared_ptr<yalo::VideoFrame>& frame);
    int64_t nowMs();

    std::mutex stateMu_;  // initialised_, the threads, cameraId_, sizes, render target, hooks
    bool initialised_ = false;
    std::thread previewThread_;
    std::atomic<bool> previewRunning_{false};
    std::thread m_micThread;
    std::atomic<bool> micRunning_{false};

    std::atomic<bool> cameraClosed_{false};
    bool cameraOpen_ = false;
    std::string cameraId_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    int sampleRate_ = 48000;
    int channels_ = 1;

    std::mutex noVideoMu_;  // guards noVideoFrame_ against SetNoVideoImage on the caller's thread
    std::shared_ptr<yalo::VideoFrame> noVideoFrame_;

    std::atomic<void*> renderTarget_{nullptr};
    std::unique_ptr<D3D9VideoRenders> renderer_;  // preview thread only
    void* rendererWindow_ = nullptr;              // preview thread only
    yalo_avengine::ArgbBuffers argb_;             // preview thread only

    using LevelCallback = std::shared_ptr<const std::function<void(int)>>;
    yalo_avengine::SinkSlot<IYaloVideoPreviewEvent*> previewSink_;
    yalo_avengine::SinkSlot<IYaloAudioCaptureEvent*> audioSink_;
    yalo_avengine::SinkSlot<IYaloVideoCaptureEvent*> videoSink_;
    yalo_avengine::SinkSlot<LevelCallback> levelCallback_;
    std::atomic<int> reportIntervalMs_{200};
    std::atomic<int> maxLevel_{0};

    std::mutex hookMu_;
    yalo_avengine::PreviewSleep sleep_;
    std::function<int64_t()> clock_;
};

// The process-wide built-in engine, made on first use and kept until the process ends.
yaloAVEngineOri* GetYaloAVEngineOri();
