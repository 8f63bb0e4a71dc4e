/*
 * Feeds hand-made packets into a VCMJitterBuffer and checks the insert results, the frame
 * counters, the NACK list and the frames that come out. Most tests go through the fixture: Frame
 * builds a one-packet frame and passes it to Insert, and Decode peeks at the next complete frame,
 * extracts it and releases it, in that order. Time stands still on the simulated clock unless a
 * test advances it, so outcomes depend on sequence numbers and timestamps. Tests with slice
 * headers use LongTermTest, which adds parameter sets and checks the frame type the buffer
 * assigns. The pool and thread tests build their own buffers.
 */
#include "videojitter/jitter_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "system_wrappers/include/clock.h"
#include "videojitter/tests/h264_test_stream.h"
#include "videojitter/tests/log_capture.h"
#include "videojitter/tests/packet_builder.h"
#include "videojitter/timing.h"

namespace {

using namespace h264test;
using webrtc::kFrameDelta;
using webrtc::kFrameEmpty;
using webrtc::kFrameKey;
using webrtc::kFrameLongTerm;

class JitterBufferTest : public ::testing::Test {
 protected:
  explicit JitterBufferTest(webrtc::Clock* clock = nullptr)
      : clock_(0),
        jb_(clock ? clock : &clock_, std::unique_ptr<webrtc::EventWrapper>(webrtc::EventWrapper::Create())) {
    // Each test starts with a running buffer, since a stopped one hands out no frames.
    jb_.Start();
  }

  webrtc::VCMFrameBufferEnum Insert(const webrtc::VCMPacket& packet) {
    // The flag is dropped here; a test that checks retransmission calls InsertPacket itself.
    bool retransmitted = false;
    return jb_.InsertPacket(packet, &retransmitted);
  }

  // A one-packet frame.
  webrtc::VCMFrameBufferEnum Frame(uint16_t seq, uint32_t ts, webrtc::FrameType type,
                                   std::vector<uint8_t> payload = {0x41, 0x9a}) {
    // First packet and marker are both set, so the session is complete after this single insert.
    // Whether it is also decodable depends on continuity with earlier frames.
    return Insert(b_.Make(seq, ts, payload, true, true, type));
  }

  // Takes the next complete frame out; its timestamp, or -1.
  int64_t Decode() {
    // A wait of 0 returns at once. This call only peeks; the frame stays queued until ExtractFrame
    // takes it by timestamp.
    webrtc::VCMFrameBuffer* next = jb_.NextCompleteFrame(0);
    if (!next)
      return -1;
    webrtc::VCMFrameBuffer* frame = jb_.ExtractFrame(next->TimeStamp());
    EXPECT_EQ(next, frame);
    // Read the timestamp before the release, because the buffer may reuse the frame afterwards.
    // The 64-bit type keeps -1 apart from every 32-bit timestamp.
    const int64_t ts = frame->TimeStamp();
    jb_.ReleaseFrame(frame);
    return ts;
  }

  webrtc::SimulatedClock clock_;
  PacketBuilder b_;
  // Declared last so that it is built after the clock it points to and destroyed before both the
  // clock and the packet payloads.
  webrtc::VCMJitterBuffer jb_;
};

TEST_F(JitterBufferTest, OldPacketsAndTheConsecutiveOldFlush) {
  EXPECT_EQ(webrtc::kCompleteSession, Frame(1, 3000, kFrameKey));
  EXPECT_EQ(3000, Decode());
  // Old: the same timestamp, and it moves the last decoded number on.
  EXPECT_EQ(webrtc::kOldPacket, Insert(b_.Make(2, 3000, {1}, false, false, kFrameKey)));
  // Number 3 is continuous only because the old packet 2 was taken into account; after number 1
  // alone it would follow a gap and not be decodable.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(3, 6000, kFrameDelta));
  EXPECT_EQ(1, jb_.num_decodable_frames());
  EXPECT_EQ(6000, Decode());
  // 300 old packets with payload, with empty ones in between, then one more.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(webrtc::kOldPacket, Insert(b_.Make(static_cast<uint16_t>(1000 + i), 100, {1}, true, true, kFrameDelta)));
    // Empty packets are old too, but they neither add to the run nor break it: after 300 of each
    // kind the next packet reports 301, not 601.
    ASSERT_EQ(webrtc::kOldPacket, Insert(b_.Make(static_cast<uint16_t>(2000 + i), 100, {}, true, true, kFrameEmpty)));
  }
  // Capture starts after the loop, so the count below covers the flushing packet alone.
  LogCapture log;
  EXPECT_EQ(webrtc::kFlushIndicator, Insert(b_.Make(999, 100, {1}, true, true, kFrameDelta)));
  EXPECT_EQ(1, log.Count("301 consecutive old packets received. Flushing the jitter buffer."));
  // The flush reset the decoding state: nothing is old now.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(50, 100, kFrameKey));
  // Timestamp 100 lies before the 6000 decoded earlier, so without the reset this key frame would
  // have been rejected as old.
  EXPECT_EQ(100, Decode());
}

