// Image pre-processing against OpenCV: bilinear resize (INTER_LINEAR),
// colour conversion and the same normalisation must agree within one step of
// the 8-bit input, for NHWC and NCHW tensors of several sizes.

#include <MNN/ImageProcess.hpp>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace MNN;
using namespace MNN::CV;

namespace {

// The default branch serves the four-byte formats, RGBA and BGRA.
int cvTypeOf(ImageFormat f) {
  switch (f) {
    case GRAY: return CV_8UC1;
    case RGB:
    case BGR: return CV_8UC3;
    default: return CV_8UC4;
  }
}

// Noise on a smooth gradient: sharp edges catch a wrong tap, the gradient a
// wrong weight or offset.
cv::Mat makeImage(int w, int h, ImageFormat f, unsigned seed) {
  cv::Mat m(h, w, cvTypeOf(f));
  // A fixed seed makes the picture repeatable, so a failing case can be run again with the same
  // pixels.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-40, 40);
  const int ch = m.channels();
  for (int y = 0; y < h; ++y) {
    auto* row = m.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        // The max() calls avoid dividing by zero for an image one pixel wide or high. The modulo
        // makes the gradient jump: at the far corner, channel 0 is (255 + 97) % 256 = 96, which
        // adds hard edges to the smooth slope.
        const int base = (x * 255 / std::max(w - 1, 1) + y * 97 / std::max(h - 1, 1) + c * 60) % 256;
        // Clamping stops noise near 0 or 255 from wrapping round when narrowed to a byte.
        row[x * ch + c] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0, 255));
      }
  }
  return m;
}

// Returns -1 when no conversion is needed. An unlisted pair also returns -1 but has already failed
// the test, so a new case with a new pair needs an entry here.
int cvtCodeOf(ImageFormat from, ImageFormat to) {
  if (from == to) return -1;
  if (from == RGB && to == GRAY) return cv::COLOR_RGB2GRAY;
  if (from == BGR && to == GRAY) return cv::COLOR_BGR2GRAY;
  if (from == RGBA && to == GRAY) return cv::COLOR_RGBA2GRAY;
  if (from == RGBA && to == RGB) return cv::COLOR_RGBA2RGB;
  if (from == RGBA && to == BGR) return cv::COLOR_RGBA2BGR;
  if (from == BGR && to == RGB) return cv::COLOR_BGR2RGB;
  if (from == RGB && to == BGR) return cv::COLOR_RGB2BGR;
  if (from == GRAY && to == RGB) return cv::COLOR_GRAY2RGB;
  if (from == RGB && to == RGBA) return cv::COLOR_RGB2RGBA;
  ADD_FAILURE() << "no OpenCV code for this pair";
  return -1;
}

// The matrix OpenCV's resize uses: destination pixel centres onto source
// pixel centres.
Matrix centreMatrix(int iw, int ih, int ow, int oh) {
  // Scales are source size over destination size because the matrix maps destination coordinates
  // to source ones, the opposite of the drawing direction.
  const float sx = static_cast<float>(iw) / ow, sy = static_cast<float>(ih) / oh;
  Matrix m;
  m.setScale(sx, sy);
  // Expands (x + 0.5) * s - 0.5, with the shift applied after the scale and so measured in source
  // pixels. Going from 128 to 64, s is 2 and pixel 0 reads at 0.5, midway between two source
  // pixels. Going from 37 to 64, s is 0.578 and pixel 0 reads at about -0.21, which brings edge
  // handling into the comparison.
  m.postTranslate(0.5f * sx - 0.5f, 0.5f * sy - 0.5f);
  return m;
}

// Sizes are width before height, input before output. For a GRAY destination just the first mean
// and normal enter the expected value.
struct Case {
  int iw, ih, ow, oh;
  ImageFormat from, to;
  Tensor::DimensionType layout;
  float mean[3], normal[3];
};

std::string nameOf(const Case& c) {
  return std::to_string(c.iw) + "x" + std::to_string(c.ih) + "->" + std::to_string(c.ow) + "x" +
         std::to_string(c.oh) + " fmt " + std::to_string(c.from) + "->" + std::to_string(c.to) +
         (c.layout == Tensor::TENSORFLOW ? " NHWC" : " NCHW");
}

}  // namespace

