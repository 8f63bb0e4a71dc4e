// The publish stream: finds the stream's origin server, answers its offer,
// keeps one UDP transport to it, and once connected polls the host's raw
// sources (capture thread, two drain threads that measure the audio level),
// sends the pre-encoded audio and H.264 the host hands in as RTP (audio with
// the audio-level extension), keeps a send history that answers NACKs
// (video as RTX), sends sender reports, handles the server's RTCP (receiver
// reports, REMB, NACK, PLI, FIR, BYE) and reports statistics every interval.
// Side information goes out as H.264 SEI units before the next access unit.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "YRTCImpl.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_shared/rtc/ori/BitrateControllerImpl.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "media_shared/ori/SideInfoSei.h"
#include "transport/ITransportEvent.h"
#include "yrtc/IYRTC.h"

namespace yalo {
class VideoFrame;
}

namespace webrtc {
class Clock;
struct RTPFragmentationHeader;
namespace rtcp {
class CommonHeader;
}
}  // namespace webrtc

namespace yrtc {
namespace standalone {

class IceConnection;

// The RMS level of 16-bit audio in -dBov (0 loudest, 127 silence), as the
// RTP audio-level extension carries it.
class AudioLevelMeter {
public:
    // A count that differs from the previous call's starts a new measure.
    void analyze(const int16_t* samples, size_t count);
    // The level since the last average; clears the meter.
    int average();

private:
    float sumSquares_ = 0.0f;
    size_t sampleCount_ = 0;
    float maxSquare_ = 0.0f;
    size_t lastCount_ = 0;
};

class YaloRtcPushStream : public ITransportEvent, public BitrateObserver, public PushStreamBase {
public:
    static constexpr size_t kHistoryPackets = 1000;
    static constexpr size_t kMaxRtpPayload = 1200;
    static constexpr size_t kRtpPacketCapacity = 1500;
    static constexpr int64_t kVideoSrIntervalMs = 1000;
    static constexpr int64_t kAudioSrIntervalMs = 5000;
    // The largest picture the capture buffer holds: the source interface
    // does not say how large its planes are, so a bigger picture is refused.
    static constexpr int kMaxPictureWidth = 1920;
    static constexpr int kMaxPictureHeight = 1080;
    static constexpr size_t kPlaneBytes = 2073600;
    // Opus always runs a 48 kHz RTP clock (opus/48000/2 in the answer).
    static constexpr uint32_t kOpusRtpTicksPerMs = 48;
    static constexpr uint32_t kVideoRtpTicksPerMs = 90;

    // clock: the time base of reports, statistics and the estimate (the
    // process clock when null; tests pass a simulated one).
    explicit YaloRtcPushStream(webrtc::Clock* clock = nullptr);
    ~YaloRtcPushStream() override;
    YaloRtcPushStream(const YaloRtcPushStream&) = delete;
    YaloRtcPushStream& operator=(const YaloRtcPushStream&) = delete;

    // PushStreamBase
    bool resetCounters() override;
    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) override;
    bool publish() override;
    void unpublish() override;
    void sendMediaSideInfo(const uint8_t* data, int32_t length) override { pushSideInfo(data, length); }
    bool pushSideInfo(const uint8_t* data, int32_t length);

    // ITransportEvent
    void onConnected() override;
    void onConnectFailed() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int32_t length) override;

    // Encoded media (from the library's encoded-data sink): one access unit
    // with the offsets of its NAL units (no start codes), one audio frame;
    // timestamps in ms on one clock. Each kind from one thread at a time.
    virtual void onVideoEncodedData(const uint8_t* data, int32_t length, int32_t nalCount, const int32_t* nalOffsets,
                                    uint32_t timestampMs);
    virtual void onAudioEncodedData(const uint8_t* data, int32_t length, uint32_t timestampMs);

    // BitrateObserver: the estimate is logged by the controller only.
    void OnNetworkChanged(uint32_t, uint8_t, int64_t) override {}

