// The video of one subscribed first-generation stream: takes the side
// information out of each access unit's leading SEI, queues the frames, and
// its decode thread releases them in step with the audio being heard,
// decodes them, draws the pictures into every attached window and hands
// them to the room configuration's frame callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloMediaCodec.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"
#include "ori/StageTimes.h"

class D3D9VideoRenders;

namespace yrtc {

class RemoteAudioTrackOri;

class RemoteVideoTrackOri : public RemoteVideoTrackSinkOri, public yalo::VideoDecoderCallback {
public:
    // Frames kept at most; the oldest go first (a track without decode
    // thread would otherwise keep every frame it receives).
    static constexpr size_t kMaxQueuedFrames = 300;
    // Each queued frame counts as this many milliseconds of backlog.
    static constexpr int kFrameBacklogMs = 50;
    static constexpr int kBacklogSlackMs = 500;
    // Side information of this packet type is not handed to the application.
    static constexpr uint32_t kIgnoredSideInfoType = 14;

    using MsClock = std::function<int64_t()>;

    // Creates the H.264 decoder (not in lite mode) and starts the decode
    // thread when it was made.
    RemoteVideoTrackOri(const std::string& streamId, void* canvas);
    // The given decoder (owned; null runs the decode thread without one) and
    // clock (rtc::TimeMillis when empty).
    RemoteVideoTrackOri(const std::string& streamId, void* canvas, yalo::IYaloVideoDecoder* decoder, MsClock clock);
    ~RemoteVideoTrackOri() override;
    RemoteVideoTrackOri(const RemoteVideoTrackOri&) = delete;
    RemoteVideoTrackOri& operator=(const RemoteVideoTrackOri&) = delete;

    void setSsrcs(uint32_t videoSsrc, uint32_t rtxSsrc) {
        videoSsrc_ = videoSsrc;
        rtxSsrc_ = rtxSsrc;
    }
    void setAudioTrack(RemoteAudioTrackOri* track) { audioTrack_.store(track); }

    void addFrame(uint8_t* data, int size, uint32_t rtpTimestamp) override;
    bool AddRender(void* canvas);
    bool DelRender(void* canvas);
    void mute(bool mute) { mute_.store(mute); }
    void OnDecoded(yalo::VideoFrame* frame) override;

    int takeReceivedCount() { return received_.exchange(0); }
    // Pictures decoded since the previous call (0 without decoder).
    int decodedCount() {
        const int total = decoder_ ? decoder_->decodedFrames() : 0;
        const int last = decodedRead_.exchange(total);
        return total >= last ? total - last : total;  // a new decoder counts from 0
    }
    int takeRenderedCount(bool perPeriod) {
        return perPeriod ? renderedInPeriod_.exchange(0) : rendered_.exchange(0);
    }
    bool hasShownFrame() const { return shown_.load(); }
    int64_t firstFrameTime() const { return firstFrameTime_.load(); }
    int64_t lastFrameTime() const { return lastFrameTime_.load(); }

    size_t queuedFrames() const;
    // Frames dropped because the queue was full.
    int64_t droppedFrames() const { return dropped_.load(); }
    // Renderers currently made (tests).
    int rendererCount() const;
    // Renderers made since construction (tests).
    int renderersBuilt() const { return renderersBuilt_.load(); }

private:
    struct Entry {
        uint8_t* data = nullptr;
        int size = 0;
        // Bytes at the front the decoder is not given (the side-information
        // SEI unit with its start code).
        int skip = 0;
        int64_t timestampMs = 0;
        int64_t queuedUs = 0;  // when addFrame queued it
    };

    void start(yalo::IYaloVideoDecoder* decoder);
    // Reads the side information of the SEI unit at nal (without start code,
    // length bytes); returns the bytes the unit takes with its trailer when
    // its end is known from its size field, 0 otherwise.
    int handleSei(const uint8_t* nal, int length);
    void decodeLoop();
    int64_t now() const;

    const std::string m_streamId;
    MsClock clock_;
    std::atomic<RemoteAudioTrackOri*> audioTrack_{nullptr};
    uint32_t videoSsrc_ = 0;
    uint32_t rtxSsrc_ = 0;
    yalo::IYaloVideoDecoder* decoder_ = nullptr;
    bool lite_ = false;

    mutable std::mutex renderMutex_;
    std::map<void*, D3D9VideoRenders*> m_pVideoRender;
    std::vector<uint8_t> rgbBuffer_;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;

    mutable std::mutex queueMutex_;
    std::deque<Entry> m_videoFrameQueue;
    RtpTimestampUnwrapperOri unwrapper_;  // receiver's thread

    std::atomic<bool> mute_{false};
    std::atomic<int> received_{0};
    std::atomic<int> decodedRead_{0};  // decoder total at the last decodedCount()
    std::atomic<int> rendered_{0};
    std::atomic<int> renderedInPeriod_{0};
    std::atomic<bool> shown_{false};
    std::atomic<int64_t> firstFrameTime_{-1};
    std::atomic<int64_t> lastFrameTime_{-1};
    std::atomic<int64_t> dropped_{0};
    std::atomic<int> renderersBuilt_{0};
    std::atomic<bool> running_{false};
    std::thread decodeThread_;
    // Decode thread: how long frames waited in the queue for their turn,
    // the decoder's time and the drawing's (conversion, windows, frame
    // callback); logged every kTimingLogFrames pictures and at the end.
    static constexpr int kTimingLogFrames = 300;
    void logTimings(const char* when);
    StageTimes waitTimes_, decodeTimes_, drawTimes_;
    int64_t decodeStartUs_ = 0;
    int64_t timedPictures_ = 0;
    int64_t withoutPicture_ = 0;  // frames the decoder took without handing out a picture
};

}  // namespace yrtc
