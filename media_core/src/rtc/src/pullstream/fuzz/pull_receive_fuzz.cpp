// The receive pipeline over a sequence of datagrams a media node may send:
// RTP into the video receiver (its H.264 depacketizers and the jitter
// buffer with its frame and reference handling, frames taken for decoding)
// and the audio payloads into NetEq (played out 10 ms at a time); RTCP
// through the compound walk to the receivers' report handling. Each datagram
// is a two-byte length, then its bytes; the third byte after the length
// moves the simulated clock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "pullstream/PullReceiveSupport.h"
#include "pullstream/RemoteRtpRtcp.h"
#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr uint32_t kAudioSsrc = 0x11111111;
constexpr uint32_t kVideoSsrc = 0x22222222;
constexpr uint32_t kRtxSsrc = 0x33333333;
constexpr int kOpusPayloadType = 111;

class DropRtcp : public yrtc::RtpRtcpEvent {
public:
    void sendRtcp(const uint8_t*, size_t) override {}
};

class NoPreDecode : public yrtc::YaloRtcAudioPreDecodeCallback {
public:
    void OnPreDecode() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    webrtc::SimulatedClock clock(1000 * 1000);
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
    NoPreDecode preDecode;
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory(
        new rtc::RefCountedObject<yrtc::YaloRtcAudioDecoderFactory>(&preDecode));
    std::mutex neteqMutex;
    std::unique_ptr<webrtc::NetEq> neteq = yrtc::createPullNetEq(factory, &clock);
    neteq->RegisterPayloadType(kOpusPayloadType, webrtc::SdpAudioFormat("opus", 48000, 2));
    DropRtcp transport;
    yrtc::RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport, true, nullptr, 96, &clock);
    yrtc::RemoteAudioRtpRtcp audio(kAudioSsrc, &transport, true, &clock);

    size_t pos = 0;
    int64_t lastPlayoutMs = clock.TimeInMilliseconds();
    while (pos + 2 <= size) {
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        // Exact-size copy: a read past the datagram is a finding.
        std::vector<uint8_t> d(data + pos, data + pos + len);
        pos += len;
        if (d.size() > 2) clock.AdvanceTimeMilliseconds(d[2] & 0x3f);
        if (webrtc::RtpHeaderParser::IsRtcp(d.data(), d.size())) {
            yrtc::walkRtcp(d.data(), d.size(), [&](const webrtc::rtcp::CommonHeader& header) {
                yrtc::dispatchReport(header, kAudioSsrc, &audio, kVideoSsrc, &video);
            });
        } else {
            webrtc::RTPHeader header;
            if (parser->Parse(d.data(), d.size(), &header)) {
                if (header.ssrc == kAudioSsrc) {
                    audio.onRtpPacket(d.data(), d.size(), header);
                    // As the subscriber does: what follows the header.
                    if (header.headerLength <= d.size())
                        yrtc::insertPulledAudio(neteqMutex, neteq, header, d.data(), d.size() - header.headerLength);
                } else if (header.ssrc == kVideoSsrc || header.ssrc == kRtxSsrc) {
                    video.onRtpPacket(d.data(), d.size(), header, false);
                }
            }
        }
        video.decode(0);
        // The playout: 10 ms of audio for every 10 ms that passed (a few at most).
        for (int i = 0; i < 8 && clock.TimeInMilliseconds() - lastPlayoutMs >= 10; ++i) {
            lastPlayoutMs += 10;
            webrtc::AudioFrame frame;
            bool muted = false;
            neteq->GetAudio(&frame, &muted);
        }
        if (clock.TimeInMilliseconds() - lastPlayoutMs >= 10) lastPlayoutMs = clock.TimeInMilliseconds();
    }
    return 0;
}
