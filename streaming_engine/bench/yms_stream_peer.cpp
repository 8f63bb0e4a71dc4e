// One publisher or one subscriber of a live stream through the streaming
// engine, in a process of its own, for the growth benchmarks that set many
// of them side by side (each subscriber's CPU is its own process's).
//
//   yms_stream_peer push <service URL> <stream> <rtmp|rtc> <seconds>
//       pushes the synthetic camera (640x480, 20 fps) and tone microphone.
//   yms_stream_peer pull <service URL> <stream> <rtmp|rtc> <seconds> <uid> [client]
//       pulls the stream; a picture and a sound consumer (I420 pictures,
//       48 kHz PCM) count what arrives. With "client" it pulls as the client
//       does: the source manager started first (it makes the speaker sink,
//       which plays the pull's sound), the reliable side information on. The RTMP pull plays its
//       sound to the speaker sink and hands its consumers none: there the
//       sound counted is what reaches the speaker's audio sink (its record
//       consumers see each decoded block the sink takes).
//
// The engine's settings come from $XDG_DATA_HOME (the peers program writes
// them). At the end it prints one line:
//   peer <pictures> <window s> <sound ms> <CPU s> <max RSS kB> <idle pooled frames> <pictures due>
//        <RSS kB> <anonymous kB> <RSS kB> <anonymous kB>
// where pictures and sound are counted over the window of peer_window.h,
// the idle pooled frames are the frame buffers the core's pool holds unused,
// the pictures due those the window's timestamps span, and the last four are
// the resident set and its anonymous part once the engine is up (before the
// stream starts) and at the end, while the stream still runs.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "peer_window.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_media.h"
#include "yms_engine_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Events : yms::IYmsRunningEvent {
  void onYmsEngineSuccess(yms::IYmsEngine*) override { set(&ready); }
  void onYmsEngineFailed(yms::IYmsEngine*, int, const std::string& m) override {
    std::fprintf(stderr, "engine failed: %s\n", m.c_str());
    set(&failed);
  }
  void set(bool* flag) {
    std::lock_guard<std::mutex> lock(m);
    *flag = true;
    cv.notify_all();
  }
  bool waitReady() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready || failed; });
    return ready;
  }
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, failed = false;
};

// Counts pictures and sound inside the measuring window.
struct Counter {
  growth::PeerWindow window;
  std::atomic<long long> soundMs{0};
};

struct Pictures : yms_core::VideoConsumer {
  explicit Pictures(Counter& c) : counter(c) {}
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override { counter.window.picture(f->timestamp); }
  Counter& counter;
};

struct Sound : yms_core::AudioConsumer {
  explicit Sound(Counter& c) : counter(c) {}
  int channels() const override { return 1; }
  int sampleRate() const override { return 48000; }
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    // Record consumers also see the compressed sound as it comes in.
    if (f->sub_type != yms_core::MEDIA_SUB_TYPE_PCM) return;
    if (counter.window.open() && f->sample_rate > 0 && f->channels > 0)
      counter.soundMs += static_cast<long long>(f->size / 2 / static_cast<size_t>(f->channels)) * 1000 /
                         f->sample_rate;
  }
  Counter& counter;
};

// The resident set and its anonymous part now, in kB (/proc/self/status).
struct Resident {
  long rssKb = 0, anonKb = 0;
};

Resident residentNow() {
  Resident r;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return r;
  char line[256];
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) r.rssKb = std::atol(line + 6);
    if (std::strncmp(line, "RssAnon:", 8) == 0) r.anonKb = std::atol(line + 8);
  }
  std::fclose(f);
  return r;
}

