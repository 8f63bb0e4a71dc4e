#include "media_shared/rtc/ori/RtpFrameReferenceFinderOri.h"

#include "rtc_base/logging.h"

namespace yrtc {

using webrtc::IsNewerSequenceNumber;

RtpFrameReferenceFinderOri::RtpFrameReferenceFinderOri(OnCompleteFrameCallbackOri* frame_callback)
    : frame_callback_(frame_callback) {}

RtpFrameReferenceFinderOri::~RtpFrameReferenceFinderOri() = default;

void RtpFrameReferenceFinderOri::onReceivedFrame(std::unique_ptr<RtpFrameOri> frame) {
    ManageFrame(std::move(frame));
}

void RtpFrameReferenceFinderOri::onReceivedPadding(uint16_t seq_num) {
    const uint16_t oldest_kept = static_cast<uint16_t>(seq_num - kMaxPaddingAge);
    stashed_padding_.erase(stashed_padding_.begin(), stashed_padding_.lower_bound(oldest_kept));
    stashed_padding_.insert(seq_num);
    UpdateLastWithPadding(seq_num);
    RetryStashedFrames();
}

// Moves the group's "last released with padding" over the padding numbers
// that directly follow it.
void RtpFrameReferenceFinderOri::UpdateLastWithPadding(uint16_t seq_num) {
    auto gop = last_seq_num_gop_.upper_bound(seq_num);
    if (gop == last_seq_num_gop_.begin())
        return;
    --gop;
    uint16_t next = static_cast<uint16_t>(gop->second.second + 1);
    auto it = stashed_padding_.lower_bound(next);
    while (it != stashed_padding_.end() && *it == next) {
        gop->second.second = next;
        ++next;
        it = stashed_padding_.erase(it);
    }
}

void RtpFrameReferenceFinderOri::ManageFrame(std::unique_ptr<RtpFrameOri> frame) {
    switch (ManageFrameInternal(*frame, false)) {
        case kStash:
            if (stashed_frames_.size() >= kMaxStashedFrames)
                stashed_frames_.pop_back();
            stashed_frames_.push_front(std::move(frame));
            break;
        case kHandOff:
            if (frame_callback_)
                frame_callback_->onCompleteFrame(std::move(frame));
            RetryStashedFrames();
            break;
        case kDrop:
            RTC_LOG(LS_WARNING) << "drop frame, start_seq=" << frame->first_seq_num << "end_seq=" << frame->last_seq_num;
            break;
    }
}

RtpFrameReferenceFinderOri::FrameDecision RtpFrameReferenceFinderOri::ManageFrameInternal(const RtpFrameOri& frame,
                                                                                         bool retry) {
    const uint16_t first = frame.first_seq_num;
    const uint16_t last = frame.last_seq_num;
    if (frame.frame_type == kOriFrameKey) {
        RTC_LOG(LS_INFO) << "receive key frame, first_seq=" << first << ",last_seq:" << last;
        last_seq_num_gop_.insert({last, {last, last}});
    }
    if (last_seq_num_gop_.empty())
        return kStash;

    // Forget groups far behind this frame, keeping at least one.
    const uint16_t oldest_kept = static_cast<uint16_t>(last - kMaxGopAge);
    while (last_seq_num_gop_.size() > 1 && IsNewerSequenceNumber(oldest_kept, last_seq_num_gop_.begin()->first))
        last_seq_num_gop_.erase(last_seq_num_gop_.begin());

    auto seq_num_it = last_seq_num_gop_.upper_bound(last);
    if (seq_num_it == last_seq_num_gop_.begin()) {
        if (!retry)
            RTC_LOG(LS_WARNING) << "Generic frame with packet range [" << first << "," << last
                                << "] has no gop, dropping frame";
        return kDrop;
    }
    --seq_num_it;

    const uint16_t last_picture_id_gop = seq_num_it->second.first;
    const uint16_t last_picture_id_with_padding_gop = seq_num_it->second.second;
    if (frame.frame_type != kOriFrameDelta || first == static_cast<uint16_t>(last_picture_id_with_padding_gop + 1)) {
        if (IsNewerSequenceNumber(last, last_picture_id_gop)) {
            seq_num_it->second.first = last;
            seq_num_it->second.second = last;
        }
        UpdateLastWithPadding(last);
        AdvanceGop(last);
        return kHandOff;
    }
    RTC_LOG(LS_VERBOSE) << "discontinue video seq, gop_seq=" << last_picture_id_with_padding_gop
                        << " frame_first_seq=" << first << " frame_last_seq=" << last;
    return kStash;
}

void RtpFrameReferenceFinderOri::AdvanceGop(uint16_t seq_num) {
    auto it = last_seq_num_gop_.upper_bound(seq_num);
    if (it == last_seq_num_gop_.begin())
        return;
    --it;
    if (static_cast<uint16_t>(seq_num - it->first) > kGopRekeyDistance) {
        const auto value = it->second;
        last_seq_num_gop_.erase(it);
        last_seq_num_gop_[seq_num] = value;
    }
}

void RtpFrameReferenceFinderOri::RetryStashedFrames() {
    bool complete_frame;
    do {
        complete_frame = false;
        for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
            switch (ManageFrameInternal(**it, true)) {
                case kStash:
                    ++it;
                    break;
                case kHandOff: {
                    complete_frame = true;
                    std::unique_ptr<RtpFrameOri> frame = std::move(*it);
                    it = stashed_frames_.erase(it);
                    if (frame_callback_)
                        frame_callback_->onCompleteFrame(std::move(frame));
                    break;
                }
                case kDrop:
                    it = stashed_frames_.erase(it);
                    break;
            }
        }
    } while (complete_frame);
}

}  // namespace yrtc
