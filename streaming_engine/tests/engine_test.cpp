#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "record/record_stream.h"
#include "stream_doubles.h"
#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_impl.h"
#include "yms_engine_input_stream.h"
#include "avsource/yms_avsource_impl.h"
#include "yms_engine_parts.h"
#include "yms_logging.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/temp_dir.h"

using namespace yms;

namespace {

// ---- doubles of the stream, preview, record and report layers ------------------

std::mutex g_logMutex;
std::vector<std::string> g_partsLog;  // "stop:A", "delete:A", ...
void partsLog(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_partsLog.push_back(s);
}
std::vector<std::string> takePartsLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  auto out = g_partsLog;
  g_partsLog.clear();
  return out;
}

struct FakeOut : StubOutputStream {
  explicit FakeOut(std::string a) : StubOutputStream(std::move(a)) {}
  ~FakeOut() override { partsLog("delete:" + key); }
  bool stop() override {
    partsLog("stop:" + key);
    return true;
  }
};

struct FakeIn : StubInputStream {
  explicit FakeIn(std::string a) : StubInputStream(std::move(a)) {}
  ~FakeIn() override { partsLog("delete:" + key); }
  void stop() override { partsLog("stop:" + key); }
  void addAudioConsumer(yms_core::AudioConsumer*) override { partsLog("addAudio:" + key); }
};

struct FakePreview : IYmsEnginePreview {
  ~FakePreview() override { partsLog("delete:preview"); }
  bool startPreview() override { return true; }
  bool stopPreview() override { return true; }
  bool stopRender() override { return true; }
  bool renderDestory(bool) override { return true; }
  bool setRenderFrequency(int) override { return true; }
  bool changeVideoRender(std::shared_ptr<IStreamVideoRender>) override { return true; }
  bool capturePicture(std::string, int, int, bool, std::function<void(int, std::string)>) override { return true; }
};

struct FakeRecord : IRecordMediaStream {
  ~FakeRecord() override { partsLog("delete:record"); }
  bool build(const std::string&, const RecordStreamOptions&) override { return true; }
  yms_core::VideoConsumer* getVideoConsumer() override { return nullptr; }
  yms_core::AudioConsumer* getAudioConsumer() override { return nullptr; }
  bool start() override { return true; }
  void stop() override { partsLog("stop:record"); }
  void pause() override {}
  void resume() override {}
  std::string getRecordPath() override { return ""; }
  int64_t getCurrentTimeStamp() override { return 0; }
};

struct FakeReport : ActionReportBase {
  bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addItem(std::shared_ptr<IActionItem> item) override {
    partsLog("item:" + item->name + ":" + std::to_string(item->result));
  }
};

class FakeParts : public YmsEnginePartsFactory {
 public:
  std::shared_ptr<ActionReportBase> createActionReport() override { return std::make_shared<FakeReport>(); }
  IYmsEngineOutputStream* createOutputStream(const std::string&, const std::string& alias, const PushStreamOptions&,
                                             const IYmsEngineConfig&, const SspContext&, YmsEngineOutputStreamEvent*,
                                             std::shared_ptr<StreamQosStatBase>, std::shared_ptr<ActionReportBase>,
                                             YmsEngineImpl*) override {
    return new FakeOut(alias);
  }
  IYmsEngineInputStream* createInputStream(const std::string&, const std::string& alias, const PlayStreamOptions&,
                                           const IYmsEngineConfig&, const SspContext&, YmsEngineInputStreamEvent*,
                                           std::shared_ptr<StreamQosStatBase>, std::shared_ptr<ActionReportBase>,
                                           YmsEngineImpl*) override {
    return new FakeIn(alias);
  }
  IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource>, std::shared_ptr<IStreamVideoRender>,
                                   YmsEnginePreviewEvent*, std::shared_ptr<ActionReportBase>, bool,
                                   int renderType) override {
    partsLog("preview:type" + std::to_string(renderType));
    return new FakePreview;
  }
  IRecordMediaStream* createRecordStream(const std::string&, const RecordStreamOptions&,
                                        YmsEngineRecordStreamEvent*) override {
    return new FakeRecord;
  }
};

