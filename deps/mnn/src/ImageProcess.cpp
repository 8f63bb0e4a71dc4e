#include <MNN/ImageProcess.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Kernels for processors with AVX2, chosen when the program runs.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define MNN_X86_DISPATCH 1
#include <immintrin.h>
#else
#define MNN_X86_DISPATCH 0
#endif

namespace MNN {
namespace CV {

namespace {

constexpr int kWeightBits = 11;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr float kCoordLimit = 1.0e7f;

int bytesPerPixel(ImageFormat f) {
  switch (f) {
    case RGBA:
    case BGRA: return 4;
    case RGB:
    case BGR: return 3;
    case GRAY: return 1;
    default: return 0;
  }
}

// Where each destination channel comes from: a source channel, the constant
// 255 (alpha added to a three-channel source), or BT.601 luma of the source's
// red, green and blue channels.
struct ChannelMap {
  int destBpp = 0;
  int from[4] = {0, 0, 0, 0};  // source channel, or -1 for 255
  bool luma = false;
  int r = 0, g = 1, b = 2;  // source channels feeding luma
};

bool makeChannelMap(ImageFormat src, ImageFormat dst, ChannelMap* map) {
  const int sb = bytesPerPixel(src);
  const int db = bytesPerPixel(dst);
  if (sb == 0 || db == 0) return false;
  map->destBpp = db;
  // Source channel of red, green, blue and alpha (-1: none).
  int sr, sg, sbl, sa;
  switch (src) {
    case RGBA: sr = 0, sg = 1, sbl = 2, sa = 3; break;
    case BGRA: sr = 2, sg = 1, sbl = 0, sa = 3; break;
    case RGB: sr = 0, sg = 1, sbl = 2, sa = -1; break;
    case BGR: sr = 2, sg = 1, sbl = 0, sa = -1; break;
    default: sr = sg = sbl = 0, sa = -1; break;  // GRAY
  }
  switch (dst) {
    case GRAY:
      if (src == GRAY) {
        map->from[0] = 0;
      } else {
        map->luma = true;
        map->r = sr, map->g = sg, map->b = sbl;
      }
      break;
    case RGBA: map->from[0] = sr, map->from[1] = sg, map->from[2] = sbl, map->from[3] = sa; break;
    case BGRA: map->from[0] = sbl, map->from[1] = sg, map->from[2] = sr, map->from[3] = sa; break;
    case RGB: map->from[0] = sr, map->from[1] = sg, map->from[2] = sbl; break;
    case BGR: map->from[0] = sbl, map->from[1] = sg, map->from[2] = sr; break;
    default: return false;
  }
  return true;
}

// One axis of a sample: the two source indices, the weight of the second in
// 1/2048 and whether each index lies inside the source (for ZERO wrap).
struct Tap {
  int i0, i1;
  int w;
  bool in0, in1;
};

int wrapIndex(int i, int n, Wrap wrap, bool* inside) {
  *inside = i >= 0 && i < n;
  if (*inside) return i;
  switch (wrap) {
    case REPEAT: {
      int m = i % n;
      if (m < 0) m += n;
      *inside = true;
      return m;
    }
    case ZERO: return 0;
    default:
      *inside = true;
      return i < 0 ? 0 : n - 1;
  }
}

Tap makeTap(float f, int n, Filter filter, Wrap wrap) {
  if (!std::isfinite(f)) f = 0;
  f = std::min(std::max(f, -kCoordLimit), kCoordLimit);
  Tap t;
  int i0;
  if (filter == NEAREST) {
    i0 = static_cast<int>(std::floor(f + 0.5f));
    t.w = 0;
  } else {
    const float fl = std::floor(f);
    i0 = static_cast<int>(fl);
    t.w = static_cast<int>(std::lround((f - fl) * kWeightOne));
    if (t.w >= kWeightOne) {
      ++i0;
      t.w = 0;
    }
  }
  t.i0 = wrapIndex(i0, n, wrap, &t.in0);
  t.i1 = wrapIndex(i0 + 1, n, wrap, &t.in1);
  return t;
}

}  // namespace

struct ImageProcess::Target {
  void* data = nullptr;
  halide_type_t type = halide_type_of<float>();
  int ow = 0, oh = 0;
  int channels = 0;         // values written per pixel
  bool planar = false;      // NCHW: one plane per channel
  size_t rowStride = 0;     // values per row (interleaved)
  size_t planeStride = 0;   // values per plane (planar)
};

ImageProcess::ImageProcess(const Config& config) : mConfig(config) {}

ImageProcess::~ImageProcess() = default;

ImageProcess* ImageProcess::create(const Config& config, const Tensor* /*dstTensor*/) {
  ChannelMap map;
  if (!makeChannelMap(config.sourceFormat, config.destFormat, &map)) return nullptr;
  return new ImageProcess(config);
}

ImageProcess* ImageProcess::create(ImageFormat sourceFormat, ImageFormat destFormat, const float* means,
                                   int meanCount, const float* normals, int normalCount, const Tensor* dstTensor) {
  Config c;
  c.sourceFormat = sourceFormat;
  c.destFormat = destFormat;
  for (int i = 0; i < std::min(meanCount, 4) && means != nullptr; ++i) c.mean[i] = means[i];
  for (int i = 0; i < std::min(normalCount, 4) && normals != nullptr; ++i) c.normal[i] = normals[i];
  return create(c, dstTensor);
}

void ImageProcess::destroy(ImageProcess* imageProcess) { delete imageProcess; }

void ImageProcess::setMatrix(const Matrix& matrix) { mTransform = matrix; }

Tensor* ImageProcess::createImageTensor(halide_type_t type, int w, int h, int bpp, void* p) {
  return Tensor::create({1, h, w, bpp}, type, p, Tensor::TENSORFLOW);
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) {
  if (dest == nullptr || dest->host<void>() == nullptr || dest->dimensions() != 4) return INPUT_DATA_ERROR;
  Target t;
  t.data = dest->host<void>();
  t.type = dest->getType();
  t.ow = dest->width();
  t.oh = dest->height();
  t.channels = dest->channel();
  t.planar = dest->getDimensionType() != Tensor::TENSORFLOW;
  t.rowStride = static_cast<size_t>(t.ow) * t.channels;
  t.planeStride = static_cast<size_t>(t.ow) * t.oh;
  return run(source, iw, ih, stride, t);
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride, void* dest, int ow, int oh,
                                int outputBpp, int outputStride, halide_type_t type) {
  if (dest == nullptr) return INPUT_DATA_ERROR;
  Target t;
  t.data = dest;
  t.type = type;
  t.ow = ow;
  t.oh = oh;
  t.channels = outputBpp > 0 ? outputBpp : bytesPerPixel(mConfig.destFormat);
  const int64_t minStride = static_cast<int64_t>(ow) * t.channels;
  if (outputStride > 0 && outputStride < minStride) return INPUT_DATA_ERROR;
  t.rowStride = outputStride > 0 ? static_cast<size_t>(outputStride) : static_cast<size_t>(std::max<int64_t>(minStride, 0));
  return run(source, iw, ih, stride, t);
}

namespace {

// Output value of every 8-bit value per channel: (v - mean) * normal for
// float output, v itself for uint8 output.
template <typename Out>
struct Lut {
  Out v[4][256];
  explicit Lut(const ImageProcess::Config& cfg) {
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 256; ++i) v[c][i] = make(i, c, cfg);
  }
  static Out make(int i, int c, const ImageProcess::Config& cfg);
};
template <>
inline float Lut<float>::make(int i, int c, const ImageProcess::Config& cfg) {
  return (static_cast<float>(i) - cfg.mean[c]) * cfg.normal[c];
}
template <>
inline uint8_t Lut<uint8_t>::make(int i, int, const ImageProcess::Config&) {
  return static_cast<uint8_t>(i);
}

#if defined(__SSE2__)
// Blends pixels [from, to) of a source row across: the eight bytes at
// pairAt[x] are the pixels a and b, weights[4x] their two weights as 16-bit
// pairs; each channel's a * wx0 + b * wx1 goes to dst[4x + c].
void blendPairsSse2(const uint8_t* r, const uint32_t* pairAt, const uint32_t* weights, int from, int to,
                    uint32_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  for (int x = from; x < to; ++x) {
    const __m128i ab = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + pairAt[x])), zero);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                     _mm_madd_epi16(_mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8)), w));
  }
}
#endif

