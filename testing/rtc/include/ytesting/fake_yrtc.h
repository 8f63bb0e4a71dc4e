// A recording stand-in for the RTC stack's entry object yrtc::IYRTC, for the
// engine's tests until the stack runs, and for fault injection afterwards.
//
// Every call is recorded with its arguments as text. Completions are
// answered with scripted codes on the fake's own thread (or at once, inside
// the call, as the stack does for a stream that already exists). The fake
// also plays the stack's other side: it pulls captured media from the
// configuration's external sources (audio every 10 ms, video at a frame
// rate), delivers encoded media to the configuration's encoded-data sink and
// calls the statistics listeners.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRTC.h"

namespace ytesting {

class FakeYRTC : public yrtc::IYRTC {
public:
    struct Call {
        std::string name;
        std::vector<std::string> args;
    };
    struct Answer {
        int code = 0;
        std::string message = "success";
        bool inCall = false;  // answered inside the call, on the caller's thread
    };
    struct PulledVideo {
        int width = 0, height = 0;
        int strides[3] = {0, 0, 0};
        int timestampMs = 0;
        std::vector<uint8_t> planes[3];  // stride x rows bytes (rows of the chroma planes: (height + 1) / 2)
    };
    struct PulledAudio {
        std::vector<int16_t> samples;  // after mixPlayout
        int timestampMs = 0;
    };

    FakeYRTC();
    ~FakeYRTC() override;
    FakeYRTC(const FakeYRTC&) = delete;
    FakeYRTC& operator=(const FakeYRTC&) = delete;

    // ---- the record ----
    std::vector<Call> calls();
    std::vector<std::string> callNames();
    // Calls of one operation, in order.
    std::vector<Call> callsOf(const std::string& name);
    void clearCalls();
    // Waits until `name` was called `times` times in all (false on timeout).
    bool waitForCalls(const std::string& name, size_t times = 1, int timeoutMs = 5000);

    // ---- scripted answers ----
    // The answer of the operation's completion (init, initKamo, release,
    // releaseKamo, publish, updateRtcStream, unpublish, subscribe,
    // publishKamo, unpublishKamo, subscribeKamo); (0, "success") by default.
    void setAnswer(const std::string& operation, Answer answer);
    // Runs every answer posted so far to the fake's thread.
    void drain();
    void setPublishIP(std::string ip);
    void setKamoHost(std::string host);
    void setSideInfoResult(bool result);
    void setRenderResult(bool result);
    // The audio getPlayoutAudio hands out (repeated as needed).
    void setPlayout(std::vector<int16_t> samples);

    // ---- what the stack holds ----
    std::shared_ptr<yrtc::RoomConfig> config();
    // A signalling URL as the Kamo streams would send it: through the
    // rewriter of the last initKamo (unchanged when it had none).
    std::string rewriteKamoUrl(const std::string& url);

