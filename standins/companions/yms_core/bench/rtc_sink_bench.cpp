// H.264 RTP packetization of a 720p access-unit sequence: the RTC send
// sink's whole send path (split, packetize, header extension, history,
// sendto) into a UDP socket that answers the sink's checks and drops
// everything else, beside libavformat's RTP muxer writing the same access
// units through an I/O context that sends each packet as one datagram to
// the same kind of socket: both pay one sendto per packet.
//
// The two sides run in turn, a batch of ten access units through the sink
// and the same ten through the muxer (either first in every other turn),
// both benchmarks alike; each reports its own side's time and the other
// side's in the counter "other_s", and the table compares the two sides of
// each repetition (clock "turns"). One side per repetition, the speed the
// machine gave a CPU moved so much between repetitions that the ratio of one
// side's n-th repetition to the other's ranged 0.86..1.31 in one run. Both
// send on the calling thread (the sink's own thread only answers the peer's
// checks and reports), so a batch is timed with that thread's CPU clock: the
// receiving sockets' threads belong to the benchmark, not to either side.
#include <benchmark/benchmark.h>
#include <time.h>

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

#include "bench_in_turn.h"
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
  static const std::vector<std::vector<uint8_t>> units = [] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(1, 255);
    auto nal = [&](uint8_t header, size_t size) {
      std::vector<uint8_t> n = {0, 0, 0, 1, header};
      for (size_t i = 1; i < size; ++i) n.push_back(static_cast<uint8_t>(byte(rng)));
      return n;
    };
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> au;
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
      if (::poll(&p, 1, 10) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      ssize_t n = ::recvfrom(_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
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

constexpr int kTurn = 10;  // access units in one side's batch

// The sink's side: a chain with the RTC send sink, connected to its node.
class SinkSide {
 public:
  bool start() {
    _chain = createMediaChain(&_events);
    _sink = createMediaSink(kYRtcMediaSink);
    _chain->addMediaObject(_sink);
    YmsJsonObject s;
    s["remoteHost"] = std::string("127.0.0.1");
    s["remotePort"] = static_cast<int>(_node.port());
    s["remoteUfrag"] = std::string("node");
    s["remotePwd"] = std::string(DiscardingNode::pwd());
    s["localUfrag"] = std::string("bnch");
    s["localPwd"] = std::string("BenchIcePassword012345678");
    s["videoPt"] = 102;
    s["videoRtxPt"] = 103;
    s["videoSsrc"] = 22222;
    s["videoRtxSsrc"] = 33333;
    YmsJsonObject doc;
    doc[kYRtcMediaSink] = s;
    _chain->setup(doc.toJson());
    _chain->start();
    std::unique_lock<std::mutex> l(_events.m);
    if (!_events.cv.wait_for(l, std::chrono::seconds(5), [&] { return _events.started; })) return false;
    const auto& units = Units();
    for (size_t i = 0; i < units.size(); ++i) {
      auto f = std::make_shared<MediaFrame>();
      f->media_type = MEDIA_TYPE_VIDEO;
      f->sub_type = MEDIA_SUB_TYPE_H264;
      f->buffer = units[i];
      f->size = units[i].size();
      _frames.push_back(f);
    }
    _before = _sink->queryValue();
    return true;
  }
  ~SinkSide() {
    if (!_chain) return;
    _chain->stop();
    _chain->release();
  }
  double batch() {
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
      for (int k = 0; k < kTurn; ++k, ++_i) {
        auto& f = _frames[_i % _frames.size()];
        f->timestamp = static_cast<int64_t>(_i) * 33;
        _sink->inputFrame(f);
        _bytes += f->size;
      }
    });
  }
  size_t bytes() const { return _bytes; }
  double wireBytesPerFrame() const {
    return static_cast<double>(_sink->queryValue() - _before) / static_cast<double>(std::max<size_t>(_i, 1));
  }

 private:
  DiscardingNode _node;
  Started _events;
  std::shared_ptr<IMediaChain> _chain;
  std::shared_ptr<IMediaObj> _sink;
  std::vector<std::shared_ptr<MediaFrame>> _frames;
  size_t _i = 0, _bytes = 0;
  int64_t _before = 0;
};

struct Written {
  int fd = -1;
  sockaddr_in to{};
  size_t bytes = 0, packets = 0;
};

