// The plug-in provider's pull and push kinds on fake chain elements: what
// they set the elements up with, how they wire and start them, the speaker
// and the shared plug-in sound, side information, events, and teardown
// while elements are still sending.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_double/double_manager.h"
#include "iyms_thread.h"
#include "live/plugin_pull_stream.h"
#include "live/plugin_push_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_engine_avsource.h"
#include "yms_engine_input_stream.h"
#include "yms_engine_output_stream.h"
#include "yms_engine_parts.h"
#include "ytesting/fake_elements.h"

namespace yms {
namespace {

using sctest::LogCapture;
using sctest::waitUntil;
using yms_core::MEDIA_OBJ_FILTER;
using yms_core::MEDIA_OBJ_SINK;
using yms_core::MEDIA_OBJ_SRC;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using ytesting::FakeMediaObj;

// ---- a speaker the tests script ------------------------------------------------------

class ScriptedSpeaker : public yms_core::SpkSink {
 public:
  bool setup(std::string) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addAudioProducer(yms_core::SpkAudioProducer* p) override {
    std::lock_guard<std::mutex> lock(m);
    producers.insert(p);
  }
  void removeAudioProducer(yms_core::SpkAudioProducer* p) override {
    std::lock_guard<std::mutex> lock(m);
    producers.erase(p);
  }
  void setEventCallback(std::function<void(int, std::string)>) override {}
  void addAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
  void removeAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
  int aecMicCount() override { return 0; }
  void setLoopbackFlag(bool) override {}
  bool isRunning() const override { return true; }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return producers.size();
  }
  std::mutex m;
  std::set<yms_core::SpkAudioProducer*> producers;
};

// The engine's source manager with a scripted speaker: its status, whether
// it has a sink, and the start/stop calls it got.
class ScriptedManager : public DoubleManager {
 public:
  std::shared_ptr<yms_core::SpkSink> getSpkSink() override { return withSpeaker ? speaker : nullptr; }
  int getSpkStatus() override { return status; }
  void startSpk() override { record("startSpk"); }
  void stopSpk() override { record("stopSpk"); }

  void record(const std::string& c) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(c);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = calls;
    calls.clear();
    return out;
  }
  std::atomic<int> status{1};
  std::atomic<bool> withSpeaker{true};
  std::shared_ptr<ScriptedSpeaker> speaker = std::make_shared<ScriptedSpeaker>();
  std::mutex m;
  std::vector<std::string> calls;
};

ScriptedManager* g_manager = nullptr;

class Parts : public YmsEnginePartsFactory {
 public:
  IYmsAVSourceManager* createAVSourceManager() override { return g_manager = new ScriptedManager; }
};

class KitEnvironment : public sctest::HubHomeEnvironment {
 public:
  KitEnvironment() : HubHomeEnvironment("yms_plugin_kind") {}
  void SetUp() override {
    setEnginePartsFactory(std::make_shared<Parts>());
    HubHomeEnvironment::SetUp();
    avSourceManagerInstance();
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// ---- pull --------------------------------------------------------------------------------

class PullEvents : public YmsEngineInputStreamEvent {
 public:
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = list;
    list.clear();
    return out;
  }
  void onInputStreamFailed(InputStreamEventInfo, int, const std::string&) override {}
  void onInputStreamConnected(InputStreamEventInfo i) override { add("Connected", i); }
  void onInputStreamDisconnect(InputStreamEventInfo i) override { add("Disconnect", i); }
  void onInputStreamReconnected(InputStreamEventInfo) override {}
  void onInputStreamConnFailed(InputStreamEventInfo i) override { add("ConnFailed", i); }
  void onInputStreamFirstFrame(InputStreamEventInfo i) override { add("FirstFrame", i); }
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override {}
  void onInputStreamVideoSizeChanged(InputStreamEventInfo, int, int) override {}
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo) override {}
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo) override {}
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int, bool) override {}
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo) override {}
  void onInputStreamCompleted(InputStreamEventInfo) override {}
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onInputStreamBuffering(InputStreamEventInfo, bool) override {}
  void onInputStreamSeekComplete(InputStreamEventInfo) override {}
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t) override {}

 private:
  void add(const std::string& s, const InputStreamEventInfo& i) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(s + ":" + std::to_string(i.kind) + ":" + std::to_string(i.code));
  }
  std::mutex m;
  std::vector<std::string> list;
};

