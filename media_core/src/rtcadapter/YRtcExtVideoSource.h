// The media engine's adapter to its own RTC stack. It turns the engine's room
// configuration into the stack's, forwards publish, subscribe, mute,
// side-information, render and release calls to the stack's entry object
// (fetched anew for every call), feeds the stack's push streams with the AV
// engine's captured media, mixes link-mic audio into the microphone, records
// what is published into a local FLV file and a voice recording into M4A, and
// turns the stack's statistics into the engine's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioDevTest.h"
#include "FlvRecorder.h"
#include "IYRTC.h"
#include "IYaloAVEngine.h"
#include "PingTest.h"
#include "YaloMediaCodec.h"
#include "YaloMediaEngineTypes.h"
#include "capture_fanout.h"
#include "dot_report.h"
#include "media_utils.h"

// The engine's publish parameters, handed to the stack unchanged.
struct RtcPublishParams {
    yalo::StreamMode streamMode = yalo::LIVE;
    bool forward = false;
    bool longTermRef = false;
    int ltrRecoverPeriod = 10;
};

// What a test may replace; every empty entry takes the production default.
struct RtcAdapterOptions {
    // The three reachability tests and the delay checker.
    PingOptions ping;
    // The media core's millisecond clock (recording names, capture intervals).
    std::function<uint32_t()> nowMs;
    // The outside AV engine (GetIYaloAVEngine) and the built-in one.
    std::function<IYaloAVEngine*()> outsideAvEngine;
    std::function<IYaloAVEngine*()> builtInAvEngine;
    // Host of the public reachability test; default: the setting
    // "publicPingHost" of the media core's config.ini, else a well-known site.
    std::string publicPingHost;
};

namespace rtcadapter {

// The stack's encoded media, under the adapter's own names (the stack's and
// the codec library's callbacks share the name onEncodedAudio).
class StackEncodedSink : public yrtc::EncodedDataCallBack {
public:
    virtual void onEncodedVideoData(const uint8_t* data, int size, int nalCount, const int* nalOffsets,
                                    uint32_t timestampMs, bool key) = 0;
    virtual void onEncodedAudioData(const uint8_t* adts, int length, uint32_t timestampMs) = 0;

private:
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets, uint32_t timestampMs,
                        int flag) final {
        onEncodedVideoData(data, length, nalCount, nalOffsets, timestampMs, flag != 0);
    }
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) final {
        onEncodedAudioData(data, length, timestampMs);
    }
};

// Output of the adapter's own AAC encoder (the local recording's audio).
class OwnAacSink : public yalo::AudioEncoderCallback {
public:
    virtual void onOwnAacFrame(const uint8_t* adts, int length, uint32_t timestampMs) = 0;

private:
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) final {
        onOwnAacFrame(data, length, timestampMs);
    }
};

// The statistics maps (engine records by field name).
yalo::StreamStatistics fromRtcLocal(const yrtc::StreamStatistics& s);
yalo::StreamStatistics fromRtcRemote(const yrtc::StreamStatistics& s);
yalo::StreamStatistics fromKamoLocal(const yrtc::StreamStatistics& s);
yalo::StreamStatistics fromKamoRemote(const yrtc::StreamStatistics& s);
DotStructTiming fromRtcTiming(const yrtc::TimeStatistics& t);
// The user part of a stream id: after its first "_", the whole id without one.
std::string userOfStream(const std::string& streamId);
// The host name alone of a server address ("http://host:port/path" -> "host");
// empty when it holds no "//".
std::string hostOfServer(const std::string& server);
// The link-mic mix of two samples (saturating, as int16).
int16_t mixSamples(int16_t a, int16_t b);

}  // namespace rtcadapter

