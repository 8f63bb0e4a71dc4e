// Decoding a 1280x720 H.264 FLV file without pacing: through the pull chain
// ("FFMpegMediaSrc" -> "FFH264DecoderFilter" -> "VideoRenderSink") beside a
// bare libavformat + libavcodec loop over the same file. Items are pictures.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "yms_core/yms_media.h"
#include "yms_core/yms_pull_elements.h"

namespace {

// The static's initializer runs once, so both benchmarks read the same file. 8 seconds at 25
// pictures per second make 200 pictures for each pass.
const std::string& clip() {
  static const std::string path = [] {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/yms_pull_bench_XXXXXX";
    std::string p = std::string(mkdtemp(dir)) + "/hd.flv";
    std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                      "-t 8 -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -f flv " + p;
    // A failed ffmpeg run ends the process here, before either benchmark could run on a missing or
    // partial clip.
    if (std::system(cmd.c_str()) != 0) std::abort();
    return p;
  }();
  return path;
}

// Counts the rendered pictures and turns the sink's event into something the benchmark's thread
// can wait for. ended is never reset, so each run needs a new object.
class Done : public yms_core::IMediaChainObjectCallback {
 public:
  void onMediaFrame(yms_core::IMediaObj* o, std::shared_ptr<yms_core::MediaFrame>) override {
    if (o->className() == yms_core::kVideoRenderSink) ++pictures;  // not the source's compressed frames
  }
  void onSinkEvent(yms_core::IMediaObj*) override {
    std::lock_guard<std::mutex> l(mu);
    ended = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    // The predicate makes this return at once when the event came before the wait began, and keeps
    // a spurious wakeup from ending the wait early.
    cv.wait(l, [&] { return ended; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  int64_t pictures = 0;
};

void BM_PullChain(benchmark::State& state) {
  using namespace yms_core;
  clip();  // made once, outside the timing
  int64_t total = 0;
  for (auto _ : state) {
    // Declared before the chain, so it is destroyed after the chain that was given its address.
    Done done;
    auto chain = createMediaChain(&done);
    auto src = createMediaSrc(kFFMpegMediaSrc);
    auto dec = createMediaFilter(kFFH264DecoderFilter);
    auto sink = createMediaSink(kVideoRenderSink);
    for (auto& o : {src, dec, sink}) chain->addMediaObject(o);
    chain->connectMediaObject(src, dec);
    chain->connectMediaObject(dec, sink);
    chain->setup("{\"FFMpegMediaSrc\":{\"url\":\"" + clip() + "\",\"allow_local_file\":true}}");
    chain->start();
    // The chain works on its own threads, so the iteration must block here until the sink's event;
    // otherwise it would release the chain with pictures still to decode.
    done.wait();
    chain->release();
    total += done.pictures;
  }
  // The total over all iterations, so the reported rate is pictures per second, not files per
  // second.
  state.SetItemsProcessed(total);
}

void BM_BareDecodeLoop(benchmark::State& state) {
  clip();
  int64_t total = 0;
  for (auto _ : state) {
    AVFormatContext* ic = nullptr;
    avformat_open_input(&ic, clip().c_str(), nullptr, nullptr);
    avformat_find_stream_info(ic, nullptr);
    int vs = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(ic->streams[vs]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, ic->streams[vs]->codecpar);
    ctx->thread_count = 2;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
      // Packets of other streams are skipped but still unreferenced below. Receiving until no
      // frame is left empties the decoder's output, so the next send is not turned away for
      // pending frames.
      if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, f) == 0) ++total;
      av_packet_unref(pkt);
    }
    // A null packet starts draining: the decoder hands out the pictures it still holds for
    // reordering or in its threads. Without this the last ones would be missing from the total.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, f) == 0) ++total;
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&ic);
  }
  state.SetItemsProcessed(total);
}

// The chain decodes on its own threads: both sides are timed on the whole
// process's CPU.
BENCHMARK(BM_PullChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BareDecodeLoop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
