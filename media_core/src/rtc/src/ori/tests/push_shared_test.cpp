// The publisher pieces shared by the RTC publisher families, on simulated
// clocks: semaphore, side-information SEI and its queue, the limiter of
// remote-provoked log lines, the send-side estimate and its controller,
// capture pacing and the statistics windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_shared/rtc/ori/BitrateControllerImpl.h"
#include "media_shared/rtc/ori/LogRateLimiter.h"
#include "media_shared/rtc/ori/PushMediaStats.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "media_shared/rtc/ori/SendSideBandwidthEstimation.h"
#include "media_shared/ori/SideInfoSei.h"
#include "system_wrappers/include/clock.h"
#include "../../../../utils/tests/log_capture.h"

namespace {

using yrtc::SendSideBandwidthEstimation;

// ---- Semaphore -------------------------------------------------------------

TEST(Semaphore, CountsWakeupsAndTimeouts) {
    yrtc::Semaphore sem;
    sem.signal();  // a result before the wait is not lost
    EXPECT_TRUE(sem.waitFor(0));
    EXPECT_FALSE(sem.waitFor(20));
    // The withdrawn waiter does not swallow the next signal.
    sem.signal();
    EXPECT_TRUE(sem.waitFor(0));

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        sem.wait();
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    sem.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

// ---- side information --------------------------------------------------------

TEST(SideInfoSei, LayoutIsUnescapedWithEvenLength) {
    struct Case {
        size_t n;
        size_t nalLength;
        std::vector<uint8_t> sizeBytes;
    };
    const Case cases[] = {{0, 20, {0x10}},
                          {1, 22, {0x11}},
                          {239, 260, {0xFF, 0x00}},
                          {4122, 4158, std::vector<uint8_t>(16, 0xFF)}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.n);
        for (size_t i = 0; i < c.n; ++i) data[i] = static_cast<uint8_t>(i % 3 == 2 ? 1 : 0);  // 00 00 01 ...
        const std::vector<uint8_t> nal = yrtc::buildSideInfoSei(data.data(), data.size());
        ASSERT_EQ(nal.size(), c.nalLength) << c.n;
        EXPECT_EQ(nal[0], 0x06);
        EXPECT_EQ(nal[1], 0x05);
        ASSERT_TRUE(std::equal(c.sizeBytes.begin(), c.sizeBytes.end(), nal.begin() + 2)) << c.n;
        const size_t uuidAt = 2 + c.sizeBytes.size() + (c.n == 4122 ? 1 : 0);
        if (c.n == 4122) {
            EXPECT_EQ(nal[18], 0x3A);
        }
        EXPECT_TRUE(std::equal(yrtc::kSideInfoUuid, yrtc::kSideInfoUuid + 16, nal.begin() + uuidAt));
        // Byte for byte, no 0x03 inserted.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), nal.begin() + uuidAt + 16)) << c.n;
        EXPECT_EQ(nal.back(), 0x80);
        const uint8_t* out = nullptr;
        size_t len = 0;
        ASSERT_TRUE(yrtc::parseSideInfoSei(nal.data(), nal.size(), &out, &len, nullptr));
        EXPECT_EQ(len, c.n);
    }
}

TEST(SideInfoQueue, LimitsAndOrder) {
    LogCapture log;
    yrtc::SideInfoQueue q;
    std::vector<uint8_t> big(4122, 0xAB);
    EXPECT_TRUE(q.push(big.data(), 4122));
    big.push_back(0);
    EXPECT_FALSE(q.push(big.data(), 4123));
    EXPECT_FALSE(q.push(big.data(), -1));
    EXPECT_EQ(log.count("media side info queue is too long"), 0);  // refused silently
    std::vector<uint8_t> unit;
    ASSERT_TRUE(q.takeSei(&unit));
    EXPECT_EQ(unit.size(), 4158u);
    EXPECT_EQ(log.count("sei naul size:4158"), 1);

    for (int i = 0; i < 31; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_TRUE(q.push(&b, 1)) << i;
    }
    const uint8_t extra = 99;
    EXPECT_FALSE(q.push(&extra, 1));
    EXPECT_EQ(log.count("media side info queue is too long:31"), 1);
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(q.takeSei(&unit));
        EXPECT_EQ(unit[19], i);  // oldest first
    }
    EXPECT_FALSE(q.takeSei(&unit));
    EXPECT_TRUE(q.push(nullptr, 0));  // UUID alone
    ASSERT_TRUE(q.takeSei(&unit));
    EXPECT_EQ(unit.size(), 20u);
}

// ---- log limiter -------------------------------------------------------------

