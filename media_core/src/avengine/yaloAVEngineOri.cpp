/*
 * Runs the built-in engine on two threads. The preview thread takes a camera picture or a no-video
 * frame each turn and hands it either to the sinks or to a window renderer; the microphone thread
 * reads sound, passes it on and reports a level. Init starts both and UnInit stops and joins them,
 * with stateMu_ guarding that state and the camera calls. Sinks, render target and callback sit in
 * holders of their own, so they can be changed while the threads run.
 */
#include "yaloAVEngineOri.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYaloVideoCapture.h"
#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "camera_preview.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "libyuv/convert.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

using yalo_avengine::previewIntervalMs;

namespace {

constexpr int kDeviceBuffer = 512;
// A full read is 2048 samples or 4096 bytes, which fits the 9600-byte buffer (4800 samples).
// Raising it above 4800 would overrun that buffer.
constexpr int kMicReadSamples = 2048;
constexpr int kMicBufferBytes = 9600;

// The source clock counts milliseconds, so the last six digits of a stamp are zero.
int64_t nowNs() { return rtc::TimeMillis() * 1000000; }

// Copies a library entry into a caller's 512-byte name and id buffers.
int deviceEntry(int kind, int index, char* name, char* id) {
    if (!name || !id) return -1;
    getYaloAudioDevice()->getDeviceNameAndId(kind, index, name, kDeviceBuffer, id, kDeviceBuffer);
    return 0;
}

}  // namespace

yaloAVEngineOri::yaloAVEngineOri() = default;

yaloAVEngineOri::~yaloAVEngineOri() {
    // The threads must be joined before the renderer is cleaned up, as the preview thread draws
    // with it. On an engine that is not running this only logs and returns false.
    UnInit();
    if (renderer_) renderer_->Cleanup();
}

yaloAVEngineOri* GetYaloAVEngineOri() {
    // Made once under the static's own guard; kept until the process ends and
    // stopped by UnInit, never by a static destructor.
    static yaloAVEngineOri* instance = new yaloAVEngineOri();
    return instance;
}

void yaloAVEngineOri::setSleepForTesting(yalo_avengine::SleepFunction sleep) { sleep_.set(std::move(sleep)); }

void yaloAVEngineOri::setClockForTesting(std::function<int64_t()> nowMs) {
    std::lock_guard<std::mutex> lock(hookMu_);
    clock_ = std::move(nowMs);
}

// Copies the hook under the lock and calls it outside, so a slow clock function does not hold up
// setClockForTesting. Without a hook the real millisecond clock is used.
int64_t yaloAVEngineOri::nowMs() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(hookMu_);
        clock = clock_;
    }
    return clock ? clock() : rtc::TimeMillis();
}


// Returns false and changes nothing if already running. Otherwise it stores the size and sound
// format before the threads start, since they read those values without stateMu_. The unnamed
// parameters have no effect.
bool yaloAVEngineOri::Init(int width, int height, int audioChannels, int, bool, bool) {
    std::lock_guard<std::mutex> lock(stateMu_);
    if (initialised_) {
        RTC_LOG(LS_ERROR) << "yaloAVEngineOri::Init repeat!!!";
        return false;
    }
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::Init";
    width_ = width;
    height_ = height;
    initialised_ = true;
    // Undoes an earlier CloseCamera, so a caller that wants the no-video frame has to close the
    // camera after Init.
    cameraClosed_ = false;
    channels_ = audioChannels > 0 ? audioChannels : 1;
    sampleRate_ = 48000;
    // Must be true before the thread exists, or the loop could find it false and end at once.
    previewRunning_ = true;
    previewThread_ = std::thread([this] { previewLoop(); });
    // A microphone that cannot be opened is only logged; Init still succeeds and the preview runs
    // without sound.
    startMicrophone();
    return true;
}

// Runs with stateMu_ held by Init. If the device fails, micRunning_ stays false and no thread is
// made, which UnInit handles through its joinable() test.
void yaloAVEngineOri::startMicrophone() {
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    if (!getYaloAudioDevice()->init(config.micId.c_str(), config.spkId.c_str(), 1, 0)) {
        RTC_LOG(LS_ERROR) << "RecordAudiodDevice failed";
        return;
    }
    getYaloAudioDevice()->startRecording();
    micRunning_ = true;
    m_micThread = std::thread([this] { micLoop(); });
}