// Runs each picture through the converter in one pass and through OpenCV as resize, colour
// conversion and normalisation, then compares every output value. The cases shrink, enlarge and
// keep the size, so that tap positions and weights are tested apart from colour handling.
TEST(ImageProcess, BilinearConversionMatchesOpenCV) {
  const Case cases[] = {
      {640, 480, 224, 224, RGB, RGB, Tensor::TENSORFLOW, {128, 128, 128}, {1 / 128.f, 1 / 128.f, 1 / 128.f}},
      {640, 480, 224, 224, RGB, RGB, Tensor::CAFFE, {128, 128, 128}, {1 / 128.f, 1 / 128.f, 1 / 128.f}},
      {1280, 720, 300, 170, RGBA, RGB, Tensor::TENSORFLOW, {123.7f, 116.3f, 103.5f}, {0.017f, 0.0175f, 0.0174f}},
      {1280, 720, 300, 170, RGBA, BGR, Tensor::CAFFE, {0, 0, 0}, {1, 1, 1}},
      {37, 23, 64, 48, RGB, GRAY, Tensor::TENSORFLOW, {0, 0, 0}, {1, 1, 1}},
      {37, 23, 64, 48, RGB, GRAY, Tensor::CAFFE, {127.5f, 0, 0}, {1 / 127.5f, 1, 1}},
      {200, 150, 112, 112, BGR, GRAY, Tensor::CAFFE, {10, 0, 0}, {0.5f, 1, 1}},
      {128, 96, 64, 48, BGR, RGB, Tensor::TENSORFLOW, {0, 0, 0}, {1 / 255.f, 1 / 255.f, 1 / 255.f}},
      {96, 96, 96, 96, RGB, RGB, Tensor::CAFFE, {1, 2, 3}, {1, 1, 1}},
      {50, 30, 211, 97, GRAY, RGB, Tensor::TENSORFLOW, {0, 0, 0}, {1, 1, 1}},
      {321, 241, 7, 5, RGBA, GRAY, Tensor::TENSORFLOW, {0, 0, 0}, {1, 1, 1}},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c));
    // The seed advances per case, so the cases do not share one noise pattern.
    const cv::Mat src = makeImage(c.iw, c.ih, c.from, seed++);
    ImageProcess::Config cfg;
    cfg.filterType = BILINEAR;
    cfg.sourceFormat = c.from;
    cfg.destFormat = c.to;
    for (int i = 0; i < 3; ++i) cfg.mean[i] = c.mean[i], cfg.normal[i] = c.normal[i];
    std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
    ASSERT_TRUE(proc);
    proc->setMatrix(centreMatrix(c.iw, c.ih, c.ow, c.oh));
    // The destination formats in the table are GRAY, RGB and BGR; a four-channel one would need
    // its own count here.
    const int dch = c.to == GRAY ? 1 : 3;
    const std::vector<int> shape = c.layout == Tensor::TENSORFLOW ? std::vector<int>{1, c.oh, c.ow, dch}
                                                                   : std::vector<int>{1, dch, c.oh, c.ow};
    std::unique_ptr<Tensor> t(Tensor::create<float>(shape, nullptr, c.layout));
    // OpenCV's step is the row length in bytes, passed on so that the converter walks the rows
    // exactly as cv::Mat stores them.
    ASSERT_EQ(proc->convert(src.data, c.iw, c.ih, static_cast<int>(src.step), t.get()), NO_ERROR);

    cv::Mat resized, converted, expected;
    cv::resize(src, resized, cv::Size(c.ow, c.oh), 0, 0, cv::INTER_LINEAR);
    const int code = cvtCodeOf(c.from, c.to);
    if (code >= 0)
      cv::cvtColor(resized, converted, code);
    else
      converted = resized;
    std::vector<cv::Mat> planes;
    cv::split(converted, planes);
    // Guards the planes[ch] accesses below, and would also catch a missing colour conversion that
    // changes the channel count.
    ASSERT_EQ(static_cast<int>(planes.size()), dch);
    int worst = 0;
    for (int ch = 0; ch < dch; ++ch) {
      cv::Mat plane;
      // convertTo computes v * alpha + beta, so these arguments give (v - mean) * normal. With
      // mean 128 and normal 1/128, the value 192 becomes 192/128 - 1 = 0.5.
      planes[ch].convertTo(plane, CV_32F, c.normal[ch], -c.mean[ch] * c.normal[ch]);
      // One step of the 8-bit input is |normal| wide after normalisation. Dividing by it puts
      // every case on the same scale: with normal 1/128, a difference of 1/64 is two steps and
      // fails.
      const float lsb = std::fabs(c.normal[ch]);
      for (int y = 0; y < c.oh; ++y)
        for (int x = 0; x < c.ow; ++x) {
          // Channels are adjacent in NHWC and whole planes apart in NCHW; the batch index is left
          // out because the batch size is 1.
          const size_t i = c.layout == Tensor::TENSORFLOW ? (static_cast<size_t>(y) * c.ow + x) * dch + ch
                                                          : (static_cast<size_t>(ch) * c.oh + y) * c.ow + x;
          const float got = t->host<float>()[i];
          const float want = plane.at<float>(y, x);
          const float steps = std::fabs(got - want) / lsb;
          // The small allowance absorbs float rounding: 1.0005 steps rounds up to 1 instead of 2.
          worst = std::max(worst, static_cast<int>(std::ceil(steps - 1e-3f)));
          if (steps > 1.0f + 1e-3f) {
            ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << ch << ": got " << got << ", OpenCV "
                          << want;
            // ADD_FAILURE does not stop the test by itself. Returning at the first bad pixel
            // avoids a message for every other one, and also skips the remaining cases.
            return;
          }
        }
    }
    EXPECT_LE(worst, 1);
  }
}