#if MNN_X86_DISPATCH
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// blendPairsSse2 two pixels at a time.
__attribute__((target("avx2"))) void blendPairsAvx2(const uint8_t* r, const uint32_t* pairAt,
                                                    const uint32_t* weights, int ow, uint32_t* dst) {
  // a0 b0 a1 b1 ... of two pixels' pairs, each channel's a beside its b.
  const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  int x = 0;
  for (; x + 2 <= ow; x += 2) {
    __m128i ab = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + pairAt[x]));
    ab = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(ab), reinterpret_cast<const double*>(r + pairAt[x + 1])));
    const __m256i v = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(ab, order));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_madd_epi16(v, w));
  }
  blendPairsSse2(r, pairAt, weights, x, ow, dst);
}

// The two blended-across rows into 8-bit values: (t * wy0 + b * wy1 +
// round) >> 22, eight at a time (every sum stays below 2^31). Returns how
// many values it wrote.
__attribute__((target("avx2"))) size_t blendDownAvx2(const uint32_t* t, const uint32_t* b, uint32_t wy0,
                                                     uint32_t wy1, size_t n, uint32_t* out) {
  const __m256i w0 = _mm256_set1_epi32(static_cast<int>(wy0)), w1 = _mm256_set1_epi32(static_cast<int>(wy1));
  const __m256i round = _mm256_set1_epi32(1 << (2 * kWeightBits - 1));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i sum =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, w0), _mm256_mullo_epi32(bottom, w1)), round);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_srli_epi32(sum, 2 * kWeightBits));
  }
  return i;
}
#endif

