// What a publisher keeps of the packets it sent on one SSRC, so that a NACK
// can be answered, and the RTX packet that resends one of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace yrtc {

// The packets sent last on one SSRC, oldest first.
using SentPackets = std::deque<std::unique_ptr<webrtc::RtpPacketToSend>>;

// Keeps |packet|, dropping the oldest beyond |limit|.
void StoreSent(SentPackets& history, std::unique_ptr<webrtc::RtpPacketToSend> packet, size_t limit);
// The kept packet of |sequenceNumber|, or null.
const webrtc::RtpPacketToSend* FindSent(const SentPackets& history, uint16_t sequenceNumber);

// Fills |rtx| (empty, with room for the stored payload and two bytes) as the
// RTX packet that resends |stored|: the original sequence number first, then
// its payload; timestamp and marker as the original's.
void BuildRtx(const webrtc::RtpPacketToSend& stored, uint8_t payloadType, uint16_t sequenceNumber, uint32_t ssrc,
              webrtc::RtpPacketToSend* rtx);

}  // namespace yrtc
