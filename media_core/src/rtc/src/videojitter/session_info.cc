#include "videojitter/session_info.h"

#include <string.h>

#include "rtc_base/logging.h"

namespace webrtc {

namespace {

const size_t kStapAHeaderSize = 1;
const size_t kLengthFieldSize = 2;

bool IsStapA(const VCMPacket& packet) {
  return packet.codec == kVideoCodecH264 &&
         packet.video_header.codecHeader.H264.packetization_type == kH264StapA;
}

// Calls |f(offset, size)| for every whole NAL unit of a STAP-A payload; a
// unit whose size field runs past the payload ends the walk.
template <typename F>
void ForEachStapAUnit(const uint8_t* data, size_t size, F f) {
  size_t pos = kStapAHeaderSize;
  while (data && pos + kLengthFieldSize <= size) {
    const size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += kLengthFieldSize;
    if (length > size - pos)
      break;
    f(pos, length);
    pos += length;
  }
}

}  // namespace

VCMSessionInfo::VCMSessionInfo()
    : complete_(false),
      decodable_(false),
      frame_type_(kFrameDelta),
      packets_(),
      empty_seq_num_low_(-1),
      empty_seq_num_high_(-1),
      first_packet_seq_num_(-1),
      last_packet_seq_num_(-1) {}

size_t VCMSessionInfo::BytesNeeded(const VCMPacket& packet) {
  const size_t start_code = packet.insertStartCode ? kH264StartCodeLengthBytes : 0;
  if (IsStapA(packet)) {
    size_t total = 0;
    ForEachStapAUnit(packet.dataPtr, packet.sizeBytes,
                     [&](size_t, size_t length) { total += length + start_code; });
    return total;
  }
  return packet.sizeBytes + start_code;
}

void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr) {
  for (VCMPacket& packet : packets_) {
    if (packet.dataPtr != nullptr)
      packet.dataPtr = new_base_ptr + (packet.dataPtr - old_base_ptr);
  }
}

int VCMSessionInfo::LowSequenceNumber() const {
  if (packets_.empty())
    return empty_seq_num_low_;
  return packets_.front().seqNum;
}

int VCMSessionInfo::HighSequenceNumber() const {
  if (packets_.empty())
    return empty_seq_num_high_;
  if (empty_seq_num_high_ == -1)
    return packets_.back().seqNum;
  return LatestSequenceNumber(packets_.back().seqNum, static_cast<uint16_t>(empty_seq_num_high_));
}

int VCMSessionInfo::PictureId() const { return kNoPictureId; }
int VCMSessionInfo::TemporalId() const { return kNoTemporalIdx; }
bool VCMSessionInfo::LayerSync() const { return false; }
int VCMSessionInfo::Tl0PicId() const { return kNoTl0PicIdx; }

void VCMSessionInfo::Reset() {
  complete_ = false;
  decodable_ = false;
  frame_type_ = kFrameDelta;
  packets_.clear();
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  first_packet_seq_num_ = -1;
  last_packet_seq_num_ = -1;
}

size_t VCMSessionInfo::FirstNaluEnd() const {
  if (packets_.empty() || !packets_.front().insertStartCode)
    return 0;
  PacketIteratorConst it = packets_.begin();
  if (IsStapA(*it) && it->first_unit_bytes < it->sizeBytes)
    return it->first_unit_bytes;
  size_t end = it->sizeBytes;
  for (++it; it != packets_.end(); ++it) {
    if (it->insertStartCode && it->sizeBytes > 0)
      return end;
    end += it->sizeBytes;
  }
  return end;
}

size_t VCMSessionInfo::SessionLength() const {
  size_t length = 0;
  for (const VCMPacket& packet : packets_)
    length += packet.sizeBytes;
  return length;
}

