/*
 * Connects the live-room SDK's external audio and video devices to the media core. Microphone
 * sound comes from the AV engine through a capture attachment and goes into the SDK as PCM frames,
 * while a webrtc audio device module pulls the SDK's mixed remote sound for playout. Pictures
 * arrive either pushed by the AV engine through the audio object, which holds them back until
 * sound has arrived, or polled by a capture thread; both ways end in deliver(), which packs them
 * for the SDK's client. Start and stop calls are serialized by one mutex per object, and the media
 * callbacks read atomics or take short-lived locks of their own. The engine, the sleep and the
 * picture source can be replaced through hooks.
 */
#include "ZegoExternalCapture.h"

#include <algorithm>
#include <chrono>

#include "MyVideoSource.h"
#include "engine_room_config.h"
#include "libyuv/planar_functions.h"
#include "rtc_base/logging.h"
#include "yaloAVEngineOri.h"

namespace ZegoWrapper {

namespace {

// Upper bound of samples per channel in one stereo-to-mono mix, which is 4 seconds at 48 kHz. The
// buffer is allocated once at this size, so the playout callback never allocates for the mix.
constexpr size_t kMonoBufferSamples = 192000;
constexpr int kCaptureStartWaitMs = 1000;
constexpr int kMainChannel = 0;

std::mutex g_hooksMutex;
// The hooks live on the heap, never freed: the library's load-time set-up may
// install the engine's provider before this file's own statics exist.
struct Hooks {
    // An empty function in any of these fields selects the built-in behaviour.
    AVEngineProvider engineProvider;
    SleepFunction sleep;
    FrameSource frameSource;
};
Hooks& hooks() {
    static Hooks* h = new Hooks();
    return *h;
}

// The provider is copied under the lock and called after it is released, so a provider may itself
// set a hook without deadlocking, and a slow one does not block the other hooks. pause() and
// currentFrame() follow the same pattern.
IYaloAVEngine* avEngine() {
    AVEngineProvider provider;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        provider = hooks().engineProvider;
    }
    return provider ? provider() : GetYaloAVEngineOri();
}

void pause(int ms) {
    SleepFunction sleep;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        sleep = hooks().sleep;
    }
    if (sleep) sleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::shared_ptr<yalo::VideoFrame> currentFrame() {
    FrameSource source;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        source = hooks().frameSource;
    }
    return source ? source() : GetMyVideoSource()->getVideoFrame();
}

// Channel count of the microphone PCM, limited to what the frame arithmetic expects: a configured
// 1 or 2 is kept, while 0 or 6 gives 1.
int roomAudioChannels() {
    const int channels = yalo::engineRoomConfig().audioChannels;
    return channels >= 1 && channels <= 2 ? channels : 1;
}

uint64_t wallClockMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// Guards only the pointer, not the object's use: a pointer obtained earlier dangles once
// ReleaseZegoExternalAudioCapture() has run, and the next Get call builds a new object.
std::mutex g_audioMutex;
ZegoExternalAudioCapture* g_audio = nullptr;
std::mutex g_videoMutex;
ZegoExternalVideoCapture* g_video = nullptr;

}  // namespace

IYaloAVEngine* currentAVEngine() { return avEngine(); }

void setAVEngineProvider(AVEngineProvider provider) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    hooks().engineProvider = std::move(provider);
}

void setSleepForTesting(SleepFunction sleep) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    hooks().sleep = std::move(sleep);
}

void setFrameSource(FrameSource source) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    hooks().frameSource = std::move(source);
}

// ======================= audio =======================

ZegoExternalAudioCapture* GetZegoExternalAudioCapture() {
    std::lock_guard<std::mutex> lock(g_audioMutex);
    if (!g_audio) g_audio = new ZegoExternalAudioCapture();
    return g_audio;
}

void ReleaseZegoExternalAudioCapture() {
    ZegoExternalAudioCapture* audio;
    {
        std::lock_guard<std::mutex> lock(g_audioMutex);
        audio = g_audio;
        g_audio = nullptr;
    }
    // Deleted outside g_audioMutex because the destructor stops the capture and the playout, which
    // may take time; callers of the getter do not wait for that. Deleting null, when nothing was
    // created, does nothing.
    delete audio;
}

// The process thread is only created here; startAudioRender() starts it once there is a module to
// run on it.
ZegoExternalAudioCapture::ZegoExternalAudioCapture()
    : monoBuffer_(kMonoBufferSamples), processThread_(webrtc::ProcessThread::Create("ZegoExternalSource")) {}

