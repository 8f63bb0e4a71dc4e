#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <stddef.h>
#include <stdint.h>

#include "api/call/transport.h"
#include "modules/include/module.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;

// One RTP/RTCP session of one outgoing stream (with its RTX stream), or a
// receive-only session that reads the RTCP of one remote stream.
//
// Sending: SendOutgoingData turns an encoded frame into RTP packets (opus as
// one packet, H.264 per RFC 6184, VP8 per RFC 7741), keeps them for
// retransmission and hands them to the transport, or to the paced sender
// when one is configured. Incoming RTCP answers NACKs from the send history
// and feeds the observers. As a Module it sends the periodic reports.
//
// Thread safety: every operation may be called from any thread. Observers
// and the transport are called without the module's lock held.
class RtpRtcp : public Module {
 public:
  struct Configuration {
    Configuration() {}

    bool audio = false;
    // Reads RTCP only; sends nothing.
    bool receiver_only = false;
    // Time base of the module; nullptr: the real-time clock.
    Clock* clock = nullptr;

    Transport* outgoing_transport = nullptr;
    RtcpIntraFrameObserver* intra_frame_callback = nullptr;
    RtcpBandwidthObserver* bandwidth_callback = nullptr;
    TransportFeedbackObserver* transport_feedback_callback = nullptr;
    RtcpRttStats* rtt_stats = nullptr;
    RtpPacketSender* paced_sender = nullptr;
    TransportSequenceNumberAllocator* transport_sequence_number_allocator = nullptr;
    BitrateStatisticsObserver* send_bitrate_observer = nullptr;
  };

  // A new module with a random SSRC; the caller owns it.
  static RtpRtcp* CreateRtpRtcp(const Configuration& configuration);

  ~RtpRtcp() override {}

  // Receiving RTCP. Returns 0, or -1 when the datagram holds no valid RTCP
  // packet.
  virtual int32_t IncomingRtcpPacket(const uint8_t* incoming_packet, size_t incoming_packet_length) = 0;

  // Identity.
  virtual uint32_t SSRC() const = 0;
  virtual void SetSSRC(uint32_t ssrc) = 0;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
  // At most 255 bytes; -1 otherwise.
  virtual int32_t SetCNAME(const char* c_name) = 0;

  virtual RtcpMode RTCP() const = 0;
  virtual void SetRTCPStatus(RtcpMode method) = 0;
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual void SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;

  // Send payloads. The audio codec's plfreq is its RTP clock rate; video
  // uses 90 kHz. Payload names: "opus" (or any audio name), "VP8", "H264".
  virtual int32_t RegisterSendPayload(const CodecInst& voice_codec) = 0;
  virtual int32_t RegisterSendPayload(const VideoCodec& video_codec) = 0;
  virtual int32_t RegisterVideoSendPayload(int payload_type, const char* payload_name) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;

  // Keeps the last |number_to_store| packets for retransmission (off: none).
  virtual void SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;

  // Largest RTP packet the module sends, headers included (default 1200).
  virtual void SetMaxRtpPacketSize(size_t size) = 0;
  virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
  virtual size_t MaxRtpPacketSize() const = 0;

  // Adds an XR receiver reference time block to each report (and answers
  // the peer's with DLRR).
  virtual void SetRtcpXrRrtrStatus(bool enable) = 0;

  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;

  // RTX (RFC 4588).
  virtual void SetRtxSsrc(uint32_t ssrc) = 0;
  virtual void SetRtxSendStatus(int modes) = 0;
  virtual int RtxSendStatus() const = 0;
  virtual void SetRtxSendPayloadType(int payload_type, int associated_payload_type) = 0;

  virtual void SetTargetSendBitrate(uint32_t bitrate_bps) = 0;

  // Level of the next audio packets, 0 (loudest) to 127 dBov.
  virtual int32_t SetAudioLevel(uint8_t level_dbov) = 0;

  // Bits per second over the last second: all packets, first sends of
  // media, FEC (none) and retransmissions.
  virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                           uint32_t* nackRate) const = 0;

  // Sends an RTCP packet now: kRtcpReport (the report this module sends,
  // SR or RR, in a compound), kRtcpSr, kRtcpRr, kRtcpPli, kRtcpFir. -1 when
  // nothing can be sent.
  virtual int32_t SendRTCP(RTCPPacketType rtcp_packet_type) = 0;

  // The last sender report of the remote stream: its NTP time, when it
  // arrived (local NTP) and its RTP time stamp. -1 before the first.
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;

  // Round-trip times (ms) measured against |remote_ssrc| (report blocks or
  // XR DLRR); -1 before the first.
  virtual int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                      int64_t* max_rtt) const = 0;

  virtual void RegisterReportBlockObserver(ReportBlockObserver* observer) = 0;

  // One encoded frame. |rtp_video_header| describes video frames (codec
  // specific fields of VP8); audio passes nullptr. False when the payload
  // type is not registered or the frame cannot be sent.
  virtual bool SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                                int64_t capture_time_ms, const uint8_t* payload_data,
                                size_t payload_size, const RTPFragmentationHeader* fragmentation,
                                const RTPVideoHeader* rtp_video_header,
                                uint32_t* transport_frame_id_out = nullptr) = 0;

  // Called by the paced sender.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                bool retransmission, const PacedPacketInfo& pacing_info) = 0;
  virtual size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) = 0;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
