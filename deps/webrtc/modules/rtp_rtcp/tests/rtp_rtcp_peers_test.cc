// The RTP/RTCP layer against independent codecs: aiortc reads what we build
// and we read what aiortc builds; tshark dissects a capture of our packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "peer_records.h"
#include "stack_extensions.h"
#include "ytesting/pcap.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace webrtc {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

const std::string kScript = std::string(YALO_RTP_TESTS_DIR) + "/peers/aiortc_rtp.py";
const std::vector<std::pair<std::string, std::string>> kAiortc = {{"aiortc", "python3-aiortc"}};

using peer_records::Datagram;
using peer_records::JsonLines;
using peer_records::ReadRecords;
using peer_records::WriteRecords;

using ytesting::toHex;

// The RTP packets of the checks: plain, CSRCs and padding, every extension.
std::vector<RtpPacketToSend> OurRtpPackets() {
  const RtpHeaderExtensionMap map = StackExtensions();
  std::vector<RtpPacketToSend> packets;
  for (int i = 0; i < 4; ++i) {
    RtpPacketToSend p(&map);
    p.SetPayloadType(i == 0 ? 96 : 111);
    p.SetMarker(i % 2 == 1);
    p.SetSequenceNumber(static_cast<uint16_t>(65534 + i));
    p.SetTimestamp(0xFFFFFF00u + 960u * i);
    p.SetSsrc(0x11223344);
    if (i == 1)
      p.SetCsrcs({0xA, 0xB});
    if (i >= 2) {
      p.SetExtension<AudioLevel>(i == 2, static_cast<uint8_t>(30 + i));
      p.SetExtension<TransmissionOffset>(-1000 * i);
      p.SetExtension<AbsoluteSendTime>(0x123456u + i);
      p.SetExtension<TransportSequenceNumber>(static_cast<uint16_t>(500 + i));
    }
    if (i == 3)
      p.SetExtension<VideoOrientation>(1);
    uint8_t* payload = p.AllocatePayload(20 + i);
    for (int k = 0; k < 20 + i; ++k)
      payload[k] = static_cast<uint8_t>(k * 3 + i);
    if (i == 1)
      p.SetPadding(3);
    packets.push_back(p);
  }
  return packets;
}

rtcp::ReportBlock Block(uint32_t ssrc) {
  rtcp::ReportBlock b;
  b.SetMediaSsrc(ssrc);
  b.SetFractionLost(25);
  b.SetCumulativeLost(1234);
  b.SetExtHighestSeqNum(0x00010203);
  b.SetJitter(77);
  b.SetLastSr(0x11223344);
  b.SetDelayLastSr(0x00020000);
  return b;
}

// One datagram per RTCP class we build, in this order, then all of them in
// one compound datagram.
struct OurRtcp {
  rtcp::SenderReport sr;
  rtcp::ReceiverReport rr;
  rtcp::Sdes sdes;
  rtcp::Bye bye;
  rtcp::Nack nack;
  rtcp::Pli pli;
  rtcp::Fir fir;
  rtcp::Remb remb;
  rtcp::ExtendedReports xr;
  std::vector<rtcp::RtcpPacket*> all() {
    return {&sr, &rr, &sdes, &bye, &nack, &pli, &fir, &remb, &xr};
  }
  OurRtcp() {
    sr.SetSenderSsrc(0x01020304);
    sr.SetNtp(NtpTime(0xE1000000u, 0x80000000u));
    sr.SetRtpTimestamp(90000);
    sr.SetPacketCount(10);
    sr.SetOctetCount(12000);
    sr.AddReportBlock(Block(7));
    rr.SetSenderSsrc(1);
    rr.AddReportBlock(Block(8));
    sdes.AddCName(0x01020304, "yalo-cname");
    bye.SetSenderSsrc(0x01020304);
    bye.SetCsrcs({9});
    bye.SetReason("stream ended");
    nack.SetSenderSsrc(2);
    nack.SetMediaSsrc(0xAABBCCDD);
    nack.SetPacketIds(std::vector<uint16_t>{100, 101, 117, 65535, 0});
    pli.SetSenderSsrc(1);
    pli.SetMediaSsrc(0x66);
    fir.SetSenderSsrc(1);
    fir.AddRequestTo(0x66, 9);
    remb.SetSenderSsrc(1);
    remb.SetBitrateBps(4000000);
    remb.SetSsrcs({0x66, 0x77});
    xr.SetSenderSsrc(1);
    rtcp::Rrtr rrtr;
    rrtr.SetNtp(NtpTime(0xE2000000u, 0x40000000u));
    xr.SetRrtr(rrtr);
    xr.AddDlrrItem(rtcp::ReceiveTimeInfo(0x66, 0x12345678, 0x9ABC));
  }
  std::vector<Bytes> datagrams() {
    std::vector<Bytes> out;
    rtcp::CompoundPacket compound;
    for (rtcp::RtcpPacket* p : all()) {
      const rtc::Buffer b = p->Build();
      out.emplace_back(b.data(), b.data() + b.size());
      compound.Append(p);
    }
    const rtc::Buffer b = compound.Build();
    out.emplace_back(b.data(), b.data() + b.size());
    return out;
  }
};

