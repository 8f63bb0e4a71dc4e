#include "jpeg_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define YALO_JPEG_AVX2 1
#endif

namespace Utils {
namespace {

// Standard luminance and chrominance quantisation tables, natural order.
const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Standard Huffman tables: code counts per length 1..16, then the symbols.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

const float kAanScale[8] = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                            1.0f, 0.785694958f, 0.541196100f, 0.275899379f};

struct HuffCode {
    uint16_t code = 0;
    uint8_t length = 0;
};

// One symbol's code already shifted left by the size of the value bits that
// follow it, and the length of both: one load gives what goes out.
struct SymbolCode {
    uint32_t code = 0;
    uint32_t length = 0;
};

struct Tables {
    uint8_t zigzag[64];        // natural position -> zigzag position
    uint8_t lumaQuantZz[64];   // as written to the file
    uint8_t chromaQuantZz[64];
    float lumaDivisor[64];     // natural order
    float chromaDivisor[64];
    SymbolCode dcLuma[12], dcChroma[12], acLuma[256], acChroma[256];
};

void makeZigzag(uint8_t* zz) {
    int index = 0;
    for (int s = 0; s < 15; ++s) {
        // Even diagonals run up and to the right, odd ones down and to the left.
        const int lo = std::max(0, s - 7), hi = std::min(7, s);
        for (int k = lo; k <= hi; ++k) {
            const int row = (s % 2 == 0) ? s - k : k;
            const int col = s - row;
            zz[row * 8 + col] = static_cast<uint8_t>(index++);
        }
    }
}

void makeQuant(const uint8_t* base, int scale, const uint8_t* zz, uint8_t* quantZz, float* divisor) {
    for (int i = 0; i < 64; ++i) {
        const int q = std::clamp((base[i] * scale + 50) / 100, 1, 255);
        quantZz[zz[i]] = static_cast<uint8_t>(q);
        divisor[i] = 1.0f / (static_cast<float>(q) * kAanScale[i / 8] * kAanScale[i % 8] * 8.0f);
    }
}

void makeHuffman(const uint8_t* bits, const uint8_t* values, SymbolCode* table) {
    HuffCode codes[256];
    uint16_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i) {
            codes[values[k]].code = code++;
            codes[values[k]].length = static_cast<uint8_t>(len);
            ++k;
        }
        code = static_cast<uint16_t>(code << 1);
    }
    // The low four bits of a symbol are the size of its value bits.
    for (int i = 0; i < k; ++i) {
        const int symbol = values[i], size = symbol & 15;
        table[symbol].code = static_cast<uint32_t>(codes[symbol].code) << size;
        table[symbol].length = codes[symbol].length + static_cast<uint32_t>(size);
    }
}

void buildTables(int quality, Tables& t) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    makeZigzag(t.zigzag);
    makeQuant(kLumaQuant, scale, t.zigzag, t.lumaQuantZz, t.lumaDivisor);
    makeQuant(kChromaQuant, scale, t.zigzag, t.chromaQuantZz, t.chromaDivisor);
    makeHuffman(kDcLumaBits, kDcValues, t.dcLuma);
    makeHuffman(kDcChromaBits, kDcValues, t.dcChroma);
    makeHuffman(kAcLumaBits, kAcLumaValues, t.acLuma);
    makeHuffman(kAcChromaBits, kAcChromaValues, t.acChroma);
}

// Entropy-coded output: most significant bit first, 0xFF followed by 0x00.
// The bit state of one block lives in local variables (a BitState copied in
// and out), so that the compiler keeps it in registers: the byte stores
// through the output pointer could alias anything held in memory.
// The buffer holds 64 - free bits in its low end (bits above them are stale
// and get shifted out); it goes out as eight bytes whenever it fills.
struct BitState {
    uint8_t* p;
    uint64_t buffer;
    int free;
};

inline bool hasByteFF(uint64_t word) {
    const uint64_t inverted = ~word;  // a 0xFF byte is a zero byte here
    return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
}

// The full buffer out: at once when none of its bytes is 0xFF.
inline void flushWord(BitState& s, uint64_t word) {
    if (!hasByteFF(word)) {
        const uint64_t be = __builtin_bswap64(word);
        std::memcpy(s.p, &be, 8);
        s.p += 8;
        return;
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(word >> shift);
        *s.p++ = byte;
        if (byte == 0xFF) *s.p++ = 0x00;
    }
}

