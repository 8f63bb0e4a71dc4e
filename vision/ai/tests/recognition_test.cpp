// The recognition models: pre-processing, output decoding, the chained
// landmark and attention forms, forged outputs and the image helpers.

#include "AbstractRecognition.h"
#include "ai_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace yaloaisdk;
using namespace aitest;

namespace {

constexpr int kW = 640, kH = 480;
const std::string kLandmarkOut = "Identity_2";
const std::string kAttentionOut = "MobilenetV2/Predictions/Reshape_1";

struct DetectorNames {
  const char* model;
  const char* boxes;
  const char* classes;
  const char* scores;
  const char* count;
};
const DetectorNames kHand{"hand_gesture", "TFLite_Detection_PostProcess", "TFLite_Detection_PostProcess1",
                          "TFLite_Detection_PostProcess2", "TFLite_Detection_PostProcess3"};
const DetectorNames kPerson{"person_detect", "TFLite_Detection_PostProcess", "TFLite_Detection_PostProcess:1",
                            "TFLite_Detection_PostProcess:2", "TFLite_Detection_PostProcess:3"};

std::unique_ptr<AbstractRecognition> make(const TempDir& d, const std::string& modelName, const json& model,
                                          int inW, int inH) {
  ModelConfig c;
  c.modelName = modelName;
  c.modelPath = d.write(modelName + ".mnn", model);
  c.inputWidth = inW;
  c.inputHeight = inH;
  c.frameworkType = kFrameworkMnn;
  c.threadNum = 1;
  return createRecognition(c);
}

json detector(const DetectorNames& n, const json& boxes, int rows, const json& classes, const json& scores,
              const json& countScript) {
  return modelText({1, 32, 32, 3}, {fixedOutput(n.boxes, {1, rows, 4}, boxes), fixedOutput(n.classes, {rows}, classes),
                                    fixedOutput(n.scores, {rows}, scores),
                                    scriptOutput(n.count, {1}, countScript)});
}

// A face detector answering the given rows (nine values each).
json faceModel(const std::vector<std::vector<double>>& rows) {
  json values = json::array();
  for (const auto& r : rows)
    for (double v : r) values.push_back(v);
  return modelText({1, 32, 32, 3}, {fixedOutput("faces", {static_cast<int>(values.size())}, values)});
}

template <typename T>
const T& as(const ResultPtr& r) {
  const T* p = dynamic_cast<const T*>(r.get());
  EXPECT_NE(p, nullptr);
  static const T empty;
  return p ? *p : empty;
}

}  // namespace

