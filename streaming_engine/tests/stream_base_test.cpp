// The foundation every stream kind stands on: the interfaces' default bodies,
// the records, the quality and buffering detectors, the give-up signal and the
// one test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine_test_clock.h"
#include "stream_doubles.h"
#include "http/yms_http.h"
#include "imedia_stream.h"
#include "iyms_thread.h"
#include "live/pull_quality_detector.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_parts.h"
#include "ytesting/fake_elements.h"

namespace yms {
namespace {

// Kinds that give only the operations without a default.
struct BarePull : InputStreamSlots<IPullMediaStream> {
  // This body exists only so that the type can be instantiated. An interface operation that has no
  // default and no override here leaves the struct abstract, and the tests below stop compiling.
  bool build(const std::string&, const std::string&, const PlayStreamBuildOptions&, const IYmsEngineConfig&,
             const SspContext&) override {
    return true;
  }
  yms_core::AudioProducer* getAudioProducer() override { return nullptr; }
  bool onNeedInputStreamQosData(InputStreamQosStat&) override { return true; }
};

// The push counterpart of BarePull. Its overrides do nothing and return fixed answers, so whatever
// the slot table sees from another slot comes from the interfaces' own default bodies.
struct BarePush : OutputStreamSlots<IPushMediaStream> {
  bool build(const std::string&, const std::string&, const PushStreamConfig&, const IYmsEngineConfig&,
             const SspContext&) override {
    return true;
  }
  yms_core::VideoConsumer* getVideoConsumer() override { return nullptr; }
  yms_core::AudioConsumer* getAudioConsumer() override { return nullptr; }
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame>) override { return false; }
  bool produceQosData(OutputStreamQosStat&) override { return true; }
};

// A value whose copies the callee must let go of: after the call only ours is left.
template <typename T>
bool dropped(const std::shared_ptr<T>& kept) {
  // The caller's own pointer accounts for the 1. A slot that stored its argument, or a callback
  // capturing it, would leave the count at 2 or more.
  return kept.use_count() == 1;
}

// Calls the defaulted slots one row at a time on a shared pull and push object. The rows run in
// table order and share the locals below, so a row that changed one of them could affect a later
// row.
TEST(StreamBases, EverySlotWithADefaultAnswersItsDefault) {
  BarePull pull;
  BarePush push;
  auto token = std::make_shared<int>(0);
  auto detail = std::make_shared<yms_core::MediaFrameDetail>();
  auto resource = std::make_shared<yms_core::MediaResource>();
  yms_core::VideoConsumer* noVideo = nullptr;
  yms_core::AudioConsumer* noAudio = nullptr;
  InputStreamQosStat inStat;
  // The 77 here, and the 66, 55 and "kept" below, are marks set before the calls. A default body
  // that cleared or filled the record would overwrite them, which a zero value might not reveal.
  inStat.rtt = 77;
  OutputStreamQosStat outStat;
  outStat.rtt = 66;
  PlayerQosStat playerStat;
  playerStat.vdec_fps = 55;
  StreamReportInfo report;
  report.protocol = "kept";

  struct Row {
    const char* slot;
    std::function<void()> check;
  };
  // The checks capture the locals by reference, so the table must not outlive this function. A new
  // slot with a default needs only a new row.
  const Row rows[] = {
      // IMediaStream and IPullMediaStream.
      {"pull release", [&] { pull.release(); }},
      {"pull mediaStreamType", [&] { EXPECT_EQ(pull.mediaStreamType(), 1); }},
      {"pull fillStreamReportInfo", [&] {
         pull.fillStreamReportInfo(report);
         EXPECT_EQ(report.protocol, "kept");
       }},
      {"pull getRenderTimeStamp", [&] { EXPECT_EQ(pull.getRenderTimeStamp(), 0); }},
      // IYmsEngineInputStream.
      {"in 2 getStreamKey", [&] { EXPECT_EQ(pull.getStreamKey(), ""); }},
      {"in 14 getInputStreamQosStat", [&] {
         pull.getInputStreamQosStat(inStat);
         EXPECT_EQ(inStat.rtt, 77);
       }},
      {"in 15 getPlayerQosStat", [&] {
         pull.getPlayerQosStat(playerStat);
         EXPECT_EQ(playerStat.vdec_fps, 55);
       }},
      {"in 16 getAudioLevel", [&] { EXPECT_EQ(pull.getAudioLevel(), 0); }},
      {"in 17 pause", [&] { pull.pause(); }},
      {"in 18 resume", [&] { pull.resume(); }},
      {"in 19 seekTo", [&] { pull.seekTo(5000); }},
      {"in 20 setSpeed", [&] { pull.setSpeed(2.0f); }},
      {"in 21 isPlaying", [&] { EXPECT_FALSE(pull.isPlaying()); }},
      {"in 22 getCurrentPosition", [&] { EXPECT_EQ(pull.getCurrentPosition(), 0); }},
      {"in 23 getDuration", [&] { EXPECT_EQ(pull.getDuration(), 0); }},
      {"in 24 getAudioEncoderType", [&] { EXPECT_EQ(pull.getAudioEncoderType(), ""); }},
      {"in 25-28 record consumers", [&] {
         pull.addRecordAudioConsumer(noAudio);
         pull.addRecordVideoConsumer(noVideo);
         pull.removeRecordAudioConsumer(noAudio);
         pull.removeRecordVideoConsumer(noVideo);
       }},
      {"in 29 addRecordEvent", [&] {
         // The temporary callback, with its copy of token, is destroyed at the end of this
         // statement. By the next line the count is back to 1 unless the slot kept the callback.
         pull.addRecordEvent([token] {});
         EXPECT_TRUE(dropped(token));
       }},
      {"in 31 getCurrentTimeStamp", [&] { EXPECT_EQ(pull.getCurrentTimeStamp(), 0); }},
      {"in 32 getCurrentTimeStampAsync", [&] {
         bool called = false;
         // The default neither answers nor stores the request, so a caller that waits for this
         // callback would wait forever on such a kind. Both halves are checked: called stays false
         // and token is released.
         pull.getCurrentTimeStampAsync([token, &called](int64_t) { called = true; });
         EXPECT_FALSE(called);
         EXPECT_TRUE(dropped(token));
       }},
      {"in 33 onFrameDetail", [&] {
         pull.onFrameDetail(detail);
         EXPECT_TRUE(dropped(detail));
       }},
      {"in 34 setMonitoringSwitch", [&] { pull.setMonitoringSwitch(true, 5); }},
      {"in 35 setStreamDefinition", [&] { pull.setStreamDefinition(2); }},
      {"in 36 setCDNUrl", [&] { pull.setCDNUrl("rtmp://x"); }},
      {"in 37 setMediaResource", [&] {
         pull.setMediaResource(resource);
         EXPECT_TRUE(dropped(resource));
       }},
      {"in 38 reservedObject", [&] { EXPECT_EQ(pull.reservedObject(), nullptr); }},
      {"in 39 reservedFlag1", [&] { EXPECT_FALSE(pull.reservedFlag1()); }},
      {"in 40 reservedFlag2", [&] { EXPECT_FALSE(pull.reservedFlag2()); }},
      {"in 41 updateOptions", [&] { pull.updateOptions(PlayStreamOptions()); }},
      {"in 42 switchDefinition", [&] { pull.switchDefinition(0); }},
      {"in 43 switchAudioRid", [&] { pull.switchAudioRid("t"); }},
      // IMediaStream and IPushMediaStream.
      {"push release", [&] { push.release(); }},
      {"push mediaStreamType", [&] { EXPECT_EQ(push.mediaStreamType(), 0); }},
      {"push getStreamReportInfo", [&] {
         push.getStreamReportInfo(report);
         EXPECT_EQ(report.protocol, "kept");
       }},
      // IYmsEngineOutputStream.
      {"out 12 HighQuality", [&] { push.HighQuality(true); }},
      {"out 13 getAudioLevel", [&] { EXPECT_EQ(push.getAudioLevel(), 0); }},
      {"out 15 getStreamKey", [&] { EXPECT_EQ(push.getStreamKey(), ""); }},
      {"out 16 getAudioEncoderType", [&] { EXPECT_EQ(push.getAudioEncoderType(), ""); }},
      {"out 17 getOutputStreamQosStat", [&] {
         push.getOutputStreamQosStat(outStat);
         EXPECT_EQ(outStat.rtt, 66);
       }},
      {"out 18-21 record consumers", [&] {
         push.addRecordAudioConsumer(noAudio);
         push.addRecordVideoConsumer(noVideo);
         push.removeRecordAudioConsumer(noAudio);
         push.removeRecordVideoConsumer(noVideo);
       }},
      {"out 22 addRecordEvent", [&] {
         push.addRecordEvent([token] {});
         EXPECT_TRUE(dropped(token));
       }},
      {"out 27 switchDefinition", [&] { push.switchDefinition(2); }},
  };
  for (const Row& r : rows) {
    // Puts the slot's name into any failure message. The expectations sit inside lambdas, where
    // the source line alone would not say which row was running.
    SCOPED_TRACE(r.slot);
    r.check();
  }
}

// ---- records ---------------------------------------------------------------------

TEST(StreamRecords, DefaultsAndCopyRules) {
  PlayStreamOptions play;
  EXPECT_TRUE(play.has_video && play.has_audio);
  EXPECT_EQ(play.protocol, "default");
  EXPECT_EQ(play.definition, 1);
  EXPECT_TRUE(play.use_start_timeout);
  EXPECT_EQ(play.start_timeout, 120000);
  EXPECT_EQ(play.audio_rid, "");

  // The input stream's own copy keeps the rid it chose; the full copy takes it.
  PlayStreamOptions chosen;
  chosen.audio_rid = "h";
  PlayStreamOptions incoming;
  incoming.audio_rid = "t";
  incoming.cdn_url = "rtmp://cdn";
  incoming.definition = 2;
  incoming.has_video = false;
  // The destination comes first. The "h" that chosen set beforehand survives while the other
  // fields take the incoming values, so code that wants the rid as well must use plain copying, as
  // full does below.
  copyPlayOptions(chosen, incoming);
  EXPECT_EQ(chosen.audio_rid, "h");
  EXPECT_EQ(chosen.cdn_url, "rtmp://cdn");
  EXPECT_EQ(chosen.definition, 2);
  EXPECT_FALSE(chosen.has_video);
  // Copying a record onto itself must leave its fields intact; the URL is checked because a copy
  // that cleared the target first would lose it.
  copyPlayOptions(chosen, chosen);
  EXPECT_EQ(chosen.cdn_url, "rtmp://cdn");
  PlayStreamOptions full = incoming;
  EXPECT_EQ(full.audio_rid, "t");
  // Building from play options is a full copy, so it takes the "t" that copyPlayOptions leaves
  // out. The receiver is not part of those options and starts as null.
  PlayStreamBuildOptions build(incoming);
  EXPECT_EQ(build.audio_rid, "t");
  EXPECT_EQ(build.media_info_receiver, nullptr);

  PushStreamConfig push;
  EXPECT_TRUE(push.has_video && push.has_audio);
  EXPECT_EQ(push.protocol, "default");
  EXPECT_EQ(push.video_width, 640);
  EXPECT_EQ(push.video_height, 480);
  EXPECT_EQ(push.fps, 20);
  EXPECT_EQ(push.video_encoder, "h264");
  EXPECT_EQ(push.start_timeout, 120000);
  EXPECT_EQ(push.definition, 1);
  EXPECT_FALSE(push.hwEncoder);
  EXPECT_EQ(push.audioChannel, 1);
  EXPECT_EQ(push.audioSampleRate, 48000);
  EXPECT_EQ(push.audioBitrate, 48);
  PushStreamOptions caller;
  caller.protocol = "rtmp";
  caller.definition_set = {0, 2};
  // The conversion carries over the caller's fields, and audioChannel is then set on the config
  // itself. Copying the config must keep both kinds of field.
  PushStreamConfig fromCaller(caller);
  fromCaller.audioChannel = 2;
  PushStreamConfig copied = fromCaller;
  EXPECT_EQ(copied.protocol, "rtmp");
  EXPECT_EQ(copied.definition_set, (std::set<int32_t>{0, 2}));
  EXPECT_EQ(copied.audioChannel, 2);

  OutputStreamEventInfo out;
  EXPECT_EQ(out.owner, nullptr);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.message, "");
  InputStreamEventInfo in;
  EXPECT_EQ(in.stream, nullptr);
  EXPECT_EQ(in.kind, 0);
  EXPECT_EQ(in.definition, 0);
  EXPECT_EQ(in.code, 0);
  in.stream_name = "s";
  in.kind = 4;
  in.definition = 2;
  in.code = -9994;
  // The fields were given values that differ from their defaults, so a field the copy missed would
  // show up as 0 or an empty string.
  InputStreamEventInfo inCopy = in;
  EXPECT_EQ(inCopy.stream_name, "s");
  EXPECT_EQ(inCopy.kind, 4);
  EXPECT_EQ(inCopy.definition, 2);
  EXPECT_EQ(inCopy.code, -9994);