    // ---- the stack's side, on the fake's thread (each returns when done) ----
    void emitLocalStatistics(const std::string& streamId, const yrtc::StreamStatistics& stats);
    void emitRemoteStatistics(const std::string& streamId, const yrtc::StreamStatistics& stats);
    void emitTimeStatistics(const std::string& streamId, const yrtc::TimeStatistics& stats);
    void emitStreamDisconnect(int code, const std::string& message, const std::string& uid);
    void emitSideInfo(const std::string& streamId, const std::vector<uint8_t>& data);
    // To the configuration's encoded-data sink (dropped when none).
    void deliverEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets,
                             uint32_t timestampMs, int flag);
    void deliverEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs);

    // ---- media pulls ----
    // One pull each, on the calling thread, as the push streams make them:
    // video into three 1920 x 1080 buffers, audio of sample rate x channels
    // / 100 values (then mixPlayout with what came).
    bool pullVideoOnce(PulledVideo* out = nullptr);
    int pullAudioOnce(PulledAudio* out = nullptr);
    // Pull threads: audio every 10 ms, video at `fps`; what they get is kept.
    void startPulls(int fps);
    void stopPulls();
    std::vector<PulledVideo> pulledVideo();
    std::vector<PulledAudio> pulledAudio();

    // ---- yrtc::IYRTC ----
    void init(std::string appId, std::string token, std::string uid, std::string gid, int role,
              std::shared_ptr<yrtc::RoomConfig> config, yrtc::ResultCallback callback, int audioInitFlag) override;
    void initKamo(std::string kamoBaseUrl, std::string uid, std::string gid, std::shared_ptr<yrtc::RoomConfig> config,
                  yrtc::UrlRewriter rewriter, yrtc::ResultCallback callback) override;
    void releaseKamo(yrtc::ResultCallback callback) override;
    void release(yrtc::ResultCallback callback) override;
    void publish(std::string streamName, int roomMode, int forward, int unused,
                 yrtc::ResultCallback callback) override;
    void updateRtcStream(bool forward, yrtc::ResultCallback callback) override;
    void unpublish(yrtc::ResultCallback callback) override;
    void subscribe(std::string uid, int canvas, int roomMode, yrtc::SubscribeCallback callback, bool retweet,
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
    void setMediaSideInfoCallback(yrtc::SideInfoCallback callback) override;
    void setAudioFrameCallback(yrtc::AudioFrameCallback callback) override;
    void setVideoFrameCallback(yrtc::VideoFrameCallback callback) override;
    void setUnusedCallback(std::function<void()> callback, int value1, int value2) override;
    void setStreamDisconnectCallback(yrtc::SubscribeCallback callback) override;
    void setLocalStatisticsListener(yrtc::StatisticsListener listener, int intervalMs) override;
    void setRemoteStatisticsListener(yrtc::StatisticsListener listener, int intervalMs) override;
    void setTimeStatisticsListener(yrtc::TimeStatisticsListener listener) override;
    void setUnusedOption(int value) override;
    void startPreview(yrtc::ResultCallback callback) override;
    void stopPreview() override;
    void setLogCallback(yrtc::LogCallback callback) override;
    void publishKamo(bool convert2Rtmp, bool roiFeature, yrtc::ResultCallback callback) override;
    void unpublishKamo(yrtc::ResultCallback callback) override;
    std::string getRtcKamoHost() override;
    void subscribeKamo(std::string streamId, int value1, int value2, int64_t window,
                       yrtc::SubscribeCallback callback) override;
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

private:
    void record(std::string name, std::vector<std::string> args);
    Answer answerOf(const std::string& operation);
    void answer(const std::string& operation, yrtc::ResultCallback callback);
    void answer(const std::string& operation, yrtc::SubscribeCallback callback, const std::string& uid);
    // Runs fn on the fake's thread and waits for it.
    void runOnThread(std::function<void()> fn);
    void post(std::function<void()> fn);
    void workerLoop();

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<std::string, Answer> answers_;
    std::string publishIP_, kamoHost_;
    bool sideInfoResult_ = true, renderResult_ = true;
    std::vector<int16_t> playout_;
    size_t playoutPos_ = 0;
    std::shared_ptr<yrtc::RoomConfig> config_;
    yrtc::UrlRewriter kamoRewriter_;
    yrtc::StatisticsListener localListener_, remoteListener_;
    yrtc::TimeStatisticsListener timeListener_;
    yrtc::SubscribeCallback disconnect_;
    yrtc::SideInfoCallback sideInfo_;

    std::mutex queueMu_;
    std::condition_variable queueCv_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;

    std::mutex pullVideoMu_;
    std::vector<uint8_t> planeBuffers_[3];
    std::mutex pulledMu_;
    std::vector<PulledVideo> pulledVideo_;
    std::vector<PulledAudio> pulledAudio_;
    std::atomic<bool> pulling_{false};
    std::thread audioPull_, videoPull_;
};

}  // namespace ytesting
