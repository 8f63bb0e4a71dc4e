/*
 * Feeds hand-made packets to a VCMFrameBuffer and a VCMDecodingState and checks the bytes, sizes,
 * return codes and continuity answers that come back. The frame tests push packets through Insert
 * and mostly compare what Bytes copies out, so packet order and start codes both show in the
 * result. The decoding-state tests use TestFrame, a frame built from one packet, and ask a state
 * whose answers depend on the calls made before, so their statements cannot be reordered freely.
 * Each frame is Reset before its first packet.
 */
#include "videojitter/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "videojitter/decoding_state.h"
#include "videojitter/tests/log_capture.h"
#include "videojitter/tests/packet_builder.h"

namespace {

using webrtc::kFrameDelta;
using webrtc::kFrameEmpty;
using webrtc::kFrameKey;
using webrtc::kFrameLongTerm;

const webrtc::FrameData kFrameData{0, 0.0f};

// Time and error mode are fixed, so a result depends only on the packet and on what the frame
// already holds.
webrtc::VCMFrameBufferEnum Insert(webrtc::VCMFrameBuffer* frame, const webrtc::VCMPacket& packet) {
  return frame->InsertPacket(packet, 1000, webrtc::kNoErrors, kFrameData);
}

// Copies Length() bytes, the data written so far, and not BufferSize(), which also counts the
// spare room behind it.
std::vector<uint8_t> Bytes(const webrtc::VCMFrameBuffer& frame) {
  return std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + frame.Length());
}

// Inserts the same three packets in several orders and expects identical bytes each time. With
// 65534 as the first number the packets are 65534, 65535 and 0, so plain numeric sorting would put
// the last one first.
TEST(FrameBufferTest, PacketOrderAndWrapInsideAFrame) {
  struct Case {
    const char* name;
    uint16_t first_seq;
    std::vector<int> order;  // indices 0..2 into the frame's packets
  };
  const Case cases[] = {
      {"in order", 100, {0, 1, 2}},
      {"reverse", 100, {2, 1, 0}},
      {"middle last", 100, {0, 2, 1}},
      {"wrap in order", 65534, {0, 1, 2}},
      {"wrap reverse", 65535, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBuilder b;
    std::vector<webrtc::VCMPacket> packets;
    // An FU-A style NAL unit over three packets: only the first starts it.
    packets.push_back(b.Make(c.first_seq, 9000, {0x65, 1, 1}, true, false, kFrameKey));
    packets.push_back(b.Make(static_cast<uint16_t>(c.first_seq + 1), 9000, {2, 2}, false, false, kFrameKey));
    packets.push_back(b.Make(static_cast<uint16_t>(c.first_seq + 2), 9000, {3}, false, true, kFrameKey));
    webrtc::VCMFrameBuffer frame;
    frame.Reset();
    for (size_t i = 0; i < c.order.size(); ++i) {
      const auto result = Insert(&frame, packets[c.order[i]]);
      // Only the insertion that fills the last hole may report a complete session; the ones before
      // it leave a packet missing.
      EXPECT_EQ(i + 1 == c.order.size() ? webrtc::kCompleteSession : webrtc::kIncomplete, result);
    }
    EXPECT_EQ(webrtc::kStateComplete, frame.GetState());
    // One start code for three packets, as only the first begins a NAL unit: 4 + 3 + 2 + 1 = 10
    // bytes.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x65, 1, 1, 2, 2, 3}), Bytes(frame));
    EXPECT_EQ(c.first_seq, frame.GetLowSeqNum());
    // The cast is needed because the sum is an int: 65534 + 2 gives 65536, while the frame reports
    // 0.
    EXPECT_EQ(static_cast<uint16_t>(c.first_seq + 2), frame.GetHighSeqNum());
    // A duplicate writes nothing.
    EXPECT_EQ(webrtc::kDuplicatePacket, Insert(&frame, packets[1]));
    EXPECT_EQ(10u, frame.Length());
  }
}

// The type follows the packet inserted last, so a delta packet after a key packet turns the frame
// into a delta frame. SetFrameType then overrides that, and PrepareForDecode carries the override
// into _frameType.
TEST(FrameBufferTest, LastInsertedMediaPacketDecidesTheType) {
  PacketBuilder b;
  webrtc::VCMFrameBuffer frame;
  frame.Reset();
  Insert(&frame, b.Make(1, 0, {0x65, 1}, true, false, kFrameKey));
  Insert(&frame, b.Make(2, 0, {0x41, 1}, true, true, kFrameDelta));
  EXPECT_EQ(kFrameDelta, frame.GetFrameType());
  frame.SetFrameType(kFrameLongTerm);
  frame.PrepareForDecode(true);
  EXPECT_EQ(kFrameLongTerm, frame._frameType);
  EXPECT_TRUE(frame._completeFrame);
  EXPECT_FALSE(frame.MissingFrame());
}

TEST(FrameBufferTest, StapAWritesEachUnitBehindAStartCode) {
  PacketBuilder b;
  const std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x1e};
  const std::vector<uint8_t> pps = {0x68, 0xce, 0x38};
  webrtc::VCMFrameBuffer frame;
  frame.Reset();
  Insert(&frame, b.Make(10, 0, PacketBuilder::StapA({sps, pps}), true, false, kFrameKey, true));
  EXPECT_EQ(webrtc::kCompleteSession, Insert(&frame, b.Make(11, 0, {0x65, 7}, true, true, kFrameKey)));
  const std::vector<uint8_t> want = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38,
                                     0, 0, 0, 1, 0x65, 7};
  EXPECT_EQ(want, Bytes(frame));
  // sizeBytes is the room the packet takes in the frame data, start codes included: (4 + 4) for
  // the SPS and (4 + 3) for the PPS.
  EXPECT_EQ(15u, frame.session().packets().front().sizeBytes);
}

