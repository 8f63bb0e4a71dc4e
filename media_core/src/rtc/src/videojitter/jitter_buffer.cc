#include "videojitter/jitter_buffer.h"

#include <assert.h>

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace webrtc {

namespace {
// One second of 90 kHz RTP time.
const int kMaxNonContinuousDuration90kHz = 90000;
const int64_t kMaxDelayForWaitingSampleMs = 2000;
const int64_t kInitialRttMs = 200;
}  // namespace

// ---------------------------------------------------------------- FrameList

void FrameList::InsertFrame(VCMFrameBuffer* frame) { insert(rbegin().base(), FrameList::value_type(frame->TimeStamp(), frame)); }

VCMFrameBuffer* FrameList::PopFrame(uint32_t timestamp) {
  FrameList::iterator it = find(timestamp);
  if (it == end())
    return nullptr;
  VCMFrameBuffer* frame = it->second;
  erase(it);
  return frame;
}

VCMFrameBuffer* FrameList::Front() const { return begin()->second; }

VCMFrameBuffer* FrameList::Back() const { return rbegin()->second; }

int FrameList::RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames) {
  int drop_count = 0;
  FrameList::iterator it = begin();
  while (!empty()) {
    // Throw at least one frame.
    it->second->Reset();
    free_frames->push_back(it->second);
    erase(it++);
    ++drop_count;
    if (it != end() && it->second->GetFrameType() == kFrameKey) {
      *key_frame_it = it;
      return drop_count;
    }
  }
  *key_frame_it = end();
  return drop_count;
}

void FrameList::CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames) {
  while (!empty()) {
    VCMFrameBuffer* oldest_frame = Front();
    bool remove_frame = false;
    if (oldest_frame->GetState() == kStateEmpty && size() > 1) {
      // This frame is empty, try to update the last decoded state and drop it
      // if successful.
      remove_frame = decoding_state->UpdateEmptyFrame(oldest_frame);
    } else {
      remove_frame = decoding_state->IsOldFrame(oldest_frame);
    }
    if (!remove_frame)
      break;
    free_frames->push_back(oldest_frame);
    erase(begin());
  }
}

void FrameList::Reset(UnorderedFrameList* free_frames) {
  while (!empty()) {
    begin()->second->Reset();
    free_frames->push_back(begin()->second);
    erase(begin());
  }
}

// ---------------------------------------------------------- VCMJitterBuffer

VCMJitterBuffer::VCMJitterBuffer(Clock* clock, std::unique_ptr<EventWrapper> event)
    : clock_(clock),
      running_(false),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      frame_event_(std::move(event)),
      max_number_of_frames_(kStartNumberOfFrames),
      free_frames_(),
      decodable_frames_(),
      incomplete_frames_(),
      last_decoded_state_(),
      first_packet_since_reset_(true),
      num_consecutive_old_packets_(0),
      num_key_frames_(0),
      incoming_frame_rate_(0),
      incoming_frame_count_(0),
      time_last_incoming_frame_count_(0),
      incoming_bit_count_(0),
      incoming_bit_rate_(0),
      jitter_estimate_(clock),
      inter_frame_delay_(clock_->TimeInMilliseconds()),
      rtt_ms_(kInitialRttMs),
      nack_mode_(kNoNack),
      low_rtt_nack_threshold_ms_(-1),
      high_rtt_nack_threshold_ms_(-1),
      missing_sequence_numbers_(SequenceNumberLessThan()),
      latest_received_sequence_number_(0),
      max_nack_list_size_(0),
      max_packet_age_to_nack_(0),
      max_incomplete_time_ms_(0),
      decode_error_mode_(kNoErrors),
      average_packets_per_frame_(0.0f),
      frame_counter_(0),
      h264_parser_(new H264BitstreamParser()) {
  for (int i = 0; i < kStartNumberOfFrames; i++)
    free_frames_.push_back(new VCMFrameBuffer());
}

VCMJitterBuffer::~VCMJitterBuffer() {
  Stop();
  for (VCMFrameBuffer* frame : free_frames_)
    delete frame;
  for (auto& entry : incomplete_frames_)
    delete entry.second;
  for (auto& entry : decodable_frames_)
    delete entry.second;
  delete crit_sect_;
}

void VCMJitterBuffer::Start() {
  CriticalSectionScoped cs(crit_sect_);
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  num_key_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  waiting_for_completion_ = VCMJitterSample();
  first_packet_since_reset_ = true;
  rtt_ms_ = kInitialRttMs;
  last_decoded_state_.Reset();
}

