#include "modules/rtp_rtcp/source/rtp_packet.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace {

constexpr size_t kFixedHeaderSize = 12;
constexpr uint8_t kRtpVersion = 2;
constexpr uint16_t kOneByteExtensionId = 0xBEDE;
constexpr uint16_t kTwoByteExtensionIdMask = 0xFFF0;
constexpr uint16_t kTwoByteExtensionId = 0x1000;
constexpr size_t kDefaultPacketSize = 1500;

}  // namespace

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            Contributing source (CSRC) identifiers             |
// |                             ....                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  header eXtension profile id  |       length in 32bits        |
// |                          Extensions                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           Payload                             |
// |             ....              :  padding...                   |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |               padding         | Padding size  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

RtpPacket::RtpPacket(const ExtensionManager* extensions) : RtpPacket(extensions, kDefaultPacketSize) {}

RtpPacket::RtpPacket(const ExtensionManager* extensions, size_t capacity) {
  if (extensions)
    extensions_ = *extensions;
  buffer_.reserve(capacity);
  Clear();
}

void RtpPacket::Reset(const ExtensionManager* extensions) {
  extensions_ = extensions ? *extensions : ExtensionManager();
  Clear();
}

RtpPacket::RtpPacket(const RtpPacket&) = default;
RtpPacket& RtpPacket::operator=(const RtpPacket&) = default;
RtpPacket::~RtpPacket() {}

void RtpPacket::Clear() {
  buffer_.assign(kFixedHeaderSize, 0);
  buffer_[0] = kRtpVersion << 6;
  payload_offset_ = kFixedHeaderSize;
  payload_size_ = 0;
  padding_size_ = 0;
  extensions_size_ = 0;
  extension_entries_.clear();
}

bool RtpPacket::Parse(const uint8_t* buffer, size_t size) {
  Clear();
  if (buffer == nullptr || size < kFixedHeaderSize)
    return false;
  if ((buffer[0] >> 6) != kRtpVersion)
    return false;
  const bool has_padding = (buffer[0] & 0x20) != 0;
  const bool has_extension = (buffer[0] & 0x10) != 0;
  const size_t number_of_crcs = buffer[0] & 0x0f;
  size_t offset = kFixedHeaderSize + number_of_crcs * 4;
  if (offset > size)
    return false;

  std::vector<ExtensionInfo> entries;
  size_t extensions_size = 0;
  if (has_extension) {
    if (offset + 4 > size)
      return false;
    const uint16_t profile = ByteReader<uint16_t>::ReadBigEndian(buffer + offset);
    const size_t block_size = ByteReader<uint16_t>::ReadBigEndian(buffer + offset + 2) * 4u;
    const size_t block_start = offset + 4;
    if (block_start + block_size > size)
      return false;
    const bool one_byte = profile == kOneByteExtensionId;
    const bool two_byte = (profile & kTwoByteExtensionIdMask) == kTwoByteExtensionId;
    if (one_byte || two_byte) {
      size_t pos = 0;
      while (pos < block_size) {
        uint8_t id;
        size_t length;
        if (one_byte) {
          id = buffer[block_start + pos] >> 4;
          length = (buffer[block_start + pos] & 0x0f) + 1u;
          if (id == 0) {  // padding byte
            ++pos;
            continue;
          }
          if (id == 15)  // reserved: stop reading
            break;
          ++pos;
        } else {
          id = buffer[block_start + pos];
          if (id == 0) {
            ++pos;
            continue;
          }
          if (pos + 2 > block_size)
            break;
          length = buffer[block_start + pos + 1];
          pos += 2;
        }
        if (pos + length > block_size)
          break;  // element runs past the block: ignore the rest
        const RTPExtensionType type = extensions_.GetType(id);
        if (one_byte && type != kRtpExtensionNone &&
            (length == RtpHeaderExtensionMap::ValueSize(type) ||
             RtpHeaderExtensionMap::IsVariableSize(type))) {
          bool seen = false;
          for (const ExtensionInfo& e : entries)
            seen = seen || e.type == type;
          if (!seen)
            entries.push_back({type, static_cast<uint16_t>(block_start + pos),
                               static_cast<uint8_t>(length)});
        }
        pos += length;
      }
      extensions_size = block_size;
    }
    offset = block_start + block_size;
  }

  size_t padding = 0;
  if (has_padding) {
    if (size == offset)
      return false;  // padding flag without any byte to say how much
    padding = buffer[size - 1];
    if (padding == 0 || padding > size - offset)
      return false;
  }

  buffer_.assign(buffer, buffer + size);
  payload_offset_ = offset;
  payload_size_ = size - offset - padding;
  padding_size_ = padding;
  extensions_size_ = has_extension ? extensions_size : 0;
  extension_entries_ = std::move(entries);
  return true;
}

