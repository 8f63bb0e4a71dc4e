// The publisher's RTP and RTCP as the media server receives them: H.264
// packetizing with side information, sender reports on the publisher's
// simulated clock, retransmissions, and its answers to the server's RTCP.
// Media is driven through the encoder callbacks directly (no source is set).
#include <gtest/gtest.h>

#include <map>

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "media_shared/ori/SideInfoSei.h"
#include "push_support.h"
#include "system_wrappers/include/clock.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace {

using namespace pushtest;
using ytesting::Bytes;

bool isRtcpType(const Bytes& d, int type) { return d.size() >= 8 && d[0] >> 6 == 2 && d[1] == type; }
bool isRtp(const Bytes& d) { return d.size() >= 12 && d[0] >> 6 == 2 && (d[1] < 192 || d[1] > 223); }

struct Rtp {
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    int pt;
    bool marker;
    Bytes payload;
    Bytes raw;
};

Rtp parseRtp(const Bytes& d) {
    webrtc::RtpPacketReceived p;
    EXPECT_TRUE(p.Parse(d.data(), d.size()));
    return {p.SequenceNumber(), p.Timestamp(), p.Ssrc(), p.PayloadType(), p.Marker(),
            Bytes(p.payload(), p.payload() + p.payload_size()), d};
}

class PushRtp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env_.publish(pub_));
        ASSERT_TRUE(env_.server->waitConnected(2s));
    }
    void TearDown() override {
        pub_.stop();
        env_.expectNoSecrets(env_.log);
    }
    // Every RTP datagram of `ssrc` arriving within `quiet` of the previous one.
    std::vector<Rtp> collectRtp(uint32_t ssrc, size_t atLeast, std::chrono::milliseconds quiet = 500ms) {
        std::vector<Rtp> out;
        for (;;) {
            Bytes d = env_.server->waitDatagram(
                [&](const Bytes& b) { return isRtp(b) && parseRtp(b).ssrc == ssrc; },
                out.size() < atLeast ? 3000ms : quiet);
            if (d.empty()) break;
            out.push_back(parseRtp(d));
        }
        return out;
    }
    // A dissector's view of the captured video: seq, timestamp, marker,
    // packet type and the NAL unit types it saw.
    std::vector<std::vector<std::string>> tsharkVideo(const std::string& pcap) {
        char filter[64];
        snprintf(filter, sizeof filter, "rtp.ssrc == 0x%08x", pub_.videoSsrc());
        return ytesting::tsharkFields(pcap, filter,
                                      {"rtp.seq", "rtp.timestamp", "rtp.marker", "h264.nal_unit_hdr",
                                       "h264.nal_unit_type"},
                                      {"-d", "udp.port==" + std::to_string(env_.server->port()) + ",rtp", "-d",
                                       "rtp.pt==102,h264"});
    }
    Bytes waitRtcp(int type, std::chrono::milliseconds timeout = 1000ms) {
        return env_.server->waitDatagram([&](const Bytes& b) { return isRtcpType(b, type); }, timeout);
    }

    webrtc::SimulatedClock clock_{1000000000};
    PushEnv env_;
    yrtc::YaloRtcPushStreamOri pub_{0, false, &clock_};
};

// NAL units of each frame (by timestamp) as a receiver reassembles them;
// records whether an SEI ever shared a packet with another unit.
struct Reassembled {
    std::map<uint32_t, std::vector<Bytes>> frames;
    std::vector<uint32_t> order;
    bool seiAggregated = false;
};

Reassembled reassemble(const std::vector<Rtp>& packets) {
    Reassembled r;
    Bytes fu;
    for (const Rtp& p : packets) {
        if (!r.frames.count(p.ts)) r.order.push_back(p.ts);
        std::vector<Bytes>& units = r.frames[p.ts];
        const int type = p.payload[0] & 0x1F;
        if (type == 28) {
            const uint8_t fuHeader = p.payload[1];
            if (fuHeader & 0x80) fu.assign(1, static_cast<uint8_t>((p.payload[0] & 0xE0) | (fuHeader & 0x1F)));
            fu.insert(fu.end(), p.payload.begin() + 2, p.payload.end());
            if (fuHeader & 0x40) units.push_back(fu);
        } else if (type == 24) {
            size_t at = 1;
            while (at + 2 <= p.payload.size()) {
                const size_t n = static_cast<size_t>(p.payload[at] << 8 | p.payload[at + 1]);
                units.emplace_back(p.payload.begin() + at + 2, p.payload.begin() + at + 2 + n);
                if ((units.back()[0] & 0x1F) == 6) r.seiAggregated = true;
                at += 2 + n;
            }
        } else {
            units.push_back(p.payload);
        }
    }
    return r;
}

