/*
 * Builds the JSON documents of the engine's usage and quality reports. An item is filled through
 * its fields, and toJson writes the shared ones with addCommonJson before those of its own class.
 * Items that arrive as a bare class name with extra values pass through adoptGenericItem, which
 * turns three known names into their own classes and gives the rest an action number from
 * actionCodes. The numbers stand both in that table and in the constructors, so a change to one
 * has to be made in the other.
 */
#include "report/action_item.h"

#include "rtc_logging.h"
#include "yms_core/yms_utils.h"

namespace yms {

using yms_core::YmsJsonArray;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

// These one-letter helpers fix the exact C++ type handed to YmsJsonValue. int64_t is long on some
// platforms and long long on others, so the casts keep the choice of constructor the same
// everywhere.
YmsJsonValue I(int v) { return YmsJsonValue(v); }
YmsJsonValue U32(uint32_t v) { return YmsJsonValue(static_cast<unsigned>(v)); }
YmsJsonValue I64(int64_t v) { return YmsJsonValue(static_cast<long long>(v)); }
YmsJsonValue U64(uint64_t v) { return YmsJsonValue(static_cast<unsigned long long>(v)); }
YmsJsonValue S(const std::string& v) { return YmsJsonValue(v); }
YmsJsonValue B(bool v) { return YmsJsonValue(v); }

// An empty list gives an empty array, so the key is still written.
YmsJsonValue arrayOf(const std::vector<YmsJsonValue>& list) {
  YmsJsonArray a;
  for (const auto& v : list) a.append(v);
  return YmsJsonValue(a);
}

// An entry with i = 3 and v = 40 becomes {"i":3,"v":40}; the list order is kept.
YmsJsonValue indexValues(const std::vector<QosIndexValue>& list) {
  YmsJsonArray a;
  for (const auto& e : list) {
    YmsJsonObject o;
    o["i"] = I(e.i);
    o["v"] = I(e.v);
    a.append(YmsJsonValue(o));
  }
  return YmsJsonValue(a);
}

const std::map<std::string, int>& actionCodes() {
  // Built on first use, which C++ makes thread-safe, and never freed, so a lookup still works
  // while other static objects are being destroyed at exit.
  static const auto* codes = new std::map<std::string, int>{
      {"SdkInitItem", 1}, {"StartPushItem", 2}, {"StopPushItem", 3}, {"StartPullItem", 4},
      {"StopPullItem", 5}, {"SdkReleaseItem", 6}, {"QosPushReportItem", 7}, {"QosPullReportItem", 8},
      {"AppDeviceInfoItem", 16}, {"HttpReportItem", 20}, {"PushDisconnectItem", 21}, {"PingInfoItem", 22},
      {"PullDisconnectItem", 23}, {"PullSwitchDefinitionItem", 24}, {"PullVideoSizeChangedItem", 25},
      {"StartPlayItem", 31}, {"StopPlayItem", 32}, {"PlayFirstFrameItem", 33}, {"PausePlayItem", 34},
      {"ResumePlayItem", 35}, {"SeekItem", 36}, {"SeekCompleteItem", 37}, {"PlayBuffingItem", 38},
      {"SpeedChangeItem", 40}, {"PlayCompleteItem", 41}, {"QosPlayReportItem", 42}, {"WinHwSupportItem", 50},
      {"DefinitonStaticsItem", 59}, {"PreviewFpsItem", 61}, {"PreviewItem", 0}};
  return *codes;
}

}  // namespace

// Returns -1 for an unknown name. 0 is a real code here, that of PreviewItem, so a caller has to
// test for >= 0 and not for nonzero.
int actionCodeOf(const std::string& className) {
  auto it = actionCodes().find(className);
  return it == actionCodes().end() ? -1 : it->second;
}

IActionItem::~IActionItem() = default;

