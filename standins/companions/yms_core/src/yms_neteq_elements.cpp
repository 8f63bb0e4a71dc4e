// NetEq for the RTC pull's audio: the playout that the NetEq receive source
// feeds and pulls (with NetEq's Opus decoder over the one libopus step), the
// filter that passes its PCM on, and the sync filter that shows pictures on
// NetEq's audio clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "modules/audio_coding/codecs/audio_decoder.h"
#include "modules/audio_coding/codecs/audio_decoder_factory.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_neteq_audio.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_opus_decode.h"
#include "yms_pull_setup.h"

namespace yms_core {

// The filter's constructor and its registration both use this name, so the two cannot drift apart.
const char* const kNetEqAudioMediaFilter = "NetEqAudioMediaFilter";

namespace {

// ---- NetEq's Opus decoder --------------------------------------------------------------------

// Mono Opus for NetEq: its packets, their redundant copies and concealment.
class NetEqOpusDecoder : public webrtc::AudioDecoder {
 public:
  // A failed open is not reported here; it shows only in valid(), which the factory checks before
  // handing the decoder out.
  NetEqOpusDecoder() { _opus.open(1); }
  bool valid() const { return _opus.isOpen(); }

  void Reset() override { _opus.reset(); }
  int SampleRateHz() const override { return OpusPacketDecoder::kSampleRate; }
  size_t Channels() const override { return 1; }
  // Samples per channel at 48000 Hz, so a 20 ms packet gives 960. Zero or a negative count from
  // libopus becomes kNotImplemented, which keeps libopus error codes away from NetEq.
  int PacketDuration(const uint8_t* encoded, size_t len) const override {
    const int n = OpusPacketDecoder::packetSamples(encoded, len);
    return n > 0 ? n : kNotImplemented;
  }
  bool PacketHasFec(const uint8_t* encoded, size_t len) const override {
    return OpusPacketDecoder::hasFec(encoded, len);
  }
  // The redundant copy is taken to last as long as the packet that carries it: a 20 ms packet with
  // such a copy reports 960 samples for the lost one too.
  int PacketDurationRedundant(const uint8_t* encoded, size_t len) const override {
    return PacketHasFec(encoded, len) ? PacketDuration(encoded, len) : kNotImplemented;
  }
  bool HasDecodePlc() const override { return true; }
  // A null packet makes libopus conceal. Three frames give up to 3 * 480 = 1440 samples, so
  // `decoded` needs room for numFrames * 480. The first failure ends the loop and the samples made
  // so far are still returned.
  size_t DecodePlc(size_t numFrames, int16_t* decoded) override {
    // One 10 ms frame at a time: NetEq's buffer holds far more.
    size_t total = 0;
    for (size_t i = 0; i < numFrames; ++i) {
      const int n = _opus.decode(nullptr, 0, decoded + total, 480);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    return total;
  }

 protected:
  // Without a size from the caller the longest Opus packet is assumed, so `decoded` must hold 5760
  // samples.
  int DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, SpeechType* type) override {
    return DecodeInternal(encoded, len, 0, decoded, OpusPacketDecoder::kMaxSamples, type);
  }
  int DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, size_t maxSamples,
                     SpeechType* type) override {
    if (type) *type = kSpeech;
    // The rate argument is ignored, as the decoder runs at 48000 Hz. Capping the room before the
    // cast keeps a huge size_t from turning negative as an int; a packet longer than the room
    // gives -1.
    return _opus.decode(encoded, len, decoded, static_cast<int>(std::min<size_t>(maxSamples, OpusPacketDecoder::kMaxSamples)));
  }
  int DecodeRedundantInternal(const uint8_t* encoded, size_t len, int rate, int16_t* decoded,
                              SpeechType* type) override {
    return DecodeRedundantInternal(encoded, len, rate, decoded, OpusPacketDecoder::kMaxSamples, type);
  }
  int DecodeRedundantInternal(const uint8_t* encoded, size_t len, int rate, int16_t* decoded, size_t maxSamples,
                              SpeechType* type) override {
    // With no redundant copy inside, the packet is decoded as an ordinary one.
    if (!PacketHasFec(encoded, len)) return DecodeInternal(encoded, len, rate, decoded, maxSamples, type);
    if (type) *type = kSpeech;
    const int n = PacketDuration(encoded, len);
    // OpusPacketDecoder::decode() compares packet length with room only for ordinary decoding, so
    // the redundant path has to check it here.
    if (n <= 0 || static_cast<size_t>(n) > maxSamples) return -1;
    // For redundant data libopus wants the frame size to be exactly the length of the lost audio,
    // hence `n` and not `maxSamples`.
    return _opus.decode(encoded, len, decoded, n, true);
  }