// An aggregation packet of many small units writes 2 bytes more per unit than
// it carries; the buffer must hold them all, near its end too.
TEST(FrameBufferTest, ManyUnitStapANearTheBufferEnd) {
  for (size_t units : {8u, 20u, 200u}) {
    // The fills end close below 30000, the step in which the buffer grows. With 200 units after
    // 29000 bytes the frame reaches 4 + 29000 + 1000 = 30004, so a size check that counted only
    // the carried bytes would pass that boundary unnoticed.
    for (size_t fill : {29000u, 29960u, 29980u}) {
      SCOPED_TRACE(testing::Message() << units << " units after " << fill << " bytes");
      PacketBuilder b;
      webrtc::VCMFrameBuffer frame;
      frame.Reset();
      std::vector<uint8_t> big(fill, 0x11);
      // The first byte must look like a NAL header; 0x41 is a non-IDR slice.
      big[0] = 0x41;
      Insert(&frame, b.Make(1, 0, big, true, false, kFrameDelta));
      const size_t size_before = frame.BufferSize();
      std::vector<std::vector<uint8_t>> nalus(units, std::vector<uint8_t>{0x06});
      EXPECT_EQ(webrtc::kCompleteSession,
                Insert(&frame, b.Make(2, 0, PacketBuilder::StapA(nalus), true, true, kFrameDelta, true)));
      // Each one-byte unit becomes 5 bytes, its start code and itself; the leading 4 belong to the
      // big packet.
      EXPECT_EQ(4 + fill + units * 5, frame.Length());
      // At least 8 bytes must stay free behind the data, so a buffer that is exactly full fails
      // here.
      EXPECT_LE(frame.Length() + 8, frame.BufferSize());
      EXPECT_GE(frame.BufferSize(), size_before);
      // The last unit is compared byte by byte, since a correct length alone would not show that
      // the end was written.
      const std::vector<uint8_t> tail(frame.Buffer() + frame.Length() - 5, frame.Buffer() + frame.Length());
      EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x06}), tail);
    }
  }
}

// Packets keep raw pointers into the frame's buffer, so a reallocation must rebase them all. Sixty
// packets of 1204 bytes need 72240 bytes, which forces growth beyond two steps of 30000.
TEST(FrameBufferTest, GrowthMovesPacketPointersIntoTheNewBuffer) {
  PacketBuilder b;
  webrtc::VCMFrameBuffer frame;
  frame.Reset();
  // Inserted out of order, so later packets are moved in the buffer too.
  for (int i = 59; i >= 0; --i) {
    // Filling each payload with its own index lets the walk below tell which packet's bytes a
    // pointer reaches.
    std::vector<uint8_t> payload(1200, static_cast<uint8_t>(i));
    Insert(&frame, b.Make(static_cast<uint16_t>(i), 0, payload, true, i == 59, kFrameDelta));
  }
  EXPECT_GE(frame.BufferSize(), 60u * 1204);
  EXPECT_EQ(0u, frame.BufferSize() % 30000);
  size_t offset = 0;
  int i = 0;
  // The packets must lie back to back: each one starts where the previous ended, and byte 4, the
  // first after the start code, holds its index.
  for (const auto& packet : frame.session().packets()) {
    EXPECT_EQ(frame.Buffer() + offset, packet.dataPtr);
    EXPECT_EQ(static_cast<uint8_t>(i), packet.dataPtr[4]);
    offset += packet.sizeBytes;
    ++i;
  }
  EXPECT_EQ(frame.Length(), offset);
  EXPECT_EQ(webrtc::kStateComplete, frame.GetState());
}

