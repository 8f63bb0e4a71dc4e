// Video talks and link-mics on the work thread: the remote user's stream is
// played into a window while the cloud recorder records the pair, and the
// own published RTC stream switches to forwarding while the talk lasts.
// Every step is reported as a link-mic event.
#include <chrono>
#include <thread>

#include "DotPoint.h"
#include "IYaloAVEngine.h"
#include "MediaInfoReceiver.h"
#include "UpLoadLog.h"
#include "YRtcExtVideoSource.h"
#include "YaloMediaEngineImpl.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "media_shared/picture/preview_frames.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace yalo {

namespace {

const char kMicBegin[] = "recordmicbegin";
const char kMicEnd[] = "recordmicend";
const int kMicEndAttempts = 3;
const int kTalkWatchSeconds = 15;
const int kTalkEndPauseMs = 1000;
const int kTalkAccept = 3;
const int kTalkEnd = 5;

bool rtcRoom() {
    const int mode = engineRoomConfig().roomMode;
    return mode == RTC || mode == RTC_RTMP;
}

DotStruct talkDot(const std::string& sessId, int action, uint64_t start) {
    DotStruct dot;
    dot.linkMicId = sessId;
    dot.linkMicAction = action;
    dot.linkMicStartTime = start;
    return dot;
}

// The report of a talk step; a failure carries its reason.
void reportTalk(uint64_t start, int code, const DotStruct& dot, const std::string& text = std::string()) {
    sendDotEvent(DOT_LINK_MIC, start, Utils::getCurrentTimeMs(), code, dot, text);
}

}  // namespace

int YaloMediaEngineImpl::endTalkRecording(const std::string& uId, int attempts) {
    int outcome = -1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (recordRequest(true, false, uId, kMicEnd, &outcome)) return 0;
        RTC_LOG(LS_INFO) << "recordmicend failed, uId: " << uId << ", attempts: " << attempt;
    }
    return outcome != 0 ? outcome : -1;
}

// ---- the remote side ----

void YaloMediaEngineImpl::async_startVideoTalk(std::string remoteUserId, void* canvas) {
    RTC_LOG(LS_INFO) << "[startVideoTalk] work thread";
    {
        SubscribeStatus record(remoteUserId);
        record.canvas = canvas;
        record.streamMode = LIVE;
        record.streamRole = AUDIENCE;
        record.startTime = engineClockMs();
        std::lock_guard<std::mutex> lock(uidInfoMutex);
        m_uid_info_maps[remoteUserId] = record;
    }
    if (!rtcRoom()) return;
    RTC_LOG(LS_INFO) << "[startVideoTalk] work thread rtc";
    if (!recordRequest(true, false, remoteUserId, kMicBegin)) {
        RTC_LOG(LS_INFO) << "[startVideoTalk] recordmicbegin failed, remoteUserId: " << remoteUserId;
        AppData::getInstance()->onSubscribeResult(-6001, "recordproxy failed", remoteUserId);
        return;
    }
    if (rtcProviderInUse() || m_userRole.load() == HOST) {
        RTC_LOG(LS_INFO) << "[startVideoTalk] start yrtc VideoTalk:stream_mode:" << 0;
        retrySubscribeRtc(remoteUserId, canvas, LIVE, false, 0, 1, nullptr);
    } else if (nativeSspCoName() == "zego") {
        RTC_LOG(LS_INFO) << "[startVideoTalk] start zego VideoTalk:stream_mode:" << 0;
        startZegoPlay(remoteUserId, canvas, LIVE, true);
        subscribeZegoProcess(remoteUserId, kTalkWatchSeconds);
        RTC_LOG(LS_INFO) << "[startVideoTalk] start subscribeZegoProcess finished";
    }
}

void YaloMediaEngineImpl::async_startVideoTalkSsp(std::string remoteUserId, StreamResultCallback callback) {
    RTC_LOG(LS_INFO) << "[startVideoTalkSsp] work thread";
    if (!rtcRoom()) return;
    if (!recordRequest(true, false, remoteUserId, kMicBegin)) {
        RTC_LOG(LS_INFO) << "[startVideoTalkSsp] recordmicbegin failed, remoteUserId: " << remoteUserId;
        if (callback) callback(-1, " recordmicbegin failed", remoteUserId);
        return;
    }
    if (callback) callback(0, " recordmicbegin success", remoteUserId);
}

