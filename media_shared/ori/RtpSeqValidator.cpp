/*
 * Sorts packets by their distance from the highest number taken, modulo 65536. Check lets
 * CheckNumber decide and keeps a copy of a suspect; the next call either confirms it as a restart
 * or drops it. After kRestart the caller collects the copy with TakeSuspect before the next Check.
 */
#include "media_shared/ori/RtpSeqValidator.h"

#include <utility>

#include "media_shared/ori/NackList.h"

namespace yrtc {

constexpr uint16_t RtpSeqValidator::kMaxDropout;
constexpr uint16_t RtpSeqValidator::kMaxMisorder;
static_assert(RtpSeqValidator::kMaxDropout == NackList::kNewNumberingJump,
              "the NACK list starts over exactly where a restart is confirmed");

RtpSeqValidator::Verdict RtpSeqValidator::CheckNumber(uint16_t seq) {
    if (!started_) {
        started_ = true;
        highest_ = seq;
        return kAccept;
    }
    if (suspect_) {
        suspect_ = false;
        // The cast makes the wrap work: suspect 65535 is confirmed by 0.
        if (seq == static_cast<uint16_t>(suspect_seq_ + 1)) {
            // Two in a row: the sender starts over from the suspect.
            highest_ = seq;
            return kRestart;
        }
        // The current packet is now judged against the unchanged highest_, and may become the next
        // suspect itself.
        held_.data.clear();
        ++dropped_;
    }
    // With highest_ 65530 and seq 5, ahead is 11. Exactly 3000 ahead is a suspect, exactly 3000
    // behind is still accepted.
    const uint16_t ahead = static_cast<uint16_t>(seq - highest_);
    if (ahead < kMaxDropout) {
        if (ahead != 0)
            highest_ = seq;
        return kAccept;
    }
    if (static_cast<uint16_t>(highest_ - seq) <= kMaxMisorder)
        return kAccept;  // late, reordered or repaired
    suspect_ = true;
    suspect_seq_ = seq;
    return kSuspect;
}

RtpSeqValidator::Verdict RtpSeqValidator::Check(const uint8_t* data, size_t length,
                                                const webrtc::RTPHeader& header, uint32_t flags) {
    const Verdict verdict = CheckNumber(header.sequenceNumber);
    if (verdict == kSuspect) {
        held_.data.assign(data, data + length);
        held_.header = header;
        held_.flags = flags;
    }
    return verdict;
}

RtpSeqValidator::Held RtpSeqValidator::TakeSuspect() {
    Held out = std::move(held_);
    held_ = Held();
    return out;
}

}  // namespace yrtc