  // A kind that fills two fields leaves the rest of the report empty.
  StreamReportInfo report;
  report.streamName = "alias";
  report.protocol = "rtmp";
  EXPECT_EQ(report.ssp, "");
  EXPECT_EQ(report.originTime, 0);
  EXPECT_EQ(report.pushTime, 0);
  EXPECT_EQ(report.stopTime, 0);
  EXPECT_FALSE(report.isIceConnected);

  InputStreamQosStat q;
  EXPECT_EQ(q.definition, 1);
  EXPECT_FALSE(q.buffing);
  EXPECT_EQ(q.media_recv, 0);

  SspContext ssp;
  EXPECT_EQ(ssp.trtc_option.minBuffer, 1200);
  EXPECT_EQ(ssp.trtc_option.maxBuffer, 200);
  ssp.yrtc_node_info.resize(3);
  ssp.rtmp_node_info.resize(2);
  // The reference turns the next line into a self-assignment. The node lists must come through it
  // with their 3 and 2 entries.
  SspContext& alias = ssp;
  ssp = alias;
  EXPECT_EQ(ssp.yrtc_node_info.size(), 3u);
  EXPECT_EQ(ssp.rtmp_node_info.size(), 2u);
  EXPECT_EQ(RtmpNodeInfo().extra_value, 999999) << "the RTMP kind's reconnect limit";
}

