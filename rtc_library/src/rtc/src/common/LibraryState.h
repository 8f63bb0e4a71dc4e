// Process-wide state of the standalone RTC library that its parts read:
// the room configuration of the last init, the media callbacks the
// subscribe streams call, and the settings of the signalling client.
// (The identity strings and the lite flag are the RTC dispatcher's:
// yrtc::uid, yrtc::gid, ... and yrtc::AppData::liteMode.)
#pragma once

#include <memory>
#include <string>

#include "yrtc/IYRTC.h"

namespace yrtc {
namespace standalone {

void setRoomConfig(std::shared_ptr<RoomConfig> config);
// The last configuration init stored; null before any.
std::shared_ptr<RoomConfig> roomConfig();

void setSideInfoCallback(SideInfoCallback cb);
void setRemoteAudioCallback(RemoteAudioCallback cb);
void setRemoteVideoCallback(RemoteVideoCallback cb);
// Copies for the stream threads, which call them without any lock held.
SideInfoCallback sideInfoCallback();
RemoteAudioCallback remoteAudioCallback();
RemoteVideoCallback remoteVideoCallback();

// Signalling settings.
struct SignallingSettings {
    // Authority ("host" or "host:port") of the RTC discovery service. The
    // environment variable YRTC_DISCOVERY_HOST replaces the default.
    std::string discoveryHost;
    long getConnectMs = 10000;
    long getTotalMs = 15000;
    long postConnectMs = 5000;
    long postTotalMs = 10000;
    // The most bytes of one reply held in memory; a longer reply ends the
    // transfer as a failure.
    size_t maxReplyBytes = 1u << 20;
};
extern const char* const kDefaultDiscoveryHost;

// Transport settings.
struct TransportSettings {
    // The receive buffer each stream's socket asks for (bytes). The
    // environment variable YRTC_RECEIVE_BUFFER_BYTES replaces the default.
    int receiveBufferBytes = 2 << 20;
};
TransportSettings transportSettings();
void setTransportSettings(const TransportSettings& settings);
SignallingSettings signallingSettings();
void setSignallingSettings(const SignallingSettings& settings);

}  // namespace standalone
}  // namespace yrtc
