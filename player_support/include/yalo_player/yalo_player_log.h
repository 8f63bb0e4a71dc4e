// The player support library's log entry: formats a line (cut at 2047
// characters) and hands it to the library's log sink when one is installed;
// otherwise the line is dropped.
#pragma once

#include "yalo_player/yalo_player_types.h"

namespace yalo_player {

__attribute__((visibility("default"))) void YALOLog(YALO_LOG_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace yalo_player
