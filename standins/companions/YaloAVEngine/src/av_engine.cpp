// Our AV engine library: cameras through the camera library, microphones and
// speakers through the audio device library, pictures and PCM to the capture
// sinks at real-time pace, preview to a frame sink or into a window, window
// capture and video-file play as picture sources. The effect, property, face,
// sticker, slogan, chroma-key, logo, watermark, music and legacy slots have
// nothing to act on here: they record their calls and answer fixed values.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_shared/render/D3D9VideoRenders.h"
#include "IYaloAVEngine.h"
#include "media_shared/include/PubConfig.h"
#include "IYaloVideoCapture.h"
#include "VideoFrame.h"
#include "YaloAVEngineControl.h"
#include "YaloAudioDevice.h"
#include "file_video.h"
#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "platform_os/offscreen_window.h"
#include "media_shared/picture/preview_frames.h"
#include "rtc_base/time_utils.h"
#include "media_shared/picture/sink_slot.h"

namespace yalo_av {
namespace {

using yalo_avengine::SinkSlot;
using Clock = std::chrono::steady_clock;

constexpr int kDeviceBuffer = 512;

int64_t nowNs() { return rtc::TimeMillis() * 1000000; }

std::string text(const char* s) { return s ? std::string("\"") + s + "\"" : std::string("null"); }

template <typename T>
std::string arg(const T& v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// A picture for the sinks: I420 planes valid during the delivery.
struct Picture {
    const uint8_t* planes[3];
    int strides[3];
    int width;
    int height;
};

struct PreviewTarget {
    IYaloVideoPreviewEvent* sink = nullptr;
    void* window = nullptr;
    bool noCamera = false;
    std::unique_ptr<D3D9VideoRenders> renderer;
};

class AVEngine final : public IYaloAVEngine, public YaloAVEngineControl, public yalo::VideoSink {
public:
    AVEngine() {
        const char* init = std::getenv("YALO_AVENGINE_INIT");
        initResult_ = !(init && std::string(init) == "fail");
    }

    // ---- initialisation ----
    bool InitEx(InitParams p) override {
        log("InitEx(" + arg(p.videoWidth) + ", " + arg(p.videoHeight) + ", " + arg(p.audioChannels) + ", " +
            arg(p.captureMode) + ", " + arg(p.userRole) + ", " + arg(p.useNewApm) + ")");
        return initialise(p.videoWidth, p.videoHeight, p.audioChannels);
    }
    bool Init(int width, int height, int audioChannels, int, bool, bool) override {
        log("Init(" + arg(width) + ", " + arg(height) + ", " + arg(audioChannels) + ")");
        return initialise(width, height, audioChannels);
    }
    bool UnInit() override {
        log("UnInit");
        std::lock_guard<std::mutex> lock(mu_);
        const bool was = initialised_;
        initialised_ = false;
        return was;
    }

    // ---- capture attachments: capture opens with the first and closes with the last ----
    // Attachments and detachments are recorded too, so that callers' tests can
    // check they attach once and detach on every path.
    bool AVCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        log("AVCaptureStart");
        return attach(0, a, v);
    }
    void AVCaptureStop() override {
        log("AVCaptureStop");
        detach(0);
    }
    bool AVCaptureStart2(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        log("AVCaptureStart2");
        return attach(1, a, v);
    }
    void AVCaptureStop2() override {
        log("AVCaptureStop2");
        detach(1);
    }
    bool LinkMicCaptureStart(IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) override {
        log("LinkMicCaptureStart");
        return attach(2, a, v);
    }
    void LinkMicCaptureStop() override {
        log("LinkMicCaptureStop");
        detach(2);
    }

    // ---- devices ----
    int GetMicCount() override { return getYaloAudioDevice()->getDeviceCount(kYaloMicrophone); }
    int GetMicNameAndId(int index, char* name, char* id) override { return entry(kYaloMicrophone, index, name, id); }
    int GetMicDefaultNameAndId(char* name, char* id) override { return entry(kYaloMicrophone, -1, name, id); }
    int GetSpkCount() override { return getYaloAudioDevice()->getDeviceCount(kYaloSpeaker); }
    int GetSpkNameAndId(int index, char* name, char* id) override { return entry(kYaloSpeaker, index, name, id); }
    int GetSpkDefaultNameAndId(char* name, char* id) override { return entry(kYaloSpeaker, -1, name, id); }
    int SwitchMic(const char* micId, ISoundEvent* event) override {
        const std::string id = micId ? micId : "";
        const bool ok = getYaloAudioDevice()->setDevice(kYaloMicrophone, id.c_str());
        if (ok) {
            std::lock_guard<std::mutex> lock(mu_);
            micId_ = id;
        }
        // A microphone switch while capturing takes effect with a new record source.
        micSwitched_ = true;
        if (!ok && event) event->SoundInOperationEvent(1, id.c_str());
        return ok ? 0 : -1;
    }
    int MuteLocalAudio(bool mute) override {
        getYaloAudioDevice()->setMute(kYaloMicrophone, mute);
        return 0;
    }
    void ChangeMicMasterVolume(const char* guid, int volume) override {
        log("ChangeMicMasterVolume(" + text(guid) + ", " + arg(volume) + ")");
        getYaloAudioDevice()->setVolume(kYaloMicrophone, volume);
    }
    int GetMicMasterVolume(const char*) override { return getYaloAudioDevice()->getVolume(kYaloMicrophone); }
    int GetCaptureAudioLevel() override { return level_; }
    int StartVolMonitor(std::function<void(int)> callback, int intervalMs) override {
        if (callback)
            levelCallback_.set(std::make_shared<const std::function<void(int)>>(std::move(callback)));
        else
            levelCallback_.clear();
        levelInterval_ = intervalMs > 0 ? intervalMs : 200;
        return 0;
    }
    void StopVolMonitor() override { levelCallback_.clear(); }
    bool GetDefaultSpkVolumn(int* volume) override {
        if (!volume) return false;
        *volume = getYaloAudioDevice()->getVolume(kYaloSpeaker);
        return true;
    }
    void SetDefaultSpkVolumn(int volume) override {
        getYaloAudioDevice()->setVolume(kYaloSpeaker, volume);
        const int now = getYaloAudioDevice()->getVolume(kYaloSpeaker);
        speakerEvent_.call([&](ISpeakVolumnEvent* e) { e->OnSpeakVolumnEvent(now); });
    }
    bool GetLocalStatistics(int* captureAudioLevel) override {
        if (!captureAudioLevel) return false;
        *captureAudioLevel = level_;
        return true;
    }
    void RegSpeakerVolumnMonitor(ISpeakVolumnEvent* event) override {
        if (!event) {
            speakerEvent_.clear();
            return;
        }
        speakerEvent_.set(event);
        const int now = getYaloAudioDevice()->getVolume(kYaloSpeaker);
        speakerEvent_.call([&](ISpeakVolumnEvent* e) { e->OnSpeakVolumnEvent(now); });
    }

    // ---- preview and camera ----
    YaloPreviewHandle Preview(IYaloVideoPreviewEvent* sink) override {
        log("Preview(sink)");
        return addPreview(sink, nullptr, false);
    }
    // |render| is the address of a window handle, as for the built-in engine;
    // the handle is read once here.
    YaloPreviewHandle Preview(void* render) override {
        log("Preview(window)");
        void* window = render ? *static_cast<void**>(render) : nullptr;
        return window ? addPreview(nullptr, window, false) : nullptr;
    }
    YaloPreviewHandle PreviewToSink(IYaloVideoPreviewEvent* sink) override { return addPreview(sink, nullptr, false); }
    YaloPreviewHandle PreviewWithNoCamera(IYaloVideoPreviewEvent* sink) override {
        log("PreviewWithNoCamera");
        YaloPreviewHandle handle = addPreview(sink, nullptr, true);
        updateSources();
        return handle;
    }
    int StopPreview(YaloPreviewHandle handle) override {
        std::unique_lock<std::mutex> lock(previewMu_);
        const auto it = previews_.find(handle);
        log(it == previews_.end() ? "StopPreview(unknown)" : "StopPreview");
        if (it == previews_.end()) return -1;
        previews_.erase(it);
        if (!yalo_avengine::insideSinkCall()) previewCv_.wait(lock, [this] { return previewBusy_ == 0; });
        lock.unlock();
        updateSources();
        return 0;
    }
    int GetCameraCount() override { return getYaloVideoCapture()->getCameraCount(); }
    int GetCameraNameAndId(int index, char* name, char* id) override {
        if (!name || !id) return -1;
        return getYaloVideoCapture()->getCameraNameAndId(index, name, kDeviceBuffer, id, kDeviceBuffer) ? 0 : -1;
    }
    int GetCameraDefaultNameAndId(char* name, char* id) override {
        if (GetCameraCount() < 1) return -1;
        return GetCameraNameAndId(0, name, id);
    }
    int ShowCamera(const char* camId, bool mirror, ICameraEventAVEngine* event) override {
        log("ShowCamera(" + text(camId) + ", " + arg(mirror) + ")");
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (camId) cameraId_ = camId;
            mirror_ = mirror;
            shown_ = true;
        }
        cameraEvent_.set(event);
        firstReported_ = false;
        return updateSources(true) ? 0 : -1;
    }
    int CloseCamera(bool close) override {
        log("CloseCamera(" + arg(close) + ")");
        {
            std::lock_guard<std::mutex> lock(mu_);
            shown_ = false;
        }
        updateSources();
        cameraEvent_.clear();
        return 0;
    }
    int SetNoVideoImage(const uint8_t* argb, int width, int height) override {
        if (!argb || width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
        std::shared_ptr<yalo::VideoFrame> frame = yalo_avengine::makeBlackFrame(width, height);
        const int ret = libyuv::ARGBToI420(argb, width * 4, frame->MutableDataY(), frame->StrideY(),
                                           frame->MutableDataU(), frame->StrideU(), frame->MutableDataV(),
                                           frame->StrideV(), width, height);
        std::lock_guard<std::mutex> lock(mu_);
        noVideo_ = frame;
        return ret;
    }
    void SetLogCallback(std::function<void(const char*)> callback) override {
        std::lock_guard<std::mutex> lock(logMu_);
        logHook_ = std::move(callback);
    }

    // ---- picture sources ----
    void StartPlayVideoFile(const char* path) override {
        log("StartPlayVideoFile(" + text(path) + ")");
        std::lock_guard<std::mutex> source(sourceMu_);
        stopFile();
        if (!path) return;
        auto reader = std::make_unique<FileVideoReader>();
        if (!reader->open(path)) {
            cameraEvent_.call([](ICameraEventAVEngine* e) { e->CameraInOperationEvent(-2); });
            return;
        }
        fileRunning_ = true;
        fileThread_ = std::thread([this, r = std::shared_ptr<FileVideoReader>(std::move(reader))] { fileLoop(r); });
        updateSources();
    }
    void StopPlayVideoFile() override {
        log("StopPlayVideoFile");
        {
            std::lock_guard<std::mutex> source(sourceMu_);
            stopFile();
        }
        updateSources();
    }
    void WindowCapture(void*& hwnd, bool& show, int left, int top, int right, int bottom) override {
        std::ostringstream o;
        o << "WindowCapture(" << hwnd << ", " << show << ", " << left << ", " << top << ", " << right << ", "
          << bottom << ")";
        log(o.str());
        {
            std::lock_guard<std::mutex> source(sourceMu_);
            stopWindow();
            if (hwnd && show) {
                windowRunning_ = true;
                const platform_os::WindowHandle window = platform_os::windowHandleFromPointer(hwnd);
                windowThread_ = std::thread([=] { windowLoop(window, left, top, right, bottom); });
            }
        }
        updateSources();
    }

    // ---- slots with nothing to act on: recorded with their arguments ----
    void Reserved4() override { log("Reserved4"); }
    void SetSpeakerMonitor(bool on, float volume) override {
        log("SetSpeakerMonitor(" + arg(on) + ", " + arg(volume) + ")");
    }
    void EnableHDCapture(bool e) override { log("EnableHDCapture(" + arg(e) + ")"); }
    void SetColorCircleFilterEnabled(bool e) override { log("SetColorCircleFilterEnabled(" + arg(e) + ")"); }
    void SetAudioAndVideoSync(bool e) override { log("SetAudioAndVideoSync(" + arg(e) + ")"); }
    int Reserved23() override { return log("Reserved23"), 0; }
    bool Reserved24(int v) override { return log("Reserved24(" + arg(v) + ")"), true; }
    bool SetRoleFlag(bool host) override { return log("SetRoleFlag(" + arg(host) + ")"), true; }
    int SetSpeakerStatus(YaloAVEngineSpeakerStatus s) override {
        return log("SetSpeakerStatus(" + arg(static_cast<int>(s)) + ")"), 0;
    }
    bool HasStartMusic() override { return log("HasStartMusic"), false; }
    bool SendDefaultHeadImage(int v) override { return log("SendDefaultHeadImage(" + arg(v) + ")"), true; }
    bool SetMicRNNNoiseSuppress(bool e) override { return log("SetMicRNNNoiseSuppress(" + arg(e) + ")"), true; }
    void RegisterFaceDetectedCallback(std::function<void(int)> cb) override {
        log(std::string("RegisterFaceDetectedCallback(") + (cb ? "function" : "null") + ")");
    }
    void ResetVideoSize(std::function<void(int, const char*)> cb, int w, int h) override {
        log(std::string("ResetVideoSize(") + (cb ? "function" : "null") + ", " + arg(w) + ", " + arg(h) + ")");
        std::lock_guard<std::mutex> lock(mu_);
        if (w > 0 && h > 0) {
            width_ = w;
            height_ = h;
        }
    }
    bool SetFilterProperty(const char* f, const char* p, const char* v) override {
        return log("SetFilterProperty(" + text(f) + ", " + text(p) + ", " + text(v) + ")"), true;
    }
    // Every property reads 0.5 of its range, default 0.5, automatic and not
    // currently automatic.
    bool GetCameraDriverProperity(int property, float* current, float* defaultValue, bool* automatic,
                                  bool* currentAutomatic) override {
        log("GetCameraDriverProperity(" + arg(property) + ")");
        if (!current || !defaultValue || !automatic || !currentAutomatic) return false;
        *current = 0.5f;
        *defaultValue = 0.5f;
        *automatic = true;
        *currentAutomatic = false;
        return true;
    }
    bool SetCameraDerverProperity(int property, float value, bool automatic) override {
        return log("SetCameraDerverProperity(" + arg(property) + ", " + arg(value) + ", " + arg(automatic) + ")"),
               true;
    }
    bool StartRirada(int n, const char* data, const char* folder) override {
        return log("StartRirada(" + arg(n) + ", " + text(data) + ", " + text(folder) + ")"), true;
    }
    bool StopRirada() override { return log("StopRirada"), true; }
    bool RiradaConfig(int type, float value) override {
        return log("RiradaConfig(" + arg(type) + ", " + arg(value) + ")"), true;
    }
    bool StartFaceDetection(void* callback, int tick, bool rect) override {
        return log(std::string("StartFaceDetection(") + (callback ? "callback" : "null") + ", " + arg(tick) + ", " +
                   arg(rect) + ")"),
               true;
    }
    bool StopFaceDetection() override { return log("StopFaceDetection"), true; }
    void SetStiker(const char* path) override { log("SetStiker(" + text(path) + ")"); }
    bool AddSlogan(const char* t, YaloSloganRect r) override {
        return log("AddSlogan(" + text(t) + ", " + arg(r.x) + ", " + arg(r.y) + ", " + arg(r.width) + ", " +
                   arg(r.height) + ")"),
               true;
    }
    bool RemoveSlogan() override { return log("RemoveSlogan"), true; }
    void ChangeSloganText(const char* t) override { log("ChangeSloganText(" + text(t) + ")"); }
    bool CameraSourceAddChromaKey(const char* p) override { return log("CameraSourceAddChromaKey(" + text(p) + ")"), true; }
    bool CameraSourceRemoveChromaKey() override { return log("CameraSourceRemoveChromaKey"), true; }
    bool ShowCameraLogo(const char* f, float x, float y, float w, float h) override {
        return log("ShowCameraLogo(" + text(f) + ", " + arg(x) + ", " + arg(y) + ", " + arg(w) + ", " + arg(h) + ")"),
               true;
    }
    bool Reserved63() override { return log("Reserved63"), true; }
    bool ShowCameraWaterMark(int v) override { return log("ShowCameraWaterMark(" + arg(v) + ")"), true; }
    bool CloseCameraWaterMark() override { return log("CloseCameraWaterMark"), true; }
    void SetPublishState(void* config, bool roi) override {
        std::ostringstream o;
        o << "SetPublishState(" << config << ", " << roi << ")";
        log(o.str());
    }
    void Reserved75(int v) override { log("Reserved75(" + arg(v) + ")"); }
    void Reserved76() override { log("Reserved76"); }
    void SetLegacyOptionA(bool f) override { log("SetLegacyOptionA(" + arg(f) + ")"); }
    void SetLegacyOptionB(bool f) override { log("SetLegacyOptionB(" + arg(f) + ")"); }
    void ChangeVideoSource(const PubConfig* config) override {
        log("ChangeVideoSource(" + (config ? arg(config->devType) : std::string("null")) + ")");
    }
    void SetStikerEx(int a, int b, int c, int d, int e) override {
        log("SetStikerEx(" + arg(a) + ", " + arg(b) + ", " + arg(c) + ", " + arg(d) + ", " + arg(e) + ")");
    }
    void RemoveChromaKeyEx() override { log("RemoveChromaKeyEx"); }
    void SetLinkMicState(void* hwnd, bool on) override {
        std::ostringstream o;
        o << "SetLinkMicState(" << hwnd << ", " << on << ")";
        log(o.str());
    }
    void Reserved83(int a, int b, int c, int d) override {
        log("Reserved83(" + arg(a) + ", " + arg(b) + ", " + arg(c) + ", " + arg(d) + ")");
    }

    // ---- control surface ----
    void setInitResult(bool ok) override { initResult_ = ok; }
    void injectCameraError(int code) override { injectedError_ = code; }
    std::vector<std::string> callLog() override {
        std::lock_guard<std::mutex> lock(logMu_);
        return calls_;
    }
    void clearCallLog() override {
        std::lock_guard<std::mutex> lock(logMu_);
        calls_.clear();
    }
    void setWindowCaptureFps(int fps) override { windowFps_ = fps > 0 ? fps : 15; }
    int openPreviews() override {
        std::lock_guard<std::mutex> lock(previewMu_);
        return static_cast<int>(previews_.size());
    }
    bool captureOpen() override {
        std::lock_guard<std::mutex> lock(mu_);
        return cameraRunning_ || micRunning_;
    }

    // ---- camera pictures (camera library thread) ----
    void onFrame(yalo::VideoFrame* frame) override {
        const int error = injectedError_.exchange(0);
        if (error != 0) {
            cameraEvent_.call([&](ICameraEventAVEngine* e) { e->CameraInOperationEvent(error); });
            return;
        }
        // The first picture after each ShowCamera (or camera start) is reported once.
        if (!firstReported_ && cameraEvent_.call([](ICameraEventAVEngine* e) { e->CameraInOperationEvent(0); }))
            firstReported_ = true;
        if (fileRunning_ || windowRunning_) return;  // another source replaces the camera
        Picture p{{frame->DataY(), frame->DataU(), frame->DataV()},
                  {frame->StrideY(), frame->StrideU(), frame->StrideV()},
                  frame->width(),
                  frame->height()};
        int w, h;
        bool initialised;
        {
            std::lock_guard<std::mutex> lock(mu_);
            w = width_;
            h = height_;
            initialised = initialised_;
        }
        // The camera opens at the format it prefers (640 x 480 for any
        // smaller request); what leaves an initialised engine is the capture
        // size it was initialised with.
        if (initialised && w > 0 && h > 0 && (p.width != w || p.height != h)) {
            if (!toCaptureSize(p, w, h)) return;
            deliver(scaled_, false);
            return;
        }
        deliver(p, false);
    }

private:
    void log(const std::string& line) {
        std::function<void(const char*)> hook;
        {
            std::lock_guard<std::mutex> lock(logMu_);
            calls_.push_back(line);
            hook = logHook_;
        }
        if (hook) hook(("YaloAVEngine " + line).c_str());
    }

    bool initialise(int width, int height, int channels) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!initResult_) return false;
        if (width > 0 && height > 0) {
            width_ = width;
            height_ = height;
        }
        if (channels == 1 || channels == 2) channels_ = channels;
        initialised_ = true;
        return true;
    }

