#include "media_shared/rtc/ori/PacketBufferOri.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>

#include "rtc_base/logging.h"

namespace yrtc {

using webrtc::IsNewerSequenceNumber;

namespace {
constexpr uint8_t kPpsNalu = 8;
// Gaps up to this long are logged number by number.
constexpr uint16_t kLoggedGap = 32;

std::string Suppressed(int64_t n) { return n > 0 ? " (" + std::to_string(n) + " like it not logged)" : std::string(); }
}  // namespace

void PacketBufferOri::LogReset() {
    int64_t suppressed = 0;
    if (warning_limiter_.allow(&suppressed))
        RTC_LOG(LS_WARNING) << "sequence buffer is full, reset" << Suppressed(suppressed);
}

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
    sequence_buffer_[index].padding = false;
    sequence_buffer_[index].released = false;
}

bool PacketBufferOri::Holds(uint16_t seq_num) const {
    const ContinuityInfo& info = sequence_buffer_[seq_num % kSize];
    return info.used && info.seq_num == seq_num;
}

// The window is the kSize numbers from the oldest the buffer accounts for:
// a packet outside it (a stray far ahead, or one a reset left behind) gives
// its slot to a packet inside it. So does an older packet to one that
// follows the packet before it (the stream, moving on past junk).
bool PacketBufferOri::TakeStaleSlot(size_t index, uint16_t seq_num) {
    const uint16_t stored = sequence_buffer_[index].seq_num;
    const auto in_window = [this](uint16_t s) { return static_cast<uint16_t>(s - first_seq_num_) < kSize; };
    const bool stale = !in_window(stored) && in_window(seq_num);
    const bool follows = Holds(static_cast<uint16_t>(seq_num - 1)) && IsNewerSequenceNumber(seq_num, stored);
    if (!stale && !follows)
        return false;
    int64_t suppressed = 0;
    if (warning_limiter_.allow(&suppressed))
        RTC_LOG(LS_WARNING) << "stale packet " << stored << " gives its slot to " << seq_num << Suppressed(suppressed);
    FreeSlot(index);
    return true;
}

// Key pictures whose wait was given up go first (what they waited for will
// not come; frames after them may be in the walk), then the frames the new
// packet completes, then key pictures with nothing left to wait for.
std::vector<std::unique_ptr<RtpFrameOri>> PacketBufferOri::FindFramesFrom(uint16_t seq_num) {
    std::vector<std::unique_ptr<RtpFrameOri>> found;
    ReleaseHeldKeys(&found, true);
    for (auto& frame : FindFrames(seq_num))
        found.push_back(std::move(frame));
    // A padding packet that does not continue a frame may still be the
    // packet before one.
    if (sequence_buffer_[seq_num % kSize].padding && !sequence_buffer_[seq_num % kSize].continuous) {
        for (auto& frame : FindFrames(static_cast<uint16_t>(seq_num + 1)))
            found.push_back(std::move(frame));
    }
    ReleaseHeldKeys(&found, false);
    return found;
}

// Two buffers' worth ahead of the oldest number accounted for: a stray (a
// corrupted header, a relay's slip) rather than the stream moving on; it
// takes no slot of the stream's.
bool PacketBufferOri::FarAhead(uint16_t seq_num) const {
    const uint16_t ahead = static_cast<uint16_t>(seq_num - first_seq_num_);
    return ahead >= 2 * kSize && ahead < 0x8000;
}

void PacketBufferOri::LogStray(uint16_t seq_num) {
    int64_t suppressed = 0;
    if (warning_limiter_.allow(&suppressed))
        RTC_LOG(LS_WARNING) << "stray packet " << seq_num << " far ahead of " << first_seq_num_ << " dropped"
                            << Suppressed(suppressed);
}

void PacketBufferOri::Deliver(std::vector<std::unique_ptr<RtpFrameOri>> found) {
    for (auto& frame : found) {
        if (frame_callback_)
            frame_callback_->onReceivedFrame(std::move(frame));
    }
}

