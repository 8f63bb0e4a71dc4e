// The RTC pull kind on the real streaming-core elements, against the RTC
// test media server in the role of the streaming service's node, with
// ffmpeg sending H.264 and Opus RTP into the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iyms_thread.h"
#include "http/yms_http.h"
#include "live/yrtc_pull_stream.h"
#include "live/yrtc_pull_stream_neteq.h"
#include "yms_engine_input_stream.h"
#include "service_client_support.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_utils.h"
#include "yrtc_pull_doubles.h"
#include "yrtc_pull_wire.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"
#include "ytesting/fake_elements.h"

using namespace yms;
using namespace std::chrono_literals;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

constexpr int kVideoPt = 96, kAudioPt = 97;

class YRtcPullE2eTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    server_.serveStreams(*streaming_);
    const auto offer = server_.offer();
    server_.addSourceMapping(kVideoPt, offer.videoPayloadType, offer.videoSsrc);
    server_.addSourceMapping(kAudioPt, offer.audioPayloadType, offer.audioSsrc);
    pcap_ = dir_.file("server.pcap");
    server_.startCapture(pcap_);
    config_.uid = 7;
    ssp_.protocol = "rtc";
    ssp_.provider = "yrtc";
    RtcHostContext node;
    node.cip = service_.baseUrl().substr(std::string("http://").size());
    node.mode = "m";
    ssp_.yrtc_node_info.push_back(node);
  }
  void TearDown() override {
    stopKind();
    video_.stop();
    audio_.stop();
    call_.stop();
    service_.stop();  // before the routes' owner goes
    streaming_.reset();
  }

  void startSenders(const std::string& x264Params = "repeat-headers=1") {
    yrtctest::startRtpSenders(video_, audio_, server_.sourcePort(), kVideoPt, kAudioPt, x264Params);
  }

  // A third sender: the link-mic call sound, a tone of its own.
  void startCallSender(int payloadType, int hz) {
    const std::string to = "rtp://127.0.0.1:" + std::to_string(server_.sourcePort());
    call_.start("ffmpeg", {"-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000", "-ac", "1", "-c:a",
                           "libopus", "-b:a", "48k", "-f", "rtp", "-payload_type", std::to_string(payloadType),
                           "-ssrc", "4662", to});
  }

  void makeKind(const std::string& tuning = "", bool netEq = false) {
    auto host = std::make_unique<yrtctest::Host>();
    host_ = host.get();
    host_->onFrame = [this](const std::shared_ptr<yms_core::MediaFrame>& f) {
      const int counter = yrtctest::pictureCounter(*f);
      std::lock_guard<std::mutex> lock(framesMu_);
      frames_.push_back({f->timestamp, f->width, f->height, counter, std::chrono::steady_clock::now()});
    };
    if (netEq)
      kind_ = std::make_unique<YRtcPullStreamNetEQ>(&events_, std::move(host), 0, speaker_.access());
    else
      kind_ = std::make_unique<YRtcPullStream>(&events_, std::move(host), 0, speaker_.access());
    kind_->SignalStartFailed.connect(&failed_, &Failed::on);
    (void)tuning;
    kind_->build("live1", "live1", PlayStreamBuildOptions(PlayStreamOptions()), config_, ssp_);
    bool started = false;
    yms_core::WorkThreadInvoke([&] { started = kind_->start(); });
    ASSERT_TRUE(started);
    // The synthetic speaker pulls 10 ms blocks and counts what is not silence.
    speakerRun_ = true;
    speakerThread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (speakerRun_) {
        for (auto& block : speaker_.sink->pull(480, 2, 48000)) {
          bool sound = false;
          for (int16_t v : block) sound = sound || v > 300 || v < -300;
          if (sound) soundFrames_ += static_cast<int>(block.size() / 2);
          std::lock_guard<std::mutex> lock(playedMu_);
          for (size_t i = 0; i < block.size(); i += 2) played_.push_back(block[i]);
          if (block.size() < 960) played_.insert(played_.end(), 480 - block.size() / 2, 0);  // an underrun is silence
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stopKind() {
    speakerRun_ = false;
    if (speakerThread_.joinable()) speakerThread_.join();
    if (kind_) yms_core::WorkThreadInvoke([&] { kind_->stop(); });
    kind_.reset();
    sctest::flushWorkThread();
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> lock(framesMu_);
    return frames_.size();
  }

  struct Failed : StartFailedReceiver {
    void on(IMediaStream*) { ++count; }
    std::atomic<int> count{0};
  };
  struct Frame {
    int64_t ts;
    int w, h;
    int counter;  // the number burnt into the picture
    std::chrono::steady_clock::time_point at;
  };

  ytesting::TempDir dir_{"yrtc-e2e"};
  ytesting::RtcMediaServer server_;
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ytesting::ChildProcess video_, audio_, call_;
  std::string pcap_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  yrtctest::Events events_;
  yrtctest::Host* host_ = nullptr;
  yrtctest::Speaker speaker_;
  Failed failed_;
  std::unique_ptr<YRtcPullStream> kind_;
  std::mutex framesMu_;
  std::vector<Frame> frames_;
  std::atomic<bool> speakerRun_{false};
  std::atomic<int> soundFrames_{0};  // 48 kHz frames of sound the speaker played
  std::mutex playedMu_;
  std::vector<int16_t> played_;  // what the speaker played (left channel), 10 ms at a time
  std::thread speakerThread_;
};

TEST_F(YRtcPullE2eTest, PicturesAndSoundFromTheNode) {
  startSenders();
  makeKind();
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 1; }, 8000));
  ASSERT_TRUE(sctest::waitUntil([&] { return frameCount() >= 5; }, 8000)) << "no pictures";
  const size_t before = frameCount();
  std::this_thread::sleep_for(5s);
  EXPECT_GE(frameCount() - before, 50u);
  // At least 4 s of sound reach the speaker (a loaded machine may take a little longer).
  EXPECT_TRUE(sctest::waitUntil([&] { return soundFrames_.load() >= 4 * 48000; }, 8000))
      << "sound played: " << soundFrames_.load() / 48 << " ms";
  {
    std::lock_guard<std::mutex> lock(framesMu_);
    for (size_t i = 1; i < frames_.size(); ++i) EXPECT_GT(frames_[i].ts, frames_[i - 1].ts) << i;
    EXPECT_EQ(frames_.back().w, 640);
    EXPECT_EQ(frames_.back().h, 360);
  }
  EXPECT_EQ(failed_.count.load(), 0);
  InputStreamQosStat q;
  yms_core::WorkThreadInvoke([&] { kind_->onNeedInputStreamQosData(q); });
  EXPECT_GE(q.vrec_fps, 10);
  EXPECT_GT(q.media_recv, 0);
  stopKind();
  server_.stopCapture();

  yrtctest::expectWireAsOffered(server_, pcap_);
}

