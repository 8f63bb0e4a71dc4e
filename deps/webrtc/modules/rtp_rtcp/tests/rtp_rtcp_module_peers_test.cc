// The RTP/RTCP module against real receivers: two modules configured as the
// Kamo publisher configures them (VP8 100 and opus 111) or as the plain
// publisher does (H.264 107 and opus 111) send 10 s of encoded media over
// UDP; ffmpeg records it through an SDP file, ffprobe names the codecs and
// sizes and ffmpeg decodes the recording without errors.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <functional>
#include <future>
#include <vector>

#include "VideoFrameImpl.h"
#include "pattern_frame.h"
#include "peer_records.h"
#include "YaloMediaCodec.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "system_wrappers/include/clock.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "ytesting/net.h"
#include "ytesting/netns.h"
#include "ytesting/pcap.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace webrtc {
namespace {

using namespace std::chrono_literals;

// One UDP socket for a module: RTP to the receiver's RTP port, RTCP to its
// RTCP port, and the receiver's RTCP (reports, NACKs) read back into the
// module on a thread of its own.
class UdpSession : public Transport {
 public:
  UdpSession(uint16_t rtp_port, uint16_t rtcp_port) : rtp_port_(rtp_port), rtcp_port_(rtcp_port) {
    fd_ = ytesting::bindLoopbackUdp(&local_port_);
  }
  ~UdpSession() override {
    Stop();
    ::close(fd_);
  }
  uint16_t local_port() const { return local_port_; }
  void Start(RtpRtcp* module) {
    running_ = true;
    reader_ = std::thread([this, module] {
      uint8_t buf[1500];
      pollfd p{fd_, POLLIN, 0};
      while (running_) {
        if (::poll(&p, 1, 50) <= 0)
          continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0 && module->IncomingRtcpPacket(buf, static_cast<size_t>(n)) == 0)
          ++rtcp_received_;
      }
    });
  }
  void Stop() {
    running_ = false;
    if (reader_.joinable())
      reader_.join();
  }
  int rtcp_received() const { return rtcp_received_; }
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    if (n > 1 && (p[1] & 0x7F) == 96)
      ++rtx_sent_;
    return Send(p, n, rtp_port_);
  }
  bool SendRtcp(const uint8_t* p, size_t n) override { return Send(p, n, rtcp_port_); }
  int rtx_sent() const { return rtx_sent_; }

 private:
  std::atomic<int> rtx_sent_{0};
  bool Send(const uint8_t* p, size_t n, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(n);
  }
  int fd_;
  uint16_t local_port_ = 0;
  const uint16_t rtp_port_, rtcp_port_;
  std::atomic<bool> running_{false};
  std::atomic<int> rtcp_received_{0};
  std::thread reader_;
};

enum class VideoKind { kVp8, kH264 };

// Encodes the synthetic camera and a tone with the codec library and hands
// the output to the two modules as the publishers do: VP8 partitions joined
// with a fragmentation header and a 15-bit picture id, H.264 units with the
// parameter sets in front of each key frame, opus packets one by one.
class Publisher : public yalo::VideoEncoderCallback, public yalo::AudioEncoderCallback {
 public:
  static constexpr int kWidth = 640, kHeight = 360, kFps = 20;

  Publisher(VideoKind kind, RtpRtcp* video, RtpRtcp* audio, int video_pt)
      : kind_(kind), video_(video), audio_(audio), video_pt_(video_pt) {
    venc_.reset(getYaloMediaCodec()->createVideoEncoder(kind == VideoKind::kVp8 ? yalo::kCodecVP8
                                                                                : yalo::kCodecH264NalUnits));
    aenc_.reset(getYaloMediaCodec()->createAudioEncoder(yalo::kCodecOpusEncoder));
  }
  ~Publisher() override {
    if (venc_)
      venc_->stop();
    if (aenc_)
      aenc_->stop();
  }

