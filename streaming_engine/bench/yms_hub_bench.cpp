// Throughput of the thread hub (post, liveness test, run) beside bare rtc_base
// posts, and of the log path (queue, cipher, file writer).
//
// Both post benchmarks hand over a batch while the worker thread is parked
// in a gate task, then open the gate: the worker runs the whole batch without
// sleeping, and the process's CPU time is the cost of posting and running
// the tasks. Without the gate the worker raced the poster, sleeping and being
// woken whenever it caught up: how often it did depended on the two threads'
// speeds and on what else the machine ran, and the wake-ups (the same rtc_base
// queue on both sides) made up most of the CPU time, so the ratio moved with
// the load. Both also run with the poster and the worker on one CPU, the same
// for every repetition of both (the one the first starts on): the batch stays in that CPU's caches, where a
// worker on another CPU missed on every task by as much as the machine's
// other work crowded the shared cache.
//
// Both run the two sides in turn, a hub batch and a bare batch, and report
// their own side's time; the table compares the two sides of each repetition
// (clock "turns"). One side per repetition, a bare batch of 10,000 tasks took
// 1.74 ms in one repetition and 4.08 ms in another of the same run (load 4.7)
// while a plain compute loop on that CPU kept its speed within 3 %, so the
// ratio of one side's n-th repetition to the other's ranged 1.04..2.91. A
// batch is 1,000 tasks: 10,000 queued tasks (1.6 MB bare, 2.1 MB through the
// hub) spill out of the CPU's own 512 KB cache into the shared one, and even
// in turn the two sides' ratio then ranged 1.00..1.53 from one repetition to
// the next (load 9); with 1,000 it held within 1.10..1.15 at that load.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <openssl/des.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_in_turn.h"
#include "iyms_thread.h"
#include "line_cipher.h"
#include "rtc_logging.h"
#include "yms_logging.h"
#ifdef YMS_BENCH_WITH_RTC
#include "rtc_base/asyncinvoker.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#endif

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr int kBatch = 1000;

// Holds the calling thread, and the threads it starts meanwhile, on the CPU
// it runs on; gives the thread its CPUs back at the end.
class OneCpu {
public:
  OneCpu() {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    static const int cpu = sched_getcpu();  // one for every repetition of both sides
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneCpu() {
    if (pinned_) sched_setaffinity(0, sizeof(before_), &before_);
  }

private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// The worker's gate: the first task of a batch waits here until the batch is posted.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return open; });
    open = false;
  }
  void openNow() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  void hit() {
    std::lock_guard<std::mutex> lock(m);
    if (++done == kBatch) cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return done >= kBatch; });
    done = 0;
  }
};

// One batch through `post`: the gate task, the batch, then the gate opens
// and the poster waits until the worker has run every task. Returns the
// process's CPU time for it (poster and worker), in seconds.
template <class Post>
double timedBatch(Gate& gate, Counter& c, Post post) {
  return bench_in_turn::timed(CLOCK_PROCESS_CPUTIME_ID, [&] {
    post([&gate] { gate.pass(); });
    for (int i = 0; i < kBatch; ++i) post([&c] { c.hit(); });
    gate.openNow();
    c.wait();
  });
}

// Both post benchmarks run the same thing, a batch through the hub and one
// through bare rtc_base in turn (either first in every other turn), and
// report the CPU time of their own side's batches, the other side's per
// batch in the counter "other_s".
void postAndRun(benchmark::State& state, bool hubSide) {
  OneCpu pinned;
  yms_core::YmsThreadInit();
  {
    yms_core::YmsThreadConsumer consumer;
    Counter c;
    Gate gate;
    auto hub = [&] {
      return timedBatch(gate, c, [&consumer](auto&& task) { yms_core::WorkThreadAsyncInvoke(task, &consumer); });
    };
#ifdef YMS_BENCH_WITH_RTC
    auto thread = rtc::Thread::Create();
    thread->Start();
    {
      rtc::AsyncInvoker invoker;
      auto bare = [&] {
        return timedBatch(gate, c, [&invoker, &thread](auto&& task) {
          invoker.AsyncInvoke<void>(rtc::Location(), thread.get(), task);
        });
      };
      if (hubSide)
        bench_in_turn::run(state, hub, bare);
      else
        bench_in_turn::run(state, bare, hub);
      thread->Stop();
    }
#else
    for (auto _ : state) state.SetIterationTime(hub());
#endif
    state.SetItemsProcessed(state.iterations() * kBatch);
    consumer.detachFromHub();
  }
  yms_core::YmsThreadRelease();
}

void BM_HubPostAndRun(benchmark::State& state) { postAndRun(state, true); }
BENCHMARK(BM_HubPostAndRun)->Unit(benchmark::kMillisecond)->UseManualTime();

#ifdef YMS_BENCH_WITH_RTC
void BM_BareRtcThreadPost(benchmark::State& state) { postAndRun(state, false); }
BENCHMARK(BM_BareRtcThreadPost)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

// A hundred engine log lines, the cipher's usual batch.
std::string logBatch() {
  const std::string line = "[2026-12-17 09:00:00 123] [TID:4242](yms_engine_impl.cpp:321): "
                           "[YmsEngineImpl::pullStream sync] PlayStreamOptions =protocol=rtc, has_audio=1\n";
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += line;
  return batch;
}

void BM_CipherEncode(benchmark::State& state) {
  yms::LineCipher cipher;
  cipher.setKey(yms::YmsLogging::kDefaultLogKey);
  const std::string batch = logBatch();
  for (auto _ : state) benchmark::DoNotOptimize(cipher.encode(batch));
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_CipherEncode);

// OpenSSL's DES in ECB mode on the same bytes (zero-filled, then Base64), the
// yardstick of the line cipher.
void BM_OpenSslDesEcbEncode(benchmark::State& state) {
  DES_cblock key;
  std::memcpy(key, yms::YmsLogging::kDefaultLogKey, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&key, &ks);
  const std::string batch = logBatch();
  for (auto _ : state) {
    std::vector<uint8_t> buf(batch.begin(), batch.end());
    buf.resize((batch.size() + 7) / 8 * 8, 0);
    for (size_t i = 0; i < buf.size(); i += 8) {
      DES_cblock* b = reinterpret_cast<DES_cblock*>(buf.data() + i);
      DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(yms::LineCipher::base64(buf.data(), buf.size()));
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_OpenSslDesEcbEncode);

// Lines through the sink: queue, one flush step (cipher and write) per 1000 lines.
void BM_LogLinesThroughFileWriter(benchmark::State& state) {
  yms_core::YmsThreadInit();
  char tmpl[] = "/tmp/ymsbenchXXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    yms::YmsLogging logging;
    logging.setLogPath(dir);
    logging.setRoomId("bench");
    logging.setUid("0");
    logging.setFlushIntervalMs(3600 * 1000);
    logging.start();
    const std::string line = "[2026-12-17 09:00:00 123] [TID:4242](yms_engine_impl.cpp:321): "
                             "[YmsEngineImpl::pullStream sync] PlayStreamOptions =protocol=rtc, has_audio=1\n";
    for (auto _ : state) {
      for (int i = 0; i < 1000; ++i) logging.OnLogLine(line);
      logging.flushNow();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    logging.stop();
  }
  std::string cmd = "rm -rf " + dir;
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
  yms_core::YmsThreadRelease();
}
BENCHMARK(BM_LogLinesThroughFileWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
