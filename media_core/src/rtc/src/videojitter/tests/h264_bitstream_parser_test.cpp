/*
 * Builds small H.264 streams with the h264_test_stream writers, runs them through
 * H264BitstreamParser and checks the long-term flag and PPS id it reports. The flag is expected
 * only when reference list 0 holds a modification entry with idc 2. Parameter sets stay in the
 * parser between calls, so tests either start with a new parser or rely on sets parsed earlier.
 * Refusals are checked through the log as well as through the values read up to that point.
 */
#include "videojitter/h264_bitstream_parser.h"

#include <gtest/gtest.h>

#include "videojitter/tests/h264_test_stream.h"
#include "videojitter/tests/log_capture.h"

namespace {

using namespace h264test;

struct Answer {
  bool long_term;
  int pps_id;
};

// The outputs start as true and -7. No test expects -7, so a parser that left the id unwritten
// would be noticed.
Answer Parse(webrtc::H264BitstreamParser* parser, const std::vector<uint8_t>& stream) {
  Answer a{true, -7};
  parser->ParseBitstreamLongTerm(stream.data(), stream.size(), &a.long_term, &a.pps_id);
  return a;
}

// Sets the id in both places, so that the slice refers to the PPS written from the same
// parameters.
SliceParams P(uint32_t pps_id) {
  SliceParams p;
  p.pps_id = pps_id;
  p.pps.id = pps_id;
  return p;
}

// Each case changes one part of the slice header. A field read with the wrong width, or not
// skipped, shifts all bits behind it and so tends to spoil the answer.
TEST(H264BitstreamParserTest, SliceCases) {
  struct Case {
    const char* name;
    SliceParams slice;
    Answer want;
  };
  std::vector<Case> cases;
  {
    SliceParams s = P(3);
    s.l0 = {{2, 0}};
    cases.push_back({"P with long-term entry", s, {true, 3}});
  }
  {
    SliceParams s = P(3);
    // Entries with idc 0 and 1 refer to short-term pictures; the parse has to read past both to
    // reach the idc 2 entry.
    s.l0 = {{0, 1}, {1, 0}, {2, 4}};
    cases.push_back({"long-term after short-term entries", s, {true, 3}});
  }
  {
    SliceParams s = P(1);
    s.l0 = {{0, 2}};
    cases.push_back({"short-term reordering only", s, {false, 1}});
  }
  {
    SliceParams s = P(2);
    s.nal_type = 5;
    s.slice_type = kI;
    // This marks the picture itself for later use as a long-term reference; it does not refer to
    // one, so the answer is false.
    s.long_term_reference_flag = true;
    cases.push_back({"IDR marked long-term", s, {false, 2}});
  }
  {
    SliceParams s = P(4);
    s.slice_type = kB;
    s.l1 = {{2, 0}};
    cases.push_back({"B with long-term entry in list 1 only", s, {false, 4}});
  }
  {
    SliceParams s = P(5);
    // Flattened operations: 2 with value 0, 6 with value 1, 4 with value 2. They manage long-term
    // pictures but are no list entries, so the flag stays false.
    s.mmco = {2, 0, 6, 1, 4, 2};
    cases.push_back({"memory management long-term ops", s, {false, 5}});
  }
  {
    SliceParams s = P(6);
    s.slice_type = 5 + kP;  // slice_type 5..9 mean the same types
    s.l0 = {{2, 1}};
    // With nal_ref_idc 0 the header has no reference marking part.
    s.nal_ref_idc = 0;
    cases.push_back({"slice type above 4, non-reference", s, {true, 6}});
  }
  {
    SliceParams s = P(7);
    s.pps.cabac = true;
    s.l0 = {{2, 0}};
    s.qp_delta = -12;
    cases.push_back({"CABAC P slice", s, {true, 7}});
  }
  {
    SliceParams s = P(0);
    s.sps.log2_max_frame_num_minus4 = 6;
    s.sps.log2_max_poc_lsb_minus4 = 3;
    // frame_num is 6 + 4 = 10 bits wide here; 700 would not fit in the default 4 bits.
    s.frame_num = 700;
    s.l0 = {{2, 0}};
    cases.push_back({"wide frame_num and poc fields", s, {true, 0}});
  }
  {
    SliceParams s = P(0);
    // Type 2 has no picture order field in the slice header, while redundant_pic_cnt adds one, so
    // the modifications sit at another bit position.
    s.sps.pic_order_cnt_type = 2;
    s.pps.redundant_pic_cnt = true;
    s.l0 = {{2, 3}};
    cases.push_back({"poc type 2 with redundant_pic_cnt", s, {true, 0}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each case keeps parameter sets of one case from serving the next.
    webrtc::H264BitstreamParser parser;
    const Answer a = Parse(&parser, AnnexB({Sps(c.slice.sps), Pps(c.slice.pps), Slice(c.slice)}));
    EXPECT_EQ(c.want.long_term, a.long_term);
    EXPECT_EQ(c.want.pps_id, a.pps_id);
  }
}

TEST(H264BitstreamParserTest, FrameAnswerIsThatOfItsLastUnit) {
  SliceParams lt = P(0);
  lt.l0 = {{2, 0}};
  SliceParams plain = P(0);
  webrtc::H264BitstreamParser parser;
  // Parameter sets persist: later frames need none.
  Answer a = Parse(&parser, AnnexB({Sps(), Pps(), Slice(plain)}));
  EXPECT_FALSE(a.long_term);
  EXPECT_EQ(0, a.pps_id);
  a = Parse(&parser, AnnexB({Slice(plain), Slice(lt)}));
  EXPECT_TRUE(a.long_term);
  a = Parse(&parser, AnnexB({Slice(lt), Slice(plain)}));
  EXPECT_FALSE(a.long_term);
  // A trailing SEI resets the answer.
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x01, 0x00, 0x80};
  a = Parse(&parser, AnnexB({Slice(lt), sei}));
  EXPECT_FALSE(a.long_term);
  EXPECT_EQ(-1, a.pps_id);
  // 3-byte start codes work the same.
  std::vector<uint8_t> short_codes = {0, 0, 1};
  const auto unit = Slice(lt);
  short_codes.insert(short_codes.end(), unit.begin(), unit.end());
  a = Parse(&parser, short_codes);
  EXPECT_TRUE(a.long_term);
  EXPECT_EQ(0, a.pps_id);
}

// The blocks share one log capture, so counts run on from block to block; each expected message
// occurs in one block only.
TEST(H264BitstreamParserTest, RefusalsKeepWhatWasReadAndLog) {
  LogCapture log;
  SliceParams lt = P(2);
  lt.l0 = {{2, 0}};
  {
    // Weighted prediction: the long-term flag is read before the refusal.
    webrtc::H264BitstreamParser parser;
    lt.pps.weighted_pred = true;
    const Answer a = Parse(&parser, AnnexB({Sps(), Pps(lt.pps), Slice(lt)}));
    EXPECT_TRUE(a.long_term);
    EXPECT_EQ(2, a.pps_id);
    EXPECT_EQ(1, log.Count("Streams with pred_weight_table unsupported."));
    EXPECT_EQ(1, log.Count("Failed to parse bitstream. Error: 2"));
  }
  {
    // No parameter sets yet.
    webrtc::H264BitstreamParser parser;
    const Answer a = Parse(&parser, AnnexB({Slice(P(0))}));
    EXPECT_FALSE(a.long_term);
    EXPECT_EQ(-1, a.pps_id);
    EXPECT_EQ(1, log.Count("Failed to parse bitstream. Error: 1"));
  }
  {
    // A slice cut after its PPS id still reports the id; truncated
    // parameter sets are dropped.
    webrtc::H264BitstreamParser parser;
    std::vector<uint8_t> slice = Slice(P(2));
    Parse(&parser, AnnexB({Sps(), Pps()}));
    slice.resize(2);  // header, then 8 bits: 1, 1, 011 and 3 bits of frame_num
    Answer a = Parse(&parser, AnnexB({slice}));
    // The ids and flags before frame_num use 1 + 1 + 3 bits, leaving 3 of the 4 that frame_num
    // needs. The id is reported although only PPS 0 was loaded.
    EXPECT_EQ(2, a.pps_id);
    EXPECT_EQ(1, log.Count("FAILED: slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4)"));
    std::vector<uint8_t> sps = Sps();
    sps.resize(3);
    a = Parse(&parser, AnnexB({sps, Slice(P(0))}));
    // The good SPS loaded earlier in this block does not step in for the cut one: the slice is
    // left without an answer.
    EXPECT_EQ(-1, a.pps_id);
    EXPECT_EQ(1, log.Count("Unable to parse SPS from H264 bitstream."));
  }
  {
    // Every truncation of a long-term slice is refused without reading
    // past its end (the sanitizers watch the reads).
    webrtc::H264BitstreamParser parser;
    // The sets must be loaded first, or each cut would be refused at once and the header reads
    // never exercised.
    Parse(&parser, AnnexB({Sps(), Pps()}));
    SliceParams s = P(0);
    s.l0 = {{0, 1}, {2, 0}};
    const std::vector<uint8_t> full = Slice(s);
    for (size_t n = 1; n < full.size(); ++n) {
      // Each cut gets its own allocation; a prefix of the full vector would hide a read past n, as
      // those bytes would still be valid memory.
      std::vector<uint8_t> cut(full.begin(), full.begin() + n);
      bool lt_flag;
      int pps;
      parser.ParseSliceLongTerm(cut.data(), cut.size(), &lt_flag, &pps);
    }
  }
}

// The written PPS starts QP at 26, so a delta of 60 gives 86, above the H.264 maximum of 51.
TEST(H264BitstreamParserTest, QpDeltaOutOfRange) {
  LogCapture log;
  webrtc::H264BitstreamParser parser;
  SliceParams s = P(0);
  s.qp_delta = 60;
  Parse(&parser, AnnexB({Sps(), Pps(), Slice(s)}));
  EXPECT_EQ(1, log.Count("Parsed QP value out of range."));
}

}  // namespace