// Detection boxes: the count output bounds the rows, never past the rows
// present; coordinates scale by the frame; class values are cut toward zero.
TEST(Recognition, DetectionDecodingFollowsCountWithinRows) {
  TempDir d;
  const json boxes = {0.1, 0.2, 0.5, 0.4, 0.3, 0.6, 0.7, 0.9, -0.5, 2.0, 1.5, -1.0};
  const json counts = {{0}, {2.0}, {1e9}, {"nan"}, {-1}, {"inf"}};
  const size_t expected[] = {0, 2, 3, 0, 0, 3};
  const auto f = frame(kW, kH, 40, 80, 120);
  for (const DetectorNames* n : {&kHand, &kPerson}) {
    SCOPED_TRACE(n->model);
    auto rec = make(d, n->model, detector(*n, boxes, 3, {3.7, -1.2, 1e10}, {0.9, 0.2, 0.5}, counts), 32, 32);
    ASSERT_TRUE(rec->isReady());
    for (size_t run = 0; run < std::size(expected); ++run) {
      SCOPED_TRACE(run);
      ResultPtr r = rec->predict(f.data(), kW, kH, 3);
      const std::vector<DetectionBox>& got = n == &kHand ? as<HandGestureResult>(r).boxes : as<PersonDetectResult>(r).boxes;
      ASSERT_EQ(got.size(), expected[run]);
      if (got.size() >= 2) {
        EXPECT_FLOAT_EQ(got[0].x1, 0.2f * kW);
        EXPECT_FLOAT_EQ(got[0].y1, 0.1f * kH);
        EXPECT_FLOAT_EQ(got[0].x2, 0.4f * kW);
        EXPECT_FLOAT_EQ(got[0].y2, 0.5f * kH);
        EXPECT_EQ(got[0].classId, 3);
        EXPECT_EQ(got[1].classId, -1);
        EXPECT_FLOAT_EQ(got[1].score, 0.2f);
      }
      if (got.size() == 3) {
        EXPECT_EQ(got[2].classId, std::numeric_limits<int32_t>::max());
      }
      if (n == &kHand) {
        const auto& h = as<HandGestureResult>(r);
        EXPECT_EQ(h.rawBoxes.size(), got.size());
        EXPECT_EQ(h.classes.size(), got.size());
        EXPECT_EQ(h.scores.size(), got.size());
        EXPECT_FLOAT_EQ(h.count, static_cast<float>(got.size()));
        if (!h.rawBoxes.empty()) {
          EXPECT_EQ(h.rawBoxes[0], (std::vector<float>{0.1f, 0.2f, 0.5f, 0.4f}));
          EXPECT_FLOAT_EQ(h.classes[0], 3.7f);
        }
      }
    }
    // With a previous result the detectors answer an empty record of their own.
    PersonDetectResult previous;
    ResultPtr chained = rec->predict(f.data(), kW, kH, 3, &previous);
    if (n == &kHand) {
      EXPECT_TRUE(as<HandGestureResult>(chained).boxes.empty());
    } else {
      EXPECT_TRUE(as<PersonDetectResult>(chained).boxes.empty());
    }
  }
  // Rows shorter than four values and missing outputs read nothing.
  json shortRows = modelText({1, 32, 32, 3}, {fixedOutput(kPerson.boxes, {6}, {0.1, 0.1, 0.5, 0.5, 0.2, 0.2}),
                                              fixedOutput(kPerson.count, {1}, {5})});
  auto rec = make(d, "person_detect", shortRows, 32, 32);
  ASSERT_TRUE(rec->isReady());
  EXPECT_TRUE(as<PersonDetectResult>(rec->predict(f.data(), kW, kH, 3)).boxes.empty());
}

TEST(Recognition, FaceRowsLandmarkPointsAndShortOutputs) {
  TempDir d;
  const auto f = frame(kW, kH);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 12; ++i) rows.push_back({0.1, 0.2, 0.3, 0.4, 5.0 + i, -6.0, 7.0, 0.8, 0.9});
  struct {
    size_t values;
    size_t faces;
  } cases[] = {{12 * 9, 10}, {90, 10}, {41, 4}, {8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    json m = faceModel(rows);
    auto& v = m["outputs"][0]["values"];
    v.erase(v.begin() + static_cast<long>(c.values), v.end());
    m["outputs"][0]["shape"] = {c.values};
    auto rec = make(d, "face_detection_with_angle", m, 32, 32);
    ASSERT_TRUE(rec->isReady());
    ResultPtr r = rec->predict(f.data(), kW, kH, 3);
    const auto& faces = as<FaceDetectionResult>(r);
    ASSERT_EQ(faces.faces.size(), c.faces);
    ASSERT_EQ(faces.rawRows.size(), c.faces);
    if (c.faces > 0) {
      EXPECT_FLOAT_EQ(faces.faces[3].x1, 0.1f * kW);
      EXPECT_FLOAT_EQ(faces.faces[3].y2, 0.4f * kH);
      EXPECT_FLOAT_EQ(faces.faces[3].angle0, 8.0f);
      EXPECT_FLOAT_EQ(faces.faces[3].score1, 0.9f);
      EXPECT_EQ(faces.rawRows[3].size(), 9u);
      EXPECT_FLOAT_EQ(faces.rawRows[3][0], 0.1f);
    }
  }

  // Landmarks: 13 elements give 6 points, scaled by the analysed frame; run
  // first in a chain (no previous result) the model looks at the whole frame.
  json values = json::array();
  for (int i = 0; i < 13; ++i) values.push_back(i / 20.0);
  auto lm = make(d, "face_landmark", modelText({1, 16, 16, 1}, {fixedOutput(kLandmarkOut, {13}, values)}), 16, 16);
  ASSERT_TRUE(lm->isReady());
  for (bool chained : {false, true}) {
    ResultPtr r = chained ? lm->predict(f.data(), kW, kH, 3, nullptr) : lm->predict(f.data(), kW, kH, 3);
    const auto& marks = as<FaceLandmarkResult>(r);
    ASSERT_EQ(marks.points.size(), 1u);
    EXPECT_TRUE(marks.faces.empty());
    ASSERT_EQ(marks.points[0].size(), 6u);
    EXPECT_FLOAT_EQ(marks.points[0][5].x, 10 / 20.0f * kW);
    EXPECT_FLOAT_EQ(marks.points[0][5].y, 11 / 20.0f * kH);
  }
}