    // One access unit to RTP through the packetizer (also the SEI units).
    void sendVideoFrame(const uint8_t* data, size_t length, const webrtc::RTPFragmentationHeader& frag);
    void flushSideInfo();
    void onNack(uint16_t sequenceNumber, uint32_t ssrc);

    // In place of the transport (tests): every packet goes to `sender`,
    // which counts as a connected transport.
    void setSenderForTest(std::function<int32_t(const uint8_t*, int32_t)> sender);
    // One turn of the statistics thread at `nowMs`: true with `*out` filled
    // when an interval ended (the counters are cleared then).
    bool pollStatistics(int64_t nowMs, RtcStreamStats* out);
    void startStatisticsClock(int64_t nowMs);

    uint32_t audioSsrc() const { return audioSsrc_; }
    uint32_t videoSsrc() const { return videoSsrc_; }
    uint32_t rtxSsrc() const { return rtxSsrc_; }
    int32_t rttMs() const { return rttMs_.load(); }
    uint8_t maxFractionLost() const { return maxFractionLost_.load(); }
    uint8_t audioLevel() const { return audioLevel_.load(); }
    const std::string& streamName() const { return streamName_; }
    const std::string& serverAddress() const { return serverAddress_; }
    size_t videoHistorySize();
    size_t audioHistorySize();
    bool threadsRunning() const;

private:
    using History = std::deque<std::unique_ptr<webrtc::RtpPacketToSend>>;
    struct RawAudioFrame {
        std::vector<int16_t> samples;
        int32_t timestampMs;
    };
    struct RawVideoFrame {
        std::shared_ptr<yalo::VideoFrame> frame;
        int32_t timestampMs;
    };

    void reportPublish(int code, const std::string& message);
    bool transportConnected();
    // The transport's (or the test sender's) result; -1 when not connected.
    int32_t sendPacket(const uint8_t* data, size_t length);
    void storeHistory(History& history, std::unique_ptr<webrtc::RtpPacketToSend> packet);
    void resendPacket(const webrtc::RtpPacketToSend& packet, uint32_t ssrc);
    void sendSenderReport(uint32_t ssrc, uint32_t rtpTimestamp, uint32_t packets, uint32_t octets);
    // false when the block ends the handling of the datagram.
    bool handleRtcpBlock(const webrtc::rtcp::CommonHeader& header);
    bool handleReceiverReport(const webrtc::rtcp::CommonHeader& header);
    void logEncodedInput(bool audio, int32_t length, uint32_t timestampMs);

    void captureLoop();
    void audioEncodeLoop();
    void videoEncodeLoop();
    void statisticsLoop();
    int64_t nowMs() const;

    webrtc::Clock* clock_;
    std::shared_ptr<RoomConfig> config_;
    std::string uid_;
    std::string streamName_;
    std::string serverAddress_;

    // The transport: assigned by publish and unpublish under sendMutex_.
    std::mutex sendMutex_;
    std::unique_ptr<IceConnection> transport_;
    std::function<int32_t(const uint8_t*, int32_t)> testSender_;

    // Thread start (onConnected) and stop (unpublish) under one lock: once
    // stopping, no thread is started any more.
    std::mutex lifecycleMutex_;
    bool stopping_ = false;
    std::thread captureThread_, videoEncodeThread_, audioEncodeThread_, statsThread_;
    std::atomic<bool> captureRunning_{false};
    std::atomic<bool> videoRunning_{false};
    std::atomic<bool> audioRunning_{false};
    std::atomic<bool> statsRunning_{false};
    std::mutex wakeMutex_;
    std::condition_variable wakeCond_;

    SideInfoQueue sideInfoQueue_;

