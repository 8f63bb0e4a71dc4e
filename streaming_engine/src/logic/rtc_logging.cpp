/*
 * Turns encoded log arguments into text lines and sends them to stderr and to registered sinks.
 * Log() unpacks the arguments once IsNoop() lets the line through, BuildLine() adds the prefix and
 * error text, and Deliver() masks the result and hands it out by severity. The sink list is
 * guarded by logMutex(), and two atomics summarise the thresholds so that IsNoop() can decide
 * without the lock.
 */
#include "rtc_logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform_os/text.h"

namespace rtc {
inline namespace yms_engine_log {

namespace {

bool g_timestamps = false;
LoggingSeverity g_debugSeverity = LS_NONE;
bool g_stderr = true;
std::atomic<bool> g_noSinks{true};
std::atomic<int> g_minSeverity{LS_NONE};
LogSink* g_sinks = nullptr;

// Allocated once and never freed, so destructors of static objects that log at exit still find a
// live mutex.
std::mutex& logMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The caller holds logMutex(). The result is the lowest threshold among the debug output and the
// sinks, so it must be recomputed after a change to either.
void updateMinLocked() {
  int min = g_debugSeverity;
  for (LogSink* s = g_sinks; s; s = s->next_) min = std::min<int>(min, s->min_severity_);
  g_minSeverity = min;
}

const char* tagOf(LoggingSeverity s) {
  switch (s) {
    case LS_WARNING: return "[LS_WARNING]";
    case LS_ERROR: return "[LS_ERROR]";
    case LS_VIDEOSTREAM: return "[LS_VIDEOSTREAM]";
    case LS_AUDIOSTREAM: return "[LS_AUDIOSTREAM]";
    case LS_CAMERA: return "[LS_CAMERA]";
    case LS_NETWORK: return "[LS_NETWORK]";
    default: return "";
  }
}

}  // namespace

LogSink::~LogSink() = default;
// Wider forms fall back to narrower ones, so a sink that overrides just the one-argument form
// still receives the lines sent through the others.
void LogSink::OnLogLine(const std::string& line, LoggingSeverity) { OnLogLine(line); }
void LogSink::OnLogLine(const std::string& line, LoggingSeverity severity, const char* tag) {
  OnLogLine(std::string(tag ? tag : "") + ": " + line, severity);
}

bool LogMessage::IsNoop(LoggingSeverity severity) {
  // With a sink registered nothing is skipped here; Deliver() then checks each sink's own
  // threshold.
  return severity < g_minSeverity.load() && g_noSinks.load();
}

void LogMessage::LogTimestamps(bool on) { g_timestamps = on; }
void LogMessage::LogToStderr(bool on) { g_stderr = on; }

void LogMessage::LogToDebug(LoggingSeverity min) {
  std::lock_guard<std::mutex> lock(logMutex());
  g_debugSeverity = min;
  updateMinLocked();
}

// The sink is linked through its own next_ and is not owned. It must be in the list at most once,
// since a second add would overwrite next_ and could close the list into a loop. The newest sink
// is called first.
void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(logMutex());
  sink->min_severity_ = min;
  sink->next_ = g_sinks;
  g_sinks = sink;
  g_noSinks = false;
  updateMinLocked();
}

// Walks the links themselves, so the head is unlinked like any other node, and an unlisted sink
// changes nothing. Deliver() calls sinks under the same mutex, so the sink gets no more lines from
// it once this returns.
void LogMessage::RemoveLogToStream(LogSink* sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  for (LogSink** p = &g_sinks; *p; p = &(*p)->next_) {
    if (*p == sink) {
      *p = sink->next_;
      sink->next_ = nullptr;
      break;
    }
  }
  g_noSinks = (g_sinks == nullptr);
  updateMinLocked();
}

LoggingSeverity LogMessage::GetMinLogSeverity() { return static_cast<LoggingSeverity>(g_minSeverity.load()); }

void LogMessage::ResetForTesting() {
  std::lock_guard<std::mutex> lock(logMutex());
  g_timestamps = false;
  g_debugSeverity = LS_NONE;
  g_stderr = true;
  // Sinks are unlinked but not deleted; they still belong to whoever added them.
  while (g_sinks) {
    LogSink* s = g_sinks;
    g_sinks = s->next_;
    s->next_ = nullptr;
  }
  g_noSinks = true;
  updateMinLocked();
}

std::string LogMessage::BuildLine(const char* file, int line, LoggingSeverity severity, const std::string& values,
                                  LogErrorContext errCtx, int errValue) {
  std::string out;
  if (g_timestamps) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    char ms[16];
    snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(tv.tv_usec / 1000));
    out += "[";
    out += stamp;
    out += " ";
    out += ms;
    out += "] ";
    out += tagOf(severity);
    out += "[TID:" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "]";
  }
  if (file) {
    const char* base = file;
    for (const char* p = file; *p; ++p)
      if (*p == '/' || *p == '\\') base = p + 1;
    out += "(";
    out += base;
    out += ":" + std::to_string(line) + "): ";
  }
  out += values;
  if (errCtx != ERRCTX_NONE) {
    char buf[32];
    snprintf(buf, sizeof buf, " : [0x%08x]", static_cast<unsigned>(errValue));
    out += buf;
    if (errCtx == ERRCTX_ERRNO) {
      out += " ";
      out += strerror(errValue);
    }
  }
  out += "\n";
  return out;
}

