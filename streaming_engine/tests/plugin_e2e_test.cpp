// The plug-in provider's push and pull kinds through the engine API, with
// the provider's stand-in elements carrying the media over a real
// nginx-rtmp; ffprobe reads what was published.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/yms_http.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_json.h"
#include "yms_engine_impl.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/fake_elements.h"
#include "ytesting/peers.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"
#include "ytesting/tools.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string& m) override { add("failed:" + m); }
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { add("pushConnected"); }
  void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream*, int mode) override {
    add("outMode:" + std::to_string(mode));
  }
  void onInputStreamSetStreamChangeSuccess(IYmsEngine*, IYmsEngineInputStream*, int mode) override {
    add("inMode:" + std::to_string(mode));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e);
    cv.notify_all();
  }
  bool waitFor(const std::string& e, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] { return std::find(list.begin(), list.end(), e) != list.end(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
};

// A schedule reply naming the plug-in provider with these URLs.
std::string pluginReply(ytesting::StreamingServiceDouble& s, const std::string& pushUrl, const std::string& playUrl) {
  yms_core::YmsJsonValue root;
  EXPECT_TRUE(root.fromJson(s.rtcScheduleReply("trtc", rtcInfoKey(), "[]", false)));
  yms_core::YmsJsonObject& opt = root.asObject()["data"].asObject()["schedInfo"].asObject()["trtcOption"].asObject();
  opt["pushUrl"] = yms_core::YmsJsonValue(pushUrl);
  opt["playUrl"] = yms_core::YmsJsonValue(playUrl);
  return root.toJson();
}

class PluginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx.start();
    service.start();
    streaming = std::make_unique<ytesting::StreamingServiceDouble>(service);
    const std::string url = nginx.rtmpUrl("p1") + "?sign=SECRET";
    const std::string reply = pluginReply(*streaming, url, url);
    streaming->setScheduleReply("origins", reply);
    streaming->setScheduleReply("edges", reply);
    ASSERT_EQ(initSdk(), 0);
    engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
    IYmsEngineConfig cfg;
    cfg.log_path = logDir.path();
    cfg.uid = (1ull << 32) + 9;
    cfg.room_id = "room1";
    cfg.role_tag = "host";
    cfg.api_server = service.baseUrl();
    cfg.mcp_server = service.baseUrl();
    engine->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events.waitFor("success", 5s));
    ASSERT_TRUE(e2etest::startSyntheticSources(camera, mic));
  }

  void TearDown() override {
    for (auto* in : pulls) releasePull(in);
    if (push) {
      sctest::Waiter released;
      engine->releasePushStream(push, [&](int) { released.hit(); });
      released.waitFor(1);
    }
    e2etest::stopSyntheticSources(camera, mic);
    if (engine) destroyYmsEngine(engine);
    releaseSdk();
    service.stop();
  }

  void releasePull(IYmsEngineInputStream* in) {
    sctest::Waiter released;
    engine->releasePullStream(in, [&](int) { released.hit(); });
    released.waitFor(1);
  }

  ytesting::NginxRtmp nginx;
  ytesting::ServiceDouble service;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming;
  ytesting::TempDir logDir{"plugine2e"};
  Running events;
  YmsEngineImpl* engine = nullptr;
  std::shared_ptr<IYmsVideoSource> camera;
  std::shared_ptr<IYmsAudioSource> mic;
  IYmsEngineOutputStream* push = nullptr;
  std::vector<IYmsEngineInputStream*> pulls;
};

// What the speaker's loopback hears: the frames that carry sound, and the
// last second of the left channel (48 kHz).
struct Loud : yms_core::AudioConsumer {
  int channels() const override { return 2; }
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    const auto* s = reinterpret_cast<const int16_t*>(f->data());
    int peak = 0;
    for (size_t i = 0; i < f->size / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    if (peak < 1000) return;
    ++loud;
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 0; i + 1 < f->size / 2; i += 2) left.push_back(s[i]);
    if (left.size() > 48000) left.erase(left.begin(), left.end() - 48000);
  }
  // True when the microphone's 440 Hz tone stands well above its octaves and
  // a neighbour: the pulled sound is the tone, not just noise or a click.
  bool heardTheTone() {
    std::lock_guard<std::mutex> lock(mu);
    if (left.size() < 24000) return false;
    const double tone = ytesting::tonePower(left.data(), left.size(), 440);
    for (double other : {220.0, 880.0, 1000.0})
      if (tone < 20 * ytesting::tonePower(left.data(), left.size(), other)) return false;
    return true;
  }
  std::atomic<int> loud{0};
  std::mutex mu;
  std::vector<int16_t> left;
};

