// The receiving end of the streaming service's own RTC transport: the
// source that checks the node with STUN and takes its plain RTP, the Opus
// decoder and the audio buffer sink of an RTC pull chain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "media_shared/ori/NackList.h"
#include "media_shared/ori/RtpSeqValidator.h"
#include "platform_os/thread_priority.h"
#include "media_shared/transport/StunMessage.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_neteq_audio.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_opus_decode.h"
#include "yms_pull_setup.h"
#include "yms_rtc_ice.h"
#include "yms_rtc_replay.h"

namespace yms_core {

const char* const kYRtcMediaSrc = "YRtcMediaSrc";
const char* const kOpusDecoderMediaFilter = "OpusDecoderMediaFilter";
const char* const kAudioBufferSink = "AudioBufferSink";
const char* const kNetEqMediaSrc = "NetEqMediaSrc";

namespace {

int64_t monoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool newer(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) < 0x8000; }

// RTP time stamps of one SSRC in local milliseconds: the first packet's
// arrival anchors the stream, later ones follow its own clock.
struct TimeMap {
  bool set = false;
  uint32_t first = 0;
  int64_t baseMs = 0;
  int64_t lastDelta = 0;
  int64_t toMs(uint32_t rtp, int clockHz, int64_t now) {
    if (!set) {
      set = true;
      first = rtp;
      baseMs = now;
    }
    int64_t delta = static_cast<int32_t>(rtp - first);  // within ±2^31 ticks of the first
    lastDelta = delta;
    return baseMs + delta * 1000 / clockHz;
  }
};

// Receive statistics of one SSRC for the receiver reports (RFC 3550 A.3, A.8).
struct RecvStats {
  bool started = false;
  uint16_t baseSeq = 0, maxSeq = 0;
  uint32_t cycles = 0;
  uint32_t received = 0;
  uint32_t expectedPrior = 0, receivedPrior = 0;
  double jitter = 0;
  int64_t lastTransit = 0;
  bool haveTransit = false;
  uint8_t lastFraction = 0;
  int32_t lost = 0;
  void onPacket(uint16_t seq, uint32_t rtpTs, int clockHz, int64_t nowMs) {
    if (!started) {
      started = true;
      baseSeq = maxSeq = seq;
    } else if (newer(seq, maxSeq)) {
      if (seq < maxSeq) cycles += 0x10000;
      maxSeq = seq;
    }
    ++received;
    const int64_t arrival = nowMs * clockHz / 1000;
    const int64_t transit = arrival - static_cast<int64_t>(rtpTs);
    if (haveTransit) {
      int64_t d = transit - lastTransit;
      if (d < 0) d = -d;
      jitter += (static_cast<double>(d) - jitter) / 16.0;
    }
    lastTransit = transit;
    haveTransit = true;
  }
  uint32_t extendedMax() const { return cycles + maxSeq; }
  uint32_t expected() const { return started ? extendedMax() - baseSeq + 1 : 0; }
  webrtc::rtcp::ReportBlock block(uint32_t ssrc, uint32_t lastSr, uint32_t dlsr) {
    const uint32_t exp = expected();
    const uint32_t expInterval = exp - expectedPrior;
    const uint32_t recvInterval = received - receivedPrior;
    expectedPrior = exp;
    receivedPrior = received;
    const int32_t lostInterval = static_cast<int32_t>(expInterval) - static_cast<int32_t>(recvInterval);
    lastFraction = (expInterval == 0 || lostInterval <= 0) ? 0 : static_cast<uint8_t>((lostInterval << 8) / expInterval);
    lost = static_cast<int32_t>(exp) - static_cast<int32_t>(received);
    webrtc::rtcp::ReportBlock b;
    b.SetMediaSsrc(ssrc);
    b.SetFractionLost(lastFraction);
    b.SetCumulativeLost(std::max(lost, 0));
    b.SetExtHighestSeqNum(extendedMax());
    b.SetJitter(static_cast<uint32_t>(jitter));
    b.SetLastSr(lastSr);
    b.SetDelayLastSr(dlsr);
    return b;
  }
};

struct VideoPacket {
  uint32_t ts = 0;
  bool marker = false;
  int64_t arrivalMs = 0;
  std::vector<uint8_t> payload;
};

void appendNal(std::vector<uint8_t>* au, const uint8_t* nal, size_t len) {
  au->push_back(static_cast<uint8_t>(len >> 24));
  au->push_back(static_cast<uint8_t>(len >> 16));
  au->push_back(static_cast<uint8_t>(len >> 8));
  au->push_back(static_cast<uint8_t>(len));
  au->insert(au->end(), nal, nal + len);
}

// ---- the RTC receive source ----------------------------------------------------------------

class YRtcMediaSrc : public MediaObjBase {
 public:
  explicit YRtcMediaSrc(const char* name = kYRtcMediaSrc) : MediaObjBase(MEDIA_OBJ_SRC, name) {}
  ~YRtcMediaSrc() override {
    stop();
  }

