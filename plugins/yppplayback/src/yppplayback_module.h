// The playback plug-in's module: start-up, the instances, the once-per-process shutdown
// of the playback core, and the core's two callback interfaces routed to the instances
// carrying the call's player id.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "YaloMediaPlayerCore.h"
#include "ypepper/pp.h"
#include "yppplayer.h"

class YPPPlayback;

class YPPPlaybackModule : public pp::Module,
                          public yalo::EventCallback,
                          public yalo::VideoRenderEvent,
                          public YPPPlayerHost {
public:
    explicit YPPPlaybackModule(const std::string& logPath);
    ~YPPPlaybackModule() override;

    pp::Instance* CreateInstance(PP_Instance instance) override;
    // Called by an instance's destructor after it left the table.
    void DestroyInstance(PP_Instance instance);
    // Takes the instance out of the table (under the module lock).
    void RemoveInstance(PP_Instance instance);

    // Guards event routing, the instance table and every instance's waiting requests.
    std::recursive_mutex& lock() { return lock_; }
    const std::string& logPath() const { return logPath_; }

    // YPPPlayerHost
    yalo::EventCallback* GetEventCallback() override { return this; }
    yalo::VideoRenderEvent* GetVideoRenderEvent() override { return this; }
    std::vector<YPPPlayerListener*> GetListeners() override;

    // yalo::EventCallback
    void onPrepared(int32_t playerId) override;
    void onCompleted(int32_t playerId) override;
    void onInterrupted(int32_t playerId) override;
    void onProgress(int32_t playerId, int32_t posMs, int32_t durationMs) override;
    void onFirstVideo(int32_t playerId, int32_t costMs) override;
    void onFirstAudio(int32_t playerId, int32_t costMs) override;
    void onBufferStart(int32_t playerId) override;
    void onBufferEnd(int32_t playerId, int32_t costMs) override;
    void onError(int32_t playerId, int32_t code, const char* message) override;
    void onMediaSignal(int32_t playerId, uint32_t packId, int32_t posMs, int32_t tsMs, int32_t flag) override;
    void onSignalSeekCompleted(int32_t playerId, uint32_t packId, uint64_t ts) override;
    // yalo::VideoRenderEvent
    void onVideoFrame(int32_t playerId, int32_t format, int32_t width, int32_t height, int32_t stride,
                      int32_t rotation, int32_t ptsMs, int32_t size, const uint8_t* data) override;

private:
    template <typename Fn>
    void Route(int32_t playerId, Fn fn);

    std::recursive_mutex lock_;
    std::string logPath_;
    std::map<PP_Instance, YPPPlayback*> instances_;
};