// Runs before a class writes its own fields, so a key the class assigns again ends up with the
// class's value. The key spellings, scree_resolution among them, are part of the document;
// renaming one changes what its readers receive.
void IActionItem::addCommonJson(YmsJsonObject& o) const {
  o["type"] = S("rtc");
  o["action"] = I(action);
  o["protocol"] = S(protocol);
  o["ssp"] = S(ssp);
  o["appId"] = S(appId);
  o["roomId"] = S(roomId);
  o["lessonId"] = S(lessonId);
  o["userId"] = U64(userId);
  o["sessionId"] = S(sessionId);
  o["role"] = S(role);
  o["beginTime"] = U64(beginTime);
  o["endTime"] = U64(endTime);
  // An item whose endTime is unset reports 0, where the unsigned subtraction would wrap to a huge
  // number. With beginTime 1000 and endTime 1250 the cost is 250. Relies on endTime being no
  // earlier than beginTime.
  o["totalCost"] = U64(endTime != 0 ? endTime - beginTime : 0);
  o["result"] = I(result);
  o["source"] = S(source);
  o["sdkVersion"] = S(sdkVersion);
  o["netType"] = S(netType);
  o["device"] = S(device);
  o["gpu0"] = S(gpu0);
  o["appName"] = S(appName);
  o["appVersion"] = S(appVersion);
  o["appTag"] = S(appTag);
  o["osVersion"] = S(osVersion);
  o["use_new_sdk"] = U32(use_new_sdk);
  o["playback_use_new_branch_player"] = U32(playback_use_new_branch_player);
  o["rtc_use_doh"] = U32(rtc_use_doh);
  o["scree_resolution"] = S(scree_resolution);
  o["location"] = S(location);
  o["provider"] = S(provider);
  o["processId"] = S(processId);
}

// The form used by items without their own toJson. The extra members are added after the shared
// fields, so an extra value with the same key takes precedence.
YmsJsonObject IActionItem::toJson() {
  YmsJsonObject o;
  addCommonJson(o);
  for (const auto& kv : extra.members()) o[kv.first] = kv.second;
  return o;
}

// The result may be a new object or the one passed in, so the caller has to go on with the
// returned pointer. A null item, or one without a name, comes back untouched.
ActionItemPtr adoptGenericItem(const ActionItemPtr& item) {
  if (!item || item->name.empty()) return item;
  ActionItemPtr out;
  if (item->name == "SdkInitItem") {
    auto i = std::make_shared<SdkInitItem>();
    // A key missing from extra leaves the member at its default; the same holds for the keys read
    // for WinHwSupportItem below.
    if (const YmsJsonValue* v = item->extra.find("hasSIM")) i->hasSIM = v->toBool();
    out = i;
  } else if (item->name == "SdkReleaseItem") {
    out = std::make_shared<SdkReleaseItem>();
  } else if (item->name == "WinHwSupportItem") {
    auto i = std::make_shared<WinHwSupportItem>();
    const YmsJsonObject& e = item->extra;
    if (const YmsJsonValue* v = e.find("hw_support")) i->hw_support = v->toInt(-1);
    if (const YmsJsonValue* v = e.find("hw_decode_type")) i->hw_decode_type = v->toString();
    if (const YmsJsonValue* v = e.find("soft_decode_time")) i->soft_decode_time = v->toInt();
    if (const YmsJsonValue* v = e.find("hard_decode_time")) i->hard_decode_time = v->toInt();
    out = i;
  } else {
    // A class without its own form here: written generically under its action code.
    int code = actionCodeOf(item->name);
    // 0 counts as found, so PreviewItem gets its code here too. An unlisted name keeps the action
    // the item already had.
    if (code >= 0) item->action = code;
    // The generic item is changed in place: its times move from the signed begin_time and end_time
    // into the unsigned fields that addCommonJson writes.
    item->beginTime = static_cast<uint64_t>(item->begin_time);
    item->endTime = static_cast<uint64_t>(item->end_time);
    return item;
  }
  // Only these fields are carried over to the new object. The others, such as roomId or userId,
  // start at its defaults, and extra values not read above are not passed on.
  out->beginTime = static_cast<uint64_t>(item->begin_time);
  out->endTime = static_cast<uint64_t>(item->end_time);
  out->result = item->result;
  out->protocol = item->protocol;
  out->ssp = item->ssp;
  out->provider = item->provider;
  out->location = item->location;
  return out;
}

