/*
 * Assembles one video frame from its packets in a growing buffer and tracks whether it is empty,
 * incomplete, decodable or complete. InsertPacket first makes room, then lets session_ place the
 * payload and takes the new state from the session. When the jitter buffer extracts the frame,
 * PrepareForDecode trims it and copies the session's results into the EncodedImage fields. Reset
 * has to run before the object is used for another timestamp.
 */
#include "videojitter/frame_buffer.h"

#include <string.h>

#include "rtc_base/logging.h"

namespace webrtc {

VCMFrameBuffer::VCMFrameBuffer()
    : state_(kStateEmpty),
      nack_count_(0),
      latest_packet_time_ms_(-1),
      render_time_ms_(-1),
      payload_type_(0),
      missing_frame_(false) {}

VCMFrameBuffer::~VCMFrameBuffer() { delete[] _buffer; }

// Keeps _buffer and _size, so a recycled frame reuses its memory; with _length at zero the old
// bytes no longer count.
void VCMFrameBuffer::Reset() {
  _length = 0;
  _timeStamp = 0;
  session_.Reset();
  payload_type_ = 0;
  missing_frame_ = false;
  nack_count_ = 0;
  latest_packet_time_ms_ = -1;
  state_ = kStateEmpty;
  render_time_ms_ = -1;
  _frameType = kFrameDelta;
  _encodedWidth = 0;
  _encodedHeight = 0;
  _completeFrame = false;
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t time_in_ms,
                                                VCMDecodeErrorMode decode_error_mode,
                                                const FrameData& frame_data) {
  if (packet.dataPtr != nullptr)
    payload_type_ = packet.payloadType;
  if (state_ == kStateEmpty) {
    _timeStamp = packet.timestamp;
    ntp_time_ms_ = packet.ntp_time_ms_;
    // An empty packet leaves kStateEmpty in place, so the next packet sets the timestamp again and
    // the jitter buffer can still drop the frame as empty.
    if (packet.frameType != kFrameEmpty)
      state_ = kStateIncomplete;
  }

  // Room for what the packet really writes (start codes of every unit of a
  // STAP-A included) plus a few spare bytes the H.264 decoder may read.
  const size_t needed = _length + VCMSessionInfo::BytesNeeded(packet) +
                        (packet.codec == kVideoCodecH264 ? 8 : 0);
  if (needed >= _size) {
    const size_t new_size =
        _size + (needed + kBufferIncStepSizeBytes - 1) / kBufferIncStepSizeBytes * kBufferIncStepSizeBytes;
    if (new_size > kMaxJBFrameSizeBytes) {
      RTC_LOG(LS_ERROR) << "Failed to insert packet due to frame being too big.";
      return kSizeError;
    }
    uint8_t* new_buffer = new uint8_t[new_size];
    if (_buffer != nullptr && _size > 0)
      memcpy(new_buffer, _buffer, _size);
    memset(new_buffer + _size, 0, new_size - _size);
    const uint8_t* old_buffer = _buffer;
    // Must come before the delete: the session gets both addresses so that its pointers can move
    // from the old block to the new one.
    session_.UpdateDataPointers(old_buffer, new_buffer);
    delete[] _buffer;
    _buffer = new_buffer;
    _size = new_size;
  }

  if (packet.width > 0 && packet.height > 0) {
    _encodedWidth = static_cast<uint32_t>(packet.width);
    _encodedHeight = static_cast<uint32_t>(packet.height);
  }

  const int ret = session_.InsertPacket(packet, _buffer, decode_error_mode, frame_data);
  if (ret == -1)
    return kSizeError;
  if (ret == -2)
    return kDuplicatePacket;
  if (ret == -3)
    return kOutOfBoundsPacket;

  // Reached only when ret is a byte count, so duplicates and rejected packets change neither the
  // length nor the arrival time.
  _length += static_cast<size_t>(ret);
  latest_packet_time_ms_ = time_in_ms;
  if (packet.is_first_packet_in_frame)
    playout_delay_ = packet.playout_delay;
  if (packet.markerBit)
    rotation_ = packet.video_header.rotation;

  if (session_.complete()) {
    state_ = kStateComplete;
    return kCompleteSession;
  }
  if (session_.decodable()) {
    state_ = kStateDecodable;
    return kDecodableSession;
  }
  return kIncomplete;
}

void VCMFrameBuffer::PrepareForDecode(bool continuous) {
  const size_t bytes_removed = session_.MakeDecodable();
  // MakeDecodable may cut bytes out of the frame, and the decoder must not be given the old
  // length.
  _length -= bytes_removed;
  _frameType = session_.FrameType();
  _completeFrame = session_.complete();
  missing_frame_ = !continuous;
}

}  // namespace webrtc
