/*
 * Manages the single shared instance, runs the models and keeps their results until the next run.
 * A frame goes through predict, which stores the frame's pointer, its size and one result per
 * mission; the decisions then read these. isUploadImage and getExtraInformation come last, because
 * the latter prints what the earlier steps left and then resets it. Errors do not leave as
 * exceptions from the model steps but are recorded in initStatus, where the first one stays.
 */
#include "YaloAISDK.h"

#include "SdkRuntime.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace yaloaisdk {

namespace {

int clockMilliseconds() {
  const int64_t ms = millisecondClock();
  // Times are kept as int, which ends after about 24.8 days of milliseconds; from then on the
  // clock stands at INT_MAX.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

YaloAISDK* YaloAISDK::p_singleton = nullptr;

YaloAISDK::YaloAISDK(std::string configPath, std::string modelConfigPath, std::string modelFolder,
                     std::string /*reserved*/)
    : YaloAISDK(std::move(configPath)) {
  // If setMLConfig caught an exception, the status already holds kStatusInternalError and this
  // call changes nothing.
  if (!setMLConfig(std::move(modelConfigPath), std::move(modelFolder))) setFirstFailure(kStatusNoMission);
}

YaloAISDK::YaloAISDK(std::string configPath)
    : configLoader(configPath), attentionVoter(ConfigureLoader(configPath)), handVoter(configLoader) {
  // The generator is shared by the process, so each instance built this way restarts its sequence.
  seedRandom(static_cast<uint32_t>(std::time(nullptr)));
  initStatus = configLoader.InitStatus();
}

YaloAISDK::YaloAISDK(const YaloAISDK&) = default;
YaloAISDK& YaloAISDK::operator=(const YaloAISDK&) = default;
YaloAISDK::~YaloAISDK() = default;

bool YaloAISDK::setMLConfig(std::string modelConfigPath, std::string modelFolder) {
  try {
    mlCore.init(std::move(modelConfigPath), std::move(modelFolder));
    return mlCore.isAvailable();
  } catch (...) {
    // A model and mission file that does not read leaves the model core
    // without missions; the status tells the caller why.
    mlCore = MLCore();
    setFirstFailure(kStatusInternalError);
    return false;
  }
}

void YaloAISDK::setFirstFailure(int code) {
  // Later failures are dropped, so the status names the earliest cause and does not return to
  // ready here.
  if (initStatus == kStatusReady) initStatus = code;
}

void YaloAISDK::init(std::string configPath, std::string modelConfigPath, std::string modelFolder,
                     std::string reserved) {
  // A second init is ignored, even with other paths; release has to come first.
  if (p_singleton != nullptr) return;
  try {
    p_singleton = new YaloAISDK(std::move(configPath), std::move(modelConfigPath), std::move(modelFolder),
                                std::move(reserved));
  } catch (...) {
    p_singleton = nullptr;  // out of memory: no instance, getStatus answers -1
  }
}

void YaloAISDK::release() {
  if (p_singleton == nullptr) return;
  // Any pointer obtained from getInstance dangles once this is done.
  p_singleton->clearResults();
  delete p_singleton;
  p_singleton = nullptr;
}

YaloAISDK* YaloAISDK::getInstance() { return p_singleton; }

int YaloAISDK::getStatus() { return p_singleton == nullptr ? kStatusNoInstance : p_singleton->getInitStatus(); }

std::string YaloAISDK::getVersions() { return p_singleton == nullptr ? "0.0.0.0" : p_singleton->getVersion(); }

void YaloAISDK::clearFaces() {
  if (p_singleton != nullptr) p_singleton->clearFace();
}

void YaloAISDK::clearHands() {
  if (p_singleton != nullptr) p_singleton->clearHand();
}

int YaloAISDK::getInitStatus() { return initStatus; }

std::string YaloAISDK::getVersion() { return configLoader.getVersion(); }

void YaloAISDK::clearResults() {
  results.clear();
  missionResults.clear();
}

void YaloAISDK::predict(const unsigned char* frame, int width, int height, int channels,
                        std::vector<std::string> missions) {
  clearResults();
  // Only the pointer is kept, not the pixels.
  image = frame;
  imageHeight = height;
  imageWidth = width;
  imageChannels = channels;
  predictStart();
  try {
    results = mlCore.predict(frame, width, height, channels, missions);
  } catch (...) {
    results.clear();
    setFirstFailure(kStatusInternalError);
  }
  // After a failure or a short answer this pads the list with empty results, so results[i] below
  // exists for each mission.
  results.resize(missions.size());
  predictEnd();
  for (size_t i = 0; i < missions.size(); ++i) missionResults.emplace(missions[i], results[i]);
}

void YaloAISDK::predictStart() { predictStartTime = clockMilliseconds(); }

void YaloAISDK::predictEnd() { predictEndTime = clockMilliseconds(); }

bool YaloAISDK::isUploadImage(std::string name) {
  imageName = std::move(name);
  const double r = nextRandom();
  // The draw is scaled to 0 to 1 with both ends included, so a rate of 1 accepts each one. At a
  // rate of 0.1, draws up to 3276 pass.
  uploadImage = r / 32767.0 + 0.0 <= static_cast<double>(configLoader.uploadRate);
  return uploadImage;
}

std::string YaloAISDK::getExtraInformation() {
  // The subtraction is done in 64 bits, so it cannot overflow an int.
  const float elapsed =
      static_cast<float>(static_cast<int64_t>(predictEndTime) - predictStartTime) / 1000.0f * 1000.0f;
  char time[64];
  std::snprintf(time, sizeof time, "%g", static_cast<double>(elapsed));
  std::string line = "Status: " + std::to_string(initStatus) + ", ";
  line += "Predict time: " + std::string(time) + "ms, ";
  line += uploadImage ? "Upload true, " : "Upload false, ";
  line += "Image name : " + imageName + ", ";
  if (missionType == 1)
    line += handInformation;
  else if (missionType == 2)
    line += distanceInformation;
  else if (missionType == 3)
    line += attentionInformation;
  // Each text is reported once. A second call without a new predict shows -1ms and no mission
  // text.
  missionType = 0;
  handInformation.clear();
  distanceInformation.clear();
  attentionInformation.clear();
  predictStartTime = 0;
  predictEndTime = -1;
  return line;
}

float YaloAISDK::getHandTime() { return configLoader.handInterval; }
float YaloAISDK::getDistanceTime() { return configLoader.distanceInterval; }
float YaloAISDK::getAttentionTime() { return configLoader.attentionInterval; }

// Clears the attention history only; the distance check has none.
void YaloAISDK::clearFace() { attentionVoter.clear(); }
void YaloAISDK::clearHand() { handVoter.clear(); }

SharedResult YaloAISDK::missionResult(const std::string& mission) const {
  // Uses find, so asking for a mission that was not run adds no entry and gives null.
  const auto it = missionResults.find(mission);
  return it == missionResults.end() ? nullptr : it->second;
}

}  // namespace yaloaisdk
