// The remote RTP/RTCP receivers: reports in answer to sender reports, RTT
// from DLRR, NACKs from the processing pass with their fixed sender SSRCs,
// key marking, RTX unwrapping and the decode step over the jitter buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/tests/pull_test_support.h"
#include "rtc_base/fake_clock.h"
#include "videojitter/tests/log_capture.h"

namespace {

using namespace pulltest;
using yrtc::RemoteAudioRtpRtcp;
using yrtc::RemoteRtpRtcp;
using yrtc::RemoteVideoRtpRtcp;

constexpr uint32_t kAudioSsrc = 0x11111111;
constexpr uint32_t kVideoSsrc = 0x22222222;
constexpr uint32_t kRtxSsrc = 0x33333333;

webrtc::rtcp::SenderReport senderReport(uint32_t ssrc, webrtc::NtpTime ntp) {
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(ssrc);
    sr.SetNtp(ntp);
    sr.SetRtpTimestamp(1234);
    return sr;
}

void feedAudio(RemoteAudioRtpRtcp& rx, uint16_t seq) {
    Bytes packet = rtpPacket(seq, seq * 960u, kAudioSsrc, false, {1, 2, 3}, 111);
    webrtc::RTPHeader header = parseHeader(packet);
    rx.onRtpPacket(packet.data(), packet.size(), header);
}

void feedVideo(RemoteVideoRtpRtcp& rx, const Bytes& packet) {
    webrtc::RTPHeader header = parseHeader(packet);
    rx.onRtpPacket(packet.data(), packet.size(), header, false);
}

class ReceiversTest : public ::testing::Test {
protected:
    rtc::ScopedFakeClock clock_;
    CapturingTransport transport_;
};

TEST_F(ReceiversTest, SenderReportIsAnsweredWithReceiverAndExtendedReport) {
    RemoteAudioRtpRtcp audio(kAudioSsrc, &transport_, true);
    const webrtc::NtpTime srNtp(0x12345678, 0x9abcdef0);

    // Nothing received yet: the report is stored, no answer.
    audio.handleSenderReport(senderReport(kAudioSsrc, srNtp));
    EXPECT_TRUE(transport_.sent().empty());

    for (uint16_t seq = 1; seq <= 10; ++seq) feedAudio(audio, seq);
    clock_.AdvanceTimeMillis(20);
    const webrtc::NtpTime now = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
    audio.handleSenderReport(senderReport(kAudioSsrc, srNtp));
    ASSERT_EQ(transport_.sent().size(), 1u);
    const Rtcp answer = parseRtcp(transport_.sent()[0]);
    EXPECT_EQ(answer.types, (std::vector<int>{201, 207}));
    ASSERT_EQ(answer.rr.size(), 1u);
    EXPECT_EQ(answer.rr[0].sender_ssrc(), 1u);
    ASSERT_EQ(answer.rr[0].report_blocks().size(), 1u);
    const webrtc::rtcp::ReportBlock& block = answer.rr[0].report_blocks()[0];
    EXPECT_EQ(block.source_ssrc(), kAudioSsrc);
    EXPECT_EQ(block.extended_high_seq_num(), 10u);
    EXPECT_EQ(block.last_sr(), RemoteRtpRtcp::compactNtp(0x12345678, 0x9abcdef0));
    EXPECT_EQ(block.delay_since_last_sr(), 0u);  // answered as it arrived
    ASSERT_EQ(answer.xr.size(), 1u);
    EXPECT_EQ(answer.xr[0].sender_ssrc(), 1u);
    ASSERT_TRUE(answer.xr[0].has_rrtr());
    EXPECT_EQ(answer.xr[0].rrtr().ntp().seconds(), now.seconds());

    // 600 ms without media: the statistics refuse, nothing is sent.
    transport_.clear();
    clock_.AdvanceTimeMillis(600);
    audio.handleSenderReport(senderReport(kAudioSsrc, srNtp));
    EXPECT_TRUE(transport_.sent().empty());
}

TEST_F(ReceiversTest, WithoutExtendedReportsOnlyTheReceiverReportLeaves) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, false, nullptr, 96);
    feedVideo(video, rtpPacket(1, 0, kVideoSsrc, false, keyStapA()));
    feedVideo(video, rtpPacket(2, 0, kVideoSsrc, true, idrSlice()));
    video.handleSenderReport(senderReport(kVideoSsrc, webrtc::NtpTime(5, 0)));
    ASSERT_EQ(transport_.sent().size(), 1u);
    const Rtcp answer = parseRtcp(transport_.sent()[0]);
    EXPECT_EQ(answer.types, (std::vector<int>{201}));
    EXPECT_EQ(answer.rr[0].sender_ssrc(), 1u);
    EXPECT_EQ(answer.rr[0].report_blocks()[0].source_ssrc(), kVideoSsrc);
}