// Converts a row of blended pixels (four values each, in source channel
// order) into float output with SIMD: colour sources into three or four
// channels, in either channel order, interleaved without extra channels or
// planar. The values are (v - mean) * normal in single precision, as the
// lookup table holds them. False when the row takes the general road.
template <int SBPP, int DBPP, typename Out>
bool convertRow(const uint32_t* v, int y, int ow, const ImageProcess::Config& cfg, const ChannelMap& map,
                int channels, bool planar, size_t rowStride, size_t planeStride, Out* out) {
#if defined(__SSE2__)
  if constexpr (std::is_same<Out, float>::value && SBPP == 4 && DBPP >= 3) {
    const bool same = map.from[0] == 0 && map.from[1] == 1 && map.from[2] == 2;
    const bool swapped = map.from[0] == 2 && map.from[1] == 1 && map.from[2] == 0;
    if ((!same && !swapped) || (DBPP == 4 && map.from[3] != 3)) return false;
    if (!planar && channels != DBPP) return false;
    const __m128 mean = _mm_setr_ps(cfg.mean[0], cfg.mean[1], cfg.mean[2], cfg.mean[3]);
    const __m128 normal = _mm_setr_ps(cfg.normal[0], cfg.normal[1], cfg.normal[2], cfg.normal[3]);
    // Pixel x in destination channel order, converted.
    auto pixel = [&](int x) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * x));
      if (swapped) p = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 0, 1, 2));
      return _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(p), mean), normal);
    };
    int x = 0;
    if (planar) {
      float* px = out + static_cast<size_t>(y) * ow;
      for (; x + 4 <= ow; x += 4) {
        __m128 p0 = pixel(x), p1 = pixel(x + 1), p2 = pixel(x + 2), p3 = pixel(x + 3);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        _mm_storeu_ps(px + x, p0);
        _mm_storeu_ps(px + planeStride + x, p1);
        _mm_storeu_ps(px + 2 * planeStride + x, p2);
        if (DBPP == 4) _mm_storeu_ps(px + 3 * planeStride + x, p3);
      }
      for (; x < ow; ++x) {
        alignas(16) float f[4];
        _mm_store_ps(f, pixel(x));
        for (int c = 0; c < DBPP; ++c) px[c * planeStride + x] = f[c];
      }
      for (int c = DBPP; c < channels; ++c) std::fill(px + c * planeStride, px + c * planeStride + ow, 0.0f);
      return true;
    }
    float* px = out + static_cast<size_t>(y) * rowStride;
    if (DBPP == 4) {
      for (; x < ow; ++x) _mm_storeu_ps(px + 4 * x, pixel(x));
      return true;
    }
    for (; x + 4 <= ow; x += 4) {
      const __m128 p0 = pixel(x), p1 = pixel(x + 1), p2 = pixel(x + 2), p3 = pixel(x + 3);
      float* d = px + 3 * x;
      const __m128 a = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(0, 0, 2, 2));  // p0.z p0.z p1.x p1.x
      const __m128 b = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(0, 0, 2, 2));  // p2.z p2.z p3.x p3.x
      _mm_storeu_ps(d, _mm_shuffle_ps(p0, a, _MM_SHUFFLE(2, 0, 1, 0)));      // p0.xyz p1.x
      _mm_storeu_ps(d + 4, _mm_shuffle_ps(p1, p2, _MM_SHUFFLE(1, 0, 2, 1)));  // p1.yz p2.xy
      _mm_storeu_ps(d + 8, _mm_shuffle_ps(b, p3, _MM_SHUFFLE(2, 1, 2, 0)));   // p2.z p3.xyz
    }
    for (; x < ow; ++x) {
      alignas(16) float f[4];
      _mm_store_ps(f, pixel(x));
      for (int c = 0; c < 3; ++c) px[3 * x + c] = f[c];
    }
    return true;
  }
