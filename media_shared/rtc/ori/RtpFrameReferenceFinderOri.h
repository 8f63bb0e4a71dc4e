// Frame reference finder of the first-generation video receiver: releases
// assembled frames in an order the decoder can use. A key frame opens a group
// of pictures; a delta frame goes on only when its first packet directly
// follows the last packet released in its group. Others wait in a stash and
// are retried after every release. Runs on the receive thread without a lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "media_shared/rtc/ori/PacketBufferOri.h"

namespace yrtc {

// Receives the frames the finder releases (ownership passes).
class OnCompleteFrameCallbackOri {
public:
    virtual ~OnCompleteFrameCallbackOri() = default;
    virtual void onCompleteFrame(std::unique_ptr<RtpFrameOri> frame) = 0;
};

class RtpFrameReferenceFinderOri : public OnReceiveFrameCallbackOri {
public:
    // The stash keeps this many frames at most.
    static constexpr size_t kMaxStashedFrames = 51;
    // Groups whose key lies more than this far behind a frame are forgotten
    // (the newest group always stays).
    static constexpr uint16_t kMaxGopAge = 100;
    // A group this far past its key frame is re-keyed to its last frame.
    static constexpr uint16_t kGopRekeyDistance = 10000;
    // Padding numbers further than this behind the newest are forgotten.
    static constexpr uint16_t kMaxPaddingAge = 100;

    explicit RtpFrameReferenceFinderOri(OnCompleteFrameCallbackOri* frame_callback);
    ~RtpFrameReferenceFinderOri() override;

    void onReceivedFrame(std::unique_ptr<RtpFrameOri> frame) override;
    // A padding-only packet: a delta frame right after it (or after a run of
    // them) follows its group's last frame as if the padding were a frame.
    void onReceivedPadding(uint16_t seq_num) override;

    // Last sequence number of the key frame -> (last released, last released
    // with padding).
    using GopMap = std::map<uint16_t, std::pair<uint16_t, uint16_t>, SeqNumOlder>;
    const GopMap& gops() const { return last_seq_num_gop_; }
    size_t stashed_frames() const { return stashed_frames_.size(); }

private:
    enum FrameDecision { kStash = 0, kHandOff = 1, kDrop = 2 };

    void ManageFrame(std::unique_ptr<RtpFrameOri> frame);
    FrameDecision ManageFrameInternal(const RtpFrameOri& frame, bool retry);
    void AdvanceGop(uint16_t seq_num);
    void RetryStashedFrames();
    void UpdateLastWithPadding(uint16_t seq_num);

    GopMap last_seq_num_gop_;
    std::set<uint16_t, SeqNumOlder> stashed_padding_;
    std::deque<std::unique_ptr<RtpFrameOri>> stashed_frames_;  // newest first
    OnCompleteFrameCallbackOri* const frame_callback_;
};

}  // namespace yrtc