// The raw-buffer form writes interleaved rows with the stride asked for and
// leaves the padding between rows alone; uint8 output is not normalised.
TEST(ImageProcess, RawBufferStrideAndUint8Output) {
  const cv::Mat src = makeImage(40, 30, RGB, 7);
  ImageProcess::Config cfg;
  cfg.filterType = BILINEAR;
  cfg.sourceFormat = RGB;
  cfg.destFormat = BGR;
  cfg.mean[0] = 100;  // ignored for uint8 output
  std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
  proc->setMatrix(centreMatrix(40, 30, 20, 15));
  // A row holds 20 * 3 = 60 bytes of pixels and 5 of padding, so rows start 65 bytes apart.
  const int ow = 20, oh = 15, stride = ow * 3 + 5;
  // The fill value marks the padding, so a write past the end of a row shows up in the check
  // below.
  std::vector<uint8_t> out(static_cast<size_t>(stride) * oh, 0xAB);
  // A source stride of 0 stands for tightly packed rows, here 40 * 3 = 120 bytes, which is how a
  // freshly created cv::Mat lays them out.
  ASSERT_EQ(proc->convert(src.data, 40, 30, 0, out.data(), ow, oh, 3, stride, halide_type_of<uint8_t>()), NO_ERROR);
  cv::Mat ref;
  cv::resize(src, ref, cv::Size(ow, oh), 0, 0, cv::INTER_LINEAR);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(out[y * stride + x * 3 + c] - ref.at<cv::Vec3b>(y, x)[2 - c]), 1) << x << "," << y;
    for (int p = ow * 3; p < stride; ++p) EXPECT_EQ(out[y * stride + p], 0xAB);
  }
}

