// The RTP/RTCP module on a simulated clock: what SendOutgoingData puts on
// the wire for opus, VP8 and H.264, how incoming RTCP reaches the send
// history and the observers, and the periodic reports and rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"
#include "stack_extensions.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// One packet as it reached the transport. packet_id is the id handed over beside the bytes, and
// time_ms is the simulated time of the call, so a test can compare both with what the packet's own
// header extensions say.
struct SentRtp {
  Bytes bytes;
  int packet_id;
  int64_t time_ms;
};

// Stands in for the network. Both send calls copy the bytes and stamp them with the clock at that
// moment, then report success, so the module sees a link on which nothing is lost. The clock is
// borrowed and has to outlive this object.
class CapturingTransport : public Transport {
 public:
  explicit CapturingTransport(Clock* clock) : clock_(clock) {}
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions& options) override {
    rtp.push_back({Bytes(p, p + n), options.packet_id, clock_->TimeInMilliseconds()});
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    rtcp.emplace_back(Bytes(p, p + n), clock_->TimeInMilliseconds());
    return true;
  }
  // Parses the captured packets afresh on each call and keeps their order, so index i here is
  // index i in rtp until a test clears or trims that list. The map tells the parser which
  // extension each id stands for.
  std::vector<RtpPacketReceived> Parsed(const RtpHeaderExtensionMap& map) const {
    std::vector<RtpPacketReceived> out;
    for (const SentRtp& s : rtp) {
      RtpPacketReceived p(&map);
      // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and this method
      // returns a vector. A packet that fails to parse marks the test as failed but is still
      // added, which keeps the indexes aligned.
      EXPECT_TRUE(p.Parse(s.bytes.data(), s.bytes.size()));
      out.push_back(p);
    }
    return out;
  }
  Clock* clock_;
  std::vector<SentRtp> rtp;
  std::vector<std::pair<Bytes, int64_t>> rtcp;
};

// A single object that plays the callback roles the module is configured with, mostly by writing
// down the arguments for the tests to compare. Two methods feed values back into the module:
// LastProcessedRtt and AllocateSequenceNumber.
class Observers : public RtcpIntraFrameObserver,
                  public RtcpBandwidthObserver,
                  public ReportBlockObserver,
                  public RtcpRttStats,
                  public TransportSequenceNumberAllocator,
                  public TransportFeedbackObserver,
                  public BitrateStatisticsObserver,
                  public RtpPacketSender {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { intra.push_back(ssrc); }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override { remb.push_back(bitrate); }
  // The block count adds up over reports while the round trip is overwritten, so a test that sends
  // one report can read both directly.
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, int64_t rtt, int64_t) override {
    bandwidth_blocks += blocks.size();
    bandwidth_rtt = rtt;
  }
  void OnReceivedReportBlocks(const ReportBlockList& blocks) override {
    report_blocks.insert(report_blocks.end(), blocks.begin(), blocks.end());
  }
  void OnRttUpdate(int64_t rtt) override { rtts.push_back(rtt); }
  // Hands the module the newest round trip it reported through OnRttUpdate itself, with 0 standing
  // for none so far.
  int64_t LastProcessedRtt() const override { return rtts.empty() ? 0 : rtts.back(); }
  // Returns the current number and then steps it, wrapping from 65535 to 0 as a 16-bit value. The
  // counter lives in the fixture's observer and not in the module, so a second module in the same
  // test carries on where the first stopped.
  uint16_t AllocateSequenceNumber() override { return next_transport_seq++; }
  void AddPacket(uint32_t ssrc, uint16_t seq, size_t length, const PacedPacketInfo&) override {
    added.push_back({ssrc, seq, length});
  }
  void OnTransportFeedback(const rtcp::TransportFeedback& fb) override { feedback_base.push_back(fb.GetBaseSequence()); }
  void Notify(const BitrateStatistics& total, const BitrateStatistics& retransmit, uint32_t) override {
    last_total = total;
    last_retransmit = retransmit;
    ++notifications;
  }
  // Queues nothing for sending and starts no timer. With this object as the pacer a packet stays
  // inside the module until the test calls TimeToSendPacket with the ssrc and seq noted here.
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t seq, int64_t, size_t bytes,
                    bool retransmission) override {
    paced.push_back({priority, ssrc, seq, bytes, retransmission});
  }

  struct Added {
    uint32_t ssrc;
    uint16_t seq;
    size_t length;
  };
  struct Paced {
    Priority priority;
    uint32_t ssrc;
    uint16_t seq;
    size_t bytes;
    bool retransmission;
  };
  std::vector<uint32_t> intra, remb;
  size_t bandwidth_blocks = 0;
  // Starts at -1 so that a report carrying a round trip of 0 can be told from no report.
  int64_t bandwidth_rtt = -1;
  ReportBlockList report_blocks;
  std::vector<int64_t> rtts;
  uint16_t next_transport_seq = 1;
  std::vector<Added> added;
  std::vector<uint16_t> feedback_base;
  BitrateStatistics last_total, last_retransmit;
  int notifications = 0;
  std::vector<Paced> paced;
};

