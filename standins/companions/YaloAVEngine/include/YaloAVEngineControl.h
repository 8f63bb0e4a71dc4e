// The test surface of our AV engine library. Programs that link the library's
// code directly (its tests) reach it with yaloAVEngineControl(); the shared
// library exports GetIYaloAVEngine only. The environment variable
// YALO_AVENGINE_INIT=fail makes InitEx and Init fail in any process. The
// device catalogue is that of the camera and audio device libraries:
// YALO_SYNTHETIC_CAMERAS lists the cameras, YALO_AUDIO_CAPTURE_WAV (or
// IYaloAudioDevice::setCaptureWavFile) adds the WAV-file microphone.
#pragma once

#include <string>
#include <vector>

#include "IYaloAVEngine.h"

class YaloAVEngineControl {
public:
    // Whether InitEx and Init succeed (true at start unless YALO_AVENGINE_INIT=fail).
    virtual void setInitResult(bool ok) = 0;
    // The next camera picture is replaced by a camera event with |code| (non-zero).
    virtual void injectCameraError(int code) = 0;
    // Every call of a slot the engine has nothing to act on, as "Name(arg, arg)",
    // every capture attachment and detachment ("AVCaptureStart", ...), and the
    // preview and camera calls ("Preview(sink)", "Preview(window)",
    // "PreviewWithNoCamera", "StopPreview" or "StopPreview(unknown)",
    // "ShowCamera(\"id\", mirror)", "CloseCamera(1)").
    virtual std::vector<std::string> callLog() = 0;
    virtual void clearCallLog() = 0;
    // Pictures a second of the window-capture source (15 at start).
    virtual void setWindowCaptureFps(int fps) = 0;
    // Whether the capture (camera and microphone) is open.
    virtual bool captureOpen() = 0;
    // Previews started and not yet stopped.
    virtual int openPreviews() { return 0; }

protected:
    virtual ~YaloAVEngineControl() = default;
};

YaloAVEngineControl* yaloAVEngineControl();