TEST_F(JitterBufferTest, EmptyFramesContinuingTheStreamAreDropped) {
  EXPECT_EQ(webrtc::kCompleteSession, Frame(10, 0, kFrameKey));
  EXPECT_EQ(0, Decode());
  // Number 11 directly follows the decoded 10, so the empty frame is used up at once: no error,
  // and nothing left in the incomplete list.
  EXPECT_EQ(webrtc::kNoError, Insert(b_.Make(11, 3000, {}, true, true, kFrameEmpty)));
  EXPECT_EQ(0, jb_.num_incomplete_frames());
  // The next frame follows the padding.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(12, 6000, kFrameDelta));
  EXPECT_EQ(6000, Decode());
  // Padding after a gap is kept until it can be judged.
  EXPECT_EQ(webrtc::kIncomplete, Insert(b_.Make(20, 9000, {}, true, true, kFrameEmpty)));
  EXPECT_EQ(1, jb_.num_incomplete_frames());
}

TEST_F(JitterBufferTest, LongNonContinuousStretchAsksForAFlush) {
  EXPECT_EQ(webrtc::kCompleteSession, Frame(1, 0, kFrameKey));
  // Frame 2 lost; later frames stay non-continuous.
  uint32_t ts = 3000;
  webrtc::VCMFrameBufferEnum result = webrtc::kNoError;
  int frames = 0;
  // The bound of 100 ends the loop if the flush never comes. The increments also run after the
  // flushing insert, so that frame is counted.
  for (uint16_t seq = 3; result != webrtc::kFlushIndicator && seq < 100; ++seq, ts += 3000, ++frames)
    result = Frame(seq, 6000 + ts, kFrameDelta);
  EXPECT_EQ(webrtc::kFlushIndicator, result);
  // The key frame's 0 is the newest decodable timestamp: the flush comes
  // with the first incomplete frame past 90000 (9000, 12000, ..., 93000).
  EXPECT_EQ(29, frames);
  // Here the indicator is only a request to the caller: all 29 frames, the last one included, are
  // still held.
  EXPECT_EQ(29, jb_.num_incomplete_frames());
}

TEST_F(JitterBufferTest, FramePoolExhaustion) {
  struct Case {
    const char* name;
    bool decodable;
  };
  // The pool must recover whether its frames sit in the incomplete or in the decodable list, so
  // both are filled in turn, each with a fresh buffer.
  for (const Case& c : {Case{"incomplete frames", false}, Case{"decodable frames", true}}) {
    SCOPED_TRACE(c.name);
    webrtc::SimulatedClock clock(0);
    PacketBuilder b;
    webrtc::VCMJitterBuffer jb(&clock, std::unique_ptr<webrtc::EventWrapper>(webrtc::EventWrapper::Create()));
    jb.Start();
    bool retransmitted;
    for (int i = 0; i < webrtc::kMaxNumberOfFrames; ++i) {
      // Only the decodable case gets a key frame; without one, no delta frame has anything to
      // continue from.
      const webrtc::FrameType type = c.decodable && i == 0 ? kFrameKey : kFrameDelta;
      // Consecutive numbers keep the decodable frames continuous. In the other case the numbers 0,
      // 2, 4 leave gaps and the marker is unset, so no frame completes.
      const uint16_t seq = static_cast<uint16_t>(c.decodable ? i : 2 * i);
      // Timestamps 100 apart span only 29900, well below the 90000 that brings a flush in the test
      // above, so the pool size is the limit reached first. The exact result differs between the
      // cases, hence the check on the sign alone.
      ASSERT_GE(jb.InsertPacket(b.Make(seq, 100 * i, {0x41}, true, c.decodable, type), &retransmitted), 0);
    }
    EXPECT_EQ(c.decodable ? 300 : 0, jb.num_decodable_frames());
    EXPECT_EQ(c.decodable ? 0 : 300, jb.num_incomplete_frames());
    LogCapture log;
    // The 301st frame finds no free buffer. Everything held is dropped, and this packet is not
    // kept either, as both counters at zero show.
    EXPECT_EQ(webrtc::kFlushIndicator, jb.InsertPacket(b.Make(5000, 100000, {0x41}, true, true, kFrameDelta), &retransmitted));
    EXPECT_EQ(1, log.Count("Unable to get empty frame; Recycling."));
    EXPECT_EQ(0, jb.num_decodable_frames());
    EXPECT_EQ(0, jb.num_incomplete_frames());
    // Recycling returns the frames to the pool; the number of buffers stays at its maximum.
    EXPECT_EQ(300, jb.num_frame_buffers());
  }
}

