// The process's one way into FFmpeg's own messages. libav writes its lines
// (connection failures, demuxer and decoder complaints) through one
// process-wide callback; this layer installs it once and hands every line,
// masked, to the log of the component whose thread wrote it.
//
// A component calls setUp() before its first FFmpeg call and holds a LogScope
// on each thread that calls into FFmpeg (the thread that opens a stream, its
// read thread). Lines written on a thread without a scope (libav's own worker
// threads) go to the fallback sink, or nowhere while none is set. Nothing
// reaches standard error.
#pragma once

#include <functional>
#include <string>

#define YFFMPEG_API __attribute__((visibility("default")))

namespace yffmpeg {

enum class LogLevel : int { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// One finished line without its line end, already masked.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Installs the libav log callback; later calls do nothing.
YFFMPEG_API void setUp();

// libav's level (AV_LOG_*) as one of ours: panic, fatal and error are
// errors, warning a warning, info info, verbose and below debug.
YFFMPEG_API LogLevel levelOf(int avLevel);

// A line as a log may show it: platform_os::maskUrlsInText (stream URLs
// through the stream-URL masker, then every credential the masker knows).
YFFMPEG_API std::string maskLine(const std::string& line);

// While a scope lives, the lines libav writes on this thread go to its sink.
// Scopes nest (the innermost takes the lines) and end on the thread that made
// them, innermost first. Making one also calls setUp().
class YFFMPEG_API LogScope {
public:
    explicit LogScope(LogSink sink);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

    // Used by the layer.
    void deliver(LogLevel level, const std::string& line) const;
    LogScope* outer() const { return outer_; }

private:
    LogSink sink_;
    LogScope* outer_;
};

// The sink of lines written on threads without a scope (null: they are
// dropped). Replaces the one before; also calls setUp().
YFFMPEG_API void setFallbackSink(LogSink sink);

}  // namespace yffmpeg
