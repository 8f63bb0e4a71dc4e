// The media engine's own RTMP publisher (the legacy CDN publish): encodes the
// AV engine's PCM and I420 capture to AAC and H.264, sends audio behind video
// of the same or a later time to up to six RTMP connections, carries indices
// in AAC fill elements and side information in SEI units, and can write the
// same stream into a local FLV recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FlvRecorder.h"
#include "IRtmpSDK.h"
#include "IYRtmp.h"
#include "IYaloAVEngine.h"
#include "media_shared/include/PubConfig.h"
#include "YaloMediaCodec.h"

class RtmpTransport;
class NetSpeedChecker;
namespace rtc {
class Thread;
class AsyncInvoker;
}  // namespace rtc
namespace yalo {
class VideoFrame;
}

// One encoded AAC frame waiting for video of its time.
struct AudioPacket {
    std::vector<uint8_t> data;
    int length = 0;
    int timestamp = 0;  // ms
};

// The 19-byte in-band index: an ADTS frame holding one AAC fill element with
// the big-endian type and value.
struct IndexFrame {
    static constexpr int kSize = 19;
    static void build(int32_t type, int32_t value, uint8_t out[kSize]);
};

// What the publisher reaches outside itself; tests replace parts.
struct RtmpPublisherHooks {
    std::function<std::shared_ptr<RtmpTransport>(const std::string& url, int width, int height, int fps,
                                                 int videoKbps, int sampleRate, int channels, int audioKbps)>
        makeTransport;
    std::function<bool(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*)> captureStart;
    std::function<void()> captureStop;
    std::function<yalo::IYaloMediaCodec*()> codec;
    std::function<int64_t()> monotonicMs;  // the time-index clock
    std::function<int64_t()> unixMs;       // wall clock: record names and time-index values
    // Fetches link-mic playout audio of the RTC stack; empty: none.
    std::function<void(int16_t* out, int samples)> playoutAudio;
};