std::shared_ptr<yms_core::MediaFrame> sideInfo(int32_t type, int32_t id, const std::string& text) {
  auto f = yms_core::makeMediaInfoFrame(id, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::memcpy(f->data(), &type, sizeof(type));
  return f;
}

class PluginPullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_.add(MEDIA_OBJ_SRC, "PluginMediaSrc", [](FakeMediaObj& e) { e.reportOwnStart(true); });
    catalogue_.add(MEDIA_OBJ_SINK, "MetaDataInteractiveSink");
    catalogue_.add(MEDIA_OBJ_SINK, "VideoRenderSink");
    g_manager->status = 1;
    g_manager->withSpeaker = true;
    g_manager->take();
    ssp_.protocol = "rtc";
    ssp_.provider = "trtc";
    ssp_.trtc_option.playUrl = "rtmp://127.0.0.1/live/p1?sign=SECRET";
    ssp_.extra_int = 77;
    config_.uid = (1ull << 31) + 5;
    config_.room_id = "room-9";
    options_.media_info_callback = [this](std::string name, const uint8_t* data, int32_t len, int32_t id) {
      std::lock_guard<std::mutex> lock(sideMutex_);
      side_.push_back(name + "|" + std::string(reinterpret_cast<const char*>(data), size_t(len)) + "|" +
                      std::to_string(id));
    };
  }
  void TearDown() override {
    kinds_.clear();
    owners_.clear();
    for (int i = 0; i < 3; ++i) sctest::flushWorkThread();
  }
  PluginPullStream& make(const std::string& name = "p1") {
    owners_.push_back(std::make_unique<YmsEngineInputStream>(name, name, options_, config_, ssp_, &events_, nullptr,
                                                              nullptr, nullptr));
    kinds_.push_back(std::make_shared<PluginPullStream>(&events_, owners_.back().get()));
    kinds_.back()->build(name, name, PlayStreamBuildOptions(options_), config_, ssp_);
    return *kinds_.back();
  }
  std::shared_ptr<FakeMediaObj> el(const std::string& name) { return catalogue_.last(name); }
  std::vector<std::string> side() {
    std::lock_guard<std::mutex> lock(sideMutex_);
    return side_;
  }

  LogCapture log_;
  ytesting::FakeElementCatalogue catalogue_;
  PullEvents events_;
  PlayStreamOptions options_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  std::vector<std::unique_ptr<YmsEngineInputStream>> owners_;
  std::vector<std::shared_ptr<PluginPullStream>> kinds_;
  std::mutex sideMutex_;
  std::vector<std::string> side_;
};

