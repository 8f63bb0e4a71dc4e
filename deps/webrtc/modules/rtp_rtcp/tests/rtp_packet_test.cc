#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

// The stack's extension ids.
RtpHeaderExtensionMap StackExtensions() {
  RtpHeaderExtensionMap map;
  EXPECT_TRUE(map.Register<AudioLevel>(1));
  EXPECT_TRUE(map.Register<TransmissionOffset>(2));
  EXPECT_TRUE(map.Register<AbsoluteSendTime>(3));
  EXPECT_TRUE(map.Register<VideoOrientation>(4));
  EXPECT_TRUE(map.Register<TransportSequenceNumber>(5));
  return map;
}

std::unique_ptr<RtpHeaderParser> StackParser() {
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1));
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2));
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3));
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5));
  return parser;
}

struct HeaderCase {
  const char* name;
  bool marker;
  uint8_t pt;
  uint16_t seq;
  uint32_t ts;
  uint32_t ssrc;
  std::vector<uint32_t> csrcs;
  int audio_level;  // -1: none; else level, voice bit from |voice|
  bool voice;
  bool toffset, abs_send_time, rotation, transport_seq;
  size_t payload;
  uint8_t padding;
};

TEST(RtpPacketTest, BuildAndParseRoundTrips) {
  const HeaderCase cases[] = {
      {"plain", false, 96, 1, 0, 0x12345678, {}, -1, false, false, false, false, false, 100, 0},
      {"marker and max values", true, 127, 65535, 0xFFFFFFFF, 0xFFFFFFFF, {}, -1, false, false, false, false, false, 1, 0},
      {"csrcs", false, 111, 7, 960, 1, {11, 22, 33}, -1, false, false, false, false, false, 20, 0},
      {"fifteen csrcs", false, 0, 7, 960, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, -1, false, false, false, false, false, 3, 0},
      {"audio level, voice", true, 111, 2, 3, 4, {}, 30, true, false, false, false, false, 40, 0},
      {"audio level, silence", false, 111, 2, 3, 4, {}, 127, false, false, false, false, false, 40, 0},
      {"transmission offset", false, 96, 9, 9, 9, {}, -1, false, true, false, false, false, 10, 0},
      {"absolute send time", false, 96, 9, 9, 9, {}, -1, false, false, true, false, false, 10, 0},
      {"video rotation", false, 96, 9, 9, 9, {}, -1, false, false, false, true, false, 10, 0},
      {"transport sequence number", false, 96, 9, 9, 9, {}, -1, false, false, false, false, true, 10, 0},
      {"every extension, csrcs, padding", true, 100, 300, 90000, 77, {5}, 0, true, true, true, true, true, 1100, 20},
      {"padding only", false, 96, 5, 5, 5, {}, -1, false, false, false, false, false, 0, 255},
  };
  const RtpHeaderExtensionMap map = StackExtensions();
  auto parser = StackParser();
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPacketToSend packet(&map);
    packet.SetMarker(c.marker);
    packet.SetPayloadType(c.pt);
    packet.SetSequenceNumber(c.seq);
    packet.SetTimestamp(c.ts);
    packet.SetSsrc(c.ssrc);
    packet.SetCsrcs(c.csrcs);
    if (c.audio_level >= 0) {
      ASSERT_TRUE(packet.SetExtension<AudioLevel>(c.voice, static_cast<uint8_t>(c.audio_level)));
    }
    if (c.toffset) {
      ASSERT_TRUE(packet.SetExtension<TransmissionOffset>(-1234));
    }
    if (c.abs_send_time) {
      ASSERT_TRUE(packet.SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(1500)));
    }
    if (c.rotation) {
      ASSERT_TRUE(packet.SetExtension<VideoOrientation>(3));
    }
    if (c.transport_seq) {
      ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(0xABCD));
    }
    uint8_t* payload = packet.AllocatePayload(c.payload);
    for (size_t i = 0; i < c.payload; ++i)
      payload[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(packet.SetPadding(c.padding));

    // Our own packet class reads it back.
    RtpPacket parsed(&map);
    ASSERT_TRUE(parsed.Parse(packet.data(), packet.size()));
    EXPECT_EQ(c.marker, parsed.Marker());
    EXPECT_EQ(c.pt, parsed.PayloadType());
    EXPECT_EQ(c.seq, parsed.SequenceNumber());
    EXPECT_EQ(c.ts, parsed.Timestamp());
    EXPECT_EQ(c.ssrc, parsed.Ssrc());
    EXPECT_EQ(c.csrcs, parsed.Csrcs());
    EXPECT_EQ(c.payload, parsed.payload_size());
    EXPECT_EQ(c.padding, parsed.padding_size());
    EXPECT_EQ(0, memcmp(packet.payload(), parsed.payload(), c.payload));
    EXPECT_EQ(packet.headers_size() % 4, 0u);

    // And the header parser fills WebRTC's header record.
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
    EXPECT_EQ(c.marker, header.markerBit);
    EXPECT_EQ(c.pt, header.payloadType);
    EXPECT_EQ(c.seq, header.sequenceNumber);
    EXPECT_EQ(c.ts, header.timestamp);
    EXPECT_EQ(c.ssrc, header.ssrc);
    ASSERT_EQ(c.csrcs.size(), header.numCSRCs);
    for (size_t i = 0; i < c.csrcs.size(); ++i)
      EXPECT_EQ(c.csrcs[i], header.arrOfCSRCs[i]);
    EXPECT_EQ(c.padding, header.paddingLength);
    EXPECT_EQ(packet.headers_size(), header.headerLength);
    EXPECT_EQ(c.audio_level >= 0, header.extension.hasAudioLevel);
    if (c.audio_level >= 0) {
      EXPECT_EQ(c.audio_level, header.extension.audioLevel);
      EXPECT_EQ(c.voice, header.extension.voiceActivity);
    }
    EXPECT_EQ(c.toffset, header.extension.hasTransmissionTimeOffset);
    if (c.toffset) {
      EXPECT_EQ(-1234, header.extension.transmissionTimeOffset);
    }
    EXPECT_EQ(c.abs_send_time, header.extension.hasAbsoluteSendTime);
    if (c.abs_send_time) {
      EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(1500), header.extension.absoluteSendTime);
    }
    EXPECT_EQ(c.rotation, header.extension.hasVideoRotation);
    if (c.rotation) {
      EXPECT_EQ(3, header.extension.videoRotation);
    }
    EXPECT_EQ(c.transport_seq, header.extension.hasTransportSequenceNumber);
    if (c.transport_seq) {
      EXPECT_EQ(0xABCD, header.extension.transportSequenceNumber);
    }

    // Every truncation of the datagram (the padding count now lies in the
    // payload) either parses as a shorter packet or is refused, without a
    // read past its end (the sanitizers watch a copy of exactly that size).
    for (size_t len = 0; len < packet.size(); ++len) {
      std::vector<uint8_t> cut(packet.data(), packet.data() + len);
      RtpPacket p(&map);
      if (len < packet.headers_size()) {
        EXPECT_FALSE(p.Parse(cut.data(), cut.size())) << len;
        EXPECT_FALSE(parser->Parse(cut.data(), cut.size(), &header)) << len;
      } else {
        (void)p.Parse(cut.data(), cut.size());
      }
    }
  }
}