// Core counters are matched to stat fields by name. Numbers are added to what the field already
// holds, so several elements can contribute to one sample.
TEST(StreamRecords, CoreFiguresLandInTheirFields) {
  yms_core::MediaQosStat core;
  core.add("vrec_fps", 12);
  core.add("vrec_fps", 3);
  core.set("media_recv", 4096);
  core.set("hwDecode", 1);
  core.texts["vren_big_interval"] = "120,300";
  // A name with no matching field must be passed over without disturbing the known ones.
  core.set("unknown_counter", 5);
  InputStreamQosStat s;
  s.vrec_fps = 1;
  addCoreQos(core, s);
  // The two add calls make 15 in the core record, and the 1 already in the sample brings it to 16.
  // An overwriting copy would give 15.
  EXPECT_EQ(s.vrec_fps, 16);
  EXPECT_EQ(s.media_recv, 4096);
  EXPECT_TRUE(s.hwDecode);
  EXPECT_EQ(s.vren_big_interval, "120,300");
  yms_core::MediaQosStat push;
  push.set("venc_fps", 20);
  push.set("video_nack_num", 2);
  OutputStreamQosStat o;
  // The output sample has its own overload, which picks out the push-side names.
  addCoreQos(push, o);
  EXPECT_EQ(o.venc_fps, 20);
  EXPECT_EQ(o.video_nack_num, 2);
}