TEST_F(PluginPullTest, SetupGoldenWiringAndUrlLoggedWithoutQuery) {
  PluginPullStream& k = make();
  ASSERT_TRUE(k.start());
  EXPECT_EQ(k.setupDocument(),
            R"({"HttpFlvMediaSrc":{},"PluginMediaSrc":{"roomid":"room-9","stream_name":"p1","uid":2147483653,)"
            R"("url":"rtmp://127.0.0.1/live/p1?sign=SECRET"},"VideoDecoder":{"streamName":"p1"},)"
            R"("VideoRenderSink":{"streamName":"p1","user_start_time":77},"WebrtcAudioSink":{"streamName":"p1"}})");
  auto src = el("PluginMediaSrc");
  auto conns = src->connections();
  std::sort(conns.begin(), conns.end());
  EXPECT_EQ(conns, (std::vector<std::string>{"MetaDataInteractiveSink", "VideoRenderSink"}));
  EXPECT_TRUE(src->running());
  for (const auto& l : log_.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST_F(PluginPullTest, SpeakerStatusDecidesStopAndStart) {
  struct Row {
    int status;
    std::vector<std::string> calls;
  };
  const Row rows[] = {{3, {"stopSpk", "startSpk"}}, {2, {"startSpk"}}, {1, {}}, {0, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    g_manager->status = r.status;
    PluginPullStream& k = make();
    ASSERT_TRUE(k.start());
    EXPECT_EQ(g_manager->take(), r.calls);
    k.stop();
  }
}

TEST_F(PluginPullTest, SideInformationOfKinds9And13OnlyAndPayloadNeverLogged) {
  PluginPullStream& k = make();
  ASSERT_TRUE(k.start());
  auto sink = el("MetaDataInteractiveSink");
  sink->emitFrame(sideInfo(9, 1, "nine-secret"));
  sink->emitFrame(sideInfo(13, 2, "thirteen-secret"));
  sink->emitFrame(sideInfo(5, 3, "five-secret"));
  sink->emitFrame(sideInfo(1, 4, "one-secret"));
  ASSERT_TRUE(sink->flush());
  EXPECT_EQ(side(), (std::vector<std::string>{"p1|nine-secret|1", "p1|thirteen-secret|2"}));
  for (const auto& l : log_.lines()) EXPECT_EQ(l.find("-secret"), std::string::npos) << l;
}

TEST_F(PluginPullTest, StopTwiceAndAfterwardsTheDestructorDoNothingMore) {
  PluginPullStream& k = make();
  ASSERT_TRUE(k.start());
  auto src = el("PluginMediaSrc");
  k.stop();
  const int stops = src->count("stop");
  EXPECT_GE(stops, 1);
  EXPECT_FALSE(src->attached()) << "the chain was released";
  k.stop();
  kinds_.clear();
  EXPECT_EQ(src->count("stop"), stops);
}

TEST_F(PluginPullTest, FirstFrameKind1EvenWhileMutedAndConnectionEventsKind4) {
  PluginPullStream& k = make();
  ASSERT_TRUE(k.start());
  k.mutePullVideo(true);
  ytesting::FakeVideoConsumer consumer;
  owners_.back()->addVideoConsumer(&consumer);
  auto render = el("VideoRenderSink");
  render->emitFrame(ytesting::makeVideoFrame(16, 16, 1));
  render->emitFrame(ytesting::makeVideoFrame(16, 16, 2));
  render->emitRunningError(23);  // another element's failure is only reported upwards
  ASSERT_TRUE(render->flush());
  auto src = el("PluginMediaSrc");
  src->emitStarted();
  src->emitRunningError(22);
  src->emitStartFailed(7);
  ASSERT_TRUE(src->flush());
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{"FirstFrame:1:0", "Connected:4:0", "ConnFailed:4:22", "ConnFailed:4:7"}));
  sctest::flushWorkThread();
  EXPECT_EQ(consumer.count(), 0u) << "muted pictures are dropped";
  k.mutePullVideo(false);
  render->emitFrame(ytesting::makeVideoFrame(16, 16, 3));
  ASSERT_TRUE(render->flush());
  EXPECT_TRUE(consumer.waitFor(1));
  owners_.back()->removeVideoConsumer(&consumer);
}

TEST_F(PluginPullTest, MuteAndVolumeGoToTheSourceControlAndPauseBeforeStart) {
  options_.pause = true;
  PluginPullStream& k = make();
  ASSERT_TRUE(k.start());
  auto src = el("PluginMediaSrc");
  auto calls = src->calls();
  auto pauseAt = std::find(calls.begin(), calls.end(), "pause:1");
  auto startAt = std::find(calls.begin(), calls.end(), "start");
  ASSERT_NE(pauseAt, calls.end());
  EXPECT_LT(pauseAt, startAt) << "paused before the chain starts";
  k.mutePullAudio(true);
  k.setPlayVolume(0.5);
  EXPECT_TRUE(k.isMutePullAudio());
  EXPECT_EQ(src->count("setAudioMute:1"), 1);
  EXPECT_EQ(src->count("setVolume:0.5"), 1);
}

// Each pull has its own subscription to the shared plug-in sound: one pull
// going leaves the others (and the speaker) playing.
TEST_F(PluginPullTest, TwoPullsShareThePluginSoundAndOneGoingLeavesTheOther) {
  PluginPullStream& a = make("a");
  PluginPullStream& b = make("b");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ytesting::FakeAudioConsumer ca, cb;
  a.addAudioConsumer(&ca);
  b.addAudioConsumer(&cb);
  auto producer = yms_core::getPluginAudioProducerConst();
  ASSERT_TRUE(producer);
  EXPECT_EQ(g_manager->speaker->count(), 1u);
  yms_core::feedPluginAudioProducer(nullptr, ytesting::makeAudioFrame(480, 1, 1));
  EXPECT_EQ(ca.count(), 1u);
  EXPECT_EQ(cb.count(), 1u);

  kinds_.erase(kinds_.begin());  // destroys pull a
  yms_core::feedPluginAudioProducer(nullptr, ytesting::makeAudioFrame(480, 1, 2));
  EXPECT_EQ(ca.count(), 1u);
  EXPECT_EQ(cb.count(), 2u) << "the other pull still hears the provider";
  EXPECT_EQ(g_manager->speaker->count(), 1u) << "the speaker still plays the provider";
  b.stop();
  EXPECT_EQ(g_manager->speaker->count(), 0u) << "the last listener gone, the speaker lets go";
  yms_core::feedPluginAudioProducer(nullptr, ytesting::makeAudioFrame(480, 1, 3));
  EXPECT_EQ(cb.count(), 2u);
}

// Pictures, side information and sound keep coming while pulls are
// destroyed: nothing reaches a freed stream (the sanitizers watch).
TEST_F(PluginPullTest, DestroyWhileFramesFlow) {
  for (int round = 0; round < 5; ++round) {
    PluginPullStream& k = make();
    ASSERT_TRUE(k.start());
    ytesting::FakeAudioConsumer consumer;
    k.addAudioConsumer(&consumer);
    el("VideoRenderSink")->startPump([] { return ytesting::makeVideoFrame(8, 8, 1); }, true);
    el("MetaDataInteractiveSink")->startPump([] { return sideInfo(13, 1, "x"); }, true);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
      while (feeding) yms_core::feedPluginAudioProducer(nullptr, ytesting::makeAudioFrame(48, 1, 1));
    });
    ASSERT_TRUE(waitUntil([&] { return el("VideoRenderSink")->pumped() > 20 && consumer.count() > 5; }));
    kinds_.clear();  // the consumer outlives the stream only by this scope
    feeding = false;
    feeder.join();
    el("VideoRenderSink")->stopPump();
    el("MetaDataInteractiveSink")->stopPump();
    owners_.clear();
  }
}

