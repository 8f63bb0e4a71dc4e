// Publishing the synthetic camera and microphone over RTMP through the engine
// API to a real nginx-rtmp, read back by ffprobe, ffmpeg and our own pull.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "iyms_thread.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_engine_impl.h"
#include "yms_engine_output_stream.h"
#include "yrtc_sdk_impl.h"
#include "http/yms_http.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

// The synthetic camera's picture-number reader.
namespace webrtc {
namespace videocapturemodule {
int64_t ReadSyntheticPictureNumber(const uint8_t* y, int stride_y, int width, int height);
}  // namespace videocapturemodule
}  // namespace webrtc

namespace yms {
namespace {

using namespace std::chrono_literals;

struct Running : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { add("success"); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string& m) override { add("failed:" + m); }
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { add("connected"); }
  void onOutputStreamDisconnect(IYmsEngine*, IYmsEngineOutputStream*) override { add("disconnect"); }
  void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream*, int mode) override {
    add("mode:" + std::to_string(mode));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    list.emplace_back(e, std::chrono::steady_clock::now());
    cv.notify_all();
  }
  // Waits for the n-th event named e (1-based); its time.
  bool waitFor(const std::string& e, int n, std::chrono::milliseconds timeout,
               std::chrono::steady_clock::time_point* at = nullptr) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (auto& x : list)
        if (x.first == e && ++seen == n) {
          if (at) *at = x.second;
          return true;
        }
      return false;
    });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> list;
};

// Our pull of the stream: the side-information messages it finds.
struct SideInfoPull : yms_core::IMediaChainObjectCallback {
  void onMediaFrame(yms_core::IMediaObj* o, std::shared_ptr<yms_core::MediaFrame> f) override {
    if (f && f->media_type == yms_core::MEDIA_TYPE_VIDEO && o == src.get()) {
      std::lock_guard<std::mutex> lock(m);
      ++pictures;
      cv.notify_all();
    }
    if (!f || f->media_type != yms_core::MEDIA_TYPE_DATA) return;
    int32_t id = 0;
    std::string msg;
    if (!yms_core::readMediaInfoFrame(*f, &id, &msg)) return;
    std::lock_guard<std::mutex> lock(m);
    messages.push_back(msg);
    cv.notify_all();
  }
  void onStarted(yms_core::IMediaObj*) override {
    std::lock_guard<std::mutex> lock(m);
    started = true;
    cv.notify_all();
  }
  // Plays the live stream from the server.
  bool start(const std::string& url) {
    chain = yms_core::createMediaChain(this);
    src = yms_core::createMediaSrc(yms_core::kRtmpMediaSrc);
    sink = yms_core::createMediaSink(yms_core::kMetaDataInteractiveSink);
    if (!chain->addMediaObject(src) || !chain->addMediaObject(sink) || !chain->connectMediaObject(src, sink)) return false;
    return chain->setup("{\"RtmpMediaSrc\":{\"url\":\"" + url + "\",\"timeout_ms\":5000}}") && chain->start();
  }
  bool waitPictures(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] { return pictures >= n; });
  }
  bool waitMessages(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 10s, [&] { return messages.size() >= n; });
  }
  ~SideInfoPull() override {
    if (chain) chain->release();
  }
  std::shared_ptr<yms_core::IMediaChain> chain;
  std::shared_ptr<yms_core::IMediaObj> src, sink;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  int pictures = 0;
  std::vector<std::string> messages;
};

// The camera's picture numbers of the video of |file| (width |width|), in
// the file's order: only the top rows, where the number is drawn, are decoded
// to raw luma.
std::vector<int64_t> pictureNumbers(const std::string& file, int width, const std::string& rawPath) {
  const int rows = 16;
  std::vector<int64_t> numbers;
  std::string out;
  EXPECT_EQ(ytesting::runFfmpeg({"-v", "error", "-y", "-i", file, "-map", "0:v", "-fps_mode", "passthrough", "-vf",
                                 "crop=" + std::to_string(width) + ":" + std::to_string(rows) + ":0:0", "-pix_fmt",
                                 "gray", "-f", "rawvideo", rawPath},
                                &out),
            0)
      << out;
  std::ifstream in(rawPath, std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t picture = size_t(width) * rows;
  for (size_t at = 0; at + picture <= raw.size(); at += picture)
    numbers.push_back(webrtc::videocapturemodule::ReadSyntheticPictureNumber(raw.data() + at, width, width, rows));
  return numbers;
}

std::string value(const std::string& text, const std::string& key) {
  std::smatch mt;
  if (std::regex_search(text, mt, std::regex(key + "=([^\\n]*)"))) return mt[1];
  return std::string();
}

class RtmpPushE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx.start();
    service.start();
    streaming = std::make_unique<ytesting::StreamingServiceDouble>(service);
    streaming->setScheduleReply(
        "origins", R"({"errNo":0,"data":{"schedType":{"schedMode":"rtmp"},"schedInfo":{"rtmpInfo":{"pathInfo":[{"lv":1,)"
                   R"("rtmpUrl":")" + nginx.rtmpUrl("p1") + R"("}]}},"commonInfo":{}}})");
    ASSERT_EQ(initSdk(), 0);
    engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
    IYmsEngineConfig cfg = e2etest::hostConfig(logDir.path(), service.baseUrl());
    engine->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events.waitFor("success", 1, 5s));
    ASSERT_TRUE(e2etest::startSyntheticSources(camera, mic));
  }

  void TearDown() override {
    if (stream) {
      sctest::Waiter released;
      engine->releasePushStream(stream, [&](int) { released.hit(); });
      released.waitFor(1);
    }
    e2etest::stopSyntheticSources(camera, mic);
    if (engine) destroyYmsEngine(engine);
    releaseSdk();
    service.stop();
  }

  IYmsEngineOutputStream* push() {
    PushStreamOptions options;
    options.protocol = "rtmp";
    options.av_source = IYmsEngine::createStreamAVSource(camera, mic);
    stream = engine->pushStream("p1", options);
    stream->start();
    return stream;
  }

  ytesting::NginxRtmp nginx;
  ytesting::ServiceDouble service;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming;
  ytesting::TempDir logDir{"rtmppushe2e"};
  Running events;
  YmsEngineImpl* engine = nullptr;
  std::shared_ptr<IYmsVideoSource> camera;
  std::shared_ptr<IYmsAudioSource> mic;
  IYmsEngineOutputStream* stream = nullptr;
};