std::string p(const void* v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Records every caller event as text, and on which thread it came.
class Events : public IYmsRunningEvent {
 public:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m);
    if (std::this_thread::get_id() != callbackThread) offThread = true;
    list.push_back(s);
    cv.notify_all();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = list;
    list.clear();
    return out;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= n; });
  }
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int code, const std::string& msg) override {
    add("failed:" + std::to_string(code) + ":" + msg);
  }
  void onReleaseEngineFinished(IYmsEngine*) override { add("released"); }
  void onOutputStreamFailed(IYmsEngine*, IYmsEngineOutputStream* s, int c, const std::string& m) override {
    add("outFailed:" + p(s) + ":" + std::to_string(c) + ":" + m);
  }
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream* s) override { add("outConnected:" + p(s)); }
  void onOutputStreamDisconnect(IYmsEngine*, IYmsEngineOutputStream* s) override { add("outDisconnect:" + p(s)); }
  void onOutputStreamReconnected(IYmsEngine*, IYmsEngineOutputStream* s) override { add("outReconnected:" + p(s)); }
  void onOutputStreamConnFailed(IYmsEngine*, IYmsEngineOutputStream* s) override { add("outConnFailed:" + p(s)); }
  void onOutputStreamResourceWarning(IYmsEngine*, IYmsEngineOutputStream* s, int c, const std::string& m) override {
    add("outWarning:" + p(s) + ":" + std::to_string(c) + ":" + m);
  }
  void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream* s, int mode) override {
    add("outModeOk:" + p(s) + ":" + std::to_string(mode));
  }
  void onOutputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineOutputStream* s, int mode, int c,
                                         std::string m) override {
    add("outModeFailed:" + p(s) + ":" + std::to_string(mode) + ":" + std::to_string(c) + ":" + m);
  }
  void onOutputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineOutputStream* s) override {
    add("outModeDisconnect:" + p(s));
  }
  void onInputStreamFailed(IYmsEngine*, IYmsEngineInputStream* s, int c, const std::string& m) override {
    add("inFailed:" + p(s) + ":" + std::to_string(c) + ":" + m);
  }
  void onInputStreamConnected(IYmsEngine*, IYmsEngineInputStream* s) override { add("inConnected:" + p(s)); }
  void onInputStreamDisconnect(IYmsEngine*, IYmsEngineInputStream* s) override { add("inDisconnect:" + p(s)); }
  void onInputStreamReconnected(IYmsEngine*, IYmsEngineInputStream* s) override { add("inReconnected:" + p(s)); }
  void onInputStreamConnFailed(IYmsEngine*, IYmsEngineInputStream* s) override { add("inConnFailed:" + p(s)); }
  void onInputStreamFirstFrame(IYmsEngine*, IYmsEngineInputStream* s) override { add("inFirstFrame:" + p(s)); }
  void onInputStreamBuffering(IYmsEngine*, IYmsEngineInputStream* s, bool end) override {
    add("inBuffering:" + p(s) + ":" + std::to_string(end));
  }
  void onInputStreamSetStreamChangeSuccess(IYmsEngine*, IYmsEngineInputStream* s, int mode) override {
    add("inModeOk:" + p(s) + ":" + std::to_string(mode));
  }
  void onInputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineInputStream* s, int mode, int c,
                                        std::string m) override {
    add("inModeFailed:" + p(s) + ":" + std::to_string(mode) + ":" + std::to_string(c) + ":" + m);
  }
  void onInputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineInputStream* s) override {
    add("inModeDisconnect:" + p(s));
  }
  void onInputStreamFrameDetail(IYmsEngine*, IYmsEngineInputStream* s, std::string d) override {
    add("inDetail:" + p(s) + ":" + d);
  }
  void onInputStreamVideoSizeChanged(IYmsEngine*, IYmsEngineInputStream* s, int w, int h) override {
    add("inSize:" + p(s) + ":" + std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamStartSwitchDefinition(IYmsEngine*, IYmsEngineInputStream* s) override {
    add("inStartSwitch:" + p(s));
  }
  void onInputStreamNeedSwitchDefinition(IYmsEngine*, IYmsEngineInputStream* s) override {
    add("inNeedSwitch:" + p(s));
  }
  void onInputStreamSwitchDefinitionFailed(IYmsEngine*, IYmsEngineInputStream* s, int d) override {
    add("inSwitchFailed:" + p(s) + ":" + std::to_string(d));
  }
  void onInputStreamPackReceivePerBytes(IYmsEngine*, IYmsEngineInputStream* s, int a, bool show) override {
    add("inBytes:" + p(s) + ":" + std::to_string(a) + ":" + std::to_string(show));
  }
  void onPreviewSuccess(IYmsEngine*, IYmsEnginePreview* v) override { add("previewOk:" + p(v)); }
  void onPreviewFailed(IYmsEngine*, IYmsEnginePreview* v, int c, const std::string& m) override {
    add("previewFailed:" + p(v) + ":" + std::to_string(c) + ":" + m);
  }
  void onPreviewFirstFrame(IYmsEngine*, IYmsEnginePreview* v) override { add("previewFirst:" + p(v)); }
  void onRecordStreamError(int c, const std::string& m) override { add("recordError:" + std::to_string(c) + ":" + m); }
  void onCompleted(IYmsEngine*, IYmsEngineInputStream* s) override { add("completed:" + p(s)); }
  void onSeekCompleted(IYmsEngine*, IYmsEngineInputStream* s) override { add("seekDone:" + p(s)); }
  void onCurrentPostionCallBack(IYmsEngine*, IYmsEngineInputStream* s, int64_t a, int64_t b) override {
    add("position:" + p(s) + ":" + std::to_string(a) + ":" + std::to_string(b));
  }
  void onFoundAiPostionCallBack(IYmsEngine*, IYmsEngineInputStream* s, int64_t a) override {
    add("aiPosition:" + p(s) + ":" + std::to_string(a));
  }
  void onCacheBufferSizeCallBack(IYmsEngine*, IYmsEngineInputStream* s, int64_t a, int64_t b) override {
    add("cache:" + p(s) + ":" + std::to_string(a) + ":" + std::to_string(b));
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
  std::thread::id callbackThread;
  bool offThread = false;
};

class LineSink : public rtc::LogSink {
 public:
  void OnLogLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  }
  int count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (auto& l : lines)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

// Both hops done.
void settle() {
  // Posted markers: a synchronous invoke may overtake queued tasks.
  for (int i = 0; i < 2; ++i) {
    for (auto entry : {&yms_core::YmsThread::work, &yms_core::YmsThread::callback}) {
      yms_core::YmsThreadConsumer marker;
      std::promise<void> done;
      yms_core::YmsThread* hub = yms_core::GetYmsThread();
      hub->postTask(hub->*entry, &marker, [&done] { done.set_value(); }, 0);
      done.get_future().wait();
    }
  }
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnginePartsFactory(std::make_shared<FakeParts>());
    ASSERT_EQ(initSdk(), 0);
    rtc::LogMessage::AddLogToStream(&lines, rtc::LS_INFO);
    events.callbackThread = yms_core::CallbackThreadInvoke([] { return std::this_thread::get_id(); });
    engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
    takePartsLog();
  }
  void TearDown() override {
    if (engine) destroyYmsEngine(engine);
    rtc::LogMessage::RemoveLogToStream(&lines);
    EXPECT_EQ(releaseSdk(), 0);
    EXPECT_FALSE(events.offThread) << "an event arrived off the callback thread";
    setEnginePartsFactory(nullptr);
  }
  void start(const std::string& role = "") {
    IYmsEngineConfig cfg;
    cfg.log_path = logDir.path();
    cfg.uid = 77;
    cfg.room_id = "room";
    cfg.role_tag = role;
    engine->initEngine("app1", "tok", cfg);
    ASSERT_TRUE(events.waitFor(1));
    ASSERT_EQ(events.take(), std::vector<std::string>{"success"});
    takePartsLog();
  }

  ytesting::TempDir logDir{"ymsengine"};
  Events events;
  LineSink lines;
  YmsEngineImpl* engine = nullptr;
};

TEST_F(EngineTest, InitEngineAnswersOnCallbackThreadAndRefusesRepeats) {
  start();
  IYmsEngineConfig cfg;
  cfg.uid = 5;
  engine->initEngine("app2", "tok2", cfg);
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"failed:-9992:engine already init"});
  SspContext ssp = engine->sspContext();
  EXPECT_EQ(ssp.app_id, "app1");
  EXPECT_EQ(ssp.token, "tok");
  EXPECT_EQ(lines.count("tok2"), 0) << "the token never reaches a log line";
  IYmsEngineConfig kept = engine->config();
  EXPECT_EQ(kept.uid, 77u);
  EXPECT_EQ(kept.session_id.rfind("77_", 0), 0u) << kept.session_id;
  EXPECT_GT(kept.session_id.size(), 3u);
  auto* manager = dynamic_cast<YmsAVSourceManager*>(avSourceManagerInstance());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->defaults(), ssp.class_config_json);
  engine->releaseEngine();
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"released"});
  engine->releaseEngine();  // not initialised: still answered
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"released"});
  settle();
  auto log = takePartsLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "item:SdkReleaseItem:-9991"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "item:SdkInitItem:-9992"), log.end());
}

