// NetEq with a synthetic decoder: each payload names the stretch of a 440 Hz
// tone it stands for, so what comes out can be checked sample by sample.
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/tests/neteq_replay.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace {

using neteq_test::Arrival;
using neteq_test::Impairments;
using neteq_test::ReplayPacket;

// Tests compare frame levels with this amplitude: a full tone has an RMS of 8000 / sqrt(2), about
// 5657, and the peak stays well inside the int16 range.
constexpr double kAmp = 8000;

// The sine is defined for negative i too, which matters when FEC on the first packet asks for the
// stretch before sample 0.
int16_t Tone(int64_t i) { return static_cast<int16_t>(std::lround(kAmp * std::sin(2 * M_PI * 440.0 * i / 48000.0))); }

// Payload: start sample (4 bytes), sample count (2), flags (1: carries FEC
// for the previous stretch of the same length; 2: comfort noise).
std::vector<uint8_t> MakePayload(uint32_t start, uint16_t n, uint8_t flags) {
  // Both numbers go out high byte first, the order Fill and PacketDuration read them in. A count
  // of 960 becomes the bytes 3 and 192.
  return {uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start), uint8_t(n >> 8),
          uint8_t(n), flags};
}

// Shared by a test and the decoders made for it through raw pointers, so it must outlive the NetEq
// that owns them. The fields are atomic because decoding and reading need not happen on one
// thread.
struct Counters {
  std::atomic<int> decodes{0};
  std::atomic<int> fec_decodes{0};
};

// Regenerates the tone from the position in the payload and keeps no signal state. A decode
// therefore gives the same samples whatever was lost, reordered or decoded before it, and Reset
// has nothing to do.
class ToneDecoder : public AudioDecoder {
 public:
  explicit ToneDecoder(Counters* c) : c_(c) {}
  void Reset() override {}
  int SampleRateHz() const override { return 48000; }
  size_t Channels() const override { return 1; }
  // Duration in samples, read from the header without decoding: 3 << 8 | 192 is 960, or 20 ms. A
  // payload shorter than the 7-byte header gives -1.
  int PacketDuration(const uint8_t* e, size_t len) const override { return len >= 7 ? (e[4] << 8 | e[5]) : -1; }
  bool PacketHasFec(const uint8_t* e, size_t len) const override { return len >= 7 && (e[6] & 1); }
  int PacketDurationRedundant(const uint8_t* e, size_t len) const override {
    return PacketHasFec(e, len) ? PacketDuration(e, len) : kNotImplemented;
  }

 protected:
  int DecodeInternal(const uint8_t* e, size_t len, int, int16_t* out, SpeechType* type) override {
    if (len < 7) return -1;
    ++c_->decodes;
    return Fill(e, 0, out, type);
  }
  int DecodeRedundantInternal(const uint8_t* e, size_t len, int, int16_t* out, SpeechType* type) override {
    // Without the FEC flag the packet is decoded as an ordinary one and counts in decodes, so
    // fec_decodes rises only for real redundant data.
    if (!PacketHasFec(e, len)) return DecodeInternal(e, len, 48000, out, type);
    ++c_->fec_decodes;
    // A shift of -1 produces the stretch just before this packet: with start 1920 and 960 samples
    // it writes tone samples 960 to 1919.
    return Fill(e, -1, out, type);
  }

 private:
  int Fill(const uint8_t* e, int shift, int16_t* out, SpeechType* type) {
    // Widened to 64 bits so that start + shift * n can go below zero instead of wrapping, as it
    // does for start 0 and shift -1.
    const int64_t start = static_cast<int64_t>(uint32_t(e[0]) << 24 | e[1] << 16 | e[2] << 8 | e[3]);
    const int n = e[4] << 8 | e[5];
    for (int i = 0; i < n; ++i) out[i] = Tone(start + shift * n + i);
    // The type is written only for comfort noise; in the other case the value the caller put there
    // stands.
    if (e[6] & 2) *type = kComfortNoise;
    return n;
  }
  Counters* c_;
};

// Makes a ToneDecoder whatever format is asked for, and hands each one the same counters.
class ToneFactory : public AudioDecoderFactory {
 public:
  explicit ToneFactory(Counters* c) : c_(c) {}
  std::vector<SdpAudioFormat> GetSupportedFormats() override { return {SdpAudioFormat("tone", 48000, 1)}; }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat&) override {
    return std::unique_ptr<AudioDecoder>(new ToneDecoder(c_));
  }

 private:
  Counters* c_;
};

