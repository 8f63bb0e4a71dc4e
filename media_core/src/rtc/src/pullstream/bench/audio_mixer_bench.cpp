// One 10 ms mixing cycle of three 48 kHz mono participants (selection,
// halving, limiter, doubling) beside what dominates its cost: the
// gain-control limiter it runs on every mixed frame (WebRTC AudioProcessing
// in fixed-digital mode, target 7 dBFS, no compression gain, limiter on),
// alone on the same mixes. FFmpeg's amix filter followed by its alimiter
// filter mixes the same frames to 16-bit output in the same run, for
// reference. Each takes the three frames in and hands one mixed frame out
// per cycle; an iteration is a batch of ten cycles.
//
// The mixer and its limiter run in turn, a batch of ten mixer cycles and a
// batch of ten limiter cycles (either first in every other turn), both
// benchmarks alike; each reports its own side's time and the other side's in
// the counter "other_s", and the table compares the two sides of each
// repetition (clock "turns"). One side per repetition, the same side moved by
// 54..64 us a cycle from one repetition to the next on one core, so the ratio
// of one side's n-th repetition to the other's ranged 0.91..1.39. Each side
// runs on the benchmark's thread alone, so a batch is timed with that
// thread's CPU clock; amix and alimiter are timed the same way, in batches of
// the same size.
#include <benchmark/benchmark.h>
#include <time.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_in_turn.h"
#include "modules/include/module_common_types.h"
#include "pullstream/YaloRtcPullAudioMixer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace {

constexpr int kRate = 48000;
constexpr int kSamples = 480;
constexpr int kBlocks = 100;  // one second of each voice, played in a loop
constexpr int kTurn = 10;     // cycles in one side's batch

// Three voices: tones at different levels, one second each.
const std::vector<std::vector<int16_t>>& Voices() {
    static std::vector<std::vector<int16_t>> v = [] {
        std::vector<std::vector<int16_t>> out(3, std::vector<int16_t>(kSamples * kBlocks));
        const double hz[3] = {220, 440, 660}, level[3] = {6000, 4000, 2500};
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < kSamples * kBlocks; ++i)
                out[p][i] = static_cast<int16_t>(level[p] * std::sin(2 * M_PI * hz[p] * i / kRate));
        return out;
    }();
    return v;
}

class Voice : public yrtc::YaloMixerParticipant {
public:
    explicit Voice(int index) : index_(index) {}
    int32_t GetAudioFrame(int32_t, yalo::AudioFrame* frame) override {
        const int16_t* pcm = Voices()[index_].data() + (block_ % kBlocks) * kSamples;
        frame->updateFrame(index_ + 1, static_cast<uint32_t>(block_ * kSamples), pcm, kSamples, kRate, true, 1);
        ++block_;
        return 0;
    }
    int32_t NeededFrequency(int32_t) const override { return kRate; }

private:
    const int index_;
    int64_t block_ = 0;
};

class Sink : public yrtc::YaloAudioMixerOutputReceiver {
public:
    void NewMixedAudio(int32_t, const yalo::AudioFrame& f, const yalo::AudioFrame**, uint32_t) override {
        benchmark::DoNotOptimize(f.data()[kSamples - 1]);
    }
};

// One batch of kTurn cycles on one side, timed with the calling thread's CPU
// clock (each side runs on the benchmark's thread alone), in seconds.
template <class Cycle>
double timedBatch(Cycle cycle) {
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
        for (int i = 0; i < kTurn; ++i) cycle();
    });
}

// The conference mixer with its three voices; a cycle is one Process().
class MixerSide {
public:
    MixerSide() : mixer_(yrtc::YaloAudioConferenceMixerImpl::Create(0)), a_(0), b_(1), c_(2) {
        mixer_->SetMinimumMixingFrequency(yrtc::YaloAudioConferenceMixer::kFbInHz);
        mixer_->RegisterMixedStreamCallback(&sink_);
        for (Voice* v : {&a_, &b_, &c_}) mixer_->SetMixabilityStatus(v, true);
    }
    ~MixerSide() {
        for (Voice* v : {&a_, &b_, &c_}) mixer_->SetMixabilityStatus(v, false);
        mixer_->UnRegisterMixedStreamCallback();
    }
    void cycle() { mixer_->Process(); }

private:
    std::unique_ptr<yrtc::YaloAudioConferenceMixerImpl> mixer_;
    Sink sink_;
    Voice a_, b_, c_;
};