TEST(RtpPacketTest, AudioLevelWireFormat) {
  RtpHeaderExtensionMap map;
  ASSERT_TRUE(map.Register<AudioLevel>(1));
  RtpPacketToSend packet(&map);
  ASSERT_TRUE(packet.SetExtension<AudioLevel>(true, 0x25));
  EXPECT_FALSE(packet.SetExtension<AudioLevel>(true, 0x80));  // above 127
  const uint8_t expected[] = {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0xBE, 0xDE, 0x00, 0x01,  // one-byte form, one word
                              0x10, 0xA5, 0x00, 0x00};  // id 1, length 1, V + 0x25, padding
  ASSERT_EQ(sizeof(expected), packet.size());
  EXPECT_EQ(0, memcmp(expected, packet.data(), sizeof(expected)));
}

TEST(RtpPacketTest, ExtensionRules) {
  RtpHeaderExtensionMap map;
  EXPECT_FALSE(map.Register<AudioLevel>(0));
  EXPECT_FALSE(map.Register<AudioLevel>(15));
  EXPECT_TRUE(map.Register<AudioLevel>(1));
  EXPECT_TRUE(map.Register<AudioLevel>(1));          // same again
  EXPECT_FALSE(map.Register<VideoOrientation>(1));   // id taken
  EXPECT_FALSE(map.Register<AudioLevel>(2));         // type taken
  RtpPacketToSend packet(&map);
  EXPECT_FALSE(packet.SetExtension<VideoOrientation>(1));  // not registered
  packet.AllocatePayload(10);
  EXPECT_FALSE(packet.SetExtension<AudioLevel>(false, 3));  // after the payload

  // An id the receiver does not know is skipped; a two-byte form block is
  // walked without reading its values.
  RtpPacketToSend sent(&map);
  ASSERT_TRUE(sent.SetExtension<AudioLevel>(true, 9));
  sent.AllocatePayload(4);
  RtpPacket unknown(nullptr);
  ASSERT_TRUE(unknown.Parse(sent.data(), sent.size()));
  EXPECT_FALSE(unknown.HasExtension<AudioLevel>());
  EXPECT_EQ(4u, unknown.payload_size());

  std::vector<uint8_t> two_byte = {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                                   0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0x25, 0x00, 0xAA};
  RtpPacket p(&map);
  ASSERT_TRUE(p.Parse(two_byte.data(), two_byte.size()));
  EXPECT_FALSE(p.HasExtension<AudioLevel>());
  EXPECT_EQ(1u, p.payload_size());
}