// Checks both limits, on packet count and on bytes. The log capture spans both halves, and each
// message must appear exactly once.
TEST(FrameBufferTest, PacketAndSizeLimits) {
  LogCapture log;
  PacketBuilder b;
  webrtc::VCMFrameBuffer frame;
  frame.Reset();
  for (int i = 0; i < webrtc::kMaxPacketsInSession; ++i)
    ASSERT_EQ(webrtc::kIncomplete, Insert(&frame, b.Make(static_cast<uint16_t>(i), 0, {0x41}, true, false, kFrameDelta)));
  EXPECT_EQ(webrtc::kSizeError, Insert(&frame, b.Make(5000, 0, {0x41}, true, true, kFrameDelta)));
  EXPECT_EQ(1, log.Count("Max number of packets per frame has been reached."));

  webrtc::VCMFrameBuffer huge;
  huge.Reset();
  const std::vector<uint8_t> payload(1000000, 0x41);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(webrtc::kIncomplete, Insert(&huge, b.Make(static_cast<uint16_t>(i), 0, payload, true, false, kFrameDelta)));
  // Three packets take 3 * 1000004 = 3000012 bytes; a fourth would bring the frame to 4000016 and
  // is refused, leaving the length as it was.
  EXPECT_EQ(webrtc::kSizeError, Insert(&huge, b.Make(3, 0, payload, true, true, kFrameDelta)));
  EXPECT_EQ(1, log.Count("Failed to insert packet due to frame being too big."));
  EXPECT_EQ(3000012u, huge.Length());
}

// Sequence number 3 is absent, so the data of packet 4 cannot be joined to its unit and is
// removed. The first fragment of the broken unit stays, and MissingFrame reports the loss.
TEST(FrameBufferTest, PrepareForDecodeCutsABrokenNalUnit) {
  PacketBuilder b;
  webrtc::VCMFrameBuffer frame;
  frame.Reset();
  // Unit A complete in one packet; unit B over three packets, its middle lost.
  Insert(&frame, b.Make(1, 0, {0x41, 0xAA}, true, true, kFrameDelta));
  Insert(&frame, b.Make(2, 0, {0x41, 0xB1}, true, false, kFrameDelta));
  Insert(&frame, b.Make(4, 0, {0xB3}, false, true, kFrameDelta));
  frame.PrepareForDecode(false);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0xAA, 0, 0, 0, 1, 0x41, 0xB1}), Bytes(frame));
  EXPECT_TRUE(frame.MissingFrame());
}

// Frames for the decoding state, each from one packet.
struct TestFrame {
  TestFrame(uint16_t seq, uint32_t ts, webrtc::FrameType type, int pps, bool empty = false) {
    frame.Reset();
    frame.InsertPacket(b.Make(seq, ts, empty ? std::vector<uint8_t>{} : std::vector<uint8_t>{0x41}, true, true,
                              empty ? kFrameEmpty : (type == kFrameLongTerm ? kFrameDelta : type)),
                       0, webrtc::kNoErrors, kFrameData);
    // The long-term type is set after the insertion, because inserting a packet sets the frame's
    // type from that packet.
    if (type == kFrameLongTerm)
      frame.SetFrameType(kFrameLongTerm);
    frame.pps_id = pps;
  }
  PacketBuilder b;
  webrtc::VCMFrameBuffer frame;
};

