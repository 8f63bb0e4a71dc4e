#pragma once

// Report items: one event of the engine each, turned into one JSON object for
// the report service. Producers fill the public fields; the report queue
// stamps the common identity fields and serialises the item.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yms_core/yms_json.h"

namespace yms {

class IActionItem {
 public:
  IActionItem() = default;
  virtual ~IActionItem();
  // The item's JSON. Items in the generic form (see `name`) write the common
  // keys, the action code of their name and their extra keys.
  virtual yms_core::YmsJsonObject toJson();

  int action = 0;
  std::string protocol;
  std::string ssp;
  std::string appId;
  std::string roomId;
  std::string lessonId;
  uint64_t userId = 0;
  uint32_t rtc_use_doh = 0;
  std::string sessionId;
  std::string role;
  uint64_t beginTime = 0;
  uint64_t endTime = 0;
  int result = 0;
  uint32_t use_new_sdk = 0;
  uint32_t playback_use_new_branch_player = 0;
  std::string source;
  std::string sdkVersion;
  std::string apiServer;
  std::string device;
  std::string gpu0;
  std::string netType;
  std::string osVersion;
  std::string appVersion;
  std::string appName;
  std::string appTag;
  std::string location;
  std::string provider;
  std::string scree_resolution;
  std::string processId;
  int failCount = 0;

  // Generic form, used by the engine object: the item class name, the times
  // and the class's extra keys. The report queue turns a generic item of a
  // known class into that class (adoptGenericItem).
  std::string name;
  int64_t begin_time = 0;
  int64_t end_time = 0;
  yms_core::YmsJsonObject extra;

