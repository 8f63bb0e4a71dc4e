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
#include "media_shared/transport/StunMessage.h"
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
const char* const kMYRtcMediaSink = "MYRtcMediaSink";
const char* const kYRtcKeyFrameRequestEvent = "{\"event\":\"keyFrameRequest\"}";

namespace {

// Steady clock for timers, intervals and ages, which a change of the system time must not disturb;
// wallMs serves only the NTP time of sender reports.
int64_t monoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr uint8_t kTransportSeqExtensionId = 5;
// The simulcast answer's ids of the stream id and the repaired stream id.
constexpr uint8_t kRidExtensionId = 10;
constexpr uint8_t kRepairedRidExtensionId = 11;
const char* const kLayerRids[kSimulcastLayers] = {"u", "h", "s"};
constexpr size_t kMaxVideoPayload = 1200;
constexpr size_t kMaxPendingSideInfo = 64;
constexpr uint32_t kVideoClockHz = 90000;

// One SSRC's sending state.
struct SendStream {
  // seq and tsBase start at random values in each session. lastRtpTs and lastMs are one pair, set
  // together by rtpTime, from which a sender report projects the RTP time of now. sent turns true
  // at the first packet and admits the stream to the reports.
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint32_t tsBase = 0;
  uint32_t lastRtpTs = 0;
  int64_t lastMs = 0;  // local time of lastRtpTs
  uint32_t packets = 0, octets = 0;
  bool sent = false;
  bool active = false;  // an SSRC was given for it
};

// One video stream: its media and retransmission SSRCs, what was sent for
// repairs, and whether its receiver still waits for a key frame. A layer of
// a simulcast push names itself with its rid.
struct VideoStream {
  SendStream media, rtx;
  std::string rid;
  webrtc::RtpPacketHistory history{1024};
  // Set only at a session's start; later loss requests ask for a key frame but do not hold back
  // the frames in between.
  bool needKey = true;
  std::deque<std::vector<uint8_t>> pendingSideInfo;
};

// The key-frame request event of one layer of a simulcast push; its text is
// also the argument of the layered encoder's key-frame command.
std::string layerKeyFrameEvent(int layer) {
  return "{\"event\":\"keyFrameRequest\",\"layer\":" + std::to_string(layer) + "}";
}

// "YRtcMediaSink" sends one video stream; "MYRtcMediaSink" (layered) sends
// the three simulcast layers, each on its SSRC and RTX SSRC with its rid.
class YRtcMediaSink : public MediaObjBase {
 public:
  explicit YRtcMediaSink(bool layered = false)
      : MediaObjBase(MEDIA_OBJ_SINK, layered ? kMYRtcMediaSink : kYRtcMediaSink), _layered(layered) {
    // Packets can only carry extensions registered in this map. They are built with its address,
    // so it is filled here once and then left as it is.
    _extensions.Register<webrtc::TransportSequenceNumber>(kTransportSeqExtensionId);
    if (_layered) {
      _extensions.Register<webrtc::RtpStreamId>(kRidExtensionId);
      _extensions.Register<webrtc::RepairedRtpStreamId>(kRepairedRidExtensionId);
    }
  }
  // A std::thread still joinable at destruction would end the program, so stop is called to join
  // it.
  ~YRtcMediaSink() override { stop(); }