  // Real time: one 10 ms audio block and, every 50 ms, one picture.
  // |after_first_picture| runs once the first (key) picture is on the wire.
  void Run(std::chrono::milliseconds duration, int16_t first_picture_id,
           std::function<void()> after_first_picture = nullptr) {
    ASSERT_TRUE(venc_ && aenc_);
    picture_id_ = first_picture_id;
    after_first_picture_ = std::move(after_first_picture);
    ASSERT_TRUE(venc_->init(this, {false, 600, 2 * kFps, false, 10}));
    ASSERT_TRUE(aenc_->init(this, 32));
    std::vector<int16_t> pcm(480 * 2);
    const auto start = std::chrono::steady_clock::now();
    // Capture times on the modules' clock: the media time line from here.
    clock_start_ms_ = Clock::GetRealTimeClock()->TimeInMilliseconds();
    for (int t = 0; t < duration.count(); t += 10) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(t));
      for (int i = 0; i < 480; ++i) {
        const int16_t v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (t * 48 + i) / 48000.0));
        pcm[2 * i] = pcm[2 * i + 1] = v;
      }
      std::unique_ptr<yalo::AudioFrameImpl> block(yalo::AudioFrameImpl::create(2, 48000, 480, pcm.data()));
      aenc_->encode(block.get(), t + kBaseMs);
      if (t % (1000 / kFps) == 0) {
        auto picture = SyntheticPatternFrame(static_cast<uint32_t>(pictures_++), kWidth, kHeight);
        venc_->encode(picture.get(), t + kBaseMs);
      }
    }
  }

  int frames_sent() const { return frames_sent_; }
  int audio_sent() const { return audio_sent_; }

  void onEncodedVideoVP8(int, int, uint32_t timestamp) override {
    std::vector<uint8_t> frame;
    std::vector<std::pair<size_t, size_t>> parts;
    bool key = false, more = false, non_ref = false, any_key = false;
    const uint8_t* data = nullptr;
    int length = 0;
    while (venc_->nextPacket(&key, &more, &non_ref, &data, &length)) {
      parts.emplace_back(frame.size(), static_cast<size_t>(length));
      frame.insert(frame.end(), data, data + length);
      any_key = any_key || key;
    }
    if (frame.empty())
      return;
    RTPFragmentationHeader frag;
    Allocate(&frag, parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      frag.fragmentationOffset[i] = parts[i].first;
      frag.fragmentationLength[i] = parts[i].second;
    }
    RTPVideoHeader h = {};
    h.width = kWidth;
    h.height = kHeight;
    h.codec = kRtpVideoVp8;
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    h.codecHeader.VP8.nonReference = non_ref;
    h.codecHeader.VP8.pictureId = picture_id_;
    picture_id_ = static_cast<int16_t>((picture_id_ + 1) & 0x7FFF);
    Video(any_key ? kVideoFrameKey : kVideoFrameDelta, timestamp, frame, &frag, &h);
  }

  void onEncodedVideo(const uint8_t* data, int length, int count, int* offsets, uint32_t timestamp, int key,
                      int) override {
    std::vector<std::pair<size_t, size_t>> units;
    for (int i = 0; i < count; ++i)
      units.emplace_back(offsets[i], (i + 1 < count ? offsets[i + 1] : length) - offsets[i]);
    if (count >= 1 && ((data[offsets[0]] & 0x1F) == 7)) {
      parameter_sets_.clear();
      for (auto& u : units)
        parameter_sets_.emplace_back(data + u.first, data + u.first + u.second);
      return;
    }
    std::vector<uint8_t> frame;
    std::vector<std::pair<size_t, size_t>> all;
    const bool idr = count >= 1 && (data[offsets[0]] & 0x1F) == 5;
    if (idr || key) {
      for (auto& ps : parameter_sets_) {
        all.emplace_back(frame.size(), ps.size());
        frame.insert(frame.end(), ps.begin(), ps.end());
      }
    }
    for (auto& u : units) {
      all.emplace_back(frame.size(), u.second);
      frame.insert(frame.end(), data + u.first, data + u.first + u.second);
    }
    RTPFragmentationHeader frag;
    Allocate(&frag, all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      frag.fragmentationOffset[i] = all[i].first;
      frag.fragmentationLength[i] = all[i].second;
    }
    Video(idr || key ? kVideoFrameKey : kVideoFrameDelta, timestamp, frame, &frag, nullptr);
  }

  void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override {
    if (audio_->SendOutgoingData(kAudioFrameSpeech, 111, timestamp * 48, CaptureMs(timestamp), data, length,
                                 nullptr, nullptr))
      ++audio_sent_;
  }

  static void Allocate(RTPFragmentationHeader* frag, size_t n) {
    // (The package's VerifyAndAllocateFragmentationHeader copies from a null
    // pointer on first use.)
    frag->fragmentationVectorSize = static_cast<uint16_t>(n);
    frag->fragmentationOffset = new size_t[n]();
    frag->fragmentationLength = new size_t[n]();
    frag->fragmentationTimeDiff = new uint16_t[n]();
    frag->fragmentationPlType = new uint8_t[n]();
  }

 private:
  static constexpr int kBaseMs = 1000;
  int64_t CaptureMs(uint32_t timestamp) const { return clock_start_ms_ + (int64_t{timestamp} - kBaseMs); }
  void Video(FrameType type, uint32_t timestamp, const std::vector<uint8_t>& frame,
             const RTPFragmentationHeader* frag, const RTPVideoHeader* h) {
    if (video_->SendOutgoingData(type, static_cast<int8_t>(video_pt_), timestamp * 90, CaptureMs(timestamp),
                                 frame.data(), frame.size(), frag, h) &&
        ++frames_sent_ == 1 && after_first_picture_)
      after_first_picture_();
  }

  const VideoKind kind_;
  RtpRtcp* const video_;
  RtpRtcp* const audio_;
  const int video_pt_;
  std::unique_ptr<yalo::IYaloVideoEncoder> venc_;
  std::unique_ptr<yalo::IYaloAudioEncoder> aenc_;
  int pictures_ = 0;
  int64_t clock_start_ms_ = 0;
  int16_t picture_id_ = 0;
  int frames_sent_ = 0;
  int audio_sent_ = 0;
  std::function<void()> after_first_picture_;
  std::vector<std::vector<uint8_t>> parameter_sets_;
};

