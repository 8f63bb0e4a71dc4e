// The Kamo publisher: joins the Kamo room, offers opus and VP8 (with RTX),
// applies the server's answer and sends the engine's captured media over one
// UDP path with STUN checks. The RTP side is WebRTC's send pipeline: an
// RTP/RTCP module per medium, a pacer, a packet router, a send-side
// congestion controller and call statistics on the "PushStream" process
// thread. Video leaves as VP8, audio as opus interleaved behind it; the
// encoder's rate follows the controller's estimate.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRTC.h"
#include "YaloMediaCodec.h"
#include "api/call/transport.h"
#include "modules/congestion_controller/include/send_side_congestion_controller.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "pushstream/PushSendPath.h"
#include "transport/ITransportEvent.h"

class IceConnectionAsync;
class IYaloAudioRecordSource;

namespace webrtc {
class AudioProcessing;
class CallStats;
class Clock;
class PacedSender;
class PacketRouter;
class ProcessThread;
class RtpHeaderParser;
class RtpRtcp;
}  // namespace webrtc

namespace yrtc {

class YaloRtcPushStreamKamo;

// Transport sequence numbers and the rate log of the audio module.
class AudioRtpRtcpProxyKamo : public RtpRtcpProxy {
public:
    AudioRtpRtcpProxyKamo();
};

// The same for the video module.
class VideoRtpRtcpProxyKamo : public RtpRtcpProxy {
public:
    VideoRtpRtcpProxyKamo();
};

class VideoCallStatsObserverKamo : public webrtc::CallStatsObserver {
public:
    explicit VideoCallStatsObserverKamo(YaloRtcPushStreamKamo* owner) : owner_(owner) {}
    void OnRttUpdate(int64_t avgRttMs, int64_t maxRttMs) override;

private:
    YaloRtcPushStreamKamo* const owner_;
};

class YaloRtcPushStreamKamo : public yalo::VideoEncoderCallback,
                              public yalo::AudioEncoderCallback,
                              public ITransportEvent,
                              public webrtc::Transport,
                              public webrtc::NetworkChangedObserver,
                              public webrtc::RtcpIntraFrameObserver {
public:
    static constexpr int kMinBitrateKbps = 480;
    static constexpr int kMaxBitrateBps = 2000000;
    static constexpr size_t kVp8BufferSize = 8294400;
    static constexpr size_t kVideoBufferSize = 6220800;
    static constexpr size_t kMaxAudioPacket = 192000;
    // Queued opus packets waiting for a video frame: 5 s of 10 ms packets.
    static constexpr size_t kMaxQueuedAudio = 500;
    static constexpr int kRateWindowMs = 50;
    // publishKamo waits this much longer than the transport's silence limit
    // for the transport's first event.
    static constexpr int kConnectWaitMarginMs = 3000;

    // clock: the time base of capture, rates and statistics (the real-time
    // clock when null).
    YaloRtcPushStreamKamo(webrtc::AudioProcessing* apm, bool roiFeature, webrtc::Clock* clock = nullptr);
    ~YaloRtcPushStreamKamo() override;
    YaloRtcPushStreamKamo(const YaloRtcPushStreamKamo&) = delete;
    YaloRtcPushStreamKamo& operator=(const YaloRtcPushStreamKamo&) = delete;

    bool initSendModules();
    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs);
    void publishKamo(int convert2Rtmp);
    virtual bool SetRemoteSDP(const std::string& answer);
    std::string getRtcKamoHost();
    void unpublishKamo();
    void resetCongestionControl();

    // Encoder callbacks.
    void onEncodedVideoVP8(int keyFrame, int reserved, uint32_t timestamp) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;
    // Transport events.
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;
    // webrtc::Transport.
    bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;
    // Congestion controller and intra-frame requests.
    void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs,
                          int64_t probingIntervalMs) override;
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
    void OnReceivedSLI(uint32_t, uint8_t) override {}
    void OnReceivedRPSI(uint32_t, uint64_t) override {}
    void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

    void onRttUpdate(int64_t avgRttMs);

    // The wall clock of the dump file names (UTC ms; tests inject one).
    void setWallClock(std::function<int64_t()> utcMs);
    // Name of a dump file for a record prefix and a UTC time.
    static std::string dumpFileName(const std::string& prefix, int64_t utcMs, bool video);

    uint32_t audioSsrc() const { return audioSsrc_; }
    uint32_t videoSsrc() const { return videoSsrc_; }
    uint32_t videoRtxSsrc() const { return rtxSsrc_; }
    int encoderTargetKbps() const { return encoderTargetKbps_.load(); }
    int captureIntervalMs() const { return captureIntervalMs_.load(); }
    webrtc::PacedSender* pacer() const { return pacer_.get(); }
    webrtc::webrtc_cc::SendSideCongestionController* congestionController() const { return controller_.get(); }
    size_t queuedAudioPackets();
    // Counters over the publisher's life (tests).
    int framesEncodedTotal() const { return framesSentTotal_.load(); }
    int framesDroppedTotal() const { return framesDroppedTotal_.load(); }

    // For tests that drive the media path without encoders: hands an
    // encoder the publisher uses for rate changes and key-frame requests.
    void setVideoEncoderForTesting(yalo::IYaloVideoEncoder* encoder);
    // One video frame from the capture path (what the capture thread does
    // with each frame the source hands out); false when it was dropped or
    // held back.
    bool captureVideoFrame(yalo::VideoFrame* frame, uint32_t timestamp);
    void setFirstAudioTimestampForTesting(uint32_t timestamp) { firstAudioTs_ = timestamp; }

