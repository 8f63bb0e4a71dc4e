/*
 * Turns a log call into one stamped line of text and hands it to the registered sinks in the order
 * they were added. One mutex guards the sink list and stays held while sinks run, so a sink must
 * not log, add or remove sinks from inside OnCoreLogLine.
 */
#include "yms_core/yms_log.h"
#include "yms_core/yms_utils.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform_os/text.h"

namespace yms_core {

namespace {
std::mutex& sinkMutex() {
  // Never freed, so logging still works while static objects are being destroyed at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<ICoreLogSink*>& sinks() {
  static std::vector<ICoreLogSink*>* v = new std::vector<ICoreLogSink*>;
  return *v;
}
}  // namespace

ICoreLogSink::~ICoreLogSink() = default;

void ymsCoreLogInit(ICoreLogSink* sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(sinkMutex());
  auto& v = sinks();
  if (std::find(v.begin(), v.end(), sink) == v.end()) v.push_back(sink);
}

// Waits for a delivery in progress, so once this returns the sink's owner may destroy it.
void ymsCoreLogRemove(ICoreLogSink* sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  auto& v = sinks();
  v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

void ymsCoreLog(int severity, const char* file, int line, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    // Without sinks the formatting is skipped. The lock is dropped here and taken again only to
    // deliver the finished line.
    if (sinks().empty()) return;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  char ms[8];
  // Microseconds are cut, not rounded: 7999 gives 007.
  snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(tv.tv_usec / 1000));
  std::string out = "[";
  out += stamp;
  out += ' ';
  out += ms;
  out += "] ";
  if (severity == kCoreLogWarning) out += "[LS_WARNING]";
  if (severity == kCoreLogError) out += "[LS_ERROR]";
  out += "[TID:" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "]";
  if (file) {
    const char* base = file;
    for (const char* p = file; *p; ++p)
      if (*p == '/' || *p == '\\') base = p + 1;
    out += "(";
    out += base;
    out += ":" + std::to_string(line) + "): ";
  }
  // Whatever a caller logs, no credential or URL goes out in clear.
  out += platform_os::maskUrlsInText(text, {}, platform_os::MaskStyle::kKeepTwo);
  out += "\n";
  std::lock_guard<std::mutex> lock(sinkMutex());
  for (ICoreLogSink* s : sinks()) s->OnCoreLogLine(severity, out);
}

}  // namespace yms_core
