// The step both video receivers take for an RTX retransmission (RFC 4588):
// the original packet is rebuilt from the two-byte OSN at the start of the
// RTX payload, with payload type 96, the RTX packet's marker bit and
// timestamp, and the media SSRC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/include/module_common_types.h"

namespace yrtc {

// Writes the rebuilt packet (length - 2 bytes) into |out| and updates
// |header| (OSN as sequence number, |media_ssrc|). False, with nothing
// changed, when the packet cannot hold its header and OSN or the rebuilt
// packet would not fit |out_capacity|.
bool UnwrapRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header, uint32_t media_ssrc,
                     uint8_t* out, size_t out_capacity, size_t* out_length, uint16_t* osn);

// True for a padding-only RTX packet (a sender's bandwidth probe once RTX is
// negotiated): nothing after its header but the padding, not even an OSN.
// It carries no retransmission and must not be unwrapped.
bool IsRtxPadding(size_t length, const webrtc::RTPHeader& header);

}  // namespace yrtc
