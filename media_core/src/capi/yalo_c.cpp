// The flat API: each function fetches the engine on every call, converts its
// arguments and calls one engine operation (a few call the device lists, the
// voice test or the pixel converter directly). Nothing here has a thread of
// its own or checks what the engine will check.
#include "yalo_c.h"

#include <cstring>
#include <list>
#include <string>

#include "YALOAudioDeviceCore.h"
#include "c_callbacks.h"
#include "libyuv/convert.h"
#include "libyuv/video_common.h"
#include "rtc_base/logging.h"

namespace yalo_c {

namespace {

// A text argument as the engine's string; a null text is an empty one.
std::string str(const char* text) { return text ? std::string(text) : std::string(); }
// A text argument the engine takes as a pointer: never null.
const char* txt(const char* text) { return text ? text : ""; }
// For engine parameters declared as a writable char*, where a string literal cannot be passed. The
// one-byte buffer is shared by all calls with a null text, so its zero must stay as it is or later
// null texts would no longer be empty.
char* mutableTxt(char* text) {
    static char empty[1] = {0};
    return text ? text : empty;
}

// A char[512] field: the text up to its first zero byte, at most 512 bytes.
std::string field(const char (&text)[512]) { return std::string(text, strnlen(text, sizeof(text))); }

// Copies text into a 512-byte result buffer: at most 511 bytes, then a zero.
template <size_t N>
void copyText(char (&buffer)[N], const std::string& text) {
    // N comes from the array itself, so the limit follows the buffer's size: with 512 bytes, a
    // text of 600 is cut to 511 and one of 5 is copied whole. The cut counts bytes and can fall
    // inside a multi-byte character.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(buffer, text.data(), n);
    // Ends the text explicitly, since memcpy brings no terminator. It also hides what a longer
    // earlier result left further back in a reused buffer.
    buffer[n] = 0;
}

// The engine, or null after a log line when it cannot be made.
yalo::IYaloMediaEngine* engine(const char* caller) {
    yalo::IYaloMediaEngine* e = yalo::getYaloMediaEngine();
    if (!e) RTC_LOG(LS_ERROR) << "yalo_c::" << caller << " no engine";
    return e;
}

// Whether a C caller handed a null pointer where a reference is declared (the
// compiler may not assume the address is valid here).
template <class T>
bool isNull(T& ref) {
    T* p = &ref;
    // The empty assembler statement claims to change p, so the compiler must forget that it came
    // from a reference. Without it the comparison below could be folded to false and the check
    // would vanish from an optimised build.
    asm("" : "+r"(p));
    return p == nullptr;
}

// Made while the library loads, before any export can run.
[[maybe_unused]] NodeJsCppCallback* const kSoundBridge = NodeJsCppCallback::instance();

}  // namespace

// ---- the sound-level bridge ----

NodeJsCppCallback* NodeJsCppCallback::instance() {
    // As it is never destroyed, the engine may hold this pointer and report levels even while the
    // process is shutting down. The language makes the first creation of a function's static
    // thread-safe.
    static NodeJsCppCallback* bridge = new NodeJsCppCallback();  // never freed
    return bridge;
}

// The first argument is ignored, so levels from different sources reach the same callback and
// cannot be told apart there. The cast drops the fraction: 57.9 becomes 57.
void NodeJsCppCallback::onSoundLevel(int32_t, float level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback runs with the mutex held. It must therefore not start or stop the monitor
    // itself, as that takes the same mutex, and it should return quickly because it delays the
    // thread reporting the level.
    if (callback_) callback_(static_cast<int>(level));
}

void NodeJsCppCallback::setCallback(CodeCallback callback) {
    // Waits for a callback that is just running. Once this returns with null set, the old function
    // is not called again, and the caller may unload or free what it uses.
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
}

// Always returns a callable function, even for a null callback, because the level is logged either
// way. The pointer is captured by value, so nothing has to outlive this call except the callback
// function itself.
yalo::CodeCallback adaptMicLevel(CodeCallback fn) {
    return [fn](int value) {
        RTC_LOG(LS_INFO) << "mic vol " << value;
        if (fn) fn(value);
    };
}

// ---- the room record ----

yalo::RoomConfig translateRoomConfig(const RoomConfig& c) {
    // Starts from the engine's defaults, and what is not assigned below keeps them. A zero in the
    // C record does not mean "unset": videoFps 0 replaces the default with 0. A new field in the
    // record has no effect until it gets its line here.
    yalo::RoomConfig r;
    // For the pointer fields only the address is copied, so the objects behind them stay the
    // caller's and must live as long as the engine uses them.
    r.extVideoSource = c.extVideoSource;
    r.extAudioSource = c.extAudioSource;
    r.extVideoRender = c.extVideoRender;
    // The texts are copied, so the caller's record is not needed for them after the translation.
    // Reading through field() stops at the end of the array even when the caller filled it without
    // a terminator.
    r.spkId = field(c.spkId);
    r.micId = field(c.micId);
    r.camId = field(c.camId);
    r.videoProfile = c.videoProfile;
    r.audioProfile = c.audioProfile;
    r.samplesPerSec = c.samplesPerSec;
    r.videoFps = c.videoFps;
    r.videoBitrate = c.videoBitrate;
    r.resetVideoBitrate = c.resetVideoBitrate;
    r.keyFramePeriod = c.keyFramePeriod;
    r.audioChannels = c.audioChannels;
    r.audioBitrate = c.audioBitrate;
    r.eventHandler = c.eventHandler;
    r.roomMode = c.roomMode;
    r.renderVideoFormat = c.renderVideoFormat;
    r.livePlayerCallback = c.livePlayerCallback;
    r.bVideoCrop = c.bVideoCrop;
    r.videoWidth = c.videoWidth;
    r.videoHeight = c.videoHeight;
    r.customizeWidth = c.customizeWidth;
    r.customizeHeight = c.customizeHeight;
    // An empty server text replaces the engine's default as well, so a caller has to fill in each
    // address it wants used.
    r.msgHttpServer = field(c.msgHttpServer);
    r.apiServer = field(c.apiServer);
    r.recordStartServer = field(c.recordStartServer);
    r.uploadLogServer = field(c.uploadLogServer);
    r.dotHttpServer = field(c.dotHttpServer);
    r.backupApiServers = field(c.backupApiServers);
    r.extraInfo = field(c.extraInfo);
    r.StartTime = c.StartTime;
    r.EndTime = c.EndTime;
    r.RecordSaveDay = c.RecordSaveDay;
    r.bTest = c.bTest;
    r.bRecord = c.bRecord;
    r.bMirror = c.bMirror;
    r.bDeviceTest = c.bDeviceTest;
    r.bPlaybackRecord = c.bPlaybackRecord;
    r.bPrepareLesson = c.bPrepareLesson;
    r.useYaloRtc = c.useYaloRtc;
    r.tag = field(c.tag);
    // Set here and not taken from the caller: this links the room's sound levels to the callback
    // given to SpeakVolumnStartMonitor, which can be set before or after the room is made.
    r.soundEventHandler = NodeJsCppCallback::instance();
    return r;
}

// ---- lifecycle, log and version ----

void initSdk(const char* appId, const char* token, uint64_t userId, const char* roomId, yalo::UserRole role,
             RoomConfig* config, ResultCallback callback, const char* uploadPath, const char* recordPath) {
    // The check comes first because the translation reads the record. The refusal is only logged;
    // the callback is not called, so a caller that waits for its answer gets none.
    if (!config) {
        RTC_LOG(LS_ERROR) << "yalo_c::initSdk without a room record";
        return;
    }
    yalo::RoomConfig room = translateRoomConfig(*config);
    // If there is no engine, the error line is the only sign of it. This holds for all forwards
    // without a return value: their callback is not called either.
    if (auto* e = engine("initSdk"))
        e->initSdk(str(appId), str(token), userId, str(roomId), role, room, adapt(callback), str(uploadPath),
                   str(recordPath));
}

// Takes neither identity nor role, only the record. As in initSdk, a null record is logged and
// ends the call before the engine is touched.
void initDeviceSdk(RoomConfig* config, ResultCallback callback, const char* uploadPath) {
    if (!config) {
        RTC_LOG(LS_ERROR) << "yalo_c::initDeviceSdk without a room record";
        return;
    }
    yalo::RoomConfig room = translateRoomConfig(*config);
    if (auto* e = engine("initDeviceSdk")) e->initDeviceSdk(room, adapt(callback), str(uploadPath));
}

// A null callback is allowed: adapt turns it into a function that can be called and does nothing,
// so the engine needs no special case for it. The same goes for the callbacks of the other
// forwards.
void releaseSdk(ResultCallback callback) {
    if (auto* e = engine("releaseSdk")) e->releaseSdk(adapt(callback));
}

void releaseDeviceSdk(ResultCallback callback) {
    if (auto* e = engine("releaseDeviceSdk")) e->releaseDeviceSdk(adapt(callback));
}

void setLogSink(LogLineCallback sink) {
    // Null installs an empty std::function, which removes the sink. Both branches name the type
    // because the conditional operator needs one common type.
    yalo::setLogSink(sink ? std::function<void(const char*)>(sink) : std::function<void(const char*)>());
}

// Written at information level, so a log set to warnings drops it. A null message leaves a line
// with just the prefix.
void printMsgToLog(const char* message) {
    RTC_LOG(LS_INFO) << "== electron == " << txt(message);
}

const char* getVersion() {
    // Static, so the returned pointer stays valid after the call, but the next call overwrites the
    // text: a caller has to copy what it wants to keep. It starts zeroed, so without an engine the
    // first result is an empty text.
    static char buffer[512];
    if (auto* e = engine("getVersion")) copyText(buffer, e->getVersion());
    return buffer;
}

// There is one callback for the whole process; a second start replaces the first. The engine is
// not involved, so this works before any room exists.
void SpeakVolumnStartMonitor(CodeCallback callback) { NodeJsCppCallback::instance()->setCallback(callback); }

// May be called without a start or twice in a row, as it merely stores null again. When it
// returns, no call into the old callback is still running.
void SpeakVolumnStopMonitor() { NodeJsCppCallback::instance()->setCallback(nullptr); }

// ---- devices and lists ----

// A null count pointer gets no list.
yalo::DeviceInfo* getCameraList(int& count) { return isNull(count) ? nullptr : yalo::getCameraList(&count); }
yalo::DeviceInfo* getMicList(int& count) { return isNull(count) ? nullptr : yalo::getMicList(&count); }
yalo::DeviceInfo* getSpkList(int& count) { return isNull(count) ? nullptr : yalo::getSpkList(&count); }

const char* getDefaultCamera() {
    // Each text function has a buffer of its own, so the default camera, microphone and speaker
    // can be read one after another and all three pointers stay usable. An id of 512 bytes or more
    // comes back cut.
    static char buffer[512];
    copyText(buffer, yalo::getDefaultCamera());
    return buffer;
}

const char* getDefaultMic() {
    static char buffer[512];
    copyText(buffer, yalo::getDefaultMic());
    return buffer;
}

const char* getDefaultSpk() {
    static char buffer[512];
    copyText(buffer, yalo::getDefaultSpk());
    return buffer;
}

void switchCamera(const char* deviceId) {
    // The name given to engine() is what the error line shows, so a forward made by copying
    // another one needs its own name there.
    if (auto* e = engine("switchCamera")) e->switchCamera(str(deviceId));
}
void switchMic(const char* deviceId) {
    if (auto* e = engine("switchMic")) e->switchMic(str(deviceId));
}
void switchSpeaker(const char* deviceId) {
    if (auto* e = engine("switchSpeaker")) e->switchSpeaker(str(deviceId));
}
bool getDefaultSpkVolumn(int* volume) {
    auto* e = engine("getDefaultSpkVolumn");
    // The volume pointer goes to the engine as it came. Without an engine nothing is written to
    // it, so the caller must look at the result before using the number.
    return e ? e->getDefaultSpkVolumn(volume) : false;
}
void setDefaultSpkVolumn(int volume) {
    if (auto* e = engine("setDefaultSpkVolumn")) e->setDefaultSpkVolumn(volume);
}
void changeMicMasterVolume(const char* guid, int volume) {
    if (auto* e = engine("changeMicMasterVolume")) e->changeMicMasterVolume(txt(guid), volume);
}
int getMicMasterVolume(const char* guid) {
    auto* e = engine("getMicMasterVolume");
    // The 0 returned without an engine looks the same as a volume of 0; only the log line tells
    // them apart.
    return e ? e->getMicMasterVolume(txt(guid)) : 0;
}
bool getCameraDriverProperity(yalo::YaloCameraDriverProperty property, float& currentValue, float& defaultValue,
                              bool& bAuto, bool& bCurrentAuto) {
    // All four outputs are checked before the engine is asked, so a single null among them means
    // false with none of the others written.
    if (isNull(currentValue) || isNull(defaultValue) || isNull(bAuto) || isNull(bCurrentAuto)) {
        RTC_LOG(LS_ERROR) << "yalo_c::getCameraDriverProperity without its outputs";
        return false;
    }
    auto* e = engine("getCameraDriverProperity");
    return e ? e->getCameraDriverProperity(property, currentValue, defaultValue, bAuto, bCurrentAuto) : false;
}
bool setCameraDerverProperity(yalo::YaloCameraDriverProperty property, float value, bool bAuto) {
    auto* e = engine("setCameraDerverProperity");
    return e ? e->setCameraDerverProperity(property, value, bAuto) : false;
}

// ---- preview and video ----

void startPreview(ResultCallback callback) {
    if (auto* e = engine("startPreview")) e->startPreview(adapt(callback));
}
void startPreviewWithNoCamera(ResultCallback callback) {
    if (auto* e = engine("startPreviewWithNoCamera")) e->startPreviewWithNoCamera(adapt(callback));
}
void stopPreview() {
    if (auto* e = engine("stopPreview")) e->stopPreview();
}
void setPreviewRender(void* render) {
    if (auto* e = engine("setPreviewRender")) e->setPreviewRender(render);
}
void setVideoFrame(int width, int height) {
    if (auto* e = engine("setVideoFrame")) e->setVideoFrame(width, height);
}
void ResetVideoSize(ResultCallback callback, int width, int height) {
    if (auto* e = engine("ResetVideoSize")) e->ResetVideoSize(adapt(callback), width, height);
}
void RecoverVideoCustomsize(ResultCallback callback) {
    if (auto* e = engine("RecoverVideoCustomsize")) e->RecoverVideoCustomsize(adapt(callback));
}
void captureImage(ResultCallback callback, int width, int height) {
    if (auto* e = engine("captureImage")) e->captureImage(adapt(callback), width, height);
}
bool setNoVideoImage(char* image, int width, int height) {
    auto* e = engine("setNoVideoImage");
    // Unlike a text argument, a null image is not replaced; the engine receives the null along
    // with the sizes.
    return e ? e->setNoVideoImage(image, width, height) : false;
}
bool sendDefaultHeadImage(bool enable) {
    auto* e = engine("sendDefaultHeadImage");
    return e ? e->sendDefaultHeadImage(enable) : false;
}
void windowCapture(void* hwnd, bool show) {
    // The C function does not offer the engine's last four numbers; they are always passed as 0.
    if (auto* e = engine("windowCapture")) e->windowCapture(hwnd, show, 0, 0, 0, 0);
}
void startPlayVideoFile(const char* path) {
    if (auto* e = engine("startPlayVideoFile")) e->startPlayVideoFile(txt(path));
}
void stopPlayVideoFile() {
    if (auto* e = engine("stopPlayVideoFile")) e->stopPlayVideoFile();
}
void registerFaceDetectedCallback(CodeCallback callback) {
    if (auto* e = engine("registerFaceDetectedCallback")) e->registerFaceDetectedCallback(adapt(callback));
}
void SetAudioAndVideoSync(bool enable) {
    if (auto* e = engine("SetAudioAndVideoSync")) e->SetAudioAndVideoSync(enable);
}

// ---- publish ----

void publishRTC(ResultCallback callback, yalo::StreamMode streamMode, const char* streamId, bool forward,
                bool force) {
    // The two flags are both bool, so the compiler would not notice if they were swapped. Their
    // order has to follow the engine's declaration.
    if (auto* e = engine("publishRTC")) e->publishRTC(adapt(callback), streamMode, str(streamId), forward, force);
}
void unPublishRTC(ResultCallback callback) {
    if (auto* e = engine("unPublishRTC")) e->unPublishRTC(adapt(callback));
}
void publishKamo(bool convert2Rtmp) {
    if (auto* e = engine("publishKamo")) e->publishKamo(convert2Rtmp);
}
void unPublishKamo(bool convert2Rtmp) {
    if (auto* e = engine("unPublishKamo")) e->unPublishKamo(convert2Rtmp);
}
void publishRTMP(ResultCallback callback) {
    if (auto* e = engine("publishRTMP")) e->publishRTMP(adapt(callback));
}
bool publishRTMP_Url(const char* url, ResultCallback callback) {
    auto* e = engine("publishRTMP_Url");
    // The result is the engine's immediate one; what it reports later arrives through the
    // callback. A null address reaches the engine as an empty text, and without an engine the
    // result is false and no callback follows.
    return e ? e->publishRTMP_Url(txt(url), adapt(callback)) : false;
}
bool publishRTMPS(const yalo::RtmpPublishConfig* targets, int count, ResultCallback callback) {
    std::list<yalo::RtmpPublishConfig> list;
    // Copies the caller's array into the list the engine takes. With count 2 the entries 0 and 1
    // are copied; a null array or a count of 0 or less gives an empty list, which is still handed
    // on for the engine to judge. The count must not exceed the array, as nothing here can check
    // that.
    for (int i = 0; targets && i < count; ++i) list.push_back(targets[i]);
    auto* e = engine("publishRTMPS");
    // The list is given away with std::move, so it must not be read after this call.
    return e ? e->publishRTMPS(std::move(list), adapt(callback)) : false;
}
void unPublishRTMP(ResultCallback callback) {
    if (auto* e = engine("unPublishRTMP")) e->unPublishRTMP(adapt(callback));
}
void unPublishAllStream(ResultCallback callback) {
    if (auto* e = engine("unPublishAllStream")) e->unPublishAllStream(adapt(callback));
}
void mixAudioFrameSpk(bool enable) {
    if (auto* e = engine("mixAudioFrameSpk")) e->mixAudioFrameSpk(enable);
}

// ---- subscribe ----

void subscribeStream(const char* uId, void* canvas, StreamResultCallback callback, yalo::StreamMode mode,
                     const char* sessId, yalo::UserRole role, yalo::RtmpPublishConfig::RTMP_QUALITY quality) {
    // The canvas is passed on untouched, null included, while the user and session ids become
    // strings of their own, so the caller may release its texts once the call returns.
    if (auto* e = engine("subscribeStream"))
        e->subscribeStream(str(uId), canvas, adapt(callback), mode, str(sessId), role, quality);
}
bool subscribeRTMP(const char* uId, const char* url, void* canvas, StreamResultCallback callback) {
    auto* e = engine("subscribeRTMP");
    return e ? e->subscribeRTMP(str(uId), txt(url), canvas, adapt(callback)) : false;
}
void unSubscribeStream(const char* uId, const char* sessId) {
    if (auto* e = engine("unSubscribeStream")) e->unSubscribeStream(str(uId), str(sessId));
}
void subscribeKamo(const char* streamId, bool first, bool second, void* canvas) {
    // As with the publishing flags, first and second have the same type, so a swap would compile
    // without a word.
    if (auto* e = engine("subscribeKamo")) e->subscribeKamo(str(streamId), first, second, canvas);
}
void unSubscribeKamo(const char* streamId) {
    if (auto* e = engine("unSubscribeKamo")) e->unSubscribeKamo(str(streamId));
}

// ---- mutes ----

void muteLocalVideo(bool bMute) {
    if (auto* e = engine("muteLocalVideo")) e->muteLocalVideo(bMute);
}
void muteLocalAudio(bool bMute) {
    if (auto* e = engine("muteLocalAudio")) e->muteLocalAudio(bMute);
}
void muteRemoteVideo(const char* uId, bool bMute) {
    // A null user id arrives as an empty one and is not turned into "all users"; that is what
    // muteAllRemoteVideo and muteAllRemoteAudio are for.
    if (auto* e = engine("muteRemoteVideo")) e->muteRemoteVideo(str(uId), bMute);
}
void muteRemoteAudio(const char* uId, bool bMute) {
    if (auto* e = engine("muteRemoteAudio")) e->muteRemoteAudio(str(uId), bMute);
}
void muteAllRemoteVideo(bool bMute) {
    if (auto* e = engine("muteAllRemoteVideo")) e->muteAllRemoteVideo(bMute);
}
void muteAllRemoteAudio(bool bMute) {
    if (auto* e = engine("muteAllRemoteAudio")) e->muteAllRemoteAudio(bMute);
}

// ---- link-mic and video talk ----

void startLinkMic(const char* uId, StreamResultCallback callback) {
    if (auto* e = engine("startLinkMic")) e->startLinkMic(str(uId), adapt(callback));
}
void stopLinkMic(const char* uId) {
    if (auto* e = engine("stopLinkMic")) e->stopLinkMic(str(uId));
}
const char* startVideoTalk(const char* remoteUserId, void* canvas, StreamResultCallback callback) {
    // Holds the session id of the latest start. A second start overwrites it, so a caller with two
    // talks must copy the first id before starting the other. Without an engine the text of the
    // previous call is still there, or an empty one if there was none.
    static char buffer[512];
    if (auto* e = engine("startVideoTalk")) copyText(buffer, e->startVideoTalk(str(remoteUserId), canvas, adapt(callback)));
    return buffer;
}
void stopVideoTalk(const char* sessId, const char* remoteUserId) {
    // The id may be the very pointer startVideoTalk returned: str() copies the text before the
    // engine sees it.
    if (auto* e = engine("stopVideoTalk")) e->stopVideoTalk(str(sessId), str(remoteUserId));
}
void acceptVideoTalk(const char* sessId, ResultCallback callback) {
    if (auto* e = engine("acceptVideoTalk")) e->acceptVideoTalk(str(sessId), adapt(callback));
}
void rejectVideoTalk(const char* sessId) {
    if (auto* e = engine("rejectVideoTalk")) e->rejectVideoTalk(str(sessId));
}
void endVideoTalk(const char* sessId) {
    if (auto* e = engine("endVideoTalk")) e->endVideoTalk(str(sessId));
}

// ---- MP4 recording ----

void startRecordMp4(char* path, ResultCallback callback) {
    // The engine takes the path as a writable char*, so the caller's own buffer is handed over,
    // not a copy.
    if (auto* e = engine("startRecordMp4")) e->startRecordMp4(mutableTxt(path), adapt(callback));
}
void stopRecordMp4(RecordStopCallback callback) {
    if (auto* e = engine("stopRecordMp4")) e->stopRecordMp4(adapt(callback));
}
void pauseRecordMp4(ResultCallback callback) {
    if (auto* e = engine("pauseRecordMp4")) e->pauseRecordMp4(adapt(callback));
}
void continueRecordMp4(ResultCallback callback) {
    if (auto* e = engine("continueRecordMp4")) e->continueRecordMp4(adapt(callback));
}
int recordMediaSideInfo(const unsigned char* data, int length) {
    auto* e = engine("recordMediaSideInfo");
    // -1 stands for a missing engine; any other value is the engine's own result. Data and length
    // are passed on unchecked, so a null pointer stays null and the length must fit the buffer.
    return e ? e->recordMediaSideInfo(data, length) : -1;
}

// ---- side information ----

int sendMediaSideInfo(const unsigned char* data, int length, bool first, bool second) {
    auto* e = engine("sendMediaSideInfo");
    // Handles its data and a missing engine in the same way as recordMediaSideInfo, with the two
    // flags kept in the engine's order.
    return e ? e->sendMediaSideInfo(data, length, first, second) : -1;
}
unsigned int GetCurrentTimestamp(const char* uId) {
    auto* e = engine("GetCurrentTimestamp");
    // Without an engine the result is 0, which the return type cannot tell from a real timestamp
    // of 0.
    return e ? e->GetCurrentTimestamp(str(uId)) : 0;
}

// ---- effects ----

bool StartRirada(int length, const char* key) {
    auto* e = engine("StartRirada");
    // The length is passed beside the key and not compared with it: for a null key the engine gets
    // an empty text together with whatever length the caller gave.
    return e ? e->StartRirada(length, txt(key)) : false;
}
bool StopRirada() {
    auto* e = engine("StopRirada");
    return e ? e->StopRirada() : false;
}
bool RiradaConfig(yalo::YaloRiradaType type, float value) {
    auto* e = engine("RiradaConfig");
    return e ? e->RiradaConfig(type, value) : false;
}
void SetStiker(const char* path) {
    if (auto* e = engine("SetStiker")) e->SetStiker(txt(path));
}
bool setFilterProperty(const char* filter, const char* propertyName, char* value) {
    auto* e = engine("setFilterProperty");
    // Filter and property name are read-only texts, but the value is a writable char* for the
    // engine, hence the different helper for null.
    return e ? e->setFilterProperty(txt(filter), txt(propertyName), mutableTxt(value)) : false;
}
bool CameraSourceAddChromaKey(const char* path) {
    auto* e = engine("CameraSourceAddChromaKey");
    return e ? e->CameraSourceAddChromaKey(txt(path)) : false;
}
bool CameraSourceRemoveChromaKey() {
    auto* e = engine("CameraSourceRemoveChromaKey");
    return e ? e->CameraSourceRemoveChromaKey() : false;
}
bool AddSlogan(const char* data, float x, float y, float w, float h) {
    auto* e = engine("AddSlogan");
    // Position and size go through as given, without a check of their range.
    return e ? e->AddSlogan(txt(data), x, y, w, h) : false;
}
bool removeSlogan() {
    auto* e = engine("removeSlogan");
    return e ? e->removeSlogan() : false;
}
void changeSloganText(const char* text) {
    if (auto* e = engine("changeSloganText")) e->changeSloganText(txt(text));
}
void SetColorCircleFilterEnabled(bool enable) {
    if (auto* e = engine("SetColorCircleFilterEnabled")) e->SetColorCircleFilterEnabled(enable);
}

// ---- statistics ----

namespace {
// Every carried field of the engine's record; the texts cut to 511 bytes.
void copyStatistics(const yalo::StreamStatistics& s, StreamStatistics& out) {
    out.pktLost = s.pktLost;
    out.audioPktLost = s.audioPktLost;
    out.rtt = s.rtt;
    out.fps = s.fps;
    // The two records name the directions differently: what the engine calls send is push here,
    // and recv is pull. A mix-up would still compile, as the fields are plain numbers.
    out.pushVideoViewFps = s.sendVideoViewFps;
    out.pushVideoMediaFps = s.sendVideoMediaFps;
    out.pullVideoMediaFps = s.recvVideoMediaFps;
    out.pullVideoViewFps = s.recvVideoViewFps;
    // Also a change of name only: audioFps on the engine's side is afps in the C record.
    out.afps = s.audioFps;
    out.pushAudioViewFps = s.sendAudioViewFps;
    out.pushAudioMediaFps = s.sendAudioMediaFps;
    out.pullAudioMediaFps = s.recvAudioMediaFps;
    out.pullAudioViewFps = s.recvAudioViewFps;
    out.videoBitrate = s.videoBitrate;
    out.audioBitrate = s.audioBitrate;
    out.videoBreakRate = s.videoBreakRate;
    out.audioBreakRate = s.audioBreakRate;
    out.quality = s.quality;
    out.delay = s.delay;
    out.audioJitter = s.audioJitter;
    out.videoJitter = s.videoJitter;
    out.audioVol = s.audioVol;
    // These two names do not match their source: valid carries reportEnabled and extraValue
    // carries videoDataState. valid is therefore no sign that the call succeeded.
    out.valid = s.reportEnabled;
    out.extraValue = s.videoDataState;
    copyText(out.rtmp_stream_index, s.rtmpStreamIndex);
    copyText(out.rtmp_stream_url, s.rtmpStreamUrl);
}
}  // namespace

bool getLocalStreamStatistics(StreamStatistics& stats) {
    // Must come before anything else, since the copy below writes through the reference. The
    // caller gets false and a line in the log.
    if (isNull(stats)) {
        RTC_LOG(LS_ERROR) << "yalo_c::getLocalStreamStatistics without its record";
        return false;
    }
    yalo::StreamStatistics local;
    auto* e = engine("getLocalStreamStatistics");
    const bool ok = e ? e->getLocalStreamStatistics(local) : false;
    // The copy is made on failure too, so the caller's record then holds the values of a fresh
    // engine record and not what was in its memory before. The return value alone says whether the
    // numbers are real.
    copyStatistics(local, stats);
    return ok;
}

bool getRemoteStreamStatistics(const char* uId, StreamStatistics& stats) {
    if (isNull(stats)) {
        RTC_LOG(LS_ERROR) << "yalo_c::getRemoteStreamStatistics without its record";
        return false;
    }
    // Starts as a fresh record for the case of an unknown user: the engine returns false, and the
    // caller still receives defined values and empty texts.
    yalo::StreamStatistics local;
    auto* e = engine("getRemoteStreamStatistics");
    const bool ok = e ? e->getRemoteStreamStatistics(str(uId), local) : false;
    copyStatistics(local, stats);
    return ok;
}

// ---- audio, audio tests and sound levels ----

void startRecordAudio(bool bTest, const char* audioPath, ResultCallback callback) {
    // The path becomes a string of its own here, so the caller's buffer may be reused as soon as
    // the call returns, even while the engine is still recording.
    if (auto* e = engine("startRecordAudio")) e->startRecordAudio(bTest, str(audioPath), adapt(callback));
}
void stopRecordAudio(CodeCallback callback) {
    if (auto* e = engine("stopRecordAudio")) e->stopRecordAudio(adapt(callback));
}
void startPlayAudio(const char* audioPath, bool repeat, ResultCallback callback) {
    if (auto* e = engine("startPlayAudio")) e->startPlayAudio(str(audioPath), repeat, adapt(callback));
}
void stopPlayAudio() {
    if (auto* e = engine("stopPlayAudio")) e->stopPlayAudio();
}
int startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) {
    auto* e = engine("startAudioListener");
    // -1 means there is no engine. The samples later reach the C callback as the engine's own
    // pointer without a copy, so the callback has to copy what it needs beyond its return.
    return e ? e->startAudioListener(adapt(callback), samplesPerSec, channels, type) : -1;
}
void stopAudioListener(CodeCallback callback) {
    if (auto* e = engine("stopAudioListener")) e->stopAudioListener(adapt(callback));
}
int startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) {
    auto* e = engine("startSoundLevelMonitor");
    // The cycle time is not checked or limited here; the engine receives the caller's number.
    return e ? e->startSoundLevelMonitor(adapt(callback), monitorCycleMs) : -1;
}
void stopSoundLevelMonitor(CodeCallback callback) {
    if (auto* e = engine("stopSoundLevelMonitor")) e->stopSoundLevelMonitor(adapt(callback));
}