// `bits` holds exactly `length` (1..32) significant bits, nothing above them.
inline void putBits(BitState& s, uint32_t bits, int length) {
    s.free -= length;
    if (s.free >= 0) {
        s.buffer = (s.buffer << length) | bits;
        return;
    }
    // The top of the code fills the buffer; the rest starts the next one.
    s.buffer = (s.buffer << (length + s.free)) | (bits >> -s.free);
    flushWord(s, s.buffer);
    s.free += 64;
    s.buffer = bits;
}

// The output vector behind the bit state. The caller makes room (reserve)
// before each MCU; a block never needs more than kMaxBlockBytes.
class BitWriter {
public:
    static constexpr size_t kMaxBlockBytes = 2 * (2 + 3 + 63 * 4) + 8;

    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) { state_ = {out.data() + out.size(), 0, 64}; }
    void reserve(size_t bytes) {
        const size_t used = static_cast<size_t>(state_.p - out_.data());
        if (out_.size() < used + bytes) {
            out_.resize(std::max(out_.size() * 2, used + bytes));
            state_.p = out_.data() + used;
        }
    }
    BitState& state() { return state_; }
    // The bits held out, the last byte padded with one bits.
    void flush() {
        int held = 64 - state_.free;
        uint64_t word = held == 0 ? 0 : state_.buffer << state_.free;  // held bits at the top
        const int pad = (8 - held % 8) % 8;
        word |= pad == 0 ? 0 : ((uint64_t{1} << pad) - 1u) << (64 - held - pad);
        for (held += pad; held > 0; held -= 8, word <<= 8) {
            const uint8_t byte = static_cast<uint8_t>(word >> 56);
            *state_.p++ = byte;
            if (byte == 0xFF) *state_.p++ = 0x00;
        }
        out_.resize(static_cast<size_t>(state_.p - out_.data()));
    }

private:
    std::vector<uint8_t>& out_;
    BitState state_;
};

// The size of a non-zero value: the number of bits of its magnitude.
inline int sizeOf(int v) {
    const int sign = v >> 31;
    return 32 - __builtin_clz(static_cast<unsigned>((v ^ sign) - sign));
}

// A value's bits of that size: the value itself, or value - 1 when negative.
inline uint32_t valueBits(int v, int size) {
    return static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1u);
}

// One pass of the floating-point AAN forward DCT down all eight columns at
// once (written column-wise so that the compiler can use vector registers).
void dctColumns(float* d) {
    float out[64];
    for (int c = 0; c < 8; ++c) {
        const float tmp0 = d[0 * 8 + c] + d[7 * 8 + c], tmp7 = d[0 * 8 + c] - d[7 * 8 + c];
        const float tmp1 = d[1 * 8 + c] + d[6 * 8 + c], tmp6 = d[1 * 8 + c] - d[6 * 8 + c];
        const float tmp2 = d[2 * 8 + c] + d[5 * 8 + c], tmp5 = d[2 * 8 + c] - d[5 * 8 + c];
        const float tmp3 = d[3 * 8 + c] + d[4 * 8 + c], tmp4 = d[3 * 8 + c] - d[4 * 8 + c];

        const float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        out[0 * 8 + c] = tmp10 + tmp11;
        out[4 * 8 + c] = tmp10 - tmp11;
        const float z1 = (tmp12 + tmp13) * 0.707106781f;
        out[2 * 8 + c] = tmp13 + z1;
        out[6 * 8 + c] = tmp13 - z1;

        const float otmp10 = tmp4 + tmp5, otmp11 = tmp5 + tmp6, otmp12 = tmp6 + tmp7;
        const float z5 = (otmp10 - otmp12) * 0.382683433f;
        const float z2 = 0.541196100f * otmp10 + z5;
        const float z4 = 1.306562965f * otmp12 + z5;
        const float z3 = otmp11 * 0.707106781f;
        const float z11 = tmp7 + z3, z13 = tmp7 - z3;
        out[5 * 8 + c] = z13 + z2;
        out[3 * 8 + c] = z13 - z2;
        out[1 * 8 + c] = z11 + z4;
        out[7 * 8 + c] = z11 - z4;
    }
    std::memcpy(d, out, sizeof out);
}

