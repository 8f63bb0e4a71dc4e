#include "rtc_base/logging.h"

#include <ctype.h>
#include <string.h>
#include <time.h>

#include <iomanip>
#include <list>
#include <utility>

#include "rtc_base/criticalsection.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Process-wide state of this library image. Made on first use and never
// destroyed, so threads may log during process exit.
CriticalSection& LogCrit() {
  static CriticalSection* crit = new CriticalSection();
  return *crit;
}

typedef std::list<std::pair<LogSink*, LoggingSeverity>> StreamList;
StreamList& Streams() {
  static StreamList* streams = new StreamList();
  return *streams;
}

std::atomic<int64_t (*)()> g_wall_clock_ms{nullptr};
std::atomic<uint64_t (*)()> g_thread_id{nullptr};

int64_t WallClockMs() {
  int64_t (*clock)() = g_wall_clock_ms.load();
  if (clock) return clock();
  return TimeUTCMillis();
}

uint64_t LogThreadId() {
  uint64_t (*id)() = g_thread_id.load();
  if (id) return id();
  return static_cast<uint64_t>(CurrentThreadId());
}

const char* SeverityTag(LoggingSeverity sev) {
  switch (sev) {
    case LS_WARNING:
      return "[LS_WARNING]";
    case LS_ERROR:
      return "[LS_ERROR]";
    case LS_VIDEOSTREAM:
      return "[LS_VIDEOSTREAM]";
    case LS_AUDIOSTREAM:
      return "[LS_AUDIOSTREAM]";
    case LS_CAMERA:
      return "[LS_CAMERA]";
    case LS_NETWORK:
      return "[LS_NETWORK]";
    default:
      return "";
  }
}

// The text behind the last '/' or '\\', whichever stands later.
const char* FilenameFromPath(const char* file) {
  const char* end1 = ::strrchr(file, '/');
  const char* end2 = ::strrchr(file, '\\');
  if (!end1 && !end2) return file;
  return (end1 > end2) ? end1 + 1 : end2 + 1;
}

std::string SystemErrorText(int err) {
  // There is no system message table here; the C library's table is the
  // system's text where it knows the code.
  char buf[256];
  buf[0] = '\0';
  const char* text = ::strerror_r(err, buf, sizeof(buf));
  std::string msg = text ? text : "";
  if (msg.rfind("Unknown error", 0) == 0) return std::string();
  while (!msg.empty() && ::isspace(static_cast<unsigned char>(msg.back())))
    msg.pop_back();
  return msg;
}

}  // namespace

std::atomic<int> LogMessage::min_sev_{LS_NONE};
std::atomic<int> LogMessage::dbg_sev_{LS_NONE};
std::atomic<bool> LogMessage::thread_{false};
std::atomic<bool> LogMessage::timestamp_{false};
std::atomic<bool> LogMessage::has_sinks_{false};

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev,
                       LogErrorContext err_ctx, int err, const char* module)
    : severity_(sev) {
  (void)module;  // no module message tables here
  if (timestamp_.load(std::memory_order_relaxed)) {
    int64_t now_ms = WallClockMs();
    time_t secs = static_cast<time_t>(now_ms / 1000);
    unsigned millis = static_cast<unsigned>(now_ms % 1000);
    struct tm local;
    ::localtime_r(&secs, &local);
    char date[64];
    ::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    char stamp[80];
    ::snprintf(stamp, sizeof(stamp), "%s %03u", date, millis);
    print_stream_ << "[" << stamp << "] " << SeverityTag(sev) << "[TID:"
                  << LogThreadId() << "]";
  }
  if (thread_.load(std::memory_order_relaxed)) {
    print_stream_ << "[" << LogThreadId() << "] ";
  }
  if (file != nullptr) {
    print_stream_ << "(" << FilenameFromPath(file) << ":" << line << "): ";
  }
  if (err_ctx != ERRCTX_NONE) {
    char hex[16];
    ::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(err));
    std::ostringstream tmp;
    tmp << "[0x" << hex << "]";
    switch (err_ctx) {
      case ERRCTX_ERRNO: {
        char buf[256];
        buf[0] = '\0';
        const char* text = ::strerror_r(err, buf, sizeof(buf));
        tmp << " " << (text ? text : "");
        break;
      }
      case ERRCTX_HRESULT: {
        std::string text = SystemErrorText(err);
        if (!text.empty()) tmp << " " << text;
        break;
      }
      default:
        break;
    }
    extra_ = tmp.str();
  }
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev,
                       const std::string& tag)
    : LogMessage(file, line, sev, ERRCTX_NONE, 0, nullptr) {
  print_stream_ << tag << ": ";
}

