/*
 * Runs the recognition models on packed three-channel frames and turns their raw float outputs
 * into result records in pixels. createRecognition picks a model by name and init loads it through
 * setUp. Each prediction then sets the image converter, fills the input tensor, runs the session
 * and reads outputs, in that order, because every step works on state the step before left in the
 * shared MNNFramework. The five-argument predict chains models: landmarks take the faces of an
 * earlier result, attention takes its persons, and both call their own four-argument predict once
 * per crop. Failures give an empty record instead of null or an exception.
 */
#include "AbstractRecognition.h"

#include <algorithm>
#include <cstring>

namespace yaloaisdk {

namespace {

const float kZeroMean[3] = {0, 0, 0};
const float kUnitNormal[3] = {1, 1, 1};
const float kMean128[3] = {128, 128, 128};
const float kNormal128[3] = {1 / 128.0f, 1 / 128.0f, 1 / 128.0f};

// Largest accepted side. It keeps size arithmetic within int: the landmark model's bordered frame
// is at most 3 * 16384 = 49152 pixels on a side.
constexpr int kMaxSide = 16384;
constexpr int kFaceRows = 10;
constexpr int kFaceValues = 9;

// The four outputs of a detection model and the rows they all hold, up to
// the count the model reports.
struct DetectionOutputs {
  std::vector<float> boxes, classes, scores, count;