  bool reportsOwnStart() const override { return true; }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str()}, &o)) return false;
    Config c;
    if (!readRtcIceConfig(o, kYRtcMediaSrc, &c.ice)) return false;
    c.audioSsrc = static_cast<uint32_t>(o["audioSsrc"].toUInt64(0));
    c.audioCallSsrc = static_cast<uint32_t>(o["audioCallSsrc"].toUInt64(0));
    c.videoSsrc = static_cast<uint32_t>(o["videoSsrc"].toUInt64(0));
    c.videoRtxSsrc = static_cast<uint32_t>(o["videoRtxSsrc"].toUInt64(0));
    c.streamName = o["streamName"].toString();
    std::lock_guard<std::mutex> lock(_threadMu);
    // Not while running: the audio setup would end the running playout.
    if (_thread.joinable()) return false;
    if (!setupAudio(o, c.audioSsrc, c.audioCallSsrc)) return false;
    if (!_ice.open(c.ice)) return false;
    _cfg = c;
    YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSrc: local " + _ice.localHost() + ":" + std::to_string(_ice.localPort()) +
                                   " node " + c.ice.remoteHost + ":" + std::to_string(c.ice.remotePort) + " stream " +
                                   c.streamName);
    return true;
  }

  std::string getLocalAddress() override { return _ice.localAddressJson(); }

  friend class yms_core::RtcSourceReplay;

  bool start() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    if (_thread.joinable()) return true;
    if (_ice.fd() < 0) return false;
    _quit = false;
    _thread = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    _quit = true;
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  void pause(bool on) override { _held = on; }

  std::string command(const std::string&, int cmd, const std::string&) override {
    // 4: the node switches the definition; pictures resume at its next key frame.
    if (cmd == 4) _switchRequested = true;
    return std::string();
  }

  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_statMu);
    const int64_t now = monoMs();
    while (!_frameTimes.empty() && now - _frameTimes.front() > 1000) _frameTimes.pop_front();
    int64_t bytes = 0;
    while (!_byteTimes.empty() && now - _byteTimes.front().first > 1000) _byteTimes.pop_front();
    for (auto& b : _byteTimes) bytes += b.second;
    int64_t videoBytes = 0, audioBytes = 0;
    while (!_mediaByteTimes.empty() && now - _mediaByteTimes.front().at > 1000) _mediaByteTimes.pop_front();
    for (auto& b : _mediaByteTimes) (b.video ? videoBytes : audioBytes) += b.bytes;
    stat.add("vrec_fps", static_cast<int64_t>(_frameTimes.size()));
    stat.add("media_recv", bytes);
    // kbit/s of the last second's RTP datagrams (retransmissions of the
    // video count for the video).
    stat.add("video_bitrate", videoBytes * 8 / 1000);
    stat.add("audio_bitrate", audioBytes * 8 / 1000);
    stat.add("video_pkt_losts", _videoLost);
    stat.add("audio_pkt_losts", _audioLost);
    stat.add("video_fraction_lost", _videoFraction);
    stat.add("audio_fraction_lost", _audioFraction);
    stat.add("video_jitter", _videoJitterMs);
    stat.add("audio_jitter", _audioJitterMs);
    stat.add("rtt", _rttMs);
  }

 private:
  // Variations of the NetEq source: its own audio settings, and audio
  // packets it takes instead of sending them down the chain.
  virtual bool setupAudio(YmsJsonObject&, uint32_t /*audioSsrc*/, uint32_t /*callSsrc*/) { return true; }
  virtual bool takeAudio(uint32_t /*ssrc*/, uint16_t /*seq*/, uint32_t /*ts*/, uint8_t /*payloadType*/,
                         const uint8_t* /*payload*/, size_t /*len*/) {
    return false;
  }

  struct Config {
    RtcIceConfig ice;
    std::string streamName;
    uint32_t audioSsrc = 0, audioCallSsrc = 0, videoSsrc = 0, videoRtxSsrc = 0;
  };

  // ---- the thread ----
  void resetSession() {
    _ice.reset();
    _started = false;
    _videoPackets.clear();
    _videoNack = std::make_unique<yrtc::NackList>("YRtcMediaSrc video");
    _haveNextSeq = false;
    _waitKey = true;
    _stats.clear();
    _times.clear();
    _lastSr.clear();
    _audioSeq.clear();
    std::lock_guard<std::mutex> lock(_statMu);
    _frameTimes.clear();
    _byteTimes.clear();
    _mediaByteTimes.clear();
  }

  void run() {
    resetSession();
    const int64_t begin = monoMs();
    _ice.begin(begin);
    int64_t nextRr = begin + 1000, nextNack = begin, lastPli = 0;
    while (!_quit.load()) {
      const int64_t now = monoMs();
      const RtcIceLiteClient::Tick tick = _ice.tick(now);
      if (tick == RtcIceLiteClient::Tick::kNoAnswer) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSrc: no answer to the connectivity checks");
        if (auto cb = callback()) cb->onStartFailed(this, kMediaErrorIO);
        break;
      }
      if (tick == RtcIceLiteClient::Tick::kConsentLapsed) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSrc: consent lapsed, sending stops");
        if (auto cb = callback()) cb->onRunningError(this, kMediaErrorIO);
        break;
      }
      if (_ice.connected() && now >= nextNack) {
        nextNack = now + 20;
        auto batch = _videoNack->GetNackBatch(yrtc::kTimeOnly, now);
        if (!batch.empty()) sendNack(batch);
        if ((_waitKey || _switchRequested.exchange(false)) && now - lastPli > 500) {
          lastPli = now;
          sendPli();
        }
        flushVideo(now);
      }
      if (_ice.connected() && now >= nextRr) {
        nextRr = now + 1000;
        sendReceiverReport(now);
      }
      _ice.receive(10, [this](const uint8_t* d, size_t n, const sockaddr_in& from, int64_t at) {
        onDatagram(d, n, from, at);
      });
    }
  }

  void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) {
    if (StunMessage::isStun(d, n)) {
      onStun(d, n, from, now);
      return;
    }
    // Media only from the address that proved it knows the node's password.
    if (!_ice.fromPeer(from)) return;
    if (n < 2 || (d[0] >> 6) != 2) return;
    const uint8_t pt = d[1] & 0x7f;
    if (pt >= 64 && pt <= 95) {
      onRtcp(d, n, now);
      return;
    }
    onRtp(d, n, now);
  }

  void onStun(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) {
    int64_t rtt = 0;
    const auto outcome = _ice.onStun(d, n, from, now, &rtt);
    if (outcome == RtcIceLiteClient::StunOutcome::kNone) return;
    // The check's round trip is the path's RTT (for the NACK timing and the statistics).
    if (_videoNack) _videoNack->UpdateRtt(rtt);
    {
      std::lock_guard<std::mutex> lock(_statMu);
      _rttMs = rtt;
    }
    if (outcome == RtcIceLiteClient::StunOutcome::kConnected) {
      YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSrc: node answered, stream " + _cfg.streamName);
      if (auto cb = callback()) cb->onStarted(this);
    }
  }

  void countBytes(size_t n, int64_t now) {
    std::lock_guard<std::mutex> lock(_statMu);
    _byteTimes.emplace_back(now, static_cast<int64_t>(n));
    if (_byteTimes.size() > 20000) _byteTimes.pop_front();
  }

  void countMediaBytes(size_t n, bool video, int64_t now) {
    std::lock_guard<std::mutex> lock(_statMu);
    _mediaByteTimes.push_back({now, static_cast<int64_t>(n), video});
    if (_mediaByteTimes.size() > 20000) _mediaByteTimes.pop_front();
  }

  void onRtp(const uint8_t* d, size_t n, int64_t now) {
    webrtc::RtpPacket pkt(nullptr);
    if (!pkt.Parse(d, n)) return;
    countBytes(n, now);
    const uint32_t ssrc = pkt.Ssrc();
    uint16_t seq = pkt.SequenceNumber();
    const uint8_t* payload = pkt.payload();
    size_t plen = pkt.payload_size();
    uint32_t mediaSsrc = ssrc;
    if (ssrc == _cfg.videoRtxSsrc && _cfg.videoRtxSsrc != 0) {
      // RTX: the original sequence number leads the payload.
      if (plen < 2) return;
      seq = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
      payload += 2;
      plen -= 2;
      mediaSsrc = _cfg.videoSsrc;
      _stats[ssrc].onPacket(pkt.SequenceNumber(), pkt.Timestamp(), 90000, now);
    } else if (ssrc == _cfg.videoSsrc || ssrc == _cfg.audioSsrc || ssrc == _cfg.audioCallSsrc) {
      _stats[ssrc].onPacket(seq, pkt.Timestamp(), ssrc == _cfg.videoSsrc ? 90000 : 48000, now);
    } else {
      return;  // not a stream of the offer
    }
    countMediaBytes(n, mediaSsrc == _cfg.videoSsrc, now);
    if (mediaSsrc == _cfg.videoSsrc) {
      onVideoPacket(seq, pkt.Timestamp(), pkt.Marker(), payload, plen, now);
      return;
    }
    if (_held.load() || plen == 0) return;
    auto f = lendMediaFrame(plen);
    std::memcpy(f->data(), payload, plen);
    f->size = plen;
    f->media_type = ssrc == _cfg.audioSsrc ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_CALL_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
    f->sample_rate = 48000;
    f->channels = 1;
    f->id = seq;
    f->timestamp = _times[ssrc].toMs(pkt.Timestamp(), 48000, now);
    auto cb = callback();
    if (cb) cb->onMediaFrame(this, f);
    // Call audio reaches its decoder through the stream, never down the chain.
    if (takeAudio(ssrc, seq, pkt.Timestamp(), pkt.PayloadType(), payload, plen)) return;
    if (f->media_type == MEDIA_TYPE_AUDIO) deliver(f);
  }

  // A number far from the stream waits for the packet after it (a restart
  // of the sender's numbering) or is dropped (a stray).
  void onVideoPacket(uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t plen, int64_t now) {
    switch (_videoSeq.CheckNumber(seq)) {
      case yrtc::RtpSeqValidator::kSuspect:
        _suspect = {seq, ts, marker, std::vector<uint8_t>(payload, payload + plen)};
        return;
      case yrtc::RtpSeqValidator::kRestart: {
        const SuspectPacket held = std::move(_suspect);
        _videoNack->Restart();
        onValidVideoPacket(held.seq, held.ts, held.marker, held.payload.data(), held.payload.size(), now);
        break;
      }
      case yrtc::RtpSeqValidator::kAccept:
        break;
    }
    onValidVideoPacket(seq, ts, marker, payload, plen, now);
  }

  void onValidVideoPacket(uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t plen, int64_t now) {
    if (_haveNextSeq && !newer(seq, static_cast<uint16_t>(_nextSeq - 1))) return;  // already played
    if (_videoPackets.count(seq)) return;
    // The packet that opens a key frame: the NACK lists forget what is
    // missing before it. (Only the opening one: a hole inside the key frame
    // is still asked for.)
    bool key = false;
    if (plen > 0) {
      const uint8_t type = payload[0] & 0x1f;
      key = type == 5 || type == 7 || (type == 28 && plen > 1 && (payload[1] & 0x80) && (payload[1] & 0x1f) == 5) ||
            (type == 24 && plen > 3 && ((payload[3] & 0x1f) == 7 || (payload[3] & 0x1f) == 5));
    }
    _videoNack->OnReceivedPacket(seq, key, marker);
    VideoPacket p;
    p.ts = ts;
    p.marker = marker;
    p.arrivalMs = now;
    p.payload.assign(payload, payload + plen);
    if (_videoPackets.empty() || newer(seq, _newestSeq)) _newestSeq = seq;
    _videoPackets.emplace(seq, std::move(p));
    // Never hold more than a few seconds of packets.
    while (_videoPackets.size() > 3000) _videoPackets.erase(_videoPackets.begin());
    flushVideo(now);
  }

  // Packets of the map in sequence order, starting after the last played one.
  // Sorted on an unwrapped key: the distance from the oldest sequence number
  // the window can hold (the next one to play, or half the number space
  // behind the newest packet), which is a strict order where the wrap-aware
  // comparison is not.
  std::vector<uint16_t> orderedSeqs() const {
    std::vector<uint16_t> seqs;
    seqs.reserve(_videoPackets.size());
    for (auto& kv : _videoPackets) seqs.push_back(kv.first);
    const uint16_t base = _haveNextSeq ? _nextSeq : static_cast<uint16_t>(_newestSeq - 0x7FFF);
    std::sort(seqs.begin(), seqs.end(), [base](uint16_t a, uint16_t b) {
      return static_cast<uint16_t>(a - base) < static_cast<uint16_t>(b - base);
    });
    return seqs;
  }

  // Plays every complete picture in order; a gap older than the wait limit
  // is given up: the pictures after it wait for the next key frame.
  void flushVideo(int64_t now) {
    while (!_videoPackets.empty()) {
      std::vector<uint16_t> seqs = orderedSeqs();
      uint16_t start = seqs.front();
      if (_haveNextSeq && start != _nextSeq) {
        // A hole before the oldest packet held.
        if (now - _videoPackets[start].arrivalMs < kMaxWaitMs) return;
        giveUpUntil(start);
        continue;
      }
      // The picture that starts at `start`: same time stamp, up to the marker.
      const uint32_t ts = _videoPackets[start].ts;
      std::vector<uint16_t> frame;
      uint16_t s = start;
      bool complete = false;
      for (size_t i = 0; i < seqs.size(); ++i) {
        auto it = _videoPackets.find(s);
        if (it == _videoPackets.end()) break;
        if (it->second.ts != ts) {
          complete = true;  // the next picture began: this one ended without a marker
          break;
        }
        frame.push_back(s);
        if (it->second.marker) {
          complete = true;
          break;
        }
        s = static_cast<uint16_t>(s + 1);
      }
      if (!complete) {
        if (now - _videoPackets[start].arrivalMs < kMaxWaitMs) return;
        // Its end never came: drop it and wait for a key frame.
        for (uint16_t q : frame) _videoPackets.erase(q);
        _waitKey = true;
        _haveNextSeq = true;
        _nextSeq = static_cast<uint16_t>(frame.empty() ? start + 1 : frame.back() + 1);
        continue;
      }
      assemble(frame, ts, now);
      for (uint16_t q : frame) _videoPackets.erase(q);
      _haveNextSeq = true;
      _nextSeq = static_cast<uint16_t>(frame.back() + 1);
    }
  }

  // The packets before `start` are lost for good. The picture `start`
  // belongs to may have lost its beginning with them: it goes too, and the
  // pictures after it wait for a key frame.
  void giveUpUntil(uint16_t start) {
    YMS_CORE_LOG(kCoreLogWarning, "YRtcMediaSrc: video packets lost for good, waiting for a key frame");
    _waitKey = true;
    const uint32_t ts = _videoPackets[start].ts;
    uint16_t next = start;
    while (true) {
      auto it = _videoPackets.find(next);
      if (it == _videoPackets.end() || it->second.ts != ts) break;
      _videoPackets.erase(it);
      next = static_cast<uint16_t>(next + 1);
    }
    _nextSeq = next;
  }

  void assemble(const std::vector<uint16_t>& seqs, uint32_t ts, int64_t now) {
    std::vector<uint8_t> au;  // 4-byte length prefixed
    std::vector<uint8_t> fua;
    bool key = false, broken = false;
    for (uint16_t q : seqs) {
      const auto& p = _videoPackets[q].payload;
      if (p.empty()) continue;
      const uint8_t type = p[0] & 0x1f;
      if (type >= 1 && type <= 23) {
        appendNal(&au, p.data(), p.size());
      } else if (type == 24) {  // STAP-A
        size_t pos = 1;
        while (pos + 2 <= p.size()) {
          size_t len = (static_cast<size_t>(p[pos]) << 8) | p[pos + 1];
          pos += 2;
          if (len == 0 || pos + len > p.size()) {
            broken = true;
            break;
          }
          appendNal(&au, p.data() + pos, len);
          pos += len;
        }
      } else if (type == 28) {  // FU-A
        if (p.size() < 2) {
          broken = true;
          continue;
        }
        const bool first = (p[1] & 0x80) != 0, last = (p[1] & 0x40) != 0;
        if (first) {
          fua.clear();
          fua.push_back(static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f)));
        } else if (fua.empty()) {
          broken = true;
          continue;
        }
        fua.insert(fua.end(), p.begin() + 2, p.end());
        if (last) {
          appendNal(&au, fua.data(), fua.size());
          fua.clear();
        }
      } else {
        broken = true;
      }
    }
    if (broken || au.empty()) {
      _waitKey = true;
      return;
    }
    // Side information travels whole in its own SEI unit.
    std::vector<uint8_t> video;
    std::vector<std::vector<uint8_t>> packets;
    if (!extractSideInfoSei(au.data(), au.size(), 4, &video, &packets)) {
      _waitKey = true;
      return;
    }
    const int64_t ms = _times[_cfg.videoSsrc].toMs(ts, 90000, now);
    for (size_t pos = 0; pos + 4 <= video.size();) {
      size_t len = (static_cast<size_t>(video[pos]) << 24) | (video[pos + 1] << 16) | (video[pos + 2] << 8) | video[pos + 3];
      if (len > 0 && pos + 4 + len <= video.size() && (video[pos + 4] & 0x1f) == 5) key = true;
      pos += 4 + len;
    }
    if (_waitKey && !key) return;
    if (key && _waitKey) _waitKey = false;
    if (_held.load()) return;
    for (auto& p : packets) {
      int32_t id = 0;
      if (p.size() >= 8) std::memcpy(&id, p.data() + 4, 4);
      YMS_CORE_LOG(kCoreLogInfo, "side information: " + std::to_string(p.size()) + " bytes, id " + std::to_string(id));
      auto f = lendMediaFrame(p.size());
      if (!p.empty()) std::memcpy(f->data(), p.data(), p.size());
      f->size = p.size();
      f->media_type = MEDIA_TYPE_DATA;
      f->sub_type = MEDIA_SUB_TYPE_SIDE_INFO;
      f->timestamp = ms;
      deliver(f);
    }
    if (video.empty()) return;
    // Annex B for the decoders: each length becomes a start code.
    for (size_t pos = 0; pos + 4 <= video.size();) {
      size_t len = (static_cast<size_t>(video[pos]) << 24) | (video[pos + 1] << 16) | (video[pos + 2] << 8) | video[pos + 3];
      video[pos] = 0;
      video[pos + 1] = 0;
      video[pos + 2] = 0;
      video[pos + 3] = 1;
      pos += 4 + len;
    }
    auto f = lendMediaFrame(video.size());
    std::memcpy(f->data(), video.data(), video.size());
    f->size = video.size();
    f->media_type = MEDIA_TYPE_VIDEO;
    f->sub_type = MEDIA_SUB_TYPE_H264;
    f->timestamp = ms;
    f->id = ++_frameId;
    {
      std::lock_guard<std::mutex> lock(_statMu);
      _frameTimes.push_back(now);
      if (_frameTimes.size() > 1000) _frameTimes.pop_front();
    }
    if (auto cb = callback()) cb->onMediaFrame(this, f);
    deliver(f);
  }

  void onRtcp(const uint8_t* d, size_t n, int64_t now) {
    size_t pos = 0;
    while (pos < n) {
      webrtc::rtcp::CommonHeader h;
      if (!h.Parse(d + pos, n - pos)) return;
      if (h.type() == webrtc::rtcp::SenderReport::kPacketType) {
        webrtc::rtcp::SenderReport sr;
        if (sr.Parse(h)) {
          const uint32_t mid = static_cast<uint32_t>(static_cast<uint64_t>(sr.ntp()) >> 16);
          // Only the streams of the offer: a peer naming new sources must
          // not grow the state.
          const uint32_t s = sr.sender_ssrc();
          if (s != 0 && (s == _cfg.videoSsrc || s == _cfg.audioSsrc || s == _cfg.audioCallSsrc || s == _cfg.videoRtxSsrc))
            _lastSr[s] = {mid, now};
        }
      }
      pos += h.packet_size();
    }
  }

  void sendRtcp(webrtc::rtcp::RtcpPacket& p) {
    rtc::Buffer b = p.Build();
    if (b.size() > 0) _ice.sendToPeer(b.data(), b.size());
  }

  void sendNack(const std::vector<uint16_t>& seqs) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kLocalSsrc);
    nack.SetMediaSsrc(_cfg.videoSsrc);
    nack.SetPacketIds(seqs);
    sendRtcp(nack);
  }

  void sendPli() {
    webrtc::rtcp::Pli pli;
    pli.SetSenderSsrc(kLocalSsrc);
    pli.SetMediaSsrc(_cfg.videoSsrc);
    sendRtcp(pli);
  }

  void sendReceiverReport(int64_t now) {
    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kLocalSsrc);
    int32_t vLost = 0, aLost = 0, vFrac = 0, aFrac = 0, vJit = 0, aJit = 0;
    for (uint32_t ssrc : {_cfg.videoSsrc, _cfg.audioSsrc, _cfg.audioCallSsrc}) {
      auto it = _stats.find(ssrc);
      if (ssrc == 0 || it == _stats.end() || !it->second.started) continue;
      uint32_t lsr = 0, dlsr = 0;
      auto sr = _lastSr.find(ssrc);
      if (sr != _lastSr.end()) {
        lsr = sr->second.first;
        dlsr = static_cast<uint32_t>((now - sr->second.second) * 65536 / 1000);
      }
      rr.AddReportBlock(it->second.block(ssrc, lsr, dlsr));
      const int clock = ssrc == _cfg.videoSsrc ? 90 : 48;
      if (ssrc == _cfg.videoSsrc) {
        vLost = it->second.lost;
        vFrac = it->second.lastFraction;
        vJit = static_cast<int32_t>(it->second.jitter / clock);
      } else if (ssrc == _cfg.audioSsrc) {
        aLost = it->second.lost;
        aFrac = it->second.lastFraction;
        aJit = static_cast<int32_t>(it->second.jitter / clock);
      }
    }
    sendRtcp(rr);
    std::lock_guard<std::mutex> lock(_statMu);
    _videoLost = vLost;
    _audioLost = aLost;
    _videoFraction = vFrac;
    _audioFraction = aFrac;
    _videoJitterMs = vJit;
    _audioJitterMs = aJit;
  }

  static constexpr uint32_t kLocalSsrc = 1;
  static constexpr int64_t kMaxWaitMs = 1000;  // how long a hole may wait for its repair

  Config _cfg;
  RtcIceLiteClient _ice{kYRtcMediaSrc};
  std::mutex _threadMu;
  std::thread _thread;
  std::atomic<bool> _quit{false};
  std::atomic<bool> _held{false};
  std::atomic<bool> _switchRequested{false};

  // thread state
  bool _started = false;
  std::map<uint16_t, VideoPacket> _videoPackets;
  std::unique_ptr<yrtc::NackList> _videoNack;
  yrtc::RtpSeqValidator _videoSeq;
  struct SuspectPacket {
    uint16_t seq = 0;
    uint32_t ts = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
  };
  SuspectPacket _suspect;
  bool _haveNextSeq = false;
  uint16_t _nextSeq = 0;
  uint16_t _newestSeq = 0;  // the newest video sequence number held
  bool _waitKey = true;
  int64_t _frameId = 0;
  std::map<uint32_t, RecvStats> _stats;
  std::map<uint32_t, TimeMap> _times;
  std::map<uint32_t, std::pair<uint32_t, int64_t>> _lastSr;
  std::map<uint32_t, uint16_t> _audioSeq;

  // statistics
  std::mutex _statMu;
  std::deque<int64_t> _frameTimes;
  std::deque<std::pair<int64_t, int64_t>> _byteTimes;
  struct MediaBytes {
    int64_t at, bytes;
    bool video;
  };
  std::deque<MediaBytes> _mediaByteTimes;  // RTP of the offer's streams
  int64_t _videoLost = 0, _audioLost = 0, _videoFraction = 0, _audioFraction = 0, _videoJitterMs = 0,
          _audioJitterMs = 0, _rttMs = 0;
};

