// The cost of one 10 ms GetAudio of NetEq with the opus decoder over the
// codec library at 5 % loss, beside libopus decoding the same packets
// directly (its own PLC for the lost ones). Both include taking in one
// 20 ms packet every other round.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "modules/audio_coding/neteq/include/neteq.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"

namespace {

// The two vectors run in parallel: lost[i] says whether packets[i] is withheld, so both must grow
// together.
struct Stream {
    std::vector<std::vector<uint8_t>> packets;  // 20 ms each
    std::vector<bool> lost;
};

// Builds 500 packets, 10 s of audio, on the first call and keeps them. Both benchmarks call it
// ahead of their timed loops, so encoding is not measured and they see the same bytes and the same
// losses.
const Stream& TestStream() {
    static Stream s = [] {
        Stream st;
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
        std::vector<int16_t> pcm(960);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(0, 1);
        // Runs on across packets, so the tones have no phase jump at packet boundaries.
        int64_t t = 0;
        for (int p = 0; p < 500; ++p) {
            for (int i = 0; i < 960; ++i, ++t)
                pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220.0 * t / 48000.0) +
                                              3000 * std::sin(2 * M_PI * 660.0 * t / 48000.0) + 500 * (u(rng) - 0.5));
            std::vector<uint8_t> buf(1500);
            int n = opus_encode(enc, pcm.data(), 960, buf.data(), 1500);
            // An encoder error leaves an empty packet instead of dropping one, which keeps the
            // index in step with lost.
            buf.resize(n > 0 ? n : 0);
            st.packets.push_back(buf);
            st.lost.push_back(u(rng) < 0.05);
        }
        opus_encoder_destroy(enc);
        return st;
    }();
    return s;
}

struct NoCallback : yrtc::YaloRtcAudioPreDecodeCallback {
    void OnPreDecode() override {}
};

void BM_NetEqGetAudio10ms(benchmark::State& state) {
    const Stream& s = TestStream();
    // Declared before neteq and so destroyed after it, because the factory is given its address.
    NoCallback cb;
    webrtc::SimulatedClock clock(1000000);
    webrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    config.enable_post_decode_vad = true;
    config.max_packets_in_buffer = 10000;
    config.max_delay_ms = 1000;
    config.background_noise_mode = webrtc::NetEq::kBgnOn;
    config.clock = &clock;
    std::unique_ptr<webrtc::NetEq> neteq(
        webrtc::NetEq::Create(config, new rtc::RefCountedObject<yrtc::YaloRtcAudioDecoderFactory>(&cb)));
    neteq->RegisterPayloadType(111, webrtc::SdpAudioFormat("opus", 48000, 1));
    webrtc::AudioFrame frame;
    bool muted = false;
    size_t next = 0, pulls = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        if (pulls % 2 == 0) {
            const size_t i = next++ % s.packets.size();
            if (!s.lost[i]) {
                webrtc::RTPHeader h;
                h.payloadType = 111;
                // next has already moved on, so packet 0 goes in as sequence number 1. A lost
                // packet uses up a number too, which leaves the gap NetEq has to conceal.
                h.sequenceNumber = static_cast<uint16_t>(next);
                h.timestamp = ts;
                neteq->InsertPacket(h, s.packets[i].data(), s.packets[i].size(), ts);
            }
            // Advanced for lost packets as well: after one loss the next timestamp inserted is
            // 1920 past the previous one, not 960.
            ts += 960;
        }
        clock.AdvanceTimeMilliseconds(10);
        neteq->GetAudio(&frame, &muted);
        ++pulls;
    }
}
BENCHMARK(BM_NetEqGetAudio10ms);

// libopus alone, per 10 ms of output (one 20 ms packet every other round).
void BM_LibopusDecodeWithPlc10ms(benchmark::State& state) {
    const Stream& s = TestStream();
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    std::vector<int16_t> out(5760);
    size_t next = 0;
    bool odd = false;
    for (auto _ : state) {
        if (!odd) {
            const size_t i = next++ % s.packets.size();
            // Null data asks libopus for concealment, and the frame size must then be exactly the
            // missing length, 960 samples. A real packet gets room for 5760, the 120 ms maximum.
            int n = s.lost[i] ? opus_decode(dec, nullptr, 0, out.data(), 960, 0)
                              : opus_decode(dec, s.packets[i].data(), static_cast<opus_int32>(s.packets[i].size()),
                                            out.data(), 5760, 0);
            benchmark::DoNotOptimize(n);
        }
        // Odd rounds decode nothing, so an iteration averages half a 20 ms packet.
        odd = !odd;
        benchmark::DoNotOptimize(out.data());
    }
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_LibopusDecodeWithPlc10ms);

}  // namespace

BENCHMARK_MAIN();
