// One playback instance per embedded element: page methods, the core's events and
// frames for its player, and its renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ypepper/pp.h"
#include "yppplayer.h"
#include "ypphelper.h"

class YPPPlaybackModule;
class YPPPlaybackRender;

class YPPPlayback : public pp::Instance, public pp::Graphics3DClient, public YPPPlayerListener {
public:
    YPPPlayback(const std::string& logPath, PP_Instance id, YPPPlaybackModule* module);
    ~YPPPlayback() override;

    bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
    void DidChangeView(const pp::View& view) override;
    void HandleMessage(const pp::Var& message) override;
    void Graphics3DContextLost() override;

    // The attached player's core id, -1 without one. Read under the module lock.
    int32_t GetPlayerId() const;
    YPPPlaybackRender* renderer() { return render_; }

    // YPPPlayerListener
    int32_t GetListenerId() const override { return int32_t(pp_instance()); }
    pp::Instance* GetLogInstance() override { return this; }
    void onCallback(const std::string& result) override;

    // Page methods (main thread); parameters as the dispatcher hands them on.
    void test(const std::string& request);
    void setRenderMode(const std::string& request);
    void getVideoData(const std::string& request);
    void setVisible(const std::string& request);
    void init(const std::string& request);
    void open(const std::string& request);
    void close(const std::string& request);
    void play(const std::string& request);
    void seek(const std::string& request);
    // The player's own methods ("pause", "volume", ...): "player is null." without one.
    void forward(bool (YPPPlayer::*method)(const std::string&), const std::string& request);
    // The "setRenderMode" task on a later main-thread turn.
    void applyRenderMode(const YPPHelper::Value& request);

    // Core events, on core threads with the module lock held.
    void onPrepared();
    void onCompleted();
    void onInterrupted();
    void onProgress() {}
    void onFirstVideo(int32_t cost);
    void onFirstAudio(int32_t cost);
    void onBufferStart();
    void onBufferEnd(int32_t cost);
    void onError(int32_t code, const char* message);
    void OnMediaSignal(uint32_t packId, int32_t flag);
    void onSignalSeekCompleted(uint32_t packId, uint64_t ts);
    void OnVideoFrame(const uint8_t* pixels, int32_t size, int32_t width, int32_t height);

private:
    friend class YPPPlaybackModule;
    void answer(const std::string& request, int errNo, const std::string& errMsg);
    void postEvent(const std::string& name, YPPHelper::Value parameters, int level);
    // Takes the waiting record of method out of the table (module lock held); empty when none.
    YPPHelper::Value takeWaiting(const std::string& method);
    void answerWaiting(const std::string& method, const std::function<void(YPPHelper::Value&)>& fill);
    // Stores a waiting record and answers the previous one's place for restoring.
    YPPHelper::Value storeWaiting(const std::string& method, const YPPHelper::Value& record);
    void restoreWaiting(const std::string& method, const YPPHelper::Value& previous);
    YPPPlayer* player() const;

    std::map<std::string, YPPHelper::Value> waiting_;  // method -> record; module lock
    std::atomic<bool> visible_{true};
    std::string logPath_;
    YPPPlayer* player_ = nullptr;  // module lock
    YPPPlaybackModule* module_;
    YPPPlaybackRender* render_;
};