TEST(Recognition, AttentionPicksFirstStrictMaximumOfTheSevenClasses) {
  TempDir d;
  const json script = {
      {0.1, 0.7, 0.7, 0.2, 0.0, 0.0, 0.0, 0.0},  // tie: the first 0.7 wins
      {0.1, 0.2, 0.1, 0.1, 0.1, 0.6, 0.2, 0.0},  // peak at 5
      {0, 0, 0, 0, 0, 0, 0, 0},                  // nothing above 0
      {-1, -2, -1, -1, -1, -1, -1, -1},
      {0, 0, 0, 0, 0, 0, 0.4, 0.99},             // an eighth score is no class
      {"nan", 0.3, 0.1, 0, 0, 0, 0, 0},
  };
  struct Want {
    int index;
    const char* label;
    float weight, score;
  } want[] = {{1, "blur", 2.5f, 0.7f}, {5, "unattention", 1.0f, 0.6f}, {-1, "", 0, 0},
              {-1, "", 0, 0},          {6, "unclear", 3.0f, 0.4f},     {1, "blur", 2.5f, 0.3f}};
  auto rec = make(d, "attention_detect", modelText({1, 8, 8, 3}, {scriptOutput(kAttentionOut, {1, 8}, script)}), 8, 8);
  ASSERT_TRUE(rec->isReady());
  const auto f = frame(40, 30);
  for (const Want& w : want) {
    ResultPtr r = rec->predict(f.data(), 40, 30, 3);
    const auto& a = as<AttentionResult>(r);
    ASSERT_EQ(a.classes.size(), 1u);
    EXPECT_TRUE(a.persons.empty());
    EXPECT_EQ(a.classes[0].classIndex, w.index);
    EXPECT_EQ(a.classes[0].label, w.label);
    EXPECT_FLOAT_EQ(a.classes[0].classWeight, w.weight);
    EXPECT_FLOAT_EQ(a.classes[0].score, w.score);
  }
  // The full table.
  const char* labels[] = {"attention", "blur", "dark", "homework", "noface", "unattention", "unclear"};
  const float weights[] = {4.9f, 2.5f, 2.1f, 4.1f, 2.9f, 1.0f, 3.0f};
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(kAttentionClasses[i].label, labels[i]);
    EXPECT_FLOAT_EQ(kAttentionClasses[i].weight, weights[i]);
  }
}