  bool setup(const std::string& json) override {
    YmsJsonObject o;
    // Both variants read the section of the same name, kYRtcMediaSink.
    if (!pullSetupSection(json, {kYRtcMediaSink}, &o)) return false;
    // Everything is parsed and checked in a local copy, so values rejected here leave the present
    // configuration and socket alone.
    Config c;
    if (!readRtcIceConfig(o, kYRtcMediaSink, &c.ice)) return false;
    c.streamName = o["streamName"].toString();
    c.audioPt = o["audioPt"].toInt(111);
    c.videoPt = o["videoPt"].toInt(102);
    c.videoRtxPt = o["videoRtxPt"].toInt(0);
    // The single-layer sink takes 0 for "none"; the layered one has all
    // seven SSRCs, and a block that wraps past 2^32 may hold 0.
    auto ssrc = [&](const char* key, bool* given) {
      *given = _layered ? o.has(key) : o[key].toUInt64(0) != 0;
      // A missing key also reads as 0, so later code asks the given flag and not the value whether
      // a stream exists.
      return static_cast<uint32_t>(o[key].toUInt64(0));
    };
    if (_layered) {
      // Audio, then video and RTX of "u", "h" and "s"; no call audio.
      c.audioSsrc = ssrc("audio_ssrc", &c.audioGiven);
      static const char* kKeys[kSimulcastLayers][2] = {{"video_ultra_ssrc", "video_ultra_ssrc_rtx"},
                                                       {"video_high_ssrc", "video_high_ssrc_rtx"},
                                                       {"video_standard_ssrc", "video_standard_ssrc_rtx"}};
      for (int i = 0; i < kSimulcastLayers; ++i) {
        c.videoSsrcs[i] = ssrc(kKeys[i][0], &c.videoGiven[i]);
        c.videoRtxSsrcs[i] = ssrc(kKeys[i][1], &c.videoRtxGiven[i]);
      }
    } else {
      c.audioSsrc = ssrc("audioSsrc", &c.audioGiven);
      c.audioCallSsrc = ssrc("audioCallSsrc", &c.audioCallGiven);
      c.videoSsrcs[0] = ssrc("videoSsrc", &c.videoGiven[0]);
      c.videoRtxSsrcs[0] = ssrc("videoRtxSsrc", &c.videoRtxGiven[0]);
    }
    c.channels = o["channel"].toInt(1);
    c.sampleRate = o["sampleRate"].toInt(48000);
    c.needNtpCapTime = o["needNtpCapTime"].toBool(false);
    c.newIce = o["newIce"].toBool(false);
    c.senderReportMs = o["sender_report_ms"].toInt(1000);
    for (int pt : {c.audioPt, c.videoPt}) {
      if (pt < 0 || pt > 127) {
        YMS_CORE_LOG(kCoreLogError, "YRtcMediaSink: payload type out of range");
        return false;
      }
    }
    // An RTX payload type of 0 passes, being the default. sampleRate is the RTP clock of both
    // audio streams, so it has to be positive.
    if (c.videoRtxPt < 0 || c.videoRtxPt > 127 || c.sampleRate <= 0) return false;
    // Where both are needed, _threadMu is taken before _sendMu, and _statMu comes last. The
    // worker's own code never takes _threadMu, which lets stop and start join it while holding
    // that lock.
    std::lock_guard<std::mutex> lock(_threadMu);
    // A session that ended on its own still leaves a joinable thread, so setup is refused until
    // stop has joined it.
    if (_thread.joinable()) return false;  // not while running
    {
      std::lock_guard<std::mutex> send(_sendMu);
      // open closes the former socket first: if it fails, the sink has no socket and start returns
      // false.
      if (!_ice.open(c.ice)) return false;
      _cfg = c;
    }
    YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSink: local " + _ice.localHost() + ":" + std::to_string(_ice.localPort()) +
                                   " node " + c.ice.remoteHost + ":" + std::to_string(c.ice.remotePort) + " stream " +
                                   c.streamName);
    return true;
  }

  std::string getLocalAddress() override {
    std::lock_guard<std::mutex> lock(_sendMu);
    return _ice.localAddressJson();
  }