 protected:
  void addCommonJson(yms_core::YmsJsonObject& obj) const;
};

using ActionItemPtr = std::shared_ptr<IActionItem>;

// The item of the class that a generic item names, or the item itself.
ActionItemPtr adoptGenericItem(const ActionItemPtr& item);
// Action code of an item class name; -1 when unknown.
int actionCodeOf(const std::string& className);

struct QosIndexValue {
  int i = 0;
  int v = 0;
};
struct PushQosSample {
  int ab = 0, vb = 0, rb = 0, sb = 0, f = 0, ef = 0, r = 0, aj = 0, vj = 0;
};
struct PushQosState {
  int i = 0, a = 0, v = 0;
  bool al = false, vl = false;
};
struct PullQosSample {
  struct Audio {
    int b = 0, l = 0, j = 0, s = 0;
  } audio;
  struct Video {
    int b = 0, rb = 0, mb = 0, f0 = 0, f1 = 0, f2 = 0, j = 0, nr = 0;
    int64_t no = 0;
    int d0 = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  } video;
};
struct PullQosLoss {
  int i = 0, a = 0, v = 0;
  std::vector<int> lists[3];
};
struct AppUsageSample {
  int c = 0;
  int m = 0;
};

#define YMS_ACTION_ITEM(Name) \
  class Name : public IActionItem { \
   public: \
    Name(); \
    yms_core::YmsJsonObject toJson() override;

YMS_ACTION_ITEM(SdkInitItem)
  bool hasSIM = false;
};
YMS_ACTION_ITEM(SdkReleaseItem)
};
YMS_ACTION_ITEM(PreviewItem)
  int renderType = 0;
};
YMS_ACTION_ITEM(PreviewFpsItem)
  std::vector<yms_core::YmsJsonValue> previewFps;
};
YMS_ACTION_ITEM(StartPushItem)
  std::string streamName, tmode;
  int originTime = 0, pushTime = 0, iceTime = 0;
  std::string rtcHost, rtcHostIn;
  bool isIceConnected = false;
  int iceConnectTimes = 0;
};
YMS_ACTION_ITEM(StopPushItem)
  std::string streamName, tmode;
  int stopPushTime = 0;
  std::string rtcHost, rtcHostIn;
};
YMS_ACTION_ITEM(StartPullItem)
  std::string streamName, tmode;
  int edgesTime = 0, pullTime = 0, iceTime = 0;
  std::string rtcHost, rtcHostIn;
  bool isIceConnected = false;
  int iceConnectTimes = 0;
  bool isHost = false;
  int code = 0;
};
YMS_ACTION_ITEM(StopPullItem)
  std::string streamName, tmode;
  int stopPullTime = 0;
  std::string rtcHost, rtcHostIn;
};
YMS_ACTION_ITEM(QosPushReportItem)
  std::string streamName;
  int64_t startTime = 0;
  std::string tmode;
  std::vector<QosIndexValue> aec;
  std::vector<PushQosSample> q0;
  std::vector<PushQosState> q1;
};
YMS_ACTION_ITEM(QosPullReportItem)
  std::string streamName;
  int64_t startTime = 0;
  bool hwDecodeWin = false, hwDecode = false, hwDecodeFailed = false, useHevc = false, useHevcFailed = false;
  int maxPSize = 0;
  int definition = 1;
  int vLagTimes = 0, aLagTimes = 0;
  std::string tmode;
  bool buffing = false, isHost = false, neteq = false;
  std::vector<QosIndexValue> audioBreak;
  std::vector<PullQosSample> q0;
  std::vector<PullQosLoss> q1;
};
YMS_ACTION_ITEM(AppDeviceInfoItem)
  int64_t startTime = 0;
  std::vector<AppUsageSample> app;
};
YMS_ACTION_ITEM(HttpReportItem)
  void addRecord(std::string url, int error, int status, int duration, std::string errmsg, int64_t time);
  std::vector<yms_core::YmsJsonValue> url_list, error_list, status_list, duration_list, errmsg_list, time_list;
};
class PushDisconnectItem : public IActionItem {
 public:
  PushDisconnectItem(const std::string& mode, const std::string& stream_name, int64_t time);
  yms_core::YmsJsonObject toJson() override;
  std::string mode, stream_name;
  int64_t time = 0;
};
class PingInfoItem : public IActionItem {
 public:
  PingInfoItem(int64_t start_time, const std::map<std::string, int32_t>& indexes,
               const std::vector<std::string>& results);
  yms_core::YmsJsonObject toJson() override;
  int64_t start_time = 0;
  std::vector<yms_core::YmsJsonValue> url_id, ping_infos;
};
YMS_ACTION_ITEM(PullDisconnectItem)
  std::string tag, streamName;
  int code = 0;
  std::string msg;
};
YMS_ACTION_ITEM(PullSwitchDefinitionItem)
  std::string streamName;
  int definition = 1;
};
YMS_ACTION_ITEM(PullVideoSizeChangedItem)
  std::string streamName;
  int width = 0, height = 0;
};
YMS_ACTION_ITEM(StartPlayItem)
  std::string streamName;
  int retryTimes = 0, startTime = 0, duration = 0, height = 0, width = 0, channels = 0, sampleRate = 0,
      sampleFormat = 0;
  std::string cdnUrl;
  bool cacheEnable = false;
};
YMS_ACTION_ITEM(StopPlayItem)
  std::string streamName;
  int stopPullTime = 0, endTime = 0;
  std::string cdnUrl;
};
YMS_ACTION_ITEM(PlayFirstFrameItem)
  std::string streamName;
  int currentPosition = 0;
  int64_t start_time = 0, connect_time = 0, sUseTime = 0, cUseTime = 0;
};
YMS_ACTION_ITEM(PausePlayItem)
  int currentPosition = 0;
};
YMS_ACTION_ITEM(ResumePlayItem)
  int currentPosition = 0;
};
YMS_ACTION_ITEM(SeekItem)
  int seekTime = 0;
};
YMS_ACTION_ITEM(SeekCompleteItem)
  int seekTime = 0;
};
YMS_ACTION_ITEM(PlayBuffingItem)
  int bufferStartTime = 0, bufferEndTime = 0, currentPosition = 0;
};
YMS_ACTION_ITEM(SpeedChangeItem)
  int speed = 0, currentPosition = 0;
};
YMS_ACTION_ITEM(PlayCompleteItem)
  int duration = 0, currentPosition = 0;
};
YMS_ACTION_ITEM(QosPlayReportItem)
  std::string streamName;
  int64_t startTime = 0;
  int duration = 0;
  std::vector<yms_core::YmsJsonValue> playedTimes;
  int downloadFailCount = 0, downloadTotalTime = 0;
  std::vector<yms_core::YmsJsonValue> downloadFailArray;
  int playedFailCount = 0, playedTotalTime = 0;
  std::vector<yms_core::YmsJsonValue> playedFailArray, progressDiff;
};
YMS_ACTION_ITEM(WinHwSupportItem)
  int hw_support = -1;
  int soft_decode_time = 0, hard_decode_time = 0;
  std::string hw_decode_type;
};
YMS_ACTION_ITEM(DefinitonStaticsItem)
  int badCount = 0, badTime = 0, badTimePercent = 0;
  std::string streamName;
  int definition = 0;
};

#undef YMS_ACTION_ITEM

}  // namespace yms
