// The entry class: life cycle, status codes, the diagnostic line, upload
// sampling, and the decisions over kept mission results, with the real test
// models and with recognitions that forge their results.
#include "SdkRuntime.h"
#include "YaloAISDK.h"
#include "ai_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace yaloaisdk {
namespace {

using aitest::json;

// A recognition that answers whatever its maker returns.
class ForgedRecognition : public AbstractRecognition {
 public:
  ForgedRecognition(const std::string& name, std::function<ResultPtr()> make) : mMake(std::move(make)) {
    mConfig.modelName = name;
    mReady = true;
  }
  ResultPtr predict(const uint8_t*, int, int, int, const AbstractRecognitionResult*) override { return mMake(); }
  ResultPtr predict(const uint8_t*, int, int, int) override { return mMake(); }

 private:
  std::function<ResultPtr()> mMake;
};

// A hand result that counts its destructions.
int gHandResultsFreed = 0;
class CountedHandResult : public HandGestureResult {
 public:
  ~CountedHandResult() override { ++gHandResultsFreed; }
};

void addHand(HandGestureResult& r, std::vector<float> raw, float cls, float score, float x1 = 0) {
  r.rawBoxes.push_back(raw);
  r.classes.push_back(cls);
  r.scores.push_back(score);
  r.count += 1;
  DetectionBox b;
  b.x1 = x1;
  b.classId = static_cast<int32_t>(cls);
  b.score = score;
  r.boxes.push_back(b);
}

// The real test models and their model and mission file.
const std::string kModels = aitest::testModels() + "models.json";

class YaloAISDKTest : public ::testing::Test {
 protected:
  void TearDown() override {
    YaloAISDK::release();
    setMillisecondClock({});
    setDecisionFaultHook({});
  }

  std::string config(std::map<size_t, std::string> changes = {}) {
    std::vector<std::string> tokens = aitest::defaultDetectionTokens();
    tokens[0] = "1.2.3.4";
    for (const auto& [i, v] : changes) tokens[i] = v;
    return dir.write("detect.txt", aitest::detectionText(tokens));
  }

  // A model and mission file whose five missions run forged recognitions;
  // one real model keeps the model core available.
  std::string forgedModels() {
    json root = json::parse(std::ifstream(kModels));
    json models = {{"model_config_nums", 1}, {"model_config_1", root["model_config_4"]}};
    const char* missions[] = {"face_detection_with_angle", "attention_v2", "hand_gesture", "person_detect",
                              "face_landmark"};
    models["mission_config_nums"] = 5;
    for (int i = 0; i < 5; ++i)
      models["mission_config_" + std::to_string(i + 1)] = {
          {"upload_base_url", ""}, {"mission_name", missions[i]}, {"execute_model_name", {std::string("forged_") + missions[i]}}};
    return dir.write("forged.json", models);
  }

  // init with forged missions; make answers for mission.
  void initForged(std::map<size_t, std::string> changes = {}) {
    YaloAISDK::init(config(changes), forgedModels(), aitest::testModels(), "");
    ASSERT_NE(nullptr, YaloAISDK::getInstance());
    ASSERT_EQ(0, YaloAISDK::getStatus());
  }
  void forge(const std::string& mission, std::function<ResultPtr()> make) {
    ASSERT_TRUE(YaloAISDK::getInstance()->modelCore().addRecognition(
        std::make_shared<ForgedRecognition>("forged_" + mission, std::move(make))));
  }

  aitest::TempDir dir;
  std::vector<uint8_t> image = sharp(64, 64);

  static std::vector<uint8_t> sharp(int w, int h) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i / 3 + i / (3 * w)) % 2 ? 200 : 10 + i % 7);
    return img;
  }
};