bool startMicTest(const char* device, CodeCallback callback) {
    // The address of the callback is logged, so a log shows whether the caller passed one; a null
    // device appears as an empty text.
    RTC_LOG(LS_INFO) << "startMicTest " << txt(device) << " sourceEventCb " << reinterpret_cast<void*>(callback);
    // Goes straight to the audio device core, so it needs neither engine nor room. The result is
    // that function's own and is handed on unchanged: false is what the caller test sees when the
    // voice test has started.
    return yalo::GetYALOAudioDeviceCore()->startVoiceTest(txt(device), adaptMicLevel(callback));
}

// Ends the test on the same device core that startMicTest used. No callback confirms it.
void stopMicTest() { yalo::GetYALOAudioDeviceCore()->stopVoiceTest(); }

// ---- conversion ----

void covertToI420(const uint8_t* frame, size_t frameSize, uint8_t* dstY, int strideY, uint8_t* dstU, int strideU,
                  uint8_t* dstV, int strideV, int cropX, int cropY, int srcWidth, int srcHeight, int cropWidth,
                  int cropHeight) {
    // The converter refuses null planes itself; its result is not handed on.
    libyuv::ConvertToI420(frame, frameSize, dstY, strideY, dstU, strideU, dstV, strideV, cropX, cropY, srcWidth,
                          srcHeight, cropWidth, cropHeight, libyuv::kRotate0, libyuv::FOURCC_ARGB);
}

}  // namespace yalo_c
