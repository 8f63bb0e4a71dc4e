/*
 * Moves integers between memory and network byte order one byte at a time, so unaligned addresses
 * and either host byte order work.
 */
#ifndef MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
#define MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_

// Big-endian reads and writes of 1 to 8 byte integers.

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

template <typename T, unsigned int B = sizeof(T)>
class ByteReader {
 public:
  static T ReadBigEndian(const uint8_t* data) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < B; ++i)
      v = (v << 8) | data[i];
    // With a signed T and B = 3, the bytes FF FF FE give -2, not 16777214.
    if (T(-1) < T(0) && B < sizeof(T) && (data[0] & 0x80)) {
      // Sign-extend a shorter signed field.
      v |= ~uint64_t(0) << (8 * B);
    }
    return static_cast<T>(v);
  }
};

template <typename T, unsigned int B = sizeof(T)>
class ByteWriter {
 public:
  static void WriteBigEndian(uint8_t* data, T val) {
    uint64_t v = static_cast<uint64_t>(val);
    // Bits of val above the low B bytes are dropped.
    for (unsigned int i = 0; i < B; ++i)
      data[i] = static_cast<uint8_t>(v >> (8 * (B - 1 - i)));
  }
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