class YRtcExtVideoSource : public yrtc::ExtVideoSource,
                           public yrtc::ExtAudioSource,
                           public rtcadapter::StackEncodedSink,
                           public rtcadapter::OwnAacSink,
                           public IYaloAudioCaptureEvent,
                           public IYaloVideoCaptureEvent {
public:
    // The stack's plane buffers hold this many bytes each; bigger planes are
    // refused at capture.
    static constexpr int kStackPlaneBytes = 1920 * 1080;
    // Frames a slow consumer may leave queued before the oldest are dropped.
    static constexpr size_t kMaxVideoFrames = 10;
    // 10 ms chunks kept for the stack (one second); the oldest go first.
    static constexpr size_t kMaxAudioChunks = 100;
    static constexpr int kMixScratchSamples = 4096;

    explicit YRtcExtVideoSource(RtcAdapterOptions options = RtcAdapterOptions());
    ~YRtcExtVideoSource() override;
    YRtcExtVideoSource(const YRtcExtVideoSource&) = delete;
    YRtcExtVideoSource& operator=(const YRtcExtVideoSource&) = delete;

    // ---- set-up, publish and subscribe ----
    void init(std::string appId, std::string token, std::string userId, std::string roomId, int role,
              yalo::RoomConfig config, int width, int height, yrtc::ResultCallback callback);
    // urlCheck: every signalling URL of the Kamo streams passes through it
    // (empty: used as they are).
    void InitKamo(std::string kamoServer, std::string userId, std::string roomId, int width, int height,
                  bool audioProcessing, yalo::RoomConfig config, yrtc::ResultCallback eventCallback,
                  yrtc::UrlRewriter urlCheck = yrtc::UrlRewriter());
    // The file prefix of the Kamo publisher's dump files (empty: none).
    void setKamoRecordPrefix(std::string prefix);
    void publish(RtcPublishParams params, std::string recordPath, yrtc::ResultCallback callback);
    void unPublish(yrtc::ResultCallback callback);
    // canvas: a window handle at full width.
    void SubscribeStream(std::string userId, void* canvas, int mode, yrtc::SubscribeCallback callback, int value,
                         int streamKind);
    void UnScribeStream(std::string userId);
    void publishKamo(bool convert2Rtmp, bool checkNetwork, bool roiFeature);
    void unpublishKamo(bool convert2Rtmp);
    void subscribeKamo(std::string userId, int first, int second, int64_t window, yrtc::SubscribeCallback callback);
    void unsubscribeKamo(std::string userId);
    void stopKamo(bool convert2Rtmp);
    void updateRtcStream(int forward, yrtc::ResultCallback callback);
    // Leaves the stack, stops the capture, the recordings, the delay checker
    // and the reachability tests; the object may be initialised again.
    void release();
    void muteRemoteVideo(std::string userId, bool mute);
    void muteRemoteAudio(std::string userId, bool mute);
    void muteAllRemoteVideo(bool mute);
    void muteAllRemoteAudio(bool mute);
    int sendMediaSideInfo(const uint8_t* data, int length);
    void setMediaSideInfoListener(yrtc::SideInfoCallback listener);
    // Every disconnect runs the reachability tests before the listener.
    void setStreamDisconnectListener(yrtc::SubscribeCallback listener);
    virtual bool AddRender(std::string streamId, void* canvas);
    virtual bool DelRender(std::string streamId, void* canvas);
    int setAudioBufferMode(int mode);
    int setRtcString(std::string text);
    // The engine's choice of AV engine for StartAVCapture and StopAVCapture.
    void setUseOutsideAvEngine(bool outside) { useOutsideAvEngine_ = outside; }

    // ---- media supply ----
    virtual void StartAVCapture();
    virtual void StopAVCapture();
    virtual void StartAVCapture2();
    virtual void StopAVCapture2();
    void ClearAVFrameList();
    void getExtVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU, uint8_t* v,
                          int* strideV, int* timestampMs, bool* got);
    int getExtAudioFrame(int16_t* dst, int count, int* timestampMs, bool take, int unused);
    void mixExtAudio(int16_t* samples, int count);
    void mixAudioFrameSpk(const int16_t* samples, int count);
    void setLinkMicMixing(bool on);
    // The decoded-video callback of the stack's configuration.
    static void forwardRemoteVideo(uint8_t** planes, int* strides, std::string streamId, int width, int height,
                                   int* extra, yrtc::VideoPixelFormat format);

    void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs, int width,
                               int height) override;
    void onEncodedVideoData(const uint8_t* data, int size, int nalCount, const int* nalOffsets, uint32_t timestampMs,
                            bool key) override;
    // The stack's own AAC output: the recording takes its audio from the
    // adapter's encoder only, so this is not written.
    void onEncodedAudioData(const uint8_t* adts, int length, uint32_t timestampMs) override;
    void onOwnAacFrame(const uint8_t* adts, int length, uint32_t timestampMs) override;

    // ---- statistics and local recording ----
    void startVoiceRecord(std::string prefix, IVoiceRecordEvent* listener);
    void stopVoiceRecord();
    void startNetSpeedChecker(std::string host);
    void stopNetSpeedChecker();
    void getNetDelay(int* delay, int* avgDelay);

    // ---- state, for the engine's checks and tests ----
    size_t queuedVideoFrames();
    size_t queuedAudioChunks();
    size_t queuedMixSamples();
    bool kamoMode() const { return kamoMode_.load(); }
    bool recordingOpen();
    bool voiceRecording();
    // Blocks the voice recorder has not encoded yet.
    size_t voicePendingBlocks();