// The audio module as both publishers build it.
std::unique_ptr<RtpRtcp> AudioModule(Transport* transport) {
  RtpRtcp::Configuration config;
  config.audio = true;
  config.outgoing_transport = transport;
  std::unique_ptr<RtpRtcp> m(RtpRtcp::CreateRtpRtcp(config));
  m->SetRTCPStatus(RtcpMode::kCompound);
  m->SetSendingStatus(true);
  CodecInst opus = {111, "opus", 48000, 960, 2, 32000};
  EXPECT_EQ(0, m->RegisterSendPayload(opus));
  m->SetStorePacketsStatus(true, 1024);
  m->SetMaxTransferUnit(1200);
  m->RegisterSendRtpHeaderExtension(kRtpExtensionAudioLevel, 1);
  m->RegisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3);
  m->SetCNAME("e2e");
  return m;
}

// The video module: VP8 as the Kamo publisher, H.264 as the plain one.
std::unique_ptr<RtpRtcp> VideoModule(Transport* transport, VideoKind kind) {
  RtpRtcp::Configuration config;
  config.outgoing_transport = transport;
  std::unique_ptr<RtpRtcp> m(RtpRtcp::CreateRtpRtcp(config));
  m->SetRtxSsrc(m->SSRC() + 1);
  if (kind == VideoKind::kVp8) {
    m->RegisterSendRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2);
    m->RegisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3);
    m->RegisterSendRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
    EXPECT_EQ(0, m->RegisterVideoSendPayload(100, "VP8"));
    m->SetRtxSendStatus(kRtxRetransmitted | kRtxRedundantPayloads);
    m->SetRtxSendPayloadType(96, 100);
  } else {
    EXPECT_EQ(0, m->RegisterVideoSendPayload(107, "h264"));
    m->SetRtxSendStatus(kRtxRetransmitted);
    m->SetRtxSendPayloadType(99, 107);
    m->SetRtcpXrRrtrStatus(true);
  }
  m->SetStorePacketsStatus(true, 1024);
  m->SetSendingStatus(true);
  m->SetRTCPStatus(RtcpMode::kCompound);
  m->SetMaxTransferUnit(1200);
  m->SetTargetSendBitrate(600000);
  m->SetCNAME("e2e");
  return m;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class ModuleToFfmpeg : public ::testing::TestWithParam<VideoKind> {};