void ExpectReport(const json& r, uint32_t ssrc) {
  EXPECT_EQ(ssrc, r["ssrc"]);
  EXPECT_EQ(25, r["fraction_lost"]);
  EXPECT_EQ(1234, r["packets_lost"]);
  EXPECT_EQ(0x10203, r["highest_sequence"]);
  EXPECT_EQ(77, r["jitter"]);
  EXPECT_EQ(0x11223344u, r["lsr"]);
  EXPECT_EQ(0x20000, r["dlsr"]);
}

TEST(RtpRtcpPeersTest, AiortcReadsWhatWeBuild) {
  ytesting::TempDir dir;
  std::vector<RtpPacketToSend> rtp = OurRtpPackets();
  OurRtcp rtcp_packets;
  std::vector<Datagram> datagrams;
  for (const RtpPacketToSend& p : rtp)
    datagrams.push_back({'P', Bytes(p.data(), p.data() + p.size())});
  for (const Bytes& b : rtcp_packets.datagrams())
    datagrams.push_back({'C', b});
  const std::string file = dir.file("ours.bin");
  WriteRecords(file, datagrams);

  const ytesting::ToolResult r = ytesting::runPython(kScript, {"read", file}, kAiortc);
  ASSERT_EQ(0, r.status) << r.output;
  const std::vector<json> lines = JsonLines(r.output);
  ASSERT_EQ(datagrams.size(), lines.size()) << r.output;

  for (size_t i = 0; i < rtp.size(); ++i) {
    SCOPED_TRACE(i);
    const json& j = lines[i];
    const RtpPacketToSend& p = rtp[i];
    EXPECT_EQ(2, j["version"]);
    EXPECT_EQ(p.Marker() ? 1 : 0, j["marker"]);
    EXPECT_EQ(p.PayloadType(), j["payload_type"]);
    EXPECT_EQ(p.SequenceNumber(), j["sequence_number"]);
    EXPECT_EQ(p.Timestamp(), j["timestamp"]);
    EXPECT_EQ(p.Ssrc(), j["ssrc"]);
    EXPECT_EQ(json(p.Csrcs()), j["csrc"]);
    EXPECT_EQ(p.padding_size(), j["padding_size"]);
    EXPECT_EQ(toHex(p.payload(), p.payload_size()), j["payload"]);
    bool voice;
    uint8_t level;
    if (p.GetExtension<AudioLevel>(&voice, &level)) {
      EXPECT_EQ(json::array({voice, level}), j["audio_level"]);
    } else {
      EXPECT_TRUE(j["audio_level"].is_null());
    }
    int32_t toffset;
    if (p.GetExtension<TransmissionOffset>(&toffset)) {
      EXPECT_EQ(toffset, j["transmission_offset"]);
      uint32_t ast;
      ASSERT_TRUE(p.GetExtension<AbsoluteSendTime>(&ast));
      EXPECT_EQ(ast, j["abs_send_time"]);
      uint16_t tsn;
      ASSERT_TRUE(p.GetExtension<TransportSequenceNumber>(&tsn));
      EXPECT_EQ(tsn, j["transport_sequence_number"]);
    } else {
      EXPECT_TRUE(j["transmission_offset"].is_null());
    }
  }

  // The RTCP datagrams: one packet each (XR is not one aiortc knows: it
  // skips it), then the compound with every packet but XR in order.
  const std::vector<std::string> types = {"SR", "RR", "SDES", "BYE", "RTPFB", "PSFB", "PSFB", "PSFB"};
  const json* compound = nullptr;
  for (size_t i = 0; i <= types.size() + 1; ++i) {
    const json& c = lines[rtp.size() + i]["compound"];
    if (i == types.size()) {
      EXPECT_TRUE(c.empty()) << c.dump();  // the XR datagram
      continue;
    }
    if (i == types.size() + 1) {
      compound = &c;
      break;
    }
    ASSERT_EQ(1u, c.size()) << c.dump();
    EXPECT_EQ(types[i], c[0]["type"]);
  }
  ASSERT_TRUE(compound);
  ASSERT_EQ(types.size(), compound->size());
  const json& sr = (*compound)[0];
  EXPECT_EQ(0x01020304, sr["ssrc"]);
  EXPECT_EQ(0xE100000080000000ull, sr["ntp"].get<uint64_t>());
  EXPECT_EQ(90000, sr["rtp_timestamp"]);
  EXPECT_EQ(10, sr["packet_count"]);
  EXPECT_EQ(12000, sr["octet_count"]);
  ASSERT_EQ(1u, sr["reports"].size());
  ExpectReport(sr["reports"][0], 7);
  const json& rr = (*compound)[1];
  EXPECT_EQ(1, rr["ssrc"]);
  ExpectReport(rr["reports"][0], 8);
  const json& sdes = (*compound)[2];
  EXPECT_EQ(0x01020304, sdes["chunks"][0]["ssrc"]);
  EXPECT_EQ(json::array({json::array({1, "yalo-cname"})}), sdes["chunks"][0]["items"]);
  EXPECT_EQ(json::array({0x01020304, 9}), (*compound)[3]["sources"]);
  const json& nack = (*compound)[4];
  EXPECT_EQ(1, nack["fmt"]);
  EXPECT_EQ(2, nack["ssrc"]);
  EXPECT_EQ(0xAABBCCDDu, nack["media_ssrc"]);
  // aiortc adds the bitmask offsets to the PID without wrapping: 0 after
  // 65535 comes out as 65536.
  std::vector<uint16_t> lost;
  for (const json& id : nack["lost"])
    lost.push_back(static_cast<uint16_t>(id.get<uint32_t>()));
  EXPECT_EQ((std::vector<uint16_t>{100, 101, 117, 65535, 0}), lost);
  const json& pli = (*compound)[5];
  EXPECT_EQ(1, pli["fmt"]);
  EXPECT_EQ(0x66, pli["media_ssrc"]);
  const json& fir = (*compound)[6];
  EXPECT_EQ(4, fir["fmt"]);
  EXPECT_EQ("0000006609000000", fir["fci"]);
  const json& remb = (*compound)[7];
  EXPECT_EQ(15, remb["fmt"]);
  EXPECT_EQ(4000000, remb["remb_bitrate"]);
  EXPECT_EQ(json::array({0x66, 0x77}), remb["remb_ssrcs"]);
}

