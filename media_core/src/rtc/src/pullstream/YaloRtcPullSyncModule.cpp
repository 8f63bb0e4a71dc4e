/*
 * Works out how far audio or video playout must be delayed to keep the two in step. OnRtpPacket
 * notes each stream's latest timestamp and arrival, and OnRtcpPacket gathers the sender reports
 * that tie RTP time to the sender's clock. With two reports per stream it derives a relative
 * delay, which ComputeDelays smooths and turns into new targets. SetRemoteSsrcs must come first;
 * until then packets have no effect.
 */
#include "pullstream/YaloRtcPullSyncModule.h"

#include <stdlib.h>

#include <algorithm>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

YaloRtcPullSyncModule::YaloRtcPullSyncModule(webrtc::Clock* clock) : m_requestedClock(clock) {}

YaloRtcPullSyncModule::~YaloRtcPullSyncModule() {
    RTC_LOG(LS_INFO) << "YaloRtcPullSyncModule audio_rtcp_rtp_";
    m_audioRtcp.reset();
    RTC_LOG(LS_INFO) << "YaloRtcPullSyncModule video_rtcp_rtp_";
    m_videoRtcp.reset();
    RTC_LOG(LS_INFO) << "YaloRtcPullSyncModule finished";
}

bool YaloRtcPullSyncModule::SetRemoteSsrcs(uint32_t audioSsrc, uint32_t videoSsrc) {
    webrtc::RtpRtcp::Configuration config;
    config.receiver_only = true;
    config.clock = m_requestedClock;
    config.audio = false;
    // One configuration serves both modules, with the audio flag flipped between the two calls.
    m_videoRtcp.reset(webrtc::RtpRtcp::CreateRtpRtcp(config));
    config.audio = true;
    m_audioRtcp.reset(webrtc::RtpRtcp::CreateRtpRtcp(config));
    m_videoRtcp->SetRemoteSSRC(videoSsrc);
    m_audioRtcp->SetRemoteSSRC(audioSsrc);
    m_audioSsrc = audioSsrc;
    m_videoSsrc = videoSsrc;
    // Stored last, because OnRtpPacket takes a null clock to mean that the SSRCs are not set yet.
    m_clock = m_requestedClock ? m_requestedClock : webrtc::Clock::GetRealTimeClock();
    return true;
}

bool YaloRtcPullSyncModule::OnRtpPacket(const webrtc::RTPHeader& header) {
    webrtc::Clock* clock = m_clock.load();
    if (clock == nullptr)
        return true;  // no SSRCs yet: nothing is ours
    if (header.ssrc == m_audioSsrc.load()) {
        m_latestAudioRtpTimestamp = header.timestamp;
        m_latestAudioArrivalMs = clock->TimeInMilliseconds();
    } else if (header.ssrc == m_videoSsrc.load()) {
        m_latestVideoRtpTimestamp = header.timestamp;
        m_latestVideoArrivalMs = clock->TimeInMilliseconds();
    }
    return true;
}

void YaloRtcPullSyncModule::AddSenderReport(webrtc::RtpRtcp* module, webrtc::RtcpList* list) {
    uint32_t ntpSecs = 0, ntpFrac = 0, rtpTimestamp = 0;
    // Non-zero means no sender report has come in for this stream.
    if (module->RemoteNTP(&ntpSecs, &ntpFrac, nullptr, nullptr, &rtpTimestamp) != 0)
        return;
    if (ntpSecs == 0 && ntpFrac == 0)
        return;
    // The module keeps returning its latest report, so the same one turns up again after RTCP that
    // brought no new one.
    for (const webrtc::RtcpMeasurement& m : *list) {
        if (m.ntp_secs == ntpSecs && m.ntp_frac == ntpFrac)
            return;  // already known
    }
    // Keeps the two newest reports, newest in front.
    if (list->size() >= 2)
        list->pop_back();
    list->push_front(webrtc::RtcpMeasurement(ntpSecs, ntpFrac, rtpTimestamp));
}

