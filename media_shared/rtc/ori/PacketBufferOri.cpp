#include "media_shared/rtc/ori/PacketBufferOri.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "rtc_base/logging.h"

namespace yrtc {

using webrtc::IsNewerSequenceNumber;

namespace {
constexpr uint8_t kPpsNalu = 8;
}  // namespace

PacketBufferOri::PacketBufferOri(OnReceiveFrameCallbackOri* frame_callback)
    : sequence_buffer_(kSize), data_buffer_(kSize), frame_callback_(frame_callback) {}

PacketBufferOri::~PacketBufferOri() = default;

size_t PacketBufferOri::stored_packets() const {
    return static_cast<size_t>(
        std::count_if(sequence_buffer_.begin(), sequence_buffer_.end(), [](const ContinuityInfo& c) { return c.used; }));
}

void PacketBufferOri::FreeSlot(size_t index) {
    data_buffer_[index].payload.reset();
    data_buffer_[index].size_bytes = 0;
    sequence_buffer_[index].used = false;
    sequence_buffer_[index].continuous = false;
}

bool PacketBufferOri::InsertPacket(VideoPacketOri* packet) {
    const uint16_t seq_num = packet->seq_num;
    const size_t index = seq_num % kSize;

    if (!first_packet_received_) {
        first_seq_num_ = seq_num;
        first_packet_received_ = true;
    } else if (seq_num != first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num)) {
        RTC_LOG(LS_VERBOSE) << "receive packet whose seq is prior of continuous frame seq, packet_seq=" << seq_num
                            << ", first_seq=" << first_seq_num_
                            << ", is_cleared_to_first_seq_num_=" << (is_cleared_to_first_seq_num_ ? 1 : 0);
        if (is_cleared_to_first_seq_num_) {
            packet->payload.reset();
            return false;
        }
        first_seq_num_ = seq_num;
    }

    if (sequence_buffer_[index].used) {
        if (data_buffer_[index].seq_num == seq_num) {
            RTC_LOG(LS_WARNING) << "same seq:" << seq_num;
            packet->payload.reset();
            return true;
        }
        // The buffer would span more than its size: start over.
        Clear();
        packet->payload.reset();
        RTC_LOG(LS_WARNING) << "sequence buffer is full, reset";
        return false;
    }

    ContinuityInfo& info = sequence_buffer_[index];
    info.seq_num = seq_num;
    info.frame_begin = packet->is_first_packet;
    info.frame_end = packet->marker_bit;
    info.used = true;
    info.continuous = false;
    data_buffer_[index] = std::move(*packet);

    if (!newest_timestamp_set_ || static_cast<int32_t>(data_buffer_[index].timestamp - newest_timestamp_) > 0) {
        newest_timestamp_ = data_buffer_[index].timestamp;
        newest_timestamp_set_ = true;
    }

    UpdateMissingPackets(seq_num);
    std::vector<std::unique_ptr<RtpFrameOri>> found = FindFrames(seq_num);
    ReleaseOverdueKeys(&found);
    for (auto& frame : found) {
        if (frame_callback_)
            frame_callback_->onReceivedFrame(std::move(frame));
    }
    return true;
}

// A key picture that waited too long for the packet before it gives up on
// what is missing before it and goes on.
void PacketBufferOri::ReleaseOverdueKeys(std::vector<std::unique_ptr<RtpFrameOri>>* found) {
    for (size_t i = 0; i < held_keys_.size();) {
        const uint16_t start = held_keys_[i].first;
        const ContinuityInfo& info = sequence_buffer_[start % kSize];
        if (!info.used || info.seq_num != start) {
            held_keys_.erase(held_keys_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (static_cast<int32_t>(newest_timestamp_ - held_keys_[i].second) <= kMaxPictureHoldTicks) {
            ++i;
            continue;
        }
        held_keys_.erase(held_keys_.begin() + static_cast<std::ptrdiff_t>(i));
        missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(start));
        for (auto& frame : FindFrames(start))
            found->push_back(std::move(frame));
    }
}

void PacketBufferOri::InsertPadding(uint16_t seq_num) {
    if (first_packet_received_ && is_cleared_to_first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num))
        return;
    UpdateMissingPackets(seq_num);
    if (frame_callback_)
        frame_callback_->onReceivedPadding(seq_num);
    std::vector<std::unique_ptr<RtpFrameOri>> found = FindFrames(static_cast<uint16_t>(seq_num + 1));
    for (auto& frame : found) {
        if (frame_callback_)
            frame_callback_->onReceivedFrame(std::move(frame));
    }
}

