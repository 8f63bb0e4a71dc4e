/*
 * Writes and checks the common 4-byte RTCP header, joins packets into a compound one, and converts
 * sender, receiver and extended reports between fields and wire form. On receipt,
 * CommonHeader::Parse runs first and supplies the payload pointer, the payload size without
 * padding and the count that a report's Parse relies on. On sending, Build() allocates
 * BlockLength() bytes and calls Create(), which checks the room, writes the header and appends the
 * body while moving *index along. The parsed payload pointer refers into the caller's buffer,
 * which must stay alive while reports are read from it.
 */
#include "modules/rtp_rtcp/source/rtcp_packet.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

// C++ before C++17 needs this definition when the constant is bound to a reference or its address
// is taken.
constexpr size_t RtcpPacket::kHeaderLength;

// Create() gets the exact buffer size as its limit, so a BlockLength() that is too small makes the
// build fail. Failure is reported as an empty buffer, for example for a Nack without packet ids.
rtc::Buffer RtcpPacket::Build() const {
  rtc::Buffer packet(BlockLength());
  size_t length = 0;
  if (!Create(packet.data(), &length, packet.size()))
    return rtc::Buffer();
  return packet;
}

void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t length,
                              uint8_t* buffer, size_t* pos) {
  // Short form for packets without padding; length is in bytes and includes the header.
  CreateHeader(count_or_format, packet_type, length, false, buffer, pos);
}

//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P| RC/FMT  |      PT       |             length            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type,
                              size_t block_length, bool padding, uint8_t* buffer, size_t* pos) {
  // A count of 2 without padding gives a first byte of 0x82. Only 5 bits of count_or_format are
  // kept, so 33 would be written as 1, and lists have to be limited before this point.
  // block_length is in bytes and a multiple of 4: 32 is stored as 32 / 4 - 1 = 7.
  const uint8_t kVersion = 2;
  buffer[*pos + 0] = static_cast<uint8_t>((kVersion << 6) | (padding ? 0x20 : 0) |
                                          (count_or_format & 0x1f));
  buffer[*pos + 1] = packet_type;
  // The length field counts 32-bit words minus one.
  ByteWriter<uint16_t>::WriteBigEndian(&buffer[*pos + 2],
                                       static_cast<uint16_t>((block_length / 4) - 1));
  *pos += kHeaderLength;
}

// Writes the packets back to back through one shared *index, each starting where the one before
// ended. It stops at the first failure, when earlier packets are already in the buffer and *index
// has moved past them, so the output counts only after true. The packets are held by pointer and
// must still be alive.
bool CompoundPacket::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  for (const RtcpPacket* appended : appended_packets_) {
    if (!appended->Create(packet, index, max_length))
      return false;
  }
  return true;
}

// An empty compound has length 0, and Create() then succeeds without writing.
size_t CompoundPacket::BlockLength() const {
  size_t block_length = 0;
  for (const RtcpPacket* appended : appended_packets_)
    block_length += appended->BlockLength();
  return block_length;
}