  bool start() override {
    std::lock_guard<std::mutex> lock(_threadMu);
    // Three cases: a running session makes this a no-op that succeeds; one that ended by itself is
    // joined and replaced; with no thread the session simply begins.
    if (_thread.joinable()) {
      if (!_ended.load()) return true;
      if (_thread.get_id() == std::this_thread::get_id()) return false;  // from its own last callback
      _thread.join();  // the last session ended on its own: a new one begins
    }
    {
      std::lock_guard<std::mutex> send(_sendMu);
      if (_ice.fd() < 0) return false;
      resetSessionLocked();
    }
    // Both flags are cleared before the thread exists, since run reads _quit at once and start
    // reads _ended to tell a live session from a finished one.
    _quit = false;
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
    // A thread cannot join itself, so a stop from a callback on the worker only sets _quit, and
    // the loop ends after that callback returns.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!frame || frame->size == 0) return;
    std::lock_guard<std::mutex> lock(_sendMu);
    // Data frames are queued even before the node has answered, while pictures and sound are
    // dropped until then.
    if (frame->media_type == MEDIA_TYPE_DATA) {
      // Side information rides in the next picture (of every layer) as one SEI unit each.
      for (VideoStream& v : _videos) {
        if (!v.media.active) continue;
        // Oldest first out: with 64 queued, the 65th pushes out the first. This bounds the queue
        // while no picture takes it along.
        if (v.pendingSideInfo.size() >= kMaxPendingSideInfo) v.pendingSideInfo.pop_front();
        v.pendingSideInfo.emplace_back(frame->data(), frame->data() + frame->size);
      }
      return;
    }
    if (!_ice.connected()) return;
    if (frame->media_type == MEDIA_TYPE_VIDEO && frame->sub_type == MEDIA_SUB_TYPE_H264) {
      sendVideoLocked(*frame);
    } else if ((frame->media_type == MEDIA_TYPE_AUDIO || frame->media_type == MEDIA_TYPE_CALL_AUDIO) &&
               frame->sub_type == MEDIA_SUB_TYPE_AUDIO_ENCODED) {
      sendAudioLocked(*frame);
    }
  }

  // Total over the object's life; a new session does not reset it.
  int64_t queryValue() override { return _sentBytes.load(); }

  void fillQosStat(MediaQosStat& stat) override {
    std::lock_guard<std::mutex> lock(_statMu);
    const int64_t now = monoMs();
    int64_t video = 0, audio = 0;
    while (!_byteTimes.empty() && now - _byteTimes.front().at > 1000) _byteTimes.pop_front();
    for (auto& b : _byteTimes) (b.video ? video : audio) += b.bytes;
    // Bytes of the last 1000 ms times 8 over 1000 is kbit/s: 125000 bytes give 1000.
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
    uint32_t audioSsrc = 0, audioCallSsrc = 0;
    uint32_t videoSsrcs[kSimulcastLayers] = {0, 0, 0}, videoRtxSsrcs[kSimulcastLayers] = {0, 0, 0};
    bool audioGiven = false, audioCallGiven = false;
    bool videoGiven[kSimulcastLayers] = {false, false, false}, videoRtxGiven[kSimulcastLayers] = {false, false, false};
    int channels = 1, sampleRate = 48000;
    bool needNtpCapTime = false, newIce = false;
    int senderReportMs = 1000;
  };
  struct ByteTime {
    int64_t at;
    int64_t bytes;
    bool video;
  };

  void resetSessionLocked() {
    _ice.reset();
    std::random_device rd;
    auto init = [&](SendStream& s, uint32_t ssrc, bool given) {
      s = SendStream();
      s.ssrc = ssrc;
      s.active = given;
      // Random starts, as RTP asks; the draw is cut to 16 bits for the sequence number.
      s.seq = static_cast<uint16_t>(rd());
      s.tsBase = rd();
    };
    for (int i = 0; i < kSimulcastLayers; ++i) {
      VideoStream& v = _videos[i];
      init(v.media, _cfg.videoSsrcs[i], _cfg.videoGiven[i]);
      init(v.rtx, _cfg.videoRtxSsrcs[i], _cfg.videoRtxGiven[i]);
      v.rid = _layered ? kLayerRids[i] : "";
      // New sequence numbers may fall on old ones, and a NACK must not fetch a packet of the
      // former session.
      v.history.Clear();
      v.needKey = true;
      v.pendingSideInfo.clear();
    }
    init(_audio, _cfg.audioSsrc, _cfg.audioGiven);
    init(_callAudio, _cfg.audioCallSsrc, _cfg.audioCallGiven);
    _transportSeq = static_cast<uint16_t>(rd());
  }

