// The plain publisher: finds push servers through discovery (trying the
// listed servers in turn for an offer), answers the server's offer with a
// send-only H.264 SDP and, once the UDP path is up, sends the engine's
// captured media through WebRTC's send pipeline: an RTP/RTCP module per
// medium, a pacer, a packet router, a send-side congestion controller and
// call statistics on the "PushStream" process thread. Encoded audio waits
// in a queue and leaves ahead of each video frame; side information and a
// once-a-second capture-time record travel as SEI units in the video.
#pragma once

#include <stdint.h>

#include <atomic>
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
#include "media_shared/rtc/ori/LogRateLimiter.h"
#include "ori/PublishSteps.h"
#include "media_shared/rtc/ori/PushMediaStats.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "media_shared/ori/SideInfoSei.h"
#include "pushstream/PushSendPath.h"
#include "transport/ITransportEvent.h"

class IceConnectionAsync;
class IYaloAudioRecordSource;

namespace webrtc {
class CallStats;
class Clock;
class PacedSender;
class PacketRouter;
class ProcessThread;
class RtpRtcp;
}  // namespace webrtc

namespace yrtc {

class YaloRtcPushStream;

class AudioRtpRtcpProxy : public RtpRtcpProxy {
public:
    explicit AudioRtpRtcpProxy(std::atomic<int>* bitrateBps);
};

class VideoRtpRtcpProxy : public RtpRtcpProxy {
public:
    explicit VideoRtpRtcpProxy(std::atomic<int>* bitrateBps);
};

// Logs the call statistics' RTT; nothing else reads it.
class VideoCallStatsObserverRtc : public webrtc::CallStatsObserver {
public:
    void OnRttUpdate(int64_t avgRttMs, int64_t maxRttMs) override;
};

class YaloRtcPushStream : public SendPipelinePublisher,
                          public yalo::VideoEncoderCallback,
                          public ITransportEvent,
                          public webrtc::NetworkChangedObserver,
                          public webrtc::ReportBlockObserver {
public:
    using UpdateCallback = std::function<void(int code, std::string message)>;

    static constexpr int kMinBitrateBps = 240000;
    static constexpr size_t kParameterSetSlot = 256;
    // Encoded audio waiting for a video frame (the oldest go beyond it).
    static constexpr size_t kMaxQueuedAudio = 250;
    static constexpr int kRateWindowMs = 500;
    static constexpr int kSlowEncodeMs = 50;
    static constexpr int64_t kCaptureTimeEveryMs = 1000;
    static const uint8_t kCaptureTimeUuid[16];

    // flags: forward in the low byte, the encoder flag in the next.
    // clock: time base of rates, pacing and statistics (real time when null).
    YaloRtcPushStream(int mode, int flags, int encoderValue, webrtc::Clock* clock = nullptr);
    ~YaloRtcPushStream() override;
    YaloRtcPushStream(const YaloRtcPushStream&) = delete;
    YaloRtcPushStream& operator=(const YaloRtcPushStream&) = delete;

    bool initSendModules();
    void publish();
    bool sendMediaSideInfo(const uint8_t* data, int length);
    void updateStream(bool forward, UpdateCallback callback);
    void unpublish();
    void release();

    // Encoder callbacks.
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t timestamp,
                        int keyFrame, int reserved) override;
    // Transport events.
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;
    // Congestion controller and report blocks.
    void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs,
                          int64_t probingIntervalMs) override;
    void OnReceivedReportBlocks(const webrtc::ReportBlockList& blocks) override;

    // One captured video frame as the capture thread handles it; false when
    // it was dropped.
    bool captureVideoFrame(yalo::VideoFrame* frame, uint32_t timestamp);
    // Builds the SEI unit for the next delta frame: the capture-time record
    // when due (captureTimeMs of the frame), else the oldest side
    // information; empty when there is none.
    std::vector<uint8_t> buildSeiNal(int64_t captureTimeMs);
    // The capture-time payload: three big-endian words, escaped.
    static std::vector<uint8_t> captureTimePayload(uint32_t captureMs, uint32_t elapsedMs);
    // The whole capture-time SEI unit (NAL header to trailing bits).
    static std::vector<uint8_t> captureTimeSei(uint32_t captureMs, uint32_t elapsedMs);

    // Inspection and injection for tests.
    uint32_t audioSsrc() const { return audioSsrc_; }
    uint32_t videoSsrc() const { return videoSsrc_; }
    int retryCount() const { return retryCount_; }
    const std::string& serverAddress() const { return serverAddress_; }
    const std::string& sid() const { return sid_; }
    int encoderKbps() const { return encoderKbps_.load(); }
    int rttMs() const { return stats_.rttMs.load(); }
    int captureIntervalMs() const { return frameIntervalMs_.load(); }
    webrtc::RtpRtcp* audioModule() const { return audioModule_.get(); }
    webrtc::RtpRtcp* videoModule() const { return videoModule_.get(); }
    int framesSentTotal() const { return framesSentTotal_.load(); }
    void setFirstAudioCaptureForTesting(int64_t ms) { firstAudioCaptureMs_ = ms; }
    // The rule of the encoder rate from a target and the NACK rate (kbps).
    static int encoderKbpsFor(uint32_t targetBps, uint32_t nackBps, int minKbps, int maxKbps, bool* capped);
    // Where the RTCP routing sent the last datagram (tests): 1 the video
    // module, 2 the audio module (and the video module).
    int lastRtcpRoute() const { return lastRtcpRoute_.load(); }
    // The compact-NTP clock of the report-block RTT (tests).
    void setCompactNtpClock(std::function<uint32_t()> clock) { compactNtp_ = std::move(clock); }