TEST(RtpRtcpPeersTest, WeReadWhatAiortcBuilds) {
  ytesting::TempDir dir;
  const std::string file = dir.file("aiortc.bin");
  const ytesting::ToolResult r = ytesting::runPython(kScript, {"write", file}, kAiortc);
  ASSERT_EQ(0, r.status) << r.output;
  const std::vector<json> expected = JsonLines(r.output);
  const std::vector<Datagram> datagrams = ReadRecords(file);
  ASSERT_EQ(expected.size(), datagrams.size());
  ASSERT_GE(datagrams.size(), 9u);

  // RTP with every extension aiortc writes, and CSRCs.
  const RtpHeaderExtensionMap map = StackExtensions();
  RtpPacket rtp(&map);
  ASSERT_EQ('P', datagrams[0].kind);
  ASSERT_TRUE(rtp.Parse(datagrams[0].bytes.data(), datagrams[0].bytes.size()));
  const json& j = expected[0];
  EXPECT_EQ(j["marker"] == 1, rtp.Marker());
  EXPECT_EQ(j["payload_type"], rtp.PayloadType());
  EXPECT_EQ(j["sequence_number"], rtp.SequenceNumber());
  EXPECT_EQ(j["timestamp"], rtp.Timestamp());
  EXPECT_EQ(j["ssrc"], rtp.Ssrc());
  EXPECT_EQ(j["csrc"], json(rtp.Csrcs()));
  EXPECT_EQ(j["payload"], toHex(rtp.payload(), rtp.payload_size()));
  auto parser = std::unique_ptr<RtpHeaderParser>(RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1);
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3);
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5);
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(datagrams[0].bytes.data(), datagrams[0].bytes.size(), &header));
  EXPECT_TRUE(header.extension.hasAudioLevel);
  EXPECT_EQ(j["audio_level"][0], header.extension.voiceActivity);
  EXPECT_EQ(j["audio_level"][1], header.extension.audioLevel);
  // aiortc writes the transmission offset in two bytes instead of three: an
  // element of the wrong size is skipped, the others still read.
  EXPECT_EQ(-1000, j["transmission_offset"]);
  EXPECT_FALSE(header.extension.hasTransmissionTimeOffset);
  EXPECT_EQ(j["abs_send_time"], header.extension.absoluteSendTime);
  EXPECT_EQ(j["transport_sequence_number"], header.extension.transportSequenceNumber);

  // Each RTCP datagram, walked and read with our classes.
  for (size_t i = 1; i < datagrams.size(); ++i) {
    SCOPED_TRACE(i);
    const json& packets = expected[i]["compound"];
    const Bytes& b = datagrams[i].bytes;
    const uint8_t* p = b.data();
    const uint8_t* end = b.data() + b.size();
    size_t k = 0;
    rtcp::CommonHeader h;
    while (p < end && h.Parse(p, end - p)) {
      ASSERT_LT(k, packets.size());
      const json& e = packets[k++];
      const std::string type = e["type"];
      if (type == "SR") {
        rtcp::SenderReport sr;
        ASSERT_TRUE(sr.Parse(h));
        EXPECT_EQ(e["ssrc"], sr.sender_ssrc());
        EXPECT_EQ(e["ntp"].get<uint64_t>(), static_cast<uint64_t>(sr.ntp()));
        EXPECT_EQ(e["rtp_timestamp"], sr.rtp_timestamp());
        EXPECT_EQ(e["packet_count"], sr.sender_packet_count());
        EXPECT_EQ(e["octet_count"], sr.sender_octet_count());
        ASSERT_EQ(1u, sr.report_blocks().size());
        const rtcp::ReportBlock& rb = sr.report_blocks()[0];
        EXPECT_EQ(e["reports"][0]["ssrc"], rb.source_ssrc());
        EXPECT_EQ(e["reports"][0]["fraction_lost"], rb.fraction_lost());
        EXPECT_EQ(e["reports"][0]["packets_lost"], rb.cumulative_lost_signed());
        EXPECT_EQ(e["reports"][0]["highest_sequence"], rb.extended_high_seq_num());
        EXPECT_EQ(e["reports"][0]["jitter"], rb.jitter());
        EXPECT_EQ(e["reports"][0]["lsr"], rb.last_sr());
        EXPECT_EQ(e["reports"][0]["dlsr"], rb.delay_since_last_sr());
      } else if (type == "RR") {
        rtcp::ReceiverReport rr;
        ASSERT_TRUE(rr.Parse(h));
        EXPECT_EQ(e["ssrc"], rr.sender_ssrc());
        ASSERT_EQ(1u, rr.report_blocks().size());
        EXPECT_EQ(e["reports"][0]["highest_sequence"], rr.report_blocks()[0].extended_high_seq_num());
        EXPECT_EQ(e["reports"][0]["packets_lost"], rr.report_blocks()[0].cumulative_lost_signed());
      } else if (type == "SDES") {
        rtcp::Sdes sdes;
        ASSERT_TRUE(sdes.Parse(h));
        ASSERT_EQ(1u, sdes.chunks().size());
        EXPECT_EQ(e["chunks"][0]["ssrc"], sdes.chunks()[0].ssrc);
        EXPECT_EQ(e["chunks"][0]["items"][0][1], sdes.chunks()[0].cname);
      } else if (type == "BYE") {
        rtcp::Bye bye;
        ASSERT_TRUE(bye.Parse(h));
        EXPECT_EQ(e["sources"][0], bye.sender_ssrc());
        EXPECT_EQ(json(std::vector<uint32_t>(e["sources"].begin() + 1, e["sources"].end())), json(bye.csrcs()));
      } else if (type == "RTPFB") {
        rtcp::Nack nack;
        ASSERT_TRUE(nack.Parse(h));
        EXPECT_EQ(e["ssrc"], nack.sender_ssrc());
        EXPECT_EQ(e["media_ssrc"], nack.media_ssrc());
        EXPECT_EQ(e["lost"], json(nack.packet_ids()));
      } else if (type == "PSFB" && e["fmt"] == 1) {
        rtcp::Pli pli;
        ASSERT_TRUE(pli.Parse(h));
        EXPECT_EQ(e["ssrc"], pli.sender_ssrc());
        EXPECT_EQ(e["media_ssrc"], pli.media_ssrc());
      } else if (type == "PSFB" && e["fmt"] == 15) {
        rtcp::Remb remb;
        ASSERT_TRUE(remb.Parse(h));
        EXPECT_EQ(e["remb_bitrate"], remb.bitrate_bps());
        EXPECT_EQ(e["remb_ssrcs"], json(remb.ssrcs()));
      } else {
        ADD_FAILURE() << e.dump();
      }
      p = h.NextPacket();
    }
    EXPECT_EQ(end, p);
    EXPECT_EQ(packets.size(), k);
  }
}