  // The video stream an SSRC (media or RTX) belongs to, or -1.
  int videoIndexOf(uint32_t ssrc) const {
    // The active test matters because an unused stream holds SSRC 0, which a layered push may also
    // use as a real SSRC.
    for (int i = 0; i < kSimulcastLayers; ++i)
      if ((_videos[i].media.active && _videos[i].media.ssrc == ssrc) ||
          (_videos[i].rtx.active && _videos[i].rtx.ssrc == ssrc))
        return i;
    return -1;
  }

  // ---- sending (under _sendMu) ----

  void sendPacketLocked(SendStream& s, const uint8_t* data, size_t n, bool video) {
    _ice.sendToPeer(data, n);
    // Video, audio and retransmissions all pass here, so the counts feed both the sender reports
    // and the bitrates; the reports themselves bypass it.
    s.packets++;
    s.octets += static_cast<uint32_t>(n);
    s.sent = true;
    _sentBytes += static_cast<int64_t>(n);
    std::lock_guard<std::mutex> lock(_statMu);
    _byteTimes.push_back({monoMs(), static_cast<int64_t>(n), video});
    // Old entries are otherwise removed only in fillQosStat, so without a reader the list would
    // grow with the stream.
    if (_byteTimes.size() > 20000) _byteTimes.pop_front();
  }

  uint32_t rtpTime(SendStream& s, int64_t ms, uint32_t hz) {
    // Milliseconds times clock over 1000 in 64 bits, then cut to 32 so that it wraps as RTP time
    // does: 40 ms at 90000 Hz adds 3600 to tsBase.
    const uint32_t ts = s.tsBase + static_cast<uint32_t>(static_cast<uint64_t>(ms) * hz / 1000);
    s.lastRtpTs = ts;
    s.lastMs = monoMs();
    return ts;
  }

  // layer -1: every video stream.
  void requestKeyFrameLocked(int layer = -1) {
    {
      std::lock_guard<std::mutex> lock(_statMu);
      ++_keyRequests;
    }
    // Only marks the request; run takes the bits and raises the event without _sendMu. With three
    // layers, -1 sets 7 and layer 2 sets 4. Repeated requests before the next pass merge into one.
    _keyRequestDue |= layer < 0 ? (1 << kSimulcastLayers) - 1 : 1 << layer;
  }