// Starts the source manager (camera, microphone and speaker sink), as a
// client does before its streams; false when it did not start in 5 s.
bool startSourceManager() {
  std::atomic<bool> inited{false};
  std::atomic<int> code{-1};
  yms::avSourceManagerInstance()->init(
      [&](int c, std::string) {
        code = c;
        inited = true;
      },
      [](int, std::string) {});
  for (int i = 0; i < 500 && !inited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (code != 0) std::fprintf(stderr, "the source manager did not start: %d\n", code.load());
  return code == 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: yms_stream_peer push <service URL> <stream> <rtmp|rtc> <seconds>\n"
               "       yms_stream_peer pull <service URL> <stream> <rtmp|rtc> <seconds> <uid> [client]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string role = argv[1], service = argv[2], stream = argv[3], protocol = argv[4];
  const int seconds = std::atoi(argv[5]);
  const bool push = role == "push";
  if ((!push && (role != "pull" || argc < 7)) || seconds <= 0) return usage();
  const uint64_t uid = push ? 9 : std::strtoull(argv[6], nullptr, 10);
  // The publisher needs the source manager for its camera and microphone.
  const bool client = push || (argc > 7 && std::string(argv[7]) == "client");
  const char* home = std::getenv("XDG_DATA_HOME");
  const std::string logPath = std::string(home ? home : "/tmp") + "/peer-" + role + "-" + std::to_string(uid);

  if (yms::initSdk() != 0) return 1;
  if (client && !startSourceManager()) return 1;
  Events events;
  yms::IYmsEngine* engine = yms::createYmsEngine(&events);
  yms::IYmsEngineConfig cfg;
  cfg.log_path = logPath;
  cfg.uid = uid;
  cfg.api_server = service;
  cfg.mcp_server = service;
  cfg.msg_http_server = service;
  cfg.session_id = "s" + std::to_string(uid);
  if (push) cfg.role_tag = "host";
  engine->initEngine("app", "tok", cfg);
  if (!events.waitReady()) return 1;
  const Resident before = residentNow();

  Counter counter;
  Pictures pictures(counter);
  Sound sound(counter);
  std::shared_ptr<yms::IYmsVideoSource> camera;
  std::shared_ptr<yms::IYmsAudioSource> mic;
  yms::IYmsEngineOutputStream* out = nullptr;
  yms::IYmsEngineInputStream* in = nullptr;
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool released = false;
  const auto releasedNow = [&](int) {
    std::lock_guard<std::mutex> lock(doneMutex);
    released = true;
    doneCv.notify_all();
  };
  if (push) {
    yms::IYmsAVSourceManager* manager = yms::avSourceManagerInstance();
    camera = manager->getCameraSource("");
    mic = manager->getMicSource("synthetic-mic-tone", false);
    if (!camera || !mic) return 1;
    camera->setup(R"({"ICamSource":{"width":640,"height":480,"fps":20}})");
    camera->start(nullptr);
    mic->start(nullptr);
    yms::PushStreamOptions options;
    options.protocol = protocol;
    options.av_source = yms::IYmsEngine::createStreamAVSource(camera, mic);
    out = engine->pushStream(stream, options);
    if (!out) return 1;
    out->start();
  } else {
    yms::PlayStreamOptions play;
    play.protocol = protocol;
    play.media_info_reliable = client;
    in = engine->pullStream(stream, play);
    if (!in) return 1;
    in->addVideoConsumer(&pictures);
    in->addAudioConsumer(&sound);
    if (protocol == "rtmp") in->addRecordAudioConsumer(&sound);
    in->start();
  }
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::this_thread::sleep_until(end);
  const double window = counter.window.seconds();
  const long long picturesSeen = counter.window.pictures(), soundMs = counter.soundMs.load();
  const Resident running = residentNow();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("peer %lld %.3f %lld %.3f %ld %zu %lld %ld %ld %ld %ld\n", picturesSeen, window, soundMs, cpu,
              usage.ru_maxrss, yms_core::mediaFramePoolIdleCount(), counter.window.expectedPictures(), before.rssKb,
              before.anonKb, running.rssKb, running.anonKb);
  std::fflush(stdout);

  if (in) {
    in->removeVideoConsumer(&pictures);
    in->removeAudioConsumer(&sound);
    if (protocol == "rtmp") in->removeRecordAudioConsumer(&sound);
    engine->releasePullStream(in, releasedNow);
  } else {
    engine->releasePushStream(out, releasedNow);
  }
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
  }
  if (camera) camera->stop(nullptr);
  if (mic) mic->stop(nullptr);
  camera.reset();
  mic.reset();
  if (client) {
    std::atomic<bool> gone{false};
    yms::avSourceManagerInstance()->release([&](int, std::string) { gone = true; });
    for (int i = 0; i < 500 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  yms::destroyYmsEngine(engine);
  yms::releaseSdk();
  return 0;
}
