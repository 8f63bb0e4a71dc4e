// The engine's preview, camera and effect operations: the caller-thread
// parts, their work-thread bodies, the preview-frame event (snapshots and
// the application's frame sink) and the camera event. The AV engine does the
// capture and the effects; the engine picks the AV engine, keeps the preview
// state and answers the caller.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IYaloAVEngine.h"
#include "YRtcExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "color_circle_tuner.h"
#include "dot_report.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "engine_snapshot.h"
#include "libyuv/convert.h"
#include "media_utils.h"
#include "media_shared/picture/preview_frames.h"
#include "sdk_globals.h"
#include "yaloAVEngineOri.h"
#include "zego/zego_liveroom.h"
#include "rtc_base/logging.h"

namespace yalo {

// Set once ShowCamera has returned 0 in async_startPreview and cleared by async_stopPreview. While
// it is true a second start does not reopen the camera, and only then does async_switchCamera
// close one camera and open another.
std::atomic<bool> bCameraOpen{false};

namespace {

const char kEngine[] = "YaloMediaEngineImpl::";
constexpr int kDeviceBuffer = 512;  // camera name and id buffers of the AV engine

// The name of the camera whose id is `id`; empty when no camera has it.
// `found` tells the two apart.
std::string cameraName(IYaloAVEngine* engine, const std::string& id, bool* found = nullptr) {
    // Cleared before the loop, so an id that no camera has, or an empty camera list, leaves it
    // false on return.
    if (found) *found = false;
    const int count = engine->GetCameraCount();
    for (int i = 0; i < count; ++i) {
        char name[kDeviceBuffer] = {0};
        char cam[kDeviceBuffer] = {0};
        engine->GetCameraNameAndId(i, name, cam);
        // Both buffers are read as C strings below. The forced end byte keeps a name or id that
        // fills all 512 bytes from being read past its array.
        name[kDeviceBuffer - 1] = cam[kDeviceBuffer - 1] = 0;
        if (id == cam) {
            if (found) *found = true;
            return name;
        }
    }
    return std::string();
}

// Replaces the room configuration's camera id (copy-on-write: readers of the
// record keep a whole one).
void setRoomCamId(const std::string& id) {
    // The whole record is copied, changed and put back, so a reference taken from
    // engineRoomConfig() before this call may still show the old camId. Fetch the record again
    // after calling it.
    RoomConfig next = engineRoomConfig();
    next.camId = id;
    replaceEngineRoomConfig(next);
}

// Sends one camera event to the report. The action is 1 for a start, 0 for a stop and 2 for a
// switch. The end time is taken here, so call it after the operation has run, with `start` read
// before it.
void cameraReport(uint64_t start, int code, int action, const std::string& name, const std::string& text) {
    DotStruct dot;
    dot.cameraAction = action;
    dot.deviceName = name;
    sendDotEvent(DOT_CAMERA, start, Utils::getCurrentTimeMs(), code, dot, text);
}

// A positive number from config.ini, or 0.
long configSize(const char* key) {
    // Missing text, text without a leading number, zero and negative values all give 0, which
    // callers treat as not set. For example "640" gives 640, while "abc" and "-5" give 0.
    const std::string text = Utils::readConfigString(key, true);
    if (text.empty()) return 0;
    const long value = std::atol(text.c_str());
    if (value <= 0) return 0;
    RTC_LOG(LS_INFO) << "ResetVideoSize " << key << " " << value;
    return value;
}

std::function<void(int, const char*)> sizeAnswer(ResultCallback callback) {
    // A missing callback becomes an empty function, not a wrapper around nothing. Otherwise the
    // wrapper turns a null text into an empty string before it reaches the application.
    if (!callback) return nullptr;
    return [callback](int code, const char* text) { callback(code, text ? text : ""); };
}

// The common form of the effect operations: refused while the built-in AV
// engine serves, else the task goes to the work thread and the operation's
// closing line is logged.
bool postEffect(YaloMediaEngineImpl* engine, const char* name, std::function<void()> task) {
    // A true result means only that the task was queued. The logged "finished" likewise marks the
    // end of the caller-thread part, since the effect itself is applied later on the work thread.
    if (!engine->bSupportObs) {
        RTC_LOG(LS_INFO) << kEngine << name << " is not support obs";
        return false;
    }
    engine->post(std::move(task));
    RTC_LOG(LS_INFO) << kEngine << name << " finished";
    return true;
}

}  // namespace

// ---- AV engines and the preview handle ----

IYaloAVEngine* YaloMediaEngineImpl::outsideEngine() { return outsideAvEngine ? outsideAvEngine() : GetIYaloAVEngine(); }

// The AV engine that serves preview and camera: the outside one when bSupportObs is set, else the
// built-in one. The result can be null, so callers test it; async_startPreview and
// async_stopPreview then fall back to ZEGO.
IYaloAVEngine* YaloMediaEngineImpl::previewEngine() {
    if (bSupportObs) return outsideEngine();
    return GetYaloAVEngineOri();
}

void YaloMediaEngineImpl::replacePreviewHandle(IYaloAVEngine* engine, void* handle) {
    // The caller has already obtained the new handle when this runs, so the old preview is stopped
    // after the new one exists. If the AV engine returned the same handle again, stopping it would
    // end the preview just asked for, hence the comparison.
    if (previewHandle && previewHandle != handle && engine) engine->StopPreview(previewHandle);
    previewHandle = handle;
}

// ---- caller-thread operations ----

void YaloMediaEngineImpl::startPreview(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "startPreview";
    // Stored before the task is posted, because the work thread may run async_startPreview at once
    // and answers through AppData, not through an argument.
    AppData::getInstance()->setPreviewCallback(callback);
    post([this] { async_startPreview(); });
    RTC_LOG(LS_INFO) << kEngine << "startPreview finished";
    // An optional tuner for the color circle filter, shown from the caller's thread only when
    // config.ini holds exactly "true" for this key.
    if (Utils::readConfigString("color_circle_filter", true) == "true") showColorCircleFilterTuner();
}

void YaloMediaEngineImpl::stopPreview() {
    RTC_LOG(LS_INFO) << kEngine << "stopPreview";
    // Nothing has stopped yet when this returns; the AV engine or ZEGO is stopped when the work
    // thread runs the task.
    post([this] { async_stopPreview(); });
    RTC_LOG(LS_INFO) << kEngine << "stopPreview finished";
}

void YaloMediaEngineImpl::startPreviewWithNoCamera(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "startPreviewWithNoCamera";
    // Registered ahead of the support check, since the refusal below is itself delivered through
    // this callback.
    AppData::getInstance()->setPreviewCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "is not support obs";
        AppData::getInstance()->onPreviewResult(-1, "is not support obs");
        return;
    }
    post([this] { async_startPreviewWithNoCamera(); });
    RTC_LOG(LS_INFO) << kEngine << "startPreviewWithNoCamera finished";
}

