// Steps both first-generation publishers take: their worker threads' queues
// and stop, the send history the NACK answers come from, RTX packets, the
// walk over a compound RTCP packet, the receiver report's log line and
// round-trip time, and payload-specific feedback (PLI, FIR, REMB into the
// bitrate controller).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_shared/rtc/ori/Semaphore.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;
class ReportBlock;
}  // namespace rtcp
}  // namespace webrtc

namespace yrtc {

class BitrateControllerImpl;

// Takes the oldest item off |queue| under |mutex|; false when it is empty.
template <class T>
bool PopFront(std::mutex& mutex, std::deque<T>& queue, T* out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) return false;
    *out = std::move(queue.front());
    queue.pop_front();
    return true;
}

// Empties every one of |containers| under |mutex|.
template <class... Containers>
void ClearUnder(std::mutex& mutex, Containers&... containers) {
    std::lock_guard<std::mutex> lock(mutex);
    (containers.clear(), ...);
}

// Ends a worker that waits on |wake|: clears |running|, wakes it and joins it.
void StopWorker(std::atomic<bool>& running, Semaphore& wake, std::thread& worker);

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