void transpose(const float* in, float* out) {
#if defined(__SSE2__)
    // Four 4x4 quarters, each transposed into its mirror place.
    for (int qr = 0; qr < 8; qr += 4)
        for (int qc = 0; qc < 8; qc += 4) {
            __m128 r0 = _mm_loadu_ps(in + (qr + 0) * 8 + qc), r1 = _mm_loadu_ps(in + (qr + 1) * 8 + qc);
            __m128 r2 = _mm_loadu_ps(in + (qr + 2) * 8 + qc), r3 = _mm_loadu_ps(in + (qr + 3) * 8 + qc);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(out + (qc + 0) * 8 + qr, r0);
            _mm_storeu_ps(out + (qc + 1) * 8 + qr, r1);
            _mm_storeu_ps(out + (qc + 2) * 8 + qr, r2);
            _mm_storeu_ps(out + (qc + 3) * 8 + qr, r3);
        }
#else
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[c * 8 + r] = in[r * 8 + c];
#endif
}

// Floating-point AAN forward DCT, rows then columns, in place (output scaled
// by 8 x the AAN factors).
void forwardDct(float* d) {
    float t[64];
    transpose(d, t);
    dctColumns(t);   // the row pass, on the transposed block
    transpose(t, d);
    dctColumns(d);   // the column pass
}

inline int quantiseOne(float coefficient, float divisor) {
    return static_cast<int>(coefficient * divisor + 16384.5f) - 16384;  // rounded, ties up
}

// Quantises a block (natural order) into what the entropy coder writes for
// each value: its size in bits 16 and up, its value bits below. Zero stays
// zero. A DCT coefficient of 8-bit samples stays below 1024 in magnitude (at
// most 8 x 128 x the largest cosine sums, about 930, divided by a step of at
// least 1): every size is at most 10, inside the AC tables.
void quantise(const float* d, const float* divisor, uint32_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    for (int i = 0; i < 64; i += 4) {
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(d + i), _mm_loadu_ps(divisor + i)), _mm_set1_ps(16384.5f));
        const __m128i v = _mm_sub_epi32(_mm_cvttps_epi32(x), _mm_set1_epi32(16384));
        const __m128i sign = _mm_srai_epi32(v, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        // The size is the exponent of the magnitude as a float (exact up to
        // 2^24), and 2^size the float with that exponent.
        const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(magnitude)), 23);
        const __m128i size = _mm_andnot_si128(_mm_cmpeq_epi32(magnitude, zero),
                                              _mm_sub_epi32(exponent, _mm_set1_epi32(126)));
        const __m128i power = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(size, _mm_set1_epi32(127)), 23)));
        const __m128i bits = _mm_and_si128(_mm_add_epi32(v, sign), _mm_sub_epi32(power, one));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(bits, _mm_slli_epi32(size, 16)));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const int v = quantiseOne(d[i], divisor[i]);
        const int size = v == 0 ? 0 : sizeOf(v);
        out[i] = valueBits(v, size) | static_cast<uint32_t>(size) << 16;
    }
#endif
}

// One block from the plane to its quantised values (see quantise), natural
// order; returns the DC value.
using TransformFn = int (*)(const uint8_t* plane, int pitch, const float* divisor, uint32_t* q);

int transformBlock(const uint8_t* plane, int pitch, const float* divisor, uint32_t* q) {
    float d[64];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) d[r * 8 + c] = static_cast<float>(plane[r * pitch + c]) - 128.0f;
    }
    forwardDct(d);
    quantise(d, divisor, q);
    return quantiseOne(d[0], divisor[0]);
}

#if defined(YALO_JPEG_AVX2)
// The same with one row of eight floats a register. The arithmetic is the
// portable road's, operation for operation (no fused multiply-add), so the
// bytes are the same.
#define YALO_AVX2 __attribute__((target("avx2")))

