// H.264 over RTP against GStreamer: WebRTC's depacketizer reads what
// rtph264pay makes of an x264 clip, and rtph264depay rebuilds the NAL units
// our packetizer sends.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty, so the failure shows up in the caller's checks on
// the content.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits a start-code stream into its units. The start codes are left out, so the results compare
// directly with depacketized units.
std::vector<Bytes> AnnexBNalus(const Bytes& stream) {
  std::vector<Bytes> nalus;
  for (const H264::NaluIndex& i : H264::FindNaluIndices(stream.data(), stream.size()))
    nalus.emplace_back(stream.begin() + i.payload_start_offset,
                       stream.begin() + i.payload_start_offset + i.payload_size);
  return nalus;
}

// RTP packets in RFC 4571 framing (a 2-byte length before each), as
// rtpstreampay writes and rtpstreamdepay reads them.
std::vector<Bytes> ReadFramed(const Bytes& data) {
  std::vector<Bytes> packets;
  for (size_t pos = 0; pos + 2 <= data.size();) {
    // Big-endian length: 00 03 takes the next three bytes as a packet and moves pos on by five.
    const size_t n = (data[pos] << 8) | data[pos + 1];
    // A record cut short at the end of the file stops the loop, and the packets before it are
    // kept.
    if (pos + 2 + n > data.size())
      break;
    packets.emplace_back(data.begin() + pos + 2, data.begin() + pos + 2 + n);
    pos += 2 + n;
  }
  return packets;
}

// The low five bits of the first byte hold the NAL unit type: 1 slice, 5 IDR slice, 7 SPS, 8 PPS.
// The unit must not be empty.
uint8_t Type(const Bytes& nalu) { return nalu[0] & 0x1F; }

// Encodes a fresh two-second clip for each test and splits it into units, which serve as the
// reference in one direction and as packetizer input in the other.
class H264PeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = dir_.file("clip.h264");
    // Key frames twice a second are larger than a packet (FU-A); at this
    // rate the others fit one (single NAL).
    std::string out;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                                      "-t", "2", "-c:v", "libx264", "-g", "15", "-bf", "0", "-b:v", "150k",
                                      "-pix_fmt", "yuv420p", "-f", "h264", clip_},
                                     &out))
        << out;
    clip_nalus_ = AnnexBNalus(ReadFile(clip_));
    // Two seconds at 30 frames give 60 pictures with at least one slice each, and the parameter
    // sets take the count past 60. A failure here keeps the test body from running.
    ASSERT_GT(clip_nalus_.size(), 60u);
  }

  ytesting::TempDir dir_;
  std::string clip_;
  // In stream order and without start codes. The first entry has to be the SPS, since a test
  // compares received ones with it.
  std::vector<Bytes> clip_nalus_;
};