void VCMJitterBuffer::Stop() {
  crit_sect_->Enter();
  running_ = false;
  last_decoded_state_.Reset();
  // Make sure all frames are free and reset.
  for (auto& entry : decodable_frames_)
    free_frames_.push_back(entry.second);
  for (auto& entry : incomplete_frames_)
    free_frames_.push_back(entry.second);
  for (VCMFrameBuffer* frame : free_frames_)
    frame->Reset();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  crit_sect_->Leave();
  // Wake a thread waiting for a frame.
  frame_event_->Set();
}

bool VCMJitterBuffer::Running() const {
  CriticalSectionScoped cs(crit_sect_);
  return running_;
}

void VCMJitterBuffer::Flush() {
  CriticalSectionScoped cs(crit_sect_);
  FlushInternal();
}

void VCMJitterBuffer::FlushInternal() {
  decodable_frames_.Reset(&free_frames_);
  incomplete_frames_.Reset(&free_frames_);
  last_decoded_state_.Reset();
  num_consecutive_old_packets_ = 0;
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  waiting_for_completion_ = VCMJitterSample();
  first_packet_since_reset_ = true;
  missing_sequence_numbers_.clear();
}

int VCMJitterBuffer::num_frame_buffers() const {
  CriticalSectionScoped cs(crit_sect_);
  return max_number_of_frames_;
}

int VCMJitterBuffer::num_decodable_frames() const {
  CriticalSectionScoped cs(crit_sect_);
  return static_cast<int>(decodable_frames_.size());
}

int VCMJitterBuffer::num_incomplete_frames() const {
  CriticalSectionScoped cs(crit_sect_);
  return static_cast<int>(incomplete_frames_.size());
}

void VCMJitterBuffer::IncomingRates(uint32_t* framerate, uint32_t* bitrate) {
  CriticalSectionScoped cs(crit_sect_);
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    // Make sure we report something even though less than 1 second has
    // passed since the last update.
    *framerate = incoming_frame_rate_;
    *bitrate = incoming_bit_rate_;
  } else if (incoming_frame_count_ != 0) {
    if (diff <= 0)
      diff = 1;
    float rate = 0.5f + ((incoming_frame_count_ * 1000.0f) / diff);
    if (rate < 1.0f)
      rate = 1.0f;
    // Calculate frame rate: let r be rate, r(0) = 1000*framecount/delta_time.
    *framerate = (incoming_frame_rate_ + static_cast<uint32_t>(rate)) / 2;
    incoming_frame_rate_ = static_cast<uint32_t>(rate);
    if (incoming_bit_count_ == 0)
      *bitrate = 0;
    else
      *bitrate = 10 * ((100 * incoming_bit_count_) / static_cast<uint32_t>(diff));
    incoming_bit_rate_ = *bitrate;
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    // No frames since last call.
    time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
    *framerate = 0;
    *bitrate = 0;
    incoming_frame_rate_ = 0;
    incoming_bit_rate_ = 0;
  }
}

VCMFrameBuffer* VCMJitterBuffer::NextCompleteFrame(uint32_t max_wait_time_ms) {
  crit_sect_->Enter();
  if (!running_) {
    crit_sect_->Leave();
    return nullptr;
  }
  CleanUpOldOrEmptyFrames();
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    const int64_t end_wait_time_ms = clock_->TimeInMilliseconds() + max_wait_time_ms;
    int64_t wait_time_ms = max_wait_time_ms;
    while (wait_time_ms > 0) {
      crit_sect_->Leave();
      const EventTypeWrapper ret = frame_event_->Wait(static_cast<uint32_t>(wait_time_ms));
      crit_sect_->Enter();
      if (ret == kEventSignaled) {
        // Are we shutting down the jitter buffer?
        if (!running_) {
          crit_sect_->Leave();
          return nullptr;
        }
        // Finding oldest frame ready for decoder.
        CleanUpOldOrEmptyFrames();
        if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete)
          wait_time_ms = end_wait_time_ms - clock_->TimeInMilliseconds();
        else
          break;
      } else {
        break;
      }
    }
  }
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    crit_sect_->Leave();
    return nullptr;
  }
  VCMFrameBuffer* frame = decodable_frames_.Front();
  crit_sect_->Leave();
  return frame;
}

bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped cs(crit_sect_);
  if (!running_)
    return false;
  if (decode_error_mode_ == kNoErrors) {
    // No point to continue, as we are not decoding with errors.
    return false;
  }
  CleanUpOldOrEmptyFrames();
  VCMFrameBuffer* oldest_frame;
  if (decodable_frames_.empty()) {
    if (nack_mode_ != kNoNack || incomplete_frames_.size() <= 1)
      return false;
    oldest_frame = incomplete_frames_.Front();
    // Frame will only be removed from buffer if it is complete (or decodable).
    if (oldest_frame->GetState() < kStateComplete)
      return false;
  } else {
    oldest_frame = decodable_frames_.Front();
    // If we have exactly one frame in the buffer, release it only if it is
    // complete. We know decodable_frames_ is  not empty due to the previous
    // check.
    if (decodable_frames_.size() == 1 && incomplete_frames_.empty() &&
        oldest_frame->GetState() != kStateComplete)
      return false;
  }
  *timestamp = oldest_frame->TimeStamp();
  return true;
}

VCMFrameBuffer* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp) {
  CriticalSectionScoped cs(crit_sect_);
  if (!running_)
    return nullptr;
  // Extract the frame with the desired timestamp.
  VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
  bool continuous = true;
  if (!frame) {
    frame = incomplete_frames_.PopFrame(timestamp);
    if (frame)
      continuous = last_decoded_state_.ContinuousFrame(frame);
    else
      return nullptr;
  }
  // Frame pulled out from jitter buffer, update the jitter estimate.
  const bool retransmitted = (frame->GetNackCount() > 0);
  if (retransmitted) {
    if (WaitForRetransmissions())
      jitter_estimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    // Ignore retransmitted and empty frames.
    if (waiting_for_completion_.latest_packet_time >= 0)
      UpdateJitterEstimate(waiting_for_completion_, true);
    if (frame->GetState() == kStateComplete) {
      UpdateJitterEstimate(*frame, false);
    } else {
      // Wait for this one to get complete.
      waiting_for_completion_.frame_size = static_cast<uint32_t>(frame->Length());
      waiting_for_completion_.latest_packet_time = frame->LatestPacketTimeMs();
      waiting_for_completion_.timestamp = frame->TimeStamp();
    }
  }
  // The state must be changed to decoding before cleaning up zero sized
  // frames to avoid empty frames being cleaned up and then given to the
  // decoder. Propagates the missing_frame bit.
  frame->PrepareForDecode(continuous);
  // We have a frame - update the last decoded state and nack list.
  last_decoded_state_.SetState(frame);
  DropPacketsFromNackList(last_decoded_state_.sequence_num());
  if (frame->IsSessionComplete())
    UpdateAveragePacketsPerFrame(frame->NumPackets());
  return frame;
}

void VCMJitterBuffer::ReleaseFrame(VCMFrameBuffer* frame) {
  CriticalSectionScoped cs(crit_sect_);
  if (frame != nullptr)
    free_frames_.push_back(frame);
}

int64_t VCMJitterBuffer::LastPacketTime(const VCMFrameBuffer* frame, bool* retransmitted) const {
  CriticalSectionScoped cs(crit_sect_);
  *retransmitted = (frame->GetNackCount() > 0);
  return frame->LatestPacketTimeMs();
}

VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame,
                                             FrameList** frame_list) {
  *frame = incomplete_frames_.PopFrame(packet.timestamp);
  if (*frame != nullptr) {
    *frame_list = &incomplete_frames_;
    return kNoError;
  }
  *frame = decodable_frames_.PopFrame(packet.timestamp);
  if (*frame != nullptr) {
    *frame_list = &decodable_frames_;
    return kNoError;
  }
  *frame_list = nullptr;
  // No match, return empty frame.
  *frame = GetEmptyFrame();
  if (*frame == nullptr) {
    // No free frame! Try to reclaim some...
    RTC_LOG(LS_WARNING) << "Unable to get empty frame; Recycling.";
    const bool found_key_frame = RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
    if (*frame == nullptr)
      return kFlushIndicator;
    if (!found_key_frame) {
      free_frames_.push_back(*frame);
      *frame = nullptr;
      return kFlushIndicator;
    }
  }
  (*frame)->Reset();
  return kNoError;
}

VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  CriticalSectionScoped cs(crit_sect_);

  if (last_decoded_state_.IsOldPacket(&packet)) {
    // Account only for media packets.
    if (packet.sizeBytes > 0)
      num_consecutive_old_packets_++;
    // Update last decoded sequence number if the packet arrived late and
    // belongs to a frame with a timestamp equal to the last decoded timestamp.
    last_decoded_state_.UpdateOldPacket(&packet);
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // Also see if this old packet made more incomplete frames continuous.
    FindAndInsertContinuousFramesWithState(last_decoded_state_);
    if (num_consecutive_old_packets_ > kMaxConsecutiveOldPackets) {
      RTC_LOG(LS_WARNING) << num_consecutive_old_packets_
                          << " consecutive old packets received. Flushing the jitter buffer.";
      FlushInternal();
      return kFlushIndicator;
    }
    return kOldPacket;
  }
  num_consecutive_old_packets_ = 0;

  VCMFrameBuffer* frame;
  FrameList* frame_list;
  const VCMFrameBufferEnum error = GetFrame(packet, &frame, &frame_list);
  if (error != kNoError)
    return error;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  // We are keeping track of the first and latest seq numbers, and the number
  // of wraps to be able to calculate how many packets we expect.
  if (first_packet_since_reset_) {
    // Now it's time to start estimating jitter: reset the delay estimate.
    inter_frame_delay_.Reset(now_ms);
  }

  // Empty packets may bias the jitter estimate (lacking size component),
  // therefore don't let empty packet trigger the following updates:
  if (packet.frameType != kFrameEmpty) {
    if (waiting_for_completion_.timestamp == packet.timestamp) {
      // This can get bad if we have a lot of duplicate packets, we will then
      // count some packet multiple times.
      waiting_for_completion_.frame_size += static_cast<uint32_t>(packet.sizeBytes);
      waiting_for_completion_.latest_packet_time = now_ms;
    } else if (waiting_for_completion_.latest_packet_time >= 0 &&
               waiting_for_completion_.latest_packet_time + kMaxDelayForWaitingSampleMs <= now_ms) {
      // A packet should never be more than two seconds late.
      UpdateJitterEstimate(waiting_for_completion_, true);
      waiting_for_completion_ = VCMJitterSample();
    }
  }

  const VCMFrameBufferStateEnum previous_state = frame->GetState();
  // Insert packet.
  FrameData frame_data;
  frame_data.rtt_ms = rtt_ms_;
  frame_data.rolling_average_packets_per_frame = average_packets_per_frame_;
  VCMFrameBufferEnum buffer_state = frame->InsertPacket(packet, now_ms, decode_error_mode_, frame_data);

  if (buffer_state == kCompleteSession && packet.codec == kVideoCodecH264)
    checkLongTermFrame(frame);

  if (buffer_state > 0) {
    incoming_bit_count_ += static_cast<uint32_t>(packet.sizeBytes) << 3;
    if (first_packet_since_reset_) {
      latest_received_sequence_number_ = packet.seqNum;
      first_packet_since_reset_ = false;
    } else {
      if (IsPacketRetransmitted(packet))
        frame->IncrementNackCount();
      if (!UpdateNackList(packet.seqNum) && packet.frameType != kFrameKey)
        buffer_state = kFlushIndicator;
      latest_received_sequence_number_ = LatestSequenceNumber(latest_received_sequence_number_, packet.seqNum);
    }
  }

  // Is the frame already in the decodable list?
  const bool continuous = IsContinuous(*frame);
  switch (buffer_state) {
    case kSizeError: {
      free_frames_.push_back(frame);
      break;
    }
    case kCompleteSession: {
      if (previous_state != kStateDecodable && previous_state != kStateComplete) {
        CountFrame(*frame);
        if (continuous) {
          // Signal that we have a complete session.
          frame_event_->Set();
        }
      }
    }
      // Note: There is no break here - continuing to kDecodableSession.
      [[fallthrough]];
    case kDecodableSession: {
      *retransmitted = (frame->GetNackCount() > 0);
      if (continuous) {
        decodable_frames_.InsertFrame(frame);
        FindAndInsertContinuousFrames(*frame);
      } else {
        incomplete_frames_.InsertFrame(frame);
        // If NACKs are enabled, keyframes are triggered by |GetNackList|.
        if (nack_mode_ == kNoNack && NonContinuousOrIncompleteDuration() > kMaxNonContinuousDuration90kHz)
          return kFlushIndicator;
      }
      break;
    }
    case kIncomplete: {
      if (frame->GetState() == kStateEmpty && last_decoded_state_.UpdateEmptyFrame(frame)) {
        free_frames_.push_back(frame);
        return kNoError;
      }
      incomplete_frames_.InsertFrame(frame);
      // If NACKs are enabled, keyframes are triggered by |GetNackList|.
      if (nack_mode_ == kNoNack && NonContinuousOrIncompleteDuration() > kMaxNonContinuousDuration90kHz)
        return kFlushIndicator;
      break;
    }
    case kNoError:
    case kOutOfBoundsPacket:
    case kDuplicatePacket: {
      // Put back the frame where it came from.
      if (frame_list != nullptr)
        frame_list->InsertFrame(frame);
      else
        free_frames_.push_back(frame);
      break;
    }
    case kFlushIndicator:
      free_frames_.push_back(frame);
      return kFlushIndicator;
    default:
      assert(false);
  }
  return buffer_state;
}

