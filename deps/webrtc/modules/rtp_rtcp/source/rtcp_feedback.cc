/*
 * Parses RTCP feedback, goodbye and source description payloads into member fields and, except for
 * transport-wide feedback, writes those fields back in wire form. Each parser takes a CommonHeader
 * that has already been parsed, so payload pointer, size and count are set. Each writer first
 * compares BlockLength() with the room left, lets CreateHeader write the header and advance
 * *index, then appends its body there, so BlockLength() has to match the bytes written. A parser
 * that returns false can leave fields partly updated; rely on them only after true.
 */
#include <string.h>

#include <algorithm>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

// Before C++17 a static constexpr member needs a definition outside its class once its address is
// taken or a reference is bound to it.
constexpr uint8_t Rtpfb::kPacketType;
constexpr uint8_t Psfb::kPacketType;
constexpr uint8_t Nack::kFeedbackMessageType;
constexpr uint8_t Pli::kFeedbackMessageType;
constexpr uint8_t Fir::kFeedbackMessageType;
constexpr uint8_t Bye::kPacketType;
constexpr uint8_t Sdes::kPacketType;
constexpr uint8_t TransportFeedback::kFeedbackMessageType;

//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|   FMT   |       PT      |          length               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 0 |                  SSRC of packet sender                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 4 |                  SSRC of media source                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   :            Feedback Control Information (FCI)                 :
void Rtpfb::ParseCommonFeedback(const uint8_t* payload) {
  // Reads 8 bytes without a length check, so callers first make sure that the payload holds
  // kCommonFeedbackLength.
  sender_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(&payload[0]);
  media_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(&payload[4]);
}

void Rtpfb::CreateCommonFeedback(uint8_t* payload) const {
  // Writes 8 bytes and moves no index; callers advance *index by kCommonFeedbackLength themselves.
  ByteWriter<uint32_t>::WriteBigEndian(&payload[0], sender_ssrc_);
  ByteWriter<uint32_t>::WriteBigEndian(&payload[4], media_ssrc_);
}

// Generic NACK: FCI items of PID (16 bits) and BLP (16 bits).
Nack::Nack() {}
Nack::~Nack() {}

// At least one item is required. packed_ is filled from the wire and Unpack() then rebuilds
// packet_ids_ from it, so both describe the same losses.
bool Nack::Parse(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kNackItemLength) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes() << " is too small for a Nack.";
    return false;
  }
  // Integer division ignores trailing bytes that do not fill an item: a payload of 18 bytes gives
  // (18 - 8) / 4 = 2 items.
  const size_t nack_items = (packet.payload_size_bytes() - kCommonFeedbackLength) / kNackItemLength;
  ParseCommonFeedback(packet.payload());
  const uint8_t* next_nack = packet.payload() + kCommonFeedbackLength;
  // Resizing instead of appending drops the items of an earlier parse when the object is reused;
  // the loop overwrites each remaining one.
  packed_.resize(nack_items);
  for (size_t index = 0; index < nack_items; ++index) {
    packed_[index].first_pid = ByteReader<uint16_t>::ReadBigEndian(next_nack);
    packed_[index].bitmask = ByteReader<uint16_t>::ReadBigEndian(next_nack + 2);
    next_nack += kNackItemLength;
  }
  Unpack();
  return true;
}

// Depends on packed_, not packet_ids_, since one item can stand for up to 17 packets. Three items
// take 4 + 8 + 3 * 4 = 24 bytes.
size_t Nack::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + packed_.size() * kNackItemLength;
}

// All or nothing: a list that does not fit is refused rather than split over several packets, and
// neither packet nor *index is touched. An empty list is refused too, in line with the minimum of
// one item in Parse().
bool Nack::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (packed_.empty() || *index + BlockLength() > max_length)
    return false;
  // BlockLength() includes the header. The call moves *index past the header, so packet + *index
  // is the start of the body from here on.
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  for (const PackedNack& item : packed_) {
    ByteWriter<uint16_t>::WriteBigEndian(packet + *index + 0, item.first_pid);
    ByteWriter<uint16_t>::WriteBigEndian(packet + *index + 2, item.bitmask);
    *index += kNackItemLength;
  }
  return true;
}

