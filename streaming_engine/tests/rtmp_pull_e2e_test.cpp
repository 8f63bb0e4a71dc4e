// An RTMP pull through the engine API against nginx-rtmp with an ffmpeg
// publisher: connection, first picture, size, pictures at the caller's
// consumer, the lost publisher, and a release that ends the chain.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_client_support.h"
#include "yms/iyms_engine.h"
#include "yms_engine_impl.h"
#include "ytesting/fake_elements.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string& m) override { add("engineFailed:" + m); }
  void onInputStreamConnected(IYmsEngine*, IYmsEngineInputStream*) override { add("connected"); }
  void onInputStreamDisconnect(IYmsEngine*, IYmsEngineInputStream*) override { add("disconnect"); }
  void onInputStreamFirstFrame(IYmsEngine*, IYmsEngineInputStream*) override { add("firstFrame"); }
  void onInputStreamConnFailed(IYmsEngine*, IYmsEngineInputStream*) override { add("connFailed"); }
  void onInputStreamFailed(IYmsEngine*, IYmsEngineInputStream*, int code, const std::string&) override {
    add("failed:" + std::to_string(code));
  }
  void onInputStreamVideoSizeChanged(IYmsEngine*, IYmsEngineInputStream*, int w, int h) override {
    add("size:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    cv.notify_all();
  }
  bool waitFor(const std::string& e, std::chrono::milliseconds t) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, t, [&] { return std::find(list.begin(), list.end(), e) != list.end(); });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
};

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/yms_rtmp_e2e_XXXXXX";
    _dir = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", _dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", _dir.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + _dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

 private:
  std::string _dir;
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<std::string> publisherArgs(const std::string& url) {
  return {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
          "testsrc2=size=640x360:rate=20", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-c:v", "libx264",
          "-preset", "ultrafast", "-g", "40", "-c:a", "aac", "-f", "flv", url};
}

TEST(RtmpPullThroughEngine, PlaysReportsTheLostPublisherAndReleasesCleanly) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs(nginx.rtmpUrl("s1")));
  ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();

  ytesting::ServiceDouble service;
  service.start();
  ytesting::TempDir logDir{"ymsrtmppull"};
  ASSERT_EQ(initSdk(), 0);
  Running events;
  auto* engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
  IYmsEngineConfig cfg;
  cfg.log_path = logDir.path();
  cfg.uid = 9;
  cfg.api_server = service.baseUrl();
  cfg.mcp_server = service.baseUrl();
  engine->initEngine("app", "tok", cfg);
  ASSERT_TRUE(events.waitFor("success", 5s));

  PlayStreamOptions o;
  o.protocol = "rtmp";
  o.cdn_url = nginx.rtmpUrl("s1") + "?token=SECRETTOKEN";
  IYmsEngineInputStream* stream = engine->pullStream("s1", o);
  ASSERT_NE(stream, nullptr);
  ytesting::FakeVideoConsumer pictures;
  stream->addVideoConsumer(&pictures);
  stream->start();
  ASSERT_TRUE(events.waitFor("connected", 5s)) << ::testing::PrintToString(events.events());
  ASSERT_TRUE(events.waitFor("firstFrame", 8s)) << ::testing::PrintToString(events.events());
  ASSERT_TRUE(events.waitFor("size:640x360", 2s)) << ::testing::PrintToString(events.events());
  const size_t first = pictures.count();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pictures.waitFor(first + 80, 5000)) << pictures.count() - first;
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 5s);
  auto frames = pictures.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()->width, 640);
  EXPECT_EQ(frames.back()->height, 360);
  EXPECT_EQ(frames.back()->sub_type, yms_core::MEDIA_SUB_TYPE_I420);

  // The publisher goes away: nginx keeps the player's connection open, so
  // the source reports the stream lost after its read timeout (10 s).
  publisher.stop();
  EXPECT_TRUE(events.waitFor("disconnect", 14s)) << ::testing::PrintToString(events.events());

  // Release: the stream and its chain are gone, nothing arrives afterwards.
  stream->removeVideoConsumer(&pictures);
  std::promise<int> released;
  engine->releasePullStream(stream, [&](int code) { released.set_value(code); });
  EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
  sctest::flushWorkThread();
  const size_t after = pictures.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pictures.count(), after);

  destroyYmsEngine(engine);
  EXPECT_EQ(releaseSdk(), 0);
  service.stop();
}

}  // namespace
}  // namespace yms
