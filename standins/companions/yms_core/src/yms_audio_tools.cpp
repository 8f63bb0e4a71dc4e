// Stand-alone audio encoder and mixer over named targets.
#include "yms_core/yms_audio_tools.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "yms_ff_encoder.h"

namespace yms_core {

namespace {

std::mutex& targetsMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::shared_ptr<AudioTarget>>& targets() {
  static auto* m = new std::map<std::string, std::shared_ptr<AudioTarget>>;  // outlives static destructors
  return *m;
}

// Accepts only whole frames of 16-bit samples: in stereo a frame is 4 bytes, so 3840 bytes pass as
// 960 frames while 3842 are refused.
bool goodFormat(int sampleRate, int channels, int length) {
  return sampleRate >= 8000 && sampleRate <= 192000 && channels >= 1 && channels <= 8 && length > 0 &&
         length % (2 * channels) == 0;
}

}  // namespace

// Creates the target on first use; later callers with the same name share it until it is released.
std::shared_ptr<AudioTarget> audioTarget(const std::string& name) {
  std::lock_guard<std::mutex> lock(targetsMu());
  auto& t = targets()[name];
  if (!t) t = std::make_shared<AudioTarget>();
  return t;
}

// Drops only the registry's reference. Encoders and mixers that hold the target go on writing to
// it, while the next lookup of the name creates a new one.
void releaseAudioTarget(const std::string& name) {
  std::lock_guard<std::mutex> lock(targetsMu());
  targets().erase(name);
}

// The list is copied but the frames are shared, so a later mix at the same timestamp still changes
// them.
std::vector<std::shared_ptr<MediaFrame>> AudioTarget::frames() const {
  std::lock_guard<std::mutex> lock(_mu);
  return _frames;
}

void AudioTarget::clear() {
  std::lock_guard<std::mutex> lock(_mu);
  _frames.clear();
}

void AudioTarget::append(std::shared_ptr<MediaFrame> frame) {
  std::lock_guard<std::mutex> lock(_mu);
  _frames.push_back(std::move(frame));
}

// Adds samples to the frame with exactly this timestamp, or to a new silent one. A gain of zero or
// less counts as 100. With gain 50 a sample of 1000 adds 500, and a sum of 40000 is held at 32767.
bool AudioTarget::mix(const int16_t* samples, size_t count, int sampleRate, int channels, int64_t timestamp,
                      int gainPercent) {
  const int gain = gainPercent > 0 ? gainPercent : 100;
  std::lock_guard<std::mutex> lock(_mu);
  auto it = std::find_if(_frames.begin(), _frames.end(), [&](auto& f) { return f->timestamp == timestamp; });
  std::shared_ptr<MediaFrame> f;
  if (it == _frames.end()) {
    f = std::make_shared<MediaFrame>();
    f->media_type = MEDIA_TYPE_AUDIO;
    f->sub_type = MEDIA_SUB_TYPE_PCM;
    f->sample_rate = sampleRate;
    f->channels = channels;
    f->timestamp = timestamp;
    f->buffer.assign(count * 2, 0);
    f->size = count * 2;
    // Inserts before the first later timestamp, so mixed frames stay in time order even when they
    // arrive out of order.
    auto at = std::upper_bound(_frames.begin(), _frames.end(), timestamp,
                               [](int64_t ts, const std::shared_ptr<MediaFrame>& x) { return ts < x->timestamp; });
    _frames.insert(at, f);
  } else {
    f = *it;
    // A frame can't hold two formats or lengths; a mismatch leaves it as it was.
    if (f->sample_rate != sampleRate || f->channels != channels || f->size != count * 2) return false;
  }
  auto* out = reinterpret_cast<int16_t*>(f->data());
  for (size_t i = 0; i < count; ++i) {
    const int32_t v = out[i] + samples[i] * gain / 100;
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
  }
  return true;
}

struct YmsSimpleAudioEncoder::Impl {
  std::string name;
  std::string codec;
  std::shared_ptr<AudioTarget> target;
  std::mutex mu;
  FFAudioEncoder enc;
  int rate = 0, channels = 0;
  bool failed = false;

