#ifndef RTC_BASE_LOGGING_H_
#define RTC_BASE_LOGGING_H_

// The media core's log line. A statement
//
//   RTC_LOG(LS_WARNING) << "camera busy";
//
// is carried out only when its severity reaches the global minimum; it then
// builds one line and hands it, under one process-wide recursive lock, to
// every registered sink whose minimum the severity meets. With time stamps
// on (LogMessage::LogTimestamps(true)) the line reads
//
//   [2020-11-03 10:15:42 007] [LS_WARNING][TID:4321](capture.cc:42): camera busy\n
//
// (local time, milliseconds, the tag of severities 3, 4 and 6-9, the kernel
// thread id, the source file's base name and line).
//
// Every library image that links this layer has its own copy of the
// facility: its own sinks, minimums and flags.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <sstream>
#include <string>

#include "rtc_base/constructormagic.h"

namespace rtc {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
  // Added for this system; above LS_NONE, so every minimum lets them pass.
  LS_VIDEOSTREAM = 6,
  LS_AUDIOSTREAM = 7,
  LS_CAMERA = 8,
  LS_NETWORK = 9,
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR
};

// Error context of a message: none, a C library error number, a system
// error code.
enum LogErrorContext { ERRCTX_NONE = 0, ERRCTX_ERRNO = 1, ERRCTX_HRESULT = 2 };

// Receives finished lines. A sink overrides OnLogMessage (the media core's
// sinks) or one of the OnLogLine forms (the streaming engine's); delivery
// calls OnLogLine(line, severity), whose defaults end in OnLogMessage.
class LogSink {
 public:
  LogSink() {}
  virtual ~LogSink() {}
  virtual void OnLogMessage(const std::string& message) { (void)message; }
  virtual void OnLogLine(const std::string& line) { OnLogMessage(line); }
  virtual void OnLogLine(const std::string& line, LoggingSeverity severity) {
    (void)severity;
    OnLogLine(line);
  }
  virtual void OnLogLine(const std::string& line, LoggingSeverity severity,
                         const char* tag) {
    OnLogLine(std::string(tag ? tag : "") + ": " + line, severity);
  }
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev,
             LogErrorContext err_ctx = ERRCTX_NONE, int err = 0,
             const char* module = nullptr);
  // Starts the text with tag + ": ".
  LogMessage(const char* file, int line, LoggingSeverity sev,
             const std::string& tag);
  ~LogMessage();

  std::ostream& stream() { return print_stream_; }

  // The call-site test: the global minimum <= sev.
  static bool Loggable(LoggingSeverity sev) {
    return min_sev_.load(std::memory_order_relaxed) <= sev;
  }

  // True when a statement of severity S would be dropped: S is below the
  // global minimum and no sink is registered.
  template <LoggingSeverity S>
  static bool IsNoop() {
    return IsNoop(S);
  }
  static bool IsNoop(LoggingSeverity sev) {
    return !Loggable(sev) && !has_sinks_.load(std::memory_order_relaxed);
  }

  // The debug minimum (initially LS_NONE); part of the global minimum.
  static void LogToDebug(LoggingSeverity min_sev);
  static LoggingSeverity GetLogToDebug();

  static void LogTimestamps(bool on = true);
  static void LogThreads(bool on = true);
  // Kept for callers; nothing is ever written to standard error.
  static void SetLogToStderr(bool log_to_stderr);
  static void LogToStderr(bool log_to_stderr) { SetLogToStderr(log_to_stderr); }

  // Registers a sink (not owned) with its minimum; the same sink may be
  // registered more than once. The sink must stay alive until removed.
  static void AddLogToStream(LogSink* stream, LoggingSeverity min_sev);
  // Removes the first registration of |stream|.
  static void RemoveLogToStream(LogSink* stream);
  // The least minimum among the registrations of |stream| (all when null);
  // LS_NONE when there is none.
  static int GetLogToStream(LogSink* stream = nullptr);
  static int GetMinLogSeverity() { return min_sev_.load(); }

  // "tstamp", "thread", a level keyword ("sensitive" ... "none") and
  // "debug" (the current level becomes the debug minimum), space separated.
  static void ConfigureLogging(const char* params);

  // Test hooks: the wall clock (milliseconds since 1970, shown in local
  // time) and the thread id shown in lines; null restores the real ones.
  static void SetClockForTesting(int64_t (*wall_clock_ms)());
  static void SetThreadIdForTesting(uint64_t (*thread_id)());

 private:
  static void UpdateMinLogSeverity();

  std::ostringstream print_stream_;
  LoggingSeverity severity_;
  std::string extra_;

  // Read at every call site without the lock.
  static std::atomic<int> min_sev_;
  static std::atomic<int> dbg_sev_;
  static std::atomic<bool> thread_, timestamp_;
  static std::atomic<bool> has_sinks_;

  RTC_DISALLOW_COPY_AND_ASSIGN(LogMessage);
};