// ---- the NetEq receive source ---------------------------------------------------------------

// The receive source whose stream and call audio go into NetEq (one per
// SSRC) instead of down the chain as packets; a thread of its own pulls
// 10 ms of PCM of the selected SSRC every 10 ms and sends it down the chain.
// setLinkMicMode(1) plays the call audio, 0 the stream audio again.
class NetEqMediaSrc : public YRtcMediaSrc {
 public:
  NetEqMediaSrc() : YRtcMediaSrc(kNetEqMediaSrc) {}
  ~NetEqMediaSrc() override { stopPlayout(); }

  bool start() override {
    if (!YRtcMediaSrc::start()) return false;
    std::lock_guard<std::mutex> lock(_playMu);
    if (_playout && !_playThread.joinable()) {
      _playQuit = false;
      _playThread = std::thread([this] { playLoop(); });
    }
    return true;
  }
  void stop() override {
    stopPlayout();
    YRtcMediaSrc::stop();
  }

  void setLinkMicMode(int mode) override {
    std::lock_guard<std::mutex> lock(_playMu);
    if (!_playout) return;
    const uint32_t ssrc = mode == 1 ? _callSsrc : _audioSsrc;
    const bool ok = ssrc != 0 && _playout->select(ssrc);
    YMS_CORE_LOG(ok ? kCoreLogInfo : kCoreLogWarning,
                 std::string("NetEqMediaSrc: link-mic mode ") + std::to_string(mode) + (ok ? "" : " has no stream"));
  }