// Simulcast stream ids: text of the length written, beside a fixed-size
// extension, read back by a receiver that knows the ids; a wrong length or
// an empty id is refused.
TEST(RtpPacketTest, StreamIdsWireFormat) {
  RtpHeaderExtensionMap map;
  ASSERT_TRUE(map.Register<TransportSequenceNumber>(5));
  ASSERT_TRUE(map.Register<RtpStreamId>(10));
  ASSERT_TRUE(map.Register<RepairedRtpStreamId>(11));
  RtpPacketToSend packet(&map);
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(0x1234));
  ASSERT_TRUE(packet.SetExtension<RtpStreamId>(std::string("u")));
  ASSERT_TRUE(packet.SetExtension<RepairedRtpStreamId>(std::string("hq")));
  EXPECT_FALSE(packet.SetExtension<RtpStreamId>(std::string("uu")));  // one length per packet
  EXPECT_FALSE(packet.SetExtension<RepairedRtpStreamId>(std::string()));
  EXPECT_FALSE(packet.SetExtension<RepairedRtpStreamId>(std::string(17, 'x')));
  packet.AllocatePayload(3);
  const uint8_t expected[] = {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0xBE, 0xDE, 0x00, 0x02,  // two words
                              0x51, 0x12, 0x34,        // id 5, two bytes
                              0xA0, 'u',               // id 10, one byte
                              0xB1, 'h', 'q',          // id 11, two bytes
                              0, 0, 0};
  ASSERT_EQ(sizeof(expected), packet.size());
  EXPECT_EQ(0, memcmp(expected, packet.data(), sizeof(expected)));

  RtpPacketReceived in(&map);
  ASSERT_TRUE(in.Parse(packet.data(), packet.size()));
  std::string rid, rrid;
  uint16_t tsn = 0;
  EXPECT_TRUE(in.GetExtension<RtpStreamId>(&rid));
  EXPECT_TRUE(in.GetExtension<RepairedRtpStreamId>(&rrid));
  EXPECT_TRUE(in.GetExtension<TransportSequenceNumber>(&tsn));
  EXPECT_EQ("u", rid);
  EXPECT_EQ("hq", rrid);
  EXPECT_EQ(0x1234, tsn);
  EXPECT_EQ(3u, in.payload_size());
  RtpPacketReceived plain(nullptr);
  ASSERT_TRUE(plain.Parse(packet.data(), packet.size()));
  EXPECT_FALSE(plain.GetExtension<RtpStreamId>(&rid));
}

