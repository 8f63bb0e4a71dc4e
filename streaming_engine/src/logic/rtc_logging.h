#pragma once

// The engine's logging facility: one line per statement with local time,
// severity tag, thread id and source position, handed to registered sinks.

#include <cstdint>
#include <sstream>
#include <string>

namespace rtc {
// The engine's own copy: an inline namespace keeps its symbols apart from the
// rtc_base layer's logging when both end up in one binary.
inline namespace yms_engine_log {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
  LS_VIDEOSTREAM = 6,
  LS_AUDIOSTREAM = 7,
  LS_CAMERA = 8,
  LS_NETWORK = 9,
};

enum LogErrorContext { ERRCTX_NONE = 0, ERRCTX_ERRNO = 1, ERRCTX_HRESULT = 2 };

class LogSink {
 public:
  LogSink() = default;
  virtual ~LogSink();
  virtual void OnLogLine(const std::string& line) = 0;
  virtual void OnLogLine(const std::string& line, LoggingSeverity severity);
  virtual void OnLogLine(const std::string& line, LoggingSeverity severity, const char* tag);

  // List links, kept by LogMessage under its lock.
  LogSink* next_ = nullptr;
  LoggingSeverity min_severity_ = LS_NONE;
};

class LogMessage {
 public:
  static bool IsNoop(LoggingSeverity severity);
  static void LogTimestamps(bool on);
  static void LogToDebug(LoggingSeverity min);
  static void LogToStderr(bool on);
  static void AddLogToStream(LogSink* sink, LoggingSeverity min);
  static void RemoveLogToStream(LogSink* sink);
  static LoggingSeverity GetMinLogSeverity();
  // Builds the line of one statement (values already as text) and delivers it.
  static void Deliver(const char* file, int line, LoggingSeverity severity, const std::string& values,
                      LogErrorContext errCtx = ERRCTX_NONE, int errValue = 0);
  static std::string BuildLine(const char* file, int line, LoggingSeverity severity, const std::string& values,
                               LogErrorContext errCtx, int errValue);
  // Back to the state at load (tests).
  static void ResetForTesting();
};

namespace webrtc_logging_impl {

enum class LogArgType : int8_t {
  kEnd = 0,
  kInt = 1,
  kLong = 2,
  kLongLong = 3,
  kUInt = 4,
  kULong = 5,
  kULongLong = 6,
  kDouble = 7,
  kLongDouble = 8,
  kCharP = 9,
  kStdString = 10,
  kStringView = 11,
  kVoidP = 12,
  kLogMetadata = 13,
  kLogMetadataErr = 14,
};

// fmt lists the codes, the values follow: metadata first (file, line*8+severity
// [, error kind, error value]), then the values, then code 0.
void Log(const LogArgType* fmt, ...);

// Stream form used by the RTC_LOG macros.
class LogStreamer {
 public:
  LogStreamer(const char* file, int line, LoggingSeverity sev) : file_(file), line_(line), sev_(sev) {}
  ~LogStreamer() { LogMessage::Deliver(file_, line_, sev_, text_); }
  LogStreamer& operator<<(int v) { return add("%d", v); }
  LogStreamer& operator<<(long v) { return add("%ld", v); }
  LogStreamer& operator<<(long long v) { return add("%lld", v); }
  LogStreamer& operator<<(unsigned v) { return add("%u", v); }
  LogStreamer& operator<<(unsigned long v) { return add("%lu", v); }
  LogStreamer& operator<<(unsigned long long v) { return add("%llu", v); }
  LogStreamer& operator<<(bool v) { return add("%d", v ? 1 : 0); }
  LogStreamer& operator<<(char v) {
    text_ += v;
    return *this;
  }
  LogStreamer& operator<<(double v) { return add("%g", v); }
  LogStreamer& operator<<(long double v) { return add("%Lg", v); }
  LogStreamer& operator<<(const char* v) {
    text_ += v ? v : "(null)";
    return *this;
  }
  LogStreamer& operator<<(const std::string& v) {
    text_ += v;
    return *this;
  }
  LogStreamer& operator<<(const void* v) { return add("%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v))); }

 private:
  template <class T>
  LogStreamer& add(const char* f, T v) {
    char buf[64];
    snprintf(buf, sizeof buf, f, v);
    text_ += buf;
    return *this;
  }
  const char* file_;
  int line_;
  LoggingSeverity sev_;
  std::string text_;
};

// Turns a streamed statement into a void expression for RTC_LOG's condition.
class LogVoidify {
 public:
  void operator&(const LogStreamer&) {}
};

}  // namespace webrtc_logging_impl
}  // namespace yms_engine_log
}  // namespace rtc

// An expression, so that "if (x) RTC_LOG(...) << ...; else ..." reads as written.
#define RTC_LOG(sev)                                                              \
  ::rtc::LogMessage::IsNoop(::rtc::sev) ? (void)0                                 \
                                        : ::rtc::webrtc_logging_impl::LogVoidify() & \
                                              ::rtc::webrtc_logging_impl::LogStreamer(__FILE__, __LINE__, ::rtc::sev)
