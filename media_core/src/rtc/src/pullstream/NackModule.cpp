/*
 * Puts one mutex around a NackList so that two threads can share it. OnReceivedPacket and
 * UpdateRtt feed the list, and Process draws a batch of due numbers from it for the sender.
 * Readers get copies, so no reference into the list leaves the lock.
 */
#include "pullstream/NackModule.h"

#include "rtc_base/time_utils.h"

namespace yrtc {

NackModule::NackModule(NackSender* nack_sender, const std::string& name)
    : nack_sender_(nack_sender), list_(name) {}

NackModule::~NackModule() = default;

int NackModule::OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker, bool retransmitted) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.OnReceivedPacket(seq_num, is_keyframe, marker, retransmitted);
}

void NackModule::UpdateRtt(int64_t rtt_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.UpdateRtt(rtt_ms);
}

void NackModule::Process() {
    std::vector<uint16_t> batch;
    {
        // The lock ends with this block because mutex_ is not recursive: a sender calling back
        // into the module would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        batch = list_.GetNackBatch(kSeqNumAndTime, rtc::TimeMillis());
    }
    if (NackList::Sendable(batch) && nack_sender_)
        nack_sender_->sendNack(batch);
}

std::vector<NackEntry> NackModule::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NackEntry> entries;
    for (const auto& kv : list_.entries())
        entries.push_back(kv.second);
    return entries;
}

int64_t NackModule::rtt_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.rtt_ms();
}

}  // namespace yrtc
