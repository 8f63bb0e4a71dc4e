/*
 * Turns the engine's requests into live-room SDK calls, building the user, room and stream ids
 * from the process-wide room text, user id and role at the moment of each call. initZego registers
 * the callbacks first, then hands over the application id and sign, and on success installs the
 * play control and stream-state listener in AppData, so that the dispatcher's requests come back
 * here. LoginRoom starts the login without waiting for it, and publishZego refuses to run until
 * loggedIn is set. releaseZego goes the other way: it unhooks AppData, stops devices and
 * publishing, logs out and uninitialises the SDK last.
 */
#include "ZegoWrapper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "MyExternalVideoRender.h"
#include "ZegoCallbacks.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

// Bound to heap strings that are not deleted, so no destructor runs at process exit while another
// thread may still be reading them.
std::string& zegoAppIdText = *new std::string();
std::string& zegoAppSign = *new std::string();

namespace ZegoWrapper {

// Aliases of the two strings above: a write through either name is seen through the other. They
// are defined below those strings because initialisation within one source file follows the order
// of definition.
std::string& zegoAppId = zegoAppIdText;
std::string& zegoSign = zegoAppSign;
// Stored after InitSDK accepts, so a refused initialisation leaves the earlier value. Publishing,
// its stop and releaseZego read it to decide whether the external audio device is theirs to drive.
std::atomic<bool> useAvEngine{false};
std::atomic<bool> loggedIn{false};

namespace {

// Counted in bytes after decoding: the matching Base64 text has 44 characters, the last of them
// '='.
constexpr int kSignLength = 32;
constexpr unsigned long long kLogSize = 20971520;  // 20 MiB

// The callback objects handed to the SDK. The SDK may call one from its
// threads at any time after registration, so none is ever freed: each
// initialisation adds fresh ones and the old ones stay until the process ends.
struct Registered {
    // Guards the vectors and the creation of mediaInfo. Reading mediaInfo needs no lock because it
    // is atomic.
    std::mutex mutex;
    std::vector<std::unique_ptr<ZEGO::LIVEROOM::IRoomCallback>> room;
    std::vector<std::unique_ptr<ZEGO::LIVEROOM::ILivePublisherCallback>> publisher;
    std::vector<std::unique_ptr<ZEGO::LIVEROOM::ILivePlayerCallback>> player;
    std::vector<std::unique_ptr<ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback>> sound;
    std::vector<std::unique_ptr<ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback>> render;
    std::vector<std::unique_ptr<ZEGO::MEDIA_RECORDER::IZegoMediaRecordCallback>> record;
    std::atomic<MyMediaInfoCallback*> mediaInfo{nullptr};
};
// The local static makes the first call construct the object exactly once even when threads race,
// and the leaked pointer keeps it alive through process exit.
Registered& registered() {
    static Registered* r = new Registered();
    return *r;
}

// Creates a T, stores it under its SDK interface and returns it as T. The cast is valid because
// the last element was made as a T just above, under the same lock. The returned pointer survives
// later growth of the vector, since growth moves the unique_ptrs and not the objects. The list
// must be one of those in registered(), as that is the mutex taken.
template <class T, class Base>
T* keep(std::vector<std::unique_ptr<Base>>& list) {
    std::lock_guard<std::mutex> lock(registered().mutex);
    list.push_back(std::make_unique<T>());
    return static_cast<T*>(list.back().get());
}

// Decisions in this file about the engine's role use this value; the roleValue argument of
// initZego is only logged.
int role() { return sdkUserRole.load(); }

std::string roomText() { return sdkRoomText; }

std::string userText() { return std::to_string(sdkUserId.load()); }

// Room id + "_" + user id ("_wb" appended for the whiteboard).
std::string zegoUserId() {
    // For room "88" and user 7 this gives "88_7", or "88_7_wb" for the whiteboard, which keeps a
    // whiteboard login apart from the same user's ordinary one.
    std::string id = roomText() + "_" + userText();
    if (role() == yalo::WHITEBOARD) id += "_wb";
    return id;
}

// An audience member logs into a room named after itself, the whiteboard into a side room, and the
// other roles share the plain room. With room "88" and user 7 these are "88_7", "88_wb" and "88".
std::string zegoRoomId() {
    if (role() == yalo::AUDIENCE) return roomText() + "_" + userText();
    std::string id = roomText();
    if (role() == yalo::WHITEBOARD) id += "_wb";
    return id;
}

// In the other room modes the remote mute functions log the request and change nothing.
bool remoteMutesApply() {
    const yalo::RoomMode mode = yalo::engineRoomConfig().roomMode;
    return mode == yalo::RTC || mode == yalo::RTC_RTMP;
}

// Returns 0 for text that is not a decimal number fitting 32 bits. The digit check comes before
// strtoull because that function would also accept leading spaces and a sign, and would wrap "-1"
// to a huge value.
unsigned int parseAppId(const std::string& text) {
    if (text.empty()) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    // "4294967295" is the largest text accepted; "4294967296" gives 0, as does a number too long
    // for 64 bits, which is caught through errno.
    if (errno || v > 0xFFFFFFFFull) return 0;
    return unsigned(v);
}

// The dispatcher keys its ZEGO plays by user id; the SDK knows them by the
// room's stream id.
ZegoPlayControl playControl() {
    // The functions capture nothing and build the stream id when called, so they follow a change
    // of the room text without being installed again.
    ZegoPlayControl control;
    control.captureSoundLevel = [] { return ZEGO::LIVEROOM::GetCaptureSoundLevel(); };
    control.soundLevel = [](const std::string& userId) {
        return ZEGO::LIVEROOM::GetSoundLevel(streamIdOf(userId).c_str());
    };
    control.activateAudio = [](const std::string& userId, bool active) {
        return ZEGO::LIVEROOM::ActivateAudioPlayStream(streamIdOf(userId).c_str(), active);
    };
    control.activateVideo = [](const std::string& userId, bool active) {
        return ZEGO::LIVEROOM::ActivateVideoPlayStream(streamIdOf(userId).c_str(), active, -1);
    };
    return control;
}

}  // namespace

// Must give the same text as the stream id built in publishZego, or a subscriber would ask for a
// stream nobody publishes. User "7" in room "88" is "88_7" on both sides.
std::string streamIdOf(const std::string& userId) { return roomText() + "_" + userId; }

// A failed decode can leave the bytes read before the error in the output, so it is cleared;
// initZego then rejects the empty result by its length.
std::string decodeSign(const std::string& text) {
    std::string out;
    if (!rtc::Base64::Decode(text, rtc::Base64::DO_STRICT, &out, nullptr)) out.clear();
    return out;
}

void initZego(const std::string& logDir, bool useAvEngineArg, int roleValue) {
    using namespace ZEGO::LIVEROOM;
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    const bool monitor = role() == yalo::MONITOR;

    SetUseTestEnv(config.bTest);
    if (monitor) SetLogDir("", nullptr);
    else SetLogDirAndSize(logDir.c_str(), kLogSize, nullptr);
    RTC_LOG(LS_INFO) << "zego version:" << GetSDKVersion() << ",version2:" << GetSDKVersion2();
    RTC_LOG(LS_INFO) << "zego init role value:" << roleValue;
    SetConfig("room_retry_time=15");
    SetConfig("av_retry_time=15");
    ZegoExternalAudioCapture* audio = GetZegoExternalAudioCapture();
    // The link-mic state is read at this point, so setExternalAudioState has to come before
    // initZego for the encoder rate to take effect.
    if (audio->getExternalAudioState()) SetConfig("audio_encoder_samplerate=48000");
    // Passes the argument and not the useAvEngine global, which still holds the previous
    // initialisation's value until InitSDK succeeds.
    GetZegoExternalVideoCapture()->start(useAvEngineArg);

    const std::string user = zegoUserId();
    // Every SDK call runs outside the log statements, which are skipped when
    // their level is off.
    bool r = SetUser(user.c_str(), user.c_str());
    RTC_LOG(LS_INFO) << "zego set user result:" << r;
    // The publisher, player and room callbacks are registered ahead of InitSDK and LoginRoom, so
    // that no result can arrive while there is nobody to receive it.
    r = SetLivePublisherCallback(keep<ZegoPublisherCallback>(registered().publisher));
    RTC_LOG(LS_INFO) << "zego SetLivePublisherCallback result:" << r;
    r = SetLivePlayerCallback(keep<ZegoPlayCallback>(registered().player));
    RTC_LOG(LS_INFO) << "zego SetLivePlayerCallback result:" << r;
    r = SetPlayQualityMonitorCycle(monitor ? 3000 : 5000);
    RTC_LOG(LS_INFO) << "zego SetPlayQualityMonitorCycle result:" << r;
    r = SetPublishQualityMonitorCycle(3000);
    RTC_LOG(LS_INFO) << "zego SetPublishQualityMonitorCycle result:" << r;
    r = SetRoomCallback(keep<ZegoRoomCallback>(registered().room));
    RTC_LOG(LS_INFO) << "zego SetRoomCallback result:" << r;
    if (ZEGO::SOUNDLEVEL::SetSoundLevelCallback(keep<ZegoSoundCallback>(registered().sound)))
        ZEGO::SOUNDLEVEL::SetSoundLevelMonitorCycle(1000);
    r = ZEGO::SOUNDLEVEL::StartSoundLevelMonitor();
    RTC_LOG(LS_INFO) << "zego StartSoundLevelMonitor result:" << r;
    // Without an application renderer no render callback is registered, and the SDK keeps its own
    // render type.
    if (config.extVideoRender) {
        ZEGO::EXTERNAL_RENDER::SetVideoRenderType(ZEGO::EXTERNAL_RENDER::VIDEO_RENDER_TYPE_EXTERNAL_INTERNAL_RGB);
        ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(keep<MyExternalVideoRender>(registered().render));
    }

    std::string sign = decodeSign(zegoSign);
    const unsigned int appId = parseAppId(zegoAppId);
    // The two cases enabled here are the same two that releaseZego stops and releases; keep both
    // conditions in step.
    if (useAvEngineArg || monitor) audio->enableExternalAudioDevice();
    // The SDK reads exactly 32 bytes of sign: a shorter one is refused here.
    const bool signOk = sign.size() == size_t(kSignLength);
    if (!signOk) RTC_LOG(LS_ERROR) << "zego sign is not " << kSignLength << " bytes: " << sign.size();
    // With a sign of the wrong length the && skips InitSDK altogether. An unusable application id
    // is not refused here: it arrives at InitSDK as 0.
    const bool init =
        signOk && InitSDK(appId, reinterpret_cast<unsigned char*>(&sign[0]), kSignLength);
    std::fill(sign.begin(), sign.end(), '\0');
    // A refused sign and a failed InitSDK end alike: AppData gets one -1 result, and no play
    // control is installed and no login attempted.
    if (!init) {
        UnInitSDK();
        AppData::getInstance()->onInitSdkResult(-1, "init sdk param fail");
        return;
    }
    useAvEngine = useAvEngineArg;
    RTC_LOG(LS_INFO) << "init sdk result:" << init;
    AppData::getInstance()->setZegoPlayControl(playControl());

    const std::string room = zegoRoomId();
    // The return value tells whether the request was taken. The login's outcome comes later
    // through the room callback, so loggedIn is not set here.
    const bool login = LoginRoom(room.c_str(), role() == yalo::AUDIENCE ? 2 : 1, "");
    RTC_LOG(LS_INFO) << "login room result:" << login;
    AppData::getInstance()->setStreamStateListener(&onStreamStateChange);

    int w = 0, h = 0;
    if (config.videoProfile == yalo::VideoProfile_Customize) {
        w = config.customizeWidth, h = config.customizeHeight;
        RTC_LOG(LS_INFO) << "videoProfile is VideoProfile_Customize,width:" << w << ",height:" << h;
    } else {
        Utils::videoProfileToSize(config.videoProfile, w, h);
    }
    // Capture and encoding get the same size. These are starting values: the external capture sets
    // both again from the size of the pictures it receives, as its test expects.
    r = SetVideoCaptureResolution(w, h, 0);
    RTC_LOG(LS_INFO) << "set SetVideoCaptureResolution result:" << r << ",video width:" << w << ",video height:" << h;
    r = SetVideoEncodeResolution(w, h, 0);
    RTC_LOG(LS_INFO) << "set SetVideoEncodeResolution result:" << r;
    r = SetVideoFPS(config.videoFps, 0);
    RTC_LOG(LS_INFO) << "LIVEROOM::SetVideoFPS result:" << r;
}

void releaseZego() {
    using namespace ZEGO::LIVEROOM;
    // The dispatcher stops calling the SDK before it goes.
    AppData::getInstance()->setZegoPlayControl(ZegoPlayControl());
    AppData::getInstance()->setStreamStateListener(nullptr);
    if (useAvEngine || role() == yalo::MONITOR) {
        GetZegoExternalAudioCapture()->stop();
        ReleaseZegoExternalAudioCapture();
    }
    bool r = SetPreviewView(nullptr, 0);
    RTC_LOG(LS_INFO) << "zego LIVEROOM::SetPreviewView result:" << r;
    r = ZEGO::SOUNDLEVEL::StopSoundLevelMonitor();
    RTC_LOG(LS_INFO) << "zego StopSoundLevelMonitor result:" << r;
    // Publishing is stopped before the logout, and UnInitSDK follows last because the calls above
    // it still need a working SDK.
    r = StopPublishing(0, nullptr, 0);
    RTC_LOG(LS_INFO) << "zego stop publish result:" << r;
    r = LogoutRoom();
    RTC_LOG(LS_INFO) << "zego logout result:" << r;
    r = UnInitSDK();
    RTC_LOG(LS_INFO) << "zego uninit result:" << r;
    // From here until the next successful login publishZego answers with -1.
    loggedIn = false;
}

void publishZego(int userRole, const std::string& recordPath) {
    using namespace ZEGO::LIVEROOM;
    // Because the login completes asynchronously, a call made right after initZego returns can
    // still end here.
    if (!loggedIn) {
        AppData::getInstance()->onPublishResult(-1, "sdk not init succcess");
        return;
    }
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    ZEGO::MEDIASIDEINFO::SetMediaSideFlags(true, false, 0, 0, 0);
    // The configured rates are in thousands of bits per second and the SDK takes bits: 64 becomes
    // 64000.
    bool r = SetAudioBitrate(config.audioBitrate * 1000);
    RTC_LOG(LS_INFO) << "set audio bitrate result:" << r;
    r = SetVideoBitrate(config.videoBitrate * 1000, 0);
    RTC_LOG(LS_INFO) << "set video bitrate result:" << r;
    const std::string published = AppData::getInstance()->publishStreamId();
    // The user's own id is the default. If AppData names another one, say "9" in room "88", the
    // stream goes out as "88_9" and is found by subscribing to user "9".
    std::string streamId = roomText() + "_" + userText();
    if (!published.empty()) {
        streamId = roomText() + "_" + published;
        RTC_LOG(LS_INFO) << "AppData::publishStreamId is not null ,streamId = " << streamId;
    }
    ZegoExternalAudioCapture* audio = GetZegoExternalAudioCapture();
    if (audio->getExternalAudioState()) SetLatencyMode(2);
    const bool ok = StartPublishing(streamId.c_str(), streamId.c_str(), 0, nullptr);
    RTC_LOG(LS_INFO) << "start publish result:" << ok;
    if (!ok) {
        AppData::getInstance()->onPublishResult(-2, "publish zego failed");
        return;
    }
    // Started once the SDK has accepted the publish, so a refused one does not open the
    // microphone. Outside link-mic this includes a wait of 1000 ms, as the capture test records,
    // so the caller can be held up that long.
    if (useAvEngine) audio->startAudioCapture();
    if (config.bRecord && userRole == yalo::HOST) {
        // A missing path costs the recording but not the publish, which is already running and
        // stays up.
        if (recordPath.empty()) {
            RTC_LOG(LS_ERROR) << "zego record path is null";
            return;
        }
        ZEGO::MEDIA_RECORDER::SetZegoMediaRecordCallback(keep<ZegoRecordCallBack>(registered().record));
        const bool started = ZEGO::MEDIA_RECORDER::StartRecord(
            ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_BOTH,
            recordPath.c_str(), false, 9000, ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_FLV, false);
        RTC_LOG(LS_INFO) << "start Record result:" << started;
    }
}

void stopPublishZego() {
    const bool stopped = ZEGO::LIVEROOM::StopPublishing(0, nullptr, 0);
    RTC_LOG(LS_INFO) << "stop publish zego,result:" << stopped;
    // Called whether or not a recording was started, since nothing here remembers that one was.
    ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
    if (useAvEngine) GetZegoExternalAudioCapture()->stopAudioCapture();
    RTC_LOG(LS_INFO) << "StopRecord zego";
}

void subscribeZego(const std::string& userId, void* view, yalo::StreamMode streamMode, bool retweet) {
    using namespace ZEGO::LIVEROOM;
    const std::string streamId = streamIdOf(userId);
    if (role() == yalo::MONITOR) retweet = false;
    RtcServerRequest request;
    request.streamName = streamId;
    request.kind = 1;
    request.ssp = "zego";
    request.roomMode = int(streamMode);
    request.retweet = retweet;
    // A failed server request is logged and the play goes ahead regardless.
    if (!Utils::requestRtcServer(request)) RTC_LOG(LS_ERROR) << "request ssp failed,streamid: " << userId;
    // Null until setMediaInfoReceiver has run, in which case the stream plays without a
    // side-information callback.
    MyMediaInfoCallback* side = registered().mediaInfo.load();
    if (side) ZEGO::MEDIASIDEINFO::SetMediaSideCallback(side);
    EnableAGC(false);
    const bool ok = StartPlayingStream(streamId.c_str(), view, nullptr);
    RTC_LOG(LS_INFO) << "subscribeZego render wnd handle:" << view << ",streamId:" << streamId;
    // With a window the SDK draws the stream itself and external rendering is switched off for it;
    // without one the pictures go to the render callback registered in initZego.
    if (view) {
        const bool updated = UpdatePlayView(view, streamId.c_str());
        RTC_LOG(LS_INFO) << "subscribeZego render wnd handle:" << view << ",streamId:" << streamId
                         << ",updatePlayView result:" << updated;
        SetViewMode(1, streamId.c_str());
        ZEGO::EXTERNAL_RENDER::EnableVideoRender(false, streamId.c_str());
    } else {
        ZEGO::EXTERNAL_RENDER::EnableVideoRender(true, streamId.c_str());
    }
    // Called on each subscription even if the render is already running, because after a playout
    // error the next start is what rebuilds the audio module.
    GetZegoExternalAudioCapture()->startAudioRender();
    RTC_LOG(LS_INFO) << " start play zego stream result:" << ok << ",streamId:" << streamId;
}

// Leaves the audio render running, since it is shared with the other streams being played.
void unsubscribeZego(const std::string& userId) {
    const std::string streamId = streamIdOf(userId);
    const bool stopped = ZEGO::LIVEROOM::StopPlayingStream(streamId.c_str());
    RTC_LOG(LS_INFO) << " stop play zego stream result:" << stopped << ",streamId:" << streamId;
}

bool startPreview() { return ZEGO::LIVEROOM::StartPreview(0); }
bool stopPreview() { return ZEGO::LIVEROOM::StopPreview(0); }
bool muteLocalAudio(bool mute) { return ZEGO::LIVEROOM::EnableMic(!mute); }

void muteRemoteAudio(const std::string& userId, bool mute) {
    RTC_LOG(LS_INFO) << "zego muteRemoteAudio,uId" << userId << ",mute:" << mute;
    if (remoteMutesApply()) ZEGO::LIVEROOM::ActivateAudioPlayStream(streamIdOf(userId).c_str(), !mute);
}

void muteRemoteVideo(const std::string& userId, bool mute) {
    RTC_LOG(LS_INFO) << "zego muteRemoteVideo,uId" << userId << ",mute:" << mute;
    if (remoteMutesApply()) ZEGO::LIVEROOM::ActivateVideoPlayStream(streamIdOf(userId).c_str(), !mute, -1);
}

void muteAllRemoteAudio(bool mute) {
    RTC_LOG(LS_INFO) << "zego muteAllRemoteAudio:" << mute;
    if (remoteMutesApply()) AppData::getInstance()->activateAllZegoAudio(mute);
}

void muteAllRemoteVideo(bool mute) {
    RTC_LOG(LS_INFO) << "zego muteAllRemoteVideo:" << mute;
    if (remoteMutesApply()) AppData::getInstance()->activateAllZegoVideo(mute);
}

void setMediaInfoReceiver(MediaInfoReceiver* receiver) {
    // A quick check without the lock for the usual later calls. The check is repeated under the
    // lock because two threads can both get past this one, and the callback must be created once.
    // The callback is neither rebound nor freed, so the first receiver has to outlive the SDK's
    // use of it.
    if (registered().mediaInfo.load()) return;
    std::lock_guard<std::mutex> lock(registered().mutex);
    if (!registered().mediaInfo.load()) registered().mediaInfo = new MyMediaInfoCallback(receiver);
}

void setExternalAudioState(bool linkMic) { GetZegoExternalAudioCapture()->setExternalAudioState(linkMic); }
void setPlayDataCallback(ZegoExternalAudioCapture::PlayDataCallback callback) {
    GetZegoExternalAudioCapture()->setPlayDataCallback(std::move(callback));
}
void startLinkMicAudio() { GetZegoExternalAudioCapture()->startLinkMicAudio(); }
void stopLinkMicAudio() { GetZegoExternalAudioCapture()->stopLinkMicAudio(); }

void onStreamStateChange(int code, std::string message, std::string userId) {
    RTC_LOG(LS_INFO) << "stream state change, code: " << code << " ,msg: " << message << " , uId: " << userId;
    // Code 0 is a plain notice. Any other code stops the play, and a new subscribeZego call is
    // needed to resume it.
    if (code != 0) unsubscribeZego(userId);
}

}  // namespace ZegoWrapper
