// The RTC stack's process-wide context and result dispatcher: thread
// handles, result slots, and the hand-over of results to the event thread.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "media_shared/rtc/common/YRtcTypes.h"

namespace rtc {
class Thread;
class AsyncInvoker;
}  // namespace rtc

namespace yrtc {

class AppData {
public:
    using ResultCallback = yrtc::ResultCallback;
    using SubscribeCallback = yrtc::SubscribeCallback;
    using StatisticsListener = yrtc::StatisticsListener;
    using TimeStatisticsListener = yrtc::TimeStatisticsListener;

    // Received media and side information, called on the receive paths'
    // own threads (shapes in YRtcTypes.h).
    using SideInfoCallback = yrtc::SideInfoCallback;
    using AudioFrameCallback = yrtc::AudioFrameCallback;
    using VideoFrameCallback = yrtc::VideoFrameCallback;

    static AppData* getInstance();

    // Threads of the stack; null until startThreads().
    static rtc::Thread* eventThread;
    static rtc::AsyncInvoker* eventInvoker;
    static rtc::Thread* networkThread;
    static rtc::AsyncInvoker* httpInvoker;
    static rtc::Thread* httpThread;
    // Creates and starts the event, network and HTTP threads and invokers
    // (each only while missing). Called by the entry object's constructor.
    static void startThreads();
    // Creates and starts only the event thread and its invoker (while
    // missing), for an entry object that needs no network or HTTP thread.
    static void startEventThread();
    // Stops and frees them (process shutdown and tests).
    static void stopThreads();
    // Runs `step` on the event thread behind every result already posted
    // there; dropped before the event thread exists.
    static void postEvent(std::function<void()> step);
    // True when `streamId` is the local user's id (same length and bytes):
    // its statistics go to the local listener, all others to the remote one.
    static bool isLocalStream(const std::string& streamId);

    // Slot setters (each replaces the slot under the module's lock).
    static void setPublishCallback(ResultCallback cb);
    static void setUnPublishCallback(ResultCallback cb);
    static void setInitSdkCallback(ResultCallback cb);
    static void setPreviewCallback(ResultCallback cb);
    static void setStreamDisconnectCallback(SubscribeCallback cb);
    static void setLocalStatisticsListener(StatisticsListener cb);
    static void setRemoteStatisticsListener(StatisticsListener cb);
    static void setTimeStatisticsListener(TimeStatisticsListener cb);
    static bool hasStreamDisconnectCallback();
    static void setMediaSideInfoCallback(SideInfoCallback cb);
    static void setAudioFrameCallback(AudioFrameCallback cb);
    static void setVideoFrameCallback(VideoFrameCallback cb);
    // Copies for the receive paths, which call them without any lock held.
    static SideInfoCallback mediaSideInfoCallback();
    static AudioFrameCallback audioFrameCallback();
    static VideoFrameCallback videoFrameCallback();

    static void onPublishResult(int code, std::string msg);
    static void onInitSdkResult(int code, std::string msg);
    static void onPreviewResult(int code, std::string msg);
    static void onUnPublishResult(int code, std::string msg);
    static void onSubscribeResult(int code, std::string msg, std::string uid);
    static void onStreamDisconnect(int code, std::string msg, std::string uid);
    static void onStreamStatistics(std::string streamId, StreamStatistics stats);
    static void onTimeStatistics(std::string streamId, TimeStatistics stats);

    // Queues the callback for the next subscribe result of uid. Each
    // subscription keeps its own pending callback: results are handed out
    // in the order the callbacks were posted.
    static void postCallback(std::string uid, SubscribeCallback cb);
    // The callback waiting for uid's next result, or an empty one.
    static SubscribeCallback getSubscribeCallback(std::string uid);
    static void clearSubscribeCallbacks();
    // Forgets the oldest pending callback of uid (a subscription given up
    // before it reported), so that it cannot take a later result.
    static void cancelSubscribeCallback(std::string uid);

    // The media core's own requests, handed to the HTTP thread (defined
    // beside the media core's signalling client, not in the shared archive).
    static void postNtpCalibration();
    static void postStopStream(std::string host, std::string uid, std::string streamName, bool isPush, int roomMode,
                               std::string sid, std::string modeName);

    static std::string publishStreamName;
    static std::string recordPrefix;
    static bool liteMode;
    std::string getRecordPrefix() const;

private:
    AppData() = default;
};

}  // namespace yrtc
