// The engine's interface operations as they run on the caller's thread: the
// log line, the role and AV-engine gates, the values stored before posting,
// and the hand-off of each call to the work thread. The work-thread bodies
// join these as their features are built.
#include <cstdlib>
#include <cwchar>

#include "YaloMediaEngineImpl.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "sdk_globals.h"
#include "rtc_base/logging.h"

namespace yalo {

namespace {
// Streamed straight in front of an operation's name, so the colons must stay at its end: with
// "initSdk" the log reads YaloMediaEngineImpl::initSdk.
const char kEngine[] = "YaloMediaEngineImpl::";

// Registers a subscribe answer under the user id. AppData makes the
// registration on its event thread, the thread that later delivers the
// answers; before the first start-up made that thread it is dropped (the
// operation still posts its work).
void registerSubscribeAnswer(const std::string& uId, const StreamResultCallback& callback) {
    AppData::getInstance()->setSubscribeCallback(uId, callback);
}

// The link-mic report record stored under a user until its subscribe result
// arrives (a newer one replaces it): action 6 for a subscribe with a session
// id, 1 for a video talk's start.
void storeLinkMicRecord(const std::string& uId, const std::string& sessId, int action) {
    DotStruct dot;
    dot.streamId = uId;
    dot.linkMicId = sessId;
    dot.linkMicAction = action;
    // The clock is read on the caller's thread before the work is posted, so the record marks the
    // moment of the call and not the later moment when the work thread reaches it.
    dot.linkMicStartTime = Utils::getCurrentTimeMs();
    AppData::setSubscribeStartRecord(uId, dot);
}
}  // namespace

// Tells whether an operation that needs the outside AV engine may go on. It only logs a refusal;
// the caller has to return by itself. The RTMP publishes test bSupportObs directly instead,
// because they also owe their caller a -2002 answer.
bool YaloMediaEngineImpl::obsGate(const char* name) {
    if (bSupportObs) return true;
    RTC_LOG(LS_INFO) << kEngine << name << " is not support obs";
    return false;
}

// Turns away the MONITOR role and lets the others through. The text is logged as it stands, with
// no prefix added, so each caller passes its whole line. A refused operation returns before it
// stores or posts anything, and its callback is not called.
bool YaloMediaEngineImpl::monitorGate(const char* text) {
    if (m_userRole != MONITOR) return true;
    RTC_LOG(LS_INFO) << text;
    return false;
}

// ---- lifecycle ----

void YaloMediaEngineImpl::initSdk(std::string appId, std::string token, uint64_t uId, std::string roomId,
                                  UserRole role, RoomConfig& config, ResultCallback callback, std::string uploadPath,
                                  std::string recordPath) {
    RTC_LOG(LS_INFO) << kEngine << "initSdk";
    // The legacy init() sets this flag to true and this start-up clears it, so the one called last
    // decides the mode.
    sdkEarlyLogMode = false;
    // The config arrives by reference and belongs to the caller, who may change or destroy it once
    // this call returns. The posted work therefore carries its own copy.
    RoomConfig copy = config;
    post([this, appId, token, uId, roomId, role, copy, callback, uploadPath, recordPath] {
        initSdk_w(appId, token, uId, roomId, role, copy, callback, uploadPath, recordPath);
    });
    // Says that the start-up was handed over, not that it succeeded; the outcome is known only
    // after initSdk_w has run.
    RTC_LOG(LS_INFO) << kEngine << "initSdk finished";
}

void YaloMediaEngineImpl::releaseSdk(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "releaseSdk";
    post([this, callback] { releaseSdk_w(callback); });
}

void YaloMediaEngineImpl::initDeviceSdk(RoomConfig& config, ResultCallback callback, std::string uploadPath) {
    RTC_LOG(LS_INFO) << kEngine << "initDeviceSdk";
    bool started = false;
    // The exchange lets one caller through even when several arrive together, so Start() runs
    // once. init() in the legacy interface claims the same flag, so either interface may come
    // first. A failed exchange writes true into the local, which is why it starts as a fresh false
    // on each call.
    if (workThreadStarted.compare_exchange_strong(started, true)) {
        RTC_LOG(LS_INFO) << "workThread start";
        workThread->Start();
    }
    // Copied for the same reason as in initSdk: the reference may be dead by the time the work
    // runs.
    RoomConfig copy = config;
    post([this, copy, callback, uploadPath] { initDeviceSdk_w(copy, callback, uploadPath); });
}

void YaloMediaEngineImpl::releaseDeviceSdk(ResultCallback callback) {
    post([this, callback] { async_releaseDeviceSdk(callback); });
}

// The version text is the build time of the SDK; setEventHandler logs it as sdk_version.
std::string YaloMediaEngineImpl::getVersion() { return Utils::getSdkBuildTime(); }

// ---- publishing ----

void YaloMediaEngineImpl::publishRTC(ResultCallback callback, StreamMode streamMode, std::string streamId,
                                     bool forward, bool force) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTC";
    // The gate stands before the stored values, so a refused call leaves the stream id, the stream
    // mode and the publishing flag of an earlier publish as they were.
    if (!monitorGate("YaloMediaEngineImpl::publishRTC finished , MONITOR")) return;
    // A host publishes as LIVE whatever mode was passed. This has to come before the mode is
    // stored and captured below, so that AppData and the posted work hold the same one.
    if (m_userRole == HOST) streamMode = LIVE;
    // Without a stream id the user's own id serves as one: user 42 publishes as "42".
    if (streamId.empty()) streamId = std::to_string(sdkUserId.load());
    // The user's own stream keeps its mode under the fixed key "0", while subscribeStream keeps a
    // remote stream's mode under that user's id.
    AppData::getInstance()->setStreamInt("0", streamMode);
    // The stream id is not among the values handed to async_publishRTC, so it has to be stored
    // before the post for the work thread to find it.
    setPublishStreamId(streamId);
    RTC_LOG(LS_INFO) << "publish rtc";
    // Set when the publish is asked for, not when it has succeeded.
    isPublishing = true;
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    char bitrate[256] = {0};
    // An optional setting can replace the video bitrate. A result of 0 or less skips the block and
    // leaves the room config alone.
    if (Utils::readSdkConfig("video_bitrate", bitrate, sizeof(bitrate)) > 0) {
        char* end = nullptr;
        const long value = strtol(bitrate, &end, 10);
        // The end pointer moves only when strtol read a number, so "abc" is ignored. Text after
        // the number does not matter: "800k" gives 800. The limits belong to the range, so 300 and
        // 2000 are taken while 299 and 2001 are not. A number too large for long comes back as the
        // type's limit and falls outside as well.
        if (end != bitrate && value >= 300 && value <= 2000) {
            RTC_LOG(LS_INFO) << "publishRTC reset videoBitrate " << value;
            // Written before the post, so the queued publish can already see it. The value goes
            // into the shared room config and nothing here restores the former one, so it also
            // holds for later publishes. The cast loses nothing within 300 to 2000.
            engineRoomConfig().videoBitrate = static_cast<int32_t>(value);
        }
    }
    post([this, callback, streamMode, forward, force] { async_publishRTC(callback, streamMode, forward, force); });
    RTC_LOG(LS_INFO) << kEngine << "publishRTC finished";
}