bool RtpPacket::Marker() const { return (buffer_[1] & 0x80) != 0; }
uint8_t RtpPacket::PayloadType() const { return buffer_[1] & 0x7f; }
uint16_t RtpPacket::SequenceNumber() const { return ByteReader<uint16_t>::ReadBigEndian(&buffer_[2]); }
uint32_t RtpPacket::Timestamp() const { return ByteReader<uint32_t>::ReadBigEndian(&buffer_[4]); }
uint32_t RtpPacket::Ssrc() const { return ByteReader<uint32_t>::ReadBigEndian(&buffer_[8]); }

std::vector<uint32_t> RtpPacket::Csrcs() const {
  const size_t num_csrc = buffer_[0] & 0x0F;
  std::vector<uint32_t> csrcs(num_csrc);
  for (size_t i = 0; i < num_csrc; ++i)
    csrcs[i] = ByteReader<uint32_t>::ReadBigEndian(&buffer_[kFixedHeaderSize + i * 4]);
  return csrcs;
}

void RtpPacket::CopyHeaderFrom(const RtpPacket& packet) {
  extensions_ = packet.extensions_;
  Clear();
  memcpy(buffer_.data(), packet.buffer_.data(), kFixedHeaderSize);
  buffer_[0] &= ~0x30;  // no padding, no extension yet
  buffer_[0] &= 0xF0;
  SetCsrcs(packet.Csrcs());
}

void RtpPacket::SetMarker(bool marker_bit) {
  if (marker_bit)
    buffer_[1] |= 0x80;
  else
    buffer_[1] &= 0x7F;
}
void RtpPacket::SetPayloadType(uint8_t payload_type) {
  buffer_[1] = (buffer_[1] & 0x80) | (payload_type & 0x7F);
}
void RtpPacket::SetSequenceNumber(uint16_t seq_no) {
  ByteWriter<uint16_t>::WriteBigEndian(&buffer_[2], seq_no);
}
void RtpPacket::SetTimestamp(uint32_t timestamp) {
  ByteWriter<uint32_t>::WriteBigEndian(&buffer_[4], timestamp);
}
void RtpPacket::SetSsrc(uint32_t ssrc) { ByteWriter<uint32_t>::WriteBigEndian(&buffer_[8], ssrc); }

void RtpPacket::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  const size_t count = csrcs.size() > 15 ? 15 : csrcs.size();
  // Keep the fixed header, drop everything after it, then rebuild.
  uint8_t header[kFixedHeaderSize];
  memcpy(header, buffer_.data(), kFixedHeaderSize);
  std::vector<ExtensionInfo> old_entries = extension_entries_;
  std::vector<uint8_t> old_values;
  for (const ExtensionInfo& e : old_entries)
    old_values.insert(old_values.end(), buffer_.begin() + e.offset, buffer_.begin() + e.offset + e.length);
  std::vector<uint8_t> old_payload(payload(), payload() + payload_size_);
  const uint8_t padding = static_cast<uint8_t>(padding_size_);
  Clear();
  memcpy(buffer_.data(), header, kFixedHeaderSize);
  buffer_[0] = (buffer_[0] & 0xC0) | static_cast<uint8_t>(count);
  buffer_.resize(kFixedHeaderSize + 4 * count);
  for (size_t i = 0; i < count; ++i)
    ByteWriter<uint32_t>::WriteBigEndian(&buffer_[kFixedHeaderSize + 4 * i], csrcs[i]);
  payload_offset_ = buffer_.size();
  size_t v = 0;
  for (const ExtensionInfo& e : old_entries) {
    uint8_t* dst = AllocateExtension(e.type, e.length);
    if (dst)
      memcpy(dst, &old_values[v], e.length);
    v += e.length;
  }
  if (!old_payload.empty())
    SetPayload(old_payload.data(), old_payload.size());
  SetPadding(padding);
}

