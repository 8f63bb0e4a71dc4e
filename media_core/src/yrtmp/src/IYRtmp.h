// The RTMP and HTTP-FLV stack: publishing encoded camera and microphone media
// to RTMP URLs and playing RTMP and HTTP-FLV streams, with side information
// carried in H.264 SEI units.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace yrtmp {

enum VideoPixelFormat : int32_t { PIXEL_FORMAT_I420 = 1, PIXEL_FORMAT_RGB32 = 11 };

// The engine's room mode RTC_RTMP (RoomConfig::roomMode holds the engine's
// value): a failed publish is then not retried by the transport.
constexpr int32_t RTC_RTMP = 2;

// Where push streams take raw video (I420) from.
class ExtVideoSource {
public:
    // Copies the oldest waiting frame of sourceIndex into the three buffers
    // (each at least 2,073,600 bytes) and sets *hasFrame, or leaves it false.
    virtual void getVideoFrame(int* width, int* height, uint8_t* y, int* strideY, uint8_t* u, int* strideU,
                               uint8_t* v, int* strideV, bool* hasFrame, int64_t* timestampNs, int sourceIndex) = 0;

protected:
    virtual ~ExtVideoSource() = default;
};

// Where push streams take 16-bit PCM from.
class ExtAudioSource {
public:
    // Copies waiting samples (at most capacityBytes) and returns how many
    // 16-bit samples it copied; 0 when none wait.
    virtual int getAudioData(int16_t* buffer, int capacityBytes, int64_t* timestampNs, int sourceIndex) = 0;

protected:
    virtual ~ExtAudioSource() = default;
};

// Receiver of one publishing connection's events.
class IRtmpTransportEvent {
public:
    virtual void onRtmpConnected(int index, std::string url) { (void)index, (void)url; }
    virtual void onRtmpConnectFail(int index, std::string url) { (void)index, (void)url; }
    virtual void onRtmpDisConnected(int index, int code, std::string url) { (void)index, (void)code, (void)url; }

protected:
    virtual ~IRtmpTransportEvent() = default;
};

}  // namespace yrtmp

class IYaloAudioRenderSink;

namespace yrtmp {

// Audio playout supplied by the caller instead of the audio device library.
class IAudioPlayoutProvider {
public:
    virtual ~IAudioPlayoutProvider() = default;
    virtual void removeStream(std::string streamId) = 0;
    virtual void addStream(std::string streamId) = 0;
    virtual IYaloAudioRenderSink* getChannel(std::string streamId, int reserved) = 0;
    virtual void releaseChannel(IYaloAudioRenderSink* channel) = 0;
};

using VideoFrameCallback = std::function<void(const unsigned char** planes, int* planeSizes, std::string streamId,
                                              int width, int height, int* strides, VideoPixelFormat format)>;

struct RoomConfig {
    ExtVideoSource* extVideoSource = nullptr;
    ExtAudioSource* extAudioSource = nullptr;
    VideoFrameCallback videoFrameCallback;
    IAudioPlayoutProvider* audioPlayout = nullptr;
    IRtmpTransportEvent* eventSink = nullptr;
    std::string spkId;
    std::string micId;
    std::string camId;
    int32_t samplesPerSec = 48000;
    int32_t videoFps = 20;
    int32_t videoBitrate = 300;
    int32_t keyFramePeriod = 60;
    int32_t audioChannels = 1;
    int32_t audioBitrate = 32;
    int32_t renderVideoFormat = 11;
    int32_t videoWidth = 320;
    int32_t videoHeight = 240;
    std::string apiServer = "https://api.yalo.example";
    bool bTest = false;
    bool bRecord = true;
    bool bMirror = true;
    int32_t bufferWindowMs = 3000;
    int32_t roomMode = 3;
};

struct StreamStatistics {
    int32_t fps = 0;
    int32_t decfps = 0;
    int32_t rndfps = 0;
    int32_t videoBitRate = 0;
    int32_t audioBitRate = 0;
    int32_t quality = 0;
    float audioLevel = 0;
    double videoBreakRate = 0;
    std::string streamIndex;
    std::string streamUrl;
};

struct PushStreamConfig {
    int32_t width = 1280;
    int32_t height = 720;
    char url[512] = {0};
    char streamName[512] = {0};
    int32_t sourceIndex = 0;
    bool unused = false;
    int32_t frameRate = 25;
};

using ResultCallback = std::function<void(int code, std::string msg)>;
using StreamResultCallback = std::function<void(int code, std::string msg, std::string streamId)>;
using SideInfoListener = std::function<void(std::string streamId, const unsigned char* data, int len)>;
using QualityCallback = std::function<void(std::string streamId, StreamStatistics stats)>;

class IYRtmp {
public:
    virtual bool init(std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t a, int32_t b) = 0;
    virtual void release() = 0;
    virtual void publish(std::string streamName, std::string url) = 0;
    virtual bool unPublish() = 0;
    virtual void publishMulti(std::list<PushStreamConfig> configs) = 0;
    virtual void unPublishMulti() = 0;
    virtual void muteRemoteVideo(std::string streamId, bool mute) = 0;
    virtual void muteRemoteAudio(std::string streamId, bool mute) = 0;
    virtual void muteAllRemoteVideo(bool mute) = 0;
    virtual void muteAllRemoteAudio(bool mute) = 0;
    virtual void subscribeStream(std::string streamId, std::string url, StreamResultCallback callback) = 0;
    virtual void unSubscribeStream(std::string streamId) = 0;
    virtual bool sendMediaSideInfo(const unsigned char* data, int len, bool a, bool b) = 0;
    virtual void setMediaSideInfoListener(SideInfoListener listener) = 0;
    virtual void setStreamDisconnectListener(StreamResultCallback listener) = 0;
    virtual void setPublishQualityCallback(QualityCallback callback, int intervalMs) = 0;
    virtual void setPlayQualityCallback(QualityCallback callback, int intervalMs) = 0;
};

// The process-wide stack object, created on first use and never destroyed.
IYRtmp* getYRtmpImpl();

}  // namespace yrtmp
