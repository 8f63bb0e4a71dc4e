#pragma once

// The catalogue object behind platform_os/audio_endpoints.h and the
// Core-Audio-shaped surface. Exactly one exists per process; it is reached
// through hub() by every copy of this layer, so its interface is virtual and
// every copy calls the code of the copy that made it.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/audio_endpoints.h"
#include "platform_os/core_audio.h"

namespace platform_os {
namespace audio_endpoints {

// What a backend other than the synthetic one does for the catalogue.
class BackendDriver {
public:
    virtual ~BackendDriver() = default;
    // No report reaches the catalogue after this returns.
    virtual void stop() = 0;
    virtual HRESULT setVolume(const Endpoint& endpoint, const std::vector<float>& channelScalars) = 0;
    virtual HRESULT setMute(const Endpoint& endpoint, bool mute) = 0;
    // The server's default of the endpoint's flow (one for every role).
    virtual HRESULT setDefault(const Endpoint& endpoint) = 0;
    // Volume and mute of the process's own streams.
    virtual HRESULT setSessionVolume(float volume) = 0;
    virtual HRESULT setSessionMute(bool mute) = 0;
};

class Hub {
public:
    // The failure to answer for a call of the surface, or S_OK.
    virtual HRESULT check(const char* call, const std::u16string& id) = 0;

    virtual std::vector<Endpoint> list(int flow, uint32_t stateMask) = 0;  // flow 2: both
    virtual bool find(const std::u16string& id, Endpoint* out) = 0;
    virtual bool defaultId(Flow flow, int role, std::u16string* id) = 0;
    virtual Backend backend() = 0;

    // Changes through the surface; each reports to the volume callbacks.
    virtual HRESULT setMaster(const std::u16string& id, float scalar, const GUID* context) = 0;
    virtual HRESULT setChannel(const std::u16string& id, unsigned channel, float scalar, const GUID* context) = 0;
    virtual HRESULT setMute(const std::u16string& id, bool mute, const GUID* context) = 0;
    // channel -1: every channel
    virtual HRESULT setPartLevel(const std::u16string& id, int part, int channel, float db) = 0;

    virtual HRESULT registerClient(IMMNotificationClient* client) = 0;
    virtual HRESULT unregisterClient(IMMNotificationClient* client) = 0;
    virtual HRESULT registerVolumeCallback(const std::u16string& id, IAudioEndpointVolumeCallback* callback) = 0;
    virtual HRESULT unregisterVolumeCallback(const std::u16string& id, IAudioEndpointVolumeCallback* callback) = 0;

    virtual int volumeCallbackCount(const std::u16string& id) = 0;

    virtual HRESULT coInitialize(DWORD model) = 0;
    virtual void coUninitialize() = 0;
    virtual int comInitCount() = 0;

    // Scripting and backends: the model changes, then the notifications.
    virtual bool add(const Endpoint& endpoint, bool scripted) = 0;
    virtual bool remove(const std::u16string& id, bool scripted) = 0;
    virtual bool setState(const std::u16string& id, uint32_t state, bool scripted) = 0;
    virtual bool setDefault(Flow flow, const std::u16string& id, int role, bool scripted) = 0;
    virtual bool setName(const std::u16string& id, const std::u16string& name, bool scripted) = 0;
    // A backend's report of new volume or mute values (no write back).
    virtual void volumeChanged(const std::u16string& id, const std::vector<float>& channelScalars, bool mute) = 0;
    virtual void reset() = 0;
    virtual bool injectFailure(const std::string& call, HRESULT result, int count, int skip,
                               const std::u16string& id) = 0;
    virtual void clearFailures() = 0;
    virtual void flush() = 0;
    virtual std::thread::id threadId() = 0;
    virtual bool useBackend(Backend backend, const std::string& server) = 0;
    // Device events and the played mix (appended: every copy of this layer
    // in the process is built from the same source).
    virtual uint64_t addEventListener(EventListener listener) = 0;
    virtual void removeEventListener(uint64_t token) = 0;
    virtual void postDeviceEvent(const DeviceEvent& event) = 0;
    virtual uint64_t addMixListener(MixListener listener) = 0;
    virtual void removeMixListener(uint64_t token) = 0;
    virtual void publishMix(const std::u16string& renderId, const int16_t* pcm, int frames, int channels,
                            int sampleRate) = 0;
    // The default endpoint set through the surface (policy configuration).
    virtual HRESULT setDefaultEndpoint(const std::u16string& id, int role) = 0;
    // The process's audio session: its state, changes through the surface or
    // by the user (context null), and its notification clients.
    virtual void sessionState(float* volume, bool* mute) = 0;
    virtual HRESULT setSessionVolume(float volume, const GUID* context) = 0;
    virtual HRESULT setSessionMute(bool mute, const GUID* context) = 0;
    virtual HRESULT registerSessionEvents(IAudioSessionEvents* events) = 0;
    virtual HRESULT unregisterSessionEvents(IAudioSessionEvents* events) = 0;
    virtual int sessionEventsCount() = 0;
    // A backend's report of the session's new state (no write back).
    virtual void sessionChanged(float volume, bool mute) = 0;

protected:
    virtual ~Hub() = default;

public:
    // The default of a flow set through the surface or the public setDefault
    // (appended): the backend's default where there is a backend, then the
    // model. Role -1: all three.
    virtual HRESULT setDefaultEndpoint(Flow flow, const std::u16string& id, int role) = 0;
};

Hub* hub();

// The PulseAudio backend: connects, fills the hub and keeps it in step with
// the server; null when the server does not answer.
std::unique_ptr<BackendDriver> connectPulseAudio(Hub* hub, const std::string& server);


}  // namespace audio_endpoints
}  // namespace platform_os