TEST_F(JitterBufferTest, NextCompleteFrameWaitsOnlyAsAsked) {
  EXPECT_EQ(nullptr, jb_.NextCompleteFrame(0));
  // With no marker the end of the frame is unknown, so there is nothing to hand out until packet 2
  // closes it.
  EXPECT_EQ(webrtc::kIncomplete, Insert(b_.Make(1, 0, {0x65}, true, false, kFrameKey)));
  EXPECT_EQ(nullptr, jb_.NextCompleteFrame(0));
  EXPECT_EQ(webrtc::kCompleteSession, Insert(b_.Make(2, 0, {0x01}, false, true, kFrameKey)));
  webrtc::VCMFrameBuffer* frame = jb_.NextCompleteFrame(0);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(frame, jb_.NextCompleteFrame(0));  // it stays until extracted
  // The complete frame is still inside at this point, but a stopped buffer neither shows nor
  // extracts it.
  jb_.Stop();
  EXPECT_EQ(nullptr, jb_.NextCompleteFrame(0));
  EXPECT_EQ(nullptr, jb_.ExtractFrame(0));
}

TEST_F(JitterBufferTest, NackListWhenNackIsOn) {
  // Without NACK there is never a list.
  bool request_key_frame = true;
  EXPECT_TRUE(jb_.GetNackList(&request_key_frame).empty());
  EXPECT_FALSE(request_key_frame);

  jb_.SetNackMode(webrtc::kNack, -1, -1);
  // The first argument is the longest NACK list allowed; it is the 5 in the log line checked at
  // the end.
  jb_.SetNackSettings(5, 100, 0);
  // A stream that starts without a key frame asks for one.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(100, 90000, kFrameDelta));
  EXPECT_TRUE(jb_.GetNackList(&request_key_frame).empty());
  EXPECT_TRUE(request_key_frame);
  // Start over, so that the key frame at timestamp 0 isn't compared with the frame at 90000.
  jb_.Flush();

  EXPECT_EQ(webrtc::kCompleteSession, Frame(1, 0, kFrameKey));
  EXPECT_EQ(webrtc::kCompleteSession, Frame(4, 6000, kFrameDelta));
  // Number 4 arrived after 1, which leaves 2 and 3 missing.
  EXPECT_EQ((std::vector<uint16_t>{2, 3}), jb_.GetNackList(&request_key_frame));
  EXPECT_FALSE(request_key_frame);
  // The retransmission is flagged and leaves the list.
  bool retransmitted = false;
  EXPECT_EQ(webrtc::kCompleteSession, jb_.InsertPacket(b_.Make(3, 3000, {0x41}, true, true, kFrameDelta), &retransmitted));
  EXPECT_TRUE(retransmitted);
  // Number 3 has arrived, so only 2 is still worth requesting.
  EXPECT_EQ((std::vector<uint16_t>{2}), jb_.GetNackList(&request_key_frame));
  // Decoding the key frame drops what is older than it.
  EXPECT_EQ(0, Decode());
  // Number 2 comes after the decoded key frame's number 1, so it stays on the list.
  EXPECT_EQ((std::vector<uint16_t>{2}), jb_.GetNackList(&request_key_frame));
  // A jump past the list's limit without a key frame to fall back on.
  LogCapture log;
  // Jumping from 4 to 20 adds 5 to 19, fifteen numbers, to the 2 already missing: 16 in all, over
  // the limit of 5. With the key frame already decoded, no later one is queued to restart from.
  EXPECT_EQ(webrtc::kFlushIndicator, Frame(20, 9000, kFrameDelta));
  EXPECT_EQ(1, log.Count("NACK list has grown too large: 16 > 5"));
  EXPECT_EQ(1, log.Count("Requesting key frame due to too large NACK list."));
  EXPECT_TRUE(jb_.GetNackList(&request_key_frame).empty());
  // Unlike the long non-continuous stretch, this flush has already emptied the buffer when the
  // call returns.
  EXPECT_EQ(0, jb_.num_incomplete_frames() + jb_.num_decodable_frames());
}