// Follows the PPS id that a state records as its long-term tag. ContinuousFrame itself stores the
// tag when it is given a key frame, so even a query changes later answers.
TEST(DecodingStateTest, ContinuityWithLongTermRecovery) {
  webrtc::VCMDecodingState state;
  TestFrame key(100, 0, kFrameKey, 2);
  TestFrame ltr_same(150, 9000, kFrameLongTerm, 2);
  TestFrame ltr_other(150, 9000, kFrameLongTerm, 3);
  TestFrame delta_gap(150, 9000, kFrameDelta, 2);
  TestFrame delta_next(101, 3000, kFrameDelta, 2);
  TestFrame ltr_other_next(101, 3000, kFrameLongTerm, 3);

  // Initial state: only key frames, and long-term frames of a recorded tag.
  EXPECT_FALSE(state.ContinuousFrame(&ltr_same.frame));
  EXPECT_FALSE(state.ContinuousFrame(&delta_next.frame));
  // A copy records a key frame's tag for itself only.
  webrtc::VCMDecodingState copy;
  copy.CopyFrom(state);
  EXPECT_TRUE(copy.ContinuousFrame(&key.frame));
  EXPECT_EQ(2, copy.ltr_pps_id());
  EXPECT_EQ(-1, state.ltr_pps_id());
  // Now the state records tag 2 itself, which is why ltr_same, refused above, is accepted on the
  // next line.
  EXPECT_TRUE(state.ContinuousFrame(&key.frame));
  EXPECT_TRUE(state.ContinuousFrame(&ltr_same.frame));  // still initial
  EXPECT_FALSE(state.ContinuousFrame(&ltr_other.frame));

  state.SetState(&key.frame);
  EXPECT_EQ(100, state.sequence_num());
  EXPECT_TRUE(state.ContinuousFrame(&delta_next.frame));
  // A long-term frame that directly follows 100 needs no matching tag; the tag matters only across
  // a gap.
  EXPECT_TRUE(state.ContinuousFrame(&ltr_other_next.frame));
  EXPECT_FALSE(state.ContinuousFrame(&delta_gap.frame));
  EXPECT_FALSE(state.ContinuousFrame(&ltr_other.frame));
  // Frame 150 leaves 101 to 149 missing, yet passes because its tag 2 equals the recorded one.
  EXPECT_TRUE(state.ContinuousFrame(&ltr_same.frame));
  // SetState keeps the tag; Reset clears it.
  state.SetState(&delta_next.frame);
  EXPECT_EQ(2, state.ltr_pps_id());
  state.Reset();
  EXPECT_FALSE(state.ContinuousFrame(&ltr_same.frame));
}

TEST(DecodingStateTest, OldFramesAndEmptyFrames) {
  webrtc::VCMDecodingState state;
  TestFrame key(100, 3000, kFrameKey, 0);
  TestFrame same_ts(90, 3000, kFrameDelta, 0);
  TestFrame wrapped_newer(101, 10, kFrameDelta, 0);
  EXPECT_FALSE(state.IsOldFrame(&same_ts.frame));
  state.SetState(&key.frame);
  // An equal timestamp already counts as old, so the frame just decoded cannot be taken again.
  EXPECT_TRUE(state.IsOldFrame(&same_ts.frame));
  // Timestamps wrap at 2^32: 4294967000 lies 296 ticks before the wrap and thus 3296 ticks before
  // 3000, although it is the larger number.
  TestFrame older(99, 4294967000u, kFrameDelta, 0);
  EXPECT_TRUE(state.IsOldFrame(&older.frame));

  struct Case {
    uint16_t seq;
    bool accepted;
  };
  // From sequence number 100, an empty frame at 101 moves both number and timestamp on, while 103
  // leaves a gap and must change neither.
  for (const Case& c : {Case{101, true}, Case{103, false}}) {
    webrtc::VCMDecodingState s;
    s.CopyFrom(state);
    TestFrame empty(c.seq, 6000, kFrameDelta, 0, true);
    EXPECT_EQ(webrtc::kStateEmpty, empty.frame.GetState());
    EXPECT_EQ(c.accepted, s.UpdateEmptyFrame(&empty.frame));
    EXPECT_EQ(c.accepted ? c.seq : 100, s.sequence_num());
    EXPECT_EQ(c.accepted ? 6000u : 3000u, s.time_stamp());
  }
  // An old packet of the last decoded frame moves its sequence number on.
  PacketBuilder b;
  webrtc::VCMPacket late = b.Make(105, 3000, {1}, false, false, kFrameDelta);
  state.UpdateOldPacket(&late);
  EXPECT_EQ(105, state.sequence_num());
}

}  // namespace
