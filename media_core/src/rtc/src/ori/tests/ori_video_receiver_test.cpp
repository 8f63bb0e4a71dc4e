// The first-generation receiver base and video receiver: receiver and
// extended reports in answer to sender reports, RTT from DLRR items, RTX
// unwrapping, NACKs, and frames handed to the video track.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "ori/RemoteVideoRtpRtcpOri.h"
#include "ori/RtpDataBufferPool.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "videojitter/tests/log_capture.h"

namespace yrtc {
namespace {

using namespace testing_ori;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVideoSsrc = 0x1000;
constexpr uint32_t kRtxSsrc = 0x2000;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

class VideoReceiverTest : public ::testing::Test {
protected:
    VideoReceiverTest() { clock_.AdvanceTimeMillis(100000); }

    void Rtp(const Bytes& datagram, bool retransmitted = false) {
        webrtc::RTPHeader h = ParseHeader(datagram);
        ASSERT_NE(h.headerLength, 0u);
        receiver_.onRtpPacket(datagram.data(), datagram.size(), h, retransmitted);
    }
    // A key frame: SPS, PPS, then an IDR slice in two FU-A fragments.
    void KeyFrame(uint16_t first_seq, uint32_t ts) {
        Rtp(RtpBytes(first_seq, ts, kVideoSsrc, false, kSps));
        Rtp(RtpBytes(first_seq + 1, ts, kVideoSsrc, false, kPps));
        Rtp(RtpBytes(first_seq + 2, ts, kVideoSsrc, false, {0x7C, 0x85, 1, 2}));
        Rtp(RtpBytes(first_seq + 3, ts, kVideoSsrc, true, {0x7C, 0x45, 3}));
    }
    // A key picture as some encoders send it: AUD, SPS, PPS, then an IDR
    // slice in two FU-A fragments, each in a packet of its own; |lost| (an
    // offset from |first_seq|, -1 for none) is not sent.
    void DelimitedKeyFrame(uint16_t first_seq, uint32_t ts, int lost = -1) {
        const Bytes units[] = {{0x09, 0xF0}, kSps, kPps, {0x7C, 0x85, 1, 2}, {0x7C, 0x45, 3}};
        for (int i = 0; i < 5; ++i)
            if (i != lost)
                Rtp(RtpBytes(static_cast<uint16_t>(first_seq + i), ts, kVideoSsrc, i == 4, units[i]));
    }
    // STAP-A[AUD, SPS, PPS], as x264 with delimiters is aggregated.
    static Bytes DelimiterStapA() {
        Bytes stap = {24, 0, 2, 0x09, 0xF0, 0, static_cast<uint8_t>(kSps.size())};
        stap.insert(stap.end(), kSps.begin(), kSps.end());
        stap.insert(stap.end(), {0, static_cast<uint8_t>(kPps.size())});
        stap.insert(stap.end(), kPps.begin(), kPps.end());
        return stap;
    }
    // What the track gets of that STAP-A and the IDR fragments {1} and {2}.
    static Bytes DelimitedKeyPictureBytes() {
        Bytes b = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1};
        b.insert(b.end(), kSps.begin(), kSps.end());
        b.insert(b.end(), {0, 0, 0, 1});
        b.insert(b.end(), kPps.begin(), kPps.end());
        b.insert(b.end(), {0, 0, 0, 1, 0x65, 1, 2});
        return b;
    }
    std::vector<std::vector<uint16_t>> Nacks() const {
        std::vector<std::vector<uint16_t>> out;
        for (const Bytes& d : transport_.sent) {
            webrtc::rtcp::CommonHeader h;
            webrtc::rtcp::Nack nack;
            if (h.Parse(d.data(), d.size()) && h.type() == 205 && h.fmt() == 1 && nack.Parse(h))
                out.push_back(nack.packet_ids());
        }
        return out;
    }
    webrtc::rtcp::SenderReport Sr(uint32_t secs, uint32_t frac) {
        webrtc::rtcp::SenderReport sr;
        sr.SetSenderSsrc(kVideoSsrc);
        sr.SetNtp(webrtc::NtpTime(secs, frac));
        return sr;
    }
    static uint32_t CompactNow() {
        const webrtc::NtpTime now = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
        return (now.seconds() << 16) | (now.fractions() >> 16);
    }

