/*
 * Feeds each arriving packet to the NACK list, sends the numbers that are due and notes when they
 * were asked for. RepairMayCome later reads the list and those times to tell whether a missing
 * packet is still worth waiting for. Nothing here locks, so calls must not overlap.
 */
#include "media_shared/rtc/ori/NackModuleOri.h"

#include <iterator>

#include "rtc_base/time_utils.h"

namespace yrtc {

NackModuleOri::NackModuleOri(NackSender* nack_sender, const std::string& name)
    : NackModuleOri(nack_sender, nullptr, name) {}

NackModuleOri::NackModuleOri(NackSender* nack_sender,
                             webrtc::KeyFrameRequestSender* keyframe_request_sender,
                             const std::string& name)
    : nack_sender_(nack_sender), keyframe_request_sender_(keyframe_request_sender), list_(name) {
    (void)keyframe_request_sender_;
}

NackModuleOri::~NackModuleOri() = default;

int NackModuleOri::OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker, bool retransmitted) {
    // Both values are read before the list takes the packet, since that call may change them.
    const bool was_initialized = list_.initialized();
    const uint16_t newest = list_.newest_seq_num();
    const int retries = list_.OnReceivedPacket(seq_num, is_keyframe, marker, retransmitted);
    // Requests go out only when a packet moved the newest number on.
    if (!was_initialized || !webrtc::IsNewerSequenceNumber(list_.newest_seq_num(), newest))
        return retries;
    const int64_t now = rtc::TimeMillis();
    const std::vector<uint16_t> batch = list_.GetNackBatch(kSeqNumAndTime, now);
    if (NackList::Sendable(batch) && nack_sender_) {
        nack_sender_->sendNack(batch);
        // Pruned only once the map has grown large, before the new batch is stamped; a smaller map
        // may keep older entries.
        if (requested_.size() > 4 * NackList::kMaxPacketAge) {
            for (auto it = requested_.begin(); it != requested_.end();)
                it = now - it->second > 1000 ? requested_.erase(it) : std::next(it);
        }
        // A repeated request overwrites the time, so the wait counts from the latest one.
        for (uint16_t s : batch)
            requested_[s] = now;
    }
    return 0;
}

bool NackModuleOri::RepairMayCome(uint16_t seq_num, int64_t now_ms) const {
    if (list_.entries().count(seq_num) > 0)
        return true;
    const auto it = requested_.find(seq_num);
    // With an RTT of 50, a number asked for at 1000 is awaited through 1150.
    return it != requested_.end() && now_ms - it->second <= list_.rtt_ms() + kRepairMarginMs;
}

void NackModuleOri::UpdateRtt(int64_t rtt_ms) { list_.UpdateRtt(rtt_ms); }

void NackModuleOri::UpdateRtt(int64_t rtt_ms, int64_t second_value) {
    list_.UpdateRtt(rtt_ms);
    second_rtt_value_ = second_value;
}

}  // namespace yrtc
