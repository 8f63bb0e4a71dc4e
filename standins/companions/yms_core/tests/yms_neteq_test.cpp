// NetEq for the RTC pull's audio: the playout fed with Opus packets from a
// script on a simulated clock, and the NetEq receive source against the RTC
// test media server.

#include <gtest/gtest.h>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_neteq_audio.h"
#include "yms_core/yms_pull_elements.h"
#include "ytesting/rtc_media_server.h"

using namespace yms_core;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kAudioSsrc = 11111, kCallSsrc = 11112, kVideoSsrc = 22222;
constexpr uint8_t kOpusPt = 111;

// 20 ms Opus packets of a steady tone.
class ToneEncoder {
 public:
  // `fec`: speech mode with each packet carrying a copy of the one before.
  explicit ToneEncoder(double hz, bool fec = false) : _hz(hz) {
    int err = 0;
    _enc = opus_encoder_create(48000, 1, fec ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &err);
    if (fec) {
      // Opus carries the copy of the previous packet in its speech layer, and the encoder writes
      // it when in-band FEC is on and the expected loss is above zero. The low bitrate and the
      // wideband cap favour that layer, so dropping one of these settings can leave the packets
      // without copies.
      opus_encoder_ctl(_enc, OPUS_SET_INBAND_FEC(1));
      opus_encoder_ctl(_enc, OPUS_SET_PACKET_LOSS_PERC(20));
      opus_encoder_ctl(_enc, OPUS_SET_BITRATE(24000));
      opus_encoder_ctl(_enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    }
  }
  ~ToneEncoder() { opus_encoder_destroy(_enc); }
  std::vector<uint8_t> next() {
    std::vector<opus_int16> pcm(960);
    // _n runs on across calls, so the phase is continuous from packet to packet. 440 Hz makes 8.8
    // periods in 960 samples; restarting at zero would put a jump at the packet boundaries and
    // disturb the crossing count in toneHz.
    for (auto& s : pcm) s = static_cast<opus_int16>(8000 * std::sin(2 * M_PI * _hz * static_cast<double>(_n++) / 48000));
    std::vector<uint8_t> out(1500);
    const int n = opus_encode(_enc, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
    // opus_encode returns a negative code on failure, which becomes an empty payload here.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  double _hz;
  int64_t _n = 0;
  OpusEncoder* _enc = nullptr;
};

// The tone's frequency from its zero crossings (0 for silence).
double toneHz(const std::vector<int16_t>& pcm) {
  if (pcm.size() < 2) return 0;
  int crossings = 0;
  // Zero counts as non-negative, so a run of zeros adds no crossing and muted audio measures as 0
  // Hz.
  for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  // A period has two crossings, and the result is scaled from the buffer's length to one second.
  // 24000 samples of a 440 Hz tone cross about 440 times: 440 / 2 * 48000 / 24000 = 440.
  return crossings / 2.0 * 48000.0 / static_cast<double>(pcm.size());
}

// One packet of the script: arrivalMs is on the simulated clock, while ts counts 48 kHz samples,
// so a 20 ms packet moves it by 960. Changing arrivalMs alone delays or reorders a packet without
// altering its place in the stream.
struct ScriptedPacket {
  int64_t arrivalMs;
  uint16_t seq;
  uint32_t ts;
  std::vector<uint8_t> payload;
};

// Runs the playout on a simulated clock: each 10 ms tick delivers what has
// arrived, then pulls.
struct PlayoutRun {
  std::vector<size_t> pullSizes;  // samples of every pull after the first audio
  // The playout's delayMs after each recorded pull, under the same index as pullSizes.
  std::vector<int> delays;
  std::vector<int16_t> lastSecond;
  NetEqAudioStats stats;
};

// `handOverMs`: packets go in only every so many milliseconds (a receive
// queue emptied late), with their arrival time when `stamped`.
PlayoutRun play(std::vector<ScriptedPacket> packets, int64_t untilMs, NetEqAudioPlayout::Options opt = {},
                int64_t handOverMs = 10, bool stamped = false) {
  // The playout reads this variable through the lambda, so it is declared before the playout and
  // the loop below advances it instead of declaring its own. A separate loop counter would leave
  // the playout's clock standing at 0.
  int64_t now = 0;
  opt.clockMs = [&now] { return now; };
  NetEqAudioPlayout playout(opt);
  playout.addStream(kAudioSsrc);
  // The sort has to be stable: packets given the same arrival time, as in the jitter burst, must
  // go in by sequence number and not in an arbitrary order.
  std::stable_sort(packets.begin(), packets.end(),
                   [](const ScriptedPacket& a, const ScriptedPacket& b) { return a.arrivalMs < b.arrivalMs; });
  size_t next = 0;
  PlayoutRun run;
  std::vector<int16_t> pcm;
  bool started = false;
  for (now = 0; now <= untilMs; now += 10) {
    // With the default of 10 this holds on every tick. With 40, a packet that arrives at 60 ms
    // waits for the tick at 80 and goes in together with the one that arrived at 80.
    while (now % handOverMs == 0 && next < packets.size() && packets[next].arrivalMs <= now) {
      const auto& p = packets[next++];
      EXPECT_TRUE(playout.insert(kAudioSsrc, p.seq, p.ts, kOpusPt, p.payload.data(), p.payload.size(),
                                 stamped ? p.arrivalMs : -1));
    }
    int64_t ts = 0;
    const bool got = playout.pull10ms(&pcm, &ts);
    // Ticks before the first audio are not recorded. Once a pull has succeeded the flag stays set,
    // and a later pull that gives nothing fails the test and is recorded as size 0.
    started = started || got;
    if (!started) continue;
    EXPECT_TRUE(got) << "at " << now << " ms";
    run.pullSizes.push_back(got ? pcm.size() : 0);
    run.delays.push_back(playout.stats().delayMs);
    // For a run to 3000 ms this takes the ticks from 2010 to 3000: 100 pulls, or 48000 samples
    // when all are full.
    if (now > untilMs - 1000) run.lastSecond.insert(run.lastSecond.end(), pcm.begin(), pcm.end());
  }
  run.stats = playout.stats();
  return run;
}

std::vector<ScriptedPacket> tonePackets(int count, double hz = 440, bool fec = false) {
  ToneEncoder enc(hz, fec);
  std::vector<ScriptedPacket> out;
  // Packet i arrives at 20 * i + 40 ms, so the first comes at 40 ms with sequence number 1000 and
  // time stamp 5000. Of 150 packets the last is due at 3020 ms and is never handed over in a run
  // that ends at 3000.
  for (int i = 0; i < count; ++i)
    out.push_back({20 * i + 40, static_cast<uint16_t>(1000 + i), static_cast<uint32_t>(5000 + 960 * i), enc.next()});
  return out;
}

TEST(NetEqPlayout, EveryPullIsTenMillisecondsWhateverTheArrival) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ScriptedPacket>&)> impair;
    bool concealed;
  };
  const Case cases[] = {
      {"in order", [](std::vector<ScriptedPacket>&) {}, false},
      {"pairs swapped",
       [](std::vector<ScriptedPacket>& p) {
         // Packet 0 moves from 40 to 61 ms and so goes in at tick 70, after packet 1 at tick 60.
         // The buffer must absorb this much reordering without concealing anything.
         for (size_t i = 0; i + 1 < p.size(); i += 2) p[i].arrivalMs = p[i + 1].arrivalMs + 1;
       },
       false},
      {"every tenth 300 ms late",
       [](std::vector<ScriptedPacket>& p) {
         // Packet 5 comes at 440 ms instead of 140, too late for its turn, so the playout has to
         // fill the gap although nothing is lost.
         for (size_t i = 5; i < p.size(); i += 10) p[i].arrivalMs += 300;
       },
       true},
      {"every twentieth lost",
       [](std::vector<ScriptedPacket>& p) {
         // Sequence numbers and time stamps were assigned before the drop, so the kept packets
         // show a real gap where packets 7, 27, 47 and so on were.
         std::vector<ScriptedPacket> kept;
         for (size_t i = 0; i < p.size(); ++i)
           if (i % 20 != 7) kept.push_back(p[i]);
         p = kept;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packets = tonePackets(150);
    c.impair(packets);
    PlayoutRun run = play(packets, 3000);
    // Ticks from 0 to 3000 ms make 301 pulls. More than 280 recorded means that the first audio
    // came by 200 ms.
    ASSERT_GT(run.pullSizes.size(), 280u);
    for (size_t n : run.pullSizes) ASSERT_EQ(n, NetEqAudioPlayout::kSamplesPer10Ms);
    if (c.concealed)
      EXPECT_GT(run.stats.concealedSamples, 0u);
    else
      EXPECT_EQ(run.stats.concealedSamples, 0u);
    EXPECT_EQ(run.stats.concealedPermille() > 0, c.concealed);
    // What plays is the tone, not noise or silence.
    EXPECT_NEAR(toneHz(run.lastSecond), 440, 40);
  }
}

TEST(NetEqPlayout, LostPacketsComeBackFromTheNextPacketsCopy) {
  // Packets 5, 15, 25 and so on are dropped. The losses stand alone, so the packet after each one
  // arrives and can bring the copy; two losses in a row would take the first one's copy away too.
  auto drop = [](std::vector<ScriptedPacket> p) {
    std::vector<ScriptedPacket> kept;
    for (size_t i = 0; i < p.size(); ++i)
      if (i % 10 != 5) kept.push_back(p[i]);
    return kept;
  };
  PlayoutRun withCopies = play(drop(tonePackets(150, 440, true)), 3000);
  PlayoutRun without = play(drop(tonePackets(150, 440, false)), 3000);
  for (size_t n : withCopies.pullSizes) ASSERT_EQ(n, NetEqAudioPlayout::kSamplesPer10Ms);
  EXPECT_GT(withCopies.stats.fecRecovered, 0u) << "the copies were found and decoded";
  EXPECT_EQ(without.stats.fecRecovered, 0u);
  EXPECT_LT(withCopies.stats.concealedSamples, without.stats.concealedSamples);
  EXPECT_NEAR(toneHz(withCopies.lastSecond), 440, 40);
}

TEST(NetEqPlayout, ArrivalTimesHandedOverLateStillMeasureTheNetwork) {
  const auto packets = tonePackets(250);
  // The three runs share packets and clock and differ in the hand-over. Emptied every 40 ms, the
  // queue gives up packets in pairs, which looks like jitter unless the true arrival times go with
  // them.
  const PlayoutRun inTime = play(packets, 5000);
  const PlayoutRun stamped = play(packets, 5000, {}, 40, true);
  const PlayoutRun unstamped = play(packets, 5000, {}, 40, false);
  // A steady network: the target stays where packets handed over at once put
  // it, though they went in up to 30 ms after their arrival.
  EXPECT_LE(stamped.stats.targetDelayMs, inTime.stats.targetDelayMs + 10);
  EXPECT_GT(unstamped.stats.targetDelayMs, stamped.stats.targetDelayMs);
  for (size_t n : stamped.pullSizes) ASSERT_EQ(n, NetEqAudioPlayout::kSamplesPer10Ms);
}

TEST(NetEqPlayout, DelayStaysInsideItsBoundsAfterAJitterBurst) {
  NetEqAudioPlayout::Options opt;
  opt.minDelayMs = 60;
  opt.maxDelayMs = 200;
  // Packets 60 to 94, due from 1240 to 1920 ms, are all moved to 1940, when packet 95 also comes.
  // Nothing arrives after 1220 ms until 36 packets go in at one tick.
  auto packets = tonePackets(250);
  // 700 ms of audio held up, then all at once.
  for (size_t i = 60; i < 95; ++i) packets[i].arrivalMs = 20 * 95 + 40;
  PlayoutRun run = play(packets, 5000, opt);
  for (size_t n : run.pullSizes) ASSERT_EQ(n, NetEqAudioPlayout::kSamplesPer10Ms);
  const int slack = 40;  // NetEq drops the oldest packets beyond the bound and two packets
  for (size_t i = 0; i < run.delays.size(); ++i) ASSERT_LE(run.delays[i], opt.maxDelayMs + slack) << "pull " << i;
  EXPECT_GT(run.stats.concealedSamples, 0u) << "the held-up stretch was concealed";
  EXPECT_GE(run.stats.targetDelayMs, opt.minDelayMs);
  EXPECT_LE(run.stats.targetDelayMs, opt.maxDelayMs);
  // Settled again a second after the burst.
  const int settled = *std::max_element(run.delays.end() - 100, run.delays.end());
  EXPECT_LE(settled, opt.maxDelayMs);
  EXPECT_NEAR(toneHz(run.lastSecond), 440, 40);
}

TEST(NetEqPlayout, SelectedStreamPlaysAndSwitchesAtOnce) {
  int64_t now = 0;
  NetEqAudioPlayout::Options opt;
  opt.clockMs = [&now] { return now; };
  NetEqAudioPlayout playout(opt);
  playout.addStream(kAudioSsrc);
  playout.addStream(kCallSsrc);
  playout.addStream(0);
  EXPECT_EQ(playout.selected(), kAudioSsrc);
  // An SSRC that was not added is refused by select and by insert. The 440 Hz measured for the
  // first second shows that the refused selection changed nothing.
  EXPECT_FALSE(playout.select(4242));
  EXPECT_FALSE(playout.insert(4242, 1, 1, kOpusPt, reinterpret_cast<const uint8_t*>("x"), 1));
  ToneEncoder stream(440), call(1000);
  std::vector<int16_t> pcm, heard;
  std::map<int, double> hzAt;
  for (int i = 0; i < 300; ++i) {  // 3 s
    now = i * 10;
    // Packets hold 20 ms and pulls take 10, so packets go in on even ticks, ahead of the pull: the
    // very first pull must already give audio.
    if (i % 2 == 0) {
      auto a = stream.next(), b = call.next();
      const uint32_t ts = static_cast<uint32_t>(480 * i);
      ASSERT_TRUE(playout.insert(kAudioSsrc, static_cast<uint16_t>(i / 2), ts, kOpusPt, a.data(), a.size()));
      // The call stream's time stamps are shifted by 77 samples, so the two streams do not share a
      // time line.
      ASSERT_TRUE(playout.insert(kCallSsrc, static_cast<uint16_t>(i / 2), ts + 77, kOpusPt, b.data(), b.size()));
    }
    if (i == 100) {
      ASSERT_TRUE(playout.select(kCallSsrc));
    }
    if (i == 200) {
      ASSERT_TRUE(playout.select(kAudioSsrc));
    }
    int64_t ts = 0;
    ASSERT_TRUE(playout.pull10ms(&pcm, &ts));
    ASSERT_EQ(pcm.size(), NetEqAudioPlayout::kSamplesPer10Ms);
    heard.insert(heard.end(), pcm.begin(), pcm.end());
    if (i % 100 == 99) {
      // The last half of each second (the switch may cross-fade its start).
      hzAt[i / 100] = toneHz(std::vector<int16_t>(heard.end() - 24000, heard.end()));
      heard.clear();
    }
  }
  EXPECT_NEAR(hzAt[0], 440, 40);
  EXPECT_NEAR(hzAt[1], 1000, 60);
  EXPECT_NEAR(hzAt[2], 440, 40);
  // Both kept their own time: neither piled up while the other played.
  EXPECT_LE(playout.stats(kCallSsrc).delayMs, 120);
  EXPECT_LE(playout.stats(kAudioSsrc).delayMs, 120);
}

// ---- the source over the network --------------------------------------------------------------

// Keeps the PCM that reaches it.
class PcmSink : public MediaObjBase {
 public:
  PcmSink() : MediaObjBase(MEDIA_OBJ_SINK, "TestPcmSink") {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    if (!f) return;
    std::lock_guard<std::mutex> lock(_m);
    frames.push_back(f);
    _cv.notify_all();
  }
  // Returns a copy of the list, so a test can walk it without the lock while further frames
  // arrive; the frames themselves are shared.
  std::vector<std::shared_ptr<MediaFrame>> all() {
    std::lock_guard<std::mutex> lock(_m);
    return frames;
  }
  bool waitFor(size_t n, std::chrono::milliseconds t = 5s) {
    std::unique_lock<std::mutex> lock(_m);
    return _cv.wait_for(lock, t, [&] { return frames.size() >= n; });
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  std::vector<std::shared_ptr<MediaFrame>> frames;
};

struct StartEvents : IMediaChainObjectCallback {
  void onStarted(IMediaObj*) override { ++started; }
  std::atomic<int> started{0};
};

ytesting::Bytes rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<uint8_t>& payload) {
  // A 12-byte RTP header in network byte order. 0x80 is version 2 with no padding, extension or
  // contributing sources, and the payload type below 128 leaves the marker bit clear. A sequence
  // number of 100 becomes the bytes 0x00 0x64.
  ytesting::Bytes b = {0x80, kOpusPt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                       static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
                       static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                       static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::string sourceSetup(const ytesting::RtcMediaServer& server, int minMs, int maxMs) {
  YmsJsonObject s;
  s["remoteHost"] = std::string("127.0.0.1");
  s["remotePort"] = static_cast<int>(server.port());
  s["remoteUfrag"] = server.ufrag();
  s["remotePwd"] = server.pwd();
  // These local credentials must equal those the test gives to server.setClient.
  s["localUfrag"] = std::string("LoCl");
  s["localPwd"] = std::string("LocalIcePassword01234567");
  s["audioSsrc"] = kAudioSsrc;
  s["audioCallSsrc"] = kCallSsrc;
  s["videoSsrc"] = kVideoSsrc;
  s["videoRtxSsrc"] = 33333u;
  s["streamName"] = std::string("s1");
  s["audio_min_buffer_ms"] = minMs;
  s["audio_max_buffer_ms"] = maxMs;
  s["consent_interval_ms"] = 100;
  YmsJsonObject doc;
  doc[kNetEqMediaSrc] = s;
  return doc.toJson();
}

TEST(NetEqSource, PlaysTenMillisecondBlocksAndSwitchesToTheCallAudio) {
  ytesting::RtcMediaServer server;
  server.setClient("LoCl", "LocalIcePassword01234567");
  StartEvents events;
  auto chain = createMediaChain(&events);
  auto src = createMediaSrc(kNetEqMediaSrc);
  auto filter = createMediaFilter(kNetEqAudioMediaFilter);
  auto sink = std::make_shared<PcmSink>();
  ASSERT_TRUE(src && src->isValid() && filter && filter->isValid());
  for (auto& e : std::vector<std::shared_ptr<IMediaObj>>{src, filter, sink}) ASSERT_TRUE(chain->addMediaObject(e));
  ASSERT_TRUE(chain->connectMediaObject(src, filter, 0));
  ASSERT_TRUE(chain->connectMediaObject(filter, sink, 0));
  // Bounds out of order are refused.
  EXPECT_FALSE(src->setup(sourceSetup(server, 300, 100)));
  // The refused setup above must leave the source able to take a valid one.
  ASSERT_TRUE(chain->setup(sourceSetup(server, 40, 300)));
  ASSERT_TRUE(chain->start());
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (events.started.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(events.started.load(), 1);

  ToneEncoder stream(440), call(1000);
  // Sequence number and time stamp are references, so successive calls continue the same two
  // streams. Both streams are sent all the time, and what is heard depends on the source's
  // selection alone.
  auto sendFor = [&](int packets, uint16_t& seq, uint32_t& ts) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i, ++seq, ts += 960) {
      server.sendToClient(rtp(seq, ts, kAudioSsrc, stream.next()));
      server.sendToClient(rtp(seq, ts, kCallSsrc, call.next()));
      // Deadlines are counted from the start of the call, so time spent encoding and sending does
      // not add up to a slower packet rate.
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  };
  auto heardHz = [&](size_t from) {
    auto frames = sink->all();
    std::vector<int16_t> pcm;
    // Takes the last 40 blocks, 400 ms, or all of them if there are fewer. After a switch 30
    // packets, 600 ms, are sent, which leaves about 200 ms for the change to be heard before the
    // measured stretch.
    for (size_t i = std::max(from, frames.size() > 40 ? frames.size() - 40 : 0); i < frames.size(); ++i) {
      const auto* d = reinterpret_cast<const int16_t*>(frames[i]->data());
      pcm.insert(pcm.end(), d, d + frames[i]->size / 2);
    }
    return toneHz(pcm);
  };
  uint16_t seq = 100;
  uint32_t ts = 90000;
  sendFor(40, seq, ts);
  EXPECT_NEAR(heardHz(0), 440, 40);
  src->setLinkMicMode(1);
  sendFor(30, seq, ts);
  EXPECT_NEAR(heardHz(0), 1000, 60);
  src->setLinkMicMode(0);
  sendFor(30, seq, ts);
  EXPECT_NEAR(heardHz(0), 440, 40);

  // Every block is 10 ms of mono 48 kHz PCM, on a rising time line.
  auto frames = sink->all();
  // The 100 packets sent so far last 2 s, or about 200 blocks; the lower limit leaves room for
  // start-up and scheduling.
  ASSERT_GT(frames.size(), 150u);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i]->size, 960u);
    ASSERT_EQ(frames[i]->sub_type, MEDIA_SUB_TYPE_PCM);
    ASSERT_EQ(frames[i]->sample_rate, 48000);
    ASSERT_EQ(frames[i]->channels, 1);
  }
  MediaQosStat q;
  src->fillQosStat(q);
  EXPECT_TRUE(q.counters.count("neteq_delay_ms"));
  EXPECT_TRUE(q.counters.count("neteq_concealed_permille"));
  EXPECT_LE(q.counters["neteq_delay_ms"], 320);

  // Muted, the filter passes silence of the same length.
  filter->muteAudio(true);
  const size_t before = sink->all().size();
  // 200 ms of packets should bring about 20 more blocks. Just the last one is checked for silence,
  // since blocks already on their way when the mute was set may still carry sound.
  sendFor(10, seq, ts);
  auto after = sink->all();
  ASSERT_GT(after.size(), before + 5);
  const auto& last = after.back();
  ASSERT_EQ(last->size, 960u);
  const auto* d = reinterpret_cast<const int16_t*>(last->data());
  EXPECT_TRUE(std::all_of(d, d + 480, [](int16_t s) { return s == 0; }));

  // A setup while running is refused and leaves the playout running.
  EXPECT_FALSE(src->setup(sourceSetup(server, 40, 300)));
  const size_t running = sink->all().size();
  sendFor(10, seq, ts);
  EXPECT_GT(sink->all().size(), running + 5);
  chain->stop();
  chain->release();
}

}  // namespace
