// The publish stream's send road for 1280x720 H.264 access units (NAL
// offsets, H.264 packetizer into 1200-byte payloads, RTP packets, send
// history, UDP send on loopback) beside libavformat's RTP muxer writing the
// same access units to the same socket, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "VideoFrameImpl.h"
#include "YaloMediaCodec.h"
#include "YaloRtcPushStream.h"
#include "common/LibraryState.h"

namespace {

// Encodes one synthetic clip and times two ways of sending it as RTP over loopback UDP. The
// encoder's callbacks are collected into access units, each kept both as bare NAL bytes with
// offsets and as Annex B, because the push stream takes the first form and libavformat the second.
// The units are built on first use and shared by both benchmarks, which fetch them before their
// timed loops so that encoding stays out of the results. Both also write to one shared socket and
// report throughput through the same helper, which keeps their figures comparable.
struct AccessUnit {
    std::vector<uint8_t> data;  // NAL units without start codes
    // Start of each unit within data; a unit ends where the next begins, and the last one at the
    // end of data.
    std::vector<int32_t> offsets;
    std::vector<uint8_t> annexB;
};

class Collector : public yalo::VideoEncoderCallback {
public:
    // A callback holding two units that opens with an SPS (type 7) is stored rather than emitted
    // as a picture. Its bytes go in front of a later access unit whose first unit is an IDR slice
    // (type 5).
    void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t, int, int) override {
        if (nalCount == 2 && (data[0] & 0x1F) == 7) {
            params.assign(data, data + length);
            paramOffsets.assign(nalOffsets, nalOffsets + 2);
            return;
        }
        AccessUnit au;
        if ((data[nalOffsets[0]] & 0x1F) == 5 && !params.empty()) {
            au.data = params;
            au.offsets.assign(paramOffsets.begin(), paramOffsets.end());
        }
        // The picture's offsets count from its own first byte, so they shift by whatever was
        // prepended: after 30 bytes of parameter sets, offset 0 becomes 30. Without parameter sets
        // the base is 0.
        const int32_t base = static_cast<int32_t>(au.data.size());
        au.data.insert(au.data.end(), data, data + length);
        for (int i = 0; i < nalCount; ++i) au.offsets.push_back(base + nalOffsets[i]);
        for (size_t i = 0; i < au.offsets.size(); ++i) {
            const size_t b = static_cast<size_t>(au.offsets[i]);
            const size_t e = i + 1 < au.offsets.size() ? static_cast<size_t>(au.offsets[i + 1]) : au.data.size();
            au.annexB.insert(au.annexB.end(), {0, 0, 0, 1});
            au.annexB.insert(au.annexB.end(), au.data.begin() + static_cast<long>(b),
                             au.data.begin() + static_cast<long>(e));
        }
        units.push_back(std::move(au));
    }
    std::vector<uint8_t> params;
    std::vector<int> paramOffsets;
    std::vector<AccessUnit> units;
};

// 60 access units of a moving 1280x720 picture at 2 Mbit/s, one IDR frame.
const std::vector<AccessUnit>& accessUnits() {
    static std::vector<AccessUnit> units = [] {
        // Declared before the encoder, so it outlives the encoder that holds a pointer to it.
        Collector c;
        std::unique_ptr<yalo::IYaloVideoEncoder> enc(getYaloMediaCodec()->createVideoEncoder(yalo::kCodecH264NalUnits));
        yalo::VideoEncoderParam p;
        p.bitrate = 2000;
        p.keyFrameInterval = 60;
        enc->init(&c, p);
        std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::createWithSize(1280, 720));
        for (int n = 0; n < 60; ++n) {
            for (int y = 0; y < 720; ++y)
                for (int x = 0; x < 1280; ++x)
                    frame->MutableDataY()[y * frame->StrideY() + x] =
                        static_cast<uint8_t>((x * 3 + y * 5 + n * 7) ^ (x * y));
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) {
                    frame->MutableDataU()[y * frame->StrideU() + x] = static_cast<uint8_t>(x + n);
                    frame->MutableDataV()[y * frame->StrideV() + x] = static_cast<uint8_t>(y + n);
                }
            enc->encode(frame.get(), n * 33);
        }
        enc->stop();
        return c.units;
    }();
    return units;
}