TEST_F(ReceiversTest, RttComesFromDlrrItemsWithALastReceiverReport) {
    RemoteAudioRtpRtcp audio(kAudioSsrc, &transport_, true);
    EXPECT_EQ(audio.rttMs(), 300);
    EXPECT_EQ(audio.nack().rtt_ms(), 300);
    const webrtc::NtpTime now = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
    const uint32_t nowCompact = RemoteRtpRtcp::compactNtp(now.seconds(), now.fractions());

    struct Case {
        const char* name;
        std::vector<webrtc::rtcp::ReceiveTimeInfo> items;
        int rtt;
    };
    const Case cases[] = {
        // last RR 0: skipped, the RTT stays and still reaches the NACK module.
        {"last RR 0", {{kAudioSsrc, 0, 100}}, 300},
        // 0x8000 of 1/65536 s between our report and now, none of it held.
        {"half a second", {{kAudioSsrc, nowCompact - 0x9000, 0x1000}}, 500},
        {"negative interval", {{kAudioSsrc, nowCompact + 0x100, 0}}, 1},
        {"rounds to zero", {{kAudioSsrc, nowCompact, 0}}, 1},
        {"last item wins", {{7, nowCompact - 0x8000, 0}, {8, nowCompact - 0x4000, 0}}, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.nack().UpdateRtt(55);
        webrtc::rtcp::ExtendedReports xr;
        xr.SetSenderSsrc(kAudioSsrc);
        for (const auto& item : c.items) xr.AddDlrrItem(item);
        const int before = audio.rttMs();
        audio.handleExtendedReport(xr);
        EXPECT_EQ(audio.rttMs(), c.items[0].last_rr == 0 ? before : c.rtt);
        EXPECT_EQ(audio.nack().rtt_ms(), audio.rttMs());
    }
}

TEST_F(ReceiversTest, NacksLeaveFromTheProcessingPassWithFixedSenderSsrcs) {
    RemoteAudioRtpRtcp audio(kAudioSsrc, &transport_, true);
    for (uint16_t seq : {100, 101, 104}) feedAudio(audio, seq);
    EXPECT_TRUE(transport_.sent().empty());
    audio.processNack();
    ASSERT_EQ(transport_.sent().size(), 1u);
    Rtcp nack = parseRtcp(transport_.sent()[0]);
    ASSERT_EQ(nack.nack.size(), 1u);
    EXPECT_EQ(nack.nack[0].sender_ssrc(), 1u);
    EXPECT_EQ(nack.nack[0].media_ssrc(), kAudioSsrc);
    EXPECT_EQ(nack.nack[0].packet_ids(), (std::vector<uint16_t>{102, 103}));

    transport_.clear();
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    feedVideo(video, rtpPacket(10, 0, kVideoSsrc, true, pSlice(1)));
    feedVideo(video, rtpPacket(13, 3000, kVideoSsrc, true, pSlice(2)));
    EXPECT_TRUE(transport_.sent().empty());
    video.process();
    ASSERT_EQ(transport_.sent().size(), 1u);
    nack = parseRtcp(transport_.sent()[0]);
    ASSERT_EQ(nack.nack.size(), 1u);
    EXPECT_EQ(nack.nack[0].sender_ssrc(), 2u);
    EXPECT_EQ(nack.nack[0].media_ssrc(), kVideoSsrc);
    EXPECT_EQ(nack.nack[0].packet_ids(), (std::vector<uint16_t>{11, 12}));
}

TEST_F(ReceiversTest, OnlyAParameterSetLedPacketIsMarkedKey) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    LogCapture logs;
    feedVideo(video, rtpPacket(9, 0, kVideoSsrc, false, pSlice(1)));
    feedVideo(video, rtpPacket(11, 0, kVideoSsrc, true, pSlice(1)));
    // SPS-led STAP-A after a gap: what is missing before the end of the last
    // picture (11) is forgotten at once.
    feedVideo(video, rtpPacket(12, 3000, kVideoSsrc, false, keyStapA()));
    EXPECT_EQ(logs.Count("receive keyframe seq=12,remove seq behind of keyframe:10,"), 1);
    video.process();
    EXPECT_TRUE(transport_.sent().empty());
    // An IDR slice alone after a gap is not a key packet: the gap is asked for.
    feedVideo(video, rtpPacket(15, 6000, kVideoSsrc, true, idrSlice()));
    video.process();
    ASSERT_EQ(transport_.sent().size(), 1u);
    EXPECT_EQ(parseRtcp(transport_.sent()[0]).nack[0].packet_ids(), (std::vector<uint16_t>{13, 14}));
}

