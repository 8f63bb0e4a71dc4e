#pragma once

// The detection configuration of the AI inference library: thresholds,
// window lengths and labels of the gesture, attention and distance
// decisions, and the intervals the library hands back to its caller. Built-in
// defaults, then a plain-text file of 27 whitespace-separated tokens.

#include "yaloaisdk_api.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace yaloaisdk {

class YALOAISDK_API ConfigureLoader {
 public:
  // Status codes of InitStatus().
  enum Status { kReady = 0, kReading = 1, kOpenFailed = 2, kReadFailed = 3 };

  // Fills the defaults, then reads the file at path (UTF-8).
  explicit ConfigureLoader(std::string path);
  ConfigureLoader(const ConfigureLoader&);
  ConfigureLoader& operator=(const ConfigureLoader&);
  ~ConfigureLoader();

  // Sets every member but configPath and status to its default.
  void init();
  // Reads the file over the current values: 0 read in full, 2 the file does
  // not open (values kept), 3 the text is not a whole configuration (a path
  // that is not UTF-8, a missing token, a number or list piece that does not
  // read): defaults restored.
  int loadConfigFile(std::string path);
  int InitStatus() const { return status; }
  std::string getVersion() const { return version; }

  std::string version;
  float handInterval = 0;
  float distanceInterval = 0;
  float attentionInterval = 0;
  int maxHandNum = 0;
  int maxDistanceFaceNum = 0;
  int maxAttentionFaceNum = 0;
  float uploadRate = 0;
  float blurThreshold = 0;
  int blurRowStep = 0;  // at least 1
  int blurColStep = 0;  // at least 1
  std::string configPath;
  float faceScore1Threshold = 0;
  float faceScore0Threshold = 0;
  float angle0Limit = 0;
  float angle1Limit = 0;
  float angle2Limit = 0;
  float faceAreaThreshold = 0;
  int attentionQueueLength = 0;  // at least 1
  int noFaceMinVotes = 0;
  int attentionMinVotes = 0;
  int handQueueLength = 0;  // at least 1
  float handMinVotes = 0;
  std::vector<float> gestureThresholds;  // by gesture class
  float iouThreshold = 0;
  std::set<int> numberGestures;
  std::set<int> specialGestures;
  std::map<int, std::string> gestureNames;
  int status = kReading;
};

}  // namespace yaloaisdk
