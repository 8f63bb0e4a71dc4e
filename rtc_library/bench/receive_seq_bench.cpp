// The video receivers' sequence path per packet: the number's validation
// (RtpSeqValidator, holding a far jump's packet aside) and the NACK module,
// on 20 000 packets of 1000 bytes. Consecutive numbers against random ones
// (junk, a corrupted relay): random numbers must not cost more than ten
// times as much a packet (items_per_second: packets).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media_shared/ori/RtpSeqValidator.h"
#include "media_shared/rtc/ori/NackModuleOri.h"

namespace {

constexpr int kPackets = 20000;

class CountingNacks : public yrtc::NackSender {
public:
    void sendNack(const std::vector<uint16_t>& seqs) override { requested += seqs.size(); }
    size_t requested = 0;
};

void Run(benchmark::State& state, bool random) {
    std::vector<uint16_t> numbers(kPackets);
    std::mt19937 rng(7);
    for (int i = 0; i < kPackets; ++i)
        numbers[static_cast<size_t>(i)] = random ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(1000 + i);
    const std::vector<uint8_t> packet(1000, 0x41);
    size_t requested = 0;
    for (auto _ : state) {
        CountingNacks nacks;
        yrtc::NackModuleOri module(&nacks, "bench");
        yrtc::RtpSeqValidator validator;
        webrtc::RTPHeader header;
        for (uint16_t seq : numbers) {
            header.sequenceNumber = seq;
            const yrtc::RtpSeqValidator::Verdict v = validator.Check(packet.data(), packet.size(), header);
            if (v == yrtc::RtpSeqValidator::kSuspect)
                continue;
            if (v == yrtc::RtpSeqValidator::kRestart) {
                module.Restart();
                module.OnReceivedPacket(validator.TakeSuspect().header.sequenceNumber, false);
            }
            module.OnReceivedPacket(seq, false);
        }
        requested += nacks.requested;
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["requests_per_run"] = static_cast<double>(requested) / static_cast<double>(state.iterations());
}

void BM_ReceiveSeqConsecutive(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_ReceiveSeqConsecutive)->Unit(benchmark::kMicrosecond);

void BM_ReceiveSeqRandom(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_ReceiveSeqRandom)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