TEST_F(ReceiversTest, RepeatedParameterSetsInsideAKeyFrameKeepItsLossesRequested) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    // A packetizer that re-sends SPS and PPS in front of the IDR of a stream
    // that has them in-band: the second SPS must not clear the loss of 3.
    feedVideo(video, rtpPacket(1, 9000, kVideoSsrc, false, h264test::Sps()));
    feedVideo(video, rtpPacket(2, 9000, kVideoSsrc, false, h264test::Pps()));
    feedVideo(video, rtpPacket(4, 9000, kVideoSsrc, false, h264test::Sps()));
    feedVideo(video, rtpPacket(5, 9000, kVideoSsrc, true, idrSlice()));
    video.process();
    ASSERT_EQ(transport_.sent().size(), 1u);
    EXPECT_EQ(parseRtcp(transport_.sent()[0]).nack[0].packet_ids(), std::vector<uint16_t>{3});
}

TEST_F(ReceiversTest, KeyFrameCompletedByALatePpsIsDecoded) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    auto shared = std::make_shared<ScriptedCodec::Shared>();
    yrtc::YaloVideoDecoder decoder("s1", 250, [shared] { return new ScriptedCodec(shared); });
    video.registerDecoder(&decoder, 96);
    feedVideo(video, rtpPacket(1, 9000, kVideoSsrc, false, h264test::Sps()));
    feedVideo(video, rtpPacket(3, 9000, kVideoSsrc, true, idrSlice()));
    // The PPS comes last (a retransmission); it depacketizes as delta.
    feedVideo(video, rtpPacket(2, 9000, kVideoSsrc, false, h264test::Pps()));
    clock_.AdvanceTimeMillis(200);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kDecoded);
    ASSERT_EQ(shared->packets.size(), 1u);
}

