// The decisions of YaloAISDK over the kept mission results, their one-shot
// forms and the diagnostic texts.

#include "YaloAISDK.h"
#include "SdkRuntime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace yaloaisdk {

namespace {

// The names serve both as the request to predict and as the key for missionResult, so both uses
// have to share these constants. The face mission feeds two decisions, getAttention_v1 and
// getDistance.
const char kFaceMission[] = "face_detection_with_angle";
const char kAttentionMission[] = "attention_v2";
const char kHandMission[] = "hand_gesture";
const char kPersonMission[] = "person_detect";
const char kLandmarkMission[] = "face_landmark";

// Six significant digits at most, so 0.1234567 reads as 0.123457.
std::string number(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// The face rows of a detector result as one flat array of nine values a
// face; rows shorter than nine values are skipped.
struct FlatFaces {
  std::vector<float> values;
  int count = 0;
  // The length of the first row kept, which may exceed nine, while values always advances by
  // kFaceValueCount. It must not be used as the stride of values.
  int valuesPerFace = 0;
};

FlatFaces flattenFaces(const FaceDetectionResult& r) {
  FlatFaces f;
  for (const std::vector<float>& row : r.rawRows) {
    // Without this test the insert below would read past the end of a short row.
    if (row.size() < static_cast<size_t>(kFaceValueCount)) continue;
    if (f.count == 0) f.valuesPerFace = static_cast<int>(row.size());
    f.values.insert(f.values.end(), row.begin(), row.begin() + kFaceValueCount);
    ++f.count;
  }
  return f;
}

}  // namespace

// Texts.

std::string YaloAISDK::imageToStr(const unsigned char* frame, int rows, int columns) {
  std::string text;
  if (rows <= 0 || frame == nullptr) return text;
  // Prints the first bytes of the top row, at most five and at most one per column, whatever the
  // channel count. The bytes 12, 0, 255 with three columns give "12_0_255_".
  const int n = std::min(columns, 5);
  for (int i = 0; i < n; ++i) text += std::to_string(static_cast<unsigned>(frame[i])) + "_";
  return text;
}

std::string YaloAISDK::faceInformationToStr(const std::vector<float>& faces, int faceCount, int valuesPerFace) {
  std::string text;
  const long present = static_cast<long>(faces.size() / kFaceValueCount);
  // The smallest of the three wins; a negative faceCount or limit prints nothing.
  const long n = std::min({static_cast<long>(faceCount), static_cast<long>(configLoader.maxAttentionFaceNum), present});
  const int perFace = std::min(valuesPerFace, kFaceValueCount);
  for (long i = 0; i < n; ++i) {
    // valuesPerFace only limits how many values are printed. The step from face to face stays
    // kFaceValueCount, and the cap on perFace keeps one face from running into the next.
    for (int j = 0; j < perFace; ++j) text += number(faces[static_cast<size_t>(i) * kFaceValueCount + j]) + "_";
    text += ";";
  }
  return text;
}

std::string YaloAISDK::handInformationToStr(const std::vector<float>& boxes, const std::vector<float>& classes,
                                            const std::vector<float>& scores, float count) {
  std::string text;
  const size_t present = std::min({boxes.size() / 4, classes.size(), scores.size()});
  for (size_t i = 0; i < present; ++i) {
    const float fi = static_cast<float>(i);
    // Negated so that a NaN count ends the list at once. The comparison is on floats, so a count
    // of 1.5 still lists two detections.
    if (!(fi < static_cast<float>(configLoader.maxHandNum) && fi < count)) break;
    for (int k = 0; k < 4; ++k) text += number(boxes[i * 4 + k]) + "_";
    text += number(classes[i]) + "_" + number(scores[i]) + ";";
  }
  return text;
}

// Private forms over plain arrays.

int YaloAISDK::getAttention_v1(const unsigned char* frame, int height, int width, int channels,
                               const std::vector<float>& faces, int faceCount, int valuesPerFace) {
  // Arguments run height before width here, the reverse of the one-shot forms. The text is built
  // before the decision, so it is there for getExtraInformation even when the decision throws.
  attentionInformation = "image data: " + imageToStr(frame, height, width) +
                         ", attention tf result: " + faceInformationToStr(faces, faceCount, valuesPerFace);
  // Tells getExtraInformation which of the three texts to append.
  missionType = 3;
  try {
    // Inside the try, so that whatever the hook throws takes the same path as a real failure.
    runDecisionFaultHook(3);
    return attentionVoter.getAttention(frame, height, width, channels, faces, faceCount, valuesPerFace);
  } catch (...) {
    // The 0 returned next is also the value for inattentive; only the status tells them apart, and
    // only if no earlier failure is recorded.
    setFirstFailure(kStatusAttentionFailed);
    return 0;
  }
}

bool YaloAISDK::getDistance(const unsigned char* frame, int height, int width, int channels,
                            const std::vector<float>& faces, int faceCount, int valuesPerFace) {
  distanceInformation = "image data: " + imageToStr(frame, height, width) +
                        ", distance tf result: " + faceInformationToStr(faces, faceCount, valuesPerFace);
  missionType = 2;
  try {
    runDecisionFaultHook(2);
    // Decided from this frame alone, so unlike the two voters a single call can answer true.
    return distanceDetail(frame, height, width, channels, faces, faceCount, valuesPerFace, configLoader);
  } catch (...) {
    // A failure reads as false, the same as nobody being too close.
    setFirstFailure(kStatusDistanceFailed);
    return false;
  }
}

std::string YaloAISDK::getHand(const unsigned char* frame, int height, int width, int channels,
                               const std::vector<float>& boxes, const std::vector<float>& classes,
                               const std::vector<float>& scores, float count) {
  handInformation = "image data: " + imageToStr(frame, height, width) +
                    ", hand tf result: " + handInformationToStr(boxes, classes, scores, count);
  missionType = 1;
  try {
    runDecisionFaultHook(1);
    // Each call that gets here adds a label to the voter's queue, so calling twice for one frame
    // counts that frame twice.
    return handVoter.getResult(frame, height, width, channels, boxes, classes, scores, count);
  } catch (...) {
    setFirstFailure(kStatusHandFailed);
    return std::string();
  }
}

// Instance forms.

int YaloAISDK::getAttention_v1() {
  // The raw pointer stays valid after the returned handle is gone because missionResults still
  // holds the result. It dies with the next predict or clearResults.
  const auto* r = dynamic_cast<const FaceDetectionResult*>(missionResult(kFaceMission).get());
  // A mission that was not run, failed or has another result type gives 2, the value also used for
  // a blurred frame, and leaves the vote queue as it was.
  if (r == nullptr) return 2;
  const FlatFaces f = flattenFaces(*r);
  // image is the pointer predict was given, so the caller's pixels must still be alive and
  // unchanged when a decision is asked for.
  return getAttention_v1(image, imageHeight, imageWidth, imageChannels, f.values, f.count, f.valuesPerFace);
}

bool YaloAISDK::getDistance() {
  const auto* r = dynamic_cast<const FaceDetectionResult*>(missionResult(kFaceMission).get());
  if (r == nullptr) return false;
  const FlatFaces f = flattenFaces(*r);
  return getDistance(image, imageHeight, imageWidth, imageChannels, f.values, f.count, f.valuesPerFace);
}

std::string YaloAISDK::getHand() {
  const auto* r = dynamic_cast<const HandGestureResult*>(missionResult(kHandMission).get());
  // No result means no vote: the queue is not advanced, unlike a frame that was judged and found
  // empty.
  if (r == nullptr) return std::string();
  // A detection whose box holds fewer than four values is left out, with
  // its class and score, so the four inputs stay in step.
  std::vector<float> boxes, classes, scores;
  const size_t n = std::min({r->rawBoxes.size(), r->classes.size(), r->scores.size()});
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<float>(i) >= r->count) break;
    if (r->rawBoxes[i].size() < 4) continue;
    boxes.insert(boxes.end(), r->rawBoxes[i].begin(), r->rawBoxes[i].begin() + 4);
    classes.push_back(r->classes[i]);
    scores.push_back(r->scores[i]);
  }
  // The count passed on is that of the detections kept, not the detector's own. Three detections
  // with a short box in the middle go on as two.
  return getHand(image, imageHeight, imageWidth, imageChannels, boxes, classes, scores,
                 static_cast<float>(classes.size()));
}