ZegoExternalAudioCapture::~ZegoExternalAudioCapture() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    capture_.stop();  // the engine never calls a freed capture
    if (adm_) {
        RTC_LOG(LS_INFO) << "DeRegisterModule";
        teardownRender();
    }
    // Goes last, since teardownRender() still deregisters the module from this thread.
    processThread_.reset();
}

void ZegoExternalAudioCapture::enableExternalAudioDevice() {
    zego_external_audio_device_enable(true);
    zego_external_audio_device_set_audio_source(1, 1);
    capturing_ = false;
    // Only the flag is cleared; a module still held in adm_ stays until the next
    // startAudioRender() tears it down and builds another.
    renderStarted_ = false;
}

// Only sets the mode; startLinkMicAudio() and stopLinkMicAudio() do the engine calls. The flag
// decides whether startAudioCapture() joins the engine's capture, whether a stop also ends the
// link-mic capture, and whether NeedMorePlayData() passes the played sound on. It is atomic
// because the playout callback reads it without controlMutex_.
void ZegoExternalAudioCapture::setExternalAudioState(bool linkMic) { linkMic_ = linkMic; }
bool ZegoExternalAudioCapture::getExternalAudioState() const { return linkMic_; }

void ZegoExternalAudioCapture::setPlayDataCallback(PlayDataCallback callback) {
    // NeedMorePlayData() holds this mutex while it runs the callback, so once this returns the old
    // callback is no longer running. For the same reason the callback must not call this method:
    // it would wait for itself.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    playDataCallback_ = std::move(callback);
    RTC_LOG(LS_INFO) << "[ZegoExternalAudioCapture]::setPlayDataCallback";
}

void ZegoExternalAudioCapture::startAudioCapture() {
    RTC_LOG(LS_INFO) << "[ZegoExternalAudioCapture] startAudioCapture";
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (capturing_) return;
    zego_external_audio_device_start_capture(kMainChannel);
    // The wait runs with controlMutex_ held, so another start or stop call can block for the whole
    // second. Link-mic mode skips it, as it does not join the engine's capture here.
    if (!linkMic_) pause(kCaptureStartWaitMs);
    // Cleared before the engine is joined, so that the pictures of this capture wait for its own
    // first sound and not for that of an earlier run.
    audioRecv_ = false;
    capturing_ = true;
    if (!linkMic_) {
        // Through the engine's fan-out: a recording on the same capture
        // neither takes it away nor closes it under the room's publish.
        if (IYaloAVEngine* engine = avEngine()) capture_.start(yalo::captureFanoutOf(engine), this, this);
        else RTC_LOG(LS_ERROR) << "[ZegoExternalAudioCapture] no AV engine to capture from";
    }
}

void ZegoExternalAudioCapture::detachFromEngine() {
    // The capture start joined (if any), wherever the engine provider points now.
    capture_.stop();
    // The attachment above is released whatever the mode is now, so a capture joined before the
    // mode changed is still given back. The link-mic capture is stopped only if the mode is on at
    // this moment.
    if (!linkMic_) return;
    if (IYaloAVEngine* engine = avEngine()) engine->LinkMicCaptureStop();
}

void ZegoExternalAudioCapture::stopAudioCapture() {
    RTC_LOG(LS_INFO) << "[ZegoExternalAudioCapture] stopAudioCapture";
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (!capturing_) return;
    // The engine is detached before the SDK's capture device is stopped, so the source ends before
    // its destination.
    detachFromEngine();
    capturing_ = false;
    zego_external_audio_device_stop_capture(kMainChannel);
}

void ZegoExternalAudioCapture::startLinkMicAudio() {
    // The same object receives both the sound and the pictures. This neither checks nor sets
    // capturing_, so link-mic capture runs independently of startAudioCapture().
    if (IYaloAVEngine* engine = avEngine()) engine->LinkMicCaptureStart(this, this);
}

void ZegoExternalAudioCapture::stopLinkMicAudio() {
    if (IYaloAVEngine* engine = avEngine()) engine->LinkMicCaptureStop();
}