// What each model sees of a uniform frame (10, 20, 30): RGB as is for faces,
// (v - 128) / 128 for hands, persons and attention, BT.601 gray for
// landmarks.
TEST(Recognition, EachModelNormalisesItsInput) {
  TempDir d;
  const auto f = frame(50, 40, 10, 20, 30);
  const float centred = ((10 + 20 + 30) / 3.0f - 128) / 128;

  auto face = make(d, "face_detection_with_angle", modelText({1, 8, 8, 3}, {regionMeanOutput("faces", 9)}), 8, 8);
  ResultPtr r = face->predict(f.data(), 50, 40, 3);
  ASSERT_EQ(as<FaceDetectionResult>(r).rawRows.size(), 1u);
  EXPECT_NEAR(as<FaceDetectionResult>(r).rawRows[0][4], 20.0f, 1e-4);

  for (const DetectorNames* n : {&kHand, &kPerson}) {
    auto det = make(d, n->model,
                    modelText({1, 8, 8, 3}, {fixedOutput(n->boxes, {4}, {0, 0, 1, 1}), fixedOutput(n->classes, {1}, {0}),
                                             regionMeanOutput(n->scores, 1), fixedOutput(n->count, {1}, {1})}),
                    8, 8);
    ResultPtr dr = det->predict(f.data(), 50, 40, 3);
    const auto& boxes = n == &kHand ? as<HandGestureResult>(dr).boxes : as<PersonDetectResult>(dr).boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].score, centred, 1e-4);
  }

  auto lm = make(d, "face_landmark", modelText({1, 8, 8, 1}, {regionMeanOutput(kLandmarkOut, 2)}), 8, 8);
  ResultPtr lr = lm->predict(f.data(), 50, 40, 3);
  ASSERT_EQ(as<FaceLandmarkResult>(lr).points.at(0).size(), 1u);
  EXPECT_NEAR(as<FaceLandmarkResult>(lr).points[0][0].x / 50, 18.0f, 1e-4);

  auto att = make(d, "attention_detect", modelText({1, 3, 8, 8}, {regionMeanOutput(kAttentionOut, 7, 1, 1)}, "NCHW"), 8, 8);
  ResultPtr ar = att->predict(f.data(), 50, 40, 3);
  ASSERT_EQ(as<AttentionResult>(ar).classes.size(), 1u);
  EXPECT_EQ(as<AttentionResult>(ar).classes[0].classIndex, 0);
  EXPECT_NEAR(as<AttentionResult>(ar).classes[0].score, centred + 1, 1e-4);
}