// Reads the hands from left to right as the digits of one number, from this frame alone and
// without the vote.
int YaloAISDK::getHandNumber() {
  const auto* r = dynamic_cast<const HandGestureResult*>(missionResult(kHandMission).get());
  if (r == nullptr) return -1;
  std::vector<DetectionBox> boxes = r->boxes;
  // Sorted on a copy, as the stored result is const and may be read again. NaN positions go last,
  // because a plain < on them would not give the consistent order that the sort requires. Equal
  // positions keep the detector's order.
  std::stable_sort(boxes.begin(), boxes.end(), [](const DetectionBox& a, const DetectionBox& b) {
    if (std::isnan(a.x1)) return false;
    if (std::isnan(b.x1)) return true;
    return a.x1 < b.x1;
  });
  int value = 0;
  for (const DetectionBox& b : boxes) {
    // Only classes 0 to 5 count, and a hand that fails a test is skipped without leaving a gap in
    // the number.
    if (!(b.score > 0.7f) || b.classId < 0 || b.classId > 5) continue;
    // Digits that would not fit an int are left off.
    if (value > (INT_MAX - (b.classId + 1)) / 10) break;
    // Class n stands for the digit n + 1. Classes 2 and 0 from left to right give 3, then 3 * 10 +
    // 1 = 31.
    value = value * 10 + b.classId + 1;
  }
  // Digits start at 1, so 0 can only mean that no hand counted.
  return value == 0 ? -1 : value;
}