void YaloMediaEngineImpl::unPublishRTC(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishRTC";
    // Stored before the work is posted, so that a result arriving quickly already finds its
    // callback. The same callback also travels with the work.
    AppData::getInstance()->setUnPublishCallback(callback);
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    post([this, callback] { async_unPublishRTC(callback); });
}

// The RTMP publishes store their answer first; without the outside AV engine
// they answer -2002 through the stored answer, post nothing and return false.
bool YaloMediaEngineImpl::publishRTMP_Url(const char* url, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMP_Url";
    if (!monitorGate("YaloMediaEngineImpl::publishRTMP finished,m_userRole == MONITOR ")) return false;
    // Must come before the bSupportObs test: the -2002 answer goes out through the stored
    // callback, and with the order reversed it would reach the callback of an earlier publish or
    // none at all.
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmp";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return false;
    }
    // The text behind the pointer is the caller's and may be gone when the work runs, so it is
    // copied here. A null url becomes an empty string and is still posted.
    std::string target = url ? url : "";
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    post([this, target] { async_publishRTMP_Url(target); });
    // True means that the publish was posted. Whether it worked is told later through the stored
    // callback.
    return true;
}

void YaloMediaEngineImpl::publishRTMP(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMP";
    // With no return value, a MONITOR's call leaves only this log line as a trace.
    if (!monitorGate("YaloMediaEngineImpl::publishRTMP finished,m_userRole == MONITOR ")) return;
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmp";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return;
    }
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    // Unlike the two publishes that take targets, this one also hands the callback to its body,
    // besides storing it in AppData.
    post([this, callback] { async_publishRTMP(callback); });
}