TEST_F(RtmpPushE2E, PublishesWhatFfprobeAndOurPullRead) {
  const auto begin = std::chrono::steady_clock::now();
  push();
  std::chrono::steady_clock::time_point connectedAt;
  ASSERT_TRUE(events.waitFor("connected", 1, 5s, &connectedAt)) << "connected within 5 s";
  EXPECT_LT(connectedAt - begin, 5s);

  // Our live pull joins after the first key frame went by: the server gives it
  // sound at once and pictures from the next key frame (the engine's 80
  // pictures later), after the source's probing ended.
  std::this_thread::sleep_for(300ms);
  SideInfoPull pull;
  ASSERT_TRUE(pull.start(nginx.rtmpUrl("p1")));
  ASSERT_TRUE(pull.waitPictures(1, 8s)) << "live pull got no pictures";

  std::vector<std::string> sent;
  for (int i = 0; i < 10; ++i) {
    std::string m = "side-" + std::to_string(i);
    if (i % 3 == 0) m += std::string("\x00\x00\x01\x00\x00\x00\x01", 7) + "tail";
    sent.push_back(m);
    EXPECT_EQ(stream->sendMediaSideInfo(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int32_t>(m.size())), 0);
    std::this_thread::sleep_for(120ms);
  }
  // Our pull reads every message back live, whole and in order.
  const bool allMessages = pull.waitMessages(sent.size());
  pull.chain->release();
  {
    std::lock_guard<std::mutex> lock(pull.m);
    EXPECT_TRUE(allMessages) << pull.messages.size();
    EXPECT_EQ(pull.messages, sent);
  }

  std::string live = ytesting::ffprobe(nginx.rtmpUrl("p1"));
  std::stringstream lines(live);
  EXPECT_NE(live.find("codec_name=h264"), std::string::npos) << live;
  EXPECT_NE(live.find("profile=Constrained Baseline"), std::string::npos) << live;
  EXPECT_NE(live.find("width=640"), std::string::npos);
  EXPECT_NE(live.find("height=480"), std::string::npos);
  EXPECT_NE(live.find("codec_name=aac"), std::string::npos) << live;
  EXPECT_NE(live.find("sample_rate=48000"), std::string::npos);
  EXPECT_NE(live.find("channels=2"), std::string::npos);
  std::string rate = value(live, "avg_frame_rate");
  std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(0ns, 9s - (std::chrono::steady_clock::now() - begin)));

  // Close the recording: the stream ends.
  sctest::Waiter released;
  engine->releasePushStream(stream, [&](int) { released.hit(); });
  released.waitFor(1);
  stream = nullptr;
  const double pushedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::this_thread::sleep_for(500ms);
  const std::string rec = nginx.recordingOf("p1");

  // Key frames every "gop" pictures (the engine's 20 fps give 80), at about 20 fps.
  auto frames = ytesting::runTool("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                              "frame=key_frame,pts_time", "-of", "csv=p=0", rec});
  ASSERT_EQ(frames.status, 0) << frames.output;
  std::vector<int> keys;
  std::vector<double> times;
  std::stringstream fl(frames.output);
  std::string line;
  while (std::getline(fl, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    char* end = nullptr;
    const std::string t = line.substr(comma + 1);
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str()) continue;
    if (line[0] == '1') keys.push_back(static_cast<int>(times.size()));
    times.push_back(v);
  }
  ASSERT_GE(keys.size(), 2u) << frames.output;
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i] - keys[i - 1], 80);
  ASSERT_GT(times.size(), 40u);
  // Paced to 20 fps: never above. The pictures keep their capture times, so
  // the recording spans no longer than the push ran.
  const double span = times.back() - times.front();
  const double fps = (times.size() - 1) / span;
  EXPECT_LE(fps, 21.0) << "live stream said " << rate;
  EXPECT_LE(span, pushedFor);
  // The pictures the camera handed out from the first recorded one to the
  // last are in the recording, in order (a loaded machine's camera hands out
  // fewer pictures and the rate falls with them); only the pacing may drop
  // one that comes too soon after the last when the camera's pictures bunch
  // up (203 of 213 seen on a loaded machine).
  const std::vector<int64_t> numbers = pictureNumbers(rec, 640, logDir.file("top.gray"));
  ASSERT_GT(numbers.size(), 40u);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << "picture " << i;
  const int64_t handedOut = numbers.back() - numbers.front() + 1;
  std::printf("recorded %zu of the %lld pictures handed out, at %.1f fps\n", numbers.size(),
              static_cast<long long>(handedOut), fps);
  EXPECT_GE(double(numbers.size()), 0.9 * double(handedOut));

  // The recording decodes cleanly, and each message sits in an SEI unit of its own.
  // Pictures keep their own capture times (1 ms steps in FLV), two of them
  // 10 ms apart included.
  EXPECT_EQ(ytesting::decodeErrors(rec), "");
  std::string trace;
  ASSERT_EQ(ytesting::runFfmpeg({"-i", rec, "-map", "0:v", "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
                                &trace),
            0);
  size_t ours = 0;
  for (size_t pos = 0; (pos = trace.find("Supplemental Enhancement Information", pos)) != std::string::npos; ++pos) ++ours;
  // x264 adds one SEI of its own (its version) to the first picture.
  EXPECT_EQ(ours, 11u) << trace.substr(0, 4000);
}

