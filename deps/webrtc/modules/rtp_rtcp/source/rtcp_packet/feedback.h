#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_H_

#include <string>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

// Feedback messages (RFC 4585): the sender and media SSRCs common to the
// transport layer (RTPFB, 205) and payload specific (PSFB, 206) messages.
class Rtpfb : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 205;
  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  void SetMediaSsrc(uint32_t ssrc) { media_ssrc_ = ssrc; }
  uint32_t sender_ssrc() const { return sender_ssrc_; }
  uint32_t media_ssrc() const { return media_ssrc_; }

 protected:
  static constexpr size_t kCommonFeedbackLength = 8;
  void ParseCommonFeedback(const uint8_t* payload);
  void CreateCommonFeedback(uint8_t* payload) const;

 private:
  uint32_t sender_ssrc_ = 0;
  uint32_t media_ssrc_ = 0;
};

class Psfb : public Rtpfb {
 public:
  static constexpr uint8_t kPacketType = 206;
  static constexpr uint8_t kAfbMessageType = 15;
};

// Generic NACK (RFC 4585 6.2.1): RTPFB format 1.
class Nack : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  Nack();
  ~Nack() override;

  bool Parse(const CommonHeader& packet);

  void SetPacketIds(const uint16_t* nack_list, size_t length);
  void SetPacketIds(std::vector<uint16_t> nack_list);
  const std::vector<uint16_t>& packet_ids() const { return packet_ids_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  static constexpr size_t kNackItemLength = 4;
  struct PackedNack {
    uint16_t first_pid;
    uint16_t bitmask;
  };
  void Pack();    // Fills packed_ using packed_ids_. (used in Builder.)
  void Unpack();  // Fills packet_ids_ using packed_. (used in Parser.)

  std::vector<PackedNack> packed_;
  std::vector<uint16_t> packet_ids_;
};

// Picture loss indication (RFC 4585 6.3.1): PSFB format 1.
class Pli : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  bool Parse(const CommonHeader& packet);
  size_t BlockLength() const override { return kHeaderLength + kCommonFeedbackLength; }
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;
};

// Full intra request (RFC 5104 4.3.1): PSFB format 4.
class Fir : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 4;
  struct Request {
    Request() : ssrc(0), seq_nr(0) {}
    Request(uint32_t ssrc, uint8_t seq_nr) : ssrc(ssrc), seq_nr(seq_nr) {}
    uint32_t ssrc;
    uint8_t seq_nr;
  };

  bool Parse(const CommonHeader& packet);
  void AddRequestTo(uint32_t ssrc, uint8_t seq_num) { items_.emplace_back(ssrc, seq_num); }
  const std::vector<Request>& requests() const { return items_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  static constexpr size_t kFciLength = 8;
  std::vector<Request> items_;
};

// Receiver estimated maximum bitrate (draft-alvestrand-rmcat-remb): PSFB
// format 15 with the "REMB" identifier.
class Remb : public Psfb {
 public:
  static constexpr size_t kMaxNumberOfSsrcs = 0xff;

  // False when the application-layer feedback is not a REMB.
  bool Parse(const CommonHeader& packet);
  bool SetSsrcs(std::vector<uint32_t> ssrcs);
  void SetBitrateBps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }

  uint64_t bitrate_bps() const { return bitrate_bps_; }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  static constexpr uint32_t kUniqueIdentifier = 0x52454D42;  // 'R' 'E' 'M' 'B'.
  uint64_t bitrate_bps_ = 0;
  std::vector<uint32_t> ssrcs_;
};

// Goodbye (RFC 3550 6.6), type 203.
class Bye : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 203;

  Bye();
  ~Bye() override;

  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  bool SetCsrcs(std::vector<uint32_t> csrcs);
  void SetReason(std::string reason);  // at most 255 bytes are kept

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  const std::string& reason() const { return reason_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  static const int kMaxNumberOfCsrcs = 0x1f - 1;  // First item is sender SSRC.
  uint32_t sender_ssrc_;
  std::vector<uint32_t> csrcs_;
  std::string reason_;
};

// Source description (RFC 3550 6.5), type 202: CNAME items.
class Sdes : public RtcpPacket {
 public:
  struct Chunk {
    uint32_t ssrc;
    std::string cname;
  };
  static constexpr uint8_t kPacketType = 202;
  static constexpr size_t kMaxNumberOfChunks = 0x1f;

  Sdes();
  ~Sdes() override;

  bool Parse(const CommonHeader& packet);
  // |cname| of at most 255 bytes.
  bool AddCName(uint32_t ssrc, std::string cname);

  const std::vector<Chunk>& chunks() const { return chunks_; }

  size_t BlockLength() const override { return block_length_; }
  bool Create(uint8_t* packet, size_t* index, size_t max_length) const override;

 private:
  std::vector<Chunk> chunks_;
  size_t block_length_;
};

// Transport-wide congestion control feedback
// (draft-holmer-rmcat-transport-wide-cc-extensions-01): RTPFB format 15.
// Read only.
class TransportFeedback : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 15;
  static constexpr int64_t kDeltaScaleFactor = 250;  // microseconds per delta tick

  struct ReceivedPacket {
    uint16_t sequence_number;
    int16_t delta_ticks;  // since the previous received packet (or the reference time)
  };

  bool Parse(const CommonHeader& packet);

  uint16_t GetBaseSequence() const { return base_seq_no_; }
  uint16_t GetPacketStatusCount() const { return num_seq_no_; }
  // Reference time in microseconds (multiples of 64 ms).
  int64_t GetBaseTimeUs() const { return static_cast<int64_t>(base_time_ticks_) * 64000; }
  uint8_t GetFeedbackSequenceNumber() const { return feedback_seq_; }
  const std::vector<ReceivedPacket>& GetReceivedPackets() const { return packets_; }

  size_t BlockLength() const override { return 0; }
  bool Create(uint8_t*, size_t*, size_t) const override { return false; }

 private:
  uint16_t base_seq_no_ = 0;
  uint16_t num_seq_no_ = 0;
  int32_t base_time_ticks_ = 0;
  uint8_t feedback_seq_ = 0;
  std::vector<ReceivedPacket> packets_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_H_
