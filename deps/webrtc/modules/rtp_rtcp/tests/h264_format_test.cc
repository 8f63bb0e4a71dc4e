/*
 * Checks H.264 RTP packing in both directions inside one process: frames go through the
 * packetizer, and its payloads go through the depacketizer and must give back the same NAL units.
 * Packetize lays the units out with start codes and collects the payloads; Depacketize parses
 * them, rebuilds the units and notes the form of each packet. Strings of S, A and F then pin down
 * how units were joined or split. Other tests fill RTP packets directly, feed broken and random
 * payloads to the parser, and check the start code search.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

using Nalu = std::vector<uint8_t>;

// The seed fixes the content, so equal arguments give equal units. size must be at least 1,
// because the first byte takes the header.
Nalu MakeNalu(uint8_t header, size_t size, uint32_t seed) {
  Nalu n(size);
  n[0] = header;
  std::mt19937 rng(seed);
  // Setting the low bit makes each body byte odd, so no zero byte can occur after the header.
  for (size_t i = 1; i < size; ++i)
    n[i] = static_cast<uint8_t>(rng() | 1);  // no accidental start codes
  return n;
}

// A baseline SPS of 640x360 (40x23 macroblocks, 8 rows cropped) and its PPS.
const Nalu kSps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x40};
const Nalu kPps = {0x68, 0xce, 0x38, 0x80};

void Allocate(RTPFragmentationHeader* frag, size_t n) { AllocateFragmentationHeader(frag, n); }

// One packetizer result: the payload without an RTP header, and whether it was reported as the
// last of its frame.
struct Packet {
  std::vector<uint8_t> payload;
  bool last;
};

std::vector<Packet> Packetize(const std::vector<Nalu>& nalus, size_t max_payload,
                              H264PacketizationMode mode = H264PacketizationMode::NonInterleaved) {
  std::vector<uint8_t> frame;
  RTPFragmentationHeader frag;
  Allocate(&frag, nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frame.insert(frame.end(), {0, 0, 0, 1});
    // Taken after the start code is appended, so the fragment covers the unit alone: with kSps and
    // kPps in front, the first two offsets are 4 and 18.
    frag.fragmentationOffset[i] = frame.size();
    frag.fragmentationLength[i] = nalus[i].size();
    frame.insert(frame.end(), nalus[i].begin(), nalus[i].end());
  }
  RtpPacketizerH264 packetizer(max_payload, mode);
  packetizer.SetPayloadData(frame.data(), frame.size(), &frag);
  std::vector<Packet> packets;
  std::vector<uint8_t> buffer(max_payload);
  size_t bytes = 0;
  bool last = false;
  while (packetizer.NextPacket(buffer.data(), &bytes, &last)) {
    EXPECT_LE(bytes, max_payload);
    // The next call writes into the same buffer, so the bytes filled in this time are copied out.
    packets.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), last});
  }
  EXPECT_TRUE(packets.empty() || packets.back().last);
  return packets;
}

// Runs WebRTC's depacketizer over the payloads and rebuilds the NAL units
// from what it hands on; |kinds| gets 'S', 'A' or 'F' per packet.
std::vector<Nalu> Depacketize(const std::vector<Packet>& packets, std::string* kinds,
                              std::vector<RtpDepacketizer::ParsedPayload>* parsed_out = nullptr) {
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  std::vector<Nalu> nalus;
  for (const Packet& p : packets) {
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_TRUE(depacketizer->Parse(&parsed, p.payload.data(), p.payload.size()));
    const RTPVideoHeaderH264& h264 = parsed.video_header().codecHeader.H264;
    const uint8_t* data = parsed.payload;
    switch (h264.packetization_type) {
      case kH264SingleNalu:
        *kinds += 'S';
        nalus.emplace_back(data, data + parsed.payload_length);
        break;
      case kH264StapA: {
        *kinds += 'A';
        // Byte 0 is the STAP-A header. After it each unit follows a 2-byte big-endian length, so
        // 00 0A announces the 10 bytes of kSps.
        size_t pos = 1;
        while (pos + 2 <= parsed.payload_length) {
          const size_t len = (data[pos] << 8) | data[pos + 1];
          pos += 2;
          nalus.emplace_back(data + pos, data + pos + len);
          pos += len;
        }
        break;
      }
      case kH264FuA:
        *kinds += 'F';
        // The first fragment's data already starts with the unit's NAL header, so the pieces are
        // simply joined. A later fragment needs a first one before it, or back() has no unit to
        // extend.
        if (parsed.video_header().isFirstPacket)
          nalus.emplace_back();
        nalus.back().insert(nalus.back().end(), data, data + parsed.payload_length);
        break;
    }
    if (parsed_out)
      parsed_out->push_back(parsed);
  }
  return nalus;
}

TEST(H264FormatTest, PacketizeAndDepacketizeRoundTrip) {
  const Nalu sei = {0x06, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x80};
  Nalu big_sei = MakeNalu(0x06, 3000, 9);
  // A start code inside a unit has to survive as plain data, because unit boundaries come from the
  // fragmentation header.
  big_sei[100] = big_sei[101] = big_sei[102] = 0;
  big_sei[103] = 1;
  // A STAP-A costs one header byte plus two length bytes per unit. The first case needs 1 + 12 + 6
  // + 102 = 121 bytes and fits; two 700-byte units need 1405 and do not.
  struct Case {
    const char* name;
    std::vector<Nalu> nalus;
    size_t max_payload;
    // One letter per packet. An FU-A has two header bytes, leaving 1198 of 1200 for data, and the
    // unit's own header byte is not sent as data: 204800 - 1 bytes need 171 fragments.
    std::string expect_kinds;
  } cases[] = {
      {"small frame aggregated", {kSps, kPps, MakeNalu(0x65, 100, 1)}, 1200, "A"},
      {"one unit alone", {MakeNalu(0x41, 1000, 2)}, 1200, "S"},
      {"unit exactly the maximum", {MakeNalu(0x41, 1200, 3)}, 1200, "S"},
      {"one byte over: two fragments", {MakeNalu(0x41, 1201, 4)}, 1200, "FF"},
      {"large key frame", {kSps, kPps, MakeNalu(0x65, 200 * 1024, 5)}, 1200, "A" + std::string(171, 'F')},
      {"SEI never aggregated", {kSps, kPps, sei, MakeNalu(0x65, 300, 6), MakeNalu(0x65, 300, 7)}, 1200, "ASA"},
      {"SEI between aggregatable units", {MakeNalu(0x41, 10, 1), sei, MakeNalu(0x41, 10, 2)}, 1200, "SSS"},
      {"large SEI fragmented", {kSps, kPps, big_sei, MakeNalu(0x65, 500, 8)}, 1200, "AFFFS"},
      {"units that do not fit together", {MakeNalu(0x41, 700, 1), MakeNalu(0x41, 700, 2)}, 1200, "SS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Packet> packets = Packetize(c.nalus, c.max_payload);
    std::string kinds;
    std::vector<RtpDepacketizer::ParsedPayload> parsed;
    EXPECT_EQ(c.nalus, Depacketize(packets, &kinds, &parsed));
    EXPECT_EQ(c.expect_kinds, kinds);
    // FU-A fragments of one unit differ in size by at most one byte.
    size_t min_frag = SIZE_MAX, max_frag = 0;
    for (const Packet& p : packets) {
      // Type 28 is FU-A, and bit 0x40 of its second byte marks the end, so the final fragment
      // stays out of the comparison. No case fragments more than one unit, so one minimum and
      // maximum per case is enough.
      if ((p.payload[0] & 0x1F) == 28 && !(p.payload[1] & 0x40)) {
        min_frag = std::min(min_frag, p.payload.size());
        max_frag = std::max(max_frag, p.payload.size());
      }
    }
    if (max_frag > 0) {
      EXPECT_LE(max_frag - min_frag, 1u);
    }
  }
}

TEST(H264FormatTest, DepacketizerFlags) {
  const Nalu idr = MakeNalu(0x65, 3000, 1);
  const std::vector<Packet> packets = Packetize({kSps, kPps, idr}, 1200);
  std::string kinds;
  std::vector<RtpDepacketizer::ParsedPayload> parsed;
  Depacketize(packets, &kinds, &parsed);
  // Guards the indexing below: four letters mean four parsed entries.
  ASSERT_EQ("AFFF", kinds);
  // STAP-A with SPS and PPS: key frame, first packet, the picture size from
  // the SPS, each unit's type and ids.
  EXPECT_EQ(kVideoFrameKey, parsed[0].frame_type);
  EXPECT_TRUE(parsed[0].video_header().isFirstPacket);
  EXPECT_EQ(640, parsed[0].video_header().width);
  EXPECT_EQ(360, parsed[0].video_header().height);
  // For a STAP-A this is the type of the first unit inside, here the SPS.
  EXPECT_EQ(7, parsed[0].video_header().codecHeader.H264.nalu_type);
  ASSERT_EQ(2u, parsed[0].video_header().num_nalus);
  EXPECT_EQ(7, parsed[0].video_header().nalus[0].type);
  EXPECT_EQ(0, parsed[0].video_header().nalus[0].sps_id);
  EXPECT_EQ(8, parsed[0].video_header().nalus[1].type);
  EXPECT_EQ(0, parsed[0].video_header().nalus[1].pps_id);
  // FU-A: the IDR's fragments are key, only the first is a first packet.
  for (size_t i = 1; i < parsed.size(); ++i) {
    EXPECT_EQ(kVideoFrameKey, parsed[i].frame_type);
    EXPECT_EQ(i == 1, parsed[i].video_header().isFirstPacket);
    EXPECT_EQ(5, parsed[i].video_header().codecHeader.H264.nalu_type);
  }
  // A delta slice alone.
  const std::vector<Packet> delta = Packetize({MakeNalu(0x41, 50, 3)}, 1200);
  // Depacketize appends to both, so the old entries must go before parsed[0] can mean the new
  // packet.
  kinds.clear();
  parsed.clear();
  Depacketize(delta, &kinds, &parsed);
  EXPECT_EQ(kVideoFrameDelta, parsed[0].frame_type);
  EXPECT_TRUE(parsed[0].video_header().isFirstPacket);
}

TEST(H264FormatTest, PacketToSendCarriesPayloadAndMarker) {
  std::vector<uint8_t> frame = {0, 0, 0, 1};
  const Nalu idr = MakeNalu(0x65, 2500, 4);
  frame.insert(frame.end(), idr.begin(), idr.end());
  RTPFragmentationHeader frag;
  Allocate(&frag, 1);
  frag.fragmentationOffset[0] = 4;
  frag.fragmentationLength[0] = idr.size();
  RtpPacketizerH264 packetizer(1000);
  packetizer.SetPayloadData(frame.data(), frame.size(), &frag);
  RtpPacketToSend packet(nullptr);
  bool last = false;
  int count = 0;
  while (packetizer.NextPacket(&packet, &last)) {
    ++count;
    EXPECT_EQ(last, packet.Marker());
    EXPECT_LE(packet.payload_size(), 1000u);
  }
  // The 2499 bytes after the NAL header, at up to 998 per fragment, make three packets.
  EXPECT_EQ(3, count);
  // Fragments outside the frame are dropped, not read.
  frag.fragmentationLength[0] = frame.size();
  // The fragment now claims bytes 4 to 2508 of a 2504-byte frame, so no packet may be queued for
  // it.
  packetizer.SetPayloadData(frame.data(), frame.size(), &frag);
  EXPECT_EQ(0u, packetizer.PacketsLeft());
}

TEST(H264FormatTest, MalformedPayloadsAreRefused) {
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(kRtpVideoH264));
  RtpDepacketizer::ParsedPayload parsed;
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x1C},                        // FU-A without its header
      {0x18},                        // STAP-A header only
      {0x18, 0x00},                  // STAP-A cut in the length
      {0x18, 0x00, 0x05, 0x67, 0x42},  // unit longer than the packet
      {0x18, 0x00, 0x00, 0x67},      // empty unit
  };
  for (const auto& b : bad)
    EXPECT_FALSE(d->Parse(&parsed, b.data(), b.size())) << b.size();
  EXPECT_EQ(nullptr, RtpDepacketizer::Create(kRtpVideoVp8));

  // The fixed seed feeds the same 20000 payloads of 1 to 40 bytes on each run.
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> data(1 + rng() % 40);
    for (uint8_t& x : data)
      x = static_cast<uint8_t>(rng());
    const uint8_t types[] = {24, 28, 7, 8, 5, 1};
    // The top three header bits stay random while the type is one of six, so the input reaches
    // aggregate, fragment, parameter set and slice handling instead of spreading over all 32
    // types.
    data[0] = static_cast<uint8_t>((data[0] & 0xE0) | types[rng() % 6]);
    if (d->Parse(&parsed, data.data(), data.size())) {
      // Refusing random input is fine; an accepted payload must have a pointer and claim no more
      // bytes than came in.
      ASSERT_NE(nullptr, parsed.payload);
      ASSERT_LE(parsed.payload_length, data.size());
    }
  }
}

TEST(H264FormatTest, FindNaluIndices) {
  // Mixes both start code lengths: four bytes at 0, three at 7 and four at 12.
  const std::vector<uint8_t> buffer = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65};
  const auto indices = H264::FindNaluIndices(buffer.data(), buffer.size());
  ASSERT_EQ(3u, indices.size());
  EXPECT_EQ(4u, indices[0].payload_start_offset);
  EXPECT_EQ(3u, indices[0].payload_size);
  EXPECT_EQ(7u, indices[1].start_offset);
  // The zero at index 12 counts as part of the next start code, which leaves 0x68 and 3 for this
  // unit.
  EXPECT_EQ(2u, indices[1].payload_size);
  EXPECT_EQ(12u, indices[2].start_offset);
  EXPECT_EQ(1u, indices[2].payload_size);
  EXPECT_TRUE(H264::FindNaluIndices(buffer.data(), 2).empty());
}

}  // namespace
}  // namespace webrtc
