// Writes small H.264 parameter sets and slice headers bit by bit, for tests
// of the slice parsing and the frame assembly.
#ifndef YALO_RTC_VIDEOJITTER_TESTS_H264_TEST_STREAM_H_
#define YALO_RTC_VIDEOJITTER_TESTS_H264_TEST_STREAM_H_

#include <stdint.h>

#include <utility>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"

namespace h264test {

// Collects the payload bits of one NAL unit through chained calls, then wraps them with Nalu. The
// payload has to fit the fixed 512-byte buffer.
class RbspBuilder {
 public:
  RbspBuilder() : bytes_(512, 0), writer_(bytes_.data(), bytes_.size()) {}
  RbspBuilder& u(uint64_t v, size_t bits) {
    writer_.WriteBits(v, bits);
    return *this;
  }
  // Unsigned Exp-Golomb: 0 is written as 1, 2 as 011 and 3 as 00100.
  RbspBuilder& ue(uint32_t v) {
    writer_.WriteExponentialGolomb(v);
    return *this;
  }
  RbspBuilder& se(int32_t v) {
    writer_.WriteSignedExponentialGolomb(v);
    return *this;
  }
  // NAL header byte, then the escaped RBSP with its stop bit.
  std::vector<uint8_t> Nalu(uint8_t nal_ref_idc, uint8_t nal_type) {
    writer_.WriteBits(1, 1);
    size_t byte, bit;
    writer_.GetCurrentOffset(&byte, &bit);
    // A partly filled last byte counts as a whole one; its unused bits are zero because the buffer
    // starts zeroed. With 14 bits written, byte is 1 and bit is 6, which gives 2 bytes.
    const size_t length = byte + (bit ? 1 : 0);
    // Reference idc 3 and type 7 give 0x67; idc 2 and type 1 give 0x41. The header goes in before
    // the payload.
    std::vector<uint8_t> out{static_cast<uint8_t>((nal_ref_idc << 5) | nal_type)};
    webrtc::H264::WriteRbsp(bytes_.data(), length, &out);
    return out;
  }