// Parses the packet at the start of buffer. The buffer may be longer than that packet, as it is
// when further packets of a compound follow.
bool CommonHeader::Parse(const uint8_t* buffer, size_t size_bytes) {
  const uint8_t kVersion = 2;
  // Comes before the first access; 4 bytes are enough for the header reads up to buffer[3].
  if (buffer == nullptr || size_bytes < kHeaderSizeBytes) {
    RTC_LOG(LS_WARNING) << "Too little data (" << size_bytes << " byte"
                        << (size_bytes != 1 ? "s" : "") << ") remaining in buffer to parse RTCP header (4 bytes).";
    return false;
  }
  const uint8_t version = buffer[0] >> 6;
  if (version != kVersion) {
    RTC_LOG(LS_WARNING) << "Invalid RTCP header: Version must be " << static_cast<int>(kVersion)
                        << " but was " << static_cast<int>(version);
    return false;
  }
  const bool has_padding = (buffer[0] & 0x20) != 0;
  count_or_format_ = buffer[0] & 0x1F;
  packet_type_ = buffer[1];
  // The length field leaves out the header's own word, so it gives the payload size directly: 7
  // means 28 bytes, and 0 means a header with no payload.
  payload_size_ = ByteReader<uint16_t>::ReadBigEndian(&buffer[2]) * 4;
  payload_ = buffer + kHeaderSizeBytes;
  padding_size_ = 0;

  // Has to pass before the padding size is read from the last payload byte, which may otherwise
  // lie outside the buffer.
  if (size_bytes < kHeaderSizeBytes + payload_size_) {
    RTC_LOG(LS_WARNING) << "Buffer too small (" << size_bytes
                        << " bytes) to fit an RtcpPacket with a header and " << payload_size_
                        << " bytes.";
    return false;
  }
  if (has_padding) {
    if (payload_size_ == 0) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Padding bit set but 0 payload size specified.";
      return false;
    }
    // The last byte tells how many padding bytes there are, itself included. With a payload of 28
    // bytes and a last byte of 4, 24 bytes remain.
    padding_size_ = payload_[payload_size_ - 1];
    if (padding_size_ == 0) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Padding bit set but 0 padding size specified.";
      return false;
    }
    // Equal sizes are allowed and leave an empty payload; a larger padding size would make the
    // subtraction below wrap.
    if (padding_size_ > payload_size_) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Too many padding bytes (" << padding_size_
                          << ") for a packet payload size of " << payload_size_ << " bytes.";
      return false;
    }
    payload_size_ -= padding_size_;
  }
  return true;
}

// Report block:
//    0                   1                   2                   3
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//  0 |                 SSRC_1 (SSRC of first source)                 |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  4 | fraction lost |       cumulative number of packets lost       |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  8 |           extended highest sequence number received           |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 12 |                      interarrival jitter                      |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 16 |                         last SR (LSR)                         |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// 20 |                   delay since last SR (DLSR)                  |
// 24 +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
ReportBlock::ReportBlock()
    : source_ssrc_(0),
      fraction_lost_(0),
      cumulative_lost_(0),
      extended_high_seq_num_(0),
      jitter_(0),
      last_sr_(0),
      delay_since_last_sr_(0) {}

// Bytes after the first kLength are ignored, so length may cover more than this block.
bool ReportBlock::Parse(const uint8_t* buffer, size_t length) {
  if (length < ReportBlock::kLength) {
    RTC_LOG(LS_ERROR) << "Report Block should be 24 bytes long";
    return false;
  }
  source_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[0]);
  fraction_lost_ = buffer[4];
  // Bytes 5 to 7 are a signed number, so FF FF FF gives -1 and not 16777215. Duplicated packets
  // can make the loss count negative.
  cumulative_lost_ = ByteReader<int32_t, 3>::ReadBigEndian(&buffer[5]);
  extended_high_seq_num_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[8]);
  jitter_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[12]);
  last_sr_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[16]);
  delay_since_last_sr_ = ByteReader<uint32_t>::ReadBigEndian(&buffer[20]);
  return true;
}

// Writes 24 bytes without a bounds check; the report writers compare BlockLength() with their
// limit first.
void ReportBlock::Create(uint8_t* buffer) const {
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[0], source_ssrc_);
  ByteWriter<uint8_t>::WriteBigEndian(&buffer[4], fraction_lost_);
  // Stores just the low 3 bytes, which is why SetCumulativeLost() limits the value to 24 bits.
  ByteWriter<int32_t, 3>::WriteBigEndian(&buffer[5], cumulative_lost_);
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[8], extended_high_seq_num_);
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[12], jitter_);
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[16], last_sr_);
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[20], delay_since_last_sr_);
}

// Clamps instead of rejecting: 9000000 is stored as 8388607, and false tells the caller that the
// value was changed.
bool ReportBlock::SetCumulativeLost(int32_t cumulative_lost) {
  // The field is a signed 24-bit number.
  const int32_t kMax = 0x7FFFFF, kMin = -0x800000;
  if (cumulative_lost > kMax) {
    cumulative_lost_ = kMax;
    return false;
  }
  if (cumulative_lost < kMin) {
    cumulative_lost_ = kMin;
    return false;
  }
  cumulative_lost_ = cumulative_lost;
  return true;
}