// Copies the ids, so the caller keeps its array.
void Nack::SetPacketIds(const uint16_t* nack_list, size_t length) {
  SetPacketIds(std::vector<uint16_t>(nack_list, nack_list + length));
}

// Replaces any earlier list. Pack() has to follow each change of packet_ids_, because Create() and
// BlockLength() read only packed_.
void Nack::SetPacketIds(std::vector<uint16_t> nack_list) {
  packet_ids_ = std::move(nack_list);
  Pack();
}

void Nack::Pack() {
  // Each item covers its PID and the 16 numbers after it; the list is taken
  // in the order given (oldest first, as the NACK modules produce it).
  packed_.clear();
  // For 10, 11, 13, 40 the first item starts at 10; 11 gives shift 0 and 13 gives shift 2, so its
  // bitmask is binary 101. 40 gives shift 29 and opens a second item with bitmask 0.
  auto it = packet_ids_.begin();
  const auto end = packet_ids_.end();
  while (it != end) {
    PackedNack item;
    item.first_pid = *it++;
    item.bitmask = 0;
    while (it != end) {
      // Arithmetic modulo 2^16 keeps a run together across the wrap: first_pid 65535 followed by 0
      // gives shift 0. A repeat of first_pid gives 65535 and starts a new item, while a repeat of
      // a number already in the bitmask sets the same bit again.
      const uint16_t shift = static_cast<uint16_t>(*it - item.first_pid - 1);
      if (shift <= 15) {
        item.bitmask |= (1 << shift);
        ++it;
      } else {
        // The iterator is not advanced, so the outer loop takes this number as the next first_pid.
        break;
      }
    }
    packed_.push_back(item);
  }
}

// Inverse of Pack(): first_pid 10 with bitmask binary 101 yields 10, 11, 13.
void Nack::Unpack() {
  packet_ids_.clear();
  for (const PackedNack& item : packed_) {
    packet_ids_.push_back(item.first_pid);
    // Bit 0 stands for first_pid + 1. The 16-bit type makes the number wrap from 65535 to 0, as
    // sequence numbers do.
    uint16_t pid = item.first_pid + 1;
    // Ends once no set bit remains, so a zero bitmask adds nothing beyond first_pid.
    for (uint16_t bitmask = item.bitmask; bitmask != 0; bitmask >>= 1, ++pid) {
      if (bitmask & 1)
        packet_ids_.push_back(pid);
    }
  }
}

// A PLI has no FCI: the two SSRCs are the whole message. A longer payload is accepted and the rest
// of it ignored.
bool Pli::Parse(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < kCommonFeedbackLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid PLI packet";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  return true;
}

// Lack of room is the one failure, and it leaves packet and *index unchanged.
bool Pli::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  return true;
}

// FIR FCI: SSRC, sequence number (8 bits), reserved (24 bits). The media
// SSRC of the common part is unused (0).
bool Fir::Parse(const CommonHeader& packet) {
  // At least one FCI entry must be present. Testing this first also keeps the unsigned
  // subtractions below from wrapping.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kFciLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid FIR packet.";
    return false;
  }
  // Unlike in Nack::Parse, a partial entry at the end rejects the whole packet: with 8-byte
  // entries, a payload of 20 bytes leaves a remainder of 4.
  if ((packet.payload_size_bytes() - kCommonFeedbackLength) % kFciLength != 0) {
    RTC_LOG(LS_WARNING) << "Invalid size for a valid FIR packet.";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  const size_t number_of_fci_items = (packet.payload_size_bytes() - kCommonFeedbackLength) / kFciLength;
  const uint8_t* next_fci = packet.payload() + kCommonFeedbackLength;
  // Sized to the exact count, so requests from an earlier parse do not linger.
  items_.resize(number_of_fci_items);
  for (Request& request : items_) {
    request.ssrc = ByteReader<uint32_t>::ReadBigEndian(next_fci);
    // The three reserved bytes after seq_nr are stepped over unread.
    request.seq_nr = ByteReader<uint8_t>::ReadBigEndian(next_fci + 4);
    next_fci += kFciLength;
  }
  return true;
}

