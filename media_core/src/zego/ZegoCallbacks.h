// The live-room SDK's notifications, turned into what the media core
// understands: engine results and statistics for AppData, room-state and
// kick-out events for the room's event handler, play-state events for the
// live player, connection events for the engine's listener, and in-band side
// information for the side-information receiver. Every notification runs on
// a thread of the SDK.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zego/zego_liveroom.h"

class MediaInfoReceiver;

namespace ZegoWrapper {

// The user part of a live-room stream id (after its first "_"; the whole id
// when it has none).
std::string userIdOfStream(const std::string& streamId);

class ZegoRoomCallback : public ZEGO::LIVEROOM::IRoomCallback {
public:
    void OnInitSDK(int error) override;
    void OnLoginRoom(int errorCode, const char* roomId, const ZEGO::COMMON::ZegoStreamInfo* streams,
                     unsigned int streamCount) override;
    void OnLogoutRoom(int errorCode, const char* roomId) override;
    void OnKickOut(int reason, const char* roomId) override;
    void OnDisconnect(int errorCode, const char* roomId) override;
    void OnReconnect(int errorCode, const char* roomId) override;
    void OnTempBroken(int errorCode, const char* roomId) override;
    void OnStreamUpdated(ZEGO::LIVEROOM::ZegoStreamUpdateType type, ZEGO::COMMON::ZegoStreamInfo* streams,
                         unsigned int streamCount, const char* roomId) override;
    void OnStreamExtraInfoUpdated(ZEGO::COMMON::ZegoStreamInfo* streams, unsigned int streamCount,
                                  const char* roomId) override;
    void OnCustomCommand(int errorCode, int requestSeq, const char* roomId) override;
    void OnRecvCustomCommand(const char* userId, const char* userName, const char* content,
                             const char* roomId) override;
};

class ZegoPublisherCallback : public ZEGO::LIVEROOM::ILivePublisherCallback {
public:
    void OnPublishStateUpdate(int stateCode, const char* streamId,
                              const ZEGO::COMMON::ZegoPublishingStreamInfo& info) override;
    void OnPublishQualityUpdate(const char* streamId, ZEGO::LIVEROOM::ZegoPublishQuality quality) override;
    void OnCaptureVideoSizeChanged(int index, int width, int height) override;
    void OnCaptureVideoSizeChanged(int width, int height) override;
    void OnCaptureVideoFirstFrame(int index) override;
    void OnCaptureVideoFirstFrame() override;
    void OnAuxCallback(unsigned char* data, int* dataLen, int* sampleRate, int* channels) override;
};

class ZegoPlayCallback : public ZEGO::LIVEROOM::ILivePlayerCallback {
public:
    void OnPlayStateUpdate(int stateCode, const char* streamId) override;
    void OnPlayQualityUpdate(const char* streamId, ZEGO::LIVEROOM::ZegoPlayQuality quality) override;
    void OnRenderRemoteVideoFirstFrame(const char* streamId) override;
    void OnVideoSizeChanged(const char*, int, int) override {}

    // A playing stream's success report, 150 ms after |startMs| (the
    // notification's time), on its own detached thread. It touches only
    // process-lifetime objects.
    static void checkFirstData(std::string userId, uint64_t playGeneration, int64_t startMs);

    // Milliseconds of a monotonic clock (tests drive it); nullptr restores
    // the steady clock.
    using Clock = std::function<int64_t()>;
    static void setClockForTesting(Clock clock);
    // checkFirstData threads still running.
    static int pendingChecks();
};

class ZegoSoundCallback : public ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback {
public:
    void OnSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* infos, unsigned int count) override;
    void OnCaptureSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo*) override {}

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<float>> levels_;
};

class ZegoRecordCallBack : public ZEGO::MEDIA_RECORDER::IZegoMediaRecordCallback {
public:
    void OnMediaRecord(int errCode, ZEGO::MEDIA_RECORDER::ZegoMediaRecordChannelIndex channelIndex,
                       const char* storagePath) override;
    void OnRecordStatusUpdate(ZEGO::MEDIA_RECORDER::ZegoMediaRecordChannelIndex channelIndex, const char* storagePath,
                              unsigned int duration, unsigned int fileSize) override;
};

// Side information received on a played stream: behind a big-endian type
// word, 1001 for the side-information channel.
class MyMediaInfoCallback : public ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback {
public:
    explicit MyMediaInfoCallback(MediaInfoReceiver* receiver) : receiver_(receiver) {}
    void OnRecvMediaSideInfo(const char* streamId, const unsigned char* buf, int dataLen) override;

private:
    MediaInfoReceiver* receiver_;
};

}  // namespace ZegoWrapper
