/*
 * Turns the raw floats of one frame into a decision, with free functions for single-frame tests
 * and two voter classes that smooth those tests over time. A frame passes the blur check first,
 * then its detections are filtered against the thresholds of the configuration, and what is left
 * becomes one label or state. HandPredict and AttentionDetail push that value into a queue and
 * answer from the counts in it, so their answers depend on earlier calls and on the order of
 * frames. The distance check keeps no history.
 */
#include "DetectionRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace yaloaisdk {

namespace {

// A float cut toward zero; false when it is not finite or leaves the int
// range.
bool truncated(float v, int& out) {
  // Converting an out-of-range float to int is undefined, so the test comes before the cast and
  // leaves out untouched on failure. The upper bound is 2^31 with >=, because the largest int has
  // no exact float form.
  if (!std::isfinite(v) || v >= 2147483648.0f || v < -2147483648.0f) return false;
  out = static_cast<int>(v);
  return true;
}

// How many of the listed faces the flat array really holds.
size_t facesPresent(const std::vector<float>& faces, int faceCount) {
  // A negative count must stop here, since the cast to size_t would turn it into a huge number.
  // The division drops an incomplete last face: 20 floats with a faceCount of 3 give 2.
  if (faceCount <= 0) return 0;
  return std::min(static_cast<size_t>(faceCount), faces.size() / kFaceValueCount);
}

// A NaN fails both comparisons and comes back unchanged, so callers have to reject it themselves.
float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A NaN comes out as 1, because std::min keeps its first argument when the comparison is false.
float unitClamp(float v) { return v < 0 ? 0.0f : std::min(1.0f, v); }

}  // namespace

// Measures sharpness as the mean difference between a sampled byte and its neighbours one row down
// and one pixel right. A byte of 10 with 7 below and 14 to the right adds 3 + 4 = 7 to sum and
// counts once in n.
bool isBlurImage(const unsigned char* image, int height, int width, int channels, const ConfigureLoader& config) {
  float sum = 0;
  float n = 0;
  if (image != nullptr && channels > 0) {
    const size_t rowBytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(channels);
    const int rowStep = std::max(1, config.blurRowStep);
    const int colStep = std::max(1, config.blurColStep);
    // Stopping two short of the edge keeps the row below and the pixel to the right inside the
    // image. A frame under three rows or columns yields no sample.
    for (long r = 0; r < static_cast<long>(height) - 2; r += rowStep) {
      for (long c = 0; c < static_cast<long>(width) - 2; c += colStep) {
        const unsigned char* p = image + static_cast<size_t>(r) * rowBytes + static_cast<size_t>(c) * channels;
        for (int k = 0; k < channels; ++k) {
          const int v = p[k];
          sum += static_cast<float>(std::abs(p[rowBytes + k] - v) + std::abs(p[channels + k] - v));
        }
        n += static_cast<float>(channels);
      }
    }
  }
  // No sample gives a quotient that is not a number: blurred.
  const float mean = n > 0 ? sum / n : std::nanf("");
  // The comparison is negated so that a NaN mean, like one equal to the threshold, counts as
  // blurred.
  return !(config.blurThreshold < mean);
}

int faceState(float score1, float score0, const ConfigureLoader& config) {
  // Written as a negation so that a NaN score1 also gives 0.
  if (!(score1 > config.faceScore1Threshold)) return 0;
  return score0 > config.faceScore0Threshold ? 2 : 1;
}

bool isAngleValid(float angle0, float angle1, float angle2, const ConfigureLoader& config) {
  // The limits are exclusive and apply to both signs; a NaN angle fails.
  return std::fabs(angle0) < config.angle0Limit && std::fabs(angle1) < config.angle1Limit &&
         std::fabs(angle2) < config.angle2Limit;
}

bool distanceDetail(const unsigned char* image, int height, int width, int channels, const std::vector<float>& faces,
                    int faceCount, int /*valuesPerFace*/, const ConfigureLoader& config) {
  if (isBlurImage(image, height, width, channels, config)) return false;
  const size_t n = std::min(facesPresent(faces, faceCount),
                            static_cast<size_t>(std::max(0, config.maxDistanceFaceNum)));
  // One face is enough. It needs both scores, a valid pose and a large enough share of the image.
  // Corners are clamped first, so only the visible part counts: 0.2, 0.1, 0.7, 0.9 gives 0.8 * 0.5
  // = 0.4.
  for (size_t i = 0; i < n; ++i) {
    const float* f = &faces[i * kFaceValueCount];
    if (f[8] > config.faceScore1Threshold && f[7] > config.faceScore0Threshold &&
        isAngleValid(f[4], f[5], f[6], config) &&
        (unitClamp(f[3]) - unitClamp(f[1])) * (unitClamp(f[2]) - unitClamp(f[0])) > config.faceAreaThreshold)
      return true;
  }
  return false;
}