TEST_P(ModuleToFfmpeg, TenSecondsDecodeWithoutErrors) {
  const VideoKind kind = GetParam();
  ytesting::TempDir dir;
  const uint16_t video_port = ytesting::freeUdpPort() & ~1;
  uint16_t audio_port = ytesting::freeUdpPort() & ~1;
  if (audio_port == video_port)
    audio_port = static_cast<uint16_t>(video_port + 2);
  const int video_pt = kind == VideoKind::kVp8 ? 100 : 107;
  const std::string sdp = ytesting::RtcMediaServer::writeSdp(
      dir.path() + "/in.sdp",
      {{"video", video_port, video_pt, kind == VideoKind::kVp8 ? "VP8/90000" : "H264/90000",
        kind == VideoKind::kVp8 ? "" : "packetization-mode=1"},
       {"audio", audio_port, 111, "opus/48000/2", ""}});
  const std::string recording = dir.path() + "/out.mkv";
  ytesting::ChildProcess ffmpeg;
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y"};
  for (const std::string& a : ytesting::sdpInputArgs(sdp))
    args.push_back(a);
  // 9.5 s of the 10 s sent: ffmpeg ends by itself and closes the file.
  for (const char* a : {"-map", "0", "-c", "copy", "-t", "9.5"})
    args.push_back(a);
  args.push_back(recording);
  ffmpeg.start(ytesting::requireProgram("ffmpeg", "ffmpeg"), args);
  ASSERT_TRUE(ytesting::waitForUdpPortsBound({video_port, audio_port}, 10s))
      << ffmpeg.describe();

  UdpSession video_transport(video_port, video_port + 1), audio_transport(audio_port, audio_port + 1);
  auto video = VideoModule(&video_transport, kind);
  auto audio = AudioModule(&audio_transport);
  std::unique_ptr<ProcessThread> process = ProcessThread::Create("PushStream");
  process->RegisterModule(audio.get());
  process->RegisterModule(video.get());
  process->Start();
  Publisher publisher(kind, video.get(), audio.get(), video_pt);
  // The picture ids wrap from 32767 to 0 within the first three seconds.
  publisher.Run(10s, 0x7FFF - 50);
  std::this_thread::sleep_for(300ms);
  process->Stop();
  process->DeRegisterModule(video.get());
  process->DeRegisterModule(audio.get());
  EXPECT_TRUE(ffmpeg.waitForExit(10s).has_value()) << ffmpeg.describe();
  ffmpeg.stop();
  EXPECT_EQ(200, publisher.frames_sent());
  EXPECT_GE(publisher.audio_sent(), 490);

  const std::string probe = ytesting::ffprobe(recording);
  EXPECT_TRUE(Contains(probe, kind == VideoKind::kVp8 ? "codec_name=vp8" : "codec_name=h264")) << probe;
  EXPECT_TRUE(Contains(probe, "width=640")) << probe;
  EXPECT_TRUE(Contains(probe, "height=360")) << probe;
  EXPECT_TRUE(Contains(probe, "codec_name=opus")) << probe;
  EXPECT_TRUE(Contains(probe, "sample_rate=48000")) << probe;

  // libavcodec decodes every frame of both streams without a complaint
  // (ffprobe's frame count decodes them; -v error prints only errors).
  const struct {
    const char* stream;
    int at_least;
  } streams[] = {{"v:0", 185}, {"a:0", 460}};  // of 190 pictures and 475 opus packets
  for (const auto& s : streams) {
    const ytesting::ToolResult count = ytesting::runTool(
        "ffprobe", {"-v", "error", "-count_frames", "-select_streams", s.stream, "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", recording});
    ASSERT_EQ(0, count.status) << count.output;
    EXPECT_EQ(std::string::npos, count.output.find_first_not_of("0123456789\n")) << count.output;
    EXPECT_GE(std::atoi(count.output.c_str()), s.at_least) << s.stream << ": " << count.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Publishers, ModuleToFfmpeg, ::testing::Values(VideoKind::kVp8, VideoKind::kH264),
                         [](const ::testing::TestParamInfo<VideoKind>& info) {
                           return info.param == VideoKind::kVp8 ? std::string("Vp8Opus") : std::string("H264Opus");
                         });

// ---- aiortc and tshark over what the modules send, without real time.

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;
using peer_records::Datagram;
using peer_records::JsonLines;
const std::string kAiortcScript = std::string(YALO_RTP_TESTS_DIR) + "/peers/aiortc_rtp.py";
const std::vector<std::pair<std::string, std::string>> kAiortc = {{"aiortc", "python3-aiortc"}};

// Keeps every datagram a module sends ('P' RTP, 'C' RTCP).
class Recorder : public Transport {
 public:
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override { return Keep('P', p, n); }
  bool SendRtcp(const uint8_t* p, size_t n) override { return Keep('C', p, n); }
  std::vector<Datagram> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return datagrams_;
  }
  void WriteRecords(const std::string& path) { peer_records::WriteRecords(path, Take()); }

 private:
  bool Keep(char kind, const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    datagrams_.push_back({kind, Bytes(p, p + n)});
    return true;
  }
  std::mutex mu_;
  std::vector<Datagram> datagrams_;
};

