// One publishing RTMP connection: connects and publishes on its own network
// thread, sends the onMetaData body, then the queued H.264 and AAC packets in
// order; reconnects after a send failure and gives up on a stalled network.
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
#include "srs_librtmp.h"

class RtmpTransport {
public:
    RtmpTransport(const std::string& url, int width, int height, int frameRate, int videoBitrate, int sampleRate,
                  int channels, int audioBitrate);
    ~RtmpTransport();
    RtmpTransport(const RtmpTransport&) = delete;
    RtmpTransport& operator=(const RtmpTransport&) = delete;

    virtual bool connect(yrtmp::IRtmpTransportEvent* event);
    virtual void disconnect();
    virtual void writeAudio(const uint8_t* data, int length, int ignored, uint32_t timestamp);
    virtual void writeVideo(const uint8_t* data, int length, int ignored, bool key, uint32_t timestamp);
    virtual int takeSentVideoFrames();
    virtual int takeSentVideoBytes();
    virtual int takeSentAudioBytes();

    // Waits of the connection (defaults: 5000 ms network time-out, 1000 ms
    // between attempts); tests shorten them.
    void setTiming(int ioTimeoutMs, int retryPauseMs);
    const std::vector<uint8_t>& metadata() const { return metadata_; }
    int retryCount() const { return retry_; }

private:
    struct Packet {
        int kind;  // 1 video, 2 audio
        std::vector<uint8_t> data;
        uint32_t timestamp;
        bool key;
    };
    bool connectRtmp();
    void threadLoop();
    bool sleepWhileRunning(int ms);
    int sendVideo(Packet& p);

    srs_rtmp_t rtmp_ = nullptr;
    int retry_ = 0;
    std::unique_ptr<std::thread> netThread_;
    yrtmp::IRtmpTransportEvent* event_ = nullptr;
    std::vector<uint8_t> metadata_;
    std::mutex mu_;
    std::string url_;
    std::deque<std::unique_ptr<Packet>> queue_;
    std::atomic<bool> running_{false};
    std::atomic<bool> threadEnded_{false};
    uint32_t lastKeyTs_ = 0;
    std::atomic<int32_t> sentVideoFrames_{0}, sentVideoBytes_{0}, sentAudioBytes_{0};
    int audioLogCount_ = 0, videoLogCount_ = 0;
    int ioTimeoutMs_ = 5000;
    int retryPauseMs_ = 1000;
};
