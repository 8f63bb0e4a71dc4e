// Pieces of the media path that the publishers over WebRTC's send pipeline
// (the plain and the Kamo publisher) share: the per-module rate proxies,
// encoded audio waiting behind video, the byte windows that measure the send
// rates, the capture threads' loops and frame-drop pacing, sending over the
// path, the throttle of the periodic log lines, and SendPipelinePublisher,
// the life both publishers lead around the pipeline.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IYRTC.h"
#include "YaloMediaCodec.h"
#include "api/call/transport.h"
#include "modules/congestion_controller/include/send_side_congestion_controller.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {
class CallStats;
class CallStatsObserver;
class Clock;
class RtcpIntraFrameObserver;
class Transport;
class NetworkChangedObserver;
class PacedSender;
class PacketRouter;
class ProcessThread;
class RtpRtcp;
namespace webrtc_cc {
class SendSideCongestionController;
}
}  // namespace webrtc

class IceConnectionAsync;
class IYaloAudioRecordSource;

namespace yrtc {

// The objects of WebRTC's send pipeline as a publisher owns them.
struct SendPipelineParts {
    std::unique_ptr<webrtc::PacketRouter>& router;
    std::unique_ptr<webrtc::PacedSender>& pacer;
    std::unique_ptr<webrtc::webrtc_cc::SendSideCongestionController>& controller;
    std::unique_ptr<webrtc::RtpRtcp>& audio;
    std::unique_ptr<webrtc::RtpRtcp>& video;
};

// Sends opus of payload type |pt| at the room's sample rate, channel count
// and audio rate.
void registerOpusPayload(webrtc::RtpRtcp* module, int pt, const RoomConfig& config);
class RtpRtcpProxy;
class PacingRates;

// The router, the pacer (its rates started by |pacing| from |startBps|) and
// the congestion controller between |minBps| and |maxBps|.
void createPacedController(const SendPipelineParts& parts, webrtc::Clock* clock, PacingRates& pacing, int startBps,
                           int minBps, int maxBps);
// The audio module sending over |transport|, numbered and measured by
// |proxy|: compound RTCP, sending, opus of payload type |pt|, 1024 packets
// kept for retransmission, 1200-byte packets.
void createAudioSendModule(const SendPipelineParts& parts, webrtc::Clock* clock, webrtc::Transport* transport,
                           RtpRtcpProxy* proxy, int pt, const RoomConfig& config);
// The video module sending over |transport| through the pacer, fed by the
// controller and |callStats|, numbered and measured by |proxy|; key frame
// requests to |intraFrames| when given.
void createVideoSendModule(const SendPipelineParts& parts, webrtc::Clock* clock, webrtc::Transport* transport,
                           RtpRtcpProxy* proxy, webrtc::CallStats* callStats,
                           webrtc::RtcpIntraFrameObserver* intraFrames);
// The video module's payload |codec| as |pt|, 1024 packets kept, sending,
// compound RTCP, RTX in |rtxMode|, 1200-byte packets, the target at the
// room's video rate.
void configureVideoSendModule(webrtc::RtpRtcp* module, int pt, const char* codec, int rtxMode,
                              const RoomConfig& config);

// The pacer, the call statistics and the controller on |thread| (with
// |observer| for the controller's estimates, periodic ALR probing off), then
// the thread started.
void startSendPipeline(const SendPipelineParts& parts, webrtc::ProcessThread* thread, webrtc::CallStats* callStats,
                       webrtc::NetworkChangedObserver* observer);
// The reverse: everything off the thread, the thread stopped, then the
// objects released (modules with their packet stores off).
void stopSendPipeline(const SendPipelineParts& parts, webrtc::ProcessThread* thread, webrtc::CallStats* callStats,
                      webrtc::NetworkChangedObserver* observer);

// The pacer of a publisher whose send rate is measured over windows of
// |windowMs|: media goes out at up to 2.5 x the base rate, padding fills up
// to the previous base spread over a window.
class PacingRates {
public:
    explicit PacingRates(int windowMs) : windowMs_(windowMs) {}
    // The rates at the start of a stream, from the configured rate.
    void start(webrtc::PacedSender* pacer, int startBps);
    // After a window closed: the base is the larger of the encoder's target
    // and the rate measured (both kbps); returns it.
    int update(webrtc::PacedSender* pacer, int encoderKbps, int measuredKbps);

private:
    const int windowMs_;
    uint32_t baseBps_ = 0;
};

// True at most once per interval for a log line whose last time is |last|
// (-1: never logged).
bool logDue(std::atomic<int64_t>& last, int64_t nowMs, int64_t intervalMs);

// Transport sequence numbers (from 1) and the rate notifications of one
// RTP/RTCP module: the total plus retransmitted bitrate is stored in
// |bitrateBps| when given, and "<what> stats:bitrate_bps=..." is logged at
// most every 3 s per |lastLogMs| (one stamp per proxy class).
class RtpRtcpProxy : public webrtc::TransportSequenceNumberAllocator, public webrtc::BitrateStatisticsObserver {
public:
    RtpRtcpProxy(const char* what, std::atomic<int64_t>* lastLogMs, std::atomic<int>* bitrateBps = nullptr)
        : what_(what), lastLogMs_(lastLogMs), bitrateBps_(bitrateBps) {}
    uint16_t AllocateSequenceNumber() override { return seq_.fetch_add(1); }
    void Notify(const webrtc::BitrateStatistics& total, const webrtc::BitrateStatistics& retransmit,
                uint32_t ssrc) override;

private:
    const char* const what_;
    std::atomic<int64_t>* const lastLogMs_;
    std::atomic<int>* const bitrateBps_;
    std::atomic<uint16_t> seq_{1};
};

// Encoded audio packets waiting for the next video frame. Bounded: past
// |maxPackets| the oldest is dropped and counted; a packet longer than
// |maxBytes| is skipped with a log line.
class QueuedAudio {
public:
    struct Packet {
        std::vector<uint8_t> payload;
        uint32_t timestamp;
    };
    QueuedAudio(size_t maxPackets, size_t maxBytes) : maxPackets_(maxPackets), maxBytes_(maxBytes) {}
    // False when the packet was refused (empty or too long).
    bool push(const uint8_t* data, int length, uint32_t timestamp);
    // Hands every packet not later than |timestamp| to |send|, oldest first,
    // under the queue's lock (so audio leaves in order).
    template <typename Send>
    void takeUpTo(uint32_t timestamp, Send send) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!packets_.empty() && packets_.front().timestamp <= timestamp) {
            Packet packet = std::move(packets_.front());
            packets_.pop_front();
            send(packet);
        }
    }
    size_t size() const;
    uint64_t dropped() const;
    void clear();