bool SendVp8Frame(RtpRtcp* m, size_t size, int16_t picture_id, uint32_t timestamp) {
  Bytes frame(size);
  for (size_t i = 0; i < size; ++i)
    frame[i] = static_cast<uint8_t>(i * 13 + picture_id);
  RTPVideoHeader h = {};
  h.codec = kRtpVideoVp8;
  h.rotation = kVideoRotation_180;
  h.codecHeader.VP8.InitRTPVideoHeaderVP8();
  h.codecHeader.VP8.pictureId = picture_id;
  return m->SendOutgoingData(kVideoFrameDelta, 100, timestamp, -1, frame.data(), frame.size(), nullptr, &h);
}

// aiortc asks for every third packet with a NACK it builds; the module
// answers with RTX in both RTX modes, and aiortc unwraps each RTX packet to
// the very packet it asked for. In the redundant-payload mode padding is
// old packets again, which unwrap to originals too.
TEST(ModuleAiortc, NackedPacketsComeBackAsRtxThatUnwrapsToTheOriginal) {
  for (int mode : {int{kRtxRetransmitted}, kRtxRetransmitted | kRtxRedundantPayloads}) {
    SCOPED_TRACE(mode);
    ytesting::TempDir dir;
    Recorder recorder;
    auto video = VideoModule(&recorder, VideoKind::kVp8);
    video->SetRtxSendStatus(mode);
    for (int i = 0; i < 8; ++i)
      ASSERT_TRUE(SendVp8Frame(video.get(), 2500, static_cast<int16_t>(i), 3000u * i));
    recorder.WriteRecords(dir.path() + "/sent");
    const ytesting::ToolResult nack = ytesting::runPython(
        kAiortcScript, {"nack", dir.path() + "/sent", dir.path() + "/nack", "3"}, kAiortc);
    ASSERT_EQ(0, nack.status) << nack.output;
    const std::vector<json> asked = JsonLines(nack.output);
    ASSERT_EQ(1u, asked.size()) << nack.output;
    for (const Datagram& d : peer_records::ReadRecords(dir.path() + "/nack"))
      ASSERT_EQ(0, video->IncomingRtcpPacket(d.bytes.data(), d.bytes.size()));
    size_t padding_sent = 0;
    if (mode & kRtxRedundantPayloads)
      padding_sent = video->TimeToSendPadding(1300, PacedPacketInfo());
    recorder.WriteRecords(dir.path() + "/all");
    const ytesting::ToolResult unwrap = ytesting::runPython(
        kAiortcScript,
        {"unwrap", dir.path() + "/all", std::to_string(video->SSRC()), std::to_string(video->SSRC() + 1), "100"},
        kAiortc);
    ASSERT_EQ(0, unwrap.status) << unwrap.output;
    const json result = JsonLines(unwrap.output).at(0);
    const size_t extra = (mode & kRtxRedundantPayloads) ? 1 : 0;
    EXPECT_EQ(asked[0]["nacked"].size() + extra, result["rtx"].get<size_t>()) << unwrap.output;
    EXPECT_EQ(result["rtx"], result["matched"]) << unwrap.output;
    for (size_t i = 0; i < asked[0]["nacked"].size(); ++i)
      EXPECT_EQ(asked[0]["nacked"][i], result["restored"][i]);
    EXPECT_EQ(json::array({96}), result["rtx_payload_types"]);
    if (extra) {
      EXPECT_GT(padding_sent, 0u);
    }
  }
}

