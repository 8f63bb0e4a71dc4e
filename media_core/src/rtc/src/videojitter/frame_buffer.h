/*
 * Declares the unit of storage that the jitter buffer moves between its free, incomplete and
 * decodable lists. Packet bookkeeping is left to session_, and many getters just forward to it,
 * while the buffer, length and timestamp live in the EncodedImage base. The two sides are brought
 * in line by PrepareForDecode, so the base's frame type and completeness are current only after
 * that call.
 */
#ifndef YALO_RTC_VIDEOJITTER_FRAME_BUFFER_H_
#define YALO_RTC_VIDEOJITTER_FRAME_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "videojitter/encoded_image.h"
#include "videojitter/jitter_buffer_common.h"
#include "videojitter/packet.h"
#include "videojitter/session_info.h"

namespace webrtc {

// One frame being assembled (all packets of one RTP timestamp) and, once
// extracted, the encoded frame handed to the decoder. Owns its data buffer.
class VCMFrameBuffer : public EncodedImage {
 public:
  VCMFrameBuffer();
  virtual ~VCMFrameBuffer();
  // The destructor frees _buffer, so a member-wise copy would free the same memory twice.
  VCMFrameBuffer(const VCMFrameBuffer&) = delete;
  VCMFrameBuffer& operator=(const VCMFrameBuffer&) = delete;

  virtual void Reset();

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t time_in_ms,
                                  VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data);

  VCMFrameBufferStateEnum GetState() const { return state_; }
  VCMFrameBufferStateEnum GetState(uint32_t* timestamp) const {
    *timestamp = _timeStamp;
    return state_;
  }
  void PrepareForDecode(bool continuous);

  bool IsSessionComplete() const { return session_.complete(); }
  bool HaveFirstPacket() const { return session_.HaveFirstPacket(); }
  bool HaveLastPacket() const { return session_.HaveLastPacket(); }
  int NumPackets() const { return session_.NumPackets(); }

  // Also the key under which FrameList stores the frame, so it must not change while the frame is
  // in a list.
  uint32_t TimeStamp() const { return _timeStamp; }
  size_t Length() const { return _length; }
  const uint8_t* Buffer() const { return _buffer; }
  size_t BufferSize() const { return _size; }
  // Read from the session, not from _frameType, so a type given to SetFrameType shows here at once
  // and reaches _frameType in PrepareForDecode.
  FrameType GetFrameType() const { return session_.FrameType(); }
  void SetFrameType(FrameType type) { session_.SetFrameType(type); }
  int32_t GetLowSeqNum() const { return session_.LowSequenceNumber(); }
  int32_t GetHighSeqNum() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  int Tl0PicId() const { return session_.Tl0PicId(); }
  bool NonReference() const { return false; }

  void IncrementNackCount() { ++nack_count_; }
  // Above zero means a packet of this frame was on the NACK list when it arrived; the jitter
  // buffer then takes no delay sample from the frame.
  int16_t GetNackCount() const { return nack_count_; }
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }
  void SetRenderTime(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  int64_t RenderTimeMs() const { return render_time_ms_; }
  uint8_t PayloadType() const { return payload_type_; }
  bool MissingFrame() const { return missing_frame_; }
  const VCMSessionInfo& session() const { return session_; }

 private:
  VCMFrameBufferStateEnum state_;
  VCMSessionInfo session_;
  int16_t nack_count_;
  // Arrival time of the last accepted packet, or -1 while there is none; the jitter estimate skips
  // frames with -1.
  int64_t latest_packet_time_ms_;
  int64_t render_time_ms_;
  uint8_t payload_type_;
  bool missing_frame_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_FRAME_BUFFER_H_