    rtc::ScopedFakeClock clock_;
    RtcpCapture transport_;
    VideoTrackDouble track_;
    RemoteVideoRtpRtcpOri receiver_{&track_, kVideoSsrc, kRtxSsrc, &transport_, true};
};

TEST_F(VideoReceiverTest, KeyFrameReachesTheTrackAsOneAnnexBBuffer) {
    KeyFrame(500, 9000);
    ASSERT_EQ(track_.frames.size(), 1u);
    Bytes expect = {0, 0, 0, 1};
    expect.insert(expect.end(), kSps.begin(), kSps.end());
    expect.insert(expect.end(), {0, 0, 0, 1});
    expect.insert(expect.end(), kPps.begin(), kPps.end());
    expect.insert(expect.end(), {0, 0, 0, 1, 0x65, 1, 2, 3});
    EXPECT_EQ(track_.frames[0].data, expect);
    EXPECT_EQ(track_.frames[0].timestamp, 9000u);
    // The buffer was cleared up to the frame's first packet only.
    EXPECT_EQ(receiver_.packetBuffer().stored_packets(), 3u);
    // A delta frame that follows on is handed on too.
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x9A}));
    ASSERT_EQ(track_.frames.size(), 2u);
    EXPECT_EQ(track_.frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 0x9A}));
}

// A sender whose key pictures open with STAP-A[AUD, SPS, PPS] and whose
// later IDR pictures carry no parameter sets: a fragment of the second IDR
// slice never arrives, its group is skipped, and the next IDR slice (an FU-A
// start of type 5 alone) opens a group again.
TEST_F(VideoReceiverTest, DelimitedStreamRecoversAtTheNextIdrAfterALostFragment) {
    const Bytes stap = DelimiterStapA();
    Rtp(RtpBytes(100, 1000, kVideoSsrc, false, stap));
    Rtp(RtpBytes(101, 1000, kVideoSsrc, false, {0x7C, 0x85, 1}));
    Rtp(RtpBytes(102, 1000, kVideoSsrc, true, {0x7C, 0x45, 2}));
    Rtp(RtpBytes(103, 4000, kVideoSsrc, true, {0x41, 0x9A}));
    Rtp(RtpBytes(104, 7000, kVideoSsrc, false, {0x7C, 0x85, 3}));  // 105 never comes
    Rtp(RtpBytes(106, 7000, kVideoSsrc, true, {0x7C, 0x45, 5}));
    Rtp(RtpBytes(107, 10000, kVideoSsrc, true, {0x41, 0x9B}));
    Rtp(RtpBytes(108, 13000, kVideoSsrc, false, {0x7C, 0x85, 6}));
    Rtp(RtpBytes(109, 13000, kVideoSsrc, true, {0x7C, 0x45, 7}));
    Rtp(RtpBytes(110, 16000, kVideoSsrc, true, {0x41, 0x9C}));
    std::vector<uint32_t> handed;
    for (const auto& f : track_.frames) handed.push_back(f.timestamp);
    EXPECT_EQ(handed, (std::vector<uint32_t>{1000, 4000, 13000, 16000}));
    ASSERT_FALSE(track_.frames.empty());
    EXPECT_EQ(track_.frames[0].data, DelimitedKeyPictureBytes());
}

// The STAP-A of a delimited key picture is lost: its IDR slice, complete,
// waits for the retransmission and goes on behind its parameter sets.
TEST_F(VideoReceiverTest, IdrSliceWaitsForItsLostParameterSets) {
    KeyFrame(500, 9000);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x9A}));
    ASSERT_EQ(track_.frames.size(), 2u);
    const Bytes stap = DelimiterStapA();
    // 505 (the STAP-A) is lost.
    Rtp(RtpBytes(506, 15000, kVideoSsrc, false, {0x7C, 0x85, 1}));
    Rtp(RtpBytes(507, 15000, kVideoSsrc, true, {0x7C, 0x45, 2}));
    EXPECT_EQ(track_.frames.size(), 2u) << "the IDR slice went on without its parameter sets";
    Rtp(RtpBytes(505, 15000, kVideoSsrc, false, stap), true);
    ASSERT_EQ(track_.frames.size(), 3u);
    EXPECT_EQ(track_.frames[2].data, DelimitedKeyPictureBytes());
}