    int entry(int kind, int index, char* name, char* id) {
        if (!name || !id) return -1;
        return getYaloAudioDevice()->getDeviceNameAndId(kind, index, name, kDeviceBuffer, id, kDeviceBuffer) ? 0 : -1;
    }

    bool attach(int which, IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
        audio_[which].set(a);
        video_[which].set(v);
        updateSources();
        return true;
    }
    void detach(int which) {
        audio_[which].clear();
        video_[which].clear();
        updateSources();
    }
    bool anyCaptureSink() {
        for (int i = 0; i < 3; ++i)
            if (!audio_[i].empty() || !video_[i].empty()) return true;
        return false;
    }

    YaloPreviewHandle addPreview(IYaloVideoPreviewEvent* sink, void* window, bool noCamera) {
        std::lock_guard<std::mutex> lock(previewMu_);
        auto* handle = reinterpret_cast<YaloPreviewHandle>(++previewIds_);
        PreviewTarget& t = previews_[handle];
        t.sink = sink;
        t.window = window;
        t.noCamera = noCamera;
        return handle;
    }

    // Opens or closes the camera, the microphone and the no-video ticker as
    // the attachments, the shown camera and the previews require. Inside a
    // sink call the camera library may not be called: closing then waits for
    // the next call from outside.
    bool updateSources(bool restartCamera = false) {
        if (yalo_avengine::insideSinkCall()) return true;
        std::lock_guard<std::mutex> update(updateMu_);
        const bool capture = anyCaptureSink();
        bool noCamera;
        {
            std::lock_guard<std::mutex> lock(previewMu_);
            noCamera = false;
            for (auto& p : previews_) noCamera = noCamera || p.second.noCamera;
        }
        bool shown, ok = true;
        std::string cameraId;
        int w, h;
        {
            std::lock_guard<std::mutex> lock(mu_);
            shown = shown_;
            cameraId = cameraId_;
            w = width_;
            h = height_;
        }
        // Camera.
        const bool wantCamera = capture || shown;
        if (cameraId.empty()) {
            char name[kDeviceBuffer] = {0}, id[kDeviceBuffer] = {0};
            if (GetCameraDefaultNameAndId(name, id) == 0) cameraId = id;
        }
        // Showing another camera than the running one starts it instead.
        if (wantCamera && (!cameraRunning_ || (restartCamera && cameraId != runningCameraId_))) {
            if (cameraRunning_) getYaloVideoCapture()->stopCapture();
            runningCameraId_ = cameraId;
            getYaloVideoCapture()->addSink(this);
            firstReported_ = false;
            ok = !cameraId.empty() && getYaloVideoCapture()->startCapture(cameraId, w, h);
            cameraRunning_ = ok;
            if (!ok) {
                getYaloVideoCapture()->removeSink(this);
                cameraEvent_.call([](ICameraEventAVEngine* e) { e->CameraInOperationEvent(-1); });
            }
        } else if (!wantCamera && cameraRunning_) {
            getYaloVideoCapture()->stopCapture();
            getYaloVideoCapture()->removeSink(this);
            cameraRunning_ = false;
        }
        // Microphone.
        if (capture && !micRunning_) {
            micRunning_ = true;
            micThread_ = std::thread([this] { micLoop(); });
        } else if (!capture && micRunning_) {
            micRunning_ = false;
            if (micThread_.joinable()) micThread_.join();
        }
        // No-video pictures for previews without a camera.
        if (noCamera && !tickerRunning_) {
            tickerRunning_ = true;
            tickerThread_ = std::thread([this] { tickerLoop(); });
        } else if (!noCamera && tickerRunning_) {
            tickerRunning_ = false;
            if (tickerThread_.joinable()) tickerThread_.join();
        }
        return ok;
    }

