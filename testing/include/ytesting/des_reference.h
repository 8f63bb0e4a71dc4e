// A DES routine of the tests' own, written apart from the engine's log
// cipher, against which the cipher's tests check it (logs themselves are read
// with the engine's reader, yms::readLog and the program yalo_log_reader).
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ytesting {

// A DES routine written for this test, with switches for the three ways the
// log cipher departs from the standard: bit numbering inside bytes, order of
// the S-box output bits and the exchange after the last round. With all three
// off it must agree with OpenSSL, which checks its tables.
struct TestDes {
  bool lsbFirst, sOutLsbFirst, finalSwap;
  int sub[16][48];

  static const int* ip() {
    static const int t[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
                              14, 6,  64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                              27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
    return t;
  }
  int bit(const uint8_t* b, int i) const { return (b[i / 8] >> (lsbFirst ? i % 8 : 7 - i % 8)) & 1; }
  void put(uint8_t* b, int i, int v) const {
    if (v) b[i / 8] |= static_cast<uint8_t>(1 << (lsbFirst ? i % 8 : 7 - i % 8));
  }
  void setKey(const uint8_t key[8]) {
    static const int pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
    static const int pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
    static const int shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    int c[28], d[28];
    for (int i = 0; i < 28; ++i) {
      c[i] = bit(key, pc1[i] - 1);
      d[i] = bit(key, pc1[i + 28] - 1);
    }
    for (int r = 0; r < 16; ++r) {
      for (int s = 0; s < shifts[r]; ++s) {
        std::rotate(c, c + 1, c + 28);
        std::rotate(d, d + 1, d + 28);
      }
      int cd[56];
      std::copy(c, c + 28, cd);
      std::copy(d, d + 28, cd + 28);
      for (int j = 0; j < 48; ++j) sub[r][j] = cd[pc2[j] - 1];
    }
  }
  void f(const int* r, const int* k, int* out) const {
    static const int e[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                              12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                              22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
    static const int p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
    static const char* sbox[8] = {
        "E4D12FB83A6C5907" "0F74E2D1A6CB9538" "41E8D62BFC973A50" "FC8249175B3EA06D",
        "F18E6B34972DC05A" "3D47F28EC01A69B5" "0E7BA4D158C6932F" "D8A13F42B67C05E9",
        "A09E63F51DC7B428" "D709346A285ECBF1" "D6498F30B12C5AE7" "1AD069874FE3B52C",
        "7DE3069A1285BC4F" "D8B56F03472C1AE9" "A690CB7DF13E5284" "3F06A1D8945BC72E",
        "2C417AB6853FD0E9" "EB2C47D150FA3986" "421BAD78F9C5630E" "B8C71E2D6F09A453",
        "C1AF92680D34E75B" "AF427C9561DE0B38" "9EF528C3704A1DB6" "432C95FABE17608D",
        "4B2EF08D3C975A61" "D0B7491AE35C2F86" "14BDC37EAF680592" "6BD814A7950FE23C",
        "D2846FB1A93E50C7" "1FD8A374C56B0E92" "7B419CE206ADF358" "21E74A8DFC90356B"};
    int x[48];
    for (int i = 0; i < 48; ++i) x[i] = r[e[i] - 1] ^ k[i];
    int s[32];
    for (int b = 0; b < 8; ++b) {
      const int* v = x + 6 * b;
      int row = 2 * v[0] + v[5], col = 8 * v[1] + 4 * v[2] + 2 * v[3] + v[4];
      char h = sbox[b][row * 16 + col];
      int val = h <= '9' ? h - '0' : h - 'A' + 10;
      for (int j = 0; j < 4; ++j) s[4 * b + j] = sOutLsbFirst ? (val >> j) & 1 : (val >> (3 - j)) & 1;
    }
    for (int i = 0; i < 32; ++i) out[i] = s[p[i] - 1];
  }
  void run(const uint8_t in[8], uint8_t out[8], bool decrypt) const {
    int lr[64];
    for (int j = 0; j < 64; ++j) lr[j] = bit(in, ip()[j] - 1);
    int* l = lr;
    int* r = lr + 32;
    int fo[32], tmp[32];
    if (!decrypt || finalSwap) {
      for (int n = 0; n < 16; ++n) {
        int k = decrypt ? 15 - n : n;
        f(r, sub[k], fo);
        for (int j = 0; j < 32; ++j) tmp[j] = l[j] ^ fo[j];
        std::copy(r, r + 32, l);
        std::copy(tmp, tmp + 32, r);
      }
      if (finalSwap) {
        std::swap_ranges(l, l + 32, r);
      }
    } else {
      // Mirror rounds of the variant without the final exchange.
      for (int k = 15; k >= 0; --k) {
        f(l, sub[k], fo);
        for (int j = 0; j < 32; ++j) tmp[j] = r[j] ^ fo[j];
        std::copy(l, l + 32, r);
        std::copy(tmp, tmp + 32, l);
      }
    }
    memset(out, 0, 8);
    for (int j = 0; j < 64; ++j) put(out, ip()[j] - 1, lr[j]);
  }
};

inline std::string fromBase64(const std::string& b64) {
  std::vector<unsigned char> raw(b64.size() + 3);
  int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return "<bad base64>";
  size_t pad = 0;
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  return std::string(reinterpret_cast<char*>(raw.data()), static_cast<size_t>(n) - pad);
}

// One log line (Base64 of 8-byte blocks) back to its text by the reference
// routine, zero fill kept.
inline std::string referenceDecipherLine(const std::string& b64, const uint8_t key[8]) {
  TestDes des{true, true, false, {}};
  des.setKey(key);
  std::string raw = fromBase64(b64), out;
  for (size_t off = 0; off + 8 <= raw.size(); off += 8) {
    uint8_t plain[8];
    des.run(reinterpret_cast<const uint8_t*>(raw.data() + off), plain, true);
    out.append(reinterpret_cast<char*>(plain), 8);
  }
  return out;
}

}  // namespace ytesting