bool YaloMediaEngineImpl::publishRTMPS(std::list<RtmpPublishConfig> targets, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "publishRTMPS";
    if (!monitorGate("YaloMediaEngineImpl::publishRTMPS finished,m_userRole == MONITOR ")) return false;
    AppData::getInstance()->setPublishCallback(callback);
    if (!bSupportObs) {
        RTC_LOG(LS_INFO) << "not support obs, will not publishRtmps";
        AppData::getInstance()->onPublishResult(-2002, "not support obs");
        return false;
    }
    AppData::setPublishStartTime(Utils::getCurrentTimeMs());
    // The list is captured by value, so the caller's own list can change at once. Its length is
    // not checked here, and an empty one is posted too.
    post([this, targets] { async_publishRTMPS(targets); });
    return true;
}

// Neither the role nor bSupportObs is tested here, so the body runs in either case. The callback
// goes only with the work and is not stored in AppData, as unPublishRTC does with its own;
// unPublishAllStream relies on getting its answer this way.
void YaloMediaEngineImpl::unPublishRTMP(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishRTMP";
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    post([this, callback] { async_unPublishRTMP(callback); });
}

void YaloMediaEngineImpl::unPublishAllStream(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "unPublishAllStream";
    // unPublishRTMP sets this time again at once, and unPublishRTC sets it once more if the
    // fallback below is taken, so the stored time is that of the latest step.
    AppData::setUnPublishStartTime(Utils::getCurrentTimeMs());
    // The caller hears one answer: the RTMP stop's when it stopped, else the
    // RTC unpublish's, which then owns the callback.
    unPublishRTMP([this, callback](int code, std::string msg) {
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTMP code = " << code
                         << " , msg = " << msg;
        // Code 0 ends the operation here with callback(0, msg), and unPublishRTC is not called.
        // With another code, for example -1, the callback is left untouched and passed on, so it
        // cannot be answered twice from this lambda.
        if (code == 0) {
            RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTMP eventHandler";
            if (callback) callback(0, msg);
            return;
        }
        RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishAllStream unPublishRTC";
        // The code and message of the RTMP stop stay in the log; the caller hears only what the
        // RTC unpublish reports.
        unPublishRTC(callback);
    });
    // Logged as soon as the RTMP stop has been posted, so it does not mean that a stream has
    // stopped.
    RTC_LOG(LS_INFO) << kEngine << "unPublishAllStream finished!";
}

// ---- subscribing ----

void YaloMediaEngineImpl::subscribeStream(std::string uId, void* canvas, StreamResultCallback callback,
                                          StreamMode streamMode, std::string sessId, UserRole userRole,
                                          RtmpPublishConfig::RTMP_QUALITY quality) {
    RTC_LOG(LS_INFO) << "subscribeStream, uId:" << uId << ", sspCoName" << nativeSspCoName() << ", sessId: " << sessId
                     << ", user role: " << userRole << ", canvas: " << canvas << ", quality: " << quality
                     << ", mode: " << streamMode;
    // Registered before the post, so that the answer to a fast subscribe does not arrive ahead of
    // its callback.
    registerSubscribeAnswer(uId, callback);
    AppData::getInstance()->setStreamInt(uId, streamMode);
    // An empty session id marks a plain subscribe, which leaves no link-mic record behind.
    if (!sessId.empty()) storeLinkMicRecord(uId, sessId, 6);
    // The strings and the callback are copied into the work, but canvas is a bare pointer. What it
    // points to has to stay alive until the work thread is done with it.
    post([this, uId, canvas, streamMode, userRole, callback, quality, sessId] {
        async_subscribeStream(uId, canvas, streamMode, userRole, callback, quality, sessId);
    });
}

// The other subscribe operations: engine_subscribe.cpp.

