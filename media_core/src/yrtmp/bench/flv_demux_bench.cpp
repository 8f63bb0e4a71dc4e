// FLV demux throughput: our demuxer beside libavformat's FLV demuxer on the
// same in-memory stream (H.264 tags of 1 to 3 units, AAC tags).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "flv_demuxer.h"

namespace {

// Writes the low n bytes of v, most significant first, so be(10, 2) gives 00 0A.
std::string be(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char(v >> (8 * i));
    return s;
}

// Each tag is preceded by the size of the one before it, so prev carries body plus the 11 header
// bytes from call to call; it must start at 0 and the tags must be built in stream order.
std::string tag(uint8_t type, uint32_t ts, const std::string& body, uint32_t* prev) {
    // The timestamp is split: its low 24 bits come first, then its top 8 bits in a byte of their
    // own, then a zero 3-byte stream id.
    std::string t = be(*prev, 4) + char(type) + be(uint32_t(body.size()), 3) + be(ts & 0xFFFFFF, 3) +
                    char(ts >> 24) + std::string(3, '\0') + body;
    *prev = uint32_t(body.size() + 11);
    return t;
}

const std::string& stream() {
    // Built once, on the first call. Both benchmarks call this before their timed loops, so
    // generation is not measured and both read the same bytes.
    static const std::string s = [] {
        std::mt19937 rng(7);
        uint32_t prev = 0;
        // The explicit lengths on these literals keep the zero bytes, where a plain C string would
        // stop.
        std::string f = std::string("FLV\x01\x05\x00\x00\x00\x09", 9);
        std::string sps("\x67\x42\xC0\x1E\xD9\x00\xA0\x47\xFE\xC8", 10), pps("\x68\xCE\x3C\x80", 4);
        // The lengths 10 and 4 must match the sps and pps literals. The low two bits of 0xFF
        // announce 4-byte unit lengths, which the frames below use.
        std::string cfg = std::string("\x17\x00\x00\x00\x00\x01\x42\xC0\x1E\xFF\xE1", 11) + be(10, 2) + sps +
                          std::string(1, 1) + be(4, 2) + pps;
        f += tag(9, 0, cfg, &prev);
        f += tag(8, 0, std::string("\xAF\x00\x11\x90", 4), &prev);
        for (uint32_t i = 0; i < 1500; ++i) {  // 60 s at 25 fps
            std::string body = std::string(i % 50 == 0 ? "\x17\x01" : "\x27\x01", 2) + std::string(3, '\0');
            int units = 1 + int(rng() % 3);
            for (int u = 0; u < units; ++u) {
                uint32_t n = 2000 + rng() % 20000;
                // The length counts the unit's header byte, hence n - 1 filler bytes: n = 2000
                // adds 2004 bytes to the body.
                body += be(n, 4) + char(i % 50 == 0 ? 0x65 : 0x41) + std::string(n - 1, char(rng()));
            }
            f += tag(9, i * 40, body, &prev);
            f += tag(8, i * 40, std::string("\xAF\x01", 2) + std::string(300 + rng() % 100, char(rng())), &prev);
            f += tag(8, i * 40 + 21, std::string("\xAF\x01", 2) + std::string(300 + rng() % 100, char(rng())), &prev);
        }
        return f;
    }();
    return s;
}

struct Sink : IFlVDemuxCallback {
    int64_t bytes = 0;
    void onMetaData(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void onVideoNalu(const uint8_t*, int32_t n, uint32_t) override { bytes += n; }
    void onAudioFrame(const uint8_t*, int32_t n, uint32_t) override { bytes += n; }
    int onSequenceHeader(const uint8_t*, int32_t a, const uint8_t*, int32_t b) override { return a + b; }
};

void BM_OurFlvDemuxer(benchmark::State& state) {
    const std::string& s = stream();
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Sink sink;
        flv_demuxer* d = flv_demuxer_create(&sink);
        // Parsing after each push keeps the input arriving piecemeal, so tags larger than a chunk
        // span several pushes.
        for (size_t off = 0; off < s.size(); off += chunk) {
            flv_demuxer_push(d, reinterpret_cast<const uint8_t*>(s.data()) + off, std::min(chunk, s.size() - off));
            flv_demuxer_parse(d);
        }
        flv_demuxer_free(d);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_OurFlvDemuxer)->Arg(4096)->Arg(65536);

struct Mem {
    const std::string* s;
    size_t pos;
};

int readMem(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<Mem*>(opaque);
    size_t n = std::min(size_t(size), m->s->size() - m->pos);
    // End of input has to be reported as AVERROR_EOF, not as a zero-byte read.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, m->s->data() + m->pos, n);
    m->pos += n;
    return int(n);
}

void BM_LibavformatFlvDemuxer(benchmark::State& state) {
    const std::string& s = stream();
    const size_t chunk = static_cast<size_t>(state.range(0));
    av_log_set_level(AV_LOG_QUIET);
    for (auto _ : state) {
        Mem m{&s, 0};
        // The buffer must come from av_malloc because libavformat may free or replace it; its size
        // plays the part of the push size above.
        auto* buf = static_cast<uint8_t*>(av_malloc(chunk));
        AVIOContext* io = avio_alloc_context(buf, int(chunk), 0, &m, readMem, nullptr, nullptr);
        AVFormatContext* fmt = avformat_alloc_context();
        fmt->pb = io;
        int64_t bytes = 0;
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("flv"), nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame(fmt, pkt) >= 0) {
                bytes += pkt->size;
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            avformat_close_input(&fmt);
        } else {
            avformat_free_context(fmt);
        }
        // Closing the input leaves a caller-supplied pb alone. The buffer is released through io,
        // since the original pointer may be stale by now.
        av_freep(&io->buffer);
        avio_context_free(&io);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_LibavformatFlvDemuxer)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