struct DelimitedCase {
  const char* name;
  double lossRate;
  int minDrawnPercent;
  bool gstreamer;  // GStreamer's payloader in zero-latency aggregation, not ffmpeg's
};

class YRtcPullDelimited : public YRtcPullE2eTest, public ::testing::WithParamInterface<DelimitedCase> {};

INSTANTIATE_TEST_SUITE_P(Loss, YRtcPullDelimited,
                         ::testing::Values(DelimitedCase{"clean", 0, 99, false}, DelimitedCase{"loss5", 0.05, 95, false},
                                           DelimitedCase{"gst_clean", 0, 99, true},
                                           DelimitedCase{"gst_loss5", 0.05, 95, true}),
                         [](const ::testing::TestParamInfo<DelimitedCase>& i) { return std::string(i.param.name); });

// x264 with access unit delimiters: a key picture comes as STAP-A[AUD, SPS,
// PPS] with the IDR slice in FU-A fragments, from ffmpeg's RTP muxer or from
// GStreamer's payloader aggregating until the first slice (an ffmpeg clip
// sent in real time). Nearly every picture is drawn,
// and the quality sample of each second reports the pictures drawn and the
// bytes received in it (against what the host saw and what left the node).
TEST_P(YRtcPullDelimited, PicturesDrawnAndCountedInTheQualitySample) {
  const DelimitedCase& c = GetParam();
  if (c.lossRate > 0) {
    ytesting::Impairment loss;
    loss.lossRate = c.lossRate;
    loss.seed = 7;
    server_.setImpairment(ytesting::RtcMediaServer::kToClient, loss);
  }
  if (c.gstreamer) {
    const std::string clip = dir_.file("aud.mkv");
    std::string out;
    ASSERT_EQ(0, ytesting::runFfmpeg({"-v", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=640x360:rate=20," + ytesting::frameCounterFilter(), "-t", "12",
                                      "-c:v", "libx264", "-profile:v", "baseline", "-preset", "ultrafast", "-tune",
                                      "zerolatency", "-g", "40", "-x264-params", "repeat-headers=1:aud=1", clip},
                                     &out))
        << out;
    video_.start("gst-launch-1.0", {"-q", "filesrc", "location=" + clip, "!", "matroskademux", "!", "h264parse", "!",
                                    "rtph264pay", "aggregate-mode=zero-latency", "config-interval=-1", "mtu=1200",
                                    "pt=" + std::to_string(kVideoPt), "!", "udpsink", "host=127.0.0.1",
                                    "port=" + std::to_string(server_.sourcePort()), "sync=true"});
    const std::string to = "rtp://127.0.0.1:" + std::to_string(server_.sourcePort());
    audio_.start("ffmpeg", {"-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000", "-ac", "1", "-c:a", "libopus", "-b:a", "48k", "-f",
                            "rtp", "-payload_type", std::to_string(kAudioPt), "-ssrc", "4661", to});
  } else {
    startSenders("repeat-headers=1:aud=1");
  }
  makeKind();
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 1; }, 8000));
  ASSERT_TRUE(sctest::waitUntil([&] { return frameCount() >= 5; }, 8000)) << "no pictures";

  // Five samples a second apart: each covers the second before it.
  struct Sample {
    InputStreamQosStat q;
    std::chrono::steady_clock::time_point at;
    double epoch;
  };
  std::vector<Sample> samples;
  auto next = std::chrono::steady_clock::now() + 1s;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_until(next);
    next += 1s;
    Sample s;
    yms_core::WorkThreadInvoke([&] { kind_->onNeedInputStreamQosData(s.q); });
    s.at = std::chrono::steady_clock::now();
    s.epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    samples.push_back(s);
  }
  stopKind();
  video_.stop();
  audio_.stop();
  server_.stopCapture();

  std::lock_guard<std::mutex> lock(framesMu_);
  // Drawn pictures: every number from the first drawn to the last.
  std::set<int> drawn;
  int first = -1, last = -1;
  for (const Frame& f : frames_) {
    if (f.counter < 0) continue;
    drawn.insert(f.counter);
    if (first < 0) first = f.counter;
    last = f.counter;
  }
  ASSERT_GT(last, first + 50);
  const int onWire = last - first + 1;
  std::printf("%s: drawn %zu of %d pictures, rtx %d\n", c.name, drawn.size(), onWire, server_.stats().rtxSent);
  EXPECT_GE(static_cast<int>(drawn.size()) * 100, onWire * c.minDrawnPercent);

  // The samples' rendered rates against the pictures the host got in the
  // same seconds, and their bitrates against the RTP the node sent then.
  int reportedPictures = 0, hostPictures = 0;
  int64_t reportedKbit = 0;
  for (const Sample& s : samples) {
    reportedPictures += s.q.vren_fps;
    reportedKbit += s.q.video_bitrate + s.q.audio_bitrate;
    for (const Frame& f : frames_) hostPictures += f.at <= s.at && f.at > s.at - 1s;
    std::printf("sample vren_fps %d, vrec_fps %d, video %d + audio %d kbit/s\n", s.q.vren_fps, s.q.vrec_fps,
                s.q.video_bitrate, s.q.audio_bitrate);
  }
  EXPECT_NEAR(reportedPictures, hostPictures, hostPictures * 0.1);
  const std::string decode = "udp.port==" + std::to_string(server_.port()) + ",rtp";
  const auto rtp = ytesting::tsharkFields(
      pcap_, "rtp.version == 2 && !(rtp.p_type >= 72 && rtp.p_type <= 79) && udp.srcport==" + std::to_string(server_.port()),
      {"frame.time_epoch", "udp.length"}, {"-d", decode});
  int64_t sentBytes = 0;
  for (const auto& r : rtp) {
    const double at = std::stod(r[0]);
    if (at > samples.front().epoch - 1 && at <= samples.back().epoch) sentBytes += std::stoll(r[1]) - 8;
  }
  const int64_t sentKbit = sentBytes * 8 / 1000;
  std::printf("reported %lld kbit, sent %lld kbit in the sampled seconds\n", static_cast<long long>(reportedKbit),
              static_cast<long long>(sentKbit));
  EXPECT_NEAR(static_cast<double>(reportedKbit), static_cast<double>(sentKbit), sentKbit * 0.1);
}