size_t VCMSessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it) {
  VCMPacket& packet = *packet_it;
  size_t offset = 0;
  for (PacketIterator it = packets_.begin(); it != packet_it; ++it)
    offset += it->sizeBytes;
  const size_t total = BytesNeeded(packet);
  const uint8_t* packet_buffer = packet.dataPtr;
  packet.dataPtr = frame_buffer + offset;

  // Make room: the later packets move up by what this one writes.
  ShiftSubsequentPackets(packet_it, static_cast<int>(total));
  if (IsStapA(packet)) {
    uint8_t* out = frame_buffer + offset;
    packet.first_unit_bytes = 0;
    ForEachStapAUnit(packet_buffer, packet.sizeBytes, [&](size_t pos, size_t length) {
      if (packet.first_unit_bytes == 0)
        packet.first_unit_bytes = length + (packet.insertStartCode ? kH264StartCodeLengthBytes : 0);
      if (packet.insertStartCode) {
        static const uint8_t kStartCode[] = {0, 0, 0, 1};
        memcpy(out, kStartCode, sizeof(kStartCode));
        out += sizeof(kStartCode);
      }
      memcpy(out, packet_buffer + pos, length);
      out += length;
    });
  } else {
    uint8_t* out = frame_buffer + offset;
    if (packet.insertStartCode) {
      static const uint8_t kStartCode[] = {0, 0, 0, 1};
      memcpy(out, kStartCode, sizeof(kStartCode));
      out += sizeof(kStartCode);
    }
    if (packet.sizeBytes > 0 && packet_buffer != nullptr)
      memcpy(out, packet_buffer, packet.sizeBytes);
  }
  packet.sizeBytes = total;
  if (total == 0)
    packet.dataPtr = nullptr;
  return total;
}

void VCMSessionInfo::ShiftSubsequentPackets(PacketIterator it, int steps_to_shift) {
  ++it;
  if (it == packets_.end() || steps_to_shift == 0)
    return;
  // The first later packet with data marks where the moved bytes start.
  PacketIterator first = it;
  while (first != packets_.end() && first->dataPtr == nullptr)
    ++first;
  if (first == packets_.end())
    return;
  uint8_t* first_packet_ptr = const_cast<uint8_t*>(first->dataPtr);
  size_t shift_length = 0;
  for (PacketIterator p = first; p != packets_.end(); ++p) {
    shift_length += p->sizeBytes;
    if (p->dataPtr != nullptr)
      p->dataPtr += steps_to_shift;
  }
  memmove(first_packet_ptr + steps_to_shift, first_packet_ptr, shift_length);
}

void VCMSessionInfo::UpdateCompleteSession() {
  if (HaveFirstPacket() && HaveLastPacket()) {
    bool complete_session = true;
    PacketIterator it = packets_.begin();
    PacketIterator prev_it = it;
    ++it;
    for (; it != packets_.end(); ++it) {
      if (!InSequence(it, prev_it)) {
        complete_session = false;
        break;
      }
      prev_it = it;
    }
    complete_ = complete_session;
  }
}

void VCMSessionInfo::UpdateDecodableSession(const FrameData& frame_data) {
  if (complete_ || decodable_)
    return;
  if (frame_data.rtt_ms < 100 || frame_type_ == kFrameKey || !HaveFirstPacket())
    return;
  const float n = static_cast<float>(packets_.size());
  const float average = frame_data.rolling_average_packets_per_frame;
  if (n > 0.2f * average && n <= 0.8f * average)
    return;
  decodable_ = true;
}

bool VCMSessionInfo::InSequence(const PacketIterator& packet_it, const PacketIterator& prev_packet_it) {
  return packet_it == prev_packet_it ||
         static_cast<uint16_t>(prev_packet_it->seqNum + 1) == packet_it->seqNum;
}

VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator packet_it) {
  if (packet_it->completeNALU == kNaluComplete || packet_it->completeNALU == kNaluEnd)
    return packet_it;
  PacketIterator prev_it = packet_it;
  ++packet_it;
  for (; packet_it != packets_.end(); ++packet_it) {
    if ((packet_it->completeNALU == kNaluComplete && packet_it->sizeBytes > 0) ||
        packet_it->completeNALU == kNaluStart)
      return prev_it;
    if (packet_it->completeNALU == kNaluEnd)
      return packet_it;
    prev_it = packet_it;
  }
  return prev_it;
}