// Playout stops first, so no transport or observer call can still run when
// the module goes; then it leaves the process thread and is released.
void ZegoExternalAudioCapture::teardownRender() {
    if (!adm_) return;
    RTC_LOG(LS_INFO) << "StopPlayout";
    adm_->StopPlayout();
    RTC_LOG(LS_INFO) << "DeRegisterModule";
    processThread_->DeRegisterModule(adm_.get());
    RTC_LOG(LS_INFO) << "m_processThread Stop";
    processThread_->Stop();
    // The callbacks are cleared while adm_ still holds the module; the assignment of nullptr below
    // then drops this object's reference to it.
    adm_->RegisterAudioCallback(nullptr);
    adm_->RegisterEventObserver(nullptr);
    adm_->Terminate();
    adm_ = nullptr;
}

void ZegoExternalAudioCapture::startAudioRender() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    // OnErrorIsReported() only marks a playout error; the recovery happens here, on the next
    // start. The failed module is torn down and renderStarted_ cleared, so the code below builds a
    // new one instead of returning early.
    if (renderError_) {
        RTC_LOG(LS_INFO) << "startAudioRender  audioRenderError to stop!";
        renderStarted_ = false;
        teardownRender();
        renderError_ = false;
    }
    if (renderStarted_) {
        RTC_LOG(LS_INFO) << "AudioRender is started";
        return;
    }
    RTC_LOG(LS_INFO) << "AudioRender is to started";
    zego_external_audio_device_start_render();
    teardownRender();  // a module still held is replaced
    adm_ = webrtc::AudioDeviceModule::Create(0, webrtc::AudioDeviceModule::kWindowsCoreAudio);
    if (!adm_) {
        RTC_LOG(LS_ERROR) << "audioDeviceModule create failed";
        return;  // not started: the next play tries again
    }
    // Set before the module can report anything, because OnErrorIsReported() ignores errors while
    // this flag is false.
    renderStarted_ = true;
    // The module calls are made before logging: a log line's stream is not
    // evaluated when its level is off.
    const int32_t initRet = adm_->Init();
    RTC_LOG(LS_INFO) << "audioDeviceModule init, ret: " << initRet;
    adm_->RegisterAudioCallback(this);
    adm_->RegisterEventObserver(this);
    RTC_LOG(LS_INFO) << "m_processThread->restart ";
    processThread_->RegisterModule(adm_.get(), RTC_FROM_HERE);
    processThread_->Start();
    // The device has to be chosen before InitPlayout(), and InitPlayout() has to come before
    // StartPlayout(). The results are only logged: renderStarted_ stays true whatever they are.
    if (!adm_->PlayoutIsInitialized()) {
        adm_->SetPlayoutDevice(webrtc::AudioDeviceModule::kDefaultDevice);
        const int32_t ret = adm_->InitPlayout();
        RTC_LOG(LS_INFO) << "audioDeviceModule InitPlayout, ret: " << ret;
    }
    if (!adm_->Playing()) {
        const int32_t ret = adm_->StartPlayout();
        RTC_LOG(LS_INFO) << "audioDeviceModule StartPlayout, ret: " << ret;
    }
}

// Ends both directions, capture first. Each half runs only if its flag is set, so calling this
// twice, or with nothing started, is harmless.
void ZegoExternalAudioCapture::stop() {
    RTC_LOG(LS_INFO) << "ZegoExternalAudioCapture::stop";
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (capturing_) {
        RTC_LOG(LS_INFO) << "ZegoExternalAudioCapture::stop AVCaptureStop";
        detachFromEngine();
        capturing_ = false;
        RTC_LOG(LS_INFO) << "ZegoExternalAudioCapture::stop zego_external_audio_device_stop_capture";
        zego_external_audio_device_stop_capture(kMainChannel);
    }
    if (renderStarted_) {
        // Cleared before the teardown, so a playout error reported while the module is stopping
        // does not set renderError_.
        renderStarted_ = false;
        teardownRender();
    }
}

void ZegoExternalAudioCapture::OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t) {
    // Set even for an empty buffer: the call itself shows that the engine's sound is running, and
    // this opens the gate for the pictures in OnRecordVideoCallback().
    audioRecv_ = true;
    if (!data || bytes <= 0) return;
    zego_audio_frame* frame = zego_audio_frame_create();
    if (!frame) {
        RTC_LOG(LS_ERROR) << "zego_audio_frame_create failed";
        return;
    }
    const int channels = roomAudioChannels();
    zego_audio_frame_set_frame_type(frame, ZEGO_AUDIO_FRAME_TYPE_PCM);
    zego_audio_frame_set_audio_config(frame, channels, 48000);
    // The length is in samples per channel, at 2 bytes per sample: 1920 bytes are 960 samples in
    // mono, or 20 ms at 48 kHz, but 480 samples in stereo.
    zego_audio_frame_set_audio_data(frame, const_cast<unsigned char*>(data), bytes / (channels * 2));
    zego_external_audio_device_on_record_audio_frame(kMainChannel, frame);
    zego_audio_frame_destroy(frame);
}

