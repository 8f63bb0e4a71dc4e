#include "pullstream/PullReceiveSupport.h"

#include "common/RtcGlobals.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "pullstream/RemoteRtpRtcp.h"
#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "rtc_base/logging.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

std::unique_ptr<webrtc::NetEq> createPullNetEq(const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& factory,
                                               webrtc::Clock* clock) {
    const int minWindow = audioBufferMinMs.load();
    const int maxWindow = audioBufferMaxMs.load();
    webrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    config.enable_audio_classifier = false;
    config.enable_post_decode_vad = true;
    config.max_packets_in_buffer = 10000;
    config.max_delay_ms = maxWindow;
    config.background_noise_mode = webrtc::NetEq::kBgnOn;
    config.playout_mode = webrtc::NetEq::kPlayoutOn;
    config.enable_fast_accelerate = false;
    config.enable_muted_state = false;
    config.clock = clock;
    std::unique_ptr<webrtc::NetEq> neteq(webrtc::NetEq::Create(config, factory));
    neteq->SetMaximumDelay(maxWindow);
    neteq->SetMinimumDelay(minWindow);
    return neteq;
}

void walkRtcp(const uint8_t* data, size_t length,
              const std::function<void(const webrtc::rtcp::CommonHeader&)>& onPacket) {
    RTC_LOG(LS_VERBOSE) << "recv rtcp pkt,len:" << length;
    webrtc::rtcp::CommonHeader header;
    const uint8_t* const end = data + length;
    bool first = true;
    for (const uint8_t* p = data; p < end; p = header.NextPacket(), first = false) {
        if (!header.Parse(p, static_cast<size_t>(end - p))) {
            if (first) RTC_LOG(LS_ERROR) << "Incoming invalid RTCP packet";
            break;
        }
        RTC_LOG(LS_VERBOSE) << "rtcp len:" << length << " rtcp type:" << static_cast<int>(header.type());
        onPacket(header);
    }
}

namespace {

template <class Report>
void dispatchTo(const webrtc::rtcp::CommonHeader& header, uint32_t audioSsrc, RemoteRtpRtcp* audio,
                uint32_t videoSsrc, RemoteRtpRtcp* video, void (RemoteRtpRtcp::*handle)(const Report&)) {
    Report report;
    if (!report.Parse(header)) return;
    if (report.sender_ssrc() == audioSsrc) {
        if (audio) (audio->*handle)(report);
    } else if (report.sender_ssrc() == videoSsrc) {
        if (video) (video->*handle)(report);
    } else {
        RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << report.sender_ssrc();
    }
}

}  // namespace

bool dispatchReport(const webrtc::rtcp::CommonHeader& header, uint32_t audioSsrc, RemoteRtpRtcp* audio,
                    uint32_t videoSsrc, RemoteRtpRtcp* video) {
    switch (header.type()) {
        case webrtc::rtcp::SenderReport::kPacketType:
            dispatchTo<webrtc::rtcp::SenderReport>(header, audioSsrc, audio, videoSsrc, video,
                                                   &RemoteRtpRtcp::handleSenderReport);
            return true;
        case webrtc::rtcp::ExtendedReports::kPacketType:
            dispatchTo<webrtc::rtcp::ExtendedReports>(header, audioSsrc, audio, videoSsrc, video,
                                                      &RemoteRtpRtcp::handleExtendedReport);
            return true;
        default:
            return false;
    }
}

void applyGain(int16_t* samples, size_t count, double gain) {
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(samples[i]) * gain;  // the cast below truncates toward zero
        samples[i] = v >= 32767.0 ? int16_t(32767) : v <= -32768.0 ? int16_t(-32768) : static_cast<int16_t>(v);
    }
}

void applySyncTargets(const uint8_t* data, size_t length, YaloRtcPullSyncModule& sync, std::mutex& neteqMutex,
                      const std::unique_ptr<webrtc::NetEq>& neteq, RemoteVideoRtpRtcp& video,
                      const std::string& logSuffix) {
    int audioDelay = 0;
    {
        std::lock_guard<std::mutex> lock(neteqMutex);
        audioDelay = neteq ? neteq->CurrentDelayMs() : 0;
    }
    const int videoDelay = video.targetVideoDelay();
    RTC_LOG(LS_INFO) << "current delay a : " << audioDelay << " v :" << videoDelay << logSuffix;
    int newAudio = audioDelay, newVideo = videoDelay;
    if (!sync.OnRtcpPacket(data, length, &newAudio, &newVideo)) return;
    {
        std::lock_guard<std::mutex> lock(neteqMutex);
        if (neteq) neteq->SetMinimumDelay(newAudio);
    }
    const int videoMin = videoMinimumPlayoutDelay(audioDelay, newVideo);
    video.setMinPlayoutDelay(videoMin);
    RTC_LOG(LS_INFO) << "set delay a:" << newAudio << " v:" << videoMin;
}

bool parsePulledRtp(webrtc::RtpHeaderParser& parser, YaloRtcPullSyncModule& sync, const uint8_t* data, size_t length,
                    webrtc::RTPHeader* header) {
    if (!parser.Parse(data, length, header)) {
        RTC_LOG(LS_ERROR) << "parse rtp packet error,len:" << length;
        return false;
    }
    sync.OnRtpPacket(*header);
    return true;
}

bool insertPulledAudio(std::mutex& neteqMutex, const std::unique_ptr<webrtc::NetEq>& neteq,
                       const webrtc::RTPHeader& header, const uint8_t* data, size_t payloadLength) {
    std::lock_guard<std::mutex> lock(neteqMutex);
    return neteq && neteq->InsertPacket(header, payloadLength ? data + header.headerLength : nullptr, payloadLength,
                                        header.timestamp) == 0;
}

void sendWhenConnected(IceConnectionAsync* transport, const uint8_t* data, size_t size) {
    if (transport && transport->getState() == IceConnectionAsync::kConnected)
        transport->sendData(data, static_cast<int>(size));
}

}  // namespace yrtc