// ---- push --------------------------------------------------------------------------------

struct PushEvents : YmsEngineOutputStreamEvent {
  void onOutputStreamFailed(OutputStreamEventInfo, int, const std::string&) override {}
  void onOutputStreamConnected(OutputStreamEventInfo i) override { add("connected", i); }
  void onOutputStreamDisconnect(OutputStreamEventInfo) override {}
  void onOutputStreamReconnected(OutputStreamEventInfo) override {}
  void onOutputStreamConnFailed(OutputStreamEventInfo i) override { add("connFailed", i); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo, int, const std::string&) override {}
  void add(const std::string& e, const OutputStreamEventInfo& i) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(e + ":" + std::to_string(i.code) + ":" + i.message + ":" + i.stream_name_alias);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto out = list;
    list.clear();
    return out;
  }
  std::mutex m;
  std::vector<std::string> list;
};

using VideoSource = ConsumerVideoSource;
using AudioSource = ConsumerAudioSource;

class PluginPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* s : {"WebrtcVideoSrc", "WebrtcAudioSrc", "MetaDataInteractiveSrc"})
      catalogue_.add(MEDIA_OBJ_SRC, s, [](FakeMediaObj& e) {
        e.offerConsumers(true);
        e.offerInteractive(true);
      });
    catalogue_.add(MEDIA_OBJ_FILTER, "AVSyncMediaFilter");
    catalogue_.add(MEDIA_OBJ_SINK, "PluginMediaSink");
    ssp_.protocol = "rtc";
    ssp_.provider = "trtc";
    ssp_.trtc_option.pushUrl = "rtmp://127.0.0.1/live/q1?sign=SECRET";
    engine_.uid = (1ull << 32) + 1;
    engine_.room_id = "r7";
    av_->_videoSource = video_;
    av_->_audioSource = audio_;
    cfg_.av_source = av_;
    cfg_.protocol = "rtc";
    cfg_.video_width = 320;
    cfg_.video_height = 240;
    cfg_.fps = 15;
  }
  PluginPushStream& built() {
    kind_ = std::make_shared<PluginPushStream>(&events_, nullptr);
    kind_->build("q1", "q1_alias", cfg_, engine_, ssp_);
    return *kind_;
  }
  std::shared_ptr<FakeMediaObj> el(const std::string& name) { return catalogue_.last(name); }

  LogCapture log_;
  ytesting::FakeElementCatalogue catalogue_;
  PushEvents events_;
  PushStreamConfig cfg_;
  IYmsEngineConfig engine_;
  SspContext ssp_;
  std::shared_ptr<VideoSource> video_ = std::make_shared<VideoSource>();
  std::shared_ptr<AudioSource> audio_ = std::make_shared<AudioSource>();
  std::shared_ptr<StreamAVSource> av_ = std::make_shared<StreamAVSource>();
  std::shared_ptr<PluginPushStream> kind_;
};