// Defines a constructor that does nothing but set the action number. A class whose constructor
// takes arguments, such as PingInfoItem, is written out below instead.
#define CTOR(Name, code) \
  Name::Name() { action = code; }

CTOR(SdkInitItem, 1)
CTOR(StartPushItem, 2)
CTOR(StopPushItem, 3)
CTOR(StartPullItem, 4)
CTOR(StopPullItem, 5)
CTOR(SdkReleaseItem, 6)
CTOR(QosPushReportItem, 7)
CTOR(QosPullReportItem, 8)
CTOR(AppDeviceInfoItem, 16)
CTOR(HttpReportItem, 20)
CTOR(PullDisconnectItem, 23)
CTOR(PullSwitchDefinitionItem, 24)
CTOR(PullVideoSizeChangedItem, 25)
CTOR(StartPlayItem, 31)
CTOR(StopPlayItem, 32)
CTOR(PlayFirstFrameItem, 33)
CTOR(PausePlayItem, 34)
CTOR(ResumePlayItem, 35)
CTOR(SeekItem, 36)
CTOR(SeekCompleteItem, 37)
CTOR(PlayBuffingItem, 38)
CTOR(SpeedChangeItem, 40)
CTOR(PlayCompleteItem, 41)
CTOR(QosPlayReportItem, 42)
CTOR(WinHwSupportItem, 50)
CTOR(DefinitonStaticsItem, 59)
CTOR(PreviewFpsItem, 61)
#undef CTOR

PreviewItem::PreviewItem() = default;

PushDisconnectItem::PushDisconnectItem(const std::string& m, const std::string& s, int64_t t)
    : mode(m), stream_name(s), time(t) {
  // The same number as in actionCodes, repeated because this constructor takes arguments and so
  // cannot come from the macro.
  action = 21;
}

PingInfoItem::PingInfoItem(int64_t start, const std::map<std::string, int32_t>& indexes,
                           const std::vector<std::string>& results)
    : start_time(start) {
  action = 22;
  // Each pair is joined into one string, so key "x" with value 2 is reported as "x:2". A std::map
  // iterates by key, so the order is that of the keys and not of insertion.
  for (const auto& kv : indexes) url_id.emplace_back(kv.first + ":" + std::to_string(kv.second));
  for (const auto& r : results) ping_infos.emplace_back(r);
}

// The six lists run in parallel: position n in each describes the same request. Every call must
// therefore append to all of them, and a new list needs its push here as well as a line in toJson.
void HttpReportItem::addRecord(std::string url, int error, int status, int duration, std::string errmsg,
                               int64_t time) {
  // Only the URL is escaped; the error message is stored as given.
  url_list.push_back(S(yms_core::URLEscape(url)));
  error_list.push_back(I(error));
  status_list.push_back(I(status));
  duration_list.push_back(I(duration));
  errmsg_list.push_back(S(errmsg));
  time_list.push_back(I64(time));
}

// Opens a toJson body, declares o and writes the shared fields, but leaves the function unclosed.
// Each use needs a matching END_JSON, which returns o and closes the brace; the lines between are
// ordinary statements inside that function.
#define BEGIN_JSON(Name)            \
  YmsJsonObject Name::toJson() {    \
    YmsJsonObject o;                \
    addCommonJson(o);
#define END_JSON \
  return o;      \
  }

BEGIN_JSON(SdkInitItem)
o["apiServer"] = S(apiServer);
o["hasSIM"] = B(hasSIM);
END_JSON

BEGIN_JSON(SdkReleaseItem)
o["apiServer"] = S(apiServer);
END_JSON

BEGIN_JSON(PreviewItem)
o["renderType"] = I(renderType);
END_JSON

BEGIN_JSON(PreviewFpsItem)
o["previewFps"] = arrayOf(previewFps);
END_JSON

