// The video receiver's packet buffer: 2048 slots indexed by sequence number
// in which depacketized H.264 packets wait until a whole picture is here.
// A picture is every packet after the previous picture's end up to the
// next packet that ends one (the RTP marker bit), all present, the first
// opening a NAL unit. It goes on once the packet before it is here (or
// released); while that packet is missing the picture waits for it, at
// most kMaxHoldTicks of media time, so a late repair of the previous
// picture's end still lets both go on in order. Complete pictures go to
// the frame reference finder as yrtc::RtpFrameOri ranges; the receiver
// copies a picture out with GetBitStream and frees its slots with ClearTo.
// A padding-only packet takes its slot as a picture boundary and is told to
// the finder. Pictures go on in sequence order: one never overtakes a
// complete picture held before it, and a key picture waits while the
// picture before it is unfinished and its repair may still come (the
// repair check; without one, kMaxHoldTicks at most), so the finder never
// clears a picture that could still be completed. A slice-led picture at
// the very start waits for the packet before it (parameter sets reordered
// behind it) until the whole next picture is here. With the packet before
// it unaccounted for, a picture never goes on from a unit that cannot open
// one (a PPS whose SPS is missing, a slice after the picture's first). A
// packet that maps to a slot holding a packet outside the buffer's window
// replaces it; one outside the window does not move the media time that
// bounds the waits.
// Single-threaded (the subscribe stream's receive thread), no lock.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "media_shared/rtc/ori/PacketBufferOri.h"

namespace yrtc {
namespace standalone {

// One depacketized RTP packet.
struct BufferedPacket {
    uint16_t seq_num = 0;
    std::unique_ptr<uint8_t[]> data;  // Annex B, 4-byte start codes
    int size = 0;
    bool frame_end = false;    // ends a picture (the marker bit)
    uint32_t timestamp = 0;
    bool frame_begin = false;  // opens a NAL unit (single, STAP-A, FU-A start)
    uint8_t nalu_type = 0;
    int frame_type = 1;  // 0 key, 1 delta
    // Offsets in |data| at which a NAL unit (its start code) begins, as the
    // depacketizer knew them: 0 for a single NAL unit or an FU-A start, one
    // per STAP-A entry, none for the later fragments of an FU-A.
    std::vector<int> nal_starts;
};

class PacketBuffer {
public:
    static constexpr uint32_t kSize = 2048;
    // How long (RTP ticks of 90 kHz, 500 ms) a complete picture waits for
    // the missing packet before it, measured on the newest packet's
    // timestamp.
    static constexpr int32_t kMaxHoldTicks = 45000;
    // Pictures waiting at once; the oldest gives way.
    static constexpr size_t kMaxHeldPictures = 64;

    // True when a repair (retransmission) of a number in [from, to) may
    // still arrive.
    using RepairCheck = std::function<bool(uint16_t from, uint16_t to)>;

    explicit PacketBuffer(OnReceiveFrameCallbackOri* frame_callback);
    void SetRepairCheck(RepairCheck check) { repair_check_ = std::move(check); }
    ~PacketBuffer();
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    // Takes the packet's data. True when stored or a duplicate, false when
    // refused or the buffer was reset.
    bool InsertPacket(BufferedPacket* packet);
    // A packet that carried only padding: its number is taken (no frame),
    // the pictures waiting behind it go on. Same results as InsertPacket.
    bool InsertPadding(uint16_t seq_num, uint32_t timestamp);
    // Copies the payloads of the frame's range into |destination| (at least
    // frame.frame_size bytes); with |nal_starts| also the offsets in the
    // copy at which NAL units begin, with |unit_starts| those at which a
    // packet that opens a NAL unit (or a STAP-A) begins.
    bool GetBitStream(const RtpFrameOri& frame, uint8_t* destination, std::vector<int>* nal_starts = nullptr,
                      std::vector<int>* unit_starts = nullptr);
    void ClearTo(uint16_t seq_num);
    void Clear();

    uint16_t first_seq_num() const { return first_seq_num_; }
    bool first_packet_received() const { return first_packet_received_; }
    size_t stored_packets() const;

private:
    struct SequenceEntry {
        uint16_t seq_num = 0;
        bool frame_begin = false;
        bool frame_end = false;
        bool used = false;
        bool frame_created = false;
        bool padding = false;
    };
    struct HeldPicture {
        uint16_t first;
        uint16_t last;
        uint32_t timestamp;
    };
    // Why a complete picture cannot go on yet.
    enum Blocker {
        kGoesOn,
        kPrevMissing,     // the packet before it is missing
        kPrevUnfinished,  // (key pictures) the picture before it lacks a packet
        kPrevHeld,        // the picture before it is held
        kStartWait,       // opens the stream with a slice; its parameter sets may follow
                          // until the picture after it is here
    };
    using Frames = std::vector<std::unique_ptr<RtpFrameOri>>;

    // Takes the slot of |seq_num| (the checks shared by packets and
    // padding); false when refused, with |*duplicate| for a repeat.
    bool TakeSlot(uint16_t seq_num, uint32_t timestamp, bool* duplicate);
    bool Here(uint16_t seq_num) const;
    void FindFrames(uint16_t seq_num, Frames* found);
    void TryPicture(uint16_t last, Frames* found);
    void Emit(uint16_t first, uint16_t last, int frame_type, Frames* found);
    // What holds the complete picture [first, last]; for kPrevMissing and
    // kPrevUnfinished also the missing numbers [*from, *to) whose repair it
    // waits for.
    Blocker BlockerOf(uint16_t first, uint16_t last, uint16_t* from, uint16_t* to) const;
    int PictureType(uint16_t first, uint16_t last) const;
    bool OpensPicture(uint16_t seq_num) const;
    bool NextPictureHere(uint16_t last) const;
    bool InWindow(uint16_t seq_num) const;
    void ReleaseOverdue(Frames* found);
    void Deliver(Frames* found);
    void FreeSlot(size_t index);

    const uint32_t size_ = kSize;
    uint16_t first_seq_num_ = 0;
    bool first_packet_received_ = false;
    std::vector<BufferedPacket> data_buffer_;
    std::vector<SequenceEntry> sequence_buffer_;
    bool is_cleared_to_first_seq_num_ = false;
    bool newest_timestamp_set_ = false;
    uint32_t newest_timestamp_ = 0;
    std::vector<HeldPicture> held_;
    RepairCheck repair_check_;
    OnReceiveFrameCallbackOri* const frame_callback_;
};

}  // namespace standalone
}  // namespace yrtc
