// The library's own log lines: formatted (cut at 2047 characters) and handed to the
// library log sink when one is installed, otherwise dropped.
#pragma once

#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

class YALOLogSink {
public:
    virtual void log(YALO_LOG_LEVEL level, const char* text) = 0;
    virtual ~YALOLogSink() = default;
};

void setLogSink(YALOLogSink* sink);
__attribute__((visibility("default"))) void YALOLog(YALO_LOG_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace yalo_player