TEST_F(PluginPushTest, SetupGoldenAndKindConfiguration) {
  struct Row {
    const char* name;
    std::string classConfig;
    const char* golden;
  };
  const Row rows[] = {
      {"no kind section", "{broken",
       R"({"PluginMediaSink":{"audioBitrate":48,"channels":1,"fps":15,"height":240,"maxTryCount":2,)"
       R"("protocol":"rtc","roomid":"r7","sampleRate":48000,"statisticsTickMs":1000,"stream_name":"q1",)"
       R"("uid":4294967297,"url":"rtmp://127.0.0.1/live/q1?sign=SECRET","width":320},)"
       R"("WebrtcAudioSrc":{"channel":1,"sampleRate":48000,"streamName":"q1_alias"},)"
       R"("WebrtcVideoSrc":{"fps":15,"height":240,"width":320}})"},
      {"kind section", R"({"PluginPushStream":{"width":1280,"height":720,"fps":15,"maxRetryCount":9,"channels":5}})",
       R"({"PluginMediaSink":{"audioBitrate":48,"channels":1,"fps":15,"height":720,"maxTryCount":2,)"
       R"("protocol":"rtc","roomid":"r7","sampleRate":48000,"statisticsTickMs":1000,"stream_name":"q1",)"
       R"("uid":4294967297,"url":"rtmp://127.0.0.1/live/q1?sign=SECRET","width":1280},)"
       R"("WebrtcAudioSrc":{"channel":1,"sampleRate":48000,"streamName":"q1_alias"},)"
       R"("WebrtcVideoSrc":{"fps":15,"height":720,"width":1280}})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ssp_.class_config_json = r.classConfig;
    PluginPushStream& k = built();
    ASSERT_TRUE(k.start());
    EXPECT_EQ(k.setupDocument(), r.golden);
    EXPECT_EQ(el("AVSyncMediaFilter")->connections(), std::vector<std::string>{"PluginMediaSink"});
    EXPECT_EQ(el("WebrtcVideoSrc")->connections(), std::vector<std::string>{"AVSyncMediaFilter"});
    EXPECT_EQ(el("MetaDataInteractiveSrc")->connections(), std::vector<std::string>{"PluginMediaSink"});
    EXPECT_EQ(video_->consumers.size(), 1u);
    EXPECT_EQ(audio_->consumers.size(), 1u);
    EXPECT_EQ(el("PluginMediaSink")->count("muteVideo:1"), 0) << "a push with video keeps it";
    k.stop();
    EXPECT_TRUE(video_->consumers.empty());
    EXPECT_TRUE(audio_->consumers.empty());
  }
  for (const auto& l : log_.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST_F(PluginPushTest, NoVideoModeAndNoAudioRefused) {
  av_->_videoSource = nullptr;
  PluginPushStream& k = built();
  ASSERT_TRUE(k.start());
  EXPECT_EQ(el("AVSyncMediaFilter")->count("muteVideo:1"), 1);
  EXPECT_EQ(el("PluginMediaSink")->count("muteVideo:1"), 1);
  k.mutePushVideo(true);
  EXPECT_FALSE(k.isMutePushVideo()) << "nothing to mute";
  k.stop();

  av_->_videoSource = video_;
  av_->_audioSource = nullptr;
  EXPECT_FALSE(built().start());
  cfg_.av_source = nullptr;
  EXPECT_FALSE(built().start());
}

TEST_F(PluginPushTest, SideInformationFrameAndRefusals) {
  PluginPushStream& k = built();
  ASSERT_TRUE(k.start());
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(k.sendMediaSideInfo(abc, 3), 0);
  auto frames = el("MetaDataInteractiveSrc")->consumedFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& f = *frames[0];
  ASSERT_EQ(f.size, 17u);
  EXPECT_EQ(f.timestamp, 0);
  EXPECT_EQ(f.media_type, yms_core::MEDIA_TYPE_DATA);
  int32_t words[3];
  std::memcpy(words, f.data(), 12);
  EXPECT_EQ(words[0], 13);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 5);
  uint16_t len = 0;
  std::memcpy(&len, f.data() + 12, 2);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 14), 3), "abc");

  std::vector<uint8_t> big(65536, 'x');
  EXPECT_EQ(k.sendMediaSideInfo(big.data(), 65536), -1);
  EXPECT_EQ(k.sendMediaSideInfo(big.data(), 65535), 0);
  EXPECT_EQ(k.sendMediaSideInfo(abc, 0), -1);
  EXPECT_EQ(k.sendMediaSideInfo(abc, -3), -1);
  catalogue_.script("MetaDataInteractiveSrc", nullptr);  // no interactive handle
  EXPECT_EQ(built().sendMediaSideInfo(abc, 3), -1);
}

