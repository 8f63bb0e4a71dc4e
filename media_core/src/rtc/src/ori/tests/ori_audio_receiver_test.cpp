// The first-generation audio receiver: reorder queue with placeholders, the
// give-up rules (drop budget, lite and high-RTT modes), resynchronisation on
// jumps the queue could never wait for, filtered NACKs and the payload handed
// to the track.
#include <gtest/gtest.h>

#include <vector>

#include "media_shared/rtc/common/AppData.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "videojitter/tests/log_capture.h"

namespace yrtc {
namespace {

using namespace testing_ori;
using Bytes = std::vector<uint8_t>;
using Queue = std::vector<std::pair<uint16_t, bool>>;

// Feeds hand-made RTP packets to RemoteAudioRtpRtcpOri and checks the payloads that reach the
// track, the reorder queue and the NACKs captured by the transport. A gap fills the queue with
// placeholders, shown as a sequence number paired with false, and playback stops at a placeholder
// until its packet arrives or a give-up rule drops it. Round-trip times are injected through
// extended reports. Lite mode is a static flag, so the fixture clears it before and after each
// test.
constexpr uint32_t kAudioSsrc = 0x5000;

class AudioReceiverTest : public ::testing::Test {
protected:
    AudioReceiverTest() {
        clock_.AdvanceTimeMillis(100000);
        AppData::liteMode = false;
    }
    // Also runs when a test fails half way, so the static flag does not leak into the next one.
    ~AudioReceiverTest() override { AppData::liteMode = false; }

    // Builds the packet as bytes and parses them back, so that header and data agree. The first
    // payload byte is the low byte of seq, by which DeliveredLowBytes recognises the packet.
    void Packet(uint16_t seq, uint8_t padding = 0) {
        const Bytes d = RtpBytes(seq, seq * 960u, kAudioSsrc, false, {static_cast<uint8_t>(seq), 0xAA}, 111, padding);
        webrtc::RTPHeader h = ParseHeader(d);
        ASSERT_NE(h.headerLength, 0u);
        receiver_.onRtpPacket(d.data(), d.size(), h);
    }
    void Packets(uint16_t from, uint16_t to) {  // inclusive, wrap-aware
        // The end is tested after sending, because a comparison such as s <= to fails across the
        // wrap: from 65534 to 1 this sends 65534, 65535, 0 and 1.
        for (uint16_t s = from;; ++s) {
            Packet(s);
            if (s == to)
                break;
        }
    }
    // The delivered payloads' sequence numbers (first payload byte = low byte).
    std::vector<int> DeliveredLowBytes() const {
        // An empty payload is listed as -1, a value no byte can have.
        std::vector<int> out;
        for (const auto& p : track_.payloads)
            out.push_back(p.empty() ? -1 : p[0]);
        return out;
    }
    // Pretends that a report left rtt_ms ago and came back with no delay at the far end, so the
    // receiver computes the whole difference as round-trip time.
    void SetRtt(int rtt_ms) {
        const webrtc::NtpTime now = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
        const uint32_t compact = (now.seconds() << 16) | (now.fractions() >> 16);
        // Compact NTP time counts 1/65536 s. The added 1 makes up for the truncated division: 900
        // ms gives 58982.4, cut to 58982, which would be just under 900 ms, while 58983 is just
        // over it.
        const uint32_t interval = static_cast<uint32_t>(rtt_ms * 65536LL / 1000 + 1);
        webrtc::rtcp::ExtendedReports xr;
        xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(1, compact - interval, 0));
        receiver_.handleExtendedReport(xr);
        ASSERT_EQ(receiver_.rtt(), rtt_ms);
    }

