// Process-wide values of the RTC stack: the signalling identity written by
// the stack's initialisation, the room-configuration values the signalling
// client reads, the Kamo service address and the audio buffer window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "media_shared/rtc/common/RtcIdentity.h"

namespace yrtc {


// Room-configuration values read by the signalling client.
extern std::string apiServer;  // discovery base; the built-in default when empty
extern std::string configVersion;
extern std::string configTag;
extern int configMinBufferMs;
extern int configMaxBufferMs;

// Address of the service (discovery base and Kamo base): the setting
// "rtcServiceUrl" of the media core's config.ini (section "sdk"), with
// kDefaultServiceUrl as its default.
extern const char* const kDefaultServiceUrl;
// Built-in time servers of the service ("host:port", comma-separated); the
// engine always sets its own list.
extern const char* const kDefaultNtpServers;
std::string serviceUrl();
extern std::string kamoBaseUrl;  // the service address when empty
extern std::function<std::string(const std::string&)> kamoUrlRewriter;

// Audio buffer window, milliseconds.
extern std::atomic<int> audioBufferMinMs;
extern std::atomic<int> audioBufferMaxMs;

// Transfer time-outs of the signalling client (10 s / 15 s GET, 5000 ms /
// 10 s form POST unless changed), and the most bytes of one reply it holds in
// memory (1 MiB): a longer reply ends the transfer as a failure.
struct HttpTimeouts {
    long getConnectMs = 10000;
    long getTotalMs = 15000;
    long postConnectMs = 5000;
    long postTotalMs = 10000;
    size_t maxReplyBytes = 1u << 20;
};
void setHttpTimeouts(const HttpTimeouts& t);
HttpTimeouts httpTimeouts();

// The current room configuration (the last one given to init or initKamo;
// null before any); the streams take their own reference when they are built
// or read it on their own threads.
struct RoomConfig;
void setRoomConfig(std::shared_ptr<RoomConfig> config);
std::shared_ptr<RoomConfig> roomConfig();

}  // namespace yrtc
