// The rule both audio receivers apply to sequence numbers too far away for
// their reorder queue: a jump of more than kMaxSeqJump ahead of the newest
// packet restarts the queue at once; a packet that far behind the last one
// played is a stray and dropped, unless the next packet follows on from it
// (the stream went back), which restarts the queue too.
#pragma once

#include <cstdint>

namespace yrtc {

class SeqJumpRule {
public:
    static constexpr int kMaxSeqJump = 300;
    enum Verdict { kAccept = 0, kRestart = 1, kDropStray = 2 };

    // Signed wrap-aware distance from |from| to |to|.
    static int Distance(uint16_t to, uint16_t from) {
        const uint16_t forward = static_cast<uint16_t>(to - from);
        if (forward < 0x8000)
            return forward;
        if (forward == 0x8000)
            return to > from ? 0x8000 : -0x8000;
        return static_cast<int>(forward) - 0x10000;
    }

    // |newest|: highest sequence number taken; |played|: the last one handed
    // on. |*distance| gets the jump that decided a restart.
    Verdict Check(uint16_t seq, uint16_t newest, uint16_t played, int* distance) {
        const int ahead = Distance(seq, newest);
        const int behind = Distance(seq, played);
        if (ahead > kMaxSeqJump) {
            *distance = ahead;
            return kRestart;
        }
        if (behind < -kMaxSeqJump) {
            const bool follows = stray_set_ && seq == static_cast<uint16_t>(stray_seq_ + 1);
            stray_seq_ = seq;
            stray_set_ = true;
            if (!follows)
                return kDropStray;
            *distance = behind;
            return kRestart;
        }
        return kAccept;
    }
    void Reset() { stray_set_ = false; }

private:
    bool stray_set_ = false;
    uint16_t stray_seq_ = 0;
};

}  // namespace yrtc
