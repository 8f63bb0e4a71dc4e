// Receive-side NACK module of the receive pipeline: packets arrive on the
// receive path, requests leave only from Process() on the processing thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media_shared/rtc/common/NackSender.h"
#include "media_shared/ori/NackList.h"

namespace yrtc {

using NackEntry = NackEntryOri;

class NackModule {
public:
    NackModule(NackSender* nack_sender, const std::string& name);
    ~NackModule();
    NackModule(const NackModule&) = delete;
    NackModule& operator=(const NackModule&) = delete;

    // Every received media packet (RTX unwrapped), in arrival order. Never
    // sends. |marker| and |retransmitted| as for NackList. Returns how often
    // the packet had been requested when it fills a listed gap, else 0.
    int OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker = false, bool retransmitted = false);

    void UpdateRtt(int64_t rtt_ms);

    // One request pass: at most one sendNack call, made after the module's
    // lock is released.
    void Process();

    // For inspection: the listed numbers, oldest first, and their requests.
    std::vector<NackEntry> Entries() const;
    int64_t rtt_ms() const;

private:
    NackSender* const nack_sender_;
    mutable std::mutex mutex_;
    NackList list_;
};

}  // namespace yrtc