  void fillQosStat(MediaQosStat& stat) override {
    YRtcMediaSrc::fillQosStat(stat);
    std::lock_guard<std::mutex> lock(_playMu);
    if (!_playout) return;
    const NetEqAudioStats s = _playout->stats();
    stat.add("neteq_delay_ms", s.delayMs);
    stat.add("neteq_target_delay_ms", s.targetDelayMs);
    stat.add("neteq_concealed_permille", s.concealedPermille());
    stat.add("neteq_concealed_samples", static_cast<int64_t>(s.concealedSamples));
    stat.add("neteq_discarded_packets", static_cast<int64_t>(s.packetsDiscarded));
  }

  // The playout, for tests that pull by hand (null before setup).
  NetEqAudioPlayout* playout() { return _playout.get(); }

 private:
  bool setupAudio(YmsJsonObject& o, uint32_t audioSsrc, uint32_t callSsrc) override {
    const int lo = o["audio_min_buffer_ms"].toInt(0), hi = o["audio_max_buffer_ms"].toInt(0);
    if (lo < 0 || hi < 0 || (hi > 0 && lo > hi)) {
      YMS_CORE_LOG(kCoreLogError, "NetEqMediaSrc: buffer bounds out of order");
      return false;
    }
    stopPlayout();
    NetEqAudioPlayout::Options opt;
    opt.minDelayMs = lo;
    opt.maxDelayMs = hi;
    auto playout = std::make_unique<NetEqAudioPlayout>(opt);
    playout->addStream(audioSsrc);
    playout->addStream(callSsrc);
    std::lock_guard<std::mutex> lock(_playMu);
    _playout = std::move(playout);
    _hasPlayout = true;
    _audioSsrc = audioSsrc;
    _callSsrc = callSsrc;
    {
      std::lock_guard<std::mutex> in(_inMu);
      _incoming.clear();
    }
    return true;
  }

