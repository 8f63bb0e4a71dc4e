// The RTC stack's entry interface: the one object through which the media
// engine drives publishing, subscribing, the Kamo and link-mic streams and
// the stack's listeners, and the records and interfaces that cross it.
//
// The order of the virtual operations of IYRTC and of the interfaces the
// engine implements is binding (the standalone RTC library offers an older
// subset of IYRTC in the same relative order): never reorder or insert.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "common/RtcGlobals.h"
#include "media_shared/rtc/common/YRtcTypes.h"

namespace yrtc {

// Captured video for publishing, implemented by the engine; the publishers
// call it on their capture threads.
class ExtVideoSource {
public:
    virtual ~ExtVideoSource() = default;
    // The stream's transport came up (called with 0).
    virtual void start(int value) { (void)value; }
    // The stream is being unpublished.
    virtual void stop() {}
    // Copies the oldest queued I420 picture into the three buffers (rows x
    // stride bytes for Y, half the rows for U and V), writes its size,
    // strides and capture time in ms and sets *got; leaves *got untouched
    // when nothing is queued.
    virtual void getVideoFrame(int* width, int* height, uint8_t* yPlane, int* yStride, uint8_t* uPlane, int* uStride,
                               uint8_t* vPlane, int* vStride, int* timestampMs, bool* got) = 0;
    virtual void reset() {}
};

// Captured audio for publishing, implemented by the engine.
class ExtAudioSource {
public:
    virtual ~ExtAudioSource() = default;
    virtual void start(int value) { (void)value; }
    virtual void stop() {}
    // When take is set and audio is queued: copies `samples` values of the
    // oldest queued block into dst, writes its capture time in ms and returns
    // the values copied; else 0.
    virtual int getAudioFrame(int16_t* dst, int samples, int* timestampMs, bool take, int unused) = 0;
    // Lets the engine mix further audio into a block before it is encoded.
    virtual void mixPlayout(int16_t* samples, int count) {
        (void)samples;
        (void)count;
    }
};

// The publisher's encoded media, for the engine's local recording (called
// only while the configuration's bRecord is set).
class EncodedDataCallBack {
public:
    virtual ~EncodedDataCallBack() = default;
    // One encoded H.264 frame as the publisher sends it: NAL units without
    // start codes, nalOffsets[i] where unit i begins; flag as the publisher
    // passes it (parameter-set output or key frame).
    virtual void onEncodedVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets,
                                uint32_t timestampMs, int flag) {
        (void)data, (void)length, (void)nalCount, (void)nalOffsets, (void)timestampMs, (void)flag;
    }
    // One encoded audio frame (ADTS AAC of the publisher's own encoder).
    virtual void onEncodedAudio(const uint8_t* data, int length, uint32_t timestampMs) {
        (void)data, (void)length, (void)timestampMs;
    }
};

// The room configuration the engine hands to init or initKamo; the stack
// keeps the last one for the whole process.
struct RoomConfig {
    ExtVideoSource* extVideoSource = nullptr;         // not owned
    ExtAudioSource* extAudioSource = nullptr;         // not owned
    VideoRenderCallback videoRenderCallback;
    EncodedDataCallBack* encodedDataCallBack = nullptr;  // not owned
    std::string spkId;
    std::string micId;
    std::string camId;
    int samplesPerSec = 48000;
    int videoFps = 20;
    int videoBitrate = 300;  // kbit/s
    int keyFramePeriod = 60;
    int audioChannels = 1;
    int audioBitrate = 32;  // kbit/s
    int renderVideoFormat = 11;
    int videoWidth = 320;
    int videoHeight = 240;
    std::string apiServer = serviceUrl();  // the configured service address
    std::string ntpServers = kDefaultNtpServers;
    bool bTest = false;
    bool bRecord = true;
    bool bMirror = true;
    std::string roomType = "live";
    bool lite = false;
    int minBuffer = 0;  // ms
    int maxBuffer = 0;  // ms
    bool useApm = false;
    bool highPassFilter = true;
    std::string version;
    std::string tag;
    unsigned int monitorUid = 0;
    bool httpGray = false;
    bool opusOptimization = false;
    bool ntpCalibrate = true;
    bool extraSwitch = false;
    int pullOption = 200;
    // Capture-time records ride on the plain publisher's video once a second.
    bool timeSync = true;
    // Selects the plain publisher and subscriber family (the entry object's
    // init takes it into its own flag).
    bool plainStream = false;
};

