// An RTC push through the engine API: the schedule names the RTC test media
// server as the streaming service's node, the synthetic camera and
// microphone go out over ICE-lite checked RTP, ffmpeg depacketizes the
// server's tap, and NACKs the server sends are answered on the RTX SSRC.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/yms_http.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms/iyms_engine.h"
#include "yms_engine_impl.h"
#include "ytesting/elementary.h"
#include "ytesting/fake_elements.h"
#include "ytesting/net.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace yms {
namespace {

using namespace std::chrono_literals;

// Drives the public engine API against a test RTC media server and checks what arrives on the
// wire, in the recorded files and in the engine's own pull. Running collects engine callbacks as
// strings under a lock, and tests wait for them by text, so an event that came before the wait
// still counts. The fixture starts the services first, then SDK and engine, then the synthetic
// sources. The first test depends on its order of steps: receiver ready, push, NACK, mode switch,
// then the end of the capture and its analysis.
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
    list.push_back(e);
    cv.notify_all();
  }
  // Scans the whole list on each wake-up and removes nothing, so waiting for the same text twice
  // returns at once the second time. Returns false when the timeout passes first.
  bool waitFor(const std::string& e, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] {
      for (auto& x : list)
        if (x == e) return true;
      return false;
    });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
};

// RTP header fields of a datagram from the client.
bool rtpOf(const ytesting::Bytes& d, uint32_t* ssrc, int* pt) {
  // A datagram shorter than the fixed 12-byte header or without version 2 in its top two bits is
  // not RTP; STUN messages start with two zero bits and drop out here. The output parameters are
  // written only when the result is true.
  if (d.size() < 12 || (d[0] >> 6) != 2) return false;
  const int type = d[1] & 0x7f;
  // With the marker bit masked off, RTCP packet types fall into 64 to 95: a sender report, type
  // 200 (0xC8), becomes 72. Media payload types must stay outside that range to be seen.
  if (type >= 64 && type <= 95) return false;  // RTCP
  *pt = type;
  *ssrc = (uint32_t(d[8]) << 24) | (uint32_t(d[9]) << 16) | (uint32_t(d[10]) << 8) | d[11];
  return true;
}

class YRtcPushThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    service_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(service_);
    server_.serveStreams(*streaming_);
    pcap_ = dir_.file("server.pcap");
    // The capture starts before the engine exists, so the first connectivity checks of the push
    // are in the file that the dissector reads later.
    server_.startCapture(pcap_);
    ASSERT_EQ(initSdk(), 0);
    engine_ = static_cast<YmsEngineImpl*>(createYmsEngine(&events_));
    IYmsEngineConfig cfg = e2etest::hostConfig(dir_.path(), service_.baseUrl());
    engine_->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events_.waitFor("success", 5s));
    // The node entry is host and port alone, so the seven characters of the scheme are cut off the
    // base URL.
    const std::string cip = service_.baseUrl().substr(std::string("http://").size());
    streaming_->setScheduleReply("origins", streaming_->rtcScheduleReply("yrtc", rtcInfoKey(),
                                                                         "[{\"cip\":\"" + cip + "\"}]", false));
    ASSERT_TRUE(e2etest::startSyntheticSources(camera_, mic_));
  }
  void TearDown() override {
    // stream_ stays null when a test ended before its push was made. The release callback captures
    // the local waiter by reference, so the wait must come before the block closes.
    if (stream_) {
      sctest::Waiter released;
      engine_->releasePushStream(stream_, [&](int) { released.hit(); });
      released.waitFor(1);
    }
    e2etest::stopSyntheticSources(camera_, mic_);
    if (engine_) destroyYmsEngine(engine_);
    releaseSdk();
    service_.stop();  // before the routes' owner goes
    streaming_.reset();
  }

  ytesting::TempDir dir_{"yrtc-push-e2e"};
  ytesting::RtcMediaServer server_;
  ytesting::ServiceDouble service_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  std::string pcap_;
  Running events_;
  YmsEngineImpl* engine_ = nullptr;
  std::shared_ptr<IYmsVideoSource> camera_;
  std::shared_ptr<IYmsAudioSource> mic_;
  IYmsEngineOutputStream* stream_ = nullptr;
};