private:
    void report(int code, const std::string& message);
    void audioCaptureLoop();
    void videoCaptureLoop();
    void statisticsLoop();
    void sendQueuedAudio(uint32_t videoTimestamp);
    void measureVideoRate(size_t length);
    void clearAudioPktBuffer();
    void dump(bool video, uint32_t timestamp, uint8_t payloadType, const uint8_t* data, size_t length);
    void clearStatistics();
    bool transportConnected();
    int64_t nowMs() const;

    webrtc::Clock* clock_;
    std::shared_ptr<RoomConfig> config_;
    webrtc::AudioProcessing* apm_;
    const bool roiFeature_;
    std::string uid_;
    bool lite_;

    uint8_t audioPt_ = 111, videoPt_ = 100, rtxPt_ = 99;
    uint32_t audioSsrc_ = 10000, videoSsrc_ = 20000, rtxSsrc_ = 30000;

    // Send pipeline.
    std::unique_ptr<webrtc::ProcessThread> processThread_;
    std::unique_ptr<webrtc::CallStats> callStats_;
    std::unique_ptr<webrtc::RtpHeaderParser> rtpParser_;
    std::unique_ptr<VideoCallStatsObserverKamo> callStatsObserver_;
    std::unique_ptr<webrtc::PacketRouter> router_;
    std::unique_ptr<webrtc::PacedSender> pacer_;
    std::unique_ptr<webrtc::webrtc_cc::SendSideCongestionController> controller_;
    std::unique_ptr<AudioRtpRtcpProxyKamo> audioProxy_;
    std::unique_ptr<VideoRtpRtcpProxyKamo> videoProxy_;
    std::unique_ptr<webrtc::RtpRtcp> audioModule_;
    std::unique_ptr<webrtc::RtpRtcp> videoModule_;
    std::vector<uint8_t> vp8Buffer_;
    bool pipelineRunning_ = false;

    // Transport: the pointer is guarded by transportMutex_, which is held
    // only to read or change it and around a send, never across a call into
    // the modules, the encoders or a thread start.
    std::mutex transportMutex_;
    IceConnectionAsync* iceTransport_ = nullptr;
    std::string serverHost_;
    std::mutex connectMutex_;
    std::condition_variable connectCv_;
    int connectSignals_ = 0;
    bool connected_ = false;
    bool encoderFailed_ = false;

    // Encoders and capture threads: started by onConnected, stopped by
    // unpublishKamo, both under mediaMutex_.
    std::mutex mediaMutex_;
    bool unpublished_ = false;
    std::mutex encoderMutex_;  // guards the pointer for the controller's calls
    yalo::IYaloVideoEncoder* videoEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* audioEncoder_ = nullptr;
    bool ownsVideoEncoder_ = true;
    IYaloAudioRecordSource* audioCapture_ = nullptr;
    std::vector<uint8_t> videoBuf_;
    std::atomic<bool> audioRunning_{false}, videoRunning_{false}, statsRunning_{false};
    std::thread audioThread_, videoThread_, statsThread_;

    // Audio waiting for the next video frame.
    QueuedAudio audioQueue_{kMaxQueuedAudio, kMaxAudioPacket};

    // Rates.
    std::atomic<int> encoderTargetKbps_{400};
    RateWindow audioRate_{kRateWindowMs}, videoRate_{kRateWindowMs};
    std::mutex rateMutex_;
    PacingRates pacing_{kRateWindowMs};
    std::atomic<int> captureIntervalMs_{50};
    std::atomic<int> frameWidth_{1280}, frameHeight_{720};
    uint16_t pictureId_ = 0;  // codec thread only
    std::atomic<uint32_t> firstAudioTs_{0};
    FrameDropPacer dropPacer_;  // video capture thread only

    // Statistics.
    std::mutex statsMutex_;
    IStreamStatisticsObserver* observer_ = nullptr;
    int statsIntervalMs_ = 3000;
    std::atomic<int> videoBytes_{0}, audioBytes_{0}, videoFrames_{0}, videoCaptured_{0}, videoFramesSecond_{0},
        audioPackets_{0}, audioCaptured_{0};
    std::atomic<int64_t> avgRttMs_{100};
    std::atomic<int> audioLevel_{127};
    std::atomic<int> framesSentTotal_{0}, framesDroppedTotal_{0};
    std::atomic<int64_t> lastVideoLogMs_{-1}, lastAudioLogMs_{-1};

    // Dumps.
    std::mutex dumpMutex_;
    std::function<int64_t()> wallClock_;
    FILE* videoDump_ = nullptr;
    FILE* audioDump_ = nullptr;
};

}  // namespace yrtc