// Builds a payload whose byte i is seed + 7i modulo 256, for example 3, 10, 17 for seed 3.
// Neighbouring bytes differ and the pattern repeats after 256 bytes, so a piece that is lost,
// doubled or swapped shows up when a frame is compared after reassembly.
Bytes Frame(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The fields of an RFC 7741 payload descriptor, and where the data starts.
struct Vp8Descriptor {
  bool non_reference = false, start = false;
  int partition = 0;
  // Here -1 means that the field is absent from the descriptor. It can't clash with a value read
  // from the wire, since those are unsigned.
  int picture_id = -1, tl0 = -1, tid = -1, key_idx = -1;
  bool layer_sync = false;
  size_t size = 0;
};

// Walks the descriptor from front to back with i as the read position. The optional fields have no
// fixed place, so their order below must follow the wire order: picture id, TL0PICIDX, then the
// byte shared by TID and KEYIDX.
Vp8Descriptor ParseVp8(const uint8_t* p, size_t n) {
  Vp8Descriptor d;
  size_t i = 0;
  const uint8_t b0 = p[i++];
  d.non_reference = b0 & 0x20;
  d.start = b0 & 0x10;
  d.partition = b0 & 0x07;
  if (b0 & 0x80) {
    const uint8_t x = p[i++];
    if (x & 0x80) {
      // The top bit of the first byte selects the long form. The bytes 0x92 0x34 give (0x12 << 8)
      // | 0x34 = 0x1234, while a lone 0x05 gives 5.
      if (p[i] & 0x80) {
        d.picture_id = ((p[i] & 0x7F) << 8) | p[i + 1];
        i += 2;
      } else {
        d.picture_id = p[i++] & 0x7F;
      }
    }
    if (x & 0x40)
      d.tl0 = p[i++];
    // TID, the sync bit and KEYIDX share one byte, which is present if either flag is set and must
    // be skipped once whichever of them is used. The byte 0xB1 reads as tid 2, sync set and key
    // index 17.
    if (x & 0x30) {
      if (x & 0x20) {
        d.tid = p[i] >> 6;
        d.layer_sync = p[i] & 0x20;
      }
      if (x & 0x10)
        d.key_idx = p[i] & 0x1F;
      ++i;
    }
  }
  EXPECT_LE(i, n);
  // The length of the descriptor, which makes p + size the first byte of VP8 data.
  d.size = i;
  return d;
}

// Owns the clock, the transport and the observers, to which the modules hold plain pointers. The
// tests keep their modules in local variables, so a module is destroyed before the members it
// points to.
class RtpRtcpTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRtxSsrc = 0x5EED0002;
  // SimulatedClock takes microseconds, so time starts at 123456789 ms. Multiplied by 90 that no
  // longer fits in 32 bits, which is why RTP time stamps in these tests are cast to uint32_t on
  // both sides of a comparison.
  RtpRtcpTest() : clock_(123456789000), transport_(&clock_) {}

  // Builds a module that is ready to send, with the fixture's objects behind its callbacks. RTX
  // for video gets its SSRC here but no mode and no payload type; tests that want it set those two
  // themselves.
  std::unique_ptr<RtpRtcp> Create(bool audio, bool paced = false) {
    RtpRtcp::Configuration config;
    config.audio = audio;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.intra_frame_callback = &obs_;
    config.bandwidth_callback = &obs_;
    config.transport_feedback_callback = &obs_;
    config.rtt_stats = &obs_;
    // With a null pacer, packets reach the transport before SendOutgoingData returns, and tests
    // read them straight after the call. With obs_ as pacer they wait for TimeToSendPacket.
    config.paced_sender = paced ? &obs_ : nullptr;
    config.transport_sequence_number_allocator = &obs_;
    config.send_bitrate_observer = &obs_;
    std::unique_ptr<RtpRtcp> m(RtpRtcp::CreateRtpRtcp(config));
    m->RegisterReportBlockObserver(&obs_);
    m->SetRTCPStatus(RtcpMode::kCompound);
    m->SetSendingStatus(true);
    m->SetStorePacketsStatus(true, 1024);
    m->SetMaxTransferUnit(1200);
    m->SetCNAME("cname-of-test");
    // Ids 1 to 5 go on the wire and have to agree with map_, through which the tests read the
    // extensions back. Audio modules register the video rotation too, which lets the opus test
    // check that it stays off audio packets.
    for (RTPExtensionType t : {kRtpExtensionAudioLevel, kRtpExtensionTransmissionTimeOffset,
                               kRtpExtensionAbsoluteSendTime, kRtpExtensionVideoRotation,
                               kRtpExtensionTransportSequenceNumber})
      m->RegisterSendRtpHeaderExtension(t, static_cast<uint8_t>(t == kRtpExtensionAudioLevel ? 1
                                                 : t == kRtpExtensionTransmissionTimeOffset ? 2
                                                 : t == kRtpExtensionAbsoluteSendTime ? 3
                                                 : t == kRtpExtensionVideoRotation ? 4 : 5));
    if (audio) {
      // 960 samples at 48000 Hz are 20 ms, the step by which the audio tests move the clock
      // between frames.
      CodecInst opus = {111, "opus", 48000, 960, 2, 64000};
      EXPECT_EQ(0, m->RegisterSendPayload(opus));
    } else {
      EXPECT_EQ(0, m->RegisterVideoSendPayload(100, "VP8"));
      EXPECT_EQ(0, m->RegisterVideoSendPayload(107, "H264"));
      m->SetRtxSsrc(kRtxSsrc);
    }
    return m;
  }

  // Sends one frame on payload type 100 with a fixed 90 degree rotation and the picture id as
  // given. The time stamp is capture_ms * 90 cut to 32 bits, so it wraps as an RTP time stamp
  // does.
  bool SendVp8(RtpRtcp* m, const Bytes& frame, int16_t picture_id, int64_t capture_ms,
               const RTPFragmentationHeader* frag = nullptr, bool key = false) {
    RTPVideoHeader h = {};
    h.codec = kRtpVideoVp8;
    h.rotation = kVideoRotation_90;
    // Has to come after the zeroing and before the fields are set: it marks the optional fields as
    // absent. Plain zeros would count as real values, such as key index 0, and lengthen the
    // descriptor.
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    h.codecHeader.VP8.pictureId = picture_id;
    return m->SendOutgoingData(key ? kVideoFrameKey : kVideoFrameDelta, 100,
                               static_cast<uint32_t>(capture_ms * 90), capture_ms, frame.data(),
                               frame.size(), frag, &h);
  }

  // Serialises the packet and passes it in as if it had come from the network. The buffer stays
  // alive for the length of the call, and the module's own result is returned: 0 when accepted, -1
  // when refused.
  int32_t Feed(RtpRtcp* m, const rtcp::RtcpPacket& packet) {
    const rtc::Buffer b = packet.Build();
    return m->IncomingRtcpPacket(b.data(), b.size());
  }

  SimulatedClock clock_;
  CapturingTransport transport_;
  Observers obs_;
  const RtpHeaderExtensionMap map_ = StackExtensions();
};

TEST_F(RtpRtcpTest, OpusLeavesAsOnePacketWithItsExtensions) {
  auto m = Create(true);
  const Bytes opus = Frame(160, 3);
  ASSERT_EQ(0, m->SetAudioLevel(42));
  for (int i = 0; i < 2; ++i) {
    const int64_t now = clock_.TimeInMilliseconds();
    // The time stamp runs at 48 ticks per millisecond, so the 20 ms step at the end of this loop
    // gives the difference of 960 checked further down.
    ASSERT_TRUE(m->SendOutgoingData(i == 0 ? kAudioFrameSpeech : kAudioFrameCN, 111,
                                    static_cast<uint32_t>(now * 48), now, opus.data(), opus.size(),
                                    nullptr, nullptr));
    clock_.AdvanceTimeMilliseconds(20);
  }
  const auto packets = transport_.Parsed(map_);
  ASSERT_EQ(2u, packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpPacketReceived& p = packets[i];
    EXPECT_EQ(111, p.PayloadType());
    EXPECT_EQ(m->SSRC(), p.Ssrc());
    EXPECT_EQ(opus, Bytes(p.payload(), p.payload() + p.payload_size()));
    bool voice = false;
    uint8_t level = 0;
    ASSERT_TRUE(p.GetExtension<AudioLevel>(&voice, &level));
    EXPECT_EQ(i == 0, voice);  // speech has the voice-activity bit, comfort noise not
    EXPECT_EQ(42, level);
    uint32_t abs_time = 0;
    ASSERT_TRUE(p.GetExtension<AbsoluteSendTime>(&abs_time));
    // The clock stands still while a packet is being sent, so the time recorded by the transport
    // is exactly the time the module wrote into the extension. An exact comparison is possible for
    // that reason.
    EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(transport_.rtp[i].time_ms), abs_time);
    uint16_t transport_seq = 0;
    ASSERT_TRUE(p.GetExtension<TransportSequenceNumber>(&transport_seq));
    // The same transport-wide number must travel both inside the packet and beside it in the
    // options, or later feedback could not be matched to the packet.
    EXPECT_EQ(transport_seq, transport_.rtp[i].packet_id);
    EXPECT_FALSE(p.HasExtension<VideoOrientation>());
  }
  // The cast is needed because the sum is computed as int. If the first number happens to be
  // 65535, the next is 0 and not 65536.
  EXPECT_EQ(uint16_t(packets[0].SequenceNumber() + 1), packets[1].SequenceNumber());
  EXPECT_EQ(960u, packets[1].Timestamp() - packets[0].Timestamp());
  ASSERT_EQ(2u, obs_.added.size());
  // The length reported for bandwidth estimation covers the whole packet with its header and
  // extensions, not just the opus payload.
  EXPECT_EQ(packets[1].size(), obs_.added[1].length);
  // Unregistered payload types and a module not sending send nothing.
  EXPECT_FALSE(m->SendOutgoingData(kAudioFrameSpeech, 0, 0, 0, opus.data(), opus.size(), nullptr, nullptr));
  m->SetSendingStatus(false);
  EXPECT_FALSE(m->SendOutgoingData(kAudioFrameSpeech, 111, 0, 0, opus.data(), opus.size(), nullptr, nullptr));
  // Still the two packets from the loop, so neither refused call reached the transport.
  EXPECT_EQ(2u, transport_.rtp.size());
}

