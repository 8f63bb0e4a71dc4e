// A play of the room's local publish in process: the encoded pictures and
// sound are decoded again (H.264 and AAC through the codec library); pictures
// go to a sink, sound into a buffer the playback pulls from.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yalo {
class IYaloVideoDecoder;
class IYaloAudioDecoder;
}

namespace zego_sim_detail {

class LoopPlayer {
public:
    // Receives each decoded picture as packed I420.
    using PictureSink = std::function<void(std::vector<uint8_t> i420, int width, int height)>;
    explicit LoopPlayer(PictureSink sink);
    ~LoopPlayer();

    void onVideo(const std::vector<char>& annexB);
    void onAudio(const std::vector<char>& adts);
    // Mono 48 kHz samples decoded so far, taken out; false when too few.
    bool takeAudio(int16_t* out, int samples);

    int decodedPictures() const;

private:
    struct VideoOut;
    struct AudioOut;
    PictureSink sink_;
    std::mutex mutex_;
    yalo::IYaloVideoDecoder* video_ = nullptr;
    yalo::IYaloAudioDecoder* audio_ = nullptr;
    std::unique_ptr<VideoOut> videoOut_;
    std::unique_ptr<AudioOut> audioOut_;
    mutable std::mutex audioMutex_;
    std::deque<int16_t> pcm_;
    std::atomic<int> pictures_{0};
};

}  // namespace zego_sim_detail

namespace zego_sim_detail {

// Pulls a stream from an RTMP URL and feeds its pictures and sound (FLV
// tags turned back into Annex-B and ADTS) to a LoopPlayer, on a thread of
// its own until destroyed.
class RtmpPuller {
public:
    RtmpPuller(std::string url, std::shared_ptr<LoopPlayer> player);
    ~RtmpPuller();

private:
    void run();
    std::string url_;
    std::shared_ptr<LoopPlayer> player_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zego_sim_detail
