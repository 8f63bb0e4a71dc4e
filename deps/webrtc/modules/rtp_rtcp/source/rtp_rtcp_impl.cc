// The RTP/RTCP session of one outgoing stream, or the receive-only RTCP
// reader of one remote stream.
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr size_t kDefaultMaxPacketSize = 1200;
constexpr size_t kRtxHeaderSize = 2;
constexpr int64_t kVideoReportIntervalMs = 1000;
constexpr int64_t kAudioReportIntervalMs = 5000;
constexpr int64_t kBitrateProcessIntervalMs = 10;
constexpr int64_t kRateWindowMs = 1000;
constexpr size_t kMaxPaddingPacketBytes = 224;
// Per-peer state kept from incoming RTCP (RTTs, receiver reference times,
// FIR sequence numbers) holds at most this many peers, so datagrams naming
// ever new SSRCs cannot grow it (or our XR reports) without bound.
constexpr size_t kMaxRemotePeers = 16;

template <typename Map>
typename Map::mapped_type& PeerEntry(Map& map, uint32_t ssrc) {
  if (map.size() >= kMaxRemotePeers && map.find(ssrc) == map.end())
    map.erase(map.begin());
  return map[ssrc];
}

// Bytes and packets over the last second.
class RateWindow {
 public:
  // Packets of one millisecond share a sample (they leave the window
  // together).
  void Add(int64_t now_ms, size_t bytes) {
    if (!samples_.empty() && samples_.back().ms == now_ms) {
      samples_.back().bytes += bytes;
      ++samples_.back().packets;
    } else {
      samples_.push_back({now_ms, bytes, 1});
    }
    bytes_ += bytes;
    ++packets_;
    Trim(now_ms);
  }
  void Trim(int64_t now_ms) {
    while (!samples_.empty() && samples_.front().ms <= now_ms - kRateWindowMs) {
      bytes_ -= samples_.front().bytes;
      packets_ -= samples_.front().packets;
      samples_.pop_front();
    }
  }
  uint32_t BitsPerSecond(int64_t now_ms) {
    Trim(now_ms);
    return static_cast<uint32_t>(bytes_ * 8 * 1000 / kRateWindowMs);
  }
  uint32_t PacketsPerSecond(int64_t now_ms) {
    Trim(now_ms);
    return static_cast<uint32_t>(packets_ * 1000 / kRateWindowMs);
  }

 private:
  struct Sample {
    int64_t ms;
    size_t bytes;
    size_t packets;
  };
  std::deque<Sample> samples_;
  uint64_t bytes_ = 0;
  uint64_t packets_ = 0;
};

struct SendPayload {
  std::string name;
  bool video = false;
  RtpVideoCodecTypes codec = kRtpVideoGeneric;
  int frequency = kVideoPayloadTypeFrequency;
  int channels = 1;
  int rate = 0;
};

bool NameIs(const std::string& name, const char* what) {
  return name.size() == strlen(what) && strncasecmp(name.c_str(), what, name.size()) == 0;
}

RtpVideoCodecTypes VideoCodecOfName(const std::string& name) {
  if (NameIs(name, "VP8"))
    return kRtpVideoVp8;
  if (NameIs(name, "VP9"))
    return kRtpVideoVp9;
  if (NameIs(name, "H264"))
    return kRtpVideoH264;
  return kRtpVideoGeneric;
}