TEST_F(YRtcPushThroughEngine, CameraAndMicrophoneReachTheNodeAsAnswered) {
  const auto offer = server_.offer();
  const uint16_t videoPort = ytesting::freeUdpPort();
  const uint16_t audioPort = ytesting::freeUdpPort();
  server_.addSinkRoute({offer.videoPayloadType, 0, videoPort});
  server_.addSinkRoute({offer.audioPayloadType, 0, audioPort});
  const std::string sdp = ytesting::RtcMediaServer::writeSdp(
      dir_.file("tap.sdp"),
      {{"video", videoPort, offer.videoPayloadType, "H264/90000", "packetization-mode=1"},
       {"audio", audioPort, offer.audioPayloadType, "opus/48000/2", ""}});
  const std::string mkv = dir_.file("out.mkv");
  std::string out;
  int rc = -1;
  // The thread writes rc and out by reference, so both may be read only after join. rc starts at
  // -1, which keeps a run without a result from passing as success.
  std::thread reader([&] {
    std::vector<std::string> args = ytesting::sdpInputArgs(sdp);
    // Stream copy keeps the received H.264 and Opus as they are, so the later probe reports the
    // push's own codecs and not those of a new encoding. The output ends after four seconds of
    // media.
    for (const char* a : {"-map", "0:v", "-map", "0:a", "-c", "copy", "-t", "4"}) args.push_back(a);
    args.push_back(mkv);
    rc = ytesting::runFfmpeg(args, &out, 20s);
  });
  // ffmpeg must hold both ports before the push starts, since UDP packets sent to an unbound port
  // are lost, and with them perhaps the first key frame.
  ASSERT_TRUE(ytesting::waitForUdpPortsBound({videoPort, audioPort}, 10s));

  PushStreamOptions options;
  options.protocol = "rtc";
  options.av_source = IYmsEngine::createStreamAVSource(camera_, mic_);
  stream_ = engine_->pushStream("p1", options);
  ASSERT_NE(stream_, nullptr);
  stream_->start();
  const bool connected = events_.waitFor("connected", 10s);
  if (!connected) {
    reader.join();
    FAIL() << ::testing::PrintToString(events_.list);
  }

  // A local recording of the push with default options taps its encoders.
  RecordStreamOptions recordOptions;
  recordOptions.av_source = IYmsEngine::createStreamAVSource(stream_);
  const std::string recorded = dir_.file("push.mkv");
  IYmsEngineRecordStream* recording = engine_->recordStream(recorded, recordOptions);
  ASSERT_NE(recording, nullptr);
  EXPECT_TRUE(recording->start());

  // The answer names our SSRCs: T, T + 1, T + 2 (RTX), T + 3 (call audio).
  ASSERT_FALSE(server_.answers().empty());
  const auto ssrcs = server_.clientSsrcs();
  EXPECT_EQ(ssrcs.video, ssrcs.audio + 1);
  EXPECT_EQ(ssrcs.videoRtx, ssrcs.audio + 2);
  const ytesting::Bytes video = server_.waitDatagram(
      [&](const ytesting::Bytes& d) {
        uint32_t s = 0;
        int pt = 0;
        return rtpOf(d, &s, &pt) && s == ssrcs.video && pt == offer.videoPayloadType;
      },
      5s);
  ASSERT_FALSE(video.empty()) << "no video RTP on the answered SSRC and offered type";
  const uint16_t seq = static_cast<uint16_t>((video[2] << 8) | video[3]);
  // A lost packet: the answer comes on the RTX SSRC with the RTX payload type.
  server_.sendNack(ssrcs.video, {seq});
  const ytesting::Bytes rtx = server_.waitDatagram(
      [&](const ytesting::Bytes& d) {
        uint32_t s = 0;
        int pt = 0;
        return rtpOf(d, &s, &pt) && s == ssrcs.videoRtx && pt == offer.videoRtxPayloadType;
      },
      5s);
  ASSERT_GE(rtx.size(), 14u) << "no retransmission";
  // Finds the payload start. Each CSRC adds four bytes; a header extension adds its own four-byte
  // header and as many 32-bit words as that header's second half says. With no CSRC and an
  // extension of one word, the offset goes from 12 to 12 + 4 + 4 = 20.
  size_t at = 12 + 4 * (rtx[0] & 0x0f);
  if ((rtx[0] & 0x10) && rtx.size() >= at + 4) at += 4 + 4 * ((rtx[at + 2] << 8) | rtx[at + 3]);
  ASSERT_GE(rtx.size(), at + 2);
  EXPECT_EQ((rtx[at] << 8) | rtx[at + 1], seq) << "RTX carries the original sequence number";

  reader.join();
  recording->stop();
  {
    sctest::Waiter released;
    engine_->releaseRecordStream(recording, [&](int) { released.hit(); });
    released.waitFor(1);
  }
  const auto probedRecording = ytesting::probeFile(recorded);
  EXPECT_EQ(probedRecording.video.codec, "h264") << probedRecording.text;
  EXPECT_EQ(probedRecording.audio.codec, "opus") << probedRecording.text;
  ASSERT_EQ(rc, 0) << out.substr(0, 4000);
  const std::string probed = ytesting::ffprobe(mkv);
  EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
  EXPECT_NE(probed.find("width=640"), std::string::npos) << probed;
  EXPECT_NE(probed.find("height=480"), std::string::npos) << probed;
  EXPECT_NE(probed.find("codec_name=opus"), std::string::npos) << probed;
  EXPECT_NE(probed.find("sample_rate=48000"), std::string::npos) << probed;

  // Link-mic REAL mode: the microphone also goes out as call audio on T + 3.
  stream_->setStreamMode(1);
  EXPECT_TRUE(events_.waitFor("mode:1", 5s)) << ::testing::PrintToString(events_.list);
  const ytesting::Bytes call = server_.waitDatagram(
      [&](const ytesting::Bytes& d) {
        uint32_t s = 0;
        int pt = 0;
        return rtpOf(d, &s, &pt) && s == ssrcs.audio + 3 && pt == offer.audioPayloadType;
      },
      5s);
  EXPECT_FALSE(call.empty()) << "no call audio on the call-audio SSRC";

  // The wire as a dissector reads it: our checks carry the server's ufrag
  // ":" ours, MESSAGE-INTEGRITY and FINGERPRINT; RTP on the answered SSRCs.
  server_.stopCapture();
  std::string ours;
  {
    const std::string answer = server_.answers().back();
    const size_t at = answer.find("a=ice-ufrag:");
    ASSERT_NE(at, std::string::npos);
    // The search text is 12 characters long. For "a=ice-ufrag:abcd" at offset 0 the line ends at
    // 16, and 16 - 0 - 12 leaves the four characters of the value.
    ours = answer.substr(at + 12, answer.find_first_of("\r\n", at) - at - 12);
  }
  // Type 0x0001 is a STUN Binding request; the port condition keeps the requests sent towards the
  // server and leaves out those it may send itself.
  const auto checks = ytesting::tsharkFields(pcap_, "stun.type == 0x0001 && udp.dstport == " +
                                                        std::to_string(server_.port()),
                                             {"stun.att.username", "stun.att.hmac", "stun.att.crc32"});
  ASSERT_FALSE(checks.empty());
  for (const auto& c : checks) {
    // ICE builds the user name of a check as the receiver's fragment, a colon and the sender's
    // fragment, hence the server's part first.
    EXPECT_EQ(c[0], server_.ufrag() + ":" + ours);
    EXPECT_FALSE(c[1].empty()) << "MESSAGE-INTEGRITY";
    EXPECT_FALSE(c[2].empty()) << "FINGERPRINT";
  }
  // The heuristic lets tshark recognise RTP on ports that nothing in the capture announces as
  // media.
  const auto rtp = ytesting::tsharkFields(pcap_, "rtp && udp.dstport == " + std::to_string(server_.port()),
                                          {"rtp.ssrc", "rtp.p_type"}, {"-o", "rtp.heuristic_rtp:TRUE"});
  std::set<std::string> seen;
  for (const auto& r : rtp) seen.insert(r[0] + "/" + r[1]);
  auto hex = [](uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return std::string(b);
  };
  EXPECT_TRUE(seen.count(hex(ssrcs.audio) + "/" + std::to_string(offer.audioPayloadType))) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count(hex(ssrcs.video) + "/" + std::to_string(offer.videoPayloadType)));
  // This pair needs the NACK above and the next one the mode switch, which is why the capture
  // spans both.
  EXPECT_TRUE(seen.count(hex(ssrcs.videoRtx) + "/" + std::to_string(offer.videoRtxPayloadType)));
  EXPECT_TRUE(seen.count(hex(ssrcs.audio + 3) + "/" + std::to_string(offer.audioPayloadType)));
}

}  // namespace
}  // namespace yms