// |count| packets of |ms| each, RTP timestamps starting near the wrap.
std::vector<ReplayPacket> TonePackets(int count, int ms, bool fec, uint32_t ts0 = 0xFFFF0000u) {
  std::vector<ReplayPacket> v;
  const uint16_t n = static_cast<uint16_t>(48 * ms);
  for (int i = 0; i < count; ++i) {
    ReplayPacket p;
    // The sequence number wraps as well: packet 36 gets 0.
    p.seq = static_cast<uint16_t>(65500 + i);
    // The default start lies 65536 samples before the wrap. With 20 ms packets, packet 68 is the
    // last one before it and packet 69 gets timestamp 704.
    p.ts = ts0 + static_cast<uint32_t>(i * n);
    p.pt = 100;
    // The tone position counts from 0, not from ts0, so it equals the timestamp minus ts0 and is
    // not disturbed by the wrap.
    p.payload = MakePayload(static_cast<uint32_t>(i * n), n, fec ? 1 : 0);
    v.push_back(p);
  }
  return v;
}

// Member order matters: neteq is declared last and so destroyed first, while the counters and the
// clock it points to still exist.
struct Fixture {
  Counters counters;
  // Given in microseconds, this is 1000 ms, the time at which Schedule sends the first packet and
  // Run makes the first pull.
  SimulatedClock clock{1000 * 1000};
  std::unique_ptr<NetEq> neteq;
  explicit Fixture(int max_delay_ms = 2000) {
    NetEq::Config config;
    config.sample_rate_hz = 48000;
    config.enable_post_decode_vad = true;
    // Far more than the longest stream here (1500 packets), so the packet count limit does not
    // come into play.
    config.max_packets_in_buffer = 10000;
    config.max_delay_ms = max_delay_ms;
    config.background_noise_mode = NetEq::kBgnOn;
    config.clock = &clock;
    neteq.reset(NetEq::Create(config, new rtc::RefCountedObject<ToneFactory>(&counters)));
    // Payload type 100 is the one TonePackets writes into its packets.
    EXPECT_TRUE(neteq->RegisterPayloadType(100, SdpAudioFormat("tone", 48000, 1)));
  }
};

