#pragma once

// The two detectors a pull kind runs once per statistics sample: the quality
// detector counts seconds with too few video frames, asks for a lower
// definition, reports the received rate each second and the bad seconds of
// every 60-second window; the buffering detector watches the average received
// frame rate and reports a stall.

#include <cstdint>
#include <functional>
#include <string>

#include "report/yms_qos_types.h"

namespace yms {

class IYmsEngineInputStream;
class YmsEngineInputStreamEvent;
struct InputStreamEventInfo;

// Detector thresholds; the defaults are the RTC kinds' fixed values.
struct PullQualityThresholds {
  int32_t checkTime = 3;     // length of a run of bad seconds that counts
  int32_t fps = 10;          // a second is bad below this frame rate
  int32_t blockedTime = 6;   // bad seconds in a window that count as blocked
  int32_t netSpeedTime = 1;  // consecutive slow seconds for the weak-network hint
  int32_t netSpeed = 20;     // a second is slow below this many KB/s
};

class PullQualityDetector {
 public:
  using Thresholds = PullQualityThresholds;
  // Thresholds from a definition_config_string: a JSON object with at least
  // one member replaces all five (a missing key reads 0); anything else keeps
  // the defaults.
  static Thresholds thresholdsFromConfig(const std::string& definitionConfig);

  // Where the detectors report: the owning input stream's event part, the
  // stream handle the events carry, and its window report
  // (badCount, badTime, badTimePercent). Any of them may be empty.
  struct Owner {
    YmsEngineInputStreamEvent* events = nullptr;
    IYmsEngineInputStream* stream = nullptr;
    std::function<void(int32_t, int32_t, int32_t)> reportWindow;
  };

  PullQualityDetector(std::string logName, Thresholds thresholds = Thresholds());

  void setOwner(Owner owner) { _owner = std::move(owner); }
  void setNames(const std::string& streamName, const std::string& streamKey);
  void setThresholds(const Thresholds& t) { _t = t; }
  const Thresholds& thresholds() const { return _t; }

  // One quality tick on the sample; testedFps is vrec_fps (RTMP and RTC kinds)
  // or vren_fps (player kind).
  void onNotifyNeedSwitchDefinition(InputStreamQosStat& stat, int32_t testedFps);
  // One buffering tick; windows are counted in samples.
  void onBuffering(InputStreamQosStat& stat, bool firstFrameShown, uint32_t netCheckInterval, uint32_t pullTimeout);
  // Clears the buffering counters (a kind's build).
  void resetBuffering();

  int32_t timerCount() const { return _timer_count; }
  int32_t networkBadCount() const { return _network_bad_count; }

 private:
  InputStreamEventInfo eventInfo() const;

  std::string _logName;
  Thresholds _t;
  Owner _owner;
  std::string _streamName, _streamKey;
  // Quality detector.
  int32_t _timer_count = 0;
  int32_t _low_fps_count = 0;
  int32_t _network_bad_count = 0;
  bool _need_switch_reported = false;
  int32_t _low_recv_count = 0;
  // Buffering detector.
  uint32_t _network_static_count = 0;
  int32_t _total_receive_count = 0;
};

}  // namespace yms