// Fakes registered under the element names stand in for the real source and renderer, so creating
// an element by name returns one with preset counters. They have to be registered before the
// create calls.
TEST(StreamRecords, ElementsAddTheirFiguresToTheSample) {
  ytesting::FakeElementCatalogue cat;
  cat.add(yms_core::MEDIA_OBJ_SRC, "RtmpMediaSrc", [](ytesting::FakeMediaObj& f) {
    f.setQosCounter("vrec_fps", 24);
    f.setQosCounter("media_recv", 60000);
  });
  cat.add(yms_core::MEDIA_OBJ_SINK, "D3D9RenderWinMediaSink",
          [](ytesting::FakeMediaObj& f) { f.setQosCounter("vren_fps", 23); });
  auto src = yms_core::createMediaSrc("RtmpMediaSrc");
  auto render = yms_core::createMediaSink("D3D9RenderWinMediaSink");
  InputStreamQosStat s;
  // The null entry models an element that a stream has not created; it is skipped and the elements
  // on both sides of it still contribute.
  gatherCoreQos({src, nullptr, render}, s);
  EXPECT_EQ(s.vrec_fps, 24);
  EXPECT_EQ(s.vren_fps, 23);
  EXPECT_EQ(s.media_recv, 60000);
  EXPECT_EQ(cat.last("RtmpMediaSrc")->count("fillQosStat"), 1);
}

// The set works on plain pointers to consumers on the stack and does not own them, so a consumer
// has to be removed before it is destroyed. The return values tell whether the set really changed.
TEST(StreamRecords, ConsumerSetsHoldEachConsumerOnce) {
  struct V : yms_core::VideoConsumer {
    int frames = 0;
    void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>&) override { ++frames; }
  } a, b;
  ConsumerSet<yms_core::VideoConsumer> set;
  EXPECT_TRUE(set.add(&a));
  EXPECT_FALSE(set.add(&a)) << "added twice, held once";
  EXPECT_FALSE(set.add(nullptr));
  EXPECT_FALSE(set.remove(&b)) << "not held: nothing changes";
  EXPECT_TRUE(set.add(&b));
  auto frame = std::make_shared<yms_core::MediaFrame>();
  set.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  // A count of 2 here would mean that the refused second add had been stored after all.
  EXPECT_EQ(a.frames, 1);
  EXPECT_EQ(b.frames, 1);
  EXPECT_TRUE(set.remove(&a));
  set.forEach([&](yms_core::VideoConsumer* c) { c->onVideoFrame(frame); });
  EXPECT_EQ(a.frames, 1);
  EXPECT_EQ(b.frames, 2);
  EXPECT_EQ(set.size(), 1u);
}

// ---- detectors --------------------------------------------------------------------