// Two requests take 4 + 8 + 2 * 8 = 28 bytes.
size_t Fir::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + kFciLength * items_.size();
}

// An empty request list is refused, matching the one entry that Parse() demands.
bool Fir::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (items_.empty() || *index + BlockLength() > max_length)
    return false;
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  for (const Request& request : items_) {
    ByteWriter<uint32_t>::WriteBigEndian(packet + *index, request.ssrc);
    ByteWriter<uint8_t>::WriteBigEndian(packet + *index + 4, request.seq_nr);
    // Zeroes the 24 reserved bits, which would otherwise keep whatever the buffer held before.
    ByteWriter<uint32_t, 3>::WriteBigEndian(packet + *index + 5, 0);
    *index += kFciLength;
  }
  return true;
}

// REMB FCI: 'R' 'E' 'M' 'B', number of SSRCs (8 bits), BR exponent (6
// bits), BR mantissa (18 bits), then the SSRCs.
bool Remb::Parse(const CommonHeader& packet) {
  // 16 bytes cover the common part (8), the identifier (4), the SSRC count (1) and the exponent
  // with mantissa (3), so the fixed reads up to payload[15] stay in range.
  if (packet.payload_size_bytes() < 16) {
    RTC_LOG(LS_INFO) << "Payload length " << packet.payload_size_bytes() << " is too small for Remb packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  // Other application layer feedback can use the same message type, so the identifier tells REMB
  // apart. A mismatch is not logged.
  if (kUniqueIdentifier != ByteReader<uint32_t>::ReadBigEndian(&payload[8]))
    return false;
  const uint8_t number_of_ssrcs = payload[12];
  // An exact match, not a minimum: 3 SSRCs need 8 + (2 + 3) * 4 = 28 bytes. The 2 stands for the
  // identifier word and the word with count and bitrate.
  if (packet.payload_size_bytes() != kCommonFeedbackLength + (2 + number_of_ssrcs) * 4) {
    RTC_LOG(LS_INFO) << "Payload size " << packet.payload_size_bytes()
                     << " does not match " << static_cast<int>(number_of_ssrcs) << " ssrcs.";
    return false;
  }
  ParseCommonFeedback(payload);
  // Byte 13 is shared: its upper 6 bits are the exponent, its lower 2 bits are the top of the
  // mantissa. Bytes 0B D0 90 give exponent 2 and mantissa 0x3D090 = 250000, so 1000000 bps.
  const uint8_t exponenta = payload[13] >> 2;
  const uint64_t mantissa = (static_cast<uint32_t>(payload[13] & 0x03) << 16) |
                            ByteReader<uint16_t>::ReadBigEndian(&payload[14]);
  bitrate_bps_ = (mantissa << exponenta);
  // An 18-bit mantissa shifted by up to 46 still fits in 64 bits. Larger exponents are refused
  // whatever the mantissa, even 0. bitrate_bps_ has already been overwritten when this fails.
  const bool shift_overflow = exponenta > 46 || (bitrate_bps_ >> exponenta) != mantissa;
  if (shift_overflow) {
    RTC_LOG(LS_ERROR) << "Invalid remb bitrate value : " << mantissa << "*2^" << static_cast<int>(exponenta);
    return false;
  }
  const uint8_t* next_ssrc = payload + 16;
  ssrcs_.clear();
  ssrcs_.reserve(number_of_ssrcs);
  for (uint8_t i = 0; i < number_of_ssrcs; ++i) {
    ssrcs_.push_back(ByteReader<uint32_t>::ReadBigEndian(next_ssrc));
    next_ssrc += sizeof(uint32_t);
  }
  return true;
}

// Create() stores the count in a single byte, so the list needs a limit. On failure the previous
// list stays in place.
bool Remb::SetSsrcs(std::vector<uint32_t> ssrcs) {
  if (ssrcs.size() > kMaxNumberOfSsrcs) {
    RTC_LOG(LS_INFO) << "Not enough space for all given SSRCs.";
    return false;
  }
  ssrcs_ = std::move(ssrcs);
  return true;
}

size_t Remb::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + (2 + ssrcs_.size()) * 4;
}

