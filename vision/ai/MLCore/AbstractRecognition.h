#pragma once

// The recognition models: a face detector with angles and scores, a hand
// detector, a face landmark model, a person detector and an attention
// classifier, each over its own MNN session.

#include "MNNFramework.h"
#include "ModelConfig.h"
#include "RecognitionResult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yaloaisdk {

using ResultPtr = std::unique_ptr<AbstractRecognitionResult>;

class YALOAISDK_API AbstractRecognition {
 public:
  AbstractRecognition();
  virtual ~AbstractRecognition();
  AbstractRecognition(const AbstractRecognition&) = delete;
  AbstractRecognition& operator=(const AbstractRecognition&) = delete;

  // The base keeps nothing; the models load their MNN model here.
  virtual void init(ModelConfig config);
  // Analyses the image using the previous model's result of the same
  // mission; without one (null) it analyses the whole image.
  virtual ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                            const AbstractRecognitionResult* previous);
  // Analyses the whole image: packed RGB, `channels` (3) bytes a pixel.
  virtual ResultPtr predict(const uint8_t* image, int width, int height, int channels);

  std::string getName() const { return mConfig.modelName; }
  bool isReady() const { return mReady; }
  const ModelConfig& config() const { return mConfig; }

 protected:
  // The set-up every model shares: framework, configuration copy, MNN model.
  // Ready only when the model loaded.
  void setUp(const ModelConfig& config);
  // A frame the models can read: pixels present, sizes positive and within
  // limits, three bytes a pixel.
  static bool usableImage(const uint8_t* image, int width, int height, int channels);

  ModelConfig mConfig;
  bool mReady = false;
  std::unique_ptr<MNNFramework> mFramework;
};

class YALOAISDK_API AbstractDetection : public AbstractRecognition {};
class YALOAISDK_API AbstractLandmarks : public AbstractRecognition {};
class YALOAISDK_API AbstractClassifier : public AbstractRecognition {};

class YALOAISDK_API FaceDetectionWithAngle : public AbstractDetection {
 public:
  void init(ModelConfig config) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                    const AbstractRecognitionResult* previous) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels) override;
};

class YALOAISDK_API HandGesture : public AbstractDetection {
 public:
  void init(ModelConfig config) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                    const AbstractRecognitionResult* previous) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels) override;
};

class YALOAISDK_API PersonDetect : public AbstractDetection {
 public:
  void init(ModelConfig config) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                    const AbstractRecognitionResult* previous) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels) override;
};

class YALOAISDK_API FaceLandmark : public AbstractLandmarks {
 public:
  void init(ModelConfig config) override;
  // With a face detector's result: landmarks of every face whose two scores
  // exceed their thresholds, each from a crop 1.2 times the face's width and
  // 1.4 times its height, centred on it; the frame is bordered by gray so
  // that faces at its edge still give a full crop.
  ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                    const AbstractRecognitionResult* previous) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels) override;

  float score1Threshold = 0;
  float score0Threshold = 0;
  float widthGrowth = 0;
  float heightGrowth = 0;
  uint8_t borderColour[3] = {0, 0, 0};
};

class YALOAISDK_API AttentionCls : public AbstractClassifier {
 public:
  void init(ModelConfig config) override;
  // With a person detector's result: classifies every person scored above
  // the threshold, on the person's crop padded to a square with black.
  ResultPtr predict(const uint8_t* image, int width, int height, int channels,
                    const AbstractRecognitionResult* previous) override;
  ResultPtr predict(const uint8_t* image, int width, int height, int channels) override;

  float personScoreThreshold = 0;
  uint8_t borderColour[3] = {0, 0, 0};
};

// Attention classes by index: label and class weight.
struct AttentionClass {
  const char* label;
  float weight;
};
extern const AttentionClass kAttentionClasses[7];

// The model of config's model name, set up from config; a name no model has
// gives a plain recognition that never becomes ready.
YALOAISDK_API std::unique_ptr<AbstractRecognition> createRecognition(const ModelConfig& config);

// Image helpers over packed frames of bpp bytes a pixel.
struct CropRect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  bool empty() const { return x2 <= x1 || y2 <= y1; }
};

// Rows y1 .. y2 - 1 and columns x1 .. x2 - 1; empty when the rectangle is
// empty or not wholly inside the image.
std::vector<uint8_t> cropImage(const uint8_t* image, int width, int height, int bpp, const CropRect& rect);
// The image with left/right columns and top/bottom rows of colour around it
// (byte i of a border pixel is colour[i], beyond the third 0); empty for a
// negative border.
std::vector<uint8_t> padImage(const uint8_t* image, int width, int height, int bpp, int left, int right, int top,
                              int bottom, const uint8_t colour[3]);
// The face box grown about its centre by widthGrowth and heightGrowth, moved
// by pad on both axes (into the coordinates of the frame bordered by pad).
struct FloatRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};
FloatRect expandBox(const FaceBox& box, float pad, float widthGrowth, float heightGrowth);
// The rectangle's edges cut toward zero and kept within [0, width] x
// [0, height]; non-finite edges give an empty rectangle.
CropRect clampRect(float x1, float y1, float x2, float y2, int width, int height);
// A float cut toward zero, kept within the int range; NaN gives 0.
int32_t truncToInt(float v);

}  // namespace yaloaisdk
