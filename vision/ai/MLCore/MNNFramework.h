#pragma once

// The models' thin wrapper over the MNN inference calls: one interpreter,
// one session, the session's input tensor and the image converter of the
// current prediction.

#include "ModelConfig.h"

#include <MNN/ImageProcess.hpp>
#include <MNN/Interpreter.hpp>

#include <memory>
#include <vector>

namespace yaloaisdk {

class AbstractFramework {
 public:
  virtual ~AbstractFramework();
  // Loads the model of config; false when it cannot be used.
  virtual bool init(const ModelConfig& config) = 0;
};

class MNNFramework : public AbstractFramework {
 public:
  MNNFramework();
  ~MNNFramework() override;
  MNNFramework(const MNNFramework&) = delete;
  MNNFramework& operator=(const MNNFramework&) = delete;

  // Creates the interpreter from the model file, a CPU session with the
  // configured thread count and keeps the session's input. False when the
  // file does not load, no session or input comes of it, or the input is not
  // an image tensor of the configured width and height.
  bool init(const ModelConfig& config) override;

  // Builds the image converter of one prediction: bilinear, the given
  // formats, mean and normal, and a matrix that spreads the input tensor
  // over the whole source frame.
  void setImageProcess(int srcWidth, int srcHeight, int inputWidth, int inputHeight, const float mean[3],
                       const float normal[3], MNN::CV::ImageFormat srcFormat, MNN::CV::ImageFormat dstFormat);

  // Converts a packed frame into the input tensor as the tensor declares it.
  bool convertToInput(const uint8_t* image, int width, int height);
  // Converts a packed frame into the input tensor's buffer as interleaved
  // rows of inputWidth x inputHeight pixels, three values each, in the
  // tensor's element type. False when the buffer cannot hold them.
  bool convertToInputBuffer(const uint8_t* image, int width, int height, int inputWidth, int inputHeight);
  bool run();
  // A host copy of the named output (the first when name is null) as floats;
  // empty when there is no such output or it does not hold floats.
  std::vector<float> output(const char* name);

  const MNN::CV::ImageProcess::Config& imageConfig() const { return mImageConfig; }
  const MNN::CV::ImageProcess* converter() const { return mConverter.get(); }

 private:
  std::shared_ptr<MNN::Interpreter> mInterpreter;
  MNN::Session* mSession = nullptr;
  MNN::Tensor* mInput = nullptr;
  MNN::CV::ImageProcess::Config mImageConfig;
  std::shared_ptr<MNN::CV::ImageProcess> mConverter;
};

}  // namespace yaloaisdk