// Splits a frame into equal pieces, for payloads without a format of their own.
class GenericPacketizer : public RtpPacketizer {
 public:
  explicit GenericPacketizer(size_t max_payload_len) : max_(max_payload_len) {}
  void SetPayloadData(const uint8_t* data, size_t size, const RTPFragmentationHeader*) override {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  bool NextPacket(uint8_t* buffer, size_t* bytes, bool* last) override {
    if (pos_ >= size_ || max_ == 0)
      return false;
    const size_t n = std::min(max_, size_ - pos_);
    memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    *bytes = n;
    *last = pos_ >= size_;
    return true;
  }
  size_t max_payload_length() const override { return max_; }

 private:
  const size_t max_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

struct RttStat {
  int64_t last = -1;
  int64_t min = -1;
  int64_t max = -1;
  int64_t sum = 0;
  int64_t count = 0;
  void Add(int64_t rtt) {
    last = rtt;
    min = min < 0 ? rtt : std::min(min, rtt);
    max = std::max(max, rtt);
    sum += rtt;
    ++count;
  }
};

class ModuleRtpRtcpImpl : public RtpRtcp {
 public:
  explicit ModuleRtpRtcpImpl(const Configuration& config);
  ~ModuleRtpRtcpImpl() override;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  int32_t IncomingRtcpPacket(const uint8_t* packet, size_t length) override;

  uint32_t SSRC() const override;
  void SetSSRC(uint32_t ssrc) override;
  void SetRemoteSSRC(uint32_t ssrc) override;
  int32_t SetCNAME(const char* c_name) override;
  RtcpMode RTCP() const override;
  void SetRTCPStatus(RtcpMode method) override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  void SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  int32_t RegisterSendPayload(const CodecInst& voice_codec) override;
  int32_t RegisterSendPayload(const VideoCodec& video_codec) override;
  int32_t RegisterVideoSendPayload(int payload_type, const char* payload_name) override;
  int32_t DeRegisterSendPayload(int8_t payload_type) override;
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;
  void SetMaxRtpPacketSize(size_t size) override;
  int32_t SetMaxTransferUnit(uint16_t size) override;
  size_t MaxRtpPacketSize() const override;
  void SetRtcpXrRrtrStatus(bool enable) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  void SetRtxSsrc(uint32_t ssrc) override;
  void SetRtxSendStatus(int modes) override;
  int RtxSendStatus() const override;
  void SetRtxSendPayloadType(int payload_type, int associated_payload_type) override;
  void SetTargetSendBitrate(uint32_t bitrate_bps) override;
  int32_t SetAudioLevel(uint8_t level_dbov) override;
  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                   uint32_t* nack_rate) const override;
  int32_t SendRTCP(RTCPPacketType rtcp_packet_type) override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                    uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                    uint32_t* rtcp_timestamp) const override;
  int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
              int64_t* max_rtt) const override;
  void RegisterReportBlockObserver(ReportBlockObserver* observer) override;
  bool SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                        int64_t capture_time_ms, const uint8_t* payload_data, size_t payload_size,
                        const RTPFragmentationHeader* fragmentation,
                        const RTPVideoHeader* rtp_video_header,
                        uint32_t* transport_frame_id_out) override;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const PacedPacketInfo& pacing_info) override;
  size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) override;

 private:
  enum class Kind { kMedia, kRetransmission, kPadding };
  struct StoredPacket {
    std::unique_ptr<RtpPacketToSend> packet;
    int64_t send_time_ms = 0;  // 0: not sent yet
    int64_t resend_time_ms = 0;
    uint16_t seq = 0;
    const uint8_t* data = nullptr;  // where |packet|'s bytes were when stored (a hint)
  };
  // What RTCP parsing found, acted on after the lock is released.
  struct RtcpFindings {
    int intra_requests = 0;
    bool has_remb = false;
    uint32_t remb_bps = 0;
    ReportBlockList report_blocks;
    int64_t report_rtt = 0;
    std::vector<int64_t> rtts;
    std::vector<uint16_t> nacks;
    std::vector<rtcp::TransportFeedback> feedbacks;
  };

  // Locked helpers.
  std::unique_ptr<RtpPacketToSend> NewPacketLocked(int8_t payload_type, uint32_t timestamp,
                                                   int64_t capture_time_ms, bool audio_level,
                                                   bool voice_activity);
  std::unique_ptr<RtpPacketToSend> BuildRtxLocked(const RtpPacketToSend& original);
  // The history's place of the packet; nullptr when the history is off.
  StoredPacket* StoreLocked(std::unique_ptr<RtpPacketToSend> packet);
  StoredPacket* FindStoredLocked(uint16_t seq);
  // The send history's slot |i| packets after the oldest.
  StoredPacket& HistoryAtLocked(size_t i) {
    size_t at = history_head_ + i;
    return history_[at < history_.size() ? at : at - history_.size()];
  }
  void DropOldestStoredLocked();
  void ResizeHistoryLocked(size_t capacity);
  // A packet object to fill (one the history let go of, when there is one)
  // and the way back for one no longer needed.
  std::unique_ptr<RtpPacketToSend> TakePacketLocked();
  void RecyclePacketLocked(std::unique_ptr<RtpPacketToSend> packet);
  rtc::Buffer BuildReportLocked(int64_t now_ms, RTCPPacketType type);
  void ScheduleReportLocked(int64_t now_ms);
  void HandleReportBlocksLocked(const std::vector<rtcp::ReportBlock>& blocks, uint32_t sender_ssrc,
                                NtpTime now_ntp, RtcpFindings* findings);

  // Unlocked: stamps and sends one packet, and accounts for it.
  // |keep| (the same packet, owned): stored in the send history once sent.
  // |now_ms|: the clock's time when the caller read it for a burst of
  // packets leaving together; negative: read it here.
  bool SendToNetwork(RtpPacketToSend* packet, Kind kind, const PacedPacketInfo& pacing_info,
                     std::unique_ptr<RtpPacketToSend> keep = nullptr, int64_t now_ms = -1);
  // SendToNetwork's two halves. Unlocked: stamps the packet for leaving at
  // |now_ms| and hands it to the transport (which is set). Locked: |keep|
  // into the send history (also when the transport failed, so a NACK can
  // still bring it), and a packet of |bytes| (|payload_bytes| of payload)
  // that left into the rates.
  bool StampAndSend(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info, int64_t now_ms);
  void AfterSendLocked(Kind kind, bool sent, size_t bytes, size_t payload_bytes,
                       std::unique_ptr<RtpPacketToSend> keep, int64_t now_ms);
  bool SendRtcpBuffer(const rtc::Buffer& buffer);
  void OnNacks(const std::vector<uint16_t>& nacks);

  const bool audio_;
  const bool receiver_only_;
  Clock* const clock_;
  Transport* const transport_;
  RtcpIntraFrameObserver* const intra_frame_callback_;
  RtcpBandwidthObserver* const bandwidth_callback_;
  TransportFeedbackObserver* const transport_feedback_callback_;
  RtcpRttStats* const rtt_stats_;
  RtpPacketSender* const paced_sender_;
  TransportSequenceNumberAllocator* const transport_seq_allocator_;
  BitrateStatisticsObserver* const send_bitrate_observer_;

  mutable std::mutex mu_;
  ReportBlockObserver* report_block_observer_ = nullptr;
  uint32_t ssrc_;
  uint32_t remote_ssrc_ = 0;
  uint32_t rtx_ssrc_ = 0;
  std::string cname_;
  RtcpMode rtcp_mode_ = RtcpMode::kOff;
  bool sending_ = false;
  bool sending_media_ = true;
  std::map<int8_t, SendPayload> payloads_;
  bool store_packets_ = false;
  size_t store_count_ = 0;
  // The send history: a ring of |store_count_| slots holding the latest
  // packets in the order they were stored, |history_head_| the oldest.
  // Sequence numbers follow on from slot to slot except where
  // |history_breaks_| counts otherwise, so a number is found by its distance
  // from the newest.
  std::vector<StoredPacket> history_;
  size_t history_head_ = 0;
  size_t history_size_ = 0;
  size_t history_breaks_ = 0;
  // Packet objects to reuse, so a packet sent costs no allocation.
  std::vector<std::unique_ptr<RtpPacketToSend>> spare_packets_;
  std::map<uint16_t, std::unique_ptr<RtpPacketToSend>> paced_pending_;  // when not stored
  size_t max_packet_size_ = kDefaultMaxPacketSize;
  bool xr_rrtr_ = false;
  RtpHeaderExtensionMap extensions_;
  int rtx_mode_ = kRtxOff;
  int rtx_payload_type_ = -1;
  std::map<int, int> rtx_payload_types_;  // media payload type -> RTX payload type
  uint32_t target_bitrate_bps_ = 0;
  uint8_t audio_level_dbov_ = 127;
  uint16_t sequence_number_;
  uint16_t rtx_sequence_number_;
  bool first_audio_packet_ = true;

  // Media sent, for sender reports.
  bool has_sent_media_ = false;
  uint32_t packets_sent_ = 0;
  uint32_t payload_octets_sent_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_time_ms_ = 0;
  int last_frequency_ = kVideoPayloadTypeFrequency;

  RateWindow total_rate_;
  RateWindow media_rate_;
  RateWindow retransmit_rate_;

  std::minstd_rand report_random_;
  int64_t next_report_ms_ = 0;
  int64_t next_bitrate_ms_ = 0;

  // The remote stream's last sender report.
  bool has_remote_sr_ = false;
  NtpTime remote_sr_ntp_;
  NtpTime remote_sr_arrival_;
  uint32_t remote_sr_rtp_ = 0;
  // Receiver reference times to answer with DLRR: sender SSRC -> (compact
  // NTP, arrival ms).
  std::map<uint32_t, std::pair<uint32_t, int64_t>> received_rrtr_;
  std::map<uint32_t, RttStat> rtts_;
  std::map<uint32_t, uint8_t> fir_seq_;
};

ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& config)
    : audio_(config.audio),
      receiver_only_(config.receiver_only),
      clock_(config.clock ? config.clock : Clock::GetRealTimeClock()),
      transport_(config.outgoing_transport),
      intra_frame_callback_(config.intra_frame_callback),
      bandwidth_callback_(config.bandwidth_callback),
      transport_feedback_callback_(config.transport_feedback_callback),
      rtt_stats_(config.rtt_stats),
      paced_sender_(config.paced_sender),
      transport_seq_allocator_(config.transport_sequence_number_allocator),
      send_bitrate_observer_(config.send_bitrate_observer) {
  ssrc_ = 0;
  while (ssrc_ == 0)
    ssrc_ = rtc::CreateRandomId();
  // Random start sequence numbers, below 2^15 so no wrap comes early.
  sequence_number_ = static_cast<uint16_t>(rtc::CreateRandomId() & 0x7FFF);
  rtx_sequence_number_ = static_cast<uint16_t>(rtc::CreateRandomId() & 0x7FFF);
  report_random_.seed(ssrc_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  next_bitrate_ms_ = now_ms + kBitrateProcessIntervalMs;
  ScheduleReportLocked(now_ms);
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {}

void ModuleRtpRtcpImpl::ScheduleReportLocked(int64_t now_ms) {
  const int64_t interval = audio_ ? kAudioReportIntervalMs : kVideoReportIntervalMs;
  // Between half and one and a half intervals (RFC 3550 6.3.1).
  std::uniform_int_distribution<int64_t> spread(interval / 2, interval * 3 / 2);
  next_report_ms_ = now_ms + spread(report_random_);
}

int64_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  return std::min(next_report_ms_, next_bitrate_ms_) - now_ms;
}

void ModuleRtpRtcpImpl::Process() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::Buffer report;
  bool notify = false;
  BitrateStatistics total, retransmit;
  uint32_t ssrc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ssrc = ssrc_;
    if (now_ms >= next_bitrate_ms_) {
      next_bitrate_ms_ = now_ms + kBitrateProcessIntervalMs;
      total.bitrate_bps = total_rate_.BitsPerSecond(now_ms);
      total.packet_rate = total_rate_.PacketsPerSecond(now_ms);
      total.timestamp_ms = static_cast<uint64_t>(clock_->CurrentNtpInMilliseconds());
      retransmit.bitrate_bps = retransmit_rate_.BitsPerSecond(now_ms);
      retransmit.packet_rate = retransmit_rate_.PacketsPerSecond(now_ms);
      retransmit.timestamp_ms = total.timestamp_ms;
      notify = send_bitrate_observer_ != nullptr && !receiver_only_;
    }
    if (now_ms >= next_report_ms_) {
      ScheduleReportLocked(now_ms);
      if (rtcp_mode_ != RtcpMode::kOff && transport_ && !receiver_only_)
        report = BuildReportLocked(now_ms, kRtcpReport);
    }
  }
  if (notify)
    send_bitrate_observer_->Notify(total, retransmit, ssrc);
  if (report.size() > 0)
    SendRtcpBuffer(report);
}

