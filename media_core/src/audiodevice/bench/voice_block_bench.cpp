// Work per 10 ms capture block of the voice test (48 kHz stereo in: level,
// down-mix, resampling to 32 kHz mono, echo cancellation and noise
// suppression) beside libswresample plus the bare audio-processing module
// doing the same conversion and processing on the same blocks.
#include <benchmark/benchmark.h>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "YALOAudioDeviceCore.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_device/include/audio_device_test_hooks.h"
#include "modules/include/module_common_types.h"

namespace {

// One second of 48 kHz stereo speech-like audio, in 100 blocks.
const std::vector<std::vector<int16_t>>& blocks() {
    static const std::vector<std::vector<int16_t>> all = [] {
        std::vector<std::vector<int16_t>> out(100, std::vector<int16_t>(960));
        size_t n = 0;
        for (auto& b : out)
            for (size_t i = 0; i < 480; ++i, ++n) {
                const double t = static_cast<double>(n) / 48000;
                const double v = 6000 * std::sin(2 * M_PI * 300 * t) + 3000 * std::sin(2 * M_PI * 1250 * t) +
                                 1500 * std::sin(2 * M_PI * 2900 * t);
                b[2 * i] = static_cast<int16_t>(v);
                b[2 * i + 1] = static_cast<int16_t>(v * 0.8);
            }
        return out;
    }();
    return all;
}

std::unique_ptr<webrtc::AudioProcessing> makeApm() {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->noise_suppression()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
    apm->echo_cancellation()->Enable(true);
    apm->high_pass_filter()->Enable(true);
    apm->gain_control()->Enable(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->Initialize();
    return apm;
}

AVChannelLayout stereo() { return AV_CHANNEL_LAYOUT_STEREO; }
AVChannelLayout mono() { return AV_CHANNEL_LAYOUT_MONO; }

SwrContext* makeSwr(AVChannelLayout outLayout, int outRate, AVChannelLayout inLayout, int inRate) {
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
    swr_init(swr);
    return swr;
}

void setFrame(webrtc::AudioFrame* f) {
    f->samples_per_channel_ = 320;
    f->sample_rate_hz_ = 32000;
    f->num_channels_ = 1;
    f->speech_type_ = webrtc::AudioFrame::kNormalSpeech;
}

// The voice test's own capture path, its device threads kept quiet.
void BM_VoiceTestCapturePath(benchmark::State& state) {
    webrtc::test::AudioDeviceFaults faults;
    faults.recording_error = true;
    faults.playout_error = true;
    webrtc::test::SetAudioDeviceFaults(faults);
    yalo::YALOAudioDeviceCore core;
    core.startVoiceTest("", [](int level) { benchmark::DoNotOptimize(level); });
    std::vector<int16_t> out(960);
    size_t i = 0;
    for (auto _ : state) {
        const auto& b = blocks()[i++ % 100];
        uint32_t micLevel = 0;
        core.RecordedDataIsAvailable(b.data(), 480, 4, 2, 48000, 0, 0, 0, false, micLevel);
        size_t written = 0;
        // the matching playout block keeps the queue at its delay and feeds the far end
        core.NeedMorePlayData(480, 4, 2, 48000, out.data(), written, nullptr, nullptr);
    }
    core.stopVoiceTest();
    webrtc::test::SetAudioDeviceFaults({});
}
BENCHMARK(BM_VoiceTestCapturePath);

// libswresample for both conversions, the bare module for the processing,
// the same level meter.
void BM_SwresampleAndBareApm(benchmark::State& state) {
    auto apm = makeApm();
    SwrContext* down = makeSwr(mono(), 32000, stereo(), 48000);
    SwrContext* up = makeSwr(stereo(), 48000, mono(), 32000);
    webrtc::AudioFrame capture, render;
    setFrame(&capture);
    setFrame(&render);
    std::vector<int16_t> out(2048);
    uint16_t peak = 0;
    int counter = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto& b = blocks()[i++ % 100];
        for (int16_t v : b) peak = std::max<uint16_t>(peak, static_cast<uint16_t>(std::abs(static_cast<int>(v))));
        if (counter++ % 20 == 0) {
            benchmark::DoNotOptimize(static_cast<int>(peak * 100.0f / 32768));
            peak = 0;
        }
        const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(b.data())};
        uint8_t* dst[] = {reinterpret_cast<uint8_t*>(capture.data_)};
        swr_convert(down, dst, 320, in, 480);
        apm->set_stream_delay_ms(80);
        apm->ProcessStream(&capture);
        std::copy(capture.data_, capture.data_ + 320, render.data_);
        apm->ProcessReverseStream(&render);
        const uint8_t* rin[] = {reinterpret_cast<const uint8_t*>(render.data_)};
        uint8_t* rout[] = {reinterpret_cast<uint8_t*>(out.data())};
        swr_convert(up, rout, 480, rin, 320);
    }
    swr_free(&down);
    swr_free(&up);
}
BENCHMARK(BM_SwresampleAndBareApm);

// The conversions alone: the push resampler against libswresample.
void BM_PushResamplerOnly(benchmark::State& state) {
    webrtc::PushResampler<int16_t> down, up;
    down.InitializeIfNeeded(48000, 32000, 1);
    up.InitializeIfNeeded(32000, 48000, 1);
    std::vector<int16_t> mono(480), mid(320), out(480);
    size_t i = 0;
    for (auto _ : state) {
        const auto& b = blocks()[i++ % 100];
        for (size_t k = 0; k < 480; ++k) mono[k] = static_cast<int16_t>((b[2 * k] + b[2 * k + 1]) >> 1);
        down.Resample(mono.data(), 480, mid.data(), 320);
        up.Resample(mid.data(), 320, out.data(), 480);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PushResamplerOnly);

void BM_SwresampleOnly(benchmark::State& state) {
    SwrContext* down = makeSwr(mono(), 32000, stereo(), 48000);
    SwrContext* up = makeSwr(stereo(), 48000, mono(), 32000);
    std::vector<int16_t> mid(2048), out(2048);
    size_t i = 0;
    for (auto _ : state) {
        const auto& b = blocks()[i++ % 100];
        const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(b.data())};
        uint8_t* m[] = {reinterpret_cast<uint8_t*>(mid.data())};
        swr_convert(down, m, 320, in, 480);
        const uint8_t* min[] = {reinterpret_cast<const uint8_t*>(mid.data())};
        uint8_t* o[] = {reinterpret_cast<uint8_t*>(out.data())};
        swr_convert(up, o, 480, min, 320);
        benchmark::DoNotOptimize(out.data());
    }
    swr_free(&down);
    swr_free(&up);
}
BENCHMARK(BM_SwresampleOnly);

// The bare module on the 32 kHz mono blocks (both directions).
void BM_BareApmOnly(benchmark::State& state) {
    auto apm = makeApm();
    webrtc::AudioFrame capture, render;
    setFrame(&capture);
    setFrame(&render);
    size_t i = 0;
    for (auto _ : state) {
        const auto& b = blocks()[i++ % 100];
        for (size_t k = 0; k < 320; ++k) capture.data_[k] = b[3 * k];
        apm->set_stream_delay_ms(80);
        apm->ProcessStream(&capture);
        std::copy(capture.data_, capture.data_ + 320, render.data_);
        apm->ProcessReverseStream(&render);
    }
}
BENCHMARK(BM_BareApmOnly);

}  // namespace

BENCHMARK_MAIN();
