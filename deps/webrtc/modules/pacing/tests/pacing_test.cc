// The pacer on a simulated clock (rate, order, queue limit, padding, a module
// that cannot send) and the packet router between it and real send modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/pacing/paced_sender.h"
#include "modules/pacing/packet_router.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

struct Sent {
  uint32_t ssrc;
  uint16_t seq;
  bool retransmission;
  int64_t time_ms;
};

class RecordingSender : public PacedSender::PacketSender {
 public:
  explicit RecordingSender(Clock* clock) : clock_(clock) {}
  bool TimeToSendPacket(uint32_t ssrc, uint16_t seq, int64_t, bool retransmission,
                        const PacedPacketInfo&) override {
    if (refuse > 0) {
      --refuse;
      return false;
    }
    sent.push_back({ssrc, seq, retransmission, clock_->TimeInMilliseconds()});
    return true;
  }
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo&) override {
    padding_asked += bytes;
    return bytes;
  }
  Clock* clock_;
  std::vector<Sent> sent;
  size_t padding_asked = 0;
  int refuse = 0;
};

class PacerTest : public ::testing::Test {
 protected:
  PacerTest() : clock_(1000000), sender_(&clock_), pacer_(&clock_, &sender_, nullptr) {}

  void RunFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += PacedSender::kProcessIntervalMs) {
      clock_.AdvanceTimeMilliseconds(PacedSender::kProcessIntervalMs);
      pacer_.Process();
    }
  }
  void Insert(uint16_t seq, size_t bytes, RtpPacketSender::Priority p = RtpPacketSender::kNormalPriority,
              bool retransmission = false, uint32_t ssrc = 1) {
    pacer_.InsertPacket(p, ssrc, seq, clock_.TimeInMilliseconds(), bytes, retransmission);
  }

  SimulatedClock clock_;
  RecordingSender sender_;
  PacedSender pacer_;
};

TEST_F(PacerTest, OutputFollowsThePacingRate) {
  // 800 kbit/s for 5 s is 500,000 bytes; feed at that rate on top of half
  // a second's backlog, so the pacer always has something to send.
  pacer_.SetPacingRates(800000, 0);
  uint16_t seq = 0;
  for (int i = 0; i < 50; ++i)
    Insert(seq++, 1000);
  for (int ms = 0; ms < 5000; ms += 10) {
    Insert(seq++, 1000);
    RunFor(10);
  }
  EXPECT_LT(pacer_.ExpectedQueueTimeMs(), 1000);
  const double sent_bytes = sender_.sent.size() * 1000.0;
  EXPECT_NEAR(500000.0, sent_bytes, 50000.0);
  // No second of the run carries more than 10 % over the rate.
  for (int64_t start = 1000000; start + 1000 <= clock_.TimeInMilliseconds(); start += 500) {
    size_t in_window = 0;
    for (const Sent& s : sender_.sent)
      in_window += (s.time_ms > start && s.time_ms <= start + 1000);
    EXPECT_LE(in_window * 1000.0, 100000.0 * 1.1) << "window at " << start;
  }
}

TEST_F(PacerTest, QueueOrderIsPriorityThenRetransmissionThenArrival) {
  pacer_.SetPacingRates(10000000, 0);
  Insert(1, 100, RtpPacketSender::kLowPriority);
  Insert(2, 100);
  Insert(3, 100, RtpPacketSender::kNormalPriority, true);
  Insert(4, 100, RtpPacketSender::kHighPriority);
  Insert(5, 100);
  RunFor(5);
  std::vector<uint16_t> order;
  for (const Sent& s : sender_.sent)
    order.push_back(s.seq);
  EXPECT_EQ((std::vector<uint16_t>{4, 3, 2, 5, 1}), order);
}

TEST_F(PacerTest, LongQueueIsDrainedWithinTheQueueLimit) {
  // 4 s worth of data at 100 kbit/s: the pacer speeds up so nothing waits
  // more than its 2 s limit.
  pacer_.SetPacingRates(100000, 0);
  for (uint16_t seq = 0; seq < 50; ++seq)
    Insert(seq, 1000);
  EXPECT_GE(pacer_.ExpectedQueueTimeMs(), 3900);
  RunFor(PacedSender::kMaxQueueLengthMs + 100);
  EXPECT_EQ(0u, pacer_.QueueSizePackets());
  ASSERT_EQ(50u, sender_.sent.size());
}

TEST_F(PacerTest, PaddingOnlyAfterMediaAndOnlyWhileIdle) {
  pacer_.SetPacingRates(1000000, 80000);
  RunFor(1000);
  EXPECT_EQ(0u, sender_.padding_asked) << "no padding before the first media packet";
  Insert(1, 500);
  RunFor(1000);
  // About a second of 80 kbit/s, less the media packet.
  EXPECT_NEAR(10000.0 - 500.0, static_cast<double>(sender_.padding_asked), 1500.0);
  const size_t before = sender_.padding_asked;
  // While media wait, no padding is asked for.
  pacer_.SetPacingRates(8000, 80000);
  for (uint16_t seq = 2; seq < 20; ++seq)
    Insert(seq, 1000);
  RunFor(500);
  EXPECT_EQ(before, sender_.padding_asked);
}