void YaloMediaEngineImpl::switchCamera(std::string camId) {
    RTC_LOG(LS_INFO) << "switch camera to :" << camId;
    // The id is captured by value: the task runs after this call has returned and its argument is
    // gone.
    post([this, camId] { async_switchCamera(camId); });
}

void YaloMediaEngineImpl::setPreviewRender(void* render) {
    RTC_LOG(LS_INFO) << "setPreviewRender :" << (render ? 0 : 1);
    // Only stored here. The work thread reads it when a preview starts, so a new render shows
    // nothing until the next startPreview or startPreviewWithNoCamera. The log line above prints 0
    // for a render and 1 for null.
    previewRender = render;
}

void YaloMediaEngineImpl::setVideoFrame(int width, int height) {
    RTC_LOG(LS_INFO) << "setVideoFrame,width:" << width << ",height:" << height;
    RoomConfig& config = engineRoomConfig();
    config.bVideoCrop = true;
    config.videoWidth = width;
    config.videoHeight = height;
}

void YaloMediaEngineImpl::ResetVideoSize(ResultCallback callback, int width, int height) {
    RTC_LOG(LS_INFO) << "ResetVideoSize w:" << width << ", h:" << height;
    const long w = configSize("resize_video_width");
    const long h = configSize("resize_video_height");
    // The config.ini size counts only as a pair. With a width of 1280 and no height, both values
    // are dropped and the caller's size stays.
    const bool override = w > 0 && h > 0;
    if (override) {
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        RTC_LOG(LS_INFO) << "ResetVideoSize new w:" << width << ", h:" << height;
    }
    const RoomConfig& room = engineRoomConfig();
    // Done before the AV engine is looked up, so the ZEGO bitrate changes even when there is no
    // engine to resize. RecoverVideoCustomsize later sets the ordinary videoBitrate again.
    if (sspCoName() == "zego") ZEGO::LIVEROOM::SetVideoBitrate(room.resetVideoBitrate * 1000, 0);
    IYaloAVEngine* engine = outsideEngine();
    if (!engine) return;
    engine->ResetVideoSize(sizeAnswer(callback), width, height);
    // Only a size from config.ini closes and reopens the camera here. This runs on the caller's
    // thread, with the camera id and mirror setting of the room configuration.
    if (override) {
        engine->CloseCamera(true);
        engine->ShowCamera(room.camId.c_str(), room.bMirror, this);
    }
}