// Every pull gives exactly 10 ms whatever the network does; the tone never
// falls silent once it has started; duplicates are dropped, not decoded.
TEST(NetEqTest, TenMillisecondsOnEveryPullUnderImpairments) {
  // The braces of imp fill loss, jitter_ms, duplicate, seed and drop in that order. Each impaired
  // case has its own fixed seed, so its pattern repeats from run to run.
  struct Case {
    const char* name;
    int packet_ms;
    Impairments imp;
  } cases[] = {
      {"clean 20 ms", 20, {}},
      {"clean 10 ms", 10, {}},
      {"loss 5% jitter 40", 20, {0.05, 40, 0.0, 7, {}}},
      {"loss 5% jitter 40, 10 ms", 10, {0.05, 40, 0.0, 8, {}}},
      {"duplicates and reordering", 20, {0.0, 30, 0.1, 9, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    // Ten seconds of audio in each case, 500 packets of 20 ms or 1000 of 10 ms, to match the 1000
    // pulls.
    auto packets = TonePackets(10000 / c.packet_ms, c.packet_ms, false);
    auto arrivals = neteq_test::Schedule(packets, c.imp);
    int started = -1, silent_after_start = 0;
    neteq_test::Run(fx.neteq.get(), &fx.clock, packets, arrivals, 1000, [&](int f, const AudioFrame& fr, int rc) {
      // A failed ASSERT leaves only this lambda, so the replay goes on with the next pull.
      ASSERT_EQ(0, rc);
      ASSERT_EQ(480u, fr.samples_per_channel_);
      ASSERT_EQ(1, fr.num_channels_);
      ASSERT_EQ(48000, fr.sample_rate_hz_);
      const double rms = neteq_test::Rms(fr.data_, 480);
      // Playout counts as started at half the tone's RMS (about 2828), and a later frame as silent
      // below a quarter (about 1414). The gap between the two tolerates fades and concealment. The
      // last 50 pulls are not judged.
      if (started < 0 && rms > 0.5 * kAmp / std::sqrt(2.0)) started = f;
      if (started >= 0 && f < 950 && rms < 0.25 * kAmp / std::sqrt(2.0)) ++silent_after_start;
    });
    EXPECT_GE(started, 0);
    EXPECT_LT(started, 30);  // playout begins within the initial delay
    EXPECT_EQ(0, silent_after_start);
    const NetEqStats st = fx.neteq->GetStats();
    if (c.imp.loss == 0 && c.imp.jitter_ms == 0) {
      EXPECT_EQ(0u, st.concealed_samples);
      EXPECT_EQ(0u, st.packets_discarded);
    }
    if (c.imp.duplicate > 0) {
      EXPECT_GT(st.packets_discarded, 0u);
      // The bound is the number of distinct packets, not of arrivals, which include the
      // duplicates.
      EXPECT_LE(st.packets_decoded, packets.size());
    }
  }
}

// Without impairments and stretching, the output is the tone itself, in
// timestamp order across the RTP timestamp wrap.
TEST(NetEqTest, CleanPlayoutReproducesTheStreamAcrossTimestampWrap) {
  Fixture fx;
  // Packet 40 lands exactly on 0xFFFFFFFF and packet 41 on 959, so the wrap comes about 0.8 s into
  // the stream.
  auto packets = TonePackets(150, 20, false, 0xFFFFFFFFu - 48 * 20 * 40);
  std::swap(packets[10], packets[11]);  // sent out of order
  auto arrivals = neteq_test::Schedule(packets, {});
  std::vector<int16_t> out;
  std::vector<uint32_t> stamps;
  uint32_t first_ts = 0;
  size_t first_frame = 0;
  bool have = false;
  neteq_test::Run(fx.neteq.get(), &fx.clock, packets, arrivals, 250, [&](int f, const AudioFrame& fr, int) {
    stamps.push_back(fr.timestamp_);
    // Skips the frames before playout starts. out begins at first_frame while stamps begins at
    // frame 0, hence the offset when they are compared below.
    if (!have && fr.speech_type_ == AudioFrame::kNormalSpeech && neteq_test::Rms(fr.data_, 480) > 100) {
      have = true;
      first_ts = fr.timestamp_;
      first_frame = static_cast<size_t>(f);
    }
    if (have) out.insert(out.end(), fr.data_, fr.data_ + 480);
  });
  ASSERT_TRUE(have);
  (void)first_ts;
  // Once the delay has settled (past the wrap), every frame is the tone at
  // the frame's own timestamp.
  for (size_t f = 150; f < stamps.size(); ++f) {
    // Unsigned subtraction undoes the wrap: a stamp of 959 gives 39360, the start of packet 41 (41
    // * 960).
    const int64_t start = static_cast<int32_t>(stamps[f] - packets[0].ts);
    int mismatches = 0;
    for (size_t i = 0; i < 480; ++i) mismatches += std::abs(out[(f - first_frame) * 480 + i] - Tone(start + int64_t(i))) > 1;
    ASSERT_EQ(0, mismatches) << "frame " << f;
  }
}

// A single loss is restored from the next packet's FEC, counted, and is
// exact here; without FEC it is concealed.
TEST(NetEqTest, SingleLossRestoredFromNextPacketsFec) {
  for (bool fec : {true, false}) {
    SCOPED_TRACE(fec ? "with fec" : "without fec");
    Fixture fx;
    auto packets = TonePackets(200, 20, fec);
    Impairments imp;
    // The losses are isolated, so the packet after each one arrives and can carry its FEC.
    imp.drop = {60, 120};
    auto arrivals = neteq_test::Schedule(packets, imp);
    // 3.8 s of a 4 s stream: stopping before it runs dry keeps concealment at the end out of the
    // counters.
    neteq_test::Run(fx.neteq.get(), &fx.clock, packets, arrivals, 380, [](int, const AudioFrame&, int) {});
    const NetEqStats st = fx.neteq->GetStats();
    EXPECT_EQ(fec ? 2u : 0u, st.fec_recovered);
    EXPECT_EQ(fec ? 2 : 0, fx.counters.fec_decodes.load());
    if (fec) {
      EXPECT_EQ(0u, st.concealed_samples);
    } else {
      EXPECT_GE(st.concealed_samples, 2u * 960u);
    }
  }
}

// Delay follows the minimum delay up and back down, stays under the
// maximum, without a silent frame; more jitter raises the target.
TEST(NetEqTest, DelayFollowsMinimumDelayAndJitter) {
  Fixture fx(1000);
  auto packets = TonePackets(1000, 20, false);  // 20 s
  Impairments imp;
  imp.jitter_ms = 10;
  imp.seed = 3;
  auto arrivals = neteq_test::Schedule(packets, imp);
  int max_seen = 0, at_5s = 0, low_before = 0, low_after = 0, silent = 0;
  // The callback runs after GetAudio, so a new limit acts from the following pull on. Delay is
  // read just before each change and again about 5 s later, which leaves time to stretch
  // gradually.
  neteq_test::Run(fx.neteq.get(), &fx.clock, packets, arrivals, 1500, [&](int f, const AudioFrame& fr, int) {
    const int d = fx.neteq->CurrentDelayMs();
    max_seen = std::max(max_seen, d);
    if (f == 299) low_before = d;
    if (f == 300) {
      EXPECT_TRUE(fx.neteq->SetMinimumDelay(400));
    }
    if (f == 799) at_5s = d;
    if (f == 800) {
      EXPECT_TRUE(fx.neteq->SetMinimumDelay(0));
    }
    if (f == 1299) low_after = d;
    if (f > 50 && neteq_test::Rms(fr.data_, 480) < 0.25 * kAmp / std::sqrt(2.0)) ++silent;
  });
  EXPECT_LT(low_before, 150);
  EXPECT_GE(at_5s, 360);
  EXPECT_LE(at_5s, 480);
  EXPECT_LT(low_after, 150);
  EXPECT_LE(max_seen, 1000 + 40);
  EXPECT_EQ(0, silent);
  // Growing the delay must have added samples and shrinking it removed some.
  EXPECT_GT(fx.neteq->GetStats().preemptive_samples, 0u);
  EXPECT_GT(fx.neteq->GetStats().accelerate_samples, 0u);

  // Jitter up, then down again.
  Fixture j(2000);
  auto packets2 = TonePackets(1500, 20, false);
  std::vector<Arrival> arr;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> wide(0, 160), narrow(0, 10);
  for (size_t i = 0; i < packets2.size(); ++i) {
    const int64_t send = 1000 + static_cast<int64_t>(i) * 20;
    // Packets 500 to 999 are sent from 11 s to 21 s on the clock. Pull 900 (10 s) thus falls
    // before the jittery part, pull 1900 (20 s) late inside it, and pull 2850 (29.5 s) well after
    // it.
    arr.push_back({send + ((i >= 500 && i < 1000) ? wide(rng) : narrow(rng)), i});
  }
  std::stable_sort(arr.begin(), arr.end(), [](const Arrival& a, const Arrival& b) { return a.at_ms < b.at_ms; });
  int calm = 0, jittery = 0, calm_again = 0;
  neteq_test::Run(j.neteq.get(), &j.clock, packets2, arr, 2900, [&](int f, const AudioFrame&, int) {
    if (f == 900) calm = j.neteq->CurrentDelayMs();
    if (f == 1900) jittery = j.neteq->CurrentDelayMs();
    if (f == 2850) calm_again = j.neteq->CurrentDelayMs();
  });
  EXPECT_GT(jittery, calm + 60);
  EXPECT_LT(calm_again, jittery - 60);
}

TEST(NetEqTest, DelayLimitsAndBadInput) {
  Fixture fx(500);
  struct {
    int min, max;
    bool min_ok, max_ok;
  } limits[] = {{-1, 500, false, true}, {600, 500, false, true}, {400, 300, true, false}, {100, 0, true, true},
                {10001, 10001, false, false}};
  for (const auto& l : limits) {
    // A fresh NetEq for each row, since the minimum is set first and affects the maximum: 400 is
    // accepted under 500, and then a maximum of 300 is refused for lying below it.
    Fixture f(500);
    EXPECT_EQ(l.min_ok, f.neteq->SetMinimumDelay(l.min)) << l.min;
    EXPECT_EQ(l.max_ok, f.neteq->SetMaximumDelay(l.max)) << l.max;
  }
  RTPHeader h;
  h.payloadType = 100;
  const uint8_t byte = 0;
  // The payload type is registered here, so the zero length alone causes the refusal.
  EXPECT_EQ(-1, fx.neteq->InsertPacket(h, &byte, 0, 0));  // empty payload
  h.payloadType = 101;
  EXPECT_EQ(-1, fx.neteq->InsertPacket(h, &byte, 1, 0));  // unknown payload type
  // RTP payload types have 7 bits, so 200 is out of range.
  EXPECT_FALSE(fx.neteq->RegisterPayloadType(200, SdpAudioFormat("tone", 48000, 1)));
  AudioFrame frame;
  // Starts as true so that the check below proves GetAudio cleared it.
  bool muted = true;
  EXPECT_EQ(0, fx.neteq->GetAudio(&frame, &muted));  // nothing yet: 10 ms of silence
  EXPECT_FALSE(muted);
  EXPECT_EQ(480u, frame.samples_per_channel_);
  EXPECT_EQ(0, neteq_test::Rms(frame.data_, 480));
  EXPECT_EQ(-1, fx.neteq->GetAudio(nullptr, &muted));
}

// A sender that starts over with earlier timestamps is played again, not
// dropped as late for ever.
TEST(NetEqTest, StreamRestartWithEarlierTimestampsResumesPlayout) {
  Fixture fx;
  auto first = TonePackets(200, 20, false, 100000000u);
  auto second = TonePackets(200, 20, false, 5000u);
  std::vector<ReplayPacket> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::vector<Arrival> arr;
  // Arrivals are built by hand because Schedule derives send times from timestamps: the step from
  // 100000000 back to 5000 would read as a forward jump of about a day.
  for (size_t i = 0; i < all.size(); ++i) arr.push_back({1000 + 20 * static_cast<int64_t>(i), i});
  int loud_late = 0;
  neteq_test::Run(fx.neteq.get(), &fx.clock, all, arr, 800, [&](int f, const AudioFrame& fr, int) {
    // The second stream starts at pull 400. The window opens one second later, and all of its 280
    // pulls must be loud.
    if (f >= 500 && f < 780 && neteq_test::Rms(fr.data_, 480) > 0.5 * kAmp / std::sqrt(2.0)) ++loud_late;
  });
  EXPECT_EQ(280, loud_late);
}

// Insert and get on two threads; the inserted-packet counter reads and resets.
TEST(NetEqTest, InsertAndGetOnTwoThreadsWithInsertedCounter) {
  Fixture fx;
  auto packets = TonePackets(500, 20, false);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> counted{0};
  std::thread producer([&] {
    for (size_t i = 0; i < packets.size(); ++i) {
      RTPHeader h;
      h.payloadType = 100;
      h.sequenceNumber = packets[i].seq;
      h.timestamp = packets[i].ts;
      fx.neteq->InsertPacket(h, packets[i].payload.data(), packets[i].payload.size(), packets[i].ts);
      // Reads after packets 0, 50 and so on up to 450; the read after the join collects the
      // remaining 49. The sum is 500 only if no insertion slips between reading and resetting.
      if (i % 50 == 0) counted += fx.neteq->GetAndResetInsertedPacketCount();
      std::this_thread::yield();
    }
    done = true;
  });
  AudioFrame frame;
  bool muted = false;
  int pulls = 0;
  // Pulls until the producer has finished and at least 1000 frames were taken, so neither side's
  // speed cuts the overlap short.
  while (!done || pulls < 1000) {
    ASSERT_EQ(0, fx.neteq->GetAudio(&frame, &muted));
    ASSERT_EQ(480u, frame.samples_per_channel_);
    (void)fx.neteq->CurrentDelayMs();
    ++pulls;
  }
  producer.join();
  counted += fx.neteq->GetAndResetInsertedPacketCount();
  EXPECT_EQ(500u, counted.load());
  EXPECT_EQ(0u, fx.neteq->GetAndResetInsertedPacketCount());
}

// The speech type says what made the frame; the VAD flag follows the level.
TEST(NetEqTest, SpeechTypeAndVadOfFrames) {
  Fixture fx;
  auto packets = TonePackets(100, 20, false);
  // Byte 6 holds the flags that Fill checks for comfort noise.
  for (size_t i = 60; i < 100; ++i) packets[i].payload[6] |= 2;  // comfort noise from packet 60
  Impairments imp;
  imp.drop = {30};
  auto arrivals = neteq_test::Schedule(packets, imp);
  bool saw_plc = false, saw_cng = false, saw_active = false;
  neteq_test::Run(fx.neteq.get(), &fx.clock, packets, arrivals, 300, [&](int f, const AudioFrame& fr, int) {
    saw_plc |= fr.speech_type_ == AudioFrame::kPLC;
    saw_cng |= fr.speech_type_ == AudioFrame::kCNG;
    if (neteq_test::Rms(fr.data_, 480) > 1000) saw_active |= fr.vad_activity_ == AudioFrame::kVadActive;
    // The stream holds 2 s of audio and pull 291 comes at 2.91 s.
    if (f > 290) {  // long after the stream ended
      EXPECT_EQ(AudioFrame::kVadPassive, fr.vad_activity_) << f;
    }
  });
  EXPECT_TRUE(saw_plc);
  EXPECT_TRUE(saw_cng);
  EXPECT_TRUE(saw_active);
}

}  // namespace
}  // namespace webrtc
