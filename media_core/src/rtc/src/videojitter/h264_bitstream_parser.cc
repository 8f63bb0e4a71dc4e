/*
 * Walks H.264 slice headers bit by bit to learn which PPS a slice names and whether it puts a
 * long-term picture into reference list 0. ParseBitstreamLongTerm splits a buffer into NAL units
 * and passes each to ParseSliceLongTerm, which stores parameter sets or hands slices to
 * ParseNonParameterSetNalu. The sets decide which header fields exist and how wide they are, so an
 * SPS and a PPS must have been parsed before a slice can be read. Both outputs are filled during
 * the walk and keep their values if a later field fails.
 */
#include "videojitter/h264_bitstream_parser.h"

#include <stdlib.h>

#include <vector>

#include "rtc_base/bit_buffer.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// QP runs from 0 to 51 in 8-bit H.264, so a larger step cannot be valid.
const int kMaxAbsQpDeltaValue = 51;

// Values match slice_type after the modulo 5 in ParseNonParameterSetNalu.
enum SliceType { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };

}  // namespace

// Leaves the calling method at the first failed read and logs the text of the expression. It works
// only inside methods that return Result.
#define RETURN_INV_ON_FAIL(x)                                                                  \
  do {                                                                                         \
    if (!(x)) {                                                                                \
      RTC_LOG(LS_ERROR) << "webrtc::H264BitstreamParser::ParseNonParameterSetNalu" << ": "     \
                        << "FAILED: " #x;                                                      \
      return kInvalidStream;                                                                   \
    }                                                                                          \
  } while (0)

H264BitstreamParser::H264BitstreamParser() = default;
H264BitstreamParser::~H264BitstreamParser() = default;