TEST_F(VideoReceiverTest, SenderReportIsAnsweredWithReceiverAndExtendedReport) {
    LogCapture logs;
    // Before any media: stored, not answered.
    receiver_.handleSenderReport(Sr(0xE1234567, 0x89ABCDEF));
    EXPECT_TRUE(transport_.sent.empty());

    KeyFrame(500, 9000);
    clock_.AdvanceTimeMillis(250);
    receiver_.handleSenderReport(Sr(0xE1234567, 0x89ABCDEF));
    const uint32_t arrival = CompactNow();
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.Types(0), (std::vector<std::pair<int, int>>{{201, 1}, {207, 0}}));

    webrtc::rtcp::CommonHeader h;
    const Bytes& d = transport_.sent[0];
    ASSERT_TRUE(h.Parse(d.data(), d.size()));
    webrtc::rtcp::ReceiverReport rr;
    ASSERT_TRUE(rr.Parse(h));
    EXPECT_EQ(rr.sender_ssrc(), 1u);
    ASSERT_EQ(rr.report_blocks().size(), 1u);
    const auto& block = rr.report_blocks()[0];
    EXPECT_EQ(block.source_ssrc(), kVideoSsrc);
    EXPECT_EQ(block.last_sr(), 0x456789ABu);  // middle 32 bits of the SR's NTP time
    EXPECT_EQ(block.delay_since_last_sr(), 0u);
    EXPECT_EQ(block.extended_high_seq_num(), 503u);
    EXPECT_EQ(block.fraction_lost(), 0);

    webrtc::rtcp::CommonHeader h2;
    ASSERT_TRUE(h2.Parse(h.NextPacket(), d.data() + d.size() - h.NextPacket()));
    webrtc::rtcp::ExtendedReports xr;
    ASSERT_TRUE(xr.Parse(h2));
    EXPECT_EQ(xr.sender_ssrc(), 1u);
    ASSERT_TRUE(xr.has_rrtr());
    const webrtc::NtpTime rrtr = xr.rrtr().ntp();
    EXPECT_EQ((rrtr.seconds() << 16) | (rrtr.fractions() >> 16), arrival);
    EXPECT_EQ(logs.Count("video rtcp,rtp time:"), 2);

    // Each answer names the last report received.
    clock_.AdvanceTimeMillis(100);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x9A}));
    receiver_.handleSenderReport(Sr(0xE1234568, 0));
    clock_.AdvanceTimeMillis(400);
    Rtp(RtpBytes(505, 15000, kVideoSsrc, true, {0x41, 0x9A}));
    receiver_.handleSenderReport(Sr(0xE1234569, 0x80000000));
    ASSERT_EQ(transport_.sent.size(), 3u);
    webrtc::rtcp::CommonHeader h3;
    ASSERT_TRUE(h3.Parse(transport_.sent[2].data(), transport_.sent[2].size()));
    webrtc::rtcp::ReceiverReport rr3;
    ASSERT_TRUE(rr3.Parse(h3));
    EXPECT_EQ(rr3.report_blocks()[0].last_sr(), 0x45698000u);
    EXPECT_EQ(rr3.report_blocks()[0].delay_since_last_sr(), 0u);

    // 500 ms without media: no report.
    clock_.AdvanceTimeMillis(500);
    receiver_.handleSenderReport(Sr(0xE123456A, 0));
    EXPECT_EQ(transport_.sent.size(), 3u);
}

TEST_F(VideoReceiverTest, RttFromDlrrItems) {
    struct Case {
        const char* name;
        int64_t interval;  // compact NTP units; < 0: in the future
        int expect_rtt;
    };
    const std::vector<Case> cases = {
        {"one second", 65536, 1000},
        {"rounded", 3277, 50},  // 3277 / 65.536 = 50.003
        {"last rr 0 keeps the rtt", -1, 50},
        {"zero gives 1", 0, 1},
        {"negative gives 1", -65536, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver_.nackModule().UpdateRtt(7);
        const uint32_t now = CompactNow();
        webrtc::rtcp::ExtendedReports xr;
        xr.SetSenderSsrc(kVideoSsrc);
        if (c.interval == -1) {
            xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(1, 0, 0));
        } else {
            const uint32_t delay = 0x1000;
            const uint32_t last_rr = static_cast<uint32_t>(now - delay - static_cast<uint32_t>(c.interval));
            xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(1, last_rr, delay));
        }
        receiver_.handleExtendedReport(xr);
        EXPECT_EQ(receiver_.rtt(), c.expect_rtt);
        // The NACK module always gets the (possibly unchanged) RTT.
        EXPECT_EQ(receiver_.nackModule().rtt_ms(), c.expect_rtt);
    }
}