    // Declared first, so the fake clock is in place before the receiver is built and stays until
    // it is gone. The receiver comes last because it points to the track and the transport.
    rtc::ScopedFakeClock clock_;
    RtcpCapture transport_;
    AudioTrackDouble track_;
    RemoteAudioRtpRtcpOri receiver_{&track_, kAudioSsrc, &transport_, true};
};

TEST_F(AudioReceiverTest, InOrderDeliveryFromTheFirstPacketAndAcrossTheWrap) {
    for (uint16_t first : {uint16_t{0}, uint16_t{65533}}) {
        SCOPED_TRACE(first);
        LogCapture logs;
        // Each start value needs a receiver that has not seen a packet yet. The track is shared,
        // so its payloads are cleared.
        RemoteAudioRtpRtcpOri receiver(&track_, kAudioSsrc, &transport_, true);
        track_.payloads.clear();
        for (int i = 0; i < 5; ++i) {
            const uint16_t seq = static_cast<uint16_t>(first + i);
            const Bytes d = RtpBytes(seq, 0, kAudioSsrc, false, {static_cast<uint8_t>(seq)});
            webrtc::RTPHeader h = ParseHeader(d);
            receiver.onRtpPacket(d.data(), d.size(), h);
            if (i == 0) {
                // The first packet sets the starting point, whatever its number; nothing before it
                // is waited for.
                EXPECT_EQ(receiver.lastContinue(), seq);
            }
        }
        EXPECT_EQ(track_.payloads.size(), 5u);
        EXPECT_EQ(logs.Count("play audio frame drop time:"), 0);
        EXPECT_TRUE(receiver.queued().empty());
    }
}

TEST_F(AudioReceiverTest, PlaceholdersWaitAndAreFilled) {
    LogCapture logs;
    Packet(10);
    Packet(11);
    Packet(14);
    EXPECT_EQ(DeliveredLowBytes(), (std::vector<int>{10, 11}));
    EXPECT_EQ(receiver_.queued(), (Queue{{12, false}, {13, false}, {14, true}}));
    // 300 is the round-trip time in use before any report has arrived.
    EXPECT_EQ(logs.Count("real not find audio rtp to queue size:3  rtt:300"), 1);
    EXPECT_EQ(track_.counted, 3);
    Packet(12);
    // Filling the head plays 12 at once, and playback stops again at 13.
    EXPECT_EQ(DeliveredLowBytes(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(receiver_.queued(), (Queue{{13, false}, {14, true}}));
    EXPECT_EQ(logs.Count("insert no order audio pkt,seq:12"), 1);
    EXPECT_EQ(track_.counted, 3);  // a filled placeholder is not counted again
}

TEST_F(AudioReceiverTest, LateAndDuplicatePacketsAreDropped) {
    LogCapture logs;
    Packet(10);
    Packet(11);
    Packet(10);  // not newer than the last played
    EXPECT_EQ(track_.payloads.size(), 2u);
    Packet(13);
    // The missing 12 holds 13 in the queue. Without that gap 13 would have been played and its
    // copy dropped as late.
    Packet(13);  // duplicate of the newest while it is queued
    EXPECT_EQ(logs.Count("not find position to insert audio rtp,seq:13"), 1);
    EXPECT_EQ(receiver_.queued(), (Queue{{12, false}, {13, true}}));
}

TEST_F(AudioReceiverTest, PlaceholdersGiveUpRules) {
    struct Case {
        const char* name;
        bool lite;
        int rtt;
        int queued_behind;  // packets after the missing head
        size_t expect_queue;
        bool expect_high_rtt;
    };
    // The queue holds the missing head plus the packets behind it, so 18 behind make 19 entries
    // and 19 make 20. In lite mode the entry count is compared with the rtt in milliseconds as a
    // plain number: 250 entries wait at 500, 200 entries give up at 200. Once the head is dropped
    // everything behind it plays, which leaves the queue empty.
    const std::vector<Case> cases = {
        {"outside lite mode fewer than 20 entries wait", false, 300, 18, 19, false},
        {"outside lite mode 20 entries drop the head", false, 300, 19, 0, false},
        {"lite mode waits while the queue is shorter than the rtt", true, 500, 249, 250, false},
        {"lite mode drops once the queue reaches the rtt", true, 200, 199, 0, false},
        {"lite mode over 300 entries and rtt over 800 sets high-rtt mode", true, 900, 300, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppData::liteMode = c.lite;
        RemoteAudioRtpRtcpOri receiver(&track_, kAudioSsrc, &transport_, true);
        {
            // The same arithmetic as SetRtt, which reaches only the fixture's receiver.
            const webrtc::NtpTime now = webrtc::Clock::GetRealTimeClock()->CurrentNtpTime();
            const uint32_t compact = (now.seconds() << 16) | (now.fractions() >> 16);
            webrtc::rtcp::ExtendedReports xr;
            xr.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(
                1, compact - static_cast<uint32_t>(c.rtt * 65536LL / 1000 + 1), 0));
            receiver.handleExtendedReport(xr);
            ASSERT_EQ(receiver.rtt(), c.rtt);
        }
        auto send = [&](uint16_t seq) {
            const Bytes d = RtpBytes(seq, 0, kAudioSsrc, false, {1});
            webrtc::RTPHeader h = ParseHeader(d);
            receiver.onRtpPacket(d.data(), d.size(), h);
        };
        send(1000);
        // Starting at 1002 leaves 1001 missing at the head.
        for (int i = 0; i < c.queued_behind; ++i)
            send(static_cast<uint16_t>(1002 + i));
        EXPECT_EQ(receiver.queued().size(), c.expect_queue);
        EXPECT_EQ(receiver.highRttMode(), c.expect_high_rtt);
    }
}

TEST_F(AudioReceiverTest, DropBudgetIsFourPerPass) {
    Packet(1);
    Packet(40);  // placeholders 2..39
    // 39 entries: the pass drops 2..5 and stops.
    EXPECT_EQ(receiver_.queued().size(), 35u);
    EXPECT_EQ(receiver_.queued().front(), (std::pair<uint16_t, bool>{6, false}));
    // Each packet triggers one pass. 41 makes 36 entries, and dropping 6 to 9 leaves 32; 42 makes
    // 33, and dropping 10 to 13 leaves 29.
    Packet(41);
    EXPECT_EQ(receiver_.queued().size(), 32u);
    EXPECT_EQ(receiver_.queued().front(), (std::pair<uint16_t, bool>{10, false}));
    Packet(42);
    EXPECT_EQ(receiver_.queued().size(), 29u);
    EXPECT_EQ(receiver_.queued().front(), (std::pair<uint16_t, bool>{14, false}));
}

TEST_F(AudioReceiverTest, HighRttModeDropsAtTwentyUntilTheRttFalls) {
    AppData::liteMode = true;
    SetRtt(900);
    Packet(1000);
    Packets(1002, 1301);  // 301 entries with the missing 1001 at the head
    EXPECT_TRUE(receiver_.highRttMode());
    EXPECT_TRUE(receiver_.queued().empty());
    // Another gap: dropped as soon as 20 entries are queued.
    Packets(1303, 1321);
    EXPECT_TRUE(receiver_.queued().empty());
    // Below 300 ms the mode ends; the rtt (250) bounds the wait again.
    SetRtt(250);
    // Again 20 entries, but now they are kept, as 20 is below 250.
    Packets(1323, 1341);
    EXPECT_FALSE(receiver_.highRttMode());
    EXPECT_EQ(receiver_.queued().size(), 20u);
}

TEST_F(AudioReceiverTest, GapOverHundredIsLoggedAndFilled) {
    LogCapture logs;
    Packet(100);
    Packet(250);
    EXPECT_EQ(logs.Count("next audio rtp seq diff:150 new seq:250 last seq:100"), 1);
    // The placeholders are 101 to 249, and the single pass drops 101 to 104.
    EXPECT_EQ(receiver_.queued().size(), 150u - 4u);  // 149 placeholders + 250, less the 4 dropped
}

TEST_F(AudioReceiverTest, JumpBeyondTheQueueResynchronises) {
    LogCapture logs;
    Packets(100, 110);
    Packet(110 + 10000);  // a sender restart far ahead
    EXPECT_EQ(logs.Count("audio rtp seq jump:10000"), 1);
    EXPECT_TRUE(receiver_.queued().empty());
    // The packet after the jump is played itself and becomes the new starting point.
    EXPECT_EQ(receiver_.lastContinue(), 10110);
    Packets(10111, 10130);
    EXPECT_EQ(track_.payloads.size(), 11u + 1u + 20u);

    // A stray packet (or a late retransmission) far behind is dropped and
    // changes nothing.
    Packet(500);
    // Ordinary packets after the stray one end its run, so 500 does not count as the first of two
    // when 600 arrives later.
    Packets(10131, 10140);
    EXPECT_EQ(track_.payloads.size(), 11u + 1u + 20u + 10u);
    EXPECT_TRUE(receiver_.queued().empty());
    // The stream going back for good: the second packet in a row from there
    // restarts the receiver.
    Packets(600, 610);
    EXPECT_EQ(logs.Count("audio rtp seq jump:"), 2);
    EXPECT_EQ(receiver_.lastContinue(), 610);
    // Of the eleven packets 600 to 610 the first is dropped and the second restarts the receiver,
    // so ten are played.
    EXPECT_EQ(track_.payloads.size(), 11u + 1u + 20u + 10u + 10u);
    // No NACK ever asked for the jumped-over numbers.
    for (size_t i = 0; i < transport_.sent.size(); ++i) {
        webrtc::rtcp::CommonHeader h;
        ASSERT_TRUE(h.Parse(transport_.sent[i].data(), transport_.sent[i].size()));
        webrtc::rtcp::Nack nack;
        ASSERT_TRUE(nack.Parse(h));
        EXPECT_LT(nack.packet_ids().size(), 50u);
    }
}

TEST_F(AudioReceiverTest, NacksOnlyForPacketsThatCanStillBePlayed) {
    Packet(10);
    Packet(11);
    Packet(14);  // 12 and 13 requested at once
    ASSERT_EQ(transport_.sent.size(), 1u);
    webrtc::rtcp::CommonHeader h;
    ASSERT_TRUE(h.Parse(transport_.sent[0].data(), transport_.sent[0].size()));
    webrtc::rtcp::Nack nack;
    ASSERT_TRUE(nack.Parse(h));
    EXPECT_EQ(nack.sender_ssrc(), 1u);
    EXPECT_EQ(nack.media_ssrc(), kAudioSsrc);
    EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{12, 13}));

    // 11 was the last one played, so the filter empties this list, and an empty list sends no
    // message at all.
    receiver_.sendNack({9, 10, 11});  // all played already
    EXPECT_EQ(transport_.sent.size(), 1u);
    receiver_.sendNack({11, 12, 13});
    ASSERT_EQ(transport_.sent.size(), 2u);
    webrtc::rtcp::CommonHeader h2;
    ASSERT_TRUE(h2.Parse(transport_.sent[1].data(), transport_.sent[1].size()));
    webrtc::rtcp::Nack nack2;
    ASSERT_TRUE(nack2.Parse(h2));
    EXPECT_EQ(nack2.packet_ids(), (std::vector<uint16_t>{12, 13}));
}

TEST_F(AudioReceiverTest, PaddingIsNotHandedToTheDecoder) {
    LogCapture logs;
    Packet(7, 4);
    ASSERT_EQ(track_.payloads.size(), 1u);
    // The four padding bytes are cut off, leaving the two payload bytes.
    EXPECT_EQ(track_.payloads[0], (Bytes{7, 0xAA}));
    EXPECT_EQ(logs.Count("audio rtp pkt,padding is :4"), 1);
}

}  // namespace
}  // namespace yrtc