// Through which the stream classes hand their reports to the entry object.
class IStreamStatisticsObserver {
public:
    virtual ~IStreamStatisticsObserver() = default;
    virtual void onStreamStatistics(std::string streamId, PushStreamStatistics report) = 0;
    virtual void onTimeStatistics(std::string streamId, TimeStatistics stats) = 0;
};

class IYRTC {
public:
    virtual ~IYRTC() = default;
    // role: 0 host, 1 audience, 2 monitor, 3 whiteboard; audioInitFlag goes to
    // the audio device library's init.
    virtual void init(std::string appId, std::string token, std::string uid, std::string gid, int role,
                      std::shared_ptr<RoomConfig> config, ResultCallback callback, int audioInitFlag) = 0;
    virtual void initKamo(std::string kamoBaseUrl, std::string uid, std::string gid,
                          std::shared_ptr<RoomConfig> config, UrlRewriter rewriter, ResultCallback callback) = 0;
    virtual void releaseKamo(ResultCallback callback) = 0;
    virtual void release(ResultCallback callback) = 0;
    // forward: a flag carried as 32 bits; unused: not read.
    virtual void publish(std::string streamName, int roomMode, int forward, int unused, ResultCallback callback) = 0;
    virtual void updateRtcStream(bool forward, ResultCallback callback) = 0;
    virtual void unpublish(ResultCallback callback) = 0;
    // quality 1 selects the high-definition variant; canvas is not used.
    virtual void subscribe(std::string uid, int canvas, int roomMode, SubscribeCallback callback, bool retweet,
                           int quality) = 0;
    // An empty uid unsubscribes every stream.
    virtual void unSubscribeStream(std::string uid) = 0;
    virtual void muteLocalVideo(bool mute) = 0;
    virtual void muteLocalAudio(bool mute) = 0;
    virtual void setRemoteOption(std::string uid, int64_t value) = 0;
    virtual void muteRemoteVideo(std::string uid, bool mute) = 0;
    virtual void muteRemoteAudio(std::string uid, bool mute) = 0;
    virtual void muteAllRemoteVideo(bool mute) = 0;
    virtual void muteAllRemoteAudio(bool mute) = 0;
    virtual bool sendMediaSideInfo(const uint8_t* data, int length, bool flag1, bool flag2) = 0;
    virtual void setMediaSideInfoCallback(SideInfoCallback callback) = 0;
    virtual void setAudioFrameCallback(AudioFrameCallback callback) = 0;
    virtual void setVideoFrameCallback(VideoFrameCallback callback) = 0;
    virtual void setUnusedCallback(std::function<void()> callback, int value1, int value2) = 0;
    virtual void setStreamDisconnectCallback(SubscribeCallback callback) = 0;
    virtual void setLocalStatisticsListener(StatisticsListener listener, int intervalMs) = 0;
    virtual void setRemoteStatisticsListener(StatisticsListener listener, int intervalMs) = 0;
    virtual void setTimeStatisticsListener(TimeStatisticsListener listener) = 0;
    virtual void setUnusedOption(int value) = 0;
    virtual void startPreview(ResultCallback callback) = 0;
    virtual void stopPreview() = 0;
    virtual void setLogCallback(LogCallback callback) = 0;
    virtual void publishKamo(bool convert2Rtmp, bool roiFeature, ResultCallback callback) = 0;
    virtual void unpublishKamo(ResultCallback callback) = 0;
    virtual std::string getRtcKamoHost() = 0;
    // The three values go to the Kamo subscriber; the last is a window handle
    // (64 bits here, never cut).
    virtual void subscribeKamo(std::string streamId, int value1, int value2, int64_t window,
                               SubscribeCallback callback) = 0;
    virtual void unsubscribeKamo(std::string streamId) = 0;
    // The audio device library's readPlayoutAudio: at most count values.
    virtual int getPlayoutAudio(int16_t* buffer, int count) = 0;
    virtual void setRecordPrefix(std::string prefix) = 0;
    virtual void startLinkMic(std::string uid, std::string lessonId, std::string courseId, std::string extData,
                              int value) = 0;
    virtual void stopLinkMic(std::string uid, std::string lessonId, std::string courseId) = 0;
    virtual void passToLinkMic(std::string data) = 0;
    virtual void enterDissMode(bool on) = 0;
    virtual bool AddRender(std::string streamId, void* canvas) = 0;
    virtual bool DelRender(std::string streamId, void* canvas) = 0;
    virtual std::string getPublishIP() = 0;
    virtual std::string getSubscribeIP(std::string uid) = 0;
};

}  // namespace yrtc
