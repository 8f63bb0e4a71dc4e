// The library's entry object: owns the publish stream and the subscribe
// streams, keeps the process-wide identity, configuration and callbacks,
// turns the streams' statistics into reports for the host's listeners and
// forwards the library's log lines to the host.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rtc_base/logging.h"
#include "yrtc/IYRTC.h"

namespace yrtc {
namespace standalone {

// What the entry object calls on a publish stream.
class PushStreamBase {
public:
    virtual ~PushStreamBase() {}
    virtual bool resetCounters() = 0;
    virtual void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) = 0;
    virtual bool publish() = 0;
    virtual void unpublish() = 0;
    virtual void sendMediaSideInfo(const uint8_t* data, int32_t length) = 0;
};

// What the entry object calls on a subscribe stream.
class PullStreamBase {
public:
    virtual ~PullStreamBase() {}
    virtual void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) = 0;
    virtual bool subscribe(const std::string& streamId, int32_t renderHandle) = 0;
    virtual void muteAudio(bool mute) = 0;
    virtual void muteVideo(bool mute) = 0;
    virtual void close() = 0;
};

// The stream kinds the entry object builds (set by the stream parts of the
// library; tests put their own).
struct StreamFactories {
    std::function<std::unique_ptr<PushStreamBase>()> push;
    std::function<std::unique_ptr<PullStreamBase>()> pull;
};
void setStreamFactories(StreamFactories factories);
// Sets only the subscribe stream kind (the subscribe part registers itself).
void setPullStreamFactory(std::function<std::unique_ptr<PullStreamBase>()> pull);

// Receives every log line of the library at info and above and hands it
// to the host's log callback.
class MyLogSink : public rtc::LogSink {
public:
    ~MyLogSink() override {}
    void OnLogMessage(const std::string& line) override;
    void setCallback(LogCallback callback);

private:
    std::mutex mutex_;
    LogCallback callback_;
};

class YRTCImpl : public IYRTC, public IStreamStatisticsObserver {
public:
    YRTCImpl();
    ~YRTCImpl() override;

    void init(std::string appId, std::string token, std::string uid, std::string groupId, int32_t mode,
              std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t reserved) override;
    void release(ResultCallback callback) override;
    void publish(ResultCallback callback) override;
    void unpublish(ResultCallback callback) override;
    void subscribe(std::string streamId, int32_t renderHandle, SubscribeCallback callback) override;
    void unSubscribeStream(std::string streamId) override;
    void muteLocalVideo(bool mute) override;
    void muteLocalAudio(bool mute) override;
    void muteRemoteVideo(std::string streamId, bool mute) override;
    void muteRemoteAudio(std::string streamId, bool mute) override;
    void muteAllRemoteVideo(bool mute) override;
    void muteAllRemoteAudio(bool mute) override;
    bool sendMediaSideInfo(const uint8_t* data, int32_t length, int32_t reserved1, int32_t reserved2) override;
    void setMediaSideInfoCallback(SideInfoCallback callback) override;
    void setRemoteAudioCallback(RemoteAudioCallback callback) override;
    void setRemoteVideoCallback(RemoteVideoCallback callback) override;
    void setStreamDisconnectCallback(SubscribeCallback callback) override;
    void setLocalStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) override;
    void setRemoteStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) override;
    void reserved(int32_t value) override;
    void startPreview(ResultCallback callback) override;
    void stopPreview() override;
    void setLogCallback(LogCallback callback) override;

    void onStreamStatistics(const std::string& streamId, const RtcStreamStats* stats) override;

    // The report a listener receives for one stream record.
    static StatisticsReport makeReport(const RtcStreamStats& stats);

private:
    void stopPushStream();

    MyLogSink* logSink_ = nullptr;
    std::unique_ptr<PushStreamBase> pushStream_;
    std::map<std::string, std::unique_ptr<PullStreamBase>> pullStreams_;
    int32_t localStatisticsIntervalMs_ = 0;
    int32_t remoteStatisticsIntervalMs_ = 0;

    ResultCallback releaseCallback_;
    LogCallback logCallback_;
    std::mutex listenerMutex_;
    StatisticsReportListener localListener_;
    StatisticsReportListener remoteListener_;
};

}  // namespace standalone
}  // namespace yrtc