// Clears the run flags and takes the threads under the lock, then joins them outside it. A
// callback in progress may itself call ShowCamera or CloseCamera, which need stateMu_, so joining
// under the lock could block forever. Call it from neither of the two threads, as a thread cannot
// join itself.
bool yaloAVEngineOri::UnInit() {
    std::thread preview, mic;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        if (!initialised_) {
            RTC_LOG(LS_ERROR) << "yaloAVEngineOri::UnInit do nothing!!!";
            return false;
        }
        RTC_LOG(LS_INFO) << "yaloAVEngineOri::UnInit";
        initialised_ = false;
        previewRunning_ = false;
        micRunning_ = false;
        // Moving leaves the member empty, so a later Init can assign a new thread to it; assigning
        // over a joinable thread ends the process.
        preview = std::move(previewThread_);
        mic = std::move(m_micThread);
    }
    if (preview.joinable()) preview.join();
    if (mic.joinable()) mic.join();
    return true;
}

void yaloAVEngineOri::previewLoop() {
    RTC_LOG(LS_INFO) << "yaloAVEngineOri thread";
    // Local to the run, so the first camera picture is reported once after each Init.
    bool gotFirst = false;
    while (previewRunning_) {
        const yalo::RoomConfig& config = yalo::engineRoomConfig();
        // Read again every turn, so a changed frame rate takes effect without a restart.
        const int interval = previewIntervalMs(config.videoFps);
        std::shared_ptr<yalo::VideoFrame> frame;
        if (cameraClosed_) {
            std::lock_guard<std::mutex> lock(noVideoMu_);
            // The frame is made on first need, in the size given to Init, unless SetNoVideoImage
            // has already made one in the size of its image.
            if (!noVideoFrame_) {
                RTC_LOG(LS_INFO) << "init black video frame";
                noVideoFrame_ = yalo_avengine::makeBlackFrame(width_, height_);
            }
            // A copy: SetNoVideoImage may rewrite the frame while this turn uses it.
            if (noVideoFrame_) frame = yalo::VideoFrameImpl::copyFrame(noVideoFrame_.get());
        } else {
            frame = yalo_avengine::takeCameraFrame(&gotFirst);
        }
        // The frame is held by |frame| for the whole turn, so the planes the
        // sinks receive stay valid while they use them.
        if (previewRunning_ && frame) deliver(frame);
        sleep_(interval);
    }
}

// Runs on the preview thread. With an external render configured the sinks get the frame and no
// window is drawn; otherwise only the window is drawn and no sink is called.
void yaloAVEngineOri::deliver(const std::shared_ptr<yalo::VideoFrame>& frame) {
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    const int w = frame->width(), h = frame->height();
    if (config.extVideoRender) {
        const uint8_t* argb = argb_.convert(*frame, config.bMirror);
        // A failed conversion costs only the preview picture; the video sink below still gets its
        // planes, which are never mirrored.
        if (argb)
            previewSink_.call([&](IYaloVideoPreviewEvent* sink) { sink->OnPreviewFrame(argb, w, h, w * 4); });
        const uint8_t* planes[3] = {frame->DataY(), frame->DataU(), frame->DataV()};
        const int strides[3] = {frame->StrideY(), frame->StrideU(), frame->StrideV()};
        videoSink_.call([&](IYaloVideoCaptureEvent* sink) {
            sink->OnRecordVideoCallback(planes, strides, nowNs(), w, h);
        });
        return;
    }
    void* target = renderTarget_.load();
    if (!target) return;
    // The target is the address of a window handle. It is read anew each turn, so the caller may
    // change the window behind it, and must keep that variable alive while it is set.
    void* window = *static_cast<void**>(target);
    if (!renderer_) {
        renderer_ = std::make_unique<D3D9VideoRenders>();
        renderer_->setFitMode(true);
    }
    // The renderer keeps the window and size of its initialisation: another
    // window or size starts it again.
    if (window != rendererWindow_ || !renderer_->isSameSize(w, h)) {
        rendererWindow_ = window;
        renderer_->Init(window, w, h, false);
    }
    const uint8_t* argb = argb_.convert(*frame, false);
    if (argb) renderer_->RenderRgb(argb);
}

