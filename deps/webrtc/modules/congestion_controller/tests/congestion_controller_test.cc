// The send-side congestion controller on a simulated clock: loss-based
// steps from receiver reports, REMB as a cap, the delay-based part from
// transport-wide feedback, the pacer-queue floor and observer calls.
#include <gtest/gtest.h>

#include <vector>

#include "modules/congestion_controller/include/send_side_congestion_controller.h"
#include "modules/pacing/paced_sender.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "rtc_base/asyncpacketsocket.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

using webrtc_cc::SendSideCongestionController;

struct Change {
  uint32_t bps;
  uint8_t loss;
  int64_t rtt;
  int64_t probing;
};

class Recorder : public NetworkChangedObserver {
 public:
  void OnNetworkChanged(uint32_t bps, uint8_t loss, int64_t rtt, int64_t probing) override {
    changes.push_back({bps, loss, rtt, probing});
  }
  std::vector<Change> changes;
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : clock_(100000), cc_(&clock_, nullptr, nullptr, 1000000, 480000, 2000000, nullptr) {
    cc_.RegisterNetworkObserver(&observer_);
  }

  // One receiver report block for SSRC 5 covering |packets| more packets
  // with |fraction| (1/256) lost, with a 50 ms round trip.
  void Report(uint8_t fraction, uint32_t packets = 100) {
    extended_seq_ += packets;
    RTCPReportBlock block;
    block.sourceSSRC = 5;
    block.fractionLost = fraction;
    block.extendedHighSeqNum = extended_seq_;
    cc_.GetBandwidthObserver()->OnReceivedRtcpReceiverReport({block}, 50, clock_.TimeInMilliseconds());
  }
  void RunFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += SendSideCongestionController::kProcessIntervalMs) {
      clock_.AdvanceTimeMilliseconds(SendSideCongestionController::kProcessIntervalMs);
      cc_.Process();
    }
  }

  SimulatedClock clock_;
  SendSideCongestionController cc_;
  Recorder observer_;
  uint32_t extended_seq_ = 1000;
};

TEST_F(ControllerTest, LossSteps) {
  RunFor(25);
  ASSERT_EQ(1u, observer_.changes.size());
  EXPECT_EQ(1000000u, observer_.changes[0].bps);
  EXPECT_EQ(SendSideCongestionController::kProbingIntervalMs, observer_.changes[0].probing);

  // No loss: +8 % (+1 kbit/s) once every half second, however many reports
  // arrive.
  Report(0);
  RunFor(25);
  EXPECT_EQ(1081000u, cc_.EstimateBps());
  for (int i = 0; i < 4; ++i) {
    RunFor(250);
    Report(0);
  }
  const uint32_t once = static_cast<uint32_t>(1081000 * 1.08 + 0.5) + 1000;
  EXPECT_EQ(static_cast<uint32_t>(once * 1.08 + 0.5) + 1000, cc_.EstimateBps());

  // 2-10 %: held.
  Report(15);
  const uint32_t held = cc_.EstimateBps();
  for (int i = 0; i < 3; ++i) {
    RunFor(1000);
    Report(15);
  }
  EXPECT_EQ(held, cc_.EstimateBps());

  // 25 % loss: cut by half the loss, once per report.
  Report(64);
  EXPECT_EQ(static_cast<uint32_t>(held * (512.0 - 64) / 512.0), cc_.EstimateBps());
  const uint32_t cut = cc_.EstimateBps();
  RunFor(2000);
  EXPECT_EQ(cut, cc_.EstimateBps()) << "no second cut without a new report";
  RunFor(100);
  EXPECT_EQ(64, observer_.changes.back().loss);
  EXPECT_EQ(50, observer_.changes.back().rtt);

  // Heavy loss for long: never below the minimum.
  for (int i = 0; i < 30; ++i) {
    RunFor(400);
    Report(200);
  }
  EXPECT_EQ(480000u, cc_.EstimateBps());
  // Loss gone: climbs again at 8 % a half second; 480 -> 700 kbit/s in
  // 2.5 s, not sooner.
  for (int i = 0; i < 5; ++i) {
    Report(0);
    RunFor(500);
    if (i == 3) {
      EXPECT_LT(cc_.EstimateBps(), 700000u);
    }
  }
  EXPECT_GT(cc_.EstimateBps(), 700000u);
  // And not beyond the maximum.
  for (int i = 0; i < 40; ++i) {
    Report(0);
    RunFor(1000);
  }
  EXPECT_EQ(2000000u, cc_.EstimateBps());
}

