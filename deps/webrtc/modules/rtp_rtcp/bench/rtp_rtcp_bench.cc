// VP8 frames of a 1280x720 stream packetized two ways in one run: through
// the RTP/RTCP module (payload descriptor, packets with header extensions,
// send history) and through libavformat's RTP muxer writing into a custom
// AVIOContext.
//
// The module and the muxer run in turn, a batch of ten frames through the
// module and the same ten frames through the muxer (either first in every
// other turn), both benchmarks alike; each reports its own side's time and
// the other side's in the counter "other_s", and the table compares the two
// sides of each repetition (clock "turns"). One side per repetition, the
// speed the core gave moved so much between repetitions that the ratio of
// one side's n-th repetition to the other's ranged 0.92..1.40 under load.
// Neither side starts a thread (the module sends on the caller's thread, the
// muxer writes into its AVIOContext on it), so a batch is timed with the
// benchmark thread's CPU clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench_in_turn.h"
#include "VideoFrameImpl.h"
#include "../tests/pattern_frame.h"
#include "YaloMediaCodec.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kTurn = 10;  // frames in one side's batch

struct Frames : yalo::VideoEncoderCallback {
  yalo::IYaloVideoEncoder* encoder = nullptr;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
  void onEncodedVideoVP8(int, int, uint32_t) override {
    std::vector<uint8_t> frame;
    bool key = false, more = false, non_ref = false, any_key = false;
    const uint8_t* data = nullptr;
    int length = 0;
    while (encoder->nextPacket(&key, &more, &non_ref, &data, &length)) {
      frame.insert(frame.end(), data, data + length);
      any_key = any_key || key;
    }
    if (!frame.empty()) {
      frames.push_back(std::move(frame));
      keys.push_back(any_key);
    }
  }
};

// 60 frames (3 s at 20 fps, 2500 kbit/s) of the synthetic camera.
const Frames& Vp8Frames() {
  static Frames* frames = [] {
    auto* f = new Frames;
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecVP8));
    f->encoder = enc.get();
    enc->init(f, {false, 2500, 40, false, 10});
    for (uint32_t i = 0; i < 60; ++i) {
      std::unique_ptr<yalo::VideoFrameImpl> p = SyntheticPatternFrame(i, kWidth, kHeight);
      enc->encode(p.get(), static_cast<int>(i * 50));
    }
    enc->stop();
    return f;
  }();
  return *frames;
}

// What one side put on the wire.
struct Written {
  size_t bytes = 0, packets = 0;
};

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t n, const webrtc::PacketOptions&) override {
    written.bytes += n;
    ++written.packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  Written written;
};

// One side's frame bytes taken in and packets and bytes put on the wire.
void ReportSide(benchmark::State& state, size_t bytes, size_t frames_sent, const Written& written) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double sent = static_cast<double>(std::max<size_t>(frames_sent, 1));
  state.counters["packets_per_frame"] = static_cast<double>(written.packets) / sent;
  state.counters["wire_bytes_per_frame"] = static_cast<double>(written.bytes) / sent;
}

// One batch of kTurn frames on one side, timed with the calling thread's CPU
// clock, in seconds.
template <class Send>
double TimedBatch(Send send) {
  return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
    for (int n = 0; n < kTurn; ++n) send();
  });
}

// The RTP/RTCP module with extensions, RTX and a send history; one frame
// per Send().
class ModuleSide {
 public:
  explicit ModuleSide(const Frames& frames) : frames_(frames) {
    webrtc::RtpRtcp::Configuration config;
    config.outgoing_transport = &transport_;
    m_.reset(webrtc::RtpRtcp::CreateRtpRtcp(config));
    m_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
    m_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
    m_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
    m_->RegisterVideoSendPayload(100, "VP8");
    m_->SetStorePacketsStatus(true, 1024);
    m_->SetSendingStatus(true);
    m_->SetMaxTransferUnit(1200);
    m_->SetRtxSsrc(m_->SSRC() + 1);
    m_->SetRtxSendStatus(webrtc::kRtxRetransmitted | webrtc::kRtxRedundantPayloads);
    m_->SetRtxSendPayloadType(96, 100);
  }
  void Send() {
    const auto& f = frames_.frames[i_ % frames_.frames.size()];
    webrtc::RTPVideoHeader h = {};
    h.codec = webrtc::kRtpVideoVp8;
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    h.codecHeader.VP8.pictureId = picture_id_;
    picture_id_ = static_cast<int16_t>((picture_id_ + 1) & 0x7FFF);
    m_->SendOutgoingData(frames_.keys[i_ % frames_.keys.size()] ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta,
                         100, static_cast<uint32_t>(i_ * 4500), -1, f.data(), f.size(), nullptr, &h);
    bytes_ += f.size();
    ++i_;
  }
  void Report(benchmark::State& state) const { ReportSide(state, bytes_, i_, transport_.written); }

