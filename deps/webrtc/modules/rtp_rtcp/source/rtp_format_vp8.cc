#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <string.h>

#include <algorithm>

namespace webrtc {
namespace {

bool HasPictureId(const RTPVideoHeaderVP8& h) { return h.pictureId != kNoPictureId; }
bool HasTl0PicIdx(const RTPVideoHeaderVP8& h) { return h.tl0PicIdx != kNoTl0PicIdx; }
bool HasTid(const RTPVideoHeaderVP8& h) { return h.temporalIdx != kNoTemporalIdx; }
bool HasKeyIdx(const RTPVideoHeaderVP8& h) { return h.keyIdx != kNoKeyIdx; }

}  // namespace

RtpPacketizerVp8::RtpPacketizerVp8(const RTPVideoHeaderVP8& hdr_info, size_t max_payload_len)
    : hdr_(hdr_info), max_payload_len_(max_payload_len) {}

RtpPacketizerVp8::~RtpPacketizerVp8() {}

size_t RtpPacketizerVp8::DescriptorLength() const {
  size_t length = 1;
  if (HasPictureId(hdr_) || HasTl0PicIdx(hdr_) || HasTid(hdr_) || HasKeyIdx(hdr_)) {
    length += 1;
    if (HasPictureId(hdr_))
      length += 2;
    if (HasTl0PicIdx(hdr_))
      length += 1;
    if (HasTid(hdr_) || HasKeyIdx(hdr_))
      length += 1;
  }
  return length;
}

void RtpPacketizerVp8::SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                                      const RTPFragmentationHeader* fragmentation) {
  payload_ = payload_data;
  packets_.clear();
  next_ = 0;
  const size_t descriptor = DescriptorLength();
  if (max_payload_len_ <= descriptor || payload_size == 0)
    return;
  const size_t room = max_payload_len_ - descriptor;

  std::vector<std::pair<size_t, size_t>> partitions;
  if (fragmentation && fragmentation->fragmentationVectorSize > 0) {
    for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
      const size_t offset = fragmentation->fragmentationOffset[i];
      const size_t length = fragmentation->fragmentationLength[i];
      // A partition must lie inside the frame; one that does not is cut to it.
      if (offset >= payload_size || length == 0)
        continue;
      partitions.emplace_back(offset, std::min(length, payload_size - offset));
    }
  }
  if (partitions.empty())
    partitions.emplace_back(0, payload_size);

  size_t total = 0;
  for (const auto& partition : partitions)
    total += (partition.second + room - 1) / room;
  packets_.reserve(total);
  for (size_t p = 0; p < partitions.size(); ++p) {
    const size_t offset = partitions[p].first;
    const size_t length = partitions[p].second;
    const size_t count = (length + room - 1) / room;
    // Nearly equal sizes: the first |length % count| packets take one more.
    const size_t base = length / count;
    size_t extra = length % count;
    size_t pos = offset;
    for (size_t k = 0; k < count; ++k) {
      const size_t n = base + (extra > 0 ? 1 : 0);
      if (extra > 0)
        --extra;
      packets_.push_back(Packet{pos, n, static_cast<int>(p), k == 0});
      pos += n;
    }
  }
}

size_t RtpPacketizerVp8::WriteDescriptor(const Packet& packet, uint8_t* buffer) const {
  const bool extended = HasPictureId(hdr_) || HasTl0PicIdx(hdr_) || HasTid(hdr_) || HasKeyIdx(hdr_);
  size_t pos = 0;
  buffer[pos++] = static_cast<uint8_t>((extended ? 0x80 : 0) | (hdr_.nonReference ? 0x20 : 0) |
                                       (packet.first_in_partition ? 0x10 : 0) |
                                       std::min(packet.partition, 7));
  if (!extended)
    return pos;
  buffer[pos++] = static_cast<uint8_t>((HasPictureId(hdr_) ? 0x80 : 0) | (HasTl0PicIdx(hdr_) ? 0x40 : 0) |
                                       (HasTid(hdr_) ? 0x20 : 0) | (HasKeyIdx(hdr_) ? 0x10 : 0));
  if (HasPictureId(hdr_)) {
    const uint16_t id = static_cast<uint16_t>(hdr_.pictureId) & 0x7FFF;
    buffer[pos++] = static_cast<uint8_t>(0x80 | (id >> 8));
    buffer[pos++] = static_cast<uint8_t>(id & 0xFF);
  }
  if (HasTl0PicIdx(hdr_))
    buffer[pos++] = static_cast<uint8_t>(hdr_.tl0PicIdx);
  if (HasTid(hdr_) || HasKeyIdx(hdr_)) {
    uint8_t b = 0;
    if (HasTid(hdr_))
      b |= static_cast<uint8_t>((hdr_.temporalIdx & 0x03) << 6) | (hdr_.layerSync ? 0x20 : 0);
    if (HasKeyIdx(hdr_))
      b |= static_cast<uint8_t>(hdr_.keyIdx & 0x1F);
    buffer[pos++] = b;
  }
  return pos;
}

bool RtpPacketizerVp8::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  if (next_ >= packets_.size())
    return false;
  const Packet packet = packets_[next_++];
  const size_t descriptor = WriteDescriptor(packet, buffer);
  memcpy(buffer + descriptor, payload_ + packet.offset, packet.length);
  *bytes_to_send = descriptor + packet.length;
  *last_packet = next_ >= packets_.size();
  return true;
}

}  // namespace webrtc