TEST_F(ControllerTest, LossIsWeightedByPacketsAcrossBlocks) {
  Report(0, 100);  // establishes the sequence numbers
  RTCPReportBlock a;
  a.sourceSSRC = 5;
  a.fractionLost = 0;
  a.extendedHighSeqNum = extended_seq_ + 300;
  RTCPReportBlock b;
  b.sourceSSRC = 6;
  b.fractionLost = 200;
  b.extendedHighSeqNum = 50;  // first report of SSRC 6: not weighted yet
  cc_.GetBandwidthObserver()->OnReceivedRtcpReceiverReport({a, b}, 20, clock_.TimeInMilliseconds());
  EXPECT_EQ(0, cc_.FractionLoss());
  a.extendedHighSeqNum += 300;
  a.fractionLost = 10;
  b.extendedHighSeqNum += 100;
  b.fractionLost = 50;
  cc_.GetBandwidthObserver()->OnReceivedRtcpReceiverReport({a, b}, 20, clock_.TimeInMilliseconds());
  EXPECT_EQ((300 * 10 + 100 * 50) / 400, cc_.FractionLoss());
}

TEST_F(ControllerTest, RembCapsTheEstimateAndObserversHearOnlyChanges) {
  RunFor(100);
  const size_t calls = observer_.changes.size();
  RunFor(1000);
  EXPECT_EQ(calls, observer_.changes.size()) << "nothing changed, nothing said";
  cc_.GetBandwidthObserver()->OnReceivedEstimatedBitrate(600000);
  RunFor(25);
  EXPECT_EQ(600000u, observer_.changes.back().bps);
  cc_.GetBandwidthObserver()->OnReceivedEstimatedBitrate(100000);
  RunFor(25);
  EXPECT_EQ(480000u, observer_.changes.back().bps) << "held at the minimum";
  cc_.GetBandwidthObserver()->OnReceivedEstimatedBitrate(5000000);
  RunFor(25);
  EXPECT_EQ(1000000u, observer_.changes.back().bps) << "a high REMB does not raise the estimate";

  cc_.DeRegisterNetworkObserver(&observer_);
  const size_t before = observer_.changes.size();
  cc_.GetBandwidthObserver()->OnReceivedEstimatedBitrate(700000);
  RunFor(100);
  EXPECT_EQ(before, observer_.changes.size());
}