TEST_F(RtpRtcpTest, Vp8DescriptorAndPartitions) {
  auto m = Create(false);
  // With RTX on, the packetizer must keep two bytes free in each packet for the sequence number a
  // resend puts in front of the payload. The size check below adds those two bytes.
  m->SetRtxSendStatus(kRtxRetransmitted);
  m->SetRtxSendPayloadType(96, 100);
  // Two partitions: the first spans several packets.
  const Bytes frame = Frame(3000, 9);
  RTPFragmentationHeader frag;
  AllocateFragmentationHeader(&frag, 2);
  frag.fragmentationOffset[0] = 0;
  frag.fragmentationLength[0] = 2600;
  frag.fragmentationOffset[1] = 2600;
  frag.fragmentationLength[1] = 400;
  const int64_t capture = clock_.TimeInMilliseconds();
  // Moves time on between capture and sending, so that the transmission offset has something to
  // show: 7 ms at 90 ticks each is 630.
  clock_.AdvanceTimeMilliseconds(7);
  // 0x7FFF is the largest 15-bit picture id, so a descriptor that dropped to the 7-bit form would
  // be noticed.
  ASSERT_TRUE(SendVp8(m.get(), frame, 0x7FFF, capture, &frag, true));
  const auto packets = transport_.Parsed(map_);
  // Two packets could not hold 2600 bytes, as 1300 is above the limit of 1200. The second
  // partition starts a packet of its own and is not used to fill up the third.
  ASSERT_EQ(4u, packets.size());  // 2600 in three, 400 in one
  Bytes rebuilt;
  std::vector<int> starts;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpPacketReceived& p = packets[i];
    EXPECT_LE(p.size() + 2, 1200u);  // room left for the RTX header
    EXPECT_EQ(i + 1 == packets.size(), p.Marker());
    EXPECT_EQ(static_cast<uint32_t>(capture * 90), p.Timestamp());
    const Vp8Descriptor d = ParseVp8(p.payload(), p.payload_size());
    EXPECT_EQ(0x7FFF, d.picture_id);
    EXPECT_EQ(-1, d.tl0);
    EXPECT_EQ(-1, d.tid);
    EXPECT_EQ(-1, d.key_idx);
    // Notes packet index times ten plus partition for each start bit. Packet 0 with partition 0
    // gives 0 and packet 3 with partition 1 gives 31; the partition is at most 7, so two pairs
    // can't give the same number.
    if (d.start)
      starts.push_back(static_cast<int>(i) * 10 + d.partition);
    EXPECT_EQ(i < 3 ? 0 : 1, d.partition);
    rebuilt.insert(rebuilt.end(), p.payload() + d.size, p.payload() + p.payload_size());
    uint8_t rotation = 0;
    ASSERT_TRUE(p.GetExtension<VideoOrientation>(&rotation));
    // The extension counts in quarter turns, so 90 degrees is 1.
    EXPECT_EQ(1, rotation);
    int32_t offset = 0;
    ASSERT_TRUE(p.GetExtension<TransmissionOffset>(&offset));
    EXPECT_EQ(7 * 90, offset);
  }
  EXPECT_EQ(frame, rebuilt);
  EXPECT_EQ((std::vector<int>{0, 31}), starts);
  // Payload sizes of one partition differ by at most one byte.
  EXPECT_LE(std::abs(int(packets[0].payload_size()) - int(packets[2].payload_size())), 1);
}

// Packet objects are reused from frame to frame: a frame carries the
// extensions registered when it is sent, not those of the frame before.
TEST_F(RtpRtcpTest, ReusedPacketsCarryTheExtensionsOfTheirFrame) {
  auto m = Create(false);
  const Bytes frame = Frame(3000, 4);
  // Holds the number of packets on the wire after each frame. The loop below uses it to tell which
  // frame a packet belongs to.
  std::vector<size_t> ends;
  ASSERT_TRUE(SendVp8(m.get(), frame, 1, clock_.TimeInMilliseconds()));
  ends.push_back(transport_.rtp.size());
  ASSERT_EQ(0, m->DeregisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime));
  ASSERT_EQ(0, m->DeregisterSendRtpHeaderExtension(kRtpExtensionVideoRotation));
  ASSERT_TRUE(SendVp8(m.get(), frame, 2, clock_.TimeInMilliseconds()));
  ends.push_back(transport_.rtp.size());
  // Brings back the send time under id 3, the id Create gave it and the one map_ knows. The
  // rotation stays unregistered, so it is expected on the first frame alone while the send time is
  // missing from the second alone.
  ASSERT_EQ(0, m->RegisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3));
  ASSERT_TRUE(SendVp8(m.get(), frame, 3, clock_.TimeInMilliseconds()));
  ends.push_back(transport_.rtp.size());
  const auto packets = transport_.Parsed(map_);
  // The three frames must split into equally many packets although their headers differ in length.
  ASSERT_EQ(3 * ends[0], packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const size_t f = i < ends[0] ? 0 : i < ends[1] ? 1 : 2;
    EXPECT_EQ(f != 1, packets[i].HasExtension<AbsoluteSendTime>()) << "packet " << i;
    EXPECT_EQ(f == 0, packets[i].HasExtension<VideoOrientation>()) << "packet " << i;
    EXPECT_TRUE(packets[i].HasExtension<TransmissionOffset>()) << "packet " << i;
    // Fewer extensions leave more room for the payload, never more bytes.
    EXPECT_LE(packets[i].size() + 2, 1200u);
  }
}

TEST_F(RtpRtcpTest, Vp8DescriptorFieldsAndPictureIdWrap) {
  // One descriptor to write and the length it must have in bytes. The last column catches a field
  // that is written without need, which the parsed values alone would not show.
  struct Case {
    int16_t picture_id, tl0;
    uint8_t tid;
    bool sync, non_ref;
    int key_idx;
    size_t size;
  };
  // The sizes add up as one base byte, one byte of extension flags if any optional field is
  // present, two for a picture id, one for tl0 and one for tid and key index together. The third
  // case is 1 + 1 + 2 + 1 + 1 = 6. The second is 1 + 1 + 2 = 4, so even id 5 is written in the
  // two-byte form.
  const Case cases[] = {
      {kNoPictureId, kNoTl0PicIdx, kNoTemporalIdx, false, false, kNoKeyIdx, 1},
      {5, kNoTl0PicIdx, kNoTemporalIdx, false, true, kNoKeyIdx, 4},
      {0x1234, 200, 2, true, false, 17, 6},
      {kNoPictureId, kNoTl0PicIdx, kNoTemporalIdx, false, false, 3, 3},
  };
  auto m = Create(false);
  for (const Case& c : cases) {
    RTPVideoHeader h = {};
    h.codec = kRtpVideoVp8;
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    h.codecHeader.VP8.pictureId = c.picture_id;
    h.codecHeader.VP8.tl0PicIdx = c.tl0;
    h.codecHeader.VP8.temporalIdx = c.tid;
    h.codecHeader.VP8.layerSync = c.sync;
    h.codecHeader.VP8.nonReference = c.non_ref;
    h.codecHeader.VP8.keyIdx = c.key_idx;
    const Bytes frame = Frame(50, 1);
    // Emptied for each case so that the packet at index 0 is the one just sent.
    transport_.rtp.clear();
    ASSERT_TRUE(m->SendOutgoingData(kVideoFrameDelta, 100, 0, 0, frame.data(), frame.size(), nullptr, &h));
    const auto p = transport_.Parsed(map_).at(0);
    const Vp8Descriptor d = ParseVp8(p.payload(), p.payload_size());
    EXPECT_EQ(c.size, d.size);
    EXPECT_EQ(c.picture_id == kNoPictureId ? -1 : c.picture_id, d.picture_id);
    EXPECT_EQ(c.tl0 == kNoTl0PicIdx ? -1 : c.tl0, d.tl0);
    EXPECT_EQ(c.tid == kNoTemporalIdx ? -1 : c.tid, d.tid);
    // The sync bit sits in the tid byte and has a meaning only together with a tid, so without one
    // it is expected to read as false.
    EXPECT_EQ(c.tid != kNoTemporalIdx && c.sync, d.layer_sync);
    EXPECT_EQ(c.key_idx, d.key_idx);
    EXPECT_EQ(c.non_ref, d.non_reference);
    EXPECT_TRUE(d.start);
    EXPECT_EQ(frame, Bytes(p.payload() + d.size, p.payload() + p.payload_size()));
  }
  // The ids a publisher hands over run on through the 15-bit wrap.
  transport_.rtp.clear();
  // Wraps from 0x7FFF to 0 as a publisher's counter would. The ids must come out as they went in,
  // which shows that the module doesn't number pictures on its own.
  for (int16_t id : {0x7FFE, 0x7FFF, 0, 1})
    ASSERT_TRUE(SendVp8(m.get(), Frame(10, 2), id, 0));
  std::vector<int> ids;
  for (const auto& p : transport_.Parsed(map_))
    ids.push_back(ParseVp8(p.payload(), p.payload_size()).picture_id);
  EXPECT_EQ((std::vector<int>{0x7FFE, 0x7FFF, 0, 1}), ids);
}