// The tone's frequency from its zero crossings.
double toneHz(const std::vector<int16_t>& pcm) {
  int crossings = 0;
  for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  return pcm.size() < 2 ? 0 : crossings / 2.0 * 48000.0 / static_cast<double>(pcm.size());
}

TEST_F(YRtcPullE2eTest, NetEqKindConcealsLossAndSwitchesToTheCallAudio) {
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
  startSenders();
  startCallSender(kCallPt, 1000);
  makeKind("", true);
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 1; }, 8000));
  ASSERT_TRUE(sctest::waitUntil([&] { return frameCount() >= 5; }, 8000)) << "no pictures";
  ASSERT_TRUE(sctest::waitUntil([&] { return soundFrames_.load() >= 48000; }, 8000)) << "no sound";
  auto heard = [&](std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
    std::lock_guard<std::mutex> lock(playedMu_);
    const size_t n = std::min<size_t>(played_.size(), 48 * 1000);
    return std::vector<int16_t>(played_.end() - static_cast<long>(n), played_.end());
  };
  auto stream = heard(3s);
  EXPECT_NEAR(toneHz(stream), 440, 40);
  yms_core::WorkThreadInvoke([&] { kind_->setStreamMode(1); });
  auto call = heard(2500ms);
  EXPECT_NEAR(toneHz(call), 1000, 60);
  yms_core::WorkThreadInvoke([&] { kind_->setStreamMode(0); });
  auto back = heard(2500ms);
  EXPECT_NEAR(toneHz(back), 440, 40);
  EXPECT_EQ(host_->modeList(), (std::vector<std::string>{"ok:1", "ok:0"}));

  // The pictures still come, ten or more a second. Over this link a picture
  // lost for good leaves the next ones waiting for a key frame (two seconds
  // apart): the rate is read until it is there, not at one instant.
  InputStreamQosStat q;
  EXPECT_TRUE(sctest::waitUntil(
      [&] {
        yms_core::WorkThreadInvoke([&] { kind_->onNeedInputStreamQosData(q); });
        return q.vrec_fps >= 10;
      },
      5000))
      << q.vrec_fps << " pictures a second";
  EXPECT_TRUE(q.neteq);
  stopKind();
  EXPECT_EQ(failed_.count.load(), 0);

  // Once NetEq has measured the jitter (a second after the first sound), no
  // silence longer than 10 ms: loss and jitter are concealed.
  std::lock_guard<std::mutex> lock(playedMu_);
  size_t first = 0;
  while (first < played_.size() && std::abs(played_[first]) < 300) ++first;
  first += 48000;
  size_t run = 0, longest = 0, at = 0;
  for (size_t i = first; i < played_.size(); ++i) {
    run = std::abs(played_[i]) < 300 ? run + 1 : 0;
    if (run > longest) at = i;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 480u) << "longest silence " << longest / 48 << " ms, ending "
                           << (played_.size() - at) / 48 << " ms before the end of " << played_.size() / 48 << " ms";
  EXPECT_GT(played_.size(), first + 7u * 48000);
}