YALO_AVX2 inline void transpose8(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// dctColumns on eight rows held in registers.
YALO_AVX2 inline void dctColumns8(__m256* d) {
    const __m256 tmp0 = _mm256_add_ps(d[0], d[7]), tmp7 = _mm256_sub_ps(d[0], d[7]);
    const __m256 tmp1 = _mm256_add_ps(d[1], d[6]), tmp6 = _mm256_sub_ps(d[1], d[6]);
    const __m256 tmp2 = _mm256_add_ps(d[2], d[5]), tmp5 = _mm256_sub_ps(d[2], d[5]);
    const __m256 tmp3 = _mm256_add_ps(d[3], d[4]), tmp4 = _mm256_sub_ps(d[3], d[4]);

    const __m256 tmp10 = _mm256_add_ps(tmp0, tmp3), tmp13 = _mm256_sub_ps(tmp0, tmp3);
    const __m256 tmp11 = _mm256_add_ps(tmp1, tmp2), tmp12 = _mm256_sub_ps(tmp1, tmp2);
    d[0] = _mm256_add_ps(tmp10, tmp11);
    d[4] = _mm256_sub_ps(tmp10, tmp11);
    const __m256 z1 = _mm256_mul_ps(_mm256_add_ps(tmp12, tmp13), _mm256_set1_ps(0.707106781f));
    d[2] = _mm256_add_ps(tmp13, z1);
    d[6] = _mm256_sub_ps(tmp13, z1);

    const __m256 otmp10 = _mm256_add_ps(tmp4, tmp5), otmp11 = _mm256_add_ps(tmp5, tmp6);
    const __m256 otmp12 = _mm256_add_ps(tmp6, tmp7);
    const __m256 z5 = _mm256_mul_ps(_mm256_sub_ps(otmp10, otmp12), _mm256_set1_ps(0.382683433f));
    const __m256 z2 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.541196100f), otmp10), z5);
    const __m256 z4 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.306562965f), otmp12), z5);
    const __m256 z3 = _mm256_mul_ps(otmp11, _mm256_set1_ps(0.707106781f));
    const __m256 z11 = _mm256_add_ps(tmp7, z3), z13 = _mm256_sub_ps(tmp7, z3);
    d[5] = _mm256_add_ps(z13, z2);
    d[3] = _mm256_sub_ps(z13, z2);
    d[1] = _mm256_add_ps(z11, z4);
    d[7] = _mm256_sub_ps(z11, z4);
}

YALO_AVX2 int transformBlockAvx2(const uint8_t* plane, int pitch, const float* divisor, uint32_t* q) {
    __m256 d[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + static_cast<ptrdiff_t>(r) * pitch));
        d[r] = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(row)), _mm256_set1_ps(128.0f));
    }
    transpose8(d);
    dctColumns8(d);  // the row pass, on the transposed block
    transpose8(d);
    dctColumns8(d);  // the column pass
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    for (int r = 0; r < 8; ++r) {
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(d[r], _mm256_loadu_ps(divisor + 8 * r)), _mm256_set1_ps(16384.5f));
        const __m256i v = _mm256_sub_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(16384));
        const __m256i sign = _mm256_srai_epi32(v, 31);
        const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(v, sign), sign);
        const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(magnitude)), 23);
        const __m256i size = _mm256_andnot_si256(_mm256_cmpeq_epi32(magnitude, zero),
                                                 _mm256_sub_epi32(exponent, _mm256_set1_epi32(126)));
        const __m256i bits = _mm256_and_si256(_mm256_add_epi32(v, sign), _mm256_sub_epi32(_mm256_sllv_epi32(one, size), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 8 * r), _mm256_or_si256(bits, _mm256_slli_epi32(size, 16)));
    }
    return quantiseOne(_mm256_cvtss_f32(d[0]), divisor[0]);
}
#undef YALO_AVX2
#endif