#endif
  (void)v, (void)y, (void)ow, (void)cfg, (void)map, (void)channels, (void)planar, (void)rowStride,
      (void)planeStride, (void)out;
  return false;
}

// Samples the source at every destination pixel and writes the converted
// values. SBPP and DBPP are the source's and the destination format's bytes
// per pixel; a colour source into one channel is converted to luma.
template <int SBPP, int DBPP, typename Out>
void sampleAll(const uint8_t* source, int iw, int ih, size_t stride, const Matrix& m, const ImageProcess::Config& cfg,
               uint8_t padding, const ChannelMap& map, int ow, int oh, int channels, bool planar, size_t rowStride,
               size_t planeStride, Out* out) {
  const bool separable = m.isScaleTranslate();
  std::vector<Tap> cols, rows;
  if (separable) {
    cols.resize(ow);
    rows.resize(oh);
    for (int x = 0; x < ow; ++x) cols[x] = makeTap(m[Matrix::kMScaleX] * x + m[Matrix::kMTransX], iw, cfg.filterType, cfg.wrap);
    for (int y = 0; y < oh; ++y) rows[y] = makeTap(m[Matrix::kMScaleY] * y + m[Matrix::kMTransY], ih, cfg.filterType, cfg.wrap);
  }
  const uint8_t pad[4] = {padding, padding, padding, padding};
  const auto lut = std::make_unique<Lut<Out>>(cfg);
  constexpr bool luma = DBPP == 1 && SBPP > 1;
  int from[4];
  for (int c = 0; c < 4; ++c) from[c] = map.from[c];
  // Converts one sampled source pixel and writes it at (x, y).
  auto emit = [&](int x, int y, const int* s) {
    int d[DBPP];
    if constexpr (luma) {
      d[0] = (s[map.r] * 4899 + s[map.g] * 9617 + s[map.b] * 1868 + (1 << 13)) >> 14;
    } else {
      for (int c = 0; c < DBPP; ++c) d[c] = from[c] < 0 ? 255 : s[from[c]];
    }
    if (planar) {
      Out* px = out + static_cast<size_t>(y) * ow + x;
      for (int c = 0; c < DBPP; ++c) px[c * planeStride] = lut->v[c][d[c]];
      for (int c = DBPP; c < channels; ++c) px[c * planeStride] = 0;
    } else {
      Out* px = out + static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * channels;
      for (int c = 0; c < DBPP; ++c) px[c] = lut->v[c][d[c]];
      for (int c = DBPP; c < channels; ++c) px[c] = 0;
    }
  };
  constexpr uint32_t kRound = 1u << (2 * kWeightBits - 1);

  if (separable && cfg.wrap != ZERO) {
    // Every tap lies inside the source, so the work goes a row at a time:
    // each source row an output row needs is blended across once (a * wx0 +
    // b * wx1 per channel, kept while the next output row uses it too), the
    // two rows of an output row are blended into 8-bit values, and the row
    // is converted as a whole. The integer sums are those of a pixel at a
    // time: ((a * wx0 + b * wx1) * wy0 + (c * wx0 + d * wx1) * wy1 + round) >> 22.
    const size_t n = static_cast<size_t>(ow) * 4;
    std::vector<uint32_t> bufs(3 * n);
    uint32_t* across[2] = {bufs.data(), bufs.data() + n};
    int acrossRow[2] = {-1, -1};
    uint32_t* blended = bufs.data() + 2 * n;
    std::vector<uint32_t> off0(ow), off1(ow), wx(ow);
    for (int x = 0; x < ow; ++x) {
      off0[x] = static_cast<uint32_t>(cols[x].i0 * SBPP);
      off1[x] = static_cast<uint32_t>(cols[x].i1 * SBPP);
      wx[x] = static_cast<uint32_t>(cols[x].w);
    }
#if defined(__SSE2__)
    // With four-byte pixels the two columns of a sample are read as one
    // eight-byte pair (p, p + 1): a clamped tap (both columns the same pixel
    // a) becomes a pair with weights that give the same a * 2048. Both
    // weights of a pixel are 16-bit pairs for pmaddwd, repeated per channel.
    std::vector<uint32_t> pairAt(ow), pairWeights(static_cast<size_t>(ow) * 4);
    bool pairs = SBPP == 4 && iw >= 2;
    for (int x = 0; x < ow && pairs; ++x) {
      int p = cols[x].i0;
      uint32_t w1 = wx[x];
      if (cols[x].i1 == cols[x].i0) {
        w1 = p + 1 < iw ? 0 : kWeightOne;
        p = p + 1 < iw ? p : p - 1;
      } else if (cols[x].i1 != cols[x].i0 + 1) {
        pairs = false;
      }
      pairAt[x] = static_cast<uint32_t>(p * SBPP);
      for (int c = 0; c < 4; ++c) pairWeights[4 * static_cast<size_t>(x) + c] = (kWeightOne - w1) | (w1 << 16);
    }
#endif
    // A source row blended across into four values a pixel; channels the
    // source lacks hold what gives 0 (colour) and 255 (alpha).
    auto blendAcross = [&](const uint8_t* r, uint32_t* dst) {
#if defined(__SSE2__)
      if constexpr (SBPP == 4) {
        if (pairs) {
#if MNN_X86_DISPATCH
          if (hasAvx2()) return blendPairsAvx2(r, pairAt.data(), pairWeights.data(), ow, dst);
#endif
          return blendPairsSse2(r, pairAt.data(), pairWeights.data(), 0, ow, dst);
        }
        const __m128i zero = _mm_setzero_si128();
        for (int x = 0; x < ow; ++x) {
          uint32_t pa, pb;
          std::memcpy(&pa, r + off0[x], 4);
          std::memcpy(&pb, r + off1[x], 4);
          const __m128i ab = _mm_unpacklo_epi8(
              _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(pa)), _mm_cvtsi32_si128(static_cast<int>(pb))),
              zero);  // a0..a3 b0..b3
          const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8)),
                                             _mm_set1_epi32(static_cast<int>((kWeightOne - wx[x]) | (wx[x] << 16))));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), sum);
        }
        return;
      }
