// What the first-generation receivers hand on to their stream's tracks: the
// remote video track takes complete access units, the remote audio track
// in-order payloads.
#pragma once

#include <cstdint>

namespace yrtc {

// RTP timestamps on a 64-bit time line: each one is taken as the nearest
// to the previous one, so a wrap past 2^32 keeps counting forward.
class RtpTimestampUnwrapperOri {
public:
    int64_t unwrap(uint32_t timestamp) {
        if (!started_) {
            started_ = true;
            unwrapped_ = timestamp;
        } else {
            unwrapped_ += static_cast<int32_t>(timestamp - last_);
        }
        last_ = timestamp;
        return unwrapped_;
    }

private:
    bool started_ = false;
    uint32_t last_ = 0;
    int64_t unwrapped_ = 0;
};

class RemoteVideoTrackSinkOri {
public:
    virtual ~RemoteVideoTrackSinkOri() = default;
    // One complete access unit in Annex B form (4-byte start codes). The
    // buffer was allocated with new[] and belongs to the track from now on.
    virtual void addFrame(uint8_t* data, int size, uint32_t rtpTimestamp) = 0;
};

class RemoteAudioTrackSinkOri {
public:
    virtual ~RemoteAudioTrackSinkOri() = default;
    // One payload in sequence order; |data| is valid during the call only.
    virtual void decodePayload(const uint8_t* data, int length, uint32_t rtpTimestamp) = 0;
    // One packet appended to the receiver's queue.
    virtual void countPacket() = 0;
};

}  // namespace yrtc