private:
    const size_t maxPackets_;
    const size_t maxBytes_;
    mutable std::mutex mutex_;
    std::deque<Packet> packets_;
    uint64_t dropped_ = 0;
};

// Bytes sent over a window: once more than |windowMs| passed since the
// window opened, the rate is 1000 / windowMs x bytes x 8 and a new window
// opens.
class RateWindow {
public:
    explicit RateWindow(int windowMs) : windowMs_(windowMs) {}
    // True when this call closed a window (bitrateBps() changed).
    bool add(int64_t nowMs, size_t bytes);
    int bitrateBps() const { return bitrate_.load(); }
    void reset(int bitrateBps);

private:
    const int windowMs_;
    std::mutex mutex_;
    int64_t start_ = -1;
    size_t bytes_ = 0;
    std::atomic<int> bitrate_{0};
};

// Frame-drop pacing of a capture thread: a frame that comes less than the
// frame interval after the last encoded one is dropped, and the one after a
// drop is always taken. Capture thread only.
class FrameDropPacer {
public:
    // True when the frame at |timestamp| is to be encoded.
    bool admit(uint32_t timestamp, int intervalMs);
    void reset() { last_ = -1; }

private:
    int64_t last_ = -1;
};

// One turn of an audio capture thread over the room's external source: one
// 10 ms block is read, copied, handed to the source's mixing and encoded;
// every tenth block sets the level (0 loudest .. 127 silence). Capture
// thread only.
class ExtAudioCapture {
public:
    ExtAudioCapture(int channels, int sampleRate);
    // False when the source had nothing (the caller waits a little). *first
    // is set for the first block read ("get first audio frame ,time:" is
    // logged then).
    bool step(ExtAudioSource* source, yalo::IYaloAudioEncoder* encoder, std::atomic<int>& level, int* timestampMs,
              bool* first);

private:
    const int channels_;
    const int rate_;
    const int block_;
    std::vector<int16_t> read_, work_;
    uint16_t counter_ = 0;
    bool started_ = false;
};

// The audio capture thread's loop: ExtAudioCapture turns over the room's
// external source, encoding with |encoder| (read each turn), while
// |running|; |onBlock| hears of each block read (its timestamp, and whether
// it was the first). Waits 2 ms when the source had nothing.
void runAudioCapture(const std::atomic<bool>& running, const RoomConfig& config,
                     yalo::IYaloAudioEncoder* const& encoder, std::atomic<int>& level,
                     const std::function<void(int timestampMs, bool first)>& onBlock);

// The video capture thread's loop over the room's external source (looked
// up each turn) while |running|: a picture is read into |buffer| (made
// |bufferSize| bytes when empty; planes 1920x1080 apart) and, once
// |audioStarted| says so, handed to |onFrame| with its timestamp. It waits
// 5 ms while there is no source or no audio yet, 2 ms when the source had
// no picture.
void runVideoCapture(const std::atomic<bool>& running, const RoomConfig& config, std::vector<uint8_t>& buffer,
                     size_t bufferSize, const std::function<bool()>& audioStarted,
                     const std::function<void(yalo::VideoFrame* frame, uint32_t timestamp)>& onFrame);

// Sends a packet over a publisher's path, the path pointer read under
// |pathMutex| (nothing when there is none).
void sendOverPath(std::mutex& pathMutex, IceConnectionAsync* const& path, const uint8_t* packet, size_t length);


