// The first-generation subscriber: finds the pull server, answers its offer
// with a receive-only H.264 SDP, keeps one UDP path to it alive with STUN,
// and feeds the RTP and RTCP it receives to an audio and a video receiver,
// whose tracks decode, play and draw the remote stream. Results go out
// through yrtc::AppData, reports to the statistics observer.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "IYRTC.h"
#include "media_shared/rtc/ori/LogRateLimiter.h"
#include "media_shared/rtc/ori/RtpRtcpEventOri.h"
#include "transport/ITransportEvent.h"

class IceConnection;

namespace webrtc {
class RtpHeaderParser;
namespace rtcp {
class CommonHeader;
}
}  // namespace webrtc

namespace yrtc {

class RemoteAudioRtpRtcpOri;
class RemoteVideoRtpRtcpOri;
class RemoteAudioTrackOri;
class RemoteVideoTrackOri;

class YaloRtcPullStreamOri : public ITransportEvent, public RtpRtcpEventOri {
public:
    // One received datagram in a buffer of the process-wide pool; the buffer
    // goes back to the pool with the last holder.
    class RtpData {
    public:
        RtpData(const uint8_t* data, int length);
        ~RtpData();
        RtpData(const RtpData&) = delete;
        RtpData& operator=(const RtpData&) = delete;
        const uint8_t* data() const { return buffer_; }
        int length() const { return length_; }

    private:
        uint8_t* buffer_;
        int length_;
    };

    static constexpr int kMinDatagram = 12;
    static constexpr int kMaxDatagram = 1500;
    // Queued datagrams above this many log the overstack line.
    static constexpr size_t kOverstackPackets = 50;
    // Datagrams kept at most while the receive thread is behind; the oldest
    // go first.
    static constexpr size_t kMaxQueuedPackets = 4000;
    static constexpr int64_t kNoMediaLimitMs = 2000;
    static constexpr int kDefaultReportIntervalMs = 3000;
    static constexpr int kBreakCheckPeriodMs = 1000;
    static constexpr int kVideoBreakThreshold = 5;
    static constexpr int kAudioBreakThreshold = 15;
    static constexpr uint32_t kDefaultAudioSsrc = 10000;
    static constexpr uint32_t kDefaultVideoSsrc = 20000;
    static constexpr uint32_t kDefaultRtxSsrc = 30000;

    // roomKind 1: meeting room; quality 1: the high-definition variant.
    YaloRtcPullStreamOri(int roomKind, int quality);
    ~YaloRtcPullStreamOri() override;
    YaloRtcPullStreamOri(const YaloRtcPullStreamOri&) = delete;
    YaloRtcPullStreamOri& operator=(const YaloRtcPullStreamOri&) = delete;

    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs);
    bool subscribe(const std::string& uid, void* render, bool retweet);
    void close();
    bool AddRender(void* canvas);
    bool DelRender(void* canvas);
    void muteAudio(bool mute);
    void muteVideo(bool mute);

    // Transport events.
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;
    // Receivers' RTCP.
    void sendRtcp(const uint8_t* data, size_t length) override;

    const std::string& streamName() const { return m_streamName; }
    const std::string& host() const { return host_; }
    // Datagrams dropped because the queue was full.
    int64_t droppedPackets() const { return dropped_.load(); }
    RemoteVideoTrackOri* videoTrack() const { return m_videoTrack; }
    RemoteAudioTrackOri* audioTrack() const { return m_audioTrack; }
    RemoteVideoRtpRtcpOri* videoReceiver() const { return m_videoRtpRtcp; }
    RemoteAudioRtpRtcpOri* audioReceiver() const { return m_audioRtpRtcp; }

private:
    bool fail(int code, const std::string& message);
    void playLoop();
    void statisticsLoop();
    void handlePacket(const RtpData& packet);
    void handleRtcp(const uint8_t* data, size_t length);
    void handleRtp(const uint8_t* data, size_t length);
    void reportTiming();
    void buildStreamName();
    static int64_t now();

    const int roomKind_;
    const int quality_;
    std::string m_streamName;
    std::string host_;
    std::string uid_;
    std::string country_, city_, isp_;
    std::string mode_;
    std::string m_forceMode;
    std::string ssp_;

    // Lifecycle: transport_ is set and cleared under lifeMutex_; closing_ is
    // set by close before it stops anything, and events that find it set
    // return at once.
    std::mutex lifeMutex_;
    IceConnection* transport_ = nullptr;
    bool closing_ = false;

    std::unique_ptr<webrtc::RtpHeaderParser> parser_;
    uint32_t audioSsrc_ = kDefaultAudioSsrc;
    uint32_t videoSsrc_ = kDefaultVideoSsrc;
    uint32_t rtxSsrc_ = kDefaultRtxSsrc;
    RemoteAudioRtpRtcpOri* m_audioRtpRtcp = nullptr;
    RemoteVideoRtpRtcpOri* m_videoRtpRtcp = nullptr;
    RemoteAudioTrackOri* m_audioTrack = nullptr;
    RemoteVideoTrackOri* m_videoTrack = nullptr;
    // Receivers and tracks are complete; the receive thread leaves the queue
    // alone until then.
    std::atomic<bool> receiversReady_{false};

    std::mutex queueMutex_;
    std::deque<std::shared_ptr<RtpData>> queue_;
    std::atomic<int64_t> dropped_{0};
    std::atomic<bool> running_{false};
    std::thread m_playThread;

    std::mutex observerMutex_;
    IStreamStatisticsObserver* observer_ = nullptr;
    int reportIntervalMs_ = kDefaultReportIntervalMs;
    std::atomic<bool> statisticsRunning_{false};
    std::thread m_statisticsThread;

    std::atomic<int> videoPayloadBytes_{0};
    std::atomic<int> audioPayloadBytes_{0};
    std::atomic<float> audioLevel_{0.0f};

    // Times of the timing record, ms of the monotonic clock; -1 = not yet.
    int64_t constructMs_ = -1;
    int64_t subscribeMs_ = -1;
    int64_t discoveryMs_ = -1;
    int64_t offerMs_ = -1;
    std::atomic<int64_t> connectedMs_{-1};
    std::atomic<int64_t> firstMediaMs_{-1};
    int64_t firstVideoMs_ = -1;
    std::atomic<bool> firstMedia_{false};
    bool timingReported_ = false;
    LogRateLimiter badDatagramLog_;
};

}  // namespace yrtc
