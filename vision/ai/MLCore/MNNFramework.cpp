#include "MNNFramework.h"

namespace yaloaisdk {

AbstractFramework::~AbstractFramework() = default;

MNNFramework::MNNFramework() = default;

MNNFramework::~MNNFramework() {
  if (mInterpreter && mSession != nullptr) mInterpreter->releaseSession(mSession);
}

bool MNNFramework::init(const ModelConfig& config) {
  mInterpreter.reset(MNN::Interpreter::createFromFile(config.modelPath.c_str()), MNN::Interpreter::destroy);
  if (!mInterpreter) return false;
  MNN::ScheduleConfig schedule;
  schedule.type = MNN_FORWARD_CPU;
  schedule.numThread = config.threadNum;
  mSession = mInterpreter->createSession(schedule);
  if (mSession == nullptr) return false;
  mInput = mInterpreter->getSessionInput(mSession, nullptr);
  if (mInput == nullptr || mInput->dimensions() != 4 || mInput->host<void>() == nullptr) return false;
  return mInput->width() == config.inputWidth && mInput->height() == config.inputHeight;
}

void MNNFramework::setImageProcess(int srcWidth, int srcHeight, int inputWidth, int inputHeight, const float mean[3],
                                   const float normal[3], MNN::CV::ImageFormat srcFormat,
                                   MNN::CV::ImageFormat dstFormat) {
  mImageConfig.filterType = MNN::CV::BILINEAR;
  mImageConfig.sourceFormat = srcFormat;
  mImageConfig.destFormat = dstFormat;
  for (int i = 0; i < 3; ++i) {
    mImageConfig.mean[i] = mean[i];
    mImageConfig.normal[i] = normal[i];
  }
  MNN::CV::Matrix trans;
  trans.reset();
  trans.postScale(static_cast<float>(1.0 / inputWidth), static_cast<float>(1.0 / inputHeight));
  trans.postScale(static_cast<float>(srcWidth), static_cast<float>(srcHeight));
  mConverter.reset(MNN::CV::ImageProcess::create(mImageConfig), MNN::CV::ImageProcess::destroy);
  if (mConverter) mConverter->setMatrix(trans);
}

bool MNNFramework::convertToInput(const uint8_t* image, int width, int height) {
  if (!mConverter || mInput == nullptr) return false;
  return mConverter->convert(image, width, height, 0, mInput) == MNN::NO_ERROR;
}

bool MNNFramework::convertToInputBuffer(const uint8_t* image, int width, int height, int inputWidth,
                                        int inputHeight) {
  if (!mConverter || mInput == nullptr || inputWidth <= 0 || inputHeight <= 0) return false;
  if (static_cast<int64_t>(inputWidth) * inputHeight * 3 > mInput->elementSize()) return false;
  return mConverter->convert(image, width, height, 0, mInput->host<void>(), inputWidth, inputHeight, 3, 0,
                             mInput->getType()) == MNN::NO_ERROR;
}

bool MNNFramework::run() { return mInterpreter && mInterpreter->runSession(mSession) == MNN::NO_ERROR; }

std::vector<float> MNNFramework::output(const char* name) {
  if (!mInterpreter) return {};
  MNN::Tensor* out = mInterpreter->getSessionOutput(mSession, name);
  if (out == nullptr || out->getType() != halide_type_of<float>()) return {};
  MNN::Tensor host(out, out->getDimensionType());
  if (!out->copyToHostTensor(&host)) return {};
  const int n = host.size() / host.getType().bytes();
  return std::vector<float>(host.host<float>(), host.host<float>() + n);
}

}  // namespace yaloaisdk