    // RTP state. Sequence numbers and timestamps belong to the thread that
    // delivers each kind of media; rtxSeq_ is used under historyMutex_.
    uint16_t audioSeq_ = 1;
    uint16_t videoSeq_ = 1;
    uint32_t rtxSeq_ = 0;
    const uint32_t audioSsrc_ = 10000;
    const uint32_t videoSsrc_ = 20000;
    const uint32_t rtxSsrc_ = 30000;
    std::atomic<uint32_t> lastAudioTimestampMs_{0};
    std::atomic<uint32_t> lastVideoTimestampMs_{0};
    // Set by publish from the offer while media may already be handed in.
    std::atomic<int32_t> audioPayloadType_{111};
    std::atomic<uint8_t> videoPayloadType_{107};
    std::atomic<uint8_t> rtxPayloadType_{99};

    // historyMutex_ is always taken before sendMutex_.
    std::mutex historyMutex_;
    History videoHistory_;
    History audioHistory_;

    // Sender reports (sendMutex_ guards the period decisions).
    std::atomic<uint32_t> audioPacketsSent_{0}, audioOctetsSent_{0}, audioSrRtpTimestamp_{0};
    std::atomic<uint32_t> videoPacketsSent_{0}, videoOctetsSent_{0}, videoSrRtpTimestamp_{0};
    int64_t lastAudioSrMs_ = 0;
    int64_t lastVideoSrMs_ = 0;

    // Only touched on the transport's receive thread (and by onConnected
    // there).
    BitrateControllerImpl bitrateController_;

    // Raw media (capture and drain threads).
    std::unique_ptr<uint8_t[]> captureBuffer_;
    uint16_t audioFrameCounter_ = 0;
    AudioLevelMeter audioLevelMeter_;
    std::mutex rawAudioMutex_;
    std::deque<RawAudioFrame> rawAudioQueue_;
    Semaphore audioSemaphore_;
    std::mutex rawVideoMutex_;
    std::deque<RawVideoFrame> rawVideoQueue_;
    Semaphore videoSemaphore_;

    // Statistics: counters are written by the media threads and taken with
    // exchange(0) by the statistics thread.
    std::mutex statsMutex_;
    IStreamStatisticsObserver* statsObserver_ = nullptr;
    int32_t statsIntervalMs_ = 3000;
    int64_t lastStatsMs_ = 0;
    int64_t secondStartMs_ = 0;
    int32_t lowFpsSeconds_ = 0;
    std::atomic<uint8_t> maxFractionLost_{0};
    std::atomic<int32_t> rttMs_{100};
    std::atomic<uint32_t> videoPayloadBytes_{0}, audioPayloadBytes_{0};
    std::atomic<uint8_t> audioLevel_{127};
    std::atomic<uint32_t> capturedVideoFrames_{0}, videoFramesSent_{0}, videoFramesThisSecond_{0};
    std::atomic<uint32_t> capturedAudioFrames_{0}, audioFramesSent_{0};
    std::atomic<int64_t> lastAudioLogMs_{0}, lastVideoLogMs_{0};
};

// Hands encoded media to the current publish stream (set by the stream
// while it lives) and drops it when there is none.
class EncodedDataSink : public IYRTCEncodedDataSink {
public:
    static EncodedDataSink& instance();
    void onVideoEncodedData(const uint8_t* data, int32_t length, int32_t nalCount, const int32_t* nalOffsets,
                            uint32_t timestampMs) override;
    void onAudioEncodedData(const uint8_t* data, int32_t length, uint32_t timestampMs) override;
    // Returns once no call is inside the stream that was current.
    void setStream(YaloRtcPushStream* stream);
    // Clears the current stream when it is `stream`.
    void clearStream(YaloRtcPushStream* stream);

private:
    // Shared by the forwarding calls (audio and video may come from two
    // threads), exclusive for a change of stream.
    std::shared_mutex mutex_;
    YaloRtcPushStream* stream_ = nullptr;
};

std::unique_ptr<PushStreamBase> makePushStream();

}  // namespace standalone
}  // namespace yrtc
