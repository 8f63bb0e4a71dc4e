/*
 * Stores and loads integers in big-endian or little-endian form, whatever the order of the host.
 * Setters convert and then copy the bytes out; getters copy them in and then convert back. The
 * caller must supply enough bytes, as no length is checked.
 */
#ifndef RTC_BASE_BYTEORDER_H_
#define RTC_BASE_BYTEORDER_H_

#include <endian.h>
#include <stdint.h>
#include <string.h>

namespace rtc {

// Reading and writing integers at unaligned memory in a given byte order.

inline void Set8(void* memory, size_t offset, uint8_t v) {
  static_cast<uint8_t*>(memory)[offset] = v;
}
inline uint8_t Get8(const void* memory, size_t offset) {
  return static_cast<const uint8_t*>(memory)[offset];
}

// Stores the high byte first: 0x1234 becomes the bytes 12 34. Using memcpy instead of a cast
// pointer keeps this valid at an odd address.
inline void SetBE16(void* memory, uint16_t v) {
  v = htobe16(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline void SetBE32(void* memory, uint32_t v) {
  v = htobe32(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline void SetBE64(void* memory, uint64_t v) {
  v = htobe64(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline uint16_t GetBE16(const void* memory) {
  uint16_t v;
  ::memcpy(&v, memory, sizeof(v));
  return be16toh(v);
}
inline uint32_t GetBE32(const void* memory) {
  uint32_t v;
  ::memcpy(&v, memory, sizeof(v));
  return be32toh(v);
}
inline uint64_t GetBE64(const void* memory) {
  uint64_t v;
  ::memcpy(&v, memory, sizeof(v));
  return be64toh(v);
}

// Stores the low byte first: 0x1234 becomes the bytes 34 12.
inline void SetLE16(void* memory, uint16_t v) {
  v = htole16(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline void SetLE32(void* memory, uint32_t v) {
  v = htole32(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline void SetLE64(void* memory, uint64_t v) {
  v = htole64(v);
  ::memcpy(memory, &v, sizeof(v));
}
inline uint16_t GetLE16(const void* memory) {
  uint16_t v;
  ::memcpy(&v, memory, sizeof(v));
  return le16toh(v);
}
inline uint32_t GetLE32(const void* memory) {
  uint32_t v;
  ::memcpy(&v, memory, sizeof(v));
  return le32toh(v);
}
inline uint64_t GetLE64(const void* memory) {
  uint64_t v;
  ::memcpy(&v, memory, sizeof(v));
  return le64toh(v);
}

// These convert a value without touching memory. Do not pass a result on to a SetBE function: on a
// little-endian host the second conversion would undo the first.
inline uint16_t HostToNetwork16(uint16_t n) { return htobe16(n); }
inline uint32_t HostToNetwork32(uint32_t n) { return htobe32(n); }
inline uint64_t HostToNetwork64(uint64_t n) { return htobe64(n); }
inline uint16_t NetworkToHost16(uint16_t n) { return be16toh(n); }
inline uint32_t NetworkToHost32(uint32_t n) { return be32toh(n); }
inline uint64_t NetworkToHost64(uint64_t n) { return be64toh(n); }

}  // namespace rtc

#endif  // RTC_BASE_BYTEORDER_H_
