// The live-room plug-in's module: one per plug-in process. It holds the media engine's
// state for every page element, the registry of live instances through which results
// and engine events find their element, two worker threads that take work off the
// engine's threads, the engine's callback interfaces and the page method handlers of
// the module method table.
//
// Locks: sdkLock serialises the page method handlers; soundLock (a leaf) guards the
// instance that receives sound events;
// instanceLock guards the registry and is held for every lookup of an instance and for
// every call into an instance made from another thread than the main thread, from the
// lookup until the instance returns. Order: sdkLock before instanceLock, never reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "IYaloMediaEngine.h"
#include "YaloMediaEngineTypes.h"
#include "ypepper/pp.h"
#include "ypp_dispatch.h"
#include "ypp_thread.h"
#include "ypphelper.h"
#include "yaiengine.h"

class YPPZego;
class FrameCopy;
#ifdef YPPZEGO_EXTENDED
class YALORecognizer;
class YALOWsRecognizer;
#endif

// A page method: (the instance that received the request, the parameters as JSON text).
using YPPMethodHandler = YPPDispatch::Handler;
// The two method tables, fixed from library load to process exit.
extern const YPPDispatch::MethodTable moduleMethodTable;
extern const YPPDispatch::MethodTable instanceMethodTable;

// Takes a result as JSON text and brings it to the page (see yppzego_results.cpp).
using YPPResultCallback = std::function<void(const std::string& result)>;

