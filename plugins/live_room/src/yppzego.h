// One live-room page instance per embedded element: it parses the page's requests,
// finds their handlers in the two method tables and times them, answers and posts
// events to its page, and keeps what the element shows (its stream, its visibility, the
// video watch and the side-information queue its 5 ms timer serves).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/DateTime.h>
#include <Poco/Timer.h>

#include "ypepper/pp.h"
#include "ypp_thread.h"
#include "ypphelper.h"

class YPPZegoModule;
class YPPZegoRender;
class FrameCopy;

class YPPZego : public pp::Instance, public pp::Graphics3DClient {
public:
    YPPZego(PP_Instance id, YPPZegoModule* module);
    ~YPPZego() override;

    bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
    void DidChangeView(const pp::View& view) override;
    void HandleMessage(const pp::Var& message) override;
    void Graphics3DContextLost() override;

    YPPZegoModule* getModule() const { return module; }

    // ---- Replies and events (any thread) ----
    void onCallback(const std::string& result);
    void onError(int code, const std::string& message);
    void onWarning(int code, const std::string& message);
    void onKickOut(int reason, const char* roomId);
    void onRoomStateChange(int state);
    void onPlayStateChange(const std::string& streamId, int state);
    void onSoundError(int code, const std::string& message);
    void onAudioPlayEnd();
    void onMicSoundLevel(float level);
    void onSpkSoundLevel(float level);
    void onMediaInfo(int packId, const std::string& message);
    // A frame of the shown stream (module's video worker); ownership passes.
    void onVideoData(FrameCopy* frame);

    // ---- Instance methods (main thread) ----
    void test(const std::string& parameters);
    void setRenderMode(const std::string& parameters);
    void setMediaInfoInterval(const std::string& parameters);
    void subscribeStream(const std::string& parameters);
    void getVideoData(const std::string& parameters);
    void setVisible(const std::string& parameters);
    // The render-mode request on a later turn of the main thread.
    void applyRenderMode(int32_t result, const YPPHelper::Value& parameters);

    // ---- Fields other parts read and write ----
    std::string currentStreamId() const;
    void setCurrentStreamId(const std::string& streamId);
    bool isVisible() const { return visible; }
    bool isWatching();
    bool isVideoLost();
    bool isMediaInfoEnabled();
    int getMediaInfoInterval();
    // Called by the renderer after each completed frame swap.
    void markDrawnWhileLost();
    void pushMediaInfo(const std::string& text);
    std::string popMediaInfo();
    size_t pendingMediaInfoCount();

    // The worker that hands this element's frames to the AI engine: started by initAiSDK
    // (once), stopped by releaseAiSDK and the destructor (main thread).
    void startAiWorker();
    void stopAiWorker();
    bool isAiWorkerRunning();
    // The main-thread task that gives a frame to the renderer.
    void renderFrame(int32_t result, std::unique_ptr<FrameCopy>& frame);
    // The AI worker's task: the frame to the engine with {"instance": id}, then freed.
    void feedAiFrame(int32_t result, std::unique_ptr<FrameCopy>& frame);
    YPPZegoRender* renderer() { return renderer_.get(); }
    // Side-information texts dropped because the queue was full.
    uint64_t droppedMediaInfoCount();
    // At most this many side-information texts, and this many bytes of them, wait;
    // the oldest goes first (a text above the byte bound alone is dropped at once).
    static constexpr size_t kMediaInfoQueueCap = 1000;
    static constexpr size_t kMediaInfoQueueBytes = size_t(4) << 20;

    // The 5 ms tick of the video timer (timer pool thread).
    void onTimeout(Poco::Timer& timer);

private:
    void postEvent(const std::string& name, YPPHelper::Value parameters, int level);
    void postSoundLevel(const std::string& name, float level, bool mic);
    // The watch and side-information switches a successful reply sets.
    void updateSwitches(const std::string& method, const YPPHelper::Value& result);

    mutable std::mutex streamIdLock;  // currentStreamId is read on worker threads
    std::string streamId_;
    std::atomic<bool> visible{true};
    Poco::Timer videoTimer{5, 5};
    Poco::TimerCallback<YPPZego> timerCallback{*this, &YPPZego::onTimeout};
    bool timerStarted = false;

    struct VideoWatch {
        std::mutex lock;
        bool watching = false;
        bool videoLost = false;
        bool drawnWhileLost = false;
        int64_t lastFrameTime = 0;  // microseconds of YTime's clock
        int frameCount = 0;
        int64_t frameCountStart = 0;
    } videoWatch;

    struct MediaInfoQueue {
        std::mutex lock;
        bool mediaInfoEnabled = false;
        int mediaInfoInterval = 20;
        int64_t lastMediaInfoTime = 0;
        std::list<std::string> pendingMediaInfo;
        size_t pendingBytes = 0;       // of pendingMediaInfo's texts
        uint64_t dropped = 0;          // since the last drop line
        uint64_t droppedTotal = 0;
        int64_t lastWarnTime = INT64_MIN;  // the queue-length and drop lines, once a second
    } mediaInfoQueue;

    YPPZegoModule* module;
    std::mutex aiLock;  // aiWorker is read by the module's video worker
    std::unique_ptr<YPPThread<YPPZego>> aiWorker;
    std::unique_ptr<YPPZegoRender> renderer_;
    pp::CompletionCallbackFactory<YPPZego, pp::ThreadSafeThreadTraits> callbackFactory{this};
};