Bytes nal(uint8_t header, size_t size, uint8_t seed) {
    Bytes n(size);
    n[0] = header;
    for (size_t i = 1; i < size; ++i) n[i] = static_cast<uint8_t>((i * 7 + seed) | 1);
    return n;
}

TEST_F(PushRtp, LargeFramesAsFuAWithOneTimestampAndMarkerOnLast) {
    ytesting::TempDir dir("push_fua");
    env_.server->startCapture(dir.file("fua.pcap"));
    const Bytes slice = nal(0x41, 3000, 1);
    int offset = 0;
    pub_.sendVideo(slice.data(), static_cast<int>(slice.size()), 1, &offset, 1234, false);
    const std::vector<Rtp> pkts = collectRtp(pub_.videoSsrc(), 3);
    env_.server->stopCapture();
    const auto rows = tsharkVideo(dir.file("fua.pcap"));
    ASSERT_EQ(rows.size(), pkts.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(pkts[0].seq + i));
        EXPECT_EQ(rows[i][1], std::to_string(1234 * 90));
        EXPECT_EQ(rows[i][2], i + 1 == rows.size() ? "1" : "0") << rows[i][2];
        EXPECT_EQ(rows[i][3], "28");
    }
    ASSERT_GE(pkts.size(), 3u);
    for (size_t i = 0; i < pkts.size(); ++i) {
        EXPECT_EQ(pkts[i].ts, 1234u * 90);
        EXPECT_EQ(pkts[i].pt, 102);  // the offer's video payload type
        EXPECT_EQ(pkts[i].marker, i + 1 == pkts.size());
        EXPECT_EQ(pkts[i].payload[0] & 0x1F, 28);
        EXPECT_LE(pkts[i].payload.size(), yrtc::YaloRtcPushStreamOri::kMaxRtpPayload);
        if (i) {
            EXPECT_EQ(static_cast<uint16_t>(pkts[i - 1].seq + 1), pkts[i].seq);
        }
    }
    EXPECT_EQ(pkts[0].seq, 1);  // video sequence numbers start at 1
    Reassembled r = reassemble(pkts);
    ASSERT_EQ(r.frames[1234 * 90].size(), 1u);
    EXPECT_EQ(r.frames[1234 * 90][0], slice);
}

// Parameter sets go before each IDR frame only; side information rides on
// the next non-IDR frames, one item each, as whole unescaped SEI units.
TEST_F(PushRtp, ParameterSetsAndSideInformation) {
    std::vector<Bytes> items;
    for (int i = 0; i < 10; ++i) {
        Bytes item = {static_cast<uint8_t>(0x10 + i), 0x00, 0x00, 0x01, static_cast<uint8_t>(i)};
        if (i == 3) item = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03};
        if (i == 5) {
            const uint64_t ms = 1700000000000ull;
            item.clear();
            for (int b = 7; b >= 0; --b) item.push_back(static_cast<uint8_t>(ms >> (8 * b)));
        }
        if (i == 8) item = nal(0x22, 3000, 9);  // needs FU-A
        items.push_back(item);
        ASSERT_TRUE(pub_.sendMediaSideInfo(item.data(), static_cast<int>(item.size())));
    }
    ytesting::TempDir dir("push_sei");
    env_.server->startCapture(dir.file("sei.pcap"));
    // The encoder's parameter-set output, then an IDR frame and 12 P frames.
    const Bytes sps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x40}, pps = {0x68, 0xce, 0x38, 0x80};
    Bytes ps = sps;
    ps.insert(ps.end(), pps.begin(), pps.end());
    int psOffsets[2] = {0, static_cast<int>(sps.size())};
    pub_.onEncodedVideo(ps.data(), static_cast<int>(ps.size()), 2, psOffsets, 0, 1, 0);
    const Bytes idr = nal(0x65, 2500, 3);
    int off0 = 0;
    pub_.onEncodedVideo(idr.data(), static_cast<int>(idr.size()), 1, &off0, 0, 1, 0);
    for (int f = 1; f <= 12; ++f) {
        const Bytes p = nal(0x41, 200 + 50 * f, static_cast<uint8_t>(f));
        pub_.onEncodedVideo(p.data(), static_cast<int>(p.size()), 1, &off0, static_cast<uint32_t>(50 * f), 0, 0);
    }
    Reassembled r = reassemble(collectRtp(pub_.videoSsrc(), 20));
    env_.server->stopCapture();
    // The dissector sees nine SEI units alone in single-NAL packets (the
    // 3000-byte one goes as FU-A) and none inside an aggregation packet.
    int singleSei = 0;
    for (const auto& row : tsharkVideo(dir.file("sei.pcap"))) {
        if (row[3] == "6") ++singleSei;
        if (row[3] == "24") {
            EXPECT_EQ(row[4].find('6'), std::string::npos) << row[4];
        }
    }
    EXPECT_EQ(singleSei, 9);
    ASSERT_EQ(r.order.size(), 13u);  // the parameter sets never travel alone
    const std::vector<Bytes>& first = r.frames[0];
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], sps);
    EXPECT_EQ(first[1], pps);
    EXPECT_EQ(first[2], idr);
    EXPECT_FALSE(r.seiAggregated);
    size_t item = 0;
    for (int f = 1; f <= 12; ++f) {
        const std::vector<Bytes>& units = r.frames[static_cast<uint32_t>(50 * f) * 90];
        if (item < items.size()) {
            ASSERT_EQ(units.size(), 2u) << f;
            EXPECT_EQ(units[0], yrtc::buildSideInfoSei(items[item].data(), items[item].size())) << f;
            ++item;
        } else {
            EXPECT_EQ(units.size(), 1u) << f;
        }
    }
    EXPECT_EQ(item, items.size());
}