// tshark's dissectors read a capture of our RTP (port 5004) and RTCP (port
// 5005) with the same field values.
std::string Norm(std::string s) {
  // Byte strings may come with ':' between the bytes; times keep theirs.
  std::string out;
  for (char c : s)
    if (c != ':' || s.find(' ') != std::string::npos)
      out += c;
  if (out == "True")
    return "1";
  if (out == "False")
    return "0";
  if (out.size() > 2 && out[0] == '0' && out[1] == 'x')
    return std::to_string(std::stoull(out, nullptr, 16));
  return out;
}

std::vector<std::vector<std::string>> Fields(const std::string& pcap, const std::string& filter,
                                             const std::vector<std::string>& fields) {
  auto rows = ytesting::tsharkFields(pcap, filter, fields, {"-d", "udp.port==5004,rtp", "-d", "udp.port==5005,rtcp"});
  for (auto& row : rows)
    for (auto& f : row) {
      std::string joined;
      std::istringstream in(f);
      std::string part;
      while (std::getline(in, part, ','))
        joined += (joined.empty() ? "" : ",") + Norm(part);
      f = joined;
    }
  return rows;
}

TEST(RtpRtcpPeersTest, TsharkDissectsOurPackets) {
  ytesting::TempDir dir;
  const std::string pcap = dir.file("ours.pcap");
  ytesting::PcapWriter writer;
  writer.open(pcap);
  int64_t t = 1700000000000000;
  std::vector<RtpPacketToSend> rtp = OurRtpPackets();
  for (const RtpPacketToSend& p : rtp)
    writer.writeUdp("127.0.0.1", 40000, "127.0.0.1", 5004, p.data(), p.size(), t += 1000);
  OurRtcp ours;
  for (const Bytes& b : ours.datagrams())
    writer.writeUdp("127.0.0.1", 40001, "127.0.0.1", 5005, b.data(), b.size(), t += 1000);
  writer.close();

  const auto rtp_rows = Fields(pcap, "rtp", {"rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.marker", "rtp.p_type",
                                             "rtp.csrc.item", "rtp.padding.count", "rtp.ext.rfc5285.id",
                                             "rtp.ext.rfc5285.data"});
  ASSERT_EQ(rtp.size(), rtp_rows.size());
  for (size_t i = 0; i < rtp.size(); ++i) {
    SCOPED_TRACE(i);
    const RtpPacketToSend& p = rtp[i];
    const auto& row = rtp_rows[i];
    EXPECT_EQ(std::to_string(p.SequenceNumber()), row[0]);
    EXPECT_EQ(std::to_string(p.Timestamp()), row[1]);
    EXPECT_EQ(std::to_string(p.Ssrc()), row[2]);
    EXPECT_EQ(p.Marker() ? "1" : "0", row[3]);
    EXPECT_EQ(std::to_string(p.PayloadType()), row[4]);
    std::string csrcs;
    for (uint32_t c : p.Csrcs())
      csrcs += (csrcs.empty() ? "" : ",") + std::to_string(c);
    EXPECT_EQ(csrcs, row[5]);
    EXPECT_EQ(p.padding_size() ? std::to_string(p.padding_size()) : "", row[6]);
    // Extension ids and values in the order written.
    std::string ids, values;
    bool voice;
    uint8_t level;
    auto add = [&](int id, const Bytes& v) {
      ids += (ids.empty() ? "" : ",") + std::to_string(id);
      values += (values.empty() ? "" : ",") + toHex(v.data(), v.size());
    };
    if (p.GetExtension<AudioLevel>(&voice, &level)) {
      add(1, {static_cast<uint8_t>((voice ? 0x80 : 0) | level)});
      int32_t toffset;
      p.GetExtension<TransmissionOffset>(&toffset);
      add(2, {uint8_t(toffset >> 16), uint8_t(toffset >> 8), uint8_t(toffset)});
      uint32_t ast;
      p.GetExtension<AbsoluteSendTime>(&ast);
      add(3, {uint8_t(ast >> 16), uint8_t(ast >> 8), uint8_t(ast)});
      uint16_t tsn;
      p.GetExtension<TransportSequenceNumber>(&tsn);
      add(5, {uint8_t(tsn >> 8), uint8_t(tsn)});
    }
    uint8_t rotation;
    if (p.GetExtension<VideoOrientation>(&rotation))
      add(4, {rotation});
    EXPECT_EQ(ids, row[7]);
    EXPECT_EQ(values, row[8]);
  }

  // RTCP: one datagram per class, then the compound of all of them.
  const std::vector<std::string> fields = {
      "rtcp.pt", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw", "rtcp.timestamp.rtp",
      "rtcp.sender.packetcount", "rtcp.sender.octetcount", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction",
      "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr",
      "rtcp.sdes.text", "rtcp.mediassrc", "rtcp.rtpfb.nack_pid", "rtcp.psfb.fmt", "rtcp.psfb.fir.fci.ssrc",
      "rtcp.psfb.fir.fci.csn", "rtcp.psfb.remb.fci.br_exp", "rtcp.psfb.remb.fci.br_mantissa",
      "rtcp.psfb.remb.fci.ssrc", "rtcp.xr.bt", "rtcp.xr.timestamp", "rtcp.xr.lrr", "rtcp.xr.dlrr"};
  const auto rows = Fields(pcap, "rtcp", fields);
  auto col = [&](const std::string& name) {
    return static_cast<size_t>(std::find(fields.begin(), fields.end(), name) - fields.begin());
  };
  const std::map<std::string, std::string> block = {
      {"rtcp.ssrc.fraction", "25"}, {"rtcp.ssrc.cum_nr", "1234"}, {"rtcp.ssrc.ext_high", "66051"},
      {"rtcp.ssrc.jitter", "77"}, {"rtcp.ssrc.lsr", "287454020"}, {"rtcp.ssrc.dlsr", "131072"}};
  auto with_block = [&](std::map<std::string, std::string> m) {
    m.insert(block.begin(), block.end());
    return m;
  };
  const std::vector<std::map<std::string, std::string>> expected = {
      with_block({{"rtcp.pt", "200"}, {"rtcp.senderssrc", "16909060"}, {"rtcp.timestamp.ntp.msw", "3774873600"},
                  {"rtcp.timestamp.ntp.lsw", "2147483648"}, {"rtcp.timestamp.rtp", "90000"},
                  {"rtcp.sender.packetcount", "10"}, {"rtcp.sender.octetcount", "12000"},
                  {"rtcp.ssrc.identifier", "7"}}),
      with_block({{"rtcp.pt", "201"}, {"rtcp.senderssrc", "1"}, {"rtcp.ssrc.identifier", "8"}}),
      {{"rtcp.pt", "202"}, {"rtcp.ssrc.identifier", "16909060"}, {"rtcp.sdes.text", "yalo-cname"}},
      {{"rtcp.pt", "203"}, {"rtcp.ssrc.identifier", "16909060,9"}, {"rtcp.sdes.text", "stream ended"}},
      {{"rtcp.pt", "205"}, {"rtcp.senderssrc", "2"}, {"rtcp.mediassrc", "2864434397"}},
      {{"rtcp.pt", "206"}, {"rtcp.psfb.fmt", "1"}, {"rtcp.senderssrc", "1"}, {"rtcp.mediassrc", "102"}},
      {{"rtcp.pt", "206"}, {"rtcp.psfb.fmt", "4"}, {"rtcp.psfb.fir.fci.ssrc", "102"}, {"rtcp.psfb.fir.fci.csn", "9"}},
      {{"rtcp.pt", "206"}, {"rtcp.psfb.fmt", "15"}, {"rtcp.psfb.remb.fci.br_exp", "4"},
       {"rtcp.psfb.remb.fci.br_mantissa", "250000"}, {"rtcp.psfb.remb.fci.ssrc", "102,119"}},
      {{"rtcp.pt", "207"}, {"rtcp.senderssrc", "1"}, {"rtcp.xr.bt", "4,5"},
       {"rtcp.xr.timestamp", "Feb 25, 2020 20:20:16.250000000 UTC"}, {"rtcp.ssrc.identifier", "102"},
       {"rtcp.xr.lrr", "305419896"}, {"rtcp.xr.dlrr", "39612"}},
      {{"rtcp.pt", "200,201,202,203,205,206,206,206,207"}},
  };
  ASSERT_EQ(expected.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("RTCP datagram " + std::to_string(i));
    for (const auto& kv : expected[i]) {
      EXPECT_EQ(kv.second, rows[i][col(kv.first)]) << kv.first;
    }
  }
  // The NACK's packet ids (tshark, like aiortc, does not wrap the bitmask
  // offsets past 65535).
  std::vector<uint16_t> pids;
  std::istringstream in(rows[4][col("rtcp.rtpfb.nack_pid")]);
  std::string pid;
  while (std::getline(in, pid, ','))
    pids.push_back(static_cast<uint16_t>(std::stoul(pid)));
  EXPECT_EQ((std::vector<uint16_t>{100, 101, 117, 65535, 0}), pids);
}

}  // namespace
}  // namespace webrtc
