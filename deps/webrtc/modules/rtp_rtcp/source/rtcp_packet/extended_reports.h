#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

// Receiver reference time report block (RFC 3611 4.4).
class Rrtr {
 public:
  static const uint8_t kBlockType = 4;
  static const size_t kLength = 12;

  void Parse(const uint8_t* buffer);  // kLength bytes
  void Create(uint8_t* buffer) const;

  void SetNtp(NtpTime ntp) { ntp_ = ntp; }
  NtpTime ntp() const { return ntp_; }

 private:
  NtpTime ntp_;
};

// One sub-block of a DLRR report block (RFC 3611 4.5).
struct ReceiveTimeInfo {
  ReceiveTimeInfo() : ssrc(0), last_rr(0), delay_since_last_rr(0) {}
  ReceiveTimeInfo(uint32_t ssrc, uint32_t last_rr, uint32_t delay)
      : ssrc(ssrc), last_rr(last_rr), delay_since_last_rr(delay) {}
  uint32_t ssrc;
  uint32_t last_rr;
  uint32_t delay_since_last_rr;
};

// DLRR report block (RFC 3611 4.5).
class Dlrr {
 public:
  static const uint8_t kBlockType = 5;

  // |buffer| points at the block header; |block_length_32bits| is its
  // length field, already checked against what is left of the packet.
  bool Parse(const uint8_t* buffer, uint16_t block_length_32bits);
  size_t BlockLength() const { return sub_blocks_.empty() ? 0 : 4 + 12 * sub_blocks_.size(); }
  void Create(uint8_t* buffer) const;

  void ClearItems() { sub_blocks_.clear(); }
  void AddDlrrItem(const ReceiveTimeInfo& time_info) { sub_blocks_.push_back(time_info); }
  const std::vector<ReceiveTimeInfo>& sub_blocks() const { return sub_blocks_; }
  explicit operator bool() const { return !sub_blocks_.empty(); }

 private:
  std::vector<ReceiveTimeInfo> sub_blocks_;
};

// Extended reports (RFC 3611), type 207: at most one RRTR block and the
// DLRR items; other blocks are skipped when read.
class ExtendedReports : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 207;

  ExtendedReports();
  ~ExtendedReports() override;

  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  void SetRrtr(const Rrtr& rrtr) {
    rrtr_block_ = rrtr;
    has_rrtr_ = true;
  }
  void AddDlrrItem(const ReceiveTimeInfo& time_info) { dlrr_block_.AddDlrrItem(time_info); }

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  bool has_rrtr() const { return has_rrtr_; }
  const Rrtr& rrtr() const { return rrtr_block_; }
  const Dlrr& dlrr() const { return dlrr_block_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  static constexpr size_t kXrBaseLength = 4;

  uint32_t sender_ssrc_;
  bool has_rrtr_ = false;
  Rrtr rrtr_block_;
  Dlrr dlrr_block_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