// Four-byte sources blend a pixel's channels together (SIMD where there is
// one): with every tap inside the source, the edge-clamping road must give
// exactly what the general road (zero wrap, a channel at a time) gives, for
// scales up and down, whole and fractional offsets, both channel orders and
// both kinds of output.
TEST(ImageProcess, FourByteSourcesGiveTheSameSumsOnEveryRoad) {
  // Comparing two wrap modes works as a test because neither has any effect while all taps stay
  // inside the source; any difference then comes from the arithmetic.
  std::mt19937 rng(11);
  for (int round = 0; round < 24; ++round) {
    const int iw = 8 + static_cast<int>(rng() % 200), ih = 8 + static_cast<int>(rng() % 120);
    const int ow = 1 + static_cast<int>(rng() % 90), oh = 1 + static_cast<int>(rng() % 70);
    // Odd rounds use RGBA and even rounds BGRA, so against the fixed destination formats both a
    // straight and a swapped channel order occur.
    const ImageFormat from = round % 2 ? RGBA : BGRA;
    const cv::Mat src = makeImage(iw, ih, from, 100 + round);
    // Every tap (and the one after it) inside: the last sample below iw - 1.
    const float sx = (iw - 1.5f) / std::max(ow, 2) * ((rng() % 100) / 100.0f + 0.01f);
    // The random factor runs from 0.01 to 1.0, which bounds the last sample. With iw = 8 and ow =
    // 4 the largest scale is 6.5 / 4 = 1.625, so the last x is 3 * 1.625 + 0.37 = 5.245 and its
    // taps, 5 and 6, lie within 0..7. Larger offsets below would need a smaller bound here.
    const float sy = (ih - 1.5f) / std::max(oh, 2) * ((rng() % 100) / 100.0f + 0.01f);
    Matrix m;
    m.setScale(sx, sy);
    // The periods 3 and 4 differ, so over twelve rounds whole and fractional offsets meet in every
    // combination of x and y.
    m.postTranslate(round % 3 == 0 ? 0.0f : 0.37f, round % 4 == 0 ? 0.0f : 0.5f);
    for (bool floats : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (floats ? " float" : " uint8"));
      std::vector<std::vector<uint8_t>> outs;
      for (Wrap wrap : {CLAMP_TO_EDGE, ZERO}) {
        ImageProcess::Config cfg;
        cfg.filterType = BILINEAR;
        cfg.sourceFormat = from;
        cfg.destFormat = floats ? RGB : RGBA;
        cfg.wrap = wrap;
        for (int c = 0; c < 3; ++c) cfg.mean[c] = 127.5f, cfg.normal[c] = 1 / 127.5f;
        std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
        proc->setMatrix(m);
        const int ch = floats ? 3 : 4;
        // The buffer is counted in bytes, hence the factor 4 for float output; it serves both
        // output types.
        std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * ch * (floats ? 4 : 1));
        ASSERT_EQ(proc->convert(src.data, iw, ih, 0, out.data(), ow, oh, ch, 0,
                                floats ? halide_type_of<float>() : halide_type_of<uint8_t>()),
                  NO_ERROR);
        outs.push_back(out);
      }
      // This compares raw bytes, so for floats even a difference in the last bit fails. No
      // tolerance is wanted: the roads must give the same sums, not similar ones.
      EXPECT_EQ(outs[0], outs[1]);
    }
  }
}

// The same comparison for float tensors, converted a row at a time: planar
// and interleaved, three and four channels (and a planar tensor with a
// channel more than the format, zero-filled), both channel orders, a mean and
// normal of their own per channel, widths that are and are not multiples of
// four.
TEST(ImageProcess, FloatTensorsGiveTheSameValuesOnEveryRoad) {
  // The channel count is kept apart from the format because the last case asks for RGB in a
  // four-channel tensor.
  struct TensorCase {
    ImageFormat from, to;
    Tensor::DimensionType layout;
    int channels;
  } cases[] = {
      {RGBA, RGB, Tensor::CAFFE, 3},      {BGRA, RGB, Tensor::CAFFE, 3},  {RGBA, BGR, Tensor::TENSORFLOW, 3},
      {BGRA, BGRA, Tensor::TENSORFLOW, 4}, {RGBA, BGRA, Tensor::CAFFE, 4}, {BGRA, RGB, Tensor::CAFFE, 4},
  };
  std::mt19937 rng(23);
  for (int round = 0; round < 12; ++round) {
    const int iw = 8 + static_cast<int>(rng() % 300), ih = 8 + static_cast<int>(rng() % 200);
    const int ow = 1 + static_cast<int>(rng() % 70), oh = 1 + static_cast<int>(rng() % 50);
    const float sx = (iw - 1.5f) / std::max(ow, 2) * ((rng() % 100) / 100.0f + 0.01f);
    const float sy = (ih - 1.5f) / std::max(oh, 2) * ((rng() % 100) / 100.0f + 0.01f);
    Matrix m;
    m.setScale(sx, sy);
    m.postTranslate(round % 3 == 0 ? 0.0f : 0.41f, round % 2 == 0 ? 0.0f : 0.25f);
    // Every format and layout is tried with the same matrix and sizes, so a failure in a single
    // case points at that format or layout.
    for (const TensorCase& tc : cases) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " fmt " << tc.from << "->" << tc.to << " layout "
                                        << tc.layout << " channels " << tc.channels << " " << ow << "x" << oh);
      const cv::Mat src = makeImage(iw, ih, tc.from, 300 + round);
      std::vector<std::vector<float>> outs;
      for (Wrap wrap : {CLAMP_TO_EDGE, ZERO}) {
        ImageProcess::Config cfg;
        cfg.filterType = BILINEAR;
        cfg.sourceFormat = tc.from;
        cfg.destFormat = tc.to;
        cfg.wrap = wrap;
        // Distinct values per channel expose a swapped mean or normal: an input of 150 becomes
        // 50/50 = 1 in channel 0 but 40/57, about 0.70, in channel 1.
        for (int c = 0; c < 4; ++c) cfg.mean[c] = 100.0f + 10.0f * c, cfg.normal[c] = 1.0f / (50.0f + 7.0f * c);
        std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
        proc->setMatrix(m);
        const std::vector<int> shape = tc.layout == Tensor::TENSORFLOW ? std::vector<int>{1, oh, ow, tc.channels}
                                                                       : std::vector<int>{1, tc.channels, oh, ow};
        std::unique_ptr<Tensor> t(Tensor::create<float>(shape, nullptr, tc.layout));
        // A fresh tensor is already zeroed, which would hide a missing zero fill. Normalised
        // values here lie between about -2 and 3.1, so -7 cannot be a real result, and an element
        // skipped on one road alone makes the buffers differ.
        std::fill_n(t->host<float>(), t->elementSize(), -7.0f);
        ASSERT_EQ(proc->convert(src.data, iw, ih, 0, t.get()), NO_ERROR);
        // The values are copied out because the tensor is destroyed at the end of this iteration.
        outs.emplace_back(t->host<float>(), t->host<float>() + t->elementSize());
      }
      // Must come first and be fatal, since memcmp reads outs[0].size() elements from both
      // vectors.
      ASSERT_EQ(outs[0].size(), outs[1].size());
      // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different.
      EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(float)));
    }
  }
}