TEST_F(YaloAISDKTest, WithoutAnInstanceEverythingAnswersItsDefault) {
  EXPECT_EQ(-1, YaloAISDK::getStatus());
  EXPECT_EQ("0.0.0.0", YaloAISDK::getVersions());
  EXPECT_EQ(nullptr, YaloAISDK::getInstance());
  YaloAISDK::release();
  YaloAISDK::clearFaces();
  YaloAISDK::clearHands();
  std::string info = "untouched";
  bool upload = true;
  const uint8_t* img = image.data();
  EXPECT_EQ(2, YaloAISDK::getAttention(img, 64, 64, 3, "a", info, upload));
  EXPECT_EQ(1, YaloAISDK::getAttention_v1(img, 64, 64, 3, "a", info, upload));
  EXPECT_EQ("", YaloAISDK::getAttention_v2(img, 64, 64, 3, "a", info, upload));
  EXPECT_FALSE(YaloAISDK::getDistance(img, 64, 64, 3, "a", info, upload));
  EXPECT_EQ("", YaloAISDK::getHand(img, 64, 64, 3, "a", info, upload));
  EXPECT_EQ(-1, YaloAISDK::getHandNumber(img, 64, 64, 3, "a", info, upload));
  EXPECT_TRUE(YaloAISDK::getPerson(img, 64, 64, 3, "a", info, upload).empty());
  EXPECT_TRUE(YaloAISDK::getFacelandmark(img, 64, 64, 3, "a", info, upload).points.empty());
  EXPECT_EQ("untouched", info);
  EXPECT_TRUE(upload);
}

TEST_F(YaloAISDKTest, InitSetsTheStatusOnceUntilRelease) {
  YaloAISDK::init(config({{1, "2.5"}, {2, "12"}, {3, "45"}}), kModels, aitest::testModels(), "ignored");
  ASSERT_EQ(0, YaloAISDK::getStatus());
  EXPECT_EQ("1.2.3.4", YaloAISDK::getVersions());
  YaloAISDK* first = YaloAISDK::getInstance();
  EXPECT_FLOAT_EQ(2.5f, first->getHandTime());
  EXPECT_FLOAT_EQ(12.0f, first->getDistanceTime());
  EXPECT_FLOAT_EQ(45.0f, first->getAttentionTime());
  // A second init is ignored.
  YaloAISDK::init(dir.dir() + "absent.txt", dir.dir() + "absent.json", "", "");
  EXPECT_EQ(first, YaloAISDK::getInstance());
  EXPECT_EQ("1.2.3.4", YaloAISDK::getVersions());
  EXPECT_EQ(0, YaloAISDK::getStatus());
  YaloAISDK::release();
  EXPECT_EQ(-1, YaloAISDK::getStatus());

  struct Case {
    const char* what;
    bool goodConfig;
    std::string models;
    int status;
  };
  const std::string empty = dir.write("empty.json", json{{"model_config_nums", 0}, {"mission_config_nums", 0}});
  const std::vector<Case> cases = {
      {"missing configuration, good models", false, kModels, 2},
      {"missing configuration, no mission: 2 stays", false, empty, 2},
      {"good configuration, no mission", true, empty, 7},
      {"good configuration, models file missing", true, dir.dir() + "absent.json", 7},
      {"model file not JSON", true, dir.write("broken.json", std::string("{\"model_config_nums\": 1,")), 8},
      {"model file of the wrong types", true, dir.write("types.json", std::string("{\"model_config_nums\": \"one\"}")), 8},
      {"model file path not UTF-8", true, dir.dir() + "m\xff.json", 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NO_THROW(
        YaloAISDK::init(k.goodConfig ? config() : dir.dir() + "absent.txt", k.models, aitest::testModels(), ""));
    ASSERT_NE(nullptr, YaloAISDK::getInstance());
    EXPECT_EQ(k.status, YaloAISDK::getStatus());
    EXPECT_EQ(k.goodConfig ? "1.2.3.4" : "0.1.1.1", YaloAISDK::getVersions());
    // Missions then answer as missions that did not run.
    std::string info;
    bool upload = false;
    if (k.models != kModels) {
      EXPECT_EQ("", YaloAISDK::getHand(image.data(), 64, 64, 3, "x", info, upload));
    }
    YaloAISDK::release();
  }
}

TEST_F(YaloAISDKTest, DiagnosticLineReportsAndResetsThePerRunState) {
  YaloAISDK::init(config({{7, "1"}}), kModels, aitest::testModels(), "");
  YaloAISDK* sdk = YaloAISDK::getInstance();
  ASSERT_NE(nullptr, sdk);
  int64_t now = 1000;
  setMillisecondClock([&now] { return now += 21; });
  sdk->predict(image.data(), 64, 64, 3, {"hand_gesture"});
  EXPECT_EQ("two", sdk->getHand());
  EXPECT_TRUE(sdk->isUploadImage("frame-7"));
  const std::string first = sdk->getExtraInformation();
  EXPECT_EQ(
      "Status: 0, Predict time: 21ms, Upload true, Image name : frame-7, image data: 10_11_12_200_200_, "
      "hand tf result: 0.1_0.2_0.5_0.4_3_0.92;0.3_0.6_0.7_0.9_1_0.81;",
      first);
  // Twice in a row: no run, no mission text; upload and name stay.
  EXPECT_EQ("Status: 0, Predict time: -1ms, Upload true, Image name : frame-7, ", sdk->getExtraInformation());
}

TEST_F(YaloAISDKTest, UploadSamplingFollowsTheRateOverTheWholeGeneratorRange) {
  // A seed whose first value is 0.
  uint32_t zeroSeed = 0;
  for (uint32_t s = 0;; ++s) {
    if ((((s * 214013u + 2531011u) >> 16) & 0x7fffu) == 0) {
      zeroSeed = s;
      break;
    }
  }
  YaloAISDK::init(config({{7, "0"}}), kModels, aitest::testModels(), "");
  YaloAISDK* sdk = YaloAISDK::getInstance();
  seedRandom(zeroSeed);
  EXPECT_TRUE(sdk->isUploadImage("zero"));
  EXPECT_FALSE(sdk->isUploadImage("next"));
  YaloAISDK::release();

  YaloAISDK::init(config({{7, "1.0"}}), kModels, aitest::testModels(), "");
  sdk = YaloAISDK::getInstance();
  seedRandom(zeroSeed);
  int maxSeen = 0;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(sdk->isUploadImage("all"));
    seedRandom(static_cast<uint32_t>(i) * 7919u);
    maxSeen = std::max(maxSeen, nextRandom());
  }
  EXPECT_GT(maxSeen, 30000);
  EXPECT_LE(maxSeen, 32767);
  YaloAISDK::release();

  // The default rate of one half takes about half the frames.
  YaloAISDK::init(config(), kModels, aitest::testModels(), "");
  sdk = YaloAISDK::getInstance();
  seedRandom(12345);
  int taken = 0;
  for (int i = 0; i < 4000; ++i) taken += sdk->isUploadImage("half") ? 1 : 0;
  EXPECT_GT(taken, 1800);
  EXPECT_LT(taken, 2200);
}