namespace yms {
namespace {

// Side information through the whole road: our push, the node relaying it to
// a second node, our RTC pull of the same stream.
TEST_F(YRtcPushThroughEngine, OurPullGetsPicturesAndSideInformationIntact) {
  ytesting::RtcMediaServer sub;
  server_.servePushWithPullsFrom(*streaming_, sub);
  const std::string cip = service_.baseUrl().substr(std::string("http://").size());
  streaming_->setScheduleReply("edges", streaming_->rtcScheduleReply("yrtc", rtcInfoKey(),
                                                                     "[{\"cip\":\"" + cip + "\"}]", false));
  PushStreamOptions options;
  options.protocol = "rtc";
  options.av_source = IYmsEngine::createStreamAVSource(camera_, mic_);
  stream_ = engine_->pushStream("p1", options);
  ASSERT_NE(stream_, nullptr);
  stream_->start();
  ASSERT_TRUE(events_.waitFor("connected", 10s)) << ::testing::PrintToString(events_.list);
  server_.relayTo(sub);

  std::mutex m;
  std::vector<std::string> received;
  PlayStreamOptions play;
  play.protocol = "rtc";
  play.media_info_callback = [&](std::string, const uint8_t* data, int32_t len, int32_t) {
    std::lock_guard<std::mutex> lock(m);
    // The length is passed explicitly because the payload contains zero bytes, at which a C string
    // would end.
    received.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  };
  ytesting::FakeVideoConsumer pictures;
  IYmsEngineInputStream* pull = engine_->pullStream("p1", play);
  ASSERT_NE(pull, nullptr);
  pull->addVideoConsumer(&pictures);
  pull->start();
  // Waiting for five pictures proves that the pull is running before side information is sent, so
  // the first messages are not lost to its start-up.
  ASSERT_TRUE(pictures.waitFor(5, 10000)) << "our pull shows no pictures";
  EXPECT_EQ(pictures.frames().back()->width, 640);
  EXPECT_EQ(pictures.frames().back()->height, 480);

  std::vector<std::string> sent;
  for (int i = 0; i < 6; ++i) {
    std::string msg = "side-" + std::to_string(i);
    // Even messages carry a three-byte and a four-byte H.264 start code, which must come back
    // unchanged. The count of 7 is needed because the literal contains zeros: "side-0" grows to 6
    // + 7 + 4 = 17 bytes.
    if (i % 2 == 0) msg += std::string("\x00\x00\x01\x00\x00\x00\x01", 7) + "tail";
    sent.push_back(msg);
    EXPECT_EQ(stream_->sendMediaSideInfo(reinterpret_cast<const uint8_t*>(msg.data()),
                                         static_cast<int32_t>(msg.size())),
              0);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(sctest::waitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        return received.size() >= sent.size();
      },
      5000));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(received, sent);
  }
  pull->removeVideoConsumer(&pictures);
  sctest::Waiter released;
  engine_->releasePullStream(pull, [&](int) { released.hit(); });
  released.waitFor(1);
  // The second node is a local object, so the relay into it is stopped here, before it goes out of
  // scope.
  server_.stopRelay();
}

}  // namespace
}  // namespace yms
