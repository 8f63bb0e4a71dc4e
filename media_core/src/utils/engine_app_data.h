// AppData: the media core's process-wide dispatcher of operation results and
// its store of stream statistics and stream state.
//
// Results are reported (report events) and handed to the callback the engine
// stored for the operation, once, on the media core's event thread; the
// unpublish result alone runs on the reporting thread. Results that arrive
// before the event thread exists are dropped (unpublish excepted).
//
// Every callback runs without any AppData lock held; the player callback and
// the stream-state listener of updateStreamState may read the store again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "dot_report.h"

namespace rtc {
class Thread;
class AsyncInvoker;
}  // namespace rtc

using ResultCallback = std::function<void(int code, std::string msg)>;
using SubscribeResultCallback = std::function<void(int code, std::string msg, std::string uid)>;
using CaptureResultCallback = std::function<void(int code, std::string jpgFile)>;
using IntPairCallback = std::function<void(int, int)>;

// Calls of the ZEGO LiveRoom SDK the store makes; set by the ZEGO wrapper.
// Unset entries read as level 0 and do nothing.
struct ZegoPlayControl {
    std::function<float()> captureSoundLevel;
    std::function<float(const std::string& streamId)> soundLevel;
    std::function<int(const std::string& streamId, bool active)> activateAudio;
    std::function<int(const std::string& streamId, bool active)> activateVideo;
};

class AppData {
public:
    static AppData* getInstance();

    // ---- the event thread ----
    // Creates and starts the event thread and its invoker once per process
    // (the engine's first SDK initialisation); later calls only log.
    static void startEventThread();
    // Stops and frees them (process end and tests); results are then dropped again.
    static void stopEventThread();
    static rtc::Thread* eventThread();
    static rtc::AsyncInvoker* eventInvoker();

    // ---- start instants (wall-clock ms) and link-mic start records ----
    static void setInitStartTime(uint64_t ms);
    static void setPublishStartTime(uint64_t ms);
    static uint64_t publishStartTime();
    static void setUnPublishStartTime(uint64_t ms);
    static void setSubscribeStartRecord(const std::string& uid, const DotStruct& record);
    static bool getSubscribeStartRecord(const std::string& uid, DotStruct& record);
    // The record of the init report: default, never changed, lives with the process.
    static const DotStruct& initDot();

    // ---- callback slots ----
    void setInitSdkCallback(ResultCallback cb);
    void setPreviewCallback(ResultCallback cb);
    void setPublishCallback(ResultCallback cb);
    void setUnPublishCallback(ResultCallback cb);
    ResultCallback getUnPublishCallback();
    void setSubscribeCallback(std::string uid, SubscribeResultCallback cb);
    SubscribeResultCallback getSubscribeCallback(std::string uid);
    // The engine's release: empties every one-shot slot and the subscribe
    // callbacks, so that late results reach no released caller.
    void releaseCallbacks();

    // ---- results ----
    void onInitSdkResult(int code, std::string msg);
    void onPreviewResult(int code, std::string msg);
    void onPublishResult(int code, std::string msg);
    void onSubscribeResult(int code, std::string msg, std::string uid);
    void onUnPublishResult(int code, std::string msg);
    void playerCallbackResult(std::string uid, int width, int height);
    void captureCallbackResult(int code, std::string jpgFile, CaptureResultCallback cb);

    // ---- statistics and state store ----
    void setLocalStatistics(const StreamStatistics& record);
    bool getLocalStatistics(StreamStatistics& out);
    void updateStreamState(std::string uid, StreamStatistics* record, int backendKind);
    bool getStatistics(std::string uid, StreamStatistics* out);
    void reportStreamState(std::string uid, const DotStructTiming* timing);
    void setStreamStateListener(SubscribeResultCallback listener);
    void addZegoPlayStream(std::string streamId);
    void removeZegoPlayStream(std::string streamId);
    void activateAllZegoAudio(bool mute);
    void activateAllZegoVideo(bool mute);
    std::list<std::string> zegoPlayStreams();
    void setStreamInt(std::string streamId, int value);
    int getStreamInt(std::string streamId);
    void setZegoPlayControl(ZegoPlayControl control);

    // ---- values stored by the engine's callers, read on its threads ----
    // The stream id of the RTC publish (cloud recording, vendor publish).
    void setPublishStreamId(std::string id);
    std::string publishStreamId();
    // The room configuration's live-room id, sent with the cloud recording.
    void setLiveRoomId(std::string id);
    std::string liveRoomId();
    // The answer of the release (and of the vendor link-mic unpublish).
    void setReleaseCallback(ResultCallback cb);
    ResultCallback getReleaseCallback();
    // The vendor provider's room-connection events: (code, event name such as
    // "zegoDisconnect", room id).
    using RoomStateCallback = std::function<void(int code, std::string event, std::string roomId)>;
    void setRoomStateCallback(RoomStateCallback cb);
    RoomStateCallback getRoomStateCallback();

    AppData(const AppData&) = delete;
    AppData& operator=(const AppData&) = delete;

private:
    AppData() = default;

    bool localValid_ = false;
    std::mutex localMutex_;
    StreamStatistics local_;
    std::mutex statisticsMutex_;
    std::map<std::string, StreamStatistics> m_statisticsList;
    std::list<std::string> zegoPlayStreams_;
    std::mutex mutexPublish;
    SubscribeResultCallback streamStateListener_;
    std::mutex slotMutex_;  // the other one-shot slots and the subscribe map
    ResultCallback initSdkCallback_;
    ResultCallback previewCallback_;
    ResultCallback publishCallback_;
    ResultCallback unPublishCallback_;
    std::map<std::string, SubscribeResultCallback> subscribeCallback_;
    uint64_t slotGeneration_ = 0;
    std::mutex zegoMutex_;
    ZegoPlayControl zego_;
    std::mutex streamIntMutex_;
    std::map<std::string, int> streamInt_;
    std::mutex valuesMutex_;  // the stored values below
    std::string publishStreamId_;
    std::string liveRoomId_;
    ResultCallback releaseCallback_;
    RoomStateCallback roomStateCallback_;
};

// Posts the two ints to the callback on the event thread (dropped before it exists).
void postIntCallbackToEventThread(IntPairCallback cb, int a, int b);
// Calls cb(code, msg) on the event thread; false (nothing posted) before
// the event thread exists.
bool postResultToEventThread(ResultCallback cb, int code, std::string msg);