std::vector<std::vector<float>> YaloAISDK::getPerson() {
  std::vector<std::vector<float>> persons;
  const auto* r = dynamic_cast<const PersonDetectResult*>(missionResult(kPersonMission).get());
  // An empty list therefore means either that the mission gave no result or that no box scored
  // above 0.5.
  if (r == nullptr) return persons;
  for (const DetectionBox& b : r->boxes)
    if (b.score > 0.5f) persons.push_back({b.x1, b.y1, b.x2, b.y2, b.score});
  return persons;
}

FaceLandmarkStruct YaloAISDK::getFaceLandmark() {
  FaceLandmarkStruct s;
  const auto* r = dynamic_cast<const FaceLandmarkResult*>(missionResult(kLandmarkMission).get());
  // Without a result the caller gets the struct as default constructed.
  if (r == nullptr) return s;
  s.points = r->points;
  s.faces = r->faces;
  return s;
}

// Answers with the label of the entry that has the largest classWeight, and fills boxes and labels
// with one element per entry, in the same order.
std::string YaloAISDK::getAttention_v2(std::vector<std::vector<float>>& boxes, std::vector<std::string>& labels) {
  std::string bestLabel = "noperson";
  float bestWeight = 0;
  const auto* r = dynamic_cast<const AttentionResult*>(missionResult(kAttentionMission).get());
  // On this path boxes and labels keep whatever the caller had in them.
  if (r == nullptr) return bestLabel;
  attentionInformation = "image data:  , attention tf result: ";
  boxes.clear();
  labels.clear();
  // Persons and classes are matched by index, which only makes sense when their numbers agree.
  // Otherwise each entry still gets an empty vector, so boxes and labels stay the same length.
  const bool paired = r->persons.size() == r->classes.size();
  // Limits the diagnostic text only: 0 means all entries, a negative value none. The answer and
  // the two output lists cover every entry.
  const size_t limit = configLoader.maxAttentionFaceNum == 0
                           ? r->classes.size()
                           : static_cast<size_t>(std::max(0, configLoader.maxAttentionFaceNum));
  for (size_t i = 0; i < r->classes.size(); ++i) {
    const ClassEntry& entry = r->classes[i];
    labels.push_back(entry.label);
    std::vector<float> v;
    if (paired) {
      const DetectionBox& p = r->persons[i];
      v = {p.x1, p.y1, p.x2, p.y2, p.score, entry.score};
    }
    boxes.push_back(v);
    // bestWeight starts at 0, so an entry without a positive weight cannot win and "noperson"
    // stands. Weights 0.2, 0.6, 0.6 pick the second entry, as a tie keeps the earlier one.
    if (entry.classWeight > bestWeight) {
      bestWeight = entry.classWeight;
      bestLabel = entry.label;
    }
    if (i < limit) {
      for (float x : v) attentionInformation += number(x) + "_";
      attentionInformation += std::to_string(entry.classIndex) + "_;";
    }
  }
  missionType = 3;
  return bestLabel;
}

// One-shot forms.