  void sendVideoLocked(const MediaFrame& f) {
    // The plain sink has one stream, at index 0, whatever layer the frame names.
    const int layer = _layered ? f.layer : 0;
    if (layer < 0 || layer >= kSimulcastLayers) return;
    VideoStream& vs = _videos[layer];
    if (!vs.media.active) return;  // no SSRC for this layer
    // The encoder's Annex B output, unit by unit; side information goes in
    // front as SEI units, whole, after that split (so its bytes are never
    // searched for start codes).
    const std::vector<std::pair<const uint8_t*, size_t>> nals = splitNals(f.data(), f.size);
    bool key = false, any = false;
    for (auto& nal : nals) {
      if (nal.second == 0) continue;
      any = true;
      // The low five bits of the first byte are the H.264 unit type: 0x65 gives 5, an IDR slice,
      // and 0x67 gives 7, a sequence parameter set.
      const int type = nal.first[0] & 0x1f;
      if (type == 5 || type == 7) key = true;
    }
    if (!any) return;
    if (vs.needKey && !key) {
      // Set directly, so frames dropped here do not count in key_frame_requests. Side information
      // stays queued for the key frame.
      _keyRequestDue |= 1 << layer;
      return;  // the node's decoders begin at a key frame
    }
    vs.needKey = false;
    webrtc::RTPFragmentationHeader frag;
    const uint8_t* payload = f.data();
    size_t payloadSize = f.size;
    // Declared outside the branches because payload may point into it until the last packet is
    // made.
    std::vector<uint8_t> au;
    if (vs.pendingSideInfo.empty()) {
      // The packetizer takes the units where they lie in the frame.
      size_t count = 0;
      for (auto& nal : nals) count += nal.second != 0;
      webrtc::AllocateFragmentationHeader(&frag, count);
      size_t k = 0;
      for (auto& nal : nals) {
        if (nal.second == 0) continue;
        // nal.first lies behind the start code, so the fragments leave start codes out: a first
        // unit after a 4-byte code has offset 4.
        frag.fragmentationOffset[k] = static_cast<size_t>(nal.first - f.data());
        frag.fragmentationLength[k] = nal.second;
        ++k;
      }
    } else {
      // As 4-byte-length units, the SEI units inserted in front.
      for (auto& nal : nals) {
        if (nal.second == 0) continue;
        // Length in big-endian order: 300 becomes 00 00 01 2c.
        for (int shift = 24; shift >= 0; shift -= 8) au.push_back(static_cast<uint8_t>(nal.second >> shift));
        au.insert(au.end(), nal.first, nal.first + nal.second);
      }
      // Each insertion goes to the front, so walking backwards keeps arrival order: of A then B, B
      // is inserted first and A ends up before it.
      for (auto it = vs.pendingSideInfo.rbegin(); it != vs.pendingSideInfo.rend(); ++it)
        au = insertSideInfoSei(au.data(), au.size(), it->data(), it->size());
      vs.pendingSideInfo.clear();
      std::vector<std::pair<size_t, size_t>> units;  // offset, length
      // The insertions moved the units, so their places are read back from the lengths. Units of
      // 10 and 300 bytes yield offsets 4 and 18. A zero length or one past the end stops the walk.
      for (size_t pos = 0; pos + 4 <= au.size();) {
        const size_t len = (static_cast<size_t>(au[pos]) << 24) | (au[pos + 1] << 16) | (au[pos + 2] << 8) | au[pos + 3];
        if (len == 0 || pos + 4 + len > au.size()) break;
        units.emplace_back(pos + 4, len);
        pos += 4 + len;
      }
      webrtc::AllocateFragmentationHeader(&frag, units.size());
      for (size_t i = 0; i < units.size(); ++i) {
        frag.fragmentationOffset[i] = units[i].first;
        frag.fragmentationLength[i] = units[i].second;
      }
      payload = au.data();
      payloadSize = au.size();
    }
    webrtc::RtpPacketizerH264 packetizer(kMaxVideoPayload);
    packetizer.SetPayloadData(payload, payloadSize, &frag);
    const uint32_t ts = rtpTime(vs.media, f.timestamp, kVideoClockHz);
    // One packet object for the frame, refilled for each packet.
    webrtc::RtpPacketToSend& pkt = _videoPacket;
    pkt = webrtc::RtpPacketToSend(&_extensions, kMaxVideoPayload + 64);
    pkt.SetPayloadType(static_cast<uint8_t>(_cfg.videoPt));
    pkt.SetTimestamp(ts);
    pkt.SetSsrc(vs.media.ssrc);
    // Put in place before a payload exists; the loop then overwrites the value for each packet.
    pkt.SetExtension<webrtc::TransportSequenceNumber>(0);
    if (!vs.rid.empty()) pkt.SetExtension<webrtc::RtpStreamId>(vs.rid);
    bool last = false;
    while (!last) {
      pkt.SetSequenceNumber(vs.media.seq++);
      // One counter runs through video, audio and layer retransmissions, in contrast to seq, which
      // belongs to one stream.
      pkt.SetExtension<webrtc::TransportSequenceNumber>(_transportSeq++);
      if (!packetizer.NextPacket(&pkt, &last)) break;
      // Kept under its sequence number so that answerNackLocked can look it up when the node
      // reports it lost.
      vs.history.Put(pkt.SequenceNumber(), pkt.data(), pkt.size());
      sendPacketLocked(vs.media, pkt.data(), pkt.size(), true);
    }
    std::lock_guard<std::mutex> lock(_statMu);
    ++_sentFrames;
  }