// Frames made of real slice headers, as the receiver hands them over.
class LongTermTest : public JitterBufferTest {
 protected:
  std::vector<uint8_t> LongTermSlice(uint32_t pps_id) {
    SliceParams s;
    s.pps_id = pps_id;
    // This list-0 entry is all that sets the slice apart from PlainSlice, and it makes the buffer
    // report the frame as kFrameLongTerm although the packet says delta.
    s.l0 = {{2, 0}};
    return Slice(s);
  }
  std::vector<uint8_t> PlainSlice(uint32_t pps_id) {
    SliceParams s;
    s.pps_id = pps_id;
    return Slice(s);
  }
  std::vector<uint8_t> Idr(uint32_t pps_id) {
    SliceParams s;
    s.nal_type = 5;
    s.slice_type = kI;
    s.pps_id = pps_id;
    return Slice(s);
  }
  // A key frame: parameter sets in one aggregation packet, then the IDR.
  void KeyFrame(uint16_t seq, uint32_t ts, uint32_t pps_id) {
    PpsParams pps;
    pps.id = pps_id;
    // Same timestamp as the IDR and no marker, so this is only the first part of the frame. The
    // later slices name this PPS by its id, so it has to come before them.
    Insert(b_.Make(seq, ts, PacketBuilder::StapA({Sps(), Pps(pps)}), true, false, kFrameKey, true));
    EXPECT_EQ(webrtc::kCompleteSession, Insert(b_.Make(seq + 1, ts, Idr(pps_id), true, true, kFrameKey)));
  }
  // Unlike Decode it leaves the frame with the caller, who can inspect its type and pps_id and
  // must then call ReleaseFrame. Null means that nothing is decodable.
  webrtc::VCMFrameBuffer* Extract() {
    webrtc::VCMFrameBuffer* next = jb_.NextCompleteFrame(0);
    return next ? jb_.ExtractFrame(next->TimeStamp()) : nullptr;
  }
};

TEST_F(LongTermTest, RecoveryAfterLossWithTheKeyFramesParameterSet) {
  LogCapture log;
  // Takes numbers 1 and 2, so the gap before number 10 runs from 3 to 9.
  KeyFrame(1, 0, 0);
  // Frames 3000..9000 lost. A long-term frame with the key frame's PPS.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(10, 12000, kFrameDelta, LongTermSlice(0)));
  // One with another PPS waits for ordinary continuity.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(20, 24000, kFrameDelta, LongTermSlice(1)));
  // Both frames are recognised as long-term; the PPS id only decides whether the gap may be
  // skipped.
  EXPECT_EQ(2, log.Count("receive long term frame, frame_type:5"));
  EXPECT_EQ(2, jb_.num_decodable_frames());
  // The frame at 24000 has all its packets but counts as incomplete, because its PPS is 1 while
  // the key frame's is 0.
  EXPECT_EQ(1, jb_.num_incomplete_frames());

  webrtc::VCMFrameBuffer* key = Extract();
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(kFrameKey, key->_frameType);
  EXPECT_EQ(0, key->pps_id);
  jb_.ReleaseFrame(key);
  webrtc::VCMFrameBuffer* ltr = Extract();
  ASSERT_NE(nullptr, ltr);
  EXPECT_EQ(12000u, ltr->TimeStamp());
  EXPECT_EQ(kFrameLongTerm, ltr->_frameType);
  EXPECT_EQ(0, ltr->pps_id);
  jb_.ReleaseFrame(ltr);
  EXPECT_EQ(nullptr, jb_.NextCompleteFrame(0));
  // Once the gap before it closes it becomes decodable as usual.
  EXPECT_EQ(webrtc::kCompleteSession, Frame(11, 15000, kFrameDelta, PlainSlice(0)));
  // Number 11 follows the long-term frame 10, so ordinary continuity resumes from the recovered
  // frame.
  EXPECT_EQ(15000, Decode());
  // Fills numbers 12 to 19 with timestamps 15100 to 15800, all before 24000, so these eight frames
  // must come out first.
  for (uint16_t seq = 12; seq < 20; ++seq)
    Frame(seq, 15000 + (seq - 11) * 100, kFrameDelta, PlainSlice(0));
  for (int i = 0; i < 8; ++i)
    Decode();
  webrtc::VCMFrameBuffer* other = Extract();
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(kFrameLongTerm, other->_frameType);
  EXPECT_EQ(1, other->pps_id);
  jb_.ReleaseFrame(other);
}

