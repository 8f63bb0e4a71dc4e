// Encoding 640x480 pictures without pacing: through the push chain's video
// road ("WebrtcVideoSrc" -> "AVSyncMediaFilter" -> "X264EncoderFilter" ->
// "AVEncSyncMediaFilter") into a counting sink, beside libx264 encoding the
// same pictures with the same settings directly. Items are pictures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "../tests/push_chain.h"
#include "yms_core/yms_test_clock.h"

namespace {

using namespace yms_core;

constexpr int kW = 640, kH = 480, kFrames = 200;

const std::vector<std::shared_ptr<MediaFrame>>& pictures() {
  static const std::vector<std::shared_ptr<MediaFrame>> p = [] {
    std::vector<std::shared_ptr<MediaFrame>> v;
    for (int i = 0; i < kFrames; ++i) v.push_back(pushtest::picture(kW, kH, i));
    return v;
  }();
  return p;
}

class CountingSink : public MediaObjBase {
 public:
  CountingSink() : MediaObjBase(MEDIA_OBJ_SINK, "CountingSink") {}
  bool setup(const std::string&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    if (f && f->media_type == MEDIA_TYPE_VIDEO) ++count;
  }
  std::atomic<int64_t> count{0};
};

const char* const kEncoderSetup =
    R"({"WebrtcVideoSrc":{"width":640,"height":480,"fps":20},)"
    R"("X264EncoderFilter":{"rateControl":"ABR","preset":"veryfast","tune":"zerolatency","bitrate":500,)"
    R"("bufferSize":2000,"crf":25,"width":640,"height":480,"gop":80,"fps":20,"useBufsize":true,"profile":"baseline"},)"
    R"("maxQueueFrameTime":1})";

void BM_PushChainVideo(benchmark::State& state) {
  IMediaChainObjectCallback cb;
  auto chain = createMediaChain(&cb);
  auto src = createMediaSrc(kWebrtcVideoSrc);
  auto sync = createMediaFilter(kAVSyncMediaFilter);
  auto enc = createMediaFilter(kX264EncoderFilter);
  auto encSync = createMediaFilter(kAVEncSyncMediaFilter);
  auto sink = std::make_shared<CountingSink>();
  for (auto& o : std::vector<std::shared_ptr<IMediaObj>>{src, sync, enc, encSync, sink}) chain->addMediaObject(o);
  chain->connectMediaObject(src, sync);
  chain->connectMediaObject(sync, enc);
  chain->connectMediaObject(enc, encSync);
  chain->connectMediaObject(encSync, sink);
  if (!chain->setup(kEncoderSetup) || !chain->start()) {
    state.SkipWithError("chain did not start");
    return;
  }
  // Encoded sound far ahead in time: the interleaver lets every picture through at once.
  auto sound = lendMediaFrame(16);
  sound->media_type = MEDIA_TYPE_AUDIO;
  sound->sub_type = MEDIA_SUB_TYPE_AUDIO_ENCODED;
  sound->timestamp = INT64_MAX / 2;
  encSync->inputFrame(sound);
  // The test clock moves one picture interval per picture, so the source's pacing passes them all.
  YmsTestClock clock;
  for (auto _ : state) {
    for (auto& p : pictures()) {
      src->getVideoConsumer()->onVideoFrame(p);
      clock.advanceMs(50);
    }
  }
  chain->release();
  state.SetItemsProcessed(sink->count.load());
}

void BM_BareX264(benchmark::State& state) {
  x264_param_t p;
  x264_param_default_preset(&p, "veryfast", "zerolatency");
  p.i_width = kW;
  p.i_height = kH;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = 20;
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = 1000;
  p.b_vfr_input = 1;
  p.i_keyint_max = 80;
  p.i_keyint_min = 20;
  p.i_scenecut_threshold = 0;
  p.i_bframe = 0;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.i_threads = 2;
  p.i_log_level = X264_LOG_ERROR;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = 500;
  p.rc.i_vbv_max_bitrate = 500;
  p.rc.i_vbv_buffer_size = 2000;
  x264_param_apply_profile(&p, "baseline");
  x264_t* enc = x264_encoder_open(&p);
  int64_t pts = 0, n = 0;
  for (auto _ : state) {
    for (auto& f : pictures()) {
      x264_picture_t in, out;
      x264_picture_init(&in);
      in.img.i_csp = X264_CSP_I420;
      in.img.i_plane = 3;
      in.img.plane[0] = f->data();
      in.img.plane[1] = f->data() + kW * kH;
      in.img.plane[2] = f->data() + kW * kH * 5 / 4;
      in.img.i_stride[0] = kW;
      in.img.i_stride[1] = in.img.i_stride[2] = kW / 2;
      in.i_pts = pts += 50;
      x264_nal_t* nals = nullptr;
      int nn = 0;
      benchmark::DoNotOptimize(x264_encoder_encode(enc, &nals, &nn, &in, &out));
      ++n;
    }
  }
  x264_encoder_close(enc);
  state.SetItemsProcessed(n);
}

// The chain encodes on its own threads (and x264 on its own): both sides are
// timed on the whole process's CPU.
BENCHMARK(BM_PushChainVideo)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BareX264)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