TEST(LogRateLimiter, OnePairPerSecondWithSuppressedCount) {
    LogCapture log;
    int64_t now = 5000;
    yrtc::LogRateLimiter limiter(1000, [&] { return now; });
    const uint8_t junk[] = {0x12, 0x34, 0x56};
    for (int i = 0; i < 1000; ++i) {
        limiter.logBadDatagram(junk, sizeof(junk));
        now += 1;  // 1000 datagrams in one second
    }
    EXPECT_EQ(log.count("parse rtp packet error"), 1);
    limiter.logBadDatagram(junk, sizeof(junk));  // the next second
    EXPECT_EQ(log.count("parse rtp packet error,len:3"), 2);
    EXPECT_EQ(log.count("base64 str:EjRW"), 2);
    EXPECT_EQ(log.count("suppressed since last:999"), 1);
}

// ---- send-side estimate ----------------------------------------------------------

TEST(SendSideBandwidthEstimation, ConfiguredLimits) {
    SendSideBandwidthEstimation bwe;
    bwe.SetBitrates(300000, 30000, 2000000);
    EXPECT_EQ(bwe.minConfigured(), 100000u);
    EXPECT_EQ(bwe.maxConfigured(), 2000000u);
    bwe.SetBitrates(0, 150000, 0);
    EXPECT_EQ(bwe.minConfigured(), 150000u);
    EXPECT_EQ(bwe.maxConfigured(), 10000000u);
    bwe.SetBitrates(0, 150000, 120000);  // max below min: min
    EXPECT_EQ(bwe.maxConfigured(), 150000u);
}

TEST(SendSideBandwidthEstimation, RembFloorWarnsOncePerTenSeconds) {
    LogCapture log(rtc::LS_WARNING);
    SendSideBandwidthEstimation bwe;
    bwe.SetBitrates(300000, 30000, 2000000);
    bwe.UpdateReceiverEstimate(1000, 80000);
    int bps;
    uint8_t loss;
    int64_t rtt;
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, 100000);
    bwe.UpdateReceiverEstimate(5000, 80000);
    bwe.UpdateReceiverEstimate(11000, 80000);  // exactly 10 s later: still quiet
    EXPECT_EQ(log.count("Estimated available bandwidth 80 kbps is below configured min bitrate 100 kbps."), 1);
    bwe.UpdateReceiverEstimate(11001, 80000);
    EXPECT_EQ(log.count("is below configured min bitrate"), 2);
}

TEST(SendSideBandwidthEstimation, LossDrivenGrowthAndDrops) {
    SendSideBandwidthEstimation bwe;
    bwe.SetBitrates(300000, 30000, 2000000);
    int bps;
    uint8_t loss;
    int64_t rtt;
    // Fewer than 20 packets only accumulate.
    bwe.UpdateReceiverBlock(0, 0, 10, 3000);
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, 300000);
    // 3/256 over enough packets, after the start phase: x1.08 + 1000.
    bwe.UpdateReceiverBlock(3, 0, 10, 5100);
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, static_cast<int>(300000 * 1.08 + 0.5) + 1000);
    EXPECT_EQ(loss, 1);  // (0 x 10 + 3 x 10) / 20
    const int grown = bps;

    // 60/256: x452/512, at most once per loss update and not within 300 ms.
    bwe.UpdateReceiverBlock(60, 0, 20, 5200);
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    const int dropped = static_cast<int>(grown * 452 / 512.0);
    EXPECT_EQ(bps, dropped);
    bwe.UpdateEstimate(5250);  // same loss update: no second drop
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, dropped);
    bwe.UpdateReceiverBlock(60, 0, 20, 5400);  // 200 ms after the drop
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, dropped);
    bwe.UpdateReceiverBlock(60, 0, 20, 5500);  // 300 ms after it
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, static_cast<int>(dropped * 452 / 512.0));
    // 2 % to 10 % holds.
    const int held = bps;
    bwe.UpdateReceiverBlock(15, 0, 20, 6000);
    bwe.CurrentEstimate(&bps, &loss, &rtt);
    EXPECT_EQ(bps, held);
}

class RecordingObserver : public yrtc::BitrateObserver {
public:
    void OnNetworkChanged(uint32_t bitrateBps, uint8_t, int64_t) override { calls.push_back(bitrateBps); }
    std::vector<uint32_t> calls;
};

webrtc::rtcp::ReportBlock block(uint32_t ssrc, uint32_t highSeq, uint8_t fraction) {
    webrtc::rtcp::ReportBlock b;
    b.SetMediaSsrc(ssrc);
    b.SetExtHighestSeqNum(highSeq);
    b.SetFractionLost(fraction);
    return b;
}

