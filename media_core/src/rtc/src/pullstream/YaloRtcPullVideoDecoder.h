// Back half of the video receive pipeline: H.264 frames taken from the jitter
// buffer are decoded through the codec library; side information and
// capture-time records are read from the frame's leading SEI; pictures are
// matched with their frame's timing record, feed the timing's decode-time
// estimate and are drawn into windows or handed to the room configuration's
// frame callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "YaloMediaCodec.h"
#include "modules/video_frame/video_codec_type.h"
#include "modules/video_frame/video_frame.h"
#include "modules/video_frame/video_frame_buffer.h"
#include "modules/video_frame/video_sink_interface.h"
#include "system_wrappers/include/clock.h"
#include "videojitter/encoded_image.h"
#include "videojitter/timing.h"

class D3D9VideoRenders;

namespace yrtc {

// Delays of the latest frames that carried a capture-time record (ms).
struct DecodeDelays {
    int receiveToDecodeMs = 0;
    int decodeMs = 0;
    int networkDelayMs = 0;
    int endToEndDelayMs = 0;
};

// Timing record of one frame given to the decoder.
struct FrameInfo {
    int64_t renderTimeMs = 0;
    int64_t decodeStartMs = 0;
    int64_t receiveToDecodeMs = 0;
    uint32_t remoteNtpTimeMs = 0;  // from the capture-time record; 0: none
};

struct FrameStatistics {
    int networkDelayMs = 0;
    int endToEndDelayMs = 0;
    int frameBreakCount = 0;
    int frameBreakTotalMs = 0;
    int decodedFrameCount = 0;
    std::vector<int> frameBreakDurations;
};

// The NTP-calibrated clock the delay figures use: its time in ms, and
// whether a calibration has succeeded. Defaults to NtpClock.
struct NtpTimeSource {
    std::function<int64_t()> nowMs;
    std::function<bool()> available;
    static NtpTimeSource process();
};

// The delay record together with the lock that guards it (the decoder's
// statistics lock).
struct DelayRecord {
    std::mutex* lock = nullptr;
    DecodeDelays* delays = nullptr;
};

// A decoded picture: one copied yalo::VideoFrameImpl, shared by reference.
class YaloVideoFrameBuffer : public webrtc::VideoFrameBuffer {
public:
    static rtc::scoped_refptr<YaloVideoFrameBuffer> Create(const yalo::VideoFrame& picture);

    int width() const override;
    int height() const override;
    const uint8_t* DataY() const override;
    const uint8_t* DataU() const override;
    const uint8_t* DataV() const override;
    uint8_t* MutableDataY();
    uint8_t* MutableDataU();
    uint8_t* MutableDataV();
    int StrideY() const override;
    int StrideU() const override;
    int StrideV() const override;
    // The yalo::VideoFrame.
    void* native_handle() const override;

protected:
    explicit YaloVideoFrameBuffer(std::shared_ptr<yalo::VideoFrame> frame);
    ~YaloVideoFrameBuffer() override;

private:
    std::shared_ptr<yalo::VideoFrame> frame_;
};

class VideoDisplay : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    VideoDisplay(const std::string& streamName, void* initialWindow);
    ~VideoDisplay() override;

    void OnFrame(const webrtc::VideoFrame& frame) override;
    virtual bool AddRender(void* window);
    virtual bool DelRender(void* window);

    // Inspection: the renderer of a window (null when none yet).
    D3D9VideoRenders* rendererOf(void* window);
    bool firstFrameReported() const { return firstFrame_; }

private:
    const std::string streamName_;
    std::vector<uint8_t> argb_;
    size_t argbPixels_ = 0;
    std::mutex lock_;
    std::map<void*, std::unique_ptr<D3D9VideoRenders>> renders_;
    std::atomic<bool> firstFrame_{false};
};

class YaloReceiveCallback {
public:
    YaloReceiveCallback(const std::string& streamName, void* initialWindow);
    virtual ~YaloReceiveCallback();
    virtual int32_t FrameToRender(webrtc::VideoFrame& frame);
    virtual bool AddRender(void* window);
    virtual bool DelRender(void* window);

    VideoDisplay& display() { return *display_; }

private:
    std::unique_ptr<VideoDisplay> display_;
};

class YaloDecodedFrameCallback {
public:
    static constexpr int kTimestampMapSize = 10;