TEST_F(RtmpPushE2E, ServerLossIsReportedAndTheStreamComesBack) {
  push();
  ASSERT_TRUE(events.waitFor("connected", 1, 5s));
  ASSERT_TRUE(sctest::waitUntil([&] { return service.requestCount("/mcp/livestart") == 1; }));
  nginx.stop();
  const auto down = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lost;
  ASSERT_TRUE(events.waitFor("disconnect", 1, 8s, &lost));
  EXPECT_GE(lost - down, 1500ms) << "the kind waits 2 s before reporting";
  EXPECT_LE(lost - down, 5000ms);
  nginx.start();
  ASSERT_TRUE(events.waitFor("connected", 2, 12s)) << "connected again once nginx runs";
  stream->stop();
  EXPECT_TRUE(sctest::waitUntil([&] { return service.requestCount("/mcp/livestop") == 1; }))
      << service.requestCount("/mcp/livestop");
  EXPECT_GE(service.requestCount("/mcp/livestart"), 1);
  sctest::Waiter released;
  engine->releasePushStream(stream, [&](int) { released.hit(); });
  released.waitFor(1);
  stream = nullptr;
}

TEST_F(RtmpPushE2E, RealModeBringsUpTheRtcCompanionThroughTheNode) {
  // The companion asks the schedule with protocol "rtc" and is sent to the node.
  ytesting::RtcMediaServer node;
  node.serveStreams(*streaming);
  const std::string cip = service.baseUrl().substr(std::string("http://").size());
  const std::string rtcOrigins =
      streaming->rtcScheduleReply("yrtc", rtcInfoKey(), "[{\"cip\":\"" + cip + "\"}]", false);
  const std::string rtmpOrigins =
      R"({"errNo":0,"data":{"schedType":{"schedMode":"rtmp"},"schedInfo":{"rtmpInfo":{"pathInfo":[{"lv":1,)"
      R"("rtmpUrl":")" + nginx.rtmpUrl("p1") + R"("}]}},"commonInfo":{}}})";
  service.on("/s3/yrtc/v2/origins", [&](const ytesting::RecordedRequest& r) {
    return ytesting::Reply::json(r.queryValue("protocol") == "rtc" ? rtcOrigins : rtmpOrigins);
  });
  push();
  ASSERT_TRUE(events.waitFor("connected", 1, 5s));
  stream->setStreamMode(1);
  // The companion (an engine-internal stream) answers the node's offer,
  // passes its checks and sends media.
  ASSERT_TRUE(sctest::waitUntil([&] { return node.stats().mediaReceived > 0; }, 10000))
      << "the _rtc companion sent nothing to the node";
  EXPECT_EQ(node.answers().size(), 1u);
  EXPECT_GE(node.stats().requestsAnswered, 1);
  stream->setStreamMode(4);
  EXPECT_TRUE(events.waitFor("mode:4", 1, 5s));
  EXPECT_TRUE(sctest::waitUntil([&] { return service.requestCount("/signaling/stoppush") == 1; }))
      << "the companion's push is stopped at the node";
}

}  // namespace
}  // namespace yms
