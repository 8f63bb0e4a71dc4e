// H.264 RTP packetization of a 720p access-unit sequence: the RTC send
// sink's whole send path (split, packetize, header extension, history,
// sendto) into a UDP socket that answers the sink's checks and drops
// everything else, beside libavformat's RTP muxer writing the same access
// units through an I/O context that sends each packet as one datagram to
// the same kind of socket: both pay one sendto per packet.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_push_elements.h"
#include "ytesting/rtc_media_server.h"

using namespace yms_core;

namespace {

constexpr int kFrames = 60;  // two seconds at 30 fps, a key frame each second

// Annex B access units shaped like a 720p stream at about 2 Mbit/s: SPS, PPS
// and a 60 KB IDR, then 7 KB predicted pictures. The bodies hold no zero byte,
// so no start code hides in them.
const std::vector<std::vector<uint8_t>>& Units() {
  // Built once on first use and shared by both benchmarks, so they send the same bytes. The fixed
  // seed makes runs repeatable.
  static const std::vector<std::vector<uint8_t>> units = [] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(1, 255);
    // size counts the header byte but not the 4-byte start code, so nal(0x68, 6) yields 10 bytes.
    auto nal = [&](uint8_t header, size_t size) {
      std::vector<uint8_t> n = {0, 0, 0, 1, header};
      for (size_t i = 1; i < size; ++i) n.push_back(static_cast<uint8_t>(byte(rng)));
      return n;
    };
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> au;
      // Units 0 and 30 are key units of 28 + 10 + 60004 = 60042 bytes; the others have 7004.
      if (i % 30 == 0) {
        for (auto& part : {nal(0x67, 24), nal(0x68, 6), nal(0x65, 60000)}) au.insert(au.end(), part.begin(), part.end());
      } else {
        au = nal(0x41, 7000);
      }
      out.push_back(au);
    }
    return out;
  }();
  return units;
}