// Gesture vote.

HandPredict::HandPredict(ConfigureLoader config) : configLoader(std::move(config)) {}
// A copy takes the queued labels along and goes on voting from the same history.
HandPredict::HandPredict(const HandPredict&) = default;
HandPredict& HandPredict::operator=(const HandPredict&) = default;
HandPredict::~HandPredict() = default;

std::string HandPredict::getResult(const unsigned char* image, int height, int width, int channels,
                                   const std::vector<float>& boxes, const std::vector<float>& classes,
                                   const std::vector<float>& scores, float count) {
  const std::string label = isBlurImage(image, height, width, channels, configLoader)
                                ? std::string()
                                : postProcess(image, height, width, channels, boxes, classes, scores, count);
  // Blurred frames and frames without a gesture also take a slot, as an empty label, and so weaken
  // the vote.
  gestureQueue.push_back(label);
  const size_t window = static_cast<size_t>(std::max(1, configLoader.handQueueLength));
  // A window is never longer than its length, whatever happened before.
  while (gestureQueue.size() > window) gestureQueue.pop_front();
  // No answer until the window has filled, which takes handQueueLength calls after construction or
  // clear.
  if (gestureQueue.size() != window) return std::string();
  std::map<std::string, int> counts;
  for (const std::string& l : gestureQueue) ++counts[l];
  // Dropping the oldest label after counting makes room for the next call, so between calls the
  // queue holds at most one less than the window.
  gestureQueue.pop_front();
  // The map is walked in alphabetical order, so when several labels reach handMinVotes the first
  // in that order is returned.
  for (const auto& [l, votes] : counts)
    if (!l.empty() && static_cast<float>(votes) >= configLoader.handMinVotes) return l;
  return std::string();
}

std::string HandPredict::postProcess(const unsigned char* /*image*/, int height, int width, int /*channels*/,
                                     const std::vector<float>& boxes, const std::vector<float>& classes,
                                     const std::vector<float>& scores, float count) {
  int counted = 0;
  if (!truncated(count, counted) || counted < 0) counted = 0;
  size_t n = std::min(static_cast<size_t>(std::max(0, configLoader.maxHandNum)), static_cast<size_t>(counted));
  // The shortest input sets the bound, with four floats to a box, so the indexing below stays in
  // range.
  n = std::min({n, boxes.size() / 4, classes.size(), scores.size()});
  const float h = static_cast<float>(height);
  const float w = static_cast<float>(width);
  std::vector<std::vector<float>> accepted;
  for (size_t i = 0; i < n; ++i) {
    int cls = 0;
    // The class picks its own threshold, so it must be a valid index before the score is looked
    // at.
    if (!truncated(classes[i], cls) || cls < 0 || static_cast<size_t>(cls) >= configLoader.gestureThresholds.size())
      continue;
    if (!(scores[i] > configLoader.gestureThresholds[static_cast<size_t>(cls)])) continue;
    // Boxes arrive as top, left, bottom, right. In a 640 by 480 frame, 0.25, 0.5, 0.75, 1.2
    // becomes top 120, left 320, bottom 360 and right 640, cut from 768.
    const float* b = &boxes[i * 4];
    const float top = clampTo(b[0] * h, 0, h);
    const float left = clampTo(b[1] * w, 0, w);
    const float bottom = clampTo(b[2] * h, 0, h);
    const float right = clampTo(b[3] * w, 0, w);
    // Drops boxes that are empty after clamping, and those with a NaN edge.
    if (!(left < right && top < bottom)) continue;
    std::vector<float> candidate = {left, top, right, bottom, classes[i], scores[i]};
    bool duplicate = false;
    // Overlap is tested whatever the class, and the earlier detection stays even if the later one
    // scores higher.
    for (const auto& k : accepted)
      if (computerIou(candidate, k) > configLoader.iouThreshold) {
        duplicate = true;
        break;
      }
    if (!duplicate) accepted.push_back(std::move(candidate));
  }
  return finalResult(accepted);
}

// A lone candidate gives its name whatever its group. Among several, the widest special gesture
// beats any number gesture, and classes in neither set are ignored. Equal widths keep the earlier
// one.
std::string HandPredict::finalResult(const std::vector<std::vector<float>>& candidates) {
  const auto nameOf = [this](const std::vector<float>& c) {
    int cls = 0;
    if (c.size() < 6 || !truncated(c[4], cls)) return std::string();
    const auto it = configLoader.gestureNames.find(cls);
    return it == configLoader.gestureNames.end() ? std::string() : it->second;
  };
  if (candidates.empty()) return std::string();
  if (candidates.size() == 1) return nameOf(candidates[0]);
  const std::vector<float>* bestSpecial = nullptr;
  const std::vector<float>* bestNumber = nullptr;
  for (const auto& c : candidates) {
    int cls = 0;
    if (c.size() < 6 || !truncated(c[4], cls)) continue;
    if (configLoader.specialGestures.count(cls) != 0) {
      if (bestSpecial == nullptr || compareVal(c) > compareVal(*bestSpecial)) bestSpecial = &c;
    } else if (configLoader.numberGestures.count(cls) != 0) {
      if (bestNumber == nullptr || compareVal(c) > compareVal(*bestNumber)) bestNumber = &c;
    }
  }
  if (bestSpecial != nullptr) return nameOf(*bestSpecial);
  if (bestNumber != nullptr) return nameOf(*bestNumber);
  return std::string();
}

