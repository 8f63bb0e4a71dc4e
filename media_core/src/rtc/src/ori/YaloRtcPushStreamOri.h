// The first-generation publisher: finds a push server, answers its offer
// with a send-only H.264 SDP, keeps one UDP path to it alive with STUN, and
// sends the captured audio and video as RTP on that path (no DTLS, no
// SRTP), with side information in SEI, retransmissions from its send
// history and a send rate that follows the loss- and REMB-based estimate.
// Results go out through yrtc::AppData, reports to the statistics observer.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRTC.h"
#include "YaloMediaCodec.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_shared/rtc/ori/BitrateControllerImpl.h"
#include "media_shared/rtc/ori/LogRateLimiter.h"
#include "ori/PublishSteps.h"
#include "media_shared/rtc/ori/PushMediaStats.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "ori/StageTimes.h"
#include "media_shared/ori/SideInfoSei.h"
#include "transport/ITransportEvent.h"

class IceConnection;
class IYaloAudioRecordSource;

namespace webrtc {
class Clock;
namespace rtcp {
class CommonHeader;
}
}  // namespace webrtc

namespace yrtc {

// Hands the AAC encoder's output to the engine's local recording.
class AACEncoderCallbackOri : public yalo::AudioEncoderCallback {
public:
    explicit AACEncoderCallbackOri(std::shared_ptr<RoomConfig> config) : config_(std::move(config)) {}
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;

private:
    std::shared_ptr<RoomConfig> config_;
};

class YaloRtcPushStreamOri : public yalo::VideoEncoderCallback,
                             public yalo::AudioEncoderCallback,
                             public ITransportEvent,
                             public BitrateObserver {
public:
    using UpdateCallback = std::function<void(int code, std::string message)>;

    static constexpr size_t kHistoryPackets = 1000;
    static constexpr size_t kMaxRtpPayload = 1200;
    static constexpr int64_t kVideoSrIntervalMs = 1000;
    static constexpr int64_t kAudioSrIntervalMs = 5000;
    // publish waits this much longer than the transport's silence limit for
    // the transport's first result.
    static constexpr int kConnectWaitMarginMs = 3000;

    // clock: the time base of reports, statistics and the estimate (the
    // process clock when null; tests pass a simulated one).
    YaloRtcPushStreamOri(int mode, bool forward, webrtc::Clock* clock = nullptr);
    ~YaloRtcPushStreamOri() override;
    YaloRtcPushStreamOri(const YaloRtcPushStreamOri&) = delete;
    YaloRtcPushStreamOri& operator=(const YaloRtcPushStreamOri&) = delete;

    bool resetStatistics();
    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs);
    int publish();
    bool sendMediaSideInfo(const uint8_t* data, int length);
    void updateStream(bool forward, UpdateCallback callback);
    void stop();
    void startStatistics();

    // Encoder callbacks.
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t timestamp,
                        int keyFrame, int reserved) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;
    // Transport events.
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;
    // Bandwidth estimate.
    void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs) override;

    // One encoded frame to RTP (NAL units without start codes at offsets).
    void sendVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets, uint32_t timestampMs,
                   bool parameterSets);

    const std::string& streamName() const { return streamName_; }
    const std::string& serverAddress() const { return serverAddress_; }
    uint32_t audioSsrc() const { return audioSsrc_; }
    uint32_t videoSsrc() const { return videoSsrc_; }
    uint32_t videoRtxSsrc() const { return rtxSsrc_; }
    int rttMs() const { return stats_.rttMs.load(); }
    const BitrateControllerImpl& bitrateController() const { return controller_; }
    const PushStatistics& statistics() const { return stats_; }

