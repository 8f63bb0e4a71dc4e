// Per-frame work of the external render for its two heavy conversions,
// beside libswscale doing the same conversions on the same pictures:
// 640 x 480 I420 into a 320 x 320 RGB32 target with cover crop, and
// 1280 x 720 BGRA into I420.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "MyExternalVideoRender.h"
#include "YaloMediaEngineTypes.h"
#include "engine_room_config.h"

namespace {

// Takes the converted picture and does nothing with it, so the timing covers the conversion and
// not an application's drawing.
class NullRender : public yalo::ExtVideoRender {
public:
    void OnVideoData(const char** planes, const int*, const char*, int, int, const int*,
                     yalo::VideoPixelFormat) override {
        // Makes the result count as used, so that the compiler can't drop work whose output nobody
        // reads.
        benchmark::DoNotOptimize(planes[0]);
    }
};

// The plane pointers refer into the bytes vector. Moving a Picture keeps them valid because the
// heap buffer moves along; a copy would still point into the original's buffer.
struct Picture {
    std::vector<uint8_t> bytes;
    const unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int lengths[4] = {0, 0, 0, 0};
    int strides[4] = {0, 0, 0, 0};
};

// Packs Y, U and V one after the other without row padding. For 640 x 480 that is 307200 bytes of
// luma and 76800 for each chroma plane, 460800 in all. Width and height must be even for the
// halves to come out whole.
Picture i420(int w, int h) {
    Picture p;
    p.bytes.resize(size_t(w) * h * 3 / 2);
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 13 + i / 640);
    p.planes[0] = p.bytes.data();
    p.planes[1] = p.planes[0] + w * h;
    p.planes[2] = p.planes[1] + w * h / 4;
    p.lengths[0] = w * h, p.lengths[1] = p.lengths[2] = w * h / 4;
    p.strides[0] = w, p.strides[1] = p.strides[2] = w / 2;
    return p;
}

// One packed plane of 4 bytes a pixel: 1280 x 720 gives a stride of 5120 and 3686400 bytes.
Picture bgra(int w, int h) {
    Picture p;
    p.bytes.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 7 + i / 1280);
    p.planes[0] = p.bytes.data();
    p.lengths[0] = int(p.bytes.size());
    p.strides[0] = w * 4;
    return p;
}

void BM_Render_I420CoverCropToRgb32(benchmark::State& state) {
    NullRender app;
    auto& config = yalo::engineRoomConfig();
    // The render takes its target and format from the process-wide configuration, so these
    // settings have to be in place before the first frame.
    config.extVideoRender = &app;
    config.renderVideoFormat = yalo::PIXEL_FORMAT_RGB32;
    config.bVideoCrop = true;
    config.videoWidth = 320;
    config.videoHeight = 320;
    Picture p = i420(640, 480);
    ZegoWrapper::MyExternalVideoRender render;
    for (auto _ : state)
        render.OnVideoDataCallback(p.planes, p.lengths, "r_1", 640, 480, p.strides,
                                   ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_I420);
    // The renderer lives on this function's stack, so the global pointer must not outlast it.
    config.extVideoRender = nullptr;
}
BENCHMARK(BM_Render_I420CoverCropToRgb32)->Unit(benchmark::kMicrosecond);

// swscale: scale 640x480 to 426x320 (nearest) into I420, then the middle
// 320x320 to BGRA.
void BM_Swscale_I420CoverCropToBgra(benchmark::State& state) {
    Picture p = i420(640, 480);
    // Both contexts are created outside the timed loop, which leaves their set-up cost out of the
    // result. The width 426 is 640 x 320 / 480 rounded down, the size that covers the target's
    // height.
    SwsContext* scale = sws_getContext(640, 480, AV_PIX_FMT_YUV420P, 426, 320, AV_PIX_FMT_YUV420P, SWS_POINT,
                                       nullptr, nullptr, nullptr);
    SwsContext* rgb = sws_getContext(320, 320, AV_PIX_FMT_YUV420P, 320, 320, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    std::vector<uint8_t> scaled(426 * 320 * 3 / 2 + 1024), out(320 * 320 * 4);
    // U starts after 426 x 320 luma bytes and V another 213 x 160 bytes later.
    uint8_t* sp[3] = {scaled.data(), scaled.data() + 426 * 320, scaled.data() + 426 * 320 + 213 * 160};
    int ss[3] = {426, 213, 213};
    for (auto _ : state) {
        sws_scale(scale, p.planes, p.strides, 0, 480, sp, ss);
        // Centring 320 in 426 would skip 53 columns; 54 is used because an even luma offset
        // matches a whole chroma offset, 27.
        const uint8_t* cp[3] = {sp[0] + 54, sp[1] + 27, sp[2] + 27};
        uint8_t* op[1] = {out.data()};
        int os[1] = {1280};
        sws_scale(rgb, cp, ss, 0, 320, op, os);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(scale);
    sws_freeContext(rgb);
}
BENCHMARK(BM_Swscale_I420CoverCropToBgra)->Unit(benchmark::kMicrosecond);

void BM_Render_BgraToI420(benchmark::State& state) {
    NullRender app;
    auto& config = yalo::engineRoomConfig();
    config.extVideoRender = &app;
    config.renderVideoFormat = yalo::PIXEL_FORMAT_I420;
    config.bVideoCrop = false;
    Picture p = bgra(1280, 720);
    ZegoWrapper::MyExternalVideoRender render;
    for (auto _ : state)
        render.OnVideoDataCallback(p.planes, p.lengths, "r_1", 1280, 720, p.strides,
                                   ZEGO::EXTERNAL_RENDER::PIXEL_FORMAT_BGRA32);
    config.extVideoRender = nullptr;
}
BENCHMARK(BM_Render_BgraToI420)->Unit(benchmark::kMicrosecond);

void BM_Swscale_BgraToI420(benchmark::State& state) {
    Picture p = bgra(1280, 720);
    SwsContext* ctx = sws_getContext(1280, 720, AV_PIX_FMT_BGRA, 1280, 720, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    std::vector<uint8_t> out(1280 * 720 * 3 / 2);
    // U starts at 921600 and V at 1152000, which is 921600 plus the 640 x 360 bytes of U.
    uint8_t* op[3] = {out.data(), out.data() + 1280 * 720, out.data() + 1280 * 720 * 5 / 4};
    int os[3] = {1280, 640, 640};
    for (auto _ : state) {
        sws_scale(ctx, p.planes, p.strides, 0, 720, op, os);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
}
BENCHMARK(BM_Swscale_BgraToI420)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