BEGIN_JSON(StartPushItem)
o["streamName"] = S(streamName);
o["originTime"] = I(originTime);
o["pushTime"] = I(pushTime);
o["iceTime"] = I(iceTime);
o["tmode"] = S(tmode);
// Written as a JSON boolean, unlike the al and vl flags of the push quality report, which become 1
// or 0.
o["isIceConnected"] = B(isIceConnected);
o["iceConnectTimes"] = I(iceConnectTimes);
o["rtcHost"] = S(rtcHost);
o["rtcHostIn"] = S(rtcHostIn);
END_JSON

BEGIN_JSON(StopPushItem)
o["streamName"] = S(streamName);
o["stopPushTime"] = I(stopPushTime);
o["tmode"] = S(tmode);
o["rtcHost"] = S(rtcHost);
o["rtcHostIn"] = S(rtcHostIn);
END_JSON

BEGIN_JSON(StartPullItem)
o["streamName"] = S(streamName);
o["edgesTime"] = I(edgesTime);
o["pullTime"] = I(pullTime);
o["iceTime"] = I(iceTime);
o["tmode"] = S(tmode);
o["isIceConnected"] = B(isIceConnected);
o["iceConnectTimes"] = I(iceConnectTimes);
o["rtcHost"] = S(rtcHost);
o["rtcHostIn"] = S(rtcHostIn);
o["isHost"] = B(isHost);
o["code"] = I(code);
END_JSON

BEGIN_JSON(StopPullItem)
o["streamName"] = S(streamName);
o["stopPullTime"] = I(stopPullTime);
o["tmode"] = S(tmode);
o["rtcHost"] = S(rtcHost);
o["rtcHostIn"] = S(rtcHostIn);
END_JSON

BEGIN_JSON(QosPushReportItem)
o["streamName"] = S(streamName);
o["startTime"] = I64(startTime);
o["tmode"] = S(tmode);
o["aec"] = indexValues(aec);
// The push report puts its samples straight into the arrays q0 and q1, while the pull report makes
// both keys objects with named arrays inside. A reader has to tell the two apart by the action
// number.
YmsJsonArray a0, a1;
for (const auto& s : q0) {
  YmsJsonObject e;
  // The comma operator joins the assignments into one statement; they run from left to right.
  e["ab"] = I(s.ab), e["vb"] = I(s.vb), e["rb"] = I(s.rb), e["sb"] = I(s.sb), e["f"] = I(s.f);
  e["ef"] = I(s.ef), e["r"] = I(s.r), e["aj"] = I(s.aj), e["vj"] = I(s.vj);
  a0.append(YmsJsonValue(e));
}
for (const auto& s : q1) {
  YmsJsonObject e;
  // al and vl are turned into the numbers 1 and 0, so they do not appear as true and false.
  e["i"] = I(s.i), e["a"] = I(s.a), e["v"] = I(s.v), e["al"] = I(s.al ? 1 : 0), e["vl"] = I(s.vl ? 1 : 0);
  a1.append(YmsJsonValue(e));
}
o["q0"] = YmsJsonValue(a0);
o["q1"] = YmsJsonValue(a1);
END_JSON