TEST_F(RtpRtcpTest, H264UnitsAndSeiNeverAggregated) {
  auto m = Create(false);
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x40};
  const Bytes pps = {0x68, 0xce, 0x38, 0x80};
  Bytes sei = Frame(40, 5);
  // The low five bits of a unit's first byte are its type: 6 is SEI here, 5 is the IDR slice
  // below, and 7 and 8 are the SPS and PPS above.
  sei[0] = 0x06;
  Bytes idr = Frame(3000, 11);
  idr[0] = 0x65;
  for (uint8_t& b : idr)
    b = b == 0 ? 1 : b;  // no start code inside
  Bytes frame;
  for (const Bytes* n : std::vector<const Bytes*>{&sps, &pps, &sei, &idr}) {
    // The frame is put together in Annex B form, with a start code before each unit. The start
    // codes must not reach the wire, and the comparisons below are with the bare units.
    frame.insert(frame.end(), {0, 0, 0, 1});
    frame.insert(frame.end(), n->begin(), n->end());
  }
  // Without a unit list the module finds the units itself.
  ASSERT_TRUE(m->SendOutgoingData(kVideoFrameKey, 107, 9000, 0, frame.data(), frame.size(), nullptr, nullptr));
  const auto packets = transport_.Parsed(map_);
  // One packet for SPS and PPS, one for the SEI, and at least three for the IDR slice, since 3000
  // bytes don't fit into two packets of 1200.
  ASSERT_GE(packets.size(), 5u);
  EXPECT_EQ(24, packets[0].payload()[0] & 0x1F);  // SPS and PPS in one STAP-A
  // The SEI travels as a single unit packet, whose payload is the unit itself including its type
  // byte, without any wrapping.
  EXPECT_EQ(sei, Bytes(packets[1].payload(), packets[1].payload() + packets[1].payload_size()));
  // FU-A replaces the unit's first byte by two bytes of its own. The depacketizer restores that
  // byte with the first fragment, so the joined pieces can be compared with the whole unit, 0x65
  // included.
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  Bytes idr_again;
  for (size_t i = 2; i < packets.size(); ++i) {
    EXPECT_LE(packets[i].size(), 1200u);
    EXPECT_EQ(28, packets[i].payload()[0] & 0x1F);  // FU-A
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, packets[i].payload(), packets[i].payload_size()));
    idr_again.insert(idr_again.end(), parsed.payload, parsed.payload + parsed.payload_length);
  }
  EXPECT_EQ(idr, idr_again);
  EXPECT_TRUE(packets.back().Marker());
}

// NACKs are answered from the history: the packet itself with RTX off, an
// RTX packet (own SSRC, sequence, payload type, original sequence number in
// front) with RTX on.
TEST_F(RtpRtcpTest, NackAnsweredFromHistoryInEveryRtxMode) {
  // The int casts give the list a single element type. The two plain values are enumerators while
  // the combined one is already an int, and deduction from a braced list needs them to agree.
  for (int mode : {int{kRtxOff}, int{kRtxRetransmitted}, kRtxRetransmitted | kRtxRedundantPayloads}) {
    SCOPED_TRACE(mode);
    transport_.rtp.clear();
    auto m = Create(false);
    m->SetRtxSendStatus(mode);
    m->SetRtxSendPayloadType(96, 100);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(SendVp8(m.get(), Frame(300, uint8_t(i)), int16_t(i), clock_.TimeInMilliseconds()));
    const auto sent = transport_.Parsed(map_);
    ASSERT_EQ(3u, sent.size());
    rtcp::Nack nack;
    nack.SetSenderSsrc(1);
    nack.SetMediaSsrc(m->SSRC());
    // Asks for one packet the history holds and for a number 50 past the newest, which has not
    // been sent.
    nack.SetPacketIds(std::vector<uint16_t>{sent[1].SequenceNumber(), uint16_t(sent[2].SequenceNumber() + 50)});
    clock_.AdvanceTimeMilliseconds(30);
    ASSERT_EQ(0, Feed(m.get(), nack));
    const auto all = transport_.Parsed(map_);
    ASSERT_EQ(4u, all.size());  // the unknown sequence number gives nothing
    const RtpPacketReceived& again = all[3];
    const Bytes original(sent[1].payload(), sent[1].payload() + sent[1].payload_size());
    if (mode == kRtxOff) {
      EXPECT_EQ(m->SSRC(), again.Ssrc());
      EXPECT_EQ(sent[1].SequenceNumber(), again.SequenceNumber());
      EXPECT_EQ(original, Bytes(again.payload(), again.payload() + again.payload_size()));
    } else {
      EXPECT_EQ(kRtxSsrc, again.Ssrc());
      EXPECT_EQ(96, again.PayloadType());
      EXPECT_EQ(sent[1].Timestamp(), again.Timestamp());
      // The resent payload is the sequence number of the lost packet in two bytes, high byte
      // first, followed by the payload unchanged.
      ASSERT_EQ(original.size() + 2, again.payload_size());
      EXPECT_EQ(sent[1].SequenceNumber(), (again.payload()[0] << 8) | again.payload()[1]);
      EXPECT_EQ(original, Bytes(again.payload() + 2, again.payload() + again.payload_size()));
    }
    uint32_t total = 0, media = 0, fec = 0, nack_rate = 0;
    m->BitrateSent(&total, &media, &fec, &nack_rate);
    // The nack rate counts the whole resent packet with its header, taken over one second, so it
    // equals the packet's size in bits.
    EXPECT_EQ(again.size() * 8, nack_rate);
    // Padding: old packets again only in the redundant-payload mode; plain
    // padding needs RTX.
    const size_t padded = m->TimeToSendPadding(500, PacedPacketInfo());
    if (mode == kRtxOff) {
      EXPECT_EQ(0u, padded);
    } else if (mode & kRtxRedundantPayloads) {
      const auto after = transport_.Parsed(map_);
      ASSERT_EQ(5u, after.size());
      EXPECT_EQ(kRtxSsrc, after[4].Ssrc());
      // The repeated packet is that of the last frame. It has the form of an RTX resend, so its
      // first two payload bytes name the sequence number it had on the media stream.
      EXPECT_EQ(sent[2].SequenceNumber(), (after[4].payload()[0] << 8) | after[4].payload()[1]);
    } else {
      const auto after = transport_.Parsed(map_);
      ASSERT_GE(after.size(), 5u);
      // Plain padding has no payload, not even the two bytes of an original sequence number. Check
      // in the wire tests depends on this difference.
      EXPECT_EQ(0u, after[4].payload_size());
      EXPECT_GT(after[4].padding_size(), 0u);
    }
  }
  // Nothing stored, nothing resent.
  transport_.rtp.clear();
  auto m = Create(false);
  m->SetStorePacketsStatus(false, 0);
  ASSERT_TRUE(SendVp8(m.get(), Frame(100, 1), 1, 0));
  rtcp::Nack nack;
  nack.SetMediaSsrc(m->SSRC());
  nack.SetPacketIds(std::vector<uint16_t>{transport_.Parsed(map_)[0].SequenceNumber()});
  Feed(m.get(), nack);
  // The one packet is the frame itself; the NACK added nothing.
  EXPECT_EQ(1u, transport_.rtp.size());
}