private:
    void report(int code, const std::string& message);
    void audioCaptureLoop() override;
    void videoCaptureLoop() override;
    void statisticsLoop();
    void reportTimeStatistics();
    void sendVideoFrame(const uint8_t* data, int length, int nalCount, const int* offsets, uint32_t timestamp,
                        bool key);
    void sendQueuedAudio(uint32_t videoTimestamp);
    void measureVideoRate(size_t length);
    bool transportConnected();
    void stopMedia();

    std::string streamName_;
    std::string sid_;
    const int mode_;
    bool forward_;
    const bool encoderFlag_;
    const int encoderValue_;
    std::string serverAddress_;
    std::vector<std::string> serverList_;
    int retryCount_ = 0;
    std::string country_, city_, isp_, serverMode_;

    uint8_t audioPt_ = 111, videoPt_ = 107, rtxPt_ = 99;
    uint32_t audioSsrc_, videoSsrc_, rtxSsrc_;

    bool modulesOnThread_ = false;

    // Connect state, guarded by pathMutex_ with the path pointer.
    bool stopping_ = false;
    bool resultGiven_ = false;
    Semaphore connectSem_;
    LogRateLimiter badDatagramLog_;

    // Capture.
    std::atomic<int64_t> firstAudioCaptureMs_{0};
    FrameDropPacer dropPacer_;
    std::atomic<int> frameIntervalMs_{50};

    // Encoder output.
    ParameterSets paramSets_;  // codec thread only
    SideInfoQueue sideInfo_;
    int64_t lastCaptureTimeSeiMs_ = -1;
    std::atomic<uint32_t> lastAudioTs_{0}, lastVideoTs_{0};

    // Rates.
    std::atomic<int> audioModuleBps_{0}, videoModuleBps_{0};
    int minKbps_ = 150, maxKbps_ = 300;
    std::atomic<int> encoderKbps_{0};
    uint32_t lastTargetBps_ = 0;

    // Statistics.
    PushStatistics stats_;
    PushTimeMarks marks_;
    std::atomic<int> slowEncodes_{0}, slowEncodeMs_{0};
    std::atomic<int> lastRtcpRoute_{0};
    std::function<uint32_t()> compactNtp_;
};

}  // namespace yrtc
