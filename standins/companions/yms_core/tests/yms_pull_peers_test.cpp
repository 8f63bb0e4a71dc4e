// Pull sources against real peers: nginx-rtmp with an ffmpeg publisher, and
// ffmpeg serving HTTP-FLV itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"

using namespace yms_core;
using namespace std::chrono_literals;

namespace {

class Events : public IMediaChainObjectCallback {
 public:
  void onStarted(IMediaObj*) override { note("started"); }
  void onStartFailed(IMediaObj*, int32_t) override { note("startFailed"); }
  void onRunningError(IMediaObj*, int32_t) override { note("error"); }
  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    if (o->className() != kVideoRenderSink) return;
    std::lock_guard<std::mutex> l(mu);
    ++pictures;
    width = f->width;
    height = f->height;
    cv.notify_all();
  }
  bool waitFor(const std::string& e, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return std::count(events.begin(), events.end(), e) > 0; });
  }
  bool waitPictures(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return pictures >= n; });
  }
  int count(const std::string& e) {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  // What the render sink's thread wrote last (read under its lock).
  int pictureCount() {
    std::lock_guard<std::mutex> l(mu);
    return pictures;
  }
  int lastWidth() {
    std::lock_guard<std::mutex> l(mu);
    return width;
  }
  int lastHeight() {
    std::lock_guard<std::mutex> l(mu);
    return height;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  int pictures = 0, width = 0, height = 0;

 private:
  void note(const std::string& e) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back(e);
    cv.notify_all();
  }
};

struct PullChain {
  std::shared_ptr<IMediaChain> chain;
  std::shared_ptr<IMediaObj> src;
  PullChain(Events& ev, const char* srcName, const std::string& url) {
    chain = createMediaChain(&ev);
    src = createMediaSrc(srcName);
    auto dec = createMediaFilter(kFFH264DecoderFilter);
    auto render = createMediaSink(kVideoRenderSink);
    for (auto& o : {src, dec, render}) EXPECT_TRUE(chain->addMediaObject(o));
    EXPECT_TRUE(chain->connectMediaObject(src, dec));
    EXPECT_TRUE(chain->connectMediaObject(dec, render));
    EXPECT_TRUE(chain->setup("{\"" + std::string(srcName) + "\":{\"url\":\"" + url + "\",\"timeout_ms\":3000}}"));
  }
  ~PullChain() { chain->release(); }
};

// keyInterval: pictures between key frames (no extra ones at scene cuts).
std::vector<std::string> publisherArgs(const std::vector<std::string>& output, int keyInterval = 40) {
  std::vector<std::string> a = ytesting::testStreamLiveArgs(keyInterval);
  a.insert(a.end(), output.begin(), output.end());
  return a;
}

TEST(PullPeers, RtmpFromNginxPlaysAndReportsALostPublisher) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs({"-f", "flv", nginx.rtmpUrl("s1")}));
  ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();

  Events ev;
  PullChain c(ev, kRtmpMediaSrc, nginx.rtmpUrl("s1") + "?token=secret");
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("started", 5s));
  ASSERT_TRUE(ev.waitPictures(30, 5s)) << ev.pictureCount();
  EXPECT_EQ(ev.lastWidth(), 640);
  EXPECT_EQ(ev.lastHeight(), 360);
  MediaQosStat stat;
  c.src->fillQosStat(stat);
  EXPECT_GT(stat.get("recv_fps"), 10);
  EXPECT_GT(stat.get("media_recv"), 1000);

  publisher.stop();  // the publisher goes away: the stream is lost
  EXPECT_TRUE(ev.waitFor("error", 8s));
  EXPECT_EQ(ev.count("started"), 1);
  EXPECT_EQ(ev.count("startFailed"), 0);
}