TEST_F(PushRtp, SenderReportSpacingOnTheSimulatedClock) {
    const Bytes p = nal(0x41, 100, 1);
    int off = 0;
    const Bytes opus(40, 0x55);
    pub_.sendVideo(p.data(), 100, 1, &off, 0, false);
    pub_.onEncodedAudio(opus.data(), 40, 0);
    clock_.AdvanceTimeMilliseconds(1000);
    pub_.sendVideo(p.data(), 100, 1, &off, 1000, false);
    EXPECT_TRUE(waitRtcp(200, 300ms).empty());  // not more than 1000 ms yet
    clock_.AdvanceTimeMilliseconds(1);
    pub_.sendVideo(p.data(), 100, 1, &off, 1001, false);
    Bytes sr = waitRtcp(200);
    ASSERT_FALSE(sr.empty());
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(sr.data(), sr.size()));
    webrtc::rtcp::SenderReport report;
    ASSERT_TRUE(report.Parse(h));
    EXPECT_EQ(report.sender_ssrc(), pub_.videoSsrc());
    EXPECT_EQ(report.rtp_timestamp(), 1001u * 90);
    EXPECT_EQ(report.sender_packet_count(), 3u);
    EXPECT_EQ(report.ntp(), clock_.CurrentNtpTime());

    clock_.AdvanceTimeMilliseconds(3999);  // audio: 5000 ms since its first packet
    pub_.onEncodedAudio(opus.data(), 40, 5000);
    EXPECT_TRUE(waitRtcp(200, 300ms).empty());
    clock_.AdvanceTimeMilliseconds(1);
    pub_.onEncodedAudio(opus.data(), 40, 5001);
    sr = waitRtcp(200);
    ASSERT_FALSE(sr.empty());
    ASSERT_TRUE(h.Parse(sr.data(), sr.size()));
    ASSERT_TRUE(report.Parse(h));
    EXPECT_EQ(report.sender_ssrc(), pub_.audioSsrc());
    EXPECT_EQ(report.rtp_timestamp(), 5001u * 48);
    // The audio packets carry the audio level in a one-byte extension (id 1).
    Bytes a = env_.server->waitDatagram([&](const Bytes& b) { return isRtp(b) && parseRtp(b).ssrc == pub_.audioSsrc(); },
                                        1000ms);
    ASSERT_GE(a.size(), 20u);
    EXPECT_EQ(a[0] & 0x10, 0x10);
    EXPECT_EQ(a[12], 0xBE);
    EXPECT_EQ(a[13], 0xDE);
    EXPECT_EQ(a[16] >> 4, 1);
}

