// The RTC send sink behind the core's camera source and x264 encoder, through
// the RTC test media server in the node's role, read back by ffmpeg from the
// server's RTP tap: an independent depacketizer and decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "push_chain.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtp_tap_reader.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;
using namespace std::chrono_literals;

namespace {

// Starts, failures and the sink's key-frame requests, handed to the encoder
// as the push streams do (the event text is the command's argument).
struct SinkEvents : IMediaChainObjectCallback {
  explicit SinkEvents(const char* sink) : sinkClass(sink) {}
  void onStarted(IMediaObj* o) override {
    // Every chain object may report a start, but only the sink's counts, so a waiter on started
    // never wakes for the source or the encoder.
    if (o->className() != sinkClass) return;
    std::lock_guard<std::mutex> l(m);
    started = true;
    cv.notify_all();
  }
  void onStartFailed(IMediaObj*, int32_t) override { failed = true; }
  void onFilterEvent(IMediaObj*, const std::string& e) override {
    // The encoder is called before m is taken, so the lock is never held during that call and a
    // callback arriving from inside it could still record its event.
    if (encoder) encoder->command("", kCommandKeyFrame, e);
    std::lock_guard<std::mutex> l(m);
    events.push_back(e);
    cv.notify_all();
  }
  const std::string sinkClass;
  // Read without the lock in onFilterEvent, so it must be set before the chain starts and left
  // alone afterwards.
  std::shared_ptr<IMediaObj> encoder;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  std::vector<std::string> events;
  // Atomic because onStartFailed sets it without taking m; the tests read it once, at their end.
  std::atomic<bool> failed{false};
};

TEST(RtcSinkPeers, CameraPicturesReachFfmpegThroughTheNode) {
  ytesting::TempDir dir("rtc_sink");
  ytesting::RtcMediaServer server;
  // The same ufrag and password go into the sink's localUfrag and localPwd below; the two sides
  // must agree for the connection to come up.
  server.setClient("LoCl", "LocalIcePassword01234567");
  const uint16_t videoPort = ytesting::freeUdpPort();
  server.addSinkRoute({102, 0, videoPort});
  const std::string sdp = ytesting::RtcMediaServer::writeSdp(
      dir.file("tap.sdp"), {{"video", videoPort, 102, "H264/90000", "packetization-mode=1"}});
  const std::string mkv = dir.file("out.mkv");
  std::string out;
  int rc = -1;
  // The reader starts before there is anything to send. It copies the H.264 stream without
  // decoding it and ends after 40 frames or 20 s. It owns rc and out until it is joined.
  std::thread reader([&] {
    std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
    for (const char* a : {"-map", "0:v", "-c", "copy", "-frames:v", "40"}) args.push_back(a);
    args.push_back(mkv);
    rc = ytesting::runFfmpeg(args, &out, 20s);
  });
  // UDP sent to a port nobody has bound is lost, and the opening key frame could be lost with it,
  // so sending waits for ffmpeg to bind.
  ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort}, 10s));

  SinkEvents events(kYRtcMediaSink);
  auto chain = createMediaChain(&events);
  auto video = createMediaSrc(kWebrtcVideoSrc);
  auto enc = createMediaFilter(kX264EncoderFilter);
  auto sink = createMediaSink(kYRtcMediaSink);
  events.encoder = enc;
  // Objects are added from the sink back to the source; the direction of the data comes from the
  // two connect calls, source to encoder to sink.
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
  ASSERT_TRUE(setup.fromJson(
      R"({"WebrtcVideoSrc":{"width":640,"height":480,"fps":20},)"
      R"("X264EncoderFilter":{"rateControl":"ABR","preset":"veryfast","tune":"zerolatency","bitrate":600,)"
      R"("width":640,"height":480,"fps":20,"gop":100}})"));
  // The parsed settings and the sink's block are merged into one object keyed by element name,
  // since setup takes a single JSON text for the whole chain.
  YmsJsonObject all = setup.toObject();
  all[kYRtcMediaSink] = s;
  ASSERT_TRUE(chain->setup(all.toJson()));
  ASSERT_TRUE(chain->start());
  {
    std::unique_lock<std::mutex> l(events.m);
    // The predicate is tested under the lock before any waiting, so a start reported before this
    // point is not missed.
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
      // Deadlines are counted from t0, so the time spent making a picture does not add up: n is
      // already 1 after the first picture, which sets the next for t0 + 50 ms, and the 41st falls
      // at t0 + 2 s. This matches the 20 fps in the settings.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50) * n);
    }
  });
  // The order matters: pictures must flow until the reader has its frames or times out, and the
  // feeder must be finished before the chain it pushes into is stopped and released.
  reader.join();
  feeding = false;
  feeder.join();
  chain->stop();
  chain->release();

  // rc starts at -1, so only a run of ffmpeg that ended well gives 0 here.
  ASSERT_EQ(rc, 0) << out.substr(0, 4000);
  const std::string probed = ytesting::ffprobe(mkv);
  EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
  EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
  EXPECT_NE(probed.find("height=480"), std::string::npos) << probed;
  // Every picture decodes.
  std::string decoded;
  ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", mkv, "-f", "null", "-"}, &decoded, 20s), 0) << decoded;
  // ffmpeg can meet a damaged picture and still exit with 0, so its error output is searched as
  // well as its exit code.
  EXPECT_EQ(decoded.find("error"), std::string::npos) << decoded;
  EXPECT_FALSE(events.failed.load());
}