  // The receive thread only queues the packet with its arrival time; the
  // playout thread puts it into NetEq before its next pull. The receive
  // thread so never holds a lock that the (real-time) playout waits for
  // while it is itself scheduled out.
  bool takeAudio(uint32_t ssrc, uint16_t seq, uint32_t ts, uint8_t pt, const uint8_t* payload, size_t len) override {
    if (!_hasPlayout.load()) return false;
    Incoming in{ssrc, seq, ts, pt, steadyNowMs(), std::vector<uint8_t>(payload, payload + len)};
    std::lock_guard<std::mutex> lock(_inMu);
    if (_incoming.size() >= kMaxIncoming) _incoming.pop_front();
    _incoming.push_back(std::move(in));
    return true;
  }

  struct Incoming {
    uint32_t ssrc;
    uint16_t seq;
    uint32_t ts;
    uint8_t pt;
    int64_t arrivalMs;
    std::vector<uint8_t> payload;
  };
  static constexpr size_t kMaxIncoming = 500;  // seconds of sound: the playout has stopped

  static int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Under _playMu.
  void insertIncomingLocked() {
    std::deque<Incoming> in;
    {
      std::lock_guard<std::mutex> lock(_inMu);
      in.swap(_incoming);
    }
    if (!_playout) return;
    for (auto& p : in) _playout->insert(p.ssrc, p.seq, p.ts, p.pt, p.payload.data(), p.payload.size(), p.arrivalMs);
  }

