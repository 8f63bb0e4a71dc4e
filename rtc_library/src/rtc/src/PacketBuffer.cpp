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

bool PacketBuffer::InWindow(uint16_t seq_num) const {
    return static_cast<uint16_t>(seq_num - first_seq_num_) < size_;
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

bool PacketBuffer::TakeSlot(uint16_t seq_num, uint32_t timestamp, bool* duplicate) {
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
        // The media time came from packets ahead of the stream's start (a
        // stray among them): it starts over from this one.
        newest_timestamp_set_ = false;
    }
    const SequenceEntry& entry = sequence_buffer_[seq_num % size_];
    if (entry.used) {
        if (entry.seq_num == seq_num) {
            if (!entry.frame_created && data_buffer_[seq_num % size_].timestamp != timestamp) {
                // Not a repeat (a repeat carries the same time): a stray took
                // the number first, the stream's packet replaces it.
                RTC_LOG(LS_INFO) << "seq:" << seq_num << " replaces a packet of another time";
                FreeSlot(seq_num % size_);
                return true;
            }
            RTC_LOG(LS_WARNING) << "same seq:" << seq_num;
            *duplicate = true;
            return false;
        }
        if (!InWindow(entry.seq_num)) {
            // A stray left behind (far ahead, or older than what was
            // cleared): it gives way.
            RTC_LOG(LS_INFO) << "stale seq:" << entry.seq_num << " gives its slot to seq:" << seq_num;
            FreeSlot(seq_num % size_);
            return true;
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
    if (!TakeSlot(seq_num, packet->timestamp, &duplicate)) {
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
    // A packet outside the window (a stray far ahead) does not move the media
    // time that bounds the holds.
    if (InWindow(seq_num) &&
        (!newest_timestamp_set_ || static_cast<int32_t>(packet->timestamp - newest_timestamp_) > 0)) {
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
    if (!TakeSlot(seq_num, timestamp, &duplicate))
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

int PacketBuffer::PictureType(uint16_t first, uint16_t last) const {
    int frame_type = kOriFrameDelta;
    for (uint16_t s = first;; ++s) {
        if (data_buffer_[s % size_].frame_type == kOriFrameKey)
            frame_type = kOriFrameKey;
        if (s == last)
            break;
    }
    return frame_type;
}

// Whether every packet of the picture after the one that ends at |last| is
// here (padding before it looked through).
bool PacketBuffer::NextPictureHere(uint16_t last) const {
    uint16_t s = static_cast<uint16_t>(last + 1);
    for (uint32_t steps = 0; steps < size_ && Here(s); ++steps, ++s) {
        const SequenceEntry& e = sequence_buffer_[s % size_];
        if (e.frame_end && !e.padding)
            return true;
    }
    return false;
}

// Whether the packet's first NAL unit can be a picture's first: not a PPS
// (the SPS before it is missing), nor a slice after the picture's first
// macroblocks (first_mb_in_slice, the slice header's first ue(v), is 0 when
// its first bit is 1).
bool PacketBuffer::OpensPicture(uint16_t seq_num) const {
    const BufferedPacket& packet = data_buffer_[seq_num % size_];
    const uint8_t type = packet.nalu_type;
    if (type == 8)
        return false;
    constexpr int kHeader = 4;  // behind the start code
    if ((type != 1 && type != 5) || !packet.data || packet.size <= kHeader + 1 ||
        (packet.data[kHeader] & 0x1F) != type)
        return true;
    return (packet.data[kHeader + 1] & 0x80) != 0;
}

PacketBuffer::Blocker PacketBuffer::BlockerOf(uint16_t first, uint16_t last, uint16_t* from, uint16_t* to) const {
    const uint16_t prev = static_cast<uint16_t>(first - 1);
    if (!Here(prev)) {
        if (first != first_seq_num_) {
            // The missing run just before it (a bounded look back).
            uint16_t before = prev;
            for (int n = 0; n < 64 && InWindow(static_cast<uint16_t>(before - 1)) &&
                            !Here(static_cast<uint16_t>(before - 1));
                 ++n)
                --before;
            *from = before;
            *to = first;
            return kPrevMissing;
        }
        if (is_cleared_to_first_seq_num_)
            return kGoesOn;  // the packet before it was released
        const uint8_t type = data_buffer_[first % size_].nalu_type;
        const bool slice = type == 1 || type == 5;
        if (slice && !NextPictureHere(last))
            return kStartWait;
        return kGoesOn;
    }
    const bool key = PictureType(first, last) == kOriFrameKey;
    // A key picture lets the finder clear everything before it: it never
    // overtakes a held picture.
    if (key)
        for (const HeldPicture& h : held_)
            if (AheadOf(first, h.first))
                return kPrevHeld;
    // Padding is a boundary: what counts is the picture before it.
    uint16_t end = prev;
    for (int n = 0; n < 64 && Here(end) && sequence_buffer_[end % size_].padding; ++n)
        --end;
    if (sequence_buffer_[prev % size_].padding && !Here(end)) {
        if (!key || (is_cleared_to_first_seq_num_ && !InWindow(end)))
            return kGoesOn;
        *from = end;
        *to = static_cast<uint16_t>(end + 1);
        return kPrevUnfinished;  // the previous picture's end may still come
    }
    if (sequence_buffer_[end % size_].frame_created || sequence_buffer_[end % size_].padding)
        return kGoesOn;
    for (const HeldPicture& h : held_)
        if (h.last == end)
            return kPrevHeld;
    if (!key)
        return kGoesOn;
    // The picture before a key picture: every packet back to its start?
    uint16_t s = end;
    for (uint32_t steps = 0; steps < size_; ++steps) {
        const uint16_t before = static_cast<uint16_t>(s - 1);
        if (!Here(before))
            break;
        if (sequence_buffer_[before % size_].frame_end)
            return kGoesOn;  // whole (or without a start: it never goes on)
        s = before;
    }
    const uint16_t missing = static_cast<uint16_t>(s - 1);
    if (is_cleared_to_first_seq_num_ && !InWindow(missing))
        return kGoesOn;  // released or given up already
    uint16_t before = missing;
    for (int n = 0; n < 64 && !Here(static_cast<uint16_t>(before - 1)) && InWindow(static_cast<uint16_t>(before - 1));
         ++n)
        --before;
    *from = before;
    *to = s;
    return kPrevUnfinished;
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
    const bool prev_released = is_cleared_to_first_seq_num_ && first_seq_num_ == first;
    if (!Here(static_cast<uint16_t>(first - 1)) && !prev_released && !OpensPicture(first))
        return;  // it opens with a later unit of a picture whose first ones are missing
    uint16_t from = 0, to = 0;
    if (BlockerOf(first, last, &from, &to) == kGoesOn) {
        const bool prev_here = Here(static_cast<uint16_t>(first - 1));
        // (an IDR slice with nothing known before it may have lost its
        // parameter sets: the finder holds it as a delta frame)
        const int frame_type = FrameTypeAfterItsStart(PictureType(first, last), data_buffer_[first % size_].nalu_type,
                                                      prev_here, is_cleared_to_first_seq_num_ && first_seq_num_ == first);
        Emit(first, last, frame_type, found);
        return;
    }
    // Wait for what comes before it.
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

// Held pictures, oldest first: those whose packets were released or
// replaced are forgotten; one that may go on now, or whose wait is over
// (no repair can come any more, or kMaxHoldTicks of media time), goes on,
// and with it the pictures queued behind it.
void PacketBuffer::ReleaseOverdue(Frames* found) {
    bool again = true;
    while (again && !held_.empty()) {
        again = false;
        std::sort(held_.begin(), held_.end(), [this](const HeldPicture& a, const HeldPicture& b) {
            return static_cast<uint16_t>(a.first - first_seq_num_) < static_cast<uint16_t>(b.first - first_seq_num_);
        });
        for (size_t i = 0; i < held_.size(); ++i) {
            const HeldPicture h = held_[i];
            // A late packet before it that does not end a picture belongs to
            // it: the picture is no longer the one held.
            const uint16_t before = static_cast<uint16_t>(h.first - 1);
            bool whole = !Here(before) || sequence_buffer_[before % size_].frame_end;
            for (uint16_t s = h.first; whole; ++s) {
                if (!Here(s) || sequence_buffer_[s % size_].frame_created) {
                    whole = false;
                    break;
                }
                if (s == h.last)
                    break;
            }
            if (!whole) {
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                again = true;
                break;
            }
            uint16_t from = 0, to = 0;
            const Blocker blocker = BlockerOf(h.first, h.last, &from, &to);
            bool go = blocker == kGoesOn || static_cast<int32_t>(newest_timestamp_ - h.timestamp) > kMaxHoldTicks;
            if (!go && (blocker == kPrevMissing || blocker == kPrevUnfinished) && repair_check_)
                go = !repair_check_(from, to);
            if (!go)
                continue;
            const bool prev_here = Here(static_cast<uint16_t>(h.first - 1));
            const int frame_type =
                FrameTypeAfterItsStart(PictureType(h.first, h.last), data_buffer_[h.first % size_].nalu_type, prev_here,
                                       blocker == kGoesOn && is_cleared_to_first_seq_num_ && first_seq_num_ == h.first);
            Emit(h.first, h.last, frame_type, found);  // erases it from held_
            FindFrames(static_cast<uint16_t>(h.last + 1), found);
            again = true;
            break;
        }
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