// A UDP socket connected to a bound socket on 127.0.0.1 that nobody reads.
struct Loopback {
    int sink = -1, fd = -1;
    Loopback() {
        sink = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system picks a free one; getsockname then writes it into
        // the address that connect uses.
        bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~Loopback() {
        close(fd);
        close(sink);
    }
    int32_t send(const uint8_t* d, int32_t n) { return static_cast<int32_t>(::send(fd, d, static_cast<size_t>(n), 0)); }
};

Loopback& loopback() {
    // Allocated once and never deleted, so the socket stays open until the process exits.
    static Loopback* l = new Loopback();
    return *l;
}

void countBytes(benchmark::State& state, int64_t frames) {
    int64_t bytes = 0;
    for (const AccessUnit& au : accessUnits()) bytes += static_cast<int64_t>(au.data.size());
    state.SetItemsProcessed(frames);
    // Bytes of one pass scaled by passes made: with 60 units, 120 frames count the clip twice.
    // Sizes come from data, not annexB, so start codes don't inflate the muxer's figure.
    state.SetBytesProcessed(bytes * frames / static_cast<int64_t>(accessUnits().size()));
}

void BM_PushStreamSendRoad(benchmark::State& state) {
    const std::vector<AccessUnit>& units = accessUnits();
    yrtc::standalone::setRoomConfig(std::make_shared<yrtc::RoomConfig>());
    yrtc::standalone::YaloRtcPushStream stream;
    stream.setSenderForTest([](const uint8_t* d, int32_t n) { return loopback().send(d, n); });
    uint32_t ts = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (const AccessUnit& au : units) {
            // The timestamp advances before each call, so the first frame carries 33, and it keeps
            // rising when the clip is replayed.
            stream.onVideoEncodedData(au.data.data(), static_cast<int32_t>(au.data.size()),
                                      static_cast<int32_t>(au.offsets.size()), au.offsets.data(), ts += 33);
            ++frames;
        }
    }
    stream.unpublish();
    countBytes(state, frames);
}
BENCHMARK(BM_PushStreamSendRoad)->Unit(benchmark::kMicrosecond);

int sendPacket(void*, uint8_t* buf, int size) {
    loopback().send(buf, size);
    // Reports the full size whatever the send returned, so a failed send does not reach the muxer
    // as a write error.
    return size;
}

void BM_LibavformatRtpMuxer(benchmark::State& state) {
    const std::vector<AccessUnit>& units = accessUnits();
    AVFormatContext* ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 1280;
    st->codecpar->height = 720;
    st->time_base = {1, 90000};
    const int kBuf = 1500;
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(kBuf));
    ctx->pb = avio_alloc_context(buf, kBuf, 1, nullptr, nullptr, sendPacket, nullptr);
    // Both limits are set before avformat_write_header, where the RTP muxer works out its payload
    // size.
    ctx->pb->max_packet_size = 1212;  // 1200-byte payloads and the 12-byte header
    ctx->packet_size = 1212;
    if (avformat_write_header(ctx, nullptr) < 0) {
        state.SkipWithError("the RTP muxer refused the stream");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (const AccessUnit& au : units) {
            // This allocation and copy run for each frame inside the timed loop, so they count
            // towards the muxer's time.
            av_new_packet(pkt, static_cast<int>(au.annexB.size()));
            memcpy(pkt->data, au.annexB.data(), au.annexB.size());
            pkt->pts = pkt->dts = pts;
            // 33 ms on the 90 kHz clock: 33 * 90 = 2970, the same frame spacing as the push
            // stream's.
            pts += 2970;
            pkt->stream_index = 0;
            av_write_frame(ctx, pkt);
            av_packet_unref(pkt);
            ++frames;
        }
    }
    av_write_trailer(ctx);
    av_packet_free(&pkt);
    // Freed through the context because libavformat may have replaced the buffer allocated above;
    // avio_context_free does not release it.
    av_freep(&ctx->pb->buffer);
    avio_context_free(&ctx->pb);
    avformat_free_context(ctx);
    countBytes(state, frames);
}
BENCHMARK(BM_LibavformatRtpMuxer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