void YaloMediaEngineImpl::RecoverVideoCustomsize(ResultCallback callback) {
    const RoomConfig& room = engineRoomConfig();
    RTC_LOG(LS_INFO) << "RecoverVideoCustomsize w:" << room.customizeWidth << ", h:" << room.customizeHeight;
    // Undoes ResetVideoSize: the bitrate and the size both come from the room configuration, so
    // the caller passes neither.
    if (sspCoName() == "zego") ZEGO::LIVEROOM::SetVideoBitrate(room.videoBitrate * 1000, 0);
    if (IYaloAVEngine* engine = outsideEngine())
        engine->ResetVideoSize(sizeAnswer(callback), room.customizeWidth, room.customizeHeight);
}

void YaloMediaEngineImpl::SetAudioAndVideoSync(bool enable) {
    RTC_LOG(LS_INFO) << kEngine << "SetAudioAndVideoSync " << enable;
    if (IYaloAVEngine* engine = outsideEngine()) engine->SetAudioAndVideoSync(enable);
}

bool YaloMediaEngineImpl::setNoVideoImage(char* image, int width, int height) {
    RTC_LOG(LS_INFO) << "setNoVideoImage :" << width << "x" << height;
    // Goes to whichever engine serves the preview, the built-in one included. The return value is
    // true even when there is no engine, so it does not show that the image was taken.
    if (IYaloAVEngine* engine = previewEngine())
        engine->SetNoVideoImage(reinterpret_cast<const uint8_t*>(image), width, height);
    return true;
}

bool YaloMediaEngineImpl::sendDefaultHeadImage(bool enable) {
    RTC_LOG(LS_INFO) << kEngine << "sendDefaultHeadImage :" << enable;
    // Only the outside engine gets this switch. Without bSupportObs the call does nothing and
    // still returns true.
    if (bSupportObs) {
        if (IYaloAVEngine* engine = outsideEngine()) engine->SendDefaultHeadImage(enable);
    }
    return true;
}

void YaloMediaEngineImpl::captureImage(ResultCallback callback, int width, int height) {
    RTC_LOG(LS_INFO) << "captureImage,width:" << width << ",height:" << height;
    ResultCallback previous;  // dropped outside the lock
    // `previous` is declared before this lock, so it is destroyed after the mutex is released.
    // Destroying a callback can run the destructors of whatever it captured, and those should not
    // run under captureMutex.
    std::lock_guard<std::mutex> lock(captureMutex);
    // There is one pending request at a time. A new one takes the place of an unanswered one,
    // whose callback is released without being called.
    previous.swap(captureCallback);
    captureCallback = std::move(callback);
    // Lets takeSnapshot notice that its request was replaced while it was writing the picture
    // without the lock.
    ++captureRequest;
    // Computed in size_t so that large sizes do not overflow int. Four bytes per pixel is more
    // than the I420 picture needs: 640x480 reserves 1228800 bytes and the picture takes 460800.
    const size_t bytes = width > 0 && height > 0 ? size_t(width) * size_t(height) * 4 : 0;
    // The buffer grows and never shrinks here, so its size says nothing about the current request;
    // captureWidth and captureHeight do. Negative sizes are stored as 0, and takeSnapshot skips
    // such a request.
    if (bytes > captureBuffer.size()) captureBuffer.assign(bytes, 0);
    captureWidth = std::max(0, width);
    captureHeight = std::max(0, height);
}

void YaloMediaEngineImpl::startPlayVideoFile(const char* path) {
    RTC_LOG(LS_INFO) << kEngine << "startPlayVideoFile";
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "is not support obs";
        return;
    }
    // The caller's pointer may be invalid by the time the work thread runs, so the path is copied
    // into the task; null becomes an empty string.
    std::string file = path ? path : "";
    post([this, file] { async_startPlayVideoFile(file); });
    RTC_LOG(LS_INFO) << kEngine << "startPlayVideoFile finished";
}

void YaloMediaEngineImpl::stopPlayVideoFile() {
    RTC_LOG(LS_INFO) << kEngine << "stopPlayVideoFile";
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "is not support obs";
        return;
    }
    post([this] { async_stopPlayVideoFile(); });
    RTC_LOG(LS_INFO) << kEngine << "stopPlayVideoFile finished";
}

// ---- effects and camera-driver properties ----

bool YaloMediaEngineImpl::setFilterProperty(const char* filter, const char* propertyName, char* value) {
    // Copied for the task, which outlives the caller's buffers. A null pointer becomes an empty
    // string, as a std::string must not be built from null.
    std::string f = filter ? filter : "", n = propertyName ? propertyName : "", v = value ? value : "";
    RTC_LOG(LS_INFO) << kEngine << "setFilterProperty filter = " << f << " , propertyName = " << n
                     << " , value = " << v;
    return postEffect(this, "setFilterProperty filter", [this, f, n, v] { async_setFilterProperty(f, n, v); });
}