TEST_F(RtpRtcpTest, FeedbackReachesTheObservers) {
  auto m = Create(false);
  const uint32_t ssrc = m->SSRC();
  rtcp::Pli pli;
  pli.SetSenderSsrc(1);
  pli.SetMediaSsrc(ssrc);
  rtcp::Pli other_pli;
  other_pli.SetMediaSsrc(ssrc + 1);
  rtcp::Fir fir;
  fir.SetSenderSsrc(1);
  // The 7 is the request's sequence number. A sender repeats a FIR under the same number until it
  // is served, so feeding this packet twice must ask for one key frame, not two.
  fir.AddRequestTo(ssrc, 7);
  EXPECT_EQ(0, Feed(m.get(), pli));
  EXPECT_EQ(0, Feed(m.get(), other_pli));
  EXPECT_EQ(0, Feed(m.get(), fir));
  EXPECT_EQ(0, Feed(m.get(), fir));  // the same request again
  // One entry for the PLI and one for the first FIR. The PLI for another SSRC and the repeated FIR
  // leave no trace.
  EXPECT_EQ((std::vector<uint32_t>{ssrc, ssrc}), obs_.intra);

  rtcp::Remb remb;
  remb.SetSenderSsrc(1);
  // 1200000 is 150000 times 8, and 150000 is below 2^18 = 262144, so mantissa and exponent carry
  // it without rounding and the comparison can be exact.
  remb.SetBitrateBps(1200000);  // exact in the 18-bit mantissa
  remb.SetSsrcs({ssrc});
  EXPECT_EQ(0, Feed(m.get(), remb));
  EXPECT_EQ((std::vector<uint32_t>{1200000}), obs_.remb);

  // A receiver report about our last SR: 250 ms after it, 100 ms of which
  // the receiver held it.
  ASSERT_TRUE(SendVp8(m.get(), Frame(100, 1), 1, clock_.TimeInMilliseconds()));
  // Needs the frame sent just before: until media has gone out the module's report begins with a
  // receiver report, and the parse as a sender report below would fail.
  ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
  rtcp::CommonHeader header;
  ASSERT_TRUE(header.Parse(transport_.rtcp.back().first.data(), transport_.rtcp.back().first.size()));
  rtcp::SenderReport our_sr;
  ASSERT_TRUE(our_sr.Parse(header));
  clock_.AdvanceTimeMilliseconds(250);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(ssrc);
  block.SetFractionLost(12);
  block.SetJitter(33);
  // The receiver echoes the middle 32 bits of our NTP time, in units of 1/65536 s. The module
  // subtracts this and the holding time from its own clock to get the round trip.
  block.SetLastSr(CompactNtp(our_sr.ntp()));
  // 100 ms in units of 1/65536 s is 6553 after rounding down. The round trip is then 250 - 100 =
  // 150 ms, and the tolerance of 1 ms below takes up the rounding.
  block.SetDelayLastSr(100 * 65536 / 1000);
  rtcp::ReportBlock foreign;
  // Flipping the lowest bit gives an SSRC that is sure to differ from ours. This block must be
  // dropped, so one block out of two reaches each observer.
  foreign.SetMediaSsrc(ssrc ^ 1);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(77);
  rr.AddReportBlock(block);
  rr.AddReportBlock(foreign);
  EXPECT_EQ(0, Feed(m.get(), rr));
  ASSERT_EQ(1u, obs_.report_blocks.size());
  EXPECT_EQ(77u, obs_.report_blocks.front().remoteSSRC);
  EXPECT_EQ(12, obs_.report_blocks.front().fractionLost);
  EXPECT_EQ(33u, obs_.report_blocks.front().jitter);
  EXPECT_EQ(1u, obs_.bandwidth_blocks);
  ASSERT_EQ(1u, obs_.rtts.size());
  EXPECT_NEAR(150, obs_.rtts[0], 1);
  EXPECT_NEAR(150, obs_.bandwidth_rtt, 1);
  int64_t rtt = 0;
  ASSERT_EQ(0, m->RTT(77, &rtt, nullptr, nullptr, nullptr));
  EXPECT_NEAR(150, rtt, 1);

  // XR DLRR about our RRTR: 80 ms later, 30 of them held.
  m->SetRtcpXrRrtrStatus(true);
  ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
  const Bytes& compound = transport_.rtcp.back().first;
  NtpTime rrtr_ntp;
  // Steps through the packets of the compound. NextPacket belongs to the header parsed last, so
  // the parse must succeed before the loop moves on, which the ASSERT sees to.
  for (const uint8_t* p = compound.data(); p < compound.data() + compound.size(); p = header.NextPacket()) {
    ASSERT_TRUE(header.Parse(p, compound.data() + compound.size() - p));
    rtcp::ExtendedReports xr;
    if (header.type() == rtcp::ExtendedReports::kPacketType && xr.Parse(header) && xr.has_rrtr())
      rrtr_ntp = xr.rrtr().ntp();
  }
  // The time is invalid as constructed, so this fails if no extended report with a reference time
  // was found in the compound.
  ASSERT_TRUE(rrtr_ntp.Valid());
  clock_.AdvanceTimeMilliseconds(80);
  rtcp::ExtendedReports dlrr;
  dlrr.SetSenderSsrc(78);
  // 30 ms becomes 1966 units of 1/65536 s, which gives a round trip of 80 - 30 = 50 ms. The item
  // must carry our SSRC, because it answers a reference time that we sent.
  dlrr.AddDlrrItem(rtcp::ReceiveTimeInfo(ssrc, CompactNtp(rrtr_ntp), 30 * 65536 / 1000));
  EXPECT_EQ(0, Feed(m.get(), dlrr));
  ASSERT_EQ(2u, obs_.rtts.size());
  EXPECT_NEAR(50, obs_.rtts[1], 1);

  // Garbage is refused without effect.
  const uint8_t junk[] = {0x80, 200, 0xFF, 0xFF, 1, 2, 3};
  EXPECT_EQ(-1, m->IncomingRtcpPacket(junk, sizeof(junk)));
  EXPECT_EQ(2u, obs_.rtts.size());
}

// Receiver reference times from ever new SSRCs are answered for a bounded
// number of peers: the XR report stays small.
TEST_F(RtpRtcpTest, PeersNamedByTheNetworkAreBounded) {
  auto m = Create(false);
  for (uint32_t peer = 1; peer <= 1000; ++peer) {
    rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(peer);
    rtcp::Rrtr rrtr;
    // Gives the peers different, non-zero times, so that their entries can be told apart.
    rrtr.SetNtp(NtpTime(0xE0000000u + peer, 0));
    xr.SetRrtr(rrtr);
    ASSERT_EQ(0, Feed(m.get(), xr));
  }
  ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
  const Bytes& compound = transport_.rtcp.back().first;
  // A DLRR item takes 12 bytes, so 16 items with their headers make an extended report of 204
  // bytes. Answering all 1000 peers would take 12000.
  EXPECT_LT(compound.size(), 400u);
  rtcp::CommonHeader header;
  size_t items = 0;
  for (const uint8_t* p = compound.data(); p < compound.data() + compound.size(); p = header.NextPacket()) {
    ASSERT_TRUE(header.Parse(p, compound.data() + compound.size() - p));
    rtcp::ExtendedReports xr;
    if (header.type() == rtcp::ExtendedReports::kPacketType && xr.Parse(header)) {
      items = xr.dlrr().sub_blocks().size();
      // Peer 1000 came last and must still be in the list, so at the bound the module makes room
      // for a newcomer instead of turning it away.
      EXPECT_EQ(1000u, xr.dlrr().sub_blocks().back().ssrc);  // the newest peer is kept
    }
  }
  EXPECT_EQ(16u, items);
}

TEST_F(RtpRtcpTest, ReceiveOnlyModuleKeepsTheRemoteSenderReport) {
  RtpRtcp::Configuration config;
  config.receiver_only = true;
  config.clock = &clock_;
  std::unique_ptr<RtpRtcp> m(RtpRtcp::CreateRtpRtcp(config));
  m->SetRemoteSSRC(0xABC);
  // There is no time to give until a sender report from the remote SSRC has arrived.
  EXPECT_EQ(-1, m->RemoteNTP(nullptr, nullptr, nullptr, nullptr, nullptr));
  rtcp::SenderReport other, ours;
  other.SetSenderSsrc(0xDEF);
  other.SetNtp(NtpTime(5, 6));
  ours.SetSenderSsrc(0xABC);
  ours.SetNtp(NtpTime(0xE0000001u, 0x80000000u));
  ours.SetRtpTimestamp(424242);
  rtcp::CompoundPacket compound;
  // The compound keeps pointers to the two reports, so both have to live until Build. Ours goes in
  // first: a module that kept the last report of any sender would end up with the times 5 and 6.
  compound.Append(&ours);
  compound.Append(&other);
  const rtc::Buffer b = compound.Build();
  ASSERT_EQ(0, m->IncomingRtcpPacket(b.data(), b.size()));
  uint32_t secs = 0, frac = 0, rtp = 0;
  ASSERT_EQ(0, m->RemoteNTP(&secs, &frac, nullptr, nullptr, &rtp));
  EXPECT_EQ(0xE0000001u, secs);
  EXPECT_EQ(0x80000000u, frac);
  EXPECT_EQ(424242u, rtp);
  // A module made for receiving alone has no report to send and says so.
  EXPECT_EQ(-1, m->SendRTCP(kRtcpReport));
}

