/*
 * Tests the bit reader and writer, the H.264 helpers and the timestamp extrapolator through their
 * public calls. The parameter-set tests build a unit field by field with BitBufferWriter, escape
 * the whole buffer and hand it to a parser, so a field of the wrong width or order upsets the
 * values read after it. Their buffers start zeroed and are larger than the unit, which leaves zero
 * bytes after its end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"
#include "system_wrappers/include/timestamp_extrapolator.h"

namespace {

// The bits are 10100101 00001111. The first three, 101, are 5, and the other thirteen are 0x050F.
// The refused reads must not move the position, or the reads after them would return other values.
TEST(BitBufferTest, ReadsAreBoundedByTheData) {
  const uint8_t data[] = {0xA5, 0x0F};
  rtc::BitBuffer r(data, sizeof(data));
  uint32_t v = 0;
  EXPECT_FALSE(r.ReadBits(&v, 17));
  EXPECT_FALSE(r.ReadBits(&v, 33));
  EXPECT_TRUE(r.ReadBits(&v, 3));
  EXPECT_EQ(5u, v);
  EXPECT_TRUE(r.PeekBits(&v, 13));
  EXPECT_EQ(0x050Fu, v);
  EXPECT_TRUE(r.ConsumeBits(12));
  EXPECT_EQ(1u, r.RemainingBitCount());
  EXPECT_FALSE(r.ReadBits(&v, 2));
  EXPECT_TRUE(r.ReadBits(&v, 1));
  EXPECT_EQ(1u, v);
  EXPECT_FALSE(r.ReadBits(&v, 1));
  // An Exp-Golomb code running past the end fails and leaves the position.
  const uint8_t zeros[] = {0x00, 0x00, 0x01};
  // Only two of the three bytes are passed; a reader that strayed past the length would find the 1
  // bit in the third.
  rtc::BitBuffer g(zeros, 2);
  EXPECT_FALSE(g.ReadExponentialGolomb(&v));
  EXPECT_EQ(16u, g.RemainingBitCount());
  // 32 leading zeros cannot be a 32-bit value.
  const uint8_t too_long[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
  // The 72 bits are enough for this 65-bit code, so the failure comes from the size of the value
  // and not from the end of the data.
  rtc::BitBuffer t(too_long, sizeof(too_long));
  EXPECT_FALSE(t.ReadExponentialGolomb(&v));
}

// 0xFFFFFFFE is the largest value used because coding adds one, and that still fits 32 bits.
// Signed values map to 2v - 1 when positive and -2v otherwise, so -0x7FFFFFFF becomes 0xFFFFFFFE
// as well; INT32_MIN would need 2^32 and is left out.
TEST(BitBufferTest, ExpGolombRoundTrip) {
  const uint32_t unsigned_values[] = {0, 1, 2, 3, 7, 8, 255, 65535, 0x7FFFFFFFu, 0xFFFFFFFEu};
  const int32_t signed_values[] = {0, 1, -1, 2, -2, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
  std::vector<uint8_t> buffer(128, 0);
  rtc::BitBufferWriter w(buffer.data(), buffer.size());
  for (uint32_t v : unsigned_values)
    ASSERT_TRUE(w.WriteExponentialGolomb(v));
  for (int32_t v : signed_values)
    ASSERT_TRUE(w.WriteSignedExponentialGolomb(v));
  rtc::BitBuffer r(buffer.data(), buffer.size());
  for (uint32_t want : unsigned_values) {
    uint32_t v;
    ASSERT_TRUE(r.ReadExponentialGolomb(&v));
    EXPECT_EQ(want, v);
  }
  for (int32_t want : signed_values) {
    int32_t v;
    ASSERT_TRUE(r.ReadSignedExponentialGolomb(&v));
    EXPECT_EQ(want, v);
  }
  // 1 -> 010, 2 -> 011 bit patterns.
  uint8_t small[1] = {0};
  rtc::BitBufferWriter s(small, 1);
  s.WriteExponentialGolomb(1);
  s.WriteExponentialGolomb(2);
  EXPECT_EQ(0x4Cu, small[0]);
  EXPECT_FALSE(s.WriteExponentialGolomb(3));  // needs 5 bits, 2 left
}

// Each pair is checked in both directions. A run of five zeros needs two inserted bytes, because
// the count starts again after each; a 04 needs none, and two zeros at the very end stay as they
// are.
TEST(H264CommonTest, EscapeAndUnescape) {
  struct Case {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> escaped;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}},
      {{0x12, 0x00, 0x00}, {0x12, 0x00, 0x00}},
      {{0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    // The leading byte shows that WriteRbsp appends; the comparisons below step over it.
    std::vector<uint8_t> out = {0xEE};
    webrtc::H264::WriteRbsp(c.raw.data(), c.raw.size(), &out);
    EXPECT_EQ(c.escaped, std::vector<uint8_t>(out.begin() + 1, out.end()));
    EXPECT_EQ(c.raw, webrtc::H264::ParseRbsp(c.escaped.data(), c.escaped.size()));
    // No start code survives escaping.
    EXPECT_TRUE(webrtc::H264::FindNaluIndices(out.data() + 1, out.size() - 1).empty());
  }
}

TEST(H264CommonTest, NaluSearchWithShortAndLongStartCodes) {
  // The codes sit at 0..3, 6..8 and 10..13, which leaves payloads at 4..5, 9 and 14.
  const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65};
  const auto indices = webrtc::H264::FindNaluIndices(stream.data(), stream.size());
  ASSERT_EQ(3u, indices.size());
  EXPECT_EQ(0u, indices[0].start_offset);
  EXPECT_EQ(4u, indices[0].payload_start_offset);
  EXPECT_EQ(2u, indices[0].payload_size);
  EXPECT_EQ(9u, indices[1].payload_start_offset);
  EXPECT_EQ(1u, indices[1].payload_size);  // the zero of the 4-byte code is no one's
  EXPECT_EQ(10u, indices[2].start_offset);
  EXPECT_EQ(1u, indices[2].payload_size);
}

// Parameter sets written with the bit writer; the parsers read them back.
std::vector<uint8_t> Escaped(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  webrtc::H264::WriteRbsp(rbsp.data(), rbsp.size(), &out);
  return out;
}

// Three profiles take picture-order types 0, 1 and 2 and both frame_mbs_only values through
// ParseSps, each ending at 640x480 so that a misread field is likely to show in the size. The
// second half does the same for one PPS.
TEST(H264CommonTest, SpsAndPpsFields) {
  struct SpsCase {
    uint32_t profile;
    uint32_t poc_type;
    uint32_t frame_mbs_only;
    uint32_t log2_frame_num;
    uint32_t log2_poc_lsb;
  };
  for (const SpsCase& c : {SpsCase{66, 0, 1, 0, 2}, SpsCase{100, 1, 0, 5, 0}, SpsCase{77, 2, 1, 12, 0}}) {
    std::vector<uint8_t> buf(64, 0);
    rtc::BitBufferWriter w(buf.data(), buf.size());
    w.WriteBits(c.profile, 8);
    w.WriteBits(0, 16);
    w.WriteExponentialGolomb(3);  // id
    if (c.profile == 100) {
      w.WriteExponentialGolomb(3);  // chroma 4:4:4
      w.WriteBits(1, 1);            // separate colour planes
      w.WriteExponentialGolomb(0);
      w.WriteExponentialGolomb(0);
      w.WriteBits(0, 2);
    }
    w.WriteExponentialGolomb(c.log2_frame_num);
    w.WriteExponentialGolomb(c.poc_type);
    if (c.poc_type == 0) {
      w.WriteExponentialGolomb(c.log2_poc_lsb);
    } else if (c.poc_type == 1) {
      w.WriteBits(1, 1);
      w.WriteSignedExponentialGolomb(-1);
      w.WriteSignedExponentialGolomb(2);
      w.WriteExponentialGolomb(1);
      w.WriteSignedExponentialGolomb(0);
    }
    w.WriteExponentialGolomb(2);   // max_num_ref_frames
    w.WriteBits(0, 1);
    w.WriteExponentialGolomb(39);  // 640
    // (29 + 1) * 16 = 480 with frame macroblocks; otherwise each map unit counts twice, 2 * (14 +
    // 1) * 16.
    w.WriteExponentialGolomb(c.frame_mbs_only ? 29 : 14);  // 480
    w.WriteBits(c.frame_mbs_only, 1);
    if (!c.frame_mbs_only)
      w.WriteBits(0, 1);
    w.WriteBits(1, 1);
    // No cropping and no VUI; the parser reads just the first of the two bits.
    w.WriteBits(0, 2);
    w.WriteBits(1, 1);
    const std::vector<uint8_t> sps = Escaped(buf);
    webrtc::SpsParser::SpsState state;
    ASSERT_TRUE(webrtc::SpsParser::ParseSps(sps.data(), sps.size(), &state));
    EXPECT_EQ(3u, state.id);
    EXPECT_EQ(640u, state.width);
    EXPECT_EQ(480u, state.height);
    EXPECT_EQ(c.profile == 100 ? 1u : 0u, state.separate_colour_plane_flag);
    EXPECT_EQ(c.log2_frame_num, state.log2_max_frame_num_minus4);
    EXPECT_EQ(c.poc_type, state.pic_order_cnt_type);
    // The state is new for each case, so a field that its type does not carry is still 0 here.
    EXPECT_EQ(c.poc_type == 0 ? c.log2_poc_lsb : 0u, state.log2_max_pic_order_cnt_lsb_minus4);
    EXPECT_EQ(c.poc_type == 1 ? 1u : 0u, state.delta_pic_order_always_zero_flag);
    EXPECT_EQ(c.frame_mbs_only, state.frame_mbs_only_flag);
    EXPECT_EQ(2u, state.max_num_ref_frames);
    // Every truncation fails cleanly.
    for (size_t n = 0; n + 1 < 5; ++n)
      EXPECT_FALSE(webrtc::SpsParser::ParseSps(sps.data(), n, &state));
  }

  std::vector<uint8_t> buf(32, 0);
  rtc::BitBufferWriter w(buf.data(), buf.size());
  w.WriteExponentialGolomb(5);   // pps id
  w.WriteExponentialGolomb(3);   // sps id
  w.WriteBits(1, 1);             // CABAC
  w.WriteBits(1, 1);             // bottom_field_pic_order_in_frame_present
  // Map type 0 has one run length per group, so exactly two codes must follow it; one more or
  // fewer would shift all later fields.
  w.WriteExponentialGolomb(1);   // two slice groups
  w.WriteExponentialGolomb(0);   // map type 0: run lengths
  w.WriteExponentialGolomb(7);
  w.WriteExponentialGolomb(9);
  w.WriteExponentialGolomb(2);   // l0 default
  w.WriteExponentialGolomb(1);   // l1 default
  w.WriteBits(1, 1);             // weighted_pred
  w.WriteBits(2, 2);             // weighted_bipred_idc
  w.WriteSignedExponentialGolomb(-4);
  w.WriteSignedExponentialGolomb(0);
  w.WriteSignedExponentialGolomb(0);
  w.WriteBits(1, 1);
  w.WriteBits(0, 1);
  w.WriteBits(1, 1);             // redundant_pic_cnt_present
  w.WriteBits(1, 1);
  const std::vector<uint8_t> pps = Escaped(buf);
  webrtc::PpsParser::PpsState state;
  ASSERT_TRUE(webrtc::PpsParser::ParsePps(pps.data(), pps.size(), &state));
  EXPECT_EQ(5u, state.id);
  EXPECT_EQ(3u, state.sps_id);
  EXPECT_TRUE(state.entropy_coding_mode_flag);
  EXPECT_TRUE(state.bottom_field_pic_order_in_frame_present_flag);
  EXPECT_EQ(2u, state.num_ref_idx_l0_default_active_minus1);
  EXPECT_EQ(1u, state.num_ref_idx_l1_default_active_minus1);
  EXPECT_TRUE(state.weighted_pred_flag);
  EXPECT_EQ(2u, state.weighted_bipred_idc);
  EXPECT_EQ(-4, state.pic_init_qp_minus26);
  EXPECT_TRUE(state.redundant_pic_cnt_present_flag);
  // Three bytes end inside the second run length.
  EXPECT_FALSE(webrtc::PpsParser::ParsePps(pps.data(), 3, &state));
}

// A high-profile SPS with a scaling list: delta_scale is limited to
// -128..127, and crops that add up past 32 bits are refused.
TEST(H264CommonTest, SpsRefusesOutOfRangeScalingDeltasAndCrops) {
  struct Case {
    int32_t delta;
    uint32_t cropLeft, cropRight;
    bool ok;
  };
  // Starting from 8, -128 gives 136 and 127 gives 135, so both limits are accepted. The large
  // crops add up to 2^32 + 16, which in 32 bits would look like a valid crop of 16 units. The last
  // case crops (2 + 3) * 2 = 10 pixels.
  for (const Case& c : {Case{-128, 0, 0, true}, Case{127, 0, 0, true}, Case{-129, 0, 0, false},
                        Case{128, 0, 0, false}, Case{INT32_MAX, 0, 0, false}, Case{-INT32_MAX, 0, 0, false},
                        Case{1, 0xFFFFFFF0u, 0x20, false}, Case{1, 2, 3, true}}) {
    std::vector<uint8_t> buf(96, 0);
    rtc::BitBufferWriter w(buf.data(), buf.size());
    w.WriteBits(100, 8);
    w.WriteBits(0, 16);
    w.WriteExponentialGolomb(0);  // id
    w.WriteExponentialGolomb(1);  // 4:2:0
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(0);
    w.WriteBits(0, 1);
    w.WriteBits(1, 1);  // scaling matrix present
    w.WriteBits(1, 1);  // the first list is present
    w.WriteSignedExponentialGolomb(c.delta);
    // The first delta leaves a non-zero value in every accepted case, so all 16 entries are coded
    // and the other 15 have to be written.
    for (int j = 1; j < 16; ++j) w.WriteSignedExponentialGolomb(0);
    w.WriteBits(0, 7);  // the other lists are not
    w.WriteExponentialGolomb(0);   // log2_max_frame_num_minus4
    w.WriteExponentialGolomb(2);   // poc type 2
    w.WriteExponentialGolomb(1);   // max_num_ref_frames
    w.WriteBits(0, 1);
    w.WriteExponentialGolomb(39);  // 640
    w.WriteExponentialGolomb(29);  // 480
    w.WriteBits(1, 1);             // frame_mbs_only
    w.WriteBits(1, 1);
    const bool crop = c.cropLeft || c.cropRight;
    w.WriteBits(crop ? 1 : 0, 1);
    if (crop) {
      w.WriteExponentialGolomb(c.cropLeft);
      w.WriteExponentialGolomb(c.cropRight);
      w.WriteExponentialGolomb(0);
      w.WriteExponentialGolomb(0);
    }
    w.WriteBits(1, 1);
    const std::vector<uint8_t> sps = Escaped(buf);
    webrtc::SpsParser::SpsState state;
    EXPECT_EQ(c.ok, webrtc::SpsParser::ParseSps(sps.data(), sps.size(), &state)) << c.delta << " " << c.cropLeft;
    if (c.ok) {
      EXPECT_EQ(crop ? 640u - 10u : 640u, state.width);
    }
  }
  // A signed Exp-Golomb code of 2^31 fits no int32_t: the read fails.
  std::vector<uint8_t> buf(16, 0);
  // The two codes take 65 and 63 bits and fill the 16 bytes exactly.
  rtc::BitBufferWriter w(buf.data(), buf.size());
  // code 2^32 - 1: 32 zeros, a one, 32 zeros; then code 2^32 - 2 (-(2^31 - 1)).
  ASSERT_TRUE(w.WriteBits(0, 32) && w.WriteBits(1, 1) && w.WriteBits(0, 32));
  ASSERT_TRUE(w.WriteExponentialGolomb(0xFFFFFFFEu));
  rtc::BitBuffer r(buf.data(), buf.size());
  int32_t v = 0;
  EXPECT_FALSE(r.ReadSignedExponentialGolomb(&v));
  rtc::BitBuffer r2(buf.data() + 8, buf.size() - 8);  // 65 bits in: starts at bit 1 of byte 8
  uint32_t skip;
  ASSERT_TRUE(r2.ReadBits(&skip, 1));
  ASSERT_TRUE(r2.ReadSignedExponentialGolomb(&v));
  EXPECT_EQ(-INT32_MAX, v);
}

// PPS quantiser fields outside their ranges are refused.
TEST(H264CommonTest, PpsRefusesOutOfRangeQuantiserFields) {
  // The first two cases put all three fields on their lower and upper limits. Each later one moves
  // a single field out of range and leaves the others at 0, so the refusal can come from that
  // field alone.
  struct Case {
    int32_t qp, qs, chroma;
    bool ok;
  };
  for (const Case& c : {Case{-62, -26, -12, true}, Case{25, 25, 12, true}, Case{-63, 0, 0, false},
                        Case{26, 0, 0, false}, Case{0, 26, 0, false}, Case{0, 0, 13, false},
                        Case{0, 0, -INT32_MAX, false}}) {
    std::vector<uint8_t> buf(32, 0);
    rtc::BitBufferWriter w(buf.data(), buf.size());
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(0);
    w.WriteBits(0, 2);
    w.WriteExponentialGolomb(0);  // one slice group
    w.WriteExponentialGolomb(0);
    w.WriteExponentialGolomb(0);
    w.WriteBits(0, 3);
    w.WriteSignedExponentialGolomb(c.qp);
    w.WriteSignedExponentialGolomb(c.qs);
    w.WriteSignedExponentialGolomb(c.chroma);
    // Two flags that the parser skips, then redundant_pic_cnt_present_flag, the last one it reads;
    // the 1 after them is the stop bit.
    w.WriteBits(0, 3);
    w.WriteBits(1, 1);
    const std::vector<uint8_t> pps = Escaped(buf);
    webrtc::PpsParser::PpsState state;
    EXPECT_EQ(c.ok, webrtc::PpsParser::ParsePps(pps.data(), pps.size(), &state)) << c.qp << " " << c.qs << " " << c.chroma;
  }
}

// Feeds frames 3000 ticks apart, 33.3 ms at 90 kHz, across a timestamp wrap and asks for times on
// both sides of it. Before the first update, and again after Reset, the answer is -1.
TEST(TimestampExtrapolatorTest, MapsStreamTimeToLocalTime) {
  webrtc::TimestampExtrapolator e(1000);
  EXPECT_EQ(-1, e.ExtrapolateLocalTime(90000));
  // 30 fps from just below the 32-bit wrap, arrivals with +-4 ms of jitter.
  uint32_t ts = 0xFFFFFFFFu - 30000;
  // Frame 10 lands on 0xFFFFFFFF and frame 11 wraps to 2999, so most of the updates come after the
  // wrap.
  for (int i = 0; i < 100; ++i, ts += 3000)
    e.Update(2000 + i * 100 / 3 + ((i % 2) ? 4 : -4), ts);
  // ts is now that of frame 100, due at 2000 + 3333. The last arrival was 4 ms late and the
  // tolerance is 3 ms, so extending from that arrival alone would miss; the jitter has to be
  // averaged out.
  EXPECT_NEAR(2000 + 100 * 100 / 3, e.ExtrapolateLocalTime(ts), 3);
  EXPECT_NEAR(2000 + 100 * 100 / 3 + 1000, e.ExtrapolateLocalTime(ts + 90000), 3);
  // The first timestamp is numerically far above ts but must map back to 2000, not to a time one
  // 32-bit period (about 13 hours) ahead.
  EXPECT_NEAR(2000, e.ExtrapolateLocalTime(0xFFFFFFFFu - 30000), 3);
  e.Reset(5000);
  EXPECT_EQ(-1, e.ExtrapolateLocalTime(ts));
}

}  // namespace