struct DetectorEvents : YmsEngineInputStreamEvent {
  std::vector<std::string> log;
  int tick = 0;
  // Prefixes the event with the current tick, so "6:switch" means the hint came on the sixth tick.
  // Comparing whole logs therefore checks timing as well as content.
  void add(const std::string& s) { log.push_back(std::to_string(tick) + ":" + s); }
  void onInputStreamFailed(InputStreamEventInfo, int, const std::string&) override {}
  void onInputStreamConnected(InputStreamEventInfo) override {}
  void onInputStreamDisconnect(InputStreamEventInfo) override {}
  void onInputStreamReconnected(InputStreamEventInfo) override {}
  void onInputStreamConnFailed(InputStreamEventInfo) override {}
  void onInputStreamFirstFrame(InputStreamEventInfo) override {}
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override {}
  void onInputStreamVideoSizeChanged(InputStreamEventInfo, int, int) override {}
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo) override {}
  // The "key" expected here is the second name given to setNames in the rig, so the hint must
  // identify the stream by its alias.
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo i) override {
    EXPECT_EQ(i.kind, 2);
    EXPECT_EQ(i.stream_name_alias, "key");
    add("switch");
  }
  // The rate is kept apart from the log. Only the last values are stored, which leaves the log
  // with the switch, buffering and report entries that the tests compare exactly.
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int amount, bool show) override {
    last_rate = amount;
    last_show = show;
  }
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo) override {}
  void onInputStreamCompleted(InputStreamEventInfo) override {}
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onInputStreamBuffering(InputStreamEventInfo i, bool end) override {
    // The detector announces only the start of buffering here, so the end flag must be false.
    EXPECT_FALSE(end);
    EXPECT_EQ(i.kind, 2);
    add("buffering");
  }
  void onInputStreamSeekComplete(InputStreamEventInfo) override {}
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t) override {}
  int last_rate = -1;
  bool last_show = false;
};

// Ties a detector to a recording event sink. The detector holds a pointer to events and a callback
// capturing this, so a rig must stay where it was built. Members are destroyed in reverse order,
// which lets det go before events.
struct DetectorRig {
  explicit DetectorRig(PullQualityDetector::Thresholds t = PullQualityDetector::Thresholds()) : det("Test", t) {
    PullQualityDetector::Owner o;
    o.events = &events;
    o.reportWindow = [this](int32_t a, int32_t b, int32_t c) {
      events.add("report " + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c));
    };
    det.setOwner(o);
    det.setNames("name", "key");
  }
  // One quality tick per frame rate given.
  void quality(const std::vector<int>& fps, int bytes = 50000) {
    for (int f : fps) {
      // The tick moves before the detector is called, so the first sample is logged as tick 1 and
      // a 60-tick window closes on tick 60.
      ++events.tick;
      InputStreamQosStat s;
      s.vrec_fps = f;
      s.media_recv = bytes;
      det.onNotifyNeedSwitchDefinition(s, s.vrec_fps);
    }
  }
  DetectorEvents events;
  PullQualityDetector det;
};

std::vector<int> repeat(int value, int n) { return std::vector<int>(static_cast<size_t>(n), value); }
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds one frame rate per tick and compares the complete event log. A report reads
// runs/seconds/percent: 12 bad ticks with checkTime 3 give 12 / 3 = 4 runs, 12 seconds, and 12 *
// 100 / 60 = 20 percent.
TEST(PullDetectors, QualityWindowsWithBothThresholdSources) {
  using T = PullQualityDetector::Thresholds;
  struct Case {
    const char* what;
    T thresholds;
    std::vector<int> fps;
    std::vector<std::string> want;
  };
  const T fixed;  // the RTC kinds' 3/10/6/1/20
  const T configured = PullQualityDetector::thresholdsFromConfig(
      R"({"checkTime":4,"fps":15,"blockedTime":8,"netSpeedTime":2,"netSpeed":30})");
  // At 9 fps the first window ends on a bad tick, and 6 seconds are carried on: the second report
  // has 60 + 6 = 66 seconds, 66 / 3 = 22 runs and 110 percent, so values above 100 are possible.
  // Only whole runs count: 59 bad ticks give 19 runs, hence 57 seconds and 95 percent. The fps
  // limit is strict, so 10 against a limit of 10 is good, as is 15 against 15 in the configured
  // case.
  const Case cases[] = {
      {"9 fps on every tick", fixed, repeat(9, 121),
       {"6:switch", "60:report 20/60/100", "61:switch", "120:report 22/66/110", "121:switch"}},
      {"12 bad seconds", fixed, join(repeat(5, 12), repeat(30, 48)), {"6:switch", "60:report 4/12/20"}},
      {"10 fps never counts", fixed, repeat(10, 60), {"60:report 0/0/0"}},
      {"broken runs never count", fixed, join(join(repeat(1, 2), {20}), join(repeat(1, 2), repeat(20, 55))),
       {"60:report 0/0/0"}},
      {"a window ending on a good tick drops the carry", fixed, join(repeat(1, 59), repeat(30, 2)),
       {"6:switch", "60:report 19/57/95"}},
      {"configured thresholds", configured, join(repeat(14, 12), repeat(15, 48)),
       {"8:switch", "60:report 3/12/20"}},
  };
  for (const Case& c : cases) {
    // A new rig for each case starts the counters at zero; a shared one would bring the previous
    // case's carry along.
    DetectorRig rig(c.thresholds);
    rig.quality(c.fps);
    EXPECT_EQ(rig.events.log, c.want) << c.what;
  }
}

