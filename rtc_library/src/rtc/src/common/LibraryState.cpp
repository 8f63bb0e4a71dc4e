/*
 * Keeps the room configuration, the media callbacks and the two settings groups behind one mutex.
 * Setters swap a value in and getters hand out a copy, so callers use what they got without the
 * lock. Each settings group takes its environment variable on the first read, unless a setter came
 * earlier.
 */
#include "common/LibraryState.h"

#include "media_shared/rtc/ori/CSimpleSocket.h"

#include <stdlib.h>

#include <mutex>
#include <utility>

namespace yrtc {
namespace standalone {

// The extern declaration in the header gives this const external linkage; alone it would be
// private to this source.
const char* const kDefaultDiscoveryHost = "rtc.yalo.example";

namespace {

std::mutex& stateMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

struct State {
    std::shared_ptr<RoomConfig> config;
    SideInfoCallback sideInfo;
    RemoteAudioCallback remoteAudio;
    RemoteVideoCallback remoteVideo;
    bool settingsRead = false;
    SignallingSettings settings;
    bool transportRead = false;
    TransportSettings transport;
};

// Lives until the process ends: stream threads may still read it while
// static destructors run.
State& state() {
    static State* s = new State();
    return *s;
}

template <class T>
void replace(T& slot, T value) {
    // Receives the old value so that it is destroyed after the lock is released. Dropping a
    // callback's captured objects may run code that calls back in here, and the mutex is not
    // recursive.
    T old;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        old = std::move(slot);
        slot = std::move(value);
    }
}

template <class T>
T copy(const T& slot) {
    std::lock_guard<std::mutex> lock(stateMutex());
    return slot;
}

}  // namespace

void setRoomConfig(std::shared_ptr<RoomConfig> config) { replace(state().config, std::move(config)); }
std::shared_ptr<RoomConfig> roomConfig() { return copy(state().config); }

void setSideInfoCallback(SideInfoCallback cb) { replace(state().sideInfo, std::move(cb)); }
void setRemoteAudioCallback(RemoteAudioCallback cb) { replace(state().remoteAudio, std::move(cb)); }
void setRemoteVideoCallback(RemoteVideoCallback cb) { replace(state().remoteVideo, std::move(cb)); }
SideInfoCallback sideInfoCallback() { return copy(state().sideInfo); }
RemoteAudioCallback remoteAudioCallback() { return copy(state().remoteAudio); }
RemoteVideoCallback remoteVideoCallback() { return copy(state().remoteVideo); }

SignallingSettings signallingSettings() {
    std::lock_guard<std::mutex> lock(stateMutex());
    State& s = state();
    // An unset and an empty variable both give the default. The flag makes later changes of the
    // environment have no effect.
    if (!s.settingsRead) {
        const char* host = getenv("YRTC_DISCOVERY_HOST");
        s.settings.discoveryHost = host && *host ? host : kDefaultDiscoveryHost;
        s.settingsRead = true;
    }
    return s.settings;
}

TransportSettings transportSettings() {
    std::lock_guard<std::mutex> lock(stateMutex());
    State& s = state();
    if (!s.transportRead) {
        s.transport.receiveBufferBytes = CSimpleSocket::receiveBufferFromSetting(getenv("YRTC_RECEIVE_BUFFER_BYTES"));
        s.transportRead = true;
    }
    return s.transport;
}

void setTransportSettings(const TransportSettings& settings) {
    std::lock_guard<std::mutex> lock(stateMutex());
    state().transport = settings;
    state().transportRead = true;
}

void setSignallingSettings(const SignallingSettings& settings) {
    std::lock_guard<std::mutex> lock(stateMutex());
    state().settings = settings;
    // Without the flag, the next signallingSettings call would replace the host just set.
    state().settingsRead = true;
}

}  // namespace standalone
}  // namespace yrtc
