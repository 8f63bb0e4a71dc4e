#include "media_shared/rtc/ori/RtcpFeedback.h"

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/psfb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "system_wrappers/include/ntp_time.h"
#include "media_shared/rtc/ori/BitrateControllerImpl.h"
#include "rtc_base/logging.h"

namespace yrtc {

bool WalkRtcp(const uint8_t* data, size_t length,
              const std::function<bool(const webrtc::rtcp::CommonHeader&)>& block) {
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    bool first = true;
    webrtc::rtcp::CommonHeader header;
    while (p < end) {
        if (!header.Parse(p, static_cast<size_t>(end - p))) {
            if (first) {
                RTC_LOG(LS_ERROR) << "Incoming invalid RTCP packet";
                return false;
            }
            break;
        }
        first = false;
        if (!block(header)) return false;
        p = header.NextPacket();
    }
    return true;
}

void LogReportBlock(uint32_t senderSsrc, const webrtc::rtcp::ReportBlock& b) {
    RTC_LOG(LS_INFO) << "receive report,send ssrc:" << senderSsrc << " ,src ssrc:" << b.source_ssrc()
                     << ",delay:" << b.delay_since_last_sr() << ",lastsr:" << b.last_sr()
                     << ",high_seq_num:" << b.extended_high_seq_num()
                     << ",lost:" << static_cast<int>(b.fraction_lost()) << "," << b.cumulative_lost()
                     << ",jitter:" << b.jitter();
}

bool ReportBlockRtt(const webrtc::rtcp::ReportBlock& b, uint32_t now, int64_t* rttMs) {
    const uint32_t rttNtp = now - b.last_sr() - b.delay_since_last_sr();
    const int64_t ms = webrtc::CompactNtpRttToMs(rttNtp);
    if (ms >= 1 && ms <= 599) {
        RTC_LOG(LS_INFO) << "receive_time_ntp:" << now << " rtt_ntp:" << rttNtp << " rtt_ms:" << ms;
        *rttMs = ms;
        return true;
    }
    RTC_LOG(LS_VERBOSE) << "error timestamp of sr, src_ssrc: " << b.source_ssrc()
                        << ", delay: " << b.delay_since_last_sr() << ", last_sr: " << b.last_sr()
                        << ", recv_ntp: " << now;
    return false;
}

void HandlePayloadFeedback(const webrtc::rtcp::CommonHeader& header, BitrateControllerImpl& controller) {
    if (header.fmt() == webrtc::rtcp::Pli::kFeedbackMessageType) {
        webrtc::rtcp::Pli pli;
        if (pli.Parse(header)) RTC_LOG(LS_INFO) << "pli,ssrc:" << pli.media_ssrc();
    } else if (header.fmt() == webrtc::rtcp::Fir::kFeedbackMessageType) {
        RTC_LOG(LS_INFO) << "fir req";
    } else if (header.fmt() == webrtc::rtcp::Psfb::kAfbMessageType) {
        webrtc::rtcp::Remb remb;
        if (remb.Parse(header)) {
            RTC_LOG(LS_INFO) << "remb send ssrc:" << remb.sender_ssrc() << ",bitrate:" << remb.bitrate_bps() / 1000;
            const uint64_t bps = remb.bitrate_bps();
            controller.OnReceivedEstimatedBitrate(bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bps));
        }
    }
}

}  // namespace yrtc