TEST(PullDetectors, ConfigurationTextsAndAZeroCheckTime) {
  using T = PullQualityDetector::Thresholds;
  // Texts that are empty, unparsable, an empty object or not an object leave the built-in
  // thresholds in place.
  for (const char* keep : {"", "not json", "{}", "[1,2]"}) {
    T t = PullQualityDetector::thresholdsFromConfig(keep);
    EXPECT_EQ(t.checkTime, 3) << keep;
    EXPECT_EQ(t.netSpeed, 20) << keep;
  }
  // Once the object has a key, it replaces the whole set instead of being merged with the
  // defaults: checkTime becomes 0, not 3. A configuration therefore has to name all the thresholds
  // it relies on.
  T partial = PullQualityDetector::thresholdsFromConfig(R"({"fps":12})");
  EXPECT_EQ(partial.fps, 12);
  EXPECT_EQ(partial.checkTime, 0) << "a missing key reads 0";
  EXPECT_EQ(partial.blockedTime, 0);

  // "checkTime" 0 or absent: the window is still reported, as runs of one second.
  for (const char* text : {R"({"checkTime":0,"fps":10,"blockedTime":6,"netSpeedTime":1,"netSpeed":20})",
                           R"({"fps":10,"blockedTime":6,"netSpeedTime":1,"netSpeed":20})"}) {
    DetectorRig rig(PullQualityDetector::thresholdsFromConfig(text));
    rig.quality(repeat(5, 60));
    // This has to be an ASSERT, because calling back() on an empty log is undefined. Only the last
    // entry is compared, so switch hints on earlier ticks do not matter.
    ASSERT_FALSE(rig.events.log.empty()) << text;
    EXPECT_EQ(rig.events.log.back(), "60:report 0/0/0") << text;
  }
}

// The steps share one rig and depend on their order, since the count of bad ticks builds up from
// one call to the next.
TEST(PullDetectors, ReceivedRateAndWeakNetworkHint) {
  DetectorRig rig;
  rig.quality({30}, 0);
  // With no bytes received and the picture not blocked, the reported rate is 25 rather than 0, and
  // the weak-network hint stays off.
  EXPECT_EQ(rig.events.last_rate, 25);
  EXPECT_FALSE(rig.events.last_show);
  rig.quality({30}, 1023);
  EXPECT_EQ(rig.events.last_rate, 25) << "1023 bytes are 0 KB/s";
  rig.quality({30}, 5 * 1024);
  EXPECT_EQ(rig.events.last_rate, 5);
  EXPECT_FALSE(rig.events.last_show) << "slow but not blocked";
  // Six ticks at 1 fps bring the bad count to 6, the default blockedTime. Together with 5 KB/s,
  // below the netSpeed of 20, that turns the hint on.
  rig.quality(repeat(1, 6), 5 * 1024);
  EXPECT_EQ(rig.det.networkBadCount(), 6);
  EXPECT_TRUE(rig.events.last_show);
  EXPECT_EQ(rig.events.last_rate, 5);
  // While blocked, a rate of 0 is reported as 15 instead of the 25 used before.
  rig.quality({1}, 0);
  EXPECT_EQ(rig.events.last_rate, 15);
  EXPECT_TRUE(rig.events.last_show);
  // The frame rate is still bad, but 64 KB/s is above the limit of 20, so the hint goes off. Low
  // speed and blocking are both needed.
  rig.quality({1}, 64 * 1024);
  EXPECT_EQ(rig.events.last_rate, 64);
  EXPECT_FALSE(rig.events.last_show);
}

