/*
 * Both classes track their position as a byte index plus a bit index from 0 to 7, where 0 is the
 * high bit. Fixed-width and Golomb reads go through ReadBits, which peeks and then consumes; the
 * writers go through WriteBits. The signed Golomb methods only map to and from the unsigned code.
 * Neither class locks or owns its memory, so the buffer must outlive the object.
 */
#include "rtc_base/bit_buffer.h"

#include <cstdint>

namespace rtc {

// A null pointer counts as an empty buffer whatever the byte count, so the bounds checks stop any
// read before the pointer is used.
BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(bytes ? byte_count : 0) {}

void BitBuffer::GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) {
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

uint64_t BitBuffer::RemainingBitCount() const {
  // Widened first so that the multiplication cannot overflow a 32-bit size_t. At byte 1, bit 3 of
  // 4 bytes: 3 * 8 - 3 = 21.
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  if (bit_count > 32 || bit_count > RemainingBitCount())
    return false;
  uint64_t v = 0;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t i = 0; i < bit_count; ++i) {
    v = (v << 1) | ((bytes_[byte] >> (7 - bit)) & 1u);
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  *val = static_cast<uint32_t>(v);
  return true;
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount())
    return false;
  // The byte offset goes first because it needs the old bit offset. From bit 6, consuming 5 gives
  // 11: one byte on, at bit 3.
  byte_offset_ += (bit_offset_ + bit_count) / 8;
  bit_offset_ = (bit_offset_ + bit_count) % 8;
  return true;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadUInt8(uint8_t* val) {
  uint32_t v;
  if (!ReadBits(&v, 8))
    return false;
  *val = static_cast<uint8_t>(v);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val) {
  uint32_t v;
  if (!ReadBits(&v, 16))
    return false;
  *val = static_cast<uint16_t>(v);
  return true;
}

bool BitBuffer::ReadUInt32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::ReadExponentialGolomb(uint32_t* val) {
  // Saved because the steps below each move the position; the failing exits put it back.
  const size_t start_byte = byte_offset_;
  const size_t start_bit = bit_offset_;
  size_t zeros = 0;
  uint32_t bit = 0;
  while (true) {
    if (!ReadBits(&bit, 1) || zeros > 31) {
      byte_offset_ = start_byte;
      bit_offset_ = start_bit;
      return false;
    }
    if (bit)
      break;
    ++zeros;
  }
  uint32_t rest = 0;
  if (zeros > 31 || !ReadBits(&rest, zeros)) {
    byte_offset_ = start_byte;
    bit_offset_ = start_bit;
    return false;
  }
  // n zeros and a 1 are followed by n bits that count up from 2^n - 1. For 00101, zeros = 2 and
  // rest = 1, so the value is 3 + 1 = 4.
  const uint64_t value = (uint64_t{1} << zeros) - 1 + rest;
  if (value > 0xFFFFFFFFull) {
    byte_offset_ = start_byte;
    bit_offset_ = start_bit;
    return false;
  }
  *val = static_cast<uint32_t>(value);
  return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* val) {
  uint32_t v;
  if (!ReadExponentialGolomb(&v))
    return false;
  // 1 -> 1, 2 -> -1, 3 -> 2, ... computed in 64 bits so 2^32-1 cannot overflow.
  const int64_t k = v;
  const int64_t s = (k & 1) ? (k + 1) / 2 : -(k / 2);
  if (s > INT32_MAX)
    return false;  // 2^31 does not fit: no stream carries it
  *val = static_cast<int32_t>(s);
  return true;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(bytes ? byte_count : 0) {}

void BitBufferWriter::GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) {
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

uint64_t BitBufferWriter::RemainingBitCount() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBufferWriter::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > 64 || bit_count > RemainingBitCount())
    return false;
  for (size_t i = bit_count; i > 0; --i) {
    const uint8_t bit = static_cast<uint8_t>((val >> (i - 1)) & 1u);
    const uint8_t mask = static_cast<uint8_t>(0x80u >> bit_offset_);
    // Only the masked bit changes, so the buffer needs no zeroing and neighbouring bits survive.
    bytes_[byte_offset_] = static_cast<uint8_t>(bit ? (bytes_[byte_offset_] | mask) : (bytes_[byte_offset_] & ~mask));
    if (++bit_offset_ == 8) {
      bit_offset_ = 0;
      ++byte_offset_;
    }
  }
  return true;
}

bool BitBufferWriter::WriteExponentialGolomb(uint32_t val) {
  // Written as (number of bits of val + 1) - 1 zeros, then val + 1.
  const uint64_t v = static_cast<uint64_t>(val) + 1;
  size_t bits = 0;
  while ((v >> bits) > 1)
    ++bits;
  // Room for both writes is checked at once; otherwise the zeros could be written and the rest
  // refused.
  if (2 * bits + 1 > RemainingBitCount())
    return false;
  return WriteBits(0, bits) && WriteBits(v, bits + 1);
}

bool BitBufferWriter::WriteSignedExponentialGolomb(int32_t val) {
  if (val == 0)
    return WriteExponentialGolomb(0);
  const int64_t v = val;
  if (v > 0)
    return WriteExponentialGolomb(static_cast<uint32_t>(2 * v - 1));
  // INT32_MIN would map to 2^32, which the unsigned writer cannot take. Other negatives map to
  // -2n, so -3 is written as 6.
  if (-2 * v > 0xFFFFFFFFll)
    return false;
  return WriteExponentialGolomb(static_cast<uint32_t>(-2 * v));
}

}  // namespace rtc