BEGIN_JSON(QosPullReportItem)
o["streamName"] = S(streamName);
o["startTime"] = I64(startTime);
o["hwDecodeWin"] = B(hwDecodeWin);
o["hwDecode"] = B(hwDecode);
o["hwDecodeFailed"] = B(hwDecodeFailed);
o["useHevc"] = B(useHevc);
o["useHevcFailed"] = B(useHevcFailed);
o["definition"] = I(definition);
o["vLagTimes"] = I(vLagTimes);
o["aLagTimes"] = I(aLagTimes);
o["maxPSize"] = I(maxPSize);
o["tmode"] = S(tmode);
o["buffing"] = B(buffing);
o["isHost"] = B(isHost);
o["neteq"] = B(neteq);
o["audioBreak"] = indexValues(audioBreak);
// Each q0 sample is split over two arrays, so position n in audio and position n in video belong
// to the same sample.
YmsJsonArray audio, video, lost, brk;
for (const auto& s : q0) {
  YmsJsonObject a, v;
  a["b"] = I(s.audio.b), a["l"] = I(s.audio.l), a["j"] = I(s.audio.j), a["s"] = I(s.audio.s);
  v["b"] = I(s.video.b), v["rb"] = I(s.video.rb), v["mb"] = I(s.video.mb), v["f0"] = I(s.video.f0);
  v["f1"] = I(s.video.f1), v["f2"] = I(s.video.f2), v["j"] = I(s.video.j), v["nr"] = I(s.video.nr);
  // The one sample value here written as 64 bits; the others go out as int.
  v["no"] = I64(s.video.no), v["d0"] = I(s.video.d0), v["d1"] = I(s.video.d1), v["d2"] = I(s.video.d2);
  v["d3"] = I(s.video.d3), v["d4"] = I(s.video.d4);
  audio.append(YmsJsonValue(a));
  video.append(YmsJsonValue(v));
}
for (const auto& l : q1) {
  // Entries without loss are left out to keep the report short, which is why i is written:
  // position in the array no longer tells which entry it was. An entry with i = 5, a = 2 and v = 0
  // gives {"i":5,"a":2,"v":0}.
  if (l.a > 0 || l.v > 0) {
    YmsJsonObject e;
    e["i"] = I(l.i), e["a"] = I(l.a), e["v"] = I(l.v);
    lost.append(YmsJsonValue(e));
  }
  // Independent of the test above, so one entry can appear in lost, in break, in both or in
  // neither.
  if (!l.lists[0].empty() || !l.lists[1].empty() || !l.lists[2].empty()) {
    YmsJsonObject e;
    e["i"] = I(l.i);
    // Each list shrinks to its length and its sum. With lists[0] holding 120 and 80, n0 is 2 and
    // v0 is 200; a list that is empty beside a filled one is still written, with both values 0.
    for (int k = 0; k < 3; ++k) {
      int sum = 0;
      for (int x : l.lists[k]) sum += x;
      e["n" + std::to_string(k)] = U32(static_cast<uint32_t>(l.lists[k].size()));
      e["v" + std::to_string(k)] = I(sum);
    }
    brk.append(YmsJsonValue(e));
  }
}
// The suffix keeps these local objects from hiding the members q0 and q1 that the loops above
// read.
YmsJsonObject q0o, q1o;
q0o["audio"] = YmsJsonValue(audio);
q0o["video"] = YmsJsonValue(video);
q1o["lost"] = YmsJsonValue(lost);
q1o["break"] = YmsJsonValue(brk);
o["q0"] = YmsJsonValue(q0o);
o["q1"] = YmsJsonValue(q1o);
END_JSON

BEGIN_JSON(AppDeviceInfoItem)
o["startTime"] = I64(startTime);
// As in the pull report, q0 is an object here, with the samples in its app array.
YmsJsonArray a;
for (const auto& s : app) {
  YmsJsonObject e;
  e["c"] = I(s.c), e["m"] = I(s.m);
  a.append(YmsJsonValue(e));
}
YmsJsonObject q0o;
q0o["app"] = YmsJsonValue(a);
o["q0"] = YmsJsonValue(q0o);
END_JSON

BEGIN_JSON(HttpReportItem)
o["url_list"] = arrayOf(url_list);
o["error_list"] = arrayOf(error_list);
o["status_list"] = arrayOf(status_list);
o["duration_list"] = arrayOf(duration_list);
o["errmsg_list"] = arrayOf(errmsg_list);
o["time_list"] = arrayOf(time_list);
END_JSON

BEGIN_JSON(PushDisconnectItem)
o["mode"] = S(mode);
o["stream_name"] = S(stream_name);
o["time"] = I64(time);
END_JSON

BEGIN_JSON(PingInfoItem)
o["start_time"] = I64(start_time);
o["url_id"] = arrayOf(url_id);
o["ping_infos"] = arrayOf(ping_infos);
// Logs the whole document on every call of toJson, before it is returned.
RTC_LOG(LS_INFO) << "ping info json:" << o.toJson();
END_JSON

BEGIN_JSON(PullDisconnectItem)
o["streamName"] = S(streamName);
o["code"] = I(code);
o["msg"] = S(msg);
o["tag"] = S(tag);
END_JSON

