/*
 * Remembers the last frame taken for decoding and judges later frames and packets against it.
 * ContinuousFrame is asked first and SetState then records the chosen frame, while
 * UpdateEmptyFrame and UpdateOldPacket move the position without a decode. Continuity is tried
 * from the strongest evidence down: key frame, long-term frame, base layer index, then picture id
 * or sequence number. Until the first SetState nothing counts as old.
 */
#include "videojitter/decoding_state.h"

#include "rtc_base/logging.h"
#include "videojitter/frame_buffer.h"
#include "videojitter/packet.h"

namespace webrtc {

VCMDecodingState::VCMDecodingState() { Reset(); }

void VCMDecodingState::Reset() {
  sequence_num_ = 0;
  time_stamp_ = 0;
  picture_id_ = kNoPictureId;
  temporal_id_ = kNoTemporalIdx;
  tl0_pic_id_ = kNoTl0PicIdx;
  full_sync_ = true;
  in_initial_state_ = true;
  ltr_pps_id_ = -1;
}

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const {
  if (in_initial_state_)
    return false;
  // An equal timestamp counts as old too, so late packets of the last frame are caught.
  return !IsNewerTimestamp(frame->TimeStamp(), time_stamp_);
}

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const {
  if (in_initial_state_)
    return false;
  return !IsNewerTimestamp(packet->timestamp, time_stamp_);
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
  // Without picture ids on both sides a lost sync is forgotten here, before UpdateSyncState judges
  // the new frame.
  if (!UsingPictureId(frame) && !in_initial_state_)
    full_sync_ = true;
  // Has to run before the fields below change, as it compares the frame with the previous one.
  UpdateSyncState(frame);
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  in_initial_state_ = false;
}

void VCMDecodingState::CopyFrom(const VCMDecodingState& state) {
  sequence_num_ = state.sequence_num_;
  time_stamp_ = state.time_stamp_;
  picture_id_ = state.picture_id_;
  temporal_id_ = state.temporal_id_;
  tl0_pic_id_ = state.tl0_pic_id_;
  full_sync_ = state.full_sync_;
  in_initial_state_ = state.in_initial_state_;
  ltr_pps_id_ = state.ltr_pps_id_;
}

bool VCMDecodingState::UpdateEmptyFrame(const VCMFrameBuffer* frame) {
  // Equal ends mean that the frame spans a single sequence number.
  const bool empty_packet = frame->GetHighSeqNum() == frame->GetLowSeqNum();
  if (in_initial_state_ && empty_packet)
    return true;
  if ((empty_packet && ContinuousSeqNum(static_cast<uint16_t>(frame->GetHighSeqNum()))) ||
      ContinuousFrame(frame)) {
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
  }
  return false;
}

// A late packet of the last frame moves the number on: after 100, a packet 101 with the same
// timestamp lets a frame starting at 102 count as continuous.
void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
  if (packet->timestamp == time_stamp_)
    sequence_num_ = LatestSequenceNumber(packet->seqNum, sequence_num_);
}

void VCMDecodingState::UpdateSyncState(const VCMFrameBuffer* frame) {
  if (in_initial_state_)
    return;
  if (frame->TemporalId() == kNoTemporalIdx || frame->Tl0PicId() == kNoTl0PicIdx) {
    full_sync_ = true;
  } else if (frame->GetFrameType() == kFrameKey || frame->LayerSync()) {
    full_sync_ = true;
  } else if (full_sync_) {
    if (UsingPictureId(frame)) {
      full_sync_ = ContinuousPictureId(frame->PictureId()) &&
                   frame->Tl0PicId() - tl0_pic_id_ <= 1;
    } else {
      full_sync_ = ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
    }
  }
}

// Not const: merely asking about a key frame stores its parameter set id, against which long-term
// frames are compared.
bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) {
  if (frame->GetFrameType() == kFrameKey) {
    ltr_pps_id_ = frame->pps_id;
    return true;
  }
  if (frame->GetFrameType() == kFrameLongTerm && frame->pps_id == ltr_pps_id_) {
    RTC_LOG(LS_INFO) << "the frame is a LTR recovery frame and considered continuous";
    return true;
  }
  if (in_initial_state_)
    return false;
  if (ContinuousLayer(frame->TemporalId(), frame->Tl0PicId()))
    return true;
  if (tl0_pic_id_ != frame->Tl0PicId())
    return false;
  // Once sync is lost, a frame above the base layer has to wait for a layer sync.
  if (!full_sync_ && !frame->LayerSync())
    return false;
  if (UsingPictureId(frame))
    return ContinuousPictureId(frame->PictureId());
  return ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
  int next_picture_id = picture_id_ + 1;
  if (picture_id < picture_id_) {
    // Ids are 7 or 15 bits wide, and only a last id of 0x80 or more proves 15. So 127 is followed
    // by 128 or, wrapped, by 0, and 32767 by 0.
    if (picture_id_ >= 0x80)
      return (next_picture_id & 0x7FFF) == picture_id;
    return (next_picture_id & 0x7F) == picture_id;
  }
  return next_picture_id == picture_id;
}

bool VCMDecodingState::ContinuousSeqNum(uint16_t seq_num) const {
  // The sum is an int, so the cast is what makes 65535 wrap to 0.
  return seq_num == static_cast<uint16_t>(sequence_num_ + 1);
}

bool VCMDecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id == kNoTemporalIdx || tl0_pic_id == kNoTl0PicIdx)
    return false;
  // With no layer information so far, the first base layer frame is accepted as the start.
  if (tl0_pic_id_ == kNoTl0PicIdx && temporal_id_ == kNoTemporalIdx && temporal_id == 0)
    return true;
  if (temporal_id != 0)
    return false;
  // The index is 8 bits wide, so 0 follows 255.
  return static_cast<uint8_t>(tl0_pic_id_ + 1) == static_cast<uint8_t>(tl0_pic_id);
}

bool VCMDecodingState::UsingPictureId(const VCMFrameBuffer* frame) const {
  return frame->PictureId() != kNoPictureId && picture_id_ != kNoPictureId;
}

}  // namespace webrtc
