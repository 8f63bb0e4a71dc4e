// Receive-side NACK module of the first-generation receivers: asks for lost
// packets from packet arrival, without a timer or a lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "media_shared/rtc/common/NackSender.h"
#include "modules/include/module_common_types.h"
#include "media_shared/ori/NackList.h"

namespace yrtc {

class NackModuleOri {
public:
    NackModuleOri(NackSender* nack_sender, const std::string& name);
    // The standalone RTC library's form. The module never asks for key
    // frames, so the requester (which may be null) is kept but not called.
    NackModuleOri(NackSender* nack_sender, webrtc::KeyFrameRequestSender* keyframe_request_sender,
                  const std::string& name);
    ~NackModuleOri();
    NackModuleOri(const NackModuleOri&) = delete;
    NackModuleOri& operator=(const NackModuleOri&) = delete;

    // Every received media packet, in arrival order, on the receive thread.
    // A packet newer than all before it adds the gap it reveals and sends, in
    // one sendNack call, every listed number that is due. Returns how often
    // the packet had been requested when it fills a listed gap, else 0.
    // |marker| and |retransmitted| as for NackList.
    int OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool marker = false, bool retransmitted = false);

    // The sender started its numbering over (NackList::Restart); what was
    // asked for under the old numbering is no longer awaited.
    void Restart() {
        list_.Restart();
        requested_.clear();
    }

    void UpdateRtt(int64_t rtt_ms);
    // The standalone library passes a second value with the RTT; it is kept.
    void UpdateRtt(int64_t rtt_ms, int64_t second_value);

    int64_t rtt_ms() const { return list_.rtt_ms(); }
    // An answer to a request comes within the RTT; this much later, for the
    // jitter and the sender's turnaround, it is no longer awaited.
    static constexpr int64_t kRepairMarginMs = 100;
    // True while |seq_num| is listed (it is asked for again) or was asked
    // for less than the RTT and kRepairMarginMs before |now_ms|.
    bool RepairMayCome(uint16_t seq_num, int64_t now_ms) const;
    const NackList& list() const { return list_; }

private:
    NackSender* const nack_sender_;
    webrtc::KeyFrameRequestSender* const keyframe_request_sender_;
    NackList list_;
    int64_t second_rtt_value_ = 0;
    // When each number was last asked for (kept a second at most).
    std::unordered_map<uint16_t, int64_t> requested_;
};

}  // namespace yrtc