TEST(PullDetectors, BufferingBeforeAndAfterTheFirstFrame) {
  DetectorRig rig;
  // Each call is one tick with a fresh sample, so the returned flag shows whether this very tick
  // was marked as buffering.
  auto tick = [&](int fps, bool first, uint32_t check, uint32_t timeout) {
    ++rig.events.tick;
    InputStreamQosStat s;
    s.vrec_fps = fps;
    rig.det.onBuffering(s, first, check, timeout);
    return s.buffing;
  };
  // No frame yet: every pullTimeout ticks.
  int marked = 0;
  // With a timeout of 30, 90 ticks without a frame are marked on ticks 30, 60 and 90 only; the
  // ticks between them stay unmarked.
  for (int i = 0; i < 90; ++i) marked += tick(0, false, 30, 30) ? 1 : 0;
  EXPECT_EQ(rig.events.log, (std::vector<std::string>{"30:buffering", "60:buffering", "90:buffering"}));
  EXPECT_EQ(marked, 3);
  // First frame between ticks 10 and 11 of a window: ticks before it add nothing.
  rig.events.log.clear();
  rig.events.tick = 0;
  for (int i = 0; i < 10; ++i) tick(0, false, 30, 30);
  // The 10 earlier ticks still count towards the window's length, so the sum is divided by 30 and
  // not by 20. Dividing by 20 would give 14 and no buffering.
  for (int i = 0; i < 20; ++i) tick(14, true, 30, 30);  // average 280 / 30 = 9
  EXPECT_EQ(rig.events.log, std::vector<std::string>{"30:buffering"});
  // An average of exactly 10 is not buffering.
  for (int i = 0; i < 30; ++i) tick(10, true, 30, 30);
  // 300 / 30 is exactly 10, and the limit is strict, so the log keeps its single entry from the
  // window before.
  EXPECT_EQ(rig.events.log.size(), 1u);
  // netCheckInterval 0: evaluated on every tick.
  EXPECT_TRUE(tick(9, true, 0, 30));
  EXPECT_FALSE(tick(10, true, 0, 30));
  // Without an owner the counters run but nothing is marked or sent.
  PullQualityDetector lone("Lone");
  InputStreamQosStat s;
  // Thirty ticks reach the timeout that marked the sample in the rig above, so this would fail if
  // the mark did not depend on an owner.
  for (int i = 0; i < 30; ++i) lone.onBuffering(s, false, 30, 30);
  EXPECT_FALSE(s.buffing);
}

// Waits until every task posted to the work thread so far has run (a
// synchronous invoke may overtake posted tasks, a posted one may not).
void drainWork() {
  yms_core::YmsThreadConsumer self;
  std::promise<void> done;
  yms_core::WorkThreadAsyncInvoke([&done] { done.set_value(); }, &self);
  // The time limit turns a stuck work thread into a test failure instead of an endless wait.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  self.detachFromHub();
}

// ---- the give-up signal ------------------------------------------------------------

struct Receiver : StartFailedReceiver {
  // Not owned, and it must be set before the receiver is connected, because the slot writes
  // through it without a check.
  std::vector<std::string>* log = nullptr;
  std::string name;
  StartFailedSignal* selfDisconnect = nullptr;
  // Atomic because the slot may run on the work thread while the test reads the flag from its own.
  std::atomic<bool> onWork{false};
  void onStartFailed(IMediaStream* s) {
    log->push_back(name + (s ? ":stream" : ":null"));
    yms_core::YmsThread* hub = yms_core::GetYmsThread();
    // The hub is tested first because the slot is also used in a test that does not start the
    // threads.
    onWork = hub && hub->isCurrent(hub->work);
    // Disconnects from inside the running emission, so the signal has to cope with its slot list
    // changing while it walks it.
    if (selfDisconnect) selfDisconnect->disconnect(this);
  }
};

// With a null third argument the slots have run by the time raiseStartFailed returns, which is why
// the log is read here without waiting.
TEST(StartFailedSignalTest, SlotsDisconnectionAndDestroyedReceivers) {
  std::vector<std::string> log;
  BarePush push;
  raiseStartFailed(push.SignalStartFailed, &push, nullptr);  // no slot: nothing happens
  Receiver a, b;
  a.log = b.log = &log;
  a.name = "a";
  b.name = "b";
  // Receiver a leaves during the first emission. b must still be reached in that same round, and
  // the second round reaches b alone, giving a, b, b.
  a.selfDisconnect = &push.SignalStartFailed;
  push.SignalStartFailed.connect(&a, &Receiver::onStartFailed);
  push.SignalStartFailed.connect(&b, &Receiver::onStartFailed);
  raiseStartFailed(push.SignalStartFailed, &push, nullptr);
  raiseStartFailed(push.SignalStartFailed, &push, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:stream", "b:stream", "b:stream"}));
  {
    // The receiver dies at the end of this block while still connected, and the signal outlives
    // it. Its destruction has to remove the connection, or the next emission would call into a
    // dead object.
    Receiver gone;
    gone.log = &log;
    gone.name = "gone";
    push.SignalStartFailed.connect(&gone, &Receiver::onStartFailed);
  }
  log.clear();
  raiseStartFailed(push.SignalStartFailed, &push, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"b:stream"}) << "a destroyed receiver stays disconnected";
  // A destroyed stream leaves its receivers with nothing connected.
  Receiver late;
  late.log = &log;
  {
    // Here the signals die first: push2 at the reset and pull at the end of the block, both while
    // late is still alive and connected.
    BarePull pull;
    pull.SignalStartFailed.connect(&late, &Receiver::onStartFailed);
    auto push2 = std::make_unique<BarePush>();
    push2->SignalStartFailed.connect(&late, &Receiver::onStartFailed);
    push2.reset();
  }
  // `late` going out of scope must not touch the destroyed signals (the sanitizers watch).
}