LogMessage::~LogMessage() {
  if (!extra_.empty()) print_stream_ << " : " << extra_;
  print_stream_ << "\n";
  const std::string str = print_stream_.str();
  CritScope cs(&LogCrit());
  for (auto& kv : Streams()) {
    if (severity_ >= kv.second) kv.first->OnLogLine(str, severity_);
  }
}

void LogMessage::LogToDebug(LoggingSeverity min_sev) {
  CritScope cs(&LogCrit());
  dbg_sev_.store(min_sev);
  UpdateMinLogSeverity();
}

LoggingSeverity LogMessage::GetLogToDebug() {
  return static_cast<LoggingSeverity>(dbg_sev_.load());
}

void LogMessage::LogTimestamps(bool on) { timestamp_.store(on); }

void LogMessage::LogThreads(bool on) { thread_.store(on); }

void LogMessage::SetLogToStderr(bool log_to_stderr) { (void)log_to_stderr; }

void LogMessage::AddLogToStream(LogSink* stream, LoggingSeverity min_sev) {
  CritScope cs(&LogCrit());
  Streams().push_back(std::make_pair(stream, min_sev));
  UpdateMinLogSeverity();
}

void LogMessage::RemoveLogToStream(LogSink* stream) {
  CritScope cs(&LogCrit());
  StreamList& streams = Streams();
  for (auto it = streams.begin(); it != streams.end(); ++it) {
    if (it->first == stream) {
      streams.erase(it);
      break;
    }
  }
  UpdateMinLogSeverity();
}

int LogMessage::GetLogToStream(LogSink* stream) {
  CritScope cs(&LogCrit());
  int sev = LS_NONE;
  for (auto& kv : Streams()) {
    if (!stream || stream == kv.first) {
      if (kv.second < sev) sev = kv.second;
    }
  }
  return sev;
}

void LogMessage::UpdateMinLogSeverity() {
  has_sinks_.store(!Streams().empty());
  int min_sev = dbg_sev_.load();
  for (auto& kv : Streams()) {
    if (kv.second < min_sev) min_sev = kv.second;
  }
  min_sev_.store(min_sev);
}

void LogMessage::ConfigureLogging(const char* params) {
  int current_level = LS_VERBOSE;
  int debug_level = GetLogToDebug();
  std::string text = params ? params : "";
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    if (token == "tstamp") {
      LogTimestamps(true);
    } else if (token == "thread") {
      LogThreads(true);
    } else if (token == "sensitive") {
      current_level = LS_SENSITIVE;
    } else if (token == "verbose") {
      current_level = LS_VERBOSE;
    } else if (token == "info") {
      current_level = LS_INFO;
    } else if (token == "warning") {
      current_level = LS_WARNING;
    } else if (token == "error") {
      current_level = LS_ERROR;
    } else if (token == "none") {
      current_level = LS_NONE;
    } else if (token == "debug") {
      debug_level = current_level;
    }
  }
  // There is no console to attach to here; lines go to the sinks only.
  LogToDebug(static_cast<LoggingSeverity>(debug_level));
}