bool PacketBufferOri::InsertPacket(VideoPacketOri* packet) {
    const uint16_t seq_num = packet->seq_num;
    const size_t index = seq_num % kSize;
    bool reopen = false;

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
        // The late packet opens the picture the stream's first frame went
        // on as a delta frame without: the picture goes on again, whole.
        reopen = demoted_start_set_ && seq_num == static_cast<uint16_t>(demoted_start_ - 1) &&
                 !key_released_set_ && packet->is_first_packet;
        demoted_start_set_ = false;
    }

    if (sequence_buffer_[index].used) {
        // A packet of another time or size under the number, held when
        // the packet before it is here, was junk (a flood or a stray left
        // it): the stream's packet takes the slot.
        const bool junk = data_buffer_[index].seq_num == seq_num && !sequence_buffer_[index].released &&
                          (data_buffer_[index].timestamp != packet->timestamp ||
                           data_buffer_[index].size_bytes != packet->size_bytes) &&
                          Holds(static_cast<uint16_t>(seq_num - 1));
        if (junk)
            FreeSlot(index);
    }
    if (sequence_buffer_[index].used) {
        if (data_buffer_[index].seq_num == seq_num) {
            int64_t suppressed = 0;
            if (warning_limiter_.allow(&suppressed))
                RTC_LOG(LS_WARNING) << "same seq:" << seq_num << Suppressed(suppressed);
            packet->payload.reset();
            return true;
        }
        if (!TakeStaleSlot(index, seq_num)) {
            packet->payload.reset();
            if (FarAhead(seq_num)) {
                LogStray(seq_num);
                return false;
            }
            // The buffer would span more than its size: start over.
            Clear();
            LogReset();
            return false;
        }
    }

    ContinuityInfo& info = sequence_buffer_[index];
    info.seq_num = seq_num;
    info.frame_begin = packet->is_first_packet;
    info.frame_end = packet->marker_bit;
    info.used = true;
    info.continuous = false;
    info.padding = false;
    info.released = false;
    data_buffer_[index] = std::move(*packet);
    for (uint16_t s = static_cast<uint16_t>(seq_num + 1);
         reopen && Holds(s) && sequence_buffer_[s % kSize].released &&
         data_buffer_[s % kSize].timestamp == data_buffer_[index].timestamp;
         ++s)
        sequence_buffer_[s % kSize].released = false;

    if (!newest_timestamp_set_ || static_cast<int32_t>(data_buffer_[index].timestamp - newest_timestamp_) > 0) {
        newest_timestamp_ = data_buffer_[index].timestamp;
        newest_timestamp_set_ = true;
    }

    UpdateMissingPackets(seq_num);
    Deliver(FindFramesFrom(seq_num));
    return true;
}

// The picture just before the key picture is unfinished when a packet of it
// is missing: its end (the packet before the gap in front of the key
// picture has no marker bit), or one before its end back to the picture
// before it. A gap after a whole picture may be a lost picture: the key
// picture does not wait for it.
PacketBufferOri::Hold PacketBufferOri::WaitsForEarlierPicture(uint16_t start, uint32_t timestamp) const {
    if (missing_packets_.empty())
        return Hold::kNone;
    std::vector<uint16_t> awaited;
    std::vector<uint16_t> gap;  // missing between the picture's last packet here and the key picture
    bool found_last = false;
    uint32_t picture_ts = 0;
    for (uint16_t s = static_cast<uint16_t>(start - 1), n = 0; n < kSize; --s, ++n) {
        const ContinuityInfo& info = sequence_buffer_[s % kSize];
        if (Holds(s)) {
            if (info.released)
                break;
            if (info.padding)
                continue;
            if (!found_last) {
                found_last = true;
                picture_ts = data_buffer_[s % kSize].timestamp;
                if (!info.frame_end)
                    awaited.insert(awaited.end(), gap.begin(), gap.end());
                continue;
            }
            if (data_buffer_[s % kSize].timestamp != picture_ts)
                break;
        } else if (missing_packets_.count(s) > 0) {
            (found_last ? awaited : gap).push_back(s);
        } else {
            break;
        }
    }
    if (!found_last || awaited.empty())
        return Hold::kNone;
    if (newest_timestamp_set_ && static_cast<int32_t>(newest_timestamp_ - timestamp) > kMaxPictureHoldTicks)
        return Hold::kGivenUp;
    for (uint16_t m : awaited)
        if (!repair_outlook_ || repair_outlook_->RepairMayCome(m))
            return Hold::kWait;
    return Hold::kGivenUp;
}

