#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

#include <deque>
#include <memory>
#include <queue>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

enum class H264PacketizationMode {
  NonInterleaved = 0,  // single NAL unit, STAP-A and FU-A
  SingleNalUnit        // single NAL unit only
};

// RFC 6184 packetization of one H.264 access unit: a NAL unit that fits
// leaves alone or, with following units that fit together, in a STAP-A; a
// larger one leaves as FU-A fragments of nearly equal size. An SEI unit
// (type 6) is never aggregated: side information always travels as one
// whole NAL unit of its own.
class RtpPacketizerH264 : public RtpPacketizer {
 public:
  explicit RtpPacketizerH264(size_t max_payload_len,
                             H264PacketizationMode mode = H264PacketizationMode::NonInterleaved);
  ~RtpPacketizerH264() override;

  // |fragmentation| gives each NAL unit's offset and length (without start
  // code) in |payload_data|.
  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  using RtpPacketizer::NextPacket;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  size_t max_payload_length() const override { return max_payload_len_; }

  // How many payloads are left.
  size_t PacketsLeft() const { return packets_.size(); }

 private:
  struct Fragment {
    const uint8_t* buffer;
    size_t length;
  };
  struct PacketUnit {
    Fragment source_fragment;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header;  // NAL header of the unit
  };

  void GeneratePackets();
  void PacketizeFuA(size_t fragment_index);
  size_t PacketizeStapA(size_t fragment_index);
  void PacketizeSingleNalu(size_t fragment_index);
  void NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send);
  void NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send);

  const size_t max_payload_len_;
  const H264PacketizationMode mode_;
  std::vector<Fragment> input_fragments_;
  std::deque<PacketUnit> packets_;
};

// RFC 6184 depacketizing for the receive pipeline: packetization type, NAL
// units (with SPS/PPS ids), frame type, first-packet flag and, from an SPS,
// the picture size.
class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  ~RtpDepacketizerH264() override {}

  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
             size_t payload_data_length) override;

 private:
  bool ParseFuaNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data);
  bool ProcessStapAOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data);

  size_t offset_ = 0;
  size_t length_ = 0;
  std::vector<uint8_t> modified_buffer_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