// Makes the ternary of the macros below a void expression.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  void operator&(std::ostream&) {}
};

// State of LogMultiline across calls: unprintable runs per direction.
struct LogMultilineState {
  size_t unprintable_count_[2];
  LogMultilineState() {
    unprintable_count_[0] = unprintable_count_[1] = 0;
  }
};

// Logs a received (input) or sent buffer, as text lines or as hex dump.
void LogMultiline(LoggingSeverity level, const char* label, bool input,
                  const void* data, size_t len, bool hex_mode,
                  LogMultilineState* state);

inline bool LogCheckLevel(LoggingSeverity sev) {
  return LogMessage::Loggable(sev);
}

}  // namespace rtc

#define RTC_LOG_SEVERITY_PRECONDITION(sev) \
  !(rtc::LogMessage::Loggable(sev)) ? (void)0 : rtc::LogMessageVoidify()&

#define RTC_LOG(sev)                        \
  RTC_LOG_SEVERITY_PRECONDITION(rtc::sev) \
  rtc::LogMessage(__FILE__, __LINE__, rtc::sev).stream()

// A severity given as a value.
#define RTC_LOG_V(sev)                 \
  RTC_LOG_SEVERITY_PRECONDITION(sev) \
  rtc::LogMessage(__FILE__, __LINE__, sev).stream()

#define RTC_LOG_F(sev) RTC_LOG(sev) << __FUNCTION__ << ": "
#define RTC_LOG_T(sev) RTC_LOG(sev) << this << ": "
#define RTC_LOG_T_F(sev) RTC_LOG(sev) << this << ": " << __FUNCTION__ << ": "

#define RTC_LOG_CHECK_LEVEL(sev) rtc::LogCheckLevel(rtc::sev)
#define RTC_LOG_CHECK_LEVEL_V(sev) rtc::LogCheckLevel(sev)

#define RTC_LOG_E(sev, ctx, err)                                 \
  RTC_LOG_SEVERITY_PRECONDITION(rtc::sev)                      \
  rtc::LogMessage(__FILE__, __LINE__, rtc::sev, rtc::ERRCTX_##ctx, \
                  err)                                           \
      .stream()

#define RTC_LOG_ERRNO_EX(sev, err) RTC_LOG_E(sev, ERRNO, err)
#define RTC_LOG_ERRNO(sev) RTC_LOG_ERRNO_EX(sev, errno)
#define RTC_LOG_ERR_EX(sev, err) RTC_LOG_ERRNO_EX(sev, err)
#define RTC_LOG_ERR(sev) RTC_LOG_ERRNO(sev)
#define RTC_LOG_GLE_EX(sev, err) RTC_LOG_E(sev, HRESULT, err)

#define RTC_LOG_TAG(sev, tag)          \
  RTC_LOG_SEVERITY_PRECONDITION(sev) \
  rtc::LogMessage(nullptr, 0, sev, tag).stream()

#define RTC_LOG_IF(sev, condition) \
  if (condition) RTC_LOG(sev)

// The older unprefixed names, for sources written against them. Opt-in,
// since LOG and LOG_F collide with other libraries' macros.
#if defined(RTC_LOG_UNPREFIXED_MACROS)
#define LOG(sev) RTC_LOG(sev)
#define LOG_V(sev) RTC_LOG_V(sev)
#define LOG_F(sev) RTC_LOG_F(sev)
#define LOG_T(sev) RTC_LOG_T(sev)
#define LOG_TAG(sev, tag) RTC_LOG_TAG(sev, tag)
#define LOG_E(sev, ctx, err) RTC_LOG_E(sev, ctx, err)
#define LOG_ERRNO(sev) RTC_LOG_ERRNO(sev)
#endif

#endif  // RTC_BASE_LOGGING_H_