  // Takes the shortest of the three arrays, so a missing or short output cannot cause a read past
  // its end. The reported count is compared as a float, not cast: a NaN or negative count gives 0
  // rows, and a huge one stops at the rows present.
  size_t rows() const {
    const float n = count.empty() ? 0.0f : count[0];
    const size_t present = std::min({boxes.size() / 4, classes.size(), scores.size()});
    size_t i = 0;
    while (i < present && static_cast<float>(i) < n) ++i;
    return i;
  }
};

// names lists the outputs in the order boxes, classes, scores, count. When conversion or inference
// fails the vectors stay empty, so rows() is 0 and callers need no separate error check.
DetectionOutputs runDetection(MNNFramework& fw, const ModelConfig& cfg, const uint8_t* image, int width, int height,
                              const char* const names[4]) {
  DetectionOutputs o;
  fw.setImageProcess(width, height, cfg.inputWidth, cfg.inputHeight, kMean128, kNormal128, MNN::CV::RGB,
                     MNN::CV::RGB);
  if (!fw.convertToInput(image, width, height) || !fw.run()) return o;
  o.boxes = fw.output(names[0]);
  o.classes = fw.output(names[1]);
  o.scores = fw.output(names[2]);
  o.count = fw.output(names[3]);
  return o;
}

// The model gives each box as y1, x1, y2, x2 in fractions of the frame, hence the crossed indices.
// For a 640x480 frame, {0.1, 0.2, 0.5, 0.6} becomes x 128..384 and y 48..240. The caller must keep
// i below rows().
DetectionBox boxOf(const DetectionOutputs& o, size_t i, float w, float h) {
  const float* b = &o.boxes[i * 4];
  DetectionBox d;
  d.x1 = b[1] * w;
  d.y1 = b[0] * h;
  d.x2 = b[3] * w;
  d.y2 = b[2] * h;
  d.classId = truncToInt(o.classes[i]);
  d.score = o.scores[i];
  return d;
}

// A crop of the frame as if bordered by `pad` pixels of colour on every side,
// without building the bordered frame: rect is in bordered coordinates and
// within them.
std::vector<uint8_t> cropBordered(const uint8_t* image, int width, int height, int bpp, int pad,
                                  const uint8_t colour[3], const CropRect& rect) {
  const size_t cw = static_cast<size_t>(rect.width());
  std::vector<uint8_t> out(cw * rect.height() * bpp);
  // Fills the whole crop with the border colour first; the rows that overlap the frame are then
  // copied over it. Bytes beyond the third of a pixel are set to 0.
  for (size_t p = 0; p < cw * rect.height(); ++p)
    for (int b = 0; b < bpp; ++b) out[p * bpp + b] = b < 3 ? colour[b] : 0;
  // The overlap of rect and frame, in frame columns. With pad 100 and rect.x1 80, fx1 is 0 and the
  // copy starts at crop column 0 + 100 - 80 = 20.
  const int fx1 = std::max(rect.x1 - pad, 0), fx2 = std::min(rect.x2 - pad, width);
  // A crop lying wholly in the left or right border has no overlap. Without this return the
  // negative width would turn into a huge memcpy length.
  if (fx2 <= fx1) return out;
  for (int y = rect.y1; y < rect.y2; ++y) {
    const int fy = y - pad;
    if (fy < 0 || fy >= height) continue;
    std::memcpy(out.data() + ((y - rect.y1) * cw + (fx1 + pad - rect.x1)) * bpp,
                image + (static_cast<size_t>(fy) * width + fx1) * bpp, static_cast<size_t>(fx2 - fx1) * bpp);
  }
  return out;
}

}  // namespace

// The position in this table is the index of the classifier's output value, so the order must
// match the model. The number of entries is repeated as the limit in AttentionCls::predict.
const AttentionClass kAttentionClasses[7] = {
    {"attention", 4.9f}, {"blur", 2.5f},        {"dark", 2.1f},    {"homework", 4.1f},
    {"noface", 2.9f},    {"unattention", 1.0f}, {"unclear", 3.0f},
};

AbstractRecognitionResult::~AbstractRecognitionResult() = default;

AbstractRecognition::AbstractRecognition() = default;
AbstractRecognition::~AbstractRecognition() = default;

void AbstractRecognition::init(ModelConfig) {}

// The base class stands in for unknown model names. Its result is not null but has no derived
// type, so a model that receives it as previous fails its dynamic_cast and returns an empty
// record.
ResultPtr AbstractRecognition::predict(const uint8_t*, int, int, int, const AbstractRecognitionResult*) {
  return std::make_unique<AbstractRecognitionResult>();
}

ResultPtr AbstractRecognition::predict(const uint8_t*, int, int, int) {
  return std::make_unique<AbstractRecognitionResult>();
}

// A failed load is not reported to the caller; it is kept in mReady, which the models' predict
// methods test before they use mFramework.
void AbstractRecognition::setUp(const ModelConfig& config) {
  mFramework = std::make_unique<MNNFramework>();
  mConfig = config;
  mReady = mFramework->init(mConfig);
}

bool AbstractRecognition::usableImage(const uint8_t* image, int width, int height, int channels) {
  return image != nullptr && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && channels == 3;
}

// Face detector with angles and scores.

void FaceDetectionWithAngle::init(ModelConfig config) { setUp(config); }

// A detector starts from the whole frame. Given an earlier result it runs no inference and returns
// an empty record of its own type.
ResultPtr FaceDetectionWithAngle::predict(const uint8_t* image, int width, int height, int channels,
                                          const AbstractRecognitionResult* previous) {
  if (previous == nullptr) return predict(image, width, height, channels);
  return std::make_unique<FaceDetectionResult>();
}

ResultPtr FaceDetectionWithAngle::predict(const uint8_t* image, int width, int height, int channels) {
  auto result = std::make_unique<FaceDetectionResult>();
  if (!mReady || !usableImage(image, width, height, channels)) return result;
  mFramework->setImageProcess(width, height, mConfig.inputWidth, mConfig.inputHeight, kZeroMean, kUnitNormal,
                              MNN::CV::RGB, MNN::CV::RGB);
  // Fills the buffer with interleaved rows, unlike the other models, which let convertToInput
  // follow the tensor's declared layout. A failed conversion skips the run, so stale input is not
  // evaluated.
  if (!mFramework->convertToInputBuffer(image, width, height, mConfig.inputWidth, mConfig.inputHeight) ||
      !mFramework->run())
    return result;
  const std::vector<float> out = mFramework->output(nullptr);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Reads at most ten faces and drops an incomplete last row: 40 floats give 4 faces and 4 unused
  // values. Scores are not filtered here; FaceLandmark applies its thresholds later.
  const size_t rows = std::min<size_t>(kFaceRows, out.size() / kFaceValues);
  for (size_t i = 0; i < rows; ++i) {
    const float* r = &out[i * kFaceValues];
    FaceBox f;
    f.x1 = r[0] * w;
    f.y1 = r[1] * h;
    f.x2 = r[2] * w;
    f.y2 = r[3] * h;
    f.angle0 = r[4];
    f.angle1 = r[5];
    f.angle2 = r[6];
    f.score0 = r[7];
    f.score1 = r[8];
    result->faces.push_back(f);
    result->rawRows.emplace_back(r, r + kFaceValues);
  }
  return result;
}

// Hand detector.

void HandGesture::init(ModelConfig config) { setUp(config); }

ResultPtr HandGesture::predict(const uint8_t* image, int width, int height, int channels,
                               const AbstractRecognitionResult* previous) {
  if (previous == nullptr) return predict(image, width, height, channels);
  return std::make_unique<HandGestureResult>();
}

ResultPtr HandGesture::predict(const uint8_t* image, int width, int height, int channels) {
  // These must equal the output names inside the model file; the person model numbers its outputs
  // with a colon instead. A name that is not found yields an empty vector, and with it no rows.
  static const char* const kNames[4] = {"TFLite_Detection_PostProcess", "TFLite_Detection_PostProcess1",
                                        "TFLite_Detection_PostProcess2", "TFLite_Detection_PostProcess3"};
  auto result = std::make_unique<HandGestureResult>();
  if (!mReady || !usableImage(image, width, height, channels)) return result;
  const DetectionOutputs o = runDetection(*mFramework, mConfig, image, width, height, kNames);
  const size_t rows = o.rows();
  for (size_t i = 0; i < rows; ++i) {
    result->boxes.push_back(boxOf(o, i, static_cast<float>(width), static_cast<float>(height)));
    result->rawBoxes.emplace_back(o.boxes.begin() + i * 4, o.boxes.begin() + i * 4 + 4);
    result->classes.push_back(o.classes[i]);
    result->scores.push_back(o.scores[i]);
    // Counts the rows taken over, which can be fewer than the count the model reported.
    result->count += 1.0f;
  }
  return result;
}

// Person detector.

void PersonDetect::init(ModelConfig config) { setUp(config); }

ResultPtr PersonDetect::predict(const uint8_t* image, int width, int height, int channels,
                                const AbstractRecognitionResult* previous) {
  if (previous == nullptr) return predict(image, width, height, channels);
  return std::make_unique<PersonDetectResult>();
}

ResultPtr PersonDetect::predict(const uint8_t* image, int width, int height, int channels) {
  static const char* const kNames[4] = {"TFLite_Detection_PostProcess", "TFLite_Detection_PostProcess:1",
                                        "TFLite_Detection_PostProcess:2", "TFLite_Detection_PostProcess:3"};
  auto result = std::make_unique<PersonDetectResult>();
  if (!mReady || !usableImage(image, width, height, channels)) return result;
  const DetectionOutputs o = runDetection(*mFramework, mConfig, image, width, height, kNames);
  const size_t rows = o.rows();
  for (size_t i = 0; i < rows; ++i)
    result->boxes.push_back(boxOf(o, i, static_cast<float>(width), static_cast<float>(height)));
  return result;
}

// Face landmarks.

void FaceLandmark::init(ModelConfig config) {
  setUp(config);
  score1Threshold = 0.5f;
  score0Threshold = 0.5f;
  widthGrowth = 0.2f;
  heightGrowth = 0.4f;
  borderColour[0] = borderColour[1] = borderColour[2] = 127;
}

// Treats the whole image as one face. A completed run adds one point list, even if it is empty,
// and leaves faces empty; the five-argument overload fills that for its crops.
ResultPtr FaceLandmark::predict(const uint8_t* image, int width, int height, int channels) {
  auto result = std::make_unique<FaceLandmarkResult>();
  if (!mReady || !usableImage(image, width, height, channels)) return result;
  mFramework->setImageProcess(width, height, mConfig.inputWidth, mConfig.inputHeight, kZeroMean, kUnitNormal,
                              MNN::CV::RGB, MNN::CV::GRAY);
  if (!mFramework->convertToInput(image, width, height) || !mFramework->run()) return result;
  const std::vector<float> out = mFramework->output("Identity_2");
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  std::vector<LandmarkPoint> points;
  // The output holds x, y pairs as fractions of the given image. The bound on 2 * k + 1 drops an
  // unpaired last value and handles an empty output without underflow.
  for (size_t k = 0; 2 * k + 1 < out.size(); ++k) points.push_back({out[2 * k] * w, out[2 * k + 1] * h});
  result->points.push_back(std::move(points));
  return result;
}

ResultPtr FaceLandmark::predict(const uint8_t* image, int width, int height, int channels,
                                const AbstractRecognitionResult* previous) {
  if (previous == nullptr) return predict(image, width, height, channels);
  auto result = std::make_unique<FaceLandmarkResult>();
  const auto* faces = dynamic_cast<const FaceDetectionResult*>(previous);
  if (faces == nullptr || !mReady || !usableImage(image, width, height, channels)) return result;
  // A border as wide as the longer side leaves room for a grown face box to reach past the frame
  // edge; cropBordered paints that area in borderColour.
  const int pad = std::max(width, height);
  const int borderedW = width + 2 * pad, borderedH = height + 2 * pad;
  for (const FaceBox& face : faces->faces) {
    // Written as a negated test so that a NaN score also rejects the face.
    if (!(face.score1 > score1Threshold && face.score0 > score0Threshold)) continue;
    const FloatRect e = expandBox(face, static_cast<float>(pad), widthGrowth, heightGrowth);
    const CropRect rect = clampRect(e.left, e.top, e.right, e.bottom, borderedW, borderedH);
    if (rect.empty()) continue;
    const std::vector<uint8_t> crop =
        cropBordered(image, width, height, channels, pad, borderColour, rect);
    ResultPtr inner = predict(crop.data(), rect.width(), rect.height(), channels);
    auto* marks = static_cast<FaceLandmarkResult*>(inner.get());
    // A crop whose inference failed gives an empty list rather than being skipped, so points and
    // faces keep matching indices.
    std::vector<LandmarkPoint> points = marks->points.empty() ? std::vector<LandmarkPoint>() : marks->points[0];
    // Back to the analysed image; an edge moved by clamping counts where it
    // was moved to.
    const float left = rect.x1 == truncToInt(e.left) ? e.left : static_cast<float>(rect.x1);
    const float top = rect.y1 == truncToInt(e.top) ? e.top : static_cast<float>(rect.y1);
    for (LandmarkPoint& p : points) {
      p.x += left - pad;
      p.y += top - pad;
    }
    result->faces.push_back(face);
    result->points.push_back(std::move(points));
  }
  return result;
}

// Attention classifier.

void AttentionCls::init(ModelConfig config) {
  setUp(config);
  personScoreThreshold = 0.3f;
  borderColour[0] = borderColour[1] = borderColour[2] = 0;
}

ResultPtr AttentionCls::predict(const uint8_t* image, int width, int height, int channels) {
  auto result = std::make_unique<AttentionResult>();
  if (!mReady || !usableImage(image, width, height, channels)) return result;
  mFramework->setImageProcess(width, height, mConfig.inputWidth, mConfig.inputHeight, kMean128, kNormal128,
                              MNN::CV::RGB, MNN::CV::RGB);
  if (!mFramework->convertToInput(image, width, height) || !mFramework->run()) return result;
  const std::vector<float> scores = mFramework->output("MobilenetV2/Predictions/Reshape_1");
  // Only the classes the table names take part.
  const size_t n = std::min<size_t>(scores.size(), 7);
  ClassEntry best;
  for (size_t i = 0; i < n; ++i) {
    // best.score starts at 0, so only positive scores can win, NaN cannot, and a tie keeps the
    // lower index. With no winner the entry still goes out with classIndex -1, an empty label and
    // weight 0.
    if (scores[i] > best.score) {
      best.score = scores[i];
      best.classIndex = static_cast<int32_t>(i);
    }
  }
  if (best.classIndex >= 0) {
    best.label = kAttentionClasses[best.classIndex].label;
    best.classWeight = kAttentionClasses[best.classIndex].weight;
  }
  result->classes.push_back(best);
  return result;
}

ResultPtr AttentionCls::predict(const uint8_t* image, int width, int height, int channels,
                                const AbstractRecognitionResult* previous) {
  if (previous == nullptr) return predict(image, width, height, channels);
  auto result = std::make_unique<AttentionResult>();
  const auto* persons = dynamic_cast<const PersonDetectResult*>(previous);
  if (persons == nullptr || !mReady || !usableImage(image, width, height, channels)) return result;
  for (const DetectionBox& box : persons->boxes) {
    if (!(box.score > personScoreThreshold)) continue;
    const CropRect rect = clampRect(box.x1, box.y1, box.x2, box.y2, width, height);
    if (rect.empty()) continue;
    const std::vector<uint8_t> crop = cropImage(image, width, height, channels, rect);
    const int side = std::max(rect.width(), rect.height());
    // Centres the crop in a near-square so that scaling to the model input hardly distorts it.
    // Halves round down: a 50x81 crop gets padX 15 and becomes 80x81.
    const int padX = (side - rect.width()) / 2, padY = (side - rect.height()) / 2;
    const std::vector<uint8_t> square =
        padImage(crop.data(), rect.width(), rect.height(), channels, padX, padX, padY, padY, borderColour);
    ResultPtr inner = predict(square.data(), rect.width() + 2 * padX, rect.height() + 2 * padY, channels);
    const auto* cls = static_cast<AttentionResult*>(inner.get());
    // No entry means the inference failed. Skipping before both pushes keeps persons and classes
    // aligned. The stored box is the detector's own, not the clamped one.
    if (cls->classes.empty()) continue;
    result->persons.push_back(box);
    result->classes.push_back(cls->classes.front());
  }
  return result;
}

// The result is not null. An unknown name returns the base object without init, whose predictions
// are empty records, and a known model that fails to load behaves alike.
std::unique_ptr<AbstractRecognition> createRecognition(const ModelConfig& config) {
  std::unique_ptr<AbstractRecognition> r;
  const std::string& name = config.modelName;
  if (name == "face_detection_with_angle")
    r = std::make_unique<FaceDetectionWithAngle>();
  else if (name == "hand_gesture")
    r = std::make_unique<HandGesture>();
  else if (name == "face_landmark")
    r = std::make_unique<FaceLandmark>();
  else if (name == "person_detect")
    r = std::make_unique<PersonDetect>();
  else if (name == "attention_detect")
    r = std::make_unique<AttentionCls>();
  else
    return std::make_unique<AbstractRecognition>();
  r->init(config);
  return r;
}

}  // namespace yaloaisdk