 private:
  OpusPacketDecoder _opus;
};

class NetEqOpusFactory : public webrtc::AudioDecoderFactory {
 public:
  std::vector<webrtc::SdpAudioFormat> GetSupportedFormats() override {
    // RTP always names Opus with 48000 Hz and two channels, whatever the packets hold, so this
    // does not conflict with the mono decoder.
    return {webrtc::SdpAudioFormat("opus", 48000, 2)};
  }
  std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(const webrtc::SdpAudioFormat& format) override {
    // Two spellings of the name are accepted; clock rate and channel count are not looked at.
    if (format.name != "opus" && format.name != "OPUS") return nullptr;
    auto d = std::make_unique<NetEqOpusDecoder>();
    if (!d->valid()) return nullptr;
    return d;
  }
};

// The caller's clock as NetEq reads it.
class FunctionClock : public webrtc::Clock {
 public:
  explicit FunctionClock(std::function<int64_t()> ms) : _ms(std::move(ms)) {}
  int64_t TimeInMilliseconds() const override { return _ms(); }
  int64_t TimeInMicroseconds() const override { return _ms() * 1000; }
  // Whole seconds go in the upper word and the rest in units of 1/2^32 second: 1500 ms gives 1 and
  // 500 * 2^32 / 1000 = 2147483648. The 64-bit factor keeps the product from overflowing.
  webrtc::NtpTime CurrentNtpTime() const override {
    const int64_t ms = _ms();
    return webrtc::NtpTime(static_cast<uint32_t>(ms / 1000),
                           static_cast<uint32_t>((ms % 1000) * (uint64_t{1} << 32) / 1000));
  }
  int64_t CurrentNtpInMilliseconds() const override { return _ms(); }

 private:
  std::function<int64_t()> _ms;
};

// Monotonic, so a change of the wall clock does not disturb the playout. It is the default when
// the options bring no clock.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the playout ------------------------------------------------------------------------------

struct NetEqAudioPlayout::Impl {
  // One NetEq for each SSRC. The anchor fields tie the first packet's RTP timestamp to a time in
  // milliseconds, from which pull10ms() derives the time of later audio.
  struct Stream {
    std::unique_ptr<webrtc::NetEq> neteq;
    // Payload type to the result of its registration. A failure is remembered as well, so it is
    // not tried again for each packet.
    std::map<int, bool> payloadTypes;
    bool anchored = false;
    uint32_t firstTs = 0;
    int64_t baseMs = 0;
    uint64_t played = 0;
  };
  Options options;
  // Each NetEq in `streams` holds a raw pointer to this clock. Members are destroyed in reverse
  // order, so the clock must stay declared before `streams` to outlive them.
  std::unique_ptr<FunctionClock> clock;
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory;
  mutable std::mutex mu;
  std::map<uint32_t, Stream> streams;
  // 0 means that no stream is selected, which is why addStream() refuses SSRC 0.
  uint32_t selected = 0;
  // Scratch space that the streams share in turn; its content is valid only until the next
  // GetAudio() under `mu`.
  webrtc::AudioFrame frame;
  int64_t arrivalMs = -1;  // what NetEq's clock reads while a packet goes in