 private:
  // Must be declared before writer_, which is constructed from its data pointer.
  std::vector<uint8_t> bytes_;
  rtc::BitBufferWriter writer_;
};

// The defaults give the smallest field widths: frame_num and the picture order count take 0 + 4 =
// 4 bits each.
struct SpsParams {
  uint32_t id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;
  uint32_t frame_mbs_only = 1;
};

inline std::vector<uint8_t> Sps(const SpsParams& p = SpsParams()) {
  RbspBuilder b;
  // Profile 66 is Baseline, whose SPS has no chroma format or scaling fields between the id and
  // the frame_num width.
  b.u(66, 8).u(0, 8).u(30, 8).ue(p.id).ue(p.log2_max_frame_num_minus4).ue(p.pic_order_cnt_type);
  if (p.pic_order_cnt_type == 0)
    b.ue(p.log2_max_poc_lsb_minus4);
  else if (p.pic_order_cnt_type == 1)
    b.u(0, 1).se(0).se(0).ue(0);  // delta_pic_order_always_zero_flag 0, no cycle
  // Sizes are in macroblocks minus one: (19 + 1) * 16 = 320 and (14 + 1) * 16 = 240.
  b.ue(4).u(0, 1).ue(19).ue(14).u(p.frame_mbs_only, 1);  // 320x240
  if (!p.frame_mbs_only)
    b.u(0, 1);
  b.u(1, 1).u(0, 1).u(0, 1);  // direct_8x8, no cropping, no VUI
  return b.Nalu(3, 7);
}

struct PpsParams {
  uint32_t id = 0;
  uint32_t sps_id = 0;
  bool cabac = false;
  bool bottom_field_pic_order = false;
  bool weighted_pred = false;
  uint32_t weighted_bipred_idc = 0;
  bool redundant_pic_cnt = false;
};

inline std::vector<uint8_t> Pps(const PpsParams& p = PpsParams()) {
  RbspBuilder b;
  // The closing 0 means a single slice group, so no group map follows.
  b.ue(p.id).ue(p.sps_id).u(p.cabac, 1).u(p.bottom_field_pic_order, 1).ue(0);
  // The first of the three signed zeros leaves the initial QP at 26, the base for a slice's
  // qp_delta.
  b.ue(0).ue(0).u(p.weighted_pred, 1).u(p.weighted_bipred_idc, 2).se(0).se(0).se(0);
  b.u(1, 1).u(0, 1).u(p.redundant_pic_cnt, 1);
  return b.Nalu(3, 8);
}

// The slice_type values of H.264; adding 5 gives the same type under its second number.
enum SliceType { kP = 0, kB = 1, kI = 2 };

// Carries the parameter sets along because they decide which header fields exist and how wide they
// are; Slice writes the header only, not the sets.
struct SliceParams {
  uint8_t nal_type = 1;
  uint8_t nal_ref_idc = 2;
  uint32_t slice_type = kP;
  uint32_t pps_id = 0;
  uint32_t frame_num = 1;
  // List modifications as (idc, value) pairs, without the closing 3.
  std::vector<std::pair<uint32_t, uint32_t>> l0;
  std::vector<std::pair<uint32_t, uint32_t>> l1;
  bool long_term_reference_flag = false;
  // Memory-management operations as (op, values...) flattened, without 0.
  std::vector<uint32_t> mmco;
  int32_t qp_delta = 0;
  // Parameter sets the slice is written for.
  SpsParams sps;
  PpsParams pps;
};

// An empty list is a single 0 bit. The list {{2, 0}} becomes 1, 011, 1, 00100: flag, idc 2, value
// 0 and the closing 3.
inline void WriteModifications(RbspBuilder* b, const std::vector<std::pair<uint32_t, uint32_t>>& list) {
  b->u(list.empty() ? 0 : 1, 1);
  if (list.empty())
    return;
  for (const auto& entry : list) {
    b->ue(entry.first);
    if (entry.first <= 2)
      b->ue(entry.second);
  }
  b->ue(3);
}

inline std::vector<uint8_t> Slice(const SliceParams& p) {
  RbspBuilder b;
  const bool idr = p.nal_type == 5;
  // Field decisions use the reduced type, while the number as given is written to the stream.
  const uint32_t type = p.slice_type % 5;
  // frame_num must fit its width, which is at most 15 with the default SPS.
  b.ue(0).ue(p.slice_type).ue(p.pps_id).u(p.frame_num, p.sps.log2_max_frame_num_minus4 + 4);
  if (idr)
    b.ue(0);
  if (p.sps.pic_order_cnt_type == 0)
    b.u(2, p.sps.log2_max_poc_lsb_minus4 + 4);
  if (p.pps.redundant_pic_cnt)
    b.ue(0);
  if (type == kB)
    b.u(1, 1);
  if (type == kP || type == kB)
    b.u(0, 1);  // num_ref_idx_active_override_flag
  if (type != kI)
    WriteModifications(&b, p.l0);
  if (type == kB)
    WriteModifications(&b, p.l1);
  // Reference marking exists only in reference pictures. An IDR slice has two plain flags; other
  // slices have a flag and, if it is set, the operations up to a closing 0.
  if (p.nal_ref_idc != 0) {
    if (idr) {
      b.u(0, 1).u(p.long_term_reference_flag, 1);
    } else {
      b.u(p.mmco.empty() ? 0 : 1, 1);
      if (!p.mmco.empty()) {
        for (uint32_t v : p.mmco)
          b.ue(v);
        b.ue(0);
      }
    }
  }
  if (p.pps.cabac && type != kI)
    b.ue(0);
  b.se(p.qp_delta);
  // The PPS turns deblocking control on, so a full header reader takes its fields from these bits:
  // 10100101 splits into 1, 010, 010 and 1, giving 0, 1 and 1 with one bit left over.
  b.u(0xA5, 8);  // a little slice data
  return b.Nalu(p.nal_ref_idc, p.nal_type);
}

// Annex B: each unit behind a 4-byte start code.
inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace h264test

#endif  // YALO_RTC_VIDEOJITTER_TESTS_H264_TEST_STREAM_H_