uint32_t ModuleRtpRtcpImpl::SSRC() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ssrc_;
}

void ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mu_);
  ssrc_ = ssrc;
}

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ssrc != remote_ssrc_)
    has_remote_sr_ = false;
  remote_ssrc_ = ssrc;
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* c_name) {
  if (c_name == nullptr || strlen(c_name) > 255)
    return -1;
  std::lock_guard<std::mutex> lock(mu_);
  cname_ = c_name;
  return 0;
}

RtcpMode ModuleRtpRtcpImpl::RTCP() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rtcp_mode_;
}

void ModuleRtpRtcpImpl::SetRTCPStatus(RtcpMode method) {
  std::lock_guard<std::mutex> lock(mu_);
  rtcp_mode_ = method;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  std::lock_guard<std::mutex> lock(mu_);
  if (receiver_only_ && sending)
    return -1;
  sending_ = sending;
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sending_;
}

void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  std::lock_guard<std::mutex> lock(mu_);
  sending_media_ = sending;
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sending_media_;
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voice_codec) {
  if (voice_codec.pltype < 0 || voice_codec.pltype > 127 || voice_codec.plfreq <= 0)
    return -1;
  SendPayload p;
  p.name = std::string(voice_codec.plname, strnlen(voice_codec.plname, RTP_PAYLOAD_NAME_SIZE));
  p.video = false;
  p.frequency = voice_codec.plfreq;
  p.channels = voice_codec.channels;
  p.rate = voice_codec.rate;
  std::lock_guard<std::mutex> lock(mu_);
  payloads_[static_cast<int8_t>(voice_codec.pltype)] = p;
  return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& video_codec) {
  return RegisterVideoSendPayload(
      video_codec.plType, std::string(video_codec.plName, strnlen(video_codec.plName, kPayloadNameSize)).c_str());
}

int32_t ModuleRtpRtcpImpl::RegisterVideoSendPayload(int payload_type, const char* payload_name) {
  if (payload_type < 0 || payload_type > 127 || payload_name == nullptr)
    return -1;
  SendPayload p;
  p.name = payload_name;
  p.video = true;
  p.codec = VideoCodecOfName(p.name);
  p.frequency = kVideoPayloadTypeFrequency;
  std::lock_guard<std::mutex> lock(mu_);
  payloads_[static_cast<int8_t>(payload_type)] = p;
  return 0;
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
  std::lock_guard<std::mutex> lock(mu_);
  return payloads_.erase(payload_type) > 0 ? 0 : -1;
}

void ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  std::lock_guard<std::mutex> lock(mu_);
  store_packets_ = enable && number_to_store > 0;
  store_count_ = store_packets_ ? number_to_store : 0;
  ResizeHistoryLocked(store_count_);
}

bool ModuleRtpRtcpImpl::StorePackets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return store_packets_;
}

void ModuleRtpRtcpImpl::SetMaxRtpPacketSize(size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // Room at least for the fixed header, the extensions and some payload.
  max_packet_size_ = std::max<size_t>(std::min(size, kIpPacketSize), 100);
}

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t size) {
  if (size < 100 || size > kIpPacketSize)
    return -1;
  SetMaxRtpPacketSize(size);
  return 0;
}

size_t ModuleRtpRtcpImpl::MaxRtpPacketSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return max_packet_size_;
}

void ModuleRtpRtcpImpl::SetRtcpXrRrtrStatus(bool enable) {
  std::lock_guard<std::mutex> lock(mu_);
  xr_rrtr_ = enable;
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  return extensions_.RegisterByType(id, type) ? 0 : -1;
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  std::lock_guard<std::mutex> lock(mu_);
  return extensions_.Deregister(type);
}