// Periodic compound reports: RR before media, then SR whose NTP/RTP pair
// lies on the line of the frames' time stamps, spaced 0.5 to 1.5 intervals.
TEST_F(RtpRtcpTest, PeriodicReportsAndRates) {
  auto m = Create(false);
  m->SetRtcpXrRrtrStatus(true);
  const int64_t start = clock_.TimeInMilliseconds();
  size_t frames = 0;
  while (clock_.TimeInMilliseconds() - start < 10000) {
    // Stays silent for 1.5 s and then sends a frame every 50 ms. The first reports therefore fall
    // before any media and the later ones after it.
    if (clock_.TimeInMilliseconds() - start >= 1500 && (clock_.TimeInMilliseconds() - start) % 50 == 0) {
      ASSERT_TRUE(SendVp8(m.get(), Frame(1500, uint8_t(frames)), int16_t(frames), clock_.TimeInMilliseconds()));
      ++frames;
    }
    // Runs after the frame of the same step. A report due at exactly 1500 ms then already has
    // media to describe, which the check of the first packet type below counts on.
    if (m->TimeUntilNextProcess() <= 0)
      m->Process();
    clock_.AdvanceTimeMilliseconds(5);
  }
  ASSERT_GE(transport_.rtcp.size(), 7u);
  int64_t previous = start;
  bool seen_sr = false;
  for (const auto& r : transport_.rtcp) {
    const int64_t gap = r.second - previous;
    // The loop moves in steps of 5 ms and can notice a due report that much late, so either bound
    // is widened by one step.
    EXPECT_GE(gap, 500 - 5);
    EXPECT_LE(gap, 1500 + 5);
    previous = r.second;
    rtcp::CommonHeader header;
    std::vector<uint8_t> types;
    for (const uint8_t* p = r.first.data(); p < r.first.data() + r.first.size(); p = header.NextPacket()) {
      ASSERT_TRUE(header.Parse(p, r.first.data() + r.first.size() - p));
      types.push_back(header.type());
      if (header.type() == rtcp::SenderReport::kPacketType) {
        rtcp::SenderReport sr;
        ASSERT_TRUE(sr.Parse(header));
        seen_sr = true;
        // NTP of the real-time clock line: RTP = 90 x capture ms.
        const int64_t ntp_ms = sr.ntp().ToMs();
        const int64_t local_ms = r.second;
        // The report's time stamp is carried forward to the moment of sending and isn't that of
        // the last frame. A report sent 20 ms after a frame must read 1800 ticks past it.
        EXPECT_EQ(static_cast<uint32_t>(local_ms * 90), sr.rtp_timestamp());
        // The distance between NTP and local time is the same at any moment of the run, so it can
        // be read from the clock now and compared with reports sent seconds ago.
        EXPECT_EQ(clock_.CurrentNtpInMilliseconds() - clock_.TimeInMilliseconds(), ntp_ms - local_ms);
        EXPECT_GT(sr.sender_packet_count(), 0u);
      }
      if (header.type() == rtcp::Sdes::kPacketType) {
        rtcp::Sdes sdes;
        ASSERT_TRUE(sdes.Parse(header));
        EXPECT_EQ("cname-of-test", sdes.chunks().at(0).cname);
      }
    }
    ASSERT_EQ(3u, types.size());
    EXPECT_EQ(r.second - start < 1500 ? rtcp::ReceiverReport::kPacketType : rtcp::SenderReport::kPacketType,
              types[0]);
    EXPECT_EQ(rtcp::Sdes::kPacketType, types[1]);
    EXPECT_EQ(rtcp::ExtendedReports::kPacketType, types[2]);
  }
  EXPECT_TRUE(seen_sr);
  // Rates over the last second agree with what the transport carried.
  size_t bytes = 0;
  const int64_t now = clock_.TimeInMilliseconds();
  // Mirrors the module's window of one second, open at its old end. The run ends 10000 ms after
  // the start, so the frame sent at 9000 ms is out and the 19 frames from 9050 to 9950 ms count.
  for (const SentRtp& s : transport_.rtp)
    bytes += s.time_ms > now - 1000 ? s.bytes.size() : 0;
  uint32_t total = 0, media = 0, fec = 0, nack = 0;
  m->BitrateSent(&total, &media, &fec, &nack);
  EXPECT_EQ(bytes * 8, total);
  // Without FEC and without resends the media rate is the whole rate.
  EXPECT_EQ(total, media);
  EXPECT_EQ(0u, nack);
  m->Process();
  EXPECT_GT(obs_.notifications, 100);
  // The clock has not moved since BitrateSent was asked, so the observer must have been told the
  // same total.
  EXPECT_EQ(total, obs_.last_total.bitrate_bps);
  EXPECT_EQ(0u, obs_.last_retransmit.bitrate_bps);
}

TEST_F(RtpRtcpTest, PacedSenderDecidesWhenPacketsLeave) {
  auto m = Create(false, true);
  m->SetRtxSendStatus(kRtxRetransmitted);
  m->SetRtxSendPayloadType(96, 100);
  ASSERT_TRUE(SendVp8(m.get(), Frame(2000, 4), 3, clock_.TimeInMilliseconds()));
  EXPECT_TRUE(transport_.rtp.empty());
  // 2000 bytes need two packets, which the module has announced to the pacer but not sent.
  ASSERT_EQ(2u, obs_.paced.size());
  for (const auto& p : obs_.paced) {
    EXPECT_EQ(m->SSRC(), p.ssrc);
    EXPECT_FALSE(p.retransmission);
    // Releases a packet by its ssrc and seq. This sends it without queueing it once more, so the
    // list being looped over doesn't change.
    EXPECT_TRUE(m->TimeToSendPacket(p.ssrc, p.seq, 0, false, PacedPacketInfo()));
  }
  ASSERT_EQ(2u, transport_.rtp.size());
  // A NACK goes through the pacer too, as a retransmission, and leaves as RTX.
  rtcp::Nack nack;
  nack.SetMediaSsrc(m->SSRC());
  nack.SetPacketIds(std::vector<uint16_t>{obs_.paced[0].seq});
  Feed(m.get(), nack);
  ASSERT_EQ(3u, obs_.paced.size());
  EXPECT_TRUE(obs_.paced[2].retransmission);
  EXPECT_EQ(RtpPacketSender::kHighPriority, obs_.paced[2].priority);
  // The resend waits for its release like the media did; the NACK alone puts nothing on the wire.
  EXPECT_EQ(2u, transport_.rtp.size());
  // The fourth argument marks this as the release of a resend, which is why the packet leaves on
  // the RTX SSRC and not as a copy of the first one.
  EXPECT_TRUE(m->TimeToSendPacket(m->SSRC(), obs_.paced[2].seq, 0, true, PacedPacketInfo()));
  ASSERT_EQ(3u, transport_.rtp.size());
  EXPECT_EQ(kRtxSsrc, transport_.Parsed(map_)[2].Ssrc());
}


// What the module puts on the wire, byte for byte, over a scripted run of
// every send path: VP8 (with partitions), H.264 (single units and FU-A),
// opus, NACKs answered plain and as RTX (also for packets fallen out of the
// history, and across the sequence number wrap), redundant payloads and
// plain padding, the paced paths with and without a history, and sender
// reports with and without extended reports. The start sequence numbers are
// random, so each stream's numbers (and the original numbers RTX carries)
// are taken relative to its first packet; everything else is compared as it
// stands against a digest recorded from the module before its send history
// became a ring.
class WireDigest {
 public:
  // Mixes in the length first, as two bytes, so the digest depends on where packets end as well as
  // on their bytes. Without it "ab" then "c" would give the same hash as "a" then "bc".
  void Add(const uint8_t* p, size_t n) {
    Mix(static_cast<uint8_t>(n >> 8));
    Mix(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i)
      Mix(p[i]);
    ++count;
    bytes += n;
  }
  // This start value, the multiplier and the order of steps in Mix all enter the recorded hashes.
  // A change to any of them makes the records useless.
  uint64_t hash = 1469598103934665603ull;
  size_t count = 0, bytes = 0;

 private:
  void Mix(uint8_t b) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
};

// One expected result per script. The order of the fields is that of the rows in the included
// table and of the row Check prints, so the three have to change together.
struct WireRecord {
  const char* name;
  size_t rtp_count, rtp_bytes;
  uint64_t rtp_hash;
  size_t rtcp_count;
  uint64_t rtcp_hash;
};

class RtpRtcpWireTest : public RtpRtcpTest {
 protected:
  // Fixed because the SSRC is part of the hashed bytes and would otherwise differ from run to run.
  static constexpr uint32_t kMediaSsrc = 0x0A0B0C0D;

