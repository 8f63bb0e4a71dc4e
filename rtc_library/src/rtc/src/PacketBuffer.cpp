#include "PacketBuffer.h"

#include <string.h>

#include <algorithm>

#include "rtc_base/logging.h"

namespace yrtc {
namespace standalone {
namespace {

// a is ahead of b (modulo 2^16; a difference of 0x8000 counts for the
// larger plain number).
bool AheadOf(uint16_t a, uint16_t b) {
    const uint16_t d = static_cast<uint16_t>(a - b);
    if (d == 0x8000)
        return a > b;
    return d != 0 && d < 0x8000;
}

}  // namespace

PacketBuffer::PacketBuffer(OnReceiveFrameCallbackOri* frame_callback)
    : data_buffer_(kSize), sequence_buffer_(kSize), frame_callback_(frame_callback) {}

PacketBuffer::~PacketBuffer() { Clear(); }

size_t PacketBuffer::stored_packets() const {
    size_t n = 0;
    for (const SequenceEntry& e : sequence_buffer_)
        n += e.used ? 1 : 0;
    return n;
}

bool PacketBuffer::Here(uint16_t seq_num) const {
    const SequenceEntry& e = sequence_buffer_[seq_num % size_];
    return e.used && e.seq_num == seq_num;
}

void PacketBuffer::FreeSlot(size_t index) {
    data_buffer_[index].data.reset();
    data_buffer_[index].nal_starts.clear();
    data_buffer_[index].size = 0;
    sequence_buffer_[index].used = false;
}

bool PacketBuffer::TakeSlot(uint16_t seq_num, bool* duplicate) {
    *duplicate = false;
    if (!first_packet_received_) {
        first_seq_num_ = seq_num;
        first_packet_received_ = true;
    } else if (AheadOf(first_seq_num_, seq_num)) {
        RTC_LOG(LS_INFO) << "seq has wraparound:" << seq_num
                         << ",is_cleared_to_first_seq_num_:" << is_cleared_to_first_seq_num_;
        if (is_cleared_to_first_seq_num_)
            return false;
        first_seq_num_ = seq_num;
    }
    const SequenceEntry& entry = sequence_buffer_[seq_num % size_];
    if (entry.used) {
        if (entry.seq_num == seq_num) {
            RTC_LOG(LS_WARNING) << "same seq:" << seq_num;
            *duplicate = true;
            return false;
        }
        Clear();
        RTC_LOG(LS_WARNING) << "sequence buffer is full, reset";
        return false;
    }
    return true;
}

bool PacketBuffer::InsertPacket(BufferedPacket* packet) {
    const uint16_t seq_num = packet->seq_num;
    bool duplicate = false;
    if (!TakeSlot(seq_num, &duplicate)) {
        packet->data.reset();
        return duplicate;
    }
    const size_t index = seq_num % size_;
    SequenceEntry& entry = sequence_buffer_[index];
    entry.seq_num = seq_num;
    entry.frame_begin = packet->frame_begin;
    entry.frame_end = packet->frame_end;
    entry.frame_created = false;
    entry.padding = false;
    entry.used = true;
    if (!newest_timestamp_set_ || static_cast<int32_t>(packet->timestamp - newest_timestamp_) > 0) {
        newest_timestamp_ = packet->timestamp;
        newest_timestamp_set_ = true;
    }
    data_buffer_[index] = std::move(*packet);
    packet->data.reset();

    Frames found;
    FindFrames(seq_num, &found);
    ReleaseOverdue(&found);
    Deliver(&found);
    return true;
}

bool PacketBuffer::InsertPadding(uint16_t seq_num, uint32_t timestamp) {
    bool duplicate = false;
    if (!TakeSlot(seq_num, &duplicate))
        return duplicate;
    const size_t index = seq_num % size_;
    SequenceEntry& entry = sequence_buffer_[index];
    entry.seq_num = seq_num;
    entry.frame_begin = false;
    entry.frame_end = true;
    entry.frame_created = false;
    entry.padding = true;
    entry.used = true;
    BufferedPacket& slot = data_buffer_[index];
    slot = BufferedPacket();
    slot.seq_num = seq_num;
    slot.timestamp = timestamp;
    slot.frame_end = true;
    // The finder learns of the number before any picture after it arrives.
    if (frame_callback_)
        frame_callback_->onReceivedPadding(seq_num);
    Frames found;
    FindFrames(static_cast<uint16_t>(seq_num + 1), &found);
    ReleaseOverdue(&found);
    Deliver(&found);
    return true;
}

void PacketBuffer::Deliver(Frames* found) {
    for (std::unique_ptr<RtpFrameOri>& frame : *found)
        if (frame_callback_)
            frame_callback_->onReceivedFrame(std::move(frame));
}

// Walks forward from |seq_num| over the packets here, picture by picture,
// and tries each picture whose end has come.
void PacketBuffer::FindFrames(uint16_t seq_num, Frames* found) {
    uint32_t steps = 0;
    while (steps < size_ && Here(seq_num)) {
        const SequenceEntry& head = sequence_buffer_[seq_num % size_];
        if (head.frame_created)
            break;
        if (head.padding) {
            ++seq_num;
            ++steps;
            continue;
        }
        uint16_t last = seq_num;
        while (steps < size_ && Here(last) && !sequence_buffer_[last % size_].frame_end &&
               !sequence_buffer_[last % size_].frame_created) {
            ++last;
            ++steps;
        }
        if (steps >= size_ || !Here(last))
            break;
        const SequenceEntry& end = sequence_buffer_[last % size_];
        if (end.frame_created)
            break;
        ++steps;
        if (!end.padding)
            TryPicture(last, found);
        seq_num = static_cast<uint16_t>(last + 1);
    }
}

// The picture that ends at |last|: back to the packet after the previous
// picture's end.
void PacketBuffer::TryPicture(uint16_t last, Frames* found) {
    uint16_t first = last;
    uint32_t steps = 0;
    for (;;) {
        const uint16_t prev = static_cast<uint16_t>(first - 1);
        if (!Here(prev) || sequence_buffer_[prev % size_].frame_end)
            break;
        if (++steps >= size_) {
            RTC_LOG(LS_WARNING) << "Can't find corresponding start frame, seq_num : " << last;
            break;
        }
        first = prev;
    }
    if (!sequence_buffer_[first % size_].frame_begin)
        return;  // its first packets are still missing
    const uint16_t prev = static_cast<uint16_t>(first - 1);
    const bool prev_here = Here(prev);
    int frame_type = kOriFrameDelta;
    for (uint16_t s = first;; ++s) {
        if (data_buffer_[s % size_].frame_type == kOriFrameKey)
            frame_type = kOriFrameKey;
        if (s == last)
            break;
    }
    if (prev_here || first == first_seq_num_) {
        // (an IDR slice with nothing known before it may have lost its
        // parameter sets: the finder holds it as a delta frame)
        frame_type = FrameTypeAfterItsStart(frame_type, data_buffer_[first % size_].nalu_type, prev_here,
                                            is_cleared_to_first_seq_num_ && first_seq_num_ == first);
        Emit(first, last, frame_type, found);
        return;
    }
    // The packet before it may be the end of the previous picture, or a
    // part of this one: wait for it.
    for (const HeldPicture& h : held_)
        if (h.first == first && h.last == last)
            return;
    if (held_.size() >= kMaxHeldPictures)
        held_.erase(held_.begin());
    held_.push_back({first, last, data_buffer_[last % size_].timestamp});
}

void PacketBuffer::Emit(uint16_t first, uint16_t last, int frame_type, Frames* found) {
    int frame_size = 0;
    for (uint16_t s = first;; ++s) {
        sequence_buffer_[s % size_].frame_created = true;
        frame_size += data_buffer_[s % size_].size;
        if (s == last)
            break;
    }
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [&](const HeldPicture& h) { return h.first == first && h.last == last; }),
                held_.end());
    found->push_back(std::make_unique<RtpFrameOri>(nullptr, first, last, frame_type, frame_size,
                                                   data_buffer_[last % size_].timestamp));
}