// The SPS of a delimited key picture is lost once: the PPS does not start
// the key picture (it would clear the SPS's number, and the picture would go
// to the decoder without it); the SPS is requested, comes back over RTX, and
// the whole picture is handed on.
TEST_F(VideoReceiverTest, LostSpsIsRequestedAndTheKeyPictureWaitsForIt) {
    KeyFrame(500, 9000);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x9A}));
    ASSERT_EQ(track_.frames.size(), 2u);
    DelimitedKeyFrame(505, 15000, 1);
    EXPECT_EQ(Nacks(), (std::vector<std::vector<uint16_t>>{{506}}));
    EXPECT_EQ(track_.frames.size(), 2u);

    Bytes rtx = {0x01, 0xFA};
    rtx.insert(rtx.end(), kSps.begin(), kSps.end());
    Rtp(RtpBytes(30, 15000, kRtxSsrc, false, rtx, 97), true);
    ASSERT_EQ(track_.frames.size(), 3u);
    EXPECT_EQ(track_.frames[2].timestamp, 15000u);
    Bytes expect = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1};
    expect.insert(expect.end(), kSps.begin(), kSps.end());
    expect.insert(expect.end(), {0, 0, 0, 1});
    expect.insert(expect.end(), kPps.begin(), kPps.end());
    expect.insert(expect.end(), {0, 0, 0, 1, 0x65, 1, 2, 3});
    EXPECT_EQ(track_.frames[2].data, expect);
}

// A key picture that never completes (a fragment of its slice is lost for
// good) holds back the delta pictures after it, but not the next key
// picture, even when that one opens with a delimiter.
TEST_F(VideoReceiverTest, IncompleteKeyPictureDoesNotHoldBackTheNextOne) {
    KeyFrame(500, 9000);
    ASSERT_EQ(track_.frames.size(), 1u);
    DelimitedKeyFrame(504, 12000, 3);
    Rtp(RtpBytes(509, 15000, kVideoSsrc, true, {0x41, 0x9A}));
    EXPECT_EQ(track_.frames.size(), 1u);
    DelimitedKeyFrame(510, 18000);
    ASSERT_EQ(track_.frames.size(), 2u);
    EXPECT_EQ(track_.frames[1].timestamp, 18000u);
    Rtp(RtpBytes(515, 21000, kVideoSsrc, true, {0x41, 0x9B}));
    ASSERT_EQ(track_.frames.size(), 3u);
    EXPECT_EQ(track_.frames[2].timestamp, 21000u);
}

TEST_F(VideoReceiverTest, RtxIsUnwrappedIntoTheVideoStream) {
    KeyFrame(500, 9000);
    // Packet 505 is lost; 506 reveals it.
    Rtp(RtpBytes(506, 15000, kVideoSsrc, true, {0x41, 0x02}));
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.Types(0), (std::vector<std::pair<int, int>>{{205, 1}}));
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(transport_.sent[0].data(), transport_.sent[0].size()));
    webrtc::rtcp::Nack nack;
    ASSERT_TRUE(nack.Parse(h));
    EXPECT_EQ(nack.sender_ssrc(), 2u);
    EXPECT_EQ(nack.media_ssrc(), kVideoSsrc);
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{504, 505}));

    // 504 arrives as RTX with the marker bit and payload type 97; any SSRC
    // other than the video SSRC is RTX.
    const uint32_t stat_before = receiver_.statistics().retransmitted().packets;
    Rtp(RtpBytes(7, 12000, kRtxSsrc, true, {0x01, 0xF8, 0x41, 0x01}, 97), true);
    size_t length = 0;
    const uint8_t* rebuilt = receiver_.lastUnwrappedRtx(&length);
    ASSERT_EQ(length, 14u);
    EXPECT_EQ(Bytes(rebuilt, rebuilt + length),
              (Bytes{0x80, 0xE0, 0x01, 0xF8, 0, 0, 0x2E, 0xE0, 0, 0, 0x10, 0, 0x41, 0x01}));
    EXPECT_EQ(receiver_.statistics().retransmitted().packets, stat_before);  // counted as not retransmitted
    ASSERT_EQ(track_.frames.size(), 2u);
    // 505 as RTX from a third SSRC, without the marker: it and 506 make the
    // frame of time stamp 15000.
    Rtp(RtpBytes(8, 15000, 0x3000, false, {0x01, 0xF9, 0x41, 0x02}, 98));
    rebuilt = receiver_.lastUnwrappedRtx(&length);
    EXPECT_EQ(rebuilt[1], 0x60);
    ASSERT_EQ(track_.frames.size(), 3u);
    EXPECT_EQ(track_.frames[2].data, (Bytes{0, 0, 0, 1, 0x41, 0x02, 0, 0, 0, 1, 0x41, 0x02}));
    // RTX payloads shorter than the original sequence number are dropped.
    LogCapture logs;
    Rtp(RtpBytes(9, 15000, kRtxSsrc, false, {0x01}));
    EXPECT_EQ(logs.Count("drop short rtx packet"), 1);
}