// The header extensions and reports the modules send, as aiortc and tshark
// read them: audio level with the voice-activity bit, transmission offset,
// absolute send time, transport sequence numbers, rotation; SR counts and
// time stamps; XR receiver reference time and the DLRR answer.
TEST(ModuleAiortc, ExtensionsAndReportsAsAiortcAndTsharkReadThem) {
  struct Allocator : TransportSequenceNumberAllocator {
    uint16_t AllocateSequenceNumber() override { return next++; }
    uint16_t next = 1;
  } allocator;
  Recorder recorder;
  RtpRtcp::Configuration config;
  config.audio = true;
  config.outgoing_transport = &recorder;
  config.transport_sequence_number_allocator = &allocator;
  std::unique_ptr<RtpRtcp> audio(RtpRtcp::CreateRtpRtcp(config));
  audio->SetRTCPStatus(RtcpMode::kCompound);
  audio->SetSendingStatus(true);
  CodecInst opus = {111, "opus", 48000, 960, 2, 32000};
  ASSERT_EQ(0, audio->RegisterSendPayload(opus));
  audio->RegisterSendRtpHeaderExtension(kRtpExtensionAudioLevel, 1);
  audio->RegisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3);
  audio->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5);
  audio->SetRtcpXrRrtrStatus(true);
  audio->SetCNAME("aiortc-check");
  const Bytes opus_packet(120, 0x5A);
  size_t payload_octets = 0;
  for (int i = 0; i < 6; ++i) {
    audio->SetAudioLevel(static_cast<uint8_t>(20 + i));
    ASSERT_TRUE(audio->SendOutgoingData(i % 2 ? kAudioFrameCN : kAudioFrameSpeech, 111, 960u * i, -1,
                                        opus_packet.data(), opus_packet.size(), nullptr, nullptr));
    payload_octets += opus_packet.size();
  }
  // A peer's receiver reference time, answered in our next report's DLRR.
  rtcp::ExtendedReports peer_xr;
  peer_xr.SetSenderSsrc(4242);
  rtcp::Rrtr rrtr;
  rrtr.SetNtp(NtpTime(0xE3000000u, 0x12340000u));
  peer_xr.SetRrtr(rrtr);
  const rtc::Buffer peer = peer_xr.Build();
  ASSERT_EQ(0, audio->IncomingRtcpPacket(peer.data(), peer.size()));
  ASSERT_EQ(0, audio->SendRTCP(kRtcpReport));

  Recorder video_recorder;
  auto video = VideoModule(&video_recorder, VideoKind::kVp8);
  ASSERT_TRUE(SendVp8Frame(video.get(), 300, 7, 90000));

  ytesting::TempDir dir;
  recorder.WriteRecords(dir.path() + "/audio");
  const ytesting::ToolResult read = ytesting::runPython(kAiortcScript, {"read", dir.path() + "/audio"}, kAiortc);
  ASSERT_EQ(0, read.status) << read.output;
  const std::vector<json> lines = JsonLines(read.output);
  ASSERT_EQ(7u, lines.size()) << read.output;
  for (int i = 0; i < 6; ++i) {
    const json& p = lines[i];
    EXPECT_EQ(json::array({i % 2 == 0, 20 + i}), p["audio_level"]) << p;
    EXPECT_FALSE(p["abs_send_time"].is_null());
    EXPECT_EQ(i + 1, p["transport_sequence_number"]);
    EXPECT_EQ(audio->SSRC(), p["ssrc"]);
    EXPECT_EQ(i == 0 ? 1 : 0, p["marker"].get<int>());  // the first packet of the talk spurt
  }
  const json& compound = lines[6]["compound"];
  ASSERT_GE(compound.size(), 2u) << lines[6];
  EXPECT_EQ("SR", compound[0]["type"]);
  EXPECT_EQ(6, compound[0]["packet_count"]);
  EXPECT_EQ(payload_octets, compound[0]["octet_count"].get<size_t>());

  // tshark: the XR blocks of the report, and the video's extensions.
  ytesting::PcapWriter pcap;
  pcap.open(dir.path() + "/capture.pcap");
  int64_t t = 1700000000000000;
  for (auto* r : {&recorder, &video_recorder})
    for (const auto& d : r->Take())
      pcap.writeUdp("127.0.0.1", 40000, "127.0.0.1", d.kind == 'P' ? 5004 : 5005, d.bytes.data(), d.bytes.size(),
                    t += 1000);
  pcap.close();
  const auto xr = ytesting::tsharkFields(pcap.path(), "rtcp.pt == 207", {"rtcp.xr.bt", "rtcp.ssrc.identifier", "rtcp.xr.lrr"},
                                         {"-d", "udp.port==5004,rtp", "-d", "udp.port==5005,rtcp"});
  ASSERT_EQ(1u, xr.size());
  EXPECT_EQ("4,5", xr[0][0]);
  EXPECT_TRUE(Contains(xr[0][1], "0x00001092")) << xr[0][1];  // the DLRR is about the peer, 4242
  EXPECT_EQ(std::to_string(CompactNtp(rrtr.ntp())), xr[0][2]);
  const auto ext = ytesting::tsharkFields(pcap.path(), "rtp.ssrc == " + std::to_string(video->SSRC()),
                                          {"rtp.ext.rfc5285.id", "rtp.ext.rfc5285.data"},
                                          {"-d", "udp.port==5004,rtp", "-d", "udp.port==5005,rtcp"});
  ASSERT_EQ(1u, ext.size());
  EXPECT_EQ("2,3,4", ext[0][0]);
  // Rotation 180 degrees: the CVO byte's rotation bits are 2.
  EXPECT_TRUE(Contains(ext[0][1], ",02") || Contains(ext[0][1], ":02")) << ext[0][1];
}

