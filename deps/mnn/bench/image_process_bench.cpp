// A 1280x720 RGBA camera frame into a 224x224 float RGB tensor with mean and
// normal: our image converter beside OpenCV doing the same with resize,
// cvtColor and convertTo (and split, for the planar layout), each pair on
// one thread into the same layout.
//
// The two sides run in turn, a batch of four frames through the converter
// and four through OpenCV (either first in every other turn), both
// benchmarks alike; each reports its own side's time and the other side's
// in the counter "other_s", and the table compares the two sides of each
// repetition (clock "turns"), so a change in the speed the machine gives a
// CPU from one repetition to the next falls on both alike. Both run on the
// calling thread, so a batch is timed with that thread's CPU clock.

#include <MNN/ImageProcess.hpp>

#include <benchmark/benchmark.h>
#include <time.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>
#include <vector>

#include "bench_in_turn.h"

namespace {

constexpr int kW = 1280, kH = 720, kOut = 224;
constexpr float kMean = 127.5f, kNormal = 1.0f / 127.5f;

cv::Mat frame() {
  cv::Mat m(kH, kW, CV_8UC4);
  cv::randu(m, 0, 256);
  return m;
}

constexpr int kTurn = 4;  // frames in one side's batch

// Our converter into the tensor layout of arg 0 NHWC (interleaved RGB) or
// arg 1 NCHW (a plane per channel).
class Converter {
 public:
  explicit Converter(bool planar) {
    MNN::CV::ImageProcess::Config cfg;
    cfg.filterType = MNN::CV::BILINEAR;
    cfg.sourceFormat = MNN::CV::RGBA;
    cfg.destFormat = MNN::CV::RGB;
    for (int i = 0; i < 3; ++i) cfg.mean[i] = kMean, cfg.normal[i] = kNormal;
    _proc.reset(MNN::CV::ImageProcess::create(cfg));
    MNN::CV::Matrix m;
    m.setScale(static_cast<float>(kW) / kOut, static_cast<float>(kH) / kOut);
    _proc->setMatrix(m);
    const auto layout = planar ? MNN::Tensor::CAFFE : MNN::Tensor::TENSORFLOW;
    const std::vector<int> shape = planar ? std::vector<int>{1, 3, kOut, kOut} : std::vector<int>{1, kOut, kOut, 3};
    _t.reset(MNN::Tensor::create<float>(shape, nullptr, layout));
  }
  void convert(const cv::Mat& src) {
    _proc->convert(src.data, kW, kH, 0, _t.get());
    benchmark::DoNotOptimize(_t->host<float>());
  }

 private:
  std::unique_ptr<MNN::CV::ImageProcess> _proc;
  std::unique_ptr<MNN::Tensor> _t;
};

// The same work with OpenCV on one thread (as the converter runs), into the same layout.
class OpenCv {
 public:
  explicit OpenCv(bool planar) : _planar(planar), _tensor(3 * kOut * kOut) {
    for (int c = 0; c < 3; ++c) _planes.emplace_back(kOut, kOut, CV_32FC1, _tensor.data() + c * kOut * kOut);
  }
  void convert(const cv::Mat& src) {
    cv::resize(src, _small, cv::Size(kOut, kOut), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(_small, _rgb, cv::COLOR_RGBA2RGB);
    _rgb.convertTo(_out, CV_32FC3, kNormal, -kMean * kNormal);
    if (_planar) cv::split(_out, _planes);
    benchmark::DoNotOptimize(_planar ? _tensor.data() : reinterpret_cast<float*>(_out.data));
  }

 private:
  bool _planar;
  cv::Mat _small, _rgb, _out;
  std::vector<float> _tensor;
  std::vector<cv::Mat> _planes;
};

// Both benchmarks run the converter's batches and OpenCV's in turn and
// report their own side's.
void converterAndOpenCv(benchmark::State& state, bool converterSide) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const bool planar = state.range(0) == 1;
  const cv::Mat src = frame();
  Converter converter(planar);
  OpenCv opencv(planar);
  auto batch = [&src](auto& side) {
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
      for (int k = 0; k < kTurn; ++k) side.convert(src);
    });
  };
  auto ours = [&] { return batch(converter); };
  auto theirs = [&] { return batch(opencv); };
  if (converterSide)
    bench_in_turn::run(state, ours, theirs);
  else
    bench_in_turn::run(state, theirs, ours);
  cv::setNumThreads(threads);
  state.SetItemsProcessed(state.iterations() * kTurn);
  state.SetLabel(planar ? "NCHW, one thread" : "NHWC, one thread");
}

void BM_ImageProcessConvert(benchmark::State& state) { converterAndOpenCv(state, true); }
BENCHMARK(BM_ImageProcessConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_OpenCVResizeConvertTo(benchmark::State& state) { converterAndOpenCv(state, false); }
BENCHMARK(BM_OpenCVResizeConvertTo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
