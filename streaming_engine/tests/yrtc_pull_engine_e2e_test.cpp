// An RTC pull through the engine API: the schedule names the RTC test media
// server as the streaming service's node, ffmpeg sends H.264 and Opus RTP
// into it, and the caller's consumer and the process speaker get pictures
// and sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "engine_pull_e2e.h"
#include "http/yms_http.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms/iyms_engine.h"
#include "yms_engine_impl.h"
#include "yrtc_pull_doubles.h"
#include "yrtc_pull_wire.h"
#include "ytesting/fake_elements.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tone.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

constexpr int kVideoPt = 96, kAudioPt = 97;

// Sound the process speaker played, through a loopback capture: 48 kHz
// frames of it that are not silence.
struct Heard : yms_core::AudioConsumer {
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& f) override {
    const auto* s = reinterpret_cast<const int16_t*>(f->data());
    const size_t channels = static_cast<size_t>(std::max(1, f->channels));
    const size_t samples = f->size / 2 / channels;
    int loud = 0;
    for (size_t i = 0; i < samples; ++i) loud += (s[i * channels] > 300 || s[i * channels] < -300) ? 1 : 0;
    // Scaled to 48 kHz frames whatever the capture rate.
    sound += static_cast<int64_t>(loud) * 48000 / std::max(1, f->sample_rate);
  }
  std::atomic<int64_t> sound{0};
};

class YRtcPullThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    server_.serveStreams(*streaming_);
    const auto offer = server_.offer();
    server_.addSourceMapping(kVideoPt, offer.videoPayloadType, offer.videoSsrc);
    server_.addSourceMapping(kAudioPt, offer.audioPayloadType, offer.audioSsrc);
    pcap_ = dir_.file("server.pcap");
    server_.startCapture(pcap_);
    ASSERT_EQ(initSdk(), 0);
    engine_ = static_cast<YmsEngineImpl*>(createYmsEngine(&events_));
    IYmsEngineConfig cfg = e2etest::engineConfig(dir_.path(), service_.baseUrl());
    engine_->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events_.waitFor("success", 5s));
    schedule("{}");
  }
  // The schedule reply naming the server as the node, with `commonInfo`.
  void schedule(const std::string& commonInfo) {
    const std::string cip = service_.baseUrl().substr(std::string("http://").size());
    streaming_->setScheduleReply("edges", streaming_->rtcScheduleReply("yrtc", rtcInfoKey(),
                                                                       "[{\"cip\":\"" + cip + "\"}]", false,
                                                                       commonInfo));
  }
  void TearDown() override {
    if (stream_) release();
    video_.stop();
    audio_.stop();
    call_.stop();
    destroyYmsEngine(engine_);
    EXPECT_EQ(releaseSdk(), 0);
    service_.stop();  // before the routes' owner goes
    streaming_.reset();
  }

  void pull() {
    yrtctest::startRtpSenders(video_, audio_, server_.sourcePort(), kVideoPt, kAudioPt);
    PlayStreamOptions o;
    o.protocol = "rtc";
    stream_ = engine_->pullStream("live1", o);
    ASSERT_NE(stream_, nullptr);
    stream_->addVideoConsumer(&pictures_);
    stream_->start();
  }
  void release() {
    stream_->removeVideoConsumer(&pictures_);
    std::promise<int> released;
    engine_->releasePullStream(stream_, [&](int code) { released.set_value(code); });
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    stream_ = nullptr;
    sctest::flushWorkThread();
  }
  // Counters of the pictures shown since `from`: each one ahead of the last.
  void expectCountersAdvance(size_t from) {
    auto frames = pictures_.frames();
    ASSERT_GT(frames.size(), from + 1);
    int last = yrtctest::pictureCounter(*frames[from]);
    for (size_t i = from + 1; i < frames.size(); ++i) {
      const int now = yrtctest::pictureCounter(*frames[i]);
      const int step = ytesting::frameCounterStep(last, now);
      EXPECT_TRUE(step >= 1 && step < 40) << "picture " << i << ": " << last << " then " << now;
      last = now;
    }
  }

  ytesting::TempDir dir_{"yrtc-engine-e2e"};
  ytesting::ChildProcess call_;
  ytesting::RtcMediaServer server_;
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ytesting::ChildProcess video_, audio_;
  std::string pcap_;
  EngineEvents events_;
  YmsEngineImpl* engine_ = nullptr;
  IYmsEngineInputStream* stream_ = nullptr;
  ytesting::FakeVideoConsumer pictures_;
};

