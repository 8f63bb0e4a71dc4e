// A small shared library linking the rtc_base layer, built twice under two
// names, to show that each library image carries its own hidden copy.
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "rtc_base/async_invoker.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Sink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    text += message;
    lines++;
  }
  std::mutex mutex;
  std::string text;
  int lines = 0;
};

struct Probe {
  Sink sink;
  std::unique_ptr<rtc::Thread> thread;
  std::unique_ptr<rtc::AsyncInvoker> invoker;
};

Probe* g_probe = nullptr;

}  // namespace

// Registers a sink at LS_INFO and starts a thread.
PROBE_EXPORT void probe_start() {
  g_probe = new Probe();
  rtc::LogMessage::AddLogToStream(&g_probe->sink, rtc::LS_INFO);
  g_probe->thread = rtc::Thread::CreateWithSocketServer();
  g_probe->thread->SetName(PROBE_NAME, nullptr);
  g_probe->thread->Start();
  g_probe->invoker.reset(new rtc::AsyncInvoker());
}

// Logs |text| on the probe's thread, handing completion back through an
// rtc::Event; true when that worked.
PROBE_EXPORT bool probe_log(const char* text) {
  rtc::Event done(false, false);
  std::string copy = text;
  g_probe->invoker->AsyncInvoke<void>(RTC_FROM_HERE, g_probe->thread.get(), [&] {
    RTC_LOG(LS_INFO) << PROBE_NAME << ": " << copy;
    done.Set();
  });
  bool ok = done.Wait(5000);
  return ok && g_probe->thread->Invoke<bool>(RTC_FROM_HERE, [] {
    return rtc::Thread::Current() == g_probe->thread.get();
  });
}

// Lines its own sink received; their text goes to |out|.
PROBE_EXPORT int probe_lines(char* out, size_t size) {
  if (!g_probe) return -1;
  std::lock_guard<std::mutex> lock(g_probe->sink.mutex);
  snprintf(out, size, "%s", g_probe->sink.text.c_str());
  return g_probe->sink.lines;
}

PROBE_EXPORT int probe_min_severity() { return rtc::LogMessage::GetMinLogSeverity(); }

PROBE_EXPORT void probe_stop() {
  if (!g_probe) return;
  g_probe->invoker.reset();
  g_probe->thread->Stop();
  rtc::LogMessage::RemoveLogToStream(&g_probe->sink);
  delete g_probe;
  g_probe = nullptr;
}