// The record source is created, read and deleted on this thread. Each pass delivers one block,
// updates the highest level so far and then checks whether a report is due.
void yaloAVEngineOri::micLoop() {
    RTC_LOG(LS_INFO) << "start micthread";
    IYaloAudioDevice* device = getYaloAudioDevice();
    IYaloAudioRecordSource* source = device->newRecordAudioSource(channels_, sampleRate_);
    if (!source) {
        RTC_LOG(LS_ERROR) << "getYaloAudioDevice()->newRecordAudioSource";
        return;
    }
    std::vector<int16_t> buffer(kMicBufferBytes / 2, 0);
    int64_t lastReport = nowMs();
    while (micRunning_) {
        const int got = source->read(buffer.data(), kMicReadSamples);
        // No samples yet, or a failed read: wait briefly so the loop does not spin, and test the
        // run flag again.
        if (got <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Exactly the samples of this read, never stale ones of an earlier read.
        const int bytes = got * 2;
        const int64_t ts = nowNs();
        audioSink_.call([&](IYaloAudioCaptureEvent* sink) {
            sink->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(buffer.data()), bytes, ts);
        });

        // Level: mean amplitude of the even samples read (the first channel of stereo).
        int64_t sum = 0;
        int count = 0;
        // Steps by two whatever the channel count, so mono sound is judged by every other sample.
        // Five samples use indexes 0, 2 and 4 and give a count of 3.
        for (int i = 0; i < got; i += 2, ++count) sum += std::abs(static_cast<int>(buffer[i]));
        const double mean = count ? static_cast<double>(sum) / count : 0.0;
        // Silence is handled apart because the logarithm of 0 has no finite value. A mean of 100
        // gives 60 and 1000 gives 90; a mean below 1 gives zero or less and so never raises the
        // maximum.
        const int level = mean > 0 ? static_cast<int>(30.0 * std::log10(mean)) : 0;
        if (level > maxLevel_) maxLevel_ = level;

        const int64_t now = nowMs();
        // Strictly greater: with an interval of 200, a difference of 200 waits and 201 reports.
        if (now - lastReport > reportIntervalMs_) {
            // Reading and resetting in one step starts the next period from 0. The limits then
            // bring the value into 0 to 100, for example 129 to 100.
            int report = maxLevel_.exchange(0);
            if (report > 100) report = 100;
            if (report < 0) report = 0;
            levelCallback_.call([&](const LevelCallback& cb) { (*cb)(report); });
            lastReport = now;
        }
    }
    device->deleteRecordAudioSource(source);
    device->release();
    RTC_LOG(LS_INFO) << "m_micThread end!";
}

// Called with stateMu_ held. An id once set is kept, so the room configuration is asked only while
// none is known. On failure cameraOpen_ is not set here.
void yaloAVEngineOri::openCamera() {
    if (cameraId_.empty()) cameraId_ = yalo::engineRoomConfig().camId;
    if (cameraClosed_) return;
    const bool ok = getYaloVideoCapture()->startCapture(cameraId_, width_, height_);
    RTC_LOG(LS_INFO) << "getYaloVideoCapture()->startCapture,ret:" << ok;
    if (ok)
        cameraOpen_ = true;
    else
        RTC_LOG(LS_ERROR) << "startCapture failed";
}

// A null id keeps the camera chosen earlier or falls back to the configured one. The answer is 0
// even if capture fails to start, which appears only in the log.
int yaloAVEngineOri::ShowCamera(const char* camId, bool, ICameraEventAVEngine*) {
    std::lock_guard<std::mutex> lock(stateMu_);
    cameraClosed_ = false;
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::ShowCamera";
    if (camId) {
        cameraId_ = camId;
        RTC_LOG(LS_INFO) << "getYaloVideoCapture()->switchTo" << cameraId_;
    }
    openCamera();
    return 0;
}

int yaloAVEngineOri::CloseCamera(bool) {
    std::lock_guard<std::mutex> lock(stateMu_);
    // Set even if no camera is open: it is what makes the preview loop switch to the no-video
    // frame.
    cameraClosed_ = true;
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::CloseCamera";
    if (cameraOpen_) {
        RTC_LOG(LS_INFO) << "getYaloVideoCapture()->CloseCamera()";
        getYaloVideoCapture()->stopCapture();
        cameraOpen_ = false;
    }
    return 0;
}

// Takes tightly packed rows of four bytes a pixel. The first frame made, here or in the preview
// loop, fixes the size: after a 320 x 240 one, a 160 x 120 image is refused with -1 and the old
// picture stays. The lock keeps the loop from copying a half-written frame.
int yaloAVEngineOri::SetNoVideoImage(const uint8_t* argb, int width, int height) {
    if (!argb || width <= 0 || height <= 0) return -1;
    std::lock_guard<std::mutex> lock(noVideoMu_);
    if (!noVideoFrame_) noVideoFrame_ = yalo_avengine::makeBlackFrame(width, height);
    if (!noVideoFrame_) return -1;
    if (noVideoFrame_->width() != width || noVideoFrame_->height() != height) {
        RTC_LOG(LS_ERROR) << "black video frame size is not correct,width:" << noVideoFrame_->width()
                          << ",height:" << noVideoFrame_->height();
        return -1;
    }
    const int ret = libyuv::ARGBToI420(argb, width * 4, noVideoFrame_->MutableDataY(), noVideoFrame_->StrideY(),
                                       noVideoFrame_->MutableDataU(), noVideoFrame_->StrideU(),
                                       noVideoFrame_->MutableDataV(), noVideoFrame_->StrideV(), width, height);
    RTC_LOG(LS_INFO) << "MyVideoSource::setNoVideoImage, ret:" << ret;
    return ret;
}