TEST_F(H264PeersTest, DepacketizerReadsGstreamerPackets) {
  const std::string rtp = dir_.file("gst.rtp");
  const ytesting::ToolResult r = ytesting::runGstLaunch(
      {"filesrc", "location=" + clip_, "!", "h264parse", "!", "rtph264pay", "mtu=1200", "config-interval=-1",
       "aggregate-mode=zero-latency", "!", "rtpstreampay", "!", "filesink", "location=" + rtp});
  ASSERT_EQ(0, r.status) << r.output;

  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  std::vector<Bytes> nalus;
  int single = 0, stap_a = 0, fu_a = 0;
  // Follows the marker bit: a packet opens a frame if it is the very first or if the packet before
  // it had the marker set.
  bool frame_start = true;
  for (const Bytes& datagram : ReadFramed(ReadFile(rtp))) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, packet.payload(), packet.payload_size()));
    const RTPVideoHeader& video = parsed.video_header();
    const uint8_t* data = parsed.payload;
    // The expected frame type is worked out per packet, not per frame: a packet holding an IDR
    // slice or an SPS counts as key, while a PPS or SEI sent alone counts as delta even ahead of
    // an IDR.
    bool key = false;
    switch (video.codecHeader.H264.packetization_type) {
      case kH264SingleNalu:
        ++single;
        EXPECT_TRUE(video.isFirstPacket);
        nalus.emplace_back(data, data + parsed.payload_length);
        key = Type(nalus.back()) == 5 || Type(nalus.back()) == 7;
        break;
      case kH264StapA:
        ++stap_a;
        EXPECT_TRUE(video.isFirstPacket);
        EXPECT_TRUE(frame_start);  // parameter sets open the frame
        // Starts at 1 to step over the STAP-A header, then walks the pairs of 2-byte length and
        // unit.
        for (size_t pos = 1; pos + 2 <= parsed.payload_length;) {
          const size_t len = (data[pos] << 8) | data[pos + 1];
          nalus.emplace_back(data + pos + 2, data + pos + 2 + len);
          key = key || Type(nalus.back()) == 5 || Type(nalus.back()) == 7;
          pos += 2 + len;
        }
        EXPECT_EQ(7, video.codecHeader.H264.nalu_type);
        EXPECT_EQ(640, video.width);
        EXPECT_EQ(360, video.height);
        break;
      case kH264FuA:
        ++fu_a;
        // Only a first fragment opens a new unit; the ones after it extend the unit opened last.
        if (video.isFirstPacket)
          nalus.emplace_back();
        nalus.back().insert(nalus.back().end(), data, data + parsed.payload_length);
        key = video.codecHeader.H264.nalu_type == 5;
        break;
    }
    EXPECT_EQ(key ? kVideoFrameKey : kVideoFrameDelta, parsed.frame_type);
    frame_start = packet.Marker();
  }
  // Without these counts the test could pass although one of the three packet forms never appeared
  // in the stream.
  EXPECT_GT(single, 0);
  EXPECT_GT(stap_a, 0);
  EXPECT_GT(fu_a, 0);
  // The clip's NAL units, byte for byte and in order (the payloader sends the
  // parameter sets again before each key frame: they are compared apart).
  auto without_parameter_sets = [](const std::vector<Bytes>& in) {
    std::vector<Bytes> out;
    for (const Bytes& n : in)
      if (Type(n) != 7 && Type(n) != 8)
        out.push_back(n);
    return out;
  };
  EXPECT_EQ(without_parameter_sets(clip_nalus_), without_parameter_sets(nalus));
  for (const Bytes& n : nalus) {
    if (Type(n) == 7) {
      // Repeated parameter sets would upset the ordered comparison above, so each SPS is checked
      // here against the clip's own.
      EXPECT_EQ(clip_nalus_[0], n);
    }
  }
}