bool hasAvx2() {
#if defined(YALO_JPEG_AVX2)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<int> gTransformChoice{static_cast<int>(JpegTransform::Auto)};

TransformFn chosenTransform() {
    const auto choice = static_cast<JpegTransform>(gTransformChoice.load(std::memory_order_relaxed));
#if defined(YALO_JPEG_AVX2)
    if (choice != JpegTransform::Baseline && hasAvx2()) return transformBlockAvx2;
#endif
    (void)choice;
    return transformBlock;
}

void encodeBlock(BitState& out, TransformFn transform, const uint8_t* plane, int pitch, const float* divisor,
                 const SymbolCode* dc, const SymbolCode* ac, int& predictor) {
    alignas(16) uint32_t q[64];
    const int dcValue = transform(plane, pitch, divisor, q);
    // Natural position of each zigzag position, a constant so the copy
    // unrolls into plain moves.
    static constexpr uint8_t kNatural[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    alignas(16) uint32_t zz[64];
#pragma GCC unroll 64
    for (int k = 0; k < 64; ++k) zz[k] = q[kNatural[k]];

    // DC differences fit 11 bits for 8-bit samples; the clamp only guards the
    // code table against float surprises.
    const int diff = std::clamp(dcValue - predictor, -2047, 2047);
    predictor = dcValue;
    BitState bits = out;  // in registers for the block
    const int dcSize = diff == 0 ? 0 : sizeOf(diff);
    putBits(bits, dc[dcSize].code | valueBits(diff, dcSize), static_cast<int>(dc[dcSize].length));

    // Bit k set: AC coefficient k (zigzag order) is not zero.
    uint64_t nonZero = 0;
#if defined(__SSE2__)
    {
        // Saturating packs keep every value's zeroness.
        const __m128i zero = _mm_setzero_si128();
        for (int g = 0; g < 4; ++g) {
            const __m128i* p = reinterpret_cast<const __m128i*>(zz + 16 * g);
            const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
            const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
            const int isZero = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(lo, hi), zero));
            nonZero |= static_cast<uint64_t>(~isZero & 0xFFFF) << (16 * g);
        }
        nonZero &= ~uint64_t{1};
    }
#else
    for (int k = 1; k < 64; ++k) nonZero |= static_cast<uint64_t>(zz[k] != 0) << k;
#endif
    const bool endsEarly = (nonZero >> 63) == 0;
    int previous = 0;
    while (nonZero) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int run = k - previous - 1;  // zeros since the previous value
        previous = k;
        for (; run >= 16; run -= 16) putBits(bits, ac[0xF0].code, static_cast<int>(ac[0xF0].length));
        const uint32_t coded = zz[k];
        const SymbolCode& h = ac[run * 16 + (coded >> 16)];
        putBits(bits, h.code | (coded & 0xFFFFu), static_cast<int>(h.length));
    }
    if (endsEarly) putBits(bits, ac[0x00].code, static_cast<int>(ac[0x00].length));
    out = bits;
}

void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void writeHeaders(std::vector<uint8_t>& out, const Tables& t, int width, int height) {
    static const uint8_t kApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                    0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    out.insert(out.end(), std::begin(kApp0), std::end(kApp0));
    for (int id = 0; id < 2; ++id) {
        out.push_back(0xFF);
        out.push_back(0xDB);
        put16(out, 67);
        out.push_back(static_cast<uint8_t>(id));
        const uint8_t* q = id == 0 ? t.lumaQuantZz : t.chromaQuantZz;
        out.insert(out.end(), q, q + 64);
    }
    out.push_back(0xFF);
    out.push_back(0xC0);
    put16(out, 17);
    out.push_back(8);
    put16(out, height);
    put16(out, width);
    out.push_back(3);
    const uint8_t comps[9] = {1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
    out.insert(out.end(), comps, comps + 9);

    struct Dht { uint8_t classId; const uint8_t* bits; const uint8_t* values; int count; };
    const Dht dhts[4] = {{0x00, kDcLumaBits, kDcValues, 12},
                         {0x01, kDcChromaBits, kDcValues, 12},
                         {0x10, kAcLumaBits, kAcLumaValues, 162},
                         {0x11, kAcChromaBits, kAcChromaValues, 162}};
    for (const Dht& h : dhts) {
        out.push_back(0xFF);
        out.push_back(0xC4);
        put16(out, 2 + 1 + 16 + h.count);
        out.push_back(h.classId);
        out.insert(out.end(), h.bits, h.bits + 16);
        out.insert(out.end(), h.values, h.values + h.count);
    }
    static const uint8_t kSos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                                   0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    out.insert(out.end(), std::begin(kSos), std::end(kSos));
}

}  // namespace

bool selectJpegTransform(JpegTransform which) {
    if (which == JpegTransform::Avx2 && !hasAvx2()) return false;
    gTransformChoice.store(static_cast<int>(which), std::memory_order_relaxed);
    return true;
}

