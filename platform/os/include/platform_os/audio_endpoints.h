#pragma once

// The audio-endpoint catalogue of the process: the microphones (capture) and
// speakers (render) the Core-Audio-shaped surface (platform_os/core_audio.h)
// and the audio device library show. One catalogue serves every library of
// the process, although each links its own copy of this layer: the first copy
// to need it makes it and publishes it in a shared-memory segment named after
// the process, where the others find it (as the offscreen windows do).
//
// Two backends, chosen by the setting YALO_AUDIO_ENDPOINTS ("synthetic", the
// default, or "pulseaudio") or by useBackend():
// - synthetic: a catalogue tests script (add, remove, state, default, name,
//   volume, mute), holding the synthetic microphones and speaker of the audio
//   device library; it changes nothing on this machine;
// - pulseaudio: the sources and sinks of a PulseAudio server (PULSE_SERVER or
//   the given address) as capture and render endpoints, their descriptions as
//   names; volumes and mute are read and set on the server, and the server's
//   changes arrive as the same notifications. Monitor sources are not listed.
//
// Every change, scripted or through the surface, is reported to the
// registered notification clients and volume callbacks from the catalogue's
// own thread, never on the caller's thread and never under its lock.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform_os {
namespace audio_endpoints {

enum class Flow { kRender = 0, kCapture = 1 };

// One part of an endpoint's device topology. Parts refer to each other by
// their index in the endpoint's list; part 0 is the endpoint's own connector.
struct Part {
    bool connector = true;           // connector or subunit
    std::u16string name;
    int connectorType = 4;           // ConnectorType (Software_Fixed)
    int dataFlow = 0;                // DataFlow of a connector: In 0, Out 1
    int connectedTo = -1;            // connector at the other end, -1 when none
    std::vector<int> outgoing;       // parts downstream, in order
    // An optional volume level (dB) with its range and step, per channel.
    bool hasLevel = false;
    float minDb = 0, maxDb = 0, stepDb = 0;
    std::vector<float> levelDb;
};

struct Endpoint {
    std::u16string id;
    std::u16string name;             // friendly name
    Flow flow = Flow::kCapture;
    uint32_t state = 1;              // 1 active, 2 disabled, 4 not present, 8 unplugged
    int channels = 2;
    float masterScalar = 1.0f;       // 0..1
    std::vector<float> channelScalars;  // one per channel (filled from masterScalar when empty)
    bool mute = false;
    std::vector<Part> topology;      // empty: a path without a boost stage
};

enum class Backend { kSynthetic, kPulseAudio };

// The topology an endpoint gets when none is given: its connector, the
// adapter's connector, a "Volume" subunit with a level, and the adapter's
// software connector that ends the path (parts 0 to 3). Tests insert stages
// into it.
std::vector<Part> plainTopology(Flow flow);

// ---- reading ----
// Endpoints of one flow whose state is in the mask, in catalogue order.
std::vector<Endpoint> list(Flow flow, uint32_t stateMask = 1);
bool find(const std::u16string& id, Endpoint* out);
// The default endpoint of a flow for a role (0 console, 1 multimedia, 2
// communications); false when there is none.
bool defaultEndpoint(Flow flow, int role, Endpoint* out);
Backend backend();

// ---- scripting (synthetic backend; false on the PulseAudio backend or for
// an unknown id) ----
// Adds an endpoint (a new id): "added", then its state, is reported; an active
// endpoint of a flow without default becomes the default.
bool addEndpoint(const Endpoint& endpoint);
// Reports the state "not present" (unless it was), then "removed"; the
// default moves on when it was the default.
bool removeEndpoint(const std::u16string& id);
bool setState(const std::u16string& id, uint32_t state);
// Makes an active endpoint the default for one role, or for all three (-1).
// Also on the PulseAudio backend: there the server's default sink or source
// changes, which is the default for every role.
bool setDefault(Flow flow, const std::u16string& id, int role = -1);
bool setFriendlyName(const std::u16string& id, const std::u16string& name);
// Volume and mute as a user would change them (the volume callbacks hear it
// with an empty event context). Also on the PulseAudio backend.
bool setVolume(const std::u16string& id, float masterScalar);
bool setMute(const std::u16string& id, bool mute);
// Back to the built-in synthetic catalogue: the synthetic microphone (tone,
// the default), the WAV-file microphone (not present until a file is set) and
// the synthetic speaker; failures cleared. Registrations stay.
void reset();

// ---- failure injection ----
// Makes the named call of the surface answer `result` instead of working:
// `count` times (-1: until cleared), after `skip` calls that work, only for
// the endpoint `id` when one is given. Names are the operations'
// ("CoCreateInstance", "CoInitialize", "EnumAudioEndpoints", "GetCount",
// "Item", "GetDefaultAudioEndpoint", "GetDevice", "GetId", "GetState",
// "OpenPropertyStore", "GetValue", "Activate.IAudioEndpointVolume",
// "Activate.IDeviceTopology", "Activate.IAudioVolumeLevel",
// "RegisterControlChangeNotify", "GetMasterVolumeLevelScalar",
// "SetMasterVolumeLevelScalar", "GetChannelCount",
// "GetChannelVolumeLevelScalar", "SetChannelVolumeLevelScalar", "GetMute",
// "SetMute", "GetConnector", "GetDataFlow", "GetConnectedTo",
// "EnumPartsOutgoing", "GetPart", "GetName", "GetLevelRange", "GetLevel",
// "SetLevelUniform", "RegisterEndpointNotificationCallback",
// "UnregisterEndpointNotificationCallback", "SetDefaultEndpoint",
// "Activate.IAudioSessionManager", "GetAudioSessionControl",
// "GetSimpleAudioVolume", "RegisterAudioSessionNotification",
// "SetMasterVolume", "SetSessionMute", and the device layer's
// "StartCapture" and "StartRender", see failureFor). False for an unknown name.
bool injectFailure(const std::string& call, int32_t result, int count = 1, int skip = 0,
                   const std::u16string& id = std::u16string());
void clearFailures();

// ---- device events and the played mix ----
// Events the audio device layer reports beside the endpoint notifications:
// device events of a type with a text (type 4 carries a microphone id),
// capture and render levels, errors of a render stream (negative codes), and
// the console default of a flow changing (also posted by the catalogue).
struct DeviceEvent {
    enum class Kind { kDevice, kLevel, kRenderError, kDefaultChanged };
    Kind kind = Kind::kDevice;
    int type = 0;          // kDevice: the event type; kRenderError: the error code
    std::u16string text;   // kDevice, kRenderError; kDefaultChanged: the new default's id
    bool speaker = false;  // kLevel, kDefaultChanged: render (true) or capture
    double level = 0;      // kLevel
};
using EventListener = std::function<void(const DeviceEvent&)>;
// Listeners hear every posted event on the catalogue's thread. After
// removeEventListener returns the listener is not running and is not called
// again (a listener must not remove itself).
uint64_t addEventListener(EventListener listener);
void removeEventListener(uint64_t token);
void postDeviceEvent(const DeviceEvent& event);

// The mix a render endpoint plays, handed by whoever plays it to the loopback
// captures of that endpoint: interleaved 16-bit PCM, on the player's thread.
// Same removal guarantee as the event listeners.
using MixListener = std::function<void(const std::u16string& renderId, const int16_t* pcm, int frames,
                                       int channels, int sampleRate)>;
uint64_t addPlayedMixListener(MixListener listener);
void removePlayedMixListener(uint64_t token);
void publishPlayedMix(const std::u16string& renderId, const int16_t* pcm, int frames, int channels,
                      int sampleRate);

// ---- the process's own audio session ----
// What this process plays makes one session on the render endpoints, with a
// volume (0..1) and a mute flag of its own, as a system mixer shows each
// application. PulseAudio backend: the process's sink inputs (by their
// application.process.id); a change on the server (pactl
// set-sink-input-volume, set-sink-input-mute) arrives as a session
// notification, and setting the session sets every one of its sink inputs.
// Synthetic backend: a session tests script with the calls below. The
// surface reaches it through IAudioSessionManager (platform_os/core_audio.h).
void sessionState(float* volume, bool* mute);
// As the user would change them in the mixer: the session's clients hear it
// with a null event context. Both backends.
bool setSessionVolume(float volume);
bool setSessionMute(bool mute);
// The session notification clients registered.
int sessionEventsCount();

// The failure injected for a call of the device layer ("StartCapture",
// "StartRender"; see injectFailure), or 0 when it is to work.
int32_t failureFor(const std::string& call, const std::u16string& id);

// ---- the catalogue's thread ----
// Returns once every notification caused before the call has been delivered
// (at once on the catalogue's thread).
void flush();
std::thread::id notificationThreadId();
// The COM initialisations the calling thread holds (CoInitialize minus
// CoUninitialize).
int comInitCount();
// The volume callbacks registered on an endpoint.
int volumeCallbackCount(const std::u16string& id);

// Switches the backend. PulseAudio: connects to `server` (empty: the
// PULSE_SERVER setting) and loads its sinks and sources; false, with the
// backend unchanged, when the server does not answer. Switching to synthetic
// restores the built-in catalogue.
bool useBackend(Backend backend, const std::string& server = std::string());

}  // namespace audio_endpoints
}  // namespace platform_os