// The muxer's I/O context is in packet mode: one call, one RTP packet.
int SendPacket(void* opaque, uint8_t* data, int size) {
  auto* w = static_cast<Written*>(opaque);
  ::sendto(w->fd, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&w->to), sizeof(w->to));
  w->bytes += static_cast<size_t>(size);
  ++w->packets;
  return size;
}

// The anchor's side: libavformat's RTP muxer sending to its own node.
class MuxerSide {
 public:
  bool start() {
    _written.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    _written.to.sin_family = AF_INET;
    _written.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _written.to.sin_port = htons(_node.port());
    avformat_alloc_output_context2(&_ctx, nullptr, "rtp", nullptr);
    _ctx->packet_size = 1200 + 12;
    uint8_t* io = static_cast<uint8_t*>(av_malloc(1500));
    _ctx->pb = avio_alloc_context(io, 1500, 1, &_written, nullptr, SendPacket, nullptr);
    _ctx->pb->max_packet_size = 1200 + 12;
    AVStream* st = avformat_new_stream(_ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 1280;
    st->codecpar->height = 720;
    st->time_base = {1, 90000};
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "payload_type", "102", 0);
    const bool ok = avformat_write_header(_ctx, &opts) >= 0;
    av_dict_free(&opts);
    if (!ok) return false;
    _headerWritten = true;
    _pkt = av_packet_alloc();
    return true;
  }
  ~MuxerSide() {
    if (_headerWritten) av_write_trailer(_ctx);
    av_packet_free(&_pkt);
    if (_ctx) {
      av_freep(&_ctx->pb->buffer);
      avio_context_free(&_ctx->pb);
      avformat_free_context(_ctx);
    }
    if (_written.fd >= 0) ::close(_written.fd);
  }
  double batch() {
    const auto& units = Units();
    return bench_in_turn::timed(CLOCK_THREAD_CPUTIME_ID, [&] {
      for (int k = 0; k < kTurn; ++k, ++_i) {
        const auto& u = units[_i % units.size()];
        av_new_packet(_pkt, static_cast<int>(u.size()));
        std::memcpy(_pkt->data, u.data(), u.size());
        _pkt->pts = _pkt->dts = static_cast<int64_t>(_i) * 3000;
        if (_i % 30 == 0) _pkt->flags |= AV_PKT_FLAG_KEY;
        av_write_frame(_ctx, _pkt);
        av_packet_unref(_pkt);
        _bytes += u.size();
      }
    });
  }
  size_t bytes() const { return _bytes; }
  double wireBytesPerFrame() const {
    return static_cast<double>(_written.bytes) / static_cast<double>(std::max<size_t>(_i, 1));
  }

 private:
  DiscardingNode _node;
  Written _written;
  AVFormatContext* _ctx = nullptr;
  AVPacket* _pkt = nullptr;
  bool _headerWritten = false;
  size_t _i = 0, _bytes = 0;
};

template <class Own, class Other>
void inTurn(benchmark::State& state, Own& own, Other& other) {
  if (!bench_in_turn::run(state, [&] { return own.batch(); }, [&] { return other.batch(); })) return;
  state.SetBytesProcessed(static_cast<int64_t>(own.bytes()));
  state.counters["wire_bytes_per_frame"] = own.wireBytesPerFrame();
}

// Both benchmarks run the same thing, the sink's batches and the muxer's in
// turn, and report their own side's.
void sinkAndMuxer(benchmark::State& state, bool sinkSide) {
  SinkSide sink;
  MuxerSide muxer;
  if (!sink.start()) {
    state.SkipWithError("the sink never connected");
    return;
  }
  if (!muxer.start()) {
    state.SkipWithError("libavformat's RTP muxer refused the stream");
    return;
  }
  if (sinkSide)
    inTurn(state, sink, muxer);
  else
    inTurn(state, muxer, sink);
}

void BM_YRtcSinkH264(benchmark::State& state) { sinkAndMuxer(state, true); }
BENCHMARK(BM_YRtcSinkH264)->UseManualTime();

void BM_LibavformatRtpMuxerH264(benchmark::State& state) { sinkAndMuxer(state, false); }
BENCHMARK(BM_LibavformatRtpMuxerH264)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