TEST_F(YaloAISDKTest, ResultsOfAMissionNamedTwiceAreSharedAndFreedOnce) {
  initForged();
  gHandResultsFreed = 0;
  forge("hand_gesture", [] {
    auto r = std::make_unique<CountedHandResult>();
    addHand(*r, {0.1f, 0.1f, 0.9f, 0.9f}, 0, 0.9f);
    return r;
  });
  YaloAISDK* sdk = YaloAISDK::getInstance();
  sdk->predict(image.data(), 64, 64, 3, {"hand_gesture", "hand_gesture"});
  EXPECT_EQ("one", sdk->getHand());
  {
    // A copy shares the results: freeing the instance leaves the copy's.
    YaloAISDK copy(*sdk);
    YaloAISDK::release();
    EXPECT_EQ(0, gHandResultsFreed);
    EXPECT_EQ("one", copy.getHand());
    YaloAISDK assigned = copy;
    assigned = copy;
  }
  EXPECT_EQ(1, gHandResultsFreed);
}

TEST_F(YaloAISDKTest, ErrorsOfTheModelsBecomeAStatusAndEmptyResults) {
  initForged();
  forge("hand_gesture", []() -> ResultPtr { throw std::runtime_error("model failed"); });
  YaloAISDK* sdk = YaloAISDK::getInstance();
  EXPECT_NO_THROW(sdk->predict(image.data(), 64, 64, 3, {"hand_gesture", "person_detect"}));
  EXPECT_EQ(8, YaloAISDK::getStatus());
  EXPECT_EQ("", sdk->getHand());
  EXPECT_EQ(-1, sdk->getHandNumber());
  std::string info;
  bool upload = false;
  EXPECT_EQ("", YaloAISDK::getHand(image.data(), 64, 64, 3, "x", info, upload));
  EXPECT_EQ(0u, info.find("Status: 8, "));
}

