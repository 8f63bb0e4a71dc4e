/*
 * Runs the audio and video source manager against synthetic sound endpoints and cameras and checks
 * its result codes, threads, device events and clean-up. Callbacks arrive on the SDK's own
 * threads, so tests gather them in an Inbox and wait there, or call settle to let posted tasks run
 * before reading state. The fixture gives its tests a new manager over reset endpoints, and its
 * teardown expects no device to be left running. One test leaves the fixture aside and goes
 * through initSdk and releaseSdk instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "avsource/yms_avsource_impl.h"
#include "avsource/yms_sources.h"
#include "iyms_thread.h"
#include "platform_os/audio_endpoints.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_impl.h"
#include "yrtc_sdk_impl.h"

namespace yms {
namespace {

namespace endpoints = platform_os::audio_endpoints;
using namespace std::chrono_literals;

// Collects what arrives from any thread and lets the test wait for it.
template <class T>
class Inbox {
 public:
  void put(T v) {
    std::lock_guard<std::mutex> l(_mu);
    _items.push_back(std::move(v));
    _cv.notify_all();
  }
  // Waits for at least n items, so extra ones do not fail here; tests that care about an exact
  // number check size() as well. False means the time ran out.
  bool waitFor(size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> l(_mu);
    return _cv.wait_for(l, timeout, [&] { return _items.size() >= n; });
  }
  // Returns a copy, so a test can walk through it while other threads go on putting.
  std::vector<T> items() {
    std::lock_guard<std::mutex> l(_mu);
    return _items;
  }
  size_t size() {
    std::lock_guard<std::mutex> l(_mu);
    return _items.size();
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  std::vector<T> _items;
};

struct Result {
  int code;
  std::string text;
  std::thread::id thread;
};

// Keeps a reference to the box, which must therefore outlive the callback. The thread is noted in
// the callback itself, for the tests that check where a completion runs.
std::function<void(int, std::string)> into(Inbox<Result>& box) {
  return [&box](int code, std::string text) { box.put({code, text, std::this_thread::get_id()}); };
}

std::thread::id blockThread() {
  return yms_core::BlockThreadInvoke([] { return std::this_thread::get_id(); });
}
std::thread::id callbackThread() {
  return yms_core::CallbackThreadInvoke([] { return std::this_thread::get_id(); });
}
// Every task posted before this call has run (a waited call may overtake
// posted tasks, so this posts and waits).
void settle() {
  endpoints::flush();
  yms_core::YmsThreadConsumer tag;
  for (auto post : {&yms_core::BlockThreadAsyncInvoke<std::function<void()>>,
                    &yms_core::CallbackThreadAsyncInvoke<std::function<void()>>}) {
    // The wait ends before the promise leaves scope, so capturing it by reference holds. The block
    // thread is drained before the callback thread, so callback tasks posted by block tasks are
    // covered too; the opposite direction is not.
    std::promise<void> ran;
    post(std::function<void()>([&ran] { ran.set_value(); }), &tag);
    ran.get_future().wait();
  }
}

// Writes every kind of callback as text into one list, so that a test can check the order across
// kinds. A level of 0.5 reads "level:1:0.500000" because std::to_string prints six decimals.
struct Observer : yms_core::IAudioDeviceEventObserver {
  Inbox<std::string> events;
  void AudioDeviceEvent(int type, std::string text) override {
    events.put("event:" + std::to_string(type) + ":" + text);
  }
  void OnAudioDefaultDeviceEvent(bool flag, std::string id) override {
    events.put(std::string("default:") + (flag ? "1" : "0") + ":" + id);
  }
  void OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo> list) override {
    events.put("mics:" + std::to_string(list.size()));
  }
  void OnAudioLevelChangeEvent(bool speaker, double level) override {
    events.put(std::string("level:") + (speaker ? "1" : "0") + ":" + std::to_string(level));
  }
};

// With an order list given, several logs record into it together under one mutex. The frame
// pointer serves as an identity to compare and is not read through, as the frame may be gone by
// then.
struct FrameLog : yms_core::VideoConsumer {
  explicit FrameLog(std::vector<std::pair<FrameLog*, yms_core::MediaFrame*>>* order = nullptr,
                    std::mutex* mu = nullptr)
      : order(order), mu(mu) {}
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override {
    count.fetch_add(1);
    if (order) {
      std::lock_guard<std::mutex> l(*mu);
      order->push_back({this, frame.get()});
    }
  }
  std::atomic<int> count{0};
  std::vector<std::pair<FrameLog*, yms_core::MediaFrame*>>* order;
  std::mutex* mu;
};

struct AudioLog : yms_core::AudioConsumer {
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override {
    const auto* s = reinterpret_cast<const int16_t*>(frame->data());
    // size is in bytes and the samples are 16 bits wide, so 960 bytes give 480 values. They are
    // copied because the log outlives the frame.
    std::vector<int16_t> block(s, s + frame->size / 2);
    std::lock_guard<std::mutex> l(mu);
    blocks.push_back(std::move(block));
    channels = frame->channels;
    rate = frame->sample_rate;
  }
  // Returns all blocks so far and does not empty the log; the tests rely on its size growing and
  // on indexes staying the same.
  std::vector<std::vector<int16_t>> take() {
    std::lock_guard<std::mutex> l(mu);
    return blocks;
  }
  std::mutex mu;
  std::vector<std::vector<int16_t>> blocks;
  int channels = 0, rate = 0;
};

// Polls every 5 ms, for conditions that no callback announces.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

endpoints::Endpoint endpoint(const char16_t* id, endpoints::Flow flow) {
  endpoints::Endpoint e;
  e.id = id;
  e.name = id;
  e.flow = flow;
  return e;
}

class AVSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entries are split by ";" and give name, id and size@rate; "nostart" marks a camera whose
    // start fails. This is set before the manager is made, as it decides which cameras the tests
    // see.
    setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|320x240@15;Stuck|cam-stuck|320x240@15|nostart", 1);
    endpoints::reset();
    yms_core::YmsThreadInit();
    manager = new YmsAVSourceManager;
  }
  void TearDown() override {
    // The manager goes before the threads it works with. A test that has deleted it already leaves
    // a null pointer, on which delete does nothing.
    delete manager;
    EXPECT_EQ(yms_core::ymsDevicesRunning(), 0);
    yms_core::YmsThreadRelease();
    endpoints::reset();
  }
  // Turns the asynchronous init into a call that returns its code. The completion box is local
  // because the wait is for that one answer, while speaker events go to the fixture, since they
  // may come later. If no answer comes, at(0) throws instead of reading past the end.
  int initManager() {
    Inbox<Result> done;
    manager->init(into(done), [this](int code, std::string text) { spkEvents.put({code, text, {}}); });
    EXPECT_TRUE(done.waitFor(1));
    return done.items().at(0).code;
  }

  YmsAVSourceManager* manager = nullptr;
  Inbox<Result> spkEvents;
};

// ---- lifecycle, codes, lists ----

TEST_F(AVSourceTest, LifecycleCodesAndListsRefusedBeforeInit) {
  Inbox<Result> released;
  manager->release(into(released));
  ASSERT_TRUE(released.waitFor(1));
  EXPECT_EQ(released.items()[0].code, -9991);
  EXPECT_EQ(released.items()[0].text, "is not initialized!");
  EXPECT_EQ(manager->getMicTotal(), 0) << "list queries are refused before init";
  std::list<yms_core::YmsDeviceInfo> spks;
  EXPECT_FALSE(manager->getAllSpkInfo(spks));
  EXPECT_EQ(manager->getSpkStatus(), SPK_NONE);

  EXPECT_EQ(initManager(), 0);
  // A second init is refused with its own code and leaves the first in force, as the queries below
  // still answer.
  EXPECT_EQ(initManager(), -9992);
  EXPECT_EQ(manager->getSpkStatus(), SPK_READY);
  EXPECT_EQ(manager->getMicTotal(), 1);  // the tone microphone; the file microphone is not present
  // Both cameras count, including the one that cannot start: being listed does not depend on being
  // able to run. Indexes start at 0, so 1 is the second entry.
  EXPECT_EQ(manager->getCamTotal(), 2);
  std::string name, id;
  ASSERT_TRUE(manager->getCamName(1, name, id));
  EXPECT_EQ(name, "Stuck");
  EXPECT_EQ(id, "cam-stuck");
  ASSERT_TRUE(manager->getAllSpkInfo(spks));
  ASSERT_EQ(spks.size(), 1u);
  EXPECT_EQ(spks.front().deviceId, "synthetic-speaker");

  Inbox<Result> released2;
  manager->release(into(released2));
  ASSERT_TRUE(released2.waitFor(1));
  EXPECT_EQ(released2.items()[0].code, 0);
  EXPECT_EQ(released2.items()[0].text, "realse sdk success");
  EXPECT_EQ(manager->getSpkStatus(), SPK_READY) << "release keeps the status";
  EXPECT_EQ(manager->getMicTotal(), 0);
}

TEST_F(AVSourceTest, InitWithoutSpeakerFails) {
  // The only render endpoint is taken away before init, so there is nothing to build a speaker
  // sink on.
  ASSERT_TRUE(endpoints::removeEndpoint(u"synthetic-speaker"));
  EXPECT_EQ(initManager(), -9970);
  EXPECT_EQ(manager->getMicTotal(), 0) << "a failed init leaves the manager uninitialised";
  EXPECT_EQ(manager->getSpkSink(), nullptr);
}

TEST_F(AVSourceTest, DefaultVolumesAndMute) {
  int volume = -1;
  EXPECT_FALSE(manager->getDefaultSpkVolumn(volume)) << "no device manager before init";
  ASSERT_EQ(initManager(), 0);
  // 0 to 100 is accepted, both ends included. The cast of -1 gives 4294967295, which must be
  // refused as too large. 37 is the last accepted value, so reading it back afterwards shows that
  // the refused calls changed nothing.
  const struct {
    unsigned set;
    bool ok;
  } cases[] = {{100, true}, {0, true}, {37, true}, {101, false}, {static_cast<unsigned>(-1), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(manager->setDefaultSpkVolumn(c.set), c.ok) << c.set;
    EXPECT_EQ(manager->setDefaultMicVolumn(c.set), c.ok) << c.set;
  }
  ASSERT_TRUE(manager->getDefaultSpkVolumn(volume));
  EXPECT_EQ(volume, 37) << "refused values change nothing";
  ASSERT_TRUE(manager->getDefaultMicVolumn(volume));
  EXPECT_EQ(volume, 37);
  EXPECT_TRUE(manager->setDefaultSpkMute(true));
  // The mute is read from the endpoint itself, not from the manager, to show that it reached the
  // device.
  endpoints::Endpoint spk;
  ASSERT_TRUE(endpoints::find(u"synthetic-speaker", &spk));
  EXPECT_TRUE(spk.mute);
}

TEST_F(AVSourceTest, CameraConfigFromDefaults) {
  // Missing or unreadable settings fall back field by field to 640x480 at 15: with just a width of
  // 1280 given, the height stays 480. The last case feeds in the engine's own default text, so
  // both sides must agree on the names of the fields.
  const struct {
    std::string config;
    int width, height, fps;
  } cases[] = {
      {"", 640, 480, 15},
      {"not json", 640, 480, 15},
      {R"({"SpkSink":{}})", 640, 480, 15},
      {R"({"ICamSource":{"width":1280}})", 1280, 480, 15},
      {YmsEngineImpl::buildClassDefaults([] {
         IYmsEngineConfig c;
         c.cam_width = 1280;
         c.cam_height = 720;
         c.video_fps = 20;
         return c;
       }()),
       1280, 720, 20},
  };
  for (const auto& c : cases) {
    yms_core::YmsJsonValue v;
    ASSERT_TRUE(v.fromJson(YmsAVSourceManager::cameraConfig(c.config, "cam-9")));
    auto cam = v.toObject()["ICamSource"].toObject();
    EXPECT_EQ(cam["width"].toInt(), c.width) << c.config;
    EXPECT_EQ(cam["height"].toInt(), c.height) << c.config;
    EXPECT_EQ(cam["fps"].toInt(), c.fps) << c.config;
    // The camera id comes from the argument in every case, even when the given text is not JSON.
    EXPECT_EQ(cam["cameraId"].toString(), "cam-9");
  }
}

// ---- speaker sink and device events ----

TEST_F(AVSourceTest, SpeakerStatusReadyRunningError) {
  ASSERT_EQ(initManager(), 0);
  EXPECT_EQ(manager->getSpkStatus(), SPK_READY);
  manager->startSpk();
  // startSpk only posts its work, so the status is read after the posted tasks have run.
  settle();
  EXPECT_EQ(manager->getSpkStatus(), SPK_RUNNING);
  EXPECT_TRUE(manager->getSpkSink()->isRunning());
  endpoints::DeviceEvent failure;
  failure.kind = endpoints::DeviceEvent::Kind::kRenderError;
  // Neither this number nor the text reaches the caller: a render error is reported as -9969 with
  // "unknown error".
  failure.type = -5;
  failure.text = u"device invalidated";
  endpoints::postDeviceEvent(failure);
  ASSERT_TRUE(spkEvents.waitFor(1));
  EXPECT_EQ(manager->getSpkStatus(), SPK_ERROR);
  EXPECT_EQ(spkEvents.items()[0].code, -9969);
  EXPECT_EQ(spkEvents.items()[0].text, "unknown error");
  // Stopping also leads out of the error state, back to ready.
  manager->stopSpk();
  settle();
  EXPECT_EQ(manager->getSpkStatus(), SPK_READY);
}

TEST_F(AVSourceTest, DefaultChangeRestartsOnlyARunningSinkAndReportsAFailedRestart) {
  ASSERT_EQ(initManager(), 0);
  Observer observer;
  manager->setAudioDeviceEventObserver(&observer);
  ASSERT_TRUE(endpoints::addEndpoint(endpoint(u"spk-b", endpoints::Flow::kRender)));
  auto sink = manager->getSpkSink();

  // The sink is ready but not playing at this point: the change must be reported without starting
  // it.
  ASSERT_TRUE(endpoints::setDefault(endpoints::Flow::kRender, u"spk-b"));
  ASSERT_TRUE(observer.events.waitFor(1));
  settle();
  EXPECT_EQ(observer.events.items()[0], "default:1:spk-b");
  EXPECT_FALSE(sink->isRunning()) << "a ready sink is not started by a default change";

  manager->startSpk();
  settle();
  ASSERT_EQ(manager->getSpkStatus(), SPK_RUNNING);
  // The failure applies to one start. It hits the restart caused by the next default change, and
  // the restart after that works without clearing it.
  ASSERT_TRUE(endpoints::injectFailure("StartRender", -1, 1));
  ASSERT_TRUE(endpoints::setDefault(endpoints::Flow::kRender, u"synthetic-speaker"));
  // Three events in total: one from the first change, then the new default and the failed restart
  // of this one.
  ASSERT_TRUE(observer.events.waitFor(3));
  auto events = observer.events.items();
  EXPECT_EQ(events[1], "default:1:synthetic-speaker");
  EXPECT_EQ(events[2], "event:3:synthetic-speaker");
  EXPECT_EQ(manager->getSpkStatus(), SPK_RUNNING) << "the restart leaves the status";

  // A restart that works plays on.
  ASSERT_TRUE(endpoints::setDefault(endpoints::Flow::kRender, u"spk-b"));
  ASSERT_TRUE(observer.events.waitFor(4));
  settle();
  EXPECT_TRUE(sink->isRunning());
  // Still four: a restart that works adds no failure event after the default change.
  EXPECT_EQ(observer.events.size(), 4u);
  // The observer is a local object, so the manager has to let go of it before the test returns.
  manager->setAudioDeviceEventObserver(nullptr);
}

TEST_F(AVSourceTest, DeviceEventsReachTheObserverAndTypeFourSwitchesTheMicrophone) {
  ASSERT_EQ(initManager(), 0);
  ASSERT_TRUE(endpoints::addEndpoint(endpoint(u"mic-b", endpoints::Flow::kCapture)));
  // Asking for a source by id also makes that microphone the manager's current one, which
  // getMicSource() without arguments returns.
  auto source = manager->getMicSource("synthetic-mic-tone", false);
  ASSERT_TRUE(source);
  auto post = [](int type, const char16_t* text) {
    endpoints::DeviceEvent e;
    e.type = type;
    e.text = text;
    endpoints::postDeviceEvent(e);
  };

  post(4, u"mic-b");  // no observer: dropped, and no switch
  settle();
  EXPECT_EQ(manager->getMicSource()->deviceId(), "synthetic-mic-tone");

  Observer observer;
  manager->setAudioDeviceEventObserver(&observer);
  // A type other than 4 is passed on as it is; here it also shows that the observer now gets what
  // was dropped before.
  post(7, u"anything");
  endpoints::DeviceEvent level;
  level.kind = endpoints::DeviceEvent::Kind::kLevel;
  level.speaker = true;
  level.level = 0.5;
  endpoints::postDeviceEvent(level);
  post(4, u"mic-b");
  ASSERT_TRUE(observer.events.waitFor(3));
  manager->getAllMicInfoAsync();  // from the block thread: ordered after the above only by waiting
  ASSERT_TRUE(observer.events.waitFor(4));
  // The events have arrived, but the switch to the new microphone may still be queued; it is
  // awaited before the device id is read.
  settle();
  auto events = observer.events.items();
  EXPECT_EQ(events[0], "event:7:anything");
  EXPECT_EQ(events[1], "level:1:0.500000");
  EXPECT_EQ(events[2], "event:4:mic-b");
  // Two microphones: the synthetic tone one and the mic-b added above.
  EXPECT_EQ(events[3], "mics:2");
  EXPECT_EQ(manager->getMicSource()->deviceId(), "mic-b");
  manager->setAudioDeviceEventObserver(nullptr);
}

// ---- camera source ----

TEST_F(AVSourceTest, CameraSourceFansOutFramesAtTheSetRate) {
  ASSERT_EQ(initManager(), 0);
  manager->setup(R"({"ICamSource":{"width":320,"height":240,"fps":15}})");
  auto camera = manager->getCameraSource("cam-0");
  ASSERT_TRUE(camera);
  auto other = manager->getCameraSource("cam-0");
  EXPECT_NE(camera, other) << "every call makes a new source";
  other.reset();

  std::mutex mu;
  std::vector<std::pair<FrameLog*, yms_core::MediaFrame*>> order;
  // Both logs sit in one array so that comparing their addresses is well defined: pair[0] is
  // always the lower one.
  FrameLog pair[2] = {FrameLog(&order, &mu), FrameLog(&order, &mu)};
  FrameLog* low = &pair[0];
  FrameLog* high = &pair[1];
  FrameLog removed;
  // Added with the higher address first, so an order by address can be told from an order by time
  // of adding.
  camera->addVideoConsumer(high);
  camera->addVideoConsumer(low);
  camera->addVideoConsumer(high);  // a second add changes nothing
  camera->addVideoConsumer(&removed);
  camera->removeVideoConsumer(&removed);

  Inbox<Result> started;
  ASSERT_TRUE(camera->start(into(started)));
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_EQ(started.items()[0].code, 0);
  EXPECT_EQ(started.items()[0].thread, blockThread()) << "the camera completes on the block thread";
  const int before = low->count.load();
  // Two seconds at 15 frames a second make 30 frames; the bounds of 24 and 36 leave a fifth either
  // way for timing.
  std::this_thread::sleep_for(2s);
  const int frames = low->count.load() - before;
  EXPECT_GE(frames, 24);
  EXPECT_LE(frames, 36);

  Inbox<int> stopped;
  camera->stop([&] { stopped.put(1); });
  // The counts are compared after the stop has completed, when no frame can be halfway through the
  // consumers.
  ASSERT_TRUE(stopped.waitFor(1));
  EXPECT_EQ(removed.count.load(), 0);
  EXPECT_EQ(low->count.load(), high->count.load()) << "a twice-added consumer is served once per frame";
  std::lock_guard<std::mutex> l(mu);
  ASSERT_GE(order.size(), 2u);
  // Entries come in twos, one for each consumer of a frame. A consumer served twice, or a frame
  // copied per consumer, would break the pattern.
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    EXPECT_EQ(order[i].first, low) << "the lower address first";
    EXPECT_EQ(order[i + 1].first, high);
    EXPECT_EQ(order[i].second, order[i + 1].second) << "one frame object for every consumer";
  }
}

TEST_F(AVSourceTest, CameraFailuresAndChangeCamSourceOutcome) {
  ASSERT_EQ(initManager(), 0);
  auto stuck = manager->getCameraSource("cam-stuck");
  ASSERT_TRUE(stuck);
  struct CamObserver : ICameraSourceEventObserver {
    Inbox<std::string> events;
    void onCameraSourceEvent(const int& code, const char* text) override {
      events.put(std::to_string(code) + ":" + text);
    }
  } camObserver;
  // A failed start is told twice: to the caller's completion with -9989, and to this observer with
  // -9968.
  manager->setCameraSourceEventObserver(&camObserver);
  Inbox<Result> started;
  stuck->start(into(started));
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_EQ(started.items()[0].code, -9989);
  EXPECT_EQ(started.items()[0].text, "device start failed");
  ASSERT_TRUE(camObserver.events.waitFor(1));
  // rfind with position 0 tests the beginning only, so the wording after the code is left open.
  EXPECT_EQ(camObserver.events.items()[0].rfind("-9968:", 0), 0u);

  // changeCamSource returns the camera's real set-up outcome.
  EXPECT_FALSE(manager->changeCamSource(nullptr, "cam-0"));
  EXPECT_TRUE(manager->changeCamSource(stuck, "cam-0"));
  // A frame rate of 0 makes the set-up of the same camera fail, so the result of the call follows
  // the set-up and not just the pointer passed in.
  manager->setup(R"({"ICamSource":{"fps":0}})");
  EXPECT_FALSE(manager->changeCamSource(stuck, "cam-0"));
  manager->setCameraSourceEventObserver(nullptr);
}

// ---- microphone and loopback ----

TEST_F(AVSourceTest, MicrophoneBlocksMuteAndThreads) {
  ASSERT_EQ(initManager(), 0);
  auto mic = manager->getMicSource("", false);
  ASSERT_TRUE(mic);
  EXPECT_FALSE(mic->EnableAGC(true));
  AudioLog log;
  mic->addAudioConsumer(&log);
  Inbox<Result> started;
  ASSERT_TRUE(mic->start(into(started)));
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_EQ(started.items()[0].code, 0);
  EXPECT_EQ(started.items()[0].thread, callbackThread());
  // Five blocks before the mute make sure that the first three, in which sound is looked for, were
  // captured unmuted.
  ASSERT_TRUE(waitUntil([&] { return log.take().size() >= 5; }));
  mic->setMute(true);
  EXPECT_TRUE(mic->isMute());
  // Read after setMute. The block at this very index may have been captured before the mute and
  // delivered after it, so the check below begins one block later.
  const size_t mutedFrom = log.take().size();
  ASSERT_TRUE(waitUntil([&] { return log.take().size() >= mutedFrom + 5; }));
  // Detached before the blocks are examined, so channels and rate can be read without the lock.
  mic->rmoveAudioConsumer(&log);
  auto blocks = log.take();
  EXPECT_EQ(log.channels, 1);
  EXPECT_EQ(log.rate, 48000);
  bool sound = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // 48000 samples a second for 10 ms, mono, are 480 values.
    ASSERT_EQ(blocks[i].size(), 480u) << "10 ms blocks";
    bool silent = true;
    for (int16_t s : blocks[i]) silent = silent && s == 0;
    if (i < 3) sound = sound || !silent;
    if (i > mutedFrom) {
      EXPECT_TRUE(silent) << "muted block " << i;
    }
  }
  EXPECT_TRUE(sound) << "the tone microphone is heard before the mute";
  // stop without a completion has taken effect when it returns, so the state can be checked right
  // away.
  mic->stop(nullptr);
  EXPECT_FALSE(manager->getMicSource()->isRunning());
}

TEST_F(AVSourceTest, LoopbackHearsExactlyTheMixOfTwoProducers) {
  ASSERT_EQ(initManager(), 0);
  auto loopback = manager->createPASpkSource(0);
  ASSERT_TRUE(loopback);
  AudioLog log;
  loopback->addAudioConsumer(&log);
  Inbox<Result> started;
  // The loopback runs before the speaker starts, so it hears the first block and its block number
  // matches the pull count of producer A.
  loopback->start(into(started));
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_EQ(started.items()[0].thread, callbackThread());

  // Producer A writes its pull count, producer B the value's index: the mix of
  // block n is n*10 + i at index i.
  std::atomic<int> pulls{0};
  manager->setAudioMixEnable(true, [&](int16_t* out, int frames, int channels, int) {
    const int n = pulls.fetch_add(1);
    for (int i = 0; i < frames * channels; ++i) out[i] = static_cast<int16_t>(n * 10);
    return frames;
  });
  manager->setAudioMixEnable(true, [](int16_t* out, int frames, int channels, int) {
    for (int i = 0; i < frames * channels; ++i) out[i] = 30000;  // refused: would clip the mix
    return frames;
  });
  yms_core::PlayerAudioSink b;
  b.callback = [](int16_t* out, int frames, int channels, int) {
    // 480 frames of two channels give the values 0 to 959, so a shifted or swapped sample shows at
    // once.
    for (int i = 0; i < frames * channels; ++i) out[i] = static_cast<int16_t>(i);
    return frames;
  };
  auto sink = manager->getSpkSink();
  sink->addAudioProducer(&b);
  // Producer B must be attached before the first pull; otherwise the early blocks would lack its
  // part.
  settle();
  manager->startSpk();
  ASSERT_TRUE(waitUntil([&] { return log.take().size() >= 10; }));
  manager->setAudioMixEnable(false, nullptr);
  settle();
  // Taken after the disable has been carried out, so this is the final number of pulls and the
  // number of the first block without A.
  const int afterDisable = pulls.load();
  // Waits for at least three blocks beyond the disable, so that B alone is tested too.
  ASSERT_TRUE(waitUntil([&] { return static_cast<int>(log.take().size()) >= afterDisable + 3; }));
  manager->stopSpk();
  settle();
  // b lives on this stack frame and has to be detached before it is destroyed.
  sink->removeAudioProducer(&b);
  loopback->rmoveAudioConsumer(&log);

  auto blocks = log.take();
  EXPECT_EQ(log.channels, 2);
  int n = 0;
  for (const auto& block : blocks) {
    ASSERT_EQ(block.size(), 960u);
    // Block 3 holds 30 + i, so index 5 must read 35; after the disable the same index reads 5.
    const int a = n < afterDisable ? n * 10 : 0;
    for (size_t i = 0; i < block.size(); ++i) {
      ASSERT_EQ(block[i], a + static_cast<int>(i)) << "block " << n;
    }
    ++n;
  }
  EXPECT_GT(static_cast<int>(blocks.size()), afterDisable) << "after disable only B remains";
}

TEST_F(AVSourceTest, LoopbackAndSpeakerDropTheMicrophoneWithItsSource) {
  ASSERT_EQ(initManager(), 0);
  auto loopback = manager->createPASpkSource(1);
  auto mic = manager->getMicSource("", true);
  auto sink = manager->getSpkSink();
  auto core = manager->getMicSource();
  // The microphone was asked for with true, which registers it with the speaker sink as echo
  // partner; the count goes back when the source is destroyed.
  EXPECT_EQ(sink->aecMicCount(), 1);
  mic.reset();
  EXPECT_EQ(sink->aecMicCount(), 0);
  // The loopback object no longer keeps the microphone: the manager's and
  // this test's references are the only ones.
  EXPECT_EQ(core.use_count(), 2);
}

// The second form: a microphone whose speaker source takes it as echo
// partner while the source lives; it starts the microphone like the first.
TEST_F(AVSourceTest, MicrophoneSourceWithASpeakerSourceAsEchoPartner) {
  // Works on a device manager of its own, without the fixture's manager, so that the reference
  // counts below are those of this test.
  auto devices = yms_core::createDeviceManager();
  std::shared_ptr<yms_core::IMicSource> mic;
  std::shared_ptr<yms_core::IPASpkSource> speaker;
  ASSERT_TRUE(devices->createMicSource(mic));
  ASSERT_TRUE(devices->createPASpkSource(speaker));
  auto source = std::make_shared<yms::YmsAudioSourceMic>(mic, speaker);
  EXPECT_EQ(speaker->aecMicCount(), 1);
  Inbox<Result> started;
  ASSERT_TRUE(source->start(into(started)));
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_EQ(started.items()[0].code, 0);
  source->stop(nullptr);  // stops the microphone before it returns
  source.reset();
  EXPECT_EQ(speaker->aecMicCount(), 0);
  // The one reference left is the local variable: neither the speaker source nor a finished start
  // still holds the microphone.
  EXPECT_EQ(mic.use_count(), 1) << "nothing keeps the microphone after its source";
  speaker.reset();
  mic.reset();
  devices->stop();
}

TEST_F(AVSourceTest, DestroyedBeforeItsQueuedStartDropsTheCompletion) {
  ASSERT_EQ(initManager(), 0);
  Inbox<Result> started;
  // Running on the block thread keeps it busy, so the starts queued here cannot run before both
  // sources are destroyed at the end of the lambda.
  yms_core::BlockThreadInvoke([&] {
    auto mic = manager->getMicSource("", false);
    auto camera = manager->getCameraSource("cam-0");
    mic->start(into(started));
    camera->start(into(started));
    // Destroyed here, on the block thread, before the queued starts run.
  });
  settle();
  // The first round lets the queued starts run; the second catches whatever they may have posted
  // in turn.
  settle();
  EXPECT_EQ(started.size(), 0u);
  EXPECT_FALSE(manager->getMicSource()->isRunning());
}

// ---- recording ----

TEST_F(AVSourceTest, RecordingIsDetachedFromTheMicrophoneItWasAddedTo) {
  ASSERT_EQ(initManager(), 0);
  auto first = manager->getMicSource("", false);
  Inbox<Result> started;
  first->start(into(started));
  ASSERT_TRUE(started.waitFor(1));
  std::atomic<int> blocks{0};
  manager->startAudioRecord(1, 48000, [&](const uint8_t*, int bytes, int, int) {
    // 10 ms of mono at 48000 are 480 samples, which makes 960 bytes.
    EXPECT_EQ(bytes, 960);
    blocks.fetch_add(1);
  });
  ASSERT_TRUE(waitUntil([&] { return blocks.load() >= 3; }));
  // From here on the manager's current microphone is not the one that feeds the recording.
  // Stopping must detach it from the first, not from the current one.
  auto second = manager->getMicSource("", false);  // replaces the manager's microphone
  Inbox<int> stopped;
  manager->stopAudioRecord([&] { stopped.put(1); });
  ASSERT_TRUE(stopped.waitFor(1));
  // Read after the stop has completed, so any later increase would come from a microphone still
  // attached.
  const int atStop = blocks.load();
  std::this_thread::sleep_for(100ms);  // the first microphone keeps capturing
  EXPECT_EQ(blocks.load(), atStop) << "the first microphone still feeds the freed recording";

  Inbox<int> noRecording;
  std::thread::id where;
  manager->stopAudioRecord([&] {
    where = std::this_thread::get_id();
    noRecording.put(1);
  });
  // The id is written before put and read after this wait, so the lock inside the inbox orders the
  // two threads.
  ASSERT_TRUE(noRecording.waitFor(1));
  EXPECT_EQ(where, blockThread()) << "without a recording the completion runs at once on the block thread";
}

// ---- the manager's end ----

TEST_F(AVSourceTest, DestructorStopsEveryDevice) {
  // The counter belongs to the whole process, so the test compares it with its value at the start
  // instead of with zero.
  const int destroyedRunning = yms_core::ymsDevicesDestroyedRunning();
  ASSERT_EQ(initManager(), 0);
  manager->startSpk();
  auto mic = manager->getMicSource("", false);
  auto loopback = manager->createPASpkSource(0);
  Inbox<Result> started;
  mic->start(into(started));
  loopback->start(into(started));
  ASSERT_TRUE(started.waitFor(2));
  settle();
  // Speaker sink, microphone and loopback.
  EXPECT_EQ(yms_core::ymsDevicesRunning(), 3);
  mic.reset();
  loopback.reset();
  delete manager;
  // Teardown deletes this pointer again, which does nothing once it is null.
  manager = nullptr;
  EXPECT_EQ(yms_core::ymsDevicesRunning(), 0);
  EXPECT_EQ(yms_core::ymsDevicesDestroyedRunning(), destroyedRunning) << "a device was destroyed unstopped";
}

// ---- AV-engine source ----

TEST_F(AVSourceTest, AVEngineSourceStartsCameraThenMicrophone) {
  auto dev = yms_core::createDeviceManager();
  // The camera is started first and the microphone after it. If the camera fails, the microphone
  // is not tried; if the microphone fails, the camera goes on running. Both failures give the same
  // code, so the running flags tell them apart.
  const struct {
    const char* camera;
    bool micFails;
    int code;
    bool camRuns, micRuns;
  } cases[] = {
      {"cam-0", false, 0, true, true},
      {"cam-0", true, -9989, true, false},  // the camera is left running
      {"cam-stuck", false, -9989, false, false},
  };
  for (const auto& c : cases) {
    std::shared_ptr<yms_core::ICamSource> cam;
    std::shared_ptr<yms_core::IMicSource> mic;
    dev->createCamSource(cam);
    dev->createMicSource(mic);
    cam->setup(YmsAVSourceManager::cameraConfig("", c.camera));
    if (c.micFails) {
      ASSERT_TRUE(endpoints::injectFailure("StartCapture", -1, 1));
    }
    auto av = std::make_shared<YmsAVEngineSource>(cam, mic);
    Inbox<Result> started;
    // The cast selects the start of the audio interface; the completion has to cover the camera as
    // well.
    static_cast<IYmsAudioSource*>(av.get())->start(into(started));
    ASSERT_TRUE(started.waitFor(1));
    EXPECT_EQ(started.items()[0].code, c.code) << c.camera;
    EXPECT_EQ(started.items()[0].thread, callbackThread());
    EXPECT_EQ(cam->isRunning(), c.camRuns) << c.camera << c.micFails;
    EXPECT_EQ(mic->isRunning(), c.micRuns) << c.camera << c.micFails;
    av.reset();
    EXPECT_FALSE(cam->isRunning()) << "destruction stops both";
    EXPECT_FALSE(mic->isRunning());
    // A failure that was not used up would otherwise hit the next case.
    endpoints::clearFailures();
  }
}

// ---- through the engine API ----

TEST(AVSourceEngineApi, InitSdkGivesTheRealManagerAndReleaseSdkStopsEveryDevice) {
  // One camera is enough here. No fixture is used, because initSdk itself starts the threads and
  // creates the manager.
  setenv("YALO_SYNTHETIC_CAMERAS", "Cam|cam-0|320x240@15", 1);
  endpoints::reset();
  const int destroyedRunning = yms_core::ymsDevicesDestroyedRunning();
  ASSERT_EQ(initSdk(), 0);
  // The cast shows that the parts factory gave the real manager and not some other implementation
  // of the interface.
  auto* manager = dynamic_cast<YmsAVSourceManager*>(avSourceManagerInstance());
  ASSERT_NE(manager, nullptr);
  Inbox<Result> done;
  manager->init(into(done), nullptr);
  ASSERT_TRUE(done.waitFor(1));
  ASSERT_EQ(done.items()[0].code, 0);
  manager->startSpk();
  auto camera = manager->getCameraSource("cam-0");
  ASSERT_TRUE(camera);
  auto mic = manager->getMicSource("", false);
  FrameLog frames;
  camera->addVideoConsumer(&frames);
  Inbox<Result> started;
  camera->start(into(started));
  mic->start(into(started));
  ASSERT_TRUE(started.waitFor(2));
  ASSERT_TRUE(waitUntil([&] { return frames.count.load() >= 3; }));
  // frames is a local object, so it is detached from the camera before the source is let go.
  camera->removeVideoConsumer(&frames);
  camera.reset();
  mic.reset();
  EXPECT_GE(yms_core::ymsDevicesRunning(), 2);  // speaker sink and microphone
  // Called with the speaker and the microphone still running: deleting the manager inside
  // releaseSdk has to stop them while the SDK threads are still there.
  EXPECT_EQ(releaseSdk(), 0);
  EXPECT_EQ(yms_core::ymsDevicesRunning(), 0);
  EXPECT_EQ(yms_core::ymsDevicesDestroyedRunning(), destroyedRunning);
  endpoints::reset();
}

}  // namespace
}  // namespace yms