// Fields have no markers between them, so each must be consumed in the order of the standard even
// when its value is thrown away; one skipped field would shift all that follow.
H264BitstreamParser::Result H264BitstreamParser::ParseNonParameterSetNalu(
    const uint8_t* source, size_t source_length, uint8_t nalu_type, bool* is_long_term,
    int* pps_id) {
  *is_long_term = false;
  *pps_id = -1;
  if (!sps_ || !pps_)
    return kInvalidStream;
  if (source_length == 0)
    return kInvalidStream;

  // Removes the emulation prevention bytes, for example 00 00 03 01 becomes 00 00 01; left in,
  // they would shift the bits after them. The reader works on this vector's memory, so the vector
  // has to outlive it.
  const std::vector<uint8_t> slice_rbsp = H264::ParseRbsp(source, source_length);
  // Keeps the unsigned subtraction below from wrapping around.
  if (slice_rbsp.size() < H264::kNaluTypeSize)
    return kInvalidStream;

  rtc::BitBuffer slice_reader(slice_rbsp.data() + H264::kNaluTypeSize,
                              slice_rbsp.size() - H264::kNaluTypeSize);
  const bool is_idr = (source[0] & 0x0F) == H264::kIdr;
  // Tells whether the picture is used for reference: a header byte of 0x41 gives 2, and 0x01 gives
  // 0.
  const uint8_t nal_ref_idc = (source[0] & 0x60) >> 5;
  uint32_t golomb_tmp;
  uint32_t bits_tmp;

  // first_mb_in_slice: ue(v)
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  // slice_type: ue(v)
  uint32_t slice_type;
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&slice_type));
  slice_type %= 5;
  // pic_parameter_set_id: ue(v)
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  *pps_id = static_cast<int>(golomb_tmp);
  if (sps_->separate_colour_plane_flag == 1) {
    // colour_plane_id
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2));
  }
  // frame_num: u(v), log2_max_frame_num_minus4 + 4 bits.
  RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4));
  // Stays 0 when the SPS allows frames only, and the picture order fields below rely on that.
  uint32_t field_pic_flag = 0;
  if (sps_->frame_mbs_only_flag == 0) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&field_pic_flag, 1));
    if (field_pic_flag != 0) {
      // bottom_field_flag
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));
    }
  }
  if (is_idr) {
    // idr_pic_id
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  }
  // Type 0 sends the low bits of the order count and type 1 sends deltas, while type 2 has no
  // field here. The deltas are signed in the standard, but a signed Exp-Golomb code has the same
  // length as an unsigned one, so this read skips the right number of bits.
  if (sps_->pic_order_cnt_type == 0) {
    // pic_order_cnt_lsb
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, sps_->log2_max_pic_order_cnt_lsb_minus4 + 4));
    if (pps_->bottom_field_pic_order_in_frame_present_flag && field_pic_flag == 0) {
      // delta_pic_order_cnt_bottom
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    }
  }
  if (sps_->pic_order_cnt_type == 1 && !sps_->delta_pic_order_always_zero_flag) {
    // delta_pic_order_cnt[0]
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    if (pps_->bottom_field_pic_order_in_frame_present_flag && !field_pic_flag) {
      // delta_pic_order_cnt[1]
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    }
  }
  if (pps_->redundant_pic_cnt_present_flag) {
    // redundant_pic_cnt
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  }
  if (slice_type == kB) {
    // direct_spatial_mv_pred_flag
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));
  }
  switch (slice_type) {
    case kP:
    case kB:
    case kSp: {
      uint32_t num_ref_idx_active_override_flag;
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1));
      if (num_ref_idx_active_override_flag != 0) {
        // num_ref_idx_l0_active_minus1
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        // Only B slices have a second reference list, so only they carry a second count.
        if (slice_type == kB) {
          // num_ref_idx_l1_active_minus1
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        }
      }
      break;
    }
    default:
      break;
  }
  // These types use a different syntax for list modification, so the walk cannot go on.
  if (nalu_type == 20 || nalu_type == 21) {
    RTC_LOG(LS_ERROR) << "Unsupported nal unit type.";
    return kUnsupportedStream;
  }
  // ref_pic_list_modification(): list 0 of P, B and SP slices.
  if (slice_type != kI && slice_type != kSi) {
    uint32_t ref_pic_list_modification_flag_l0;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1));
    if (ref_pic_list_modification_flag_l0) {
      uint32_t modification_of_pic_nums_idc;
      // Each command is followed by one operand until 3 ends the list. The codes 0, 5, 2, 1, 3
      // mean command 0 with operand 5, then command 2 with operand 1, which sets is_long_term.
      // Every round consumes bits, so data without a 3 ends in a failed read rather than an
      // endless loop.
      do {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb( &modification_of_pic_nums_idc));
        if (modification_of_pic_nums_idc == 0 || modification_of_pic_nums_idc == 1) {
          // abs_diff_pic_num_minus1
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        } else if (modification_of_pic_nums_idc == 2) {
          // long_term_pic_num
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          *is_long_term = true;
        }
      } while (modification_of_pic_nums_idc != 3);
    }
  }
  // List 1 is read only to keep the position; a long-term entry here does not set is_long_term.
  if (slice_type == kB) {
    uint32_t ref_pic_list_modification_flag_l1;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1));
    if (ref_pic_list_modification_flag_l1) {
      uint32_t modification_of_pic_nums_idc;
      do {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb( &modification_of_pic_nums_idc));
        if (modification_of_pic_nums_idc == 0 || modification_of_pic_nums_idc == 1 ||
            modification_of_pic_nums_idc == 2) {
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        }
      } while (modification_of_pic_nums_idc != 3);
    }
  }
  // The weight table is not parsed, so nothing after it could be located. A weighted_bipred_idc of
  // 2 passes because implicit weights are not sent in the slice header. is_long_term is already
  // settled at this point.
  if ((pps_->weighted_pred_flag && (slice_type == kP || slice_type == kSp)) ||
      (pps_->weighted_bipred_idc == 1 && slice_type == kB)) {
    RTC_LOG(LS_ERROR) << "Streams with pred_weight_table unsupported.";
    return kUnsupportedStream;
  }
  // dec_ref_pic_marking()
  if (nal_ref_idc != 0) {
    if (is_idr) {
      // no_output_of_prior_pics_flag and long_term_reference_flag
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2));
    } else {
      uint32_t adaptive_ref_pic_marking_mode_flag;
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1));
      if (adaptive_ref_pic_marking_mode_flag) {
        uint32_t memory_management_control_operation;
        // Commands run until 0. Command 3 matches two of the tests below and so takes two
        // operands, while 5 matches none and takes no operand.
        do {
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb( &memory_management_control_operation));
          if (memory_management_control_operation == 1 || memory_management_control_operation == 3) {
            // difference_of_pic_nums_minus1
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
          if (memory_management_control_operation == 2) {
            // long_term_pic_num
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
          if (memory_management_control_operation == 3 || memory_management_control_operation == 6) {
            // long_term_frame_idx
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
          if (memory_management_control_operation == 4) {
            // max_long_term_frame_idx_plus1
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
        } while (memory_management_control_operation != 0);
      }
    }
  }
  if (pps_->entropy_coding_mode_flag && slice_type != kI && slice_type != kSi) {
    // cabac_init_idc
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  }
  int32_t last_slice_qp_delta;
  RETURN_INV_ON_FAIL(slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta));
  // The delta is not kept. The check catches headers whose fields were misread, since such a walk
  // tends to end on an absurd value.
  if (abs(last_slice_qp_delta) > kMaxAbsQpDeltaValue) {
    RTC_LOG(LS_WARNING) << "Parsed QP value out of range.";
    return kInvalidStream;
  }
  return kOk;
}