// An empty SSRC list is allowed here, unlike the item lists of Nack and Fir; the packet then takes
// 4 + 8 + 8 = 20 bytes.
bool Remb::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  CreateHeader(kAfbMessageType, kPacketType, BlockLength(), packet, index);
  // The media SSRC of the common part must be 0.
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc());
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index + 4, 0);
  *index += kCommonFeedbackLength;

  const uint32_t kMaxMantissa = 0x3ffff;  // 18 bits.
  uint64_t mantissa = bitrate_bps_;
  uint8_t exponenta = 0;
  // Halves the rate until it fits in 18 bits. Low bits are lost, so the sent rate is rounded down:
  // 1000000 becomes 250000 with exponent 2 exactly, but 262145 is sent as 131072 * 2 = 262144.
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponenta;
  }
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, kUniqueIdentifier);
  ByteWriter<uint8_t>::WriteBigEndian(packet + *index + 4, static_cast<uint8_t>(ssrcs_.size()));
  // The top 2 mantissa bits share this byte with the exponent: exponent 2 and mantissa 0x3D090
  // give (2 << 2) | 3 = 0x0B.
  ByteWriter<uint8_t>::WriteBigEndian(packet + *index + 5,
                                      static_cast<uint8_t>((exponenta << 2) | (mantissa >> 16)));
  ByteWriter<uint16_t>::WriteBigEndian(packet + *index + 6, static_cast<uint16_t>(mantissa & 0xffff));
  *index += 8;
  for (uint32_t ssrc : ssrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(packet + *index, ssrc);
    *index += sizeof(uint32_t);
  }
  return true;
}

// BYE: SC SSRC/CSRCs, then optionally a length-prefixed reason, padded to
// 32 bits.
Bye::Bye() : sender_ssrc_(0) {}
Bye::~Bye() = default;

// The first source becomes sender_ssrc_ and the others go to csrcs_. Lengths are checked before a
// member changes, so a rejected packet leaves the object as it was.
bool Bye::Parse(const CommonHeader& packet) {
  const uint8_t src_count = packet.count();
  // Validate packet.
  if (packet.payload_size_bytes() < 4u * src_count) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain CSRCs it promise to have.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  // Bytes beyond the source list mean that a reason is present; the first of them is its length.
  bool has_reason = packet.payload_size_bytes() > 4u * src_count;
  uint8_t reason_length = 0;
  if (has_reason) {
    reason_length = payload[4u * src_count];
    // The 1u counts the length byte itself. With 2 sources and a 16-byte payload, 8 bytes remain,
    // so reason_length can be at most 7.
    if (packet.payload_size_bytes() - 4u * src_count < 1u + reason_length) {
      RTC_LOG(LS_WARNING) << "Invalid reason length: " << static_cast<int>(reason_length);
      return false;
    }
  }
  // Once sure packet is valid, copy values.
  if (src_count == 0) {  // A count value of zero is valid, but useless.
    sender_ssrc_ = 0;
    csrcs_.clear();
  } else {
    sender_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(payload);
    // src_count is at least 1 in this branch, so the size cannot become negative.
    csrcs_.resize(src_count - 1);
    for (size_t i = 1; i < src_count; ++i)
      csrcs_[i - 1] = ByteReader<uint32_t>::ReadBigEndian(&payload[4 * i]);
  }
  if (has_reason) {
    // The explicit length means that the text needs no terminating zero and that the padding after
    // it is left out.
    reason_.assign(reinterpret_cast<const char*>(&payload[4u * src_count + 1]), reason_length);
  } else {
    reason_.clear();
  }
  return true;
}

// The header's count field is 5 bits wide and also counts sender_ssrc_, hence the limit. On
// failure the old list is kept.
bool Bye::SetCsrcs(std::vector<uint32_t> csrcs) {
  if (csrcs.size() > kMaxNumberOfCsrcs) {
    RTC_LOG(LS_WARNING) << "Too many CSRCs for Bye packet.";
    return false;
  }
  csrcs_ = std::move(csrcs);
  return true;
}

// The length is sent in one byte, so longer text is cut to 255 bytes rather than refused.
void Bye::SetReason(std::string reason) {
  if (reason.size() > 0xff)
    reason.resize(0xff);
  reason_ = std::move(reason);
}

