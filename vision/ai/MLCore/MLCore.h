#pragma once

// The model and mission registry of the AI inference library: reads the
// model and mission file, creates one recognition per usable model and runs
// missions (chains of models) over frames.

#include "AbstractRecognition.h"
#include "ModelConfig.h"
#include "RecognitionResult.h"
#include "yaloaisdk_api.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace yaloaisdk {

// An error reading the model and mission file. what() is the JSON library's
// text without its "[json.exception...] " prefix, e.g. "type must be string,
// but is number".
class YALOAISDK_API MLCoreError : public std::runtime_error {
 public:
  enum Kind { Parse, Type, Other };
  MLCoreError(Kind kind, int id, const std::string& what) : std::runtime_error(what), mKind(kind), mId(id) {}
  Kind kind() const { return mKind; }
  // The JSON library's error number (101 for a syntax error, 302 for a wrong
  // type, ...).
  int id() const { return mId; }

 private:
  Kind mKind;
  int mId;
};

using SharedResult = std::shared_ptr<AbstractRecognitionResult>;

class YALOAISDK_API MLCore {
 public:
  MLCore();
  ~MLCore();
  // A copy shares the recognitions (and the results of a running predict)
  // with its source; each is freed when its last holder goes.
  MLCore(const MLCore&);
  MLCore& operator=(const MLCore&);

  // Reads the file at configPath (UTF-8) and registers every "mnn" model
  // that loads; modelFolder is put in front of every "model_path" as it
  // stands. Errors of the file's content leave as MLCoreError; a path that
  // is not UTF-8 as std::range_error. A file that cannot be opened registers
  // nothing.
  void init(std::string configPath, std::string modelFolder);
  bool isAvailable();
  // The "upload_base_url" of the first mission of that name; "" when none.
  std::string getUploadBaseUrl(std::string missionName);
  // One result per requested mission, in order (null when the mission is
  // unknown or its chain produced nothing). A model runs at most once per
  // call: missions sharing a model share its result object.
  std::vector<SharedResult> predict(const uint8_t* image, int width, int height, int channels,
                                    std::vector<std::string> missionNames);

  // Registers a recognition made elsewhere under its model name unless the
  // name is taken; false when it is taken or the recognition is not ready.
  bool addRecognition(std::shared_ptr<AbstractRecognition> recognition);

  // What the last file held and what was registered.
  const std::vector<ModelConfig>& modelConfigs() const { return mModelConfigs; }
  const std::vector<MissionConfig>& missionConfigs() const { return mMissionConfigs; }
  bool isLoaded() const { return mLoaded; }
  std::shared_ptr<AbstractRecognition> recognition(const std::string& modelName) const;
  const std::map<std::string, std::vector<std::string>>& missionModels() const { return mMissionModels; }

 private:
  void readConfigFile(const std::string& configPath, const std::string& modelFolder);

  std::vector<ModelConfig> mModelConfigs;
  std::vector<MissionConfig> mMissionConfigs;
  bool mLoaded = false;
  bool mAvailable = false;
  std::map<std::string, std::shared_ptr<AbstractRecognition>> mRecognitions;
  std::map<std::string, std::vector<std::string>> mMissionModels;
  std::map<std::string, SharedResult> mResultCache;
};

}  // namespace yaloaisdk