// Our packetizer's packets through rtph264depay (length-prefixed output, so
// that a start code inside an SEI unit stays inside it).
TEST_F(H264PeersTest, GstreamerDepacketizesOurPackets) {
  // Access units: the clip's, then a 100-byte and a 200 KB slice, and an SEI
  // unit holding 00 00 00 01 before a small slice.
  std::vector<std::vector<Bytes>> units(1);
  // A slice closes an access unit, so parameter sets and SEI units are grouped with the slice that
  // follows them. This counts on one slice per picture.
  for (const Bytes& n : clip_nalus_) {
    units.back().push_back(n);
    if (Type(n) == 1 || Type(n) == 5)
      units.emplace_back();
  }
  std::mt19937 rng(3);
  // Sharing rng by reference gives each slice different bytes. Setting bit 0x10 keeps zeros out,
  // so start codes appear only where they are planted.
  auto slice = [&](size_t size) {
    Bytes n(size);
    for (uint8_t& b : n)
      b = static_cast<uint8_t>(rng() | 0x10);
    n[0] = 0x41;
    return n;
  };
  // The clip's last slice has already opened one more, empty unit; this fills it.
  units.back() = {slice(100)};
  units.push_back({slice(200 * 1024)});
  Bytes sei = {0x06, 0x05, 0x14, 0x00, 0x00, 0x00, 0x01, 0x11, 0x22, 0x00, 0x00, 0x00, 0x01, 0x33, 0x80};
  units.push_back({sei, slice(300)});
  // At 2600 bytes this SEI exceeds the payload limit and has to be fragmented: 2599 bytes at up to
  // 1198 each make three packets.
  Bytes big_sei = slice(2600);
  big_sei[0] = 0x06;
  big_sei[1200] = big_sei[1201] = big_sei[1202] = 0;
  big_sei[1203] = 1;
  units.push_back({big_sei, slice(300)});

  const std::string rtp = dir_.file("ours.rtp");
  std::ofstream out(rtp, std::ios::binary);
  // One packet object serves the whole stream. Payload type and SSRC are set once, while payload,
  // marker, timestamp and sequence number change along the way.
  RtpPacketToSend packet(nullptr);
  packet.SetPayloadType(96);
  packet.SetSsrc(0x1234);
  uint16_t seq = 65000;  // crosses the wrap
  std::vector<Bytes> sent;
  int single = 0, stap_a = 0, fu_a = 0;
  for (size_t au = 0; au < units.size(); ++au) {
    Bytes frame;
    RTPFragmentationHeader frag;
    const size_t n = units[au].size();
    AllocateFragmentationHeader(&frag, n);
    for (size_t i = 0; i < n; ++i) {
      frame.insert(frame.end(), {0, 0, 0, 1});
      frag.fragmentationOffset[i] = frame.size();
      frag.fragmentationLength[i] = units[au][i].size();
      frame.insert(frame.end(), units[au][i].begin(), units[au][i].end());
      sent.push_back(units[au][i]);
    }
    RtpPacketizerH264 packetizer(1200);
    packetizer.SetPayloadData(frame.data(), frame.size(), &frag);
    // 3000 ticks of the 90 kHz clock are one picture at 30 per second. All packets of an access
    // unit share the value, so the third unit has 6000.
    packet.SetTimestamp(static_cast<uint32_t>(3000 * au));
    bool last = false;
    while (packetizer.NextPacket(&packet, &last)) {
      // Has to come before the packet is written below, because the number is part of the header
      // bytes in data().
      packet.SetSequenceNumber(seq++);
      const uint8_t type = packet.payload()[0] & 0x1F;
      // Payload types below 24 are plain NAL units, 24 is STAP-A and 28 is FU-A; each comparison
      // adds 0 or 1.
      single += type < 24;
      stap_a += type == 24;
      fu_a += type == 28;
      if (sei == units[au][0] || big_sei == units[au][0]) {
        EXPECT_NE(24, type);  // the SEI never rides in a STAP-A
      }
      // Big-endian length for the framing: a 1212-byte packet gets 04 BC in front.
      const char len[2] = {char(packet.size() >> 8), char(packet.size())};
      out.write(len, 2);
      out.write(reinterpret_cast<const char*>(packet.data()), packet.size());
    }
  }
  // Flushes the stream to disk before the pipeline opens the file.
  out.close();
  EXPECT_GT(single, 0);
  EXPECT_GT(stap_a, 0);
  EXPECT_GT(fu_a, 0);

  const std::string h264 = dir_.file("out.avc");
  // A plain file says nothing about its format, so the first caps string describes the stream. The
  // avc caps ask for a length before each unit instead of start codes.
  const ytesting::ToolResult r = ytesting::runGstLaunch(
      {"filesrc", "location=" + rtp, "!", "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264",
       "!", "rtpstreamdepay", "!", "rtph264depay", "!", "video/x-h264,stream-format=avc,alignment=au", "!",
       "filesink", "location=" + h264});
  ASSERT_EQ(0, r.status) << r.output;
  const Bytes avc = ReadFile(h264);
  std::vector<Bytes> received;
  for (size_t pos = 0; pos + 4 <= avc.size();) {
    // Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
    const size_t len = size_t(avc[pos]) << 24 | size_t(avc[pos + 1]) << 16 | size_t(avc[pos + 2]) << 8 | avc[pos + 3];
    // A length running past the end means broken output, so the test stops before reading beyond
    // the data.
    ASSERT_LE(pos + 4 + len, avc.size());
    received.emplace_back(avc.begin() + pos + 4, avc.begin() + pos + 4 + len);
    pos += 4 + len;
  }
  // In this format the parameter sets travel beside the stream.
  std::vector<Bytes> expected;
  for (const Bytes& n : sent)
    if (Type(n) != 7 && Type(n) != 8)
      expected.push_back(n);
  std::vector<Bytes> got;
  for (const Bytes& n : received)
    if (Type(n) != 7 && Type(n) != 8)
      got.push_back(n);
  // Equal counts make the indexing below valid, and comparing unit by unit names the one that
  // differs.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i], got[i]) << "NAL unit " << i << " of type " << int(Type(expected[i]));
}

}  // namespace
}  // namespace webrtc