#endif
      for (int x = 0; x < ow; ++x) {
        const uint32_t wx1 = wx[x], wx0 = kWeightOne - wx1;
        const uint8_t *a = r + off0[x], *b = r + off1[x];
        uint32_t* d = dst + 4 * x;
        for (int c = 0; c < SBPP; ++c) d[c] = a[c] * wx0 + b[c] * wx1;
        for (int c = SBPP; c < 4; ++c) d[c] = c == 3 ? 255u * kWeightOne : 0u;
      }
    };
    // The blended-across row of source row sy, made when not kept; |keep| is
    // a row that must stay.
    auto acrossOf = [&](int sy, int keep) -> const uint32_t* {
      for (int k = 0; k < 2; ++k)
        if (acrossRow[k] == sy) return across[k];
      const int k = acrossRow[0] == keep ? 1 : 0;
      blendAcross(source + sy * stride, across[k]);
      acrossRow[k] = sy;
      return across[k];
    };
    for (int y = 0; y < oh; ++y) {
      const uint32_t* top = acrossOf(rows[y].i0, rows[y].i1);
      const uint32_t* bottom = acrossOf(rows[y].i1, rows[y].i0);
      const uint32_t wy1 = static_cast<uint32_t>(rows[y].w), wy0 = kWeightOne - wy1;
      size_t i = 0;
#if MNN_X86_DISPATCH
      if (hasAvx2()) i = blendDownAvx2(top, bottom, wy0, wy1, n, blended);
#endif
#if defined(__SSE2__)
      {
        // The row sums (20 bits) split into 10-bit halves so pmaddwd can
        // weigh both rows at once.
        const __m128i wy = _mm_set1_epi32(static_cast<int>(wy0 | (wy1 << 16)));
        const __m128i low10 = _mm_set1_epi32(1023);
        const __m128i round = _mm_set1_epi32(static_cast<int>(kRound));
        for (; i < n; i += 4) {
          const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
          const __m128i lo =
              _mm_madd_epi16(_mm_or_si128(_mm_and_si128(t, low10), _mm_slli_epi32(_mm_and_si128(b, low10), 16)), wy);
          const __m128i hi =
              _mm_madd_epi16(_mm_or_si128(_mm_srli_epi32(t, 10), _mm_slli_epi32(_mm_srli_epi32(b, 10), 16)), wy);
          const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 10), lo), round);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + i), _mm_srli_epi32(sum, 2 * kWeightBits));
        }
      }