void YaloMediaEngineImpl::async_stopVideoTalk(std::string remoteUserId, uint64_t callTimeMs, DotStruct dot) {
    RTC_LOG(LS_INFO) << "async stopVideoTalk, uId = " << remoteUserId;
    int code = 0;
    if (rtcRoom()) {
        if (rtcProviderInUse()) {
            RTC_LOG(LS_INFO) << "unsubscribeStream use yalortc,uId:" << remoteUserId;
            stopVideoTalkTask(remoteUserId);
            if (zegoInitialized.load()) {
                RTC_LOG(LS_INFO) << "unsubscribeStream yalortc ,use zego,uId:" << remoteUserId;
                stopZegoPlay(remoteUserId);
            }
        } else if (nativeSspCoName() == "zego") {
            RTC_LOG(LS_INFO) << "unsubscribeStream use zego, uId:" << remoteUserId;
            stopZegoPlay(remoteUserId);
            stopVideoTalkTask(remoteUserId, true);
        }
        code = endTalkRecording(remoteUserId, kMicEndAttempts);
    }
    reportTalk(callTimeMs, code, dot, code == 0 ? "" : kMicEnd);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopVideoTalk before finished";
    std::this_thread::sleep_for(std::chrono::milliseconds(engineDelayMs(kTalkEndPauseMs)));
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopVideoTalk finished";
}

void YaloMediaEngineImpl::async_stopVideoTalkWithoutUnSubscribe(std::string remoteUserId, uint64_t callTimeMs,
                                                                DotStruct dot) {
    RTC_LOG(LS_INFO) << "async stopVideoTalkWithoutUnSubscribe, uId = " << remoteUserId;
    // A recording that could not be stopped is reported with the refusal.
    const int code = rtcRoom() ? endTalkRecording(remoteUserId, kMicEndAttempts) : 0;
    reportTalk(callTimeMs, code, dot, code == 0 ? "" : kMicEnd);
    RTC_LOG(LS_INFO) << "async YaloMediaEngineImpl::stopVideoTalkWithoutUnSubscribe finished";
}

// ---- the own published stream ----

void YaloMediaEngineImpl::async_acceptVideoTalk(std::string sessId, ResultCallback callback) {
    RTC_LOG(LS_INFO) << "publish rtc_w";
    const uint64_t start = Utils::getCurrentTimeMs();
    const DotStruct dot = talkDot(sessId, kTalkAccept, start);
    int code = 0;
    if (!rtcRoom()) {
        RTC_LOG(LS_ERROR) << "mode is not rtc";
        code = -6004;
        if (callback) callback(code, "mode is not rtc");
    } else if (rtcProviderInUse()) {
        if (!isPublishing.load()) {
            RTC_LOG(LS_INFO) << "publish is false";
            code = -6003;
            if (callback) callback(code, "not publish");
        } else if (auto source = rtcSource()) {
            // The stack answers on its own thread; the reduced audio buffer
            // follows its answer.
            source->updateRtcStream(1, [this, callback, start, dot](int result, std::string msg) {
                RTC_LOG(LS_INFO) << "updateRtcStream finished, code: " << result << " ,msg: " << msg;
                if (callback) callback(result, msg);
                if (auto current = rtcSource()) {
                    RTC_LOG(LS_INFO) << "enterDissMode, decrease buffer";
                    current->setAudioBufferMode(1);
                }
                reportTalk(start, result, dot);
            });
        }
    } else if (nativeSspCoName() == "zego") {
        RTC_LOG(LS_INFO) << "mode is zego";
        if (callback) callback(0, "mode is zego");
    }
    reportTalk(start, code, dot);
}

