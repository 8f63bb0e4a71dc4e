// The simulated room's local publish over RTMP: pictures and sound handed to
// the SDK are encoded (H.264 and AAC) and sent to an RTMP URL by a sender
// thread of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yalo {
class IYaloVideoEncoder;
class IYaloAudioEncoder;
}

namespace zego_sim_detail {

class RtmpPublisher {
public:
    // An empty URL encodes for the tap only.
    RtmpPublisher(std::string url, int fps, int videoKbps, int audioKbps);
    ~RtmpPublisher();  // sends what is queued, then disconnects

    // A packed I420 picture.
    void pushVideo(const uint8_t* i420, int width, int height);
    // Interleaved 16-bit PCM, samplesPerChannel per channel.
    void pushAudio(const int16_t* pcm, int samplesPerChannel, int channels, int sampleRate);

    // Packets written to the server so far, and whether the connection failed.
    int sentPackets() const;
    bool failed() const;

    struct Packet {
        bool video;
        uint32_t timestamp;
        std::vector<char> bytes;
        int channels;
    };
    void queue(Packet packet);
    // Sees every encoded packet (the recorder); empty: none.
    void setTap(std::function<void(const Packet&)> tap);
    void keepParameterSets(const uint8_t* data, int length);
    // Hands the stream's parameter sets to the tap again and asks for a key
    // picture, for a receiver that joins late.
    void replayParameterSets();

private:
    void run();
    uint32_t now() const;

    std::string url_;
    int fps_, videoKbps_, audioKbps_;
    std::chrono::steady_clock::time_point start_;

    std::mutex encodeMutex_;
    yalo::IYaloVideoEncoder* video_ = nullptr;
    yalo::IYaloAudioEncoder* audio_ = nullptr;
    struct VideoSink;
    struct AudioSink;
    std::unique_ptr<VideoSink> videoSink_;
    std::unique_ptr<AudioSink> audioSink_;
    int width_ = 0, height_ = 0, audioChannels_ = 0, audioRate_ = 0;
    std::vector<char> parameterSets_;  // under encodeMutex_

    std::mutex tapMutex_;
    std::function<void(const Packet&)> tap_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Packet> packets_;
    bool stopping_ = false;
    bool failed_ = false;
    int sent_ = 0;
    std::thread thread_;
};

}  // namespace zego_sim_detail