TEST_F(VideoReceiverTest, UndepacketizablePacketIsNotCountedAndGetsRequested) {
    LogCapture logs;
    KeyFrame(500, 9000);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, false, {}));  // empty payload
    EXPECT_EQ(logs.Count("Parse rtp header failed, seq=504 ssrc=4096"), 1);
    EXPECT_TRUE(transport_.sent.empty());
    Rtp(RtpBytes(505, 15000, kVideoSsrc, true, {0x41, 0x02}));
    ASSERT_EQ(transport_.sent.size(), 1u);
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(transport_.sent[0].data(), transport_.sent[0].size()));
    webrtc::rtcp::Nack nack;
    ASSERT_TRUE(nack.Parse(h));
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{504}));
}

TEST_F(VideoReceiverTest, PaddingIsNotDepacketized) {
    KeyFrame(500, 9000);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x9A}, 107, 5));
    ASSERT_EQ(track_.frames.size(), 2u);
    EXPECT_EQ(track_.frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 0x9A}));
}

// A sender that starts its numbering over, ahead or behind the old numbers:
// the pictures of the new numbering go on from its first key picture.
TEST(OriVideoRestart, PicturesGoOnAfterTheNumberingStartsOverEitherWay) {
    struct Case {
        const char* name;
        uint16_t before, after;
    };
    const std::vector<Case> cases = {
        {"30000 ahead", 40000, 4007},
        {"10000 behind", 40000, 30000},
        {"behind across zero", 2000, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtc::ScopedFakeClock clock;
        clock.AdvanceTimeMillis(100000);
        RtcpCapture transport;
        VideoTrackDouble track;
        RemoteVideoRtpRtcpOri receiver{&track, kVideoSsrc, kRtxSsrc, &transport, true};
        uint32_t ts = 9000;
        auto numbering = [&](uint16_t seq) {
            auto rtp = [&](const Bytes& d) {
                webrtc::RTPHeader h = ParseHeader(d);
                receiver.onRtpPacket(d.data(), d.size(), h, false);
            };
            rtp(RtpBytes(seq++, ts, kVideoSsrc, false, kSps));
            rtp(RtpBytes(seq++, ts, kVideoSsrc, false, kPps));
            rtp(RtpBytes(seq++, ts, kVideoSsrc, true, {0x65, 0x88, 1}));
            for (int i = 0; i < 5; ++i) {
                ts += 3000;
                rtp(RtpBytes(seq++, ts, kVideoSsrc, true, {0x41, 0x9A, 1}));
            }
            ts += 3000;
        };
        numbering(c.before);
        ASSERT_EQ(track.frames.size(), 6u);
        numbering(c.after);
        EXPECT_EQ(track.frames.size(), 12u);
    }
}

TEST_F(VideoReceiverTest, StashedFrameLostInAResetFailsToCopy) {
    LogCapture logs;
    // A delta frame before any key frame waits in the finder...
    Rtp(RtpBytes(600, 20000, kVideoSsrc, true, {0x41, 0x06}));
    // ...stays there after the key frame 595..598 (599 is missing)...
    KeyFrame(595, 19000);
    ASSERT_EQ(track_.frames.size(), 1u);
    // ...while the packet buffer is reset by a packet 2048 after it.
    Rtp(RtpBytes(600 + 2048, 21000, kVideoSsrc, true, {0x41, 0x07}));
    EXPECT_EQ(logs.Count("sequence buffer is full, reset"), 1);
    // 599 releases itself and then 600, whose packet is gone.
    Rtp(RtpBytes(599, 19500, kVideoSsrc, true, {0x41, 0x05}));
    EXPECT_EQ(logs.Count("Frame range [600,600], GetBitStream failed"), 1);
    EXPECT_EQ(track_.frames.size(), 2u);
}

TEST_F(VideoReceiverTest, PacketLineAtMostOncePerFiveSeconds) {
    LogCapture logs;
    KeyFrame(500, 9000);  // the first packet of this test may be logged
    const int first = logs.Count(" recv video packet , ssrc=");
    clock_.AdvanceTimeMillis(5001);
    Rtp(RtpBytes(504, 12000, kVideoSsrc, true, {0x41, 0x01}));
    Rtp(RtpBytes(505, 15000, kVideoSsrc, true, {0x41, 0x01}));
    EXPECT_EQ(logs.Count(" recv video packet , ssrc="), first + 1);
}

// Random RTP, RTCP-like noise and RTX into both receivers.
TEST(OriReceiversFuzz, RandomRtpIntoBothReceivers) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::ScopedFakeClock clock;
    clock.AdvanceTimeMillis(1000);
    RtcpCapture transport;
    VideoTrackDouble video_track;
    AudioTrackDouble audio_track;
    RemoteVideoRtpRtcpOri video(&video_track, kVideoSsrc, kRtxSsrc, &transport, true);
    RemoteAudioRtpRtcpOri audio(&audio_track, 0x3000, &transport, true);
    std::mt19937 rng(2424);
    uint16_t base_seq = 0;
    for (int i = 0; i < 100000; ++i) {
        clock.AdvanceTimeMillis(rng() % 3);
        // Mostly in order, some out of order or far off.
        const uint16_t seq = static_cast<uint16_t>(base_seq + (rng() % 8 == 0 ? rng() % 64 : 0));
        if (rng() % 1024 == 0)
            base_seq = static_cast<uint16_t>(base_seq + rng() % 3000);
        else
            ++base_seq;
        Bytes payload(rng() % 40);
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        if (!payload.empty() && rng() % 2)
            payload[0] = static_cast<uint8_t>((payload[0] & 0xE0) | (rng() % 2 ? 24 : 28));
        const int kind = rng() % 3;
        if (kind == 1 && payload.size() >= 2 && rng() % 1024 != 0) {
            // RTX mostly for a recent number (a far one is a jump the NACK
            // list fills number by number).
            const uint16_t osn = static_cast<uint16_t>(base_seq - rng() % 64);
            payload[0] = static_cast<uint8_t>(osn >> 8);
            payload[1] = static_cast<uint8_t>(osn);
        }
        const uint32_t ssrc = kind == 0 ? kVideoSsrc : kind == 1 ? kRtxSsrc : 0x3000;
        Bytes d = RtpBytes(seq, (seq / 4) * 3000, ssrc, rng() % 4 == 0, payload, 107,
                           static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 8 : 0));
        if (rng() % 16 == 0 && d.size() > 13)
            d.resize(13 + rng() % (d.size() - 13));  // cut datagrams (the header may claim padding)
        webrtc::RTPHeader h = ParseHeader(d);
        if (h.headerLength == 0)
            continue;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[d.size()]);
        std::copy(d.begin(), d.end(), exact.get());
        if (kind == 2)
            audio.onRtpPacket(exact.get(), d.size(), h);
        else
            video.onRtpPacket(exact.get(), d.size(), h, rng() % 2);
        if (i % 500 == 0) {
            webrtc::rtcp::SenderReport sr;
            sr.SetNtp(webrtc::NtpTime(rng(), rng()));
            video.handleSenderReport(sr);
            audio.handleSenderReport(sr);
            webrtc::rtcp::ExtendedReports xr;
            xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(rng(), rng(), rng()));
            video.handleExtendedReport(xr);
            audio.handleExtendedReport(xr);
        }
    }
    EXPECT_FALSE(transport.sent.empty());
}

TEST(OriRtpDataBufferPool, ReusesTheOldestSpareBuffer) {
    RtpDataBufferPool& pool = RtpDataBufferPool::instance();
    EXPECT_EQ(&pool, &RtpDataBufferPool::instance());
    pool.clear();
    uint8_t* a = pool.acquire();
    uint8_t* b = pool.acquire();
    a[RtpDataBufferPool::kBufferSize - 1] = 1;  // the whole 1500 bytes are there
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.spare(), 2u);
    EXPECT_EQ(pool.acquire(), a);
    EXPECT_EQ(pool.acquire(), b);
    EXPECT_EQ(pool.spare(), 0u);
    pool.release(a);
    pool.release(b);
    pool.clear();
    EXPECT_EQ(pool.spare(), 0u);
}

}  // namespace
}  // namespace yrtc