// The inner block makes the streams, receivers and consumers go away before YmsThreadRelease takes
// down the threads they use.
TEST(StartFailedSignalTest, EmissionsOffTheWorkThreadAreDeliveredOnIt) {
  yms_core::YmsThreadInit();
  {
    std::vector<std::string> log;
    Receiver r;
    r.log = &log;
    r.name = "r";
    // Being a thread consumer as well lets the stream serve as the owner of its own posted
    // emission, so destroying the stream also cancels what is still queued.
    struct Kind : BarePull, yms_core::YmsThreadConsumer {};
    auto kind = std::make_unique<Kind>();
    kind->SignalStartFailed.connect(&r, &Receiver::onStartFailed);
    raiseStartFailed(kind->SignalStartFailed, kind.get(), kind.get());
    // The emission is only posted, so the log may be read only after the work thread has caught
    // up.
    drainWork();
    EXPECT_EQ(log, std::vector<std::string>{"r:stream"});
    EXPECT_TRUE(r.onWork.load());

    // A kind destroyed before its emission ran raises nothing.
    std::promise<void> hold;
    // A shared_future can be copied into the posted lambda, which a plain future cannot.
    std::shared_future<void> held = hold.get_future().share();
    yms_core::YmsThreadConsumer holder;
    // Keeps the work thread busy so that the emission posted next stays in the queue. The task
    // belongs to holder and not to kind, so destroying kind does not affect it.
    yms_core::WorkThreadAsyncInvoke([held] { held.wait(); }, &holder);
    raiseStartFailed(kind->SignalStartFailed, kind.get(), kind.get());
    // The order matters: the stream is destroyed while its emission is still queued, and only then
    // is the work thread let go. The log must stay at the one entry from before.
    kind.reset();
    hold.set_value();
    drainWork();
    EXPECT_EQ(log.size(), 1u);
    holder.detachFromHub();
  }
  yms_core::YmsThreadRelease();
}

// ---- the test clock ------------------------------------------------------------------

TEST(EngineTestClockTest, OneMoveMovesEveryClockTheStreamsRead) {
  // Delayed posts need the running threads. The clock and the consumer live in the inner block, so
  // they are gone before the release.
  yms_core::YmsThreadInit();
  {
    EngineTestClock clock;
    yms_core::YmsThreadConsumer consumer;
    std::atomic<int> ran{0};
    // The three clocks are read before any move, so the differences at the end cover exactly the 4
    // + 1 + 119994 + 1 = 120000 ms advanced.
    const int64_t wall = yms_core::getTimestampMs();
    const uint32_t mono = rtc::Time32();
    const int64_t service = serviceTimeMillis();
    // The long delay is posted before the short one, so the checks also show that posts run by due
    // time and not in posting order.
    yms_core::WorkThreadAsyncInvokeDelay([&] { ++ran; }, &consumer, 120000);
    yms_core::WorkThreadAsyncInvokeDelay([&] { ++ran; }, &consumer, 5);
    clock.advanceMs(4);
    // Moving the clock only makes a post due; it still has to run on the work thread, so each
    // count is read after a drain.
    drainWork();
    EXPECT_EQ(ran.load(), 0);
    clock.advanceMs(1);
    drainWork();
    EXPECT_EQ(ran.load(), 1) << "the 5 ms post";
    // Brings the total to 5 + 119994 = 119999 ms, one short of the second post's due time.
    clock.advanceMs(119994);
    drainWork();
    EXPECT_EQ(ran.load(), 1) << "120 s are not yet over";
    clock.advanceMs(1);
    drainWork();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(yms_core::getTimestampMs() - wall, 120000);
    // Subtracting in 32 unsigned bits gives the right difference even if the counter wraps past
    // its top between the two readings.
    EXPECT_EQ(static_cast<uint32_t>(rtc::Time32() - mono), 120000u);
    EXPECT_EQ(serviceTimeMillis() - service, 120000);
    consumer.detachFromHub();
  }
  yms_core::YmsThreadRelease();
}

}  // namespace
}  // namespace yms