  // Blocks sent at once when the sound begins (or begins again after a
  // stall): the speaker, which takes 10 ms on a beat of its own, then has a
  // cushion against either thread being scheduled late. 30 ms is enough on a
  // real-time thread; a thread the system would not raise shares the CPU
  // with everything else and can be held back far longer on a busy machine.
  static constexpr int kLeadBlocksRealTime = 4;
  static constexpr int kLeadBlocksNotRealTime = 10;

  void playLoop() {
    using namespace std::chrono;
    const int leadBlocks =
        platform_os::raiseAudioThreadPriority() ? kLeadBlocksRealTime : kLeadBlocksNotRealTime;
    auto next = steady_clock::now();
    std::vector<int16_t> pcm;
    bool playing = false;
    int lead = 0;
    while (!_playQuit.load()) {
      if (lead > 0) {
        --lead;
      } else {
        next += milliseconds(10);
        const auto now = steady_clock::now();
        if (now > next + milliseconds(200)) {  // stalled: start the beat again
          next = now;
          playing = false;
        }
        std::this_thread::sleep_until(next);
      }
      int64_t ts = 0;
      bool have = false;
      {
        std::lock_guard<std::mutex> lock(_playMu);
        insertIncomingLocked();
        have = _playout && _playout->pull10ms(&pcm, &ts);
      }
      if (!have) {
        playing = false;
        continue;
      }
      if (!playing) {
        playing = true;
        lead = leadBlocks - 1;
      }
      const size_t bytes = pcm.size() * sizeof(int16_t);
      auto f = lendMediaFrame(bytes);
      std::memcpy(f->data(), pcm.data(), bytes);
      f->size = bytes;
      f->media_type = MEDIA_TYPE_AUDIO;
      f->sub_type = MEDIA_SUB_TYPE_PCM;
      f->sample_rate = NetEqAudioPlayout::kSampleRate;
      f->channels = 1;
      f->timestamp = ts;
      deliver(f);
    }
  }