size_t Bye::BlockLength() const {
  const size_t src_count = 1 + csrcs_.size();
  // Rounds the text plus its length byte up to whole words: 3 characters give 1 word (1 + 3 = 4
  // bytes), 4 characters give 2 (5 bytes, padded to 8).
  const size_t reason_size_in_32bits = reason_.empty() ? 0 : (reason_.size() / 4 + 1);
  return kHeaderLength + 4 * (src_count + reason_size_in_32bits);
}

bool Bye::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  // Has to be computed before CreateHeader moves *index; the padding size is derived from it at
  // the end.
  const size_t index_end = *index + BlockLength();
  // The 1 counts sender_ssrc_, which is written even when csrcs_ is empty.
  CreateHeader(1 + csrcs_.size(), kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], sender_ssrc_);
  *index += sizeof(uint32_t);
  for (uint32_t csrc : csrcs_) {
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index], csrc);
    *index += sizeof(uint32_t);
  }
  // An empty reason writes not even a length byte, in step with BlockLength().
  if (!reason_.empty()) {
    const uint8_t reason_length = static_cast<uint8_t>(reason_.size());
    packet[(*index)++] = reason_length;
    memcpy(&packet[*index], reason_.data(), reason_length);
    *index += reason_length;
    // Add padding bytes if needed.
    const size_t bytes_to_pad = index_end - *index;
    if (bytes_to_pad > 0) {
      memset(&packet[*index], 0, bytes_to_pad);
      *index += bytes_to_pad;
    }
  }
  return true;
}

// SDES: chunks of SSRC and items (type, length, text), each chunk ended by a
// zero byte and padded to 32 bits.
namespace {
// Ends the item list of a chunk; unlike other item types it has no length byte after it.
const uint8_t kTerminatorTag = 0;
const uint8_t kCnameTag = 1;

size_t ChunkSize(const Sdes::Chunk& chunk) {
  // Chunk:
  // SSRC/CSRC (4 bytes) | CNAME=1 (1 byte) | length (1 byte) | cname | padding.
  const size_t chunk_payload_size = 4 + 1 + 1 + chunk.cname.size();
  // An already aligned chunk still gets 4 bytes, because a terminator must follow the text: a
  // 2-byte cname gives 8 + 4 = 12, a 3-byte one gives 9 + 3 = 12.
  const size_t padding_size = 4 - (chunk_payload_size % 4);  // Minimum 1.
  return chunk_payload_size + padding_size;
}
}  // namespace

// block_length_ is a running total that starts with the bare header and grows by ChunkSize() for
// each chunk added.
Sdes::Sdes() : block_length_(RtcpPacket::kHeaderLength) {}
Sdes::~Sdes() {}

