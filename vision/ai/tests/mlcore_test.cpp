// The model and mission registry: reading the file, registering models,
// running missions and chains, errors and copies.

#include "MLCore.h"
#include "ai_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace yaloaisdk;
using namespace aitest;

namespace {

json modelEntry(const std::string& name, const std::string& path, int w = 32, int h = 32,
                const std::string& framework = "mnn") {
  return {{"framework_type", framework}, {"input_channel", 3}, {"input_height", h}, {"input_width", w},
          {"is_quantized", false},       {"model_name", name},  {"model_path", path}, {"thread_num", 1}};
}

json missionEntry(const std::string& name, const json& models, const std::string& url = "") {
  return {{"upload_base_url", url}, {"mission_name", name}, {"execute_model_name", models}};
}

json configFile(const std::vector<json>& models, const std::vector<json>& missions) {
  json j = {{"model_config_nums", models.size()}, {"mission_config_nums", missions.size()}};
  for (size_t i = 0; i < models.size(); ++i) j["model_config_" + std::to_string(i + 1)] = models[i];
  for (size_t i = 0; i < missions.size(); ++i) j["mission_config_" + std::to_string(i + 1)] = missions[i];
  return j;
}

// A person detector whose single box carries `score`, so results can be
// told apart.
std::string personModel(const TempDir& d, const std::string& file, float score) {
  const json m = modelText({1, 32, 32, 3}, {fixedOutput("TFLite_Detection_PostProcess", {4}, {0, 0, 0.5, 0.5}),
                                            fixedOutput("TFLite_Detection_PostProcess:1", {1}, {0}),
                                            fixedOutput("TFLite_Detection_PostProcess:2", {1}, {score}),
                                            fixedOutput("TFLite_Detection_PostProcess:3", {1}, {1})});
  d.write(file, m);
  return file;
}

// A recognition of our own: it records how it was called and answers none
// or an empty record.
class ProbeRecognition : public AbstractRecognition {
 public:
  ProbeRecognition(const std::string& name, bool answersNone) : mAnswersNone(answersNone) {
    mConfig.modelName = name;
    mReady = true;
  }
  ResultPtr predict(const uint8_t*, int, int, int, const AbstractRecognitionResult* previous) override {
    calls.push_back(previous ? "chained" : "whole");
    return mAnswersNone ? nullptr : std::make_unique<AbstractRecognitionResult>();
  }
  ResultPtr predict(const uint8_t* image, int w, int h, int c) override { return predict(image, w, h, c, nullptr); }
  std::vector<std::string> calls;

 private:
  bool mAnswersNone;
};

const std::vector<uint8_t> kFrame = frame(64, 48, 90, 90, 90);

std::vector<SharedResult> run(MLCore& core, const std::vector<std::string>& missions) {
  return core.predict(kFrame.data(), 64, 48, 3, missions);
}

}  // namespace

TEST(MLCore, LoadsTheTestModelsAndRunsEveryMission) {
  MLCore core;
  core.init(testModels() + "models.json", testModels());
  ASSERT_TRUE(core.isAvailable());
  EXPECT_TRUE(core.isLoaded());
  for (const char* m : {"face_detection_with_angle", "face_landmark", "hand_gesture", "person_detect", "attention_detect"})
    EXPECT_TRUE(core.recognition(m)) << m;
  EXPECT_EQ(core.getUploadBaseUrl("hand_gesture"), "http://127.0.0.1/upload/hand");

  auto f = frame(320, 240);
  fillRect(f, 320, 150, 110, 158, 118, 255);  // a spot inside the first face
  const auto r = core.predict(f.data(), 320, 240, 3,
                              {"face_detection_with_angle", "attention_v2", "hand_gesture", "person_detect", "face_landmark"});
  ASSERT_EQ(r.size(), 5u);
  auto* faces = dynamic_cast<FaceDetectionResult*>(r[0].get());
  auto* attention = dynamic_cast<AttentionResult*>(r[1].get());
  auto* hands = dynamic_cast<HandGestureResult*>(r[2].get());
  auto* persons = dynamic_cast<PersonDetectResult*>(r[3].get());
  auto* marks = dynamic_cast<FaceLandmarkResult*>(r[4].get());
  ASSERT_TRUE(faces && attention && hands && persons && marks);
  EXPECT_EQ(faces->faces.size(), 10u);
  EXPECT_FLOAT_EQ(faces->faces[0].x1, 0.4f * 320);
  EXPECT_EQ(hands->boxes.size(), 2u);
  EXPECT_EQ(hands->boxes[0].classId, 3);
  ASSERT_EQ(persons->boxes.size(), 2u);
  // The person at 0.3 is not classified; the other is "homework".
  ASSERT_EQ(attention->classes.size(), 1u);
  EXPECT_EQ(attention->classes[0].label, "homework");
  EXPECT_FLOAT_EQ(attention->persons[0].score, 0.88f);
  // Only the first face passes both scores; its landmark is the spot.
  ASSERT_EQ(marks->points.size(), 1u);
  EXPECT_NEAR(marks->points[0][0].x, 154, 2.5);
  EXPECT_NEAR(marks->points[0][0].y, 114, 2.5);
}