#endif
      for (; i < n; ++i) blended[i] = (top[i] * wy0 + bottom[i] * wy1 + kRound) >> (2 * kWeightBits);
      if (!convertRow<SBPP, DBPP>(blended, y, ow, cfg, map, channels, planar, rowStride, planeStride, out)) {
        for (int x = 0; x < ow; ++x) emit(x, y, reinterpret_cast<const int*>(blended + 4 * x));
      }
    }
    return;
  }

  for (int y = 0; y < oh; ++y) {
    Tap ty = separable ? rows[y] : Tap{};
    for (int x = 0; x < ow; ++x) {
      Tap tx;
      if (separable) {
        tx = cols[x];
      } else {
        const Point p = m.mapXY(static_cast<float>(x), static_cast<float>(y));
        tx = makeTap(p.fX, iw, cfg.filterType, cfg.wrap);
        ty = makeTap(p.fY, ih, cfg.filterType, cfg.wrap);
      }
      const uint8_t* r0 = source + ty.i0 * stride;
      const uint8_t* r1 = source + ty.i1 * stride;
      const uint8_t* p00 = (tx.in0 && ty.in0) ? r0 + tx.i0 * SBPP : pad;
      const uint8_t* p01 = (tx.in1 && ty.in0) ? r0 + tx.i1 * SBPP : pad;
      const uint8_t* p10 = (tx.in0 && ty.in1) ? r1 + tx.i0 * SBPP : pad;
      const uint8_t* p11 = (tx.in1 && ty.in1) ? r1 + tx.i1 * SBPP : pad;
      int sp[4] = {0, 0, 0, 255};
      const uint32_t wx1 = static_cast<uint32_t>(tx.w), wx0 = kWeightOne - wx1;
      const uint32_t wy1 = static_cast<uint32_t>(ty.w), wy0 = kWeightOne - wy1;
      for (int c = 0; c < SBPP; ++c) {
        const uint32_t top = p00[c] * wx0 + p01[c] * wx1;
        const uint32_t bottom = p10[c] * wx0 + p11[c] * wx1;
        sp[c] = static_cast<int>((top * wy0 + bottom * wy1 + kRound) >> (2 * kWeightBits));
      }
      emit(x, y, sp);
    }
  }
}