// ---- GStreamer as the receiver: NACKs under loss.

// GStreamer's rtpbin, losing 5 % of the datagrams to its RTP port
// (nftables in the test's own network namespace), asks again for what it
// missed; the module answers with RTX and nearly every frame decodes.
TEST(ModuleGstreamer, NacksUnderFivePercentLossAreAnsweredWithRtx) {
  ytesting::runInNetworkNamespace([] {
    const uint16_t rtp_port = ytesting::freeUdpPort();
    uint16_t rtcp_port = ytesting::freeUdpPort();
    if (rtcp_port == rtp_port)
      rtcp_port = static_cast<uint16_t>(rtp_port + 1);
    UdpSession session(rtp_port, rtcp_port);
    // Ends once the frames stop (or after 40 s).
    std::future<ytesting::ToolResult> gst = ytesting::startRtpbin(
        {"receive", std::to_string(rtp_port), "127.0.0.1", std::to_string(session.local_port()), "100", "96", "40",
         "--codec", "vp8", "--decode", "--rtcp-port", std::to_string(rtcp_port),
         // room for a loaded machine: repairs arrive late, not never
         "--latency", "1000"},
        60s);
    ASSERT_TRUE(ytesting::waitForUdpPortsBound({rtp_port, rtcp_port}, 15s) ||
                gst.wait_for(0s) == std::future_status::ready);

    auto video = VideoModule(&session, VideoKind::kVp8);
    auto audio = AudioModule(&session);  // its packets are not the receiver's: only the video goes out
    session.Start(video.get());
    std::unique_ptr<ProcessThread> process = ProcessThread::Create("PushStream");
    process->RegisterModule(video.get());
    process->Start();
    Publisher publisher(VideoKind::kVp8, video.get(), audio.get(), 100);
    audio->SetSendingStatus(false);
    // The loss starts once the first key picture is through: a receiver
    // cannot NACK a packet from before the first one it saw, and without
    // that key picture nothing decodes until the next one, 40 pictures on.
    publisher.Run(10s, 0x7FFF - 100,  // picture ids wrap half way
                  [rtp_port] { ytesting::nftDropUdp(rtp_port, 5); });
    const bool ended = gst.wait_for(20s) == std::future_status::ready;
    process->Stop();
    process->DeRegisterModule(video.get());
    session.Stop();
    ASSERT_TRUE(ended);
    const ytesting::ToolResult r = gst.get();
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(200, publisher.frames_sent());
    EXPECT_GE(ytesting::outputValue(r.output, "frames"), 196) << r.output;  // 98 %
    std::printf("GStreamer: %s; RTX sent %d, RTCP datagrams read %d\n", r.output.c_str(), session.rtx_sent(),
                session.rtcp_received());
    EXPECT_GT(ytesting::outputValue(r.output, "rtx-requests"), 0) << r.output;
    // RTX packets reached the RTX receiver (5 % of them are lost too) and
    // matched what it had asked for.
    EXPECT_GT(session.rtx_sent(), 0);
    EXPECT_LE(ytesting::outputValue(r.output, "rtx-received"), session.rtx_sent()) << r.output;
    EXPECT_GE(ytesting::outputValue(r.output, "rtx-packets"), session.rtx_sent() / 2) << r.output;
    EXPECT_GT(session.rtcp_received(), 5);  // receiver reports and NACKs

  });
}

}  // namespace
}  // namespace webrtc
