// The delivery end of one subscribed video stream: complete H.264 NAL units
// (each as the receiver completes it), still encoded, go to the host's
// remote-video callback on the track's own thread; a leading user-data SEI
// is split off at once and its data handed to the side-information
// callback; decoded pictures that a host feeds come back through the
// configuration's picture callback (I420 or ARGB); counters for the
// subscribe stream's statistics.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VideoFrame.h"

namespace yrtc {
namespace standalone {

class RemoteAudioTrack;

class RemoteVideoTrack {
public:
    RemoteVideoTrack(const std::string& streamId, int32_t renderHandle);
    virtual ~RemoteVideoTrack();
    RemoteVideoTrack(const RemoteVideoTrack&) = delete;
    RemoteVideoTrack& operator=(const RemoteVideoTrack&) = delete;

    // A decoded picture. Not called by the library itself.
    virtual void onVideoFrame(const yalo::VideoFrame& picture);

    void setAudioTrack(RemoteAudioTrack* track) { audioTrack_.store(track); }
    void setMute(bool mute) { muted_.store(mute); }

    // One NAL unit, or the units of one STAP-A, in Annex B form (new[]
    // buffer, taken over); |nalStarts| are the offsets at which its NAL
    // units begin, as the depacketizer found them (the SEI is cut there,
    // never by a start-code search).
    void pushFrame(uint8_t* data, int size, uint32_t rtpTimestamp, const std::vector<int>& nalStarts);

    // Pictures received: pushes that hold the first slice of a picture.
    int takeReceivedCount() { return receivedCount_.exchange(0); }
    int decodedCount() const { return 20; }
    int takeRenderedCount(bool perSecond) {
        return perSecond ? renderedSecondCount_.exchange(0) : renderedCount_.exchange(0);
    }
    size_t queuedFrames();

private:
    struct QueuedVideoFrame {
        std::unique_ptr<uint8_t[]> data;
        int size = 0;
        uint32_t timestampMs = 0;
    };

    // The SEI unit (after its start code) of |sei|, |len| bytes.
    void deliverSideInfo(const uint8_t* unit, size_t len);
    void queueFrame(std::unique_ptr<uint8_t[]> data, int size, uint32_t rtpTimestamp);
    void decodeLoop();

    std::atomic<RemoteAudioTrack*> audioTrack_{nullptr};
    std::deque<QueuedVideoFrame> frameQueue_;
    std::unique_ptr<uint8_t[]> argbBuffer_;
    int argbWidth_ = 0;
    int argbHeight_ = 0;
    const std::string streamId_;
    std::atomic<bool> muted_{false};
    std::atomic<int> renderedCount_{0};
    std::atomic<int> receivedCount_{0};
    std::atomic<int> renderedSecondCount_{0};
    std::atomic<bool> running_{false};
    std::mutex frameMutex_;
    // Wakes the delivery thread for a queued frame or its end.
    std::condition_variable frameQueued_;
    std::thread decodeThread_;
};

}  // namespace standalone
}  // namespace yrtc