// Which models are registered and whether the library is available.
TEST(MLCore, RegistrationAndAvailability) {
  TempDir d;
  const std::string person = personModel(d, "person.mnn", 0.9f);
  const std::string other = personModel(d, "other.mnn", 0.7f);
  const json mission = missionEntry("person_detect", {"person_detect"});
  struct Case {
    const char* what;
    json file;
    bool available;
    std::vector<std::string> registered;
  } cases[] = {
      {"no models, one mission", configFile({}, {mission}), false, {}},
      {"negative model count", [&] {
         json j = configFile({modelEntry("person_detect", person)}, {mission});
         j["model_config_nums"] = -3;
         return j;
       }(), false, {}},
      {"a model, no missions", configFile({modelEntry("person_detect", person)}, {}), false, {"person_detect"}},
      {"tflite kept, never created",
       configFile({modelEntry("person_detect", person, 32, 32, "tflite")}, {mission}), false, {}},
      {"unknown model name", configFile({modelEntry("person_detector", person)}, {mission}), false, {}},
      {"model that does not load", configFile({modelEntry("person_detect", "absent.mnn")}, {mission}), false, {}},
      {"usable", configFile({modelEntry("person_detect", person)}, {mission}), true, {"person_detect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MLCore core;
    core.init(d.write("models.json", c.file), d.dir());
    EXPECT_EQ(core.isAvailable(), c.available);
    for (const char* n : {"person_detect", "person_detector"}) {
      const bool want = std::find(c.registered.begin(), c.registered.end(), n) != c.registered.end();
      EXPECT_EQ(static_cast<bool>(core.recognition(n)), want) << n;
    }
    EXPECT_EQ(core.modelConfigs().size(), c.file["model_config_nums"].get<int>() < 0 ? 0u : c.file["model_config_nums"].get<size_t>());
  }

  // The kept tflite entry, and the first of two entries of one name.
  MLCore core;
  core.init(d.write("models.json", configFile({modelEntry("hand_gesture", "x.tflite", 224, 224, "tflite"),
                                                modelEntry("person_detect", person), modelEntry("person_detect", other),
                                                modelEntry("attention_detect", person, 32, 32, "onnx")},
                                               {mission})),
            d.dir());
  ASSERT_EQ(core.modelConfigs().size(), 4u);
  EXPECT_EQ(core.modelConfigs()[0].frameworkType, kFrameworkTflite);
  EXPECT_EQ(core.modelConfigs()[0].inputWidth, 224);
  EXPECT_EQ(core.modelConfigs()[3].frameworkType, kFrameworkUnknown);
  EXPECT_FALSE(core.recognition("hand_gesture"));
  ASSERT_TRUE(core.recognition("person_detect"));
  EXPECT_EQ(core.recognition("person_detect")->config().modelPath, d.dir() + person);
  auto r = run(core, {"person_detect"});
  EXPECT_FLOAT_EQ(dynamic_cast<PersonDetectResult&>(*r[0]).boxes.at(0).score, 0.9f);
}

TEST(MLCore, ModelFolderIsJoinedAsItStands) {
  TempDir d;
  std::filesystem::create_directory(d.path / "models");
  personModel(d, "models/person.mnn", 0.9f);
  const std::string folder = (d.path / "models").string();
  struct {
    std::string folder, value;
    bool available;
  } cases[] = {{folder + "/", "person.mnn", true}, {folder, "/person.mnn", true}, {folder, "person.mnn", false}};
  for (const auto& c : cases) {
    MLCore core;
    core.init(d.write("models.json", configFile({modelEntry("person_detect", c.value)},
                                                 {missionEntry("p", {"person_detect"})})),
              c.folder);
    EXPECT_EQ(core.modelConfigs().at(0).modelPath, c.folder + c.value);
    EXPECT_EQ(core.isAvailable(), c.available) << c.folder << " + " << c.value;
  }
}

TEST(MLCore, MissionsChainsAndSharedResults) {
  TempDir d;
  const std::string person = personModel(d, "person.mnn", 0.9f);
  const json file = configFile(
      {modelEntry("person_detect", person)},
      {missionEntry("detect", {"person_detect"}, "http://127.0.0.1/a"),
       missionEntry("detect", {"person_detect", "probe_none"}, "http://127.0.0.1/b"),
       missionEntry("chain_unregistered", {"person_detect", "not_registered"}, "http://127.0.0.1/c"),
       missionEntry("none_first", {"probe_none", "probe_second"}),
       missionEntry("unregistered_first", {"not_registered", "person_detect"}),
       missionEntry("single_name", "person_detect"),
       missionEntry("null_names", nullptr)});
  MLCore core;
  core.init(d.write("models.json", file), d.dir());
  ASSERT_TRUE(core.isAvailable());
  auto none = std::make_shared<ProbeRecognition>("probe_none", true);
  auto second = std::make_shared<ProbeRecognition>("probe_second", false);
  EXPECT_TRUE(core.addRecognition(none));
  EXPECT_TRUE(core.addRecognition(second));
  EXPECT_FALSE(core.addRecognition(std::make_shared<ProbeRecognition>("probe_none", false)));

  EXPECT_EQ(core.getUploadBaseUrl("detect"), "http://127.0.0.1/a");  // the first of two
  EXPECT_EQ(core.getUploadBaseUrl("missing"), "");
  EXPECT_EQ(core.missionModels().at("detect"), (std::vector<std::string>{"person_detect"}));  // first list kept
  EXPECT_EQ(core.missionModels().at("single_name"), (std::vector<std::string>{"person_detect"}));
  EXPECT_TRUE(core.missionModels().at("null_names").empty());

  EXPECT_TRUE(run(core, {}).empty());
  auto r = run(core, {"detect", "nope", "detect", "chain_unregistered", "single_name", "null_names", "unregistered_first"});
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(r[0]);
  EXPECT_FALSE(r[1]);                        // not in the file
  EXPECT_EQ(r[0].get(), r[2].get());         // the same mission twice: one object
  EXPECT_EQ(r[3].get(), r[0].get());         // the shared model ran once; the chain stops at the unregistered
  EXPECT_EQ(r[4].get(), r[0].get());
  EXPECT_FALSE(r[5]);                        // no models: none
  EXPECT_FALSE(r[6]);                        // first model not registered: none
  EXPECT_NE(dynamic_cast<PersonDetectResult*>(r[0].get()), nullptr);

  // A first model answering none: the second runs on the whole image.
  r = run(core, {"none_first"});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0]);
  EXPECT_EQ(none->calls, (std::vector<std::string>{"whole"}));
  EXPECT_EQ(second->calls, (std::vector<std::string>{"whole"}));

  // A later init adds only new names.
  const std::string other = personModel(d, "other.mnn", 0.5f);
  core.init(d.write("more.json", configFile({modelEntry("person_detect", other)},
                                             {missionEntry("detect", {"probe_second"}), missionEntry("later", {"person_detect"})})),
            d.dir());
  EXPECT_EQ(core.recognition("person_detect")->config().modelPath, d.dir() + person);
  EXPECT_EQ(core.missionModels().at("detect"), (std::vector<std::string>{"person_detect"}));
  EXPECT_TRUE(core.missionModels().count("later"));
  EXPECT_EQ(core.getUploadBaseUrl("chain_unregistered"), "");  // the entry lists are the last file's
}