class RtmpPublisher : public IYaloAudioCaptureEvent,
                      public IYaloVideoCaptureEvent,
                      public yalo::VideoEncoderCallback,
                      public yalo::AudioEncoderCallback,
                      public yrtmp::IRtmpTransportEvent {
public:
    static constexpr int kMaxUrls = 6;
    static constexpr size_t kMaxSideInfoBlocks = 31;
    // Queue bounds: the oldest entry goes (and is logged) when a new one would pass them.
    static constexpr size_t kMaxAudioFrames = 100;   // 1 s of 10 ms capture blocks
    static constexpr size_t kMaxVideoFrames = 10;
    static constexpr size_t kMaxAudioPackets = 200;  // about 4 s of AAC frames
    static constexpr int kTimeIndexIntervalMs = 10000;

    explicit RtmpPublisher(RtmpPublisherHooks hooks = RtmpPublisherHooks());
    ~RtmpPublisher() override;
    RtmpPublisher(const RtmpPublisher&) = delete;
    RtmpPublisher& operator=(const RtmpPublisher&) = delete;

    bool startPublish(PubConfig* config, int width, int height, int channels, IRtmpSDKEvent* sink, bool useRoi);
    void stopPublish();
    void mixAudioFrameSpk(const int16_t* samples, int count);
    void setLinkMicMixing(bool on);
    void setLianmaiState(int state);
    // Where the link-mic playout mixed while the link-mic state is non-zero
    // comes from (replaces the hook's; empty: none).
    void setPlayoutAudio(std::function<void(int16_t* out, int samples)> source);
    void addIndice(int type, int value);
    bool sendMediaSideInfo(const uint8_t* data, int len);
    void getNetDelay(int* delay, int* avgDelay);

    // Capture sinks (the AV engine's threads).
    void OnRecordAudioCallback(const uint8_t* pcm, int bytes, int64_t timeNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timeNs, int width,
                               int height) override;
    // Encoder outputs: one Annex-B NAL unit, one ADTS frame.
    void onEncodedVideoPkt(const uint8_t* data, int length, uint32_t timestamp, int keyFrame, int reserved) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;
    // Transport events.
    void onRtmpConnected(int index, std::string url) override;
    void onRtmpConnectFail(int index, std::string url) override;
    void onRtmpDisConnected(int index, int code, std::string url) override;

    // "name_MMDDHHMMSS.flv" at UTC+8, the name cut at its first ".mp4".
    static std::string recordName(const std::string& recordFileName, int64_t unixMs);
    // The host of an rtmp:// or rtmps:// URL, without port; "" when there is none.
    static std::string hostOfUrl(const std::string& url);
    static void mixPcm(int16_t* a, const int16_t* b, int n);

    // For tests: waits until the work thread has run what was posted before.
    void flushWork();
    std::string recordFile();
    bool publishing() const { return publishing_.load(); }
    bool recording() const { return recording_.load(); }
    size_t queuedAudioFrames();
    size_t queuedVideoFrames();
    size_t queuedAudioPackets();
    // Link-mic samples waiting to be mixed into the capture.
    size_t queuedMixSamples();
    size_t queuedIndices();
    size_t droppedFrames() const { return dropped_.load(); }

private:
    struct AudioEntry {
        std::vector<int16_t> pcm;
        int64_t ts;
    };
    struct VideoEntry {
        std::shared_ptr<yalo::VideoFrame> frame;
        int64_t ts;
    };
    struct SideInfoBlock {
        std::vector<uint8_t> data;
    };

    void startPublish_w(PubConfig config);
    void stopPublish_w();
    void checkHost(const PubConfig& config);
    bool createEncoders();
    void createRtmpTrans();
    void startCaptureAndRecord();
    void encodeAudioLoop();
    void encodeVideoLoop();
    void sendAudioPacketsUpTo(uint32_t videoTs);
    void sendIndices(uint32_t ts);
    void flushMediaSideInfo(uint32_t ts);
    void logVideoBitrate(int length);
    void clearVABuffer();
    void destoryWorkThreads();
    void stopEncoders();
    void stopNetSpeedChecker();
    void closeRtmpConnections();
    std::vector<std::shared_ptr<RtmpTransport>> transports();
    int64_t monotonicMs() const;
    int64_t unixMs() const;
    IRtmpSDKEvent* sink() const { return sink_.load(); }

    RtmpPublisherHooks hooks_;
    std::atomic<IRtmpSDKEvent*> sink_{nullptr};
    std::unique_ptr<rtc::Thread> workThread_;
    std::unique_ptr<rtc::AsyncInvoker> invoker_;
    FlvRecorder recorder_;
    std::mutex recordNameMu_;
    std::string recordFileName_;
    char sps_[FlvRecorder::kMaxParameterSetSize] = {};
    char pps_[FlvRecorder::kMaxParameterSetSize] = {};
    int spsLen_ = 0, ppsLen_ = 0;
    std::atomic<bool> headerWritten_{false}, recording_{false}, capturePending_{false}, publishing_{false};
    std::atomic<bool> successReported_{false};
    std::mutex transMu_;
    std::string urls_[kMaxUrls];
    std::shared_ptr<RtmpTransport> transports_[kMaxUrls];
    std::mutex encoderMu_;
    yalo::IYaloVideoEncoder* videoEncoder_ = nullptr;
    yalo::IYaloAudioEncoder* audioEncoder_ = nullptr;
    std::mutex sideInfoMu_;
    std::deque<SideInfoBlock> sideInfo_;
    std::deque<std::pair<int, int>> indices_;  // under audioPacketMu_
    std::atomic<int64_t> timeBase_{0};
    // Publish parameters (written by startPublish, read on the work and encode threads after the post).
    std::atomic<int> urlCount_{1}, width_{1280}, height_{720}, fps_{20}, videoKbps_{1200}, sampleRate_{48000},
        channels_{2}, audioKbps_{96};
    std::atomic<bool> useRoi_{false};
    std::mutex startMu_;
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> audioThread_, videoThread_;
    std::mutex audioMu_;
    std::condition_variable audioCv_;
    std::deque<AudioEntry> audioFrames_;
    int lianmaiState_ = 0;  // under audioMu_
    std::mutex videoMu_;
    std::condition_variable videoCv_;
    std::deque<VideoEntry> videoFrames_;
    std::mutex netCheckMu_;
    std::unique_ptr<NetSpeedChecker> netSpeedChecker_;
    std::mutex mixMu_;
    std::deque<int16_t> mixQueue_;
    std::atomic<bool> linkMicMixing_{false};
    int64_t lastTimeIndexMs_ = 0;  // under audioPacketMu_
    std::atomic<int64_t> timeDiffMs_{0};
    std::mutex stopMu_;
    std::mutex audioPacketMu_;
    std::deque<AudioPacket> audioPackets_;
    std::atomic<size_t> dropped_{0};
    int64_t bitrateBytes_ = 0, bitrateSince_ = 0;  // video encode thread only
};

// The process-wide publisher, made on first use from any thread; never destroyed.
RtmpPublisher* GetRtmpPublisher();