template <int SBPP, typename Out, typename... Args>
void dispatchDest(int dbpp, Args&&... args) {
  switch (dbpp) {
    case 1: sampleAll<SBPP, 1, Out>(args...); break;
    case 3: sampleAll<SBPP, 3, Out>(args...); break;
    default: sampleAll<SBPP, 4, Out>(args...); break;
  }
}

template <typename Out>
void dispatch(int sbpp, const uint8_t* source, int iw, int ih, size_t stride, const Matrix& m,
              const ImageProcess::Config& cfg, uint8_t padding, const ChannelMap& map, int ow, int oh, int channels,
              bool planar, size_t rowStride, size_t planeStride, Out* out) {
  switch (sbpp) {
    case 1: dispatchDest<1, Out>(map.destBpp, source, iw, ih, stride, m, cfg, padding, map, ow, oh, channels, planar, rowStride, planeStride, out); break;
    case 3: dispatchDest<3, Out>(map.destBpp, source, iw, ih, stride, m, cfg, padding, map, ow, oh, channels, planar, rowStride, planeStride, out); break;
    default: dispatchDest<4, Out>(map.destBpp, source, iw, ih, stride, m, cfg, padding, map, ow, oh, channels, planar, rowStride, planeStride, out); break;
  }
}

}  // namespace

ErrorCode ImageProcess::run(const uint8_t* source, int iw, int ih, int stride, const Target& t) {
  ChannelMap map;
  if (!makeChannelMap(mConfig.sourceFormat, mConfig.destFormat, &map)) return NOT_SUPPORT;
  const int sbpp = bytesPerPixel(mConfig.sourceFormat);
  if (source == nullptr || iw <= 0 || ih <= 0 || stride < 0) return INPUT_DATA_ERROR;
  const int64_t rowBytes = static_cast<int64_t>(iw) * sbpp;
  if (rowBytes > std::numeric_limits<int>::max()) return INPUT_DATA_ERROR;
  if (stride != 0 && stride < rowBytes) return INPUT_DATA_ERROR;
  const size_t srcStride = stride != 0 ? static_cast<size_t>(stride) : static_cast<size_t>(rowBytes);
  if (t.ow <= 0 || t.oh <= 0 || t.channels < map.destBpp) return INPUT_DATA_ERROR;
  if (t.type == halide_type_of<float>()) {
    dispatch(sbpp, source, iw, ih, srcStride, mTransform, mConfig, mPadding, map, t.ow, t.oh, t.channels, t.planar,
             t.rowStride, t.planeStride, static_cast<float*>(t.data));
  } else if (t.type == halide_type_of<uint8_t>()) {
    dispatch(sbpp, source, iw, ih, srcStride, mTransform, mConfig, mPadding, map, t.ow, t.oh, t.channels, t.planar,
             t.rowStride, t.planeStride, static_cast<uint8_t*>(t.data));
  } else {
    return NOT_SUPPORT;
  }
  return NO_ERROR;
}

}  // namespace CV
}  // namespace MNN
