// A 1280x720 RGBA camera frame into a 224x224 float RGB tensor with mean and
// normal: our image converter beside OpenCV doing the same with resize,
// cvtColor and convertTo (and split, for the planar layout), each pair on
// one thread into the same layout.

#include <MNN/ImageProcess.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 720, kOut = 224;
constexpr float kMean = 127.5f, kNormal = 1.0f / 127.5f;

cv::Mat frame() {
  cv::Mat m(kH, kW, CV_8UC4);
  cv::randu(m, 0, 256);
  return m;
}

void BM_ImageProcessConvert(benchmark::State& state) {
  const cv::Mat src = frame();
  MNN::CV::ImageProcess::Config cfg;
  cfg.filterType = MNN::CV::BILINEAR;
  cfg.sourceFormat = MNN::CV::RGBA;
  cfg.destFormat = MNN::CV::RGB;
  for (int i = 0; i < 3; ++i) cfg.mean[i] = kMean, cfg.normal[i] = kNormal;
  std::unique_ptr<MNN::CV::ImageProcess> proc(MNN::CV::ImageProcess::create(cfg));
  MNN::CV::Matrix m;
  m.setScale(static_cast<float>(kW) / kOut, static_cast<float>(kH) / kOut);
  proc->setMatrix(m);
  const auto layout = state.range(0) == 0 ? MNN::Tensor::TENSORFLOW : MNN::Tensor::CAFFE;
  const std::vector<int> shape = layout == MNN::Tensor::TENSORFLOW ? std::vector<int>{1, kOut, kOut, 3}
                                                                     : std::vector<int>{1, 3, kOut, kOut};
  std::unique_ptr<MNN::Tensor> t(MNN::Tensor::create<float>(shape, nullptr, layout));
  for (auto _ : state) {
    proc->convert(src.data, kW, kH, 0, t.get());
    benchmark::DoNotOptimize(t->host<float>());
  }
  state.SetLabel(layout == MNN::Tensor::TENSORFLOW ? "NHWC" : "NCHW");
}
BENCHMARK(BM_ImageProcessConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same work on one thread (as the converter runs), into the same
// layout: arg 0 NHWC (interleaved RGB), arg 1 NCHW (a plane per channel).
void BM_OpenCVResizeConvertTo(benchmark::State& state) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const bool planar = state.range(0) == 1;
  const cv::Mat src = frame();
  cv::Mat small, rgb, out;
  std::vector<float> tensor(3 * kOut * kOut);
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c) planes.emplace_back(kOut, kOut, CV_32FC1, tensor.data() + c * kOut * kOut);
  for (auto _ : state) {
    cv::resize(src, small, cv::Size(kOut, kOut), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, rgb, cv::COLOR_RGBA2RGB);
    rgb.convertTo(out, CV_32FC3, kNormal, -kMean * kNormal);
    if (planar) cv::split(out, planes);
    benchmark::DoNotOptimize(planar ? tensor.data() : reinterpret_cast<float*>(out.data));
  }
  cv::setNumThreads(threads);
  state.SetLabel(planar ? "NCHW, one thread" : "NHWC, one thread");
}
BENCHMARK(BM_OpenCVResizeConvertTo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