void VCMJitterBuffer::checkLongTermFrame(VCMFrameBuffer* frame) {
  const uint8_t* data = frame->Buffer();
  const size_t length = frame->Length();
  if (data == nullptr || length <= static_cast<size_t>(kH264StartCodeLengthBytes))
    return;
  size_t start = 0;
  if ((data[kH264StartCodeLengthBytes] & 0x1F) == H264::kSei) {
    // A leading SEI may carry its payload unescaped, so a start-code scan
    // could stop inside it: its end is taken from the packets the frame was
    // built from. A frame that holds nothing after the SEI is not parsed.
    start = frame->session().FirstNaluEnd();
    if (start == 0 || start + kH264StartCodeLengthBytes >= length)
      return;
  }
  bool is_long_term = false;
  int pps_id = -1;
  h264_parser_->ParseBitstreamLongTerm(data + start, length - start, &is_long_term, &pps_id);
  if (pps_id != -1)
    frame->pps_id = pps_id;
  if (is_long_term) {
    frame->SetFrameType(kFrameLongTerm);
    RTC_LOG(LS_INFO) << "receive long term frame, frame_type:" << static_cast<int>(frame->GetFrameType());
  }
}

bool VCMJitterBuffer::IsContinuousInState(const VCMFrameBuffer& frame,
                                          const VCMDecodingState& decoding_state) const {
  // Is this frame (complete or decodable) and continuous?
  // kStateDecodable will never be set when decode_error_mode_ is false
  // as SessionInfo determines this state based on the error mode (and frame
  // completeness).
  VCMDecodingState state;
  state.CopyFrom(decoding_state);
  return (frame.GetState() == kStateComplete || frame.GetState() == kStateDecodable) &&
         state.ContinuousFrame(&frame);
}

bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer& frame) {
  if (frame.GetState() != kStateComplete && frame.GetState() != kStateDecodable)
    return false;
  // The last decoded state records the tag of a key frame tested against it.
  if (last_decoded_state_.ContinuousFrame(&frame))
    return true;
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  for (FrameList::const_iterator it = decodable_frames_.begin(); it != decodable_frames_.end(); ++it) {
    VCMFrameBuffer* decodable_frame = it->second;
    if (IsNewerTimestamp(decodable_frame->TimeStamp(), frame.TimeStamp()))
      break;
    decoding_state.SetState(decodable_frame);
    if (IsContinuousInState(frame, decoding_state))
      return true;
  }
  return false;
}

void VCMJitterBuffer::FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame) {
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  decoding_state.SetState(&new_frame);
  FindAndInsertContinuousFramesWithState(decoding_state);
}

void VCMJitterBuffer::FindAndInsertContinuousFramesWithState(const VCMDecodingState& original_decoded_state) {
  // Copy original_decoded_state so we can move the state forward with each
  // decodable frame we find.
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(original_decoded_state);

  // When temporal layers are available, we search for a complete or
  // decodable frame until we hit one of the following:
  // 1. Continuous base or sync layer.
  // 2. The end of the list was reached.
  for (FrameList::iterator it = incomplete_frames_.begin(); it != incomplete_frames_.end();) {
    VCMFrameBuffer* frame = it->second;
    if (IsNewerTimestamp(original_decoded_state.time_stamp(), frame->TimeStamp())) {
      ++it;
      continue;
    }
    if (IsContinuousInState(*frame, decoding_state)) {
      decodable_frames_.InsertFrame(frame);
      incomplete_frames_.erase(it++);
      decoding_state.SetState(frame);
    } else if (frame->TemporalId() <= 0) {
      break;
    } else {
      ++it;
    }
  }
}