bool YaloMediaEngineImpl::getCameraDriverProperity(YaloCameraDriverProperty property, float& currentValue,
                                                   float& defaultValue, bool& bAuto, bool& bCurrentAuto) {
    if (!obsGate("getCameraDriverProperity")) return false;
    // Asked directly on the caller's thread and not posted, because the answer goes into the
    // caller's reference arguments before this returns.
    IYaloAVEngine* engine = outsideEngine();
    if (!engine) return false;
    const bool ok = engine->GetCameraDriverProperity(property, &currentValue, &defaultValue, &bAuto, &bCurrentAuto);
    RTC_LOG(LS_INFO) << kEngine << "getCameraDriverProperity filter finished properity =" << property
                     << " , current_value = " << currentValue << " , default_value = " << defaultValue
                     << " , bAuto = " << bAuto << " , bCurrentAudio = " << bCurrentAuto;
    return ok;
}

bool YaloMediaEngineImpl::mainSetCameraDerverProperity(YaloCameraDriverProperty property, float value, bool bAuto) {
    // Setting this key to "true" turns off the camera-driver changes altogether: the call returns
    // false and no task is posted.
    if (Utils::readConfigString("disable_camera_properity_cpu", true) == "true") return false;
    RTC_LOG(LS_INFO) << kEngine << "setCameraDerverProperity";
    return postEffect(this, "setCameraDerverProperity",
                      [this, property, value, bAuto] { async_setCameraDerverProperity(property, value, bAuto); });
}

bool YaloMediaEngineImpl::StartRirada(int number, std::string key) {
    RTC_LOG(LS_INFO) << kEngine << "StartRirada key_len = " << number;
    // In early-log mode the caller waits for the work thread and gets the AV engine's own result.
    // Otherwise true means only that the task was queued. Without bSupportObs the call falls
    // through to postEffect, which refuses it.
    if (bSupportObs && sdkEarlyLogMode)
        return invokeOnWork<bool>([this, number, key] { return sync_StartRirada(number, key); });
    return postEffect(this, "StartRirada", [this, number, key] { async_StartRirada(number, key); });
}

bool YaloMediaEngineImpl::StopRirada() {
    RTC_LOG(LS_INFO) << kEngine << "StopRirada";
    // The same choice as in StartRirada: the engine's own result in early-log mode, and otherwise
    // only whether the stop was queued.
    if (bSupportObs && sdkEarlyLogMode) return invokeOnWork<bool>([this] { return sync_StopRirada(); });
    return postEffect(this, "StopRirada", [this] { async_StopRirada(); });
}

bool YaloMediaEngineImpl::RiradaConfig(YaloRiradaType type, float value) {
    RTC_LOG(LS_INFO) << kEngine << "RiradaConfig type = " << type << " , value = " << value;
    return postEffect(this, "RiradaConfig", [this, type, value] { async_RiradaConfig(type, value); });
}

void YaloMediaEngineImpl::SetStiker(const char* path) {
    RTC_LOG(LS_INFO) << kEngine << "setStiker";
    if (!obsGate("SetStiker")) return;
    // The path is stored on the engine and not captured by the task, which reads it when it runs.
    // If two calls come before the first task runs, both tasks apply the second path.
    setStickerPath(path ? path : "");
    post([this] { async_SetStiker(); });
}

bool YaloMediaEngineImpl::CameraSourceAddChromaKey(const char* path) {
    std::string file = path ? path : "";
    RTC_LOG(LS_INFO) << kEngine << "CameraSourceAddChromaKey path = " << file;
    return postEffect(this, "CameraSourceAddChromaKey", [this, file] { async_CameraSourceAddChromaKey(file); });
}

bool YaloMediaEngineImpl::CameraSourceRemoveChromaKey() {
    RTC_LOG(LS_INFO) << kEngine << "CameraSourceRemoveChromaKey";
    return postEffect(this, "CameraSourceRemoveChromaKey", [this] { async_CameraSourceRemoveChromaKey(); });
}

bool YaloMediaEngineImpl::AddSlogan(const char* data, float x, float y, float w, float h) {
    std::string text = data ? data : "";
    RTC_LOG(LS_INFO) << kEngine << "AddSlogan data = " << text << " , x = " << x << " , y = " << y << " , w =" << w
                     << " , h =" << h;
    return postEffect(this, "AddSlogan", [this, text, x, y, w, h] { async_AddSlogan(text, x, y, w, h); });
}

bool YaloMediaEngineImpl::removeSlogan() {
    RTC_LOG(LS_INFO) << kEngine << "removeSlogan";
    return postEffect(this, "removeSlogan", [this] { async_removeSlogan(); });
}