void YaloMediaEngineImpl::async_endVideoTalk(std::string sessId) {
    RTC_LOG(LS_INFO) << "endVideoTalk ,sessId: " << sessId;
    const uint64_t start = Utils::getCurrentTimeMs();
    const DotStruct dot = talkDot(sessId, kTalkEnd, start);
    if (!rtcRoom() || !rtcProviderInUse()) return;
    if (!isPublishing.load()) {
        RTC_LOG(LS_INFO) << "publish is false";
        reportTalk(start, 0, dot);
        return;
    }
    if (auto source = rtcSource()) {
        source->updateRtcStream(0, [this, start, dot](int code, std::string msg) {
            onEndVideoTalkResult(start, dot, code, msg);
        });
        RTC_LOG(LS_INFO) << "quit enterDissMode";
        source->setAudioBufferMode(0);
    }
}

void YaloMediaEngineImpl::onEndVideoTalkResult(uint64_t startMs, DotStruct dot, int code, std::string msg) {
    RTC_LOG(LS_INFO) << "endVideoTalk finished, code: " << code << " ,msg: " << msg;
    reportTalk(startMs, code, dot);
}

// ---- link-mic recording ----

void YaloMediaEngineImpl::async_startLinkMic(std::string uId, StreamResultCallback callback) {
    const bool begun = recordRequest(true, false, uId, kMicBegin);
    if (!callback) return;
    if (begun) callback(0, "startLinkmic success", uId);
    else callback(-6001, "startLinkmic failed", uId);
}

void YaloMediaEngineImpl::async_stopLinkMic(std::string uId) { recordRequest(true, false, uId, kMicEnd); }

// ---- the vendor link-mic's release ----

int YaloMediaEngineImpl::unPublishZegoLianmai() {
    AppData::getInstance()->setReleaseCallback(nullptr);
    RTC_LOG(LS_INFO) << "YaloMediaEngineImpl::unPublishZegoLianmai release sdk in work thread";
    const uint64_t start = Utils::getCurrentTimeMs();
    firstFrameReceived = false;
    ZegoWrapper::loggedIn = false;
    const int role = m_userRole.load();
    const std::string coName = nativeSspCoName();
    if (rtcRoom()) {
        RTC_LOG(LS_INFO) << "unPublishZegoLianmai request ssp unpublish, sspName: " << coName;
        RtcServerRequest request;
        request.streamName = sdkRoomText + "_" + std::to_string(sdkUserId.load());
        request.kind = 2;
        request.ssp = coName;
        request.retweet = role != HOST;
        if (Utils::requestRtcServer(request)) RTC_LOG(LS_INFO) << "unPublishZegoLianmai request publish ssp success";
        RTC_LOG(LS_INFO) << "unPublishZegoLianmai release yrtc sdk";
        if (coName == "zego") {
            RTC_LOG(LS_INFO) << "unPublishZegoLianmai release zeog sdk";
            zegoStarted = false;
            ZegoWrapper::releaseZego();
        }
    }
    RTC_LOG(LS_INFO) << "unPublishZegoLianmai stop mediainfo thread";
    if (role == HOST) mediaInfoSender.stop();
    if (mediaInfoReceiver) mediaInfoReceiver->stop();
    RTC_LOG(LS_INFO) << "unPublishZegoLianmai stop mediainfo thread finished";
    if (bSupportObs.load() && role == HOST) {
        if (IYaloAVEngine* avEngine = currentAvEngine()) {
            RTC_LOG(LS_INFO) << "unPublishZegoLianmai GetIYaloAVEngine SetSpeakerMonitor false";
            avEngine->SetSpeakerMonitor(false, 1.0f);
            RTC_LOG(LS_INFO) << "unPublishZegoLianmai GetIYaloAVEngine SetSpeakerMonitor false finished";
        }
    }
    sendDotEvent(DOT_RELEASE, start, Utils::getCurrentTimeMs(), 0, releaseDot(), "");
    const int released = DotPoint::getInstance()->release();
    if (sdkUploadLogs.load()) {
        UpLoadLog::getInstance()->uploadLog(sdkLogFolder, true);
        UpLoadLog::getInstance()->stop();
    }
    return released;
}

}  // namespace yalo
