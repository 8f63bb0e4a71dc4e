#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"

namespace webrtc {
namespace rtcp {
namespace {

ReportBlock Block(uint32_t ssrc) {
  ReportBlock b;
  b.SetMediaSsrc(ssrc);
  b.SetFractionLost(25);
  b.SetCumulativeLost(-3);
  b.SetExtHighestSeqNum(0x00010203);
  b.SetJitter(77);
  b.SetLastSr(0x11223344);
  b.SetDelayLastSr(0x00020000);
  return b;
}

void ExpectBlock(const ReportBlock& b, uint32_t ssrc) {
  EXPECT_EQ(ssrc, b.source_ssrc());
  EXPECT_EQ(25, b.fraction_lost());
  EXPECT_EQ(-3, b.cumulative_lost_signed());
  EXPECT_EQ(0x00010203u, b.extended_high_seq_num());
  EXPECT_EQ(77u, b.jitter());
  EXPECT_EQ(0x11223344u, b.last_sr());
  EXPECT_EQ(0x00020000u, b.delay_since_last_sr());
}

// Every packet class in one compound datagram, walked and read back.
TEST(RtcpPacketTest, CompoundRoundTrip) {
  SenderReport sr;
  sr.SetSenderSsrc(0x01020304);
  sr.SetNtp(NtpTime(0xE0000000u, 0x80000000u));
  sr.SetRtpTimestamp(90000);
  sr.SetPacketCount(10);
  sr.SetOctetCount(12000);
  sr.AddReportBlock(Block(7));
  ReceiverReport rr;
  rr.SetSenderSsrc(1);
  rr.AddReportBlock(Block(8));
  rr.AddReportBlock(Block(9));
  Sdes sdes;
  sdes.AddCName(1, "yalo-cname");
  sdes.AddCName(2, "abc");  // 4 + 2 + 3: one padding byte ends the chunk
  ExtendedReports xr;
  xr.SetSenderSsrc(1);
  Rrtr rrtr;
  rrtr.SetNtp(NtpTime(0xE1000000u, 0x40000000u));
  xr.SetRrtr(rrtr);
  xr.AddDlrrItem(ReceiveTimeInfo(5, 0x12345678, 0x9ABC));
  xr.AddDlrrItem(ReceiveTimeInfo(6, 1, 2));
  Nack nack;
  nack.SetSenderSsrc(2);
  nack.SetMediaSsrc(0xAABBCCDD);
  const std::vector<uint16_t> ids = {102, 103, 118, 119, 65535, 0, 1};
  nack.SetPacketIds(ids);
  Pli pli;
  pli.SetSenderSsrc(1);
  pli.SetMediaSsrc(0x55);
  Fir fir;
  fir.SetSenderSsrc(1);
  fir.AddRequestTo(0x66, 9);
  Remb remb;
  remb.SetSenderSsrc(1);
  remb.SetBitrateBps(1234567);
  remb.SetSsrcs({0x66, 0x77});
  Bye bye;
  bye.SetSenderSsrc(0x77);
  bye.SetReason("stream ended");

  CompoundPacket compound;
  for (RtcpPacket* p : std::vector<RtcpPacket*>{&sr, &rr, &sdes, &xr, &nack, &pli, &fir, &remb, &bye})
    compound.Append(p);
  const rtc::Buffer buffer = compound.Build();
  ASSERT_EQ(compound.BlockLength(), buffer.size());
  ASSERT_EQ(0u, buffer.size() % 4);

  std::vector<uint8_t> types;
  const uint8_t* p = buffer.data();
  const uint8_t* end = buffer.data() + buffer.size();
  CommonHeader header;
  while (p < end && header.Parse(p, end - p)) {
    types.push_back(header.type());
    switch (header.type()) {
      case SenderReport::kPacketType: {
        SenderReport r;
        ASSERT_TRUE(r.Parse(header));
        EXPECT_EQ(0x01020304u, r.sender_ssrc());
        EXPECT_EQ(NtpTime(0xE0000000u, 0x80000000u), r.ntp());
        EXPECT_EQ(90000u, r.rtp_timestamp());
        EXPECT_EQ(10u, r.sender_packet_count());
        EXPECT_EQ(12000u, r.sender_octet_count());
        ASSERT_EQ(1u, r.report_blocks().size());
        ExpectBlock(r.report_blocks()[0], 7);
        break;
      }
      case ReceiverReport::kPacketType: {
        ReceiverReport r;
        ASSERT_TRUE(r.Parse(header));
        EXPECT_EQ(1u, r.sender_ssrc());
        ASSERT_EQ(2u, r.report_blocks().size());
        ExpectBlock(r.report_blocks()[1], 9);
        break;
      }
      case Sdes::kPacketType: {
        Sdes s;
        ASSERT_TRUE(s.Parse(header));
        ASSERT_EQ(2u, s.chunks().size());
        EXPECT_EQ("yalo-cname", s.chunks()[0].cname);
        EXPECT_EQ(2u, s.chunks()[1].ssrc);
        EXPECT_EQ("abc", s.chunks()[1].cname);
        EXPECT_EQ(sdes.BlockLength(), s.BlockLength());
        break;
      }
      case ExtendedReports::kPacketType: {
        ExtendedReports x;
        ASSERT_TRUE(x.Parse(header));
        EXPECT_EQ(1u, x.sender_ssrc());
        ASSERT_TRUE(x.has_rrtr());
        EXPECT_EQ(NtpTime(0xE1000000u, 0x40000000u), x.rrtr().ntp());
        ASSERT_EQ(2u, x.dlrr().sub_blocks().size());
        EXPECT_EQ(5u, x.dlrr().sub_blocks()[0].ssrc);
        EXPECT_EQ(0x12345678u, x.dlrr().sub_blocks()[0].last_rr);
        EXPECT_EQ(0x9ABCu, x.dlrr().sub_blocks()[0].delay_since_last_rr);
        break;
      }
      case Rtpfb::kPacketType: {
        ASSERT_EQ(Nack::kFeedbackMessageType, header.fmt());
        Nack n;
        ASSERT_TRUE(n.Parse(header));
        EXPECT_EQ(2u, n.sender_ssrc());
        EXPECT_EQ(0xAABBCCDDu, n.media_ssrc());
        EXPECT_EQ(ids, n.packet_ids());
        break;
      }
      case Psfb::kPacketType: {
        if (header.fmt() == Pli::kFeedbackMessageType) {
          Pli x;
          ASSERT_TRUE(x.Parse(header));
          EXPECT_EQ(0x55u, x.media_ssrc());
        } else if (header.fmt() == Fir::kFeedbackMessageType) {
          Fir x;
          ASSERT_TRUE(x.Parse(header));
          ASSERT_EQ(1u, x.requests().size());
          EXPECT_EQ(0x66u, x.requests()[0].ssrc);
          EXPECT_EQ(9, x.requests()[0].seq_nr);
        } else {
          ASSERT_EQ(Psfb::kAfbMessageType, header.fmt());
          Remb x;
          ASSERT_TRUE(x.Parse(header));
          // 18-bit mantissa: 1234567 = 0x12D687 keeps its top 18 bits.
          EXPECT_EQ(1234567u & ~7u, x.bitrate_bps());
          EXPECT_EQ((std::vector<uint32_t>{0x66, 0x77}), x.ssrcs());
        }
        break;
      }
      case Bye::kPacketType: {
        Bye b;
        ASSERT_TRUE(b.Parse(header));
        EXPECT_EQ(0x77u, b.sender_ssrc());
        EXPECT_EQ("stream ended", b.reason());
        break;
      }
      default:
        ADD_FAILURE() << "unexpected type " << int(header.type());
    }
    p = header.NextPacket();
  }
  EXPECT_EQ(end, p);
  EXPECT_EQ((std::vector<uint8_t>{200, 201, 202, 207, 205, 206, 206, 206, 203}), types);
}

TEST(RtcpPacketTest, NackPacking) {
  struct Case {
    std::vector<uint16_t> ids;
    size_t items;  // PID/BLP pairs on the wire
  } cases[] = {
      {{100}, 1},
      {{100, 101, 116}, 1},        // 116 is the last the bitmask covers
      {{100, 117}, 2},             // 117 needs a new item
      {{65534, 65535, 0, 3}, 1},   // across the wrap
  };
  for (const Case& c : cases) {
    Nack nack;
    nack.SetPacketIds(c.ids);
    EXPECT_EQ(4 + 8 + 4 * c.items, nack.BlockLength());
    const rtc::Buffer b = nack.Build();
    CommonHeader h;
    ASSERT_TRUE(h.Parse(b.data(), b.size()));
    Nack parsed;
    ASSERT_TRUE(parsed.Parse(h));
    EXPECT_EQ(c.ids, parsed.packet_ids());
  }
  Nack empty;
  EXPECT_EQ(0u, empty.Build().size());  // nothing to ask for: no packet
}

// The compound walk stops at the first packet that is not whole: the
// packets before it are read, nothing after it.
TEST(RtcpPacketTest, WalkStopsAtBrokenPacket) {
  ReceiverReport rr;
  rr.SetSenderSsrc(1);
  rr.AddReportBlock(Block(3));
  Pli pli;
  pli.SetMediaSsrc(4);
  CompoundPacket compound;
  compound.Append(&rr);
  compound.Append(&pli);
  const rtc::Buffer good = compound.Build();

  struct Case {
    const char* name;
    size_t cut;                  // bytes kept
    int corrupt_at;              // byte to change, -1 none
    uint8_t value;
    size_t expect_packets;       // read before the walk stops
  } cases[] = {
      {"whole", good.size(), -1, 0, 2},
      {"second cut short", good.size() - 1, -1, 0, 1},
      {"first cut in its block", 20, -1, 0, 0},
      {"three bytes left", rr.BlockLength() + 3, -1, 0, 1},
      {"second says version 1", good.size(), static_cast<int>(rr.BlockLength()), 0x41, 1},
      {"first too long", good.size(), 3, 0xFF, 0},
      {"padding bit, padding larger than payload", good.size(), static_cast<int>(rr.BlockLength()), 0xA1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(good.data(), good.data() + c.cut);
    if (c.corrupt_at >= 0)
      data[c.corrupt_at] = c.value;
    if (std::string(c.name).find("padding") != std::string::npos)
      data.back() = 200;
    size_t read = 0;
    const uint8_t* p = data.data();
    const uint8_t* end = data.data() + data.size();
    CommonHeader h;
    while (p < end && h.Parse(p, end - p)) {
      ++read;
      p = h.NextPacket();
    }
    EXPECT_EQ(c.expect_packets, read);
  }
}

// Block counts and item lengths that promise more than the packet holds are
// refused without reading past it.
TEST(RtcpPacketTest, MalformedPayloadsAreRefused) {
  auto parse_as = [](std::vector<uint8_t> bytes, auto packet) {
    CommonHeader h;
    if (!h.Parse(bytes.data(), bytes.size()))
      return false;
    return packet.Parse(h);
  };
  // RR claiming two blocks, holding one.
  std::vector<uint8_t> rr = {0x82, 201, 0, 7, 0, 0, 0, 1};
  rr.resize(4 + 4 + 24, 0);
  EXPECT_FALSE(parse_as(rr, ReceiverReport()));
  // SR shorter than its sender info.
  EXPECT_FALSE(parse_as({0x80, 200, 0, 1, 0, 0, 0, 1}, SenderReport()));
  // BYE whose reason runs past the end.
  EXPECT_FALSE(parse_as({0x81, 203, 0, 2, 0, 0, 0, 1, 9, 'a', 'b', 'c'}, Bye()));
  // SDES item longer than the chunk.
  EXPECT_FALSE(parse_as({0x81, 202, 0, 2, 0, 0, 0, 1, 1, 20, 'a', 0}, Sdes()));
  // SDES chunk count larger than the chunks present.
  EXPECT_FALSE(parse_as({0x82, 202, 0, 2, 0, 0, 0, 1, 1, 1, 'a', 0}, Sdes()));
  // XR block longer than the packet.
  EXPECT_FALSE(parse_as({0x80, 207, 0, 2, 0, 0, 0, 1, 5, 0, 0, 3}, ExtendedReports()));
  // REMB with a wrong SSRC count, and an application message that is not REMB.
  EXPECT_FALSE(parse_as({0x8F, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 2, 0, 0, 1}, Remb()));
  EXPECT_FALSE(parse_as({0x8F, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'A', 'B', 'C', 'D', 0, 0, 0, 1}, Remb()));
  // NACK without a single item; FIR with a partial item.
  EXPECT_FALSE(parse_as({0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, Nack()));
  EXPECT_FALSE(parse_as({0x84, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6}, Fir()));
  // Transport feedback whose chunks promise deltas that are not there.
  EXPECT_FALSE(parse_as({0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 10, 0, 5, 0, 0, 0, 1, 0x20, 0x05, 0, 0},
                        TransportFeedback()));
}

TEST(RtcpPacketTest, TransportFeedbackParse) {
  // Base 10, 4 statuses, reference time 2 (128 ms), feedback count 7; a
  // two-bit status vector: received small, not received, received large,
  // received small; deltas 4, -300 (large), 1; padded to 32 bits.
  std::vector<uint8_t> bytes = {0x8F, 205, 0, 6, 0, 0, 0, 1, 0, 0, 0, 2,
                                0, 10, 0, 4, 0, 0, 2, 7,
                                0xD0 | 0x00, 0x00 | (2 << 4) | (1 << 2),
                                4, 0xFE, 0xD4, 1, 0, 0};
  bytes[20] = 0xC0 | (1 << 4) | (0 << 2) | 2;  // symbols 1, 0, 2
  bytes[21] = static_cast<uint8_t>(1 << 6);      // symbol 1, then unused
  CommonHeader h;
  ASSERT_TRUE(h.Parse(bytes.data(), bytes.size()));
  TransportFeedback fb;
  ASSERT_TRUE(fb.Parse(h));
  EXPECT_EQ(10, fb.GetBaseSequence());
  EXPECT_EQ(4, fb.GetPacketStatusCount());
  EXPECT_EQ(128000, fb.GetBaseTimeUs());
  EXPECT_EQ(7, fb.GetFeedbackSequenceNumber());
  ASSERT_EQ(3u, fb.GetReceivedPackets().size());
  EXPECT_EQ(10, fb.GetReceivedPackets()[0].sequence_number);
  EXPECT_EQ(4, fb.GetReceivedPackets()[0].delta_ticks);
  EXPECT_EQ(12, fb.GetReceivedPackets()[1].sequence_number);
  EXPECT_EQ(-300, fb.GetReceivedPackets()[1].delta_ticks);
  EXPECT_EQ(13, fb.GetReceivedPackets()[2].sequence_number);
  EXPECT_EQ(1, fb.GetReceivedPackets()[2].delta_ticks);
}

TEST(RtcpPacketTest, RandomInputNeverReadsPastTheEnd) {
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> data(rng() % 64);
    for (uint8_t& b : data)
      b = static_cast<uint8_t>(rng());
    if (data.size() >= 4) {
      data[0] = static_cast<uint8_t>(0x80 | (data[0] & 0x3F));
      data[1] = static_cast<uint8_t>(200 + rng() % 8);
      data[2] = 0;
      data[3] = static_cast<uint8_t>(rng() % 17);
    }
    const uint8_t* p = data.data();
    const uint8_t* end = data.data() + data.size();
    CommonHeader h;
    while (p < end && h.Parse(p, end - p)) {
      SenderReport().Parse(h);
      ReceiverReport().Parse(h);
      Sdes().Parse(h);
      Bye().Parse(h);
      ExtendedReports().Parse(h);
      Nack().Parse(h);
      Pli().Parse(h);
      Fir().Parse(h);
      Remb().Parse(h);
      TransportFeedback().Parse(h);
      ASSERT_LE(h.NextPacket(), end);
      p = h.NextPacket();
    }
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
