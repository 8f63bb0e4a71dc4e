// Sequence number validation of the video receivers (the rule of RFC 3550,
// Appendix A.1): a packet kMaxDropout or more ahead of the highest number
// taken, or more than kMaxMisorder behind it (well beyond the packet
// buffers' window of 2048), is a suspect. It is held aside, not stored, counted or listed for repair,
// and goes on only as a restart of the sender's numbering, when the very
// next packet follows it; any other next packet drops it. Everything else
// (in order, gaps, late, reordered and retransmitted packets within the
// buffers' window and more) passes untouched. Single-threaded, like the receivers
// that own it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/include/module_common_types.h"

namespace yrtc {

class RtpSeqValidator {
public:
    static constexpr uint16_t kMaxDropout = 3000;
    static constexpr uint16_t kMaxMisorder = 3000;

    enum Verdict {
        kAccept,   // go on with the packet
        kSuspect,  // held aside (a copy is kept); nothing more to do now
        kRestart,  // the held suspect and this packet open a new numbering:
                   // take the held one (TakeSuspect) first, then this one
    };

    // Decides on one packet of the media SSRC (RTX already unwrapped).
    // |flags| are the caller's, given back with the held copy.
    Verdict Check(const uint8_t* data, size_t length, const webrtc::RTPHeader& header, uint32_t flags = 0);
    // The same rule on the number alone, for a caller that keeps the
    // suspect itself.
    Verdict CheckNumber(uint16_t seq);

    // After kRestart: the held suspect (data, length, header, flags).
    struct Held {
        std::vector<uint8_t> data;
        webrtc::RTPHeader header;
        uint32_t flags = 0;
    };
    Held TakeSuspect();

    bool has_suspect() const { return suspect_; }
    uint16_t highest() const { return highest_; }
    // Suspects dropped so far (each was followed by something else).
    uint64_t dropped() const { return dropped_; }

private:
    bool started_ = false;
    uint16_t highest_ = 0;
    bool suspect_ = false;
    uint16_t suspect_seq_ = 0;
    Held held_;
    uint64_t dropped_ = 0;
};

}  // namespace yrtc
