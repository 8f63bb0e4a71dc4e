// JPEG encoding of I420 frames: the media core's writer beside libjpeg-turbo
// at the same quality, in the same run (time and output size).
//
// The writer and libjpeg-turbo's 4:4:4 road run in turn, one picture each
// (either first in every other turn), both benchmarks alike; each reports its
// own side's time and the other side's in the counter "other_s", and the
// table compares the two sides of each repetition (clock "turns"). One side
// per repetition, the speed the machine gave a CPU moved by 10-50 % from one
// repetition to the next, which the ratio of one side's n-th repetition to
// the other's showed as spread. Both encode on the calling thread, so a
// picture is timed with that thread's CPU clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "bench_in_turn.h"
#include "jpeg_writer.h"

namespace {

struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
};

Picture makePicture(int w, int h) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w / 2) * (h / 2)), {}};
    p.v.resize(p.u.size());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int ring = ((r - h / 2) * (r - h / 2) + (c - w / 3) * (c - w / 3)) < (h * h / 9) ? 40 : 0;
            p.y[size_t(r) * w + c] = uint8_t(30 + (c * 120) / w + (r * 60) / h + ring + ((r * 7 + c * 3) % 11));
        }
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            p.u[size_t(r) * (w / 2) + c] = uint8_t(90 + (c * 120) / w);
            p.v[size_t(r) * (w / 2) + c] = uint8_t(160 - (r * 100) / h);
        }
    return p;
}

// A libjpeg-turbo compressor writing to memory, set up for YCbCr input of
// the picture's size; the caller picks the sampling and feeds the rows.
struct TurboEncoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    unsigned char* out = nullptr;
    unsigned long size = 0;

    explicit TurboEncoder(const Picture& p) {
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = JDIMENSION(p.w);
        cinfo.image_height = JDIMENSION(p.h);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    }
    ~TurboEncoder() {
        jpeg_destroy_compress(&cinfo);
        free(out);
    }
    void sampling(int luma, int chroma) {
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = luma;
        for (int i = 1; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = chroma;
    }
    size_t finish() {
        jpeg_finish_compress(&cinfo);
        return size;
    }
};

// libjpeg-turbo, the same output format: YCbCr 4:4:4 from interleaved scanlines.
size_t turbo444(const Picture& p, int quality, std::vector<uint8_t>& row) {
    TurboEncoder enc(p);
    jpeg_compress_struct& cinfo = enc.cinfo;
    enc.sampling(1, 1);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row.resize(size_t(p.w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int r = int(cinfo.next_scanline);
        const uint8_t* y = &p.y[size_t(r) * p.w];
        const uint8_t* u = &p.u[size_t(r / 2) * (p.w / 2)];
        const uint8_t* v = &p.v[size_t(r / 2) * (p.w / 2)];
        for (int c = 0; c < p.w; ++c) {
            row[size_t(c) * 3] = y[c];
            row[size_t(c) * 3 + 1] = u[c / 2];
            row[size_t(c) * 3 + 2] = v[c / 2];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    return enc.finish();
}

// libjpeg-turbo's fastest road from I420: raw 4:2:0 planes (smaller output).
size_t turboRaw420(const Picture& p, int quality) {
    TurboEncoder enc(p);
    jpeg_compress_struct& cinfo = enc.cinfo;
    cinfo.raw_data_in = TRUE;
    enc.sampling(2, 1);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW yRows[16], uRows[8], vRows[8];
    JSAMPARRAY planes[3] = {yRows, uRows, vRows};
    while (cinfo.next_scanline < cinfo.image_height) {
        const int base = int(cinfo.next_scanline);
        for (int i = 0; i < 16; ++i)
            yRows[i] = const_cast<uint8_t*>(&p.y[size_t(std::min(base + i, p.h - 1)) * p.w]);
        for (int i = 0; i < 8; ++i) {
            const int cr = std::min(base / 2 + i, p.h / 2 - 1);
            uRows[i] = const_cast<uint8_t*>(&p.u[size_t(cr) * (p.w / 2)]);
            vRows[i] = const_cast<uint8_t*>(&p.v[size_t(cr) * (p.w / 2)]);
        }
        jpeg_write_raw_data(&cinfo, planes, 16);
    }
    return enc.finish();
}

// Both benchmarks run the writer's picture and libjpeg-turbo's in turn and
// report their own side's.
void writerAndTurbo(benchmark::State& state, bool writerSide) {
    const Picture p = makePicture(int(state.range(0)), int(state.range(1)));
    const int quality = int(state.range(2));
    std::vector<uint8_t> out, row;
    size_t turboSize = 0;
    auto writer = [&] {
        return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
            benchmark::DoNotOptimize(
                Utils::encodeI420ToJpeg(p.y.data(), p.u.data(), p.v.data(), p.w, p.h, quality, p.w, out));
        });
    };
    auto turbo = [&] {
        return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID,
                                    [&] { benchmark::DoNotOptimize(turboSize = turbo444(p, quality, row)); });
    };
    if (writerSide)
        bench_in_turn::run(state, writer, turbo);
    else
        bench_in_turn::run(state, turbo, writer);
    state.counters["bytes"] = double(writerSide ? out.size() : turboSize);
}

void BM_YaloJpeg(benchmark::State& state) { writerAndTurbo(state, true); }
void BM_TurboJpeg444(benchmark::State& state) { writerAndTurbo(state, false); }

void BM_TurboJpegRaw420(benchmark::State& state) {
    const Picture p = makePicture(int(state.range(0)), int(state.range(1)));
    const int quality = int(state.range(2));
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(size = turboRaw420(p, quality));
    state.counters["bytes"] = double(size);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int q : {100, 75}) {
        b->Args({640, 480, q});
        b->Args({1280, 720, q});
    }
    b->ArgNames({"w", "h", "q"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_YaloJpeg)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_TurboJpeg444)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_TurboJpegRaw420)->Apply(sizes);
BENCHMARK_MAIN();
