/*
 * Starts and stops the process-wide parts of the SDK and holds their shared state: the log sink,
 * the source manager and the count of live engines. initSdk brings up the threads first, then HTTP
 * and DNS look-up, the sink and the source manager. releaseSdk refuses while engines exist, then
 * takes these down with the threads last, since stopping the sink needs the work thread.
 * g_sinkMutex and g_managerMutex guard the two pointers; the flag and the engine count are
 * atomics.
 */
#include "yrtc_sdk_impl.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "http/yms_http.h"
#include "platform_os/text.h"
#include "rtc_logging.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_thread.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_parts.h"
#include "yms_logging.h"

namespace yms {

const char* const kYmsSdkVersion = "2.0.11";

namespace {
std::atomic<bool> g_initialized{false};
std::mutex g_sinkMutex;  // guards g_logging against WriteLogToSdk during releaseSdk
YmsLogging* g_logging = nullptr;
IYmsAVSourceManager* g_sourceManager = nullptr;
std::mutex g_managerMutex;
std::atomic<int> g_engines{0};
}  // namespace

// The lock covers reading the pointer, not its later use: the sink lives until releaseSdk deletes
// it.
YmsLogging* loggingInstance() {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  return g_logging;
}
bool sdkInitialized() { return g_initialized.load(); }
void engineCreated() { ++g_engines; }
void engineDestroyed() { --g_engines; }
int liveEngineCount() { return g_engines.load(); }

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The year is the last four characters. A day below 10 is padded with a blank, so the two
// characters at index 4 are " 5" and atoi skips the blank; %02d then prints 05. A null or empty
// date gives eight zeros.
std::string buildStamp(const char* date, const char* time) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string d(date ? date : "");
  int year = d.size() >= 4 ? atoi(d.c_str() + d.size() - 4) : 0;
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (d.find(kMonths[i]) != std::string::npos) {
      month = i + 1;
      break;
    }
  int day = d.size() >= 6 ? atoi(d.substr(4, 2).c_str()) : 0;
  std::string t;
  for (const char* p = time ? time : ""; *p; ++p)
    if (*p != ':') t += *p;
  char buf[20];
  snprintf(buf, sizeof buf, "%04d%02d%02d%s", year, month, day, t.c_str());
  return buf;
}

// 3725000 ms gives 01:02:05. Hours may take more than two digits: the largest 32-bit count prints
// 1193 hours.
std::string uptimeText(uint32_t ticks) {
  char buf[128];
  snprintf(buf, sizeof buf, "SYSTEM_RUNNING:[%02u:%02u:%02u]", ticks / 3600000u, (ticks / 60000u) % 60u,
           (ticks / 1000u) % 60u);
  return buf;
}

// One call gives one log line whatever the text holds: a line feed is written as a backslash and
// an n. The final line feed is needed because the sink joins its lines without a separator.
std::string externalLogLine(const std::string& text) {
  std::string out = "[ext: ]";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  out += "\n";
  return out;
}

// Created on first use; the lock makes racing first callers share one manager.
IYmsAVSourceManager* avSourceManagerInstance() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (!g_sourceManager) g_sourceManager = enginePartsFactory()->createAVSourceManager();
  return g_sourceManager;
}

int initSdk() {
  bool expected = false;
  // One atomic test-and-set: two racing calls cannot both start.
  if (g_initialized.load() || !g_initialized.compare_exchange_strong(expected, true)) return -1;
  yms_core::set_init_sdk_sys_time(static_cast<uint32_t>(monotonicMs()));
  // No private temporary folder: no cache file (every look-up asks the server).
  const std::wstring temp = yms_core::getTempPath();
  yms_core::FileUtils::file_path = temp.empty() ? std::wstring() : temp + L"doh.cfg";
  yms_core::YmsThreadInit();
  yms_core::curlGlobalInit();
  yms_core::dohInit();
  rtc::LogMessage::LogTimestamps(true);
  rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (!g_logging) {
      // The sink only queues from here on. No file is written until its start() is called, and
      // lines logged before that wait in the queue.
      g_logging = new YmsLogging;
      yms_core::ymsCoreLogInit(g_logging->coreSink());
    }
  }
  rtc::LogMessage::LogToStderr(false);
  RTC_LOG(LS_INFO) << "[release sdk:" << kYmsSdkVersion << " | " << buildStamp(__DATE__, __TIME__) << " |PID: "
                   << static_cast<int>(getpid()) << " | " << uptimeText(static_cast<uint32_t>(monotonicMs()))
                   << " start]";
  yms_core::initMediaFrameMemPool({});
  avSourceManagerInstance();
  return 0;
}

int releaseSdk() {
  if (!g_initialized.load()) return 0;
  int engines = g_engines.load();
  if (engines > 0) {
    // Stopping the threads under live engines would strand them.
    RTC_LOG(LS_ERROR) << "[releaseSdk refused] engines still exist[" << engines << "] err["
                      << static_cast<int>(YMS_ENGINE_ENGINE_ALREADY_INIT) << "]";
    return YMS_ENGINE_ENGINE_ALREADY_INIT;
  }
  RTC_LOG(LS_INFO) << "releaseSdk";
  // Of two racing releases, the one that flips the flag goes on and the other returns 0.
  if (!g_initialized.exchange(false)) return 0;
  YmsLogging* sink = loggingInstance();
  // g_sinkMutex is not held here: stop waits for the work thread, and a task there that calls
  // WriteLogToSdk needs this mutex to finish.
  if (sink) sink->stop();
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_logging) {
      // The core must lose its pointer to the sink before the sink is deleted.
      yms_core::ymsCoreLogRemove(g_logging->coreSink());
      delete g_logging;
      g_logging = nullptr;
    }
  }
  yms_core::dohRelease();
  yms_core::curlGlobalCleanup();
  {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    delete g_sourceManager;
    g_sourceManager = nullptr;
  }
  yms_core::YmsThreadRelease();
  return 0;
}

void WriteLogToSdk(const std::string& text) {
  // Held through OnLogLine so that releaseSdk cannot delete the sink in the middle of the call.
  // Without a sink the text is dropped.
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  // Lines from the plug-ins, the add-on and the page are masked like the engine's own.
  if (g_logging)
    g_logging->OnLogLine(externalLogLine(
        platform_os::maskUrlsInText(text, platform_os::accountKeys(), platform_os::MaskStyle::kOmit)));
}

void setCachePath(const std::string&) {}

std::string remuxVideo(std::string src, std::string dst) { return yms_core::ymsRemuxVideo(src, dst); }

}  // namespace yms