void LogMessage::SetClockForTesting(int64_t (*wall_clock_ms)()) {
  g_wall_clock_ms.store(wall_clock_ms);
}

void LogMessage::SetThreadIdForTesting(uint64_t (*thread_id)()) {
  g_thread_id.store(thread_id);
}

void LogMultiline(LoggingSeverity level, const char* label, bool input,
                  const void* data, size_t len, bool hex_mode,
                  LogMultilineState* state) {
  if (!LogMessage::Loggable(level)) return;
  const char* direction = (input ? " << " : " >> ");

  if (!data) {
    if (state && state->unprintable_count_[input]) {
      RTC_LOG_V(level) << label << direction << "## "
                       << state->unprintable_count_[input]
                       << " consecutive unprintable ##";
      state->unprintable_count_[input] = 0;
    }
    return;
  }

  const unsigned char* udata = static_cast<const unsigned char*>(data);
  if (hex_mode) {
    const size_t kLineSize = 24;
    char hex_line[kLineSize * 9 / 4 + 2], asc_line[kLineSize + 1];
    while (len > 0) {
      ::memset(asc_line, ' ', sizeof(asc_line));
      ::memset(hex_line, ' ', sizeof(hex_line));
      size_t line_len = len < kLineSize ? len : kLineSize;
      for (size_t i = 0; i < line_len; ++i) {
        unsigned char ch = udata[i];
        asc_line[i] = isprint(ch) ? static_cast<char>(ch) : '.';
        static const char kHex[] = "0123456789abcdef";
        hex_line[i * 2 + i / 4] = kHex[ch >> 4];
        hex_line[i * 2 + i / 4 + 1] = kHex[ch & 0xf];
      }
      asc_line[sizeof(asc_line) - 1] = 0;
      hex_line[sizeof(hex_line) - 1] = 0;
      RTC_LOG_V(level) << label << direction << asc_line << " " << hex_line
                       << " ";
      udata += line_len;
      len -= line_len;
    }
    return;
  }

  size_t consecutive_unprintable = state ? state->unprintable_count_[input] : 0;
  const unsigned char* end = udata + len;
  while (udata < end) {
    const unsigned char* line = udata;
    const unsigned char* end_of_line =
        static_cast<const unsigned char*>(::memchr(udata, '\n', end - udata));
    if (!end_of_line) {
      udata = end_of_line = end;
    } else {
      udata = end_of_line + 1;
    }

    bool is_printable = true;
    // A short or blank piece inside an unprintable run counts to the run.
    if (consecutive_unprintable && ((end_of_line - line) < 4)) {
      is_printable = false;
    }
    if (is_printable && consecutive_unprintable) {
      bool all_white = true;
      for (const unsigned char* p = line; p < end_of_line; ++p) {
        if (!isspace(*p)) all_white = false;
      }
      if (all_white) is_printable = false;
    }
    for (const unsigned char* pos = line; pos < end_of_line && is_printable;
         ++pos) {
      if (!isprint(*pos) && !isspace(*pos)) is_printable = false;
    }

    if (!is_printable) {
      consecutive_unprintable += (udata - line);
      continue;
    }
    if (consecutive_unprintable) {
      RTC_LOG_V(level) << label << direction << "## " << consecutive_unprintable
                       << " consecutive unprintable ##";
      consecutive_unprintable = 0;
    }
    // Trailing white space is dropped.
    while ((end_of_line > line) && isspace(*(end_of_line - 1))) --end_of_line;
    std::string str(reinterpret_cast<const char*>(line), end_of_line - line);
    if (str.find("Email") != std::string::npos ||
        str.find("Passwd") != std::string::npos) {
      RTC_LOG_V(level) << label << direction << "## omitted for privacy ##";
    } else {
      RTC_LOG_V(level) << label << direction << str;
    }
  }

  if (state) state->unprintable_count_[input] = consecutive_unprintable;
}

}  // namespace rtc
