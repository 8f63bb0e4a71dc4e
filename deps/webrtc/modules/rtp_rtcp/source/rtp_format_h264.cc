#include "modules/rtp_rtcp/source/rtp_format_h264.h"

#include <string.h>

#include "common_video/h264/h264_common.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

const size_t kNalHeaderSize = 1;
const size_t kFuAHeaderSize = 2;
const size_t kLengthFieldSize = 2;
const size_t kStapAHeaderSize = kNalHeaderSize + kLengthFieldSize;

// Bit masks for FU (A and B) indicators.
enum NalDefs : uint8_t { kFBit = 0x80, kNriMask = 0x60, kTypeMask = 0x1F };
// Bit masks for FU (A and B) headers.
enum FuDefs : uint8_t { kSBit = 0x80, kEBit = 0x40, kRBit = 0x20 };

}  // namespace

bool RtpPacketizer::NextPacket(RtpPacketToSend* packet, bool* last_packet) {
  // Every packetizer writes each byte it counts.
  uint8_t* buffer = packet->SetPayloadSize(max_payload_length());
  size_t bytes = 0;
  if (!NextPacket(buffer, &bytes, last_packet)) {
    packet->SetPayloadSize(0);
    return false;
  }
  packet->SetPayloadSize(bytes);
  packet->SetMarker(*last_packet);
  return true;
}

RtpPacketizerH264::RtpPacketizerH264(size_t max_payload_len, H264PacketizationMode mode)
    : max_payload_len_(max_payload_len), mode_(mode) {}

RtpPacketizerH264::~RtpPacketizerH264() {}

void RtpPacketizerH264::SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                                       const RTPFragmentationHeader* fragmentation) {
  input_fragments_.clear();
  packets_.clear();
  if (fragmentation == nullptr || payload_data == nullptr)
    return;
  for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const size_t offset = fragmentation->fragmentationOffset[i];
    const size_t length = fragmentation->fragmentationLength[i];
    // Units outside the frame, or empty ones, cannot be sent.
    if (length == 0 || offset > payload_size || length > payload_size - offset) {
      RTC_LOG(LS_WARNING) << "H.264 fragment " << i << " outside the frame, dropped";
      continue;
    }
    input_fragments_.push_back(Fragment{payload_data + offset, length});
  }
  GeneratePackets();
}

void RtpPacketizerH264::GeneratePackets() {
  for (size_t i = 0; i < input_fragments_.size();) {
    const Fragment& fragment = input_fragments_[i];
    const bool is_sei = H264::ParseNaluType(fragment.buffer[0]) == H264::kSei;
    if (fragment.length > max_payload_len_) {
      if (mode_ == H264PacketizationMode::SingleNalUnit) {
        RTC_LOG(LS_ERROR) << "H.264 NAL unit of " << fragment.length
                          << " bytes does not fit a single-NAL packet, dropped";
        ++i;
        continue;
      }
      PacketizeFuA(i);
      ++i;
    } else if (mode_ == H264PacketizationMode::SingleNalUnit || is_sei) {
      PacketizeSingleNalu(i);
      ++i;
    } else {
      i = PacketizeStapA(i);
    }
  }
}

void RtpPacketizerH264::PacketizeFuA(size_t fragment_index) {
  // Fragment the payload (without its NAL header) into nearly equal parts.
  const Fragment& fragment = input_fragments_[fragment_index];
  const size_t payload_left_total = fragment.length - kNalHeaderSize;
  const size_t per_packet_capacity = max_payload_len_ - kFuAHeaderSize;
  const size_t num_packets = (payload_left_total + per_packet_capacity - 1) / per_packet_capacity;
  size_t offset = kNalHeaderSize;
  size_t payload_left = payload_left_total;
  for (size_t n = num_packets; n > 0; --n) {
    const size_t packet_length = (payload_left + n - 1) / n;
    packets_.push_back(PacketUnit{Fragment{fragment.buffer + offset, packet_length},
                                  offset == kNalHeaderSize, n == 1, false, fragment.buffer[0]});
    offset += packet_length;
    payload_left -= packet_length;
  }
}

size_t RtpPacketizerH264::PacketizeStapA(size_t fragment_index) {
  // Aggregate fragments into one packet (STAP-A) while they fit.
  size_t payload_size_left = max_payload_len_;
  int aggregated_fragments = 0;
  size_t fragment_headers_length = 0;
  const Fragment* fragment = &input_fragments_[fragment_index];
  while (payload_size_left >= fragment->length + fragment_headers_length) {
    packets_.push_back(PacketUnit{*fragment, aggregated_fragments == 0, false, true,
                                  fragment->buffer[0]});
    payload_size_left -= fragment->length;
    payload_size_left -= fragment_headers_length;

    // Next fragment: the STAP-A header and two length fields once two units
    // share the packet, then one more length field per unit.
    fragment_headers_length = kLengthFieldSize;
    if (aggregated_fragments == 0)
      fragment_headers_length += kNalHeaderSize + kLengthFieldSize;
    ++aggregated_fragments;

    ++fragment_index;
    if (fragment_index == input_fragments_.size())
      break;
    fragment = &input_fragments_[fragment_index];
    if (fragment->length > max_payload_len_ ||
        H264::ParseNaluType(fragment->buffer[0]) == H264::kSei)
      break;  // fragmented, or side information that travels alone
  }
  packets_.back().last_fragment = true;
  return fragment_index;
}

