// A host publishing the synthetic 1280x720 camera and microphone as three
// simulcast layers through the engine API to the RTC test media server in the
// streaming service's role: the wire as the answer names it (tshark on the
// server's capture), and each layer decoded by ffmpeg at its own size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iyms_thread.h"
#include "live/myrtc_push_stream.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"
#include "yrtc_sdk_impl.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/fake_elements.h"
#include "ytesting/rtp_tap_reader.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

extern "C" {
#include <libavutil/log.h>
}

namespace yms {
namespace {

// Errors the process's FFmpeg decoders report (a picture they could not decode).
std::atomic<int> g_decodeErrors{0};
std::mutex g_decodeErrorMutex;
std::string g_firstDecodeError;
void countDecodeErrors(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line(avcl, level, fmt, args, line, sizeof(line), &prefix);
  std::lock_guard<std::mutex> lock(g_decodeErrorMutex);
  if (g_decodeErrors++ == 0) g_firstDecodeError = line;
}

using namespace std::chrono_literals;

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { ready = true; }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override {}
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { connected = true; }
  std::atomic<bool> ready{false}, connected{false};
};

// The sequence number of an RTP datagram on `ssrc` (false for anything else).
bool rtpOn(const ytesting::Bytes& b, uint32_t ssrc, uint16_t* seq) {
  if (b.size() < 12 || (b[0] >> 6) != 2) return false;
  const int pt = b[1] & 0x7f;
  if (pt >= 64 && pt <= 95) return false;
  const uint32_t s = static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 |
                     static_cast<uint32_t>(b[10]) << 8 | b[11];
  if (s != ssrc) return false;
  *seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
  return true;
}

// The engine, the synthetic 1280x720 camera and microphone, and a host's
// push of {0, 1, 2} to `server_` in the streaming service's role.
class MYRtcPushE2E : public ::testing::Test {
 protected:
  static constexpr uint32_t kBase = 70000;

  void SetUp() override {
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    server_.serveStreams(*streaming_);
    MYRtcPushStream::setSsrcBaseForTest([] { return kBase; });
  }

  void startEngineAndPush() {
    ASSERT_EQ(initSdk(), 0);
    sdkUp_ = true;
    engine_ = static_cast<YmsEngineImpl*>(createYmsEngine(&running_));
    engine_->initEngine("app", "tok", e2etest::hostConfig(logDir_.path(), service_.baseUrl()));
    ASSERT_TRUE(sctest::waitUntil([&] { return running_.ready.load(); }));
    sourcesUp_ = true;
    ASSERT_TRUE(e2etest::startSyntheticSources(camera_, mic_, 1280, 720));

    PushStreamOptions options;
    options.protocol = "rtc";
    options.video_width = 1280;
    options.video_height = 720;
    options.fps = 20;
    options.definition_set = {0, 1, 2};
    options.av_source = IYmsEngine::createStreamAVSource(camera_, mic_);
    stream_ = engine_->pushStream("p1", options);
    ASSERT_TRUE(stream_);
    stream_->start();
    EXPECT_TRUE(sctest::waitUntil([&] { return running_.connected.load(); }, 10000));
  }

  void stopAll() {
    if (engine_) {
      if (stream_) {
        sctest::Waiter released;
        engine_->releasePushStream(stream_, [&](int) { released.hit(); });
        released.waitFor(1);
        stream_ = nullptr;
      }
      if (sourcesUp_) e2etest::stopSyntheticSources(camera_, mic_);
      sourcesUp_ = false;
      destroyYmsEngine(engine_);
      engine_ = nullptr;
    }
    if (sdkUp_) releaseSdk();
    sdkUp_ = false;
  }

  void TearDown() override {
    stopAll();
    server_.stopCapture();
    service_.stop();
    streaming_.reset();
    MYRtcPushStream::setSsrcBaseForTest(nullptr);
  }

