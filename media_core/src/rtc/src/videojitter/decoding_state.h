#ifndef YALO_RTC_VIDEOJITTER_DECODING_STATE_H_
#define YALO_RTC_VIDEOJITTER_DECODING_STATE_H_

#include <stdint.h>

#include "videojitter/jitter_buffer_common.h"

namespace webrtc {

class VCMFrameBuffer;
class VCMPacket;

// The state of the last frame handed to the decoder: decides whether a frame
// is continuous, old, or an empty frame that can be skipped. A long-term
// frame that uses the parameter set of the last key frame seen is
// continuous whatever was lost before it.
class VCMDecodingState {
 public:
  VCMDecodingState();

  bool ContinuousFrame(const VCMFrameBuffer* frame);
  void SetState(const VCMFrameBuffer* frame);
  void CopyFrom(const VCMDecodingState& state);
  bool UpdateEmptyFrame(const VCMFrameBuffer* frame);
  void UpdateOldPacket(const VCMPacket* packet);
  void SetSeqNum(uint16_t new_seq_num) { sequence_num_ = new_seq_num; }
  void Reset();
  uint32_t time_stamp() const { return time_stamp_; }
  uint16_t sequence_num() const { return sequence_num_; }
  bool IsOldFrame(const VCMFrameBuffer* frame) const;
  bool IsOldPacket(const VCMPacket* packet) const;
  bool in_initial_state() const { return in_initial_state_; }
  bool full_sync() const { return full_sync_; }
  int ltr_pps_id() const { return ltr_pps_id_; }

 private:
  void UpdateSyncState(const VCMFrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousSeqNum(uint16_t seq_num) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;
  bool UsingPictureId(const VCMFrameBuffer* frame) const;

  uint16_t sequence_num_;
  uint32_t time_stamp_;
  int picture_id_;
  int temporal_id_;
  int tl0_pic_id_;
  bool full_sync_;
  bool in_initial_state_;
  int ltr_pps_id_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_DECODING_STATE_H_
