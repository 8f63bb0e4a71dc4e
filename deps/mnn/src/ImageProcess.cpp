#include <MNN/ImageProcess.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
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
    // Every tap lies inside the source: byte offsets and weights per column,
    // row pointers per row.
    std::vector<uint32_t> off0(ow), off1(ow), wx(ow);
    for (int x = 0; x < ow; ++x) {
      off0[x] = static_cast<uint32_t>(cols[x].i0 * SBPP);
      off1[x] = static_cast<uint32_t>(cols[x].i1 * SBPP);
      wx[x] = static_cast<uint32_t>(cols[x].w);
    }
    for (int y = 0; y < oh; ++y) {
      const uint8_t* r0 = source + rows[y].i0 * stride;
      const uint8_t* r1 = source + rows[y].i1 * stride;
      const uint32_t wy1 = static_cast<uint32_t>(rows[y].w), wy0 = kWeightOne - wy1;
#if defined(__SSE2__)
      if constexpr (SBPP == 4) {
        // The four channels of a pixel at once, with the same integer sums
        // as below: each row's two columns blended with pmaddwd (16-bit
        // pairs into 32 bits), then the two rows, the row sums (20 bits)
        // split into 10-bit halves so pmaddwd can weigh them too.
        const __m128i zero = _mm_setzero_si128();
        const __m128i wy = _mm_set1_epi32(static_cast<int>(wy0 | (wy1 << 16)));
        const __m128i low10 = _mm_set1_epi32(1023);
        const __m128i round = _mm_set1_epi32(static_cast<int>(kRound));
        alignas(16) int sp[4];
        for (int x = 0; x < ow; ++x) {
          const uint32_t wx1 = wx[x], wx0 = kWeightOne - wx1;
          const __m128i wxs = _mm_set1_epi32(static_cast<int>(wx0 | (wx1 << 16)));
          auto rowSum = [&](const uint8_t* r) {
            uint32_t pa, pb;
            std::memcpy(&pa, r + off0[x], 4);
            std::memcpy(&pb, r + off1[x], 4);
            const __m128i ab = _mm_unpacklo_epi8(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(pa)), _mm_cvtsi32_si128(static_cast<int>(pb))),
                zero);                                                              // a0..a3 b0..b3
            return _mm_madd_epi16(_mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8)), wxs);  // a*wx0 + b*wx1
          };
          const __m128i top = rowSum(r0), bottom = rowSum(r1);
          const __m128i lo = _mm_madd_epi16(
              _mm_or_si128(_mm_and_si128(top, low10), _mm_slli_epi32(_mm_and_si128(bottom, low10), 16)), wy);
          const __m128i hi = _mm_madd_epi16(
              _mm_or_si128(_mm_srli_epi32(top, 10), _mm_slli_epi32(_mm_srli_epi32(bottom, 10), 16)), wy);
          const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 10), lo), round);
          _mm_store_si128(reinterpret_cast<__m128i*>(sp), _mm_srli_epi32(sum, 2 * kWeightBits));
          emit(x, y, sp);
        }
        continue;
      }
#endif
      for (int x = 0; x < ow; ++x) {
        const uint32_t wx1 = wx[x], wx0 = kWeightOne - wx1;
        const uint8_t *a = r0 + off0[x], *b = r0 + off1[x], *c0 = r1 + off0[x], *d0 = r1 + off1[x];
        int sp[4] = {0, 0, 0, 255};
        for (int c = 0; c < SBPP; ++c)
          sp[c] = static_cast<int>(((a[c] * wx0 + b[c] * wx1) * wy0 + (c0[c] * wx0 + d0[c] * wx1) * wy1 + kRound) >>
                                   (2 * kWeightBits));
        emit(x, y, sp);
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
