#pragma once

// Result records of the recognition models. Every model returns its own
// record, derived from AbstractRecognitionResult.

#include "yaloaisdk_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yaloaisdk {

class YALOAISDK_API AbstractRecognitionResult {
 public:
  virtual ~AbstractRecognitionResult();
};

// A detection in pixels of the analysed image.
struct DetectionBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t classId = 0;
  float score = 0;
};

// A face: corners in pixels, then the detector's three angles and two scores
// as it produced them.
struct FaceBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float angle0 = 0, angle1 = 0, angle2 = 0;
  float score0 = 0, score1 = 0;
};

struct ClassEntry {
  float score = 0;
  std::string label;
  int32_t classIndex = -1;
  float classWeight = 0;
};

struct LandmarkPoint {
  float x = 0, y = 0;
};

class YALOAISDK_API PersonDetectResult : public AbstractRecognitionResult {
 public:
  std::vector<DetectionBox> boxes;
};

class YALOAISDK_API HandGestureResult : public AbstractRecognitionResult {
 public:
  std::vector<DetectionBox> boxes;
  std::vector<std::vector<float>> rawBoxes;  // b0..b3 per detection, as produced
  std::vector<float> classes;
  std::vector<float> scores;
  float count = 0;
};

class YALOAISDK_API FaceDetectionResult : public AbstractRecognitionResult {
 public:
  std::vector<FaceBox> faces;
  std::vector<std::vector<float>> rawRows;  // nine values per face, as produced
};

class YALOAISDK_API FaceLandmarkResult : public AbstractRecognitionResult {
 public:
  std::vector<std::vector<LandmarkPoint>> points;  // one list per face
  std::vector<FaceBox> faces;                      // the face of each list
};

class YALOAISDK_API AttentionResult : public AbstractRecognitionResult {
 public:
  std::vector<DetectionBox> persons;  // the persons that were classified
  std::vector<ClassEntry> classes;    // one per person, same order
};

}  // namespace yaloaisdk
