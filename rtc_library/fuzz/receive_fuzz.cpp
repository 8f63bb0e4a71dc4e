// Datagrams from a media server into the receive side: the input is a
// sequence of datagrams, each after a two-byte big-endian length. RTP goes
// to the audio or video receiver by SSRC (anything else as RTX), RTCP
// sender and extended reports to both; complete access units reach the
// video track, which splits off side information.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "RemoteAudioRtpRtcp.h"
#include "RemoteAudioTrack.h"
#include "RemoteVideoRtpRtcp.h"
#include "RemoteVideoTrack.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"

namespace {

struct NullRtcp : yrtc::RtpRtcpEventOri {
    void sendRtcp(const uint8_t*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace yrtc::standalone;
    static std::unique_ptr<webrtc::RtpHeaderParser> parser = [] {
        std::unique_ptr<webrtc::RtpHeaderParser> p(webrtc::RtpHeaderParser::Create());
        p->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
        return p;
    }();
    static RemoteVideoTrack* videoTrack = new RemoteVideoTrack("fuzz", 0);
    NullRtcp rtcp;
    RemoteAudioTrack audioTrack("fuzz");
    RemoteAudioRtpRtcp audio(&audioTrack, 10000, &rtcp, true);
    RemoteVideoRtpRtcp video(videoTrack, 20000, 30000, &rtcp, true);
    size_t pos = 0;
    while (size - pos >= 2) {
        const size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos || len > 1500) break;
        const uint8_t* d = data + pos;
        pos += len;
        if (webrtc::RtpHeaderParser::IsRtcp(d, len)) {
            webrtc::rtcp::CommonHeader block;
            if (!block.Parse(d, len)) continue;
            webrtc::rtcp::SenderReport sr;
            webrtc::rtcp::ExtendedReports xr;
            if (block.type() == 200 && sr.Parse(block)) {
                audio.onSenderReport(sr);
                video.onSenderReport(sr);
            } else if (block.type() == 207 && xr.Parse(block)) {
                audio.onExtendedReports(xr);
                video.onExtendedReports(xr);
            }
            continue;
        }
        webrtc::RTPHeader header;
        if (!parser->Parse(d, len, &header)) continue;
        if (header.ssrc == 10000)
            audio.onRtpPacket(d, len, header);
        else
            video.onRtpPacket(d, len, header, false);
    }
    return 0;
}