TEST_F(YRtcPullE2eTest, LossIsRepairedAndSilenceEndsTheSession) {
  ytesting::Impairment loss;
  loss.lossRate = 0.05;
  loss.seed = 7;
  server_.setImpairment(ytesting::RtcMediaServer::kToClient, loss);
  startSenders();
  makeKind();
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 1; }, 8000));
  ASSERT_TRUE(sctest::waitUntil([&] { return frameCount() >= 5; }, 8000));
  const size_t before = frameCount();
  std::this_thread::sleep_for(3s);
  EXPECT_GE(frameCount() - before, 20u) << "pictures keep coming";
  EXPECT_FALSE(server_.nackedSequenceNumbers().empty());

  // The node falls silent: consent lapses and the source reports it.
  ytesting::RtcMediaServer::IceScript silent;
  silent.answerRequests = false;
  server_.setIceScript(silent);
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("ConnFailed:4") == 1; }, 10000));
  stopKind();
  server_.stopCapture();
  yrtctest::expectVideoNacks(server_, pcap_);
}

// The input stream's "rtc" + "yrtc" choice makes the real kind: the schedule
// names the node, pictures reach the stream's consumers, and a node that
// falls silent ends the attempt and the input stream starts a new one.
TEST_F(YRtcPullE2eTest, InputStreamRetriesWhenTheNodeFallsSilent) {
  struct NoReports : ActionReportBase {
    bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    void addItem(std::shared_ptr<IActionItem>) override {}
  };
  config_.api_server = service_.baseUrl();
  config_.mcp_server = service_.baseUrl();
  SspContext ssp;
  ssp.app_id = "app";
  ssp.token = "tok";
  const std::string cip = service_.baseUrl().substr(std::string("http://").size());
  streaming_->setScheduleReply("edges", streaming_->rtcScheduleReply("yrtc", rtcInfoKey(),
                                                                     "[{\"cip\":\"" + cip + "\"}]", false));
  startSenders();
  PlayStreamOptions o;
  o.protocol = "rtc";
  ytesting::FakeVideoConsumer pictures;
  auto stream = std::make_unique<YmsEngineInputStream>("live1", "live1", o, config_, ssp, &events_, nullptr,
                                                       std::make_shared<NoReports>(), nullptr);
  stream->addVideoConsumer(&pictures);
  stream->start();
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 1; }, 10000));
  ASSERT_TRUE(pictures.waitFor(20, 8000));
  const size_t offersBefore = service_.requestCount("/signaling/pull");

  ytesting::RtcMediaServer::IceScript silent;
  silent.answerRequests = false;
  server_.setIceScript(silent);
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Disconnect:4") == 1; }, 10000));
  // The node answers again: a new attempt asks for a new offer and plays.
  server_.setIceScript(ytesting::RtcMediaServer::IceScript());
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/pull") > offersBefore; }, 8000));
  ASSERT_TRUE(sctest::waitUntil([&] { return events_.count("Connected:4") == 2; }, 10000));
  const size_t seen = pictures.count();
  EXPECT_TRUE(pictures.waitFor(seen + 10, 8000));
  stream->stop();
  sctest::flushWorkThread();
  stream.reset();
  sctest::flushWorkThread();
}

}  // namespace