TEST_F(EngineTest, ConfigurationKeyOverridesHardwareEncoder) {
  ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "useQsvH264", "true"));
  start();
  EXPECT_EQ(engine->config().use_hardware_encoder, 1);
  EXPECT_EQ(lines.count("[init engine read config] use_qsvh264 [1]"), 1);
  ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "useQsvH264", ""));
}

TEST(EngineDefaults, HostAndNonHostTexts) {
  IYmsEngineConfig cfg;
  cfg.cam_width = 1280;
  cfg.cam_height = 720;
  cfg.video_fps = 15;
  cfg.use_player_agc = true;
  const std::string common =
      "{\"ICamSource\":{\"fps\":15,\"height\":720,\"width\":1280},"
      "\"RtmpPullStream\":{\"maxRetryCount\":555555},"
      "\"RtmpPushStream\":{\"X264EncoderFilter\":{\"bframes\":0,\"bitrate\":350,\"bufferSize\":800,\"crf\":28,"
      "\"preset\":\"fast\",\"profile\":\"high\",\"rateControl\":\"VBR\",\"tune\":\"fastdecode\",\"useBufSize\":\"true\"},"
      "\"audioBitrate\":48,\"audioChannel\":2,\"audioSampleRate\":48000,\"encoder\":\"h264\",\"fps\":20,"
      "\"hwEncoder\":\"false\",\"maxRetryCount\":888888},"
      "\"SpkSink\":{\"usePlayerAgc\":true},";
  EXPECT_EQ(YmsEngineImpl::buildClassDefaults(cfg),
            common +
                "\"YRtcPullStream\":{\"maxRetryCount\":555555},"
                "\"YRtcPushStream\":{\"X264EncoderFilter\":{\"bframes\":0,\"bitrate\":300,\"bufferSize\":300,\"crf\":28,"
                "\"gop\":30,\"host\":false,\"preset\":\"ultrafast\",\"profile\":\"high\",\"rateControl\":\"VBR\","
                "\"tune\":\"zerolatency\",\"useBufSize\":\"false\"},\"audioBitrate\":48,\"fps\":15,"
                "\"hwEncoder\":\"false\",\"maxRetryCount\":888888}}");
  cfg.role_tag = "host";
  EXPECT_EQ(YmsEngineImpl::buildClassDefaults(cfg),
            common +
                "\"YRtcPullStream\":{\"maxRetryCount\":555555},"
                "\"YRtcPushStream\":{\"X264EncoderFilter\":{\"bframes\":0,\"bitrate\":350,\"bufferSize\":800,\"crf\":28,"
                "\"host\":true,\"preset\":\"superfast\",\"profile\":\"high\",\"rateControl\":\"VBR\","
                "\"tune\":\"fastdecode\",\"useBufSize\":\"false\"},\"audioBitrate\":48,"
                "\"hwEncoder\":\"false\",\"maxRetryCount\":888888}}");
}