void YaloMediaEngineImpl::changeSloganText(const char* text) {
    RTC_LOG(LS_INFO) << kEngine << "changeSloganText";
    std::string t = text ? text : "";
    postEffect(this, "changeSloganText", [this, t] { async_changeSloganText(t); });
}

void YaloMediaEngineImpl::registerFaceDetectedCallback(CodeCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "registerFaceDetectedCallback";
    if (!bSupportObs) return;
    if (IYaloAVEngine* engine = outsideEngine()) engine->RegisterFaceDetectedCallback(callback);
}

void YaloMediaEngineImpl::SetColorCircleFilterEnabled(bool enable) {
    RTC_LOG(LS_INFO) << kEngine << "SetColorCircleFilterEnabled " << enable;
    post([this, enable] { async_SetColorCircleFilterEnabled(enable); });
}

// ---- work-thread bodies ----

void YaloMediaEngineImpl::async_startPreview() {
    // Attaches the preview first and opens the camera after it. A second start can therefore move
    // the preview to a new render while the camera stays open.
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview";
    const uint64_t start = Utils::getCurrentTimeMs();
    AppData* app = AppData::getInstance();
    std::string message;
    std::string name;
    int code = 0;
    IYaloAVEngine* engine = previewEngine();
    // With no AV engine the preview is left to ZEGO and the rest of the function, camera choice
    // included, is skipped.
    if (!engine) {
        RTC_LOG(LS_INFO) << "is not support obs,use MyVideoSource";
        ZEGO::EXTERNAL_RENDER::EnableVideoPreview(true, 0);
        const bool started = ZegoWrapper::startPreview();
        RTC_LOG(LS_INFO) << "zego start Preview result:" << (started ? 1 : 0);
        message += " zego";
        if (!started) {
            app->onPreviewResult(-4003, "start preview fail");
            message += " fail";
        }
        // On this road the report carries 1 for success and 0 for failure. The camera road below
        // reports the result of ShowCamera, where 0 is success.
        code = started ? 1 : 0;
        cameraReport(start, code, 1, name, message);
        return;
    }
    const RoomConfig& room = engineRoomConfig();
    // The application's frame sink goes before a window render. With the sink set, the engine
    // object itself is the preview target and the frames come back through OnPreviewFrame. With
    // neither set, the camera is opened without a new preview handle.
    if (room.extVideoRender) {
        replacePreviewHandle(engine, engine->Preview(static_cast<IYaloVideoPreviewEvent*>(this)));
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview extVideoRender";
    } else if (void* render = previewRender.load()) {
        replacePreviewHandle(engine, engine->Preview(render));
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview sdk Render";
    }
    if (bCameraOpen) {
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview bCameraOpen is true";
        // The application is told 0, as its preview is running, while the report carries -1 to
        // mark that no camera was opened by this call.
        app->onPreviewResult(0, "camera is already open");
        cameraReport(start, -1, 1, name, "camera is already open");
        return;
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview bCameraOpen is false";
    std::string camId = room.camId;
    // No camera has been chosen yet, so the AV engine's default is used. If it has none to give,
    // the application gets -4001 and no camera report is sent.
    if (camId.empty()) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPreview camId is empty";
        char defaultName[kDeviceBuffer] = {0};
        char defaultId[kDeviceBuffer] = {0};
        if (engine->GetCameraDefaultNameAndId(defaultName, defaultId) != 0) {
            app->onPreviewResult(-4001, "GetCameraDefaultNameAndId failed");
            RTC_LOG(LS_ERROR) << "GetCameraDefaultNameAndId failed";
            return;
        }
        defaultId[kDeviceBuffer - 1] = 0;
        camId = defaultId;
        // Stored so that later steps see the camera really in use: async_switchCamera compares
        // against it, and ResetVideoSize reopens by it.
        setRoomCamId(camId);
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPreview camId set value " << camId;
    }
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPreview ShowCamera";
    // The configuration is fetched again because setRoomCamId may have replaced the record that
    // `room` refers to.
    const int ret = engine->ShowCamera(camId.c_str(), engineRoomConfig().bMirror, this);
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::startPreview ShowCamera finished , ret = " << ret;
    // Looked up only for the report; an id missing from the list gives an empty name and changes
    // nothing else.
    name = cameraName(engine, camId);
    if (ret != 0) {
        message = "open camera failed";
        app->onPreviewResult(-4002, message);
    } else {
        message = "start preview success";
        app->onPreviewResult(0, message);
        // Set only after a successful open, so after a failure the next startPreview tries to open
        // the camera again.
        bCameraOpen = true;
    }
    cameraReport(start, ret, 1, name, message);
}