// A key picture sent as AUD, SPS, PPS and IDR slices in packets of their
// own, after a P picture; the SPS packet is lost once. The PPS must not
// count as the key start (it would clear the SPS's number): the SPS is
// requested, comes back over RTX and the whole key picture is decoded.
TEST_F(ReceiversTest, LostSpsOfAKeyPictureInPacketsOfItsOwnIsRequestedAndDecoded) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    auto shared = std::make_shared<ScriptedCodec::Shared>();
    yrtc::YaloVideoDecoder decoder("s1", 250, [shared] { return new ScriptedCodec(shared); });
    video.registerDecoder(&decoder, 96);
    LogCapture logs;
    const Bytes aud = {0x09, 0xF0};
    const Bytes sps = h264test::Sps();

    feedVideo(video, rtpPacket(1, 3000, kVideoSsrc, false, keyStapA()));
    feedVideo(video, rtpPacket(2, 3000, kVideoSsrc, true, idrSlice()));
    feedVideo(video, rtpPacket(3, 6000, kVideoSsrc, true, pSlice(1)));
    clock_.AdvanceTimeMillis(200);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kDecoded);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kDecoded);
    ASSERT_EQ(shared->packets.size(), 2u);

    feedVideo(video, rtpPacket(4, 9000, kVideoSsrc, false, aud));
    // 5, the SPS, is lost.
    feedVideo(video, rtpPacket(6, 9000, kVideoSsrc, false, h264test::Pps()));
    feedVideo(video, rtpPacket(7, 9000, kVideoSsrc, false, idrSlice()));
    feedVideo(video, rtpPacket(8, 9000, kVideoSsrc, true, idrSlice()));
    video.process();
    ASSERT_EQ(transport_.sent().size(), 1u);
    EXPECT_EQ(parseRtcp(transport_.sent()[0]).nack[0].packet_ids(), std::vector<uint16_t>{5});
    EXPECT_EQ(logs.Count("remove seq behind of keyframe"), 0);
    clock_.AdvanceTimeMillis(40);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kNoFrame);

    Bytes rtxPayload = {0, 5};
    rtxPayload.insert(rtxPayload.end(), sps.begin(), sps.end());
    feedVideo(video, rtpPacket(100, 9000, kRtxSsrc, false, rtxPayload, 97));
    clock_.AdvanceTimeMillis(40);
    ASSERT_EQ(video.decode(50), RemoteVideoRtpRtcp::kDecoded);
    ASSERT_EQ(shared->packets.size(), 3u);
    // The decoded access unit holds the delimiter, the retransmitted SPS, the
    // PPS and both slices, in order.
    const Bytes& unit = shared->packets[2];
    Bytes startSps = {0, 0, 0, 1};
    startSps.insert(startSps.end(), sps.begin(), sps.end());
    const auto at = std::search(unit.begin(), unit.end(), startSps.begin(), startSps.end());
    ASSERT_NE(at, unit.end());
    const Bytes startAud = {0, 0, 0, 1, 0x09, 0xF0};
    EXPECT_TRUE(std::equal(startAud.begin(), startAud.end(), unit.begin()));
    // The SPS is not asked for again.
    transport_.clear();
    clock_.AdvanceTimeMillis(500);
    video.process();
    for (const Bytes& datagram : transport_.sent()) EXPECT_TRUE(parseRtcp(datagram).nack.empty());
}

TEST_F(ReceiversTest, RtxPacketIsUnwrappedIntoTheOriginal) {
    const Bytes payload = {0x12, 0x34, 0x65, 0xAA, 0xBB};
    const Bytes rtx = rtpPacket(500, 9000, kRtxSsrc, true, payload, 97);
    const webrtc::RTPHeader header = parseHeader(rtx);
    uint8_t out[RemoteVideoRtpRtcp::kRtxBufferSize];
    size_t outLength = 0;
    uint16_t osn = 0;
    ASSERT_TRUE(RemoteVideoRtpRtcp::rebuildRtxPacket(rtx.data(), rtx.size(), header, kVideoSsrc, out, &outLength,
                                                     &osn));
    EXPECT_EQ(osn, 0x1234);
    EXPECT_EQ(Bytes(out, out + outLength), rtpPacket(0x1234, 9000, kVideoSsrc, true, {0x65, 0xAA, 0xBB}, 96));
    EXPECT_EQ(out[1], 0xE0);

    const Bytes noOsn = rtpPacket(501, 9000, kRtxSsrc, false, {0x12}, 97);
    EXPECT_FALSE(RemoteVideoRtpRtcp::rebuildRtxPacket(noOsn.data(), noOsn.size(), parseHeader(noOsn), kVideoSsrc,
                                                      out, &outLength, &osn));
}