TEST_F(LongTermTest, LeadingSeiIsSkippedByItsPacketBoundaries) {
  KeyFrame(1, 0, 0);
  // Takes the key frame out, so each case below extracts its own frame.
  ASSERT_NE(-1, Decode());
  // Side information carried raw: it holds a start code and what looks like
  // a broken SPS, which a start-code scan would parse.
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x0A, 0xAB, 0x00, 0x00, 0x00, 0x01, 0x67, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x80};
  const std::vector<uint8_t> sei_only = {0x06, 0x05, 0x02, 0xAB, 0xCD, 0x80};
  // Marks the rows whose pps_id is not checked, because they carry no slice to read one from.
  const int kUnparsed = -100;
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> packets;  // one NAL unit or aggregation each
    // Runs parallel to packets: entry i tells whether packet i is an aggregation.
    std::vector<bool> stap_a;
    webrtc::FrameType want_type;
    int want_pps;
  };
  const std::vector<Case> cases = {
      {"SEI packet, then slice", {sei, LongTermSlice(0)}, {false, false}, kFrameLongTerm, 0},
      {"SEI and slice aggregated", {PacketBuilder::StapA({sei, LongTermSlice(0)})}, {true}, kFrameLongTerm, 0},
      {"SEI, plain slice", {sei, PlainSlice(0)}, {false, false}, kFrameDelta, 0},
      {"SEI only", {sei_only}, {false}, kFrameDelta, kUnparsed},
      {"SEI only with a start code inside", {sei}, {false}, kFrameDelta, kUnparsed},
  };
  // The key frame used 1 and 2. Numbers and timestamps run on through all cases, so each frame
  // continues the previous one.
  uint16_t seq = 3;
  uint32_t ts = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every packet starts a NAL unit or aggregation and is flagged as first, but only the last one
    // of the case carries the marker.
    for (size_t i = 0; i < c.packets.size(); ++i, ++seq)
      Insert(b_.Make(seq, ts, c.packets[i], true, i + 1 == c.packets.size(), kFrameDelta, c.stap_a[i]));
    webrtc::VCMFrameBuffer* frame = Extract();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(ts, frame->TimeStamp());
    EXPECT_EQ(c.want_type, frame->_frameType);
    if (c.want_pps != kUnparsed) {
      EXPECT_EQ(c.want_pps, frame->pps_id);
    }
    jb_.ReleaseFrame(frame);
    ts += 3000;
  }
  // The parameter sets survived every SEI.
  Frame(seq, ts, kFrameDelta, LongTermSlice(0));
  webrtc::VCMFrameBuffer* frame = Extract();
  ASSERT_NE(nullptr, frame);
  // Reading this slice as long-term needs the key frame's parameter sets, so a SEI that had
  // overwritten them would show up here.
  EXPECT_EQ(kFrameLongTerm, frame->_frameType);
  jb_.ReleaseFrame(frame);
}