  void stopPlayout() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(_playMu);
      _playQuit = true;
      t = std::move(_playThread);
    }
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }

  std::mutex _playMu;
  std::unique_ptr<NetEqAudioPlayout> _playout;
  uint32_t _audioSsrc = 0, _callSsrc = 0;
  std::thread _playThread;
  std::atomic<bool> _playQuit{false};
  std::atomic<bool> _hasPlayout{false};
  std::mutex _inMu;
  std::deque<Incoming> _incoming;
};

// ---- Opus ------------------------------------------------------------------------------------

// The decoder's output when it is linked outside a chain (a link-mic call
// decoder into the sync filter's sound input).
class OpusDecoderFilter;
class DecoderOutput : public IMediaEndpoint {
 public:
  int mediaKind() const override { return MEDIA_TYPE_AUDIO; }
  bool connect(IMediaEndpoint* peer) override {
    if (!peer || peer->mediaKind() != MEDIA_TYPE_AUDIO) return false;
    std::lock_guard<std::mutex> lock(mu);
    this->peer = peer;
    return true;
  }
  void inputFrame(const std::shared_ptr<MediaFrame>&) override {}
  IMediaEndpoint* target() {
    std::lock_guard<std::mutex> lock(mu);
    return peer;
  }

 private:
  std::mutex mu;
  IMediaEndpoint* peer = nullptr;
};

class DecoderInput : public IMediaEndpoint {
 public:
  explicit DecoderInput(IMediaObj* owner) : _owner(owner) {}
  int mediaKind() const override { return MEDIA_TYPE_AUDIO; }
  bool connect(IMediaEndpoint*) override { return false; }
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override { _owner->inputFrame(frame); }

 private:
  IMediaObj* _owner;
};

