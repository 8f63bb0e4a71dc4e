// The standalone RTC library's entry interface: the one exported function
// yrtc::getYRTC() returns the process-wide entry object, through which a
// host publishes its pre-encoded stream and subscribes remote streams.
//
// Results reach the host as (code, message): 0 success, -1 a failed step,
// -10001 a lost stream. Publish and subscribe results, stream disconnects
// and statistics arrive on the library's event thread; init, unpublish,
// release and startPreview answer on the calling thread before returning.
// The entry object takes no lock: the host calls it from one thread at a
// time.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "media_shared/rtc/common/YRtcTypes.h"

namespace yrtc {

// The host's camera pictures for the publish stream. The publish stream
// hands planes of 1920 x 1080 luma bytes each and drops larger pictures:
// this interface cannot say how large the planes are, so a source must not
// write more than that.
class ExtVideoSource {
public:
    virtual ~ExtVideoSource() {}
    // Not called by the library.
    virtual int start() { return 0; }
    // Not called by the library.
    virtual void stop() {}
    // Copies the newest I420 picture into the three plane buffers the
    // publish stream provides and fills the sizes and strides; sets
    // *gotFrame (1 on entry) to 0 when it has no picture.
    virtual void getFrame(int* width, int* height, uint8_t* y, int* yStride, uint8_t* u, int* uStride, uint8_t* v,
                          int* vStride, uint8_t* gotFrame) = 0;
};

// The host's microphone for the publish stream.
class ExtAudioSource {
public:
    virtual ~ExtAudioSource() {}
    // Called with 0 when a publish stream's transport connects.
    virtual void startCapture(int reserved) = 0;
    // Called when a publish stream stops.
    virtual void stopCapture() = 0;
    // Writes up to `count` interleaved 16-bit samples; returns how many (0
    // or less: none).
    virtual int32_t readPcm(int16_t* buffer, int32_t count) = 0;
};

// The host's player of decoded remote audio.
class IRemoteAudioSink {
public:
    // Returns the stream's buffered audio in milliseconds.
    virtual int playAudio(const int16_t* samples, int count, int sampleRate, int channels,
                          const std::string& streamId) = 0;
    virtual int getPlayBuffer(const std::string& streamId) = 0;
    virtual void setPlaySpeed(float speed, const std::string& streamId) = 0;
    virtual void removeStream(const std::string& streamId) = 0;
    virtual void addStream(const std::string& streamId) = 0;

protected:
    ~IRemoteAudioSink() {}
};

// (plane pointers, plane sizes, stream id, width, height, plane strides,
// format: 11 ARGB, otherwise I420)
using DecodedPictureCallback = std::function<void(uint8_t** planes, int* planeSizes, std::string streamId, int width,
                                                  int height, int* strides, int format)>;
// (stream id, encoded audio payload, its length, RTP timestamp)
using RemoteAudioCallback =
    std::function<void(std::string streamId, const uint8_t* payload, int length, uint32_t rtpTimestamp)>;
// (stream id, encoded H.264 in Annex B form with 4-byte start codes, its
// size, timestamp in ms), on the library's own delivery thread; the bytes are
// valid only during the call. It is called once per NAL unit as the unit
// completes, not once per access unit: a picture sent as AUD, SPS, PPS and
// slice in packets of their own takes four calls with one timestamp, and a
// slice cut into fragments comes whole in one call. The units of one
// aggregation packet (STAP-A) come together in one call. A leading
// user-data SEI goes to the side-information callback instead. The host
// joins the calls of one timestamp into its access unit.
using RemoteVideoCallback =
    std::function<void(std::string streamId, const uint8_t* nalUnits, int size, int64_t timestampMs)>;

// Created and filled by the host, handed to init by shared pointer; the
// library keeps its own reference and never writes to it.
struct RoomConfig {
    ExtVideoSource* externalVideoSource = nullptr;  // required unless lite
    ExtAudioSource* externalAudioSource = nullptr;
    DecodedPictureCallback videoFrameCallback;
    IRemoteAudioSink* audioSink = nullptr;
    int32_t audioSampleRate = 48000;
    int32_t videoFps = 20;  // outside 1..30: 20
    int32_t audioChannels = 2;
    int32_t pictureFormat = 0;
    std::string mode;  // the "mode" of server lookups
    uint8_t lite = 0;  // 1: stream names without the group prefix, no video source needed
};

// What a stream reports every 3000 ms.
struct RtcStreamStats {
    int32_t lossFraction = 0;  // 0..255
    int32_t rtt = 0;           // ms
    int32_t fps = 0;
    int32_t vdecFps = 0;
    int32_t vrndFps = 0;
    int32_t videoBitrate = 0;  // kbit/s
    int32_t afps = 0;
    int32_t adecFps = 0;
    int32_t arndFps = 0;
    int32_t audioBitrate = 0;  // kbit/s
    float audioLevel = 127.0f;  // 0 loudest, 127 silence
    int32_t cfps = 0;
    int32_t unused = 0;
    int32_t acapFps = 0;
    double lowFpsSeconds = 0.0;
    double reserved = 0.0;
};

// What the host's statistics listeners receive.
struct StatisticsReport {
    int32_t lossFraction = 0;
    int32_t rtt = 0;  // 0 for subscribe streams
    int32_t fps = 0;
    int32_t videoBitrate = 0;
    int32_t audioBitrate = 0;
    double lowFpsSeconds = 0.0;
    int32_t lowFpsWholeSeconds = 0;
    float audioLevel = 0.0f;
    bool valid = false;
};

using StatisticsReportListener = std::function<void(std::string streamId, StatisticsReport report)>;

class IStreamStatisticsObserver {
public:
    virtual ~IStreamStatisticsObserver() {}
    virtual void onStreamStatistics(const std::string& streamId, const RtcStreamStats* stats) = 0;
};

class IYRTC {
public:
    // Never called by the library: the entry object lives until the process ends.
    virtual ~IYRTC() {}
    virtual void init(std::string appId, std::string token, std::string uid, std::string groupId, int32_t mode,
                      std::shared_ptr<RoomConfig> config, ResultCallback callback, int32_t reserved) = 0;
    virtual void release(ResultCallback callback) = 0;
    virtual void publish(ResultCallback callback) = 0;
    virtual void unpublish(ResultCallback callback) = 0;
    virtual void subscribe(std::string streamId, int32_t renderHandle, SubscribeCallback callback) = 0;
    virtual void unSubscribeStream(std::string streamId) = 0;
    virtual void muteLocalVideo(bool mute) = 0;
    virtual void muteLocalAudio(bool mute) = 0;
    virtual void muteRemoteVideo(std::string streamId, bool mute) = 0;
    virtual void muteRemoteAudio(std::string streamId, bool mute) = 0;
    virtual void muteAllRemoteVideo(bool mute) = 0;
    virtual void muteAllRemoteAudio(bool mute) = 0;
    // Always true; sent only while a publish stream exists.
    virtual bool sendMediaSideInfo(const uint8_t* data, int32_t length, int32_t reserved1, int32_t reserved2) = 0;
    virtual void setMediaSideInfoCallback(SideInfoCallback callback) = 0;
    virtual void setRemoteAudioCallback(RemoteAudioCallback callback) = 0;
    virtual void setRemoteVideoCallback(RemoteVideoCallback callback) = 0;
    virtual void setStreamDisconnectCallback(SubscribeCallback callback) = 0;
    virtual void setLocalStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) = 0;
    virtual void setRemoteStatisticsListener(StatisticsReportListener listener, int32_t intervalMs) = 0;
    virtual void reserved(int32_t value) = 0;
    virtual void startPreview(ResultCallback callback) = 0;
    virtual void stopPreview() = 0;
    // Every log line of the library (info and above). The callback runs on
    // the writing thread while the library's logging lock is held: it must
    // return quickly and must not call into the library.
    virtual void setLogCallback(LogCallback callback) = 0;
};

// The process-wide entry object, created by the first call (also when
// several threads make it at once); never destroyed.
__attribute__((visibility("default"))) IYRTC* getYRTC();

// Where the host hands its encoded media for the publish stream: one H.264
// access unit per call with the offsets of its NAL units (no start codes;
// unit i runs from offset i to offset i + 1, the last to `length`), one
// Opus frame per call; timestamps in ms on one clock shared by both. Each
// kind from one thread at a time. Calls while no publish stream exists are
// dropped, so the host never holds a pointer to a stream.
class IYRTCEncodedDataSink {
public:
    virtual void onVideoEncodedData(const uint8_t* data, int32_t length, int32_t nalCount, const int32_t* nalOffsets,
                                    uint32_t timestampMs) = 0;
    virtual void onAudioEncodedData(const uint8_t* data, int32_t length, uint32_t timestampMs) = 0;

protected:
    ~IYRTCEncodedDataSink() {}
};

// The library's one encoded-data sink; never destroyed.
__attribute__((visibility("default"))) IYRTCEncodedDataSink* getYRTCEncodedDataSink();

}  // namespace yrtc