// nginx hands a player that joins between key frames sound at once but
// pictures only from the next key frame, seconds after the source's probing
// ended: the video arriving then must still be played.
TEST(PullPeers, RtmpJoinedBetweenKeyFramesGetsItsVideoWhenItStarts) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs({"-f", "flv", nginx.rtmpUrl("s1")}, 160));
  ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();
  std::this_thread::sleep_for(500ms);  // past the first key frame

  Events ev;
  PullChain c(ev, kRtmpMediaSrc, nginx.rtmpUrl("s1"));
  ASSERT_TRUE(c.chain->start());
  ASSERT_TRUE(ev.waitFor("started", 5s));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ev.waitPictures(1, 12s)) << publisher.describe();
  // The join really fell between key frames: the pictures came after probing.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(ev.waitPictures(10, 3s)) << ev.pictureCount();
  EXPECT_EQ(ev.lastWidth(), 640);
  EXPECT_EQ(ev.lastHeight(), 360);
  EXPECT_EQ(ev.count("error"), 0);
}

// Pictures and sound through the sync filter as a pull plays them: what the
// source's analysis read reaches the filter in one burst, and the filter
// plays it as the pull's delay, a decoded picture held for each frame of it.
// A live stream's analysis stays short, so the pictures shown follow the
// newest the server sent by about the filter's minimum buffer (300 ms), not
// its largest (1000 ms).
TEST(PullPeers, RtmpPlaysAboutTheMinimumBufferBehindTheServer) {
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs({"-f", "flv", nginx.rtmpUrl("s1")}));
  ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();

  struct Newest : Events {
    void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
      if (o->className() == kRtmpMediaSrc && f->media_type == MEDIA_TYPE_VIDEO) sent = f->timestamp;
      Events::onMediaFrame(o, f);
    }
    std::atomic<int64_t> sent{0};  // time stamp of the newest compressed picture
  } ev;
  auto chain = createMediaChain(&ev);
  auto src = createMediaSrc(kRtmpMediaSrc);
  auto vdec = createMediaFilter(kFFH264DecoderFilter);
  auto adec = createMediaFilter(kFFAACDecoderFilter);
  auto sync = createMediaFilter(kControlSyncFilter);
  auto render = createMediaSink(kVideoRenderSink);
  auto sound = createMediaSink(kWebrtcAudioSink);
  for (auto& o : {src, vdec, adec, sync, render, sound}) ASSERT_TRUE(chain->addMediaObject(o));
  for (auto& link : {std::make_pair(src, vdec), std::make_pair(src, adec), std::make_pair(vdec, sync),
                     std::make_pair(adec, sync), std::make_pair(sync, render), std::make_pair(sync, sound)})
    ASSERT_TRUE(chain->connectMediaObject(link.first, link.second));
  ASSERT_TRUE(chain->setup("{\"" + std::string(kRtmpMediaSrc) + "\":{\"url\":\"" + nginx.rtmpUrl("s1") +
                           "\"},\"ControlSyncFilter\":{\"audio_min_buffer_ms\":300,\"audio_max_buffer_ms\":1000}}"));
  ASSERT_TRUE(chain->start());
  ASSERT_TRUE(ev.waitPictures(40, 15s)) << ev.pictureCount();
  std::vector<int64_t> behind;
  for (int i = 0; i < 11; ++i) {
    behind.push_back(ev.sent.load() - render->getCurrentTimeStamp());
    std::this_thread::sleep_for(100ms);
  }
  std::sort(behind.begin(), behind.end());
  EXPECT_LT(behind[5], 650) << "ms behind the server";
  EXPECT_GT(behind[5], 150) << "ms behind the server";
  chain->release();
}

TEST(PullPeers, HttpFlvFromAListeningFfmpeg) {
  const uint16_t port = ytesting::freeTcpPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
  ytesting::ChildProcess server;
  server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs({"-f", "flv", "-listen", "1", url}));
  // The server takes one client only, so it is not probed: the pull is
  // tried again (a refused connection fails at once) until it comes up.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Events ev;
    PullChain c(ev, kHttpFlvMediaSrc, url);
    ASSERT_TRUE(c.chain->start());
    ASSERT_TRUE(ev.waitFor("started", 5s) || ev.waitFor("startFailed", 1s)) << server.describe();
    if (ev.count("startFailed") > 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.describe();
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ASSERT_TRUE(ev.waitPictures(30, 5s)) << ev.pictureCount();
    EXPECT_EQ(ev.lastWidth(), 640);
    c.chain->stop();
    break;
  }
  server.stop();
}