void ModuleRtpRtcpImpl::SetRtxSsrc(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mu_);
  rtx_ssrc_ = ssrc;
}

void ModuleRtpRtcpImpl::SetRtxSendStatus(int modes) {
  std::lock_guard<std::mutex> lock(mu_);
  rtx_mode_ = modes & (kRtxRetransmitted | kRtxRedundantPayloads);
}

int ModuleRtpRtcpImpl::RtxSendStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rtx_mode_;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type, int associated_payload_type) {
  if (payload_type < 0 || payload_type > 127)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  rtx_payload_type_ = payload_type;
  if (associated_payload_type >= 0)
    rtx_payload_types_[associated_payload_type] = payload_type;
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate_bps) {
  std::lock_guard<std::mutex> lock(mu_);
  target_bitrate_bps_ = bitrate_bps;
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dbov) {
  if (level_dbov > 127)
    return -1;
  std::lock_guard<std::mutex> lock(mu_);
  audio_level_dbov_ = level_dbov;
  return 0;
}

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  auto* self = const_cast<ModuleRtpRtcpImpl*>(this);
  if (total_rate)
    *total_rate = self->total_rate_.BitsPerSecond(now_ms);
  if (video_rate)
    *video_rate = self->media_rate_.BitsPerSecond(now_ms);
  if (fec_rate)
    *fec_rate = 0;
  if (nack_rate)
    *nack_rate = self->retransmit_rate_.BitsPerSecond(now_ms);
}

void ModuleRtpRtcpImpl::RegisterReportBlockObserver(ReportBlockObserver* observer) {
  std::lock_guard<std::mutex> lock(mu_);
  report_block_observer_ = observer;
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!has_remote_sr_)
    return -1;
  if (received_ntp_secs)
    *received_ntp_secs = remote_sr_ntp_.seconds();
  if (received_ntp_frac)
    *received_ntp_frac = remote_sr_ntp_.fractions();
  if (rtcp_arrival_time_secs)
    *rtcp_arrival_time_secs = remote_sr_arrival_.seconds();
  if (rtcp_arrival_time_frac)
    *rtcp_arrival_time_frac = remote_sr_arrival_.fractions();
  if (rtcp_timestamp)
    *rtcp_timestamp = remote_sr_rtp_;
  return 0;
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                               int64_t* max_rtt) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rtts_.find(remote_ssrc);
  if (it == rtts_.end() || it->second.count == 0)
    return -1;
  const RttStat& s = it->second;
  if (rtt)
    *rtt = s.last;
  if (avg_rtt)
    *avg_rtt = s.sum / s.count;
  if (min_rtt)
    *min_rtt = s.min;
  if (max_rtt)
    *max_rtt = s.max;
  return 0;
}

std::unique_ptr<RtpPacketToSend> ModuleRtpRtcpImpl::NewPacketLocked(int8_t payload_type, uint32_t timestamp,
                                                                     int64_t capture_time_ms, bool audio_level,
                                                                     bool voice_activity) {
  std::unique_ptr<RtpPacketToSend> packet = TakePacketLocked();
  packet->Reset(&extensions_);
  packet->SetPayloadType(static_cast<uint8_t>(payload_type));
  packet->SetTimestamp(timestamp);
  packet->SetSsrc(ssrc_);
  packet->set_capture_time_ms(capture_time_ms);
  // Room for the extensions; the send-time ones are filled when the packet
  // leaves.
  if (audio_level)
    packet->SetExtension<AudioLevel>(voice_activity, audio_level_dbov_);
  packet->SetExtension<TransmissionOffset>(0);
  packet->SetExtension<AbsoluteSendTime>(0);
  if (transport_seq_allocator_)
    packet->SetExtension<TransportSequenceNumber>(0);
  return packet;
}

ModuleRtpRtcpImpl::StoredPacket* ModuleRtpRtcpImpl::StoreLocked(std::unique_ptr<RtpPacketToSend> packet) {
  const uint16_t seq = packet->SequenceNumber();
  if (!store_packets_) {
    if (paced_sender_)
      paced_pending_[seq] = std::move(packet);
    return nullptr;
  }
  if (history_.size() != store_count_)
    ResizeHistoryLocked(store_count_);
  // A number stored again replaces the packet in its place.
  if (StoredPacket* stored = FindStoredLocked(seq)) {
    RecyclePacketLocked(std::move(stored->packet));
    stored->packet = std::move(packet);
    stored->send_time_ms = 0;
    stored->resend_time_ms = 0;
    return stored;
  }
  if (history_size_ == history_.size())
    DropOldestStoredLocked();
  if (history_size_ > 0 && HistoryAtLocked(history_size_ - 1).seq != static_cast<uint16_t>(seq - 1))
    ++history_breaks_;
  StoredPacket& slot = HistoryAtLocked(history_size_++);
  slot.packet = std::move(packet);
  slot.send_time_ms = 0;
  slot.resend_time_ms = 0;
  slot.seq = seq;
  slot.data = slot.packet->data();
  // The oldest packet is the next to be reused, and a full ring of them is
  // far out of the cache by now: ask early for its object and the start of
  // its bytes.
  if (history_size_ == history_.size()) {
    const StoredPacket& next = HistoryAtLocked(0);
    __builtin_prefetch(next.packet.get(), 1);
    __builtin_prefetch(reinterpret_cast<const char*>(next.packet.get()) + 64, 1);
    __builtin_prefetch(next.data, 1);
  }
  return &slot;
}

void ModuleRtpRtcpImpl::DropOldestStoredLocked() {
  StoredPacket& oldest = HistoryAtLocked(0);
  if (history_size_ > 1 && HistoryAtLocked(1).seq != static_cast<uint16_t>(oldest.seq + 1))
    --history_breaks_;
  RecyclePacketLocked(std::move(oldest.packet));
  history_head_ = history_head_ + 1 == history_.size() ? 0 : history_head_ + 1;
  --history_size_;
}

void ModuleRtpRtcpImpl::ResizeHistoryLocked(size_t capacity) {
  while (history_size_ > capacity)
    DropOldestStoredLocked();
  if (capacity == history_.size())
    return;
  std::vector<StoredPacket> ring(capacity);
  for (size_t i = 0; i < history_size_; ++i)
    ring[i] = std::move(HistoryAtLocked(i));
  history_ = std::move(ring);
  history_head_ = 0;
}