uint32_t VCMJitterBuffer::EstimatedJitterMs() {
  CriticalSectionScoped cs(crit_sect_);
  // Compute RTT multiplier for estimation.
  // low_rtt_nackThresholdMs_ == -1 means no FEC.
  double rtt_mult = 1.0f;
  if (low_rtt_nack_threshold_ms_ >= 0 && rtt_ms_ >= low_rtt_nack_threshold_ms_) {
    // For RTTs above low_rtt_nack_threshold_ms_ we don't apply extra delay
    // when waiting for retransmissions.
    rtt_mult = 0.0f;
  }
  return jitter_estimate_.GetJitterEstimate(rtt_mult);
}

void VCMJitterBuffer::UpdateRtt(int64_t rtt_ms) {
  CriticalSectionScoped cs(crit_sect_);
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
  if (!WaitForRetransmissions())
    jitter_estimate_.ResetNackCount();
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                                  int64_t high_rtt_nack_threshold_ms) {
  CriticalSectionScoped cs(crit_sect_);
  nack_mode_ = mode;
  if (mode == kNoNack)
    missing_sequence_numbers_.clear();
  low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
  // Don't set a high start rtt if high_rtt_nack_threshold_ms_ is used, to not
  // disable NACK in |kNack| mode.
  if (rtt_ms_ == kInitialRttMs && high_rtt_nack_threshold_ms_ != -1)
    rtt_ms_ = 0;
  if (!WaitForRetransmissions())
    jitter_estimate_.ResetNackCount();
}

void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
  CriticalSectionScoped cs(crit_sect_);
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
}

VCMNackMode VCMJitterBuffer::nack_mode() const {
  CriticalSectionScoped cs(crit_sect_);
  return nack_mode_;
}

int VCMJitterBuffer::NonContinuousOrIncompleteDuration() {
  if (incomplete_frames_.empty())
    return 0;
  uint32_t start_timestamp = incomplete_frames_.Front()->TimeStamp();
  if (!decodable_frames_.empty())
    start_timestamp = decodable_frames_.Back()->TimeStamp();
  return static_cast<int32_t>(incomplete_frames_.Back()->TimeStamp() - start_timestamp);
}

uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const {
  assert(frame.GetLowSeqNum() >= 0);
  if (frame.HaveFirstPacket())
    return static_cast<uint16_t>(frame.GetLowSeqNum());
  // This estimate is not accurate if more than one packet with lower sequence
  // number is lost.
  return static_cast<uint16_t>(frame.GetLowSeqNum() - 1);
}

std::vector<uint16_t> VCMJitterBuffer::GetNackList(bool* request_key_frame) {
  CriticalSectionScoped cs(crit_sect_);
  *request_key_frame = false;
  if (nack_mode_ == kNoNack)
    return std::vector<uint16_t>();
  if (last_decoded_state_.in_initial_state()) {
    VCMFrameBuffer* next_frame = NextFrame();
    const bool first_frame_is_key =
        next_frame && next_frame->GetFrameType() == kFrameKey && next_frame->HaveFirstPacket();
    if (!first_frame_is_key) {
      bool have_non_empty_frame = false;
      for (const auto& entry : decodable_frames_)
        have_non_empty_frame |= entry.second->GetState() != kStateEmpty;
      for (const auto& entry : incomplete_frames_)
        have_non_empty_frame |= entry.second->GetState() != kStateEmpty;
      const bool found_key_frame = RecycleFramesUntilKeyFrame();
      if (!found_key_frame) {
        *request_key_frame = have_non_empty_frame;
        return std::vector<uint16_t>();
      }
    }
  }
  if (TooLargeNackList())
    *request_key_frame = !HandleTooLargeNackList();
  if (max_incomplete_time_ms_ > 0) {
    const int non_continuous_incomplete_duration = NonContinuousOrIncompleteDuration();
    if (non_continuous_incomplete_duration > 90 * max_incomplete_time_ms_) {
      RTC_LOG(LS_WARNING) << "webrtc::VCMJitterBuffer::GetNackList" << ": "
                          << "Too long non-decodable duration: " << non_continuous_incomplete_duration
                          << " > " << 90 * max_incomplete_time_ms_;
      FrameList::reverse_iterator rit = std::find_if(
          incomplete_frames_.rbegin(), incomplete_frames_.rend(),
          [](const FrameList::value_type& entry) { return entry.second->GetFrameType() == kFrameKey; });
      if (rit == incomplete_frames_.rend()) {
        // Request a key frame if we don't have one already.
        *request_key_frame = true;
        return std::vector<uint16_t>();
      }
      // Skip to the last key frame. If it's incomplete we will start NACKing
      // it. Note that the estimated low sequence number is correct for VP8
      // streams because only the first packet of a key frame is marked.
      last_decoded_state_.Reset();
      DropPacketsFromNackList(EstimatedLowSequenceNumber(*rit->second));
    }
  }
  return std::vector<uint16_t>(missing_sequence_numbers_.begin(), missing_sequence_numbers_.end());
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode error_mode) {
  CriticalSectionScoped cs(crit_sect_);
  decode_error_mode_ = error_mode;
}

