/*
 * Builds stamped log lines and passes them to the engine's log. The printf-style entry expands its
 * arguments and calls addonLogWrite, which reads the wall clock and the kernel thread id, has
 * formatAddonLogLine lay out the line and forwards it. The layout step takes time and thread as
 * arguments, so the same input gives the same line within one time zone.
 */
#include "addon_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "yms/iyms_engine.h"

namespace node_yms {

namespace {
const char* severityTag(int severity) {
  switch (severity) {
    case kLogWarning: return "[LS_WARNING]";
    case kLogError: return "[LS_ERROR]";
    case kLogVideoStream: return "[LS_VIDEOSTREAM]";
    case kLogAudioStream: return "[LS_AUDIOSTREAM]";
    case kLogCamera: return "[LS_CAMERA]";
    case kLogNetwork: return "[LS_NETWORK]";
    // Sensitive, verbose, info and none have no tag: their lines go straight from the stamp to the
    // TID part.
    default: return "";
  }
}
}  // namespace

std::string formatAddonLogLine(const char* file, int line, int severity, const std::string& text,
                               int64_t epochMs, int64_t threadId) {
  time_t seconds = static_cast<time_t>(epochMs / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char stamp[80];
  // Milliseconds are padded to three digits: epochMs 1700000000007 gives 1700000000 seconds and
  // "007".
  snprintf(stamp, sizeof stamp, "%s %03u", date, static_cast<unsigned>(epochMs % 1000));
  std::string out = "[";
  out += stamp;
  out += "] ";
  out += severityTag(severity);
  out += "[TID:" + std::to_string(threadId) + "]";
  if (file) {
    const char* base = file;
    const char* slash = strrchr(file, '/');
    const char* backslash = strrchr(file, '\\');
    // Both pointers lie in the same string, so the greater one is the last separator of either
    // style: "src\a/b.cpp" leaves "b.cpp".
    const char* last = slash > backslash ? slash : backslash;
    if (last) base = last + 1;
    out += "(";
    out += base;
    out += ":" + std::to_string(line) + "): ";
  }
  out += text;
  return out;
}

void addonLogWrite(const char* file, int line, int severity, const std::string& text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t epochMs = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  yms::WriteLogToSdk(
      formatAddonLogLine(file, line, severity, text, epochMs, static_cast<int64_t>(syscall(SYS_gettid))));
}

std::string addonLogPrintf(const char* file, int line, int severity, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // After a formatting error the buffer's contents can't be relied on; emptying it keeps the copy
  // below bounded, and the line is still logged, with no text.
  if (n < 0) buffer[0] = '\0';
  std::string text(buffer);
  addonLogWrite(file, line, severity, text);
  return text;
}

}  // namespace node_yms
