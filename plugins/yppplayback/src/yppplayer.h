// The playback plug-in's wrapper over one player of the playback core, and the
// process-wide state all instances share: the player mutex, whether the core is set up,
// the players by id and, per player id, the instances listening to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "YaloMediaPlayerCore.h"

namespace pp {
class Instance;
}

class YPPPlaybackSignal;

// What the wrapper needs of a playback instance.
class YPPPlayerListener {
public:
    virtual ~YPPPlayerListener() = default;
    virtual int32_t GetListenerId() const = 0;  // the PPAPI instance id
    virtual pp::Instance* GetLogInstance() = 0;  // whose console mirrors log lines; may be null
    // The reply path of the instance (result object as JSON text with "userData").
    virtual void onCallback(const std::string& result) = 0;
};

// What the wrapper needs of the plug-in module.
class YPPPlayerHost {
public:
    virtual ~YPPPlayerHost() = default;
    virtual yalo::EventCallback* GetEventCallback() = 0;
    virtual yalo::VideoRenderEvent* GetVideoRenderEvent() = 0;
    // The live instances of the plug-in in instance-id order.
    virtual std::vector<YPPPlayerListener*> GetListeners() = 0;
};

// The core's configuration record as "init" fills it from the request; the texts it points
// to live in texts.
struct YPPSdkConfigTexts {
    std::string logPath, uId, lessonId, appName, serviceUrl, signalUrl;
    // The CA file (PEM) the core checks TLS servers against; empty: the system's store.
    std::string caFile;
};
PlayerSdkConfig BuildPlayerSdkConfig(const std::string& request, YPPSdkConfigTexts* texts);
// The prepare options of "open" ("option": "bLive", "bHardware", "startPos").
PrepareOption BuildPrepareOption(const std::string& request);

class YPPPlayer {
public:
    // The module registers itself here (null when it goes).
    static void SetHost(YPPPlayerHost* host);

    // "init" and "release": set the core up or shut it down, answering every instance.
    static void init(const std::string& request);
    static void release(const std::string& request);
    static void shutdownSdk();
    static bool IsSdkSetUp();

    // The player of playerId, or a new one when the table has none; null when the core
    // gives no id.
    static YPPPlayer* attach(int32_t playerId, YPPPlayerListener* instance);
    static void detach(YPPPlayer* player, YPPPlayerListener* instance);

    // Page methods. Each takes the request parameters as JSON text; true when the answer
    // is left to a later core event (or to the instance).
    bool open(const std::string& request);
    bool play(const std::string& request);
    bool pause(const std::string& request);
    bool seek(const std::string& request);
    bool mute(const std::string& request);
    bool speed(const std::string& request);
    bool getCurrentPos(const std::string& request);
    bool status(const std::string& request);
    bool volume(const std::string& request);
    bool audioEnergy(const std::string& request);
    bool getMediaInfo(const std::string& request);
    bool close(const std::string& request);
    bool getSignal(const std::string& request);

    // Core threads: the prepared event and the media-info event.
    void setOpened();
    std::string getSignalForPackId(int64_t packId);

    // Hands a result to every instance listening to this player, in order.
    void postResult(const std::string& result);

    int32_t GetPlayerId() const { return id_; }
    YPPPlayerListener* owner() const { return owner_; }
    std::shared_ptr<YPPPlaybackSignal> signal() const;

    ~YPPPlayer();

private:
    explicit YPPPlayer(YPPPlayerListener* owner);
    YPPPlayer(const YPPPlayer&) = delete;
    YPPPlayer& operator=(const YPPPlayer&) = delete;
    void createPlayerId();
    void setSignal(std::shared_ptr<YPPPlaybackSignal> signal);
    void answer(const std::string& request, int errNo, const std::string& errMsg);

    int32_t id_ = -1;
    YPPPlayerListener* owner_;
    std::atomic<bool> opened_{false};
    bool stopped_ = true;
    // Read on core threads while the main thread replaces it: atomic shared-pointer access.
    std::shared_ptr<YPPPlaybackSignal> signal_;
};
