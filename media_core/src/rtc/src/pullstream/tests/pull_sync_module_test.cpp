// The pull sync module: its filter step on given relative delays, and the
// whole road from RTP arrivals and RTCP sender reports to delay targets.
#include <gtest/gtest.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr uint32_t kAudioSsrc = 0x1111;
constexpr uint32_t kVideoSsrc = 0x2222;
constexpr int64_t kNtpBaseMs = int64_t{3900000000} * 1000;  // some NTP time of 2023

webrtc::NtpTime NtpOfMs(int64_t ntpMs) {
    const uint32_t secs = static_cast<uint32_t>(ntpMs / 1000);
    const uint32_t frac = static_cast<uint32_t>(((ntpMs % 1000) << 32) / 1000);
    return webrtc::NtpTime(secs, frac);
}

std::vector<uint8_t> SenderReport(uint32_t ssrc, int64_t ntpMs, uint32_t rtp) {
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(ssrc);
    sr.SetNtp(NtpOfMs(ntpMs));
    sr.SetRtpTimestamp(rtp);
    const rtc::Buffer b = sr.Build();
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

webrtc::RTPHeader Rtp(uint32_t ssrc, uint32_t timestamp) {
    webrtc::RTPHeader h;
    h.ssrc = ssrc;
    h.timestamp = timestamp;
    return h;
}

struct Step {
    int relative;
    bool changed;
    int audio;  // targets when changed
    int video;
};

struct FilterCase {
    const char* name;
    int base;
    int audioDelay, videoDelay;
    std::vector<Step> steps;  // the delays fed back each time are the case's own
};

TEST(PullSyncFilter, StepsFromRelativeDelays) {
    const std::vector<FilterCase> cases = {
        // 100/4 = 25 stays in the dead band; (3*25+100)/4 = 43 steps 21 on audio.
        {"base 0", 0, 50, 50, {{100, false, 0, 0}, {100, true, 21, 0}}},
        // An extra delay not above the base leaves the last delays in force.
        {"base 100", 100, 50, 50, {{100, false, 0, 0}, {100, true, 100, 100}}},
        // Steps are limited to 80 either way: video behind, then video ahead.
        {"clip up", 0, 0, 0, {{1000, true, 80, 0}}},
        {"clip down", 0, 0, 0, {{-1000, true, 0, 80}}},
        // After audio got extra delay, video ahead takes it back first:
        // -200/4 = -50 steps -25 off the audio.
        {"undo audio", 0, 0, 0, {{1000, true, 80, 0}, {-200, true, 55, 0}}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        YaloRtcPullSyncModule sync;
        sync.setBaseTargetDelay(c.base);
        sync.setLastAudioDelay(c.base);
        for (const Step& s : c.steps) {
            int audio = c.audioDelay, video = c.videoDelay;
            EXPECT_EQ(s.changed, sync.ComputeDelays(s.relative, &audio, &video));
            if (s.changed) {
                EXPECT_EQ(s.audio, audio);
                EXPECT_EQ(s.video, video);
            } else {
                EXPECT_EQ(c.audioDelay, audio);
                EXPECT_EQ(c.videoDelay, video);
            }
        }
    }
}

// Audio at 48 kHz and video at 90 kHz from one sender whose capture clock
// is its NTP clock; the receiver's clock is a simulated one.
class PullSyncRoad : public ::testing::Test {
protected:
    PullSyncRoad() : clock_(1000000000), sync_(&clock_) { sync_.SetRemoteSsrcs(kAudioSsrc, kVideoSsrc); }

    static uint32_t AudioRtp(int64_t captureMs) { return 1234567u + static_cast<uint32_t>(captureMs * 48); }
    static uint32_t VideoRtp(int64_t captureMs) { return 0xFFFF0000u + static_cast<uint32_t>(captureMs * 90); }

    bool Rtcp(const std::vector<uint8_t>& packet) { return sync_.OnRtcpPacket(packet.data(), packet.size(), &audio_, &video_); }
    bool AudioSr(int64_t captureMs) { return Rtcp(SenderReport(kAudioSsrc, kNtpBaseMs + captureMs, AudioRtp(captureMs))); }
    bool VideoSr(int64_t captureMs) { return Rtcp(SenderReport(kVideoSsrc, kNtpBaseMs + captureMs, VideoRtp(captureMs))); }
    // The newest audio and video, captured at the same instant, arrive
    // |videoLagMs| apart.
    void Arrive(int64_t captureMs, int64_t videoLagMs) {
        sync_.OnRtpPacket(Rtp(kAudioSsrc, AudioRtp(captureMs)));
        clock_.AdvanceTimeMilliseconds(videoLagMs);
        sync_.OnRtpPacket(Rtp(kVideoSsrc, VideoRtp(captureMs)));
    }

    webrtc::SimulatedClock clock_;
    YaloRtcPullSyncModule sync_;
    int audio_ = 0;
    int video_ = 0;
};

TEST_F(PullSyncRoad, NothingBeforeTheSecondReportOfEachMedium) {
    Arrive(0, 500);
    EXPECT_FALSE(AudioSr(0));
    EXPECT_FALSE(AudioSr(1000));
    EXPECT_FALSE(VideoSr(0));
    EXPECT_FALSE(VideoSr(0));  // the same report again is not a second one
    EXPECT_EQ(0, sync_.averageDifference());
    // A report of another stream is not one of ours.
    EXPECT_FALSE(Rtcp(SenderReport(0x3333, kNtpBaseMs + 1000, VideoRtp(1000))));
    EXPECT_EQ(0, sync_.averageDifference());
    Arrive(1000, 500);
    EXPECT_TRUE(VideoSr(1000));  // 500/4 = 125: out of the dead band at once
    EXPECT_EQ(62, audio_);
    EXPECT_EQ(0, video_);
}

TEST_F(PullSyncRoad, RelativeDelayBeyondTenSecondsIsRefused) {
    for (int64_t lag : {10000, 10001, -10001}) {
        SCOPED_TRACE(lag);
        YaloRtcPullSyncModule sync(&clock_);
        sync.SetRemoteSsrcs(kAudioSsrc, kVideoSsrc);
        int audio = 0, video = 0;
        for (const auto& p : {SenderReport(kAudioSsrc, kNtpBaseMs, AudioRtp(0)),
                              SenderReport(kVideoSsrc, kNtpBaseMs, VideoRtp(0)),
                              SenderReport(kAudioSsrc, kNtpBaseMs + 1000, AudioRtp(1000))})
            EXPECT_FALSE(sync.OnRtcpPacket(p.data(), p.size(), &audio, &video));
        // Audio and video captured together; video arrives |lag| ms later
        // (earlier when negative).
        const webrtc::RTPHeader a = Rtp(kAudioSsrc, AudioRtp(2000)), v = Rtp(kVideoSsrc, VideoRtp(2000));
        sync.OnRtpPacket(lag >= 0 ? a : v);
        clock_.AdvanceTimeMilliseconds(std::abs(lag));
        sync.OnRtpPacket(lag >= 0 ? v : a);
        const auto last = SenderReport(kVideoSsrc, kNtpBaseMs + 1000, VideoRtp(1000));
        const bool accepted = std::abs(lag) <= 10000;
        EXPECT_EQ(accepted, sync.OnRtcpPacket(last.data(), last.size(), &audio, &video));
        EXPECT_EQ(accepted ? 80 : 0, audio);  // 10000/4 steps the largest step
        EXPECT_EQ(0, video);
        EXPECT_EQ(0, sync.averageDifference());
    }
}

TEST_F(PullSyncRoad, OtherSsrcsChangeNothing) {
    YaloRtcPullSyncModule quiet(&clock_);
    quiet.SetRemoteSsrcs(kAudioSsrc, kVideoSsrc);
    int qa = 0, qv = 0;
    for (int64_t t : {0, 1000}) {
        for (const auto& p : {SenderReport(kAudioSsrc, kNtpBaseMs + t, AudioRtp(t)),
                              SenderReport(kVideoSsrc, kNtpBaseMs + t, VideoRtp(t))}) {
            Rtcp(p);
            quiet.OnRtcpPacket(p.data(), p.size(), &qa, &qv);
        }
    }
    const webrtc::RTPHeader audio = Rtp(kAudioSsrc, AudioRtp(1000)), video = Rtp(kVideoSsrc, VideoRtp(1000));
    sync_.OnRtpPacket(audio);
    quiet.OnRtpPacket(audio);
    clock_.AdvanceTimeMilliseconds(200);
    sync_.OnRtpPacket(video);
    quiet.OnRtpPacket(video);
    // Packets of a third stream, later and with other time stamps.
    clock_.AdvanceTimeMilliseconds(3000);
    sync_.OnRtpPacket(Rtp(0x3333, AudioRtp(5000)));
    sync_.OnRtpPacket(Rtp(0x3333, VideoRtp(9000)));
    const auto sr = SenderReport(kVideoSsrc, kNtpBaseMs + 1500, VideoRtp(1500));
    EXPECT_EQ(quiet.OnRtcpPacket(sr.data(), sr.size(), &qa, &qv), Rtcp(sr));
    EXPECT_EQ(quiet.averageDifference(), sync_.averageDifference());
    EXPECT_EQ(qa, audio_);
    EXPECT_EQ(qv, video_);
}

// Two streams whose sender reports say video lags audio by 120 ms: the
// owner applies each new target as the subscriber does, and the audio delay
// settles 120 ms above the video delay, short of it by at most the dead band
// (the truncating filter stalls just below 30 ms: (3 x 29 + 32) / 4 = 29).
TEST_F(PullSyncRoad, TargetsConvergeOnTheLag) {
    constexpr int64_t kLagMs = 120;
    int64_t capture = 0;
    int changes = 0;
    for (int i = 0; i < 60; ++i) {
        // 20 ms of media, then a report of one medium, in turn.
        for (int k = 0; k < 10; ++k) {
            capture += 20;
            clock_.AdvanceTimeMilliseconds(20);
            Arrive(capture, kLagMs);
        }
        int audio = audio_, video = video_;
        const auto sr = i % 2 ? SenderReport(kVideoSsrc, kNtpBaseMs + capture, VideoRtp(capture))
                              : SenderReport(kAudioSsrc, kNtpBaseMs + capture, AudioRtp(capture));
        if (sync_.OnRtcpPacket(sr.data(), sr.size(), &audio, &video)) {
            ++changes;
            audio_ = audio;
            video_ = std::min(video, audio_ + 200);
        }
    }
    EXPECT_GT(changes, 1);
    EXPECT_LE(audio_ - video_, kLagMs);
    EXPECT_LE(kLagMs - (audio_ - video_), YaloRtcPullSyncModule::kDeadBandMs + 3);
    EXPECT_EQ(0, video_);
}

}  // namespace