TEST(BitrateControllerImpl, ReportsOnlyChangedEstimates) {
    LogCapture log(rtc::LS_WARNING);
    webrtc::SimulatedClock clock(1000000);
    RecordingObserver observer;
    yrtc::BitrateControllerImpl controller(&clock, &observer);
    controller.SetBitrates(300000, 30000, 2000000);
    controller.Process();
    controller.Process();  // unchanged: no second call
    ASSERT_EQ(observer.calls, std::vector<uint32_t>({300000}));

    // Packet counts come from the extended highest sequence number per SSRC.
    controller.OnReceivedRtcpReceiverReport({block(7, 10, 0), block(8, 5, 0)});  // 15 packets: accumulate
    clock.AdvanceTimeMilliseconds(2500);
    controller.OnReceivedRtcpReceiverReport({block(7, 20, 0)});  // 10 more: 25, update
    controller.Process();
    ASSERT_EQ(observer.calls.size(), 2u);
    EXPECT_EQ(observer.calls[1], static_cast<uint32_t>(300000 * 1.08 + 0.5) + 1000);

    controller.OnReceivedRtcpReceiverReport({block(7, 5, 0)});  // backwards
    EXPECT_EQ(log.count("extended high sequence number goes backwards"), 1);
    controller.OnReceivedEstimatedBitrate(80000);
    controller.Process();
    EXPECT_EQ(observer.calls.back(), 100000u);
}

// Receiver reports naming a million new sources keep the per-source state
// small; the sources already followed still count.
TEST(BitrateControllerImpl, SsrcFloodKeepsTheStateBounded) {
    webrtc::SimulatedClock clock(1000000);
    RecordingObserver observer;
    yrtc::BitrateControllerImpl controller(&clock, &observer);
    controller.SetBitrates(300000, 30000, 2000000);
    controller.OnReceivedRtcpReceiverReport({block(7, 10, 0)});
    uint32_t ssrc = 1000;
    for (int report = 0; report < 1000000 / 31; ++report) {
        std::vector<webrtc::rtcp::ReportBlock> blocks;
        for (int i = 0; i < 31; ++i) blocks.push_back(block(ssrc++, 1, 0));
        controller.OnReceivedRtcpReceiverReport(blocks);
        ASSERT_LE(controller.trackedSsrcs(), yrtc::BitrateControllerImpl::kMaxTrackedSsrcs);
    }
    EXPECT_EQ(yrtc::BitrateControllerImpl::kMaxTrackedSsrcs, controller.trackedSsrcs());
}

// ---- capture pacing and statistics -------------------------------------------------

TEST(CapturePacing, VideoDueTimesAndAudioCatchUp) {
    yrtc::VideoCapturePacer pacer(30);
    std::vector<uint32_t> stamps;
    int64_t now = 0;
    while (stamps.size() < 5) {
        if (pacer.due(now)) {
            stamps.push_back(pacer.dueTimestamp());
            pacer.markStarted();
            pacer.advance();
        }
        now += 1;
    }
    EXPECT_EQ(stamps, std::vector<uint32_t>({0, 33, 66, 100, 133}));
    for (int fps : {0, -3, 31}) EXPECT_FLOAT_EQ(yrtc::VideoCapturePacer(fps).intervalMs(), 50.0f) << fps;
    // Late frames are taken back to back until the due time is ahead again.
    yrtc::VideoCapturePacer late(20);
    late.markStarted();
    int taken = 0;
    while (late.due(160)) {
        late.advance();
        ++taken;
    }
    EXPECT_EQ(taken, 4);  // 0, 50, 100, 150

    yrtc::AudioCaptureClock audio;
    EXPECT_FALSE(audio.advance(0));
    EXPECT_EQ(audio.timestamp(), 10u);
    audio.noBlock(65);               // nothing came while the clock ran on
    EXPECT_TRUE(audio.advance(70));  // the block came 60 ms after its due time
    EXPECT_EQ(audio.timestamp(), 60u);

    // After a 120 ms stall a source holding its blocks hands them over back
    // to back: each keeps its 10 ms, and the stamps meet the clock again
    // once the backlog is drained.
    yrtc::AudioCaptureClock held;
    held.advance(0);
    held.noBlock(5);
    for (int i = 0; i < 13; ++i) EXPECT_FALSE(held.advance(130)) << i;
    EXPECT_EQ(held.timestamp(), 140u);
}

