#include "ZegoCallbacks.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "MediaInfoReceiver.h"
#include "ZegoWrapper.h"
#include "engine_app_data.h"
#include "engine_room_config.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"

namespace ZegoWrapper {

namespace {

constexpr int kZegoBackend = 1;
constexpr int64_t kFirstDataWaitMs = 150;
constexpr int kFirstDataStepMs = 10;
constexpr size_t kSoundLevelBatch = 10;
constexpr size_t kStreamIdMax = 512;
constexpr uint32_t kSideInfoType = 1001;

const char* text(const char* s) { return s ? s : ""; }

// A rate or count of the SDK's records, truncated to an integer; values out
// of range saturate and NaN gives 0.
int32_t toInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// State of the play-success checks. It lives as long as the process (never
// freed), because a detached check thread may still run at exit.
struct PlayChecks {
    std::mutex mutex;
    ZegoPlayCallback::Clock clock;
    // Per user: the number of the latest play-state notification; a check
    // reports only when no later notification came for its user.
    std::map<std::string, uint64_t> generation;
    uint64_t next = 0;
    std::atomic<int> running{0};
};
PlayChecks& playChecks() {
    static PlayChecks* checks = new PlayChecks();
    return *checks;
}

int64_t nowMs() {
    ZegoPlayCallback::Clock clock;
    {
        std::lock_guard<std::mutex> lock(playChecks().mutex);
        clock = playChecks().clock;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t notePlayState(const std::string& userId) {
    std::lock_guard<std::mutex> lock(playChecks().mutex);
    const uint64_t g = ++playChecks().next;
    playChecks().generation[userId] = g;
    return g;
}

bool isLatestPlayState(const std::string& userId, uint64_t g) {
    std::lock_guard<std::mutex> lock(playChecks().mutex);
    auto it = playChecks().generation.find(userId);
    return it != playChecks().generation.end() && it->second == g;
}

// The engine's listener for the room's connection events, when set.
void notifyConnection(int code, const char* event, const char* roomId) {
    AppData::RoomStateCallback listener = AppData::getInstance()->getRoomStateCallback();
    if (listener) listener(code, event, text(roomId));
}

void roomStateChange(int state, bool rtcOnly) {
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    if (!config.eventHandler) return;
    if (rtcOnly && config.roomMode != yalo::RTC) return;
    config.eventHandler->onRoomStateChange(state);
}

}  // namespace

std::string userIdOfStream(const std::string& streamId) {
    const size_t pos = streamId.find('_');
    return pos == std::string::npos ? streamId : streamId.substr(pos + 1);
}

// ---- room ----

void ZegoRoomCallback::OnInitSDK(int error) {
    RTC_LOG(LS_INFO) << "ZegoRoomCallback::OnInitSDK,ret:" << error;
    if (error != 0) AppData::getInstance()->onInitSdkResult(error, "init sdk fail");
}

void ZegoRoomCallback::OnLoginRoom(int errorCode, const char* roomId, const ZEGO::COMMON::ZegoStreamInfo*,
                                   unsigned int streamCount) {
    RTC_LOG(LS_INFO) << "ZegoRoomCallback::OnLoginRoom,errorCode:" << errorCode << ",roomId:" << text(roomId)
                     << ",streamCount:" << streamCount;
    if (errorCode == 0) {
        loggedIn = true;
        AppData::getInstance()->onInitSdkResult(0, "success");
    } else {
        AppData::getInstance()->onInitSdkResult(errorCode, "init sdk fail");
    }
}

void ZegoRoomCallback::OnLogoutRoom(int errorCode, const char* roomId) {
    RTC_LOG(LS_INFO) << "zego on logout room\xEF\xBC\x8C" "errorCode:" << errorCode << ",roomId:" << text(roomId);
}

void ZegoRoomCallback::OnKickOut(int reason, const char* roomId) {
    RTC_LOG(LS_INFO) << "zego onkickout,reason:" << reason << ",roomId:" << text(roomId);
    yalo::RoomEventHandler* handler = yalo::engineRoomConfig().eventHandler;
    if (handler) handler->onKickOut(reason, text(roomId));
}

void ZegoRoomCallback::OnDisconnect(int errorCode, const char* roomId) {
    RTC_LOG(LS_ERROR) << "zego onDisconnect,errorCode:" << errorCode << ",roomId:" << text(roomId);
    notifyConnection(errorCode, "zegoDisconnect", roomId);
    roomStateChange(2, true);
}

void ZegoRoomCallback::OnReconnect(int errorCode, const char* roomId) {
    RTC_LOG(LS_ERROR) << "zego OnReconnect,errorCode:" << errorCode << ",roomId:" << text(roomId);
    notifyConnection(errorCode, "zegoReconnect", roomId);
    roomStateChange(1, true);
}

void ZegoRoomCallback::OnTempBroken(int errorCode, const char* roomId) {
    RTC_LOG(LS_ERROR) << "zego OnTempBroken,errorCode:" << errorCode << ",roomId:" << text(roomId);
    notifyConnection(errorCode, "zegoTempBroken", roomId);
    roomStateChange(0, false);
}

void ZegoRoomCallback::OnStreamUpdated(ZEGO::LIVEROOM::ZegoStreamUpdateType type, ZEGO::COMMON::ZegoStreamInfo*,
                                       unsigned int streamCount, const char* roomId) {
    RTC_LOG(LS_INFO) << "zego OnStreamUpdated,type:" << int(type) << ",roomId:" << text(roomId)
                     << ",streamCount:" << streamCount;
}

void ZegoRoomCallback::OnStreamExtraInfoUpdated(ZEGO::COMMON::ZegoStreamInfo*, unsigned int streamCount,
                                                const char* roomId) {
    RTC_LOG(LS_INFO) << "zego OnStreamExtraInfoUpdated roomId:" << text(roomId) << ",stream count:" << streamCount;
}

void ZegoRoomCallback::OnCustomCommand(int errorCode, int requestSeq, const char* roomId) {
    RTC_LOG(LS_INFO) << "zego OnCustomCommand roomId:" << text(roomId) << ",errorCode:" << errorCode
                     << ",requestSeq:" << requestSeq;
}

void ZegoRoomCallback::OnRecvCustomCommand(const char* userId, const char* userName, const char* content,
                                           const char* roomId) {
    RTC_LOG(LS_INFO) << "zego OnRecvCustomCommand roomId:" << text(roomId) << ",fromUserId:" << text(userId)
                     << ",fromUserName:" << text(userName) << ",msg:" << text(content);
}

// ---- publish ----

void ZegoPublisherCallback::OnPublishStateUpdate(int stateCode, const char* streamId,
                                                 const ZEGO::COMMON::ZegoPublishingStreamInfo&) {
    RTC_LOG(LS_INFO) << "ZegoPublisherCallback::OnPublishStateUpdate,stateCode:" << stateCode
                     << ",stream id:" << text(streamId);
    AppData::getInstance()->onPublishResult(stateCode, "");
}

void ZegoPublisherCallback::OnPublishQualityUpdate(const char* streamId, ZEGO::LIVEROOM::ZegoPublishQuality q) {
    RTC_LOG(LS_INFO) << "ZegoPublisherCallback::OnPublishQualityUpdate ,streamId:" << text(streamId)
                     << ",publish quality rtt:" << q.rtt << ",lost:" << q.pktLostRate << ",quality:" << q.quality
                     << ",cfps:" << q.vcapFps << ",vencfps:" << q.vencFps << ",fps:" << q.fps
                     << ",acapFps:" << q.afps << ",afps:" << q.afps;
    StreamStatistics record;
    record.pktLost = q.pktLostRate;
    record.audioPktLost = -1;
    record.rtt = q.rtt;
    record.fps = toInt(q.fps);
    record.sendVideoViewFps = toInt(q.vcapFps);
    record.sendVideoMediaFps = toInt(q.vencFps);
    record.audioFps = toInt(q.afps);
    record.sendAudioViewFps = toInt(q.afps);
    record.sendAudioMediaFps = -1;
    record.videoBitrate = toInt(q.kbps);
    record.audioBitrate = toInt(q.akbps);
    // The SDK measures no break rate for a publish; its quality grade is not one.
    record.videoBreakRate = -1;
    record.audioBreakRate = -1;
    record.quality = q.quality;
    record.delay = 0;
    record.audioJitter = -1;
    record.videoJitter = -1;
    record.audioVol = ZEGO::LIVEROOM::GetCaptureSoundLevel();
    AppData::getInstance()->setLocalStatistics(record);
}

void ZegoPublisherCallback::OnCaptureVideoSizeChanged(int index, int width, int height) {
    RTC_LOG(LS_INFO) << "OnCaptureVideoSizeChanged,stream index:" << index << ",width:" << width
                     << ",height:" << height;
}

void ZegoPublisherCallback::OnCaptureVideoSizeChanged(int width, int height) {
    RTC_LOG(LS_INFO) << "OnCaptureVideoSizeChanged,width:" << width << ",height:" << height;
}

void ZegoPublisherCallback::OnCaptureVideoFirstFrame(int index) {
    RTC_LOG(LS_INFO) << "ZegoPublisherCallback::OnCaptureVideoFirstFrame,index:" << index;
}

void ZegoPublisherCallback::OnCaptureVideoFirstFrame() {
    RTC_LOG(LS_INFO) << "ZegoPublisherCallback::OnCaptureVideoFirstFrame";
}

void ZegoPublisherCallback::OnAuxCallback(unsigned char*, int*, int*, int*) {
    RTC_LOG(LS_INFO) << "ZegoPublisherCallback::OnAuxCallback";
}

// ---- play ----

void ZegoPlayCallback::OnPlayStateUpdate(int stateCode, const char* streamId) {
    RTC_LOG(LS_INFO) << "ZegoPlayCallback::OnPlayStateUpdate:" << stateCode << ",streamId:" << text(streamId);
    const std::string userId = userIdOfStream(text(streamId));
    const uint64_t g = notePlayState(userId);
    if (stateCode == 0) {
        playChecks().running++;
        std::thread(&ZegoPlayCallback::checkFirstData, userId, g, nowMs()).detach();
        return;
    }
    StreamStatistics record;
    record.reportEnabled = false;
    AppData::getInstance()->updateStreamState(userId, &record, kZegoBackend);
    RTC_LOG(LS_INFO) << "subscribe failed Callback,uId:" << userId;
    AppData::getInstance()->onSubscribeResult(stateCode, "failed", userId);
    yalo::LivePlayerCallback* player = yalo::engineRoomConfig().livePlayerCallback;
    if (player) {
        player->onPlayStateChange(userId.c_str(), 2);
        RTC_LOG(LS_INFO) << "onPlayStateChange, reconnect, streamId: " << userId;
    }
}

void ZegoPlayCallback::checkFirstData(std::string userId, uint64_t playGeneration, int64_t start) {
    while (nowMs() - start < kFirstDataWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(kFirstDataStepMs));
    // A play that failed before reports its success now; a failure that came
    // after this play started wins.
    if (isLatestPlayState(userId, playGeneration)) {
        RTC_LOG(LS_INFO) << "subscribe success Callback,uId:" << userId;
        AppData::getInstance()->onSubscribeResult(0, "success", userId);
    }
    playChecks().running--;
}

void ZegoPlayCallback::setClockForTesting(Clock clock) {
    std::lock_guard<std::mutex> lock(playChecks().mutex);
    playChecks().clock = std::move(clock);
}

int ZegoPlayCallback::pendingChecks() { return playChecks().running.load(); }

void ZegoPlayCallback::OnPlayQualityUpdate(const char* streamId, ZEGO::LIVEROOM::ZegoPlayQuality q) {
    RTC_LOG(LS_INFO) << "ZegoPlayCallback::OnPlayQualityUpdate,streamId:" << text(streamId)
                     << ",quality:" << q.quality << ",lost:" << q.pktLostRate << ",rtt:" << q.rtt
                     << ",isHardwareVdec:0," << q.width << ",videoBreakRate:" << q.videoBreakRate
                     << ",fps:" << q.fps << ",vdecFps:" << q.vdecFps << ",vdjFps:" << q.vdjFps
                     << ",vrndFps." << q.vrndFps << ",afps:" << q.afps << ",adecFps:" << q.adecFps
                     << ",arndFps:" << q.arndFps << ",akbps:" << q.akbps;
    StreamStatistics record;
    record.reportEnabled = true;
    record.fps = toInt(q.fps);
    record.recvVideoMediaFps = toInt(q.vdecFps);
    record.recvVideoViewFps = toInt(q.vrndFps);
    record.videoBitrate = toInt(q.kbps);
    record.audioBitrate = toInt(q.akbps);
    record.videoBreakRate = q.videoBreakRate;
    record.pktLost = q.pktLostRate;
    record.rtt = q.rtt;
    record.quality = q.quality;
    AppData::getInstance()->updateStreamState(userIdOfStream(text(streamId)), &record, kZegoBackend);
}

void ZegoPlayCallback::OnRenderRemoteVideoFirstFrame(const char* streamId) {
    RTC_LOG(LS_INFO) << "ZegoPlayCallback::OnRenderRemoteVideoFirstFrame, streamId:" << text(streamId);
    if (sdkUserRole.load() == yalo::HOST)
        AppData::getInstance()->onSubscribeResult(0, "RenderRemoteVideoFirstFrame Callback, subscirbe success",
                                                  userIdOfStream(text(streamId)));
}

// ---- sound levels ----

void ZegoSoundCallback::OnSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* infos, unsigned int count) {
    if (!infos) return;
    for (unsigned int i = 0; i < count; ++i) {
        const char* id = text(infos[i].szStreamId);
        std::string streamId(id, strnlen(id, kStreamIdMax));
        std::vector<float> full;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<float>& list = levels_[streamId];
            list.push_back(infos[i].soundLevel);
            if (list.size() < kSoundLevelBatch) continue;
            full.swap(list);
        }
        std::string line = "pull stream id:" + streamId + ", sound level:";
        char buf[64];
        for (float level : full) {
            snprintf(buf, sizeof(buf), "(%f)", double(level));
            line += buf;
        }
        RTC_LOG(LS_INFO) << line;
    }
}

// ---- local recording ----

void ZegoRecordCallBack::OnMediaRecord(int errCode, ZEGO::MEDIA_RECORDER::ZegoMediaRecordChannelIndex,
                                       const char*) {
    static const char* const kErrors[] = {"Start Record success", "Record Error:file path too long",
                                          "Record Error:init failed", "Record Error:open file failed",
                                          "Record Error:write file failed"};
    if (errCode < 0 || errCode > 4) {
        RTC_LOG(LS_INFO) << "OnMediaRecord";
        return;
    }
    RTC_LOG(LS_INFO) << kErrors[errCode];
    if (errCode != 0) ZEGO::MEDIA_RECORDER::StopRecord(ZEGO::MEDIA_RECORDER::ZEGO_MEDIA_RECORD_CHN_MAIN);
}

void ZegoRecordCallBack::OnRecordStatusUpdate(ZEGO::MEDIA_RECORDER::ZegoMediaRecordChannelIndex, const char*,
                                              unsigned int duration, unsigned int fileSize) {
    RTC_LOG(LS_INFO) << "record duration: " << duration << ",fileSize: " << fileSize;
}

// ---- side information ----

void MyMediaInfoCallback::OnRecvMediaSideInfo(const char* streamId, const unsigned char* buf, int dataLen) {
    if (!buf || dataLen <= 4) {
        RTC_LOG(LS_ERROR) << "media side info len is not correctly";
        return;
    }
    const uint32_t type = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
    if (type != kSideInfoType) {
        RTC_LOG(LS_ERROR) << "can not parse this meiainfo type:" << type;
        return;
    }
    if (receiver_) receiver_->onMediaSideInfo(text(streamId), buf + 4, dataLen - 4);
}

}  // namespace ZegoWrapper