TEST_F(YaloAISDKTest, AttentionLabelsMapToCodes) {
  initForged({{6, "0"}});
  std::string label;
  std::vector<float> weights;
  forge("attention_v2", [&]() -> ResultPtr {
    if (label.empty()) return nullptr;
    auto r = std::make_unique<AttentionResult>();
    for (size_t i = 0; i < weights.size(); ++i) {
      ClassEntry e;
      e.label = i == 0 ? label : "unclear";
      e.classIndex = static_cast<int32_t>(i);
      e.classWeight = weights[i];
      e.score = 0.5f;
      r->classes.push_back(e);
    }
    return r;
  });
  struct Case {
    std::string label;
    std::vector<float> weights;
    int code;
  };
  const std::vector<Case> cases = {
      {"homework", {0.9f}, 1},      {"attention", {0.9f}, 1}, {"dark", {0.9f}, 2},
      {"unattention", {0.9f}, 0},   {"blur", {0.9f}, 2},      {"noface", {0.9f}, 2},
      {"", {}, -1},                 {"attention", {0, 0, 0}, -1},
      {"homework", {0.2f, 0.8f}, 2},  // the heavier "unclear" wins
      {"somethingelse", {0.4f}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    label = k.label;
    weights = k.weights;
    std::string info;
    bool upload = false;
    EXPECT_EQ(k.code, YaloAISDK::getAttention(image.data(), 64, 64, 3, "x", info, upload));
    EXPECT_EQ(0u, info.find("Status: 0, "));
  }
}

TEST_F(YaloAISDKTest, AttentionClassifierTextListsEntriesUpToTheLimit) {
  for (int limit : {0, 3}) {
    SCOPED_TRACE(limit);
    initForged({{6, std::to_string(limit)}});
    const size_t entries = limit == 0 ? 3 : 5;
    forge("attention_v2", [entries] {
      auto r = std::make_unique<AttentionResult>();
      for (size_t i = 0; i < entries; ++i) {
        DetectionBox p;
        p.x1 = static_cast<float>(i);
        p.y1 = 2;
        p.x2 = 10.5f;
        p.y2 = 20;
        p.score = 0.75f;
        r->persons.push_back(p);
        ClassEntry e;
        e.label = i == 1 ? "homework" : "unattention";
        e.classIndex = static_cast<int32_t>(i);
        e.classWeight = i == 1 ? 0.9f : 0.1f;
        e.score = 0.25f;
        r->classes.push_back(e);
      }
      return r;
    });
    YaloAISDK* sdk = YaloAISDK::getInstance();
    sdk->predict(image.data(), 64, 64, 3, {"attention_v2"});
    std::vector<std::vector<float>> boxes = {{1}};
    std::vector<std::string> labels = {"old"};
    EXPECT_EQ("homework", sdk->getAttention_v2(boxes, labels));
    ASSERT_EQ(entries, labels.size());
    ASSERT_EQ(entries, boxes.size());
    EXPECT_EQ((std::vector<float>{1, 2, 10.5f, 20, 0.75f, 0.25f}), boxes[1]);
    const std::string line = sdk->getExtraInformation();
    const std::string text = line.substr(line.find("image data:"));
    EXPECT_EQ(
        "image data:  , attention tf result: 0_2_10.5_20_0.75_0.25_0_;1_2_10.5_20_0.75_0.25_1_;"
        "2_2_10.5_20_0.75_0.25_2_;",
        text);
    YaloAISDK::release();
  }
  // Persons and entries that do not pair give empty boxes.
  initForged();
  forge("attention_v2", [] {
    auto r = std::make_unique<AttentionResult>();
    r->classes.resize(2);
    r->classes[0].label = "dark";
    r->classes[0].classWeight = 0.3f;
    return r;
  });
  std::vector<std::vector<float>> boxes;
  std::vector<std::string> labels;
  std::string info;
  bool upload = false;
  EXPECT_EQ("dark", YaloAISDK::getAttention_v2(image.data(), 64, 64, 3, "x", info, upload, boxes, labels));
  EXPECT_EQ((std::vector<std::vector<float>>{{}, {}}), boxes);
  EXPECT_NE(std::string::npos, info.find("attention tf result: -1_;-1_;"));
}

TEST_F(YaloAISDKTest, HandNumbersPersonsAndLandmarks) {
  initForged();
  std::function<void(HandGestureResult&)> hands;
  forge("hand_gesture", [&] {
    auto r = std::make_unique<HandGestureResult>();
    hands(*r);
    return r;
  });
  forge("person_detect", [] {
    auto r = std::make_unique<PersonDetectResult>();
    for (float s : {0.5f, 0.51f, 0.2f}) {
      DetectionBox b;
      b.x1 = s * 10;
      b.y1 = 1;
      b.x2 = 30;
      b.y2 = 40;
      b.score = s;
      r->boxes.push_back(b);
    }
    return r;
  });
  forge("face_landmark", [] {
    auto r = std::make_unique<FaceLandmarkResult>();
    r->points = {{{1, 2}, {3, 4}}};
    r->faces.resize(1);
    r->faces[0].x2 = 9;
    return r;
  });
  std::string info;
  bool upload = false;
  struct Case {
    const char* what;
    std::function<void(HandGestureResult&)> fill;
    int number;
  };
  const std::vector<Case> cases = {
      {"one at 300, six at 100", [](HandGestureResult& r) {
         addHand(r, {0, 0, 1, 1}, 0, 0.9f, 300);
         addHand(r, {0, 0, 1, 1}, 5, 0.9f, 100);
       }, 61},
      {"only ok", [](HandGestureResult& r) { addHand(r, {0, 0, 1, 1}, 6, 0.9f, 10); }, -1},
      {"score at 0.7 left out", [](HandGestureResult& r) {
         addHand(r, {0, 0, 1, 1}, 1, 0.7f, 10);
         addHand(r, {0, 0, 1, 1}, 2, 0.8f, 20);
       }, 3},
      {"digits beyond an int left off", [](HandGestureResult& r) {
         for (int i = 0; i < 12; ++i) addHand(r, {0, 0, 1, 1}, 5, 0.9f, static_cast<float>(i));
       }, 666666666},
      {"a box at NaN sorts last", [](HandGestureResult& r) {
         addHand(r, {0, 0, 1, 1}, 0, 0.9f, std::nanf(""));
         addHand(r, {0, 0, 1, 1}, 1, 0.9f, 5);
         addHand(r, {0, 0, 1, 1}, 2, 0.9f, 1);
       }, 321},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    hands = k.fill;
    EXPECT_EQ(k.number, YaloAISDK::getHandNumber(image.data(), 64, 64, 3, "x", info, upload));
  }
  const auto persons = YaloAISDK::getPerson(image.data(), 64, 64, 3, "x", info, upload);
  EXPECT_EQ((std::vector<std::vector<float>>{{5.1f, 1, 30, 40, 0.51f}}), persons);
  const FaceLandmarkStruct marks = YaloAISDK::getFacelandmark(image.data(), 64, 64, 3, "x", info, upload);
  ASSERT_EQ(1u, marks.points.size());
  EXPECT_FLOAT_EQ(3, marks.points[0][1].x);
  ASSERT_EQ(1u, marks.faces.size());
  EXPECT_FLOAT_EQ(9, marks.faces[0].x2);
  // These decisions write no mission text.
  EXPECT_EQ(std::string::npos, info.find("image data"));
}

TEST_F(YaloAISDKTest, OneShotHandLineAndImageTextWidths) {
  initForged({{7, "1"}});
  forge("hand_gesture", [] {
    auto r = std::make_unique<HandGestureResult>();
    addHand(r.operator*(), {0.1f, 0.2f, 0.5f, 0.4f}, 6, 0.95f);
    return r;
  });
  int64_t now = 0;
  setMillisecondClock([&now] { return now += 5; });
  struct Case {
    int width, height;
    std::string imageText;
  };
  // One number a pixel of the first row, at most five; no rows gives none.
  std::vector<uint8_t> bytes = {12, 34, 56, 78, 90, 11, 22, 33, 44};
  bytes.resize(7 * 3 * 3, 7);
  const std::vector<Case> cases = {{1, 3, "12_"}, {3, 3, "12_34_56_"}, {7, 3, "12_34_56_78_90_"}, {3, 0, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.imageText);
    std::string info;
    bool upload = false;
    YaloAISDK::getHand(bytes.data(), k.width, k.height, 3, "img.jpg", info, upload);
    EXPECT_TRUE(upload);
    EXPECT_EQ("Status: 0, Predict time: 5ms, Upload true, Image name : img.jpg, image data: " + k.imageText +
                  ", hand tf result: 0.1_0.2_0.5_0.4_6_0.95;",
              info);
  }
  std::string info;
  bool upload = false;
  EXPECT_EQ("ok", YaloAISDK::getHand(image.data(), 64, 64, 3, "sharp", info, upload));
}

TEST_F(YaloAISDKTest, ShortRowsOfForgedOutputsAreSkipped) {
  initForged({{4, "10"}});
  forge("hand_gesture", [] {
    auto r = std::make_unique<HandGestureResult>();
    addHand(*r, {0.1f, 0.1f}, 6, 0.95f);              // short: left out with its class
    addHand(*r, {0.1f, 0.1f, 0.9f, 0.9f}, 0, 0.9f);  // kept
    addHand(*r, {}, 7, 0.95f);
    r->classes.pop_back();  // classes shorter than the boxes
    r->count = 50;
    return r;
  });
  forge("face_detection_with_angle", [] {
    auto r = std::make_unique<FaceDetectionResult>();
    r->rawRows = {{0.1f, 0.2f}, {0.1f, 0.1f, 0.95f, 0.95f, 0, 0, 0, 0.9f, 0.9f, 42.0f}, {}};
    return r;
  });
  YaloAISDK* sdk = YaloAISDK::getInstance();
  sdk->predict(image.data(), 64, 64, 3, {"hand_gesture", "face_detection_with_angle"});
  EXPECT_EQ("one", sdk->getHand());
  const std::string hand = sdk->getExtraInformation();
  EXPECT_NE(std::string::npos, hand.find("hand tf result: 0.1_0.1_0.9_0.9_0_0.9;")) << hand;
  EXPECT_TRUE(sdk->getDistance());
  const std::string distance = sdk->getExtraInformation();
  // Ten values in the first kept row: its nine face values are listed.
  EXPECT_NE(std::string::npos, distance.find("distance tf result: 0.1_0.1_0.95_0.95_0_0_0_0.9_0.9_;")) << distance;
  EXPECT_EQ(1, sdk->getAttention_v1());
  EXPECT_EQ(1, sdk->getAttention_v1());
  sdk->clearFace();
  sdk->clearHand();
  EXPECT_EQ(0, YaloAISDK::getStatus());
}

// A decision that fails sets its status (4 attention, 5 distance, 6 hand)
// while the status is 0, answers as for no result, and the first failure
// stays until release.
TEST_F(YaloAISDKTest, AFailingDecisionSetsItsStatusOnce) {
  struct Case {
    int failing;  // mission type whose decision throws
    int status;
  } cases[] = {{3, 4}, {2, 5}, {1, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    initForged();
    forge("hand_gesture", [] {
      auto r = std::make_unique<HandGestureResult>();
      addHand(*r, {0.1f, 0.1f, 0.9f, 0.9f}, 0, 0.9f);
      return r;
    });
    forge("face_detection_with_angle", [] {
      auto r = std::make_unique<FaceDetectionResult>();
      r->rawRows = {{0.1f, 0.1f, 0.95f, 0.95f, 0, 0, 0, 0.9f, 0.9f, 42.0f}};
      return r;
    });
    YaloAISDK* sdk = YaloAISDK::getInstance();
    sdk->predict(image.data(), 64, 64, 3, {"hand_gesture", "face_detection_with_angle"});
    int failing = c.failing;
    setDecisionFaultHook([&failing](int mission) {
      if (mission == failing) throw std::runtime_error("decision failed");
    });
    switch (c.failing) {
      case 3: EXPECT_EQ(0, sdk->getAttention_v1()); break;
      case 2: EXPECT_FALSE(sdk->getDistance()); break;
      default: EXPECT_EQ("", sdk->getHand()); break;
    }
    EXPECT_EQ(c.status, YaloAISDK::getStatus());
    EXPECT_EQ(0u, sdk->getExtraInformation().find("Status: " + std::to_string(c.status) + ", "));
    // Every decision failing now: the first code stays.
    failing = 0;
    setDecisionFaultHook([](int) { throw std::runtime_error("all fail"); });
    sdk->getAttention_v1();
    sdk->getDistance();
    sdk->getHand();
    EXPECT_EQ(c.status, YaloAISDK::getStatus());
    setDecisionFaultHook({});
    EXPECT_EQ("one", sdk->getHand());
    YaloAISDK::release();
  }
}

TEST_F(YaloAISDKTest, RealModelsThroughTheInstanceForms) {
  YaloAISDK::init(config(), kModels, aitest::testModels(), "");
  ASSERT_EQ(0, YaloAISDK::getStatus());
  YaloAISDK* sdk = YaloAISDK::getInstance();
  const auto img = sharp(160, 120);
  sdk->predict(img.data(), 160, 120, 3, {"face_detection_with_angle", "attention_v2", "person_detect"});
  // The first face is frontal and confident: attentive; the window of two
  // fills on the second frame.
  EXPECT_EQ(1, sdk->getAttention_v1());
  EXPECT_NE(std::string::npos, sdk->getExtraInformation().find("attention tf result: 0.4_0.3_0.6_0.6_5_-3_2_0.9_0.95_;"));
  EXPECT_EQ(1, sdk->getAttention_v1());
  EXPECT_FALSE(sdk->getDistance());
  std::vector<std::vector<float>> boxes;
  std::vector<std::string> labels;
  EXPECT_EQ("homework", sdk->getAttention_v2(boxes, labels));
  EXPECT_EQ(std::vector<std::string>{"homework"}, labels);
  EXPECT_EQ(1u, sdk->getPerson().size());
  // A mission not asked for answers as missing.
  EXPECT_EQ("", sdk->getHand());
  EXPECT_EQ(-1, sdk->getHandNumber());
  EXPECT_TRUE(sdk->getFaceLandmark().points.empty());

  // The one-shot face forms run their own mission and fill the line.
  std::string info;
  bool upload = false;
  EXPECT_FALSE(YaloAISDK::getDistance(img.data(), 160, 120, 3, "d.jpg", info, upload));
  EXPECT_EQ(0u, info.find("Status: 0, Predict time: "));
  EXPECT_NE(std::string::npos, info.find("Image name : d.jpg, image data: ")) << info;
  EXPECT_NE(std::string::npos, info.find(", distance tf result: 0.4_0.3_0.6_0.6_5_-3_2_0.9_0.95_;")) << info;
  EXPECT_EQ(1, YaloAISDK::getAttention_v1(img.data(), 160, 120, 3, "a.jpg", info, upload));
  EXPECT_NE(std::string::npos, info.find(", attention tf result: ")) << info;
  const FaceLandmarkStruct marks = YaloAISDK::getFacelandmark(img.data(), 160, 120, 3, "l.jpg", info, upload);
  EXPECT_EQ(marks.points.size(), marks.faces.size());
  EXPECT_FALSE(marks.faces.empty());
}

}  // namespace
}  // namespace yaloaisdk
