#ifndef COMMON_VIDEO_H264_H264_COMMON_H_
#define COMMON_VIDEO_H264_H264_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "rtc_base/bit_buffer.h"

namespace webrtc {
namespace H264 {

// The size of a full NALU start sequence {0 0 0 1}, used for the first NALU
// of an access unit, and for SPS and PPS blocks.
const size_t kNaluLongStartSequenceSize = 4;
// The size of a shortened NALU start sequence {0 0 1}.
const size_t kNaluShortStartSequenceSize = 3;
// The size of the NALU type byte (1).
const size_t kNaluTypeSize = 1;

enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kEndOfSequence = 10,
  kEndOfStream = 11,
  kFiller = 12,
  kStapA = 24,
  kFuA = 28
};

struct NaluIndex {
  // Start index of NALU, including start sequence.
  size_t start_offset;
  // Start index of NALU payload, typically type header.
  size_t payload_start_offset;
  // Length of NALU payload, in bytes, counting from payload_start_offset.
  size_t payload_size;
};

// The NAL units of an Annex B buffer (start codes of 3 or 4 bytes).
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

// The NAL unit type of a NAL header byte.
inline NaluType ParseNaluType(uint8_t data) { return static_cast<NaluType>(data & 0x1F); }

// Removes the emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length);

// The reverse: inserts an emulation-prevention byte 03 after every 00 00 that
// is followed by a byte of 0 to 3, so that no start code can appear inside
// the unit; appends to |destination|.
void WriteRbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>* destination);

// Reads Exp-Golomb and fixed-width fields of an RBSP; every read fails
// cleanly at the end of the data.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length) : buffer_(data, length) {}
  bool ReadBits(int bits, uint32_t* value) {
    return bits >= 0 && buffer_.ReadBits(value, static_cast<size_t>(bits));
  }
  bool ReadBit(uint32_t* value) { return ReadBits(1, value); }
  bool ReadExpGolomb(uint32_t* value) { return buffer_.ReadExponentialGolomb(value); }
  bool ReadSignedExpGolomb(int32_t* value) { return buffer_.ReadSignedExponentialGolomb(value); }
  bool Skip(size_t bits) { return buffer_.ConsumeBits(bits); }

 private:
  rtc::BitBuffer buffer_;
};

}  // namespace H264

// What the picture size and ids of an SPS are.
class SpsParser {
 public:
  struct SpsState {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t id = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t frame_mbs_only_flag = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t delta_pic_order_always_zero_flag = 0;
    uint32_t max_num_ref_frames = 0;
  };
  // |data| is the SPS after its NAL header byte, still escaped. False for a
  // truncated or unsupported SPS.
  static bool ParseSps(const uint8_t* data, size_t length, SpsState* sps);
};

class PpsParser {
 public:
  struct PpsState {
    uint32_t id = 0;
    uint32_t sps_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    bool weighted_pred_flag = false;
    uint32_t weighted_bipred_idc = 0;
    int32_t pic_init_qp_minus26 = 0;
    bool redundant_pic_cnt_present_flag = false;
  };
  // |data| is the PPS after its NAL header byte, still escaped: the fields
  // up to redundant_pic_cnt_present_flag. False for a truncated or invalid PPS.
  static bool ParsePps(const uint8_t* data, size_t length, PpsState* pps);
  // |data| is the PPS after its NAL header byte: its id and its SPS id.
  static bool ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);
  // |data| is a slice after its NAL header byte: the PPS id it uses.
  static bool ParsePpsIdFromSlice(const uint8_t* data, size_t length, uint32_t* pps_id);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H264_H264_COMMON_H_
