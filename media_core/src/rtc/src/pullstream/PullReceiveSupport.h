// Pieces both subscribers (plain and Kamo) share: the NetEq they decode the
// remote audio with, the walk over a compound RTCP datagram, the delays the
// sync module's targets lead to, RTCP out over the path, and the playout
// gain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modules/audio_coding/codecs/audio_decoder_factory.h"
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
class IceConnectionAsync;
class YaloRtcPullSyncModule;

namespace yrtc {

class RemoteRtpRtcp;
class RemoteVideoRtpRtcp;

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

// Multiplies each sample by |gain|, truncated toward zero and clamped to
// the 16-bit range.
void applyGain(int16_t* samples, size_t count, double gain);

}  // namespace yrtc
