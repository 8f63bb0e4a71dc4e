// The media engine's adapter to the live-room SDK: set-up and room login,
// publish with the SDK's local recording, play, mutes, preview and release.
// Free functions over process-wide state; outcomes arrive later on the SDK's
// threads at the callbacks of ZegoCallbacks.h, which hand them to AppData.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "YaloMediaEngineTypes.h"
#include "ZegoExternalCapture.h"

class MediaInfoReceiver;

// The live-room application id (decimal text) and sign (Base64 text) of the
// room's server configuration; the engine writes them before initZego. Both
// start empty and live as long as the process. The sign is a secret: it never
// reaches a log line.
extern std::string& zegoAppIdText;
extern std::string& zegoAppSign;

namespace ZegoWrapper {

// The same two values under the wrapper's own names.
extern std::string& zegoAppId;
extern std::string& zegoSign;
// The useAvEngine argument of the last initialisation the SDK accepted.
extern std::atomic<bool> useAvEngine;
// Set by a successful room login, cleared by releaseZego.
extern std::atomic<bool> loggedIn;

// Sets the SDK up for the engine's role and logs into the room; the result
// (0 "success" or an error) reaches AppData::onInitSdkResult.
void initZego(const std::string& logDir, bool useAvEngine, int role);
void releaseZego();
// role: the engine's user role; recordPath: the local recording's file.
void publishZego(int role, const std::string& recordPath);
void stopPublishZego();
// Plays user |userId|'s stream into |view| (null: through the external render).
void subscribeZego(const std::string& userId, void* view, yalo::StreamMode streamMode, bool retweet);
void unsubscribeZego(const std::string& userId);
bool startPreview();
bool stopPreview();
bool muteLocalAudio(bool mute);
void muteRemoteAudio(const std::string& userId, bool mute);
void muteRemoteVideo(const std::string& userId, bool mute);
void muteAllRemoteAudio(bool mute);
void muteAllRemoteVideo(bool mute);

// Creates the process-wide side-information callback bound to |receiver| on
// the first call; later calls change nothing.
void setMediaInfoReceiver(MediaInfoReceiver* receiver);

void setExternalAudioState(bool linkMic);
void setPlayDataCallback(ZegoExternalAudioCapture::PlayDataCallback callback);
void startLinkMicAudio();
void stopLinkMicAudio();

// Strict Base64 (alphabet only, padding required, the whole text used); an
// empty result when the text is not such Base64.
std::string decodeSign(const std::string& text);

// The stream-state listener installed in AppData: a non-zero code stops the
// user's play.
void onStreamStateChange(int code, std::string message, std::string userId);

// The live-room stream id of a user of the engine's room.
std::string streamIdOf(const std::string& userId);

}  // namespace ZegoWrapper
