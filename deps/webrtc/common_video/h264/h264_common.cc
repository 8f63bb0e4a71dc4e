/*
 * Splits an H.264 Annex B stream into NAL units, adds and removes emulation-prevention bytes, and
 * reads header fields of SPS, PPS and slice units. FindNaluIndices yields offsets into the
 * caller's buffer; the caller steps over the NAL header byte and hands the rest to a parser. Each
 * parser unescapes its input into a local copy and reads fields in stream order, giving up at the
 * first failed read. Nothing is kept between calls, so ids are not matched against other parameter
 * sets.
 */
#include "common_video/h264/h264_common.h"

namespace webrtc {
namespace H264 {

// The offsets point into |buffer|, which is not copied. A unit's size is known only when the next
// start code turns up, so it is pushed with size 0 and filled in later; the last unit runs to the
// end of the buffer.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  // Scan for 00 00 01 (a 4-byte start code is a zero before it).
  std::vector<NaluIndex> sequences;
  if (buffer == nullptr || buffer_size < kNaluShortStartSequenceSize)
    return sequences;
  const size_t end = buffer_size - kNaluShortStartSequenceSize;
  for (size_t i = 0; i < end + 1;) {
    // A byte above 1 fits nowhere in 00 00 01, so no start code can begin at i, i + 1 or i + 2 and
    // all three are passed at once.
    if (buffer[i + 2] > 1) {
      i += 3;
    } else if (buffer[i + 2] == 1 && buffer[i + 1] == 0 && buffer[i] == 0) {
      NaluIndex index = {i, i + 3, 0};
      // A zero in front belongs to the 4-byte form: 00 00 00 01 matches at i = 1, start_offset
      // goes back to 0 and the payload still starts at 4.
      if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0)
        --index.start_offset;
      // Close the previous NAL unit.
      if (!sequences.empty()) {
        NaluIndex& prev = sequences.back();
        // Gives 0 for two start codes back to back: the byte before the second is the 01 of the
        // first, so start_offset is not pulled back and the subtraction cannot wrap.
        prev.payload_size = index.start_offset - prev.payload_start_offset;
      }
      sequences.push_back(index);
      i += 3;
    } else {
      ++i;
    }
  }
  if (!sequences.empty()) {
    NaluIndex& last = sequences.back();
    last.payload_size = buffer_size - last.payload_start_offset;
  }
  return sequences;
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    // The 03 is dropped whatever follows it, even as the last byte. Matching resumes after it, so
    // 00 00 03 00 00 03 00 gives five zeros.
    if (length - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
    } else {
      out.push_back(data[i]);
      ++i;
    }
  }
  return out;
}

// Zeros are counted from the start of |bytes|; those already at the end of |destination| are not
// seen, so a unit has to be passed in one call.
void WriteRbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>* destination) {
  destination->reserve(destination->size() + length + length / 64 + 1);
  size_t zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (zeros >= 2 && byte <= 3) {
      destination->push_back(3);
      zeros = 0;
    }
    destination->push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

}  // namespace H264

