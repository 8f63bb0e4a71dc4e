// The media engine's back end for RTMP rooms: publishes the AV engine's
// camera and microphone to one or several RTMP URLs through the RTMP stack,
// plays RTMP and HTTP-FLV streams, and turns the stack's connection events
// and quality reports into the engine's results and statistics. It owns no
// thread; every operation runs on its caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "IYRtmp.h"
#include "IYaloAVEngine.h"
#include "YaloMediaEngineTypes.h"

class PingTest;

namespace yalo {

// One publish target.
struct RtmpPushTarget {
    int32_t width = 1280;  // 0: frames go out at their captured size
    int32_t height = 720;
    char url[512] = {0};
    char streamName[512] = {0};
    int32_t index = 0;          // position in the list; key of its queues
    bool connected = false;
    int32_t encoderSetting = 25;
};

// A captured picture or PCM block shared by the queues of every target.
struct RtmpFrame {
    RtmpFrame() = default;
    ~RtmpFrame();
    RtmpFrame(const RtmpFrame&) = delete;
    RtmpFrame& operator=(const RtmpFrame&) = delete;

    uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int sizes[3] = {0, 0, 0};  // video: the strides; PCM: the byte count in sizes[0]
    int width = 0;
    int height = 0;
    int64_t time = 0;  // ns since the publish's base time
};

// Where the adapter attaches its capture sinks (the AV engine library by default).
struct RtmpCaptureControl {
    std::function<bool(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*)> start;
    std::function<void()> stop;
};

class YRtmpExtVideoSource : public yrtmp::ExtVideoSource,
                            public yrtmp::ExtAudioSource,
                            public yrtmp::IRtmpTransportEvent,
                            public IYaloAudioCaptureEvent,
                            public IYaloVideoCaptureEvent {
public:
    static constexpr size_t kMaxQueuedFrames = 11;
    static constexpr int kQualityIntervalMs = 3000;

    YRtmpExtVideoSource();
    explicit YRtmpExtVideoSource(RtmpCaptureControl capture);
    ~YRtmpExtVideoSource() override;
    YRtmpExtVideoSource(const YRtmpExtVideoSource&) = delete;
    YRtmpExtVideoSource& operator=(const YRtmpExtVideoSource&) = delete;

    void init(RoomConfig config);
    void Publish(std::string streamName, std::string url);
    void PublishRtmps(std::list<RtmpPushTarget> targets);
    bool unPublish();
    bool unPublishNow();
    void SubscribeStream(std::string streamId, std::string url,
                         std::function<void(int, std::string, std::string)> callback);
    void UnScribeStream(std::string streamId);
    void Uninit();
    void sendMediaSideInfo(const unsigned char* data, int length);
    void setMediaSideInfoListener(std::function<void(std::string, const unsigned char*, int)> listener);
    void setStreamDisconnectListener(std::function<void(int, std::string, std::string)> listener);
    void setStateListener(std::function<void(int, std::string, std::string)> listener);

    bool StartAVCapture();
    bool StopAVCapture();

    // The stack's pulls.
    void getVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU, uint8_t* v,
                       int* strideV, bool* hasFrame, int64_t* timestampNs, int index) override;
    int getAudioData(int16_t* buffer, int capacityBytes, int64_t* timestampNs, int index) override;

    // Connection events of the push streams.
    void onRtmpConnected(int index, std::string url) override;
    void onRtmpConnectFail(int index, std::string url) override;
    void onRtmpDisConnected(int index, int code, std::string url) override;

    // The AV engine's capture sinks.
    void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs, int width,
                               int height) override;

    // The render function the stack's players call.
    void onRemoteVideoFrame(const unsigned char** planes, int* strides, std::string userId, int width, int height,
                            int* extra, yrtmp::VideoPixelFormat format);

    // The stack's quality reports as engine statistics.
    static StreamStatistics publishStatistics(const yrtmp::StreamStatistics& s);
    static StreamStatistics playStatistics(const yrtmp::StreamStatistics& s);
    static std::string userOfStream(const std::string& streamId);
    static void OnPublishQualityUpdate(std::string streamId, yrtmp::StreamStatistics s);
    static void OnPlayQualityUpdate(std::string streamId, yrtmp::StreamStatistics s);

    // The first known push host (setting "knownPushHosts") the URL holds, else "".
    static std::string pushHostOf(const std::string& url);
    static std::string publicPingHost();

    // For tests.
    size_t queuedVideo(int index);
    size_t queuedAudio(int index);
    int64_t baseTime() const { return baseTime_.load(); }
    bool capturing() const { return capturing_.load(); }
    std::string rememberedPushHost();

private:
    void onSubscribeResult(int code, std::string msg, std::string streamId,
                           const std::function<void(int, std::string, std::string)>& callback);
    void startPings();

    // What the stack may still call after the adapter is gone (a late
    // subscribe result, a player's picture) reaches it only through this:
    // the destructor clears the owner and waits for a call in progress.
    struct Life {
        std::mutex mu;
        YRtmpExtVideoSource* owner;
    };
    std::shared_ptr<Life> life_;
    RtmpCaptureControl capture_;
    std::map<int, std::list<std::shared_ptr<RtmpFrame>>> videoQueues_;
    std::map<int, std::list<std::shared_ptr<RtmpFrame>>> audioQueues_;
    std::mutex audioMu_, videoMu_;
    std::mutex sizeMu_;
    std::map<std::string, std::pair<int, int>> remoteSizes_;  // last size of each played stream
    std::atomic<bool> capturing_{false};
    std::atomic<bool> connectFailReported_{false};
    std::atomic<bool> disconnectReported_{false};
    std::atomic<bool> successReported_{false};
    std::list<RtmpPushTarget> targets_;
    std::mutex targetMu_;
    std::function<void(int, std::string, std::string)> stateListener_;
    std::string pushHost_;
    std::unique_ptr<PingTest> pushHostPing_;
    std::unique_ptr<PingTest> publicPing_;
    std::atomic<int64_t> baseTime_{0};
};

}  // namespace yalo