// Reads as many chunks as the header's count says and keeps the SSRC and CNAME of each; other
// items are stepped over.
bool Sdes::Parse(const CommonHeader& packet) {
  const uint8_t number_of_chunks = packet.count();
  std::vector<Chunk> chunks;  // Read chunk into temporary array, so that in
                              // case of an error original array would stay
                              // unchanged.
  size_t block_length = kHeaderLength;

  if (packet.payload_size_bytes() % 4 != 0) {
    RTC_LOG(LS_WARNING) << "Invalid payload size " << packet.payload_size_bytes()
                        << " bytes for a valid Sdes packet. Size should be multiple of 4 bytes";
  }
  const uint8_t* const payload_end = packet.payload() + packet.payload_size_bytes();
  const uint8_t* looking_at = packet.payload();
  for (size_t i = 0; i < number_of_chunks; ++i) {
    // Each chunk consumes at least 8 bytes.
    if (payload_end - looking_at < 8) {
      RTC_LOG(LS_WARNING) << "Not enough space left for chunk #" << (i + 1);
      return false;
    }
    Chunk chunk;
    chunk.ssrc = ByteReader<uint32_t>::ReadBigEndian(looking_at);
    looking_at += sizeof(uint32_t);
    bool cname_found = false;

    uint8_t item_type;
    // This read stays in range: the 8-byte test covers the first item type, and the
    // kTerminatorSize test below leaves at least one byte after each item's text.
    while ((item_type = *(looking_at++)) != kTerminatorTag) {
      if (looking_at >= payload_end) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << (i + 1)
                            << ". Expected to find size of the text.";
        return false;
      }
      const uint8_t item_length = *(looking_at++);
      const size_t kTerminatorSize = 1;
      // One byte must remain after the text, for the next item type or the terminator. An
      // item_length of 5 therefore needs 6 bytes.
      if (payload_end - looking_at < static_cast<ptrdiff_t>(item_length + kTerminatorSize)) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << (i + 1)
                            << ". Expected to find text of size " << static_cast<int>(item_length);
        return false;
      }
      if (item_type == kCnameTag) {
        // A second CNAME would make the chunk ambiguous, so the whole packet is rejected.
        if (cname_found) {
          RTC_LOG(LS_WARNING) << "Found extra CNAME for same ssrc in chunk #" << (i + 1);
          return false;
        }
        cname_found = true;
        chunk.cname.assign(reinterpret_cast<const char*>(looking_at), item_length);
      }
      // Runs for each item type, so items other than CNAME are skipped by their length.
      looking_at += item_length;
    }
    if (cname_found) {
      // The length the same chunks would take when built here.
      block_length += ChunkSize(chunk);
      // ChunkSize() has to run before this move, which can leave chunk.cname empty.
      chunks.push_back(std::move(chunk));
    } else {
      // A chunk without items is allowed; only CNAME chunks are kept.
      RTC_LOG(LS_WARNING) << "CNAME not found for ssrc " << chunk.ssrc;
    }
    // Adjust to 32bit boundary.
    const size_t offset = (looking_at - packet.payload()) % 4;
    // looking_at is already past the terminator. If it stands 9 bytes into the payload, offset is
    // 1 and 3 bytes are skipped; their content is not examined.
    if (offset != 0) {
      const size_t padding = 4 - offset;
      if (payload_end - looking_at < static_cast<ptrdiff_t>(padding)) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk padding.";
        return false;
      }
      looking_at += padding;
    }
  }

  // Reached only after the last chunk has been read. Both members change together, so the length
  // keeps matching the chunks.
  chunks_ = std::move(chunks);
  block_length_ = block_length;
  return true;
}

// The limit of 255 comes from the one-byte length field. Adding the same ssrc twice gives two
// chunks.
bool Sdes::AddCName(uint32_t ssrc, std::string cname) {
  if (chunks_.size() >= kMaxNumberOfChunks || cname.size() > 0xff) {
    RTC_LOG(LS_WARNING) << "Max SDES chunks reached or CNAME too long.";
    return false;
  }
  Chunk chunk;
  chunk.ssrc = ssrc;
  chunk.cname = std::move(cname);
  chunks_.push_back(chunk);
  block_length_ += ChunkSize(chunk);
  return true;
}

bool Sdes::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(chunks_.size(), kPacketType, BlockLength(), packet, index);
  for (const Sdes::Chunk& chunk : chunks_) {
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 0], chunk.ssrc);
    ByteWriter<uint8_t>::WriteBigEndian(&packet[*index + 4], kCnameTag);
    ByteWriter<uint8_t>::WriteBigEndian(&packet[*index + 5], static_cast<uint8_t>(chunk.cname.size()));
    memcpy(&packet[*index + 6], chunk.cname.data(), chunk.cname.size());
    *index += (6 + chunk.cname.size());
    // In each chunk, the list of items must be terminated by one or more null
    // octets. The next chunk must start on a 32-bit boundary.
    // CNAME (1 byte) | length (1 byte) | name | padding.
    const size_t padding_size = 4 - ((6 + chunk.cname.size()) % 4);
    const int kPadding = 0;
    // Writes 1 to 4 zero bytes: the first is the terminator, the others align the next chunk. The
    // amount has to agree with ChunkSize().
    memset(packet + *index, kPadding, padding_size);
    *index += padding_size;
  }
  // Confirms that the bytes written match the length already placed in the header.
  return *index == index_end;
}