// Opus packets (sound or link-mic call sound) to 16-bit PCM at 48000 Hz;
// a gap in the packets' numbers is filled by the decoder's concealment.
class OpusDecoderFilter : public MediaObjBase {
 public:
  OpusDecoderFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kOpusDecoderMediaFilter), _in(this) {}
  ~OpusDecoderFilter() override { closeDecoder(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    if (!pullSetupSection(json, {kOpusDecoderMediaFilter}, &o)) return false;
    int ch = o["channels"].toInt(1);
    if (ch != 1 && ch != 2) return false;
    std::lock_guard<std::mutex> lock(_mu);
    _channels = ch;
    return true;
  }
  bool start() override {
    std::lock_guard<std::mutex> lock(_mu);
    _haveLast = false;
    _running = _dec.open(_channels);
    return _running;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(_mu);
    _running = false;
    closeDecoderLocked();
  }
  void muteAudio(bool on) override { _muted = on; }
  IMediaEndpoint* getInputEndpoint(int index) override { return index == 0 ? &_in : nullptr; }
  IMediaEndpoint* getOutputEndpoint(int index) override { return index == 0 ? &_out : nullptr; }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame || frame->sub_type != MEDIA_SUB_TYPE_AUDIO_ENCODED) return;
    if (frame->media_type != MEDIA_TYPE_AUDIO && frame->media_type != MEDIA_TYPE_CALL_AUDIO) return;
    std::vector<std::shared_ptr<MediaFrame>> out;
    {
      std::lock_guard<std::mutex> lock(_mu);
      if (!_running || !_dec.isOpen()) return;
      const uint16_t seq = static_cast<uint16_t>(frame->id);
      if (_haveLast) {
        const uint16_t gap = static_cast<uint16_t>(seq - _lastSeq);
        if (gap == 0 || gap >= 0x8000) return;  // repeated or late
        // Up to five lost packets are concealed; a longer gap is a new start.
        if (gap > 1 && gap <= 6) {
          for (uint16_t i = 1; i < gap; ++i) {
            auto plc = decode(nullptr, 0, frame->timestamp - (gap - i) * _lastMs);
            if (plc) out.push_back(plc);
          }
        }
      }
      _haveLast = true;
      _lastSeq = seq;
      auto f = decode(frame->data(), frame->size, frame->timestamp);
      if (f) out.push_back(f);
    }
    IMediaEndpoint* peer = _out.target();
    for (auto& f : out) {
      if (_muted.load()) std::memset(f->data(), 0, f->size);
      deliver(f);
      if (peer) peer->inputFrame(f);
    }
  }

 private:
  std::shared_ptr<MediaFrame> decode(const uint8_t* data, size_t len, int64_t ts) {
    const int maxSamples = OpusPacketDecoder::kMaxSamples;
    std::vector<opus_int16> pcm(static_cast<size_t>(maxSamples * _channels));
    const int frameSize = data ? maxSamples : 48 * static_cast<int>(_lastMs > 0 ? _lastMs : 20);
    int n = _dec.decode(data, len, pcm.data(), frameSize);
    if (n <= 0) return nullptr;
    if (data) _lastMs = n / 48;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(_channels) * 2;
    auto f = lendMediaFrame(bytes);
    std::memcpy(f->data(), pcm.data(), bytes);
    f->size = bytes;
    f->media_type = MEDIA_TYPE_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_PCM;
    f->sample_rate = 48000;
    f->channels = _channels;
    f->timestamp = ts;
    return f;
  }
  void closeDecoder() {
    std::lock_guard<std::mutex> lock(_mu);
    closeDecoderLocked();
  }
  void closeDecoderLocked() { _dec.close(); }

  std::mutex _mu;
  OpusPacketDecoder _dec;
  int _channels = 1;
  bool _running = false;
  bool _haveLast = false;
  uint16_t _lastSeq = 0;
  int64_t _lastMs = 20;
  std::atomic<bool> _muted{false};
  DecoderInput _in;
  DecoderOutput _out;
};

// Made and stopped by the RTC pull kind, never linked: takes nothing.
class AudioBufferSink : public MediaObjBase {
 public:
  AudioBufferSink() : MediaObjBase(MEDIA_OBJ_SINK, kAudioBufferSink) {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>&) override {}
};

}  // namespace

void registerRtcSink();

RtcSourceReplay::RtcSourceReplay(uint32_t audioSsrc, uint32_t videoSsrc, uint32_t videoRtxSsrc) {
  auto src = std::make_shared<YRtcMediaSrc>();
  src->_cfg.audioSsrc = audioSsrc;
  src->_cfg.videoSsrc = videoSsrc;
  src->_cfg.videoRtxSsrc = videoRtxSsrc;
  src->resetSession();
  _src = src;
}

RtcSourceReplay::~RtcSourceReplay() = default;

void RtcSourceReplay::datagram(const uint8_t* d, size_t n, int64_t nowMs) {
  auto* src = static_cast<YRtcMediaSrc*>(_src.get());
  // As the thread does once the node proved itself: RTP or RTCP by type.
  if (n < 2 || (d[0] >> 6) != 2) return;
  const uint8_t pt = d[1] & 0x7f;
  if (pt >= 64 && pt <= 95) {
    src->onRtcp(d, n, nowMs);
  } else {
    src->onRtp(d, n, nowMs);
  }
  src->flushVideo(nowMs);
}

int64_t RtcSourceReplay::pictures() const { return static_cast<YRtcMediaSrc*>(_src.get())->_frameId; }

void registerRtcElements() {
  registerRtcSink();
  registerMediaObject(MEDIA_OBJ_SRC, kYRtcMediaSrc, [] { return std::make_shared<YRtcMediaSrc>(); });
  registerMediaObject(MEDIA_OBJ_SRC, kNetEqMediaSrc, [] { return std::make_shared<NetEqMediaSrc>(); });
  registerMediaObject(MEDIA_OBJ_FILTER, kOpusDecoderMediaFilter, [] { return std::make_shared<OpusDecoderFilter>(); });
  registerMediaObject(MEDIA_OBJ_SINK, kAudioBufferSink, [] { return std::make_shared<AudioBufferSink>(); });
}

}  // namespace yms_core