void ZegoExternalAudioCapture::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3],
                                                     int64_t timestampNs, int width, int height) {
    // Pictures are dropped until the first sound callback since the last startAudioCapture(), so
    // video never reaches the SDK from here ahead of the audio.
    if (!audioRecv_) {
        RTC_LOG(LS_INFO) << "m_audioRecv false";
        return;
    }
    GetZegoExternalVideoCapture()->OnRecordVideoCallback(planes, strides, timestampNs, width, height);
}

// Called by the audio device module whenever it needs sound to play. The frame points at the
// module's own buffer, which the SDK fills in place; in link-mic mode the same samples then go to
// the play-data callback.
int32_t ZegoExternalAudioCapture::NeedMorePlayData(const size_t nSamples, const size_t, const size_t nChannels,
                                                   const uint32_t samplesPerSec, void* audioSamples,
                                                   size_t& nSamplesOut, int64_t*, int64_t*) {
    if (zego_audio_frame* frame = zego_audio_frame_create()) {
        zego_audio_frame_set_frame_type(frame, ZEGO_AUDIO_FRAME_TYPE_PCM);
        zego_audio_frame_set_audio_config(frame, int(nChannels), int(samplesPerSec));
        zego_audio_frame_set_audio_data(frame, static_cast<unsigned char*>(audioSamples), int(nSamples));
        zego_external_audio_device_on_playback_audio_frame(frame);
        nSamplesOut = nSamples;
        zego_audio_frame_destroy(frame);
    }
    if (!linkMic_) return 0;
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (!playDataCallback_) return 0;
    int16_t* samples = static_cast<int16_t*>(audioSamples);
    // A stereo device with a mono room: the callback gets a mixed copy, one sample per pair.
    // Otherwise it gets the module's own buffer, so anything it writes there is also played.
    if (nChannels == 2 && yalo::engineRoomConfig().audioChannels < 2) {
        const size_t n = std::min(nSamples, kMonoBufferSamples);
        // The sum is made in int, where two 16-bit samples cannot overflow: 30000 and 20000 give
        // 50000, halved to 25000.
        for (size_t i = 0; i < n; ++i) monoBuffer_[i] = int16_t((int(samples[2 * i]) + samples[2 * i + 1]) >> 1);
        int16_t* mono = monoBuffer_.data();
        int count = int(n);
        playDataCallback_(&mono, &count);
    } else {
        // This count covers all channels, unlike nSamples: 480 stereo samples per channel give
        // 960.
        int count = int(nChannels * nSamples);
        playDataCallback_(&samples, &count);
    }
    return 0;
}

void ZegoExternalAudioCapture::OnErrorIsReported(const ErrorCode error) {
    RTC_LOG(LS_INFO) << "OnErrorIsReported " << int(error);
    // Only a flag is set here, because tearing down would stop the module from inside its own
    // callback. startAudioRender() does the work later.
    if (renderStarted_ && error == kPlayoutError) {
        RTC_LOG(LS_ERROR) << "StopPlayout ";
        renderError_ = true;
    }
}

void ZegoExternalAudioCapture::OnWarningIsReported(const WarningCode warning) {
    RTC_LOG(LS_WARNING) << "OnWarningIsReported " << int(warning);
}

// ======================= video =======================

ZegoExternalVideoCapture* GetZegoExternalVideoCapture() {
    std::lock_guard<std::mutex> lock(g_videoMutex);
    if (!g_video) g_video = new ZegoExternalVideoCapture();  // kept for the life of the process
    return g_video;
}

ZegoExternalVideoCapture::ZegoExternalVideoCapture() = default;

