#ifndef COMMON_VIDEO_H264_H264_COMMON_H_
#define COMMON_VIDEO_H264_H264_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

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

// Reads Exp-Golomb and fixed-width fields of an RBSP; every read fails
// cleanly at the end of the data.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool ReadBits(int bits, uint32_t* value);
  bool ReadBit(uint32_t* value) { return ReadBits(1, value); }
  bool ReadExpGolomb(uint32_t* value);
  bool ReadSignedExpGolomb(int32_t* value);
  bool Skip(size_t bits);

 private:
  const uint8_t* data_;
  size_t length_;
  size_t bit_offset_ = 0;
};

}  // namespace H264

// What the picture size and ids of an SPS are.
class SpsParser {
 public:
  struct SpsState {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t id = 0;
  };
  // |data| is the SPS after its NAL header byte, still escaped. False for a
  // truncated or unsupported SPS.
  static bool ParseSps(const uint8_t* data, size_t length, SpsState* sps);
};

class PpsParser {
 public:
  // |data| is the PPS after its NAL header byte: its id and its SPS id.
  static bool ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);
  // |data| is a slice after its NAL header byte: the PPS id it uses.
  static bool ParsePpsIdFromSlice(const uint8_t* data, size_t length, uint32_t* pps_id);
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H264_H264_COMMON_H_
