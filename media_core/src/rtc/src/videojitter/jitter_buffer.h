/*
 * Collects RTP video packets into frames and hands those frames to a decoder in timestamp order.
 * Packets enter through InsertPacket, and their frames sit in decodable_frames_ or
 * incomplete_frames_ until a caller picks a timestamp, extracts that frame, and gives it back with
 * ReleaseFrame. The lists carry plain pointers, so frames move between them without being copied.
 * Missing sequence numbers and jitter samples are tracked alongside, for retransmission requests
 * and the delay estimate. Timestamps and sequence numbers wrap, so both are ordered by "newer
 * than" rather than by plain size.
 */
#ifndef YALO_RTC_VIDEOJITTER_JITTER_BUFFER_H_
#define YALO_RTC_VIDEOJITTER_JITTER_BUFFER_H_

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/critical_section_wrapper.h"
#include "system_wrappers/include/event_wrapper.h"
#include "videojitter/decoding_state.h"
#include "videojitter/frame_buffer.h"
#include "videojitter/h264_bitstream_parser.h"
#include "videojitter/inter_frame_delay.h"
#include "videojitter/jitter_buffer_common.h"
#include "videojitter/jitter_estimator.h"
#include "videojitter/packet.h"

namespace webrtc {

// Erasing an entry drops only the pointer; the frame itself lives on.
typedef std::list<VCMFrameBuffer*> UnorderedFrameList;

// A frame extracted before it was complete, kept until it can feed the
// jitter estimate.
struct VCMJitterSample {
  uint32_t timestamp = 0;
  uint32_t frame_size = 0;
  // The -1 default keeps a fresh sample distinct from one whose packet time is 0.
  int64_t latest_packet_time = -1;
};

// Orders timestamps across the 32-bit wrap by swapping the arguments: the first is "less" when the
// second is newer. 0xFFFFFF00 therefore sorts before 0x00000100, which is only 0x200 ticks later.
// Equal values are not newer than each other, so a map treats them as one key.
struct TimestampLessThan {
  bool operator()(uint32_t timestamp1, uint32_t timestamp2) const {
    return IsNewerTimestamp(timestamp2, timestamp1);
  }
};

// Same idea for 16 bits: 65535 sorts before 0. The order is consistent only while the stored
// numbers span less than half the range. With 0, 30000 and 60000 together, each is newer than the
// one before, yet 0 is also newer than 60000, and a sorted container would break.
struct SequenceNumberLessThan {
  bool operator()(uint16_t sequence_number1, uint16_t sequence_number2) const {
    return IsNewerSequenceNumber(sequence_number2, sequence_number1);
  }
};

// Frames ordered by RTP timestamp, oldest first.
class FrameList : public std::map<uint32_t, VCMFrameBuffer*, TimestampLessThan> {
 public:
  void InsertFrame(VCMFrameBuffer* frame);
  VCMFrameBuffer* PopFrame(uint32_t timestamp);
  VCMFrameBuffer* Front() const;
  VCMFrameBuffer* Back() const;
  // An iterator into this map survives insertion and erasure of other entries, but is stale once
  // its own entry is erased.
  int RecycleFramesUntilKeyFrame(FrameList::iterator* key_frame_it, UnorderedFrameList* free_frames);
  void CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames);
  void Reset(UnorderedFrameList* free_frames);
};

// Gathers received video packets into frames, keeps them in timestamp
// order, decides which can be decoded in order, and feeds the network jitter
// estimate. A frame that refers to a long-term reference picture is typed
// kFrameLongTerm when it completes; when it uses the last key frame's
// parameter set it continues the stream after losses.
class VCMJitterBuffer {
 public:
  VCMJitterBuffer(Clock* clock, std::unique_ptr<EventWrapper> event);
  ~VCMJitterBuffer();
  // A memberwise copy would leave two buffers holding the same frame pointers and the same lock.
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  void Stop();
  bool Running() const;
  void Flush();

  void IncomingRates(uint32_t* framerate, uint32_t* bitrate);