TEST(MLCore, FileErrorsCarryTheJsonLibraryTexts) {
  TempDir d;
  const std::string person = personModel(d, "person.mnn", 0.9f);
  const json good = configFile({modelEntry("person_detect", person)}, {missionEntry("m", {"person_detect"})});
  auto with = [&](const std::function<void(json&)>& edit) {
    json j = good;
    edit(j);
    return j.dump();
  };
  struct {
    const char* what;
    std::string text;
    MLCoreError::Kind kind;
    std::string message;
  } cases[] = {
      {"not JSON", "{\"model_config_nums\": ", MLCoreError::Parse, ""},
      {"number in the names", with([](json& j) { j["mission_config_1"]["execute_model_name"] = {"person_detect", 7}; }),
       MLCoreError::Type, "type must be string, but is number"},
      {"a bare number as names", with([](json& j) { j["mission_config_1"]["execute_model_name"] = 7; }),
       MLCoreError::Type, "type must be string, but is number"},
      {"missing count", with([](json& j) { j.erase("mission_config_nums"); }), MLCoreError::Type,
       "type must be number, but is null"},
      {"count as text", with([](json& j) { j["model_config_nums"] = "1"; }), MLCoreError::Type,
       "type must be number, but is string"},
      {"missing entry", with([](json& j) { j["model_config_nums"] = 2; }), MLCoreError::Type,
       "cannot use operator[] with a string argument with null"},
      {"entry not an object", with([](json& j) { j["model_config_1"] = 5; }), MLCoreError::Type,
       "cannot use operator[] with a string argument with number"},
      {"flag as text", with([](json& j) { j["model_config_1"]["is_quantized"] = "no"; }), MLCoreError::Type,
       "type must be boolean, but is string"},
      {"framework missing", with([](json& j) { j["model_config_1"].erase("framework_type"); }), MLCoreError::Type,
       "type must be string, but is null"},
      {"url as number", with([](json& j) { j["mission_config_1"]["upload_base_url"] = 1; }), MLCoreError::Type,
       "type must be string, but is number"},
  };
  for (const auto& c : cases) {
    MLCore core;
    try {
      core.init(d.write("bad.json", c.text), d.dir());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const MLCoreError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.what;
      }
      EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(core.isAvailable());
  }

  // Numbers: fractions cut toward zero, booleans as 0/1.
  MLCore core;
  core.init(d.write("numbers.json", with([](json& j) {
              j["model_config_nums"] = 1.9;
              j["mission_config_nums"] = true;
              j["model_config_1"]["input_width"] = 32.7;
              j["model_config_1"]["thread_num"] = false;
            })),
            d.dir());
  EXPECT_TRUE(core.isAvailable());
  EXPECT_EQ(core.modelConfigs().at(0).inputWidth, 32);
  EXPECT_EQ(core.modelConfigs().at(0).threadNum, 0);

  // No file, a folder, a path that is not UTF-8.
  for (const std::string& path : {d.dir() + "absent.json", d.dir()}) {
    MLCore none;
    EXPECT_NO_THROW(none.init(path, d.dir()));
    EXPECT_FALSE(none.isAvailable());
    EXPECT_FALSE(none.isLoaded());
  }
  MLCore bad;
  EXPECT_THROW(bad.init(d.dir() + "\xff\xfe.json", d.dir()), std::range_error);
}

// Copies share the models; every copy can be destroyed, in any order, and
// the survivors keep working.
TEST(MLCore, CopiesShareModelsAndAreDestroyedSafely) {
  auto original = std::make_unique<MLCore>();
  original->init(testModels() + "models.json", testModels());
  ASSERT_TRUE(original->isAvailable());
  auto copy = std::make_unique<MLCore>(*original);
  EXPECT_EQ(copy->recognition("person_detect"), original->recognition("person_detect"));
  MLCore assigned;
  assigned = *copy;
  auto kept = run(*original, {"attention_v2", "person_detect"});
  original.reset();
  copy.reset();
  ASSERT_TRUE(assigned.isAvailable());
  auto again = run(assigned, {"attention_v2"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(dynamic_cast<AttentionResult*>(again[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<PersonDetectResult*>(kept[1].get()), nullptr);  // results outlive their core
  assigned = MLCore();
  EXPECT_FALSE(assigned.isAvailable());
}
