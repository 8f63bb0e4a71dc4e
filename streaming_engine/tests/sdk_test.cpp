#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms/iyms_engine.h"
#include "yms_engine_parts.h"
#include "yms_logging.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/temp_dir.h"

using namespace yms;

namespace {

TEST(SdkLifecycle, InitReleaseAndRepeats) {
  EXPECT_EQ(releaseSdk(), 0) << "release before init does nothing";
  EXPECT_EQ(loggingInstance(), nullptr);
  WriteLogToSdk("dropped");  // no sink: nothing happens
  IYmsAVSourceManager* early = avSourceManagerInstance();
  ASSERT_NE(early, nullptr);
  ASSERT_EQ(initSdk(), 0);
  YmsLogging* firstSink = loggingInstance();
  ASSERT_NE(firstSink, nullptr);
  EXPECT_NE(yms_core::GetYmsThread(), nullptr);
  EXPECT_EQ(avSourceManagerInstance(), early) << "the early manager is kept";
  EXPECT_EQ(initSdk(), -1);
  EXPECT_EQ(loggingInstance(), firstSink) << "no second sink";
  EXPECT_EQ(releaseSdk(), 0);
  EXPECT_EQ(loggingInstance(), nullptr);
  EXPECT_EQ(yms_core::GetYmsThread(), nullptr);
  EXPECT_EQ(releaseSdk(), 0) << "second release does nothing";
  ASSERT_EQ(initSdk(), 0);
  EXPECT_NE(loggingInstance(), nullptr);
  EXPECT_NE(yms_core::GetYmsThread(), nullptr);
  EXPECT_EQ(releaseSdk(), 0);
  IYmsAVSourceManager* after = avSourceManagerInstance();
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(initSdk(), 0);
  EXPECT_EQ(avSourceManagerInstance(), after);
  EXPECT_EQ(releaseSdk(), 0);
  setCachePath("/any/where");
}

TEST(SdkLifecycle, ConcurrentInitStartsOnce) {
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] { (initSdk() == 0 ? ok : refused)++; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(releaseSdk(), 0);
}

TEST(SdkLifecycle, ReleaseRefusedWhileEnginesExist) {
  ASSERT_EQ(initSdk(), 0);
  IYmsEngine* e = createYmsEngine(nullptr);
  EXPECT_EQ(releaseSdk(), YMS_ENGINE_ENGINE_ALREADY_INIT);
  EXPECT_NE(yms_core::GetYmsThread(), nullptr) << "threads stay for the engine";
  EXPECT_NE(loggingInstance(), nullptr);
  destroyYmsEngine(e);
  EXPECT_EQ(releaseSdk(), 0);
}

TEST(SdkLifecycle, InitEngineWithoutSinkReportsSdkNotInit) {
  yms_core::YmsThreadInit();  // threads but no SDK start
  struct Sink : IYmsRunningEvent {
    std::promise<std::string> got;
    void onYmsEngineSuccess(IYmsEngine*) override { got.set_value("success"); }
    void onYmsEngineFailed(IYmsEngine*, int c, const std::string& m) override {
      got.set_value(std::to_string(c) + ":" + m);
    }
  } sink;
  IYmsEngine* e = createYmsEngine(&sink);
  e->initEngine("a", "t", IYmsEngineConfig());
  EXPECT_EQ(sink.got.get_future().get(), "-10000:sdk not init");
  EXPECT_EQ(e->pushStream("s", PushStreamOptions()), nullptr) << "still not initialised";
  destroyYmsEngine(e);
  yms_core::YmsThreadRelease();
}

TEST(SdkLifecycle, ExternalLinesAreEscapedAndReachTheLog) {
  EXPECT_EQ(externalLogLine("hello"), "[ext: ]hello\n");
  EXPECT_EQ(externalLogLine("a\nb\r\nc"), "[ext: ]a\\nb\\r\\nc\n");
  ytesting::TempDir dir("ymssdk");
  ASSERT_EQ(initSdk(), 0);
  YmsLogging* sink = loggingInstance();
  sink->setLogPath(dir.path());
  sink->setRoomId("r");
  sink->setUid("0");
  sink->_disableEncrypt = true;
  ASSERT_TRUE(sink->start());
  WriteLogToSdk("forged\n[2020-01-01] line");
  sink->flushNow();
  std::string text = ytesting::readFile(sink->currentLogFile());
  EXPECT_NE(text.find("[ext: ]forged\\n[2020-01-01] line\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[release sdk:2.0.11 | "), std::string::npos) << "the start line was queued";
  EXPECT_EQ(releaseSdk(), 0);
}

TEST(SdkLifecycle, BuildStampAndUptime) {
  EXPECT_EQ(buildStamp("May  8 2025", "07:05:09"), "20250508070509");
  EXPECT_EQ(buildStamp("Dec 17 2026", "23:59:00"), "20261217235900");
  EXPECT_EQ(buildStamp("Xyz 17 2026", "01:02:03"), "20260017010203");
  EXPECT_EQ(uptimeText((25 * 3600 + 61) * 1000u), "SYSTEM_RUNNING:[25:01:01]");
  EXPECT_EQ(uptimeText(0), "SYSTEM_RUNNING:[00:00:00]");
}

TEST(SdkRemux, PassesThroughToTheCore) {
  std::string r = remuxVideo("/nonexistent/in.flv", "/tmp/out.mp4");
  EXPECT_NE(r.find("\"code\":-1"), std::string::npos) << r;
}

}  // namespace