void YaloMediaEngineImpl::async_stopPreview() {
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopPreview";
    const uint64_t start = Utils::getCurrentTimeMs();
    firstFrameReceived = false;
    int ret = 0;
    if (IYaloAVEngine* engine = previewEngine()) {
        // The preview is detached before the camera that feeds it is closed.
        engine->StopPreview(previewHandle);
        ret = engine->CloseCamera(true);
    } else {
        ZegoWrapper::stopPreview();  // the preview the ZEGO road started
    }
    // Cleared whatever CloseCamera returned, so the next start opens the camera afresh and
    // replacePreviewHandle does not stop a handle that was already given up.
    bCameraOpen = false;
    previewHandle = nullptr;
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopPreview finished";
    cameraReport(start, ret, 0, std::string(), "stopPreview");
}

void YaloMediaEngineImpl::async_startPreviewWithNoCamera() {
    IYaloAVEngine* engine = outsideEngine();
    // The caller-thread part has already tested bSupportObs, but the engine lookup can still give
    // null here, so the refusal is answered a second way.
    if (!engine) {
        RTC_LOG(LS_INFO) << "is not support obs";
        AppData::getInstance()->onPreviewResult(-1, "is not support obs");
        return;
    }
    if (void* render = previewRender.load()) {
        replacePreviewHandle(engine, engine->Preview(render));
        RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreview sdk Render";
    }
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreviewWithNoCamera";
    // bCameraOpen is left alone, since no camera is opened. A later startPreview can still open
    // one, and replacePreviewHandle then stops this preview if the handle differs.
    replacePreviewHandle(engine, engine->PreviewWithNoCamera(this));
    AppData::getInstance()->onPreviewResult(0, "start preview success");
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::startPreviewWithNoCamera finished";
}

void YaloMediaEngineImpl::async_switchCamera(std::string camId) {
    if (camId == engineRoomConfig().camId) {
        RTC_LOG(LS_ERROR) << "can not switch ,but cam id is same";
        return;
    }
    // Saved before the test for an open camera. With the camera closed, a switch just chooses the
    // camera that the next startPreview opens.
    setRoomCamId(camId);
    const uint64_t start = Utils::getCurrentTimeMs();
    IYaloAVEngine* engine = previewEngine();
    if (!engine) return;
    engine->GetCameraCount();
    char defaultName[kDeviceBuffer] = {0};
    char defaultId[kDeviceBuffer] = {0};
    engine->GetCameraDefaultNameAndId(defaultName, defaultId);
    bool found = false;
    const std::string name = cameraName(engine, camId, &found);
    if (!found) {
        RTC_LOG(LS_ERROR) << "switchCamera don't has id:" << camId;
        return;
    }
    if (!bCameraOpen) {
        RTC_LOG(LS_INFO) << "camera is not open id:" << camId;
        return;
    }
    RTC_LOG(LS_INFO) << "camera is open id:" << camId;
    // The current camera is closed before the next one is opened. The preview handle is not
    // touched, so the preview does not have to be started again.
    engine->CloseCamera(true);
    const int ret = engine->ShowCamera(camId.c_str(), engineRoomConfig().bMirror, this);
    cameraReport(start, ret, 2, name, "switch");
}

void YaloMediaEngineImpl::async_AddRender(std::string uId, void* canvas) {
    // The local shared_ptr keeps the source alive through AddRender, even if the engine lets go of
    // it meanwhile.
    if (std::shared_ptr<YRtcExtVideoSource> source = rtcSource()) {
        RTC_LOG(LS_INFO) << "async AddRender " << uId << " , canvas = " << canvas;
        source->AddRender(uId, canvas);
    } else {
        RTC_LOG(LS_INFO) << "m_rtcVideoSource is null , AddRender  " << uId << " , canvas = " << canvas << "  fail!";
    }
}

void YaloMediaEngineImpl::async_SetColorCircleFilterEnabled(bool enable) {
    if (IYaloAVEngine* engine = outsideEngine()) engine->SetColorCircleFilterEnabled(enable);
}

namespace {
// The hand-over bodies: the entry line, one call of the outside AV engine
// (when there is one), the entry line with " finished".
template <class F>
void handOver(IYaloAVEngine* engine, const std::string& line, F&& call) {
    // Both lines are logged even when the engine is null, so "finished" in the log does not prove
    // that the engine was called. The call runs before this returns, which is why the callers'
    // lambdas may capture their arguments by reference.
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::" << line;
    if (engine) call(engine);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::" << line << " finished";
}
}  // namespace

