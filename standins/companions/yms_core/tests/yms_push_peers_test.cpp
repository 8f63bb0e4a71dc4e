// The push elements against a real nginx-rtmp, read back by ffprobe.
#include <gtest/gtest.h>

#include "push_chain.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "ytesting/elementary.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/test_ca.h"

namespace {

using namespace std::chrono_literals;
using namespace pushtest;

// Publishes through a push chain, pulls the same stream back through a second chain while the feed
// still runs, and then reads it with ffprobe. The order matters: the pull and ffprobe need a live
// stream, while the recording is judged only after the chain has stopped.
TEST(PushPeers, PublishesH264AndAacToNginx) {
  StderrLog log;
  ytesting::NginxRtmp nginx;
  nginx.start();
  Events ev;
  PushChain c(ev, pushSetup(nginx.rtmpUrl("s1") + "?token=secret"));
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.chain->start());
  // Pictures of another size and rate, sound of another rate and layout: the sources convert.
  c.feed(320, 240, 30, 44100, 1);
  ASSERT_TRUE(ev.waitFor("started:RtmpMediaSink", 5s));
  EXPECT_EQ(ev.count("started:RtmpMediaSink"), 1);
  // Our own pull of the stream collects the side information.
  struct Pull : IMediaChainObjectCallback {
    void onMediaFrame(IMediaObj*, std::shared_ptr<MediaFrame> f) override {
      if (f && f->media_type == MEDIA_TYPE_VIDEO) ++pictures;
      int32_t id = 0;
      std::string msg;
      // The tests run left to right: the null check guards the dereference, and only data frames
      // reach the parser. Data that does not parse as a message is dropped here.
      if (f && f->media_type == MEDIA_TYPE_DATA && readMediaInfoFrame(*f, &id, &msg)) {
        std::lock_guard<std::mutex> lock(m);
        messages.push_back(msg);
      }
    }
    void onStarted(IMediaObj*) override { started = true; }
    // Guards the message list, which the callback fills while the test body compares it. The two
    // atomics beside it are read without the lock.
    std::mutex m;
    std::vector<std::string> messages;
    std::atomic<bool> started{false};
    std::atomic<int> pictures{0};
  } pull;
  auto pullChain = createMediaChain(&pull);
  auto src = createMediaSrc(kRtmpMediaSrc);
  auto metaSink = createMediaSink(kMetaDataInteractiveSink);
  ASSERT_TRUE(pullChain->addMediaObject(src) && pullChain->addMediaObject(metaSink) &&
              pullChain->connectMediaObject(src, metaSink));
  ASSERT_TRUE(pullChain->setup("{\"RtmpMediaSrc\":{\"url\":\"" + nginx.rtmpUrl("s1") + "\"}}"));
  ASSERT_TRUE(pullChain->start());
  // The server hands a new player pictures from the next key frame on: wait for them.
  for (int i = 0; i < 200 && pull.pictures == 0; ++i) std::this_thread::sleep_for(50ms);
  // The loop above waits up to 200 x 50 ms = 10 s. Stopping here on failure matters, because
  // messages sent before the player receives anything would be missing from the comparison.
  ASSERT_GT(pull.pictures.load(), 0);
  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    // The tail holds zero bytes and start-code-like runs, so its length of 7 is passed explicitly;
    // built from the bare literal, the string would end at the first zero. Each message is 6 + 7 =
    // 13 bytes.
    std::string m = "side-" + std::to_string(i) + std::string("\x00\x00\x01\x00\x00\x00\x01", 7);
    sent.push_back(m);
    c.meta->getMediaInteractive()->inputFrame(makeMediaInfoFrame(0, reinterpret_cast<const uint8_t*>(m.data()), m.size()));
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1000ms);
  {
    std::lock_guard<std::mutex> lock(pull.m);
    EXPECT_EQ(pull.messages, sent) << "each message once, whole and in order";
  }
  pullChain->release();
  std::string probe = ytesting::ffprobe(nginx.rtmpUrl("s1"));
  // The feed was 320x240 with 44100 Hz mono sound, so these values can only appear if size, rate
  // and layout were converted before encoding.
  for (const char* want : {"codec_name=h264", "profile=Constrained Baseline", "width=640", "height=480",
                           "codec_name=aac", "sample_rate=48000", "channels=2"})
    EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
  // One object gathers the figures of three elements, each adding its own entries.
  MediaQosStat stat;
  c.enc->fillQosStat(stat);
  c.sink->fillQosStat(stat);
  c.video->fillQosStat(stat);
  // The feed runs at 30, so a value between 17 and 23 shows that surplus pictures are dropped.
  EXPECT_NEAR(static_cast<double>(stat.get("vcap_fps")), 20.0, 3.0) << "paced to the set rate";
  EXPECT_GT(stat.get("venc_fps"), 10);
  EXPECT_GT(c.sink->queryValue(), 10000);
  EXPECT_GT(ev.encodedVideo.load(), 10) << "encoded pictures also leave through the chain callback";
  EXPECT_GT(ev.encodedAudio.load(), 10);
  c.stopFeed();
  c.chain->stop();
  // Counted after the stop, so that an error raised by the shutdown itself would show too.
  EXPECT_EQ(ev.count("error:RtmpMediaSink:22"), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ytesting::decodeErrors(nginx.recordingOf("s1")), "") << "the recording decodes without a complaint";
}