    void micLoop() {
        IYaloAudioDevice* device = getYaloAudioDevice();
        int channels;
        {
            std::lock_guard<std::mutex> lock(mu_);
            channels = channels_;
        }
        const int rate = 48000;
        const int block = rate / 100 * channels;  // 10 ms
        IYaloAudioRecordSource* source = device->newRecordAudioSource(channels, rate);
        std::vector<int16_t> buffer(static_cast<size_t>(block));
        int64_t lastReport = rtc::TimeMillis();
        int maxLevel = 0;
        while (micRunning_) {
            if (micSwitched_.exchange(false) && source) {
                device->deleteRecordAudioSource(source);
                source = device->newRecordAudioSource(channels, rate);
            }
            const int got = source ? source->read(buffer.data(), block) : 0;
            if (got <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const int64_t ts = nowNs();
            const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
            for (int i = 0; i < 3; ++i)
                audio_[i].call([&](IYaloAudioCaptureEvent* s) { s->OnRecordAudioCallback(bytes, got * 2, ts); });
            int64_t sum = 0;
            for (int i = 0; i < got; i += channels) sum += std::abs(static_cast<int>(buffer[i]));
            const double mean = static_cast<double>(sum) / std::max(1, got / channels);
            const int level = mean > 1 ? std::min(100, static_cast<int>(30.0 * std::log10(mean))) : 0;
            maxLevel = std::max(maxLevel, level);
            const int64_t now = rtc::TimeMillis();
            if (now - lastReport >= levelInterval_) {
                level_ = maxLevel;
                const int report = maxLevel;
                levelCallback_.call([&](const std::shared_ptr<const std::function<void(int)>>& cb) { (*cb)(report); });
                maxLevel = 0;
                lastReport = now;
            }
        }
        if (source) device->deleteRecordAudioSource(source);
        level_ = 0;
    }

    void tickerLoop() {
        auto next = Clock::now();
        while (tickerRunning_) {
            std::shared_ptr<yalo::VideoFrame> frame;
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (!noVideo_) noVideo_ = yalo_avengine::makeBlackFrame(width_, height_);
                frame = noVideo_;
            }
            if (frame) {
                Picture p{{frame->DataY(), frame->DataU(), frame->DataV()},
                          {frame->StrideY(), frame->StrideU(), frame->StrideV()},
                          frame->width(),
                          frame->height()};
                deliverPreview(p, true);
            }
            next += std::chrono::milliseconds(66);
            std::this_thread::sleep_until(next);
        }
    }