  // Waits up to |max_wait_time_ms| for the oldest decodable frame to be
  // complete; the frame stays in the buffer.
  VCMFrameBuffer* NextCompleteFrame(uint32_t max_wait_time_ms);
  bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);
  // Plain alias: the result and the output are those of NextMaybeIncompleteTimestamp.
  bool NextIncompleteTimestamp(uint32_t* timestamp) { return NextMaybeIncompleteTimestamp(timestamp); }
  // Takes the frame of |timestamp| out; it stays lent until ReleaseFrame.
  VCMFrameBuffer* ExtractAndSetDecode(uint32_t timestamp);
  VCMFrameBuffer* ExtractFrame(uint32_t timestamp) { return ExtractAndSetDecode(timestamp); }
  void ReleaseFrame(VCMFrameBuffer* frame);
  int64_t LastPacketTime(const VCMFrameBuffer* frame, bool* retransmitted) const;

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);

  uint32_t EstimatedJitterMs();
  void UpdateRtt(int64_t rtt_ms);

  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
  VCMNackMode nack_mode() const;
  // The list is returned by value, so it does not follow later changes to
  // missing_sequence_numbers_.
  std::vector<uint16_t> GetNackList(bool* request_key_frame);
  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);

  // Counts, for tests and statistics.
  int num_frame_buffers() const;
  int num_decodable_frames() const;
  int num_incomplete_frames() const;

 private:
  typedef std::set<uint16_t, SequenceNumberLessThan> SequenceNumberSet;

  // Has two outputs besides the status: the frame and the list it belongs to.
  VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame, FrameList** frame_list);
  // Takes the decoding state as an argument, so a frame can be tested against a state other than
  // last_decoded_state_.
  bool IsContinuousInState(const VCMFrameBuffer& frame, const VCMDecodingState& decoding_state) const;
  bool IsContinuous(const VCMFrameBuffer& frame);
  void FlushInternal();
  void FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame);
  void FindAndInsertContinuousFramesWithState(const VCMDecodingState& decoding_state);
  VCMFrameBuffer* NextFrame() const;
  bool UpdateNackList(uint16_t sequence_number);
  bool TooLargeNackList() const;
  bool HandleTooLargeNackList();
  bool MissingTooOldPacket(uint16_t latest_sequence_number) const;
  bool HandleTooOldPackets(uint16_t latest_sequence_number);
  void DropPacketsFromNackList(uint16_t last_decoded_sequence_number);
  VCMFrameBuffer* GetEmptyFrame();
  bool TryToIncreaseJitterBufferSize();
  bool RecycleFramesUntilKeyFrame();
  void CountFrame(const VCMFrameBuffer& frame);
  void UpdateAveragePacketsPerFrame(int current_number_packets);
  void CleanUpOldOrEmptyFrames();
  bool IsPacketRetransmitted(const VCMPacket& packet) const;
  void UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame);
  void UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame);
  // Takes the three values a VCMJitterSample holds, but with the packet time first. Swapped
  // integer arguments would still compile through implicit conversion.
  void UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp, unsigned int frame_size,
                            bool incomplete_frame);
  int NonContinuousOrIncompleteDuration();
  uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const;
  bool WaitForRetransmissions();
  // The pointer is non-const because a completed frame may be retyped as kFrameLongTerm.
  void checkLongTermFrame(VCMFrameBuffer* frame);

  Clock* clock_;
  bool running_;
  // Being a pointer, it lets const methods take the lock as well.
  CriticalSectionWrapper* crit_sect_;
  std::unique_ptr<EventWrapper> frame_event_;
  int max_number_of_frames_;
  UnorderedFrameList free_frames_;
  FrameList decodable_frames_;
  FrameList incomplete_frames_;
  VCMDecodingState last_decoded_state_;
  bool first_packet_since_reset_;
  int num_consecutive_old_packets_;
  int num_key_frames_;
  uint32_t incoming_frame_rate_;
  uint32_t incoming_frame_count_;
  int64_t time_last_incoming_frame_count_;
  // Counts bits, so 32 bits cover 536,870,912 bytes before the count wraps.
  uint32_t incoming_bit_count_;
  uint32_t incoming_bit_rate_;
  VCMJitterEstimator jitter_estimate_;
  VCMInterFrameDelay inter_frame_delay_;
  // A single slot: it can hold one incomplete frame's sample at a time.
  VCMJitterSample waiting_for_completion_;
  int64_t rtt_ms_;
  VCMNackMode nack_mode_;
  int64_t low_rtt_nack_threshold_ms_;
  int64_t high_rtt_nack_threshold_ms_;
  // Iterates from oldest to newest across the wrap, for example 65534, 65535, 0, 1, and holds a
  // repeated number once.
  SequenceNumberSet missing_sequence_numbers_;
  // Wraps from 65535 to 0, so compare it with IsNewerSequenceNumber, not with <.
  uint16_t latest_received_sequence_number_;
  size_t max_nack_list_size_;
  int max_packet_age_to_nack_;
  int max_incomplete_time_ms_;
  VCMDecodeErrorMode decode_error_mode_;
  float average_packets_per_frame_;
  int frame_counter_;
  std::unique_ptr<H264BitstreamParser> h264_parser_;
};

}  // namespace webrtc

#endif  // YALO_RTC_VIDEOJITTER_JITTER_BUFFER_H_
