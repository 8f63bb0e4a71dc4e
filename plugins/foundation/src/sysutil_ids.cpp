// Identifiers, MD5 digests, Base64 and the byte scramble.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform_os/uuid.h"
#include "sysutil.h"

namespace SysUtil {
namespace {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

bool NewGuid(Guid* g) {
  uint8_t b[16];
  if (!platform_os::randomBytes(b, sizeof b)) return false;
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // standard variant
  g->data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  g->data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g->data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(g->data4, b + 8, 8);
  return true;
}

// ---- MD5 (RFC 1321) ----
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

WString CreateGuidString() {
  Guid g;
  if (!NewGuid(&g)) return WString();
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return WString(buf, buf + std::strlen(buf));
}

std::string CreateGuidHex() {
  Guid g;
  if (!NewGuid(&g)) {
    std::fputs("create guid error\n", stderr);
    return std::string();
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

// ---- Md5 ----------------------------------------------------------------------------------------
Md5::Md5() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

Md5::Md5(const void* data, size_t length) : Md5() { Update(data, length); }

Md5::Md5(const std::string& text) : Md5() { Update(text); }

Md5::Md5(std::ifstream& stream) : Md5() {
  char piece[1024];
  while (!stream.eof()) {
    stream.read(piece, sizeof piece);
    std::streamsize got = stream.gcount();
    if (got > 0) Update(piece, static_cast<size_t>(got));
    if (!stream.good() && !stream.eof()) break;
  }
  stream.close();
}

void Md5::Update(const std::string& text) { Update(text.data(), text.size()); }

void Md5::Update(const void* data, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t index = (count_[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(count_[1]) << 32 | count_[0]) + (uint64_t(length) << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);
  size_t part = 64 - index;
  size_t i = 0;
  if (length >= part) {
    std::memcpy(buffer_ + index, in, part);
    Transform(buffer_);
    for (i = part; i + 63 < length; i += 64) Transform(in + i);
    index = 0;
  }
  if (length > i) std::memcpy(buffer_ + index, in + i, length - i);
}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int k = 0; k < 16; ++k)
    m[k] = uint32_t(block[k * 4]) | (uint32_t(block[k * 4 + 1]) << 8) | (uint32_t(block[k * 4 + 2]) << 16) |
           (uint32_t(block[k * 4 + 3]) << 24);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int k = 0; k < 64; ++k) {
    uint32_t f;
    int g;
    if (k < 16) {
      f = F(b, c, d);
      g = k;
    } else if (k < 32) {
      f = G(b, c, d);
      g = (5 * k + 1) % 16;
    } else if (k < 48) {
      f = H(b, c, d);
      g = (3 * k + 5) % 16;
    } else {
      f = I(b, c, d);
      g = (7 * k) % 16;
    }
    uint32_t temp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[k] + m[g], kShift[k]);
    a = temp;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Finalize() {
  uint8_t length[8];
  for (int k = 0; k < 4; ++k) {
    length[k] = static_cast<uint8_t>(count_[0] >> (8 * k));
    length[k + 4] = static_cast<uint8_t>(count_[1] >> (8 * k));
  }
  static const uint8_t kPadding[64] = {0x80};
  size_t index = (count_[0] >> 3) & 0x3F;
  size_t pad = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, pad);
  Update(length, 8);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) digest_[k * 4 + j] = static_cast<uint8_t>(state_[k] >> (8 * j));
  finalized_ = true;
}

std::string Md5::HexDigest() {
  if (!finalized_) Finalize();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest_) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string Md5Hex(const void* data, size_t length) {
  if (!data) return std::string();
  return Md5(data, length).HexDigest();
}

std::string Md5HexOfStream(std::ifstream& stream) {
  if (stream.fail()) return std::string();
  return Md5(stream).HexDigest();
}

// ---- Base64 -------------------------------------------------------------------------------------
int Base64EncodeBuffer(const unsigned char* data, int length, char* out, int size) {
  if (length < 0 || (length > 0 && !data) || !out) return -1;
  int written = 0;
  for (int i = 0; i < length; i += 3) {
    if (size - written < 5) return -1;
    int n = length - i < 3 ? length - i : 3;
    uint32_t group = uint32_t(data[i]) << 16;
    if (n > 1) group |= uint32_t(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    out[written++] = kAlphabet[(group >> 18) & 0x3F];
    out[written++] = kAlphabet[(group >> 12) & 0x3F];
    out[written++] = n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[written++] = n > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  if (size - written < 2) return -1;
  out[written] = '\0';
  return written;
}

int Base64DecodeBuffer(const char* text, unsigned char* out, int size) {
  if (!text || !out) return -1;
  int written = 0;
  uint32_t group = 0;
  int have = 0;
  for (const char* p = text; *p; ++p) {
    int v = AlphabetValue(*p);
    if (v < 0) continue;  // line breaks, fill characters and strays are skipped
    group = (group << 6) | uint32_t(v);
    if (++have == 4) {
      if (written + 3 > size) return -1;
      out[written++] = static_cast<unsigned char>(group >> 16);
      out[written++] = static_cast<unsigned char>(group >> 8);
      out[written++] = static_cast<unsigned char>(group);
      group = 0;
      have = 0;
    }
  }
  if (have == 3) {
    if (written + 2 > size) return -1;
    group <<= 6;
    out[written++] = static_cast<unsigned char>(group >> 16);
    out[written++] = static_cast<unsigned char>(group >> 8);
  } else if (have == 2) {
    if (written + 1 > size) return -1;
    group <<= 12;
    out[written++] = static_cast<unsigned char>(group >> 16);
  }
  if (written + 2 > size) return -1;
  out[written] = '\0';
  return written;
}

int Base64Encode(const std::string& in, std::string& out) {
  if (in.empty()) return 1;
  if (in.size() > size_t(INT32_MAX / 2)) return 1;
  int size = static_cast<int>((in.size() + 2) / 3 * 4 + 2);
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  int n = Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()),
                             buf.data(), size);
  if (n < 0) return 1;
  out.assign(buf.data(), static_cast<size_t>(n));
  return 0;
}

int Base64Decode(const std::string& in, std::string& out) {
  if (in.size() > size_t(INT32_MAX / 2)) return 1;
  // The text is read up to its first NUL, as the buffer form does.
  std::string text(in.c_str());
  std::vector<unsigned char> buf(text.size() + 1, 0);
  int n = Base64DecodeBuffer(text.c_str(), buf.data(), static_cast<int>(buf.size()));
  if (n <= 0) return 1;
  out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  return 0;
}

bool IsNotBase64Char(char c) { return c != '=' && AlphabetValue(c) < 0; }

bool ScrambleBytes(uint8_t* buffer, int length, const uint8_t* key) {
  if (!buffer || !key) return true;
  for (int i = 0; i < length; ++i) {
    uint8_t b = buffer[i] ^ *key;
    buffer[i] = static_cast<uint8_t>((b << 4) | (b >> 4));
  }
  return true;
}

bool UnscrambleBytes(uint8_t* buffer, int length, const uint8_t* key) {
  if (!buffer || !key) return true;
  for (int i = 0; i < length; ++i) {
    uint8_t b = static_cast<uint8_t>((buffer[i] << 4) | (buffer[i] >> 4));
    buffer[i] = b ^ *key;
  }
  return true;
}

}  // namespace SysUtil