// Transport-wide feedback: base sequence number, packet status count,
// reference time (24 bits, 64 ms units), feedback packet count, packet
// chunks, receive deltas.
bool TransportFeedback::Parse(const CommonHeader& packet) {
  // Common part (8), fixed fields (8) and at least one packet chunk (2).
  const size_t kMinPayloadSizeBytes = 8 + 8 + 2;
  if (packet.payload_size_bytes() < kMinPayloadSizeBytes) {
    RTC_LOG(LS_WARNING) << "Buffer too small (" << packet.payload_size_bytes()
                        << " bytes) to fit a FeedbackPacket. Minimum size = " << kMinPayloadSizeBytes;
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const size_t size = packet.payload_size_bytes();
  ParseCommonFeedback(payload);
  base_seq_no_ = ByteReader<uint16_t>::ReadBigEndian(&payload[8]);
  num_seq_no_ = ByteReader<uint16_t>::ReadBigEndian(&payload[10]);
  // A signed 24-bit value, extended by ByteReader: FF FF FF gives -1.
  base_time_ticks_ = ByteReader<int32_t, 3>::ReadBigEndian(&payload[12]);
  feedback_seq_ = payload[15];
  // Cleared before the remaining checks, so a failure from here on cannot leave packets of an
  // earlier parse behind.
  packets_.clear();
  if (num_seq_no_ == 0) {
    RTC_LOG(LS_WARNING) << "Empty feedback messages not allowed.";
    return false;
  }

  // Status symbols: 0 not received, 1 small delta, 2 large delta.
  std::vector<uint8_t> symbols;
  // The final size is known and at most 65535, so one allocation is enough.
  symbols.reserve(num_seq_no_);
  // The fixed fields end at payload[15]. Deltas follow directly after the last chunk, so index
  // carries over from this loop to the next.
  size_t index = 16;
  while (symbols.size() < num_seq_no_) {
    if (index + 2 > size) {
      RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
      return false;
    }
    // The top bits select the chunk type. Vector symbols are taken from the most significant end,
    // and spare ones in the last chunk are ignored: 0xA000 is a one-bit vector holding a 1 and
    // then thirteen 0s.
    const uint16_t chunk = ByteReader<uint16_t>::ReadBigEndian(&payload[index]);
    index += 2;
    // A run can claim more packets than are left, so it is capped: 0x2014 means symbol 1 for 20
    // packets, but with 5 left just 5 are added. A run of 0 adds nothing, yet index has moved on,
    // so the loop still ends.
    const size_t left = num_seq_no_ - symbols.size();
    if ((chunk & 0x8000) == 0) {
      // Run length chunk: symbol (2 bits), run length (13 bits).
      const uint8_t symbol = (chunk >> 13) & 0x03;
      const size_t run = std::min<size_t>(chunk & 0x1FFF, left);
      symbols.insert(symbols.end(), run, symbol);
    } else if ((chunk & 0x4000) == 0) {
      // Status vector chunk of 14 one-bit symbols.
      for (int i = 13; i >= 0 && symbols.size() < num_seq_no_; --i)
        symbols.push_back((chunk >> i) & 0x01);
    } else {
      // Status vector chunk of 7 two-bit symbols.
      for (int i = 6; i >= 0 && symbols.size() < num_seq_no_; --i)
        symbols.push_back((chunk >> (2 * i)) & 0x03);
    }
  }
  // Deltas are present only for received packets, while seq_no advances for lost ones too. Base
  // 100 with symbols 1, 0, 2 reads one byte for 100 and two bytes for 102.
  uint16_t seq_no = base_seq_no_;
  for (uint8_t symbol : symbols) {
    if (symbol == 1) {
      if (index + 1 > size) {
        RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
        return false;
      }
      // A small delta is an unsigned byte, 0 to 255; a large one is a signed 16-bit number and can
      // be negative.
      packets_.push_back({seq_no, static_cast<int16_t>(payload[index])});
      index += 1;
    } else if (symbol == 2) {
      if (index + 2 > size) {
        RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
        return false;
      }
      packets_.push_back({seq_no, ByteReader<int16_t>::ReadBigEndian(&payload[index])});
      index += 2;
    } else if (symbol == 3) {
      RTC_LOG(LS_WARNING) << "Invalid status symbol in transport feedback.";
      // Symbol 3 has no known delta size, so the position of later deltas could not be determined.
      return false;
    }
    ++seq_no;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
