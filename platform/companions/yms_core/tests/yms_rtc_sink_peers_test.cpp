// The RTC send sink behind the core's camera source and x264 encoder, through
// the RTC test media server in the node's role, read back by ffmpeg from the
// server's RTP tap: an independent depacketizer and decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "push_chain.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;
using namespace std::chrono_literals;

namespace {

// Starts, failures and the sink's key-frame requests, handed to the encoder
// as the push stream does.
struct SinkEvents : IMediaChainObjectCallback {
  // Any object in the chain may report a start, but only the sink's own start lets the test begin
  // feeding pictures. The flag is set under the mutex, so a wait that begins later still sees it.
  void onStarted(IMediaObj* o) override {
    if (o->className() != kYRtcMediaSink) return;
    std::lock_guard<std::mutex> l(m);
    started = true;
    cv.notify_all();
  }
  void onStartFailed(IMediaObj*, int32_t) override { failed = true; }
  void onFilterEvent(IMediaObj*, const std::string& e) override {
    if (e == kYRtcKeyFrameRequestEvent && encoder) encoder->command("", kCommandKeyFrame, "");
  }
  // Set before the chain is set up and started, so a key-frame request raised early already finds
  // the encoder.
  std::shared_ptr<IMediaObj> encoder;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  // Atomic because the callback sets it without taking the mutex, and the test body reads it at
  // the end.
  std::atomic<bool> failed{false};
};

TEST(RtcSinkPeers, CameraPicturesReachFfmpegThroughTheNode) {
  ytesting::TempDir dir("rtc_sink");
  ytesting::RtcMediaServer server;
  // These credentials must match localUfrag and localPwd in the sink settings below.
  server.setClient("LoCl", "LocalIcePassword01234567");
  const uint16_t videoPort = ytesting::freeUdpPort();
  // Payload type 102 has to agree in three places: this route, the SDP that ffmpeg reads, and the
  // sink's videoPt.
  server.addSinkRoute({102, 0, videoPort});
  const std::string sdp = ytesting::RtcMediaServer::writeSdp(
      dir.file("tap.sdp"), {{"video", videoPort, 102, "H264/90000", "packetization-mode=1"}});
  const std::string mkv = dir.file("out.mkv");
  std::string out;
  int rc = -1;
  // ffmpeg runs on its own thread because runFfmpeg blocks until 40 frames are copied or 20
  // seconds pass. At 20 fps, 40 frames are about 2 seconds of video.
  std::thread reader([&] {
    std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
    for (const char* a : {"-map", "0:v", "-c", "copy", "-frames:v", "40"}) args.push_back(a);
    args.push_back(mkv);
    rc = ytesting::runFfmpeg(args, &out, 20s);
  });
  // ffmpeg must own the port before anything is sent, since datagrams to an unbound UDP port are
  // lost.
  ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort}, 10s));

  SinkEvents events;
  auto chain = createMediaChain(&events);
  auto video = createMediaSrc(kWebrtcVideoSrc);
  auto enc = createMediaFilter(kX264EncoderFilter);
  auto sink = createMediaSink(kYRtcMediaSink);
  events.encoder = enc;
  for (auto& o : {sink, enc, video}) ASSERT_TRUE(chain->addMediaObject(o));
  ASSERT_TRUE(chain->connectMediaObject(video, enc));
  ASSERT_TRUE(chain->connectMediaObject(enc, sink));
  YmsJsonObject s;
  s["remoteHost"] = server.host();
  s["remotePort"] = static_cast<int>(server.port());
  s["remoteUfrag"] = server.ufrag();
  s["remotePwd"] = server.pwd();
  s["localUfrag"] = std::string("LoCl");
  s["localPwd"] = std::string("LocalIcePassword01234567");
  s["videoPt"] = 102;
  s["videoRtxPt"] = 103;
  s["videoSsrc"] = 22222;
  s["videoRtxSsrc"] = 33333;
  YmsJsonObject doc;
  doc[kYRtcMediaSink] = s;
  YmsJsonValue setup;
  // A gop of 100 pictures at 20 fps puts regular key frames 5 seconds apart, longer than the
  // reader's 2 seconds of video, so a stream joined late depends on the requested key frame.
  ASSERT_TRUE(setup.fromJson(
      R"({"WebrtcVideoSrc":{"width":640,"height":480,"fps":20},)"
      R"("X264EncoderFilter":{"rateControl":"ABR","preset":"veryfast","tune":"zerolatency","bitrate":600,)"
      R"("width":640,"height":480,"fps":20,"gop":100}})"));
  // The sink's settings are merged in under its class name, beside the two sections parsed from
  // text.
  YmsJsonObject all = setup.toObject();
  all[kYRtcMediaSink] = s;
  ASSERT_TRUE(chain->setup(all.toJson()));
  ASSERT_TRUE(chain->start());
  {
    std::unique_lock<std::mutex> l(events.m);
    ASSERT_TRUE(events.cv.wait_for(l, 5s, [&] { return events.started; }));
  }
  // Pictures in real time until ffmpeg has its frames (the first one sent
  // follows the key frame the connection asked for).
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (feeding) {
      video->getVideoConsumer()->onVideoFrame(pushtest::picture(640, 480, n++));
      // Sleeping until an absolute time keeps encoding delays from adding up: after picture 0, n
      // is 1 and the next is due at t0 + 50 ms.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50) * n);
    }
  });
  // The order matters: ffmpeg finishes while pictures still flow, then the feeder stops, and only
  // then is the chain it feeds released. The join also makes rc and out readable here.
  reader.join();
  feeding = false;
  feeder.join();
  chain->stop();
  chain->release();

  ASSERT_EQ(rc, 0) << out.substr(0, 4000);
  const std::string probed = ytesting::ffprobe(mkv);
  EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
  EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
  EXPECT_NE(probed.find("height=480"), std::string::npos) << probed;
  // Every picture decodes.
  std::string decoded;
  // The first ffmpeg run only copied packets, so this second run is what actually decodes them.
  ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", mkv, "-f", "null", "-"}, &decoded, 20s), 0) << decoded;
  EXPECT_EQ(decoded.find("error"), std::string::npos) << decoded;
  EXPECT_FALSE(events.failed.load());
}

}  // namespace