namespace {
// Shared by sender and receiver reports. data points at the first block and size counts the bytes
// from there; bytes after the last block are ignored.
bool ParseReportBlocks(const uint8_t* data, size_t size, size_t count,
                       std::vector<ReportBlock>* blocks) {
  // This also guarantees 24 bytes for each ReportBlock::Parse call below, so those calls cannot
  // fail on length.
  if (size < count * ReportBlock::kLength)
    return false;
  // Replaces the blocks of an earlier parse; a count of 0 empties the list and still succeeds.
  blocks->resize(count);
  for (size_t i = 0; i < count; ++i)
    (*blocks)[i].Parse(data + i * ReportBlock::kLength, ReportBlock::kLength);
  return true;
}
}  // namespace

// Sender report (RFC 3550).
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|    RC   |   PT=SR=200   |             length            |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                         SSRC of sender                        |
//  +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//  |              NTP timestamp, most significant word             |
//  |             NTP timestamp, least significant word             |
//  |                         RTP timestamp                         |
//  |                     sender's packet count                     |
//  |                      sender's octet count                     |
//  +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//  |                         report block(s)                       |
SenderReport::SenderReport()
    : sender_ssrc_(0), rtp_timestamp_(0), sender_packet_count_(0), sender_octet_count_(0) {}
SenderReport::~SenderReport() = default;

bool SenderReport::Parse(const CommonHeader& packet) {
  const uint8_t report_block_count = packet.count();
  // Two report blocks need 24 + 2 * 24 = 72 bytes. The test also keeps the subtraction in the
  // final call from wrapping.
  if (packet.payload_size_bytes() < kSenderBaseLength + report_block_count * ReportBlock::kLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  sender_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(&payload[0]);
  uint32_t secs = ByteReader<uint32_t>::ReadBigEndian(&payload[4]);
  // The fraction is in units of 2^-32 seconds, so 0x80000000 is half a second.
  uint32_t frac = ByteReader<uint32_t>::ReadBigEndian(&payload[8]);
  ntp_.Set(secs, frac);
  rtp_timestamp_ = ByteReader<uint32_t>::ReadBigEndian(&payload[12]);
  sender_packet_count_ = ByteReader<uint32_t>::ReadBigEndian(&payload[16]);
  sender_octet_count_ = ByteReader<uint32_t>::ReadBigEndian(&payload[20]);
  return ParseReportBlocks(payload + kSenderBaseLength,
                           packet.payload_size_bytes() - kSenderBaseLength, report_block_count,
                           &report_blocks_);
}

// One report block gives 4 + 24 + 24 = 52 bytes, which CreateHeader stores as 52 / 4 - 1 = 12.
size_t SenderReport::BlockLength() const {
  return kHeaderLength + kSenderBaseLength + report_blocks_.size() * ReportBlock::kLength;
}

bool SenderReport::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  // The count comes from the list size. Both setters limit that size, and Parse() takes it from a
  // 5-bit field, so it is at most 31 there.
  CreateHeader(report_blocks_.size(), kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 0], sender_ssrc_);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 4], ntp_.seconds());
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 8], ntp_.fractions());
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 12], rtp_timestamp_);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 16], sender_packet_count_);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 20], sender_octet_count_);
  *index += kSenderBaseLength;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(packet + *index);
    *index += ReportBlock::kLength;
  }
  return true;
}

// A full list is left as it is, and the block is not added.
bool SenderReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Max report blocks reached.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

// Replaces the whole list, unlike AddReportBlock(). A list that is too long is refused and the old
// one kept.
bool SenderReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks)
    return false;
  report_blocks_ = std::move(blocks);
  return true;
}

ReceiverReport::ReceiverReport() : sender_ssrc_(0) {}
ReceiverReport::~ReceiverReport() = default;