TEST_F(PushRtp, NacksAnsweredFromTheHistoryWithRtx) {
    const Bytes big = nal(0x41, 2500, 4);
    int off = 0;
    pub_.sendVideo(big.data(), 2500, 1, &off, 40, false);
    const std::vector<Rtp> sent = collectRtp(pub_.videoSsrc(), 3);
    ASSERT_GE(sent.size(), 3u);
    env_.server->sendNack(pub_.videoSsrc(), {sent[0].seq, sent[2].seq});
    std::vector<Rtp> rtx = collectRtp(pub_.videoRtxSsrc(), 2);
    ASSERT_EQ(rtx.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const Rtp& orig = sent[i * 2];
        EXPECT_EQ(rtx[i].pt, 121);  // the offer's RTX payload type
        EXPECT_EQ(rtx[i].seq, i);   // RTX sequence numbers from 0
        EXPECT_EQ(rtx[i].ts, orig.ts);
        EXPECT_EQ(rtx[i].marker, orig.marker);
        EXPECT_EQ(rtx[i].payload[0] << 8 | rtx[i].payload[1], orig.seq);  // the lost number first
        EXPECT_EQ(Bytes(rtx[i].payload.begin() + 2, rtx[i].payload.end()), orig.payload);
    }
    // An independent RTP stack unwraps the retransmission to the original.
    const ytesting::ToolResult unwrapped =
        ytesting::runPython(YALO_ORI_TESTS_DIR "/peers/rtx_unwrap.py",
                            {"102", std::to_string(pub_.videoSsrc()), ytesting::toHex(sent[0].raw) + ":" + ytesting::toHex(rtx[0].raw)},
                            {{"aiortc", "python3-aiortc"}});
    EXPECT_EQ(unwrapped.status, 0) << unwrapped.output;
    EXPECT_NE(unwrapped.output.find("match " + std::to_string(sent[0].seq) + "\n"), std::string::npos)
        << unwrapped.output;
    env_.server->sendNack(12345, {1});
    EXPECT_TRUE(env_.server->waitDatagram([](const Bytes&) { return false; }, 200ms).empty());
    EXPECT_EQ(env_.log.count("receive nack on invalid ssrc 12345"), 1);

    // The 1001st packet evicts the first.
    const Bytes small = nal(0x41, 50, 5);
    for (size_t i = sent.size(); i < 1001; ++i)
        pub_.sendVideo(small.data(), 50, 1, &off, static_cast<uint32_t>(100 + i), false);
    env_.server->sendNack(pub_.videoSsrc(), {sent[0].seq, sent[1].seq});
    rtx = collectRtp(pub_.videoRtxSsrc(), 1, 300ms);
    ASSERT_EQ(rtx.size(), 1u);
    EXPECT_EQ(rtx[0].payload[0] << 8 | rtx[0].payload[1], sent[1].seq);
    EXPECT_EQ(env_.log.count("cannot find history packet ssrc:" + std::to_string(pub_.videoSsrc()) +
                             " seq:" + std::to_string(sent[0].seq)),
              1);
}