VCMFrameBuffer* VCMJitterBuffer::NextFrame() const {
  if (!decodable_frames_.empty())
    return decodable_frames_.Front();
  if (!incomplete_frames_.empty())
    return incomplete_frames_.Front();
  return nullptr;
}

bool VCMJitterBuffer::UpdateNackList(uint16_t sequence_number) {
  if (nack_mode_ == kNoNack)
    return true;
  // Make sure we don't add packets which are already too old to be decoded.
  if (!last_decoded_state_.in_initial_state()) {
    latest_received_sequence_number_ =
        LatestSequenceNumber(latest_received_sequence_number_, last_decoded_state_.sequence_num());
  }
  if (IsNewerSequenceNumber(sequence_number, latest_received_sequence_number_)) {
    // Push any missing sequence numbers to the NACK list.
    for (uint16_t i = latest_received_sequence_number_ + 1; IsNewerSequenceNumber(sequence_number, i); ++i)
      missing_sequence_numbers_.insert(missing_sequence_numbers_.end(), i);
    if (TooLargeNackList() && !HandleTooLargeNackList()) {
      RTC_LOG(LS_WARNING) << "Requesting key frame due to too large NACK list.";
      return false;
    }
    if (MissingTooOldPacket(sequence_number) && !HandleTooOldPackets(sequence_number)) {
      RTC_LOG(LS_WARNING) << "Requesting key frame due to missing too old packets";
      return false;
    }
  } else {
    missing_sequence_numbers_.erase(sequence_number);
  }
  return true;
}

bool VCMJitterBuffer::TooLargeNackList() const { return missing_sequence_numbers_.size() > max_nack_list_size_; }