// Landmarks of detected faces in a 640x480 frame: the crop is 1.2 x 1.4 the
// face, centred on it, in a frame bordered by 640 gray pixels, and the
// points come back in frame coordinates.
TEST(Recognition, LandmarksOfDetectedFacesMapBackToTheFrame) {
  TempDir d;
  // Corners and centre of the crop.
  auto corners = make(d, "face_landmark",
                      modelText({1, 16, 16, 1}, {fixedOutput(kLandmarkOut, {6}, {0, 0, 1, 1, 0.5, 0.5})}), 16, 16);
  ASSERT_TRUE(corners->isReady());
  const auto black = frame(kW, kH);
  FaceDetectionResult faces;
  faces.faces.push_back({0, 0, 100, 100, 1, 2, 3, 0.9f, 0.9f});       // at the frame's corner
  faces.faces.push_back({10, 10, 50, 50, 0, 0, 0, 0.6f, 0.5f});       // score1 not above 0.5
  faces.faces.push_back({10, 10, 50, 50, 0, 0, 0, 0.5f, 0.6f});       // score0 not above 0.5
  faces.faces.push_back({540, 380, 640, 480, 0, 0, 0, 0.51f, 0.51f});  // opposite corner
  ResultPtr r = corners->predict(black.data(), kW, kH, 3, &faces);
  const auto& marks = as<FaceLandmarkResult>(r);
  ASSERT_EQ(marks.faces.size(), 2u);
  ASSERT_EQ(marks.points.size(), 2u);
  EXPECT_FLOAT_EQ(marks.faces[0].angle1, 2);  // the face as received
  EXPECT_FLOAT_EQ(marks.faces[0].x2, 100);
  const float want[2][6] = {{-10, -20, 110, 120, 50, 50}, {530, 360, 650, 500, 590, 430}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(marks.points[i][k].x, want[i][2 * k], 1e-3) << i << "," << k;
      EXPECT_NEAR(marks.points[i][k].y, want[i][2 * k + 1], 1e-3) << i << "," << k;
    }

  // Forged faces: not finite, inverted or huge. None faults; the huge one is
  // cut to the bordered frame (1920 x 1760), whose centre is the frame's.
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  FaceDetectionResult forged;
  forged.faces.push_back({nan, 0, 10, 10, 0, 0, 0, 0.9f, 0.9f});
  forged.faces.push_back({100, 100, 50, 50, 0, 0, 0, 0.9f, 0.9f});
  forged.faces.push_back({0, 0, inf, 10, 0, 0, 0, 0.9f, 0.9f});
  forged.faces.push_back({-1e30f, -1e30f, 1e30f, 1e30f, 0, 0, 0, 0.9f, 0.9f});
  ResultPtr fr = corners->predict(black.data(), kW, kH, 3, &forged);
  const auto& cut = as<FaceLandmarkResult>(fr);
  ASSERT_EQ(cut.points.size(), 1u);
  EXPECT_FLOAT_EQ(cut.faces[0].x1, -1e30f);
  const float wantCut[6] = {-640, -640, 1280, 1120, 320, 240};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(cut.points[0][k].x, wantCut[2 * k], 1e-3) << k;
    EXPECT_NEAR(cut.points[0][k].y, wantCut[2 * k + 1], 1e-3) << k;
  }

  // A white spot inside the face comes back where it is, at the frame's edge
  // too (the gray border stays below the threshold).
  auto spot = make(d, "face_landmark", json::parse(std::ifstream(testModels() + "face_landmark.mnn")), 64, 64);
  ASSERT_TRUE(spot->isReady());
  struct {
    FaceBox face;
    int sx, sy;
  } cases[] = {{{250, 150, 350, 260, 0, 0, 0, 0.9f, 0.9f}, 300, 200},
               {{590, 430, 640, 480, 0, 0, 0, 0.9f, 0.9f}, 626, 470},
               {{0, 0, 30, 40, 0, 0, 0, 0.9f, 0.9f}, 2, 3}};
  for (const auto& c : cases) {
    auto f = frame(kW, kH);
    fillRect(f, kW, c.sx, c.sy, c.sx + 8, c.sy + 8, 255);
    FaceDetectionResult one;
    one.faces.push_back(c.face);
    ResultPtr sr = spot->predict(f.data(), kW, kH, 3, &one);
    const auto& m = as<FaceLandmarkResult>(sr);
    ASSERT_EQ(m.points.size(), 1u);
    ASSERT_EQ(m.points[0].size(), 1u);
    EXPECT_NEAR(m.points[0][0].x, c.sx + 4, 2.5) << c.sx;
    EXPECT_NEAR(m.points[0][0].y, c.sy + 4, 2.5) << c.sy;
  }
}