// What the plain and the Kamo publisher share around WebRTC's send
// pipeline: the room, the pipeline's objects with their start and stop, the
// path to the server and the sends over it, the encoders with their release,
// the capture and statistics threads, the encoded audio waiting for video,
// the send-rate windows and the statistics observer. Each publisher keeps
// its own connect road, module set-up, rate control, statistics report and
// log texts, and calls these steps where its own life has them.
class SendPipelinePublisher : public yalo::AudioEncoderCallback, public webrtc::Transport {
public:
    static constexpr int kMaxBitrateBps = 2000000;
    static constexpr size_t kVideoBufferSize = 6220800;
    static constexpr size_t kMaxAudioPacket = 192000;
    // The connect wait lasts this much longer than the transport's silence
    // limit for the transport's first event.
    static constexpr int kConnectWaitMarginMs = 3000;

    SendPipelinePublisher(const SendPipelinePublisher&) = delete;
    SendPipelinePublisher& operator=(const SendPipelinePublisher&) = delete;

    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs);
    // Encoded audio waits for the next video frame.
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;
    // webrtc::Transport: over the path while there is one.
    bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;

    webrtc::webrtc_cc::SendSideCongestionController* congestionController() const { return controller_.get(); }
    size_t queuedAudioPackets() const { return audioQueue_.size(); }
    // An encoder the publisher uses instead of the codec library's (not
    // owned): tests that drive the media path without encoders.
    void setVideoEncoderForTesting(yalo::IYaloVideoEncoder* encoder);

protected:
    // clock: the time base of capture, rates, pacing and statistics (the
    // real-time clock when null). The queue holds |maxQueuedAudio| packets;
    // the rates are measured over |rateWindowMs|.
    SendPipelinePublisher(webrtc::Clock* clock, size_t maxQueuedAudio, int rateWindowMs);
    ~SendPipelinePublisher() override;

    int64_t nowMs() const;
    SendPipelineParts pipelineParts();
    // The pipeline on the process thread (the modules made and routed).
    void startPipeline(webrtc::NetworkChangedObserver* observer);
    // The reverse, and the rate proxies gone; false when it was not running.
    bool stopPipeline(webrtc::NetworkChangedObserver* observer);
    // The capture threads started (the loops are the publisher's own).
    void startCaptureThreads();
    // The audio capture thread ended, then the video one.
    void stopCaptureThreads();
    // The statistics thread ended.
    void stopStatistics();
    // Whether the path reports connected, read under pathMutex_ (and, when
    // given, the publisher's |stopping| flag that the same lock guards).
    bool pathConnected(const bool* stopping = nullptr);
    // At the end of life: the call statistics let go of their observer and
    // the encoders still held are stopped and deleted (the video one only
    // when owned). After every thread that calls into them has ended.
    void deleteEncodersAtExit();

    virtual void audioCaptureLoop() = 0;
    virtual void videoCaptureLoop() = 0;

    webrtc::Clock* clock_;
    std::shared_ptr<RoomConfig> config_;
    std::string uid_;
    bool lite_;

    // Send pipeline.
    std::unique_ptr<webrtc::ProcessThread> processThread_;
    std::unique_ptr<webrtc::CallStats> callStats_;
    std::unique_ptr<webrtc::CallStatsObserver> callStatsObserver_;
    std::unique_ptr<webrtc::PacketRouter> router_;
    std::unique_ptr<webrtc::PacedSender> pacer_;
    std::unique_ptr<webrtc::webrtc_cc::SendSideCongestionController> controller_;
    std::unique_ptr<RtpRtcpProxy> audioProxy_;
    std::unique_ptr<RtpRtcpProxy> videoProxy_;
    std::unique_ptr<webrtc::RtpRtcp> audioModule_;
    std::unique_ptr<webrtc::RtpRtcp> videoModule_;
    bool pipelineRunning_ = false;

    // The path: the pointer is guarded by pathMutex_, which is held only to
    // read or change it (and what a publisher guards with it) and around a
    // send, never across a join or a call into the modules or the encoders.
    std::mutex pathMutex_;
    IceConnectionAsync* iceTransport_ = nullptr;

    // Encoders and capture.
    std::mutex encoderMutex_;  // guards the video pointer against the controller's calls
    yalo::IYaloVideoEncoder* videoEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* audioEncoder_ = nullptr;
    bool ownsVideoEncoder_ = true;
    IYaloAudioRecordSource* audioCapture_ = nullptr;
    std::vector<uint8_t> videoBuf_;
    std::atomic<bool> audioRunning_{false}, videoRunning_{false}, statsRunning_{false};
    std::thread audioThread_, videoThread_, statsThread_;

    // Encoded audio waiting for a video frame.
    QueuedAudio audioQueue_;

    // Rates.
    RateWindow audioRate_, videoRate_;
    std::mutex rateMutex_;
    PacingRates pacing_;

    // Statistics.
    std::mutex statsMutex_;
    IStreamStatisticsObserver* observer_ = nullptr;
    int statsIntervalMs_ = 3000;
    std::atomic<int> framesSentTotal_{0};
    std::atomic<int64_t> lastVideoLogMs_{-1}, lastAudioLogMs_{-1};
};

}  // namespace yrtc
