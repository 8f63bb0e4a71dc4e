// Packet buffer of the first-generation video receiver: 2048 slots indexed by
// sequence number, continuity tracking, and assembly of complete H.264 frames
// (every packet from a frame's first to its marker packet present). Runs on
// the receive thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "media_shared/ori/NackList.h"
#include "media_shared/rtc/ori/LogRateLimiter.h"
#include "media_shared/rtc/ori/RtpDepacketizerH264Ori.h"

namespace yrtc {

class PacketBufferOri;

// One depacketized packet; the buffer takes over its payload.
struct VideoPacketOri {
    uint16_t seq_num = 0;
    std::unique_ptr<uint8_t[]> payload;  // Annex B bytes
    int size_bytes = 0;
    bool marker_bit = false;
    uint32_t timestamp = 0;
    bool is_first_packet = false;
    int frame_type = kOriFrameDelta;
    uint8_t nalu_type = 0;  // of the (first) NAL unit the packet carries
};

// An assembled frame: a range of the buffer's packets.
struct RtpFrameOri {
    RtpFrameOri(PacketBufferOri* buffer, uint16_t first, uint16_t last, int type, int size, uint32_t ts)
        : packet_buffer(buffer), first_seq_num(first), last_seq_num(last), frame_type(type), frame_size(size),
          timestamp(ts) {}
    PacketBufferOri* packet_buffer;  // not owned
    uint16_t first_seq_num;
    uint16_t last_seq_num;
    int frame_type;  // key when any packet of it carries a parameter set
    int frame_size;  // sum of the payload sizes
    uint32_t timestamp;
};

// Receives the frames the packet buffer assembles (ownership passes).
class OnReceiveFrameCallbackOri {
public:
    virtual ~OnReceiveFrameCallbackOri() = default;
    virtual void onReceivedFrame(std::unique_ptr<RtpFrameOri> frame) = 0;
    // A packet that carried only padding took |seq_num| (before any frame
    // after it is handed on).
    virtual void onReceivedPadding(uint16_t seq_num) { (void)seq_num; }
};

// The type a frame goes on with. A frame that opens with an IDR slice while
// the packet before it is neither here nor released may have lost its
// parameter sets there: it goes on as a delta frame, held until that packet
// has come or a later key frame opens a group.
inline int FrameTypeAfterItsStart(int frame_type, uint8_t start_nalu_type, bool prev_here, bool prev_released) {
    if (frame_type == kOriFrameKey && start_nalu_type == 5 && !prev_here && !prev_released)
        return kOriFrameDelta;
    return frame_type;
}

// How long (RTP ticks of 90 kHz, 500 ms, on the newest packet's timestamp)
// a complete key picture waits at most for the missing packets of an
// unfinished picture before it, which then still goes on first.
constexpr int32_t kMaxPictureHoldTicks = 45000;

// Tells the packet buffer whether a missing packet may still be repaired
// (asked for again, or an answer to a request may still be on its way).
class RepairOutlookOri {
public:
    virtual ~RepairOutlookOri() = default;
    virtual bool RepairMayCome(uint16_t seq_num) const = 0;
};

class PacketBufferOri {
public:
    static constexpr size_t kSize = 2048;
    // A jump never adds more than this many numbers (less one) as missing.
    static constexpr uint16_t kMaxMissingWindow = 1000;

    explicit PacketBufferOri(OnReceiveFrameCallbackOri* frame_callback);
    ~PacketBufferOri();
    PacketBufferOri(const PacketBufferOri&) = delete;
    PacketBufferOri& operator=(const PacketBufferOri&) = delete;

    // True when stored or a duplicate, false when dropped. Frames completed by
    // the packet go to the callback, in sequence order, before it returns;
    // a frame is handed on once, never after a newer one, and always opens
    // at the start of a NAL unit. (One exception: the stream's first IDR
    // picture, gone on as a delta frame, which has no group yet, before its
    // parameter sets came, goes on again whole when they come.)
    bool InsertPacket(VideoPacketOri* packet);
    // A packet that carried only padding takes its number and a slot (no
    // frame; inside a picture it does not end it), and the frames it held
    // back go on.
    void InsertPadding(uint16_t seq_num);
    // Without an outlook (null) a key picture waits for an unfinished
    // picture before it kMaxPictureHoldTicks; with one, only while a repair
    // of its missing packets may still come (and never longer).
    void SetRepairOutlook(const RepairOutlookOri* outlook) { repair_outlook_ = outlook; }
    // Copies the frame's payloads back to back into |destination|, which
    // holds at least frame->frame_size bytes.
    bool GetBitStream(const RtpFrameOri& frame, uint8_t* destination);
    // Frees every slot up to and including |seq_num|.
    void ClearTo(uint16_t seq_num);
    // Frees every slot and forgets the position (the missing set stays).
    void Clear();
    // The sender started its numbering over: as before the first packet.
    void Restart() {
        Clear();
        missing_packets_.clear();
    }