const uint8_t* RtpPacket::FindExtension(RTPExtensionType type) const {
  for (const ExtensionInfo& e : extension_entries_) {
    if (e.type == type)
      return buffer_.data() + e.offset;
  }
  return nullptr;
}

bool RtpPacket::GetTextExtension(RTPExtensionType type, std::string* value) const {
  if (!RtpHeaderExtensionMap::IsVariableSize(type))
    return false;
  for (const ExtensionInfo& e : extension_entries_) {
    if (e.type == type) {
      const char* p = reinterpret_cast<const char*>(buffer_.data() + e.offset);
      value->assign(p, e.length);
      // Trailing zero bytes are padding, not part of the id.
      while (!value->empty() && value->back() == '\0')
        value->pop_back();
      return !value->empty();
    }
  }
  return false;
}

bool RtpPacket::SetTextExtension(RTPExtensionType type, const std::string& value) {
  if (!RtpHeaderExtensionMap::IsVariableSize(type) || value.empty() || value.size() > 16)
    return false;
  uint8_t* data = AllocateExtension(type, static_cast<uint8_t>(value.size()));
  if (data == nullptr)
    return false;
  memcpy(data, value.data(), value.size());
  return true;
}

uint8_t* RtpPacket::AllocateExtension(RTPExtensionType type, uint8_t length) {
  for (const ExtensionInfo& e : extension_entries_) {
    if (e.type == type)
      return e.length == length ? buffer_.data() + e.offset : nullptr;
  }
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId || length == 0 || length > 16)
    return nullptr;
  if (payload_size_ > 0 || padding_size_ > 0)
    return nullptr;  // extensions go before the payload
  const size_t csrc_end = kFixedHeaderSize + 4 * (buffer_[0] & 0x0F);
  const size_t block_start = csrc_end + 4;
  const size_t new_extensions_size = extensions_size_ + 1 + length;
  if (new_extensions_size > 4 * 0xFFFF)
    return nullptr;
  const size_t padded = (new_extensions_size + 3) / 4 * 4;
  buffer_.resize(block_start + padded, 0);
  // Zero any old padding after the last element.
  for (size_t i = block_start + extensions_size_; i < block_start + padded; ++i)
    buffer_[i] = 0;
  ByteWriter<uint16_t>::WriteBigEndian(&buffer_[csrc_end], kOneByteExtensionId);
  ByteWriter<uint16_t>::WriteBigEndian(&buffer_[csrc_end + 2], static_cast<uint16_t>(padded / 4));
  buffer_[0] |= 0x10;
  const size_t element = block_start + extensions_size_;
  buffer_[element] = static_cast<uint8_t>((id << 4) | (length - 1));
  extension_entries_.push_back({type, static_cast<uint16_t>(element + 1), length});
  extensions_size_ = new_extensions_size;
  payload_offset_ = block_start + padded;
  return buffer_.data() + element + 1;
}

uint8_t* RtpPacket::SetPayloadSize(size_t size_bytes) {
  buffer_.resize(payload_offset_ + size_bytes);
  buffer_[0] &= ~0x20;  // no padding
  padding_size_ = 0;
  payload_size_ = size_bytes;
  return buffer_.data() + payload_offset_;
}

uint8_t* RtpPacket::AllocatePayload(size_t size_bytes) {
  uint8_t* p = SetPayloadSize(size_bytes);
  if (size_bytes)
    memset(p, 0, size_bytes);
  return p;
}

void RtpPacket::SetPayload(const uint8_t* payload, size_t size) {
  uint8_t* p = SetPayloadSize(size);
  if (size)
    memcpy(p, payload, size);
}

bool RtpPacket::SetPadding(uint8_t size_bytes) {
  buffer_.resize(payload_offset_ + payload_size_);
  padding_size_ = size_bytes;
  if (size_bytes == 0) {
    buffer_[0] &= ~0x20;
    return true;
  }
  buffer_.resize(buffer_.size() + size_bytes, 0);
  buffer_.back() = size_bytes;
  buffer_[0] |= 0x20;
  return true;
}

}  // namespace webrtc
