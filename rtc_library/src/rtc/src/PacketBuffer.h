// The video receiver's packet buffer: 2048 slots indexed by sequence number
// in which depacketized H.264 packets wait until every packet of a frame,
// and every packet back to a frame start, is present. Complete frames go
// to the frame reference finder as yrtc::RtpFrameOri ranges; the receiver
// copies a frame out with GetBitStream and frees its slots with ClearTo.
// Single-threaded (the subscribe stream's receive thread), no lock.
#pragma once

#include <stdint.h>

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
    bool frame_end = false;
    uint32_t timestamp = 0;
    bool frame_begin = false;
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

    explicit PacketBuffer(OnReceiveFrameCallbackOri* frame_callback);
    ~PacketBuffer();
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    // Takes the packet's data. True when stored or a duplicate, false when
    // refused or the buffer was reset.
    bool InsertPacket(BufferedPacket* packet);
    // Copies the payloads of the frame's range into |destination| (at least
    // frame.frame_size bytes); with |nal_starts| also the offsets in the
    // copy at which NAL units begin.
    bool GetBitStream(const RtpFrameOri& frame, uint8_t* destination, std::vector<int>* nal_starts = nullptr);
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
        bool continuous = false;
        bool frame_created = false;
    };

    std::vector<std::unique_ptr<RtpFrameOri>> FindFrames(uint16_t seq_num);
    void FreeSlot(size_t index);

    const uint32_t size_ = kSize;
    uint16_t first_seq_num_ = 0;
    bool first_packet_received_ = false;
    std::vector<BufferedPacket> data_buffer_;
    std::vector<SequenceEntry> sequence_buffer_;
    bool is_cleared_to_first_seq_num_ = false;
    OnReceiveFrameCallbackOri* const frame_callback_;
};

}  // namespace standalone
}  // namespace yrtc