    void windowLoop(platform_os::WindowHandle window, int left, int top, int right, int bottom) {
        auto next = Clock::now();
        std::vector<uint32_t> px;
        std::vector<uint8_t> y, u, v;
        while (windowRunning_) {
            int w = 0, h = 0;
            if (platform_os::readOffscreenWindowPixels(window, &px, &w, &h)) {
                const int cw = w - std::max(0, left) - std::max(0, right);
                const int ch = h - std::max(0, top) - std::max(0, bottom);
                if (cw > 0 && ch > 0) {
                    const int uvw = (cw + 1) / 2, uvh = (ch + 1) / 2;
                    y.resize(static_cast<size_t>(cw) * ch);
                    u.resize(static_cast<size_t>(uvw) * uvh);
                    v.resize(static_cast<size_t>(uvw) * uvh);
                    const uint8_t* src = reinterpret_cast<const uint8_t*>(px.data()) +
                                         (static_cast<size_t>(std::max(0, top)) * w + std::max(0, left)) * 4;
                    libyuv::ARGBToI420(src, w * 4, y.data(), cw, u.data(), uvw, v.data(), uvw, cw, ch);
                    Picture p{{y.data(), u.data(), v.data()}, {cw, uvw, uvw}, cw, ch};
                    deliver(p, false);
                }
            }
            next += std::chrono::milliseconds(1000 / windowFps_.load());
            std::this_thread::sleep_until(next);
        }
    }