bool ReceiverReport::Parse(const CommonHeader& packet) {
  const uint8_t report_blocks_count = packet.count();
  // A count of 0 is valid: the report then carries just the sender SSRC.
  if (packet.payload_size_bytes() < kRrBaseLength + report_blocks_count * ReportBlock::kLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  sender_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(packet.payload());
  // The check above has made sure that this subtraction cannot wrap.
  return ParseReportBlocks(packet.payload() + kRrBaseLength,
                           packet.payload_size_bytes() - kRrBaseLength, report_blocks_count,
                           &report_blocks_);
}

// Two report blocks give 4 + 4 + 2 * 24 = 56 bytes.
size_t ReceiverReport::BlockLength() const {
  return kHeaderLength + kRrBaseLength + report_blocks_.size() * ReportBlock::kLength;
}

// Same layout as a sender report without the timestamps and counters, so the blocks follow
// directly after the SSRC. On lack of room nothing is written.
bool ReceiverReport::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  CreateHeader(report_blocks_.size(), kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc_);
  *index += kRrBaseLength;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(packet + *index);
    *index += ReportBlock::kLength;
  }
  return true;
}

// The header's count field has 5 bits, so one packet cannot describe an unlimited list; reports
// for further sources need another packet.
bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Max report blocks reached.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

// Checks the size before the move, so a refused list leaves the current blocks intact.
bool ReceiverReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks)
    return false;
  report_blocks_ = std::move(blocks);
  return true;
}

// Extended reports (RFC 3611): sender SSRC, then report blocks each with
// block type (8 bits), type-specific (8 bits) and length (16 bits, in 32-bit
// words minus one... of the block body).
void Rrtr::Parse(const uint8_t* buffer) {
  // buffer[0..3] is the block header.
  const uint32_t seconds = ByteReader<uint32_t>::ReadBigEndian(&buffer[4]);
  // There is no length check here: ExtendedReports::Parse passes on only blocks that fit in the
  // packet and have a length field of 2, so 12 bytes are present.
  const uint32_t fraction = ByteReader<uint32_t>::ReadBigEndian(&buffer[8]);
  ntp_.Set(seconds, fraction);
}

// Writes 12 bytes, the block header and the 8-byte timestamp. The caller must have checked the
// room.
void Rrtr::Create(uint8_t* buffer) const {
  const uint8_t kReserved = 0;
  buffer[0] = kBlockType;
  buffer[1] = kReserved;
  // The 2 counts the words after the block header, the same value that ExtendedReports::Parse
  // expects as Rrtr::kLength / 4 - 1.
  ByteWriter<uint16_t>::WriteBigEndian(&buffer[2], 2);  // block length
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[4], ntp_.seconds());
  ByteWriter<uint32_t>::WriteBigEndian(&buffer[8], ntp_.fractions());
}

// buffer points at the block header, and the caller has checked that the whole block is present.
// Entries are appended, so several such blocks in one packet add up; ExtendedReports::Parse clears
// the list before it starts.
bool Dlrr::Parse(const uint8_t* buffer, uint16_t block_length_32bits) {
  // An entry is three words long: 6 gives 2 entries, 7 is refused, and 0 is valid and adds none.
  if (block_length_32bits % 3 != 0) {
    RTC_LOG(LS_WARNING) << "Invalid size for dlrr block.";
    return false;
  }
  const size_t blocks_count = block_length_32bits / 3;
  const uint8_t* read_at = buffer + 4;
  sub_blocks_.reserve(sub_blocks_.size() + blocks_count);
  for (size_t i = 0; i < blocks_count; ++i) {
    ReceiveTimeInfo info;
    info.ssrc = ByteReader<uint32_t>::ReadBigEndian(&read_at[0]);
    info.last_rr = ByteReader<uint32_t>::ReadBigEndian(&read_at[4]);
    info.delay_since_last_rr = ByteReader<uint32_t>::ReadBigEndian(&read_at[8]);
    sub_blocks_.push_back(info);
    read_at += 12;
  }
  return true;
}