// HTTPS pulls check the server: a certificate signed by the trusted
// authority for another host is refused; one for the address plays.
TEST(PullPeers, HttpsFlvChecksTheServerCertificate) {
  ytesting::TempDir dir("pull_tls");
  ytesting::TestCertificateAuthority ca(dir.path());
  const std::string wrongHost = ca.issue("other", {"other.example"});
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "ca_file", ca.caCertPath()));
  struct Case {
    std::string cert, key;
    bool plays;
  } cases[] = {
      {wrongHost, dir.file("other-key.pem"), false},
      {ca.serverCertPath(), ca.serverKeyPath(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plays ? "right host" : "wrong host");
    const uint16_t port = ytesting::freeTcpPort();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/live.flv";
    ytesting::ChildProcess server;
    server.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                 publisherArgs({"-f", "flv", "-listen", "1", "-cert_file", c.cert, "-key_file", c.key, url}));
    ASSERT_TRUE(ytesting::waitForTcpPortBound(port, 10s)) << server.describe();
    Events ev;
    PullChain chain(ev, kHttpFlvMediaSrc, url);
    ASSERT_TRUE(chain.chain->start());
    if (c.plays) {
      ASSERT_TRUE(ev.waitFor("started", 8s)) << server.describe();
      EXPECT_TRUE(ev.waitPictures(10, 5s)) << ev.pictureCount();
    } else {
      EXPECT_TRUE(ev.waitFor("startFailed", 8s)) << server.describe();
      EXPECT_EQ(0, ev.pictureCount());
    }
    chain.chain->stop();
    server.stop();
  }
  YmsCoreSetIniConfig("config", "ca_file", "");
}

// RTMPS pulls check the server the same way: nginx-rtmp behind two TLS front
// ends, one showing a certificate of the trusted authority for another host
// (refused, nothing played), one for the address (plays).
TEST(PullPeers, RtmpsChecksTheServerCertificate) {
  ytesting::TempDir dir("pull_rtmps");
  ytesting::TestCertificateAuthority ca(dir.path());
  const std::string wrongHost = ca.issue("other", {"other.example"});
  ytesting::NginxRtmp nginx;
  const size_t wrongFront = nginx.addTlsFrontEnd(wrongHost, dir.file("other-key.pem"));
  const size_t rightFront = nginx.addTlsFrontEnd(ca.serverCertPath(), ca.serverKeyPath());
  nginx.start();
  ytesting::ChildProcess publisher;
  publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), publisherArgs({"-f", "flv", nginx.rtmpUrl("s1")}));
  ASSERT_TRUE(nginx.waitForPublisher("s1", 10s)) << publisher.describe();
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "ca_file", ca.caCertPath()));
  struct Case {
    size_t frontEnd;
    bool plays;
  } cases[] = {{wrongFront, false}, {rightFront, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plays ? "right host" : "wrong host");
    Events ev;
    PullChain chain(ev, kRtmpMediaSrc, nginx.rtmpsUrl("s1", "live", c.frontEnd));
    ASSERT_TRUE(chain.chain->start());
    if (c.plays) {
      ASSERT_TRUE(ev.waitFor("started", 8s)) << nginx.process().describe();
      EXPECT_TRUE(ev.waitPictures(10, 8s)) << ev.pictureCount();
      EXPECT_EQ(ev.lastWidth(), 640);
    } else {
      EXPECT_TRUE(ev.waitFor("startFailed", 8s)) << nginx.process().describe();
      EXPECT_EQ(0, ev.pictureCount());
      EXPECT_EQ(0, ev.count("started"));
    }
    chain.chain->stop();
  }
  YmsCoreSetIniConfig("config", "ca_file", "");
}

}  // namespace