TEST_F(YRtcPullThroughEngine, PicturesAndSoundAndTheWireAsOffered) {
  Heard heard;
  auto loopback = std::make_unique<SpeakerLoopback>(&heard);
  ASSERT_TRUE(loopback->started());

  pull();
  ASSERT_TRUE(events_.waitFor("connected", 10s)) << ::testing::PrintToString(events_.events());
  ASSERT_TRUE(pictures_.waitFor(5, 8000)) << "no pictures";
  const size_t first = pictures_.count();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pictures_.waitFor(first + 50, 5000)) << pictures_.count() - first;
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 5s);
  expectCountersAdvance(first);
  auto frames = pictures_.frames();
  EXPECT_EQ(frames.back()->width, 640);
  EXPECT_EQ(frames.back()->height, 360);
  EXPECT_TRUE(sctest::waitUntil([&] { return heard.sound.load() >= 4 * 48000; }, 8000))
      << "sound played: " << heard.sound.load() / 48 << " ms";

  // The node was told where we are, and learned the same from our checks.
  ASSERT_FALSE(server_.answers().empty());
  EXPECT_EQ(server_.answeredAddress(), server_.clientAddress());

  release();
  loopback.reset();
  server_.stopCapture();
  yrtctest::expectWireAsOffered(server_, pcap_);
}

TEST_F(YRtcPullThroughEngine, LossIsRepairedAndASilentNodeGivesANewAttempt) {
  ytesting::Impairment loss;
  loss.lossRate = 0.05;
  loss.seed = 7;
  server_.setImpairment(ytesting::RtcMediaServer::kToClient, loss);
  pull();
  ASSERT_TRUE(events_.waitFor("connected", 10s)) << ::testing::PrintToString(events_.events());
  ASSERT_TRUE(pictures_.waitFor(5, 8000)) << "no pictures";
  const size_t first = pictures_.count();
  EXPECT_TRUE(pictures_.waitFor(first + 20, 3000)) << "pictures keep coming: " << pictures_.count() - first;
  expectCountersAdvance(first);
  EXPECT_FALSE(server_.nackedSequenceNumbers().empty());

  // The node falls silent: consent lapses, the stream reports the loss and
  // starts a new attempt with a new offer, which plays once the node answers.
  const size_t offers = service_.requestCount("/signaling/pull");
  ytesting::RtcMediaServer::IceScript silent;
  silent.answerRequests = false;
  server_.setIceScript(silent);
  ASSERT_TRUE(events_.waitFor("disconnect", 10s)) << ::testing::PrintToString(events_.events());
  server_.setIceScript(ytesting::RtcMediaServer::IceScript());
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/pull") > offers; }, 8000));
  ASSERT_TRUE(events_.waitFor("connected", 10s, 2)) << ::testing::PrintToString(events_.events());
  const size_t seen = pictures_.count();
  EXPECT_TRUE(pictures_.waitFor(seen + 10, 8000)) << pictures_.count() - seen;

  release();
  server_.stopCapture();
  yrtctest::expectVideoNacks(server_, pcap_);
}

// The tone of each 100 ms of stereo 48 kHz PCM: 440 or 1000 Hz where one
// of them clearly dominates, 0 otherwise.
std::vector<int> tonesPer100Ms(const std::vector<int16_t>& left) {
  std::vector<int> tones;
  for (size_t at = 0; at + 4800 <= left.size(); at += 4800) {
    const double low = ytesting::tonePower(&left[at], 4800, 440), high = ytesting::tonePower(&left[at], 4800, 1000);
    tones.push_back(low > 20 * high ? 440 : high > 20 * low ? 1000 : 0);
  }
  return tones;
}

