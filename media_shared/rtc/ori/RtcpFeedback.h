// What a publisher reads from the RTCP its receivers send back: the walk over
// a compound packet, the receiver report's log line and round-trip time, and
// payload-specific feedback (PLI, FIR, REMB into the bitrate controller).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace webrtc {
namespace rtcp {
class CommonHeader;
class ReportBlock;
}  // namespace rtcp
}  // namespace webrtc

namespace yrtc {

class BitrateControllerImpl;

// Calls |block| for each packet of a compound RTCP packet until it gives
// false. False when the first packet does not parse ("Incoming invalid RTCP
// packet" is logged) or |block| stopped the walk; a later packet that does
// not parse ends the walk quietly.
bool WalkRtcp(const uint8_t* data, size_t length, const std::function<bool(const webrtc::rtcp::CommonHeader&)>& block);

// The log line of one block of a receiver report from |senderSsrc|.
void LogReportBlock(uint32_t senderSsrc, const webrtc::rtcp::ReportBlock& block);
// The round-trip time the block gives at |nowCompactNtp|: true with |rttMs|
// set when it is 1 to 599 ms; both outcomes are logged.
bool ReportBlockRtt(const webrtc::rtcp::ReportBlock& block, uint32_t nowCompactNtp, int64_t* rttMs);

// Payload-specific feedback: PLI and FIR are logged, a REMB is logged and
// handed to |controller| as the estimated bitrate.
void HandlePayloadFeedback(const webrtc::rtcp::CommonHeader& header, BitrateControllerImpl& controller);

}  // namespace yrtc