    // Pictures are due at the clip's own times from the first one on, and carry
    // those times: a picture decoded or delivered late on a loaded machine keeps
    // its place in the clip's timeline.
    void fileLoop(std::shared_ptr<FileVideoReader> reader) {
        I420Picture pic;
        Clock::time_point start;
        int64_t startNs = 0;
        int64_t firstPts = -1;
        while (fileRunning_ && reader->next(&pic)) {
            if (firstPts < 0) {
                firstPts = pic.ptsMs;
                start = Clock::now();
                startNs = nowNs();
            }
            const int64_t offsetMs = std::max<int64_t>(0, pic.ptsMs - firstPts);
            const auto due = start + std::chrono::milliseconds(offsetMs);
            while (fileRunning_ && Clock::now() < due)
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
            if (!fileRunning_) break;
            const int cw = (pic.width + 1) / 2;
            Picture p{{pic.y.data(), pic.u.data(), pic.v.data()}, {pic.width, cw, cw}, pic.width, pic.height};
            deliver(p, false, startNs + offsetMs * 1000000);
        }
    }

    // A source stopped from a sink called on its own thread ends by itself.
    static void endThread(std::thread& t) {
        if (!t.joinable()) return;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    void stopFile() {
        fileRunning_ = false;
        endThread(fileThread_);
    }
    void stopWindow() {
        windowRunning_ = false;
        endThread(windowThread_);
    }

    // Capture sinks first, then previews.
    // The camera picture cropped to the aspect of w x h around its centre and
    // scaled to w x h into scaled_ (camera library thread only).
    bool toCaptureSize(const Picture& p, int w, int h) {
        if (p.width <= 0 || p.height <= 0) return false;
        int cw = p.width, ch = p.height;
        if (int64_t{p.width} * h > int64_t{p.height} * w) {
            cw = static_cast<int>(int64_t{p.height} * w / h);
        } else {
            ch = static_cast<int>(int64_t{p.width} * h / w);
        }
        cw = std::max(2, cw & ~1);
        ch = std::max(2, ch & ~1);
        const int x = ((p.width - cw) / 2) & ~1, y = ((p.height - ch) / 2) & ~1;
        const int cwHalf = (w + 1) / 2, chHalf = (h + 1) / 2;
        scaledY_.resize(static_cast<size_t>(w) * h);
        scaledU_.resize(static_cast<size_t>(cwHalf) * chHalf);
        scaledV_.resize(static_cast<size_t>(cwHalf) * chHalf);
        const int r = libyuv::I420Scale(p.planes[0] + static_cast<size_t>(y) * p.strides[0] + x, p.strides[0],
                                        p.planes[1] + static_cast<size_t>(y / 2) * p.strides[1] + x / 2, p.strides[1],
                                        p.planes[2] + static_cast<size_t>(y / 2) * p.strides[2] + x / 2, p.strides[2],
                                        cw, ch, scaledY_.data(), w, scaledU_.data(), cwHalf, scaledV_.data(), cwHalf,
                                        w, h, libyuv::kFilterBilinear);
        if (r != 0) return false;
        scaled_ = Picture{{scaledY_.data(), scaledU_.data(), scaledV_.data()}, {w, cwHalf, cwHalf}, w, h};
        return true;
    }

    void deliver(const Picture& p, bool noVideo, int64_t ts = -1) {
        if (ts < 0) ts = nowNs();
        for (int i = 0; i < 3; ++i)
            video_[i].call([&](IYaloVideoCaptureEvent* s) {
                s->OnRecordVideoCallback(p.planes, p.strides, ts, p.width, p.height);
            });
        deliverPreview(p, noVideo);
    }

    void deliverPreview(const Picture& p, bool noVideo) {
        std::unique_lock<std::mutex> lock(previewMu_);
        if (previews_.empty()) return;
        ++previewBusy_;
        bool mirror;
        {
            std::lock_guard<std::mutex> m(mu_);
            mirror = mirror_;
        }
        std::vector<YaloPreviewHandle> handles;
        for (auto& e : previews_)
            if (e.second.noCamera == noVideo) handles.push_back(e.first);
        lock.unlock();
        if (!handles.empty()) {
            std::lock_guard<std::mutex> conv(convertMu_);
            const uint8_t* argb = toArgb(p, mirror && !noVideo);
            bool& inside = yalo_avengine::insideSinkCall();
            const bool was = inside;
            for (YaloPreviewHandle h : handles) {
                lock.lock();
                auto it = previews_.find(h);
                if (it == previews_.end()) {
                    lock.unlock();
                    continue;
                }
                PreviewTarget& t = it->second;
                IYaloVideoPreviewEvent* sink = t.sink;
                if (!sink && t.window) {
                    if (!t.renderer) {
                        t.renderer = std::make_unique<D3D9VideoRenders>();
                        t.renderer->setFitMode(true);
                    }
                    if (!t.renderer->isSameSize(p.width, p.height)) t.renderer->Init(t.window, p.width, p.height, false);
                    if (argb) t.renderer->RenderRgb(argb);
                }
                lock.unlock();
                if (sink && argb) {
                    inside = true;
                    sink->OnPreviewFrame(argb, p.width, p.height, p.width * 4);
                    inside = was;
                }
            }
        }
        lock.lock();
        --previewBusy_;
        lock.unlock();
        previewCv_.notify_all();
    }

    const uint8_t* toArgb(const Picture& p, bool mirror) {
        argb_.resize(static_cast<size_t>(p.width) * p.height * 4);
        if (libyuv::I420ToARGB(p.planes[0], p.strides[0], p.planes[1], p.strides[1], p.planes[2], p.strides[2],
                               argb_.data(), p.width * 4, p.width, p.height) != 0)
            return nullptr;
        if (!mirror) return argb_.data();
        mirrored_.resize(argb_.size());
        for (int y = 0; y < p.height; ++y) {
            const uint8_t* src = argb_.data() + static_cast<size_t>(y) * p.width * 4;
            uint8_t* dst = mirrored_.data() + static_cast<size_t>(y) * p.width * 4;
            for (int k = 0; k < p.width; ++k) std::memcpy(dst + k * 4, src + (p.width - 1 - k) * 4, 4);
        }
        return mirrored_.data();
    }

    std::mutex mu_;  // the settings below
    bool initialised_ = false;
    std::atomic<bool> initResult_{true};
    int width_ = 640;
    int height_ = 480;
    int channels_ = 1;
    std::string cameraId_;
    std::string micId_;
    bool mirror_ = false;
    bool shown_ = false;
    std::shared_ptr<yalo::VideoFrame> noVideo_;

    std::mutex updateMu_;  // opening and closing of the sources
    std::atomic<bool> cameraRunning_{false};
    std::string runningCameraId_;  // under updateMu_
    std::atomic<bool> micRunning_{false};
    std::thread micThread_;
    std::atomic<bool> micSwitched_{false};
    std::atomic<bool> tickerRunning_{false};
    std::thread tickerThread_;
    std::mutex sourceMu_;  // starting and stopping of the file and window sources
    std::atomic<bool> fileRunning_{false};
    std::thread fileThread_;
    std::atomic<bool> windowRunning_{false};
    std::thread windowThread_;
    std::atomic<int> windowFps_{15};
    std::atomic<bool> firstReported_{false};
    std::atomic<int> injectedError_{0};

    SinkSlot<IYaloAudioCaptureEvent*> audio_[3];
    SinkSlot<IYaloVideoCaptureEvent*> video_[3];
    SinkSlot<ICameraEventAVEngine*> cameraEvent_;
    SinkSlot<ISpeakVolumnEvent*> speakerEvent_;
    SinkSlot<std::shared_ptr<const std::function<void(int)>>> levelCallback_;
    std::atomic<int> levelInterval_{200};
    std::atomic<int> level_{0};

    std::mutex previewMu_;  // previews_, previewBusy_
    std::condition_variable previewCv_;
    std::map<YaloPreviewHandle, PreviewTarget> previews_;
    uintptr_t previewIds_ = 0;
    int previewBusy_ = 0;
    std::mutex convertMu_;  // argb_, mirrored_
    // Camera pictures at the capture size (camera library thread).
    std::vector<uint8_t> scaledY_, scaledU_, scaledV_;
    Picture scaled_{};
    std::vector<uint8_t> argb_, mirrored_;

    std::mutex logMu_;
    std::vector<std::string> calls_;
    std::function<void(const char*)> logHook_;
};

AVEngine* engine() {
    // Made on first use and kept until the process ends; its threads end when
    // the last attachment, preview and source are gone.
    static AVEngine* instance = new AVEngine();
    return instance;
}

}  // namespace
}  // namespace yalo_av

YaloAVEngineControl* yaloAVEngineControl() { return yalo_av::engine(); }

extern "C" YALO_AV_ENGINE_API IYaloAVEngine* GetIYaloAVEngine() { return yalo_av::engine(); }
