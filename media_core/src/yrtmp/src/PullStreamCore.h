// What the RTMP and HTTP-FLV pull streams share: the packet queues, the audio
// and video decode threads (video paced against the audio playout), the
// playout with its speed control, picture hand-over, side information from
// SEI units, mutes, start and stop, and the statistics thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRtmp.h"
#include "YaloAudioDevice.h"
#include "YaloMediaCodec.h"

namespace yrtmp {

class PullStreamCore : public yalo::AudioDecoderCallback, public yalo::VideoDecoderCallback {
public:
    struct MediaPkt {
        std::unique_ptr<uint8_t[]> data;
        int32_t size = 0;
        uint32_t timestamp = 0;
        bool key = false;
        static std::shared_ptr<MediaPkt> make(const uint8_t* bytes, int32_t size, uint32_t ts, bool key);
    };

    PullStreamCore(std::string streamId, std::string url);
    ~PullStreamCore() override;

    void subscribeStream();
    void Stop();
    void muteVideo(bool mute);
    void muteAudio(bool mute);
    bool videoMuted() const { return videoMute_; }
    bool audioMuted() const { return audioMute_; }
    // True once the network thread has ended by itself (connection lost or failed).
    bool networkEnded() const { return netEnded_; }

    // The decoder callbacks.
    void OnDecoded(yalo::AudioFrame* frame) override { onDecodedAudioFrame(frame); }
    void OnDecoded(yalo::VideoFrame* frame) override { onDecodedVideoFrame(frame); }
    void onDecodedAudioFrame(yalo::AudioFrame* frame);
    void onDecodedVideoFrame(yalo::VideoFrame* frame);

    int32_t minBuf() const { return min_buf; }
    int32_t maxBuf() const { return max_buf; }
    size_t videoQueueSize();
    size_t audioQueueSize();

protected:
    // The network body started by subscribeStream.
    virtual void netBody() = 0;
    virtual void onStopping() {}
    void startWorkers();
    void pushAudio(std::shared_ptr<MediaPkt> pkt);
    // Caller holds videoMu_.
    void pushVideoLocked(std::shared_ptr<MediaPkt> pkt);
    // Hands a payload-type-5 SEI unit (without start code) to the side-information queue.
    void parseSideInfo(const uint8_t* unit, size_t len, uint32_t timestamp);
    // Trims the video queue before a key packet (caller holds videoMu_).
    void trimVideoQueueLocked(int32_t keySize);
    // The playout channel decoded audio goes to (set and cleared by the audio thread).
    void attachChannel(IYaloAudioRenderSink* channel) {
        std::lock_guard<std::mutex> l(audioMu_);
        channel_ = channel;
    }
    float audioSpeed() const { return audio_speed; }

    std::string m_streamId;
    std::string url_;
    std::atomic<bool> running_{false};
    std::mutex videoMu_;
    std::mutex audioMu_;
    std::deque<std::shared_ptr<MediaPkt>> videoQueue_;
    std::atomic<int32_t> receivedVideoFrames_{0}, videoBytes_{0}, audioBytes_{0};
    std::atomic<bool> netEnded_{false};
    bool httpFlvLogs_ = false;  // the HTTP-FLV stream logs its queue length by time, with step timings

private:
    void audioLoop();
    void videoLoop();
    void statisticsLoop();
    void setSpeed(float speed);

    std::atomic<bool> audioRunning_{false}, videoRunning_{false}, statsRunning_{false};
    std::atomic<bool> videoMute_{false}, audioMute_{false};
    std::unique_ptr<std::thread> netThread_, audioThread_, videoThread_, statsThread_;
    std::mutex sideMu_;
    std::deque<std::shared_ptr<MediaPkt>> audioQueue_, sideQueue_;
    IYaloAudioRenderSink* channel_ = nullptr;
    int32_t min_buf = 2000, max_buf = 2500;
    std::atomic<float> audio_speed{1.0f};
    bool speedChanged_ = false;
    std::atomic<uint32_t> lastAudioTs_{0};
    std::atomic<int32_t> bufLen{0};
    std::atomic<uint32_t> lastVideoDecodeTime_{0};
    std::vector<uint8_t> rgb_;
    int rgbW_ = 0, rgbH_ = 0;
    uint32_t lastDelivery_ = 0;
    std::atomic<int32_t> audioLevel_{0};
    std::atomic<int32_t> decodedVideoFrames_{0}, deliveredVideoFrames_{0}, framesThisSecond_{0}, lowRateSeconds_{0};
    int playedLog_ = 0, skippedLog_ = 0, stepLog_ = 0;
    std::vector<int16_t> silence_;
};

}  // namespace yrtmp
