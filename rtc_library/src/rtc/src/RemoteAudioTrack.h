// The delivery end of one subscribed audio stream: in-order encoded
// payloads go to the host's remote-audio callback; decoded PCM, when a
// host feeds it, goes to the configuration's audio sink with a playout
// speed kept between 200 and 1200 ms of buffered audio; counters for the
// subscribe stream's statistics.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "VideoFrame.h"
#include "yrtc/IYRTC.h"

namespace yrtc {
namespace standalone {

class RemoteAudioTrack {
public:
    // Sink speeds and the buffered-audio window that selects them.
    static constexpr int kFastAboveMs = 1200;
    static constexpr int kSlowBelowMs = 200;

    explicit RemoteAudioTrack(const std::string& streamId);
    virtual ~RemoteAudioTrack();
    RemoteAudioTrack(const RemoteAudioTrack&) = delete;
    RemoteAudioTrack& operator=(const RemoteAudioTrack&) = delete;

    // A decoded PCM frame for the sink. Not called by the library itself.
    virtual void onAudioFrame(const yalo::AudioFrame& frame);

    void setSsrc(uint32_t ssrc);
    uint32_t ssrc() const { return ssrc_; }
    void setMute(bool mute) { muted_.store(mute); }
    bool muted() const { return muted_.load(); }

    // One payload in sequence order (receive thread).
    void deliverEncoded(const uint8_t* payload, int length, uint32_t rtpTimestamp);
    void countReceived() { receivedPackets_.fetch_add(1); }

    // Statistics thread.
    int takeReceivedCount() { return receivedPackets_.exchange(0); }
    int takePlayedCount() { return playedFrames_.exchange(0); }
    int decodedCount() const { return 100; }
    int getAudioDelay() const { return 0; }
    // The playout position for video pacing: the library keeps no decoded
    // audio clock, so always 0 (written, so a caller never reads garbage).
    int getSyncDelay(int* bufferedMs) const;

private:
    uint32_t ssrc_ = 0;
    IRemoteAudioSink* sink_ = nullptr;
    int framesPlayedIntoSink_ = 0;
    bool speedChanged_ = false;
    std::atomic<bool> muted_{false};
    const std::string streamId_;
    std::atomic<int> receivedPackets_{0};
    std::atomic<int> playedFrames_{0};
};

}  // namespace standalone
}  // namespace yrtc
