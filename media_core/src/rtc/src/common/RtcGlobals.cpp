/*
 * Holds process-wide settings as plain globals, atomics and two mutex-guarded values. The strings,
 * plain ints and the rewriter function carry no lock, so writing one while another thread uses it
 * is a data race. Time-outs and the room configuration go through setter and getter pairs, each
 * under its own mutex.
 */
#include "common/RtcGlobals.h"

#include <stdlib.h>
#include <time.h>

#include <mutex>

#include "platform_os/appdata.h"
#include "platform_os/inifile.h"

namespace yrtc {

std::string apiServer;
std::string configVersion;
std::string configTag;
int configMinBufferMs = 0;
int configMaxBufferMs = 0;

const char* const kDefaultServiceUrl = "https://rtc.yalo.example";
const char* const kDefaultNtpServers = "ntp1.yalo.example:123,ntp2.yalo.example:123";
std::string kamoBaseUrl;

// Reads the setting again on each call, so nothing is cached here.
std::string serviceUrl() {
    const std::string path = platform_os::localAppDataDir() + "/YALOLiveStream/config.ini";
    std::string url = platform_os::iniReadString(path, "sdk", "rtcServiceUrl", "");
    return url.empty() ? std::string(kDefaultServiceUrl) : url;
}
std::function<std::string(const std::string&)> kamoUrlRewriter;

std::atomic<int> audioBufferMinMs{200};
std::atomic<int> audioBufferMaxMs{1200};

namespace {
// The stack picks its first time server with rand(); seed it once at load.
struct SeedRandom {
    SeedRandom() { srand(static_cast<unsigned>(time(nullptr))); }
} g_seedRandom;

std::mutex g_timeoutMutex;
HttpTimeouts g_timeouts;
}  // namespace

void setHttpTimeouts(const HttpTimeouts& t) {
    std::lock_guard<std::mutex> lock(g_timeoutMutex);
    g_timeouts = t;
}

HttpTimeouts httpTimeouts() {
    std::lock_guard<std::mutex> lock(g_timeoutMutex);
    return g_timeouts;
}

namespace {
std::mutex g_roomConfigMutex;
std::shared_ptr<RoomConfig> g_roomConfig;
}  // namespace

void setRoomConfig(std::shared_ptr<RoomConfig> config) {
    std::lock_guard<std::mutex> lock(g_roomConfigMutex);
    g_roomConfig = std::move(config);
}

// Returns a counted reference, so the caller's configuration stays alive after another thread
// replaces it.
std::shared_ptr<RoomConfig> roomConfig() {
    std::lock_guard<std::mutex> lock(g_roomConfigMutex);
    return g_roomConfig;
}

}  // namespace yrtc