// A null or empty id selects the microphone at index 0. With no microphone present the zeroed
// buffers leave the id empty, and that empty id is passed on to the device.
int yaloAVEngineOri::SwitchMic(const char* micId, ISoundEvent*) {
    RTC_LOG(LS_INFO) << "MyAudioDevice::switchMic";
    IYaloAudioDevice* device = getYaloAudioDevice();
    std::string id = micId ? micId : "";
    if (id.empty()) {
        char name[256] = {0}, fetched[256] = {0};
        if (device->getDeviceCount(kYaloMicrophone) >= 1)
            device->getDeviceNameAndId(kYaloMicrophone, 0, name, sizeof(name), fetched, sizeof(fetched));
        RTC_LOG(LS_INFO) << "mic id is null ,use default mic . name = " << name << " . id =" << fetched;
        id = fetched;
    }
    device->setDevice(kYaloMicrophone, id.c_str());
    return 0;
}

int yaloAVEngineOri::MuteLocalAudio(bool mute) {
    getYaloAudioDevice()->setMute(kYaloMicrophone, mute);
    return 0;
}

int yaloAVEngineOri::GetMicCount() { return getYaloAudioDevice()->getDeviceCount(kYaloMicrophone); }
int yaloAVEngineOri::GetMicNameAndId(int index, char* name, char* id) {
    return deviceEntry(kYaloMicrophone, index, name, id);
}
// Index -1 asks the audio library for its default device instead of a place in the list.
int yaloAVEngineOri::GetMicDefaultNameAndId(char* name, char* id) {
    return deviceEntry(kYaloMicrophone, -1, name, id);
}
int yaloAVEngineOri::GetSpkCount() { return getYaloAudioDevice()->getDeviceCount(kYaloSpeaker); }
int yaloAVEngineOri::GetSpkNameAndId(int index, char* name, char* id) {
    return deviceEntry(kYaloSpeaker, index, name, id);
}
int yaloAVEngineOri::GetSpkDefaultNameAndId(char* name, char* id) { return deviceEntry(kYaloSpeaker, -1, name, id); }

int yaloAVEngineOri::GetCameraCount() { return getYaloVideoCapture()->getCameraCount(); }

int yaloAVEngineOri::GetCameraNameAndId(int index, char* name, char* id) {
    if (!name || !id) return -1;
    return getYaloVideoCapture()->getCameraNameAndId(index, name, kDeviceBuffer, id, kDeviceBuffer) ? 0 : -1;
}

// The camera at index 0 counts as the default. With no camera it returns -1 and writes nothing.
int yaloAVEngineOri::GetCameraDefaultNameAndId(char* name, char* id) {
    if (GetCameraCount() < 1) return -1;
    GetCameraNameAndId(0, name, id);
    return 0;
}

// Only swaps the sinks; the threads belong to Init and UnInit. It may be called before Init or
// while the loops run.
bool yaloAVEngineOri::AVCaptureStart(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    RTC_LOG(LS_INFO) << "AVCaptureStart";
    audioSink_.set(audio);
    videoSink_.set(video);
    return true;
}

void yaloAVEngineOri::AVCaptureStop() {
    RTC_LOG(LS_INFO) << "AVCaptureStop";
    audioSink_.clear();
    videoSink_.clear();
    // Drops the maximum gathered so far, so a level from before the stop does not appear in a
    // later report.
    maxLevel_ = 0;
}

YaloPreviewHandle yaloAVEngineOri::Preview(IYaloVideoPreviewEvent* sink) {
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::Preview";
    previewSink_.set(sink);
    return nullptr;
}

// Stores the address of the window handle for deliver() to read later; null ends window drawing.
// StopPreview clears only the preview sink, so this target has to be reset here.
YaloPreviewHandle yaloAVEngineOri::Preview(void* render) {
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::Preview";
    renderTarget_ = render;
    return nullptr;
}

int yaloAVEngineOri::StopPreview(YaloPreviewHandle) {
    RTC_LOG(LS_INFO) << "yaloAVEngineOri::StopPreview";
    previewSink_.clear();
    return 0;
}

void yaloAVEngineOri::StopVolMonitor() { levelCallback_.clear(); }

// An empty callback turns reports off. The interval is in milliseconds and is read on every pass
// of the microphone loop, so a new value also applies to the period already running.
int yaloAVEngineOri::StartVolMonitor(std::function<void(int)> callback, int intervalMs) {
    if (callback)
        levelCallback_.set(std::make_shared<const std::function<void(int)>>(std::move(callback)));
    else
        levelCallback_.clear();
    reportIntervalMs_ = intervalMs;
    return 0;
}
