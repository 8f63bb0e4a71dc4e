// The live player plug-in's module: start-up, the player support library's entry object,
// the living instances and the player core's events routed to them.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "yalo_player/yalo_player.h"
#include "yalo_player_interface.h"
#include "ypepper/pp.h"

class YALOVazoziZoziza;

class ILivingModule : public pp::Module, public yalo_player_interface::IYALOPlayerEvent {
public:
    ~ILivingModule() override = default;
    // The instance's destructor, after it stopped the player: the entry object goes.
    virtual void ReleaseSDK(YALOVazoziZoziza* instance) = 0;
    // The entry object, made again when none exists.
    virtual yalo_player::IYALOLiveStreamSDKInterface* GetSDK() = 0;
};

class Module : public ILivingModule {
public:
    Module();
    ~Module() override;

    pp::Instance* CreateInstance(PP_Instance instance) override;
    void ReleaseSDK(YALOVazoziZoziza* instance) override;
    yalo_player::IYALOLiveStreamSDKInterface* GetSDK() override;

    void RemoveInstance(YALOVazoziZoziza* instance);
    // Enters the module lock and returns the living instance named by context, or null;
    // the lock stays entered either way and the caller leaves it (UnlockInstances).
    YALOVazoziZoziza* LockInstance(void* context);
    void UnlockInstances();

    // The log function given to the player support library.
    static void PlayerSDKLog(yalo_player::YALO_LOG_LEVEL level, const char* text);

    // IYALOPlayerEvent
    void OnPlayerStart(void* context, unsigned int bufferingMs) override;
    void OnPlayerConnected(void* context, int value) override;
    void OnPlayerConnectFailed(void* context, int code, int reserved) override;
    void OnPlayerDisconnect(void* context, int code) override;
    void OnPlayerMaxDulationTime(void* context, int ms) override;
    void OnPlayerDulation(void* context, int ms) override;
    void OnPlayerPause(void* context) override;
    void OnPlayerResume(void* context) override;
    void OnPlayerStop(void* context, int code) override;
    void OnPlayerVolumn(void* context, int level) override;
    void OnError(void* context, int code) override;
    void OnWarning(void* context, int code) override;
    void OnBuffering(void* context) override;
    void OnCompleted(void* context, int code) override;
    void OnAudioUnfluency(void* context, const char* text) override;
    void OnVideoUnfluency(void* context, const char* text) override;
    void OnStreamUnixTime(void* context, unsigned int unixSeconds) override;
    void OnReservedEvent(void* context, int value) override;
    void OnMicConnected(void* context, const char* roomid, const char* uid, int falseMic) override;
    void OnMicDisConnected(void* context, const char* roomid, const char* uid) override;
    void OnMicFailed(void* context, int code, const char* msg) override;
    void OnMicTrace(void* context, int code, const char* msg) override;
    void OnUpdateSdpSuccess(void* context) override;
    const char* OnCheckUrl(const char* url) override;

private:
    template <typename Fn>
    void Forward(void* context, const char* function, Fn fn);

    std::recursive_mutex* m_lock = nullptr;  // guards m_players
    std::set<YALOVazoziZoziza*> m_players;
    yalo_player::IYALOLiveStreamSDKInterface* m_sdk = nullptr;
    std::mutex m_urlMutex;
};

#include "url_text.h"
