// The media core's process-wide camera source over the camera library: it
// opens the configured camera at the size of the room's video profile, hands
// out the current picture (a camera picture, one of the application's video
// source, or a black picture when there is none), mirrors it when the room
// asks for it, and can run a preview thread that pushes pictures to the
// application's frame sink or draws them into a window.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VideoFrame.h"
#include "YaloMediaEngineTypes.h"
#include "media_shared/picture/preview_frames.h"

class D3D9VideoRenders;

class MyVideoSource {
public:
    virtual void setPreviewRender(void* hwnd);  // 0
    virtual void statPreview();                 // 1
    virtual void stopPreview();                 // 2
    virtual void switchTo(const std::string& cameraId);  // 3
    virtual void setNoVideo(bool noVideo);      // 4
    virtual ~MyVideoSource();

    bool setRoomConfig(yalo::RoomConfig* config);
    bool start();
    void stop();
    // The current picture as a frame of its own (it owns its planes), or null.
    std::shared_ptr<yalo::VideoFrame> getVideoFrame();

    // Test hook: the preview thread's sleep (an empty function restores the real one).
    void setSleepForTesting(yalo_avengine::SleepFunction sleep);

    MyVideoSource(const MyVideoSource&) = delete;
    MyVideoSource& operator=(const MyVideoSource&) = delete;

private:
    friend MyVideoSource* GetMyVideoSource();
    MyVideoSource();
    void previewLoop();
    // Takes the application's picture into the members; false when there is
    // none or it does not fit the plane buffers. Caller holds mu_.
    bool fillFromApp();
    std::shared_ptr<yalo::VideoFrame> blackFrameLocked();

    std::mutex mu_;  // the members below
    const uint8_t* dataY = nullptr;
    const uint8_t* dataU = nullptr;
    const uint8_t* dataV = nullptr;
    int width = 0;
    int height = 0;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    std::vector<uint8_t> extFrameBuffer;
    void* previewRender = nullptr;
    std::unique_ptr<D3D9VideoRenders> renderer;
    std::shared_ptr<yalo::VideoFrame> blackFrame;
    yalo::RoomConfig* m_roomConfig = nullptr;
    std::string cameraId;
    std::atomic<bool> noVideo{false};
    bool captureStarted = false;
    yalo_avengine::ArgbBuffers argb_;

    std::mutex controlMu_;  // statPreview, stopPreview, switchTo
    std::atomic<bool> previewing{false};
    std::thread previewThread;

    yalo_avengine::PreviewSleep sleep_;
};

// The process-wide camera source, made on first use and never destroyed.
MyVideoSource* GetMyVideoSource();
