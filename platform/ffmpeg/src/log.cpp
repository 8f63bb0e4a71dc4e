#include "yffmpeg/log.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform_os/text.h"
#include "yffmpeg/tls.h"

extern "C" {
#include <libavutil/log.h>
}

namespace yffmpeg {

namespace {

// A line longer than this is cut: libav's lines are short, a broken peer's
// text inside one need not be kept whole.
constexpr size_t kMaxLine = 4096;

struct ThreadState {
    LogScope* scope = nullptr;
    std::string partial;             // the line being assembled from pieces
    int printPrefix = 1;             // libav's own "start of a line" flag
    int level = AV_LOG_TRACE;        // the most severe level of the line's pieces
    bool inSink = false;             // a sink that itself calls into libav
};

ThreadState& thread() {
    thread_local ThreadState state;
    return state;
}

struct Fallback {
    std::mutex lock;
    LogSink sink;
};

Fallback& fallback() {
    static Fallback* f = new Fallback();  // lives with the process
    return *f;
}

void emit(ThreadState& t, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const int level = t.level;
    t.level = AV_LOG_TRACE;
    if (line.empty()) return;
    const LogLevel ours = levelOf(level);
    const std::string masked = maskLine(line);
    if (t.scope) {
        t.scope->deliver(ours, masked);
        return;
    }
    LogSink sink;
    {
        std::lock_guard<std::mutex> l(fallback().lock);
        sink = fallback().sink;
    }
    if (sink) sink(ours, masked);
}

void callback(void* avcl, int level, const char* format, va_list args) {
    refuseDowngrade(avcl, format, args);
    const int plain = level & 0xff;
    if (plain > av_log_get_level() || !format) return;
    ThreadState& t = thread();
    if (t.inSink) return;
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = av_log_format_line2(avcl, level, format, copy, buffer, sizeof buffer, &t.printPrefix);
    va_end(copy);
    if (n < 0) return;
    std::string piece(buffer, std::min(size_t(n), sizeof buffer - 1));
    // A piece longer than the buffer is cut; libav's flag still tells whether
    // it ended its line.
    if (size_t(n) >= sizeof buffer && t.printPrefix && piece.back() != '\n') piece += '\n';
    if (plain < t.level) t.level = plain;
    t.inSink = true;
    size_t at = 0;
    for (size_t end; (end = piece.find('\n', at)) != std::string::npos; at = end + 1) {
        t.partial.append(piece, at, end - at);
        std::string line;
        line.swap(t.partial);
        emit(t, std::move(line));
    }
    if (t.partial.size() < kMaxLine) t.partial.append(piece, at, std::min(piece.size() - at, kMaxLine - t.partial.size()));
    t.inSink = false;
}

}  // namespace

void setUp() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(callback); });
}

LogLevel levelOf(int avLevel) {
    avLevel &= 0xff;
    if (avLevel <= AV_LOG_ERROR) return LogLevel::kError;
    if (avLevel <= AV_LOG_WARNING) return LogLevel::kWarning;
    if (avLevel <= AV_LOG_INFO) return LogLevel::kInfo;
    return LogLevel::kDebug;
}

std::string maskLine(const std::string& line) { return platform_os::maskUrlsInText(line); }

LogScope::LogScope(LogSink sink) : sink_(std::move(sink)), outer_(thread().scope) {
    setUp();
    thread().scope = this;
}

LogScope::~LogScope() {
    ThreadState& t = thread();
    if (t.scope == this) t.scope = outer_;
}

void LogScope::deliver(LogLevel level, const std::string& line) const {
    if (sink_) sink_(level, line);
}

void setFallbackSink(LogSink sink) {
    setUp();
    std::lock_guard<std::mutex> l(fallback().lock);
    fallback().sink = std::move(sink);
}

}  // namespace yffmpeg
