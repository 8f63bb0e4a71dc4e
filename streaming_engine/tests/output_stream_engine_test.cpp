// The push stream through the engine API: the handle pushStream returns, its
// events on the caller's callback thread, the link-mic companion's mode events
// and a release that leaves nothing of the stream running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <mutex>
#include <thread>

#include "engine_test_clock.h"
#include "iyms_thread.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

// Stands in for a transport that does no work of its own. It keeps the event pointer it was
// created with, so the test can report connects and failures in the transport's name.
struct Kind : OutputStreamSlots<IPushMediaStream> {
  explicit Kind(YmsEngineOutputStreamEvent* e) : event(e) {}
  bool build(const std::string&, const std::string&, const PushStreamConfig&, const IYmsEngineConfig&,
             const SspContext&) override {
    return true;
  }
  yms_core::VideoConsumer* getVideoConsumer() override { return nullptr; }
  yms_core::AudioConsumer* getAudioConsumer() override { return nullptr; }
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame>) override { return true; }
  bool produceQosData(OutputStreamQosStat&) override { return false; }
  YmsEngineOutputStreamEvent* event;
};

// Collects the engine's callbacks. list[i] and threads[i] describe the same event, as both are
// appended under one lock.
struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success", nullptr); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string& m) override { add("engineFailed:" + m, nullptr); }
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream* s) override { add("connected", s); }
  void onOutputStreamDisconnect(IYmsEngine*, IYmsEngineOutputStream* s) override { add("disconnect", s); }
  void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream* s, int mode) override {
    add("modeOk:" + std::to_string(mode), s);
  }
  void add(const std::string& e, IYmsEngineOutputStream* s) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back({e, s});
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  // n is the total since the start, not the number of new events, so an event that came before the
  // call still counts. False after 5 s.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return list.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, IYmsEngineOutputStream*>> list;
  std::vector<std::thread::id> threads;
};

TEST(OutputStreamThroughEngine, HandleEventsAndRelease) {
  EngineTestClock clock;
  ytesting::ServiceDouble service;
  service.start();
  ytesting::StreamingServiceDouble streaming(service);
  ytesting::TempDir logDir{"ymsoutengine"};

  std::mutex kindsMutex;
  std::vector<std::shared_ptr<Kind>> kinds;
  // The lambda refers to locals of this test, so it is taken out again before they go.
  setPushKindCreator([&](const std::string&, YmsEngineOutputStreamEvent* e, YmsEngineOutputStream*,
                         int64_t) -> std::shared_ptr<IPushMediaStream> {
    auto k = std::make_shared<Kind>(e);
    std::lock_guard<std::mutex> lock(kindsMutex);
    kinds.push_back(k);
    return k;
  });
  // Null while kind i does not exist yet, which lets the waits below poll it.
  auto kindAt = [&](size_t i) {
    std::lock_guard<std::mutex> lock(kindsMutex);
    return i < kinds.size() ? kinds[i] : nullptr;
  };

  ASSERT_EQ(initSdk(), 0);
  Running events;
  // Asks the callback thread for its own id, to compare with the thread each event arrives on.
  auto callbackThread = yms_core::CallbackThreadInvoke([] { return std::this_thread::get_id(); });
  auto* engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
  IYmsEngineConfig cfg;
  cfg.log_path = logDir.path();
  cfg.uid = 9;
  cfg.role_tag = "audience";
  cfg.api_server = service.baseUrl();
  cfg.mcp_server = service.baseUrl();
  engine->initEngine("app", "tok", cfg);
  // Success and failure both end this wait; the event takes index 0.
  ASSERT_TRUE(events.waitFor(1));

  IYmsEngineOutputStream* main = engine->pushStream("S", PushStreamOptions());
  IYmsEngineOutputStream* companion = engine->pushStreamInternal("S", "S_rtc", PushStreamOptions());
  ASSERT_TRUE(main && companion);
  EXPECT_NE(dynamic_cast<YmsEngineOutputStream*>(main), nullptr);
  EXPECT_TRUE(kindAt(0) == nullptr) << "handed out unstarted";
  main->start();
  ASSERT_TRUE(sctest::waitUntil([&] { return kindAt(0) != nullptr; }));
  // Started only once the main stream has its kind, so index 0 is the main stream and 1 the
  // companion.
  companion->start();
  ASSERT_TRUE(sctest::waitUntil([&] { return kindAt(1) != nullptr; }));
  sctest::flushWorkThread();

  // The main stream's connect arrives as connected, the companion's as a mode event with its code:
  // 1 becomes modeOk:1.
  kindAt(0)->event->onOutputStreamConnected(OutputStreamEventInfo());
  OutputStreamEventInfo realMode;
  realMode.code = 1;  // the link-mic mode the companion reached
  kindAt(1)->event->onOutputStreamConnected(realMode);
  ASSERT_TRUE(events.waitFor(3));
  {
    std::lock_guard<std::mutex> lock(events.m);
    std::multiset<std::string> names;
    // Skips the engine's own event at index 0. The multiset leaves the order of the two stream
    // events open.
    for (size_t i = 1; i < events.list.size(); ++i) {
      names.insert(events.list[i].first);
      EXPECT_EQ(events.list[i].second, main);  // the companion's mode event names its main stream
      EXPECT_EQ(events.threads[i], callbackThread);
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"connected", "modeOk:1"}));
  }

  // A connection failure schedules a retry; the release drops it with the stream.
  size_t lookups = service.requestCount("/s3/yrtc/v2/origins");
  kindAt(0)->event->onOutputStreamConnFailed(OutputStreamEventInfo());
  std::promise<int> released;
  // get() blocks until the release has called back, so the captured promise is still alive when it
  // is set.
  engine->releasePushStream(main, [&](int code) { released.set_value(code); });
  EXPECT_EQ(released.get_future().get(), 0);
  clock.advanceMs(5000);
  // The clock has passed the retry's delay; this real time would let a retry that survived reach
  // the service and raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sctest::flushWorkThread();
  EXPECT_EQ(service.requestCount("/s3/yrtc/v2/origins"), lookups);
  {
    std::lock_guard<std::mutex> lock(kindsMutex);
    // Still the two from the start: no retry made a third.
    EXPECT_EQ(kinds.size(), 2u);
  }

  destroyYmsEngine(engine);
  EXPECT_EQ(releaseSdk(), 0);
  setPushKindCreator(nullptr);
  service.stop();
}

}  // namespace
}  // namespace yms