TEST_F(ReceiversTest, RtxFillsTheGapAsAnOrdinaryPacket) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    feedVideo(video, rtpPacket(20, 0, kVideoSsrc, true, pSlice(1)));
    feedVideo(video, rtpPacket(22, 6000, kVideoSsrc, true, pSlice(3)));
    Bytes rtxPayload = {0, 21};
    const Bytes original = pSlice(2);
    rtxPayload.insert(rtxPayload.end(), original.begin(), original.end());
    feedVideo(video, rtpPacket(7, 3000, kRtxSsrc, true, rtxPayload, 97));
    // A too-short RTX packet is dropped without a trace.
    feedVideo(video, rtpPacket(8, 3000, kRtxSsrc, true, {0}, 97));
    video.process();
    EXPECT_TRUE(transport_.sent().empty());
}

struct ImageObserver : yrtc::YaloEncodedImageCallback {
    void onEncodedImage(const webrtc::EncodedImage& image) override {
        timestamps.push_back(image._timeStamp);
        sizes.push_back(image._length);
    }
    std::vector<uint32_t> timestamps;
    std::vector<size_t> sizes;
};

TEST_F(ReceiversTest, DecodeStepWaitsTakesLaterAndResetsOnTimingErrors) {
    ImageObserver observer;
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, &observer, 96);
    auto shared = std::make_shared<ScriptedCodec::Shared>();
    yrtc::YaloVideoDecoder decoder("s1", 250, [shared] { return new ScriptedCodec(shared); });
    video.registerDecoder(&decoder, 96);
    LogCapture logs;

    // Empty buffer: 3 after the wait on the frame event.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kNoFrame);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(logs.Count("FrameForDecoding get frame failed"), 1);

    // A frame due 500 ms from now is not taken by a 50 ms step...
    video.setMinPlayoutDelay(500);
    feedVideo(video, rtpPacket(1, 90000, kVideoSsrc, false, keyStapA()));
    feedVideo(video, rtpPacket(2, 90000, kVideoSsrc, true, idrSlice()));
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kNoFrame);
    EXPECT_TRUE(shared->packets.empty());
    // ...but by one once it is due.
    clock_.AdvanceTimeMillis(600);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kDecoded);
    ASSERT_EQ(shared->packets.size(), 1u);
    EXPECT_EQ(logs.Count("Received first complete decodable video frame"), 1);
    EXPECT_EQ(observer.timestamps, std::vector<uint32_t>{90000});
    EXPECT_EQ(observer.sizes, std::vector<size_t>{shared->packets[0].size()});

    // The next frame waits 20 s: more than 10 s late, it is flushed and the
    // timing reset.
    feedVideo(video, rtpPacket(3, 93000, kVideoSsrc, true, pSlice(1)));
    clock_.AdvanceTimeMillis(20000);
    EXPECT_EQ(video.decode(50), RemoteVideoRtpRtcp::kNoFrame);
    EXPECT_EQ(logs.Count("A frame about to be decoded is out of the configured delay bounds ("), 1);
    EXPECT_EQ(video.jitterBuffer().num_decodable_frames() + video.jitterBuffer().num_incomplete_frames(), 0);
    EXPECT_EQ(shared->packets.size(), 1u);
}

TEST_F(ReceiversTest, ProcessReportsRatesToTheTrackOnceASecond) {
    RemoteVideoRtpRtcp video(nullptr, kVideoSsrc, kRtxSsrc, &transport_, true, nullptr, 96);
    yrtc::RemoteVideoTrack track("s1");
    video.registerStatisticsCallback(&track);
    LogCapture logs;
    video.process();
    EXPECT_EQ(logs.Count("video track receiver stream id : s1"), 0);
    clock_.AdvanceTimeMillis(1000);
    video.process();
    video.process();
    EXPECT_EQ(logs.Count("video track receiver stream id : s1"), 1);
}

}  // namespace
