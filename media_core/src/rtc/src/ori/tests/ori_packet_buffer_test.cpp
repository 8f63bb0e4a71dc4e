// Packet buffer of the first-generation receiver: frame assembly, the
// missing-packet rule for delta and key frames, slot conflicts, duplicates
// and clearing.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "media_shared/rtc/ori/PacketBufferOri.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"
#include "videojitter/tests/log_capture.h"

namespace yrtc {
namespace {

using testing_ori::FrameCollector;
using testing_ori::FrameRecord;
using testing_ori::MakePacket;

constexpr int kKey = kOriFrameKey;
constexpr int kDelta = kOriFrameDelta;

bool Insert(PacketBufferOri& b, VideoPacketOri p) { return b.InsertPacket(&p); }

VideoPacketOri Depacketized(uint16_t seq, uint32_t ts, bool marker, const std::vector<uint8_t>& payload) {
    RtpDepacketizerH264Ori d;
    ParsedPayloadOri parsed;
    EXPECT_TRUE(d.Parse(&parsed, payload.data(), payload.size()));
    VideoPacketOri p;
    p.seq_num = seq;
    p.size_bytes = static_cast<int>(parsed.payload_length);
    p.payload = std::move(parsed.payload);
    p.marker_bit = marker;
    p.timestamp = ts;
    p.is_first_packet = parsed.is_first_packet;
    p.frame_type = parsed.frame_type;
    p.nalu_type = parsed.nalu_type;
    return p;
}

TEST(OriPacketBuffer, FuAFrameCompletesWhenTheMiddlePacketArrives) {
    FrameCollector out;
    PacketBufferOri buffer(&out);
    const std::vector<uint8_t> p10 = {0x7C, 0x85, 1, 2, 3, 4, 5};  // start, L = 7
    const std::vector<uint8_t> p11 = {0x7C, 0x05, 6, 7, 8};        // L = 5
    const std::vector<uint8_t> p12 = {0x7C, 0x45, 9, 10, 11, 12};  // end, L = 6
    EXPECT_TRUE(Insert(buffer, Depacketized(10, 900, false, p10)));
    EXPECT_TRUE(Insert(buffer, Depacketized(12, 900, true, p12)));
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(Insert(buffer, Depacketized(11, 900, false, p11)));
    ASSERT_EQ(out.frames.size(), 1u);
    const int size = (7 + 3) + (5 - 2) + (6 - 2);
    // The start fragment restores an IDR slice header, but the packet before
    // it (which may have held the parameter sets) was never seen: a delta
    // frame, which the frame reference finder holds until a key frame.
    EXPECT_EQ(out.records(), (std::vector<FrameRecord>{{10, 12, kDelta, size}}));

    std::vector<uint8_t> bits(size);
    ASSERT_TRUE(buffer.GetBitStream(*out.frames[0], bits.data()));
    EXPECT_EQ(bits, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Each case: packets inserted in order, the frames that must come out (in
// order), lines that must have been logged, missing numbers left.
struct Insertion {
    uint16_t seq;
    uint32_t ts;
    bool marker;
    bool first;
    int type;
};

TEST(OriPacketBuffer, GapsHoldBackDeltaFramesButNotKeyFrames) {
    struct Case {
        const char* name;
        std::vector<Insertion> packets;
        std::vector<FrameRecord> frames;
        std::vector<uint16_t> missing;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"delta after a gap waits",
         {{17, 1, true, true, kDelta}, {18, 2, true, true, kDelta}, {20, 4, true, true, kDelta}},
         {{17, 17, kDelta, 10}, {18, 18, kDelta, 10}},
         {19},
         "missing_packets: "},
        {"the gap filled releases both",
         {{17, 1, true, true, kDelta}, {18, 2, true, true, kDelta}, {20, 4, true, true, kDelta},
          {19, 3, true, true, kDelta}},
         {{17, 17, kDelta, 10}, {18, 18, kDelta, 10}, {19, 19, kDelta, 10}, {20, 20, kDelta, 10}},
         {},
         nullptr},
        {"key frame after a gap goes at once and forgets the gap",
         {{17, 1, true, true, kDelta}, {21, 5, false, true, kKey}, {22, 5, false, true, kDelta},
          {23, 5, true, false, kDelta}},
         {{17, 17, kDelta, 10}, {21, 23, kKey, 30}},
         {},
         nullptr},
        {"delta fu-a start after a gap waits",
         {{17, 1, true, true, kDelta}, {21, 5, false, true, kDelta}, {22, 5, true, false, kDelta}},
         {{17, 17, kDelta, 10}},
         {18, 19, 20},
         "missing_packets: "},
        {"frame without its first packet is not released",
         {{30, 7, true, true, kKey}, {32, 8, true, false, kDelta}},
         {{30, 30, kKey, 10}},
         {31},
         nullptr},
        {"frame across the wrap",
         {{65534, 9, false, true, kKey}, {65535, 9, false, false, kDelta}, {0, 9, true, false, kDelta}},
         {{65534, 0, kKey, 30}},
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        FrameCollector out;
        PacketBufferOri buffer(&out);
        for (const Insertion& i : c.packets)
            EXPECT_TRUE(Insert(buffer, MakePacket(i.seq, i.ts, i.marker, i.first, i.type)));
        EXPECT_EQ(out.records(), c.frames);
        EXPECT_EQ(std::vector<uint16_t>(buffer.missing_packets().begin(), buffer.missing_packets().end()), c.missing);
        if (c.log) {
            EXPECT_GE(logs.Count(c.log), 1);
        }
    }
}

TEST(OriPacketBuffer, SlotConflictResetsAndDropsThePacket) {
    for (uint16_t k : {uint16_t{5}, uint16_t{2047}}) {
        SCOPED_TRACE(k);
        LogCapture logs;
        FrameCollector out;
        PacketBufferOri buffer(&out);
        EXPECT_TRUE(Insert(buffer, MakePacket(k, 1, false, true, kKey)));
        EXPECT_TRUE(Insert(buffer, MakePacket(k + 1, 1, false, false, kDelta)));
        EXPECT_FALSE(Insert(buffer, MakePacket(static_cast<uint16_t>(k + 2048), 2, true, true, kKey)));
        EXPECT_EQ(logs.Count("sequence buffer is full, reset"), 1);
        EXPECT_EQ(buffer.stored_packets(), 0u);
        EXPECT_FALSE(buffer.first_packet_received());
        // The buffer starts over with the next packet.
        EXPECT_TRUE(Insert(buffer, MakePacket(static_cast<uint16_t>(k + 2049), 3, true, true, kKey)));
        EXPECT_EQ(out.frames.size(), 1u);
    }
}

TEST(OriPacketBuffer, DuplicateIsFreedAndChangesNothing) {
    LogCapture logs;
    FrameCollector out;
    PacketBufferOri buffer(&out);
    EXPECT_TRUE(Insert(buffer, MakePacket(40, 1, false, true, kKey, 10)));
    EXPECT_TRUE(Insert(buffer, MakePacket(40, 1, true, true, kKey, 99)));
    EXPECT_EQ(logs.Count("same seq:40"), 1);
    EXPECT_EQ(buffer.stored_packets(), 1u);
    EXPECT_TRUE(out.frames.empty());  // the duplicate's marker was not taken
}

TEST(OriPacketBuffer, ClearToRules) {
    {
        SCOPED_TRACE("after a clear an older packet is dropped");
        LogCapture logs;
        FrameCollector out;
        PacketBufferOri buffer(&out);
        EXPECT_TRUE(Insert(buffer, MakePacket(95, 1, true, true, kKey)));
        buffer.ClearTo(100);
        EXPECT_EQ(buffer.first_seq_num(), 101);
        EXPECT_FALSE(Insert(buffer, MakePacket(90, 0, true, true, kKey)));
        EXPECT_EQ(logs.Count("receive packet whose seq is prior of continuous frame seq, packet_seq=90, "
                             "first_seq=101, is_cleared_to_first_seq_num_=1"),
                  1);
        EXPECT_EQ(buffer.stored_packets(), 0u);
        buffer.ClearTo(50);  // older than the cleared position: nothing
        EXPECT_EQ(buffer.first_seq_num(), 101);
    }
    {
        SCOPED_TRACE("before any clear an older packet moves the start back");
        FrameCollector out;
        PacketBufferOri buffer(&out);
        EXPECT_TRUE(Insert(buffer, MakePacket(100, 1, true, true, kKey)));
        EXPECT_TRUE(Insert(buffer, MakePacket(90, 0, true, true, kKey)));
        EXPECT_EQ(buffer.first_seq_num(), 90);
        EXPECT_EQ(buffer.stored_packets(), 2u);
    }
    {
        SCOPED_TRACE("clear frees up to the number and keeps the newest missing at or before it");
        FrameCollector out;
        PacketBufferOri buffer(&out);
        for (uint16_t s : {10, 12, 14, 16, 18})
            EXPECT_TRUE(Insert(buffer, MakePacket(s, s, true, true, kKey)));
        EXPECT_EQ(buffer.missing_packets().size(), 0u);  // every key frame forgets the gap before it
        EXPECT_TRUE(Insert(buffer, MakePacket(21, 21, true, false, kDelta)));
        EXPECT_TRUE(Insert(buffer, MakePacket(24, 24, true, false, kDelta)));
        EXPECT_EQ(std::vector<uint16_t>(buffer.missing_packets().begin(), buffer.missing_packets().end()),
                  (std::vector<uint16_t>{19, 20, 22, 23}));
        buffer.ClearTo(21);
        EXPECT_EQ(std::vector<uint16_t>(buffer.missing_packets().begin(), buffer.missing_packets().end()),
                  (std::vector<uint16_t>{22, 23}));
        EXPECT_EQ(buffer.stored_packets(), 1u);  // only 24 left
        EXPECT_FALSE(buffer.GetBitStream(*out.frames[0], std::vector<uint8_t>(10).data()));
    }
}

TEST(OriPacketBuffer, LongJumpAddsOnlyTheLast999Numbers) {
    FrameCollector out;
    PacketBufferOri buffer(&out);
    EXPECT_TRUE(Insert(buffer, MakePacket(1000, 1, true, true, kKey)));
    EXPECT_TRUE(Insert(buffer, MakePacket(6000, 2, true, false, kDelta)));
    const auto& missing = buffer.missing_packets();
    ASSERT_EQ(missing.size(), 999u);
    EXPECT_EQ(*missing.begin(), 5001);
    EXPECT_EQ(*missing.rbegin(), 5999);
}

TEST(OriPacketBuffer, GetBitStreamRefusesAFrameLargerThanItsSize) {
    LogCapture logs;
    FrameCollector out;
    PacketBufferOri buffer(&out);
    EXPECT_TRUE(Insert(buffer, MakePacket(7, 1, true, true, kKey, 12)));
    ASSERT_EQ(out.frames.size(), 1u);
    RtpFrameOri shrunk = *out.frames[0];
    shrunk.frame_size = 11;
    std::vector<uint8_t> bits(12);
    EXPECT_FALSE(buffer.GetBitStream(shrunk, bits.data()));
    EXPECT_EQ(logs.Count("Frame range [7,7] has not enough buffer,frame_size=11"), 1);
}

// A padding-only packet takes its number: the delta frame held behind it
// goes on. A key picture whose previous packet is missing while the picture
// before it is unfinished waits for it, so both go on in order; a packet
// that never comes holds it 500 ms of media time at most.
TEST(OriPacketBuffer, PaddingTakesItsNumberAndAKeyPictureWaitsForThePictureBefore) {
    FrameCollector out;
    PacketBufferOri buffer(&out);
    const std::vector<uint8_t> sps = {0x67, 0x42}, idr = {0x65, 0x88}, p = {0x41, 0x9A};
    EXPECT_TRUE(Insert(buffer, Depacketized(1, 900, false, sps)));
    EXPECT_TRUE(Insert(buffer, Depacketized(2, 900, true, idr)));
    EXPECT_TRUE(Insert(buffer, Depacketized(4, 1800, true, p)));  // 3 is padding, not yet here
    EXPECT_EQ(out.frames.size(), 1u);
    buffer.InsertPadding(3);
    EXPECT_EQ(out.records(), (std::vector<FrameRecord>{{1, 2, kKey, 12}, {4, 4, kDelta, 6}}));
    EXPECT_TRUE(buffer.missing_packets().empty());

    // 6 (the end of the picture 5-6 before the key picture 7-8) comes late.
    const std::vector<uint8_t> fuStart = {0x5C, 0x81, 1}, fuEnd = {0x5C, 0x41, 2};
    EXPECT_TRUE(Insert(buffer, Depacketized(5, 2700, false, fuStart)));
    EXPECT_TRUE(Insert(buffer, Depacketized(7, 3600, false, sps)));
    EXPECT_TRUE(Insert(buffer, Depacketized(8, 3600, true, idr)));
    EXPECT_EQ(out.frames.size(), 2u) << "the key picture went on before the picture in front of it";
    EXPECT_TRUE(Insert(buffer, Depacketized(6, 2700, true, fuEnd)));
    EXPECT_EQ(out.records(), (std::vector<FrameRecord>{
                                 {1, 2, kKey, 12}, {4, 4, kDelta, 6}, {5, 6, kDelta, 7}, {7, 8, kKey, 12}}));

    // 10 never comes: the key picture 11-12 goes on once a packet 500 ms of
    // media time later arrives.
    const uint32_t keyTs = 9000;
    EXPECT_TRUE(Insert(buffer, Depacketized(9, keyTs - 900, false, fuStart)));
    EXPECT_TRUE(Insert(buffer, Depacketized(11, keyTs, false, sps)));
    EXPECT_TRUE(Insert(buffer, Depacketized(12, keyTs, true, idr)));
    EXPECT_TRUE(Insert(buffer, Depacketized(13, keyTs + 45000, true, p)));
    EXPECT_EQ(out.frames.size(), 4u);
    EXPECT_TRUE(Insert(buffer, Depacketized(14, keyTs + 45001, true, p)));
    ASSERT_EQ(out.frames.size(), 7u);
    EXPECT_EQ(testing_ori::Record(*out.frames[4]), (FrameRecord{11, 12, kKey, 12}));
}

}  // namespace
}  // namespace yrtc

namespace yrtc {
namespace {

// Hands each frame on as the video receiver does: the buffer is cleared to
// the frame's first packet.
class ClearingCollector : public OnReceiveFrameCallbackOri {
public:
    void onReceivedFrame(std::unique_ptr<RtpFrameOri> frame) override {
        frame->packet_buffer->ClearTo(frame->first_seq_num);
        records.push_back(testing_ori::Record(*frame));
    }
    std::vector<FrameRecord> records;
};

// A NACK module's view: the numbers whose repair may still come.
class FakeOutlook : public RepairOutlookOri {
public:
    bool RepairMayCome(uint16_t seq_num) const override { return awaited.count(seq_num) > 0; }
    std::set<uint16_t> awaited;
};

// One step: a media packet, a padding-only packet (padding), or the outlook
// no longer awaiting |seq| (forget).
struct Step {
    uint16_t seq;
    uint32_t ts = 0;
    bool marker = false;
    bool first = false;
    int type = kOriFrameDelta;
    bool padding = false;
    bool forget = false;
};
Step Pkt(uint16_t seq, uint32_t ts, bool marker, bool first, int type = kOriFrameDelta) {
    return {seq, ts, marker, first, type};
}
Step Pad(uint16_t seq) { return {seq, 0, false, false, kOriFrameDelta, true}; }
Step Forget(uint16_t seq) { return {seq, 0, false, false, kOriFrameDelta, false, true}; }

// Packets in, frames out, cleared as the receiver clears: each picture
// whose packets all came goes on whole, once, in sequence order, opening at
// the start of a NAL unit.
TEST(OriPacketBuffer, PicturesGoOnWholeOnceAndInSequenceOrder) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<FrameRecord> frames;
        std::set<uint16_t> awaited;  // with an outlook awaiting these; none without
        bool outlook = false;
    };
    // A key picture 1-2 opens every case.
    const Step k1 = Pkt(1, 100, false, true, kKey), k2 = Pkt(2, 100, true, false);
    const std::vector<Case> cases = {
        {"middle packet of the picture before a key picture repaired after it",
         {k1, k2, Pkt(3, 200, false, true), Pkt(5, 200, true, false), Pkt(6, 300, false, true, kKey),
          Pkt(7, 300, true, false), Pkt(4, 200, false, false)},
         {{1, 2, kKey, 20}, {3, 5, kDelta, 30}, {6, 7, kKey, 20}}},
        {"first packet of the picture before a key picture repaired after it",
         {k1, k2, Pkt(4, 200, false, true), Pkt(5, 200, true, false), Pkt(6, 300, false, true, kKey),
          Pkt(7, 300, true, false), Pkt(3, 200, false, true)},
         {{1, 2, kKey, 20}, {3, 5, kDelta, 30}, {6, 7, kKey, 20}}},
        {"a complete picture after padding goes on when the late packet before it comes",
         {k1, k2, Pkt(3, 200, false, true), Pkt(5, 200, true, false), Pad(6), Pkt(7, 300, true, true),
          Pkt(8, 400, true, true), Pkt(4, 200, false, false)},
         {{1, 2, kKey, 20}, {3, 5, kDelta, 30}, {7, 7, kDelta, 10}, {8, 8, kDelta, 10}}},
        {"padding inside a picture does not end it",
         {k1, k2, Pkt(3, 200, false, true), Pad(4), Pkt(5, 200, true, false)},
         {{1, 2, kKey, 20}, {3, 5, kDelta, 20}}},
        {"first packets after a later unit at the stream's start",
         {Pkt(11, 100, false, false), Pkt(12, 100, false, false), Pkt(13, 100, false, true),
          Pkt(14, 100, true, false), Pkt(10, 100, false, true, kKey)},
         {{10, 14, kKey, 50}}},
        {"a given-up key picture and a newer one in one call, in order, once",
         {k1, k2, Pkt(3, 200, false, true), Pkt(5, 300, false, true, kKey), Pkt(6, 300, true, false),
          Pkt(7, 300 + kMaxPictureHoldTicks + 1, true, true, kKey)},
         {{1, 2, kKey, 20}, {5, 6, kKey, 20}, {7, 7, kKey, 10}}},
        {"a delta picture after a loss a jump far ahead made the missing list forget",
         {k1, k2, Pkt(6000, 150, false, false), Pkt(4, 300, true, true)},
         {{1, 2, kKey, 20}}},
        {"junk left under a number of the stream gives way to the stream's packet",
         {k1, k2, Pkt(4, 999, false, false), Pkt(3, 200, false, true), Pkt(4, 200, true, false)},
         {{1, 2, kKey, 20}, {3, 4, kDelta, 20}}},
        {"a held key picture goes on once no repair of the picture before may come",
         {k1, k2, Pkt(3, 200, false, true), Pkt(5, 200, false, false), Pkt(7, 300, false, true, kKey),
          Pkt(8, 300, true, false), Pkt(6, 200, true, false), Forget(4), Pkt(9, 400, true, true)},
         {{1, 2, kKey, 20}, {7, 8, kKey, 20}, {9, 9, kDelta, 10}},
         {4, 6},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearingCollector out;
        PacketBufferOri buffer(&out);
        FakeOutlook outlook;
        outlook.awaited = c.awaited;
        if (c.outlook) buffer.SetRepairOutlook(&outlook);
        for (const Step& s : c.steps) {
            if (s.forget)
                outlook.awaited.erase(s.seq);
            else if (s.padding)
                buffer.InsertPadding(s.seq);
            else
                Insert(buffer, MakePacket(s.seq, s.ts, s.marker, s.first, s.type));
        }
        EXPECT_EQ(out.records, c.frames);
    }
}

// The stream's first key picture, its parameter sets reordered behind its
// slices (so its complete slices go on first, as a delta frame with no group
// yet): the late packet hands the picture on whole, and the frame finder
// passes it and the pictures after it on in order.
TEST(OriPacketBuffer, FirstKeyPictureWithItsParameterSetsLateReachesTheFinderWhole) {
    const std::vector<uint8_t> sps = {0x67, 0x42}, idr = {0x65, 0x88}, p = {0x41, 0x9A};
    for (const bool deltaFirst : {false, true}) {
        SCOPED_TRACE(deltaFirst ? "the next picture completes before the late packet" : "the late packet comes next");
        FrameCollector out;
        RtpFrameReferenceFinderOri finder(&out);
        PacketBufferOri buffer(&finder);
        EXPECT_TRUE(Insert(buffer, Depacketized(2, 900, false, idr)));
        EXPECT_TRUE(Insert(buffer, Depacketized(3, 900, true, idr)));
        if (deltaFirst)
            EXPECT_TRUE(Insert(buffer, Depacketized(4, 1800, true, p)));
        EXPECT_TRUE(out.frames.empty());
        EXPECT_TRUE(Insert(buffer, Depacketized(1, 900, false, sps)));
        if (!deltaFirst)
            EXPECT_TRUE(Insert(buffer, Depacketized(4, 1800, true, p)));
        EXPECT_EQ(out.records(), (std::vector<FrameRecord>{{1, 3, kKey, 18}, {4, 4, kDelta, 6}}));
    }
}

// An IDR picture right after a padding packet keeps its type; a stray
// packet far ahead gives its slot to the stream's packet, or is dropped when
// it meets one (no reset either way).
TEST(OriPacketBuffer, PaddingBeforeAnIdrAndStraysFarAhead) {
    {
        SCOPED_TRACE("idr after padding");
        ClearingCollector out;
        PacketBufferOri buffer(&out);
        const std::vector<uint8_t> sps = {0x67, 0x42}, idr = {0x65, 0x88};
        Insert(buffer, Depacketized(1, 900, false, sps));
        Insert(buffer, Depacketized(2, 900, true, idr));
        buffer.InsertPadding(3);
        Insert(buffer, Depacketized(4, 1800, true, idr));
        EXPECT_EQ(out.records, (std::vector<FrameRecord>{{1, 2, kKey, 12}, {4, 4, kKey, 6}}));
    }
    {
        SCOPED_TRACE("stray on a later slot");
        LogCapture logs;
        ClearingCollector out;
        PacketBufferOri buffer(&out);
        Insert(buffer, MakePacket(100, 1, false, true, kKey));
        Insert(buffer, MakePacket(101, 1, true, false, kDelta));
        EXPECT_TRUE(Insert(buffer, MakePacket(100 + 3 * 2048 + 5, 2, false, false, kDelta)));  // slot of 105
        for (uint16_t s = 102; s < 110; ++s)
            EXPECT_TRUE(Insert(buffer, MakePacket(s, s, true, true, kDelta)));
        EXPECT_EQ(logs.Count("sequence buffer is full, reset"), 0);
        ASSERT_EQ(out.records.size(), 9u);
        EXPECT_EQ(out.records.back(), (FrameRecord{109, 109, kDelta, 10}));
    }
    {
        SCOPED_TRACE("stray on a slot of the stream");
        LogCapture logs;
        ClearingCollector out;
        PacketBufferOri buffer(&out);
        Insert(buffer, MakePacket(100, 1, false, true, kKey));
        EXPECT_FALSE(Insert(buffer, MakePacket(100 + 2 * 2048, 2, true, true, kKey)));
        Insert(buffer, MakePacket(101, 1, true, false, kDelta));
        EXPECT_EQ(logs.Count("sequence buffer is full, reset"), 0);
        EXPECT_EQ(out.records, (std::vector<FrameRecord>{{100, 101, kKey, 20}}));
    }
}

}  // namespace
}  // namespace yrtc