// Taps past the edges: clamping to the edge gives exactly what the general
// road gives on the source with its edge pixels repeated twice around it.
TEST(ImageProcess, ClampedEdgesEqualARepeatedBorder) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    // Sources go down to 2 x 2 pixels, where clamped samples make up much of the output.
    const int iw = 2 + static_cast<int>(rng() % 150), ih = 2 + static_cast<int>(rng() % 90);
    const int ow = 1 + static_cast<int>(rng() % 60), oh = 1 + static_cast<int>(rng() % 40);
    const ImageFormat from = round % 2 ? RGBA : BGRA;
    const cv::Mat src = makeImage(iw, ih, from, 500 + round);
    cv::Mat padded;
    // The padded picture is iw + 4 by ih + 4, with original pixel (0, 0) at (2, 2).
    cv::copyMakeBorder(src, padded, 2, 2, 2, 2, cv::BORDER_REPLICATE);
    // Samples from -0.8 to about iw + 0.2: taps at -1 .. iw + 1.
    Matrix m;
    // Spreading iw + 1 source pixels over the output makes samples cross both edges. With iw = 2
    // and ow = 3 the scale is 1 and the samples fall at -0.8, 0.2 and 1.2.
    m.setScale((iw + 1.0f) / ow, (ih + 1.0f) / oh);
    m.postTranslate(-0.8f, -0.8f);
    Matrix shifted = m;
    // Moves the samples by the border width. Taps from -1 to iw + 1 become 1 to iw + 3, and iw + 3
    // is the last column of the padded picture, so the general road stays inside it. A wider
    // sampling range would need a wider border.
    shifted.postTranslate(2.0f, 2.0f);
    for (Tensor::DimensionType layout : {Tensor::TENSORFLOW, Tensor::CAFFE}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " " << iw << "x" << ih << " -> " << ow << "x" << oh
                                        << " layout " << layout);
      std::vector<std::vector<float>> outs;
      for (bool edge : {true, false}) {
        ImageProcess::Config cfg;
        cfg.filterType = BILINEAR;
        cfg.sourceFormat = from;
        cfg.destFormat = RGB;
        // Clamping goes with the plain source, zero wrap with the padded one. Zero wrap supplies
        // no pixels itself here, because the border already holds the repeated edge.
        cfg.wrap = edge ? CLAMP_TO_EDGE : ZERO;
        for (int c = 0; c < 3; ++c) cfg.mean[c] = 90.0f + c, cfg.normal[c] = 1.0f / (60.0f + c);
        std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
        // Matrix and source must be switched together; the unshifted matrix on the padded picture
        // would read two pixels off.
        proc->setMatrix(edge ? m : shifted);
        const std::vector<int> shape =
            layout == Tensor::TENSORFLOW ? std::vector<int>{1, oh, ow, 3} : std::vector<int>{1, 3, oh, ow};
        std::unique_ptr<Tensor> t(Tensor::create<float>(shape, nullptr, layout));
        const cv::Mat& in = edge ? src : padded;
        ASSERT_EQ(proc->convert(in.data, in.cols, in.rows, 0, t.get()), NO_ERROR);
        outs.emplace_back(t->host<float>(), t->host<float>() + t->elementSize());
      }
      EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(float)));
    }
  }
}