size_t VCMSessionInfo::DeletePacketData(PacketIterator start, PacketIterator end) {
  size_t bytes_to_delete = 0;
  PacketIterator packet_after_end = end;
  ++packet_after_end;
  for (PacketIterator it = start; it != packet_after_end; ++it) {
    bytes_to_delete += it->sizeBytes;
    it->sizeBytes = 0;
    it->dataPtr = nullptr;
  }
  if (bytes_to_delete > 0)
    ShiftSubsequentPackets(end, -static_cast<int>(bytes_to_delete));
  return bytes_to_delete;
}

size_t VCMSessionInfo::MakeDecodable() {
  size_t return_length = 0;
  if (packets_.empty())
    return 0;
  PacketIterator it = packets_.begin();
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    PacketIterator nalu_end = FindNaluEnd(it);
    return_length += DeletePacketData(it, nalu_end);
    it = nalu_end;
  }
  PacketIterator prev_it = it;
  for (; it != packets_.end(); ++it) {
    bool start_of_nalu = (it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete);
    if (!start_of_nalu && !InSequence(it, prev_it)) {
      PacketIterator nalu_end = FindNaluEnd(it);
      return_length += DeletePacketData(it, nalu_end);
      it = nalu_end;
    }
    prev_it = it;
  }
  return return_length;
}

bool VCMSessionInfo::HaveFirstPacket() const {
  return !packets_.empty() && (first_packet_seq_num_ != -1);
}

bool VCMSessionInfo::HaveLastPacket() const {
  return !packets_.empty() && (last_packet_seq_num_ != -1);
}

int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer,
                                 VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data) {
  if (packet.frameType == kFrameEmpty) {
    InformOfEmptyPacket(packet.seqNum);
    return 0;
  }
  if (packets_.size() == static_cast<size_t>(kMaxPacketsInSession)) {
    RTC_LOG(LS_ERROR) << "Max number of packets per frame has been reached.";
    return -1;
  }
  // Find the position of this packet, searching from the newest backwards.
  PacketList::reverse_iterator rit = packets_.rbegin();
  for (; rit != packets_.rend(); ++rit)
    if (LatestSequenceNumber(packet.seqNum, rit->seqNum) == packet.seqNum)
      break;
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum && rit->sizeBytes > 0)
    return -2;

  if (packet.codec == kVideoCodecH264) {
    frame_type_ = packet.frameType;
    if (packet.is_first_packet_in_frame &&
        (first_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum)))
      first_packet_seq_num_ = packet.seqNum;
    if (packet.markerBit &&
        (last_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_))))
      last_packet_seq_num_ = packet.seqNum;
  } else {
    if (packet.is_first_packet_in_frame && first_packet_seq_num_ == -1) {
      frame_type_ = packet.frameType;
      first_packet_seq_num_ = static_cast<int>(packet.seqNum);
    } else if (first_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum)) {
      RTC_LOG(LS_WARNING) << "Received packet with a sequence number which is out of frame boundaries";
      return -3;
    } else if (frame_type_ == kFrameEmpty && packet.frameType != kFrameEmpty) {
      frame_type_ = packet.frameType;
    }
    if (packet.markerBit && last_packet_seq_num_ == -1) {
      last_packet_seq_num_ = static_cast<int>(packet.seqNum);
    } else if (last_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_))) {
      RTC_LOG(LS_WARNING) << "Received packet with a sequence number which is out of frame boundaries";
      return -3;
    }
  }

  PacketIterator packet_list_it = packets_.insert(rit.base(), packet);
  size_t returnLength = InsertBuffer(frame_buffer, packet_list_it);
  UpdateCompleteSession();
  if (decode_error_mode == kWithErrors)
    decodable_ = true;
  else if (decode_error_mode == kSelectiveErrors)
    UpdateDecodableSession(frame_data);
  return static_cast<int>(returnLength);
}

void VCMSessionInfo::InformOfEmptyPacket(uint16_t seq_num) {
  if (empty_seq_num_high_ == -1)
    empty_seq_num_high_ = seq_num;
  else
    empty_seq_num_high_ = LatestSequenceNumber(seq_num, static_cast<uint16_t>(empty_seq_num_high_));
  if (empty_seq_num_low_ == -1 ||
      IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_low_), seq_num))
    empty_seq_num_low_ = seq_num;
}

}  // namespace webrtc