void H264BitstreamParser::ParseSliceLongTerm(const uint8_t* slice, size_t length,
                                             bool* is_long_term, int* pps_id) {
  *is_long_term = false;
  *pps_id = -1;
  // Callers get false and -1 here, as they do for units that are not slices.
  if (slice == nullptr || length == 0)
    return;
  const H264::NaluType nalu_type = H264::ParseNaluType(slice[0]);
  switch (nalu_type) {
    case H264::kSps: {
      // Parsed into a new object, so a half-filled state never replaces sps_. On failure the old
      // SPS is dropped too, and slices are then refused until a valid one arrives, rather than
      // read with field widths that may no longer apply.
      std::unique_ptr<SpsParser::SpsState> sps(new SpsParser::SpsState());
      if (SpsParser::ParseSps(slice + H264::kNaluTypeSize, length - H264::kNaluTypeSize, sps.get())) {
        sps_ = std::move(sps);
      } else {
        sps_.reset();
        RTC_LOG(LS_WARNING) << "Unable to parse SPS from H264 bitstream.";
      }
      break;
    }
    case H264::kPps: {
      std::unique_ptr<PpsParser::PpsState> pps(new PpsParser::PpsState());
      if (PpsParser::ParsePps(slice + H264::kNaluTypeSize, length - H264::kNaluTypeSize, pps.get())) {
        pps_ = std::move(pps);
      } else {
        pps_.reset();
        RTC_LOG(LS_WARNING) << "Unable to parse PPS from H264 bitstream.";
      }
      break;
    }
    // Neither holds a slice header, so the outputs stay at false and -1.
    case H264::kSei:
    case H264::kAud:
      break;
    default: {
      // The result is only logged; callers judge by the outputs, which may be set even when it is
      // not kOk.
      const Result res = ParseNonParameterSetNalu(slice, length, nalu_type, is_long_term, pps_id);
      if (res != kOk)
        RTC_LOG(LS_INFO) << "Failed to parse bitstream. Error: " << static_cast<int>(res);
      break;
    }
  }
}

void H264BitstreamParser::ParseBitstreamLongTerm(const uint8_t* bitstream, size_t length,
                                                 bool* is_long_term, int* pps_id) {
  *is_long_term = false;
  *pps_id = -1;
  // Each call resets the outputs, so SPS, PPS, slice reports the slice, while a slice followed by
  // an SEI reports false and -1. The same holds if no unit is found.
  for (const H264::NaluIndex& index : H264::FindNaluIndices(bitstream, length))
    ParseSliceLongTerm(bitstream + index.payload_start_offset, index.payload_size, is_long_term, pps_id);
}

}  // namespace webrtc