template <typename T, typename Decide>
T YaloAISDK::oneShot(const char* mission, T fallback, const unsigned char* frame, int width, int height,
                     int channels, const std::string& name, std::string& information, bool& upload,
                     Decide decide) {
  YaloAISDK* self = p_singleton;
  // Without an instance, information and upload are left as the caller set them.
  if (self == nullptr) return fallback;
  try {
    self->predict(frame, width, height, channels, {mission});
    // The order matters: the decision writes the text and mission type, isUploadImage sets the
    // name and the upload flag, and getExtraInformation prints all of them and then resets the
    // text and type.
    T answer = decide(*self);
    upload = self->isUploadImage(name);
    information = self->getExtraInformation();
    return answer;
  } catch (...) {
    // Reached when a step outside the decisions' own handlers throws. A failure inside predict's
    // model run is caught there and shows up here as a missing result.
    self->setFirstFailure(kStatusInternalError);
    return fallback;
  }
}

int YaloAISDK::getAttention(const unsigned char* frame, int width, int height, int channels,
                            const std::string& name, std::string& information, bool& upload) {
  // With no instance the label is an empty string, which matches none of the names below and ends
  // as 2.
  const std::string label = getAttention_v2(frame, width, height, channels, name, information, upload);
  if (label == "noperson") return -1;
  if (label == "unattention") return 0;
  if (label == "attention" || label == "homework") return 1;
  return 2;  // "unclear", "noface", "blur", "dark", anything else
}

int YaloAISDK::getAttention_v1(const unsigned char* frame, int width, int height, int channels,
                               const std::string& name, std::string& information, bool& upload) {
  // The fallback here is 1, for no instance or an unexpected exception. A missing result gives 2
  // and a decision that throws gives 0.
  return oneShot<int>(kFaceMission, 1, frame, width, height, channels, name, information, upload,
                      [](YaloAISDK& s) { return s.getAttention_v1(); });
}

std::string YaloAISDK::getAttention_v2(const unsigned char* frame, int width, int height, int channels,
                                       const std::string& name, std::string& information, bool& upload) {
  std::vector<std::vector<float>> boxes;
  std::vector<std::string> labels;
  return getAttention_v2(frame, width, height, channels, name, information, upload, boxes, labels);
}

std::string YaloAISDK::getAttention_v2(const unsigned char* frame, int width, int height, int channels,
                                       const std::string& name, std::string& information, bool& upload,
                                       std::vector<std::vector<float>>& boxes, std::vector<std::string>& labels) {
  // Capturing by reference is fine because oneShot calls the lambda before it returns.
  return oneShot<std::string>(kAttentionMission, std::string(), frame, width, height, channels, name, information,
                              upload, [&](YaloAISDK& s) { return s.getAttention_v2(boxes, labels); });
}

bool YaloAISDK::getDistance(const unsigned char* frame, int width, int height, int channels, const std::string& name,
                            std::string& information, bool& upload) {
  // false covers a missing instance, a missing result and a failed decision as well as a face far
  // enough away.
  return oneShot<bool>(kFaceMission, false, frame, width, height, channels, name, information, upload,
                       [](YaloAISDK& s) { return s.getDistance(); });
}

std::string YaloAISDK::getHand(const unsigned char* frame, int width, int height, int channels,
                               const std::string& name, std::string& information, bool& upload) {
  // An empty string is normal for the first calls, until the voter's window has filled.
  return oneShot<std::string>(kHandMission, std::string(), frame, width, height, channels, name, information, upload,
                              [](YaloAISDK& s) { return s.getHand(); });
}

int YaloAISDK::getHandNumber(const unsigned char* frame, int width, int height, int channels,
                             const std::string& name, std::string& information, bool& upload) {
  return oneShot<int>(kHandMission, -1, frame, width, height, channels, name, information, upload,
                      [](YaloAISDK& s) { return s.getHandNumber(); });
}

std::vector<std::vector<float>> YaloAISDK::getPerson(const unsigned char* frame, int width, int height, int channels,
                                                     const std::string& name, std::string& information,
                                                     bool& upload) {
  return oneShot<std::vector<std::vector<float>>>(kPersonMission, {}, frame, width, height, channels, name,
                                                  information, upload, [](YaloAISDK& s) { return s.getPerson(); });
}

FaceLandmarkStruct YaloAISDK::getFacelandmark(const unsigned char* frame, int width, int height, int channels,
                                              const std::string& name, std::string& information, bool& upload) {
  return oneShot<FaceLandmarkStruct>(kLandmarkMission, FaceLandmarkStruct(), frame, width, height, channels, name,
                                     information, upload, [](YaloAISDK& s) { return s.getFaceLandmark(); });
}

}  // namespace yaloaisdk
