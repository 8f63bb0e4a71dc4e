#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "modules/include/module_common_types.h"

namespace webrtc {

const int kVideoPayloadTypeFrequency = 90000;
const size_t kRtpHeaderSize = 12;
const size_t kIpPacketSize = 1500;

enum RTPExtensionType {
  kRtpExtensionNone,
  kRtpExtensionTransmissionTimeOffset,
  kRtpExtensionAudioLevel,
  kRtpExtensionAbsoluteSendTime,
  kRtpExtensionVideoRotation,
  kRtpExtensionTransportSequenceNumber,
  kRtpExtensionRtpStreamId,
  kRtpExtensionRepairedRtpStreamId,
  kRtpExtensionNumberOfExtensions  // Must be the last entity in the enum.
};

enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x0001,
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpSdes = 0x0008,
  kRtcpBye = 0x0010,
  kRtcpPli = 0x0020,
  kRtcpNack = 0x0040,
  kRtcpFir = 0x0080,
  kRtcpRemb = 0x10000,
  kRtcpXrReceiverReferenceTime = 0x40000,
  kRtcpXrDlrrReportBlock = 0x80000,
  kRtcpTransportFeedback = 0x100000,
};

// What an RTX stream carries: retransmissions, and (redundant payloads)
// old packets sent again in place of padding.
enum RtxMode {
  kRtxOff = 0x0,
  kRtxRetransmitted = 0x1,
  kRtxRedundantPayloads = 0x2
};

// One received report block (RFC 3550 6.4.1), with the SSRC of the report's
// sender.
struct RTCPReportBlock {
  RTCPReportBlock()
      : remoteSSRC(0), sourceSSRC(0), fractionLost(0), cumulativeLost(0),
        extendedHighSeqNum(0), jitter(0), lastSR(0), delaySinceLastSR(0) {}
  uint32_t remoteSSRC;  // SSRC of the report's sender
  uint32_t sourceSSRC;  // SSRC the block is about
  uint8_t fractionLost;
  uint32_t cumulativeLost;
  uint32_t extendedHighSeqNum;
  uint32_t jitter;
  uint32_t lastSR;
  uint32_t delaySinceLastSR;
};
typedef std::list<RTCPReportBlock> ReportBlockList;

// Key-frame requests (PLI, FIR) for one of the module's streams.
class RtcpIntraFrameObserver {
 public:
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
  virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
  virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;
  virtual ~RtcpIntraFrameObserver() {}
};

// Receiver-side bandwidth information: REMB and report blocks.
class RtcpBandwidthObserver {
 public:
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt,
                                            int64_t now_ms) = 0;
  virtual ~RtcpBandwidthObserver() {}
};

// The report blocks a module received about its streams.
class ReportBlockObserver {
 public:
  virtual void OnReceivedReportBlocks(const ReportBlockList& report_blocks) = 0;
  virtual ~ReportBlockObserver() {}
};

struct PacedPacketInfo {
  static constexpr int kNotAProbe = -1;
  PacedPacketInfo() {}
  PacedPacketInfo(int probe_cluster_id, int probe_cluster_min_probes, int probe_cluster_min_bytes)
      : probe_cluster_id(probe_cluster_id),
        probe_cluster_min_probes(probe_cluster_min_probes),
        probe_cluster_min_bytes(probe_cluster_min_bytes) {}
  int send_bitrate_bps = -1;
  int probe_cluster_id = kNotAProbe;
  int probe_cluster_min_probes = -1;
  int probe_cluster_min_bytes = -1;
};

namespace rtcp {
class TransportFeedback;
}

// Transport-wide congestion control: every packet sent with a transport
// sequence number, and the feedback about them.
class TransportFeedbackObserver {
 public:
  virtual void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                         const PacedPacketInfo& pacing_info) = 0;
  virtual void OnTransportFeedback(const rtcp::TransportFeedback& feedback) = 0;
  virtual ~TransportFeedbackObserver() {}
};

class RtcpRttStats {
 public:
  virtual void OnRttUpdate(int64_t rtt) = 0;
  virtual int64_t LastProcessedRtt() const = 0;
  virtual ~RtcpRttStats() {}
};

class TransportSequenceNumberAllocator {
 public:
  virtual uint16_t AllocateSequenceNumber() = 0;
  virtual ~TransportSequenceNumberAllocator() {}
};

// A pacer: told about each packet ready to leave, it later asks the owning
// module to send it (RtpRtcp::TimeToSendPacket).
class RtpPacketSender {
 public:
  enum Priority { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };
  virtual void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                            int64_t capture_time_ms, size_t bytes, bool retransmission) = 0;
  virtual ~RtpPacketSender() {}
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