void YaloMediaEngineImpl::async_startPlayVideoFile(std::string path) {
    handOver(outsideEngine(), "startPlayVideoFile", [&](IYaloAVEngine* e) { e->StartPlayVideoFile(path.c_str()); });
}
void YaloMediaEngineImpl::async_stopPlayVideoFile() {
    handOver(outsideEngine(), "stopPlayVideoFile", [](IYaloAVEngine* e) { e->StopPlayVideoFile(); });
}
void YaloMediaEngineImpl::async_setFilterProperty(std::string filter, std::string propertyName, std::string value) {
    handOver(outsideEngine(), "setFilterProperty filter", [&](IYaloAVEngine* e) {
        e->SetFilterProperty(filter.c_str(), propertyName.c_str(), value.c_str());
    });
}
void YaloMediaEngineImpl::async_setCameraDerverProperity(YaloCameraDriverProperty property, float value,
                                                         bool bAuto) {
    // Written out instead of using handOver because its entry line carries the values and its
    // closing line does not.
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::setCameraDerverProperity properity = " << property
                     << " , value = " << value << " , bAuto = " << bAuto;
    if (IYaloAVEngine* engine = outsideEngine()) engine->SetCameraDerverProperity(property, value, bAuto);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::setCameraDerverProperity finished";
}
void YaloMediaEngineImpl::async_StartRirada(int number, std::string key) {
    RTC_LOG(LS_INFO) << kEngine << "StartRirada";
    // The result is dropped here; a caller that needs it comes through the waiting form in
    // StartRirada.
    sync_StartRirada(number, key);
    RTC_LOG(LS_INFO) << kEngine << "StartRirada finished";
}
// Shared by the queued and the waiting form. The length passed on is held between 0 and the key's
// size: with a 32-byte key, 40 becomes 32, 16 stays 16 and -1 becomes 0.
bool YaloMediaEngineImpl::sync_StartRirada(int number, std::string key) {
    IYaloAVEngine* engine = outsideEngine();
    if (!engine) return false;
    // The AV engine reads `number` bytes: never more than the caller gave.
    const int length = std::max(0, std::min<int>(number, static_cast<int>(key.size())));
    const std::string folder = sdkLogFolder;
    return engine->StartRirada(length, key.c_str(), folder.c_str());
}
void YaloMediaEngineImpl::async_StopRirada() {
    handOver(outsideEngine(), "StopRirada", [](IYaloAVEngine* e) { e->StopRirada(); });
}
bool YaloMediaEngineImpl::sync_StopRirada() {
    IYaloAVEngine* engine = outsideEngine();
    return engine ? engine->StopRirada() : false;
}
void YaloMediaEngineImpl::async_RiradaConfig(YaloRiradaType type, float value) {
    handOver(outsideEngine(), "RiradaConfig", [&](IYaloAVEngine* e) { e->RiradaConfig(type, value); });
}
void YaloMediaEngineImpl::async_SetStiker() {
    // Read on the work thread into a local copy, so the pointer handed to the engine stays valid
    // through the call.
    const std::string path = stickerPath();
    handOver(outsideEngine(), "SetStiker", [&](IYaloAVEngine* e) { e->SetStiker(path.c_str()); });
}
void YaloMediaEngineImpl::async_CameraSourceAddChromaKey(std::string path) {
    handOver(outsideEngine(), "CameraSourceAddChromaKey",
             [&](IYaloAVEngine* e) { e->CameraSourceAddChromaKey(path.c_str()); });
}
void YaloMediaEngineImpl::async_CameraSourceRemoveChromaKey() {
    handOver(outsideEngine(), "CameraSourceRemoveChromaKey",
             [](IYaloAVEngine* e) { e->CameraSourceRemoveChromaKey(); });
}
void YaloMediaEngineImpl::async_AddSlogan(std::string text, float x, float y, float w, float h) {
    YaloSloganRect rect;
    rect.x = x;
    rect.y = y;
    rect.width = w;
    rect.height = h;
    handOver(outsideEngine(), "AddSlogan", [&](IYaloAVEngine* e) { e->AddSlogan(text.c_str(), rect); });
}
void YaloMediaEngineImpl::async_removeSlogan() {
    handOver(outsideEngine(), "removeSlogan", [](IYaloAVEngine* e) { e->RemoveSlogan(); });
}
void YaloMediaEngineImpl::async_changeSloganText(std::string text) {
    handOver(outsideEngine(), "changeSloganText", [&](IYaloAVEngine* e) { e->ChangeSloganText(text.c_str()); });
}

// ---- events of the AV engine ----

