// The first-generation receive chain over a sequence of datagrams a media
// node may send: the RTP header parser with every header extension
// registered, the RTCP compound walk (sender and extended reports), and the
// video and audio receivers behind them (depacketizer, packet buffer, frame
// reference finder, audio queue). Each datagram is a two-byte length, then
// its bytes; the third byte after the length moves the simulated clock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"
#include "ori/RemoteVideoRtpRtcpOri.h"
#include "system_wrappers/include/clock.h"

namespace {

// Cuts one fuzz input into datagrams and runs them in order through a pair of long-lived
// receivers, so earlier datagrams shape the state that later ones meet. RTCP goes through the
// compound walk, which hands each report to the receiver whose media SSRC sent it. RTP is parsed
// twice: once to exercise the extension readers, with the results dropped, and once for the header
// whose SSRC picks the receiver. The sinks at the far end discard what comes out.
constexpr uint32_t kAudioSsrc = 0x11111111;
constexpr uint32_t kVideoSsrc = 0x22222222;
constexpr uint32_t kRtxSsrc = 0x33333333;

class DropRtcp : public yrtc::RtpRtcpEventOri {
public:
    void sendRtcp(const uint8_t*, size_t) override {}
};

class DropVideo : public yrtc::RemoteVideoTrackSinkOri {
public:
    void addFrame(uint8_t* data, int size, uint32_t) override {
        // With a size of 0 the index would be -1, so the last byte is named only when there is
        // one.
        if (size > 0) (void)data[size - 1];
        // This sink owns the buffer it is given and must release it with delete[]; the audio sink
        // below gets a const pointer and frees nothing.
        delete[] data;
    }
};

class DropAudio : public yrtc::RemoteAudioTrackSinkOri {
public:
    void decodePayload(const uint8_t* data, int length, uint32_t) override {
        if (length > 0) (void)data[length - 1];
    }
    void countPacket() override {}
};

// Reports from an SSRC other than the two media ones, the RTX one included, are parsed and then
// dropped; block types other than sender and extended reports are stepped over.
void handleRtcp(const uint8_t* data, size_t length, yrtc::RemoteRtpRtcpOri& audio, yrtc::RemoteRtpRtcpOri& video) {
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    webrtc::rtcp::CommonHeader block;
    // Each parse is bounded by the bytes left, and the first block that does not parse ends the
    // walk, leaving the rest of the datagram unread.
    while (p < end && block.Parse(p, static_cast<size_t>(end - p))) {
        if (block.type() == webrtc::rtcp::SenderReport::kPacketType) {
            webrtc::rtcp::SenderReport sr;
            if (sr.Parse(block)) {
                if (sr.sender_ssrc() == kAudioSsrc) audio.handleSenderReport(sr);
                if (sr.sender_ssrc() == kVideoSsrc) video.handleSenderReport(sr);
            }
        } else if (block.type() == webrtc::rtcp::ExtendedReports::kPacketType) {
            webrtc::rtcp::ExtendedReports xr;
            if (xr.Parse(block)) {
                if (xr.sender_ssrc() == kAudioSsrc) audio.handleExtendedReport(xr);
                if (xr.sender_ssrc() == kVideoSsrc) video.handleExtendedReport(xr);
            }
        }
        // Runs even when the report inside the block failed to parse, so one malformed report does
        // not hide the blocks after it.
        p = block.NextPacket();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The clock starts at 1,000,000 microseconds, one second, and moves only when a datagram
    // advances it, so timing depends on the input and not on the machine.
    webrtc::SimulatedClock clock(1000 * 1000);
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransportSequenceNumber, 5);
    // Ids 1 to 5 must match the parser's registrations above, so that both parses read an element
    // the same way; 6 and 7 are registered only here.
    webrtc::RtpHeaderExtensionMap extensions;
    extensions.RegisterByType(1, webrtc::kRtpExtensionAudioLevel);
    extensions.RegisterByType(2, webrtc::kRtpExtensionTransmissionTimeOffset);
    extensions.RegisterByType(3, webrtc::kRtpExtensionAbsoluteSendTime);
    extensions.RegisterByType(4, webrtc::kRtpExtensionVideoRotation);
    extensions.RegisterByType(5, webrtc::kRtpExtensionTransportSequenceNumber);
    extensions.RegisterByType(6, webrtc::kRtpExtensionRtpStreamId);
    extensions.RegisterByType(7, webrtc::kRtpExtensionRepairedRtpStreamId);

    DropRtcp transport;
    DropVideo videoTrack;
    DropAudio audioTrack;
    // Declared after the sinks, transport and clock whose addresses it takes: locals are destroyed
    // in reverse order, so the receivers go first.
    yrtc::RemoteVideoRtpRtcpOri video(&videoTrack, kVideoSsrc, kRtxSsrc, &transport, true, &clock);
    yrtc::RemoteAudioRtpRtcpOri audio(&audioTrack, kAudioSsrc, &transport, true, 48000, &clock);

    size_t pos = 0;
    // A single leftover byte cannot hold a length and is ignored. Each round consumes at least the
    // two length bytes, so the loop ends even on a run of zero lengths.
    while (pos + 2 <= size) {
        // The length is big-endian: 0x01 0x2C asks for 300 bytes, and with only 40 left the
        // datagram is cut to 40.
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        // Exact-size copy: a read past the datagram is a finding.
        std::vector<uint8_t> d(data + pos, data + pos + len);
        pos += len;
        // Gives a step of 0 to 63 ms, for example 0xC5 & 0x3f = 5. The byte stays part of the
        // datagram; in an RTP packet it is the high byte of the sequence number.
        if (d.size() > 2) clock.AdvanceTimeMilliseconds(d[2] & 0x3f);
        if (webrtc::RtpHeaderParser::IsRtcp(d.data(), d.size())) {
            handleRtcp(d.data(), d.size(), audio, video);
            continue;
        }
        webrtc::RtpPacket packet(&extensions);
        if (packet.Parse(d.data(), d.size())) {
            int32_t offset = 0;
            uint32_t sendTime = 0;
            uint16_t transportSeq = 0;
            uint8_t rotation = 0;
            bool voice = false;
            uint8_t level = 0;
            std::string rid;
            packet.GetExtension<webrtc::TransmissionOffset>(&offset);
            packet.GetExtension<webrtc::AbsoluteSendTime>(&sendTime);
            packet.GetExtension<webrtc::TransportSequenceNumber>(&transportSeq);
            packet.GetExtension<webrtc::VideoOrientation>(&rotation);
            packet.GetExtension<webrtc::AudioLevel>(&voice, &level);
            packet.GetExtension<webrtc::RtpStreamId>(&rid);
            packet.GetExtension<webrtc::RepairedRtpStreamId>(&rid);
        }
        webrtc::RTPHeader header;
        // Routing relies on this second parse alone; a datagram that fails it reaches no receiver,
        // whatever the first parse said.
        if (!parser->Parse(d.data(), d.size(), &header)) continue;
        if (header.ssrc == kAudioSsrc) {
            audio.onRtpPacket(d.data(), d.size(), header);
        } else if (header.ssrc == kVideoSsrc || header.ssrc == kRtxSsrc) {
            video.onRtpPacket(d.data(), d.size(), header, false);
        }
    }
    return 0;
}