  // Takes over the packets: each is copied into a frame, freed and nulled, then the list is
  // emptied.
  bool deliver(std::vector<AVPacket*>& pkts) {
    for (auto*& p : pkts) {
      auto f = std::make_shared<MediaFrame>();
      f->buffer.assign(p->data, p->data + p->size);
      f->size = static_cast<size_t>(p->size);
      f->media_type = MEDIA_TYPE_AUDIO;
      f->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
      f->sample_rate = enc.ctx()->sample_rate;
      f->channels = channels;
      // Encoder ticks become milliseconds: with a 1/48000 time base, pts 960 gives 20.
      f->timestamp = av_rescale_q(p->pts, enc.ctx()->time_base, AVRational{1, 1000});
      target->append(std::move(f));
      av_packet_free(&p);
    }
    pkts.clear();
    return true;
  }
};

YmsSimpleAudioEncoder::YmsSimpleAudioEncoder(const char* name) : _impl(std::make_unique<Impl>()) {
  _impl->name = name ? name : "";
  // Only a lower-case "aac" somewhere in the name selects AAC; other names, the empty one
  // included, get Opus.
  _impl->codec = _impl->name.find("aac") != std::string::npos ? "aac" : "opus";
  _impl->target = audioTarget(_impl->name);
}

YmsSimpleAudioEncoder::~YmsSimpleAudioEncoder() = default;

bool YmsSimpleAudioEncoder::Encode(unsigned char* data, int sampleRate, int channels, int length) {
  if (!data || !goodFormat(sampleRate, channels, length) || channels > 2) return false;
  std::lock_guard<std::mutex> lock(_impl->mu);
  Impl& m = *_impl;
  // The encoder is opened on first use and again whenever the input rate or channel count changes.
  if (!m.enc.ctx() || m.rate != sampleRate || m.channels != channels) {
    if (m.enc.open(m.codec, FFAudioEncoder::codedRate(m.codec, sampleRate), channels, channels * 48, false) < 0)
      return false;
    m.rate = sampleRate;
    m.channels = channels;
  }
  MediaFrame in;
  in.buffer.assign(data, data + length);
  in.size = static_cast<size_t>(length);
  in.sample_rate = sampleRate;
  in.channels = channels;
  std::vector<AVPacket*> pkts;
  const int r = m.enc.encode(&in, &pkts);
  // Packets are handed over even when encode reports an error, which also frees them.
  m.deliver(pkts);
  return r >= 0;
}

bool YmsSimpleAudioEncoder::Stop() {
  std::lock_guard<std::mutex> lock(_impl->mu);
  Impl& m = *_impl;
  if (!m.enc.ctx()) return false;
  std::vector<AVPacket*> pkts;
  // A null frame drains what the encoder still holds, so this must come before close.
  const int r = m.enc.encode(nullptr, &pkts);
  m.deliver(pkts);
  m.enc.close();
  // Zero matches no accepted format, so the next Encode opens the encoder anew.
  m.rate = m.channels = 0;
  return r >= 0;
}

YmsAudioMixer::YmsAudioMixer(const char* name) : _target(audioTarget(name ? name : "")) {}
YmsAudioMixer::~YmsAudioMixer() = default;

bool YmsAudioMixer::Mix(unsigned char* data, int sampleRate, int channels, int length, int64_t timestamp, int gain) {
  if (!data || !goodFormat(sampleRate, channels, length)) return false;
  // Copied because the byte pointer may not be aligned for 16-bit access.
  std::vector<int16_t> samples(static_cast<size_t>(length) / 2);
  std::memcpy(samples.data(), data, static_cast<size_t>(length));
  return _target->mix(samples.data(), samples.size(), sampleRate, channels, timestamp, gain);
}

}  // namespace yms_core
