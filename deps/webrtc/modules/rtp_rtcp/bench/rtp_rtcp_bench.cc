// VP8 frames of a 1280x720 stream packetized two ways in one run: through
// the RTP/RTCP module (payload descriptor, packets with header extensions,
// send history) and through libavformat's RTP muxer writing into a custom
// AVIOContext.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "VideoFrameImpl.h"
#include "../tests/pattern_frame.h"
#include "YaloMediaCodec.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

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

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t n, const webrtc::PacketOptions&) override {
    bytes += n;
    ++packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  size_t bytes = 0, packets = 0;
};

void BM_RtpRtcpModuleVp8(benchmark::State& state) {
  const Frames& frames = Vp8Frames();
  CountingTransport transport;
  webrtc::RtpRtcp::Configuration config;
  config.outgoing_transport = &transport;
  std::unique_ptr<webrtc::RtpRtcp> m(webrtc::RtpRtcp::CreateRtpRtcp(config));
  m->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
  m->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
  m->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
  m->RegisterVideoSendPayload(100, "VP8");
  m->SetStorePacketsStatus(true, 1024);
  m->SetSendingStatus(true);
  m->SetMaxTransferUnit(1200);
  m->SetRtxSsrc(m->SSRC() + 1);
  m->SetRtxSendStatus(webrtc::kRtxRetransmitted | webrtc::kRtxRedundantPayloads);
  m->SetRtxSendPayloadType(96, 100);
  size_t i = 0, bytes = 0;
  int16_t picture_id = 0;
  for (auto _ : state) {
    const auto& f = frames.frames[i % frames.frames.size()];
    webrtc::RTPVideoHeader h = {};
    h.codec = webrtc::kRtpVideoVp8;
    h.codecHeader.VP8.InitRTPVideoHeaderVP8();
    h.codecHeader.VP8.pictureId = picture_id;
    picture_id = static_cast<int16_t>((picture_id + 1) & 0x7FFF);
    m->SendOutgoingData(frames.keys[i % frames.keys.size()] ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta,
                        100, static_cast<uint32_t>(i * 4500), -1, f.data(), f.size(), nullptr, &h);
    bytes += f.size();
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["packets_per_frame"] = static_cast<double>(transport.packets) / static_cast<double>(i);
  state.counters["wire_bytes_per_frame"] = static_cast<double>(transport.bytes) / static_cast<double>(i);
}
BENCHMARK(BM_RtpRtcpModuleVp8);

struct Written {
  size_t bytes = 0, packets = 0;
};

// The muxer writes one RTP packet per call (its AVIOContext is in packet
// mode).
int CountBytes(void* opaque, uint8_t*, int size) {
  auto* w = static_cast<Written*>(opaque);
  w->bytes += static_cast<size_t>(size);
  ++w->packets;
  return size;
}

void BM_LibavformatRtpMuxerVp8(benchmark::State& state) {
  const Frames& frames = Vp8Frames();
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
  ctx->packet_size = 1200;
  Written written;
  size_t frames_sent = 0;
  uint8_t* io_buffer = static_cast<uint8_t*>(av_malloc(1500));
  ctx->pb = avio_alloc_context(io_buffer, 1500, 1, &written, nullptr, CountBytes, nullptr);
  ctx->pb->max_packet_size = 1200;
  AVStream* st = avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_VP8;
  st->codecpar->width = kWidth;
  st->codecpar->height = kHeight;
  st->time_base = {1, 90000};
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "payload_type", "100", 0);
  if (avformat_write_header(ctx, &opts) < 0) {
    state.SkipWithError("libavformat's RTP muxer refused the stream");
    return;
  }
  av_dict_free(&opts);
  AVPacket* pkt = av_packet_alloc();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& f = frames.frames[i % frames.frames.size()];
    av_new_packet(pkt, static_cast<int>(f.size()));
    memcpy(pkt->data, f.data(), f.size());
    pkt->pts = pkt->dts = static_cast<int64_t>(i) * 4500;
    pkt->stream_index = 0;
    if (frames.keys[i % frames.keys.size()])
      pkt->flags |= AV_PKT_FLAG_KEY;
    av_write_frame(ctx, pkt);
    av_packet_unref(pkt);
    bytes += f.size();
    ++i;
    ++frames_sent;
  }
  av_write_trailer(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["packets_per_frame"] = static_cast<double>(written.packets) / static_cast<double>(frames_sent);
  state.counters["wire_bytes_per_frame"] = static_cast<double>(written.bytes) / static_cast<double>(frames_sent);
  av_packet_free(&pkt);
  av_freep(&ctx->pb->buffer);
  avio_context_free(&ctx->pb);
  avformat_free_context(ctx);
}
BENCHMARK(BM_LibavformatRtpMuxerVp8);

}  // namespace

BENCHMARK_MAIN();