ZegoExternalVideoCapture::~ZegoExternalVideoCapture() {
    // The flag has to fall before the join, or captureLoop() would never leave its loop.
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// Registers this object as the SDK's capture factory and, unless the AV engine pushes the
// pictures, starts the thread that polls for them.
void ZegoExternalVideoCapture::start(bool useAvEngine) {
    RTC_LOG(LS_INFO) << "capture video has start";
    std::lock_guard<std::mutex> lock(threadMutex_);
    ZEGO::VCAP::SetVideoCaptureFactory(this, kMainChannel);
    int w, h;
    {
        std::lock_guard<std::mutex> size(sizeMutex_);
        w = width_, h = height_;
    }
    ZEGO::LIVEROOM::SetVideoCaptureResolution(w, h, kMainChannel);
    ZEGO::LIVEROOM::SetVideoEncodeResolution(w, h, kMainChannel);
    useAvEngine_ = useAvEngine;
    if (useAvEngine) {
        RTC_LOG(LS_INFO) << "use AVEngine";
        return;
    }
    if (thread_.joinable()) return;  // already running
    running_ = true;
    int fps = yalo::engineRoomConfig().videoFps;
    if (fps <= 0) fps = 20;
    ZEGO::LIVEROOM::SetVideoFPS(fps, kMainChannel);
    // The interval is in whole milliseconds and at least 1: 20 fps gives 50, 15 fps gives 66, and
    // 2000 fps gives 0, raised to 1. The pause comes on top of the time spent delivering, so the
    // real rate is somewhat lower.
    thread_ = std::thread([this, fps] { captureLoop(std::max(1, 1000 / fps)); });
}

void ZegoExternalVideoCapture::stop() {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::stop";
    std::lock_guard<std::mutex> lock(threadMutex_);
    ZEGO::VCAP::SetVideoCaptureFactory(nullptr, kMainChannel);
    // With the engine pushing and no thread of our own, there is nothing to join. A thread left
    // from an earlier start is still ended below.
    if (useAvEngine_ && !thread_.joinable()) {
        RTC_LOG(LS_INFO) << "use AVEngine";
        return;
    }
    running_ = false;
    // Joined with threadMutex_ held, which works because captureLoop() never takes that mutex.
    // Joining also makes thread_ non-joinable, which is what lets the next start() launch a new
    // one.
    if (thread_.joinable()) thread_.join();
}

// Factory and device are the same process-lifetime object, so Create() allocates nothing and
// Destroy() must not free anything.
AVE::VideoCaptureDevice* ZegoExternalVideoCapture::Create(const char*) { return this; }

void ZegoExternalVideoCapture::Destroy(AVE::VideoCaptureDevice*) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::Destroy";
}

void ZegoExternalVideoCapture::AllocateAndStart(Client* client) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::AllocateAndStart";
    std::lock_guard<std::mutex> lock(mutexB_);
    client_ = client;
}

void ZegoExternalVideoCapture::StopAndDeAllocate() {
    // deliver() calls the client under this mutex, so a frame being handed over finishes before
    // the client is destroyed, and later frames find null.
    std::lock_guard<std::mutex> lock(mutexB_);
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::StopAndDeAllocate";
    if (client_) client_->Destroy();
    client_ = nullptr;
}

int ZegoExternalVideoCapture::StartCapture() {
    RTC_LOG(LS_INFO) << "start video capture";
    std::lock_guard<std::mutex> lock(mutexA_);
    captureStarted_ = true;
    std::lock_guard<std::mutex> size(sizeMutex_);
    // Forgets the last size, so the next frame counts as a size change and sets the SDK's
    // resolutions again, even if its size is the same as before.
    width_ = height_ = 0;
    return 0;
}

int ZegoExternalVideoCapture::StopCapture() {
    std::lock_guard<std::mutex> lock(mutexA_);
    RTC_LOG(LS_INFO) << "stop video capture";
    captureStarted_ = false;
    return 0;
}

int ZegoExternalVideoCapture::SetFrameRate(int framerate) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetFrameRate,framerate:" << framerate;
    return 0;
}
int ZegoExternalVideoCapture::SetResolution(int width, int height) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetResolution,width:" << width << ",height:" << height;
    return 0;
}
int ZegoExternalVideoCapture::SetFrontCam(int bFront) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetFrontCam,bFront:" << bFront;
    return 0;
}
int ZegoExternalVideoCapture::SetView(void*) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetView canvas";
    return 0;
}
int ZegoExternalVideoCapture::SetViewMode(int mode) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetViewMode,mode:" << mode;
    return 0;
}
int ZegoExternalVideoCapture::SetViewRotation(int rotation) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetViewRotation,nRotation:" << rotation;
    return 0;
}
int ZegoExternalVideoCapture::SetCaptureRotation(int rotation) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::SetCaptureRotation,nRotation:" << rotation;
    return 0;
}
int ZegoExternalVideoCapture::StartPreview() {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::StartPreview";
    return 0;
}
int ZegoExternalVideoCapture::StopPreview() {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::StopPreview";
    return 0;
}
int ZegoExternalVideoCapture::EnableTorch(bool enable) {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::EnableTorch,EnableTorch:" << enable;
    return 0;
}
int ZegoExternalVideoCapture::TakeSnapshot() {
    RTC_LOG(LS_INFO) << "ZegoExternalVideoCapture::TakeSnapshot";
    return 0;
}