  void sendAudioLocked(const MediaFrame& f) {
    const bool call = f.media_type == MEDIA_TYPE_CALL_AUDIO;
    SendStream& s = call ? _callAudio : _audio;
    if (!s.active) return;  // no SSRC offered for it
    // An audio frame goes out whole in one packet, so the buffer is sized from it. It is not kept
    // for repair, as NACKs are matched to video SSRCs only.
    webrtc::RtpPacketToSend pkt(&_extensions, f.size + 64);
    pkt.SetPayloadType(static_cast<uint8_t>(_cfg.audioPt));
    pkt.SetSequenceNumber(s.seq++);
    pkt.SetTimestamp(rtpTime(s, f.timestamp, static_cast<uint32_t>(_cfg.sampleRate)));
    pkt.SetSsrc(s.ssrc);
    pkt.SetExtension<webrtc::TransportSequenceNumber>(_transportSeq++);
    pkt.SetPayload(f.data(), f.size);
    sendPacketLocked(s, pkt.data(), pkt.size(), false);
  }

  // RFC 4588 retransmission of a layer's packet: the transport-wide number
  // and the repaired stream id in front of the original sequence number.
  std::vector<uint8_t> buildLayerRtxLocked(VideoStream& vs, const std::vector<uint8_t>& original) {
    webrtc::RtpPacket in(&_extensions);
    if (!in.Parse(original.data(), original.size())) return {};
    webrtc::RtpPacketToSend out(&_extensions, in.payload_size() + 64);
    // Marker and time stay those of the original; sequence number, SSRC and payload type are the
    // RTX stream's own.
    out.SetMarker(in.Marker());
    out.SetPayloadType(static_cast<uint8_t>(_cfg.videoRtxPt));
    out.SetSequenceNumber(vs.rtx.seq++);
    out.SetTimestamp(in.Timestamp());
    out.SetSsrc(vs.rtx.ssrc);
    out.SetExtension<webrtc::TransportSequenceNumber>(_transportSeq++);
    out.SetExtension<webrtc::RepairedRtpStreamId>(vs.rid);
    uint8_t* p = out.AllocatePayload(in.payload_size() + 2);
    if (!p) return {};
    // The original sequence number in network order: 0x1234 is written as 12 34, with the old
    // payload behind it.
    p[0] = static_cast<uint8_t>(in.SequenceNumber() >> 8);
    p[1] = static_cast<uint8_t>(in.SequenceNumber());
    std::memcpy(p + 2, in.payload(), in.payload_size());
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
  }

  void answerNackLocked(VideoStream& vs, const std::vector<uint16_t>& seqs) {
    {
      std::lock_guard<std::mutex> lock(_statMu);
      // Counts the numbers asked for, not the NACK packets, and counts them even where no RTX
      // stream can answer.
      _nackRequests += static_cast<int64_t>(seqs.size());
    }
    if (!vs.rtx.active) return;
    for (uint16_t seq : seqs) {
      const std::vector<uint8_t>* original = vs.history.Get(seq);
      if (!original) continue;
      std::vector<uint8_t> rtx =
          vs.rid.empty() ? webrtc::RtpPacketHistory::BuildRtx(*original, vs.rtx.ssrc,
                                                              static_cast<uint8_t>(_cfg.videoRtxPt), vs.rtx.seq++)
                         : buildLayerRtxLocked(vs, *original);
      if (rtx.empty()) continue;
      sendPacketLocked(vs.rtx, rtx.data(), rtx.size(), true);
      std::lock_guard<std::mutex> lock(_statMu);
      ++_rtxSent;
    }
  }