namespace {

// The values are tracked, though not kept, because they decide how many codes the list has: once
// next becomes 0 no more deltas are coded. From the starting 8, a first delta of -8 ends the list
// after one code.
bool SkipScalingList(H264::BitReader* reader, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta;
      if (!reader->ReadSignedExpGolomb(&delta))
        return false;
      // delta_scale is limited to -128..127: anything else is no valid SPS.
      if (delta < -128 || delta > 127)
        return false;
      // last stays within 1..255, so with delta at least -128 the sum is positive and % gives
      // 0..255; 8 and -128 give 136.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

}  // namespace

#define RETURN_FALSE_ON_FAIL(x) \
  if (!(x))                     \
    return false;

// Most fields have no fixed position, so even unwanted ones must be read in order to reach the
// size. |sps| is filled along the way: after false it may be half written, and fields the stream
// does not carry keep their earlier values, so pass a fresh SpsState.
bool SpsParser::ParseSps(const uint8_t* data, size_t length, SpsState* sps) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  H264::BitReader r(rbsp.data(), rbsp.size());
  uint32_t profile_idc, golomb, bit;
  RETURN_FALSE_ON_FAIL(r.ReadBits(8, &profile_idc));
  RETURN_FALSE_ON_FAIL(r.Skip(16));  // constraint flags, level
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&sps->id));
  uint32_t chroma_format_idc = 1;
  uint32_t separate_colour_plane = 0;
  // Just these profiles code chroma format, bit depths and scaling lists here; reading the block
  // for another profile would shift every later field.
  if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 244 ||
      profile_idc == 44 || profile_idc == 83 || profile_idc == 86 || profile_idc == 118 ||
      profile_idc == 128 || profile_idc == 138 || profile_idc == 139 || profile_idc == 134) {
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&chroma_format_idc));
    if (chroma_format_idc == 3)
      RETURN_FALSE_ON_FAIL(r.ReadBit(&separate_colour_plane));
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // bit_depth_luma_minus8
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // bit_depth_chroma_minus8
    RETURN_FALSE_ON_FAIL(r.Skip(1));                 // qpprime_y_zero_transform_bypass_flag
    uint32_t seq_scaling_matrix_present;
    RETURN_FALSE_ON_FAIL(r.ReadBit(&seq_scaling_matrix_present));
    if (seq_scaling_matrix_present) {
      const int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        RETURN_FALSE_ON_FAIL(r.ReadBit(&bit));
        if (bit)
          RETURN_FALSE_ON_FAIL(SkipScalingList(&r, i < 6 ? 16 : 64));
      }
    }
  }
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&sps->log2_max_frame_num_minus4));
  if (sps->log2_max_frame_num_minus4 > 12)
    return false;
  uint32_t pic_order_cnt_type;
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pic_order_cnt_type));
  sps->pic_order_cnt_type = pic_order_cnt_type;
  sps->separate_colour_plane_flag = separate_colour_plane;
  if (pic_order_cnt_type == 0) {
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&sps->log2_max_pic_order_cnt_lsb_minus4));
    if (sps->log2_max_pic_order_cnt_lsb_minus4 > 12)
      return false;
  } else if (pic_order_cnt_type == 1) {
    int32_t s;
    RETURN_FALSE_ON_FAIL(r.ReadBit(&sps->delta_pic_order_always_zero_flag));
    RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&s));
    RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&s));
    uint32_t cycle;
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&cycle));
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&s));  // read past, never added up
  }
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&sps->max_num_ref_frames));
  RETURN_FALSE_ON_FAIL(r.Skip(1));                 // gaps_in_frame_num_value_allowed_flag
  uint32_t width_mbs, height_map_units, frame_mbs_only;
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&width_mbs));
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&height_map_units));
  RETURN_FALSE_ON_FAIL(r.ReadBit(&frame_mbs_only));
  sps->frame_mbs_only_flag = frame_mbs_only;
  if (!frame_mbs_only)
    RETURN_FALSE_ON_FAIL(r.Skip(1));  // mb_adaptive_frame_field_flag
  RETURN_FALSE_ON_FAIL(r.Skip(1));    // direct_8x8_inference_flag
  uint32_t cropping;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  RETURN_FALSE_ON_FAIL(r.ReadBit(&cropping));
  if (cropping) {
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&crop_left));
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&crop_right));
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&crop_top));
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&crop_bottom));
  }
  // Checked before the additions below, so + 1 cannot wrap; the width is at most 1024 * 16 =
  // 16384.
  if (width_mbs > 1023 || height_map_units > 1023)
    return false;
  uint64_t width = (width_mbs + 1) * 16ull;
  // Without frame_mbs_only a map unit spans two macroblock rows: 14 gives 2 * 15 * 16 = 480, as 29
  // does with the flag set.
  uint64_t height = (2 - frame_mbs_only) * (height_map_units + 1) * 16ull;
  uint32_t crop_unit_x = 1, crop_unit_y = 2 - frame_mbs_only;
  // Crop offsets count chroma samples here, and field coding doubles the vertical step. For 4:2:0
  // frames both units are 2, so 1088 rows with a bottom crop of 4 give 1080.
  if (separate_colour_plane == 0 && chroma_format_idc != 0) {
    crop_unit_x = chroma_format_idc == 3 ? 1 : 2;
    crop_unit_y *= chroma_format_idc == 1 ? 2 : 1;
  }
  // Summed in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 16 in 32 bits and pass the check.
  const uint64_t crop_w = (uint64_t(crop_left) + crop_right) * crop_unit_x;
  const uint64_t crop_h = (uint64_t(crop_top) + crop_bottom) * crop_unit_y;
  if (crop_w >= width || crop_h >= height)
    return false;
  sps->width = static_cast<uint32_t>(width - crop_w);
  sps->height = static_cast<uint32_t>(height - crop_h);
  return true;
}

