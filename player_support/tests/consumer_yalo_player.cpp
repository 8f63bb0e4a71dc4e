// Uses the player support library through its public headers and shared
// library only: log lines of every level, with no sink installed and one far
// over the line limit, are taken and dropped without harm.
#include <string>

#include "yalo_player/yalo_player_log.h"

int main() {
    using namespace yalo_player;
    const std::string longText(5000, 'x');
    for (YALO_LOG_LEVEL level : {YALO_LOG_INFO, YALO_LOG_DETAIL, YALO_LOG_WARNING, YALO_LOG_ERROR})
        YALOLog(level, "consumer line %d %s", static_cast<int>(level), longText.c_str());
    return 0;
}
