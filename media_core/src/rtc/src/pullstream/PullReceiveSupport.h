// Pieces both subscribers (plain and Kamo) share: the receive pipeline they
// own, the NetEq they decode the remote audio with, the walk over a compound
// RTCP datagram, the delays the sync module's targets lead to, RTCP out over
// the path, and the playout gain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "IYRTC.h"
#include "modules/audio_coding/codecs/audio_decoder_factory.h"
#include "modules/include/module_common_types.h"
#include "pullstream/YaloRtcPullAudioMixer.h"
#include "rtc_base/scoped_refptr.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;
}  // namespace rtcp
class Clock;
class NetEq;
class RtpHeaderParser;
struct RTPHeader;
}  // namespace webrtc
namespace webrtc {
class Module;
class ProcessThread;
}  // namespace webrtc
class IceConnectionAsync;
class YaloRtcPullSyncModule;
struct SdpInfo;

namespace yrtc {

class RemoteAudioRtpRtcp;
class RemoteRtpRtcp;
class RemoteVideoRtpRtcp;
class RemoteVideoTrack;
class RtpRtcpEvent;
class YaloEncodedImageCallback;
class YaloReceiveCallback;
class YaloRtcAudioDecoderFactory;
class YaloRtcAudioPreDecodeCallback;
class YaloVideoDecoder;

// NetEq at 48 kHz with post-decode VAD, up to 10000 packets, its delay
// between the stack's minimum and maximum audio buffer windows.
std::unique_ptr<webrtc::NetEq> createPullNetEq(const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& factory,
                                               webrtc::Clock* clock);

// Calls |onPacket| for each packet of a compound RTCP datagram, in order,
// with a log line each. A header that does not parse ends the walk (logged
// as an invalid packet when it is the first).
void walkRtcp(const uint8_t* data, size_t length, const std::function<void(const webrtc::rtcp::CommonHeader&)>& onPacket);

// A sender or extended report to the receiver of its sender (either may be
// null: skipped); a report from another SSRC is logged. false: |header| is
// neither kind.
bool dispatchReport(const webrtc::rtcp::CommonHeader& header, uint32_t audioSsrc, RemoteRtpRtcp* audio,
                    uint32_t videoSsrc, RemoteRtpRtcp* video);

// The video's minimum playout delay after a sync adjustment: at most 200 ms
// behind the audio's current delay.
inline int videoMinimumPlayoutDelay(int currentAudioDelayMs, int newVideoTargetMs) {
    return currentAudioDelayMs + 200 < newVideoTargetMs ? currentAudioDelayMs + 200 : newVideoTargetMs;
}

// Hands a compound RTCP datagram to |sync| and applies the delays it
// answers with: NetEq's minimum (NetEq read and set under |neteqMutex|, as
// the playout pulls it) and the video's minimum playout delay. |logSuffix|
// ends the line that logs the current delays.
void applySyncTargets(const uint8_t* data, size_t length, YaloRtcPullSyncModule& sync, std::mutex& neteqMutex,
                      const std::unique_ptr<webrtc::NetEq>& neteq, RemoteVideoRtpRtcp& video,
                      const std::string& logSuffix);

// Parses a received RTP datagram into |header| and tells |sync| it came;
// false (logged) when it does not parse.
bool parsePulledRtp(webrtc::RtpHeaderParser& parser, YaloRtcPullSyncModule& sync, const uint8_t* data, size_t length,
                    webrtc::RTPHeader* header);
// Inserts the |payloadLength| bytes after the RTP header of |data| into
// NetEq under |neteqMutex| (nothing when NetEq is gone); true when taken.
bool insertPulledAudio(std::mutex& neteqMutex, const std::unique_ptr<webrtc::NetEq>& neteq,
                       const webrtc::RTPHeader& header, const uint8_t* data, size_t payloadLength);
// Sends |data| over |transport| when there is one and it is connected.
void sendWhenConnected(IceConnectionAsync* transport, const uint8_t* data, size_t size);

// The receive pipeline of a subscriber: NetEq with its decoder factory, the
// sync module, the audio receiver, the video track, receiver, decoder and
// display, the path that feeds them, the process thread and its schedule.
// The subscriber builds it for each subscribe road and tears it down.
class PullReceivePipeline {
public:
    // The subscriber's statistics observer and its report interval (3 s
    // unless given).
    void setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
        observer_ = observer;
        if (intervalMs > 0) statisticsIntervalMs_ = intervalMs;
    }

protected:
    // Every |periodMs| on |clock| (null: the process clock), the process
    // thread started.
    PullReceivePipeline(webrtc::Clock* clock, int periodMs);
    ~PullReceivePipeline();