// ---- mutes ----
// Each logs its name with its arguments, posts its body and logs its name
// followed by " finished".

void YaloMediaEngineImpl::muteLocalVideo(bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteLocalVideo bMute = " << bMute;
    post([this, bMute] { async_muteLocalVideo(bMute); });
    // In this group the closing line marks the return to the caller; the mute itself may still be
    // waiting for the work thread.
    RTC_LOG(LS_INFO) << kEngine << "muteLocalVideo finished";
}
void YaloMediaEngineImpl::muteLocalAudio(bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteLocalAudio bMute = " << bMute;
    post([this, bMute] { async_muteLocalAudio(bMute); });
    RTC_LOG(LS_INFO) << kEngine << "muteLocalAudio finished";
}
void YaloMediaEngineImpl::muteRemoteVideo(std::string uId, bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteRemoteVideo uId = " << uId << " , bMute = " << bMute;
    // The user id is captured by value, since the work can run after this call's own parameter is
    // gone.
    post([this, uId, bMute] { async_muteRemoteVideo(uId, bMute); });
    RTC_LOG(LS_INFO) << kEngine << "muteRemoteVideo finished";
}
void YaloMediaEngineImpl::muteRemoteAudio(std::string uId, bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteRemoteAudio uId = " << uId << " , bMute = " << bMute;
    post([this, uId, bMute] { async_muteRemoteAudio(uId, bMute); });
    RTC_LOG(LS_INFO) << kEngine << "muteRemoteAudio finished";
}
void YaloMediaEngineImpl::muteAllRemoteVideo(bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteAllRemoteVideo bMute = " << bMute;
    post([this, bMute] { async_muteAllRemoteVideo(bMute); });
    RTC_LOG(LS_INFO) << kEngine << "muteAllRemoteVideo finished";
}
void YaloMediaEngineImpl::muteAllRemoteAudio(bool bMute) {
    RTC_LOG(LS_INFO) << kEngine << "muteAllRemoteAudio bMute = " << bMute;
    post([this, bMute] { async_muteAllRemoteAudio(bMute); });
    RTC_LOG(LS_INFO) << kEngine << "muteAllRemoteAudio finished";
}

// ---- video talk and link-mic ----

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, void* canvas,
                                                StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "startVideoTalk, remoteUserId: " << remoteUserId << ", sspCoName:" << nativeSspCoName()
                     << ", canvas:" << canvas;
    registerSubscribeAnswer(remoteUserId, callback);
    // Made on the caller's thread so that it can be returned at once, without waiting for the talk
    // to start. The same id goes into the record, which ties the later report to the id the caller
    // holds.
    std::string sessId = makeTalkSessionId();
    // Has to precede the post: the subscribe result looks for this record, and a fast one could
    // otherwise arrive before it exists.
    storeLinkMicRecord(remoteUserId, sessId, 1);
    // The callback is left out of the capture because it was registered under the remote user
    // above and is reached from there.
    post([this, remoteUserId, canvas] { async_startVideoTalk(remoteUserId, canvas); });
    return sessId;
}

std::string YaloMediaEngineImpl::startVideoTalk(std::string remoteUserId, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "startVideoTalkSsp, remoteUserId: " << remoteUserId;
    std::string sessId = makeTalkSessionId();
    // This overload passes the callback directly to its body. On the caller's thread it registers
    // no subscribe answer and stores no link-mic record.
    post([this, remoteUserId, callback] { async_startVideoTalkSsp(remoteUserId, callback); });
    return sessId;
}

namespace {
// The link-mic report record of a talk step: the session id, the action and
// (when known) the remote user.
DotStruct talkDot(const std::string& sessId, int action, const std::string& remoteUserId = std::string()) {
    // The start time is not filled in here. Each caller sets linkMicStartTime itself, from the
    // same clock reading it uses for the rest of its step.
    DotStruct dot;
    dot.streamId = remoteUserId;
    dot.linkMicId = sessId;
    dot.linkMicAction = action;
    return dot;
}
// These two go into linkMicAction, the field in which storeLinkMicRecord puts 1 for a talk's start
// and 6 for a subscribe with a session id. The values must stay distinct.
const int kTalkStop = 2;
const int kTalkReject = 4;
}  // namespace