TEST_F(EngineTest, StreamOperationsOwnAndFreeStreams) {
  PushStreamOptions push;
  PlayStreamOptions play;
  EXPECT_EQ(engine->pushStream("A", push), nullptr) << "not initialised";
  EXPECT_EQ(engine->pullStream("A", play), nullptr);
  EXPECT_EQ(engine->recordStream("/tmp/x.mp4", RecordStreamOptions()), nullptr);
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"failed:-9991:engine not init"});
  EXPECT_GE(lines.count("[pushStream failed] stream_name[A] , stream_name_alias [A] err[-9991] err_msg[engine not init]"), 1);
  start();
  IYmsEngineOutputStream* b = engine->pushStream("B", push);
  IYmsEngineOutputStream* a = engine->pushStream("A", push);
  IYmsEngineOutputStream* artc = engine->pushStreamInternal("A", "A_rtc", push);
  ASSERT_TRUE(a && b && artc);
  EXPECT_EQ(engine->pushStream("A", push), nullptr) << "alias in use";
  EXPECT_EQ(lines.count("err[-9999] err_msg[stream already exist]"), 1);
  IYmsEngineInputStream* in1 = engine->pullStream("P", play);
  ASSERT_NE(in1, nullptr);

  // Release of a handle the engine does not hold: no callback.
  FakeOut stranger("stranger");
  std::atomic<int> calls{0};
  engine->releasePushStream(&stranger, [&](int) { ++calls; });
  settle();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(lines.count("[YmsEngineImpl::stopOutputStream async] not find stream"), 1);

  // Pull released twice: freed once; the second is told the stream is gone.
  std::promise<int> first, second;
  engine->releasePullStream(in1, [&](int c) { first.set_value(c); });
  EXPECT_EQ(first.get_future().get(), 0);
  engine->releasePullStream(in1, [&](int c) { second.set_value(c); });
  EXPECT_EQ(second.get_future().get(), YMS_ENGINE_STREAM_RESOURCE_NOT_FOUND);
  auto log = takePartsLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "delete:P"), 1);
  IYmsEngineInputStream* in2 = engine->pullStream("P", play);
  ASSERT_NE(in2, nullptr) << "the alias is free again";

  engine->releaseEngine();
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"released"});
  log = takePartsLog();
  std::vector<std::string> expect = {"stop:A",     "delete:A", "stop:A_rtc", "delete:A_rtc", "stop:B",
                                     "delete:B",   "stop:P",   "delete:P"};
  log.erase(std::remove_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("item:", 0) == 0; }),
            log.end());
  EXPECT_EQ(log, expect);
  // After releaseEngine the handle is gone: a release frees nothing more.
  std::promise<int> late;
  engine->releasePullStream(in2, [&](int c) { late.set_value(c); });
  EXPECT_EQ(late.get_future().get(), YMS_ENGINE_STREAM_RESOURCE_NOT_FOUND);
  EXPECT_TRUE(takePartsLog().empty());
}

