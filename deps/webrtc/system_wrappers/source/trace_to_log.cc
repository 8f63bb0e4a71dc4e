/*
 * Forwards trace messages to RTC_LOG through one shared callback, which the first StartTraceToLog
 * installs and the last matching StopTraceToLog removes, with the user count kept under g_mutex.
 */
#include <mutex>
#include <string>

#include "rtc_base/logging.h"
#include "system_wrappers/include/trace.h"

namespace webrtc {
namespace {

class TraceToLog : public TraceCallback {
 public:
  void Print(TraceLevel level, const char* message, int length) override {
    if (!message || length <= 0)
      return;
    // The package puts level, time, module and id in front: the log line
    // has its own.
    const int skip = length > Trace::kBoilerplateLength ? Trace::kBoilerplateLength : 0;
    std::string text(message + skip, static_cast<size_t>(length - skip));
    // Strips trailing newlines and NULs that the length may count, so they do not end up inside
    // the log line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
      text.pop_back();
    if (level & (kTraceError | kTraceCritical)) {
      RTC_LOG(LS_ERROR) << text;
    } else if (level & kTraceWarning) {
      RTC_LOG(LS_WARNING) << text;
    } else {
      RTC_LOG(LS_VERBOSE) << text;
    }
  }
};

std::mutex g_mutex;
int g_users = 0;
TraceToLog g_callback;

}  // namespace

void StartTraceToLog(int level_filter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_users++ == 0) {
    Trace::CreateTrace();
    Trace::SetTraceCallback(&g_callback);
  }
  // Set on every start, so the newest caller's filter replaces that of earlier users.
  Trace::set_level_filter(level_filter);
}

void StopTraceToLog() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A stop without a start is ignored, which keeps the count from going negative.
  if (g_users == 0)
    return;
  if (--g_users == 0) {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
  }
}

}  // namespace webrtc
