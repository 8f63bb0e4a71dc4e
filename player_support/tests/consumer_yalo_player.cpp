// Uses the player support library through its public headers and shared
// library only: the entry object with a host log callback, its getters, and
// log lines of every level, one far over the line limit.
#include <cstdio>
#include <cstring>
#include <string>

#include "yalo_player/yalo_player.h"

namespace {
size_t g_longest = 0;
void hostLog(yalo_player::YALO_LOG_LEVEL, const char* text) { g_longest = std::max(g_longest, std::strlen(text)); }
}  // namespace

int main() {
    using namespace yalo_player;
    IYALOLiveStreamSDKInterface* sdk = YALOLiveStreamInterfaceCreate(hostLog);
    if (!sdk || std::string(sdk->getVersion()) != "0.0.0.0" || !sdk->getCrypto() || !sdk->getNetwork() ||
        !sdk->getWebrtcDevice() || !sdk->getAudioDevice() || !sdk->getSysAudioDevice() || !sdk->getPortAudioDevice()) {
        std::fprintf(stderr, "entry object incomplete\n");
        return 1;
    }
    const std::string longText(5000, 'x');
    for (YALO_LOG_LEVEL level : {YALO_LOG_INFO, YALO_LOG_DETAIL, YALO_LOG_WARNING, YALO_LOG_ERROR})
        YALOLog(level, "consumer line %d %s", static_cast<int>(level), longText.c_str());
    YALOLiveStreamInterfaceDestory(&sdk);
    YALOLiveStreamInterfaceDestory(&sdk);
    if (sdk || g_longest != 2047) {
        std::fprintf(stderr, "destroy or log line length wrong (%zu)\n", g_longest);
        return 1;
    }
    return 0;
}