  // The transport's packets with the sequence numbers made relative.
  void Check(const WireRecord& want) {
    SCOPED_TRACE(want.name);
    WireDigest rtp, rtcp;
    // Flags are needed beside the bases because 0 is a valid first sequence number and can't mark
    // a base as unset.
    bool have_media = false, have_rtx = false;
    uint16_t media_base = 0, rtx_base = 0;
    for (const SentRtp& s : transport_.rtp) {
      Bytes b = s.bytes;
      RtpPacketReceived p(&map_);
      ASSERT_TRUE(p.Parse(b.data(), b.size()));
      uint16_t seq = p.SequenceNumber();
      if (p.Ssrc() == kRtxSsrc) {
        if (!have_rtx) {
          have_rtx = true;
          rtx_base = seq;
        }
        seq = static_cast<uint16_t>(seq - rtx_base);
        // Tells an RTX packet that carries media from plain padding, which has no payload and so
        // no number to rewrite.
        if (p.payload_size() >= 2) {
          uint8_t* osn = b.data() + p.headers_size();
          // The number of the lost packet belongs to the media stream and is taken relative to
          // that stream's base. With a base of 65530 a lost packet 2 becomes 8, the cast doing the
          // wrap. A media packet must come before the first RTX packet in the list, or the base is
          // still 0.
          const uint16_t original = static_cast<uint16_t>(((osn[0] << 8) | osn[1]) - media_base);
          osn[0] = static_cast<uint8_t>(original >> 8);
          osn[1] = static_cast<uint8_t>(original);
        }
      } else {
        if (!have_media) {
          have_media = true;
          media_base = seq;
        }
        seq = static_cast<uint16_t>(seq - media_base);
      }
      // Bytes 2 and 3 of the RTP header hold the sequence number. The change is made in the local
      // copy, so transport_.rtp keeps the packets as they were sent.
      b[2] = static_cast<uint8_t>(seq >> 8);
      b[3] = static_cast<uint8_t>(seq);
      rtp.Add(b.data(), b.size());
    }
    for (const auto& r : transport_.rtcp)
      rtcp.Add(r.first.data(), r.first.size());
    EXPECT_EQ(want.rtp_count, rtp.count);
    EXPECT_EQ(want.rtp_bytes, rtp.bytes);
    EXPECT_EQ(want.rtp_hash, rtp.hash);
    EXPECT_EQ(want.rtcp_count, rtcp.count);
    EXPECT_EQ(want.rtcp_hash, rtcp.hash);
    // On a mismatch, prints what this run produced in the form of a table row, so the differing
    // counts and hashes can be read side by side.
    if (want.rtp_count != rtp.count || want.rtp_bytes != rtp.bytes || want.rtp_hash != rtp.hash ||
        want.rtcp_count != rtcp.count || want.rtcp_hash != rtcp.hash)
      printf("now: {\"%s\", %zu, %zu, 0x%016llxull, %zu, 0x%016llxull},\n", want.name, rtp.count, rtp.bytes,
           static_cast<unsigned long long>(rtp.hash), rtcp.count, static_cast<unsigned long long>(rtcp.hash));
  }

  void Nack(RtpRtcp* m, const std::vector<uint16_t>& seqs) {
    rtcp::Nack nack;
    nack.SetSenderSsrc(0x77);
    nack.SetMediaSsrc(m->SSRC());
    nack.SetPacketIds(seqs);
    Feed(m, nack);
  }

  // A receiver report answering the module's last sender report, a second
  // later: the module learns a round trip.
  void AnswerLastReport(RtpRtcp* m) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_FALSE(transport_.rtcp.empty());
    const Bytes& last = transport_.rtcp.back().first;
    rtcp::CommonHeader header;
    for (const uint8_t* p = last.data(); p < last.data() + last.size(); p = header.NextPacket()) {
      ASSERT_TRUE(header.Parse(p, last.data() + last.size() - p));
      if (header.type() != rtcp::SenderReport::kPacketType)
        continue;
      rtcp::SenderReport sr;
      ASSERT_TRUE(sr.Parse(header));
      rtcp::ReportBlock block;
      block.SetMediaSsrc(m->SSRC());
      block.SetLastSr(CompactNtp(sr.ntp()));
      // 0xF000 units of 1/65536 s are 937.5 ms. Of the second that passes below this leaves 62.5
      // ms, to which any time already gone by since the report is added.
      block.SetDelayLastSr(0x10000 - 0x1000);
      rtcp::ReceiverReport rr;
      rr.SetSenderSsrc(0x77);
      rr.AddReportBlock(block);
      // Must come before the report is fed in. Otherwise the claimed holding time would be longer
      // than the time that has passed since our sender report.
      clock_.AdvanceTimeMilliseconds(1000);
      Feed(m, rr);
      return;
    }
    ADD_FAILURE() << "no sender report";
  }

  // Builds an Annex B frame of SPS, PPS and an IDR slice with idr_size bytes after its type byte.
  // The fill is (seed + 13i) % 251 + 1, which lies between 1 and 251, so the slice holds no zero
  // byte.
  static Bytes H264Frame(size_t idr_size, uint8_t seed) {
    Bytes frame;
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE8};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    for (const Bytes* unit : {&sps, &pps}) {
      frame.insert(frame.end(), {0, 0, 0, 1});
      frame.insert(frame.end(), unit->begin(), unit->end());
    }
    // A three-byte start code, where the units above have four bytes, so the search for units
    // meets both forms.
    frame.insert(frame.end(), {0, 0, 1, 0x65});
    for (size_t i = 0; i < idr_size; ++i)
      frame.push_back(static_cast<uint8_t>(((seed + i * 13) % 251) + 1));  // never a start code
    return frame;
  }
};

// Recorded once from the module as it stood; see the class comment.
const WireRecord kWire[] = {
#include "rtp_rtcp_wire_records.inc"
};

// Compares names by content. A name that isn't in the table gives an all-zero record, so Check
// fails and prints the values found. That record is static because a reference to it is returned.
const WireRecord& Want(const char* name) {
  for (const WireRecord& r : kWire)
    if (std::string(r.name) == name)
      return r;
  static const WireRecord none = {"missing", 0, 0, 0, 0, 0};
  return none;
}

TEST_F(RtpRtcpWireTest, VideoSendPathsStayByteForByte) {
  auto m = Create(false);
  m->SetSSRC(kMediaSsrc);
  m->SetRtcpXrRrtrStatus(true);
  m->SetStorePacketsStatus(true, 64);
  m->SetRtxSendStatus(kRtxRetransmitted | kRtxRedundantPayloads);
  m->SetRtxSendPayloadType(96, 100);
  m->SetRtxSendPayloadType(97, 107);
  std::vector<uint16_t> sent;
  // Looks up the sequence number of the k-th packet on the wire, since the real numbers start at
  // random. It parses the whole list on each call.
  auto seq_of = [&](size_t k) { return transport_.Parsed(map_).at(k).SequenceNumber(); };
  for (int i = 0; i < 40; ++i) {
    // Sizes jump about between 100 and 6099 bytes: 100, 497, 894 and so on, until at i = 16 the
    // product 6352 passes 6000 and the size drops to 452.
    const size_t size = 100 + static_cast<size_t>(i) * 397 % 6000;
    RTPFragmentationHeader frag;
    const RTPFragmentationHeader* use = nullptr;
    // Frames 3, 8, 13 and so on go out in three partitions. For i = 3 the size is 1291, the parts
    // begin at 0, 322 and 967, and the last one has 324 bytes left to it.
    if (i % 5 == 3) {
      AllocateFragmentationHeader(&frag, 3);
      frag.fragmentationOffset[0] = 0;
      frag.fragmentationLength[0] = size / 4;
      frag.fragmentationOffset[1] = size / 4;
      frag.fragmentationLength[1] = size / 2;
      frag.fragmentationOffset[2] = size / 4 + size / 2;
      frag.fragmentationLength[2] = size;  // past the end: cut
      use = &frag;
    }
    // Capture lies 0, 1 or 2 ms before sending, which makes the transmission offset 0, 90 or 180
    // ticks. The flag in the last argument makes every tenth frame a key frame.
    ASSERT_TRUE(SendVp8(m.get(), Frame(size, uint8_t(i)), int16_t(0x7FF0 + i), clock_.TimeInMilliseconds() - i % 3,
                        use, i % 10 == 0));
    clock_.AdvanceTimeMilliseconds(33);
    if (i == 10 || i == 30) {
      ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
    }
    if (i == 12)
      AnswerLastReport(m.get());
  }
  // H.264 on its own payload type, its RTX on another.
  for (int i = 0; i < 6; ++i) {
    const Bytes f = H264Frame(i % 2 ? 300 : 3000, uint8_t(i));
    RTPVideoHeader h = {};
    h.codec = kRtpVideoH264;
    ASSERT_TRUE(m->SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 107,
                                    static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90),
                                    clock_.TimeInMilliseconds(), f.data(), f.size(), nullptr, &h));
    clock_.AdvanceTimeMilliseconds(40);
  }
  // Taken before the first NACK. Resends and padding are appended behind it, so positions below n
  // go on naming the media packets sent so far.
  const size_t n = transport_.rtp.size();
  // Newest, oldest still held, fallen out, unknown, and one twice (the
  // second within a round trip of the first).
  Nack(m.get(), {seq_of(n - 1), seq_of(n - 64), seq_of(n - 65), seq_of(0), uint16_t(seq_of(n - 1) + 100)});
  // The round trip learnt above is about 128 ms: two frames of 33 ms and one second, less the
  // 937.5 ms held. The repeat for n - 1 comes 5 ms later, well inside it, and the next one after
  // 2000 ms, well outside.
  clock_.AdvanceTimeMilliseconds(5);
  Nack(m.get(), {seq_of(n - 2), seq_of(n - 1)});
  clock_.AdvanceTimeMilliseconds(2000);
  Nack(m.get(), {seq_of(n - 1), seq_of(n - 30)});
  // From less than any packet to more than several, in the mode that may repeat old packets. The
  // loop after the next line asks again with plain padding as the only choice.
  for (size_t bytes : {1u, 200u, 900u, 1300u, 5000u})
    m->TimeToSendPadding(bytes, PacedPacketInfo());
  m->SetRtxSendStatus(kRtxRetransmitted);
  for (size_t bytes : {1u, 200u, 5000u})
    m->TimeToSendPadding(bytes, PacedPacketInfo());
  m->SetRtxSendStatus(kRtxOff);
  Nack(m.get(), {seq_of(n - 3)});
  ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
  // A smaller history drops the oldest.
  m->SetStorePacketsStatus(true, 8);
  // With room for eight, n - 8 is the oldest media packet that can still be held and n - 9 the
  // first that can't.
  Nack(m.get(), {seq_of(n - 8), seq_of(n - 9)});
  Check(Want("video"));
}