// The delays are in-out: current values go in, and they are overwritten only when true is
// returned.
bool YaloRtcPullSyncModule::OnRtcpPacket(const uint8_t* packet, size_t length, int* audioDelayMs,
                                         int* videoDelayMs) {
    if (!m_audioRtcp || !m_videoRtcp || packet == nullptr || audioDelayMs == nullptr || videoDelayMs == nullptr)
        return false;
    m_videoRtcp->IncomingRtcpPacket(packet, length);
    AddSenderReport(m_videoRtcp.get(), &m_videoSrList);
    m_audioRtcp->IncomingRtcpPacket(packet, length);
    AddSenderReport(m_audioRtcp.get(), &m_audioSrList);
    // Converting RTP time to NTP time takes two reports, as the clock rate is estimated from them.
    if (m_audioSrList.size() < 2 || m_videoSrList.size() < 2)
        return false;

    int64_t audioCaptureMs = 0, videoCaptureMs = 0;
    if (!webrtc::RtpToNtpMs(m_latestAudioRtpTimestamp.load(), m_audioSrList, &audioCaptureMs))
        return false;
    if (!webrtc::RtpToNtpMs(m_latestVideoRtpTimestamp.load(), m_videoSrList, &videoCaptureMs))
        return false;
    if (videoCaptureMs < 0)
        return false;
    // Difference in arrival minus difference in capture. Video arriving 100 ms after audio but
    // captured 40 ms after it gives 60: video took 60 ms longer.
    const int64_t relativeDelayMs = (m_latestVideoArrivalMs.load() - m_latestAudioArrivalMs.load()) -
                                    (videoCaptureMs - audioCaptureMs);
    if (relativeDelayMs > kMaxDeltaDelayMs || relativeDelayMs < -kMaxDeltaDelayMs)
        return false;
    return ComputeDelays(static_cast<int>(relativeDelayMs), audioDelayMs, videoDelayMs);
}

bool YaloRtcPullSyncModule::ComputeDelays(int relativeDelayMs, int* audioDelayMs, int* videoDelayMs) {
    // Positive when video is late. Delays of 100 for video and 40 for audio with a relative delay
    // of 20 give 80.
    const int currentDiffMs = *videoDelayMs - *audioDelayMs + relativeDelayMs;
    // A running average, so that one odd measurement moves little: with a length of 4, an average
    // of 0 and a new 80 give 20.
    m_avgDiffMs = ((kFilterLength - 1) * m_avgDiffMs + currentDiffMs) / kFilterLength;
    if (abs(m_avgDiffMs) < kDeadBandMs)
        return false;

    // Only half the error is corrected at a time, within the limit: an average of 60 asks for at
    // most 30.
    const int diffMs = std::max(-kMaxChangeMs, std::min(kMaxChangeMs, m_avgDiffMs / 2));
    // Starts afresh, since the old average was measured under the old delays.
    m_avgDiffMs = 0;

    // Extra delay on the late stream is taken back before any is added to the other.
    if (diffMs > 0) {
        // Video's least delay is longer than audio's.
        if (m_extraVideoDelayMs > m_baseTargetDelayMs) {
            m_extraVideoDelayMs -= diffMs;
            m_extraAudioDelayMs = m_baseTargetDelayMs;
        } else {
            m_extraAudioDelayMs += diffMs;
            m_extraVideoDelayMs = m_baseTargetDelayMs;
        }
    } else {
        // diffMs is not positive here: adding it shortens audio's delay, subtracting it lengthens
        // video's.
        if (m_extraAudioDelayMs > m_baseTargetDelayMs) {
            m_extraAudioDelayMs += diffMs;
            m_extraVideoDelayMs = m_baseTargetDelayMs;
        } else {
            m_extraVideoDelayMs -= diffMs;
            m_extraAudioDelayMs = m_baseTargetDelayMs;
        }
    }
    m_extraVideoDelayMs = std::max(m_extraVideoDelayMs, m_baseTargetDelayMs);

    // A stream without extra delay keeps its last target, bounded below by the extra delay and
    // above by the base plus kMaxDeltaDelayMs.
    int newVideoDelayMs = m_extraVideoDelayMs > m_baseTargetDelayMs ? m_extraVideoDelayMs : m_lastVideoDelayMs;
    newVideoDelayMs = std::max(newVideoDelayMs, m_extraVideoDelayMs);
    newVideoDelayMs = std::min(newVideoDelayMs, m_baseTargetDelayMs + kMaxDeltaDelayMs);

    int newAudioDelayMs = m_extraAudioDelayMs > m_baseTargetDelayMs ? m_extraAudioDelayMs : m_lastAudioDelayMs;
    newAudioDelayMs = std::max(newAudioDelayMs, m_extraAudioDelayMs);
    newAudioDelayMs = std::min(newAudioDelayMs, m_baseTargetDelayMs + kMaxDeltaDelayMs);

    m_lastVideoDelayMs = newVideoDelayMs;
    m_lastAudioDelayMs = newAudioDelayMs;
    *videoDelayMs = newVideoDelayMs;
    *audioDelayMs = newAudioDelayMs;
    return true;
}
