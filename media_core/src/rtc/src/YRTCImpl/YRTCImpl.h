// The RTC stack's entry object: the one process-wide IYRTC through which the
// media engine initialises and releases the stack and builds, drives and
// drops every stream.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IYRTC.h"
#include "rtc_base/logging.h"

class IYaloAudioDevice;
class YaloRtcPullAudioPlayout;

namespace webrtc {
class AudioProcessing;
}

namespace yrtc {

class YaloRtcPushStreamOri;
class YaloRtcPullStreamOri;
class YaloRtcPushStreamKamo;
class YaloRtcPullStreamKamo;
class YaloRtcPullAndPushKamo;

// Hands every log line of the stack to the application's log callback, on
// the thread that wrote the line.
class MyLogSink : public rtc::LogSink {
public:
    ~MyLogSink() override = default;
    void OnLogMessage(const std::string& message) override;
};

class YRTCImpl : public IYRTC, public IStreamStatisticsObserver {
public:
    // The process's entry object, built by the first call (safe when two
    // threads make it at once) and never destroyed.
    static YRTCImpl* getInstance();

    void init(std::string appId, std::string token, std::string uid, std::string gid, int role,
              std::shared_ptr<RoomConfig> config, ResultCallback callback, int audioInitFlag) override;
    void initKamo(std::string kamoBaseUrl, std::string uid, std::string gid, std::shared_ptr<RoomConfig> config,
                  UrlRewriter rewriter, ResultCallback callback) override;
    void releaseKamo(ResultCallback callback) override;
    void release(ResultCallback callback) override;
    void publish(std::string streamName, int roomMode, int forward, int unused, ResultCallback callback) override;
    void updateRtcStream(bool forward, ResultCallback callback) override;
    void unpublish(ResultCallback callback) override;
    void subscribe(std::string uid, int canvas, int roomMode, SubscribeCallback callback, bool retweet,
                   int quality) override;
    void unSubscribeStream(std::string uid) override;
    void muteLocalVideo(bool mute) override;
    void muteLocalAudio(bool mute) override;
    void setRemoteOption(std::string uid, int64_t value) override;
    void muteRemoteVideo(std::string uid, bool mute) override;
    void muteRemoteAudio(std::string uid, bool mute) override;
    void muteAllRemoteVideo(bool mute) override;
    void muteAllRemoteAudio(bool mute) override;
    bool sendMediaSideInfo(const uint8_t* data, int length, bool flag1, bool flag2) override;
    void setMediaSideInfoCallback(SideInfoCallback callback) override;
    void setAudioFrameCallback(AudioFrameCallback callback) override;
    void setVideoFrameCallback(VideoFrameCallback callback) override;
    void setUnusedCallback(std::function<void()> callback, int value1, int value2) override;
    void setStreamDisconnectCallback(SubscribeCallback callback) override;
    void setLocalStatisticsListener(StatisticsListener listener, int intervalMs) override;
    void setRemoteStatisticsListener(StatisticsListener listener, int intervalMs) override;
    void setTimeStatisticsListener(TimeStatisticsListener listener) override;
    void setUnusedOption(int value) override;
    void startPreview(ResultCallback callback) override;
    void stopPreview() override;
    void setLogCallback(LogCallback callback) override;
    void publishKamo(bool convert2Rtmp, bool roiFeature, ResultCallback callback) override;
    void unpublishKamo(ResultCallback callback) override;
    std::string getRtcKamoHost() override;
    void subscribeKamo(std::string streamId, int value1, int value2, int64_t window,
                       SubscribeCallback callback) override;
    void unsubscribeKamo(std::string streamId) override;
    int getPlayoutAudio(int16_t* buffer, int count) override;
    void setRecordPrefix(std::string prefix) override;
    void startLinkMic(std::string uid, std::string lessonId, std::string courseId, std::string extData,
                      int value) override;
    void stopLinkMic(std::string uid, std::string lessonId, std::string courseId) override;
    void passToLinkMic(std::string data) override;
    void enterDissMode(bool on) override;
    bool AddRender(std::string streamId, void* canvas) override;
    bool DelRender(std::string streamId, void* canvas) override;
    std::string getPublishIP() override;
    std::string getSubscribeIP(std::string uid) override;

    // Statistics of the stream classes (on their statistics threads).
    void onStreamStatistics(std::string streamId, PushStreamStatistics report) override;
    void onTimeStatistics(std::string streamId, TimeStatistics stats) override;

    // The grey-release query of the service: whether this user is to use
    // the new RTC stack.
    bool queryHttpGray();

    // The report record as the listeners get it; local when streamId is the
    // signalling uid.
    static StreamStatistics mapStatistics(const std::string& streamId, const PushStreamStatistics& report);

    // The saved audio buffer window that enterDissMode restores.
    static int savedBufferMinMs();
    static int savedBufferMaxMs();

    // For tests: the audio device library the object calls (null: the
    // process-wide one), and a look at its state.
    static void setAudioDeviceForTesting(IYaloAudioDevice* device);
    int subscriberCountForTesting();
    YaloRtcPullAudioPlayout* playoutForTesting() { return playout_; }
    YaloRtcPushStreamOri* publisherForTesting() {
        std::lock_guard<std::mutex> lock(publisherMutex_);
        return pushStreamOri_;
    }
    YaloRtcPullAndPushKamo* linkMicForTesting() { return linkMic_; }

private:
    // One subscriber of the map. The entry is made when a subscribe starts
    // (stream still null) so that a second subscribe of the user sees it;
    // its lock serialises render changes with the stream's close.
    struct PullEntry {
        std::mutex opMutex;
        std::unique_ptr<YaloRtcPullStreamOri> stream;
        bool closed = false;
    };
    using PullEntryPtr = std::shared_ptr<PullEntry>;

    YRTCImpl();
    ~YRTCImpl() override;

    static IYaloAudioDevice* device();
    void createAudioProcessing(const RoomConfig& config, bool kamo);
    void replacePlayout();
    void dropPlayout();
    void stopKamoPublisher();
    void stopKamoSubscriber();
    static void closeEntry(const PullEntryPtr& entry);
    bool changeRender(const std::string& streamId, void* canvas, bool add);
    PullEntryPtr findEntry(const std::string& uid);

    MyLogSink* logSink_ = nullptr;
    // The plain publisher; set and cleared on the work thread, used from
    // any thread under publisherMutex_.
    YaloRtcPushStreamOri* takePublisher();
    std::mutex publisherMutex_;
    YaloRtcPushStreamOri* pushStreamOri_ = nullptr;
    int pullOption_ = 250;
    YaloRtcPushStreamKamo* pushStreamKamo_ = nullptr;
    std::map<std::string, PullEntryPtr> subscribers_;
    std::mutex streamMutex_;
    int localStatisticsIntervalMs_ = 0;
    int remoteStatisticsIntervalMs_ = 0;
    YaloRtcPullAudioPlayout* playout_ = nullptr;
    webrtc::AudioProcessing* apm_ = nullptr;
    YaloRtcPullStreamKamo* pullStreamKamo_ = nullptr;
    YaloRtcPullAndPushKamo* linkMic_ = nullptr;
    std::map<std::string, bool> remoteAudioMutes_;
    // Audio processing replaced while a Kamo publisher still used it.
    std::vector<std::unique_ptr<webrtc::AudioProcessing>> retiredApm_;
};

}  // namespace yrtc
