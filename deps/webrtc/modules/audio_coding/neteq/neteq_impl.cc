/*
 * Turns RTP payloads that arrive at uneven times into steady 10 ms mono frames. InsertPacket files
 * payloads by unwrapped timestamp in buffer_ and measures arrival jitter, from which ComputeTarget
 * derives the delay to hold. GetAudio calls Step until future_ holds a frame; Step decodes the
 * packet due at next_ts_, restores it from the following packet's redundant data, conceals it or
 * waits. Decoded packets then go through Downmix, Place and TimeStretch, which steers the held
 * audio toward the target. A decoder must be registered before packets of its payload type are
 * accepted, and mu_ guards the state both paths share.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/time_stretch.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// The longest payload any decoder may produce: 120 ms at 48 kHz, two channels.
constexpr size_t kMaxDecodedSamples = 5760 * 2;
// A fixed count of 1920 samples, so at 16 kHz it spans 120 ms.
constexpr size_t kHistorySamples = 48 * 40;  // 40 ms at 48 kHz
constexpr int kMaxDelayLimitMs = 10000;
// Arrival delays older than this leave the jitter estimate.
constexpr int64_t kJitterWindowMs = 2000;
// Bounds the copy and sort that UpdateJitter does for each packet.
constexpr size_t kMaxArrivals = 400;
// Until this many packets were measured the jitter estimate is at least
// kInitialJitterMs, so playout does not start too tight.
constexpr size_t kJitterWarmupPackets = 25;
constexpr double kInitialJitterMs = 60;
// A gap this long is a new talk spurt or a restarted sender, not loss.
constexpr int64_t kResyncGapMs = 2000;
constexpr size_t kRecentDecoded = 64;
// Below this level (RMS 100, -50 dBFS) a frame is never voice.
constexpr double kVadMinDb = 40.0;
// Background noise is only ever a low hiss, whatever the quietest audio was.
constexpr float kMaxBackgroundRms = 60.f;

// Kept for each queued sample, so that GetAudio can label a frame that mixes several sources.
enum SampleKind : uint8_t { kKindNormal, kKindPlc, kKindCng, kKindSilence };

class NetEqImpl final : public NetEq {
 public:
  // An unsupported output rate falls back to 48000, so 44100 gives frames of 480 samples. Members
  // are initialized in declaration order, so fs_hz_ has to stay declared before out_len_ and
  // packet_samples_, which are computed from it.
  NetEqImpl(const Config& config, const rtc::scoped_refptr<AudioDecoderFactory>& factory)
      : config_(config),
        clock_(config.clock ? config.clock : Clock::GetRealTimeClock()),
        factory_(factory),
        fs_hz_(config.sample_rate_hz == 8000 || config.sample_rate_hz == 16000 || config.sample_rate_hz == 32000 ||
                       config.sample_rate_hz == 48000
                   ? config.sample_rate_hz
                   : 48000),
        out_len_(static_cast<size_t>(fs_hz_ / 100)),
        max_delay_ms_(std::max(0, std::min(config.max_delay_ms, kMaxDelayLimitMs))),
        vad_enabled_(config.enable_post_decode_vad),
        packet_samples_(fs_hz_ / 50),
        decode_buf_(kMaxDecodedSamples) {
    // With the initial 60 ms of jitter and the assumed 20 ms packet this starts at 80 ms, unless
    // the configured limits are lower.
    target_ms_ = ComputeTarget();
  }

  int InsertPacket(const RTPHeader& header, const uint8_t* payload, size_t payload_len, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!payload || payload_len == 0) return kFail;
    if (decoders_.find(header.payloadType) == decoders_.end()) return kFail;
    // Counts duplicates and late packets too, since it runs before they are sorted out; payloads
    // of unregistered types are not counted.
    inserted_count_.fetch_add(1, std::memory_order_relaxed);
    ++stats_.packets_inserted;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    const int64_t ts = Unwrap(header.timestamp);

    // recent_ catches copies of packets that have already left buffer_, which the map alone would
    // accept again.
    bool seen = buffer_.count(ts) > 0 ||
                std::find(recent_.begin(), recent_.end(), ts) != recent_.end();
    if (seen) {
      ++stats_.packets_discarded;
      return kOK;
    }
    // At 48 kHz this means more than 96000 samples behind next_ts_. The test has to come before
    // the lateness test below, which would otherwise discard the whole new stream.
    if (playing_ && (next_ts_ - ts) * 1000 / fs_hz_ > kResyncGapMs) {
      // Far behind what was played: the sender started over. Play the new stream.
      buffer_.clear();
      recent_.clear();
      arrivals_.clear();
      playing_ = false;
    }
    // Late packets are measured as well, before they are dropped, so that they can raise the
    // target delay.
    UpdateJitter(ts, now_ms);
    if (playing_ && ts < next_ts_) {
      // Too late: its time was already played (concealed).
      ++stats_.packets_discarded;
      Remember(ts);
      return kOK;
    }
    // When full, the packet with the lowest timestamp makes room, not the one that arrived first.
    // At least one packet is held even if the configured maximum is 0.
    if (buffer_.size() >= std::max<size_t>(1, config_.max_packets_in_buffer)) {
      buffer_.erase(buffer_.begin());
      ++stats_.packets_discarded;
    }
    Packet& p = buffer_[ts];
    p.payload_type = header.payloadType;
    p.sequence_number = header.sequenceNumber;
    p.payload.assign(payload, payload + payload_len);
    EnforceMaxDelay();
    return kOK;
  }

  int GetAudio(AudioFrame* frame, bool* muted) override {
    if (!frame) return kFail;
    std::lock_guard<std::mutex> lock(mu_);
    int guard = 0;
    while (future_.size() < out_len_ && guard++ < 64) Step();
    // Step may add only a few samples at a time, so the loop is bounded at 64 rounds. Silence
    // fills what is still short, because the copy below reads out_len_ samples.
    if (future_.size() < out_len_) AppendSilence(out_len_ - future_.size());

    frame->Reset();
    // next_ts_ lies at the end of the queue, so counting back over the queued samples gives the
    // frame's start. This has to happen before the played samples are erased.
    frame->timestamp_ = static_cast<uint32_t>(next_ts_ - static_cast<int64_t>(future_.size()));
    frame->sample_rate_hz_ = fs_hz_;
    frame->samples_per_channel_ = out_len_;
    frame->num_channels_ = 1;
    frame->interleaved_ = true;
    std::copy(future_.begin(), future_.begin() + out_len_, frame->data_);
    bool plc = false, cng = false, normal = false;
    for (size_t i = 0; i < out_len_; ++i) {
      plc |= future_kind_[i] == kKindPlc;
      cng |= future_kind_[i] == kKindCng;
      normal |= future_kind_[i] == kKindNormal;
    }
    // Any concealed sample marks the whole frame as concealment, while comfort noise gives kCNG
    // only when no normal speech is mixed in. A frame of silence alone counts as normal speech.
    frame->speech_type_ = plc ? (cng ? AudioFrame::kPLCCNG : AudioFrame::kPLC)
                              : (cng && !normal ? AudioFrame::kCNG : AudioFrame::kNormalSpeech);
    // Played samples are kept because ExpandSamples looks for its pitch period in them once
    // future_ runs low.
    history_.insert(history_.end(), future_.begin(), future_.begin() + out_len_);
    if (history_.size() > kHistorySamples) history_.erase(history_.begin(), history_.end() - kHistorySamples);
    future_.erase(future_.begin(), future_.begin() + out_len_);
    future_kind_.erase(future_kind_.begin(), future_kind_.begin() + out_len_);
    frame->vad_activity_ = vad_enabled_ ? Vad(frame->data_, out_len_) : AudioFrame::kVadUnknown;
    if (muted) *muted = false;
    return kOK;
  }

  bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& format) override {
    if (rtp_payload_type < 0 || rtp_payload_type > 127 || !factory_) return false;
    // Made before the lock is taken, so building a decoder does not hold up GetAudio.
    std::unique_ptr<AudioDecoder> decoder = factory_->MakeAudioDecoder(format);
    if (!decoder) return false;
    // Timestamps count the decoder's samples; only decoders at the output rate fit.
    if (decoder->SampleRateHz() != fs_hz_ || decoder->Channels() < 1 || decoder->Channels() > 2) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces an earlier decoder of this type; packets already buffered under it will go to the
    // new one.
    decoders_[rtp_payload_type] = std::move(decoder);
    return true;
  }

  int RemovePayloadType(uint8_t rtp_payload_type) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!decoders_.erase(rtp_payload_type)) return kFail;
    // Left in the buffer, these packets would find no decoder and be counted as decode errors.
    for (auto it = buffer_.begin(); it != buffer_.end();) {
      it = it->second.payload_type == rtp_payload_type ? buffer_.erase(it) : std::next(it);
    }
    return kOK;
  }

  bool SetMinimumDelay(int delay_ms) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (delay_ms < 0 || delay_ms > kMaxDelayLimitMs) return false;
    // A maximum of 0 means no limit, so it is left out of the comparison.
    if (max_delay_ms_ > 0 && delay_ms > max_delay_ms_) return false;
    min_delay_ms_ = delay_ms;
    target_ms_ = ComputeTarget();
    return true;
  }

  bool SetMaximumDelay(int delay_ms) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (delay_ms < 0 || delay_ms > kMaxDelayLimitMs) return false;
    if (delay_ms > 0 && delay_ms < min_delay_ms_) return false;
    max_delay_ms_ = delay_ms;
    target_ms_ = ComputeTarget();
    return true;
  }

  int TargetDelayMs() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return target_ms_;
  }

  int CurrentDelayMs() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return LevelMs();
  }

  void EnableVad() override {
    std::lock_guard<std::mutex> lock(mu_);
    vad_enabled_ = true;
  }
  void DisableVad() override {
    std::lock_guard<std::mutex> lock(mu_);
    vad_enabled_ = false;
  }

  // Leaves the jitter measurements, recent_ and history_ as they are. With playing_ false, Step
  // waits for the target delay again, and with expand_run_ at 0 the next audio is not cross-faded
  // from old concealment.
  void FlushBuffers() override {
    std::lock_guard<std::mutex> lock(mu_);
    buffer_.clear();
    future_.clear();
    future_kind_.clear();
    playing_ = false;
    expand_run_ = 0;
  }

  NetEqStats GetStats() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }

  // The counter is atomic, so this does not wait for mu_.
  uint32_t GetAndResetInsertedPacketCount() override { return inserted_count_.exchange(0); }

 private:
  struct Packet {
    uint8_t payload_type = 0;
    uint16_t sequence_number = 0;
    std::vector<uint8_t> payload;
  };

  // Extends the 32-bit RTP timestamp to 64 bits by taking the shorter way round from the highest
  // one so far. After 0xFFFFFF00, a timestamp of 0x00000100 is 512 samples ahead, not four billion
  // behind.
  int64_t Unwrap(uint32_t ts) {
    if (!have_ts_) {
      have_ts_ = true;
      last_ts_ = ts;
      return last_ts_;
    }
    const uint32_t last = static_cast<uint32_t>(last_ts_);
    const uint32_t diff = ts - last;
    int64_t delta;
    // Exactly half the range away, both directions are equally long, so the larger raw value
    // decides.
    if (diff == 0x80000000u)
      delta = ts > last ? static_cast<int64_t>(diff) : -static_cast<int64_t>(diff);
    else
      delta = static_cast<int32_t>(diff);
    const int64_t unwrapped = last_ts_ + delta;
    // Moves forward only, so a reordered packet does not pull the reference back.
    if (unwrapped > last_ts_) last_ts_ = unwrapped;
    return unwrapped;
  }

  void Remember(int64_t ts) {
    recent_.push_back(ts);
    if (recent_.size() > kRecentDecoded) recent_.pop_front();
  }

  // Jitter: the spread of (arrival time - media time) over the last window.
  void UpdateJitter(int64_t ts, int64_t now_ms) {
    // The offset between the two clocks is unknown, but it is in every entry alike and cancels out
    // in the subtraction below. At 48 kHz, timestamp 960 arriving at 1030 ms gives 1010.
    const double rel = static_cast<double>(now_ms) - static_cast<double>(ts) * 1000.0 / fs_hz_;
    arrivals_.push_back({now_ms, rel});
    while (!arrivals_.empty() &&
           (arrivals_.front().first < now_ms - kJitterWindowMs || arrivals_.size() > kMaxArrivals))
      arrivals_.pop_front();
    ++measured_;
    std::vector<double> d;
    d.reserve(arrivals_.size());
    for (const auto& a : arrivals_) d.push_back(a.second);
    std::sort(d.begin(), d.end());
    // Leaves the slowest few arrivals out, so one outlier does not set the delay: of 50 entries
    // index 47 is taken, ignoring the two largest. The entry just added survives the trimming
    // above, so d is not empty.
    const double p95 = d[std::min(d.size() - 1, static_cast<size_t>(d.size() * 0.95))];
    jitter_ms_ = p95 - d.front();
    if (measured_ < kJitterWarmupPackets) jitter_ms_ = std::max(jitter_ms_, kInitialJitterMs);
    target_ms_ = ComputeTarget();
  }

  int PacketMs() const { return std::max(10, packet_samples_ * 1000 / fs_hz_); }

  int ComputeTarget() const {
    // With 60 ms of jitter, 20 ms packets and room for 50 packets the target is 80 ms. A minimum
    // delay of 1000 ms would be cut to the buffer limit of 750 ms, so the limits win over the
    // minimum.
    double t = std::max<double>(jitter_ms_ + PacketMs(), min_delay_ms_);
    // Never more than three quarters of what the buffer can hold.
    const double buffer_limit =
        0.75 * static_cast<double>(std::max<size_t>(1, config_.max_packets_in_buffer)) * PacketMs();
    t = std::min(t, buffer_limit);
    if (max_delay_ms_ > 0) t = std::min<double>(t, max_delay_ms_);
    return static_cast<int>(std::lround(t));
  }

  // Measures media time, holes included. With next_ts_ at 0, packets at 960 and 2880 and 960
  // samples per packet, the span is 3840 samples, or 80 ms at 48 kHz.
  int64_t BufferedSpanSamples() const {
    if (buffer_.empty()) return 0;
    const int64_t start = playing_ ? next_ts_ : buffer_.begin()->first;
    return std::max<int64_t>(0, buffer_.rbegin()->first + packet_samples_ - start);
  }

  int LevelMs() const {
    return static_cast<int>((static_cast<int64_t>(future_.size()) + BufferedSpanSamples()) * 1000 / fs_hz_);
  }

  // Past the maximum delay (and a packet of slack) the oldest packets go.
  void EnforceMaxDelay() {
    if (max_delay_ms_ <= 0) return;
    // The slack is two packet lengths: with a 200 ms maximum and 20 ms packets, dropping starts
    // above 240 ms. The newest packet is kept in any case.
    while (buffer_.size() > 1 && LevelMs() > max_delay_ms_ + 2 * PacketMs()) {
      // Jumps to the next packet so that the dropped time is skipped; otherwise Step would treat
      // it as a loss and conceal it, and the delay would not shrink.
      if (playing_) next_ts_ = std::next(buffer_.begin())->first;
      Remember(buffer_.begin()->first);
      buffer_.erase(buffer_.begin());
      ++stats_.packets_discarded;
    }
  }

  // future_ and future_kind_ must keep the same length, as GetAudio reads both with one index.
  void Append(const int16_t* samples, size_t n, SampleKind kind) {
    future_.insert(future_.end(), samples, samples + n);
    future_kind_.insert(future_kind_.end(), n, kind);
  }

  void AppendSilence(size_t n) {
    future_.insert(future_.end(), n, 0);
    future_kind_.insert(future_kind_.end(), n, kKindSilence);
  }

  // Produces at least one more block of audio into future_.
  void Step() {
    if (!playing_) {
      // Start once the buffer holds the target delay.
      if (buffer_.empty() || LevelMs() < target_ms_) {
        AppendSilence(out_len_);
        return;
      }
      playing_ = true;
      next_ts_ = buffer_.begin()->first;
    }
    // A payload longer than the timestamp spacing can carry next_ts_ past packets that are still
    // buffered.
    while (!buffer_.empty() && buffer_.begin()->first < next_ts_) {
      Remember(buffer_.begin()->first);
      buffer_.erase(buffer_.begin());
      ++stats_.packets_discarded;
    }
    if (buffer_.empty()) {
      // Underrun: conceal and let the delay grow; nothing was lost yet.
      Expand(out_len_, false);
      return;
    }
    auto first = buffer_.begin();
    const int64_t gap = first->first - next_ts_;
    if (gap == 0) {
      DecodePacket(first);
      return;
    }
    // Jumps over the gap without concealing it, since filling seconds of pause would only add
    // delay.
    if (gap * 1000 / fs_hz_ > kResyncGapMs) {
      next_ts_ = first->first;
      DecodePacket(first);
      return;
    }
    if (LevelMs() < target_ms_) {
      // The missing packet may still come: wait while the delay is short.
      Expand(out_len_, false);
      return;
    }
    // The packet at next_ts_ is lost. Restore it from the next one's FEC
    // when that covers the gap's end; conceal the rest.
    AudioDecoder* decoder = DecoderFor(first->second.payload_type);
    const Packet& p = first->second;
    int fec = decoder && decoder->PacketHasFec(p.payload.data(), p.payload.size())
                  ? decoder->PacketDurationRedundant(p.payload.data(), p.payload.size())
                  : 0;
    // The redundant data stands for the last part of the gap. With a gap of 1920 and 960 redundant
    // samples at 48 kHz, two steps conceal 480 each, then the remaining 960 are restored. Data
    // covering more than the gap is not used.
    if (fec > 0 && fec <= gap) {
      if (gap > fec) {
        Expand(static_cast<size_t>(std::min<int64_t>(gap - fec, out_len_)), true);
        return;
      }
      AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
      int n = decoder->DecodeRedundant(p.payload.data(), p.payload.size(), fs_hz_,
                                       decode_buf_.size() * sizeof(int16_t), decode_buf_.data(), &type);
      if (n > 0) {
        n = Downmix(decoder, n);
        ++stats_.fec_recovered;
        Place(static_cast<size_t>(n), type == AudioDecoder::kComfortNoise ? kKindCng : kKindNormal);
        // The packet itself stays in buffer_; once next_ts_ has reached its timestamp, a later
        // step decodes its primary payload.
        next_ts_ += n;
        return;
      }
    }
    // One output block at most per step, so a packet for a later part of the gap can still be
    // accepted.
    Expand(static_cast<size_t>(std::min<int64_t>(gap, out_len_)), true);
  }

  AudioDecoder* DecoderFor(int payload_type) {
    auto it = decoders_.find(payload_type);
    return it == decoders_.end() ? nullptr : it->second.get();
  }

  // Takes samples over all channels and returns samples per channel, the unit next_ts_ counts in:
  // 1920 stereo samples become 960. Working in place is possible because index i is written after
  // 2i and 2i+1 were read.
  int Downmix(AudioDecoder* decoder, int n) {
    if (decoder->Channels() != 2) return n;
    const int frames = n / 2;
    for (int i = 0; i < frames; ++i)
      decode_buf_[i] = static_cast<int16_t>((decode_buf_[2 * i] + decode_buf_[2 * i + 1]) / 2);
    return frames;
  }

  void DecodePacket(std::map<int64_t, Packet>::iterator it) {
    const int64_t ts = it->first;
    // Moved out first, because erasing destroys the map entry and invalidates the iterator.
    Packet p = std::move(it->second);
    buffer_.erase(it);
    Remember(ts);
    AudioDecoder* decoder = DecoderFor(p.payload_type);
    AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
    int n = decoder ? decoder->Decode(p.payload.data(), p.payload.size(), fs_hz_,
                                      decode_buf_.size() * sizeof(int16_t), decode_buf_.data(), &type)
                    : -1;
    if (n <= 0) {
      // Undecodable: its time is concealed.
      ++stats_.decode_errors;
      // Conceals no further than the next packet's start: with that packet 480 samples away and
      // 960 samples per packet, only 480 are made up.
      int64_t span = buffer_.empty() ? packet_samples_ : std::min<int64_t>(buffer_.begin()->first - ts, packet_samples_);
      Expand(static_cast<size_t>(std::max<int64_t>(span, 1)), true);
      return;
    }
    ++stats_.packets_decoded;
    n = Downmix(decoder, n);
    // The latest decoded length feeds PacketMs, the target delay and the span of the last buffered
    // packet.
    packet_samples_ = n;
    const size_t before = future_.size();
    Place(static_cast<size_t>(n), type == AudioDecoder::kComfortNoise ? kKindCng : kKindNormal);
    next_ts_ += n;
    // Must follow the step of next_ts_: before it, LevelMs would count this packet's audio both in
    // future_ and in the buffered span.
    TimeStretch(before);
  }

  // Appends decode_buf_[0, n), cross-fading from the concealment if that ran last.
  void Place(size_t n, SampleKind kind) {
    if (expand_run_ > 0) {
      // At 48 kHz this is 120 samples, with the decoded audio's weight rising from 1/121 to
      // 120/121.
      const size_t m = std::min<size_t>(n, static_cast<size_t>(fs_hz_ / 400));  // 2.5 ms
      std::vector<int16_t> tail(m);
      ExpandSamples(tail.data(), m);
      for (size_t i = 0; i < m; ++i) {
        const float w = static_cast<float>(i + 1) / static_cast<float>(m + 1);
        decode_buf_[i] = static_cast<int16_t>(std::lround((1.f - w) * tail[i] + w * decode_buf_[i]));
      }
    }
    // Reset only after the fade, since ExpandSamples would take 0 as the start of a new
    // concealment and search for another period.
    expand_run_ = 0;
    UpdateNoise(decode_buf_.data(), n);
    Append(decode_buf_.data(), n, kind);
  }

  void TimeStretch(size_t) {
    const int level = LevelMs();
    // Averaging with the previous level keeps a single burst from triggering a stretch; the first
    // measurement is taken as it is.
    level_filtered_ = level_init_ ? 0.5 * level_filtered_ + 0.5 * level : level;
    level_init_ = true;
    // The band between low and high leaves the audio alone. With a target of 80 ms and 20 ms
    // packets, stretching happens below 80 ms and compression above 120 ms.
    const int high = target_ms_ + PacketMs() + 20;
    const int low = target_ms_;
    const int mode = level_filtered_ > high ? 1 : (level_filtered_ < low ? -1 : 0);
    if (mode == 0) return;
    StretchResult r = mode > 0 ? Accelerate(future_, fs_hz_) : PreemptiveExpand(future_, fs_hz_);
    if (r.samples == 0) return;
    if (mode > 0) {
      // Adjusts the kinds by the count that was removed or added, to keep them as long as future_.
      // next_ts_ stays put, because stretching changes the queue and not the media time consumed.
      future_kind_.erase(future_kind_.begin(), future_kind_.begin() + r.samples);
      stats_.accelerate_samples += r.samples;
    } else {
      future_kind_.insert(future_kind_.begin(), r.samples, future_kind_.front());
      stats_.preemptive_samples += r.samples;
    }
  }

  // Conceals n samples; |advance| when they stand for lost media time.
  void Expand(size_t n, bool advance) {
    AudioDecoder* plc_decoder = nullptr;
    // When several decoders have concealment of their own, the one with the highest payload type
    // is taken.
    for (auto& d : decoders_) {
      if (d.second->HasDecodePlc()) plc_decoder = d.second.get();
    }
    std::vector<int16_t> out(n);
    // Only mono output is used here, as these samples are copied without a Downmix.
    if (plc_decoder && plc_decoder->Channels() == 1) {
      size_t got = 0;
      while (got < n) {
        size_t k = plc_decoder->DecodePlc(1, decode_buf_.data());
        if (k == 0 || k > decode_buf_.size()) break;
        const size_t take = std::min(k, n - got);
        std::copy(decode_buf_.begin(), decode_buf_.begin() + take, out.begin() + got);
        got += take;
      }
      // ExpandSamples fills whatever the decoder did not deliver and adds to expand_run_ itself.
      // When the decoder covered all of n, the count is added here, so that Place still
      // cross-fades.
      if (got < n) ExpandSamples(out.data() + got, n - got);
      else expand_run_ += n;
    } else {
      ExpandSamples(out.data(), n);
    }
    // After the 40 ms hold the gain falls below 0.3 in about 115 ms, so with background noise on,
    // the label changes to comfort noise after some 155 ms.
    const bool faded = expand_gain_ < 0.3f && config_.background_noise_mode == kBgnOn;
    future_.insert(future_.end(), out.begin(), out.end());
    future_kind_.insert(future_kind_.end(), n, faded ? kKindCng : kKindPlc);
    stats_.concealed_samples += n;
    if (advance) next_ts_ += static_cast<int64_t>(n);
  }

  // Repeats the last pitch period of what was played, fading out after the
  // first 40 ms into background noise (when on).
  void ExpandSamples(int16_t* out, size_t n) {
    std::vector<int16_t> src(history_.begin(), history_.end());
    src.insert(src.end(), future_.begin(), future_.end());
    // Only a new run resets these; later calls carry on with the same period and gain, so the fade
    // continues across blocks.
    if (expand_run_ == 0) {
      expand_pos_ = 0;
      expand_gain_ = 1.f;
      expand_period_ = FindExpandPeriod(src, fs_hz_);
    }
    const size_t hold = static_cast<size_t>(fs_hz_ / 25);  // 40 ms
    const float step = std::pow(0.9f, 1.f / static_cast<float>(out_len_));  // -10 % per 10 ms
    for (size_t i = 0; i < n; ++i) {
      float v = 0.f;
      if (expand_period_ > 0 && src.size() >= expand_period_) {
        v = src[src.size() - expand_period_ + (expand_pos_ % expand_period_)];
      }
      // expand_run_ is updated after the loop, so adding i gives the sample's position in the
      // whole run.
      if (expand_run_ + i >= hold) expand_gain_ *= step;
      float sample = v * expand_gain_;
      if (config_.background_noise_mode == kBgnOn && noise_rms_ > 0.f) {
        rng_ = rng_ * 1664525u + 1013904223u;
        // The upper 24 bits are mapped to -1..1. Uniform noise in that range has an RMS of about
        // 0.577, and the factor 1.7 brings it close to 1.
        const float white = (static_cast<float>(rng_ >> 8) / 8388608.f - 1.f) * 1.7f;  // unit power
        // The noise grows as the repeated speech fades, so the concealment ends in background hiss
        // instead of dead silence.
        sample += white * std::min(noise_rms_, kMaxBackgroundRms) * (1.f - expand_gain_);
      }
      out[i] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, sample)));
      ++expand_pos_;
    }
    expand_run_ += n;
  }

  // Background level: the quietest recent 10 ms blocks of decoded audio.
  void UpdateNoise(const int16_t* x, size_t n) {
    for (size_t off = 0; off + out_len_ <= n; off += out_len_) {
      double e = 0;
      for (size_t i = 0; i < out_len_; ++i) e += static_cast<double>(x[off + i]) * x[off + i];
      const float rms = static_cast<float>(std::sqrt(e / out_len_));
      // Falls at once but rises slowly: a level of 50 becomes 50.11 after one louder block,
      // roughly 22 % more in a second. The constant 0.01 lets it climb away from 0.
      noise_rms_ = noise_init_ ? (rms < noise_rms_ ? rms : noise_rms_ * 1.002f + 0.01f) : rms;
      noise_init_ = true;
    }
  }

  // Post-decode voice activity: energy against a tracked noise floor, with hangover.
  AudioFrame::VADActivity Vad(const int16_t* x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    // The added 1.0 keeps digital silence at 0 dB, where the logarithm of 0 would be minus
    // infinity.
    const double db = 10.0 * std::log10(e / n + 1.0);
    if (!vad_floor_init_ || db < vad_floor_db_) {
      vad_floor_db_ = db;
      vad_floor_init_ = true;
    } else {
      vad_floor_db_ += 0.2;  // rises 20 dB a second
    }
    // With the floor at 35 dB, a frame must exceed 47 dB. A frame that has just set the floor
    // cannot pass, so the very first one is passive.
    if (db > std::max(vad_floor_db_ + 12.0, kVadMinDb)) {
      vad_hang_ = 5;
      return AudioFrame::kVadActive;
    }
    // Up to five quieter frames, 50 ms, still count as voice, which keeps word endings from being
    // cut.
    if (vad_hang_ > 0) {
      --vad_hang_;
      return AudioFrame::kVadActive;
    }
    return AudioFrame::kVadPassive;
  }

  // Mutable because const getters lock it too.
  mutable std::mutex mu_;
  const Config config_;
  Clock* const clock_;
  rtc::scoped_refptr<AudioDecoderFactory> factory_;
  const int fs_hz_;
  const size_t out_len_;
  std::map<int, std::unique_ptr<AudioDecoder>> decoders_;

  // The order of the map is the playout order: begin() is the next packet to play and rbegin() the
  // newest.
  std::map<int64_t, Packet> buffer_;  // by unwrapped RTP timestamp
  std::deque<int64_t> recent_;        // timestamps decoded or given up lately
  bool have_ts_ = false;
  int64_t last_ts_ = 0;

  bool playing_ = false;
  int64_t next_ts_ = 0;  // media time of the first sample not yet produced
  std::vector<int16_t> future_;  // produced, not yet played
  std::vector<uint8_t> future_kind_;
  std::vector<int16_t> history_;  // last played samples

  std::deque<std::pair<int64_t, double>> arrivals_;
  size_t measured_ = 0;
  double jitter_ms_ = kInitialJitterMs;
  int min_delay_ms_ = 0;
  int max_delay_ms_;
  int target_ms_ = 0;
  double level_filtered_ = 0;
  bool level_init_ = false;

  size_t expand_run_ = 0;
  size_t expand_pos_ = 0;
  size_t expand_period_ = 0;
  float expand_gain_ = 1.f;
  float noise_rms_ = 0.f;
  bool noise_init_ = false;
  // The fixed seed makes the noise sequence the same for every instance.
  uint32_t rng_ = 12345;

  bool vad_enabled_;
  double vad_floor_db_ = 0;
  bool vad_floor_init_ = false;
  int vad_hang_ = 0;

  int packet_samples_;
  // Shared scratch space for decoding, redundant decoding and concealment; each result must be
  // copied to future_ or elsewhere before the next use.
  std::vector<int16_t> decode_buf_;
  std::atomic<uint32_t> inserted_count_{0};
  NetEqStats stats_;
};

}  // namespace

// The caller owns the returned object and has to delete it. A null factory is accepted here, but
// RegisterPayloadType then returns false.
NetEq* NetEq::Create(const Config& config, const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory) {
  return new NetEqImpl(config, decoder_factory);
}

}  // namespace webrtc