  // The caller holds `mu`. An SSRC that is not known gets the default values.
  NetEqAudioStats statsOf(uint32_t ssrc) const {
    NetEqAudioStats s;
    auto it = streams.find(ssrc);
    if (it == streams.end() || !it->second.neteq) return s;
    const webrtc::NetEqStats n = it->second.neteq->GetStats();
    s.delayMs = it->second.neteq->CurrentDelayMs();
    s.targetDelayMs = it->second.neteq->TargetDelayMs();
    s.playedSamples = it->second.played;
    // Capped so that the concealed share cannot exceed what was played.
    s.concealedSamples = std::min<uint64_t>(n.concealed_samples, it->second.played);
    s.packetsInserted = n.packets_inserted;
    s.packetsDiscarded = n.packets_discarded;
    s.packetsDecoded = n.packets_decoded;
    s.fecRecovered = n.fec_recovered;
    return s;
  }
};

NetEqAudioPlayout::NetEqAudioPlayout(Options options) : _impl(std::make_unique<Impl>()) {
  if (!options.clockMs) options.clockMs = steadyMs;
  _impl->options = options;
  // The clock keeps this raw pointer. It stays valid because Impl lives on the heap and owns the
  // clock itself.
  Impl* impl = _impl.get();
  _impl->clock = std::make_unique<FunctionClock>(
      [impl] { return impl->arrivalMs >= 0 ? impl->arrivalMs : impl->options.clockMs(); });
  _impl->factory = new rtc::RefCountedObject<NetEqOpusFactory>();
}

NetEqAudioPlayout::~NetEqAudioPlayout() = default;

void NetEqAudioPlayout::addStream(uint32_t ssrc) {
  if (ssrc == 0) return;
  std::lock_guard<std::mutex> lock(_impl->mu);
  // Adding a known SSRC again changes nothing, so its buffered audio and its anchor survive.
  if (_impl->streams.count(ssrc)) return;
  webrtc::NetEq::Config c;
  c.sample_rate_hz = kSampleRate;
  c.max_packets_in_buffer = 500;
  // A limit of zero or less leaves NetEq's own default in place.
  if (_impl->options.maxDelayMs > 0) c.max_delay_ms = _impl->options.maxDelayMs;
  c.background_noise_mode = webrtc::NetEq::kBgnOn;
  c.clock = _impl->clock.get();
  Impl::Stream s;
  s.neteq.reset(webrtc::NetEq::Create(c, _impl->factory));
  if (_impl->options.maxDelayMs > 0) s.neteq->SetMaximumDelay(_impl->options.maxDelayMs);
  if (_impl->options.minDelayMs > 0) s.neteq->SetMinimumDelay(_impl->options.minDelayMs);
  _impl->streams[ssrc] = std::move(s);
  // The first stream added is heard until select() names another.
  if (_impl->selected == 0) _impl->selected = ssrc;
}

bool NetEqAudioPlayout::insert(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp, uint8_t payloadType,
                               const uint8_t* payload, size_t length, int64_t arrivalMs) {
  if (!payload || length == 0 || payloadType > 127) return false;
  std::lock_guard<std::mutex> lock(_impl->mu);
  auto it = _impl->streams.find(ssrc);
  if (it == _impl->streams.end()) return false;
  Impl::Stream& s = it->second;
  if (!s.payloadTypes.count(payloadType)) {
    // The offer names Opus for the audio; its payload type is learned from the packets.
    s.payloadTypes[payloadType] = s.neteq->RegisterPayloadType(payloadType, webrtc::SdpAudioFormat("opus", 48000, 2));
  }
  // Packets of a payload type that NetEq refused are dropped before they can set the anchor.
  if (!s.payloadTypes[payloadType]) return false;
  // Set once for each stream. A negative arrival time means the caller has none, and the clock is
  // read instead.
  if (!s.anchored) {
    s.anchored = true;
    s.firstTs = rtpTimestamp;
    s.baseMs = arrivalMs >= 0 ? arrivalMs : _impl->options.clockMs();
  }
  webrtc::RTPHeader h;
  h.payloadType = payloadType;
  h.sequenceNumber = seq;
  h.timestamp = rtpTimestamp;
  h.ssrc = ssrc;
  // For the length of InsertPacket() NetEq's clock reads the packet's own arrival time, so a
  // packet handed over late does not look like network jitter. This relies on `mu` being held: a
  // pull at the same moment would read the wrong time.
  _impl->arrivalMs = arrivalMs;
  const bool ok = s.neteq->InsertPacket(h, payload, length, rtpTimestamp) == webrtc::NetEq::kOK;
  // Back to the running clock, which GetAudio() needs.
  _impl->arrivalMs = -1;
  return ok;
}

bool NetEqAudioPlayout::select(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(_impl->mu);
  // An unknown SSRC is refused and the earlier selection stays.
  if (!_impl->streams.count(ssrc)) return false;
  _impl->selected = ssrc;
  return true;
}

uint32_t NetEqAudioPlayout::selected() const {
  std::lock_guard<std::mutex> lock(_impl->mu);
  return _impl->selected;
}

// Returns true only when the selected stream gave audio. The other started streams are pulled too
// and their PCM is thrown away, so their buffers keep draining and a later select() joins them at
// the current time.
bool NetEqAudioPlayout::pull10ms(std::vector<int16_t>* pcm, int64_t* timestampMs) {
  std::lock_guard<std::mutex> lock(_impl->mu);
  bool have = false;
  for (auto& [ssrc, s] : _impl->streams) {
    // A stream plays from its first packet on; every one keeps its own time.
    if (!s.anchored) continue;
    bool muted = false;
    if (s.neteq->GetAudio(&_impl->frame, &muted) != webrtc::NetEq::kOK) continue;
    s.played += _impl->frame.samples_per_channel_;
    if (ssrc != _impl->selected) continue;
    const size_t n = std::min<size_t>(_impl->frame.samples_per_channel_, kSamplesPer10Ms);
    if (pcm) {
      // The block has a fixed length: if NetEq gives fewer samples, the tail stays silent.
      pcm->assign(kSamplesPer10Ms, 0);
      std::copy(_impl->frame.data_, _impl->frame.data_ + n, pcm->begin());
    }
    if (timestampMs) {
      // The signed 32-bit difference survives the wrap of the RTP timestamp: from 4294967000 to
      // 664 is 960 samples, so the result is baseMs + 20.
      const int64_t delta = static_cast<int32_t>(_impl->frame.timestamp_ - s.firstTs);
      *timestampMs = s.baseMs + delta * 1000 / kSampleRate;
    }
    have = true;
  }
  return have;
}

NetEqAudioStats NetEqAudioPlayout::stats() const {
  std::lock_guard<std::mutex> lock(_impl->mu);
  return _impl->statsOf(_impl->selected);
}

NetEqAudioStats NetEqAudioPlayout::stats(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(_impl->mu);
  return _impl->statsOf(ssrc);
}

// ---- the audio filter -------------------------------------------------------------------------

namespace {

// NetEq's PCM passes on as it comes; muted, it passes as silence.
class NetEqAudioFilter : public MediaObjBase {
 public:
  NetEqAudioFilter() : MediaObjBase(MEDIA_OBJ_FILTER, kNetEqAudioMediaFilter) {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void muteAudio(bool on) override { _muted = on; }
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    // Other frames, such as pictures or sound that is still encoded, are dropped and not passed
    // on.
    if (!frame || frame->media_type != MEDIA_TYPE_AUDIO || frame->sub_type != MEDIA_SUB_TYPE_PCM) return;
    if (!_muted.load()) {
      deliver(frame);
      return;
    }
    // Silence goes into a frame of its own, because the incoming one is shared and other holders
    // may still read its samples. Size, format and timestamp are copied, so later elements see an
    // unbroken stream.
    auto quiet = lendMediaFrame(frame->size);
    std::memset(quiet->data(), 0, frame->size);
    quiet->size = frame->size;
    quiet->media_type = frame->media_type;
    quiet->sub_type = frame->sub_type;
    quiet->sample_rate = frame->sample_rate;
    quiet->channels = frame->channels;
    quiet->timestamp = frame->timestamp;
    deliver(quiet);
  }

 private:
  // Atomic because muteAudio() may be called while inputFrame() runs on another thread.
  std::atomic<bool> _muted{false};
};

}  // namespace

// Makes the filter available by name; each request creates a new object with its own mute state.
void registerNetEqElements() {
  registerMediaObject(MEDIA_OBJ_FILTER, kNetEqAudioMediaFilter, [] { return std::make_shared<NetEqAudioFilter>(); });
}

}  // namespace yms_core