int encodeI420ToJpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int quality,
                     int stride, std::vector<uint8_t>& out) {
    out.clear();
    if (!y || !u || !v || width <= 0 || height <= 0 || width > 65535 || height > 65535 || stride < width) {
        return 0;
    }
    Tables t;
    buildTables(quality, t);

    // Work planes padded to whole 8x8 blocks by repeating the last column and
    // row; chroma brought to full size by repeating each sample over its 2x2.
    const int bw = (width + 7) / 8, bh = (height + 7) / 8;
    const int pw = bw * 8, ph = bh * 8;
    const int chromaStride = (stride + 1) / 2;
    // Every byte is written below: no need to clear the block first.
    std::unique_ptr<uint8_t[]> planes(new uint8_t[static_cast<size_t>(pw) * ph * 3]);
    uint8_t* wy = planes.get();
    uint8_t* wu = wy + static_cast<size_t>(pw) * ph;
    uint8_t* wv = wu + static_cast<size_t>(pw) * ph;
    for (int r = 0; r < ph; ++r) {
        const int sr = std::min(r, height - 1);
        const uint8_t* srcY = y + static_cast<size_t>(sr) * stride;
        const uint8_t* srcU = u + static_cast<size_t>(sr / 2) * chromaStride;
        const uint8_t* srcV = v + static_cast<size_t>(sr / 2) * chromaStride;
        uint8_t* dy = wy + static_cast<size_t>(r) * pw;
        uint8_t* du = wu + static_cast<size_t>(r) * pw;
        uint8_t* dv = wv + static_cast<size_t>(r) * pw;
        std::memcpy(dy, srcY, static_cast<size_t>(width));
        int c0 = 0;
#if defined(__SSE2__)
        // Sixteen chroma samples at a time, each doubled.
        for (; c0 + 32 <= width; c0 += 32) {
            const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcU + c0 / 2));
            const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcV + c0 / 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(du + c0), _mm_unpacklo_epi8(cu, cu));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(du + c0 + 16), _mm_unpackhi_epi8(cu, cu));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + c0), _mm_unpacklo_epi8(cv, cv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dv + c0 + 16), _mm_unpackhi_epi8(cv, cv));
        }
#endif
        for (int c = c0; c < width; ++c) {
            du[c] = srcU[c / 2];
            dv[c] = srcV[c / 2];
        }
        for (int c = width; c < pw; ++c) {
            dy[c] = dy[width - 1];
            du[c] = du[width - 1];
            dv[c] = dv[width - 1];
        }
    }

    out.reserve(static_cast<size_t>(pw) * ph + 1024);
    writeHeaders(out, t, width, height);
    BitWriter bits(out);
    const TransformFn transform = chosenTransform();
    int predY = 0, predU = 0, predV = 0;
    for (int br = 0; br < bh; ++br) {
        for (int bc = 0; bc < bw; ++bc) {
            bits.reserve(3 * BitWriter::kMaxBlockBytes);
            const size_t at = static_cast<size_t>(br) * 8 * pw + static_cast<size_t>(bc) * 8;
            BitState& state = bits.state();
            encodeBlock(state, transform, wy + at, pw, t.lumaDivisor, t.dcLuma, t.acLuma, predY);
            encodeBlock(state, transform, wu + at, pw, t.chromaDivisor, t.dcChroma, t.acChroma, predU);
            encodeBlock(state, transform, wv + at, pw, t.chromaDivisor, t.dcChroma, t.acChroma, predV);
        }
    }
    bits.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    if (out.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        out.clear();
        return 0;
    }
    return static_cast<int>(out.size());
}

int encodeI420ToJpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int quality,
                     int stride, uint8_t* output, size_t capacity) {
    std::vector<uint8_t> out;
    const int n = encodeI420ToJpeg(y, u, v, width, height, quality, stride, out);
    if (n <= 0 || !output || static_cast<size_t>(n) > capacity) {
        return 0;
    }
    std::memcpy(output, out.data(), out.size());
    return n;
}

int saveI420AsJpeg(const char* path, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                   int stride) {
    if (!path || std::strlen(path) <= 3) {
        return -1;
    }
    std::vector<uint8_t> out;
    if (encodeI420ToJpeg(y, u, v, width, height, 100, stride, out) <= 0) {
        return -1;
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        return -1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 0 : -1;
}

}  // namespace Utils