bool VCMJitterBuffer::HandleTooLargeNackList() {
  // Recycle frames until the NACK list is small enough. It is likely cheaper
  // to request a key frame than to retransmit this many missing packets.
  RTC_LOG(LS_WARNING) << "webrtc::VCMJitterBuffer::HandleTooLargeNackList" << ": "
                      << "NACK list has grown too large: " << missing_sequence_numbers_.size() << " > "
                      << max_nack_list_size_;
  bool key_frame_found = false;
  while (TooLargeNackList())
    key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

bool VCMJitterBuffer::MissingTooOldPacket(uint16_t latest_sequence_number) const {
  if (missing_sequence_numbers_.empty())
    return false;
  const uint16_t age_of_oldest_missing_packet =
      latest_sequence_number - *missing_sequence_numbers_.begin();
  // Recycle frames if the NACK list contains too old sequence numbers as
  // the packets may have already been dropped by the sender.
  return age_of_oldest_missing_packet > max_packet_age_to_nack_;
}

bool VCMJitterBuffer::HandleTooOldPackets(uint16_t latest_sequence_number) {
  bool key_frame_found = false;
  const uint16_t age_of_oldest_missing_packet =
      latest_sequence_number - *missing_sequence_numbers_.begin();
  RTC_LOG(LS_WARNING) << "webrtc::VCMJitterBuffer::HandleTooOldPackets" << ": "
                      << "NACK list contains too old sequence numbers: " << age_of_oldest_missing_packet
                      << " > " << max_packet_age_to_nack_;
  while (MissingTooOldPacket(latest_sequence_number))
    key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

void VCMJitterBuffer::DropPacketsFromNackList(uint16_t last_decoded_sequence_number) {
  // Erase all sequence numbers from the NACK list which we won't need any
  // longer.
  missing_sequence_numbers_.erase(missing_sequence_numbers_.begin(),
                                  missing_sequence_numbers_.upper_bound(last_decoded_sequence_number));
}

VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame() {
  if (free_frames_.empty()) {
    if (!TryToIncreaseJitterBufferSize())
      return nullptr;
  }
  VCMFrameBuffer* frame = free_frames_.front();
  free_frames_.pop_front();
  return frame;
}

bool VCMJitterBuffer::TryToIncreaseJitterBufferSize() {
  if (max_number_of_frames_ >= kMaxNumberOfFrames)
    return false;
  free_frames_.push_back(new VCMFrameBuffer());
  ++max_number_of_frames_;
  return true;
}

bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  // First release incomplete frames, and only release decodable frames if
  // there are no incomplete ones.
  FrameList::iterator key_frame_it;
  bool key_frame_found = false;
  int dropped_frames = incomplete_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
  key_frame_found = key_frame_it != incomplete_frames_.end();
  if (dropped_frames == 0) {
    dropped_frames = decodable_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
    key_frame_found = key_frame_it != decodable_frames_.end();
  }
  if (key_frame_found) {
    RTC_LOG(LS_INFO) << "Found key frame while dropping frames.";
    // Reset last decoded state to make sure the next frame decoded is a key
    // frame, and start NACKing from here.
    last_decoded_state_.Reset();
    DropPacketsFromNackList(EstimatedLowSequenceNumber(*key_frame_it->second));
  } else if (decodable_frames_.empty()) {
    // All frames dropped. Reset the decoding state and clear missing sequence
    // numbers as we're starting fresh.
    last_decoded_state_.Reset();
    missing_sequence_numbers_.clear();
  }
  return key_frame_found;
}

void VCMJitterBuffer::CountFrame(const VCMFrameBuffer& frame) {
  incoming_frame_count_++;
  if (frame.IsSessionComplete() && frame.GetFrameType() == kFrameKey) {
    ++num_key_frames_;
    if (num_key_frames_ == 1)
      RTC_LOG(LS_INFO) << "Received first complete key frame";
  }
}

void VCMJitterBuffer::UpdateAveragePacketsPerFrame(int current_number_packets) {
  if (frame_counter_ > 5) {
    average_packets_per_frame_ = 0.8f * average_packets_per_frame_ + 0.2f * current_number_packets;
  } else if (frame_counter_ > 0) {
    average_packets_per_frame_ = 0.6f * average_packets_per_frame_ + 0.4f * current_number_packets;
    frame_counter_++;
  } else {
    average_packets_per_frame_ = static_cast<float>(current_number_packets);
    frame_counter_++;
  }
}

void VCMJitterBuffer::CleanUpOldOrEmptyFrames() {
  decodable_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  incomplete_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  if (!last_decoded_state_.in_initial_state())
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
}

bool VCMJitterBuffer::IsPacketRetransmitted(const VCMPacket& packet) const {
  return missing_sequence_numbers_.find(packet.seqNum) != missing_sequence_numbers_.end();
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame) {
  if (sample.latest_packet_time == -1)
    return;
  UpdateJitterEstimate(sample.latest_packet_time, sample.timestamp, sample.frame_size, incomplete_frame);
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame) {
  if (frame.LatestPacketTimeMs() == -1)
    return;
  UpdateJitterEstimate(frame.LatestPacketTimeMs(), frame.TimeStamp(), static_cast<unsigned int>(frame.Length()),
                       incomplete_frame);
}

void VCMJitterBuffer::UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp,
                                           unsigned int frame_size, bool incomplete_frame) {
  if (latest_packet_time_ms == -1)
    return;
  int64_t frame_delay;
  const bool not_reordered = inter_frame_delay_.CalculateDelay(timestamp, &frame_delay, latest_packet_time_ms);
  // Filter out frames which have been reordered in time by the network.
  if (not_reordered)
    jitter_estimate_.UpdateEstimate(frame_delay, frame_size, incomplete_frame);
}

bool VCMJitterBuffer::WaitForRetransmissions() {
  if (nack_mode_ == kNoNack) {
    // NACK disabled -> don't wait for retransmissions.
    return false;
  }
  // Evaluate if the RTT is higher than |high_rtt_nack_threshold_ms_|, and in
  // that case we don't wait for retransmissions.
  if (high_rtt_nack_threshold_ms_ >= 0 && rtt_ms_ >= high_rtt_nack_threshold_ms_)
    return false;
  return true;
}

}  // namespace webrtc
