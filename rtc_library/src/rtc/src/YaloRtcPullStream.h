// One subscribed remote stream: signalling (server lookup, offer, answer),
// the UDP transport, a receive thread that routes RTP and RTCP by SSRC to
// the audio and video receivers, the first-media result, disconnects, and
// receive statistics every interval.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YRTCImpl.h"
#include "media_shared/rtc/ori/RtpRtcpEventOri.h"
#include "transport/ITransportEvent.h"

namespace webrtc {
class RtpHeaderParser;
}

namespace yrtc {
namespace standalone {

class IceConnection;
class RemoteAudioRtpRtcp;
class RemoteAudioTrack;
class RemoteVideoRtpRtcp;
class RemoteVideoTrack;

class YaloRtcPullStream : public ITransportEvent, public RtpRtcpEventOri, public PullStreamBase {
public:
    static constexpr int64_t kNoMediaLimitMs = 2000;
    // The most bytes of received datagrams waiting for the receive thread; the
    // oldest give way.
    static constexpr size_t kMaxQueuedBytes = size_t(4) << 20;

    YaloRtcPullStream();
    ~YaloRtcPullStream() override;

    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) override;
    bool subscribe(const std::string& streamId, int32_t renderHandle) override;
    void muteAudio(bool mute) override;
    void muteVideo(bool mute) override;
    void close() override;

    void onConnected() override;
    void onConnectFailed() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int32_t length) override;
    void sendRtcp(const uint8_t* data, size_t length) override;

    // Routes one datagram as the receive thread does (tests).
    void handleDatagram(const uint8_t* data, size_t length);
    const std::string& streamName() const { return streamName_; }
    size_t queuedDatagrams();
    size_t queuedBytes();
    // Datagrams that gave way to newer ones in a full queue.
    int64_t droppedQueued() const { return droppedQueued_.load(); }
    bool failed() const { return failed_.load(); }
    // Datagrams that reached a receiver that did not exist yet.
    int64_t droppedBeforeReceivers() const { return droppedBeforeReceivers_.load(); }
    // The video track once subscribe made it (tests feed it decoded pictures).
    RemoteVideoTrack* videoTrack() const { return videoTrack_; }

private:
    void receiveLoop();
    void statisticsThreadProc();
    void waitStatistics();
    void handleRtcp(const uint8_t* data, size_t length);
    void handleRtp(const uint8_t* data, size_t length);
    static int64_t now();

    std::string streamName_;
    std::string serverAddress_;
    std::string streamId_;
    std::unique_ptr<IceConnection> ice_;
    RemoteAudioRtpRtcp* audioReceiver_ = nullptr;
    RemoteVideoRtpRtcp* videoReceiver_ = nullptr;
    RemoteAudioTrack* audioTrack_ = nullptr;
    RemoteVideoTrack* videoTrack_ = nullptr;
    std::unique_ptr<webrtc::RtpHeaderParser> headerParser_;
    uint32_t audioSsrc_ = 10000;
    uint32_t videoSsrc_ = 20000;
    uint32_t rtxSsrc_ = 30000;
    std::mutex queueMutex_;
    // Wakes the receive thread for a queued datagram or its end.
    std::condition_variable datagramQueued_;
    std::deque<std::vector<uint8_t>> packetQueue_;
    size_t packetQueueBytes_ = 0;  // under queueMutex_
    std::atomic<int64_t> droppedQueued_{0};
    std::atomic<bool> running_{false};
    // Set when no media came in time: the receive thread is gone, so
    // datagrams are no longer queued.
    std::atomic<bool> failed_{false};
    std::thread receiveThread_;
    std::thread statisticsThread_;
    std::atomic<bool> firstMediaSeen_{false};
    std::mutex observerMutex_;
    IStreamStatisticsObserver* statisticsObserver_ = nullptr;
    std::atomic<bool> statisticsRunning_{false};
    // Wakes the statistics thread for its end.
    std::mutex statisticsWaitMutex_;
    std::condition_variable statisticsStop_;
    uint32_t statisticsIntervalMs_ = 3000;
    std::atomic<uint32_t> videoPayloadBytes_{0};
    std::atomic<uint32_t> audioPayloadBytes_{0};
    std::atomic<float> audioLevel_{0.0f};
    const bool sendXrRrtr_ = true;
    std::atomic<int64_t> droppedBeforeReceivers_{0};
};

}  // namespace standalone
}  // namespace yrtc
