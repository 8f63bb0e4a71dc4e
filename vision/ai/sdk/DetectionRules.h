#pragma once

// The rules that turn one frame's model outputs into the library's answers:
// the blur check, the gesture vote (HandPredict), the attention vote
// (AttentionDetail) and the distance check. Images are (bytes, height,
// width, channels): height rows of width pixels of channels interleaved
// bytes, rows back to back.
//
// A face is nine floats: x1, y1, x2, y2 (fractions of the image), angle0,
// angle1, angle2, score0, score1; a face list is a flat array of faces.
// Hand detections come as four parallel inputs: boxes (b0, b1, b2, b3 per
// detection: b0 and b2 fractions of the height, b1 and b3 of the width),
// classes, scores and the detection count.

#include "ConfigureLoader.h"
#include "yaloaisdk_api.h"

#include <deque>
#include <string>
#include <vector>

namespace yaloaisdk {

constexpr int kFaceValueCount = 9;

// True when the frame is too blurred to judge (also when it is too small to
// sample).
bool isBlurImage(const unsigned char* image, int height, int width, int channels, const ConfigureLoader& config);
// 0 the face does not count, 1 attentive without an angle test, 2 the angles
// decide.
int faceState(float score1, float score0, const ConfigureLoader& config);
bool isAngleValid(float angle0, float angle1, float angle2, const ConfigureLoader& config);
// True when some face is too close to the camera.
bool distanceDetail(const unsigned char* image, int height, int width, int channels, const std::vector<float>& faces,
                    int faceCount, int valuesPerFace, const ConfigureLoader& config);

class YALOAISDK_API HandPredict {
 public:
  explicit HandPredict(ConfigureLoader config);
  HandPredict(const HandPredict&);
  HandPredict& operator=(const HandPredict&);
  ~HandPredict();

  // The gesture voted over the last handQueueLength frames, "" for none.
  std::string getResult(const unsigned char* image, int height, int width, int channels,
                        const std::vector<float>& boxes, const std::vector<float>& classes,
                        const std::vector<float>& scores, float count);
  // The gesture of this frame alone.
  std::string postProcess(const unsigned char* image, int height, int width, int channels,
                          const std::vector<float>& boxes, const std::vector<float>& classes,
                          const std::vector<float>& scores, float count);
  // Candidates are left, top, right, bottom (pixels), class, score.
  std::string finalResult(const std::vector<std::vector<float>>& candidates);
  float computerIou(const std::vector<float>& a, const std::vector<float>& b);
  float compareVal(const std::vector<float>& a);
  void clear();

  const std::deque<std::string>& queue() const { return gestureQueue; }

 private:
  ConfigureLoader configLoader;
  std::deque<std::string> gestureQueue;
};

class YALOAISDK_API AttentionDetail {
 public:
  explicit AttentionDetail(ConfigureLoader config);
  AttentionDetail(const AttentionDetail&);
  AttentionDetail& operator=(const AttentionDetail&);
  ~AttentionDetail();

  // −1 no face, 0 inattentive, 1 attentive or undecided, 2 blurred frame.
  int getAttention(const unsigned char* image, int height, int width, int channels, const std::vector<float>& faces,
                   int faceCount, int valuesPerFace);
  // −1, 0 or 1 for this frame alone.
  int attentionDetail(const unsigned char* image, int height, int width, int channels,
                      const std::vector<float>& faces, int faceCount, int valuesPerFace);
  void updateAttentionQueue(int value);
  void clear();

  const std::deque<int>& queue() const { return attentionQueue; }

 private:
  ConfigureLoader configLoader;
  std::deque<int> attentionQueue;
};

}  // namespace yaloaisdk