    // NetEq once (kept across roads), its decoders reporting to |preDecode|.
    void ensureNetEq(YaloRtcAudioPreDecodeCallback* preDecode);
    // Opus at 48 kHz, two channels, as payload type |payloadType|, with VAD.
    void registerOpusReceive(int payloadType);
    // The sync module for the remote audio and video SSRCs, its targets
    // starting at |minWindowMs|.
    void buildSyncModule(uint32_t audioSsrc, uint32_t videoSsrc, int minWindowMs);
    // The receivers of |remote|'s SSRCs and video payload type, the video
    // one feeding the decoder and display already made; |videoLogLine| is
    // logged before the video receiver is made.
    void buildReceivers(const SdpInfo& remote, const std::string& streamId, RtpRtcpEvent* events,
                        YaloEncodedImageCallback* images, bool xrEnabled, int maxWindowMs,
                        const std::string& videoLogLine);
    // Takes |module| off the process thread (returns once its Process is
    // not running), the thread stopped too when |stopThread|.
    void stopProcessModule(webrtc::Module* module, bool stopThread);
    // Closes the path: no event runs or follows once this returns.
    void closePath();
    // The video receiver, the track and the audio receiver, in that order.
    void releaseReceivers();
    // The process schedule: milliseconds to the next step (-1: none), and
    // the claim of a step.
    int64_t timeUntilNextStep();
    void claimStep();

    webrtc::Clock* const clock_;
    std::unique_ptr<webrtc::RtpHeaderParser> headerParser_;
    // Owned by the subscribe road; read by the network and process threads
    // only while the path is open (closed before it is freed).
    std::unique_ptr<IceConnectionAsync> transport_;
    std::atomic<IceConnectionAsync*> transportPtr_{nullptr};
    // Set once every object onData and Process touch exists; cleared
    // before any of them is freed.
    std::atomic<bool> pipelineReady_{false};
    rtc::scoped_refptr<YaloRtcAudioDecoderFactory> decoderFactory_;
    // NetEq is also pulled by the playout thread (GetAudioFrame): replaced
    // or freed only under this lock.
    std::mutex neteqMutex_;
    std::unique_ptr<webrtc::NetEq> neteq_;
    std::unique_ptr<YaloRtcPullSyncModule> syncModule_;
    std::unique_ptr<YaloVideoDecoder> videoDecoder_;
    std::unique_ptr<YaloReceiveCallback> receiveCallback_;
    std::unique_ptr<RemoteAudioRtpRtcp> audioReceiver_;
    std::unique_ptr<RemoteVideoTrack> videoTrack_;
    std::unique_ptr<RemoteVideoRtpRtcp> videoReceiver_;
    webrtc::AudioFrame neteqFrame_;  // playout thread only

    std::mutex moduleMutex_;
    TimeScheduler timer_;
    std::unique_ptr<webrtc::ProcessThread> processThread_;
    bool moduleRegistered_ = false;  // under the subscriber's road lock

    IStreamStatisticsObserver* observer_ = nullptr;
    int statisticsIntervalMs_ = 3000;
};

// Multiplies each sample by |gain|, truncated toward zero and clamped to
// the 16-bit range.
void applyGain(int16_t* samples, size_t count, double gain);

}  // namespace yrtc