ModuleRtpRtcpImpl::StoredPacket* ModuleRtpRtcpImpl::FindStoredLocked(uint16_t seq) {
  if (history_size_ == 0)
    return nullptr;
  const uint16_t back = static_cast<uint16_t>(HistoryAtLocked(history_size_ - 1).seq - seq);
  if (back < history_size_) {
    StoredPacket& stored = HistoryAtLocked(history_size_ - 1 - back);
    if (stored.seq == seq)
      return &stored;
  }
  if (history_breaks_ == 0)
    return nullptr;
  for (size_t i = history_size_; i-- > 0;) {
    if (HistoryAtLocked(i).seq == seq)
      return &HistoryAtLocked(i);
  }
  return nullptr;
}

std::unique_ptr<RtpPacketToSend> ModuleRtpRtcpImpl::TakePacketLocked() {
  if (spare_packets_.empty())
    return std::make_unique<RtpPacketToSend>(&extensions_, max_packet_size_);
  std::unique_ptr<RtpPacketToSend> packet = std::move(spare_packets_.back());
  spare_packets_.pop_back();
  return packet;
}

void ModuleRtpRtcpImpl::RecyclePacketLocked(std::unique_ptr<RtpPacketToSend> packet) {
  constexpr size_t kMaxSparePackets = 64;
  if (packet && spare_packets_.size() < kMaxSparePackets)
    spare_packets_.push_back(std::move(packet));
}

std::unique_ptr<RtpPacketToSend> ModuleRtpRtcpImpl::BuildRtxLocked(const RtpPacketToSend& original) {
  auto rtx = std::make_unique<RtpPacketToSend>(&extensions_, max_packet_size_ + kRtxHeaderSize);
  rtx->CopyHeaderFrom(original);
  rtx->SetSsrc(rtx_ssrc_);
  rtx->SetSequenceNumber(rtx_sequence_number_++);
  auto pt = rtx_payload_types_.find(original.PayloadType());
  rtx->SetPayloadType(static_cast<uint8_t>(pt != rtx_payload_types_.end() ? pt->second : rtx_payload_type_));
  rtx->set_capture_time_ms(original.capture_time_ms());
  bool voice = false;
  uint8_t level = 0;
  if (original.GetExtension<AudioLevel>(&voice, &level))
    rtx->SetExtension<AudioLevel>(voice, level);
  int32_t offset = 0;
  if (original.GetExtension<TransmissionOffset>(&offset))
    rtx->SetExtension<TransmissionOffset>(offset);
  if (original.HasExtension<AbsoluteSendTime>())
    rtx->SetExtension<AbsoluteSendTime>(0);
  if (original.HasExtension<TransportSequenceNumber>())
    rtx->SetExtension<TransportSequenceNumber>(0);
  uint8_t rotation = 0;
  if (original.GetExtension<VideoOrientation>(&rotation))
    rtx->SetExtension<VideoOrientation>(rotation);
  uint8_t* payload = rtx->AllocatePayload(kRtxHeaderSize + original.payload_size());
  payload[0] = static_cast<uint8_t>(original.SequenceNumber() >> 8);
  payload[1] = static_cast<uint8_t>(original.SequenceNumber() & 0xFF);
  memcpy(payload + kRtxHeaderSize, original.payload(), original.payload_size());
  return rtx;
}

bool ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                                         int64_t capture_time_ms, const uint8_t* payload_data,
                                         size_t payload_size, const RTPFragmentationHeader* fragmentation,
                                         const RTPVideoHeader* rtp_video_header,
                                         uint32_t* transport_frame_id_out) {
  if (transport_frame_id_out)
    *transport_frame_id_out = timestamp;
  if (payload_data == nullptr || payload_size == 0)
    return frame_type == kEmptyFrame;
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  std::vector<std::pair<uint16_t, size_t>> paced;
  uint32_t ssrc;
  int64_t frame_ms;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (receiver_only_ || !sending_)
      return false;
    if (!sending_media_)
      return true;
    auto it = payloads_.find(payload_type);
    if (it == payloads_.end()) {
      RTC_LOG(LS_WARNING) << "RTP payload type " << static_cast<int>(payload_type) << " is not registered";
      return false;
    }
    const SendPayload& payload = it->second;
    ssrc = ssrc_;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    frame_ms = now_ms;
    const bool rtx_on = (rtx_mode_ & kRtxRetransmitted) != 0;

    if (!payload.video) {
      const bool speech = frame_type == kAudioFrameSpeech;
      auto packet = NewPacketLocked(payload_type, timestamp, capture_time_ms, true, speech);
      if (packet->headers_size() + payload_size > max_packet_size_) {
        RTC_LOG(LS_WARNING) << "Audio frame of " << payload_size << " bytes does not fit one packet";
        return false;
      }
      packet->SetSequenceNumber(sequence_number_++);
      packet->SetMarker(first_audio_packet_);
      first_audio_packet_ = false;
      packet->SetPayload(payload_data, payload_size);
      packets.push_back(std::move(packet));
    } else {
      auto first = NewPacketLocked(payload_type, timestamp, capture_time_ms, false, false);
      if (extensions_.IsRegistered(kRtpExtensionVideoRotation)) {
        const uint8_t cvo = rtp_video_header ? static_cast<uint8_t>(rtp_video_header->rotation / 90) : 0;
        first->SetExtension<VideoOrientation>(cvo & 0x03);
      }
      const size_t overhead = first->headers_size() + (rtx_on ? kRtxHeaderSize : 0);
      if (overhead >= max_packet_size_)
        return false;
      const size_t max_payload = max_packet_size_ - overhead;

      std::unique_ptr<RtpPacketizer> packetizer;
      RTPFragmentationHeader nal_units;
      const RTPFragmentationHeader* frag = fragmentation;
      switch (payload.codec) {
        case kRtpVideoVp8: {
          RTPVideoHeaderVP8 vp8;
          vp8.InitRTPVideoHeaderVP8();
          if (rtp_video_header && rtp_video_header->codec == kRtpVideoVp8)
            vp8 = rtp_video_header->codecHeader.VP8;
          packetizer.reset(new RtpPacketizerVp8(vp8, max_payload));
          break;
        }
        case kRtpVideoH264: {
          if (frag == nullptr || frag->fragmentationVectorSize == 0) {
            // Annex B input without a unit list: find the units ourselves.
            const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(payload_data, payload_size);
            AllocateFragmentationHeader(&nal_units, nalus.size());
            for (size_t i = 0; i < nalus.size(); ++i) {
              nal_units.fragmentationOffset[i] = nalus[i].payload_start_offset;
              nal_units.fragmentationLength[i] = nalus[i].payload_size;
            }
            frag = &nal_units;
          }
          packetizer.reset(new RtpPacketizerH264(max_payload));
          break;
        }
        default:
          packetizer.reset(new GenericPacketizer(max_payload));
          break;
      }
      packetizer->SetPayloadData(payload_data, payload_size, frag);
      packets.reserve(payload_size / max_payload + 2);
      bool last = false;
      while (!last) {
        std::unique_ptr<RtpPacketToSend> packet = TakePacketLocked();
        *packet = *first;
        packet->SetSequenceNumber(sequence_number_);
        if (!packetizer->NextPacket(packet.get(), &last)) {
          RecyclePacketLocked(std::move(packet));
          break;
        }
        ++sequence_number_;
        packets.push_back(std::move(packet));
      }
      RecyclePacketLocked(std::move(first));
      if (packets.empty())
        return false;
    }
    last_rtp_timestamp_ = timestamp;
    last_frequency_ = payload.frequency;
    // The RTP time stamp stands for the capture time when that is on our
    // clock; otherwise for now.
    last_frame_time_ms_ =
        (capture_time_ms > 0 && std::abs(now_ms - capture_time_ms) < 5000) ? capture_time_ms : now_ms;

    if (paced_sender_) {
      for (auto& packet : packets) {
        paced.emplace_back(packet->SequenceNumber(), packet->size());
        StoreLocked(std::move(packet));
      }
      packets.clear();
    }
  }
  if (paced_sender_) {
    const RtpPacketSender::Priority priority =
        audio_ ? RtpPacketSender::kHighPriority : RtpPacketSender::kNormalPriority;
    for (const auto& p : paced)
      paced_sender_->InsertPacket(priority, ssrc, p.first, capture_time_ms, p.second, false);
    return true;
  }
  // The frame's packets leave in one burst, all at the time it came; the
  // history and the rates take them under one lock after it.
  if (transport_ == nullptr)
    return false;
  // A frame's worth of flags on the stack; a larger frame takes the heap.
  char sent_small[64];
  std::vector<char> sent_large;
  char* sent = sent_small;
  if (packets.size() > sizeof(sent_small)) {
    sent_large.resize(packets.size());
    sent = sent_large.data();
  }
  for (size_t i = 0; i < packets.size(); ++i)
    sent[i] = StampAndSend(packets[i].get(), PacedPacketInfo(), frame_ms);
  bool ok = true;
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < packets.size(); ++i) {
    const size_t bytes = packets[i]->size(), payload_bytes = packets[i]->payload_size();
    AfterSendLocked(Kind::kMedia, sent[i] != 0, bytes, payload_bytes, std::move(packets[i]), frame_ms);
    ok = ok && sent[i];
  }
  return ok;
}

