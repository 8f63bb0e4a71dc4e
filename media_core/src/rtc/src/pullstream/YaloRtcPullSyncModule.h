#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "system_wrappers/include/rtp_to_ntp.h"

#include "modules/include/module_common_types.h"

namespace webrtc {
class Clock;
class RtpRtcp;
}  // namespace webrtc

// Keeps the audio and the video of one pull stream in step: the sender
// reports of both media map their RTP time to the sender's NTP time, the
// arrival of RTP tells when the newest audio and video came in, and the
// difference turns into new audio and video delay targets (one of the two
// moves per adjustment, by at most 80 ms).
//
// OnRtpPacket may run on any thread. OnRtcpPacket, SetRemoteSsrcs and the
// destructor must not run at the same time as each other.
class YaloRtcPullSyncModule {
public:
    static constexpr int kDeadBandMs = 30;
    static constexpr int kMaxChangeMs = 80;
    static constexpr int kFilterLength = 4;
    static constexpr int kMaxDeltaDelayMs = 10000;

    // |clock|: time base of RTP arrivals; nullptr: the real-time clock.
    explicit YaloRtcPullSyncModule(webrtc::Clock* clock = nullptr);
    ~YaloRtcPullSyncModule();

    YaloRtcPullSyncModule(const YaloRtcPullSyncModule&) = delete;
    YaloRtcPullSyncModule& operator=(const YaloRtcPullSyncModule&) = delete;

    // Creates the receive-only RTCP readers for the two streams (replacing
    // earlier ones). Must come before the other two operations.
    bool SetRemoteSsrcs(uint32_t audioSsrc, uint32_t videoSsrc);

    // Notes the RTP time stamp and arrival time of the newest packet of
    // either medium; other SSRCs are ignored.
    bool OnRtpPacket(const webrtc::RTPHeader& header);

    // Reads one RTCP datagram. On entry the delays are the current audio and
    // video delays (ms); true when new targets were computed, which then
    // replace them; false leaves them unchanged.
    bool OnRtcpPacket(const uint8_t* packet, size_t length, int* audioDelayMs, int* videoDelayMs);

    // The filter step on a relative delay (video behind audio when
    // positive): true with new targets in the two delays.
    bool ComputeDelays(int relativeDelayMs, int* audioDelayMs, int* videoDelayMs);

    // The least delay the targets keep (the stream's minimum audio delay).
    void setBaseTargetDelay(int ms) { m_baseTargetDelayMs = ms; }
    int baseTargetDelay() const { return m_baseTargetDelayMs; }
    void setLastAudioDelay(int ms) { m_lastAudioDelayMs = ms; }
    int averageDifference() const { return m_avgDiffMs; }

private:
    static void AddSenderReport(webrtc::RtpRtcp* module, webrtc::RtcpList* list);

    webrtc::RtcpList m_audioSrList;
    webrtc::RtcpList m_videoSrList;
    std::unique_ptr<webrtc::RtpRtcp> m_audioRtcp;
    std::unique_ptr<webrtc::RtpRtcp> m_videoRtcp;
    int m_avgDiffMs = 0;
    int m_baseTargetDelayMs = 0;
    std::atomic<int64_t> m_latestAudioArrivalMs{0};
    std::atomic<int64_t> m_latestVideoArrivalMs{0};
    std::atomic<uint32_t> m_latestAudioRtpTimestamp{0};
    std::atomic<uint32_t> m_latestVideoRtpTimestamp{0};
    int m_extraVideoDelayMs = 0;
    int m_lastVideoDelayMs = 0;
    int m_extraAudioDelayMs = 0;
    int m_lastAudioDelayMs = 0;
    std::atomic<uint32_t> m_audioSsrc{0xFFFFFFFFu};
    std::atomic<uint32_t> m_videoSsrc{0xFFFFFFFFu};
    webrtc::Clock* const m_requestedClock;
    std::atomic<webrtc::Clock*> m_clock{nullptr};
};