void RtpPacketizerH264::PacketizeSingleNalu(size_t fragment_index) {
  const Fragment& fragment = input_fragments_[fragment_index];
  packets_.push_back(PacketUnit{fragment, true, true, false, fragment.buffer[0]});
}

bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  *bytes_to_send = 0;
  if (packets_.empty()) {
    *last_packet = true;
    return false;
  }
  PacketUnit packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    // Single NAL unit packet.
    *bytes_to_send = packet.source_fragment.length;
    memcpy(buffer, packet.source_fragment.buffer, *bytes_to_send);
    packets_.pop_front();
  } else if (packet.aggregated) {
    NextAggregatePacket(buffer, bytes_to_send);
  } else {
    NextFragmentPacket(buffer, bytes_to_send);
  }
  *last_packet = packets_.empty();
  return true;
}

void RtpPacketizerH264::NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send) {
  PacketUnit* packet = &packets_.front();
  // STAP-A NAL header: F and the highest NRI of the units, type 24.
  uint8_t f_nri = 0;
  size_t index = kNalHeaderSize;
  bool is_last_fragment = packet->last_fragment;
  while (packet->aggregated) {
    const Fragment& fragment = packet->source_fragment;
    f_nri |= fragment.buffer[0] & kFBit;
    if ((fragment.buffer[0] & kNriMask) > (f_nri & kNriMask))
      f_nri = (f_nri & kFBit) | (fragment.buffer[0] & kNriMask);
    ByteWriter<uint16_t>::WriteBigEndian(&buffer[index], static_cast<uint16_t>(fragment.length));
    index += kLengthFieldSize;
    memcpy(&buffer[index], fragment.buffer, fragment.length);
    index += fragment.length;
    packets_.pop_front();
    if (is_last_fragment)
      break;
    packet = &packets_.front();
    is_last_fragment = packet->last_fragment;
  }
  buffer[0] = f_nri | H264::kStapA;
  *bytes_to_send = index;
}

void RtpPacketizerH264::NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send) {
  const PacketUnit& packet = packets_.front();
  // FU indicator: F and NRI of the unit, type 28; FU header: S, E, type.
  const uint8_t fu_indicator = (packet.header & (kFBit | kNriMask)) | H264::kFuA;
  uint8_t fu_header = 0;
  fu_header |= (packet.first_fragment ? kSBit : 0);
  fu_header |= (packet.last_fragment ? kEBit : 0);
  fu_header |= packet.header & kTypeMask;
  buffer[0] = fu_indicator;
  buffer[1] = fu_header;
  const Fragment& fragment = packet.source_fragment;
  *bytes_to_send = fragment.length + kFuAHeaderSize;
  memcpy(buffer + kFuAHeaderSize, fragment.buffer, fragment.length);
  packets_.pop_front();
}

