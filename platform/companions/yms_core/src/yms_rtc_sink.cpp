// The sending end of the streaming service's own RTC transport: the sink
// that checks the node with STUN (the receive source's ICE-lite client) and
// sends the encoded camera and microphone as plain RTP, answering the node's
// NACKs from its history and its picture-loss requests with key frames.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "system_wrappers/include/ntp_time.h"
#include "transport/StunMessage.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_push_elements.h"
#include "yms_pull_setup.h"
#include "yms_push_internal.h"
#include "yms_rtc_ice.h"

namespace yms_core {

const char* const kYRtcMediaSink = "YRtcMediaSink";
const char* const kYRtcKeyFrameRequestEvent = "{\"event\":\"keyFrameRequest\"}";

namespace {

// For intervals and timeouts; it does not jump when the system clock is set.
int64_t monoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Used for the NTP time in sender reports, which must be calendar time.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr uint8_t kTransportSeqExtensionId = 5;
// Limit for the payload alone. Headers and extensions come on top, which is why packets are
// created with 64 bytes more.
constexpr size_t kMaxVideoPayload = 1200;
constexpr size_t kMaxPendingSideInfo = 64;
constexpr uint32_t kVideoClockHz = 90000;

// One SSRC's sending state.
struct SendStream {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint32_t tsBase = 0;
  uint32_t lastRtpTs = 0;
  int64_t lastMs = 0;  // local time of lastRtpTs
  uint32_t packets = 0, octets = 0;
  bool sent = false;
};

// Frames are packetized and sent on the caller's thread, while the sink's own thread runs the
// connectivity checks, reads feedback and sends reports. _sendMu covers what both touch. Locks are
// taken in the order _threadMu, _sendMu, _statMu, and the sink's callbacks are made with none of
// them held by its own thread.
class YRtcMediaSink : public MediaObjBase {
 public:
  YRtcMediaSink() : MediaObjBase(MEDIA_OBJ_SINK, kYRtcMediaSink) { _extensions.Register<webrtc::TransportSequenceNumber>(kTransportSeqExtensionId); }
  ~YRtcMediaSink() override { stop(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kYRtcMediaSink}, &o)) return false;
    // Filled apart from _cfg and copied over only when everything was accepted and the socket is
    // open, so a refused setup leaves the previous values in _cfg.
    Config c;
    if (!readRtcIceConfig(o, kYRtcMediaSink, &c.ice)) return false;
    c.streamName = o["streamName"].toString();
    c.audioPt = o["audioPt"].toInt(111);
    c.videoPt = o["videoPt"].toInt(102);
    c.videoRtxPt = o["videoRtxPt"].toInt(0);
    // Read as 64-bit numbers because an SSRC uses all 32 bits and may exceed the range of int.
    c.audioSsrc = static_cast<uint32_t>(o["audioSsrc"].toUInt64(0));
    c.audioCallSsrc = static_cast<uint32_t>(o["audioCallSsrc"].toUInt64(0));
    c.videoSsrc = static_cast<uint32_t>(o["videoSsrc"].toUInt64(0));
    c.videoRtxSsrc = static_cast<uint32_t>(o["videoRtxSsrc"].toUInt64(0));
    c.channels = o["channel"].toInt(1);
    c.sampleRate = o["sampleRate"].toInt(48000);
    c.needNtpCapTime = o["needNtpCapTime"].toBool(false);
    c.newIce = o["newIce"].toBool(false);
    c.senderReportMs = o["sender_report_ms"].toInt(1000);
    for (int pt : {c.audioPt, c.videoPt}) {
      // The RTP header has 7 bits for the payload type.
      if (pt < 0 || pt > 127) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSink: payload type out of range");
        return false;
      }
    }
    if (c.videoRtxPt < 0 || c.videoRtxPt > 127 || c.sampleRate <= 0) return false;
    std::lock_guard<std::mutex> lock(_threadMu);
    // A session that ended by itself also counts here until stop() or start() has joined its
    // thread.
    if (_thread.joinable()) return false;  // not while running
    {
      std::lock_guard<std::mutex> send(_sendMu);
      if (!_ice.open(c.ice)) return false;
      _cfg = c;
    }
    YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSink: local " + _ice.localHost() + ":" + std::to_string(_ice.localPort()) +
                                   " node " + c.ice.remoteHost + ":" + std::to_string(c.ice.remotePort) + " stream " +
                                   c.streamName);
    return true;
  }

  // Meaningful after setup(), which opens the socket; the address can thus be passed to the node
  // before start().
  std::string getLocalAddress() override {
    std::lock_guard<std::mutex> lock(_sendMu);
    return _ice.localAddressJson();
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    if (_thread.joinable()) {
      // A live session makes start() a no-op; _ended tells it from one whose thread has finished
      // but was not joined yet.
      if (!_ended.load()) return true;
      if (_thread.get_id() == std::this_thread::get_id()) return false;  // from its own last callback
      _thread.join();  // the last session ended on its own: a new one begins
    }
    {
      std::lock_guard<std::mutex> send(_sendMu);
      // No socket yet: setup() has to succeed before start().
      if (_ice.fd() < 0) return false;
      resetSessionLocked();
    }
    _quit = false;
    // Both flags are reset before the thread is created; done later, this could overwrite the end
    // of a session that failed at once.
    _ended = false;
    _thread = std::thread([this] {
      run();
      _ended = true;
    });
    return true;
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    _quit = true;
    // From a callback on the sink's own thread this only raises _quit, and the loop ends when the
    // callback returns.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame || frame->size == 0) return;
    std::lock_guard<std::mutex> lock(_sendMu);
    if (frame->media_type == MEDIA_TYPE_DATA) {
      // Side information rides in the next picture as one SEI unit each.
      if (_pendingSideInfo.size() >= kMaxPendingSideInfo) _pendingSideInfo.pop_front();
      // Copies the bytes, since the frame may be reused before the next picture. Entries are also
      // kept while the node has not answered yet.
      _pendingSideInfo.emplace_back(frame->data(), frame->data() + frame->size);
      return;
    }
    // Pictures and sound from before the connection are dropped rather than queued; once
    // connected, video begins with a fresh key frame.
    if (!_ice.connected()) return;
    if (frame->media_type == MEDIA_TYPE_VIDEO && frame->sub_type == MEDIA_SUB_TYPE_H264) {
      sendVideoLocked(*frame);
    } else if ((frame->media_type == MEDIA_TYPE_AUDIO || frame->media_type == MEDIA_TYPE_CALL_AUDIO) &&
               frame->sub_type == MEDIA_SUB_TYPE_AUDIO_ENCODED) {
      sendAudioLocked(*frame);
    }
  }

  // Bytes of all RTP packets handed to the socket, resends included and sender reports not. It is
  // not reset between sessions.
  int64_t queryValue() override { return _sentBytes.load(); }

  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_statMu);
    const int64_t now = monoMs();
    int64_t video = 0, audio = 0;
    while (!_byteTimes.empty() && now - _byteTimes.front().at > 1000) _byteTimes.pop_front();
    for (auto& b : _byteTimes) (b.video ? video : audio) += b.bytes;
    // Bytes of the last second as kbit/s: 125000 * 8 / 1000 = 1000. Resent packets count as video.
    stat.add("video_bitrate", video * 8 / 1000);
    stat.add("audio_bitrate", audio * 8 / 1000);
    stat.add("sent_bytes", _sentBytes.load());
    stat.add("send_frames", _sentFrames);
    stat.add("nack_requests", _nackRequests);
    stat.add("rtx_sent", _rtxSent);
    stat.add("key_frame_requests", _keyRequests);
    stat.add("rtt", _rttMs);
  }

 private:
  struct Config {
    RtcIceConfig ice;
    std::string streamName;
    int audioPt = 111, videoPt = 102, videoRtxPt = 0;
    uint32_t audioSsrc = 0, audioCallSsrc = 0, videoSsrc = 0, videoRtxSsrc = 0;
    int channels = 1, sampleRate = 48000;
    bool needNtpCapTime = false, newIce = false;
    int senderReportMs = 1000;
  };
  struct ByteTime {
    int64_t at;
    int64_t bytes;
    bool video;
  };

  // Gives every stream a random first sequence number and timestamp base, as RTP recommends. The
  // history is cleared with them, so a NACK cannot fetch a packet of the previous session under a
  // reused number. The caller holds _sendMu.
  void resetSessionLocked() {
    _ice.reset();
    std::random_device rd;
    auto init = [&](SendStream& s, uint32_t ssrc) {
      s = SendStream();
      s.ssrc = ssrc;
      s.seq = static_cast<uint16_t>(rd());
      s.tsBase = rd();
    };
    init(_video, _cfg.videoSsrc);
    init(_rtx, _cfg.videoRtxSsrc);
    init(_audio, _cfg.audioSsrc);
    init(_callAudio, _cfg.audioCallSsrc);
    _transportSeq = static_cast<uint16_t>(rd());
    _history.Clear();
    _needKey = true;
    _pendingSideInfo.clear();
  }

  // ---- sending (under _sendMu) ----

  void sendPacketLocked(SendStream& s, const uint8_t* data, size_t n, bool video) {
    _ice.sendToPeer(data, n);
    s.packets++;
    s.octets += static_cast<uint32_t>(n);
    s.sent = true;
    _sentBytes += static_cast<int64_t>(n);
    std::lock_guard<std::mutex> lock(_statMu);
    _byteTimes.push_back({monoMs(), static_cast<int64_t>(n), video});
    // Old entries are otherwise removed only by fillQosStat(); the cap bounds the list when nobody
    // asks for statistics.
    if (_byteTimes.size() > 20000) _byteTimes.pop_front();
  }

  // The product is formed in 64 bits and then cut to 32, the normal RTP wrap. At 90000 Hz, 1000 ms
  // add 90000, and 50000000 ms give 4500000000, which wraps to 205032704.
  uint32_t rtpTime(SendStream& s, int64_t ms, uint32_t hz) {
    const uint32_t ts = s.tsBase + static_cast<uint32_t>(static_cast<uint64_t>(ms) * hz / 1000);
    s.lastRtpTs = ts;
    s.lastMs = monoMs();
    return ts;
  }

  void requestKeyFrameLocked() {
    {
      std::lock_guard<std::mutex> lock(_statMu);
      ++_keyRequests;
    }
    // Only a flag, because the caller holds _sendMu: run() makes the callback later without the
    // lock. Several requests before its next round become one event.
    _keyRequestDue = true;
  }

  void sendVideoLocked(const MediaFrame& f) {
    // The encoder's Annex B output as 4-byte-length units; side information
    // goes in front as SEI units, whole, after that split (so its bytes are
    // never searched for start codes).
    std::vector<uint8_t> au;
    bool key = false;
    for (auto& nal : splitNals(f.data(), f.size)) {
      if (nal.second == 0) continue;
      const int type = nal.first[0] & 0x1f;
      // NAL type 5 is an IDR slice and 7 a sequence parameter set; either marks the picture as a
      // point where decoding can begin.
      if (type == 5 || type == 7) key = true;
      // Writes the length with the high byte first: 300 becomes 00 00 01 2C.
      for (int shift = 24; shift >= 0; shift -= 8) au.push_back(static_cast<uint8_t>(nal.second >> shift));
      au.insert(au.end(), nal.first, nal.first + nal.second);
    }
    if (au.empty()) return;
    if (_needKey && !key) {
      // Asked again for each picture dropped here, so a lost or ignored request does not leave the
      // stream waiting. Pending side information stays queued for the picture that does go out.
      _keyRequestDue = true;
      return;  // the node's decoders begin at a key frame
    }
    _needKey = false;
    // Walks backwards because each unit is put ahead of those inserted before it: for A, B, C the
    // order of insertion is C, B, A, and the node reads A, B, C.
    for (auto it = _pendingSideInfo.rbegin(); it != _pendingSideInfo.rend(); ++it)
      au = insertSideInfoSei(au.data(), au.size(), it->data(), it->size());
    _pendingSideInfo.clear();
    std::vector<std::pair<size_t, size_t>> units;  // offset, length
    // Lists the units again, now with the inserted ones. Offsets point past the 4-byte length:
    // units of 10 and 20 bytes give (4, 10) and (18, 20). The walk stops at a length that is 0 or
    // runs past the end.
    for (size_t pos = 0; pos + 4 <= au.size();) {
      const size_t len = (static_cast<size_t>(au[pos]) << 24) | (au[pos + 1] << 16) | (au[pos + 2] << 8) | au[pos + 3];
      if (len == 0 || pos + 4 + len > au.size()) break;
      units.emplace_back(pos + 4, len);
      pos += 4 + len;
    }
    webrtc::RTPFragmentationHeader frag;
    webrtc::AllocateFragmentationHeader(&frag, units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      frag.fragmentationOffset[i] = units[i].first;
      frag.fragmentationLength[i] = units[i].second;
    }
    webrtc::RtpPacketizerH264 packetizer(kMaxVideoPayload);
    packetizer.SetPayloadData(au.data(), au.size(), &frag);
    // Taken once per picture; all its packets must carry the same timestamp for the receiver to
    // join them.
    const uint32_t ts = rtpTime(_video, f.timestamp, kVideoClockHz);
    bool last = false;
    while (!last) {
      webrtc::RtpPacketToSend pkt(&_extensions, kMaxVideoPayload + 64);
      pkt.SetPayloadType(static_cast<uint8_t>(_cfg.videoPt));
      pkt.SetSequenceNumber(_video.seq++);
      pkt.SetTimestamp(ts);
      pkt.SetSsrc(_cfg.videoSsrc);
      // One counter serves video and both audio streams, since this extension numbers packets
      // across the whole transport and not per SSRC.
      pkt.SetExtension<webrtc::TransportSequenceNumber>(_transportSeq++);
      if (!packetizer.NextPacket(&pkt, &last)) break;
      // Only video is stored, so only video can be resent. The entry is keyed by the sequence
      // number that a NACK will name.
      _history.Put(pkt.SequenceNumber(), pkt.data(), pkt.size());
      sendPacketLocked(_video, pkt.data(), pkt.size(), true);
    }
    std::lock_guard<std::mutex> lock(_statMu);
    ++_sentFrames;
  }

  void sendAudioLocked(const MediaFrame& f) {
    const bool call = f.media_type == MEDIA_TYPE_CALL_AUDIO;
    // Call audio has its own SSRC, sequence and timestamps but shares the payload type and clock
    // rate with the other audio.
    SendStream& s = call ? _callAudio : _audio;
    if (s.ssrc == 0) return;  // no SSRC offered for it
    // One encoded frame makes one packet, with 64 bytes for headers; audio is never split.
    webrtc::RtpPacketToSend pkt(&_extensions, f.size + 64);
    pkt.SetPayloadType(static_cast<uint8_t>(_cfg.audioPt));
    pkt.SetSequenceNumber(s.seq++);
    // The audio clock is the sample rate: at 48000 Hz, frames 20 ms apart differ by 960.
    pkt.SetTimestamp(rtpTime(s, f.timestamp, static_cast<uint32_t>(_cfg.sampleRate)));
    pkt.SetSsrc(s.ssrc);
    pkt.SetExtension<webrtc::TransportSequenceNumber>(_transportSeq++);
    pkt.SetPayload(f.data(), f.size);
    sendPacketLocked(s, pkt.data(), pkt.size(), false);
  }

  void answerNackLocked(const std::vector<uint16_t>& seqs) {
    {
      std::lock_guard<std::mutex> lock(_statMu);
      _nackRequests += static_cast<int64_t>(seqs.size());
    }
    // Without an RTX SSRC nothing is resent, though the requests above are still counted.
    if (_cfg.videoRtxSsrc == 0) return;
    for (uint16_t seq : seqs) {
      const std::vector<uint8_t>* original = _history.Get(seq);
      // The packet has already left the history and cannot be repaired; the others in the list are
      // still tried.
      if (!original) continue;
      // The copy travels under the RTX SSRC and payload type with a sequence number of that
      // stream, so the video stream's own numbering has no repeats.
      std::vector<uint8_t> rtx = webrtc::RtpPacketHistory::BuildRtx(*original, _cfg.videoRtxSsrc,
                                                                     static_cast<uint8_t>(_cfg.videoRtxPt), _rtx.seq++);
      if (rtx.empty()) continue;
      sendPacketLocked(_rtx, rtx.data(), rtx.size(), true);
      std::lock_guard<std::mutex> lock(_statMu);
      ++_rtxSent;
    }
  }

  void sendSenderReportsLocked() {
    const int64_t wall = wallMs();
    webrtc::rtcp::CompoundPacket compound;
    std::vector<std::unique_ptr<webrtc::rtcp::SenderReport>> reports;
    for (SendStream* s : {&_video, &_audio, &_callAudio, &_rtx}) {
      // A stream that has sent nothing has no timestamp to report.
      if (!s->sent) continue;
      const uint32_t hz = (s == &_video || s == &_rtx) ? kVideoClockHz : static_cast<uint32_t>(_cfg.sampleRate);
      auto sr = std::make_unique<webrtc::rtcp::SenderReport>();
      sr->SetSenderSsrc(s->ssrc);
      // NTP of now, and the RTP time of now on the stream's own clock.
      const uint64_t secs = static_cast<uint64_t>(wall / 1000) + 2208988800ULL;
      // The fraction is in units of 1/2^32 second: 500 ms give 2147483648.
      const uint64_t frac = (static_cast<uint64_t>(wall % 1000) << 32) / 1000;
      sr->SetNtp(webrtc::NtpTime(static_cast<uint32_t>(secs), static_cast<uint32_t>(frac)));
      const int64_t since = monoMs() - s->lastMs;
      // Moves the last media timestamp on to the present: 40 ms after a picture, 40 * 90000 / 1000
      // = 3600 are added. Receivers use the pair of times to line up sound and picture.
      sr->SetRtpTimestamp(s->lastRtpTs + static_cast<uint32_t>(since * hz / 1000));
      sr->SetPacketCount(s->packets);
      sr->SetOctetCount(s->octets);
      compound.Append(sr.get());
      // The compound packet keeps only pointers, so the reports must live until Build().
      reports.push_back(std::move(sr));
    }
    if (reports.empty()) return;
    rtc::Buffer b = compound.Build();
    if (b.size() > 0) _ice.sendToPeer(b.data(), b.size());
  }

  // ---- the thread ----

  void run() {
    int64_t nextSr = 0;
    {
      std::lock_guard<std::mutex> lock(_sendMu);
      const int64_t begin = monoMs();
      _ice.begin(begin);
      nextSr = begin + _cfg.senderReportMs;
    }
    while (!_quit.load()) {
      const int64_t now = monoMs();
      RtcIceLiteClient::Tick tick;
      {
        std::lock_guard<std::mutex> lock(_sendMu);
        tick = _ice.tick(now);
        // No report goes out before the node has answered or after the session has failed.
        if (tick == RtcIceLiteClient::Tick::kRunning && _ice.connected() && now >= nextSr) {
          nextSr = now + _cfg.senderReportMs;
          sendSenderReportsLocked();
        }
      }
      if (tick == RtcIceLiteClient::Tick::kNoAnswer) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSink: no answer to the connectivity checks");
        _ended = true;  // from here a start begins a new session
        if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
        break;
      }
      if (tick == RtcIceLiteClient::Tick::kConsentLapsed) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSink: consent lapsed, the push stopped");
        _ended = true;
        if (auto cb = callback()) {
          cb->onSinkEvent(this);
          cb->onRunningError(this, kMediaErrorIO);
        }
        break;
      }
      // exchange() reads and clears in one step, so a request raised during the callback is kept
      // for the next round.
      if (_keyRequestDue.exchange(false)) {
        if (auto cb = callback()) cb->onFilterEvent(this, kYRtcKeyFrameRequestEvent);
      }
      // Called without _sendMu, because onDatagram() takes that lock itself and the mutex is not
      // recursive.
      _ice.receive(10, [this](const uint8_t* d, size_t n, const sockaddr_in& from, int64_t at) {
        onDatagram(d, n, from, at);
      });
    }
  }

  void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) {
    // STUN and RTCP arrive on the same socket, so each datagram is sorted by its content first.
    if (StunMessage::isStun(d, n)) {
      int64_t rtt = 0;
      RtcIceLiteClient::StunOutcome outcome;
      {
        std::lock_guard<std::mutex> lock(_sendMu);
        outcome = _ice.onStun(d, n, from, now, &rtt);
        // The node has seen no picture yet, so the connection itself asks the encoder for a key
        // frame.
        if (outcome == RtcIceLiteClient::StunOutcome::kConnected) requestKeyFrameLocked();
      }
      if (outcome == RtcIceLiteClient::StunOutcome::kNone) return;
      {
        std::lock_guard<std::mutex> lock(_statMu);
        _rttMs = rtt;
      }
      if (outcome == RtcIceLiteClient::StunOutcome::kConnected) {
        YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSink: node answered, stream " + _cfg.streamName);
        // The start is reported here, when the node has answered, and not in start(). The lock is
        // already released.
        if (auto cb = callback()) cb->onStarted(this);
      }
      return;
    }
    std::lock_guard<std::mutex> lock(_sendMu);
    // Feedback only from the address that proved it knows the node's password.
    if (!_ice.fromPeer(from)) return;
    // The top two bits are the RTP version, which must be 2.
    if (n < 2 || (d[0] >> 6) != 2) return;
    const uint8_t pt = d[1] & 0x7f;
    // RTCP types 192 to 223 become 64 to 95 without their top bit: 205 gives 77. RTP with a
    // dynamic payload type, 96 or above, falls outside.
    if (pt < 64 || pt > 95) return;  // RTCP only
    size_t pos = 0;
    // A datagram may hold several RTCP packets in a row; each header gives the step to the next,
    // and a part that cannot be parsed ends the walk.
    while (pos < n) {
      webrtc::rtcp::CommonHeader h;
      if (!h.Parse(d + pos, n - pos)) return;
      if (h.type() == webrtc::rtcp::Rtpfb::kPacketType && h.fmt() == webrtc::rtcp::Nack::kFeedbackMessageType) {
        webrtc::rtcp::Nack nack;
        // Only losses of the main video stream are answered, because the history holds nothing
        // else.
        if (nack.Parse(h) && nack.media_ssrc() == _cfg.videoSsrc) answerNackLocked(nack.packet_ids());
      } else if (h.type() == webrtc::rtcp::Psfb::kPacketType &&
                 (h.fmt() == webrtc::rtcp::Pli::kFeedbackMessageType ||
                  h.fmt() == webrtc::rtcp::Fir::kFeedbackMessageType)) {
        requestKeyFrameLocked();
      }
      pos += h.packet_size();
    }
  }

  Config _cfg;
  RtcIceLiteClient _ice{kYRtcMediaSink};
  webrtc::RtpHeaderExtensionMap _extensions;
  // Guards starting, joining and setup. run() never takes it, so stop() can hold it while joining.
  std::mutex _threadMu;
  std::thread _thread;
  std::atomic<bool> _quit{false};
  // Set when the session ends by itself, already before the final callbacks, and again when run()
  // returns.
  std::atomic<bool> _ended{false};
  std::atomic<bool> _keyRequestDue{false};
  std::atomic<int64_t> _sentBytes{0};

  // under _sendMu
  std::mutex _sendMu;
  SendStream _video, _rtx, _audio, _callAudio;
  uint16_t _transportSeq = 0;
  // Holds 1024 packets, which limits how far back a NACK can reach.
  webrtc::RtpPacketHistory _history{1024};
  // True until the first key picture of a session has been accepted.
  bool _needKey = true;
  std::deque<std::vector<uint8_t>> _pendingSideInfo;

  // statistics
  std::mutex _statMu;
  std::deque<ByteTime> _byteTimes;
  int64_t _sentFrames = 0, _nackRequests = 0, _rtxSent = 0, _keyRequests = 0, _rttMs = 0;
};

}  // namespace

// Has to run before createMediaSink() is asked for this class name.
void registerRtcSink() {
  registerMediaObject(MEDIA_OBJ_SINK, kYRtcMediaSink, [] { return std::make_shared<YRtcMediaSink>(); });
}

}  // namespace yms_core
