// The list of missing RTP sequence numbers shared by the receivers' NACK
// modules, and its request rules.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modules/include/module_common_types.h"

namespace yrtc {

// One missing packet.
struct NackEntryOri {
    NackEntryOri(uint16_t seq_num, uint16_t send_at_seq_num)
        : seq_num(seq_num), send_at_seq_num(send_at_seq_num) {}

    uint16_t seq_num;
    uint16_t send_at_seq_num;  // the newest number that makes it due at first
    int64_t sent_at_time = -1;  // ms of the last request; -1 before the first
    int retries = 0;            // requests so far
};

// Oldest first in wrap-aware order.
struct SeqNumOlder {
    bool operator()(uint16_t a, uint16_t b) const { return webrtc::IsNewerSequenceNumber(b, a); }
};

enum NackFilterOptions { kSeqNumOnly, kTimeOnly, kSeqNumAndTime };

// Tracks the newest sequence number and the numbers missing before it:
// numbers more than 300 behind the newest are forgotten (a jump adds only
// the last 300 it skipped; one of kNewNumberingJump or more empties the
// list), the first packet of
// a key frame clears what is missing before the last picture end (marker
// bit) preceding it, and an entry is requested at most 10 times (once when
// its gap appears, again each RTT). Takes no lock.
class NackList {
public:
    static constexpr int kMaxNackRetries = 10;
    static constexpr uint16_t kMaxPacketAge = 300;
    // A batch this size or larger is logged and not sent.
    static constexpr size_t kMaxNackBatch = 290;
    static constexpr int64_t kDefaultRttMs = 80;
    // A forward jump this large is a new numbering (see RtpSeqValidator):
    // the list starts over empty.
    static constexpr uint16_t kNewNumberingJump = 3000;

    explicit NackList(std::string name) : name_(std::move(name)) {}

    // A received media packet. |marker|: its RTP marker bit (it ends a
    // picture). |retransmitted|: it came unwrapped from an RTX packet; such a
    // packet only fills a listed gap, it never adds numbers to the list nor
    // moves the newest number (nothing newer than the newest was asked for).
    // Returns how often it had been requested when it fills a listed gap,
    // else 0.
    int OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker = false, bool retransmitted = false);

    // The numbers due now (oldest first), counting each as requested; entries
    // requested for the tenth time leave the list with a warning.
    std::vector<uint16_t> GetNackBatch(NackFilterOptions options, int64_t now_ms);

    // True when |batch| may go out; logs a batch that is too large.
    static bool Sendable(const std::vector<uint16_t>& batch);

    // The sender started its numbering over: as before the first packet.
    void Restart() {
        initialized_ = false;
        has_marker_ = false;
        nack_list_.clear();
    }

    void UpdateRtt(int64_t rtt_ms) { rtt_ms_ = rtt_ms; }
    int64_t rtt_ms() const { return rtt_ms_; }
    bool initialized() const { return initialized_; }
    uint16_t newest_seq_num() const { return newest_seq_num_; }
    const std::map<uint16_t, NackEntryOri, SeqNumOlder>& entries() const { return nack_list_; }
    const std::string& name() const { return name_; }

private:
    void AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end);
    // Removes every entry before |clear_before|, with the key-frame log
    // naming |key_seq_num|.
    void ClearUpTo(uint16_t clear_before, uint16_t key_seq_num);
    void NoteMarker(uint16_t seq_num);

    const std::string name_;
    bool initialized_ = false;
    uint16_t newest_seq_num_ = 0;
    // The newest received packet with the marker bit, at or before the newest.
    bool has_marker_ = false;
    uint16_t newest_marker_seq_num_ = 0;
    int64_t rtt_ms_ = kDefaultRttMs;
    std::map<uint16_t, NackEntryOri, SeqNumOlder> nack_list_;
};

}  // namespace yrtc