void YaloMediaEngineImpl::takeSnapshot(const uint8_t* argb, int width, int height, int stride) {
    // Works in two locked steps with the file written between them, so captureImage does not wait
    // for the disk. The first step crops and converts the frame, and the second claims the
    // callback.
    ResultCallback callback;
    uint64_t request = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> i420;
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        // The usual way out: with no request pending, a frame costs only this check.
        if (!captureCallback || captureBuffer.empty() || captureWidth <= 0 || captureHeight <= 0) return;
        // A frame smaller than the request gives its own size in that dimension.
        w = std::min(captureWidth, width);
        h = std::min(captureHeight, height);
        // The crop is centred, then an odd offset is raised to an even one. A 1280x720 frame with
        // a 640x480 request starts at 320,120. A 642-wide frame with a 640-wide request gives 1,
        // raised to 2, and the crop still ends at the frame's edge.
        int x = (width - w) / 2;
        int y = (height - h) / 2;
        if (x % 2) ++x;
        if (y % 2) ++y;
        x = std::min(x, width - w);
        y = std::min(y, height - h);
        // The chroma planes have half the size, rounded up so that an odd last column or row keeps
        // its colour: a width of 5 gives 3.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // The three planes lie one after another in captureBuffer. For 640x480 that is 307200
        // bytes of Y, then 76800 each of U and V. They fit because w and h never exceed the
        // request and captureImage reserved four bytes per pixel; even 1x1 needs only 3 of its 4.
        uint8_t* py = captureBuffer.data();
        uint8_t* pu = py + static_cast<size_t>(w) * h;
        uint8_t* pv = pu + static_cast<size_t>(cw) * ch;
        const uint8_t* src = argb + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        // A failed conversion leaves the callback in place, so the request stays pending and the
        // next frame is tried.
        if (libyuv::ARGBToI420(src, stride, py, w, pu, cw, pv, cw, w, h) != 0) return;
        // Copied out because captureBuffer may be refilled or resized by captureImage or another
        // frame as soon as the lock is released.
        i420.assign(py, pv + static_cast<size_t>(cw) * ch);
        request = captureRequest;
    }
    // The folder and the number are joined directly, so sdkLogFolder has to end with its
    // separator. The number is the low 32 bits of the millisecond clock, so names start over after
    // about 49.7 days.
    const std::string path = std::string(sdkLogFolder) +
                             std::to_string(static_cast<uint32_t>(Utils::getCurrentTimeMs())) + ".jpg";
    if (writeSnapshotJpeg(path, i420.data(), w, h) != 0) return;  // the next frame tries again
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        // Answered once: a newer request, or another frame that answered
        // this one first, keeps it from answering again.
        // The callback is taken only here: a frame being written holds no
        // copy of it, so a request replaced meanwhile is released at once.
        if (request != captureRequest || !captureCallback) return;
        // The swap leaves captureCallback empty, so later frames stop at the first check until
        // captureImage is called again.
        callback.swap(captureCallback);
    }
    // Called with captureMutex released. A callback run from here that asks for the next picture
    // enters captureImage, which locks the same non-recursive mutex.
    AppData::getInstance()->captureCallbackResult(0, path, callback);
}

void YaloMediaEngineImpl::OnPreviewFrame(const uint8_t* argb, int width, int height, int stride) {
    // A row needs four bytes per pixel, so a 1280-wide frame must have a stride of at least 5120.
    // The test also turns away negative strides, which the offset arithmetic in takeSnapshot could
    // not handle.
    if (!argb || width <= 0 || height <= 0 || stride < width * 4) return;
    // Comes before the choice of receiver, so a snapshot works with the legacy view, with the
    // frame sink or with neither.
    takeSnapshot(argb, width, height, stride);
    {
        // The legacy view is cleared under this lock, so it lives through the call.
        std::lock_guard<std::mutex> lock(cameraViewLock);
        // The legacy view goes first: while one is set, the application's frame sink gets no
        // frames.
        if (cameraView) {
            cameraView->OnPreviewFrame(argb, width, height, stride);
            return;
        }
    }
    if (ExtVideoRender* render = engineRoomConfig().extVideoRender) {
        // ARGB is a single packed plane, so each array holds one element. The pointers refer to
        // the AV engine's own frame, which is not copied here.
        const char* planes[1] = {reinterpret_cast<const char*>(argb)};
        const int lengths[1] = {width * height * 4};
        const int strides[1] = {stride};
        render->OnVideoData(planes, lengths, "0", width, height, strides, PIXEL_FORMAT_ARGB32);
    }
}

void YaloMediaEngineImpl::CameraInOperationEvent(int code) {
    // Without a handler the event is only logged. The application sees 0 for the first frame and 1
    // for every other code, so the AV engine's own error value does not reach it.
    RoomEventHandler* handler = engineRoomConfig().eventHandler;
    if (code == 0) {
        RTC_LOG(LS_INFO) << "CameraInOperationEvent Camera Have First Frame";
        if (handler) handler->onCameraEvent(0, "Camera Have First Frame");
    } else {
        RTC_LOG(LS_INFO) << "CameraInOperationEvent Camera operation error";
        if (handler) handler->onCameraEvent(1, "Abnormal operation of camera");
    }
}

}  // namespace yalo