// The schedule reply asks for NetEQ: the engine pulls with the jitter buffer,
// and what the synthetic speaker played (its WAV) is the stream tone without
// gaps despite loss and jitter, then the call tone after setStreamMode(1) and
// the stream tone again after setStreamMode(0).
// Run in a process of its own (see the test list): the sound's timing is
// checked to 10 ms.
using YRtcNetEqThroughEngine = YRtcPullThroughEngine;

TEST_F(YRtcNetEqThroughEngine, PullPlaysWithoutGapsAndSwitchesToTheCallAudio) {
  constexpr int kCallPt = 98;
  auto offer = server_.offer();
  offer.audioCallSsrc = 11112;
  server_.setOffer(offer);
  server_.addSourceMapping(kCallPt, offer.audioPayloadType, offer.audioCallSsrc);
  ytesting::Impairment impair;
  impair.lossRate = 0.05;
  impair.delayMs = 40;
  impair.jitterMs = 40;
  impair.seed = 11;
  server_.setImpairment(ytesting::RtcMediaServer::kToClient, impair);
  schedule("{\"netEQ\":true}");
  call_.start("ffmpeg", {"-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i",
                         "sine=frequency=1000:sample_rate=48000", "-ac", "1", "-c:a", "libopus", "-b:a", "48k", "-f", "rtp", "-payload_type",
                         std::to_string(kCallPt), "-ssrc", "4662",
                         "rtp://127.0.0.1:" + std::to_string(server_.sourcePort())});
  const std::string wav = dir_.file("speaker.wav");
  ASSERT_TRUE(getYaloAudioDevice()->setPlayoutWavFile(wav.c_str()));
  Heard heard;  // the source manager up, as in the client: the speaker plays
  auto loopback = std::make_unique<SpeakerLoopback>(&heard);
  ASSERT_TRUE(loopback->started());

  pull();
  ASSERT_TRUE(events_.waitFor("connected", 10s)) << ::testing::PrintToString(events_.events());
  ASSERT_TRUE(pictures_.waitFor(20, 8000)) << "no pictures";
  std::this_thread::sleep_for(3s);
  stream_->setStreamMode(1);
  std::this_thread::sleep_for(2500ms);
  stream_->setStreamMode(0);
  std::this_thread::sleep_for(2500ms);
  getYaloAudioDevice()->setPlayoutWavFile(nullptr);  // before the stream goes: its end is no gap
  release();
  loopback.reset();

  const std::string bytes = ytesting::readFile(wav);
  ASSERT_GT(bytes.size(), 44u + 4u * 48000 * 6) << "speaker played under 6 s";
  std::vector<int16_t> left((bytes.size() - 44) / 4);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 44 + i * 4, 2);

  // Once NetEq has measured the jitter (a second after the first sound), loss
  // and jitter are concealed: no quiet spell goes beyond a 10 ms block (a
  // sample or two of the tone's zero crossing flank one). Every spell found
  // is listed.
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 300) ++first;
  ASSERT_LT(first + 48000, left.size()) << "no sound";
  std::string spells;  // each "<length> ms at <ms after the first sound>"
  size_t run = 0, longest = 0;
  for (size_t i = first + 48000; i <= left.size(); ++i) {
    const bool quiet = i < left.size() && std::abs(left[i]) < 300;
    if (!quiet && run > 484) spells += std::to_string(run / 48) + " ms at " + std::to_string((i - run - first) / 48) + " ms; ";
    run = quiet ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 484u) << spells << "of " << (left.size() - first) / 48 << " ms of sound";

  // The tones in the order played, each lasting at least a second (short
  // mixes at the switches left out): stream, call, stream.
  std::vector<int> order;
  int current = 0, length = 0;
  auto tones = tonesPer100Ms(std::vector<int16_t>(left.begin() + static_cast<long>(first), left.end()));
  tones.push_back(0);
  for (int t : tones) {
    if (t == current) {
      ++length;
      continue;
    }
    if (current && length >= 10 && (order.empty() || order.back() != current)) order.push_back(current);
    current = t;
    length = 1;
  }
  EXPECT_EQ(order, (std::vector<int>{440, 1000, 440})) << ::testing::PrintToString(tones);
}

}  // namespace
}  // namespace yms