TEST_F(PushRtp, AnswersAndAbsorbsServerRtcp) {
    // XR with a receiver reference time from SSRC 2: DLRR for the video SSRC.
    webrtc::rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(2);
    webrtc::rtcp::Rrtr rrtr;
    rrtr.SetNtp(webrtc::NtpTime(0x12345678, 0x9ABCDEF0));
    xr.SetRrtr(rrtr);
    rtc::Buffer xrBuf = xr.Build();
    env_.server->sendRtcp(Bytes(xrBuf.data(), xrBuf.data() + xrBuf.size()));
    Bytes reply = waitRtcp(207);
    ASSERT_FALSE(reply.empty());
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(reply.data(), reply.size()));
    webrtc::rtcp::ExtendedReports got;
    ASSERT_TRUE(got.Parse(h));
    ASSERT_EQ(got.dlrr().sub_blocks().size(), 1u);
    EXPECT_EQ(got.dlrr().sub_blocks()[0].ssrc, pub_.videoSsrc());
    EXPECT_EQ(got.dlrr().sub_blocks()[0].last_rr, 0x56789ABCu);
    EXPECT_EQ(got.dlrr().sub_blocks()[0].delay_since_last_rr, 0u);

    // PLI and FIR are only logged.
    env_.server->sendPli(pub_.videoSsrc());
    env_.server->sendFir(pub_.videoSsrc(), 1);
    EXPECT_TRUE(env_.server->waitDatagram([](const Bytes& b) { return !isRtp(b) && b[0] >> 6 == 2; }, 300ms).empty());
    EXPECT_EQ(env_.log.count("pli,ssrc:" + std::to_string(pub_.videoSsrc())), 1);
    EXPECT_EQ(env_.log.count("fir req"), 1);

    // A receiver report with an audio and a video block: the RTT comes from
    // the video block (150 ms); one of 700 ms leaves it.
    auto rr = [&](uint32_t rttMs) {
        const uint32_t now = webrtc::CompactNtp(clock_.CurrentNtpTime());
        webrtc::rtcp::ReceiverReport report;
        report.SetSenderSsrc(1);
        webrtc::rtcp::ReportBlock a, v;
        a.SetMediaSsrc(pub_.audioSsrc());
        a.SetFractionLost(40);
        a.SetJitter(77);
        v.SetMediaSsrc(pub_.videoSsrc());
        v.SetFractionLost(9);
        v.SetExtHighestSeqNum(30);
        v.SetLastSr(now - (rttMs + 50) * 65536 / 1000);
        v.SetDelayLastSr(50 * 65536 / 1000);
        report.AddReportBlock(a);
        report.AddReportBlock(v);
        rtc::Buffer b = report.Build();
        env_.server->sendRtcp(Bytes(b.data(), b.data() + b.size()));
    };
    rr(150);
    for (int i = 0; i < 50 && pub_.rttMs() == 100; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NEAR(pub_.rttMs(), 150, 2);
    rr(700);
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(pub_.rttMs(), 150, 2);
    EXPECT_EQ(pub_.statistics().audioFractionLost.load(), 40);
    EXPECT_EQ(pub_.statistics().audioJitter.load(), 77);
    EXPECT_EQ(pub_.statistics().videoFractionLost.load(), 9);

    // REMB far below the floor: the estimate stops at 100 kbit/s, with one warning.
    env_.server->sendRemb(80000, {pub_.videoSsrc()});
    for (int i = 0; i < 100 && env_.log.count("network changed, bitrate=100000") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(env_.log.count("remb send ssrc:1,bitrate:80"), 1);
    EXPECT_EQ(env_.log.count("network changed, bitrate=100000"), 1);
    EXPECT_EQ(env_.log.count("is below configured min bitrate 100 kbps."), 1);
    EXPECT_EQ(env_.log.count("video encoder bitrate:100"), 1);

    // BYE: the stream is lost with the peer's reason.
    webrtc::rtcp::Bye bye;
    bye.SetSenderSsrc(1);
    bye.SetReason("server going away");
    rtc::Buffer byeBuf = bye.Build();
    env_.server->sendRtcp(Bytes(byeBuf.data(), byeBuf.data() + byeBuf.size()));
    Result d;
    ASSERT_TRUE(env_.disconnects.wait(&d));
    EXPECT_EQ(d.code, -407);
    EXPECT_EQ(d.message, "server going away");
}

TEST_F(PushRtp, EncoderRateFollowsTheEstimateWithinTheConfiguredRange) {
    pub_.OnNetworkChanged(50000, 0, 10);
    pub_.OnNetworkChanged(900000, 0, 10);
    pub_.OnNetworkChanged(200000, 0, 10);
    EXPECT_EQ(env_.log.count("video encoder bitrate:100"), 1);
    EXPECT_GE(env_.log.count("video encoder bitrate:300"), 1);
    EXPECT_EQ(env_.log.count("video encoder bitrate:200"), 1);
}

// Datagrams that are neither STUN nor RTCP: at most one logged pair a second.
TEST_F(PushRtp, ForeignDatagramsAreLoggedAtABoundedRate) {
    const Bytes junk = {0x80, 0x60, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 1000; ++i) env_.server->sendToClient(junk);
    for (int i = 0; i < 200 && env_.log.count("parse rtp packet error") == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(env_.log.count("parse rtp packet error,len:13"), 1);
    clock_.AdvanceTimeMilliseconds(1000);
    env_.server->sendToClient(junk);
    for (int i = 0; i < 200 && env_.log.count("parse rtp packet error,len:13") < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(env_.log.count("parse rtp packet error,len:13"), 2);
    EXPECT_EQ(env_.log.count("base64 str:gGAAAQECAwQFBgcICQ=="), 2);
    // The later pair counts what was left out (as many as arrived, less the first).
    EXPECT_EQ(env_.log.count("suppressed since last:"), 1);
}

}  // namespace