TEST_F(EngineTest, DestructorFreesStreamsStillRegistered) {
  start();
  ASSERT_NE(engine->pushStream("X", PushStreamOptions()), nullptr);
  ASSERT_NE(engine->pullStream("Y", PlayStreamOptions()), nullptr);
  IYmsEngineOutputStream* z = engine->pushStream("Z", PushStreamOptions());
  engine->releasePushStream(z, nullptr);  // its deletion task may not have run yet
  destroyYmsEngine(engine);
  engine = nullptr;
  auto log = takePartsLog();
  for (const char* name : {"delete:X", "delete:Y", "delete:Z"})
    EXPECT_EQ(std::count(log.begin(), log.end(), name), 1) << name;
}

TEST_F(EngineTest, PreviewAndRecordOperations) {
  IYmsEnginePreview* preview = engine->createPreview(nullptr, nullptr, false, 3);
  ASSERT_NE(preview, nullptr) << "previews work before initEngine";
  std::promise<IYmsEnginePreview*> made;
  engine->createPreview(nullptr, nullptr, true, [&](IYmsEnginePreview* v) { made.set_value(v); });
  IYmsEnginePreview* second = made.get_future().get();
  EXPECT_EQ(takePartsLog(), (std::vector<std::string>{"preview:type3", "preview:type1"}));
  engine->onPreviewSuccess(preview);
  engine->onPreviewFailed(second, -9984, "preview param error");
  engine->onRecordStreamError(-9993, "io err");
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.take(), (std::vector<std::string>{"previewOk:" + p(preview),
                                                      "previewFailed:" + p(second) + ":-9984:preview param error",
                                                      "recordError:-9993:io err"}));
  std::promise<int> stopped;
  engine->stopPreview(preview, nullptr);
  engine->stopPreview(second, [&](int c) { stopped.set_value(c); });
  EXPECT_EQ(stopped.get_future().get(), 0);
  EXPECT_EQ(takePartsLog(), (std::vector<std::string>{"delete:preview", "delete:preview"}));
  start();
  IYmsEngineRecordStream* rec = engine->recordStream("/tmp/r.mp4", RecordStreamOptions());
  ASSERT_NE(rec, nullptr);
  std::promise<int> released, none;
  engine->releaseRecordStream(rec, [&](int c) { released.set_value(c); });
  EXPECT_EQ(released.get_future().get(), 0);
  engine->releaseRecordStream(nullptr, [&](int c) { none.set_value(c); });
  EXPECT_EQ(none.get_future().get(), 0);
  auto log = takePartsLog();
  EXPECT_EQ(log, (std::vector<std::string>{"stop:record", "delete:record"}));
}

// ---- the relay table ----------------------------------------------------------

struct RelayRow {
  const char* what;
  std::function<void(YmsEngineImpl*, OutputStreamEventInfo, InputStreamEventInfo)> raise;
  std::string plain;      // with %S = raising stream, %F = caller's stream
  std::string companion;  // empty: nothing reaches the caller
};

std::string expand(std::string s, const void* self, const void* found) {
  for (auto [key, v] : {std::make_pair(std::string("%S"), self), std::make_pair(std::string("%F"), found)}) {
    size_t pos;
    while ((pos = s.find(key)) != std::string::npos) s.replace(pos, 2, p(v));
  }
  return s;
}