// Wrap modes outside the source, a rotated (non-separable) matrix, nearest
// sampling, and a tensor with more channels than the format (zero-filled).
TEST(ImageProcess, WrapModesRotationNearestAndExtraChannels) {
  // 2x2 grey source: 10 20 / 30 40.
  const uint8_t src[4] = {10, 20, 30, 40};
  // x and y are the source position sampled, want the grey value expected there. ZERO at (-0.5, 0)
  // blends half of 0 with half of 10 to give 5; REPEAT at (2, 1) wraps x to 0 and reads 30;
  // CLAMP_TO_EDGE at (0.5, 0.5) averages the four pixels to 25.
  struct WrapCase {
    Wrap wrap;
    float x, y;
    int want;
  } wraps[] = {
      {CLAMP_TO_EDGE, -5, -5, 10}, {CLAMP_TO_EDGE, 9, 0, 20}, {CLAMP_TO_EDGE, 0.5f, 0.5f, 25},
      {ZERO, -5, 0, 0},            {ZERO, -0.5f, 0, 5},        {REPEAT, 2, 1, 30},
      {REPEAT, -1, 0, 20},         {ZERO, 1, 1, 40},
  };
  for (const auto& w : wraps) {
    ImageProcess::Config cfg;
    cfg.filterType = BILINEAR;
    cfg.sourceFormat = GRAY;
    cfg.destFormat = GRAY;
    cfg.wrap = w.wrap;
    std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
    Matrix m;
    // The single output pixel is (0, 0), so a pure translation makes it sample exactly at (x, y).
    m.setTranslate(w.x, w.y);
    proc->setMatrix(m);
    uint8_t out = 0;
    ASSERT_EQ(proc->convert(src, 2, 2, 0, &out, 1, 1, 1, 0, halide_type_of<uint8_t>()), NO_ERROR);
    EXPECT_EQ(out, w.want) << "wrap " << w.wrap << " at " << w.x << "," << w.y;
  }

  // A quarter turn about the centre of a 3x3 image: destination (x, y) reads
  // source (2 - y, x).
  const uint8_t grid[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ImageProcess::Config cfg;
  cfg.filterType = NEAREST;
  cfg.sourceFormat = GRAY;
  cfg.destFormat = GRAY;
  std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
  Matrix rot;
  // The rotation centre (1, 1) is the middle pixel, so the grid maps onto itself and 5 stays in
  // place. Destination (0, 0) reads source (2, 0), which is 3, and (1, 0) reads (2, 1), which is
  // 6.
  rot.setRotate(90, 1, 1);
  proc->setMatrix(rot);
  uint8_t out[9] = {};
  ASSERT_EQ(proc->convert(grid, 3, 3, 0, out, 3, 3, 1, 0, halide_type_of<uint8_t>()), NO_ERROR);
  const uint8_t want[9] = {3, 6, 9, 2, 5, 8, 1, 4, 7};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;

  // RGB into a four-channel NCHW tensor: the fourth plane is zero.
  const uint8_t rgb[3] = {200, 100, 50};
  cfg.sourceFormat = RGB;
  cfg.destFormat = RGB;
  // Channel 0 gets its own normalisation, giving (200 - 100) * 0.5 = 50. The other two are
  // expected unchanged at 100 and 50, which also checks the default mean and normal.
  cfg.mean[0] = 100;
  cfg.normal[0] = 0.5f;
  proc.reset(ImageProcess::create(cfg));
  std::unique_ptr<Tensor> t(Tensor::create<float>({1, 4, 2, 2}, nullptr, Tensor::CAFFE));
  // Overwrites the zeros from create(), so the fourth plane reads 0 only if convert() writes it.
  std::fill(t->host<float>(), t->host<float>() + 16, 7.0f);
  // A single source pixel has to fill a 2 x 2 output, so samples beyond the source must repeat its
  // edge.
  ASSERT_EQ(proc->convert(rgb, 1, 1, 0, t.get()), NO_ERROR);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(t->host<float>()[i], 50.0f);
    EXPECT_FLOAT_EQ(t->host<float>()[4 + i], 100.0f);
    EXPECT_FLOAT_EQ(t->host<float>()[8 + i], 50.0f);
    EXPECT_FLOAT_EQ(t->host<float>()[12 + i], 0.0f);
  }
}