private:
    // The stack's interface pulls.
    void getVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU, uint8_t* v,
                       int* strideV, int* timestampMs, bool* got) override {
        getExtVideoFrame(width, height, y, strideY, u, strideU, v, strideV, timestampMs, got);
    }
    int getAudioFrame(int16_t* dst, int count, int* timestampMs, bool take, int unused) override {
        return getExtAudioFrame(dst, count, timestampMs, take, unused);
    }
    void mixPlayout(int16_t* samples, int count) override { mixExtAudio(samples, count); }

    struct FrameRecord {
        std::vector<uint8_t> planes[3];
        int sizes[3] = {0, 0, 0};  // strides (video) or the chunk's bytes (audio)
        int width = 0, height = 0;
        int64_t timestampNs = 0;
    };

    yrtc::IYRTC* entry(const char* operation);
    std::shared_ptr<yrtc::RoomConfig> buildConfig(const yalo::RoomConfig& config);
    void onPublishResult(int code, const std::string& message, const std::string& recordPath,
                         const yrtc::ResultCallback& callback);
    void startLocalRecording(const std::string& recordPath);
    void stopLocalRecording();
    void startPingTests();
    void stopPingTests();
    IYaloAVEngine* outsideAvEngine();
    // Leaves the AV engine's capture and second capture where this adapter
    // joined them.
    void stopOwnCapture();
    uint32_t nowMs();

    RtcAdapterOptions options_;

    std::list<std::unique_ptr<FrameRecord>> audioFrames_;
    std::list<std::unique_ptr<FrameRecord>> m_videoFrameList;
    std::mutex audioListLock_, videoListLock_;
    uint32_t lastVideoCaptureMs_ = 0;  // on the video capture thread only
    size_t droppedAudioChunks_ = 0;    // under audioListLock_

    std::atomic<int> channels_{1};
    std::atomic<int> sampleRate_{48000};
    std::atomic<int> audioBitrate_{96};
    std::atomic<int> width_{320}, height_{240}, fps_{20};

    // The local recording. recordLock_ guards the recorder: no frame is
    // written after unPublish closed it. encoderLock_ guards the AAC encoder
    // (its output, delivered inside encode, takes recordLock_: always in this
    // order).
    std::mutex encoderLock_;
    yalo::IYaloAudioEncoder* m_audioAACEncoder = nullptr;
    std::atomic<int64_t> firstAudioTimeMs_{0};
    std::mutex recordLock_;
    std::unique_ptr<FlvRecorder> recorder_;
    bool recorderOpen_ = false;
    std::atomic<bool> stackAudioLogged_{false};

    std::mutex checkerLock_;
    std::unique_ptr<NetSpeedChecker> netSpeedChecker_;
    std::mutex voiceLock_;
    std::unique_ptr<AudioDevTest> voiceRecorder_;

    std::atomic<bool> kamoMode_{false};
    AudioBuffer audioChunker_;

    std::mutex mixLock_;
    std::deque<int16_t> mixQueue_;
    std::atomic<bool> linkMicMixing_{false};

    std::atomic<bool> useOutsideAvEngine_{true};
    // This adapter's place in the engine's capture (StartAVCapture) and
    // second capture (StartAVCapture2), shared with the other local consumers.
    yalo::CaptureAttachment capture_, capture2_;
    PingTest rtcServerPing_, apiServerPing_, publicHostPing_;
};

// The stack's playout audio (free function of the engine's RTMP publisher).
int getRtcPlayoutAudio(int16_t* buffer, int count);
