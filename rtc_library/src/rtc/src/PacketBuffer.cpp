#include "PacketBuffer.h"

#include <string.h>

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

void PacketBuffer::FreeSlot(size_t index) {
    data_buffer_[index].data.reset();
    data_buffer_[index].nal_starts.clear();
    data_buffer_[index].size = 0;
    sequence_buffer_[index].used = false;
}

bool PacketBuffer::InsertPacket(BufferedPacket* packet) {
    const uint16_t seq_num = packet->seq_num;
    const size_t index = seq_num % size_;
    if (!first_packet_received_) {
        first_seq_num_ = seq_num;
        first_packet_received_ = true;
    } else if (AheadOf(first_seq_num_, seq_num)) {
        RTC_LOG(LS_INFO) << "seq has wraparound:" << seq_num
                         << ",is_cleared_to_first_seq_num_:" << is_cleared_to_first_seq_num_;
        if (is_cleared_to_first_seq_num_) {
            packet->data.reset();
            return false;
        }
        first_seq_num_ = seq_num;
    }

    SequenceEntry& entry = sequence_buffer_[index];
    if (entry.used) {
        packet->data.reset();
        if (entry.seq_num == seq_num) {
            RTC_LOG(LS_WARNING) << "same seq:" << seq_num;
            return true;
        }
        Clear();
        RTC_LOG(LS_WARNING) << "sequence buffer is full, reset";
        return false;
    }

    entry.seq_num = seq_num;
    entry.frame_begin = packet->frame_begin;
    entry.frame_end = packet->frame_end;
    entry.continuous = false;
    entry.frame_created = false;
    entry.used = true;
    data_buffer_[index] = std::move(*packet);
    packet->data.reset();

    for (std::unique_ptr<RtpFrameOri>& frame : FindFrames(seq_num))
        if (frame_callback_)
            frame_callback_->onReceivedFrame(std::move(frame));
    return true;
}

std::vector<std::unique_ptr<RtpFrameOri>> PacketBuffer::FindFrames(uint16_t seq_num) {
    std::vector<std::unique_ptr<RtpFrameOri>> found;
    for (uint32_t step = 0; step < size_; ++step, ++seq_num) {
        const size_t index = seq_num % size_;
        SequenceEntry& entry = sequence_buffer_[index];
        if (!entry.used || entry.seq_num != seq_num || entry.frame_created)
            break;
        if (!entry.frame_begin) {
            const uint16_t prev_seq = static_cast<uint16_t>(seq_num - 1);
            const SequenceEntry& prev = sequence_buffer_[prev_seq % size_];
            if (!prev.used || prev.seq_num != prev_seq || !prev.continuous)
                break;
        }
        entry.continuous = true;
        if (!entry.frame_end)
            continue;

        // Back to the frame's first packet, adding up the sizes.
        int frame_size = 0;
        size_t start_index = index;
        uint16_t start_seq = seq_num;
        uint32_t steps = 0;
        for (;;) {
            frame_size += data_buffer_[start_index].size;
            if (sequence_buffer_[start_index].frame_begin)
                break;
            if (++steps >= size_) {
                RTC_LOG(LS_WARNING) << "Can't find corresponding start frame, seq_num : " << seq_num;
                break;
            }
            start_index = start_index > 0 ? start_index - 1 : size_ - 1;
            --start_seq;
        }
        // (the frame reference finder holds a delta frame until the packet
        // before it has come)
        const uint16_t prev_seq = static_cast<uint16_t>(start_seq - 1);
        const SequenceEntry& prev = sequence_buffer_[prev_seq % size_];
        const int frame_type = FrameTypeAfterItsStart(data_buffer_[start_index].frame_type,
                                                      data_buffer_[start_index].nalu_type,
                                                      prev.used && prev.seq_num == prev_seq,
                                                      is_cleared_to_first_seq_num_ && first_seq_num_ == start_seq);
        found.push_back(std::make_unique<RtpFrameOri>(nullptr, start_seq, seq_num, frame_type, frame_size,
                                                      data_buffer_[index].timestamp));
        for (uint16_t s = start_seq;; ++s) {
            sequence_buffer_[s % size_].frame_created = true;
            if (s == seq_num)
                break;
        }
    }
    return found;
}

bool PacketBuffer::GetBitStream(const RtpFrameOri& frame, uint8_t* destination, std::vector<int>* nal_starts) {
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
}

}  // namespace standalone
}  // namespace yrtc