// Answers Binding requests with the node's password; drops the media.
class DiscardingNode {
 public:
  // Binds to port 0, so the kernel picks a free port and getsockname() reads it back. The thread
  // starts last, once the socket and port it relies on are set.
  DiscardingNode() {
    _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { run(); });
  }
  // The thread must be joined before the socket is closed, as it may still be polling or answering
  // on it.
  ~DiscardingNode() {
    _quit = true;
    _thread.join();
    ::close(_fd);
  }
  uint16_t port() const { return _port; }
  static const char* pwd() { return "NodeIcePassword0123456789"; }

 private:
  void run() {
    uint8_t buf[2048];
    while (!_quit) {
      pollfd p{_fd, POLLIN, 0};
      // The 10 ms timeout bounds how long the destructor waits for the loop to notice _quit.
      if (::poll(&p, 1, 10) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      ssize_t n = ::recvfrom(_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // The first byte of a Binding request is 0, while RTP version 2 sets the top bit and so
      // starts at 128 or above. One compare is enough to tell them apart.
      if (n <= 0 || buf[0] > 1) continue;  // media: dropped
      ytesting::Bytes resp = ytesting::RtcMediaServer::successResponse(ytesting::Bytes(buf, buf + n), pwd());
      ::sendto(_fd, resp.data(), resp.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  int _fd = -1;
  uint16_t _port = 0;
  std::atomic<bool> _quit{false};
  std::thread _thread;
};

// Carries the start event from a media thread to the benchmark thread. The flag under the mutex
// keeps an event that arrives before the wait begins from being lost.
struct Started : IMediaChainObjectCallback {
  void onStarted(IMediaObj*) override {
    std::lock_guard<std::mutex> l(m);
    started = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
};

// Connects the sink to the local node first, then times inputFrame() alone. The node and events
// are declared before the chain so that they outlive it.
void BM_YRtcSinkH264(benchmark::State& state) {
  DiscardingNode node;
  Started events;
  auto chain = createMediaChain(&events);
  auto sink = createMediaSink(kYRtcMediaSink);
  chain->addMediaObject(sink);
  YmsJsonObject s;
  s["remoteHost"] = std::string("127.0.0.1");
  s["remotePort"] = static_cast<int>(node.port());
  s["remoteUfrag"] = std::string("node");
  // Must be the password the node answers with, hence the shared pwd().
  s["remotePwd"] = std::string(DiscardingNode::pwd());
  s["localUfrag"] = std::string("bnch");
  s["localPwd"] = std::string("BenchIcePassword012345678");
  s["videoPt"] = 102;
  s["videoRtxPt"] = 103;
  s["videoSsrc"] = 22222;
  s["videoRtxSsrc"] = 33333;
  YmsJsonObject doc;
  // The chain hands each element the member stored under its name, so the settings are nested one
  // level down.
  doc[kYRtcMediaSink] = s;
  chain->setup(doc.toJson());
  chain->start();
  {
    // The inner scope releases the mutex before the timed loop, so onStarted() can't block on it
    // later.
    std::unique_lock<std::mutex> l(events.m);
    if (!events.cv.wait_for(l, std::chrono::seconds(5), [&] { return events.started; })) {
      state.SkipWithError("the sink never connected");
      chain->stop();
      chain->release();
      return;
    }
  }
  const auto& units = Units();
  // Frames are built ahead so that copying the units stays out of the timing.
  std::vector<std::shared_ptr<MediaFrame>> frames;
  for (size_t i = 0; i < units.size(); ++i) {
    auto f = std::make_shared<MediaFrame>();
    f->media_type = MEDIA_TYPE_VIDEO;
    f->sub_type = MEDIA_SUB_TYPE_H264;
    f->buffer = units[i];
    f->size = units[i].size();
    frames.push_back(f);
  }
  size_t i = 0, bytes = 0;
  // Baseline taken after connecting, so whatever the sink counted before the loop is subtracted
  // below.
  const int64_t before = sink->queryValue();
  for (auto _ : state) {
    auto& f = frames[i % frames.size()];
    // Frames repeat after 60 passes but timestamps keep rising: pass 60 sends frame 0 again at
    // 1980 ms.
    f->timestamp = static_cast<int64_t>(i) * 33;
    sink->inputFrame(f);
    bytes += f->size;
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["wire_bytes_per_frame"] =
      static_cast<double>(sink->queryValue() - before) / static_cast<double>(std::max<size_t>(i, 1));
  chain->stop();
  chain->release();
}
// Process CPU time also includes work done on other threads, the node's among them, which the
// calling thread's time would miss.
BENCHMARK(BM_YRtcSinkH264)->MeasureProcessCPUTime();

// The send target and running totals, passed to SendPacket() through the I/O context's opaque
// pointer. It must outlive that context.
struct Written {
  int fd = -1;
  sockaddr_in to{};
  size_t bytes = 0, packets = 0;
};

// The muxer's I/O context is in packet mode: one call, one RTP packet.
int SendPacket(void* opaque, uint8_t* data, int size) {
  auto* w = static_cast<Written*>(opaque);
  ::sendto(w->fd, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&w->to), sizeof(w->to));
  // Counts what the muxer produced, RTP headers included but not UDP or IP headers.
  w->bytes += static_cast<size_t>(size);
  ++w->packets;
  // Reports the whole packet as consumed whatever sendto() returned, so the muxer carries on as it
  // would over lossy UDP.
  return size;
}

void BM_LibavformatRtpMuxerH264(benchmark::State& state) {
  const auto& units = Units();
  DiscardingNode node;
  Written written;
  written.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  written.to.sin_family = AF_INET;
  written.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  written.to.sin_port = htons(node.port());
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
  // 1200 bytes of payload plus the 12-byte RTP header. The I/O context gets the same limit below,
  // because the muxer sizes its packets from both.
  ctx->packet_size = 1200 + 12;
  // Must come from av_malloc(), since libavformat may replace this buffer and it is released with
  // av_freep().
  uint8_t* io = static_cast<uint8_t*>(av_malloc(1500));
  ctx->pb = avio_alloc_context(io, 1500, 1, &written, nullptr, SendPacket, nullptr);
  ctx->pb->max_packet_size = 1200 + 12;
  AVStream* st = avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_H264;
  st->codecpar->width = 1280;
  st->codecpar->height = 720;
  st->time_base = {1, 90000};
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "payload_type", "102", 0);
  if (avformat_write_header(ctx, &opts) < 0) {
    state.SkipWithError("libavformat's RTP muxer refused the stream");
    av_dict_free(&opts);
    ::close(written.fd);
    return;
  }
  // avformat_write_header() leaves the options it didn't recognise in the dictionary, which still
  // has to be freed.
  av_dict_free(&opts);
  AVPacket* pkt = av_packet_alloc();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& u = units[i % units.size()];
    // Allocation also resets the packet's fields, so the key flag set below doesn't carry over to
    // the next pass.
    av_new_packet(pkt, static_cast<int>(u.size()));
    std::memcpy(pkt->data, u.data(), u.size());
    // 3000 ticks of the 90 kHz clock are one frame at 30 fps.
    pkt->pts = pkt->dts = static_cast<int64_t>(i) * 3000;
    // Matches Units(), where every 30th unit is a key unit; 60 is a multiple of 30, so this holds
    // after wrapping too.
    if (i % 30 == 0) pkt->flags |= AV_PKT_FLAG_KEY;
    av_write_frame(ctx, pkt);
    av_packet_unref(pkt);
    bytes += u.size();
    ++i;
  }
  av_write_trailer(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["wire_bytes_per_frame"] = static_cast<double>(written.bytes) / static_cast<double>(std::max<size_t>(i, 1));
  av_packet_free(&pkt);
  // Freed through the context because the buffer may no longer be the one in io. Neither
  // avio_context_free() nor avformat_free_context() releases it.
  av_freep(&ctx->pb->buffer);
  avio_context_free(&ctx->pb);
  avformat_free_context(ctx);
  ::close(written.fd);
}
BENCHMARK(BM_LibavformatRtpMuxerH264)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