void PacketBufferOri::UpdateMissingPackets(uint16_t seq_num) {
    if (!newest_inserted_seq_num_set_) {
        newest_inserted_seq_num_ = seq_num;
        newest_inserted_seq_num_set_ = true;
    }
    if (IsNewerSequenceNumber(seq_num, newest_inserted_seq_num_)) {
        const uint16_t old_seq_num = static_cast<uint16_t>(seq_num - kMaxMissingWindow);
        missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(old_seq_num));
        if (IsNewerSequenceNumber(old_seq_num, newest_inserted_seq_num_))
            newest_inserted_seq_num_ = old_seq_num;
        ++newest_inserted_seq_num_;
        while (IsNewerSequenceNumber(seq_num, newest_inserted_seq_num_)) {
            missing_packets_.insert(newest_inserted_seq_num_);
            RTC_LOG(LS_INFO) << "insert missing packet " << newest_inserted_seq_num_;
            ++newest_inserted_seq_num_;
        }
    } else {
        missing_packets_.erase(seq_num);
    }
}

bool PacketBufferOri::PotentialNewFrame(uint16_t seq_num) const {
    const size_t index = seq_num % kSize;
    const size_t prev_index = index > 0 ? index - 1 : kSize - 1;
    const ContinuityInfo& info = sequence_buffer_[index];
    if (!info.used || info.seq_num != seq_num)
        return false;
    if (info.frame_begin)
        return true;
    const ContinuityInfo& prev = sequence_buffer_[prev_index];
    return prev.used && prev.seq_num == static_cast<uint16_t>(seq_num - 1) && prev.continuous;
}

std::vector<std::unique_ptr<RtpFrameOri>> PacketBufferOri::FindFrames(uint16_t seq_num) {
    std::vector<std::unique_ptr<RtpFrameOri>> found;
    for (size_t i = 0; i < kSize && PotentialNewFrame(seq_num); ++i) {
        size_t index = seq_num % kSize;
        sequence_buffer_[index].continuous = true;

        if (sequence_buffer_[index].frame_end) {
            uint16_t start_seq_num = seq_num;
            size_t start_index = index;
            int frame_size = data_buffer_[index].size_bytes;
            // A key picture may open with a delimiter or an SEI in a packet
            // of its own: any parameter set in the frame makes it key.
            int frame_type = data_buffer_[index].frame_type;
            const uint32_t frame_timestamp = data_buffer_[index].timestamp;
            size_t tested_packets = 0;
            while (true) {
                ++tested_packets;
                if (tested_packets == kSize) {
                    RTC_LOG(LS_WARNING) << "Can't find corresponding start frame, seq_num : " << seq_num;
                    break;
                }
                const size_t prev_index = start_index > 0 ? start_index - 1 : kSize - 1;
                const ContinuityInfo& prev = sequence_buffer_[prev_index];
                if (!prev.used || prev.seq_num != static_cast<uint16_t>(start_seq_num - 1) ||
                    data_buffer_[prev_index].timestamp != frame_timestamp)
                    break;
                --start_seq_num;
                start_index = prev_index;
                frame_size += data_buffer_[prev_index].size_bytes;
                if (data_buffer_[prev_index].frame_type == kOriFrameKey)
                    frame_type = kOriFrameKey;
            }

            const bool starts_frame = sequence_buffer_[start_index].frame_begin;
            // A key frame that opens with a PPS lost the SPS before it: it
            // waits for it like a delta frame.
            const bool lost_sps = data_buffer_[start_index].nalu_type == kPpsNalu;
            const uint16_t prev_seq = static_cast<uint16_t>(start_seq_num - 1);
            const ContinuityInfo& prev = sequence_buffer_[prev_seq % kSize];
            const bool prev_here = prev.used && prev.seq_num == prev_seq;
            const bool prev_released = is_cleared_to_first_seq_num_ && first_seq_num_ == start_seq_num;
            frame_type = FrameTypeAfterItsStart(frame_type, data_buffer_[start_index].nalu_type, prev_here,
                                                prev_released);
            // A key picture after a gap that follows an unfinished picture
            // (its last packet here has no marker bit) waits for the gap:
            // it holds that picture's end. kMaxPictureHoldTicks at most.
            bool waits_for_prev = false;
            if (starts_frame && frame_type == kOriFrameKey && !lost_sps && !prev_here && !prev_released) {
                uint16_t before = prev_seq;
                for (int n = 0; n < 64 && missing_packets_.count(before) > 0; ++n)
                    --before;
                const ContinuityInfo& last = sequence_buffer_[before % kSize];
                waits_for_prev = before != prev_seq && last.used && last.seq_num == before && !last.frame_end;
            }
            if (waits_for_prev) {
                bool known = false;
                for (const auto& h : held_keys_)
                    known |= h.first == start_seq_num;
                if (!known)
                    held_keys_.emplace_back(start_seq_num, frame_timestamp);
            }
            if (!starts_frame || frame_type != kOriFrameKey || lost_sps || waits_for_prev) {
                // A packet before the frame may be missing: hold it back.
                auto it = missing_packets_.upper_bound(start_seq_num);
                if (it != missing_packets_.begin()) {
                    if (RTC_LOG_CHECK_LEVEL(LS_INFO)) {
                        std::ostringstream missing;
                        for (uint16_t m : missing_packets_)
                            missing << m << " ";
                        RTC_LOG(LS_INFO) << "missing_packets: " << " seq_num: " << seq_num
                                         << " , start_seq_num: " << start_seq_num << " mising: " << missing.str();
                    }
                    return found;
                }
            }
            missing_packets_.erase(missing_packets_.begin(), missing_packets_.upper_bound(seq_num));
            // (a key picture waiting from a later start is in this frame)
            held_keys_.erase(std::remove_if(held_keys_.begin(), held_keys_.end(),
                                            [&](const std::pair<uint16_t, uint32_t>& h) {
                                                return static_cast<uint16_t>(h.first - start_seq_num) <=
                                                       static_cast<uint16_t>(seq_num - start_seq_num);
                                            }),
                             held_keys_.end());
            found.push_back(std::make_unique<RtpFrameOri>(this, start_seq_num, seq_num, frame_type, frame_size,
                                                          frame_timestamp));
        }
        ++seq_num;
    }
    return found;
}