    const std::set<uint16_t, SeqNumOlder>& missing_packets() const { return missing_packets_; }
    bool first_packet_received() const { return first_packet_received_; }
    uint16_t first_seq_num() const { return first_seq_num_; }
    // Packets held now.
    size_t stored_packets() const;

private:
    struct ContinuityInfo {
        uint16_t seq_num = 0;
        bool frame_begin = false;
        bool frame_end = false;
        bool used = false;
        bool continuous = false;
        bool padding = false;   // a padding-only packet: no payload
        bool released = false;  // part of a frame handed on
    };

    bool PotentialNewFrame(uint16_t seq_num) const;
    bool Holds(uint16_t seq_num) const;
    // Frees a slot for |seq_num| when its packet lies outside the buffer's
    // window or |seq_num| follows a packet here; false otherwise.
    bool TakeStaleSlot(size_t index, uint16_t seq_num);
    std::vector<std::unique_ptr<RtpFrameOri>> FindFrames(uint16_t seq_num);
    // True when a packet of the picture (timestamp |timestamp|) lies here
    // before the gap in front of |start|: the frame is only part of it.
    bool PartOfPictureMissing(uint16_t start, uint32_t timestamp) const;
    // True when a key picture before |start| waits.
    bool OlderKeyHeld(uint16_t start) const;
    enum class Hold { kNone, kWait, kGivenUp };
    // Whether a key picture opening at |start| (timestamp |timestamp|) must
    // still wait for a missing packet of an unfinished picture before it;
    // kGivenUp: it waited kMaxPictureHoldTicks, or no repair may come.
    Hold WaitsForEarlierPicture(uint16_t start, uint32_t timestamp) const;
    void UpdateMissingPackets(uint16_t seq_num);
    void ReleaseHeldKeys(std::vector<std::unique_ptr<RtpFrameOri>>* found, bool given_up_only);
    std::vector<std::unique_ptr<RtpFrameOri>> FindFramesFrom(uint16_t seq_num);
    void Deliver(std::vector<std::unique_ptr<RtpFrameOri>> found);
    void FreeSlot(size_t index);
    void LogReset();
    bool FarAhead(uint16_t seq_num) const;
    void LogStray(uint16_t seq_num);

    bool newest_inserted_seq_num_set_ = false;
    uint16_t newest_inserted_seq_num_ = 0;
    std::set<uint16_t, SeqNumOlder> missing_packets_;
    uint16_t first_seq_num_ = 0;
    bool first_packet_received_ = false;
    bool is_cleared_to_first_seq_num_ = false;
    std::vector<ContinuityInfo> sequence_buffer_;
    std::vector<VideoPacketOri> data_buffer_;
    // Key pictures waiting for the packet before them: first sequence
    // number, timestamp.
    std::vector<std::pair<uint16_t, uint32_t>> held_keys_;
    bool newest_timestamp_set_ = false;
    uint32_t newest_timestamp_ = 0;
    // The last packet of the newest frame handed on.
    bool released_set_ = false;
    uint16_t last_released_ = 0;
    bool key_released_set_ = false;
    uint16_t last_key_released_ = 0;
    // The stream's first frame, an IDR picture handed on as a delta frame
    // while the packet before it was not yet here.
    bool demoted_start_set_ = false;
    uint16_t demoted_start_ = 0;
    const RepairOutlookOri* repair_outlook_ = nullptr;
    // Lines a peer can make with every packet: once a second at most.
    LogRateLimiter warning_limiter_;
    LogRateLimiter info_limiter_;
    OnReceiveFrameCallbackOri* const frame_callback_;
};

}  // namespace yrtc