TEST_F(PacerTest, RefusedPacketStaysFirstAndIdleTimeIsNotSaved) {
  pacer_.SetPacingRates(800000, 0);
  sender_.refuse = 2;
  Insert(7, 100);
  Insert(8, 100);
  RunFor(5);
  RunFor(5);
  EXPECT_TRUE(sender_.sent.empty());
  RunFor(5);
  ASSERT_EQ(2u, sender_.sent.size());
  EXPECT_EQ(7, sender_.sent[0].seq);
  // After 2 s idle a burst is held to the rate of one process interval
  // (plus the packet that crosses into debt), not two seconds' worth.
  RunFor(2000);
  sender_.sent.clear();
  for (uint16_t seq = 100; seq < 200; ++seq)
    Insert(seq, 100);
  clock_.AdvanceTimeMilliseconds(5);
  pacer_.Process();
  EXPECT_LE(sender_.sent.size(), 6u);
  pacer_.Pause();
  RunFor(100);
  const size_t paused = sender_.sent.size();
  RunFor(100);
  EXPECT_EQ(paused, sender_.sent.size());
  pacer_.Resume();
  RunFor(100);
  EXPECT_GT(sender_.sent.size(), paused);
}

// Real send modules behind the router: paced packets leave through the
// module that owns their SSRC.
class WireTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    std::lock_guard<std::mutex> lock(mu);
    RtpPacketReceived packet;
    if (packet.Parse(p, n))
      ssrcs.push_back(packet.Ssrc());
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::mutex mu;
  std::vector<uint32_t> ssrcs;
};

TEST(PacketRouterTest, RoutesPacedPacketsToTheirModuleAndNumbersTransportPackets) {
  SimulatedClock clock(1000000);
  WireTransport wire;
  PacketRouter router;
  PacedSender pacer(&clock, &router, nullptr);
  pacer.SetPacingRates(100000000, 0);

  RtpRtcp::Configuration config;
  config.clock = &clock;
  config.outgoing_transport = &wire;
  config.paced_sender = &pacer;
  std::unique_ptr<RtpRtcp> a(RtpRtcp::CreateRtpRtcp(config));
  std::unique_ptr<RtpRtcp> b(RtpRtcp::CreateRtpRtcp(config));
  a->SetSSRC(111);
  b->SetSSRC(222);
  for (RtpRtcp* m : {a.get(), b.get()}) {
    m->RegisterVideoSendPayload(100, "VP8");
    m->SetSendingStatus(true);
    m->SetSendingMediaStatus(true);
  }
  router.AddSendRtpModule(a.get(), false);
  router.AddSendRtpModule(b.get(), true);
  router.AddSendRtpModule(b.get(), true);  // once only
  EXPECT_EQ(b.get(), router.RembModule());

  RTPVideoHeader header{};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  const std::vector<uint8_t> frame(3000, 0x5a);
  auto send_frame = [&](RtpRtcp* m, uint32_t ts) {
    ASSERT_TRUE(m->SendOutgoingData(kVideoFrameKey, 100, ts, clock.TimeInMilliseconds(), frame.data(),
                                    frame.size(), nullptr, &header));
  };
  send_frame(a.get(), 90);
  send_frame(b.get(), 90);
  EXPECT_TRUE(wire.ssrcs.empty()) << "nothing leaves before the pacer runs";
  clock.AdvanceTimeMilliseconds(5);
  pacer.Process();
  const size_t from_a = std::count(wire.ssrcs.begin(), wire.ssrcs.end(), 111u);
  const size_t from_b = std::count(wire.ssrcs.begin(), wire.ssrcs.end(), 222u);
  EXPECT_GE(from_a, 3u);
  EXPECT_EQ(from_a, from_b);
  EXPECT_EQ(from_a + from_b, wire.ssrcs.size());

  // A removed module is no longer called; its queued packets are dropped.
  send_frame(a.get(), 180);
  router.RemoveSendRtpModule(a.get());
  clock.AdvanceTimeMilliseconds(5);
  pacer.Process();
  EXPECT_EQ(from_a, static_cast<size_t>(std::count(wire.ssrcs.begin(), wire.ssrcs.end(), 111u)));
  EXPECT_EQ(0u, pacer.QueueSizePackets());
  EXPECT_TRUE(router.TimeToSendPacket(999, 1, 0, false, PacedPacketInfo()));

  EXPECT_EQ(1, router.AllocateSequenceNumber());
  EXPECT_EQ(2, router.AllocateSequenceNumber());
  router.SetTransportWideSequenceNumber(0xfffe);
  EXPECT_EQ(0xffff, router.AllocateSequenceNumber());
  EXPECT_EQ(0, router.AllocateSequenceNumber());
}

}  // namespace
}  // namespace webrtc