bool PpsParser::ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  H264::BitReader r(rbsp.data(), rbsp.size());
  return r.ReadExpGolomb(pps_id) && r.ReadExpGolomb(sps_id);
}

// Like ParseSps, writes its result while reading, so |pps| counts only after true. Anything after
// redundant_pic_cnt_present_flag is ignored.
bool PpsParser::ParsePps(const uint8_t* data, size_t length, PpsState* pps) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  H264::BitReader r(rbsp.data(), rbsp.size());
  uint32_t bit, golomb;
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pps->id));
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pps->sps_id));
  if (pps->id > 255 || pps->sps_id > 31)
    return false;
  RETURN_FALSE_ON_FAIL(r.ReadBit(&bit));
  pps->entropy_coding_mode_flag = bit != 0;
  RETURN_FALSE_ON_FAIL(r.ReadBit(&bit));
  pps->bottom_field_pic_order_in_frame_present_flag = bit != 0;
  uint32_t num_slice_groups_minus1;
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&num_slice_groups_minus1));
  if (num_slice_groups_minus1 > 7)
    return false;
  if (num_slice_groups_minus1 > 0) {
    uint32_t slice_group_map_type;
    RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&slice_group_map_type));
    if (slice_group_map_type == 0) {
      for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i)
        RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // run_length_minus1
    } else if (slice_group_map_type == 2) {
      for (uint32_t i = 0; i < num_slice_groups_minus1; ++i) {
        RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // top_left
        RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // bottom_right
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      RETURN_FALSE_ON_FAIL(r.Skip(1));                 // slice_group_change_direction_flag
      RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&golomb));  // slice_group_change_rate_minus1
    } else if (slice_group_map_type == 6) {
      uint32_t pic_size_in_map_units_minus1;
      RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pic_size_in_map_units_minus1));
      int bits = 0;
      // Rounds log2 of the group count up: 3 groups need 2 bits per map unit, 5 need 3.
      while ((1u << bits) < num_slice_groups_minus1 + 1)
        ++bits;
      // The limit is tested first, so the product stays near 50 million bits and cannot wrap a
      // 32-bit size_t.
      if (pic_size_in_map_units_minus1 > (1u << 24) ||
          !r.Skip(static_cast<size_t>(bits) * (pic_size_in_map_units_minus1 + 1)))
        return false;
    }
  }
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pps->num_ref_idx_l0_default_active_minus1));
  RETURN_FALSE_ON_FAIL(r.ReadExpGolomb(&pps->num_ref_idx_l1_default_active_minus1));
  RETURN_FALSE_ON_FAIL(r.ReadBit(&bit));
  pps->weighted_pred_flag = bit != 0;
  RETURN_FALSE_ON_FAIL(r.ReadBits(2, &pps->weighted_bipred_idc));
  RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&pps->pic_init_qp_minus26));
  // -(26 + 6 * bit_depth_luma_minus8)..25 with at most 14-bit samples.
  if (pps->pic_init_qp_minus26 < -62 || pps->pic_init_qp_minus26 > 25)
    return false;
  int32_t sgolomb;
  RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&sgolomb));  // pic_init_qs_minus26
  if (sgolomb < -26 || sgolomb > 25)
    return false;
  RETURN_FALSE_ON_FAIL(r.ReadSignedExpGolomb(&sgolomb));  // chroma_qp_index_offset
  if (sgolomb < -12 || sgolomb > 12)
    return false;
  RETURN_FALSE_ON_FAIL(r.Skip(1));                        // deblocking_filter_control_present_flag
  RETURN_FALSE_ON_FAIL(r.Skip(1));                        // constrained_intra_pred_flag
  RETURN_FALSE_ON_FAIL(r.ReadBit(&bit));
  pps->redundant_pic_cnt_present_flag = bit != 0;
  return true;
}

// All of |length| is unescaped first, though the id is the third code, so a prefix that holds
// those three codes is enough.
bool PpsParser::ParsePpsIdFromSlice(const uint8_t* data, size_t length, uint32_t* pps_id) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  H264::BitReader r(rbsp.data(), rbsp.size());
  uint32_t golomb;
  return r.ReadExpGolomb(&golomb) /* first_mb_in_slice */ && r.ReadExpGolomb(&golomb) /* slice_type */ &&
         r.ReadExpGolomb(pps_id);
}

}  // namespace webrtc
