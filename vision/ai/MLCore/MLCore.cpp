#include "MLCore.h"

#include <platform_os/codepage.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace yaloaisdk {

namespace {

using nlohmann::json;

const std::map<std::string, int32_t>& frameworkTypeTable() {
  static const std::map<std::string, int32_t> table = {
      {"tensorflow", kFrameworkTensorflow}, {"mnn", kFrameworkMnn}, {"tflite", kFrameworkTflite}};
  return table;
}

// The JSON library's message without its "[json.exception.<kind>.<id>] "
// prefix.
std::string bareText(const char* what) {
  std::string s = what;
  if (s.rfind("[json.exception.", 0) == 0) {
    const size_t end = s.find("] ");
    if (end != std::string::npos) s.erase(0, end + 2);
  }
  return s;
}

// The key's value of an entry; a missing key reads as null. An entry that is
// not an object raises the JSON library's error for indexing it by name.
const json& field(const json& entry, const char* key) {
  static const json null;
  if (!entry.is_object())
    throw MLCoreError(MLCoreError::Type, 305,
                      std::string("cannot use operator[] with a string argument with ") + entry.type_name());
  const auto it = entry.find(key);
  return it == entry.end() ? null : *it;
}

// A number as int32: integers, floats (cut toward zero, kept within range)
// and booleans; anything else raises the type error.
int32_t readInt(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : static_cast<int32_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    return static_cast<int32_t>(std::clamp<int64_t>(i, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }
  return v.get<int32_t>();  // booleans as 0/1; other types raise "type must be number, ..."
}

std::string readString(const json& v) { return v.get<std::string>(); }
bool readBool(const json& v) { return v.get<bool>(); }

}  // namespace

MLCore::MLCore() = default;
MLCore::~MLCore() = default;
MLCore::MLCore(const MLCore&) = default;
MLCore& MLCore::operator=(const MLCore&) = default;

void MLCore::readConfigFile(const std::string& configPath, const std::string& modelFolder) {
  mModelConfigs.clear();
  mMissionConfigs.clear();
  std::u16string wide;
  if (!platform_os::utf8ToUtf16(configPath, wide)) throw std::range_error("invalid UTF-8 in path: " + configPath);
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(configPath, ec)) in.open(configPath, std::ios::binary);
  if (!in.is_open()) {
    mLoaded = false;
    return;
  }
  try {
    const json root = json::parse(in);
    in.close();
    const int32_t models = readInt(field(root, "model_config_nums"));
    for (int32_t i = 1; i <= models; ++i) {
      const json& entry = field(root, ("model_config_" + std::to_string(i)).c_str());
      ModelConfig c;
      const std::string framework = readString(field(entry, "framework_type"));
      c.inputChannel = readInt(field(entry, "input_channel"));
      c.inputHeight = readInt(field(entry, "input_height"));
      c.inputWidth = readInt(field(entry, "input_width"));
      c.isQuantized = readBool(field(entry, "is_quantized"));
      c.modelName = readString(field(entry, "model_name"));
      c.modelPath = modelFolder + readString(field(entry, "model_path"));
      c.threadNum = readInt(field(entry, "thread_num"));
      const auto it = frameworkTypeTable().find(framework);
      c.frameworkType = it == frameworkTypeTable().end() ? kFrameworkUnknown : it->second;
      mModelConfigs.push_back(std::move(c));
    }
    const int32_t missions = readInt(field(root, "mission_config_nums"));
    for (int32_t i = 1; i <= missions; ++i) {
      const json& entry = field(root, ("mission_config_" + std::to_string(i)).c_str());
      MissionConfig m;
      m.uploadBaseUrl = readString(field(entry, "upload_base_url"));
      m.missionName = readString(field(entry, "mission_name"));
      // A single string acts as a list of one; null as an empty list.
      for (const json& name : field(entry, "execute_model_name")) m.modelNames.push_back(readString(name));
      mMissionConfigs.push_back(std::move(m));
    }
  } catch (const json::parse_error& e) {
    throw MLCoreError(MLCoreError::Parse, e.id, bareText(e.what()));
  } catch (const json::type_error& e) {
    throw MLCoreError(MLCoreError::Type, e.id, bareText(e.what()));
  } catch (const json::exception& e) {
    throw MLCoreError(MLCoreError::Other, e.id, bareText(e.what()));
  }
  mLoaded = true;
}

void MLCore::init(std::string configPath, std::string modelFolder) {
  readConfigFile(configPath, modelFolder);
  for (const ModelConfig& c : mModelConfigs) {
    if (c.frameworkType != kFrameworkMnn) continue;
    std::shared_ptr<AbstractRecognition> r = createRecognition(c);
    if (r && r->isReady() && mRecognitions.count(r->getName()) == 0) mRecognitions.emplace(r->getName(), r);
  }
  if (mRecognitions.empty()) {
    mAvailable = false;
    return;
  }
  for (const MissionConfig& m : mMissionConfigs) mMissionModels.emplace(m.missionName, m.modelNames);
  mAvailable = !mMissionModels.empty();
}

bool MLCore::isAvailable() { return mAvailable; }

std::string MLCore::getUploadBaseUrl(std::string missionName) {
  for (const MissionConfig& m : mMissionConfigs)
    if (m.missionName == missionName) return m.uploadBaseUrl;
  return std::string();
}

bool MLCore::addRecognition(std::shared_ptr<AbstractRecognition> recognition) {
  if (!recognition || !recognition->isReady()) return false;
  return mRecognitions.emplace(recognition->getName(), std::move(recognition)).second;
}

std::shared_ptr<AbstractRecognition> MLCore::recognition(const std::string& modelName) const {
  const auto it = mRecognitions.find(modelName);
  return it == mRecognitions.end() ? nullptr : it->second;
}

std::vector<SharedResult> MLCore::predict(const uint8_t* image, int width, int height, int channels,
                                          std::vector<std::string> missionNames) {
  std::vector<SharedResult> results;
  mResultCache.clear();
  for (const std::string& mission : missionNames) {
    SharedResult current;
    const auto chain = mMissionModels.find(mission);
    if (chain != mMissionModels.end()) {
      for (const std::string& model : chain->second) {
        const auto cached = mResultCache.find(model);
        if (cached != mResultCache.end()) {
          current = cached->second;
          continue;
        }
        const auto rec = mRecognitions.find(model);
        if (rec == mRecognitions.end()) break;
        current = current ? SharedResult(rec->second->predict(image, width, height, channels, current.get()))
                          : SharedResult(rec->second->predict(image, width, height, channels));
        if (current) mResultCache[model] = current;
      }
    }
    results.push_back(current);
  }
  // Results that only fed a later model go with the cache.
  mResultCache.clear();
  return results;
}

}  // namespace yaloaisdk