  ytesting::TempDir dir_{"myrtc_e2e"};
  ytesting::TempDir logDir_{"myrtc_e2e_log"};
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ytesting::RtcMediaServer server_;
  Running running_;
  bool sdkUp_ = false;
  YmsEngineImpl* engine_ = nullptr;
  bool sourcesUp_ = false;
  std::shared_ptr<IYmsVideoSource> camera_;
  std::shared_ptr<IYmsAudioSource> mic_;
  IYmsEngineOutputStream* stream_ = nullptr;
};

TEST_F(MYRtcPushE2E, ThreeLayersOnTheWireAsAnsweredAndEachDecodes) {
  ytesting::RtcMediaServer& server = server_;
  ytesting::TempDir& dir = dir_;
  const std::string pcap = dir.file("wire.pcap");
  server.startCapture(pcap);
  const auto block = MYRtcPushStream::ssrcBlock(kBase);
  const int sizes[3][2] = {{1280, 720}, {640, 360}, {320, 180}};

  // One ffmpeg reader per layer, fed by SSRC.
  std::vector<std::unique_ptr<ytesting::RtpTapReader>> readers;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    readers.push_back(std::make_unique<ytesting::RtpTapReader>(server, block.video[i], 102, "H264/90000",
                                                               dir.file("layer" + n + ".sdp"),
                                                               dir.file("layer" + n + ".mkv"), 20, 20s));
    ports.push_back(readers.back()->port());
  }
  ASSERT_TRUE(ytesting::waitForUdpPortsBound(ports, 10s));
  startEngineAndPush();

  // A NACK on each layer is repaired on that layer's RTX SSRC.
  for (int i = 0; i < 3; ++i) {
    uint16_t seq = 0;
    auto sent = server.waitDatagram([&](const ytesting::Bytes& b) { return rtpOn(b, block.video[i], &seq); }, 5s);
    ASSERT_FALSE(sent.empty()) << "layer " << i;
    rtpOn(sent, block.video[i], &seq);
    server.sendNack(block.video[i], {seq});
    uint16_t rtxSeq = 0;
    EXPECT_FALSE(
        server.waitDatagram([&](const ytesting::Bytes& b) { return rtpOn(b, block.rtx[i], &rtxSeq); }, 3s).empty())
        << "layer " << i;
  }
  for (auto& r : readers) r->join();
  stopAll();
  server.stopCapture();