// True when the nearest packet here before the gap in front of |start| (a
// few numbers back) is one of the same picture not handed on.
bool PacketBufferOri::PartOfPictureMissing(uint16_t start, uint32_t timestamp) const {
    for (uint16_t s = static_cast<uint16_t>(start - 1), n = 0; n < 64; --s, ++n) {
        if (!Holds(s))
            continue;
        const ContinuityInfo& info = sequence_buffer_[s % kSize];
        if (info.padding)
            continue;
        return !info.released && data_buffer_[s % kSize].timestamp == timestamp;
    }
    return false;
}

bool PacketBufferOri::OlderKeyHeld(uint16_t start) const {
    for (const auto& h : held_keys_)
        if (IsNewerSequenceNumber(start, h.first) && Holds(h.first) && !sequence_buffer_[h.first % kSize].released)
            return true;
    return false;
}

// A held key picture goes on once nothing it waits for may still come: what
// is missing before it is given up.
void PacketBufferOri::ReleaseHeldKeys(std::vector<std::unique_ptr<RtpFrameOri>>* found, bool given_up_only) {
    for (size_t i = 0; i < held_keys_.size();) {
        const uint16_t start = held_keys_[i].first;
        if (!Holds(start) || sequence_buffer_[start % kSize].released) {
            held_keys_.erase(held_keys_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const Hold hold = WaitsForEarlierPicture(start, held_keys_[i].second);
        if (hold == Hold::kWait || (given_up_only && hold != Hold::kGivenUp) || OlderKeyHeld(start)) {
            ++i;
            continue;
        }
        held_keys_.erase(held_keys_.begin() + static_cast<std::ptrdiff_t>(i));
        missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(start));
        for (auto& frame : FindFrames(start))
            found->push_back(std::move(frame));
        i = 0;
    }
}

void PacketBufferOri::InsertPadding(uint16_t seq_num) {
    if (first_packet_received_ && is_cleared_to_first_seq_num_ && IsNewerSequenceNumber(first_seq_num_, seq_num))
        return;
    const size_t index = seq_num % kSize;
    if (!first_packet_received_) {
        first_seq_num_ = seq_num;
        first_packet_received_ = true;
    } else if (IsNewerSequenceNumber(first_seq_num_, seq_num)) {
        first_seq_num_ = seq_num;
    }
    if (sequence_buffer_[index].used) {
        if (sequence_buffer_[index].seq_num == seq_num)
            return;
        if (!TakeStaleSlot(index, seq_num)) {
            if (FarAhead(seq_num)) {
                LogStray(seq_num);
                return;
            }
            Clear();
            LogReset();
            return;
        }
    }
    // The slot keeps the number: the walk over the frames goes across it,
    // and a picture around it stays one picture.
    ContinuityInfo& info = sequence_buffer_[index];
    info.seq_num = seq_num;
    info.frame_begin = false;
    info.frame_end = false;
    info.used = true;
    info.continuous = false;
    info.padding = true;
    info.released = false;
    data_buffer_[index] = VideoPacketOri();
    data_buffer_[index].seq_num = seq_num;

    UpdateMissingPackets(seq_num);
    if (frame_callback_)
        frame_callback_->onReceivedPadding(seq_num);
    Deliver(FindFramesFrom(seq_num));
}

void PacketBufferOri::UpdateMissingPackets(uint16_t seq_num) {
    if (!newest_inserted_seq_num_set_) {
        newest_inserted_seq_num_ = seq_num;
        newest_inserted_seq_num_set_ = true;
        // What a reset left listed stays only when it lies just behind the
        // new position (the set's order holds within half the number
        // space only).
        for (auto it = missing_packets_.begin(); it != missing_packets_.end();) {
            const uint16_t behind = static_cast<uint16_t>(seq_num - *it);
            it = behind == 0 || behind >= kMaxMissingWindow ? missing_packets_.erase(it) : std::next(it);
        }
    }
    if (IsNewerSequenceNumber(seq_num, newest_inserted_seq_num_)) {
        const uint16_t old_seq_num = static_cast<uint16_t>(seq_num - kMaxMissingWindow);
        missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(old_seq_num));
        if (IsNewerSequenceNumber(old_seq_num, newest_inserted_seq_num_))
            newest_inserted_seq_num_ = old_seq_num;
        ++newest_inserted_seq_num_;
        // A loss is logged number by number; a long jump (a peer can make
        // one with every packet) in one line at a bounded rate.
        const uint16_t gap = static_cast<uint16_t>(seq_num - newest_inserted_seq_num_);
        int64_t suppressed = 0;
        if (gap > kLoggedGap && info_limiter_.allow(&suppressed))
            RTC_LOG(LS_INFO) << "insert missing packets " << newest_inserted_seq_num_ << " to "
                             << static_cast<uint16_t>(seq_num - 1) << Suppressed(suppressed);
        while (IsNewerSequenceNumber(seq_num, newest_inserted_seq_num_)) {
            missing_packets_.insert(newest_inserted_seq_num_);
            if (gap <= kLoggedGap)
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
    // An earlier frame of this walk waits: only a key picture may go on
    // before it (giving it up), never a frame that may refer to it.
    bool blocked = false;
    bool key_blocked = false;  // a key picture of this walk waits
    for (size_t i = 0; i < kSize && PotentialNewFrame(seq_num); ++i, ++seq_num) {
        size_t index = seq_num % kSize;
        sequence_buffer_[index].continuous = true;
        if (!sequence_buffer_[index].frame_end || sequence_buffer_[index].padding ||
            sequence_buffer_[index].released)
            continue;

        uint16_t start_seq_num = seq_num;
        size_t start_index = index;
        int frame_size = data_buffer_[index].size_bytes;
        // A key picture may open with a delimiter or an SEI in a packet of
        // its own: any parameter set in the frame makes it key.
        int frame_type = data_buffer_[index].frame_type;
        const uint32_t frame_timestamp = data_buffer_[index].timestamp;
        size_t tested_packets = 0;
        while (true) {
            ++tested_packets;
            if (tested_packets == kSize) {
                RTC_LOG(LS_WARNING) << "Can't find corresponding start frame, seq_num : " << seq_num;
                break;
            }
            // A padding packet between two packets of the picture is in it.
            uint16_t prev_seq = static_cast<uint16_t>(start_seq_num - 1);
            while (Holds(prev_seq) && sequence_buffer_[prev_seq % kSize].padding &&
                   static_cast<uint16_t>(seq_num - prev_seq) < kSize)
                --prev_seq;
            if (!Holds(prev_seq) || data_buffer_[prev_seq % kSize].timestamp != frame_timestamp ||
                sequence_buffer_[prev_seq % kSize].released)
                break;
            tested_packets += static_cast<uint16_t>(start_seq_num - 1 - prev_seq);
            start_seq_num = prev_seq;
            start_index = prev_seq % kSize;
            frame_size += data_buffer_[start_index].size_bytes;
            if (data_buffer_[start_index].frame_type == kOriFrameKey)
                frame_type = kOriFrameKey;
        }

        const bool starts_frame = sequence_buffer_[start_index].frame_begin;
        // A key frame that opens with a PPS lost the SPS before it: it
        // waits for it like a delta frame.
        const bool lost_sps = data_buffer_[start_index].nalu_type == kPpsNalu;
        // The packet before the frame, across padding packets: here, handed
        // on, cleared, or the oldest the buffer knows of (the stream's start
        // or a reset) accounts for it.
        uint16_t prev_seq = static_cast<uint16_t>(start_seq_num - 1);
        while (Holds(prev_seq) && sequence_buffer_[prev_seq % kSize].padding &&
               static_cast<uint16_t>(start_seq_num - prev_seq) < kSize)
            --prev_seq;
        const bool prev_here = Holds(prev_seq);
        const uint16_t after_prev = static_cast<uint16_t>(prev_seq + 1);
        const bool prev_released = (is_cleared_to_first_seq_num_ && first_seq_num_ == after_prev) ||
                                   (released_set_ && last_released_ == prev_seq);
        const bool prev_accounted = prev_here || prev_released || first_seq_num_ == after_prev;
        const int sent_type = frame_type;
        frame_type =
            FrameTypeAfterItsStart(frame_type, data_buffer_[start_index].nalu_type, prev_here, prev_released);
        const bool key = starts_frame && frame_type == kOriFrameKey && !lost_sps;
        bool hold = false;
        if (!starts_frame || (lost_sps && !prev_here) ||
            (!prev_here && PartOfPictureMissing(start_seq_num, frame_timestamp))) {
            // Its first packets are missing or late: it would open inside a
            // NAL unit, or lack the picture's first units (its SPS).
            hold = true;
        } else if (key) {
            // A key picture after a gap in an unfinished picture waits for it
            // (kMaxPictureHoldTicks at most, or while a repair may come).
            // A key picture after one that waits waits with it: both go on
            // in order once the first may.
            hold = key_blocked || OlderKeyHeld(start_seq_num) ||
                   WaitsForEarlierPicture(start_seq_num, frame_timestamp) == Hold::kWait;
            if (hold) {
                bool known = false;
                for (const auto& h : held_keys_)
                    known |= h.first == start_seq_num;
                if (!known)
                    held_keys_.emplace_back(start_seq_num, frame_timestamp);
            }
            key_blocked |= hold;
        } else {
            // A packet before the frame may be missing: hold it back. So
            // too when the packet before it is unaccounted for (neither here
            // nor handed on) while older ones came: what is missing is not
            // always listed (a jump far ahead forgets the list).
            hold = blocked || missing_packets_.upper_bound(start_seq_num) != missing_packets_.begin() ||
                   !prev_accounted;
        }
        // Nothing goes on after a newer key picture did.
        if (!hold && key_released_set_ && !IsNewerSequenceNumber(seq_num, last_key_released_))
            hold = true;
        if (hold) {
            int64_t suppressed = 0;
            if (RTC_LOG_CHECK_LEVEL(LS_INFO) && !blocked && info_limiter_.allow(&suppressed)) {
                std::ostringstream missing;
                size_t listed = 0;
                for (uint16_t m : missing_packets_) {
                    if (++listed > kLoggedGap) {
                        missing << "(" << missing_packets_.size() << " in all) ";
                        break;
                    }
                    missing << m << " ";
                }
                RTC_LOG(LS_INFO) << "missing_packets: " << " seq_num: " << seq_num << " , start_seq_num: " << start_seq_num
                                 << " mising: " << missing.str() << Suppressed(suppressed);
            }
            blocked = true;
            continue;
        }
        blocked = false;
        missing_packets_.erase(missing_packets_.begin(), missing_packets_.upper_bound(seq_num));
        // (a key picture waiting from a later start is in this frame)
        held_keys_.erase(std::remove_if(held_keys_.begin(), held_keys_.end(),
                                        [&](const std::pair<uint16_t, uint32_t>& h) {
                                            return static_cast<uint16_t>(h.first - start_seq_num) <=
                                                   static_cast<uint16_t>(seq_num - start_seq_num);
                                        }),
                         held_keys_.end());
        for (uint16_t s = start_seq_num;; ++s) {
            sequence_buffer_[s % kSize].released = true;
            if (s == seq_num)
                break;
        }
        if (!released_set_ || IsNewerSequenceNumber(seq_num, last_released_))
            last_released_ = seq_num;
        released_set_ = true;
        // A key picture at the stream's start that lacks the packet before
        // it (its parameter sets, reordered behind its slices) goes on as a
        // delta frame, which has no group to go to yet; the packet coming
        // late hands it on again, whole.
        if (sent_type != frame_type && !prev_here && first_seq_num_ == start_seq_num && !key_released_set_ &&
            !is_cleared_to_first_seq_num_) {
            demoted_start_set_ = true;
            demoted_start_ = start_seq_num;
        }
        if (frame_type == kOriFrameKey) {
            key_released_set_ = true;
            last_key_released_ = seq_num;
        }
        found.push_back(
            std::make_unique<RtpFrameOri>(this, start_seq_num, seq_num, frame_type, frame_size, frame_timestamp));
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
    released_set_ = false;
    key_released_set_ = false;
    demoted_start_set_ = false;
    held_keys_.clear();
}

}  // namespace yrtc
