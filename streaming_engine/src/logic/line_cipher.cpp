/*
 * Turns short texts into Base64 lines and back with a 64-bit block cipher. setKey() expands eight
 * key bytes into the sixteen subkeys that both encryptBlock() and decryptBlock() read, so it has
 * to run before either. The bit tables are folded once into lookup tables indexed by byte or by
 * six bits, which every LineCipher shares and nothing changes afterwards. encode() zero-fills,
 * enciphers block by block and calls base64(); decode() runs the same path backwards through
 * unbase64() and reports lines of the wrong shape with false.
 */
#include "line_cipher.h"

#include <cstring>
#include <utility>
#include <vector>

namespace yms {

namespace {

// In the permutation tables, entry j names the source bit of output bit j, counted from 1, so
// readers subtract 1. The first entry here, 58, means that output bit 0 comes from bit 57, which
// is bit 1 of byte 7.
const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t kIPInv[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                            38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                            36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                            34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the 64 key bits. Positions 8, 16 and so on up to 64 are absent, so the top bit of
// each key byte has no effect on the subkeys.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations per round. They add up to 28, the length of one key half, so both halves are back
// where they began after the last round.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

void unpack(const uint8_t* bytes, int nbits, uint8_t* bits) {
  for (int i = 0; i < nbits; ++i) bits[i] = (bytes[i >> 3] >> (i & 7)) & 1;
}
void permute(const uint8_t* in, const uint8_t* table, int n, uint8_t* out) {
  for (int j = 0; j < n; ++j) out[j] = in[table[j] - 1];
}

// The block as a 64-bit number whose bit i is bit i of the block (bits
// counted from the least significant bit of each byte), and the tables that
// do the permutations a byte at a time and the S-boxes with P six bits at a
// time.
uint64_t load64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}
void store64(uint64_t v, uint8_t* b) {
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every entry holds the contribution of one input byte (or six-bit group) to the output, with the
// other input bits taken as zero. An output bit has exactly one source, so ORing the entries of
// all input parts gives the complete result.
struct Tables {
  uint64_t ip[8][256];     // initial permutation, by input byte
  uint64_t ipInv[8][256];  // final permutation, by input byte
  uint64_t e[4][256];      // expansion of the 32-bit half, by byte, 48 bits out
  uint32_t sp[8][64];      // S-box b on six bits (bit m = bit 6b+m), then P
  Tables() {
    auto byteTable = [](const uint8_t* table, int outBits, int inByte, int value) {
      uint64_t out = 0;
      for (int j = 0; j < outBits; ++j) {
        int src = table[j] - 1;
        // Output bit j is set only when its source lies in this byte and is set in value. For
        // source bit 57, that is byte 7 and any value with bit 1 set.
        if (src / 8 == inByte && ((value >> (src % 8)) & 1)) out |= uint64_t{1} << j;
      }
      return out;
    };
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        ip[byte][v] = byteTable(kIP, 64, byte, v);
        ipInv[byte][v] = byteTable(kIPInv, 64, byte, v);
        if (byte < 4) e[byte][v] = byteTable(kE, 48, byte, v);
      }
    for (int b = 0; b < 8; ++b)
      for (int v = 0; v < 64; ++v) {
        int x[6];
        for (int m = 0; m < 6; ++m) x[m] = (v >> m) & 1;
        // The outer bits x[0] and x[5] choose the row, the four inner ones the column, with x[1]
        // weighing most. For b = 0 and v = 34, x[1] and x[5] are set, which gives row 1, column 8
        // and the value 10.
        int val = kS[b][2 * x[0] + x[5]][8 * x[1] + 4 * x[2] + 2 * x[3] + x[4]];
        uint32_t out = 0;
        for (int j = 0; j < 32; ++j) {
          int src = kP[j] - 1;  // bit src of the S-box outputs
          if (src / 4 == b && ((val >> (src % 4)) & 1)) out |= uint32_t{1} << j;
        }
        sp[b][v] = out;
      }
  }
};

// Built on the first call; C++ makes that initialisation happen once even with several threads.
// The object is never deleted, so it stays usable while other statics are being destroyed.
const Tables& tables() {
  static const Tables* t = new Tables();
  return *t;
}

uint64_t permute64(const uint64_t (&table)[8][256], uint64_t v) {
  uint64_t out = 0;
  for (int byte = 0; byte < 8; ++byte) out |= table[byte][(v >> (8 * byte)) & 0xFF];
  return out;
}

uint32_t cipherF(const Tables& t, uint32_t r, uint64_t k) {
  // Expands the half to 48 bits and mixes in the subkey. The loop below then takes six bits per
  // S-box; P is already folded into sp, so no separate permutation follows.
  uint64_t x = (t.e[0][r & 0xFF] | t.e[1][(r >> 8) & 0xFF] | t.e[2][(r >> 16) & 0xFF] | t.e[3][r >> 24]) ^ k;
  uint32_t out = 0;
  for (int b = 0; b < 8; ++b) out |= t.sp[b][(x >> (6 * b)) & 63];
  return out;
}

}  // namespace

const uint8_t LineCipher::kDefaultKey[8] = {'Y', 'm', 's', '#', 'L', 'o', 'g', '8'};

void LineCipher::setKey(const uint8_t key[8]) {
  // Builds the shared tables now, so the first block enciphered does not have to.
  tables();
  uint8_t k[64], cd[56], sub[48];
  unpack(key, 64, k);
  permute(k, kPC1, 56, cd);
  for (int i = 0; i < 16; ++i) {
    // Rotates the two 28-bit halves, cd[0..27] and cd[28..55], separately by one place per pass.
    // The first bit of each is saved before memmove overwrites it. The rotation carries over from
    // round to round, so the rounds must be computed in order.
    for (int n = 0; n < kShifts[i]; ++n) {
      uint8_t c0 = cd[0], d0 = cd[28];
      memmove(cd, cd + 1, 27);
      cd[27] = c0;
      memmove(cd + 28, cd + 29, 27);
      cd[55] = d0;
    }
    permute(cd, kPC2, 48, sub);
    _subkeys[i] = 0;
    for (int j = 0; j < 48; ++j) _subkeys[i] |= uint64_t{sub[j]} << j;
  }
}

void LineCipher::encryptBlock(uint8_t block[8]) const {
  const Tables& t = tables();
  uint64_t lr = permute64(t.ip, load64(block));
  uint32_t l = static_cast<uint32_t>(lr), r = static_cast<uint32_t>(lr >> 32);
  for (int i = 0; i < 16; ++i) {
    uint32_t next = l ^ cipherF(t, r, _subkeys[i]);
    l = r;
    r = next;
  }
  // The halves go back as they stand, r in the upper 32 bits. decryptBlock() splits its input the
  // same way, so both must keep this layout.
  store64(permute64(t.ipInv, (uint64_t{r} << 32) | l), block);
}

void LineCipher::decryptBlock(uint8_t block[8]) const {
  const Tables& t = tables();
  uint64_t lr = permute64(t.ip, load64(block));
  uint32_t l = static_cast<uint32_t>(lr), r = static_cast<uint32_t>(lr >> 32);
  // Undoes the rounds from the last to the first. After a round, l holds the r that went into it,
  // so cipherF(l) yields the same mask again and XOR with r restores the earlier l.
  for (int i = 15; i >= 0; --i) {
    uint32_t prev = r ^ cipherF(t, l, _subkeys[i]);
    r = l;
    l = prev;
  }
  store64(permute64(t.ipInv, (uint64_t{r} << 32) | l), block);
}

std::string LineCipher::base64(const uint8_t* d, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One or two bytes left over are padded with zero bits and '='. The single byte 0x4D gives the
  // indexes 19 and 16, hence "TQ==".
  if (n - i == 1) {
    uint32_t v = d[i] << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string LineCipher::encode(const std::string& text) {
  size_t n = text.size();
  std::vector<uint8_t> buf(text.begin(), text.end());
  // The extra 16 zero bytes cover rounding up, which adds at most 7. Five characters become one
  // block of 8; eight stay one block; empty text gives an empty string.
  buf.resize(n + 16, 0);
  if (n % 8) n += 8 - n % 8;
  for (size_t i = 0; i < n; i += 8) encryptBlock(buf.data() + i);
  return base64(buf.data(), n);
}

bool LineCipher::unbase64(const std::string& text, std::string* bytes) {
  bytes->clear();
  // Text length must be a multiple of 4; empty text passes and yields no bytes. After a false
  // return, *bytes may still hold the groups decoded before the bad character.
  if (text.size() % 4 != 0) return false;
  bytes->reserve(text.size() / 4 * 3);
  uint32_t v = 0;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= 'A' && c <= 'Z') {
      d = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      d = c - '0' + 52;
    } else if (c == '+') {
      d = 62;
    } else if (c == '/') {
      d = 63;
    } else if (c == '=' && i + 2 >= text.size() && (pad || i + 1 == text.size() || text[i + 1] == '=')) {
      d = 0;
      ++pad;
    } else {
      return false;
    }
    if (pad && c != '=') return false;
    v = (v << 6) | static_cast<uint32_t>(d);
    if (i % 4 == 3) {
      bytes->push_back(static_cast<char>(v >> 16));
      bytes->push_back(static_cast<char>((v >> 8) & 0xFF));
      bytes->push_back(static_cast<char>(v & 0xFF));
      v = 0;
    }
  }
  // Each '=' was decoded as six zero bits, so a full group of three bytes was pushed; one byte per
  // '=' is taken off again.
  bytes->resize(bytes->size() - pad);
  return true;
}

bool LineCipher::decode(const std::string& line, std::string* text) const {
  std::string raw;
  // Works on a local string, so *text keeps its value when the line is refused.
  if (line.empty() || !unbase64(line, &raw) || raw.size() % 8 != 0) return false;
  for (size_t off = 0; off < raw.size(); off += 8) decryptBlock(reinterpret_cast<uint8_t*>(&raw[off]));
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  *text = std::move(raw);
  return true;
}

}  // namespace yms