TEST_F(EngineTest, RelayTableForCallerAndCompanionStreams) {
  start();
  IYmsEngineOutputStream* out = engine->pushStream("S", PushStreamOptions());
  IYmsEngineOutputStream* outRtc = engine->pushStreamInternal("S", "S_rtc", PushStreamOptions());
  IYmsEngineInputStream* in = engine->pullStream("S", PlayStreamOptions());
  IYmsEngineInputStream* inRtc = engine->pullStreamInternal("S", "S_rtc", PlayStreamOptions());
  ASSERT_TRUE(out && outRtc && in && inRtc);
  using E = YmsEngineImpl;
  using O = OutputStreamEventInfo;
  using I = InputStreamEventInfo;
  const std::vector<RelayRow> rows = {
      {"outFailed", [](E* e, O o, I) { e->onOutputStreamFailed(o, -9996, "boom"); }, "outFailed:%S:-9996:boom",
       "outModeFailed:%F:1:-9996:boom"},
      {"outConnected", [](E* e, O o, I) { e->onOutputStreamConnected(o); }, "outConnected:%S", "outModeOk:%F:1"},
      {"outDisconnect", [](E* e, O o, I) { e->onOutputStreamDisconnect(o); }, "outDisconnect:%S",
       "outModeDisconnect:%F"},
      {"outReconnected", [](E* e, O o, I) { e->onOutputStreamReconnected(o); }, "outReconnected:%S", ""},
      {"outConnFailed", [](E* e, O o, I) { e->onOutputStreamConnFailed(o); }, "outConnFailed:%S",
       "outModeFailed:%F:1:-9994:connect failed"},
      {"outWarning", [](E* e, O o, I) { e->onOutputStreamResourceWarning(o, -9967, "queue"); },
       "outWarning:%F:-9967:queue", "outWarning:%F:-9967:queue"},
      {"outHookOk", [](E* e, O o, I) { e->setOutputStreamModeSuccess(o, 4, 0); }, "outModeOk:%F:4", "outModeOk:%F:4"},
      {"outHookFail", [](E* e, O o, I) { e->setOutputStreamModeSuccess(o, 4, -9971); },
       "outModeFailed:%F:4:-9971:unknown error", "outModeFailed:%F:4:-9971:unknown error"},
      {"inFailed", [](E* e, O, I i) { e->onInputStreamFailed(i, -9978, "edges"); }, "inFailed:%S:-9978:edges",
       "inModeFailed:%F:4:-9978:edges"},
      {"inConnected", [](E* e, O, I i) { e->onInputStreamConnected(i); }, "inConnected:%S", "inModeOk:%F:4"},
      {"inDisconnect", [](E* e, O, I i) { e->onInputStreamDisconnect(i); }, "inDisconnect:%S", "inModeDisconnect:%F"},
      {"inReconnected", [](E* e, O, I i) { e->onInputStreamReconnected(i); }, "inReconnected:%S", "inModeOk:%F:4"},
      {"inConnFailed", [](E* e, O, I i) { e->onInputStreamConnFailed(i); }, "inConnFailed:%S",
       "inModeFailed:%F:4:-9994:connect failed"},
      {"inFirstFrame", [](E* e, O, I i) { e->onInputStreamFirstFrame(i); }, "inFirstFrame:%S", "inModeOk:%F:4"},
      {"inDetail", [](E* e, O, I i) { e->onInputStreamFrameDetail(i, "d1"); }, "inDetail:%F:d1", "inDetail:%F:d1"},
      {"inSize", [](E* e, O, I i) { e->onInputStreamVideoSizeChanged(i, 640, 360); }, "inSize:%S:640x360", ""},
      {"inStartSwitch", [](E* e, O, I i) { e->onInputStreamStartSwitchDefinition(i); }, "inStartSwitch:%S",
       "inStartSwitch:%S"},
      {"inNeedSwitch", [](E* e, O, I i) { e->onInputStreamNeedSwitchDefinition(i); }, "inNeedSwitch:%S",
       "inNeedSwitch:%S"},
      {"inBytes", [](E* e, O, I i) { e->onInputStreamPackReceivePerBytes(i, 12, true); }, "inBytes:%S:12:1",
       "inBytes:%S:12:1"},
      {"inSwitchFailed", [](E* e, O, I i) { e->onInputStreamSwitchDefinitionFailed(i); }, "inSwitchFailed:%S:2",
       "inSwitchFailed:%S:2"},
      {"inCompleted", [](E* e, O, I i) { e->onInputStreamCompleted(i); }, "completed:%S", ""},
      {"inBuffering", [](E* e, O, I i) { e->onInputStreamBuffering(i, true); }, "inBuffering:%S:1", ""},
      {"inSeek", [](E* e, O, I i) { e->onInputStreamSeekComplete(i); }, "seekDone:%S", ""},
      {"position", [](E* e, O, I i) { e->onCurrentPostionCallBack(i.stream, 10, 20); }, "position:%S:10:20",
       "position:%S:10:20"},
      {"cache", [](E* e, O, I i) { e->onCacheBufferSizeCallBack(i.stream, 1, 2); }, "cache:%S:1:2", "cache:%S:1:2"},
      {"aiPosition", [](E* e, O, I i) { e->onFoundAiPostionCallBack(i.stream, 99); }, "aiPosition:%S:99",
       "aiPosition:%S:99"},
      {"inHook", [](E* e, O, I i) { e->setInputStreamModeSuccess(i, 2); }, "inModeOk:%F:2", "inModeOk:%F:2"},
  };
  for (const auto& row : rows) {
    O plainOut{out, "S", "S", 1, ""};
    I plainIn{in, "S", "S", 4, 2};
    row.raise(engine, plainOut, plainIn);
    settle();
    bool isOut = std::string(row.what).rfind("out", 0) == 0;
    const void* self = isOut ? static_cast<const void*>(out) : static_cast<const void*>(in);
    EXPECT_EQ(events.take(), std::vector<std::string>{expand(row.plain, self, self)}) << row.what << " (plain)";

    O compOut{outRtc, "S", "S_rtc", 1, ""};
    I compIn{inRtc, "S", "S_rtc", 4, 2};
    row.raise(engine, compOut, compIn);
    settle();
    const void* comp = isOut ? static_cast<const void*>(outRtc) : static_cast<const void*>(inRtc);
    std::vector<std::string> want;
    if (!row.companion.empty()) want.push_back(expand(row.companion, comp, self));
    EXPECT_EQ(events.take(), want) << row.what << " (companion)";
  }
}