bool ModuleRtpRtcpImpl::SendToNetwork(RtpPacketToSend* packet, Kind kind, const PacedPacketInfo& pacing_info,
                                      std::unique_ptr<RtpPacketToSend> keep, int64_t now_ms) {
  if (transport_ == nullptr)
    return false;
  if (now_ms < 0)
    now_ms = clock_->TimeInMilliseconds();
  const bool sent = StampAndSend(packet, pacing_info, now_ms);
  std::lock_guard<std::mutex> lock(mu_);
  AfterSendLocked(kind, sent, packet->size(), packet->payload_size(), std::move(keep), now_ms);
  return sent;
}

bool ModuleRtpRtcpImpl::StampAndSend(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info, int64_t now_ms) {
  if (packet->HasExtension<AbsoluteSendTime>())
    packet->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));
  if (packet->HasExtension<TransmissionOffset>() && packet->capture_time_ms() > 0) {
    const int64_t diff_ms = now_ms - packet->capture_time_ms();
    // Only a capture time on our own clock gives a meaningful offset.
    if (diff_ms >= 0 && diff_ms < 5000)
      packet->SetExtension<TransmissionOffset>(static_cast<int32_t>(diff_ms * 90));
  }
  PacketOptions options;
  if (transport_seq_allocator_ && packet->HasExtension<TransportSequenceNumber>()) {
    const uint16_t transport_seq = transport_seq_allocator_->AllocateSequenceNumber();
    packet->SetExtension<TransportSequenceNumber>(transport_seq);
    options.packet_id = transport_seq;
    if (transport_feedback_callback_)
      transport_feedback_callback_->AddPacket(packet->Ssrc(), transport_seq, packet->size(), pacing_info);
  }
  return transport_->SendRtp(packet->data(), packet->size(), options);
}

void ModuleRtpRtcpImpl::AfterSendLocked(Kind kind, bool sent, size_t bytes, size_t payload_bytes,
                                        std::unique_ptr<RtpPacketToSend> keep, int64_t now_ms) {
  if (keep && store_packets_) {
    if (StoredPacket* stored = StoreLocked(std::move(keep)))
      stored->send_time_ms = now_ms;
  } else {
    RecyclePacketLocked(std::move(keep));
  }
  if (!sent)
    return;
  total_rate_.Add(now_ms, bytes);
  if (kind == Kind::kRetransmission)
    retransmit_rate_.Add(now_ms, bytes);
  if (kind == Kind::kMedia) {
    media_rate_.Add(now_ms, bytes);
    has_sent_media_ = true;
    ++packets_sent_;
    payload_octets_sent_ += static_cast<uint32_t>(payload_bytes);
  }
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t /*capture_time_ms*/,
                                         bool retransmission, const PacedPacketInfo& pacing_info) {
  std::unique_ptr<RtpPacketToSend> packet;
  Kind kind = Kind::kMedia;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ssrc != ssrc_)
      return true;  // not ours: nothing to wait for
    if (!sending_)
      return false;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    StoredPacket* stored = FindStoredLocked(sequence_number);
    if (retransmission) {
      if (stored == nullptr)
        return true;
      stored->resend_time_ms = now_ms;
      kind = Kind::kRetransmission;
      if ((rtx_mode_ & kRtxRetransmitted) && rtx_payload_type_ >= 0)
        packet = BuildRtxLocked(*stored->packet);
      else
        packet = std::make_unique<RtpPacketToSend>(*stored->packet);
    } else {
      auto pending = paced_pending_.find(sequence_number);
      if (pending != paced_pending_.end()) {
        packet = std::move(pending->second);
        paced_pending_.erase(pending);
      } else if (stored != nullptr && stored->send_time_ms == 0) {
        stored->send_time_ms = now_ms;
        packet = TakePacketLocked();
        *packet = *stored->packet;
      } else {
        return true;
      }
    }
  }
  SendToNetwork(packet.get(), kind, pacing_info);
  std::lock_guard<std::mutex> lock(mu_);
  RecyclePacketLocked(std::move(packet));
  return true;
}