    YaloDecodedFrameCallback(webrtc::VCMTiming* timing, webrtc::Clock* clock,
                             NtpTimeSource ntp = NtpTimeSource::process());
    virtual ~YaloDecodedFrameCallback();

    // |decodeTimeMs| below 0: measured here from the frame's decode start.
    virtual int32_t Decoded(webrtc::VideoFrame& frame, int64_t decodeTimeMs, DelayRecord delays);
    virtual int32_t Decoded(webrtc::VideoFrame& frame, DelayRecord delays);
    virtual void setPictureId(uint64_t pictureId) { (void)pictureId; }

    void setReceiveCallback(YaloReceiveCallback* callback);

    // The timing record of a frame given to the decoder; the oldest is
    // forgotten when the ring is full.
    void map(uint32_t rtpTimestamp, const FrameInfo& info);
    // The record of |rtpTimestamp|; older records are forgotten on the way,
    // and a newer one ends the search.
    bool pop(uint32_t rtpTimestamp, FrameInfo* info);

private:
    struct Entry {
        uint32_t timestamp = 0;
        bool valid = false;
        FrameInfo info;
    };

    std::mutex lock_;
    webrtc::Clock* const clock_;
    webrtc::VCMTiming* const timing_;
    const NtpTimeSource ntp_;
    YaloReceiveCallback* receiveCallback_ = nullptr;
    Entry ring_[kTimestampMapSize];
    int addIndex_ = 0;
    int popIndex_ = 0;
};

class YaloVideoDecoder : public yalo::VideoDecoderCallback {
public:
    static constexpr int kFrameInfoCount = 10;
    using CodecFactory = std::function<yalo::IYaloVideoDecoder*()>;

    // |codecFactory| empty: the codec library's H.264 decoder (type 2).
    YaloVideoDecoder(const std::string& streamName, int frameBreakThresholdMs, CodecFactory codecFactory = {},
                     NtpTimeSource ntp = NtpTimeSource::process());

    void OnDecoded(yalo::VideoFrame* picture) override;
    ~YaloVideoDecoder() override;
    virtual int32_t InitDecode(const webrtc::VideoCodec* settings, int32_t numberOfCores);
    virtual int32_t RegisterDecodeCompleteCallback(YaloDecodedFrameCallback* callback);
    virtual int32_t Release();
    virtual int32_t Decode(const webrtc::EncodedImage& image, int64_t renderTimeMs, int64_t decodeStartMs,
                           uint32_t rtpTimestamp, int64_t receiveToDecodeMs, int frameFlag);

    int32_t decodeFrame(const webrtc::EncodedImage& image, int64_t renderTimeMs, int64_t decodeStartMs,
                        uint32_t rtpTimestamp, int64_t receiveToDecodeMs, int frameFlag);
    int getStatistics(FrameStatistics* out, const std::string& streamName);

    // Muting skips frames; unmuting waits for the next key frame.
    void setMute(bool mute);

    DecodeDelays delays();

private:
    void readSideInformation(const uint8_t* sei, size_t seiLength, size_t frameLength, uint8_t naluType,
                             int64_t receiveToDecodeMs, FrameInfo* info);

    std::mutex callbackLock_;
    YaloDecodedFrameCallback* decodeComplete_ = nullptr;
    const CodecFactory codecFactory_;
    yalo::IYaloVideoDecoder* codec_ = nullptr;
    uint32_t lastInputTimestamp_ = 0;
    const std::string streamName_;
    FrameInfo frameInfos_[kFrameInfoCount];
    int frameInfoIndex_ = 0;
    const int frameBreakThresholdMs_;
    std::atomic<bool> mute_{false};
    std::atomic<bool> waitForKeyFrame_{false};
    const NtpTimeSource ntp_;

    // Frames handed to the codec whose pictures have not come back, oldest
    // first: a picture belongs to the oldest. |codecLatency_| is how many
    // stay outstanding once the codec delivers (learnt from its first
    // picture); more than that means the codec dropped a frame.
    std::mutex pendingLock_;
    std::deque<uint32_t> pending_;
    int codecLatency_ = -1;
    int overLatencyRuns_ = 0;

    std::mutex statsLock_;
    DecodeDelays delays_;
    int frameBreakCount_ = 0;
    int frameBreakTotalMs_ = 0;
    int decodedFrameCount_ = 0;
    bool hasLastDecoded_ = false;
    uint32_t lastDecodedMs_ = 0;
    std::vector<int> frameBreakDurations_;
};

}  // namespace yrtc