private:
    void reportPublish(int code, const std::string& message);
    void shutdown(bool report);
    void onNack(uint16_t seq, uint32_t mediaSsrc);
    void resendPacket(const webrtc::RtpPacketToSend& packet, uint32_t mediaSsrc);
    void handleRtcpBlock(const webrtc::rtcp::CommonHeader& header);
    void handleReceiverReport(const webrtc::rtcp::CommonHeader& header, bool* ok);
    int sendToTransport(const uint8_t* data, size_t length);
    bool transportConnected() const;
    void storeHistory(std::deque<std::unique_ptr<webrtc::RtpPacketToSend>>& history,
                      std::unique_ptr<webrtc::RtpPacketToSend> packet);
    void maybeSendSenderReport(bool video);
    void reportTimingOnce();
    // At most every 5000 ms: true, with the queue sizes for the log line.
    bool encodedLogDue(std::atomic<int64_t>& lastLogMs, size_t* audioQueued, size_t* videoQueued);
    void clearForNewStatistics();

    void capturePump();
    void audioEncodeLoop();
    void videoEncodeLoop();
    void statisticsLoop();

    int64_t nowMs() const;

    webrtc::Clock* clock_;
    const int mode_;
    const bool forward_;
    std::string uid_;
    std::string streamName_;
    std::string serverAddress_;
    std::string country_, city_, isp_, serverMode_, ssp_;
    std::shared_ptr<RoomConfig> config_;
    bool lite_;

    uint8_t audioPt_ = 111, videoPt_ = 107, rtxPt_ = 99;
    uint32_t audioSsrc_, videoSsrc_, rtxSsrc_;
    uint16_t audioSeq_ = 1, videoSeq_ = 1, rtxSeq_ = 0;

    // State: the transport, written under stateMutex_, read by the send paths.
    std::mutex stateMutex_;
    std::atomic<IceConnection*> transport_{nullptr};
    bool stopping_ = false;
    bool connectReported_ = false;
    Semaphore connectSem_;

    // Encoders (made by onConnected, released by stop after every thread
    // that uses them was joined).
    yalo::IYaloVideoEncoder* videoEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* audioEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* aacEncoder_ = nullptr;
    std::unique_ptr<AACEncoderCallbackOri> aacCallback_;
    IYaloAudioRecordSource* audioCapture_ = nullptr;
    std::vector<uint8_t> workBuffer_;

    BitrateControllerImpl controller_;

    // Queues between capture and encode.
    struct AudioItem {
        std::vector<int16_t> pcm;
        uint32_t timestamp;
    };
    struct VideoItem {
        uint32_t timestamp;
        std::shared_ptr<yalo::VideoFrame> frame;
        int64_t queuedUs = 0;  // when the capture pump queued it
    };
    // Video encode thread: a frame's wait in the queue, the encoder's time
    // and the packetizing and sending; logged every kTimingLogFrames frames
    // and at the stop.
    static constexpr int kTimingLogFrames = 300;
    void logTimings(const char* when);
    StageTimes queueTimes_, encodeTimes_, sendTimes_;
    int64_t encodeStartUs_ = 0;
    int64_t timedFrames_ = 0;
    std::mutex audioQueueMutex_;
    std::deque<AudioItem> audioQueue_;
    std::deque<AudioItem> recordQueue_;
    Semaphore audioSem_;
    std::mutex videoQueueMutex_;
    std::deque<VideoItem> videoQueue_;
    Semaphore videoSem_;
    SideInfoQueue sideInfo_;

    // Parameter sets kept for the next IDR frame (written and read on the
    // video encoder's thread only).
    ParameterSets paramSets_;

    // Send histories and sender-report state.
    std::mutex historyMutex_;
    std::deque<std::unique_ptr<webrtc::RtpPacketToSend>> videoHistory_;
    std::deque<std::unique_ptr<webrtc::RtpPacketToSend>> audioHistory_;
    std::mutex srMutex_;
    uint32_t videoPackets_ = 0, videoOctets_ = 0, lastVideoRtpTs_ = 0;
    uint32_t audioPackets_ = 0, audioOctets_ = 0, lastAudioRtpTs_ = 0;
    int64_t lastVideoSrMs_ = 0, lastAudioSrMs_ = 0;

    // Statistics.
    std::mutex statsMutex_;
    IStreamStatisticsObserver* observer_ = nullptr;
    int statsIntervalMs_ = 3000;
    PushStatistics stats_;
    PushTimeMarks marks_;
    std::atomic<uint32_t> lastAudioTs_{0};
    std::atomic<uint32_t> lastVideoTs_{0};
    std::atomic<int64_t> lastAudioLogMs_{-1};
    std::atomic<int64_t> lastVideoLogMs_{-1};
    uint16_t levelCounter_ = 0;
    LogRateLimiter badDatagramLog_;

    std::atomic<bool> pumpRunning_{false};
    std::atomic<bool> videoRunning_{false};
    std::atomic<bool> audioRunning_{false};
    std::atomic<bool> statsRunning_{false};
    std::thread pumpThread_, videoThread_, audioThread_, statsThread_;
};

}  // namespace yrtc