class YPPZegoModule : public pp::Module,
                      public yalo::RoomEventHandler,
                      public yalo::ExtVideoRender,
                      public yalo::SoundEventHandler,
                      public yalo::LivePlayerCallback,
                      public NS_YaloEngine::iYaloAiEngineHandler {
public:
    explicit YPPZegoModule(const std::string& logPath);
    ~YPPZegoModule() override;

    pp::Instance* CreateInstance(PP_Instance id) override;
    // From the instance's destructor, first thing: the instance leaves the registry.
    void DestroyInstance(PP_Instance id);
    // The registered instance, or null; the caller holds instanceLock while it uses it
    // from another thread than the main thread.
    YPPZego* findInstance(PP_Instance id);
    // From the instance's destructor, after it left the registry: the last one releases
    // the media engine before it returns.
    void releaseSDKIfNoInstance();
    // The blocking release: returns when the engine has answered (at once when idle, or
    // while another blocking release waits).
    void releaseSDK();

    // The handler of a method name: the module table first, then the instance table.
    static YPPMethodHandler lookupMethod(const std::string& method);

    // ---- Page methods of the module table (main thread, parameters as JSON text) ----
    void initSDK(const std::string& parameters);
    void handleReleaseSDK(const std::string& parameters);
    void getVersion(const std::string& parameters);
    void getStreamStatistics(const std::string& parameters);
    void closeCamera(const std::string& parameters);
    void subscribeAudio(const std::string& parameters);
    void subscribeVideo(const std::string& parameters);
    void publishAudio(const std::string& parameters);
    void publishVideo(const std::string& parameters);
    void getCameraList(const std::string& parameters);
    void getMicList(const std::string& parameters);
    void getSpkList(const std::string& parameters);
    void switchCamera(const std::string& parameters);
    void switchMic(const std::string& parameters);
    void switchSpk(const std::string& parameters);
    void mixAudioFrameSpk(const std::string& parameters);
    void getSpkVolumn(const std::string& parameters);
    void startSpkVolumnMonitor(const std::string& parameters);
    void stopSpkVolumnMonitor(const std::string& parameters);
    void setNoVideoImage(const std::string& parameters);
    void startRecordAudio(const std::string& parameters);
    void stopRecordAudio(const std::string& parameters);
    void startPlayAudio(const std::string& parameters);
    void stopPlayAudio(const std::string& parameters);
    void unPublishStream(const std::string& parameters);
    void unSubscribeStream(const std::string& parameters);
    void sendSignal(const std::string& parameters);
    void acceptVideoTalk(const std::string& parameters);
    void rejectVideoTalk(const std::string& parameters);
    void endVideoTalk(const std::string& parameters);
    void initAiSDK(const std::string& parameters);
    void releaseAiSDK(const std::string& parameters);
    void switchHandsAi(const std::string& parameters);
    void switchAttentionAi(const std::string& parameters);
    void switchDistanceAi(const std::string& parameters);
    void switchAiFeature(const std::string& parameters);
    void updateAiModel(const std::string& parameters);
    void updateUploadStrategy(const std::string& parameters);
#ifdef YPPZEGO_EXTENDED
    // ---- The extended build's speech capture and sound levels (yppzegox_methods.cpp) ----
    void startAudioListener(const std::string& parameters);
    void stopAudioListener(const std::string& parameters);
    void startSoundLevelMonitor(const std::string& parameters);
    void stopSoundLevelMonitor(const std::string& parameters);
    void RecordAudioCancle(const std::string& parameters);
    // The engine's audio callback (capture thread): feeds the recognizer of listenMode.
    void forwardAudio(int code, int samplesPerSec, int channels, const char* data, int length);
#endif
    // Reached through the instance table.
    void openCamera(const std::string& parameters);
    void publishStream(const std::string& parameters);
    void subscribeStream(const std::string& parameters);

    // ---- Workers of the engine start and release ----
    void doInitSDK(YPPResultCallback callback);
    void doReleaseSDK(YPPResultCallback callback);
    std::string engineVersion();

    // ---- Workers of the engine operations (yppzego_operations.cpp) ----
    void doPublishStream(const std::string& streamType, const std::string& streamId, const std::string& url,
                         int streamMode, bool forward, bool force, YPPResultCallback callback);
    void doSubscribeStream(const std::string& streamType, const std::string& streamId, const std::string& url,
                           const std::string& sessId, int streamMode, int userRole, void* canvas, int rtmpQuality,
                           YPPResultCallback callback);
    // The distances of a window's captured part (left, top, right, bottom) for
    // windowCapture; zeros for the whole window, and when its rectangle cannot be read.
    static void captureDistances(uint64_t window, const YPPHelper::Value& rect, int out[4]);

    // ---- Result callbacks (yppzego_results.cpp) ----
    // To the asking instance only; the variants add "bEnable" or reset the sound instance.
    YPPResultCallback singleResult(const YPPHelper::Value& userData, PP_Instance id);
    YPPResultCallback singleResultWithEnable(const YPPHelper::Value& userData, PP_Instance id, bool enable);
    YPPResultCallback singleResultSoundReset(const YPPHelper::Value& userData, PP_Instance id);
    // To every instance, with the asking request's "userData"; clears sdkBusy first.
    YPPResultCallback broadcastResult(const YPPHelper::Value& userData);
    // What the blocking release waits on. It outlives a wait that gave up; an answer after
    // that only signals it.
    struct ReleaseWait {
        Poco::Event event{Poco::Event::EVENT_AUTORESET};
        std::atomic<bool> gaveUp{false};
    };
    YPPResultCallback releaseWaitResult(std::shared_ptr<ReleaseWait> wait);
    // The speaker-volume reports of one instance.
    yalo::CodeCallback volumeCallback(const std::string& callbackName, PP_Instance id);
    // Engine completions around a result callback: each reaches the page at most once.
    yalo::ResultCallback plainCompletion(YPPResultCallback callback);
    yalo::ResultCallback initCompletion(YPPResultCallback callback);
    yalo::ResultCallback releaseCompletion(YPPResultCallback callback);
    yalo::StreamResultCallback streamCompletion(YPPResultCallback callback);
    yalo::CodeCallback recordStopCompletion(YPPResultCallback callback);

    // ---- Media engine callbacks (engine threads) ----
    // yalo::RoomEventHandler
    void onWarning(int code, const char* text) override;
    void onError(int code, const char* text) override;
    void onMediaInfo(const char* streamId, const char* data, int length, int messageId) override;
    void onRoomStateChange(int state) override;
    void onKickOut(int reason, const char* roomId) override;
    // yalo::ExtVideoRender
    void OnVideoData(const char** planes, const int* planeLengths, const char* streamId, int width, int height,
                     const int* strides, yalo::VideoPixelFormat format) override;
    // yalo::SoundEventHandler
    void onSoundLevel(int32_t kind, float level) override;
    void onAudioPlayEnd() override;
    void onSoundError(int32_t code, const char* text) override;
    // yalo::LivePlayerCallback
    void onVideoSizeChanged(const char*, int, int) override {}
    void onVideoDataStatus(const char*, bool) override {}
    void onPlayStateChange(const char* streamId, int state) override;
    // NS_YaloEngine::iYaloAiEngineHandler
    void onLog(int level, const char* text, const char* file, const char* function, int line) override;
    void onResult(const char* json) override;

    // ---- State (read by the workers and tests of the plug-in) ----
    bool isSdkInited() const { return sdkInited; }
    bool isSdkBusy() const { return sdkBusy; }
    bool isReleasing() const { return releasing; }
    // Held by every delivery into an instance from another thread than the main thread.
    std::recursive_mutex& getInstanceLock() { return instanceLock; }
    PP_Instance currentSoundInstance() {
        std::lock_guard<std::mutex> lock(soundLock);
        return soundInstanceId;
    }
    // The instance that receives the sound events (0: none); set by the audio-file methods.
    void setSoundInstance(PP_Instance id) {
        std::lock_guard<std::mutex> lock(soundLock);
        soundInstanceId = id;
    }
    // Held by the page method handlers for their whole run.
    std::recursive_mutex& getSdkLock() { return sdkLock; }

    // ---- Deferred deliveries (module workers) ----
    void doOnMediaInfo(int32_t result, const std::string& streamId, const std::string& data, int messageId);
    void doOnVideoData(int32_t result, const std::string& streamId, std::unique_ptr<FrameCopy>& frame);
    // The worker that carries frames; a test holds it to fill the stream's buffers.
    YPPThread<YPPZegoModule>& getVideoThread() { return videoThread; }
    const std::string& getLogPath() const { return logPath; }
    // How long the blocking release waits for the engine (ppapi.json
    // "yppzego-release-wait-ms", 30 s by default).
    long releaseWaitMs() const { return releaseWait; }

private:
    // The handler frame: sdkLock, the parameters, the asking instance and its "userData";
    // worker runs with the parsed parameters and the result callback. No instance: no reply.
    void runFrame(const std::string& parameters,
                  const std::function<void(const YPPHelper::Value& params, YPPZego* instance,
                                           YPPResultCallback callback)>& worker);
    // "sdk is uninit." when the engine is not initialised or a start or release is in
    // flight; true when the worker may go on.
    bool stateTest(const YPPResultCallback& callback);
    // The handler frame of the methods that answer through their own result callback:
    // sdkLock, the parameters, the asking instance, its id and "userData". No instance: nothing.
    void runMethod(const std::string& parameters,
                   const std::function<void(const YPPHelper::Value& params, YPPZego* instance, PP_Instance id,
                                            const YPPHelper::Value& userData)>& body);
    // An on/off method ("bEnable", answered with it): a remote one first needs the asking
    // instance's current stream ("invalid streamId" without one); then the state test,
    // mute(stream, !enable) and success.
    void runEnable(const std::string& parameters, bool remote,
                   const std::function<void(const std::string& stream, bool mute)>& mute);
    // A video-talk method: the state test, then "sessId" ("parameter error" naming
    // missingKey when empty); call answers, or success is answered after it.
    void runVideoTalk(const std::string& parameters, const char* missingKey,
                      const std::function<void(const std::string& sessId, YPPResultCallback& callback)>& call);
    // Refreshes a device list from the engine's export of its kind.
    void refreshList(std::list<yalo::DeviceInfo>& list, yalo::DeviceInfo* (*exportFn)(int*));
    void listDevices(const std::string& parameters, std::list<yalo::DeviceInfo>& list,
                     yalo::DeviceInfo* (*exportFn)(int*), std::string (*defaultFn)());
    void switchDevice(const std::string& parameters, std::list<yalo::DeviceInfo>& list,
                      yalo::DeviceInfo* (*exportFn)(int*), void (yalo::IYaloMediaEngine::*switchFn)(std::string));
    // Calls fn on each registered instance showing streamId, under instanceLock.
    template <typename Fn>
    void forEachShowing(const std::string& streamId, Fn fn);
    template <typename Fn>
    void forEachInstance(Fn fn);
    template <typename Fn>
    void toSoundInstance(Fn fn);

    std::recursive_mutex sdkLock;
    std::recursive_mutex instanceLock;
    std::map<PP_Instance, YPPZego*> instances;
    std::atomic<bool> sdkInited{false};
    std::atomic<bool> sdkBusy{false};
    std::atomic<bool> releasing{false};
    std::string logPath;
    YPPHelper::Value initParams;
    int32_t roomMode = 0;
    // The started engine came from initDeviceSdk: its release is releaseDeviceSdk.
    std::atomic<bool> deviceSdkStarted{false};
    // Cleared when the module goes: release answers that come later touch nothing of it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    long releaseWait = 30000;
    // A leaf lock of its own: the sound sinks never wait for sdkLock, which a page handler
    // may hold while it waits for the engine thread that is inside a sink.
    std::mutex soundLock;
    PP_Instance soundInstanceId = 0;
    std::list<yalo::DeviceInfo> cameraList;
    std::list<yalo::DeviceInfo> micList;
    std::list<yalo::DeviceInfo> spkList;
    YPPThread<YPPZegoModule> mediaInfoThread;
    YPPThread<YPPZegoModule> videoThread;
#ifdef YPPZEGO_EXTENDED
    // Made by the constructor, stopped, joined and freed by the destructor.
    void makeRecognizers();
    void stopRecognizers();
    std::unique_ptr<YALORecognizer> recordRecognizer;
    std::unique_ptr<YALOWsRecognizer> speechRecognizer;
    // -1 none, 1 recordRecognizer, 2 speechRecognizer; written by the page handlers.
    std::atomic<int> listenMode{-1};
    // Held by forwardAudio while it feeds a recognizer; the destructor takes it to close the
    // road before the recognizers go.
    std::mutex forwardLock;
    bool forwardClosed = false;
    // The engine's capture and sound-level monitor were started by this module.
    std::atomic<bool> listenerStarted{false};
    std::atomic<bool> monitorStarted{false};
#endif
};