TEST_F(RtpRtcpWireTest, SequenceNumberWrapKeepsTheHistory) {
  auto m = Create(false);
  m->SetSSRC(kMediaSsrc);
  // 300 entries reach back from packet 150 to packet 65387, so the history lies on both sides of
  // the wrap when the NACKs arrive.
  m->SetStorePacketsStatus(true, 300);
  m->SetRtxSendStatus(kRtxRetransmitted);
  m->SetRtxSendPayloadType(96, 100);
  // Up to a packet 150 past the wrap, so the NACKs below ask across it.
  const Bytes f = Frame(40, 9);
  auto last_seq = [&] { return static_cast<uint16_t>((transport_.rtp.back().bytes[2] << 8) | transport_.rtp.back().bytes[3]); };
  for (int i = 0;; ++i) {
    // The same picture at the same time with the same transport-wide
    // number: the run's length (random) leaves no trace in the packets.
    obs_.next_transport_seq = 1000;
    ASSERT_TRUE(SendVp8(m.get(), f, 77, clock_.TimeInMilliseconds()));
    // The start is random, so 150 may come up within the first few frames. Waiting for more than
    // 1000 frames makes sure that the history is full by then; if 150 came too early, the loop
    // goes once more round all 65536 numbers.
    if (i > 1000 && last_seq() == 150)
      break;
    // Keeps the list short during the long run. The stop condition looks at the last packet alone,
    // so the older ones can go.
    if (transport_.rtp.size() > 1000)
      transport_.rtp.erase(transport_.rtp.begin(), transport_.rtp.end() - 100);
  }
  std::vector<uint16_t> nacks;
  // The last number is 150, so going back 150 gives 0 and 151 gives 65535, the two sides of the
  // wrap. 299 back is the oldest packet held, and 300, 301 and 1000 back are gone.
  for (int back : {0, 1, 99, 100, 150, 151, 152, 250, 299, 300, 301, 1000})
    nacks.push_back(static_cast<uint16_t>(last_seq() - back));
  clock_.AdvanceTimeMilliseconds(10);
  Nack(m.get(), nacks);
  // Keep the digest to the tail: the 65 000 frames before are all alike.
  transport_.rtp.erase(transport_.rtp.begin(), transport_.rtp.end() - 20);
  // Twelve numbers were asked for, so of the twenty packets kept at least eight are media. They
  // come first, and Check has its media base before it meets an RTX packet.
  Check(Want("wrap"));
}

TEST_F(RtpRtcpWireTest, PacedAndAudioPathsStayByteForByte) {
  {
    auto m = Create(false, true);
    m->SetSSRC(kMediaSsrc);
    m->SetStorePacketsStatus(true, 32);
    m->SetRtxSendStatus(kRtxRetransmitted);
    m->SetRtxSendPayloadType(96, 100);
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(SendVp8(m.get(), Frame(500 + i * 300, uint8_t(i)), int16_t(i), clock_.TimeInMilliseconds()));
      clock_.AdvanceTimeMilliseconds(20);
    }
    // Leave out of order, one asked for twice, one not ours.
    std::vector<uint16_t> order;
    // Copied out because obs_.paced is cleared before the NACK, while the numbers are needed to
    // the end of the scope.
    for (const auto& p : obs_.paced)
      order.push_back(p.seq);
    // The fourth packet now leaves first and becomes the base in Check. The three before it, sent
    // after it, are hashed as 65535, 65534 and 65533.
    std::reverse(order.begin(), order.begin() + 4);
    for (uint16_t seq : order) {
      m->TimeToSendPacket(kMediaSsrc, seq, 0, false, PacedPacketInfo());
      clock_.AdvanceTimeMilliseconds(1);
    }
    m->TimeToSendPacket(kMediaSsrc, order[5], 0, false, PacedPacketInfo());
    m->TimeToSendPacket(kMediaSsrc + 1, order[6], 0, false, PacedPacketInfo());
    // Emptied so that the loop below releases just the resends that the NACK queues.
    obs_.paced.clear();
    Nack(m.get(), {order[0], order[7], order.back()});
    for (const auto& p : obs_.paced)
      m->TimeToSendPacket(kMediaSsrc, p.seq, 0, true, PacedPacketInfo());
    // A number seven past the newest, which has not been sent, released as if it were a resend.
    m->TimeToSendPacket(kMediaSsrc, uint16_t(order.back() + 7), 0, true, PacedPacketInfo());
    ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
    obs_.paced.clear();
    Check(Want("paced"));
    // The next scope shares the transport, the clock and the transport-wide counter. The
    // transport's lists are emptied, but time and counter run on and show in the packets, so the
    // scopes have to stay in this order for the digests to hold.
    transport_.rtp.clear();
    transport_.rtcp.clear();
  }
  {
    // Paced without a history: the packets wait for the pacer anyway.
    auto m = Create(false, true);
    m->SetSSRC(kMediaSsrc);
    m->SetStorePacketsStatus(false, 0);
    ASSERT_TRUE(SendVp8(m.get(), Frame(2500, 3), 5, clock_.TimeInMilliseconds()));
    std::vector<uint16_t> order;
    for (const auto& p : obs_.paced)
      order.push_back(p.seq);
    // Releases the packets last to first, which shows that they are found by number and don't have
    // to leave in the order they were queued.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      m->TimeToSendPacket(kMediaSsrc, *it, 0, false, PacedPacketInfo());
    // Asks for a packet that has already left. Its outcome isn't looked at here but shows in the
    // packet count of the record.
    m->TimeToSendPacket(kMediaSsrc, order[0], 0, false, PacedPacketInfo());
    obs_.paced.clear();
    Check(Want("paced_unstored"));
    transport_.rtp.clear();
    transport_.rtcp.clear();
  }
  {
    auto m = Create(true);
    m->SetSSRC(kMediaSsrc);
    for (int i = 0; i < 20; ++i) {
      // Levels run from 0 to 57 in steps of 3, so a level left over from the frame before would
      // change the digest.
      m->SetAudioLevel(static_cast<uint8_t>(i * 3));
      const Bytes f = Frame(60 + i * 7, uint8_t(i));
      ASSERT_TRUE(m->SendOutgoingData(i % 4 ? kAudioFrameSpeech : kAudioFrameCN, 111, uint32_t(i * 960),
                                      clock_.TimeInMilliseconds(), f.data(), f.size(), nullptr, nullptr));
      clock_.AdvanceTimeMilliseconds(20);
    }
    // Asks for the newest opus packet. Create gives audio a history but no RTX SSRC, so this
    // covers the resend without RTX on the audio path.
    Nack(m.get(), {transport_.Parsed(map_).back().SequenceNumber()});
    ASSERT_EQ(0, m->SendRTCP(kRtcpReport));
  }
  // Runs after the module's scope has ended, so a packet sent while the module is being destroyed
  // would be counted too.
  Check(Want("audio"));
}

}  // namespace
}  // namespace webrtc
