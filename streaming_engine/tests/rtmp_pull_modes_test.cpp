// Link-mic modes of an RTMP pull through the engine: the companion "_rtc"
// stream the engine makes for PREPARE and reuses, the CDN chain stopped for
// REAL and started again for DELAY, and the companion released with the pull.
// The chain is made of fake elements; the companion's own kind is a fake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "http/yms_http.h"
#include "iyms_thread.h"
#include "live/rtmp_pull_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms/iyms_engine.h"
#include "yms_engine_impl.h"
#include "yms_engine_input_stream.h"
#include "ytesting/fake_elements.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using namespace std::chrono_literals;
using sctest::LogCapture;
using sctest::waitUntil;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new sctest::TempHomeEnvironment("yms_rtmp_modes"));

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override { add("engineFailed"); }
  void onInputStreamSetStreamChangeSuccess(IYmsEngine*, IYmsEngineInputStream*, int mode) override {
    add("modeOk:" + std::to_string(mode));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    cv.notify_all();
  }
  bool waitFor(const std::string& e, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, t, [&] { return std::find(list.begin(), list.end(), e) != list.end(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
};

// The companion's kind: counts what its input stream asks of it.
struct CompanionKind : InputStreamSlots<IPullMediaStream> {
  bool build(const std::string&, const std::string&, const PlayStreamBuildOptions& o, const IYmsEngineConfig&,
             const SspContext&) override {
    protocol = o.protocol;
    return true;
  }
  yms_core::AudioProducer* getAudioProducer() override { return nullptr; }
  bool onNeedInputStreamQosData(InputStreamQosStat&) override { return true; }
  bool start() override { return ++starts, true; }
  void stop() override { ++stops; }
  void resume() override { ++resumes; }
  int64_t getCurrentTimeStamp() override { return timeStamp; }
  std::atomic<int> starts{0}, stops{0}, resumes{0};
  std::atomic<int64_t> timeStamp{0};
  std::string protocol;
};

// The real RTMP kind for the main stream; the fake for the companion.
struct Kinds : InputStreamKindFactory {
  std::shared_ptr<IPullMediaStream> create(PullKind kind, YmsEngineInputStreamEvent* events,
                                           YmsEngineInputStream* owner, int64_t ms) override {
    if (kind == PullKind::Rtmp) {
      auto k = InputStreamKindFactory::create(kind, events, owner, ms);
      rtmp = std::dynamic_pointer_cast<RtmpPullStream>(k);  // the input stream owns it
      return k;
    }
    auto k = std::make_shared<CompanionKind>();
    std::lock_guard<std::mutex> lock(m);
    companions.push_back(k);
    return k;
  }
  std::shared_ptr<CompanionKind> companion() {
    std::lock_guard<std::mutex> lock(m);
    return companions.empty() ? nullptr : companions.back();
  }
  std::mutex m;
  std::vector<std::shared_ptr<CompanionKind>> companions;
  std::weak_ptr<RtmpPullStream> rtmp;
};

TEST(RtmpPullModes, PrepareRealDelayThroughTheEnginesCompanion) {
  LogCapture log;
  struct Dump {
    LogCapture& log;
    ~Dump() {
      if (::testing::Test::HasFailure() && getenv("RTMP_PULL_TEST_LOG"))
        for (const auto& l : log.lines()) fprintf(stderr, "%s", l.c_str());
    }
  } dump{log};
  ytesting::FakeElementCatalogue catalogue;
  for (const char* s : {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc", "FFMpegHevcSrc"})
    catalogue.add(yms_core::MEDIA_OBJ_SRC, s, [](ytesting::FakeMediaObj& e) { e.reportOwnStart(true); });
  for (const char* f : {"FFVideoDecoderFilter", "FFH264DecoderFilter", "FFAACDecoderFilter", "ControlSyncFilter"})
    catalogue.add(yms_core::MEDIA_OBJ_FILTER, f);
  catalogue.add(yms_core::MEDIA_OBJ_SINK, "WebrtcAudioSink", [](ytesting::FakeMediaObj& e) { e.offerAudioProducer(true); });
  catalogue.add(yms_core::MEDIA_OBJ_SINK, "MetaDataInteractiveSink");
  catalogue.add(yms_core::MEDIA_OBJ_SINK, "VideoRenderSink");
  auto kinds = std::make_shared<Kinds>();
  setInputStreamKindFactory(kinds);

  ytesting::ServiceDouble service;
  service.start();
  ytesting::StreamingServiceDouble streaming(service);
  streaming.setScheduleReply(
      "edges", streaming.rtcScheduleReply("yrtc", rtcInfoKey(), "[{\"cip\":\"127.0.0.1:1\"}]", false, "{}"));
  ytesting::TempDir logDir{"ymsrtmpmodes"};
  ASSERT_EQ(initSdk(), 0);
  Running events;
  auto* engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
  IYmsEngineConfig cfg;
  cfg.log_path = logDir.path();
  cfg.uid = 9;
  cfg.api_server = service.baseUrl();
  cfg.mcp_server = service.baseUrl();
  engine->initEngine("app", "tok", cfg);
  ASSERT_TRUE(events.waitFor("success"));

  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.cdn_url = "rtmp://127.0.0.1/live/s1";
  IYmsEngineInputStream* main = engine->pullStream("s1", o);
  ASSERT_NE(main, nullptr);
  main->start();
  ASSERT_TRUE(waitUntil([&] { return catalogue.last("RtmpMediaSrc") && catalogue.last("RtmpMediaSrc")->running(); }));
  auto src = catalogue.last("RtmpMediaSrc");
  auto render = catalogue.last("VideoRenderSink");
  sctest::flushWorkThread();

  // PREPARE: the engine makes the companion once; it is started with the
  // companion options and the CDN chain keeps playing.
  main->setStreamMode(STREAM_MODE_PREPARE);
  ASSERT_TRUE(waitUntil([&] { return kinds->companion() && kinds->companion()->starts >= 1; }));
  auto companion = kinds->companion();
  EXPECT_EQ(companion->protocol, "rtc");
  EXPECT_TRUE(src->running());
  // A second PREPARE stops, updates and starts the same companion stream
  // (whose input stream makes a new RTC kind for the new attempt).
  const size_t madeBefore = log.count("[YmsEngineImpl::pullStream intenal called]");
  main->setStreamMode(STREAM_MODE_PREPARE);
  ASSERT_TRUE(waitUntil([&] { return kinds->companion() != companion && kinds->companion()->starts >= 1; }));
  EXPECT_GE(companion->stops.load(), 1);
  EXPECT_EQ(log.count("[YmsEngineImpl::pullStream intenal called]"), madeBefore) << "no second companion";
  companion = kinds->companion();
  EXPECT_EQ(companion->protocol, "rtc");

  // The stream's time stamp is the later one of its render sink and its companion.
  render->setCurrentTimeStamp(5000);
  companion->timeStamp = 7000;
  auto rtmp = kinds->rtmp.lock();
  ASSERT_TRUE(rtmp);
  EXPECT_EQ(rtmp->getCurrentTimeStamp(), 7000);
  companion->timeStamp = 3000;
  EXPECT_EQ(rtmp->getCurrentTimeStamp(), 5000);
  rtmp.reset();

  // REAL: the CDN chain stops (its failures no longer reconnect), the companion resumes.
  main->setStreamMode(STREAM_MODE_REAL);
  ASSERT_TRUE(waitUntil([&] { return !src->running(); }));
  ASSERT_TRUE(waitUntil([&] { return companion->resumes >= 1; }));
  EXPECT_FALSE(events.waitFor("modeOk:1", 200ms)) << "no success for REAL";

  // DELAY: the companion stops, the CDN chain runs again, success is reported.
  const int stopsBefore = companion->stops;
  main->setStreamMode(2);
  EXPECT_TRUE(events.waitFor("modeOk:2"));
  EXPECT_TRUE(src->running());
  EXPECT_GT(companion->stops.load(), stopsBefore);

  // DELAY again without REAL: a warning, nothing restarted, success still reported.
  const int startsBefore = src->count("start");
  {
    std::lock_guard<std::mutex> lock(events.m);
    events.list.clear();
  }
  main->setStreamMode(3);
  EXPECT_TRUE(events.waitFor("modeOk:3"));
  EXPECT_EQ(log.count("STREAM_MODE_DELAY _is_outer_stop is false!"), 1u);
  EXPECT_EQ(src->count("start"), startsBefore);

  // Releasing the pull releases its companion: both go from the engine.
  std::promise<int> released;
  engine->releasePullStream(main, [&](int code) { released.set_value(code); });
  EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
  sctest::flushWorkThread();
  sctest::flushWorkThread();
  EXPECT_TRUE(kinds->rtmp.expired());
  EXPECT_TRUE(waitUntil([&] { return log.count("YmsEngineImpl::_removeInputStream finished") == 2; }))
      << "the companion went with the pull";

  destroyYmsEngine(engine);
  EXPECT_EQ(releaseSdk(), 0);
  setInputStreamKindFactory(nullptr);
  service.stop();
}

}  // namespace
}  // namespace yms