 private:
  const Frames& frames_;
  CountingTransport transport_;
  std::unique_ptr<webrtc::RtpRtcp> m_;
  size_t i_ = 0, bytes_ = 0;
  int16_t picture_id_ = 0;
};

// The muxer writes one RTP packet per call (its AVIOContext is in packet
// mode).
int CountBytes(void* opaque, uint8_t*, int size) {
  auto* w = static_cast<Written*>(opaque);
  w->bytes += static_cast<size_t>(size);
  ++w->packets;
  return size;
}

// libavformat's RTP muxer writing into a counting AVIOContext; one frame per
// Send().
class MuxerSide {
 public:
  explicit MuxerSide(const Frames& frames) : frames_(frames) {
    avformat_alloc_output_context2(&ctx_, nullptr, "rtp", nullptr);
    ctx_->packet_size = 1200;
    uint8_t* io_buffer = static_cast<uint8_t*>(av_malloc(1500));
    ctx_->pb = avio_alloc_context(io_buffer, 1500, 1, &written_, nullptr, CountBytes, nullptr);
    ctx_->pb->max_packet_size = 1200;
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_VP8;
    st->codecpar->width = kWidth;
    st->codecpar->height = kHeight;
    st->time_base = {1, 90000};
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "payload_type", "100", 0);
    ready_ = avformat_write_header(ctx_, &opts) >= 0;
    av_dict_free(&opts);
    pkt_ = av_packet_alloc();
  }
  ~MuxerSide() {
    if (ready_) av_write_trailer(ctx_);
    av_packet_free(&pkt_);
    av_freep(&ctx_->pb->buffer);
    avio_context_free(&ctx_->pb);
    avformat_free_context(ctx_);
  }
  bool ready() const { return ready_; }
  void Send() {
    const auto& f = frames_.frames[i_ % frames_.frames.size()];
    av_new_packet(pkt_, static_cast<int>(f.size()));
    memcpy(pkt_->data, f.data(), f.size());
    pkt_->pts = pkt_->dts = static_cast<int64_t>(i_) * 4500;
    pkt_->stream_index = 0;
    if (frames_.keys[i_ % frames_.keys.size()])
      pkt_->flags |= AV_PKT_FLAG_KEY;
    av_write_frame(ctx_, pkt_);
    av_packet_unref(pkt_);
    bytes_ += f.size();
    ++i_;
  }
  void Report(benchmark::State& state) const { ReportSide(state, bytes_, i_, written_); }

 private:
  const Frames& frames_;
  AVFormatContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  Written written_;
  size_t i_ = 0, bytes_ = 0;
  bool ready_ = false;
};

// Both benchmarks run the same thing, a batch of frames through the module
// and the same batch through the muxer in turn (either first in every other
// turn), and report the CPU time of their own side's batches, the other
// side's per batch in the counter "other_s", and their own side's bytes and
// packets.
void ModuleAndMuxer(benchmark::State& state, bool module_side) {
  const Frames& frames = Vp8Frames();
  ModuleSide module(frames);
  MuxerSide muxer(frames);
  if (!muxer.ready()) {
    state.SkipWithError("libavformat's RTP muxer refused the stream");
    return;
  }
  auto send_module = [&] { return TimedBatch([&] { module.Send(); }); };
  auto send_muxer = [&] { return TimedBatch([&] { muxer.Send(); }); };
  if (module_side)
    bench_in_turn::run(state, send_module, send_muxer);
  else
    bench_in_turn::run(state, send_muxer, send_module);
  if (module_side)
    module.Report(state);
  else
    muxer.Report(state);
}

void BM_RtpRtcpModuleVp8(benchmark::State& state) { ModuleAndMuxer(state, true); }
BENCHMARK(BM_RtpRtcpModuleVp8)->UseManualTime();

void BM_LibavformatRtpMuxerVp8(benchmark::State& state) { ModuleAndMuxer(state, false); }
BENCHMARK(BM_LibavformatRtpMuxerVp8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