void YaloMediaEngineImpl::stopVideoTalk(std::string sessId, std::string remoteUserId) {
    RTC_LOG(LS_INFO) << "stopVideoTalk, sessid: " << sessId << ",remoteUserId: " << remoteUserId;
    {
        // The lock covers only the erase and is released before the post, so no other work is done
        // while holding it. Erasing a user who has no entry does nothing, so a repeated stop is
        // harmless to the map.
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps.erase(remoteUserId);
    }
    // One reading serves both the record and the body's callTime, so the two agree, and both tell
    // when the caller asked.
    const uint64_t callTime = Utils::getCurrentTimeMs();
    DotStruct dot = talkDot(sessId, kTalkStop, remoteUserId);
    dot.linkMicStartTime = callTime;
    post([this, remoteUserId, callTime, dot] { async_stopVideoTalk(remoteUserId, callTime, dot); });
    RTC_LOG(LS_INFO) << kEngine << "stopVideoTalk";
}

// Builds the same stop record as stopVideoTalk, but leaves the user's entry in m_uid_info_maps in
// place and posts a different body.
void YaloMediaEngineImpl::stopVideoTalkWithoutUnSubscribe(std::string sessId, std::string remoteUserId) {
    RTC_LOG(LS_INFO) << "stopVideoTalkWithoutUnSubscribe, sessid: " << sessId << ",remoteUserId: " << remoteUserId;
    const uint64_t callTime = Utils::getCurrentTimeMs();
    DotStruct dot = talkDot(sessId, kTalkStop, remoteUserId);
    dot.linkMicStartTime = callTime;
    post([this, remoteUserId, callTime, dot] { async_stopVideoTalkWithoutUnSubscribe(remoteUserId, callTime, dot); });
    RTC_LOG(LS_INFO) << kEngine << "stopVideoTalkWithoutUnSubscribe";
}

void YaloMediaEngineImpl::acceptVideoTalk(std::string sessId, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "acceptVideoTalk, sessId: " << sessId;
    post([this, sessId, callback] { async_acceptVideoTalk(sessId, callback); });
}

// Nothing is posted here: the reject is reported from the caller's thread straight away. The
// session id is all that is known of the talk, so the record's streamId stays empty.
void YaloMediaEngineImpl::rejectVideoTalk(std::string sessId) {
    RTC_LOG(LS_INFO) << "rejectVideoTalk: " << sessId;
    // A single reading fills the record and both time arguments, so they cannot differ by a few
    // milliseconds.
    const uint64_t now = Utils::getCurrentTimeMs();
    DotStruct dot = talkDot(sessId, kTalkReject);
    dot.linkMicStartTime = now;
    sendDotEvent(DOT_LINK_MIC, now, now, 0, dot, "");
}

void YaloMediaEngineImpl::endVideoTalk(std::string sessId) { post([this, sessId] { async_endVideoTalk(sessId); }); }

void YaloMediaEngineImpl::startLinkMic(std::string uId, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "startLinkMic, uId:" << uId;
    post([this, uId, callback] { async_startLinkMic(uId, callback); });
}

void YaloMediaEngineImpl::stopLinkMic(std::string uId) {
    RTC_LOG(LS_INFO) << "stopLinkMic:" << uId;
    post([this, uId] { async_stopLinkMic(uId); });
}

// ---- preview, camera and video ----

void YaloMediaEngineImpl::windowCapture(void* hwnd, bool show, int x, int y, int width, int height) {
    // Without the outside AV engine nothing is posted. The operation has neither a result nor a
    // callback, so the gate's log line is the only sign of it.
    if (!obsGate("windowCapture")) return;
    post([this, hwnd, show, x, y, width, height] { async_windowCapture(hwnd, show, x, y, width, height); });
}

// The preview, camera and effect operations are in engine_preview.cpp.