RtpDepacketizer* RtpDepacketizer::Create(RtpVideoCodecTypes type) {
  switch (type) {
    case kRtpVideoH264:
      return new RtpDepacketizerH264();
    default:
      return nullptr;
  }
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                size_t payload_data_length) {
  *parsed_payload = ParsedPayload();
  if (payload_data == nullptr || payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  offset_ = 0;
  length_ = payload_data_length;
  modified_buffer_.clear();

  RTPVideoHeader& video = parsed_payload->video_header();
  video.codec = kRtpVideoH264;
  video.simulcastIdx = 0;
  video.isFirstPacket = true;
  video.rotation = kVideoRotation_0;

  const uint8_t nal_type = payload_data[0] & kTypeMask;
  if (nal_type == H264::kFuA) {
    // Fragmented NAL units (FU-A).
    if (!ParseFuaNalu(parsed_payload, payload_data))
      return false;
  } else {
    // We handle STAP-A and single NALU's the same way here. The jitter buffer
    // will depacketize the STAP-A into NAL units later.
    if (!ProcessStapAOrSingleNalu(parsed_payload, payload_data))
      return false;
  }

  parsed_payload->payload = modified_buffer_.empty() ? payload_data + offset_ : modified_buffer_.data();
  parsed_payload->payload_length = length_;
  return true;
}

bool RtpDepacketizerH264::ProcessStapAOrSingleNalu(ParsedPayload* parsed_payload,
                                                   const uint8_t* payload_data) {
  RTPVideoHeader& video = parsed_payload->video_header();
  parsed_payload->frame_type = kVideoFrameDelta;
  RTPVideoHeaderH264& h264 = video.codecHeader.H264;

  // The NAL units: one for a single NAL unit packet, each length-prefixed
  // unit of a STAP-A.
  std::vector<std::pair<size_t, size_t>> units;  // offset, length
  const uint8_t nal_type = payload_data[0] & kTypeMask;
  if (nal_type == H264::kStapA) {
    if (length_ <= kStapAHeaderSize) {
      RTC_LOG(LS_ERROR) << "StapA header truncated.";
      return false;
    }
    size_t pos = kNalHeaderSize;
    while (pos < length_) {
      if (length_ - pos < kLengthFieldSize) {
        RTC_LOG(LS_ERROR) << "StapA packet with incorrect NALU packet lengths.";
        return false;
      }
      const size_t size = ByteReader<uint16_t>::ReadBigEndian(&payload_data[pos]);
      pos += kLengthFieldSize;
      if (size == 0 || size > length_ - pos) {
        RTC_LOG(LS_ERROR) << "StapA packet with incorrect NALU packet lengths.";
        return false;
      }
      units.emplace_back(pos, size);
      pos += size;
    }
    h264.packetization_type = kH264StapA;
    h264.nalu_type = payload_data[units[0].first] & kTypeMask;
  } else {
    h264.packetization_type = kH264SingleNalu;
    h264.nalu_type = nal_type;
    units.emplace_back(0, length_);
  }

  for (const auto& unit : units) {
    const uint8_t* nalu = payload_data + unit.first;
    const size_t size = unit.second;
    NaluInfo info{static_cast<uint8_t>(nalu[0] & kTypeMask), -1, -1};
    switch (info.type) {
      case H264::kSps: {
        SpsParser::SpsState sps;
        if (SpsParser::ParseSps(nalu + kNalHeaderSize, size - kNalHeaderSize, &sps)) {
          video.width = static_cast<uint16_t>(sps.width);
          video.height = static_cast<uint16_t>(sps.height);
          info.sps_id = static_cast<int>(sps.id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse SPS id from SPS slice.";
        }
        parsed_payload->frame_type = kVideoFrameKey;
        break;
      }
      case H264::kPps: {
        uint32_t pps_id, sps_id;
        if (PpsParser::ParsePpsIds(nalu + kNalHeaderSize, size - kNalHeaderSize, &pps_id, &sps_id)) {
          info.pps_id = static_cast<int>(pps_id);
          info.sps_id = static_cast<int>(sps_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id and SPS id from PPS slice.";
        }
        break;
      }
      case H264::kIdr:
        parsed_payload->frame_type = kVideoFrameKey;
        // Fall through.
      case H264::kSlice: {
        uint32_t pps_id;
        if (PpsParser::ParsePpsIdFromSlice(nalu + kNalHeaderSize, size - kNalHeaderSize, &pps_id))
          info.pps_id = static_cast<int>(pps_id);
        break;
      }
      default:
        break;
    }
    if (video.num_nalus < kMaxNalusPerPacket)
      video.nalus[video.num_nalus++] = info;
  }
  return true;
}

bool RtpDepacketizerH264::ParseFuaNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data) {
  if (length_ < kFuAHeaderSize) {
    RTC_LOG(LS_ERROR) << "FU-A NAL units truncated.";
    return false;
  }
  const uint8_t fnri = payload_data[0] & (kFBit | kNriMask);
  const uint8_t original_nal_type = payload_data[1] & kTypeMask;
  const bool first_fragment = (payload_data[1] & kSBit) > 0;
  RTPVideoHeader& video = parsed_payload->video_header();
  NaluInfo info{original_nal_type, -1, -1};
  if (first_fragment) {
    // The rebuilt NAL header, then the fragment's data.
    const uint8_t original_nal_header = fnri | original_nal_type;
    modified_buffer_.assign(payload_data + kFuAHeaderSize - kNalHeaderSize, payload_data + length_);
    modified_buffer_[0] = original_nal_header;
    length_ -= kFuAHeaderSize - kNalHeaderSize;
    if (original_nal_type == H264::kIdr || original_nal_type == H264::kSlice) {
      uint32_t pps_id;
      if (PpsParser::ParsePpsIdFromSlice(modified_buffer_.data() + kNalHeaderSize,
                                         modified_buffer_.size() - kNalHeaderSize, &pps_id))
        info.pps_id = static_cast<int>(pps_id);
    }
    video.nalus[video.num_nalus++] = info;
  } else {
    offset_ = kFuAHeaderSize;
    length_ -= kFuAHeaderSize;
  }

  parsed_payload->frame_type = original_nal_type == H264::kIdr ? kVideoFrameKey : kVideoFrameDelta;
  video.isFirstPacket = first_fragment;
  video.codecHeader.H264.packetization_type = kH264FuA;
  video.codecHeader.H264.nalu_type = original_nal_type;
  return true;
}

}  // namespace webrtc