// Edges count as inclusive pixels, hence the + 1. Boxes 0, 0, 9, 9 and 5, 0, 14, 9 share 5 * 10 =
// 50 of 100 + 100 - 50 = 150, about 0.33. Negative extents are cut to 0, or two of them would
// multiply to a positive overlap.
float HandPredict::computerIou(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() < 4 || b.size() < 4) return 0;
  const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1;
  const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1;
  const float inter = std::max(0.0f, iw) * std::max(0.0f, ih);
  return inter / ((b[3] - b[1] + 1) * (b[2] - b[0] + 1) + (a[3] - a[1] + 1) * (a[2] - a[0] + 1) - inter);
}

// The width in pixels, used to rank candidates.
float HandPredict::compareVal(const std::vector<float>& a) { return a.size() < 4 ? 0 : a[2] - a[0]; }

void HandPredict::clear() { gestureQueue.clear(); }

// Attention vote.

AttentionDetail::AttentionDetail(ConfigureLoader config) : configLoader(std::move(config)) {}
AttentionDetail::AttentionDetail(const AttentionDetail&) = default;
AttentionDetail& AttentionDetail::operator=(const AttentionDetail&) = default;
AttentionDetail::~AttentionDetail() = default;

int AttentionDetail::attentionDetail(const unsigned char* /*image*/, int /*height*/, int /*width*/, int /*channels*/,
                                     const std::vector<float>& faces, int faceCount, int /*valuesPerFace*/) {
  int result = -1;
  const size_t n = std::min(facesPresent(faces, faceCount),
                            static_cast<size_t>(std::max(0, configLoader.maxAttentionFaceNum)));
  // The maximum over the faces wins: one attentive face makes the frame 1 even when others give 0,
  // and -1 stays only when no face counts.
  for (size_t i = 0; i < n; ++i) {
    const float* f = &faces[i * kFaceValueCount];
    const int state = faceState(f[8], f[7], configLoader);
    if (state == 1)
      result = std::max(result, 1);
    else if (state == 2)
      result = std::max(result, isAngleValid(f[4], f[5], f[6], configLoader) ? 1 : 0);
  }
  return result;
}

void AttentionDetail::updateAttentionQueue(int value) {
  // Room is made before the push, so the queue never exceeds the window. It stays full after a
  // vote, which therefore slides by one frame.
  const size_t window = static_cast<size_t>(std::max(1, configLoader.attentionQueueLength));
  while (!attentionQueue.empty() && attentionQueue.size() >= window) attentionQueue.pop_front();
  attentionQueue.push_back(value);
}

int AttentionDetail::getAttention(const unsigned char* image, int height, int width, int channels,
                                  const std::vector<float>& faces, int faceCount, int valuesPerFace) {
  if (isBlurImage(image, height, width, channels, configLoader)) {
    // A blurred frame discards the history, so voting starts again from an empty queue.
    attentionQueue.clear();
    return 2;
  }
  const int window = std::max(1, configLoader.attentionQueueLength);
  // With a window of one the frame answers directly and the queue is not touched.
  if (window == 1) return attentionDetail(image, height, width, channels, faces, faceCount, valuesPerFace);
  updateAttentionQueue(attentionDetail(image, height, width, channels, faces, faceCount, valuesPerFace));
  if (attentionQueue.size() < static_cast<size_t>(window)) return 1;
  const int values[4] = {-1, 0, 1, 2};
  int counts[4] = {0, 0, 0, 0};
  for (int v : attentionQueue)
    for (int k = 0; k < 4; ++k)
      if (v == values[k]) ++counts[k];
  // Only a strictly larger count replaces best, so a tie goes to the lower value. With -1, -1, 0,
  // 0, 1 the winner is -1 with two votes; if noFaceMinVotes is 3 that is too few, and the answer
  // falls through to 1.
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (counts[k] > counts[best]) best = k;
  if (values[best] == -1 && counts[best] >= configLoader.noFaceMinVotes) return -1;
  if (counts[best] >= configLoader.attentionMinVotes && (values[best] == 0 || values[best] == 1)) return values[best];
  return 1;
}

void AttentionDetail::clear() { attentionQueue.clear(); }

}  // namespace yaloaisdk