BEGIN_JSON(PullSwitchDefinitionItem)
o["streamName"] = S(streamName);
o["definition"] = I(definition);
END_JSON

BEGIN_JSON(PullVideoSizeChangedItem)
o["streamName"] = S(streamName);
o["width"] = I(width);
o["height"] = I(height);
END_JSON

BEGIN_JSON(StartPlayItem)
o["streamName"] = S(streamName);
o["retryTimes"] = I(retryTimes);
o["startTime"] = I(startTime);
o["duration"] = I(duration);
o["height"] = I(height);
o["width"] = I(width);
o["channels"] = I(channels);
o["sampleRate"] = I(sampleRate);
o["sampleFormat"] = I(sampleFormat);
o["cdnUrl"] = S(cdnUrl);
o["cacheEnable"] = B(cacheEnable);
END_JSON

BEGIN_JSON(StopPlayItem)
o["streamName"] = S(streamName);
o["stopPullTime"] = I(stopPullTime);
// The same key as one of the shared fields, so this value replaces the one addCommonJson wrote.
// totalCost has been worked out by then and does not change.
o["endTime"] = I(endTime);
o["cdnUrl"] = S(cdnUrl);
END_JSON

BEGIN_JSON(PlayFirstFrameItem)
o["streamName"] = S(streamName);
o["currentPosition"] = I(currentPosition);
o["start_time"] = I64(start_time);
o["connect_time"] = I64(connect_time);
o["sUseTime"] = I64(sUseTime);
o["cUseTime"] = I64(cUseTime);
END_JSON

BEGIN_JSON(PausePlayItem)
o["currentPosition"] = I(currentPosition);
END_JSON

BEGIN_JSON(ResumePlayItem)
o["currentPosition"] = I(currentPosition);
END_JSON

BEGIN_JSON(SeekItem)
o["seekTime"] = I(seekTime);
END_JSON

BEGIN_JSON(SeekCompleteItem)
o["seekTime"] = I(seekTime);
END_JSON

BEGIN_JSON(PlayBuffingItem)
o["bufferStartTime"] = I(bufferStartTime);
o["bufferEndTime"] = I(bufferEndTime);
o["currentPosition"] = I(currentPosition);
END_JSON

BEGIN_JSON(SpeedChangeItem)
o["speed"] = I(speed);
o["currentPosition"] = I(currentPosition);
END_JSON

BEGIN_JSON(PlayCompleteItem)
o["duration"] = I(duration);
o["currentPosition"] = I(currentPosition);
END_JSON

BEGIN_JSON(QosPlayReportItem)
o["streamName"] = S(streamName);
o["playedTimes"] = arrayOf(playedTimes);
o["startTime"] = I64(startTime);
o["duration"] = I(duration);
o["downloadFailArray"] = arrayOf(downloadFailArray);
// The counts and totals are written as stored and not derived from the arrays beside them, so
// whoever fills the item has to keep them in step.
o["downloadFailCount"] = I(downloadFailCount);
o["downloadTotalTime"] = I(downloadTotalTime);
o["playedFailArray"] = arrayOf(playedFailArray);
o["playedFailCount"] = I(playedFailCount);
o["playedTotalTime"] = I(playedTotalTime);
o["progressDiff"] = arrayOf(progressDiff);
END_JSON

BEGIN_JSON(WinHwSupportItem)
o["hw_support"] = I(hw_support);
o["hw_decode_type"] = S(hw_decode_type);
// Both times are left out when neither was measured, and both are written as soon as one is
// positive: 12 and 0 still gives two keys. A reader can thus take the missing keys as no
// measurement.
if (soft_decode_time > 0 || hard_decode_time > 0) {
  o["soft_decode_time"] = I(soft_decode_time);
  o["hard_decode_time"] = I(hard_decode_time);
}
END_JSON

BEGIN_JSON(DefinitonStaticsItem)
o["badCount"] = I(badCount);
o["badTime"] = I(badTime);
// Taken as stored; nothing here works it out from badTime.
o["badTimePercent"] = I(badTimePercent);
o["streamName"] = S(streamName);
o["definition"] = I(definition);
END_JSON

}  // namespace yms