TEST(RtpPacketTest, MalformedInputIsRefused) {
  const RtpHeaderExtensionMap map = StackExtensions();
  auto parser = StackParser();
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"version 1", {0x40, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"csrc past the end", {0x82, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5}},
      {"extension header cut", {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE}},
      {"extension block past the end", {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2, 0x10, 1, 0, 0}},
      {"padding count zero", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0}},
      {"padding past the payload", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 3}},
      {"padding flag, no byte", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPacket p(&map);
    EXPECT_FALSE(p.Parse(c.bytes.data(), c.bytes.size()));
    RTPHeader header;
    EXPECT_FALSE(parser->Parse(c.bytes.data(), c.bytes.size(), &header));
  }
  // An element longer than its block ends the walk; the packet still parses.
  std::vector<uint8_t> long_element = {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 0x1F, 1, 2, 3, 9};
  RtpPacket p(&map);
  ASSERT_TRUE(p.Parse(long_element.data(), long_element.size()));
  EXPECT_FALSE(p.HasExtension<AudioLevel>());

  // RTCP on the same path is told apart and refused by the header parser.
  const uint8_t rtcp[] = {0x80, 200, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(RtpHeaderParser::IsRtcp(rtcp, sizeof(rtcp)));
  RTPHeader header;
  EXPECT_FALSE(parser->Parse(rtcp, sizeof(rtcp), &header));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(long_element.data(), long_element.size()));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(long_element.data(), 3));
}

TEST(RtpPacketTest, RandomInputNeverReadsPastTheEnd) {
  const RtpHeaderExtensionMap map = StackExtensions();
  auto parser = StackParser();
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> data(rng() % 80);
    for (uint8_t& b : data)
      b = static_cast<uint8_t>(rng());
    if (!data.empty() && (i & 1))
      data[0] = static_cast<uint8_t>(0x80 | (data[0] & 0x3F));  // mostly version 2
    RtpPacket p(&map);
    RTPHeader header;
    const bool ok = p.Parse(data.data(), data.size());
    EXPECT_EQ(ok && !RtpHeaderParser::IsRtcp(data.data(), data.size()),
              parser->Parse(data.data(), data.size(), &header));
    if (ok) {
      EXPECT_LE(p.headers_size() + p.payload_size() + p.padding_size(), data.size());
      EXPECT_EQ(data.size(), p.size());
    }
  }
}