TEST_F(PluginE2E, PushThenTwoPullsAndOneGoesWhileFramesFlow) {
  sctest::LogCapture log;
  auto loopback = avSourceManagerInstance()->createPASpkSource(0);
  ASSERT_TRUE(loopback);
  Loud heard;
  loopback->addAudioConsumer(&heard);
  sctest::Waiter capturing;
  loopback->start([&](int, std::string) { capturing.hit(); });
  capturing.waitFor(1);
  PushStreamOptions options;
  options.protocol = "rtc";
  options.av_source = IYmsEngine::createStreamAVSource(camera, mic);
  push = engine->pushStream("p1", options);
  ASSERT_TRUE(push);
  push->start();
  ASSERT_TRUE(events.waitFor("pushConnected", 8s));

  const std::string live = ytesting::ffprobe(nginx.rtmpUrl("p1"));
  EXPECT_NE(live.find("codec_name=h264"), std::string::npos) << live;
  EXPECT_NE(live.find("width=640"), std::string::npos) << live;
  EXPECT_NE(live.find("height=480"), std::string::npos) << live;
  EXPECT_NE(live.find("codec_name=aac"), std::string::npos) << live;
  EXPECT_NE(live.find("sample_rate=48000"), std::string::npos) << live;

  ytesting::FakeVideoConsumer picturesA, picturesB;
  ytesting::FakeAudioConsumer soundA, soundB;
  PlayStreamOptions po;
  IYmsEngineInputStream* a = engine->pullStream("p1", po);
  IYmsEngineInputStream* b = engine->pullStream("p2", po);
  ASSERT_TRUE(a && b);
  pulls = {a, b};
  a->addVideoConsumer(&picturesA);
  a->addAudioConsumer(&soundA);
  b->addVideoConsumer(&picturesB);
  b->addAudioConsumer(&soundB);
  a->start();
  b->start();
  EXPECT_TRUE(picturesA.waitFor(10, 10000)) << picturesA.count();
  EXPECT_TRUE(soundA.waitFor(20, 5000)) << soundA.count();
  EXPECT_TRUE(soundB.waitFor(20, 5000)) << soundB.count();
  auto frames = picturesA.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()->width, 640);

  // The plug-in kinds confirm every stream mode at once.
  for (int mode : {1, 2, 3, 4}) {
    push->setStreamMode(mode);
    b->setStreamMode(mode);
    EXPECT_TRUE(events.waitFor("outMode:" + std::to_string(mode), 3s)) << mode;
    EXPECT_TRUE(events.waitFor("inMode:" + std::to_string(mode), 3s)) << mode;
  }

  // One pull goes while frames flow; the other keeps its sound.
  a->removeVideoConsumer(&picturesA);
  a->removeAudioConsumer(&soundA);
  releasePull(a);
  pulls = {b};
  const size_t before = soundB.count();
  EXPECT_TRUE(soundB.waitFor(before + 50, 5000)) << soundB.count() - before;
  // The provider's sound reached the speaker.
  EXPECT_TRUE(sctest::waitUntil([&] { return heard.loud.load() > 20; }, 5000)) << heard.loud.load();
  EXPECT_TRUE(sctest::waitUntil([&] { return heard.heardTheTone(); }, 5000)) << "not the microphone's tone";
  b->removeVideoConsumer(&picturesB);
  b->removeAudioConsumer(&soundB);
  loopback->rmoveAudioConsumer(&heard);
  loopback->stop(nullptr);
  loopback.reset();
  EXPECT_EQ(log.count("SECRET"), 0u) << "URLs are logged without their query";
}

// A push without a camera publishes the microphone alone, from its first
// sound: nothing waits for a picture that never comes.
TEST_F(PluginE2E, AudioOnlyPushPublishesSoundAtOnce) {
  PushStreamOptions options;
  options.protocol = "rtc";
  options.av_source = IYmsEngine::createStreamAVSource(nullptr, mic);
  push = engine->pushStream("p1", options);
  ASSERT_TRUE(push);
  const auto started = std::chrono::steady_clock::now();
  push->start();
  ASSERT_TRUE(events.waitFor("pushConnected", 8s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  const std::string live = ytesting::ffprobe(nginx.rtmpUrl("p1"));
  EXPECT_NE(live.find("codec_name=aac"), std::string::npos) << live;
  EXPECT_NE(live.find("sample_rate=48000"), std::string::npos) << live;
  EXPECT_EQ(live.find("codec_type=video"), std::string::npos) << live;
}

}  // namespace
}  // namespace yms