  // The answer the server was given names the audio SSRC and the three rids.
  ASSERT_FALSE(server.answers().empty());
  const std::string answer = server.answers().back();
  EXPECT_NE(answer.find("a=ssrc:" + std::to_string(block.audio) + " cname:audio"), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=simulcast:send u%3Bh%3Bs"), std::string::npos) << answer;

  // The wire: one audio SSRC, three video SSRCs each with its rid, three RTX SSRCs with the repaired rid.
  const std::string port = std::to_string(server.port());
  auto rows = ytesting::tsharkFields(pcap, "rtp && udp.dstport == " + port,
                                     {"rtp.ssrc", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.data"},
                                     {"-d", "udp.port==" + port + ",rtp"});
  std::map<uint32_t, std::set<std::string>> extBySsrc;  // "id=data"
  for (const auto& r : rows) {
    if (r.size() < 3 || r[0].empty()) continue;
    const uint32_t ssrc = static_cast<uint32_t>(std::stoul(r[0], nullptr, 0));
    // Several extensions join with ","; pair ids with their data.
    std::vector<std::string> ids, data;
    auto split = [](const std::string& s, std::vector<std::string>* out) {
      size_t from = 0;
      while (from <= s.size()) {
        size_t to = s.find(',', from);
        if (to == std::string::npos) to = s.size();
        out->push_back(s.substr(from, to - from));
        from = to + 1;
      }
    };
    split(r[1], &ids);
    split(r[2], &data);
    for (size_t k = 0; k < ids.size() && k < data.size(); ++k)
      if (ids[k] == "10" || ids[k] == "11") extBySsrc[ssrc].insert(ids[k] + "=" + data[k]);
    extBySsrc[ssrc];
  }
  std::set<uint32_t> seen;
  for (auto& kv : extBySsrc) seen.insert(kv.first);
  EXPECT_EQ(seen, (std::set<uint32_t>{block.audio, block.video[0], block.rtx[0], block.video[1], block.rtx[1],
                                      block.video[2], block.rtx[2]}));
  const char* hex[3] = {"75", "68", "73"};  // "u", "h", "s"
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(extBySsrc[block.video[i]], std::set<std::string>{std::string("10=") + hex[i]}) << i;
    EXPECT_EQ(extBySsrc[block.rtx[i]], std::set<std::string>{std::string("11=") + hex[i]}) << i;
  }
  EXPECT_TRUE(extBySsrc[block.audio].empty());

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(readers[i]->join(), 0) << readers[i]->output().substr(0, 4000);
    const std::string probed = ytesting::ffprobe(readers[i]->file());
    EXPECT_NE(probed.find("width=" + std::to_string(sizes[i][0])), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=" + std::to_string(sizes[i][1])), std::string::npos) << probed;
    std::string decoded;
    ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", readers[i]->file(), "-f", "null", "-"}, &decoded, 20s), 0)
        << decoded;
    EXPECT_EQ(decoded.find("error"), std::string::npos) << decoded;
  }
}

// Our RTC pull of the pushed stream through a second node relaying one
// layer: pictures of "h" first, and of "u" only once the viewer switched.
TEST_F(MYRtcPushE2E, OurPullGetsHighThenUltraAfterTheSwitch) {
  ytesting::RtcMediaServer sub;
  server_.servePushWithPullsFrom(*streaming_, sub);
  startEngineAndPush();
  const auto block = MYRtcPushStream::ssrcBlock(kBase);
  ytesting::RtcMediaServer::RelayOptions relay;
  relay.layers = {{"u", block.video[0], block.rtx[0]}, {"h", block.video[1], block.rtx[1]},
                  {"s", block.video[2], block.rtx[2]}};
  relay.layer = "h";
  server_.relayTo(sub, relay);

  av_log_set_callback(countDecodeErrors);
  ytesting::FakeVideoConsumer pictures;
  PlayStreamOptions play;
  play.protocol = "rtc";
  IYmsEngineInputStream* pull = engine_->pullStream("p1", play);
  ASSERT_NE(pull, nullptr);
  pull->addVideoConsumer(&pictures);
  pull->start();
  ASSERT_TRUE(pictures.waitFor(10, 10000)) << "our pull shows no pictures";
  for (const auto& f : pictures.frames()) {
    EXPECT_EQ(f->width, 640);
    EXPECT_EQ(f->height, 360);
  }

  pull->switchDefinition(2);
  ASSERT_TRUE(sctest::waitUntil([&] { return service_.requestCount("/signaling/switch") == 1; }));
  const auto switched = [&] {
    for (const auto& f : pictures.frames())
      if (f->width == 1280) return true;
    return false;
  };
  ASSERT_TRUE(sctest::waitUntil(switched, 8000)) << "no ultra pictures after the switch";
  EXPECT_EQ(server_.relayedLayer(), "u");
  ASSERT_TRUE(pictures.waitFor(pictures.count() + 10, 5000));
  // One change of size, from "h" to "u", and nothing in between or after.
  const auto frames = pictures.frames();
  size_t changes = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool ultra = frames[i]->width == 1280 && frames[i]->height == 720;
    EXPECT_TRUE(ultra || (frames[i]->width == 640 && frames[i]->height == 360)) << i;
    if (i && frames[i]->width != frames[i - 1]->width) ++changes;
    // The relayed stream's time runs on across the switch.
    if (i) { EXPECT_GT(frames[i]->timestamp, frames[i - 1]->timestamp) << i; }
  }
  EXPECT_EQ(changes, 1u);
  EXPECT_EQ(server_.stats().layerSwitches, 2);
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(g_decodeErrors.load(), 0) << g_firstDecodeError;

  sctest::Waiter pulled;
  engine_->releasePullStream(pull, [&](int) { pulled.hit(); });
  pulled.waitFor(1);
  stopAll();
}

}  // namespace
}  // namespace yms