  void sendSenderReportsLocked() {
    const int64_t wall = wallMs();
    webrtc::rtcp::CompoundPacket compound;
    // compound is given only raw pointers, so the reports must live here until Build has run.
    std::vector<std::unique_ptr<webrtc::rtcp::SenderReport>> reports;
    std::vector<std::pair<SendStream*, uint32_t>> streams;  // with its clock
    for (VideoStream& v : _videos) {
      streams.emplace_back(&v.media, kVideoClockHz);
      streams.emplace_back(&v.rtx, kVideoClockHz);
    }
    streams.emplace_back(&_audio, static_cast<uint32_t>(_cfg.sampleRate));
    streams.emplace_back(&_callAudio, static_cast<uint32_t>(_cfg.sampleRate));
    for (auto& st : streams) {
      SendStream* s = st.first;
      const uint32_t hz = st.second;
      if (!s->sent) continue;
      auto sr = std::make_unique<webrtc::rtcp::SenderReport>();
      sr->SetSenderSsrc(s->ssrc);
      // NTP of now, and the RTP time of now on the stream's own clock.
      const uint64_t secs = static_cast<uint64_t>(wall / 1000) + 2208988800ULL;
      // Milliseconds as a 32-bit binary fraction: 500 ms gives 2^31.
      const uint64_t frac = (static_cast<uint64_t>(wall % 1000) << 32) / 1000;
      sr->SetNtp(webrtc::NtpTime(static_cast<uint32_t>(secs), static_cast<uint32_t>(frac)));
      const int64_t since = monoMs() - s->lastMs;
      // Projects the last timestamp to now: 20 ms after a packet stamped 5000, a 48000 Hz stream
      // reports 5960.
      sr->SetRtpTimestamp(s->lastRtpTs + static_cast<uint32_t>(since * hz / 1000));
      sr->SetPacketCount(s->packets);
      sr->SetOctetCount(s->octets);
      compound.Append(sr.get());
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
    // Each pass runs the timers, delivers key-frame events and waits up to 10 ms for input, so
    // _quit is noticed soon. Callbacks run while this thread holds none of the sink's locks, which
    // lets them call inputFrame or getLocalAddress; with _sendMu held, those calls would deadlock.
    while (!_quit.load()) {
      const int64_t now = monoMs();
      RtcIceLiteClient::Tick tick;
      {
        std::lock_guard<std::mutex> lock(_sendMu);
        tick = _ice.tick(now);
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
        // Set before the callbacks, so a start from another thread meanwhile does not take the
        // session for a live one; it joins this thread, which waits for the callbacks to return.
        _ended = true;
        if (auto cb = callback()) {
          cb->onSinkEvent(this);
          cb->onRunningError(this, kMediaErrorIO);
        }
        break;
      }
      // exchange takes all bits in one step; one set just afterwards waits for the next pass.
      if (const int due = _keyRequestDue.exchange(0)) {
        if (auto cb = callback()) {
          if (!_layered) {
            cb->onFilterEvent(this, kYRtcKeyFrameRequestEvent);
          } else {
            for (int i = 0; i < kSimulcastLayers; ++i)
              if (due & (1 << i)) cb->onFilterEvent(this, layerKeyFrameEvent(i));
          }
        }
      }
      // Runs without _sendMu, so the wait does not hold up inputFrame. It reads the socket number,
      // which setup cannot change while this thread is joinable.
      _ice.receive(10, [this](const uint8_t* d, size_t n, const sockaddr_in& from, int64_t at) {
        onDatagram(d, n, from, at);
      });
    }
  }

  void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) {
    // STUN and RTCP share the socket; STUN is told apart first because it must be handled before
    // any peer is known.
    if (StunMessage::isStun(d, n)) {
      int64_t rtt = 0;
      RtcIceLiteClient::StunOutcome outcome;
      {
        std::lock_guard<std::mutex> lock(_sendMu);
        outcome = _ice.onStun(d, n, from, now, &rtt);
        // The encoder may have been running for a while, and needKey blocks every layer until its
        // key frame, so all are asked at once.
        if (outcome == RtcIceLiteClient::StunOutcome::kConnected) requestKeyFrameLocked();
      }
      if (outcome == RtcIceLiteClient::StunOutcome::kNone) return;
      {
        std::lock_guard<std::mutex> lock(_statMu);
        _rttMs = rtt;
      }
      if (outcome == RtcIceLiteClient::StunOutcome::kConnected) {
        YMS_CORE_LOG(kCoreLogInfo, "YRtcMediaSink: node answered, stream " + _cfg.streamName);
        if (auto cb = callback()) cb->onStarted(this);
      }
      return;
    }
    std::lock_guard<std::mutex> lock(_sendMu);
    // Feedback only from the address that proved it knows the node's password.
    if (!_ice.fromPeer(from)) return;
    if (n < 2 || (d[0] >> 6) != 2) return;
    const uint8_t pt = d[1] & 0x7f;
    // The top bit is masked off: RTCP types 192 to 223 land on 64 to 95, so NACK feedback, type
    // 205, reads as 77.
    if (pt < 64 || pt > 95) return;  // RTCP only
    size_t pos = 0;
    while (pos < n) {
      webrtc::rtcp::CommonHeader h;
      // A compound packet is walked part by part; a malformed part ends the walk, with the earlier
      // ones already acted on.
      if (!h.Parse(d + pos, n - pos)) return;
      if (h.type() == webrtc::rtcp::Rtpfb::kPacketType && h.fmt() == webrtc::rtcp::Nack::kFeedbackMessageType) {
        webrtc::rtcp::Nack nack;
        if (nack.Parse(h)) {
          for (VideoStream& v : _videos)
            if (v.media.active && nack.media_ssrc() == v.media.ssrc) answerNackLocked(v, nack.packet_ids());
        }
      } else if (h.type() == webrtc::rtcp::Psfb::kPacketType && h.fmt() == webrtc::rtcp::Pli::kFeedbackMessageType) {
        // A loss picture of one layer asks that layer; one of an unknown SSRC every layer.
        webrtc::rtcp::Pli pli;
        // A Pli that does not parse also yields -1, and -1 asks every layer.
        requestKeyFrameLocked(pli.Parse(h) ? videoIndexOf(pli.media_ssrc()) : -1);
      } else if (h.type() == webrtc::rtcp::Psfb::kPacketType && h.fmt() == webrtc::rtcp::Fir::kFeedbackMessageType) {
        webrtc::rtcp::Fir fir;
        // One FIR can name several streams. Each known one asks its own layer; only when none is
        // known are all asked.
        bool named = false;
        if (fir.Parse(h)) {
          for (const auto& r : fir.requests()) {
            const int i = videoIndexOf(r.ssrc);
            if (i >= 0) {
              requestKeyFrameLocked(i);
              named = true;
            }
          }
        }
        if (!named) requestKeyFrameLocked();
      }
      pos += h.packet_size();
    }
  }