// Persons scored above 0.3 are classified on their crop padded to a square
// with black; boxes outside the frame, inverted, not finite or huge cause no
// fault.
TEST(Recognition, AttentionClassifiesPersonCropsInsideTheFrame) {
  TempDir d;
  // Score = 1 exactly when the left fifth of the model's 50x50 input is black.
  json regions = {{0, 0, 0.2, 1}, {0.2, 0, 0.8, 1}, {0.8, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                  {0, 0, 0, 0}};
  json out = {{"name", kAttentionOut},
              {"shape", {7}},
              {"function", {{"kind", "region_mean"}, {"regions", regions}, {"scale", -1}, {"offset", 0}}}};
  auto att = make(d, "attention_detect", modelText({1, 3, 50, 50}, {out}, "NCHW"), 50, 50);
  ASSERT_TRUE(att->isReady());
  const auto white = frame(kW, kH, 255, 255, 255);
  PersonDetectResult persons;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  persons.boxes = {
      {100, 100, 130, 150, 0, 0.3f},   // at the threshold: not classified
      {100, 100, 130, 150, 0, 0.31f},  // 30 x 50: 10 black columns each side
      {-300, -300, -10, -10, 0, 0.9f}, // wholly outside
      {400, 400, 300, 300, 0, 0.9f},   // inverted
      {nan, 0, 100, 100, 0, 0.9f},
      {0, 0, inf, 100, 0, 0.9f},
      {-1e30f, -1e30f, 1e30f, 1e30f, 0, 0.9f},  // clamped to the frame
      {630, 470, 700, 560, 0, nan},
  };
  ResultPtr r = att->predict(white.data(), kW, kH, 3, &persons);
  const auto& a = as<AttentionResult>(r);
  ASSERT_EQ(a.persons.size(), 2u);
  ASSERT_EQ(a.classes.size(), 2u);
  EXPECT_FLOAT_EQ(a.persons[0].score, 0.31f);
  EXPECT_EQ(a.classes[0].classIndex, 0);
  EXPECT_FLOAT_EQ(a.classes[0].score, 1.0f);
  EXPECT_FLOAT_EQ(a.persons[1].x1, -1e30f);  // the box as received
  // The whole 640x480 frame padded to 640x640: 80 black rows above and below,
  // none at the sides, so the left fifth is white.
  EXPECT_EQ(a.classes[1].classIndex, -1);

  // A previous result of another kind gives an empty record.
  FaceDetectionResult wrongKind;
  EXPECT_TRUE(as<AttentionResult>(att->predict(white.data(), kW, kH, 3, &wrongKind)).persons.empty());
  auto lm = make(d, "face_landmark", modelText({1, 8, 8, 1}, {regionMeanOutput(kLandmarkOut, 2)}), 8, 8);
  EXPECT_TRUE(as<FaceLandmarkResult>(lm->predict(white.data(), kW, kH, 3, &persons)).points.empty());
}

TEST(Recognition, ModelsThatDoNotLoadAreNotReadyAndBadFramesGiveEmptyRecords) {
  TempDir d;
  const json good = modelText({1, 8, 8, 3}, {fixedOutput("faces", {9}, {0, 0, 1, 1, 0, 0, 0, 1, 1})});
  ModelConfig c;
  c.modelName = "face_detection_with_angle";
  c.inputWidth = 8;
  c.inputHeight = 8;
  c.threadNum = 1;
  struct {
    const char* what;
    std::string path;
    int inW;
    bool ready;
  } cases[] = {
      {"loads", d.write("good.mnn", good), 8, true},
      {"missing file", d.dir() + "absent.mnn", 8, false},
      {"malformed", d.write("bad.mnn", std::string("{\"format\": \"yalo-mnn-model\", \"input\": ")), 8, false},
      {"input other than configured", d.write("good2.mnn", good), 16, false},
      {"a folder", d.dir(), 8, false},
  };
  for (const auto& k : cases) {
    c.modelPath = k.path;
    c.inputWidth = k.inW;
    EXPECT_EQ(createRecognition(c)->isReady(), k.ready) << k.what;
  }
  c.modelName = "no_such_model";
  c.modelPath = d.write("good3.mnn", good);
  c.inputWidth = 8;
  auto unknown = createRecognition(c);
  EXPECT_FALSE(unknown->isReady());

  c.modelName = "face_detection_with_angle";
  c.modelPath = d.write("good4.mnn", good);
  auto face = createRecognition(c);
  ASSERT_TRUE(face->isReady());
  const auto f = frame(20, 10);
  struct {
    const uint8_t* image;
    int w, h, ch;
  } frames[] = {{nullptr, 20, 10, 3}, {f.data(), 0, 10, 3}, {f.data(), 20, -1, 3},
                {f.data(), 20, 10, 4}, {f.data(), 20, 10, 1}, {f.data(), 20000, 10, 3}};
  for (const auto& fr : frames)
    EXPECT_TRUE(as<FaceDetectionResult>(face->predict(fr.image, fr.w, fr.h, fr.ch)).faces.empty());
  EXPECT_EQ(as<FaceDetectionResult>(face->predict(f.data(), 20, 10, 3)).faces.size(), 1u);
}

TEST(ImageHelpers, CropPadExpandAndClamp) {
  // 4x3 image, one byte a pixel: value = 10 * y + x.
  std::vector<uint8_t> img(12);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) img[y * 4 + x] = static_cast<uint8_t>(10 * y + x);
  EXPECT_EQ(cropImage(img.data(), 4, 3, 1, {1, 1, 3, 3}), (std::vector<uint8_t>{11, 12, 21, 22}));
  EXPECT_TRUE(cropImage(img.data(), 4, 3, 1, {1, 1, 5, 3}).empty());
  EXPECT_TRUE(cropImage(img.data(), 4, 3, 1, {-1, 0, 2, 2}).empty());
  EXPECT_TRUE(cropImage(img.data(), 4, 3, 1, {2, 2, 2, 3}).empty());

  // A 30x50 crop padded to a square: 50x50 with 10 black columns each side;
  // 31x50 gives 49x50 (integer halves).
  const uint8_t black[3] = {0, 0, 0};
  for (int cw : {30, 31}) {
    const auto crop = frame(cw, 50, 200, 200, 200);
    const int padX = (50 - cw) / 2;
    const auto sq = padImage(crop.data(), cw, 50, 3, padX, padX, 0, 0, black);
    const int outW = cw + 2 * padX;
    EXPECT_EQ(outW, cw == 30 ? 50 : 49);
    ASSERT_EQ(sq.size(), static_cast<size_t>(outW) * 50 * 3);
    for (int y : {0, 49})
      for (int x = 0; x < outW; ++x)
        EXPECT_EQ(sq[(y * outW + x) * 3], (x < padX || x >= padX + cw) ? 0 : 200) << cw << ":" << x;
  }
  const uint8_t gray[3] = {127, 127, 127};
  const auto bordered = padImage(img.data(), 4, 3, 1, 1, 2, 3, 0, gray);
  ASSERT_EQ(bordered.size(), 7u * 6u);
  EXPECT_EQ(bordered[0], 127);
  EXPECT_EQ(bordered[3 * 7 + 1], 0);   // the image's first pixel at (1, 3)
  EXPECT_EQ(bordered[5 * 7 + 4], 23);  // and its last at (4, 5)
  EXPECT_EQ(bordered[5 * 7 + 5], 127);
  EXPECT_TRUE(padImage(img.data(), 4, 3, 1, -1, 0, 0, 0, gray).empty());

  const FloatRect e = expandBox({100, 200, 200, 300, 0, 0, 0, 0, 0}, 640, 0.2f, 0.4f);
  EXPECT_FLOAT_EQ(e.right - e.left, 120);
  EXPECT_FLOAT_EQ(e.bottom - e.top, 140);
  EXPECT_FLOAT_EQ((e.left + e.right) / 2, 150 + 640);
  EXPECT_FLOAT_EQ((e.top + e.bottom) / 2, 250 + 640);

  const float nan = std::nanf("");
  struct {
    float v;
    int32_t want;
  } cuts[] = {{2.9f, 2}, {-2.9f, -2}, {nan, 0}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}};
  for (const auto& c : cuts) EXPECT_EQ(truncToInt(c.v), c.want) << c.v;
  const CropRect r = clampRect(-5.5f, 2.7f, 1e20f, 9.9f, 100, 8);
  EXPECT_EQ(r.x1, 0);
  EXPECT_EQ(r.y1, 2);
  EXPECT_EQ(r.x2, 100);
  EXPECT_EQ(r.y2, 8);
  EXPECT_TRUE(clampRect(0, 0, nan, 5, 10, 10).empty());
}