void ZegoExternalVideoCapture::deliver(const uint8_t* const planes[3], const int strides[3], int width, int height) {
    if (!planes || !strides || !planes[0] || !planes[1] || !planes[2] || width <= 0 || height <= 0) return;
    // Chroma planes are half size, rounded up for odd sizes: 641x481 gives 321x241.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    // Rejects rows shorter than the picture, which would make the copy read beyond them; negative
    // strides are refused as well.
    if (strides[0] < width || strides[1] < cw || strides[2] < cw) return;
    {
        // Released before mutexB_ is taken, so the two locks are never nested here.
        std::lock_guard<std::mutex> lock(sizeMutex_);
        if (width != width_ || height != height_) {
            width_ = width;
            height_ = height;
            RTC_LOG(LS_INFO) << "video frame size has change to ,width:" << width << ",height:" << height;
            ZEGO::LIVEROOM::SetVideoCaptureResolution(width, height, kMainChannel);
            ZEGO::LIVEROOM::SetVideoEncodeResolution(width, height, kMainChannel);
        }
    }
    std::lock_guard<std::mutex> lock(mutexB_);
    if (!client_) return;
    // The client reads one contiguous I420 picture: the planes are packed
    // whatever the source's strides and plane placement.
    const size_t ySize = size_t(width) * height, cSize = size_t(cw) * ch;
    // The buffer only grows and is reused from frame to frame. A 640x480 picture needs 307200 + 2
    // * 76800 = 460800 bytes; after a larger one the rest is left over, so the exact size is
    // passed to the client rather than frame_.size().
    if (frame_.size() < ySize + 2 * cSize) frame_.resize(ySize + 2 * cSize);
    uint8_t* y = frame_.data();
    libyuv::I420Copy(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], y, width, y + ySize, cw,
                     y + ySize + cSize, cw, width, height);
    AVE::VideoCaptureFormat format;
    format.width = width;
    format.height = height;
    format.strides[0] = width;
    format.strides[1] = format.strides[2] = cw;
    format.rotation = 0;
    format.pixel_format = AVE::PIXEL_FORMAT_I420;
    // The time is the wall clock at hand-over; the engine's own timestamp is dropped in
    // OnRecordVideoCallback(). The client is given a pointer into frame_, which the next frame
    // overwrites.
    client_->OnIncomingCapturedData(reinterpret_cast<const char*>(y), int(ySize + 2 * cSize), format, wallClockMs(),
                                    1000);
}

void ZegoExternalVideoCapture::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t,
                                                     int width, int height) {
    deliver(planes, strides, width, height);
}

// Body of the polling thread. It idles in 1 ms steps until the SDK has started the capture and
// both a picture and a client exist, then delivers one picture per interval. running_ is checked
// once per turn, so a stop can wait for one delivery and one pause.
void ZegoExternalVideoCapture::captureLoop(int intervalMs) {
    RTC_LOG(LS_INFO) << "capture video thread has start";
    while (running_) {
        bool started;
        {
            std::lock_guard<std::mutex> lock(mutexA_);
            started = captureStarted_;
        }
        if (!started) {
            pause(1);
            continue;
        }
        // The shared pointer keeps the picture alive while its planes are being copied. Nothing
        // compares it with the previous one, so an unchanged picture is sent again.
        std::shared_ptr<yalo::VideoFrame> frame = currentFrame();
        bool haveClient;
        {
            std::lock_guard<std::mutex> lock(mutexB_);
            // Only spares work while no client is attached. The client can go away after this lock
            // is released, so deliver() checks again under the same mutex.
            haveClient = client_ != nullptr;
        }
        if (!frame || !haveClient) {
            pause(1);
            continue;
        }
        const uint8_t* planes[3] = {frame->DataY(), frame->DataU(), frame->DataV()};
        const int strides[3] = {frame->StrideY(), frame->StrideU(), frame->StrideV()};
        deliver(planes, strides, frame->width(), frame->height());
        pause(intervalMs);
    }
    RTC_LOG(LS_INFO) << "capture video thread has quit";
}

}  // namespace ZegoWrapper