size_t ModuleRtpRtcpImpl::TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) {
  if (bytes == 0)
    return 0;
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!sending_ || audio_ || !(rtx_mode_ & kRtxRetransmitted) || rtx_payload_type_ < 0)
      return 0;
    if ((rtx_mode_ & kRtxRedundantPayloads) && history_size_ > 0) {
      // Redundant payloads: the newest sent packet that fits, again as RTX.
      for (size_t i = history_size_; i-- > 0;) {
        StoredPacket& stored = HistoryAtLocked(i);
        if (stored.send_time_ms != 0 && stored.packet->size() <= bytes + 50) {
          out.push_back(BuildRtxLocked(*stored.packet));
          break;
        }
      }
    }
    if (out.empty() && has_sent_media_) {
      size_t left = bytes;
      while (left > 0) {
        const size_t padding = std::min(left, kMaxPaddingPacketBytes);
        auto packet = std::make_unique<RtpPacketToSend>(&extensions_, max_packet_size_);
        packet->SetPayloadType(static_cast<uint8_t>(rtx_payload_type_));
        packet->SetSsrc(rtx_ssrc_);
        packet->SetSequenceNumber(rtx_sequence_number_++);
        packet->SetTimestamp(last_rtp_timestamp_);
        packet->SetExtension<TransmissionOffset>(0);
        packet->SetExtension<AbsoluteSendTime>(0);
        if (transport_seq_allocator_)
          packet->SetExtension<TransportSequenceNumber>(0);
        packet->SetPadding(static_cast<uint8_t>(padding));
        out.push_back(std::move(packet));
        left -= padding;
      }
    }
  }
  size_t sent = 0;
  for (auto& packet : out) {
    if (SendToNetwork(packet.get(), Kind::kPadding, pacing_info))
      sent += packet->size();
  }
  return sent;
}

void ModuleRtpRtcpImpl::OnNacks(const std::vector<uint16_t>& nacks) {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  std::vector<std::pair<uint16_t, size_t>> paced;
  int64_t capture_ms = 0;
  uint32_t ssrc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ssrc = ssrc_;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    // A packet is not sent again within one round trip of its last resend.
    auto rtt_it = rtts_.find(remote_ssrc_);
    int64_t min_interval = 0;
    if (rtt_it != rtts_.end() && rtt_it->second.count > 0)
      min_interval = rtt_it->second.last;
    else if (!rtts_.empty() && rtts_.begin()->second.count > 0)
      min_interval = rtts_.begin()->second.last;
    for (uint16_t seq : nacks) {
      StoredPacket* stored = FindStoredLocked(seq);
      if (stored == nullptr || stored->send_time_ms == 0)
        continue;
      if (stored->resend_time_ms != 0 && now_ms - stored->resend_time_ms < min_interval)
        continue;
      if (paced_sender_) {
        paced.emplace_back(seq, stored->packet->size());
        capture_ms = stored->packet->capture_time_ms();
        continue;
      }
      stored->resend_time_ms = now_ms;
      if ((rtx_mode_ & kRtxRetransmitted) && rtx_payload_type_ >= 0)
        out.push_back(BuildRtxLocked(*stored->packet));
      else
        out.push_back(std::make_unique<RtpPacketToSend>(*stored->packet));
    }
  }
  for (const auto& p : paced)
    paced_sender_->InsertPacket(RtpPacketSender::kHighPriority, ssrc, p.first, capture_ms, p.second, true);
  for (auto& packet : out)
    SendToNetwork(packet.get(), Kind::kRetransmission, PacedPacketInfo());
}

void ModuleRtpRtcpImpl::HandleReportBlocksLocked(const std::vector<rtcp::ReportBlock>& blocks,
                                                 uint32_t sender_ssrc, NtpTime now_ntp,
                                                 RtcpFindings* findings) {
  for (const rtcp::ReportBlock& b : blocks) {
    if (b.source_ssrc() != ssrc_ && (rtx_ssrc_ == 0 || b.source_ssrc() != rtx_ssrc_))
      continue;
    RTCPReportBlock block;
    block.remoteSSRC = sender_ssrc;
    block.sourceSSRC = b.source_ssrc();
    block.fractionLost = b.fraction_lost();
    block.cumulativeLost = b.cumulative_lost();
    block.extendedHighSeqNum = b.extended_high_seq_num();
    block.jitter = b.jitter();
    block.lastSR = b.last_sr();
    block.delaySinceLastSR = b.delay_since_last_sr();
    findings->report_blocks.push_back(block);
    if (b.last_sr() != 0 && b.source_ssrc() == ssrc_) {
      const uint32_t rtt_ntp = CompactNtp(now_ntp) - b.delay_since_last_sr() - b.last_sr();
      const int64_t rtt = CompactNtpRttToMs(rtt_ntp);
      PeerEntry(rtts_, sender_ssrc).Add(rtt);
      findings->report_rtt = rtt;
      findings->rtts.push_back(rtt);
    }
  }
}

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length == 0)
    return -1;
  RtcpFindings findings;
  bool any = false;
  ReportBlockObserver* report_block_observer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    report_block_observer = report_block_observer_;
    const NtpTime now_ntp = clock_->CurrentNtpTime();
    const int64_t now_ms = clock_->TimeInMilliseconds();
    rtcp::CommonHeader header;
    for (const uint8_t* p = packet; p < packet + length; p = header.NextPacket()) {
      if (!header.Parse(p, packet + length - p))
        break;
      any = true;
      switch (header.type()) {
        case rtcp::SenderReport::kPacketType: {
          rtcp::SenderReport sr;
          if (!sr.Parse(header))
            break;
          if (remote_ssrc_ == 0 || sr.sender_ssrc() == remote_ssrc_) {
            has_remote_sr_ = true;
            remote_sr_ntp_ = sr.ntp();
            remote_sr_rtp_ = sr.rtp_timestamp();
            remote_sr_arrival_ = now_ntp;
          }
          HandleReportBlocksLocked(sr.report_blocks(), sr.sender_ssrc(), now_ntp, &findings);
          break;
        }
        case rtcp::ReceiverReport::kPacketType: {
          rtcp::ReceiverReport rr;
          if (rr.Parse(header))
            HandleReportBlocksLocked(rr.report_blocks(), rr.sender_ssrc(), now_ntp, &findings);
          break;
        }
        case rtcp::Rtpfb::kPacketType: {
          if (header.fmt() == rtcp::Nack::kFeedbackMessageType) {
            rtcp::Nack nack;
            if (nack.Parse(header) && nack.media_ssrc() == ssrc_)
              findings.nacks.insert(findings.nacks.end(), nack.packet_ids().begin(), nack.packet_ids().end());
          } else if (header.fmt() == rtcp::TransportFeedback::kFeedbackMessageType) {
            rtcp::TransportFeedback feedback;
            if (feedback.Parse(header))
              findings.feedbacks.push_back(std::move(feedback));
          }
          break;
        }
        case rtcp::Psfb::kPacketType: {
          if (header.fmt() == rtcp::Pli::kFeedbackMessageType) {
            rtcp::Pli pli;
            if (pli.Parse(header) && pli.media_ssrc() == ssrc_)
              ++findings.intra_requests;
          } else if (header.fmt() == rtcp::Fir::kFeedbackMessageType) {
            rtcp::Fir fir;
            if (!fir.Parse(header))
              break;
            for (const rtcp::Fir::Request& request : fir.requests()) {
              if (request.ssrc != ssrc_)
                continue;
              // A repeated request (same sequence number) is the same request.
              auto last = fir_seq_.find(fir.sender_ssrc());
              if (last != fir_seq_.end() && last->second == request.seq_nr)
                continue;
              PeerEntry(fir_seq_, fir.sender_ssrc()) = request.seq_nr;
              ++findings.intra_requests;
            }
          } else if (header.fmt() == rtcp::Psfb::kAfbMessageType) {
            rtcp::Remb remb;
            if (remb.Parse(header)) {
              findings.has_remb = true;
              findings.remb_bps = static_cast<uint32_t>(std::min<uint64_t>(remb.bitrate_bps(), 0xFFFFFFFFu));
            }
          }
          break;
        }
        case rtcp::ExtendedReports::kPacketType: {
          rtcp::ExtendedReports xr;
          if (!xr.Parse(header))
            break;
          if (xr.has_rrtr())
            PeerEntry(received_rrtr_, xr.sender_ssrc()) = {CompactNtp(xr.rrtr().ntp()), now_ms};
          for (const rtcp::ReceiveTimeInfo& info : xr.dlrr().sub_blocks()) {
            if (info.ssrc != ssrc_ || info.last_rr == 0)
              continue;
            const uint32_t rtt_ntp = CompactNtp(now_ntp) - info.delay_since_last_rr - info.last_rr;
            const int64_t rtt = CompactNtpRttToMs(rtt_ntp);
            PeerEntry(rtts_, xr.sender_ssrc()).Add(rtt);
            findings.rtts.push_back(rtt);
          }
          break;
        }
        default:
          break;  // SDES, BYE and others carry nothing the module acts on
      }
    }
  }
  if (!any)
    return -1;

  if (!findings.nacks.empty())
    OnNacks(findings.nacks);
  if (intra_frame_callback_ && findings.intra_requests > 0)
    intra_frame_callback_->OnReceivedIntraFrameRequest(SSRC());
  if (bandwidth_callback_ && findings.has_remb)
    bandwidth_callback_->OnReceivedEstimatedBitrate(findings.remb_bps);
  if (!findings.report_blocks.empty()) {
    if (bandwidth_callback_)
      bandwidth_callback_->OnReceivedRtcpReceiverReport(findings.report_blocks, findings.report_rtt,
                                                        clock_->TimeInMilliseconds());
    if (report_block_observer)
      report_block_observer->OnReceivedReportBlocks(findings.report_blocks);
  }
  if (rtt_stats_) {
    for (int64_t rtt : findings.rtts)
      rtt_stats_->OnRttUpdate(rtt);
  }
  if (transport_feedback_callback_) {
    for (const rtcp::TransportFeedback& feedback : findings.feedbacks)
      transport_feedback_callback_->OnTransportFeedback(feedback);
  }
  return 0;
}