  Config _cfg;
  RtcIceLiteClient _ice{kYRtcMediaSink};
  webrtc::RtpHeaderExtensionMap _extensions;
  webrtc::RtpPacketToSend _videoPacket{nullptr};  // refilled for every video packet (under _sendMu)
  std::mutex _threadMu;
  // Guarded by _threadMu; joinable means that a session was started and not yet joined, not that
  // it still runs.
  std::thread _thread;
  std::atomic<bool> _quit{false};
  std::atomic<bool> _ended{false};
  const bool _layered;
  std::atomic<int> _keyRequestDue{0};  // bit per video stream
  std::atomic<int64_t> _sentBytes{0};

  // under _sendMu
  std::mutex _sendMu;
  VideoStream _videos[kSimulcastLayers];
  SendStream _audio, _callAudio;
  uint16_t _transportSeq = 0;

  // statistics
  std::mutex _statMu;
  std::deque<ByteTime> _byteTimes;
  int64_t _sentFrames = 0, _nackRequests = 0, _rtxSent = 0, _keyRequests = 0, _rttMs = 0;
};

}  // namespace

void registerRtcSink() {
  // One class under two names; the flag decides its layers, set-up keys and extensions.
  registerMediaObject(MEDIA_OBJ_SINK, kYRtcMediaSink, [] { return std::make_shared<YRtcMediaSink>(); });
  registerMediaObject(MEDIA_OBJ_SINK, kMYRtcMediaSink, [] { return std::make_shared<YRtcMediaSink>(true); });
}

}  // namespace yms_core
