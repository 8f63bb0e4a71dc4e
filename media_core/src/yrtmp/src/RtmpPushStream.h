// Publishes the engine's camera and microphone to one RTMP URL: takes raw
// frames and PCM from the configured sources, encodes them with the codec
// library and hands the packets (audio ahead of video, side information as
// SEI after slices) to an RtmpTransport.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IYRtmp.h"
#include "RtmpTransport.h"
#include "YaloMediaCodec.h"

namespace yrtmp {

// Reads one value of the data-folder config.ini (section, key); the default
// reader answers empty. The media core installs its reader at start-up.
using ConfigIniReader = std::function<std::string(const std::string& section, const std::string& key)>;
void setConfigIniReader(ConfigIniReader reader);

class RtmpPushStream : public yalo::VideoEncoderCallback, public yalo::AudioEncoderCallback, public IRtmpTransportEvent {
public:
    explicit RtmpPushStream(std::shared_ptr<RoomConfig> config);
    ~RtmpPushStream() override;
    // Pictures between key frames of the published stream.
    static int keyFrameInterval(const RoomConfig& config);

    void publish(std::string streamName, std::string url);
    void publishWithConfig(PushStreamConfig config);
    void unPublish();
    bool sendMediaSideInfo(const unsigned char* data, int len);

    void onEncodedVideoPkt(const uint8_t* data, int length, uint32_t timestamp, int a, int b) override;
    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;
    void onRtmpConnected(int index, std::string url) override;
    void onRtmpConnectFail(int index, std::string url) override;
    void onRtmpDisConnected(int index, int code, std::string url) override;

    // Transport timing (see RtmpTransport::setTiming), for tests.
    void setTransportTiming(int ioTimeoutMs, int retryPauseMs) {
        ioTimeoutMs_ = ioTimeoutMs;
        retryPauseMs_ = retryPauseMs;
    }
    bool connected() const { return connected_; }

    static constexpr int kPlaneSize = 2073600;
    static constexpr size_t kMaxAudioPackets = 500;

private:
    struct AudioPkt {
        std::vector<uint8_t> data;
        uint32_t timestamp;
    };
    void encodeAudioLoop();
    void encodeVideoLoop();
    void statisticsLoop();
    void sendQueuedSideInfo(uint32_t timestamp);

    std::string url_;
    std::unique_ptr<RtmpTransport> transport_;
    std::mutex encoderMu_;  // encoders exist from publish to unPublish; threads use them under this lock
    std::unique_ptr<yalo::IYaloVideoEncoder> videoEncoder_;
    std::unique_ptr<yalo::IYaloAudioEncoder> audioEncoder_;
    std::deque<std::vector<uint8_t>> sideInfo_;
    std::mutex sideInfoMu_;
    std::atomic<bool> connected_{false};
    IRtmpTransportEvent* engineSink_ = nullptr;
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> audioThread_, m_videoEncodeThread, statsThread_;
    std::mutex threadMu_;
    std::shared_ptr<RoomConfig> config_;
    std::string streamName_;
    std::atomic<bool> statsRunning_{false};
    std::vector<uint8_t> captureBuf_, scaleBuf_;
    std::atomic<int32_t> encodedFrames_{0};
    std::atomic<float> audioPeak_{0};
    PushStreamConfig push_;
    int m_encode_video_index = 0, m_encode_audio_index = 0;
    std::mutex audioPktMu_;
    std::deque<AudioPkt> audioPkts_;
    int ioTimeoutMs_ = 5000, retryPauseMs_ = 1000;
};

}  // namespace yrtmp