// A source that has no frame when one is due gives the pump no backlog to
// catch up on: the next picture must be stamped near its capture time, not
// at the due time left behind.
TEST(CapturePacing, VideoStampsFollowASourceThatRunsDry) {
    struct Case {
        const char* name;
        int configuredFps;
        int sourceFps;
        int64_t stallFrom, stallTo;  // the pump asks nothing in between
    };
    const Case cases[] = {
        {"slower camera", 20, 15, 0, 0},
        {"camera at the rate, pump stalled 230 ms", 20, 20, 3000, 3230},
        {"30 fps, pump stalled 500 ms", 30, 30, 2000, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yrtc::VideoCapturePacer pacer(c.configuredFps);
        const double sourceInterval = 1000.0 / c.sourceFps;
        int64_t delivered = 0;  // pictures handed out; a stalled pump skips the missed ones
        long long worst = 0;
        int frames = 0;
        for (int64_t now = 0; now < 10000; now += 10) {
            if (now >= c.stallFrom && now < c.stallTo) continue;
            if (!pacer.due(now)) continue;
            const int64_t latest = static_cast<int64_t>(now / sourceInterval);  // newest picture taken so far
            if (pacer.started() && latest < delivered) {
                pacer.noFrame();
                continue;
            }
            delivered = latest + 1;
            const int64_t captured = static_cast<int64_t>(latest * sourceInterval);
            pacer.markStarted();
            pacer.catchUp(now);
            if (now >= 5000) worst = std::max(worst, std::llabs(captured - static_cast<int64_t>(pacer.dueTimestamp())));
            pacer.advance();
            ++frames;
        }
        EXPECT_GT(frames, 10000 / (2 * sourceInterval));
        // Once settled, within two pump turns of the capture time (the
        // stalls are over after 3.3 s).
        EXPECT_LE(worst, 20);
    }
    // A source still holding late frames hands them over back to back at
    // their nominal times: a late frame alone moves nothing.
    yrtc::VideoCapturePacer held(20);
    held.markStarted();
    held.advance();
    EXPECT_FALSE(held.catchUp(160));
    EXPECT_EQ(held.dueTimestamp(), 50u);
    held.advance();
    held.noFrame();
    EXPECT_FALSE(held.catchUp(110));  // dry, but 10 ms late is on time
    held.noFrame();
    EXPECT_TRUE(held.catchUp(130));
    EXPECT_EQ(held.dueTimestamp(), 130u);
}

TEST(PushStatistics, RatesStallsAndInterval) {
    yrtc::PushStatistics s;
    s.start(0);
    yrtc::PushStreamStatistics r;
    for (int sec = 0; sec < 5; ++sec) {
        for (int i = 0; i < 120; ++i) s.countVideoSent();
        // Seconds 0 and 3 are short of audio.
        const int packets = (sec == 0 || sec == 3) ? 10 : 50;
        for (int i = 0; i < packets; ++i) s.countAudioSent();
        ASSERT_FALSE(s.poll(sec * 1000 + 1000, 5000, &r));
    }
    s.videoBytes = 125000;
    s.audioBytes = 20000;
    yrtc::PushStatistics::raise(s.videoFractionLost, 30);
    yrtc::PushStatistics::raise(s.videoFractionLost, 12);
    ASSERT_TRUE(s.poll(5001, 5000, &r));
    EXPECT_EQ(r.videoFps, 120);
    EXPECT_EQ(r.videoKbps, 200);
    EXPECT_EQ(r.audioKbps, 32);
    EXPECT_EQ(r.audioStallSeconds, 2);
    EXPECT_EQ(r.videoStallSeconds, 0);
    EXPECT_EQ(r.videoFractionLost, 30);
    EXPECT_EQ(r.rttMs, 100);
    EXPECT_FLOAT_EQ(r.audioLevel, 0.0f);
    // The interval's counters start again.
    for (int64_t t = 6000; t <= 10000; t += 1000) ASSERT_FALSE(s.poll(t, 5000, &r));
    ASSERT_TRUE(s.poll(10002, 5000, &r));
    EXPECT_EQ(r.videoFps, 0);
    EXPECT_EQ(r.videoKbps, 0);
    EXPECT_EQ(r.videoStallSeconds, 5);
}

TEST(PushTimeMarks, RecordOnceWithOrderedDurations) {
    yrtc::PushTimeMarks m;
    m.resetMs = 1000;
    m.discoveryMs = 1200;
    m.offerMs = 1150;  // not later than discovery: stays -1
    m.connectedMs = 1500;
    EXPECT_TRUE(yrtc::PushTimeMarks::setOnce(m.firstRtpMs, 1600));
    EXPECT_FALSE(yrtc::PushTimeMarks::setOnce(m.firstRtpMs, 1700));
    const yrtc::TimeStatistics t = m.build("srv:1", "CN", "Beijing", "Unicom");
    EXPECT_EQ(t.rtcHostElapsed, 200);
    EXPECT_EQ(t.sdpOfferElapsed, -1);
    EXPECT_EQ(t.iceElapsed, 350);
    EXPECT_EQ(t.firstRtpElapsed, 600);
    EXPECT_EQ(t.firstVideoElapsed, -1);
    EXPECT_EQ(t.rtcHost, "srv:1");
    EXPECT_TRUE(m.claimReport());
    EXPECT_FALSE(m.claimReport());
}

}  // namespace
