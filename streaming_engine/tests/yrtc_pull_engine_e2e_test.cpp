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
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_pull_e2e.h"
#include "http/yms_http.h"
#include "service_client_support.h"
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
    IYmsEngineConfig cfg;
    cfg.log_path = dir_.path();
    cfg.uid = 9;
    cfg.api_server = service_.baseUrl();
    cfg.mcp_server = service_.baseUrl();
    engine_->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events_.waitFor("success", 5s));
    const std::string cip = service_.baseUrl().substr(std::string("http://").size());
    streaming_->setScheduleReply("edges", streaming_->rtcScheduleReply("yrtc", rtcInfoKey(),
                                                                       "[{\"cip\":\"" + cip + "\"}]", false));
  }
  void TearDown() override {
    if (stream_) release();
    video_.stop();
    audio_.stop();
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

}  // namespace
}  // namespace yms