TEST_F(PluginPushTest, EventsCarryPluginAndOnlyTheSinkCounts) {
  PluginPushStream& k = built();
  // No owner: nothing is reported.
  ASSERT_TRUE(k.start());
  el("PluginMediaSink")->emitStarted();
  ASSERT_TRUE(el("PluginMediaSink")->flush());
  EXPECT_TRUE(events_.take().empty());
  k.stop();

  YmsEngineOutputStream owner("q1", "q1_alias", PushStreamOptions(), engine_, ssp_, &events_, nullptr, nullptr, nullptr);
  kind_ = std::make_shared<PluginPushStream>(&events_, &owner);
  kind_->build("q1", "q1_alias", cfg_, engine_, ssp_);
  ASSERT_TRUE(kind_->start());
  auto sink = el("PluginMediaSink");
  auto video = el("WebrtcVideoSrc");
  video->emitStarted();
  video->emitRunningError(22);
  ASSERT_TRUE(video->flush());
  sink->emitStarted();
  sink->emitRunningError(22);
  ASSERT_TRUE(sink->flush());
  video->emitStartFailed(3);
  ASSERT_TRUE(video->flush());
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"connected:1:plugin:q1_alias", "connFailed:0:plugin:q1_alias",
                                                       "connFailed:0:plugin:q1_alias"}));
  kind_.reset();
}

// Chain events keep coming while the push is destroyed: the destructor's
// chain stop is the barrier (the sanitizers watch).
TEST_F(PluginPushTest, DestroyWhileElementsReport) {
  for (int round = 0; round < 5; ++round) {
    PluginPushStream& k = built();
    ASSERT_TRUE(k.start());
    auto sink = el("PluginMediaSink");
    sink->startPump([] { return ytesting::makeAudioFrame(48, 1, 1); }, true);
    ASSERT_TRUE(waitUntil([&] { return sink->pumped() > 20; }));
    kind_.reset();
    sink->stopPump();
  }
}

}  // namespace
}  // namespace yms