TEST(JitterBufferThreadTest, FrameEventAcrossThreads) {
  // The waits below have to pass in real time, which a simulated clock would not provide.
  webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock();
  webrtc::VCMJitterBuffer jb(clock, std::unique_ptr<webrtc::EventWrapper>(webrtc::EventWrapper::Create()));
  jb.Start();
  PacketBuilder b;
  // Built before the decoder thread starts, so the builder is used by one thread only; it must
  // outlive the packets.
  std::vector<webrtc::VCMPacket> packets;
  for (int i = 0; i < 20; ++i)
    packets.push_back(b.Make(static_cast<uint16_t>(i), 3000 * i, {0x41, 1}, true, true, i == 0 ? kFrameKey : kFrameDelta));
  std::atomic<int> received{0};
  std::thread decoder([&] {
    for (int i = 0; i < 20; ++i) {
      // The long timeout is a safety net: if a frame never arrives, the thread ends and the count
      // falls short instead of the test hanging.
      webrtc::VCMFrameBuffer* next = jb.NextCompleteFrame(10000);
      if (!next)
        return;
      webrtc::VCMFrameBuffer* frame = jb.ExtractFrame(next->TimeStamp());
      EXPECT_EQ(3000u * i, frame->TimeStamp());
      jb.ReleaseFrame(frame);
      ++received;
    }
  });
  for (const auto& packet : packets) {
    bool retransmitted;
    jb.InsertPacket(packet, &retransmitted);
    // The pause gives the decoder time to catch up and wait again, so wake-ups are exercised and
    // not just a filled queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  decoder.join();
  EXPECT_EQ(20, received.load());

  // Stop wakes a waiter, which then gets nothing.
  std::atomic<bool> returned{false};
  // A non-null start value, never dereferenced, so that null at the end proves that the waiter
  // stored it. It needs no atomic because it is read only after the join.
  webrtc::VCMFrameBuffer* got = reinterpret_cast<webrtc::VCMFrameBuffer*>(1);
  std::thread waiter([&] {
    got = jb.NextCompleteFrame(60000);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still blocked after 50 ms, so it is Stop that ends the wait.
  EXPECT_FALSE(returned.load());
  const int64_t start = clock->TimeInMilliseconds();
  jb.Stop();
  waiter.join();
  // Far below the 60000 ms timeout, which rules out that the wait simply ran out.
  EXPECT_LT(clock->TimeInMilliseconds() - start, 5000);
  EXPECT_EQ(nullptr, got);
}

// 20 fps, 30 ms of jitter for a while, then none: the estimate follows, and
// render times stay within the playout delay limits.
TEST_F(JitterBufferTest, JitterEstimateFollowsNetworkJitter) {
  webrtc::VCMTiming timing(&clock_);
  timing.set_min_playout_delay(60);
  timing.set_max_playout_delay(250);
  // A fixed seed gives the same arrivals and sizes on every run.
  std::mt19937 rng(7);
  const int64_t start_ms = clock_.TimeInMilliseconds() + 1000;
  uint32_t peak = 0;
  uint32_t before_jitter = 0;
  for (int i = 0; i < 900; ++i) {
    const bool jittery = i >= 40 && i < 400;
    // Frames 40 to 399 arrive either on time or 30 ms late. As 30 is less than the 50 ms spacing,
    // arrivals stay at least 20 ms apart and the clock is never asked to go back.
    const int64_t arrival = start_ms + 50 * i + (jittery ? static_cast<int>(rng() % 2) * 30 : 0);
    clock_.AdvanceTimeMilliseconds(arrival - clock_.TimeInMilliseconds());
    // 50 ms at 90 kHz is 4500 ticks.
    const uint32_t ts = 4500u * i;
    std::vector<uint8_t> payload(800 + rng() % 200, 0x11);
    payload[0] = i == 0 ? 0x65 : 0x41;
    ASSERT_EQ(webrtc::kCompleteSession, Frame(static_cast<uint16_t>(i), ts, i == 0 ? kFrameKey : kFrameDelta, payload));
    timing.IncomingTimestamp(ts, arrival);
    webrtc::VCMFrameBuffer* next = jb_.NextCompleteFrame(0);
    ASSERT_NE(nullptr, next);
    // The new jitter delay has to be set before the current delay is updated, and both before the
    // render time is asked for.
    timing.SetJitterDelay(static_cast<int>(jb_.EstimatedJitterMs()));
    timing.UpdateCurrentDelay(ts);
    const int64_t render = timing.RenderTimeMs(ts, clock_.TimeInMilliseconds());
    const int64_t nominal = start_ms + 50 * i;
    EXPECT_GE(render, nominal + 60 - 5);
    // Lateness of up to 30 ms and a tolerance of 5 ms make the 35. For frame 100 the nominal time
    // is 1000 + 5000 = 6000, so it must render between 6055 and 6285.
    EXPECT_LE(render, nominal + 250 + 35);
    jb_.ReleaseFrame(jb_.ExtractFrame(next->TimeStamp()));
    // The last frame before the jitter begins; frame 399 below is the last one with it.
    if (i == 39)
      before_jitter = jb_.EstimatedJitterMs();
    if (i == 399)
      peak = jb_.EstimatedJitterMs();
  }
  // By now 500 frames have come without jitter, enough for the estimate to fall at least 8 ms
  // below its peak.
  const uint32_t after = jb_.EstimatedJitterMs();
  EXPECT_GT(peak, before_jitter + 10) << before_jitter << " " << peak << " " << after;
  EXPECT_LT(after + 8, peak) << before_jitter << " " << peak << " " << after;
  uint32_t fps, bps;
  clock_.AdvanceTimeMilliseconds(1000);
  jb_.IncomingRates(&fps, &bps);
  EXPECT_GT(fps, 0u);
}

}  // namespace