rtc::Buffer ModuleRtpRtcpImpl::BuildReportLocked(int64_t now_ms, RTCPPacketType type) {
  const NtpTime now_ntp = clock_->CurrentNtpTime();
  rtcp::CompoundPacket compound;
  rtcp::SenderReport sr;
  rtcp::ReceiverReport rr;
  rtcp::Sdes sdes;
  rtcp::ExtendedReports xr;
  const bool as_sr = type != kRtcpRr && sending_ && has_sent_media_;
  if (as_sr) {
    sr.SetSenderSsrc(ssrc_);
    sr.SetNtp(now_ntp);
    // The RTP time of now, on the line through the last frame.
    const int64_t elapsed_ms = now_ms - last_frame_time_ms_;
    sr.SetRtpTimestamp(last_rtp_timestamp_ +
                       static_cast<uint32_t>(elapsed_ms * (last_frequency_ / 1000)));
    sr.SetPacketCount(packets_sent_);
    sr.SetOctetCount(payload_octets_sent_);
    compound.Append(&sr);
  } else {
    rr.SetSenderSsrc(ssrc_);
    compound.Append(&rr);
  }
  sdes.AddCName(ssrc_, cname_);
  compound.Append(&sdes);
  bool has_xr = false;
  xr.SetSenderSsrc(ssrc_);
  if (xr_rrtr_) {
    rtcp::Rrtr rrtr;
    rrtr.SetNtp(now_ntp);
    xr.SetRrtr(rrtr);
    has_xr = true;
  }
  for (const auto& r : received_rrtr_) {
    // Delay since the receiver reference time arrived, in 1/65536 s.
    const uint32_t delay = static_cast<uint32_t>(((now_ms - r.second.second) << 16) / 1000);
    xr.AddDlrrItem(rtcp::ReceiveTimeInfo(r.first, r.second.first, delay));
    has_xr = true;
  }
  if (has_xr)
    compound.Append(&xr);
  return compound.Build();
}

bool ModuleRtpRtcpImpl::SendRtcpBuffer(const rtc::Buffer& buffer) {
  return transport_ != nullptr && buffer.size() > 0 && transport_->SendRtcp(buffer.data(), buffer.size());
}

int32_t ModuleRtpRtcpImpl::SendRTCP(RTCPPacketType type) {
  rtc::Buffer buffer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (transport_ == nullptr || receiver_only_ || rtcp_mode_ == RtcpMode::kOff)
      return -1;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    switch (type) {
      case kRtcpReport:
      case kRtcpSr:
      case kRtcpRr:
        buffer = BuildReportLocked(now_ms, type);
        break;
      case kRtcpPli: {
        rtcp::Pli pli;
        pli.SetSenderSsrc(ssrc_);
        pli.SetMediaSsrc(remote_ssrc_);
        buffer = pli.Build();
        break;
      }
      case kRtcpFir: {
        rtcp::Fir fir;
        fir.SetSenderSsrc(ssrc_);
        fir.AddRequestTo(remote_ssrc_, fir_seq_[0]++);
        buffer = fir.Build();
        break;
      }
      default:
        return -1;
    }
  }
  return SendRtcpBuffer(buffer) ? 0 : -1;
}

}  // namespace

RtpRtcp* RtpRtcp::CreateRtpRtcp(const Configuration& configuration) {
  return new ModuleRtpRtcpImpl(configuration);
}

}  // namespace webrtc