TEST_F(EngineTest, ReportsOfReleasedStreamsAreDroppedWithALine) {
  start();
  IYmsEngineInputStream* in = engine->pullStream("S", PlayStreamOptions());
  IYmsEngineInputStream* inRtc = engine->pullStreamInternal("S", "S_rtc", PlayStreamOptions());
  IYmsEngineOutputStream* out = engine->pushStream("S", PushStreamOptions());
  IYmsEngineOutputStream* outRtc = engine->pushStreamInternal("S", "S_rtc", PushStreamOptions());
  std::promise<int> gone;
  engine->releasePullStream(in, [&](int c) { gone.set_value(c); });
  ASSERT_EQ(gone.get_future().get(), 0);
  engine->onInputStreamConnected(InputStreamEventInfo{in, "S", "S", 0});
  engine->onCurrentPostionCallBack(in, 1, 2);
  engine->onCurrentPostionCallBack(nullptr, 1, 2);
  // The companion's caller stream is gone: nothing reaches the caller.
  engine->onInputStreamConnected(InputStreamEventInfo{inRtc, "S", "S_rtc", 4});
  engine->onInputStreamDisconnect(InputStreamEventInfo{inRtc, "S", "S_rtc", 4});
  engine->releasePushStream(out, nullptr);
  settle();
  engine->onOutputStreamConnected(OutputStreamEventInfo{outRtc, "S", "S_rtc", 1, ""});
  engine->onOutputStreamConnFailed(OutputStreamEventInfo{outRtc, "S", "S_rtc", 1, ""});
  engine->setOutputStreamModeSuccess(OutputStreamEventInfo{outRtc, "S", "S_rtc", 1, ""}, 1, 0);
  settle();
  EXPECT_TRUE(events.take().empty()) << "no event with a released or empty stream handle";
  char hex[32];
  snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(in)));
  EXPECT_EQ(lines.count("YmsEngineImpl::onInputStreamConnected async not find stream" + std::string(hex) + "\n"), 1);
  EXPECT_EQ(lines.count("YmsEngineImpl::onInputStreamConnected async not find stream\n"), 1);
  EXPECT_EQ(lines.count("YmsEngineImpl::onOutputStreamConnected sync not find stream\n"), 1);
  EXPECT_EQ(lines.count("YmsEngineImpl::onOutputStreamConnFailed async not find stream\n"), 1);
  EXPECT_EQ(lines.count("YmsEngineImpl::setOutputStreamModeSuccess sync not find stream\n"), 1);
  EXPECT_EQ(lines.count("onCurrentPostionCallBack"), 0) << "position reports drop without a line";
}