void YaloMediaEngineImpl::startRecordAudio(bool bTest, std::string audioPath, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "startRecordAudio bTest = " << bTest << " , audioPath = " << audioPath;
    post([this, bTest, audioPath, callback] { async_startRecordAudio(bTest, audioPath, callback); });
    RTC_LOG(LS_INFO) << kEngine << "startRecordAudio finished";
}
void YaloMediaEngineImpl::stopRecordAudio(CodeCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "stopRecordAudio";
    post([this, callback] { async_stopRecordAudio(callback); });
    RTC_LOG(LS_INFO) << kEngine << "stopRecordAudio finished";
}
void YaloMediaEngineImpl::startPlayAudio(std::string audioPath, bool repeat_play, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "startPlayAudio audioPath = " << audioPath << " , repeat_play = " << repeat_play;
    post([this, audioPath, repeat_play, callback] { async_startPlayAudio(audioPath, repeat_play, callback); });
    RTC_LOG(LS_INFO) << " " << kEngine << "startPlayAudio finished";
}
void YaloMediaEngineImpl::stopPlayAudio() {
    RTC_LOG(LS_INFO) << kEngine << "stopPlayAudio";
    // This and stopSoundLevelMonitor go through invokeOnWork, where the other operations here use
    // post.
    invokeOnWork<void>([this] { sync_stopPlayAudio(); });
    RTC_LOG(LS_INFO) << kEngine << "stopPlayAudio finished";
}
int YaloMediaEngineImpl::startAudioListener(AudioDataCallback callback, int samplesPerSec, int channels, int type) {
    RTC_LOG(LS_INFO) << "startAudioListener, samplesPerSec:" << samplesPerSec << ",channels:" << channels
                     << ",type:" << type;
    // Read now and carried along as a bool, so the queued start goes by the name in force at the
    // time of the call, even if it changes before the work runs.
    const bool yrtc = nativeSspCoName() == "yrtc";
    post([this, callback, samplesPerSec, channels, type, yrtc] {
        asyncAudioDeviceTask(callback, samplesPerSec, channels, type, yrtc);
    });
    // Always 0: it says that the start was posted and nothing about the audio device.
    return 0;
}
void YaloMediaEngineImpl::stopAudioListener(CodeCallback callback) {
    RTC_LOG(LS_INFO) << "stopAudioListener";
    post([this, callback] { async_stopAudioListener(callback); });
}
int YaloMediaEngineImpl::startSoundLevelMonitor(SoundLevelCallback callback, int monitorCycleMs) {
    RTC_LOG(LS_INFO) << "startSoundLevelMonitor, monitorCycleMs:" << monitorCycleMs;
    // Refused before anything is posted, so -1 means that no monitor work was queued. A 0 only
    // says that it was; the cycle length is passed on unchecked.
    if (!callback) {
        RTC_LOG(LS_ERROR) << "startSoundLevelMonitor failed,eventHandler is null";
        return -1;
    }
    post([this, callback, monitorCycleMs] { asyncAvEngineTask(callback, monitorCycleMs); });
    return 0;
}
void YaloMediaEngineImpl::stopSoundLevelMonitor(CodeCallback callback) {
    invokeOnWork<void>([this, callback] { sync_stopSoundLevelMonitor(callback); });
}

// ---- events ----

// ---- side information, statistics, recording ----

void YaloMediaEngineImpl::startRecordMp4(char* path, ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "startRecordMp4";
    // A null path and an empty one both end up as an empty string, and the work is posted all the
    // same. The copy is needed because the buffer belongs to the caller.
    std::string file = path && path[0] ? path : "";
    post([this, file, callback] { async_startRecordMp4(file, callback); });
    RTC_LOG(LS_INFO) << kEngine << "startRecordMp4 finished";
}
void YaloMediaEngineImpl::stopRecordMp4(RecordStopCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "stopRecordMp4";
    post([this, callback] { async_stopWithCallback(callback); });
    RTC_LOG(LS_INFO) << kEngine << "stopRecordMp4 finished";
}
void YaloMediaEngineImpl::pauseRecordMp4(ResultCallback callback) {
    RTC_LOG(LS_INFO) << kEngine << "pauseRecordMp4";
    post([this, callback] { async_pauseRecordMp4(callback); });
    RTC_LOG(LS_INFO) << kEngine << "pauseRecordMp4 finished";
}
void YaloMediaEngineImpl::continueRecordMp4(ResultCallback callback) {
    post([this, callback] { async_continueRecordMp4(callback); });
    RTC_LOG(LS_INFO) << kEngine << "continueRecordMp4 finished";
}

// ---- the exported getter ----

IYaloMediaEngine* getYaloMediaEngine() { return YaloMediaEngineImpl::getInstance(); }

}  // namespace yalo
