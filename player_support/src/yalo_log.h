// The library's log sink; YALOLog itself is public (yalo_player/yalo_player_log.h).
#pragma once

#include "yalo_player/yalo_player_log.h"

namespace yalo_player {

class YALOLogSink {
public:
    virtual void log(YALO_LOG_LEVEL level, const char* text) = 0;
    virtual ~YALOLogSink() = default;
};

void setLogSink(YALOLogSink* sink);

}  // namespace yalo_player