// Writes nothing without entries, otherwise 4 + 12 bytes per entry. The caller must have checked
// the room.
void Dlrr::Create(uint8_t* buffer) const {
  if (sub_blocks_.empty())
    return;
  const uint8_t kReserved = 0;
  buffer[0] = kBlockType;
  buffer[1] = kReserved;
  // Counts the body only, without the word of the block header: 2 entries give 6.
  ByteWriter<uint16_t>::WriteBigEndian(&buffer[2], static_cast<uint16_t>(3 * sub_blocks_.size()));
  uint8_t* write_at = buffer + 4;
  for (const ReceiveTimeInfo& sub_block : sub_blocks_) {
    ByteWriter<uint32_t>::WriteBigEndian(&write_at[0], sub_block.ssrc);
    ByteWriter<uint32_t>::WriteBigEndian(&write_at[4], sub_block.last_rr);
    ByteWriter<uint32_t>::WriteBigEndian(&write_at[8], sub_block.delay_since_last_rr);
    write_at += 12;
  }
}

ExtendedReports::ExtendedReports() : sender_ssrc_(0) {}
ExtendedReports::~ExtendedReports() = default;

bool ExtendedReports::Parse(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < kXrBaseLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be an ExtendedReports packet.";
    return false;
  }
  sender_ssrc_ = ByteReader<uint32_t>::ReadBigEndian(packet.payload());
  // Both are reset before the walk, since a block that is absent from this packet would otherwise
  // keep its earlier values.
  has_rrtr_ = false;
  dlrr_block_.ClearItems();

  const uint8_t* current_block = packet.payload() + kXrBaseLength;
  const uint8_t* const packet_end = packet.payload() + packet.payload_size_bytes();
  const size_t kBlockHeaderSizeBytes = 4;
  // Fewer than 4 bytes cannot hold a block header; the walk ends there and the parse still
  // succeeds.
  while (current_block + kBlockHeaderSizeBytes <= packet_end) {
    const uint8_t block_type = ByteReader<uint8_t>::ReadBigEndian(current_block);
    const uint16_t block_length = ByteReader<uint16_t>::ReadBigEndian(current_block + 2);
    // A length of 2 puts the next block 4 + 8 = 12 bytes further on. The header size is added even
    // for length 0, so the walk moves forward on each pass.
    const uint8_t* next_block = current_block + kBlockHeaderSizeBytes + block_length * 4;
    // Tested before the block is parsed, because Rrtr::Parse and Dlrr::Parse rely on the whole
    // block being in the packet.
    if (next_block > packet_end) {
      RTC_LOG(LS_WARNING) << "Report block in extended report packet is too big.";
      return false;
    }
    switch (block_type) {
      case Rrtr::kBlockType:
        // A wrong size drops this block alone; the blocks after it are still read. A later valid
        // RRTR replaces an earlier one.
        if (block_length != Rrtr::kLength / 4 - 1) {
          RTC_LOG(LS_WARNING) << "Incorrect rrtr block size " << block_length << " Should be 2";
        } else {
          rrtr_block_.Parse(current_block);
          has_rrtr_ = true;
        }
        break;
      case Dlrr::kBlockType:
        // The result is not used: a block with a bad length adds no entries and the walk goes on.
        dlrr_block_.Parse(current_block, block_length);
        break;
      default:
        // Unknown or unsupported block type: skipped.
        break;
    }
    current_block = next_block;
  }
  return true;
}

size_t ExtendedReports::BlockLength() const {
  // An absent RRTR adds nothing, in step with the condition in Create().
  return kHeaderLength + kXrBaseLength + (has_rrtr_ ? Rrtr::kLength : 0) + dlrr_block_.BlockLength();
}

bool ExtendedReports::Create(uint8_t* packet, size_t* index, size_t max_length) const {
  if (*index + BlockLength() > max_length)
    return false;
  const uint8_t kReserved = 0;
  // Extended reports carry no block count, so the 5-bit field is reserved and written as 0.
  CreateHeader(kReserved, kPacketType, BlockLength(), packet, index);
  ByteWriter<uint32_t>::WriteBigEndian(packet + *index, sender_ssrc_);
  *index += sizeof(uint32_t);
  // The header already carries BlockLength(), so the blocks written from here on have to be the
  // ones counted there. RRTR goes first, though Parse() accepts either order.
  if (has_rrtr_) {
    rrtr_block_.Create(packet + *index);
    *index += Rrtr::kLength;
  }
  if (dlrr_block_) {
    dlrr_block_.Create(packet + *index);
    *index += dlrr_block_.BlockLength();
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
