#ifndef YALO_RTC_VIDEOJITTER_SESSION_INFO_H_
#define YALO_RTC_VIDEOJITTER_SESSION_INFO_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "videojitter/jitter_buffer_common.h"
#include "videojitter/packet.h"

namespace webrtc {

// The ordered packet list of one frame: places each packet's bytes in the
// frame data (with H.264 start codes) and decides completeness.
class VCMSessionInfo {
 public:
  VCMSessionInfo();

  // Bytes the packet will take in the frame data, start codes included.
  static size_t BytesNeeded(const VCMPacket& packet);

  void UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr);
  void Reset();
  // Bytes written, or -1 (packet list full), -2 (duplicate), -3 (outside
  // the frame's boundaries; other codecs only).
  int InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, VCMDecodeErrorMode mode,
                   const FrameData& frame_data);
  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }
  // Cuts NAL units broken by losses; the bytes removed.
  size_t MakeDecodable();
  size_t SessionLength() const;
  // Where the frame data's first NAL unit ends, from the packets it was
  // built of (its start code and bytes); 0 when the frame does not begin
  // with a NAL unit start.
  size_t FirstNaluEnd() const;
  int NumPackets() const { return static_cast<int>(packets_.size()); }
  bool HaveFirstPacket() const;
  bool HaveLastPacket() const;
  webrtc::FrameType FrameType() const { return frame_type_; }
  void SetFrameType(webrtc::FrameType type) { frame_type_ = type; }
  int LowSequenceNumber() const;
  int HighSequenceNumber() const;
  int PictureId() const;
  int TemporalId() const;
  bool LayerSync() const;
  int Tl0PicId() const;

  typedef std::list<VCMPacket> PacketList;
  typedef PacketList::iterator PacketIterator;
  typedef PacketList::const_iterator PacketIteratorConst;
  const PacketList& packets() const { return packets_; }

 private:
  void InformOfEmptyPacket(uint16_t seq_num);
  size_t InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it);
  void ShiftSubsequentPackets(PacketIterator it, int steps_to_shift);
  void UpdateCompleteSession();
  void UpdateDecodableSession(const FrameData& frame_data);
  PacketIterator FindNaluEnd(PacketIterator packet_it);
  size_t DeletePacketData(PacketIterator start, PacketIterator end);
  bool InSequence(const PacketIterator& packet_it, const PacketIterator& prev_packet_it);

  bool complete_;
  bool decodable_;
  webrtc::FrameType frame_type_;
  PacketList packets_;
  int empty_seq_num_low_;
  int empty_seq_num_high_;
  int first_packet_seq_num_;
  int last_packet_seq_num_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_SESSION_INFO_H_