// A transport-wide feedback message acknowledging |seqs|, each arriving
// |arrival_ms| later than the previous (first at |first_arrival_ms|).
rtcp::TransportFeedback Feedback(uint16_t base, const std::vector<int64_t>& arrivals_ms) {
  std::vector<uint8_t> b = {0x8F, 205, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  b.push_back(base >> 8);
  b.push_back(base & 0xff);
  const uint16_t count = static_cast<uint16_t>(arrivals_ms.size());
  b.push_back(count >> 8);
  b.push_back(count & 0xff);
  const int64_t reference_ms = arrivals_ms.front() / 64 * 64;
  const int32_t reference = static_cast<int32_t>(reference_ms / 64);
  b.push_back((reference >> 16) & 0xff);
  b.push_back((reference >> 8) & 0xff);
  b.push_back(reference & 0xff);
  b.push_back(0);
  // One run-length chunk: every packet received with a two-byte delta.
  b.push_back(static_cast<uint8_t>(0x40 | (count >> 8)));
  b.push_back(count & 0xff);
  int64_t previous_us = reference_ms * 1000;
  for (int64_t arrival : arrivals_ms) {
    const int16_t delta = static_cast<int16_t>((arrival * 1000 - previous_us) / 250);
    previous_us = arrival * 1000;
    b.push_back(static_cast<uint8_t>(delta >> 8));
    b.push_back(static_cast<uint8_t>(delta & 0xff));
  }
  while (b.size() % 4)
    b.push_back(0);
  const size_t words = b.size() / 4 - 1;
  b[2] = static_cast<uint8_t>(words >> 8);
  b[3] = static_cast<uint8_t>(words & 0xff);
  rtcp::CommonHeader header;
  EXPECT_TRUE(header.Parse(b.data(), b.size()));
  rtcp::TransportFeedback fb;
  EXPECT_TRUE(fb.Parse(header));
  return fb;
}

// 1,000-byte packets every 8 ms (1 Mbit/s) for |ms|, acknowledged every
// 100 ms; each packet's one-way delay grows by |growth_ms| over the last.
void SendAndAcknowledge(SimulatedClock* clock, SendSideCongestionController* cc, uint16_t* seq, int64_t ms,
                        double growth_ms, double* delay_ms) {
  std::vector<int64_t> arrivals;
  uint16_t batch_base = *seq;
  for (int64_t t = 0; t < ms; t += 8) {
    clock->AdvanceTimeMilliseconds(8);
    cc->AddPacket(1, *seq, 1000, PacedPacketInfo());
    cc->OnSentPacket(rtc::SentPacket(*seq, clock->TimeInMilliseconds()));
    *delay_ms += growth_ms;
    arrivals.push_back(clock->TimeInMilliseconds() + 20 + static_cast<int64_t>(*delay_ms));
    ++*seq;
    if (arrivals.size() == 12) {
      cc->OnTransportFeedback(Feedback(batch_base, arrivals));
      cc->Process();
      arrivals.clear();
      batch_base = *seq;
    }
  }
}

TEST_F(ControllerTest, GrowingQueueDelayCutsBelowTheAcknowledgedRate) {
  uint16_t seq = 1;
  double delay = 0;
  SendAndAcknowledge(&clock_, &cc_, &seq, 3000, 0.0, &delay);
  const uint32_t steady = cc_.EstimateBps();
  EXPECT_GE(steady, 1000000u) << "a steady delay does not cut";
  // The queue grows 2 ms per packet: over-use; the estimate falls under the
  // 1 Mbit/s that is getting through.
  SendAndAcknowledge(&clock_, &cc_, &seq, 1500, 2.0, &delay);
  EXPECT_LT(cc_.EstimateBps(), 900000u);
  EXPECT_GE(cc_.EstimateBps(), 480000u);
  // Unacknowledged or unsent packets are ignored without harm.
  cc_.OnTransportFeedback(Feedback(60000, {clock_.TimeInMilliseconds(), clock_.TimeInMilliseconds() + 1}));
  cc_.OnSentPacket(rtc::SentPacket(-1, 0));
}

TEST_F(ControllerTest, PacerBacklogDropsTheTargetToTheMinimum) {
  PacedSender pacer(&clock_, nullptr, nullptr);
  SendSideCongestionController cc(&clock_, &observer_, &pacer, 1000000, 480000, 2000000, nullptr);
  pacer.SetPacingRates(100000, 0);
  for (uint16_t s = 0; s < 40; ++s)
    pacer.InsertPacket(RtpPacketSender::kNormalPriority, 1, s, 0, 1000, false);
  observer_.changes.clear();
  clock_.AdvanceTimeMilliseconds(25);
  cc.Process();
  ASSERT_FALSE(observer_.changes.empty());
  EXPECT_EQ(480000u, observer_.changes.back().bps);
}

}  // namespace
}  // namespace webrtc
