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

class YaloRtcPushStreamKamo : public SendPipelinePublisher,
                              public yalo::VideoEncoderCallback,
                              public ITransportEvent,
                              public webrtc::NetworkChangedObserver,
                              public webrtc::RtcpIntraFrameObserver {
public:
    static constexpr int kMinBitrateKbps = 480;
    static constexpr size_t kVp8BufferSize = 8294400;
    // Queued opus packets waiting for a video frame: 5 s of 10 ms packets.
    static constexpr size_t kMaxQueuedAudio = 500;
    static constexpr int kRateWindowMs = 50;

    // clock: the time base of capture, rates and statistics (the real-time
    // clock when null).
    YaloRtcPushStreamKamo(webrtc::AudioProcessing* apm, bool roiFeature, webrtc::Clock* clock = nullptr);
    ~YaloRtcPushStreamKamo() override;
    YaloRtcPushStreamKamo(const YaloRtcPushStreamKamo&) = delete;
    YaloRtcPushStreamKamo& operator=(const YaloRtcPushStreamKamo&) = delete;

    bool initSendModules();
    void publishKamo(int convert2Rtmp);
    virtual bool SetRemoteSDP(const std::string& answer);
    std::string getRtcKamoHost();
    void unpublishKamo();
    void resetCongestionControl();

    // Encoder callbacks.
    void onEncodedVideoVP8(int keyFrame, int reserved, uint32_t timestamp) override;
    // Transport events.
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;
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
    // Counters over the publisher's life (tests).
    int framesEncodedTotal() const { return framesSentTotal_.load(); }
    int framesDroppedTotal() const { return framesDroppedTotal_.load(); }

    // One video frame from the capture path (what the capture thread does
    // with each frame the source hands out); false when it was dropped or
    // held back.
    bool captureVideoFrame(yalo::VideoFrame* frame, uint32_t timestamp);
    void setFirstAudioTimestampForTesting(uint32_t timestamp) { firstAudioTs_ = timestamp; }

private:
    void report(int code, const std::string& message);
    void audioCaptureLoop() override;
    void videoCaptureLoop() override;
    void statisticsLoop();
    void sendQueuedAudio(uint32_t videoTimestamp);
    void measureVideoRate(size_t length);
    void clearAudioPktBuffer();
    void dump(bool video, uint32_t timestamp, uint8_t payloadType, const uint8_t* data, size_t length);
    void clearStatistics();
    bool transportConnected();

    webrtc::AudioProcessing* apm_;
    const bool roiFeature_;

    uint8_t audioPt_ = 111, videoPt_ = 100, rtxPt_ = 99;
    uint32_t audioSsrc_ = 10000, videoSsrc_ = 20000, rtxSsrc_ = 30000;

    std::unique_ptr<webrtc::RtpHeaderParser> rtpParser_;
    std::vector<uint8_t> vp8Buffer_;

    // Connect state: the path's host and the transport's first event.
    std::string serverHost_;
    std::mutex connectMutex_;
    std::condition_variable connectCv_;
    int connectSignals_ = 0;
    bool connected_ = false;
    bool encoderFailed_ = false;

    // The capture threads and encoders are started by onConnected and
    // stopped by unpublishKamo, both under mediaMutex_.
    std::mutex mediaMutex_;
    bool unpublished_ = false;

    // Rates.
    std::atomic<int> encoderTargetKbps_{400};
    std::atomic<int> captureIntervalMs_{50};
    std::atomic<int> frameWidth_{1280}, frameHeight_{720};
    uint16_t pictureId_ = 0;  // codec thread only
    std::atomic<uint32_t> firstAudioTs_{0};
    FrameDropPacer dropPacer_;  // video capture thread only

    // Statistics.
    std::atomic<int> videoBytes_{0}, audioBytes_{0}, videoFrames_{0}, videoCaptured_{0}, videoFramesSecond_{0},
        audioPackets_{0}, audioCaptured_{0};
    std::atomic<int64_t> avgRttMs_{100};
    std::atomic<int> audioLevel_{127};
    std::atomic<int> framesDroppedTotal_{0};

    // Dumps.
    std::mutex dumpMutex_;
    std::function<int64_t()> wallClock_;
    FILE* videoDump_ = nullptr;
    FILE* audioDump_ = nullptr;
};

}  // namespace yrtc