// Header fields and one-byte extensions of an RTP datagram, read by hand
// (an independent reader of what the sink wrote).
struct RtpView {
  // Stays false unless the whole header was read; the other fields may already be filled when it
  // is false, so callers test ok first.
  bool ok = false;
  uint16_t seq = 0;
  uint32_t ssrc = 0;
  std::map<int, std::string> ext;  // id -> value
  size_t payload = 0;              // offset of the payload
};

// Gives ok = false for datagrams that are too short, are not RTP version 2, are RTCP, or carry a
// cut-off or other kind of extension block. The payload offset is not compared with the datagram's
// size, so callers do that before reading payload bytes.
RtpView readRtp(const ytesting::Bytes& b) {
  RtpView v;
  if (b.size() < 12 || (b[0] >> 6) != 2) return v;
  const int pt = b[1] & 0x7f;
  // RTCP shares the port and its packet types lose their top bit under the mask: 200 becomes 72
  // and 206 becomes 78, both inside this range.
  if (pt >= 64 && pt <= 95) return v;  // RTCP
  v.seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
  // The bytes are widened before the shift because a byte promotes to signed int, and SSRCs such
  // as 0xFFFFFFFE, used below, have the top bit set.
  v.ssrc = static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 | static_cast<uint32_t>(b[10]) << 8 | b[11];
  // Each contributing source adds four bytes to the fixed 12: none gives offset 12, two give 20.
  size_t pos = 12 + 4 * static_cast<size_t>(b[0] & 0x0f);
  if (b[0] & 0x10) {
    if (pos + 4 > b.size()) return v;
    const size_t words = static_cast<size_t>(b[pos + 2] << 8 | b[pos + 3]);
    // The length counts 32-bit words after the four-byte extension header, so one word at pos 12
    // ends the block at 20.
    const size_t end = pos + 4 + 4 * words;
    if (end > b.size() || b[pos] != 0xBE || b[pos + 1] != 0xDE) return v;
    for (size_t i = pos + 4; i < end;) {
      // A zero byte is padding and has no length or value, so it is stepped over alone.
      if (b[i] == 0) {
        ++i;
        continue;
      }
      const int id = b[i] >> 4;
      // The low four bits hold the length minus one: 0xA0 followed by 'u' is id 10 with a one-byte
      // value.
      const size_t len = (b[i] & 0x0f) + 1u;
      if (i + 1 + len > end) return v;
      v.ext[id] = std::string(b.begin() + static_cast<long>(i) + 1, b.begin() + static_cast<long>(i + 1 + len));
      i += 1 + len;
    }
    pos = end;
  }
  v.payload = pos;
  v.ok = true;
  return v;
}