bool PacketBufferOri::GetBitStream(const RtpFrameOri& frame, uint8_t* destination) {
    size_t index = frame.first_seq_num % kSize;
    const size_t end = static_cast<uint16_t>(frame.last_seq_num + 1) % kSize;
    uint16_t seq_num = frame.first_seq_num;
    size_t copied = 0;
    const size_t limit = frame.frame_size > 0 ? static_cast<size_t>(frame.frame_size) : 0;
    do {
        if (!sequence_buffer_[index].used || sequence_buffer_[index].seq_num != seq_num)
            return false;
        const size_t length = static_cast<size_t>(std::max(data_buffer_[index].size_bytes, 0));
        if (copied + length > limit) {
            RTC_LOG(LS_WARNING) << "Frame range [" << frame.first_seq_num << "," << frame.last_seq_num
                                << "] has not enough buffer," << "frame_size=" << frame.frame_size;
            return false;
        }
        if (length > 0)
            std::memcpy(destination + copied, data_buffer_[index].payload.get(), length);
        copied += length;
        index = (index + 1) % kSize;
        ++seq_num;
    } while (index != end);
    return true;
}

void PacketBufferOri::ClearTo(uint16_t seq_num) {
    if (!first_packet_received_)
        return;
    if (is_cleared_to_first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num))
        return;
    const uint16_t next = static_cast<uint16_t>(seq_num + 1);
    const size_t diff = std::min<size_t>(static_cast<uint16_t>(next - first_seq_num_), kSize);
    for (size_t i = 0; i < diff; ++i) {
        const size_t index = first_seq_num_ % kSize;
        if (sequence_buffer_[index].used && IsNewerSequenceNumber(next, sequence_buffer_[index].seq_num))
            FreeSlot(index);
        ++first_seq_num_;
    }
    first_seq_num_ = next;
    is_cleared_to_first_seq_num_ = true;

    // Keep the newest missing number at or before |next|.
    auto it = missing_packets_.upper_bound(next);
    if (it != missing_packets_.begin()) {
        --it;
        missing_packets_.erase(missing_packets_.begin(), it);
    }
}

void PacketBufferOri::Clear() {
    for (size_t i = 0; i < kSize; ++i)
        FreeSlot(i);
    first_packet_received_ = false;
    is_cleared_to_first_seq_num_ = false;
    newest_inserted_seq_num_set_ = false;
    newest_timestamp_set_ = false;
    held_keys_.clear();
}

}  // namespace yrtc