// The mixer's limiter alone: the same AudioProcessing set-up, fed each
// cycle's mix of the three halved voices (made beforehand).
class LimiterSide {
public:
    LimiterSide() : mixes_(kBlocks, std::vector<int16_t>(kSamples)) {
        for (int b = 0; b < kBlocks; ++b)
            for (int i = 0; i < kSamples; ++i) {
                int sum = 0;
                for (int p = 0; p < 3; ++p)
                    sum += static_cast<int16_t>(
                        0.5f * Voices()[static_cast<size_t>(p)][static_cast<size_t>(b * kSamples + i)]);
                mixes_[static_cast<size_t>(b)][static_cast<size_t>(i)] =
                    static_cast<int16_t>(std::max(-32768, std::min(32767, sum)));
            }
        webrtc::Config config;
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        limiter_.reset(webrtc::AudioProcessing::Create(config));
        webrtc::GainControl* agc = limiter_ ? limiter_->gain_control() : nullptr;
        ok_ = agc && agc->set_mode(webrtc::GainControl::kFixedDigital) == 0 && agc->set_target_level_dbfs(7) == 0 &&
              agc->set_compression_gain_db(0) == 0 && agc->enable_limiter(true) == 0 && agc->Enable(true) == 0;
    }
    bool ready() const { return ok_; }
    bool refused() const { return refused_; }
    void cycle() {
        frame_.UpdateFrame(0, static_cast<uint32_t>(block_ * kSamples),
                           mixes_[static_cast<size_t>(block_ % kBlocks)].data(), kSamples, kRate,
                           webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, 1);
        if (limiter_->ProcessStream(&frame_) != 0) refused_ = true;
        benchmark::DoNotOptimize(frame_.data_[kSamples - 1]);
        ++block_;
    }

private:
    std::vector<std::vector<int16_t>> mixes_;
    std::unique_ptr<webrtc::AudioProcessing> limiter_;
    webrtc::AudioFrame frame_;
    int64_t block_ = 0;
    bool ok_ = false;
    bool refused_ = false;
};

// Both benchmarks run the same thing, a batch of mixer cycles and a batch of
// limiter cycles in turn (either first in every other turn), and report the
// CPU time of their own side's batches, the other side's per batch in the
// counter "other_s".
void mixerAndLimiter(benchmark::State& state, bool mixerSide) {
    MixerSide mixer;
    LimiterSide limiter;
    if (!limiter.ready()) {
        state.SkipWithError("the limiter could not be set up");
        return;
    }
    auto mix = [&] { return timedBatch([&] { mixer.cycle(); }); };
    auto limit = [&] { return timedBatch([&] { limiter.cycle(); }); };
    auto refused = [&] {
        if (!limiter.refused()) return true;
        state.SkipWithError("the limiter refused a frame");
        return false;
    };
    if (mixerSide)
        bench_in_turn::run(state, mix, limit, refused);
    else
        bench_in_turn::run(state, limit, mix, refused);
    state.SetItemsProcessed(state.iterations() * kTurn);
}

void BM_ConferenceMixerCycle(benchmark::State& state) { mixerAndLimiter(state, true); }
BENCHMARK(BM_ConferenceMixerCycle)->UseManualTime();

void BM_GainControlLimiter(benchmark::State& state) { mixerAndLimiter(state, false); }
BENCHMARK(BM_GainControlLimiter)->UseManualTime();

void BM_FfmpegAmixAlimiter(benchmark::State& state) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* src[3] = {};
    AVFilterContext* mix = nullptr;
    AVFilterContext* limit = nullptr;
    AVFilterContext* fmt = nullptr;
    AVFilterContext* sink = nullptr;
    char args[128];
    snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=s16:channel_layout=mono:time_base=1/%d", kRate, kRate);
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok &= avfilter_graph_create_filter(&src[i], avfilter_get_by_name("abuffer"), ("in" + std::to_string(i)).c_str(),
                                           args, nullptr, graph) >= 0;
    ok &= avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", "inputs=3:normalize=0", nullptr,
                                       graph) >= 0;
    ok &= avfilter_graph_create_filter(&limit, avfilter_get_by_name("alimiter"), "limit", nullptr, nullptr, graph) >= 0;
    ok &= avfilter_graph_create_filter(&fmt, avfilter_get_by_name("aformat"), "fmt",
                                       "sample_fmts=s16:channel_layouts=mono", nullptr, graph) >= 0;
    ok &= avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) >= 0;
    for (int i = 0; ok && i < 3; ++i) ok &= avfilter_link(src[i], 0, mix, static_cast<unsigned>(i)) >= 0;
    ok = ok && avfilter_link(mix, 0, limit, 0) >= 0 && avfilter_link(limit, 0, fmt, 0) >= 0 &&
         avfilter_link(fmt, 0, sink, 0) >= 0 &&
         avfilter_graph_config(graph, nullptr) >= 0;
    if (!ok) {
        state.SkipWithError("amix and alimiter graph could not be built");
        avfilter_graph_free(&graph);
        return;
    }
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    int64_t block = 0;
    bool refused = false;
    auto cycle = [&] {
        for (int i = 0; i < 3; ++i) {
            in->format = AV_SAMPLE_FMT_S16;
            in->sample_rate = kRate;
            av_channel_layout_default(&in->ch_layout, 1);
            in->nb_samples = kSamples;
            in->pts = block * kSamples;
            av_frame_get_buffer(in, 0);
            std::memcpy(in->data[0], Voices()[static_cast<size_t>(i)].data() + (block % kBlocks) * kSamples,
                        kSamples * sizeof(int16_t));
            if (av_buffersrc_add_frame(src[i], in) < 0) refused = true;  // takes the reference
        }
        while (av_buffersink_get_frame(sink, out) >= 0) {
            benchmark::DoNotOptimize(out->data[0][0]);
            av_frame_unref(out);
        }
        ++block;
    };
    for (auto _ : state) {
        state.SetIterationTime(timedBatch(cycle));
        if (refused) {
            state.SkipWithError("amix refused a frame");
            break;
        }
    }
    av_frame_free(&in);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    state.SetItemsProcessed(state.iterations() * kTurn);
}
BENCHMARK(BM_FfmpegAmixAlimiter)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
