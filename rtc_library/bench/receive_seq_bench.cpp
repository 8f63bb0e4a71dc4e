// The subscribe stream's video receiver per packet (RemoteVideoRtpRtcp:
// sequence validation, NACK, depacketizing, packet buffer, frame finder, the
// copy out of each picture), on 20 000 RTP packets of 1000 bytes:
// consecutive numbers (a picture a packet) against random numbers and
// timestamps (junk, a corrupted relay). Random numbers must not cost more
// than ten times as much a packet (items_per_second: packets).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RemoteVideoRtpRtcp.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"

namespace {

constexpr int kPackets = 20000;
constexpr uint32_t kVideoSsrc = 20000;

struct NullRtcp : yrtc::RtpRtcpEventOri {
    void sendRtcp(const uint8_t*, size_t) override {}
};

std::vector<uint8_t> Packet(uint16_t seq, uint32_t ts, bool marker, uint8_t nal) {
    std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 102), static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq)};
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(ts >> s));
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(kVideoSsrc >> s));
    p.push_back(nal);
    p.push_back(0x9A);
    p.resize(1012, 0x5C);
    return p;
}

void Run(benchmark::State& state, bool random) {
    std::vector<std::vector<uint8_t>> packets;
    std::mt19937 rng(7);
    for (int i = 0; i < kPackets; ++i) {
        if (random)
            packets.push_back(Packet(static_cast<uint16_t>(rng()), rng(), false, 0x41));
        else
            packets.push_back(Packet(static_cast<uint16_t>(1000 + i), 3000u * static_cast<uint32_t>(i), true,
                                     i % 300 == 0 ? 0x65 : 0x41));
    }
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create());
    std::vector<webrtc::RTPHeader> headers(packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
        parser->Parse(packets[i].data(), packets[i].size(), &headers[i]);
    for (auto _ : state) {
        NullRtcp rtcp;
        yrtc::standalone::RemoteVideoRtpRtcp receiver(nullptr, kVideoSsrc, 30000, &rtcp, true);
        for (size_t i = 0; i < packets.size(); ++i) {
            webrtc::RTPHeader h = headers[i];
            receiver.onRtpPacket(packets[i].data(), packets[i].size(), h, false);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}

void BM_ReceiveSeqConsecutive(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_ReceiveSeqConsecutive)->Unit(benchmark::kMicrosecond);

void BM_ReceiveSeqRandom(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_ReceiveSeqRandom)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