// Three simulcast layers of one 1280x720 camera through the layered source,
// encoder and sink: each layer on its SSRC with its rid decodes in ffmpeg at
// its size; a NACK of one layer is repaired on that layer's RTX SSRC with
// its repaired rid; a loss picture of one layer asks that layer alone.
TEST(RtcSinkPeers, SimulcastLayersReachFfmpegThroughTheNode) {
  ytesting::TempDir dir("rtc_msink");
  ytesting::RtcMediaServer server;
  server.setClient("LoCl", "LocalIcePassword01234567");
  const uint32_t base = 0xFFFFFFFDu;  // the block wraps: audio, u, u-rtx, then h on SSRC 0
  // Unsigned addition wraps, giving audio 0xFFFFFFFD, u 0xFFFFFFFE with RTX 0xFFFFFFFF, h 0 with
  // RTX 1, and s 2 with RTX 3. The arrays here and below share one index: 0 is u, 1 is h, 2 is s.
  const uint32_t audioSsrc = base, ssrcs[3] = {base + 1, base + 3, base + 5}, rtx[3] = {base + 2, base + 4, base + 6};
  const char* rids[3] = {"u", "h", "s"};
  const int sizes[3][2] = {{1280, 720}, {640, 360}, {320, 180}};
  std::vector<std::unique_ptr<ytesting::RtpTapReader>> readers;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // All layers use payload type 102, so each reader is told its layer by SSRC.
    readers.push_back(std::make_unique<ytesting::RtpTapReader>(server, ssrcs[i], 102, "H264/90000",
                                                               dir.file("tap" + n + ".sdp"),
                                                               dir.file("layer" + n + ".mkv"), 30, 20s));
    ports.push_back(readers.back()->port());
  }
  ASSERT_TRUE(ytesting::waitForUdpPortsBound(ports, 10s));

  SinkEvents events(kMYRtcMediaSink);
  auto chain = createMediaChain(&events);
  auto video = createMediaSrc(kWebrtcMVideoSrc);
  auto enc = createMediaFilter(kVideoEncoderFilter);
  auto sink = createMediaSink(kMYRtcMediaSink);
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
  s["audioPt"] = 111;
  s["audio_ssrc"] = audioSsrc;
  const char* keys[3] = {"video_ultra_ssrc", "video_high_ssrc", "video_standard_ssrc"};
  for (int i = 0; i < 3; ++i) {
    s[keys[i]] = ssrcs[i];
    s[std::string(keys[i]) + "_rtx"] = rtx[i];
  }
  YmsJsonValue setup;
  // Only the 1280x720 camera size is given; the 640x360 and 320x180 checked at the end must come
  // from the chain's own layering.
  ASSERT_TRUE(setup.fromJson(
      R"({"WebrtcVideoSrc":{"width":1280,"height":720,"fps":20},)"
      R"("X264EncoderFilter":{"rateControl":"VBR","preset":"ultrafast","tune":"zerolatency","bitrate":1500,)"
      R"("bufferSize":2000,"crf":28,"gop":60,"fps":20,"useBufsize":false,"repeatHeaders":true,)"
      R"("definition_ultra":true,"definition_high":true,"definition_standard":true}})"));
  YmsJsonObject all = setup.toObject();
  all["YRtcMediaSink"] = s;  // the multi-layer sink is set up under the single-layer name
  ASSERT_TRUE(chain->setup(all.toJson()));
  ASSERT_TRUE(chain->start());
  {
    std::unique_lock<std::mutex> l(events.m);
    ASSERT_TRUE(events.cv.wait_for(l, 5s, [&] { return events.started; }));
  }
  std::atomic<bool> feeding{true};
  std::thread feeder;
  // Stops the feeder when a failed ASSERT returns early, since destroying a joinable std::thread
  // ends the process. It is declared after the flag and the thread, so it is destroyed before
  // them; after the normal join below it has nothing left to do.
  struct Joiner {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Joiner() {
      flag = false;
      if (t.joinable()) t.join();
    }
  } joiner{feeding, feeder};
  feeder = std::thread([&] {
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (feeding) {
      video->getVideoConsumer()->onVideoFrame(pushtest::picture(1280, 720, n++));
      // n has already been incremented, so sound follows the second, fourth and later even
      // pictures with timestamps 100, 200 and so on.
      if (n % 2 == 0) {  // an encoded sound frame every 100 ms
        auto a = lendMediaFrame(40);
        a->media_type = MEDIA_TYPE_AUDIO;
        a->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
        a->timestamp = n * 50;
        std::memset(a->data(), 0x5a, 40);
        // The sound is already encoded, so it goes straight into the sink past the video encoder.
        sink->inputFrame(a);
      }
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50) * n);
    }
  });
  // The feeder keeps running after the readers finish, so the NACK and loss-picture checks below
  // work on a live stream.
  for (auto& r : readers) r->join();

  // Every layer's media carries its rid, and nothing else on its SSRC.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rids[i]);
    auto withRid = server.waitDatagram(
        [&](const ytesting::Bytes& b) {
          RtpView v = readRtp(b);
          return v.ok && v.ssrc == ssrcs[i] && v.ext.count(10) && v.ext[10] == rids[i];
        },
        1s);
    EXPECT_FALSE(withRid.empty());
    // With no waiting time this can only match what has already arrived; an empty result means no
    // packet on this SSRC lacked the rid or bore another layer's.
    auto stray = server.waitDatagram(
        [&](const ytesting::Bytes& b) {
          RtpView v = readRtp(b);
          return v.ok && v.ssrc == ssrcs[i] && (!v.ext.count(10) || v.ext[10] != rids[i]);
        },
        0ms);
    EXPECT_TRUE(stray.empty());
  }
  auto sound = server.waitDatagram(
      [&](const ytesting::Bytes& b) {
        RtpView v = readRtp(b);
        // The exact size shows that the 40-byte sound frame travelled whole in one packet with
        // nothing added to its payload.
        return v.ok && v.ssrc == audioSsrc && !v.ext.count(10) && b.size() == v.payload + 40;
      },
      1s);
  EXPECT_FALSE(sound.empty()) << "sound on the audio SSRC, without a rid";

  // A NACK of the high layer: repaired on its RTX SSRC, named "h".
  auto sent = server.waitDatagram(
      [&](const ytesting::Bytes& b) {
        RtpView v = readRtp(b);
        // The ok test is essential here: the high layer's SSRC is 0, which is also the default in
        // RtpView, so a datagram that failed to parse would otherwise match.
        return v.ok && v.ssrc == ssrcs[1];
      },
      2s);
  ASSERT_FALSE(sent.empty());
  const uint16_t lost = readRtp(sent).seq;
  server.sendNack(ssrcs[1], {lost});
  auto repair = server.waitDatagram(
      [&](const ytesting::Bytes& b) {
        RtpView v = readRtp(b);
        // An RTX payload opens with the sequence number of the packet it repeats, high byte first,
        // so 0x12 0x34 names packet 0x1234. The size is tested before those two bytes are read.
        return v.ok && v.ssrc == rtx[1] && v.ext.count(11) && v.ext[11] == "h" && b.size() >= v.payload + 2 &&
               (b[v.payload] << 8 | b[v.payload + 1]) == lost;
      },
      2s);
  EXPECT_FALSE(repair.empty());

  // A loss picture of the standard layer asks that layer's encoder alone.
  {
    std::lock_guard<std::mutex> l(events.m);
    // Key-frame requests from the start of the connection may still be recorded; left in place,
    // they would satisfy the wait below at once.
    events.events.clear();
  }
  server.sendPli(ssrcs[2]);
  {
    std::unique_lock<std::mutex> l(events.m);
    ASSERT_TRUE(events.cv.wait_for(l, 2s, [&] { return !events.events.empty(); }));
    // The whole list is compared, so a request for another layer, or a second one recorded by now,
    // fails the test. Layer 2 is the index of "s".
    EXPECT_EQ(events.events, std::vector<std::string>{R"({"event":"keyFrameRequest","layer":2})"});
  }
  feeding = false;
  feeder.join();
  chain->stop();
  chain->release();

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rids[i]);
    ASSERT_EQ(readers[i]->join(), 0) << readers[i]->output().substr(0, 4000);
    const std::string probed = ytesting::ffprobe(readers[i]->file());
    EXPECT_NE(probed.find("width=" + std::to_string(sizes[i][0])), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=" + std::to_string(sizes[i][1])), std::string::npos) << probed;
    std::string decoded;
    ASSERT_EQ(ytesting::runFfmpeg({"-v", "error", "-i", readers[i]->file(), "-f", "null", "-"}, &decoded, 20s), 0)
        << decoded;
    EXPECT_EQ(decoded.find("error"), std::string::npos) << decoded;
  }
  EXPECT_FALSE(events.failed.load());
}

}  // namespace
