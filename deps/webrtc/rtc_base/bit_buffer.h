#ifndef RTC_BASE_BIT_BUFFER_H_
#define RTC_BASE_BIT_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

namespace rtc {

// Reads bits, fixed-width fields and Exp-Golomb codes from a byte buffer,
// most significant bit first. Every read is bounded by the data: a read that
// would pass its end fails and leaves the position unchanged.
class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);

  // The current position as (whole bytes, bits into the next byte).
  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset);
  uint64_t RemainingBitCount() const;

  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);

  // Up to 32 bits.
  bool ReadBits(uint32_t* val, size_t bit_count);
  bool PeekBits(uint32_t* val, size_t bit_count);
  bool ConsumeBits(size_t bit_count);

  // ue(v) and se(v) of ITU-T H.264 9.1. Codes whose value does not fit in
  // 32 bits fail.
  bool ReadExponentialGolomb(uint32_t* val);
  bool ReadSignedExponentialGolomb(int32_t* val);

 private:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_ = 0;
  size_t bit_offset_ = 0;
};

// Writes bits, fixed-width fields and Exp-Golomb codes into a byte buffer,
// most significant bit first; a write that does not fit fails and writes
// nothing.
class BitBufferWriter {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);

  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset);
  uint64_t RemainingBitCount() const;

  bool WriteUInt8(uint8_t val) { return WriteBits(val, 8); }
  // Up to 64 bits.
  bool WriteBits(uint64_t val, size_t bit_count);
  bool WriteExponentialGolomb(uint32_t val);
  bool WriteSignedExponentialGolomb(int32_t val);

 private:
  uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_ = 0;
  size_t bit_offset_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_BIT_BUFFER_H_