TEST(PushPeers, StartFailuresOfTheSink) {
  StderrLog log;
  // Nobody listens: both tries fail, then the start failure.
  {
    Events ev;
    PushChain c(ev, pushSetup("rtmp://127.0.0.1:" + std::to_string(ytesting::freeTcpPort()) + "/live/x"));
    ASSERT_TRUE(c.chain->start());
    c.feed(640, 480, 20, 48000, 2);
    EXPECT_TRUE(ev.waitFor("startFailed:RtmpMediaSink:22", 8s));
    EXPECT_EQ(ev.count("started:RtmpMediaSink"), 0);
  }
  // HEVC cannot go into FLV here: refused at start.
  {
    Events ev;
    PushChain c(ev, pushSetup("rtmp://127.0.0.1:1/live/x", ",\"videoIsH265\":true"));
    // The refusal is synchronous: start returns false and the event is already counted, so no wait
    // is needed. Code -1 tells it apart from the 22 of a failed connection.
    EXPECT_FALSE(c.chain->start());
    EXPECT_EQ(ev.count("startFailed:RtmpMediaSink:-1"), 1);
  }
}

// RTMPS publishes check the server: nginx-rtmp behind two TLS front ends,
// one showing a certificate of the trusted authority for another host (the
// start fails, no publisher reaches the server), one for the address (the
// stream arrives).
TEST(PushPeers, RtmpsChecksTheServerCertificate) {
  StderrLog log;
  ytesting::TempDir dir("push_rtmps");
  ytesting::TestCertificateAuthority ca(dir.path());
  // Issued by the same authority as the good certificate, so the host name is the only thing that
  // can make the check fail.
  const std::string wrongHost = ca.issue("other", {"other.example"});
  ytesting::NginxRtmp nginx;
  const size_t wrongFront = nginx.addTlsFrontEnd(wrongHost, dir.file("other-key.pem"));
  const size_t rightFront = nginx.addTlsFrontEnd(ca.serverCertPath(), ca.serverKeyPath());
  nginx.start();
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "ca_file", ca.caCertPath()));
  {
    Events ev;
    PushChain c(ev, pushSetup(nginx.rtmpsUrl("wrong", "live", wrongFront)));
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.chain->start());
    c.feed(640, 480, 20, 48000, 2);
    EXPECT_TRUE(ev.waitFor("startFailed:RtmpMediaSink:22", 10s));
    EXPECT_EQ(ev.count("started:RtmpMediaSink"), 0);
    EXPECT_FALSE(nginx.waitForPublisher("wrong", 200ms));
    c.stopFeed();
    c.chain->stop();
  }
  {
    Events ev;
    PushChain c(ev, pushSetup(nginx.rtmpsUrl("right", "live", rightFront)));
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.chain->start());
    c.feed(640, 480, 20, 48000, 2);
    ASSERT_TRUE(ev.waitFor("started:RtmpMediaSink", 8s)) << nginx.process().describe();
    EXPECT_TRUE(nginx.waitForPublisher("right", 5s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ev.count("error:RtmpMediaSink:22"), 0);
    // Read back over plain RTMP: TLS is needed only on the publishing leg, and ffprobe needs no
    // certificate.
    const std::string probe = ytesting::ffprobe(nginx.rtmpUrl("right"));
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    c.stopFeed();
    c.chain->stop();
  }
  // The setting belongs to the process and not to a chain; left alone, it would keep pointing into
  // this test's temporary directory.
  YmsCoreSetIniConfig("config", "ca_file", "");
}

}  // namespace
