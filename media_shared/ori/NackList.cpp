#include "media_shared/ori/NackList.h"

#include <sstream>

#include "rtc_base/logging.h"

namespace yrtc {

constexpr int NackList::kMaxNackRetries;
constexpr uint16_t NackList::kMaxPacketAge;
constexpr size_t NackList::kMaxNackBatch;
constexpr int64_t NackList::kDefaultRttMs;
constexpr uint16_t NackList::kNewNumberingJump;

int NackList::OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker, bool retransmitted) {
    if (!initialized_) {
        // Nothing is missing before the first packet, key frame or not.
        newest_seq_num_ = seq_num;
        initialized_ = true;
        if (marker)
            NoteMarker(seq_num);
        return 0;
    }
    if (seq_num == newest_seq_num_)
        return 0;

    if (webrtc::IsNewerSequenceNumber(newest_seq_num_, seq_num)) {
        // Late, reordered or retransmitted: it fills its gap if listed.
        if (marker)
            NoteMarker(seq_num);
        auto it = nack_list_.find(seq_num);
        if (it == nack_list_.end())
            return 0;
        const int retries = it->second.retries;
        nack_list_.erase(it);
        return retries;
    }

    // Only numbers older than the newest are ever requested, so an RTX
    // packet newer than it answers no request: forged or repeated, it must
    // not fill the list with a jump.
    if (retransmitted)
        return 0;

    if (static_cast<uint16_t>(seq_num - newest_seq_num_) >= kNewNumberingJump) {
        // Only a sender that started its numbering over gets this far (the
        // receivers hold such a jump back until the next packet follows
        // it): nothing before it is missing.
        nack_list_.clear();
        has_marker_ = false;
    } else {
        AddPacketsToNack(newest_seq_num_ + 1, seq_num);
    }
    newest_seq_num_ = seq_num;
    if (marker)
        NoteMarker(seq_num);
    // What is missing between the end of the last picture and the key start
    // may belong to the key picture itself (an access unit delimiter or a
    // parameter set in a packet of its own): it stays requested. Without a
    // known picture end nothing is cleared.
    if (is_keyframe && has_marker_)
        ClearUpTo(newest_marker_seq_num_, seq_num);
    return 0;
}

void NackList::NoteMarker(uint16_t seq_num) {
    if (!has_marker_ || webrtc::IsNewerSequenceNumber(seq_num, newest_marker_seq_num_)) {
        has_marker_ = true;
        newest_marker_seq_num_ = seq_num;
    }
}

void NackList::AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end) {
    // Forget what is too old to be worth asking for.
    const uint16_t oldest_kept = static_cast<uint16_t>(seq_num_end - kMaxPacketAge);
    nack_list_.erase(nack_list_.begin(), nack_list_.lower_bound(oldest_kept));

    // Only what the age window holds is added: after a jump of more than
    // kMaxPacketAge the older numbers would be forgotten at the next gap.
    if (static_cast<uint16_t>(seq_num_end - seq_num_start) > kMaxPacketAge)
        seq_num_start = oldest_kept;
    // Every added number is newer than all entries kept: they go at the end.
    for (uint16_t seq_num = seq_num_start; seq_num != seq_num_end; ++seq_num)
        nack_list_.emplace_hint(nack_list_.end(), seq_num, NackEntryOri(seq_num, seq_num));
}

void NackList::ClearUpTo(uint16_t clear_before, uint16_t seq_num) {
    auto end = nack_list_.lower_bound(clear_before);
    if (end == nack_list_.begin())
        return;
    std::ostringstream removed;
    for (auto it = nack_list_.begin(); it != end; ++it)
        removed << it->first << ",";
    nack_list_.erase(nack_list_.begin(), end);
    RTC_LOG(LS_INFO) << "receive keyframe seq=" << seq_num << ",remove seq behind of keyframe:" << removed.str();
}

std::vector<uint16_t> NackList::GetNackBatch(NackFilterOptions options, int64_t now_ms) {
    const bool consider_seq_num = options != kTimeOnly;
    const bool consider_timestamp = options != kSeqNumOnly;
    std::vector<uint16_t> nack_batch;
    auto it = nack_list_.begin();
    while (it != nack_list_.end()) {
        NackEntryOri& entry = it->second;
        if (consider_seq_num && entry.sent_at_time == -1 &&
            !webrtc::IsNewerSequenceNumber(entry.send_at_seq_num, newest_seq_num_)) {
            nack_batch.emplace_back(entry.seq_num);
            ++entry.retries;
            entry.sent_at_time = now_ms;
            ++it;
            continue;
        }
        if (consider_timestamp && entry.sent_at_time + rtt_ms_ <= now_ms) {
            nack_batch.emplace_back(entry.seq_num);
            ++entry.retries;
            entry.sent_at_time = now_ms;
            if (entry.retries >= kMaxNackRetries) {
                RTC_LOG(LS_WARNING) << name_ << " Sequence number " << entry.seq_num
                                    << " removed from nack list due to max retries.";
                it = nack_list_.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        ++it;
    }
    return nack_batch;
}

bool NackList::Sendable(const std::vector<uint16_t>& batch) {
    if (batch.empty())
        return false;
    if (batch.size() >= kMaxNackBatch) {
        RTC_LOG(LS_INFO) << "nack_batch.empty = " << 0 << " nack_batch.size() = " << batch.size();
        return false;
    }
    return true;
}

}  // namespace yrtc