// Pictures that waited too long for the packet before them go on as they
// are; those whose packets were released or replaced are forgotten.
void PacketBuffer::ReleaseOverdue(Frames* found) {
    for (size_t i = 0; i < held_.size();) {
        const HeldPicture h = held_[i];
        bool whole = true;
        for (uint16_t s = h.first;; ++s) {
            if (!Here(s) || sequence_buffer_[s % size_].frame_created) {
                whole = false;
                break;
            }
            if (s == h.last)
                break;
        }
        if (!whole || Here(static_cast<uint16_t>(h.first - 1))) {
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (static_cast<int32_t>(newest_timestamp_ - h.timestamp) <= kMaxHoldTicks) {
            ++i;
            continue;
        }
        int frame_type = kOriFrameDelta;
        for (uint16_t s = h.first;; ++s) {
            if (data_buffer_[s % size_].frame_type == kOriFrameKey)
                frame_type = kOriFrameKey;
            if (s == h.last)
                break;
        }
        frame_type = FrameTypeAfterItsStart(frame_type, data_buffer_[h.first % size_].nalu_type, false, false);
        Emit(h.first, h.last, frame_type, found);  // erases it from held_
    }
}

bool PacketBuffer::GetBitStream(const RtpFrameOri& frame, uint8_t* destination, std::vector<int>* nal_starts,
                                std::vector<int>* unit_starts) {
    int written = 0;
    for (uint16_t s = frame.first_seq_num;; ++s) {
        const size_t index = s % size_;
        const SequenceEntry& entry = sequence_buffer_[index];
        if (!entry.used || entry.seq_num != s)
            return false;
        const BufferedPacket& packet = data_buffer_[index];
        if (packet.size < 0 || packet.size > frame.frame_size - written) {
            RTC_LOG(LS_WARNING) << "Frame range [" << frame.first_seq_num << "," << frame.last_seq_num
                                << "] has not enough buffer," << "frame_size=" << frame.frame_size;
            return false;
        }
        if (nal_starts)
            for (int offset : packet.nal_starts)
                nal_starts->push_back(written + offset);
        if (unit_starts && packet.frame_begin)
            unit_starts->push_back(written);
        if (packet.size > 0)
            memcpy(destination + written, packet.data.get(), static_cast<size_t>(packet.size));
        written += packet.size;
        if (s == frame.last_seq_num)
            return true;
    }
}

void PacketBuffer::ClearTo(uint16_t seq_num) {
    if (!first_packet_received_)
        return;
    if (is_cleared_to_first_seq_num_ && AheadOf(first_seq_num_, seq_num))
        return;
    const uint16_t end = static_cast<uint16_t>(seq_num + 1);
    uint32_t steps = static_cast<uint16_t>(end - first_seq_num_);
    if (steps > size_)
        steps = size_;
    for (uint32_t i = 0; i < steps; ++i) {
        const size_t index = first_seq_num_ % size_;
        SequenceEntry& entry = sequence_buffer_[index];
        if (entry.used && AheadOf(end, entry.seq_num))
            FreeSlot(index);
        ++first_seq_num_;
    }
    first_seq_num_ = end;
    is_cleared_to_first_seq_num_ = true;
}

void PacketBuffer::Clear() {
    for (size_t i = 0; i < size_; ++i)
        FreeSlot(i);
    first_packet_received_ = false;
    is_cleared_to_first_seq_num_ = false;
    newest_timestamp_set_ = false;
    held_.clear();
}

}  // namespace standalone
}  // namespace yrtc
