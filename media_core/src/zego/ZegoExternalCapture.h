// The live-room SDK's external devices, fed by the media core: the external
// audio device takes the AV engine's microphone PCM and plays the SDK's
// mixed remote sound through a webrtc audio device module; the external video
// capture hands I420 pictures to the SDK's capture client, from its own
// thread (the camera source's current picture) or from the AV engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IYaloAVEngine.h"
#include "VideoFrame.h"
#include "capture_fanout.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/scoped_ref_ptr.h"
#include "zego/zego_liveroom.h"

namespace ZegoWrapper {

// The AV engine the external devices attach to (the built-in one unless
// set); nullptr restores it.
using AVEngineProvider = std::function<IYaloAVEngine*()>;
void setAVEngineProvider(AVEngineProvider provider);
// The AV engine the external devices attach to now.
IYaloAVEngine* currentAVEngine();
// The pause of the capture start and of the capture thread's turns (tests
// replace it); nullptr restores the real sleep.
using SleepFunction = std::function<void(int ms)>;
void setSleepForTesting(SleepFunction sleep);

class ZegoExternalAudioCapture : public IYaloAudioCaptureEvent,
                                 public webrtc::AudioTransport,
                                 public webrtc::AudioDeviceObserver,
                                 public IYaloVideoCaptureEvent {
public:
    // Called with the address of the sample pointer and of the sample count.
    using PlayDataCallback = std::function<void(int16_t** samples, int* count)>;

    void enableExternalAudioDevice();
    void setExternalAudioState(bool linkMic);
    bool getExternalAudioState() const;
    void setPlayDataCallback(PlayDataCallback callback);
    void startAudioCapture();
    void stopAudioCapture();
    void startLinkMicAudio();
    void stopLinkMicAudio();
    void startAudioRender();
    void stop();

    // IYaloAudioCaptureEvent / IYaloVideoCaptureEvent: the AV engine's media.
    void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs, int width,
                               int height) override;

    // webrtc::AudioTransport
    int32_t RecordedDataIsAvailable(const void*, const size_t, const size_t, const size_t, const uint32_t,
                                    const uint32_t, const int32_t, const uint32_t, const bool,
                                    uint32_t&) override {
        return 0;
    }
    int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample, const size_t nChannels,
                             const uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                             int64_t* elapsedTimeMs, int64_t* ntpTimeMs) override;

    // webrtc::AudioDeviceObserver
    void OnErrorIsReported(const ErrorCode error) override;
    void OnWarningIsReported(const WarningCode warning) override;

    bool renderStarted() const { return renderStarted_; }
    bool renderError() const { return renderError_; }

    ZegoExternalAudioCapture();
    ~ZegoExternalAudioCapture() override;

private:
    void detachFromEngine();
    void teardownRender();  // stops and deregisters the module before releasing it

    std::mutex controlMutex_;  // the wrapper's start and stop calls; adm_
    // Our place in the AV engine's capture, shared with its other local consumers.
    yalo::CaptureAttachment capture_;
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
    std::atomic<bool> audioRecv_{false};
    std::atomic<bool> capturing_{false};
    std::atomic<bool> renderStarted_{false};
    std::atomic<bool> renderError_{false};
    std::atomic<bool> linkMic_{false};
    std::mutex callbackMutex_;
    PlayDataCallback playDataCallback_;
    std::vector<int16_t> monoBuffer_;
    std::unique_ptr<webrtc::ProcessThread> processThread_;
};

ZegoExternalAudioCapture* GetZegoExternalAudioCapture();
void ReleaseZegoExternalAudioCapture();

class ZegoExternalVideoCapture : public AVE::VideoCaptureDevice,
                                 public AVE::VideoCaptureFactory,
                                 public IYaloVideoCaptureEvent {
public:
    void start(bool useAvEngine);
    void stop();

    // AVE::VideoCaptureFactory
    AVE::VideoCaptureDevice* Create(const char* deviceId) override;
    void Destroy(AVE::VideoCaptureDevice* device) override;

    // AVE::VideoCaptureDevice
    void AllocateAndStart(Client* client) override;
    void StopAndDeAllocate() override;
    int StartCapture() override;
    int StopCapture() override;
    AVE::VideoBufferType SupportBufferType() override { return AVE::BUFFER_TYPE_MEM; }
    void* GetInterface(AVE::VideoBufferType) override { return static_cast<AVE::SupportsVideoCapture*>(this); }
    int SetFrameRate(int framerate) override;
    int SetResolution(int width, int height) override;
    int SetFrontCam(int bFront) override;
    int SetView(void* view) override;
    int SetViewMode(int mode) override;
    int SetViewRotation(int rotation) override;
    int SetCaptureRotation(int rotation) override;
    int StartPreview() override;
    int StopPreview() override;
    int EnableTorch(bool enable) override;
    int TakeSnapshot() override;
    int SetPowerlineFreq(unsigned int) override { return 0; }

    // IYaloVideoCaptureEvent: frames pushed in (the AV engine's).
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs, int width,
                               int height) override;

    ZegoExternalVideoCapture();
    ~ZegoExternalVideoCapture() override;

private:
    void captureLoop(int intervalMs);
    // Follows a size change, then hands a contiguous copy of the frame to the client.
    void deliver(const uint8_t* const planes[3], const int strides[3], int width, int height);

    std::mutex mutexA_;  // captureStarted_
    bool captureStarted_ = false;
    std::mutex mutexB_;  // client_, frame_
    Client* client_ = nullptr;
    std::vector<uint8_t> frame_;
    std::mutex sizeMutex_;  // the size of the last frame handed over
    int width_ = 0;
    int height_ = 0;
    std::mutex threadMutex_;  // start/stop
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> useAvEngine_{true};
};

ZegoExternalVideoCapture* GetZegoExternalVideoCapture();

// Where the capture thread takes its pictures (the camera source's current
// picture unless set); nullptr restores it.
using FrameSource = std::function<std::shared_ptr<yalo::VideoFrame>()>;
void setFrameSource(FrameSource source);

}  // namespace ZegoWrapper