void LogMessage::Deliver(const char* file, int line, LoggingSeverity severity, const std::string& values,
                         LogErrorContext errCtx, int errValue) {
  // Every line of the engine, whoever wrote it, with its URLs and credentials masked.
  std::string text = platform_os::maskUrlsInText(BuildLine(file, line, severity, values, errCtx, errValue));
  if (severity >= g_debugSeverity && g_stderr) {
    fputs(text.c_str(), stderr);
    fflush(stderr);
  }
  // Sinks run with the mutex held, so OnLogLine() must not log or add or remove sinks: that would
  // lock a non-recursive mutex again.
  std::lock_guard<std::mutex> lock(logMutex());
  for (LogSink* s = g_sinks; s; s = s->next_)
    if (severity >= s->min_severity_) s->OnLogLine(text, severity);
}

namespace webrtc_logging_impl {

// fmt lists type codes up to kEnd and must begin with a metadata code, otherwise nothing is
// logged. The arguments follow in the same order, and each va_arg type must match what the caller
// passed, or the later ones are misread.
void Log(const LogArgType* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* file = nullptr;
  int line = 0;
  LoggingSeverity sev = LS_NONE;
  LogErrorContext errCtx = ERRCTX_NONE;
  int errValue = 0;
  if (*fmt == LogArgType::kLogMetadata || *fmt == LogArgType::kLogMetadataErr) {
    file = va_arg(args, const char*);
    uint32_t word = va_arg(args, uint32_t);
    line = static_cast<int>(word >> 3);
    sev = static_cast<LoggingSeverity>(word & 7);
    if (*fmt == LogArgType::kLogMetadataErr) {
      errCtx = static_cast<LogErrorContext>(va_arg(args, int));
      errValue = va_arg(args, int);
    }
  } else {
    va_end(args);
    return;
  }
  // Checked before any formatting, so a line nobody wants costs only the metadata read.
  if (LogMessage::IsNoop(sev)) {
    va_end(args);
    return;
  }
  std::string values;
  char buf[128];
  for (++fmt; *fmt != LogArgType::kEnd; ++fmt) {
    switch (*fmt) {
      case LogArgType::kInt: snprintf(buf, sizeof buf, "%d", va_arg(args, int)); values += buf; break;
      case LogArgType::kLong: snprintf(buf, sizeof buf, "%ld", va_arg(args, long)); values += buf; break;
      case LogArgType::kLongLong: snprintf(buf, sizeof buf, "%lld", va_arg(args, long long)); values += buf; break;
      case LogArgType::kUInt: snprintf(buf, sizeof buf, "%u", va_arg(args, unsigned)); values += buf; break;
      case LogArgType::kULong: snprintf(buf, sizeof buf, "%lu", va_arg(args, unsigned long)); values += buf; break;
      case LogArgType::kULongLong:
        snprintf(buf, sizeof buf, "%llu", va_arg(args, unsigned long long));
        values += buf;
        break;
      case LogArgType::kDouble: snprintf(buf, sizeof buf, "%g", va_arg(args, double)); values += buf; break;
      case LogArgType::kLongDouble: snprintf(buf, sizeof buf, "%Lg", va_arg(args, long double)); values += buf; break;
      case LogArgType::kCharP: {
        const char* s = va_arg(args, const char*);
        values += s ? s : "(null)";
        break;
      }
      case LogArgType::kStdString: values += *va_arg(args, const std::string*); break;
      // Takes two arguments, pointer and length, because the text need not end in a zero byte.
      case LogArgType::kStringView: {
        const char* p = va_arg(args, const char*);
        size_t n = va_arg(args, size_t);
        values.append(p, n);
        break;
      }
      case LogArgType::kVoidP:
        snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(va_arg(args, const void*))));
        values += buf;
        break;
      // The type of this argument is not known, so va_arg cannot step past it and nothing after it
      // can be read.
      default:
        // Unknown code: deliver what was written so far.
        va_end(args);
        LogMessage::Deliver(file, line, sev, values, errCtx, errValue);
        return;
    }
  }
  va_end(args);
  LogMessage::Deliver(file, line, sev, values, errCtx, errValue);
}

}  // namespace webrtc_logging_impl
}  // namespace yms_engine_log
}  // namespace rtc
