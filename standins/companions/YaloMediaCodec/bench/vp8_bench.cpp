// VP8 encoding through the codec library beside libvpx called directly with
// the same settings, one picture of the synthetic pattern per iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "vp8_settings.h"

namespace {

constexpr int kFps = 20;

std::vector<std::unique_ptr<yalo::VideoFrameImpl>> pictures(int w, int h) {
    std::vector<std::unique_ptr<yalo::VideoFrameImpl>> out;
    for (uint32_t i = 0; i < 40; ++i) {
        out.emplace_back(yalo::VideoFrameImpl::createWithSize(w, h));
        auto& f = out.back();
        webrtc::videocapturemodule::DrawSyntheticPattern(i, w, h, f->MutableDataY(), f->StrideY(), f->MutableDataU(),
                                                         f->StrideU(), f->MutableDataV(), f->StrideV());
    }
    return out;
}

int kbpsFor(int w) { return w >= 1280 ? 2000 : 1000; }

struct Drain : yalo::VideoEncoderCallback {
    yalo::IYaloVideoEncoder* encoder = nullptr;
    size_t bytes = 0;
    void onEncodedVideoVP8(int, int, uint32_t) override {
        bool k, m, n;
        const uint8_t* d;
        int len;
        while (encoder->nextPacket(&k, &m, &n, &d, &len)) bytes += size_t(len);
    }
};

void BM_Vp8Library(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto frames = pictures(w, h);
    std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecVP8));
    Drain drain;
    drain.encoder = enc.get();
    enc->setFrameRate(kFps);
    enc->init(&drain, {false, kbpsFor(w), 2 * kFps, false, 10});
    enc->encode(frames[0].get(), 0);  // the encoder opens on its first picture: not timed
    drain.bytes = 0;
    size_t i = 1;
    for (auto _ : state) {
        enc->encode(frames[i % frames.size()].get(), int(i * 50));
        ++i;
    }
    enc->stop();
    state.counters["kbps"] = double(drain.bytes) * 8 / 1000 / (double(i - 1) / kFps);
    state.SetItemsProcessed(int64_t(i - 1));
}

void BM_Vp8LibvpxDirect(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto frames = pictures(w, h);
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_ctx_t codec;
    if (!yalo::codec::vp8Config(&cfg, w, h, kFps, kbpsFor(w), 2 * kFps) ||
        vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, yalo::codec::kVp8InitFlags) != VPX_CODEC_OK) {
        state.SkipWithError("vpx init failed");
        return;
    }
    yalo::codec::vp8Controls(&codec);
    size_t bytes = 0;
    auto encode = [&](size_t i) {
        vpx_image_t img;
        yalo::codec::vp8WrapI420(&img, frames[i % frames.size()].get());
        vpx_codec_encode(&codec, &img, vpx_codec_pts_t(i), 1, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter))
            if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) bytes += pkt->data.frame.sz;
    };
    encode(0);  // the first (key) picture, as in the library's benchmark: not timed
    bytes = 0;
    size_t i = 1;
    for (auto _ : state) encode(i++);
    vpx_codec_destroy(&codec);
    state.counters["kbps"] = double(bytes) * 8 / 1000 / (double(i - 1) / kFps);
    state.SetItemsProcessed(int64_t(i - 1));
}

}  // namespace

BENCHMARK(BM_Vp8Library)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8LibvpxDirect)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
