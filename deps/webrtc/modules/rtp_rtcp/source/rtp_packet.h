#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {

// An allocator whose resize leaves the added bytes as they are: a packet
// writes every byte it sends itself, so zeroing them first is wasted.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One RTP packet (RFC 3550) with one-byte header extensions (RFC 5285):
// built field by field, or parsed from a datagram. Reads never go past the
// datagram's length.
class RtpPacket {
 public:
  using ExtensionManager = RtpHeaderExtensionMap;

  // |extensions| names the ids of the header extensions; nullptr: none.
  // The map is copied.
  explicit RtpPacket(const ExtensionManager* extensions);
  RtpPacket(const ExtensionManager* extensions, size_t capacity);
  RtpPacket(const RtpPacket&);
  RtpPacket& operator=(const RtpPacket&);
  virtual ~RtpPacket();

  // False (and the packet left empty) for anything that is not a whole RTP
  // packet: short, wrong version, CSRCs, extension or padding past the end.
  // Header extensions in a two-byte form or with unknown ids are skipped.
  bool Parse(const uint8_t* buffer, size_t size);

  // Header.
  bool Marker() const;
  uint8_t PayloadType() const;
  uint16_t SequenceNumber() const;
  uint32_t Timestamp() const;
  uint32_t Ssrc() const;
  std::vector<uint32_t> Csrcs() const;

  size_t headers_size() const { return payload_offset_; }
  size_t payload_size() const { return payload_size_; }
  size_t padding_size() const { return padding_size_; }
  const uint8_t* payload() const { return buffer_.data() + payload_offset_; }
  const uint8_t* data() const { return buffer_.data(); }
  size_t size() const { return payload_offset_ + payload_size_ + padding_size_; }
  const ExtensionManager& extension_map() const { return extensions_; }

  // Copies the fixed header and the CSRCs (not the extensions or payload).
  void CopyHeaderFrom(const RtpPacket& packet);
  // Empties the packet for reuse under |extensions| (nullptr: none), as if
  // it had just been made; its buffer is kept.
  void Reset(const ExtensionManager* extensions);
  void SetMarker(bool marker_bit);
  void SetPayloadType(uint8_t payload_type);
  void SetSequenceNumber(uint16_t seq_no);
  void SetTimestamp(uint32_t timestamp);
  void SetSsrc(uint32_t ssrc);
  // Before any extension or payload: CSRCs move them.
  void SetCsrcs(const std::vector<uint32_t>& csrcs);

  template <typename Extension>
  bool HasExtension() const {
    return FindExtension(Extension::kId) != nullptr;
  }
  template <typename Extension, typename... Values>
  bool GetExtension(Values... values) const {
    const uint8_t* data = FindExtension(Extension::kId);
    return data != nullptr && Extension::Parse(data, values...);
  }
  // Adds (or overwrites) an extension registered in the map; before the
  // payload is set. False when not registered or the value is out of range.
  template <typename Extension, typename... Values>
  bool SetExtension(Values... values) {
    uint8_t* data = AllocateExtension(Extension::kId, Extension::kValueSizeBytes);
    return data != nullptr && Extension::Write(data, values...);
  }

  // Text extensions (RtpStreamId, RepairedRtpStreamId): 1 to 16 bytes.
  template <typename Extension>
  bool GetExtension(std::string* value) const {
    return GetTextExtension(Extension::kId, value);
  }
  template <typename Extension>
  bool SetExtension(const std::string& value) {
    return SetTextExtension(Extension::kId, value);
  }

  // Sets the payload size (keeping what fits of the old payload) and
  // returns where to write it; drops any padding. Bytes it adds are not
  // cleared: the caller writes them.
  uint8_t* SetPayloadSize(size_t size_bytes);
  // As SetPayloadSize, with the payload zeroed.
  uint8_t* AllocatePayload(size_t size_bytes);
  // Copies |size| bytes as the payload.
  void SetPayload(const uint8_t* payload, size_t size);
  // Adds |size_bytes| of padding (0: none). The last padding byte holds the
  // count, the others are zero.
  bool SetPadding(uint8_t size_bytes);

 protected:
  struct ExtensionInfo {
    RTPExtensionType type;
    uint16_t offset;
    uint8_t length;
  };

  const uint8_t* FindExtension(RTPExtensionType type) const;
  bool GetTextExtension(RTPExtensionType type, std::string* value) const;
  bool SetTextExtension(RTPExtensionType type, const std::string& value);
  uint8_t* AllocateExtension(RTPExtensionType type, uint8_t length);
  void Clear();

  ExtensionManager extensions_;
  std::vector<uint8_t, DefaultInitAllocator<uint8_t>> buffer_;
  size_t payload_offset_;  // header, CSRCs and extension block
  size_t payload_size_ = 0;
  size_t padding_size_ = 0;
  size_t extensions_size_ = 0;  // bytes of extension elements written
  std::vector<ExtensionInfo> extension_entries_;
};

// A packet being sent: the send history and pacer keep these.
class RtpPacketToSend : public RtpPacket {
 public:
  explicit RtpPacketToSend(const ExtensionManager* extensions) : RtpPacket(extensions) {}
  RtpPacketToSend(const ExtensionManager* extensions, size_t capacity)
      : RtpPacket(extensions, capacity) {}

  int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int64_t time) { capture_time_ms_ = time; }

 private:
  int64_t capture_time_ms_ = 0;
};

// A received packet with its arrival time.
class RtpPacketReceived : public RtpPacket {
 public:
  explicit RtpPacketReceived(const ExtensionManager* extensions = nullptr) : RtpPacket(extensions) {}
  int64_t arrival_time_ms() const { return arrival_time_ms_; }
  void set_arrival_time_ms(int64_t time) { arrival_time_ms_ = time; }

 private:
  int64_t arrival_time_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