TEST(ImageProcess, RefusesBadArguments) {
  ImageProcess::Config cfg;
  cfg.sourceFormat = YUV_NV21;
  EXPECT_EQ(ImageProcess::create(cfg), nullptr);
  cfg.sourceFormat = RGB;
  cfg.destFormat = RGB;
  std::unique_ptr<ImageProcess> proc(ImageProcess::create(cfg));
  // Twelve values hold a 2 x 2 picture of three channels, so a tight source row is 6 bytes.
  const uint8_t px[12] = {};
  float out[12] = {};
  EXPECT_EQ(proc->convert(nullptr, 2, 2, 0, out, 2, 2), INPUT_DATA_ERROR);
  EXPECT_EQ(proc->convert(px, 0, 2, 0, out, 2, 2), INPUT_DATA_ERROR);
  // 5 is one byte less than the 2 * 3 bytes of a row.
  EXPECT_EQ(proc->convert(px, 2, 2, 5, out, 2, 2), INPUT_DATA_ERROR);  // stride shorter than a row
  EXPECT_EQ(proc->convert(px, 2, 2, 0, out, 2, 2, 2), INPUT_DATA_ERROR);  // fewer channels than RGB
  EXPECT_EQ(proc->convert(px, 2, 2, 0, out, 2, 2, 3, 4), INPUT_DATA_ERROR);  // row stride too short
  // An output type that cannot be produced has an error code of its own, apart from malformed
  // input.
  EXPECT_EQ(proc->convert(px, 2, 2, 0, out, 2, 2, 3, 0, halide_type_of<int32_t>()), NOT_SUPPORT);
  // Twelve elements would be enough for the picture, so the refusal is due to the one-dimensional
  // shape and not to the size.
  std::unique_ptr<Tensor> flat(Tensor::create<float>({12}));
  EXPECT_EQ(proc->convert(px, 2, 2, 0, flat.get()), INPUT_DATA_ERROR);
  // The typed null pointer selects the tensor form of convert().
  EXPECT_EQ(proc->convert(px, 2, 2, 0, static_cast<Tensor*>(nullptr)), INPUT_DATA_ERROR);
}

TEST(Matrix, ComposesInvertsAndMaps) {
  Matrix m;
  m.reset();
  // Post operations act on the result so far: x = 2 becomes 2 / 4 = 0.5 and then 50, and y = 1
  // becomes 0.5 and then 25.
  m.postScale(1.0f / 4, 1.0f / 2);
  m.postScale(100, 50);
  const Point p = m.mapXY(2, 1);
  EXPECT_FLOAT_EQ(p.fX, 50);
  EXPECT_FLOAT_EQ(p.fY, 25);

  Matrix a;
  a.setScale(2, 3);
  a.preTranslate(1, 1);  // translate first, then scale
  Point q = a.mapXY(0, 0);
  EXPECT_FLOAT_EQ(q.fX, 2);
  EXPECT_FLOAT_EQ(q.fY, 3);
  // Cancels the (2, 3) offset left by translating before scaling, so the matrix is now x * 2, y *
  // 3.
  a.postTranslate(-2, -3);
  EXPECT_TRUE(a.isScaleTranslate());
  Matrix inv;
  ASSERT_TRUE(a.invert(&inv));
  // A round trip: (5, 7) maps to (10, 21), and the inverse must bring it back within float error.
  q = inv.mapXY(a.mapXY(5, 7).fX, a.mapXY(5, 7).fY);
  EXPECT_NEAR(q.fX, 5, 1e-5);
  EXPECT_NEAR(q.fY, 7, 1e-5);

  Matrix singular;
  // A zero x scale maps every x to the same place, so no inverse exists and invert() must say so.
  singular.setScale(0, 1);
  EXPECT_FALSE(singular.invert(&inv));
  Matrix r;
  // Rotation by 30 degrees makes x depend on y, which a scale and translation cannot express.
  r.setRotate(30);
  EXPECT_FALSE(r.isScaleTranslate());
}