TEST_F(EngineTest, NothingReachesTheCallerAfterDestruction) {
  // Hold the work thread so the start stays queued, then destroy the engine.
  yms_core::YmsThreadConsumer holder;
  std::promise<void> entered, open;
  std::shared_future<void> gate = open.get_future().share();
  yms_core::WorkThreadAsyncInvoke([&entered, gate] {
    entered.set_value();
    gate.wait();
  }, &holder);
  entered.get_future().wait();
  engine->initEngine("app", "tok", IYmsEngineConfig());
  std::thread opener([&open] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open.set_value();
  });
  destroyYmsEngine(engine);
  engine = nullptr;
  opener.join();
  settle();
  EXPECT_TRUE(events.take().empty());
}

TEST_F(EngineTest, EngineWithoutEventSinkRunsQuietly) {
  IYmsEngine* quiet = createYmsEngine(nullptr);
  IYmsEngineConfig cfg;
  cfg.log_path = logDir.path();
  quiet->initEngine("a", "t", cfg);
  quiet->releaseEngine();
  settle();
  destroyYmsEngine(quiet);
  destroyYmsEngine(nullptr);
  EXPECT_TRUE(events.take().empty());
}

}  // namespace

namespace {

// The real engine-level pull stream over a kind that counts what reaches it.
struct CountingKind : InputStreamSlots<IPullMediaStream> {
  explicit CountingKind(std::atomic<int>* s) : starts(s) {}
  bool build(const std::string&, const std::string&, const PlayStreamBuildOptions&, const IYmsEngineConfig&,
             const SspContext&) override {
    return true;
  }
  bool start() override {
    ++*starts;
    return true;
  }
  yms_core::AudioProducer* getAudioProducer() override { return nullptr; }
  bool onNeedInputStreamQosData(InputStreamQosStat&) override { return false; }
  std::atomic<int>* starts;
};

class CountingKinds : public InputStreamKindFactory {
 public:
  std::shared_ptr<IPullMediaStream> create(PullKind, YmsEngineInputStreamEvent* e, YmsEngineInputStream*,
                                           int64_t) override {
    events = e;
    return std::make_shared<CountingKind>(&starts);
  }
  std::atomic<YmsEngineInputStreamEvent*> events{nullptr};
  std::atomic<int> starts{0};
};

class RealInputParts : public FakeParts {
 public:
  IYmsEngineInputStream* createInputStream(const std::string& name, const std::string& alias,
                                           const PlayStreamOptions& o, const IYmsEngineConfig& c,
                                           const SspContext& s, YmsEngineInputStreamEvent* e,
                                           std::shared_ptr<StreamQosStatBase> q, std::shared_ptr<ActionReportBase> r,
                                           YmsEngineImpl* engine) override {
    return YmsEnginePartsFactory::createInputStream(name, alias, o, c, s, e, std::move(q), std::move(r), engine);
  }
};

}  // namespace

TEST_F(EngineTest, PulledStreamRaisesOnTheCallbackThreadAndNoTaskOutlivesItsRelease) {
  destroyYmsEngine(engine);
  setEnginePartsFactory(std::make_shared<RealInputParts>());
  auto kinds = std::make_shared<CountingKinds>();
  setInputStreamKindFactory(kinds);
  engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
  start();
  PlayStreamOptions play;
  play.protocol = "rtmp";
  play.cdn_url = "rtmp://127.0.0.1/live/S";
  IYmsEngineInputStream* in = engine->pullStream("S", play);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->getStreamKey(), "S");
  in->start();
  settle();
  ASSERT_NE(kinds->events.load(), nullptr);
  EXPECT_EQ(kinds->starts.load(), 1);
  kinds->events.load()->onInputStreamConnected(InputStreamEventInfo());
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.take(), std::vector<std::string>{"inConnected:" + p(in)});

  // A connection failure posts a retry 1000 ms later; the release comes first.
  kinds->events.load()->onInputStreamConnFailed(InputStreamEventInfo());
  in->setMonitoringSwitch(true, 1);
  std::promise<int> released;
  engine->releasePullStream(in, [&](int c) { released.set_value(c); });
  EXPECT_EQ(released.get_future().get(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  settle();
  EXPECT_EQ(kinds->starts.load(), 1) << "no task of the released stream ran";
  std::vector<std::string> after = events.take();
  for (const auto& e : after) EXPECT_EQ(e.find("inDetail"), std::string::npos) << e;
  setInputStreamKindFactory(nullptr);
}
