// One subscriber of a live RTC stream through the standalone RTC library, in
// a process of its own, beside yms_stream_peer's subscribers: the library is
// loaded as its host loads it (dlopen of libyrtc.so from this program's
// folder) and subscribes the stream; its host gets the H.264 access units
// and the encoded sound and decodes them itself, so the pictures counted
// are the access units handed over (the calls of one timestamp), the sound
// the span of RTP time (48 kHz) of the sound payloads.
//
//   yrtc_stream_peer <lookup host:port> <stream> <seconds> <uid>
//
// <lookup host:port> is the library's server lookup (YRTC_DISCOVERY_HOST).
// At the end it prints the line of yms_stream_peer:
//   peer <pictures> <window s> <sound ms> <CPU s> <max RSS kB> 0 <pictures due>
// counted over the window of peer_window.h.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "peer_window.h"
#include "yrtc/IYRTC.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ownFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  const std::string path(self);
  return path.substr(0, path.rfind('/'));
}

struct Counter {
  growth::PeerWindow window;
  std::atomic<long long> soundSamples{0};  // 48 kHz RTP time between payloads
  uint32_t lastAudioTs = 0;                 // the library's one receive thread only
  bool haveAudioTs = false;
  int64_t lastVideoTs = 0;                  // likewise
  bool haveVideoTs = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::atoi(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: yrtc_stream_peer <lookup host:port> <stream> <seconds> <uid>\n");
    return 2;
  }
  const std::string lookup = argv[1], stream = argv[2], uid = argv[4];
  const int seconds = std::atoi(argv[3]);
  setenv("YRTC_DISCOVERY_HOST", lookup.c_str(), 1);  // read when the library loads
  void* handle = dlopen((ownFolder() + "/libyrtc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto get = reinterpret_cast<yrtc::IYRTC* (*)()>(dlsym(handle, "_ZN4yrtc7getYRTCEv"));
  yrtc::IYRTC* rtc = get ? get() : nullptr;
  if (!rtc) return 1;

  auto config = std::make_shared<yrtc::RoomConfig>();
  config->lite = 1;  // the stream by its own name, no camera of ours
  int initCode = -1;
  rtc->init("app", "tok", uid, "g1", 0, config, [&](int code, std::string) { initCode = code; }, 0);
  if (initCode != 0) return 1;

  Counter counter;
  // The library calls once per NAL unit (a key picture's parameter sets come
  // in calls of their own); the units of one access unit share its timestamp,
  // so a picture is a call with a timestamp the last one did not have.
  rtc->setRemoteVideoCallback([&counter](std::string, const uint8_t*, int, int64_t ts) {
    const bool newPicture = !counter.haveVideoTs || ts != counter.lastVideoTs;
    counter.haveVideoTs = true;
    counter.lastVideoTs = ts;
    if (newPicture) counter.window.picture(ts);
  });
  rtc->setRemoteAudioCallback([&counter](std::string, const uint8_t*, int, uint32_t ts) {
    const uint32_t step = ts - counter.lastAudioTs;
    if (counter.haveAudioTs && counter.window.open() && step <= 4800) counter.soundSamples += step;
    counter.lastAudioTs = ts;
    counter.haveAudioTs = true;
  });
  std::atomic<int> subscribed{99};
  rtc->subscribe(stream, 0, [&subscribed](int code, std::string message, std::string) {
    if (code != 0) std::fprintf(stderr, "subscribe: %d %s\n", code, message.c_str());
    subscribed = code;
  });

  std::this_thread::sleep_until(Clock::now() + std::chrono::seconds(seconds));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("peer %lld %.3f %lld %.3f %ld 0 %lld\n", counter.window.pictures(), counter.window.seconds(),
              counter.soundSamples.load() / 48, cpu, usage.ru_maxrss, counter.window.expectedPictures());
  std::fflush(stdout);

  rtc->unSubscribeStream(stream);
  rtc->release(nullptr);
  return subscribed == 0 ? 0 : 1;
}
