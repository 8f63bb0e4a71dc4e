#include "yalo_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform_os/text.h"

namespace yalo_player {
namespace {
std::atomic<YALOLogSink*> g_sink{nullptr};
}

void setLogSink(YALOLogSink* sink) { g_sink = sink; }

void YALOLog(YALO_LOG_LEVEL level, const char* format, ...) {
    char line[2048] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Whoever wrote the line, its URLs and credentials go out masked.
    if (YALOLogSink* sink = g_sink.load()) sink->log(level, platform_os::maskUrlsInText(line).c_str());
}

}  // namespace yalo_player