TEST(RtpPacketHistory, KeepsTheLatestPacketsAndBuildsRetransmissions) {
  RtpPacketHistory history(3);
  const uint8_t bytes[] = {1, 2, 3};
  // Sequence numbers across the wrap; one sent again moves to the newest place.
  for (uint16_t seq : {uint16_t(65534), uint16_t(65535), uint16_t(0), uint16_t(65535), uint16_t(1)})
    history.Put(seq, bytes, seq == 65535 ? 2 : 3);
  EXPECT_EQ(history.Get(65534), nullptr) << "evicted first";
  EXPECT_EQ(history.Get(2), nullptr) << "never sent";
  ASSERT_NE(history.Get(65535), nullptr);
  EXPECT_EQ(history.Get(65535)->size(), 2u) << "the later copy";
  EXPECT_NE(history.Get(0), nullptr);
  EXPECT_NE(history.Get(1), nullptr);
  EXPECT_EQ(history.size(), 3u);

  RtpHeaderExtensionMap map = StackExtensions();
  RtpPacketToSend original(&map);
  original.SetPayloadType(102);
  original.SetSequenceNumber(0xBEEF);
  original.SetTimestamp(0x01020304);
  original.SetSsrc(22222);
  original.SetMarker(true);
  original.SetCsrcs({7});
  original.SetExtension<TransportSequenceNumber>(9);
  const uint8_t payload[] = {0x65, 0xAA, 0xBB};
  original.SetPayload(payload, sizeof(payload));
  std::vector<uint8_t> o(original.data(), original.data() + original.size());
  std::vector<uint8_t> rtx = RtpPacketHistory::BuildRtx(o, 33333, 103, 77);
  RtpPacket parsed(nullptr);
  ASSERT_TRUE(parsed.Parse(rtx.data(), rtx.size()));
  EXPECT_EQ(parsed.PayloadType(), 103);
  EXPECT_EQ(parsed.SequenceNumber(), 77);
  EXPECT_EQ(parsed.Ssrc(), 33333u);
  EXPECT_EQ(parsed.Timestamp(), 0x01020304u);
  EXPECT_TRUE(parsed.Marker());
  EXPECT_EQ(parsed.Csrcs(), std::vector<uint32_t>{7});
  EXPECT_EQ(std::vector<uint8_t>(parsed.payload(), parsed.payload() + parsed.payload_size()),
            (std::vector<uint8_t>{0xBE, 0xEF, 0x65, 0xAA, 0xBB}));
  EXPECT_TRUE(RtpPacketHistory::BuildRtx({0x80, 1}, 1, 2, 3).empty()) << "not a packet";
}


// The ring against a plain model of the history (a list in the order of the
// last Put, the oldest dropped beyond the capacity), over runs that follow
// on, wrap, jump, go back and send numbers again.
TEST(RtpPacketHistory, RingHoldsWhatAListOfTheLatestWouldHold) {
  std::mt19937 rng(5);
  for (size_t capacity : {1u, 2u, 7u, 64u}) {
    SCOPED_TRACE(capacity);
    RtpPacketHistory history(capacity);
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> model;
    uint16_t seq = static_cast<uint16_t>(65536 - 3 * capacity);
    for (int step = 0; step < 3000; ++step) {
      const int pick = static_cast<int>(rng() % 100);
      if (pick < 80)
        ++seq;  // follows on (and wraps)
      else if (pick < 88)
        seq = static_cast<uint16_t>(seq + rng() % 500);  // jumps
      else if (pick < 96 && !model.empty())
        seq = model[rng() % model.size()].first;  // sent again while held
      else
        seq = static_cast<uint16_t>(seq - rng() % 40);  // goes back
      std::vector<uint8_t> bytes(1 + rng() % 40, static_cast<uint8_t>(step));
      history.Put(seq, bytes.data(), bytes.size());
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->first == seq) {
          model.erase(it);
          break;
        }
      }
      model.emplace_back(seq, bytes);
      if (model.size() > capacity)
        model.erase(model.begin());
      ASSERT_EQ(model.size(), history.size());
      for (int probe = 0; probe < 6; ++probe) {
        const uint16_t q = static_cast<uint16_t>(seq - rng() % (2 * capacity + 2));
        const std::vector<uint8_t>* want = nullptr;
        for (auto& m : model)
          if (m.first == q)
            want = &m.second;
        const std::vector<uint8_t>* got = history.Get(q);
        ASSERT_EQ(want == nullptr, got == nullptr) << "seq " << q << " step " << step;
        if (want) {
          ASSERT_EQ(*want, *got);
        }
      }
    }
    history.Clear();
    EXPECT_EQ(0u, history.size());
    EXPECT_EQ(nullptr, history.Get(seq));
    const uint8_t one = 1;
    history.Put(9, &one, 1);
    ASSERT_NE(nullptr, history.Get(9));
    EXPECT_EQ(std::vector<uint8_t>{1}, *history.Get(9));
  }
}

}  // namespace
}  // namespace webrtc
