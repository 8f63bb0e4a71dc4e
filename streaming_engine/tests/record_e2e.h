#pragma once

// The engine with the synthetic camera and microphone for the recording
// tests: a fixture that records for a while and checks the file with ffprobe
// and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "iyms_thread.h"
#include "service_client_support.h"
#include "synthetic_sources.h"
#include "yms_engine_impl.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace recordtest {

using namespace std::chrono_literals;

struct Events : IYmsRunningEvent {
  void onYmsEngineSuccess(IYmsEngine*) override { ok.hit(); }
  void onYmsEngineFailed(IYmsEngine*, int, const std::string&) override {}
  void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) override { connected.hit(); }
  sctest::Waiter ok, connected;
};

inline std::string packetsText(const std::string& path) {
  std::string out;
  for (const char* sel : {"v:0", "a:0"}) {
    auto p = ytesting::probePackets(path, sel);
    out += std::string(sel) + ": " + std::to_string(p.size()) + " packets";
    if (!p.empty()) out += " from " + std::to_string(p.front().pts) + " to " + std::to_string(p.back().pts);
    out += "\n";
  }
  return out;
}

// How long a recording ran, in seconds: at least from start's return to
// stop's call, at most from start's call to stop's return.
struct Span {
  double least = 0, most = 0;
};
using Clock = std::chrono::steady_clock;
inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class RecordE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    service.start();
    ASSERT_EQ(initSdk(), 0);
    engine = static_cast<YmsEngineImpl*>(createYmsEngine(&events));
    IYmsEngineConfig cfg = e2etest::hostConfig(dir.subdir("logs"), service.baseUrl());
    engine->initEngine("app", "tok", cfg);
    ASSERT_TRUE(events.ok.waitFor(1));
    ASSERT_TRUE(e2etest::startSyntheticSources(camera, mic));
  }

  void TearDown() override {
    e2etest::stopSyntheticSources(camera, mic);
    if (engine) destroyYmsEngine(engine);
    releaseSdk();
    service.stop();
  }

  void release(IYmsEngineRecordStream* r) {
    sctest::Waiter released;
    engine->releaseRecordStream(r, [&](int) { released.hit(); });
    released.waitFor(1);
  }

  struct Recording {
    std::string path;
    Span span;
  };
  // Records for `ms`, then stops and releases.
  Recording record(const std::string& name, RecordStreamOptions o, std::chrono::milliseconds ms) {
    Recording rec{dir.file(name), {}};
    if (!o.av_source) o.av_source = IYmsEngine::createStreamAVSource(camera, mic);
    IYmsEngineRecordStream* r = engine->recordStream(rec.path, o);
    EXPECT_NE(r, nullptr);
    if (!r) return rec;
    const auto t0 = Clock::now();
    EXPECT_TRUE(r->start());
    const auto t1 = Clock::now();
    EXPECT_EQ(r->getRecordPath(), rec.path);
    std::this_thread::sleep_for(ms);
    EXPECT_GT(r->getCurrentTimeStamp(), 0);
    const auto t2 = Clock::now();
    r->stop();
    rec.span = {seconds(t2 - t1), seconds(Clock::now() - t0)};
    release(r);
    return rec;
  }

  // ffprobe's view of the file (h264 at `width`, `audio`; the duration within
  // 10 % of the time it recorded, or over a second when that is not known),
  // and ffmpeg decodes it without a complaint.
  static ytesting::ProbedFile checkFile(const std::string& path, const char* audio, Span span = {},
                                        int width = 320) {
    SCOPED_TRACE(path);
    auto decoded = std::async(std::launch::async, [path] { return ytesting::decodeErrors(path); });
    const auto probe = ytesting::probeFile(path);
    EXPECT_EQ(probe.video.codec, "h264");
    EXPECT_EQ(probe.width, width);
    EXPECT_EQ(probe.audio.codec, audio);
    if (span.most > 0) {
      EXPECT_GE(probe.duration, span.least * 0.9) << probe.text << packetsText(path);
      EXPECT_LE(probe.duration, span.most * 1.1) << probe.text << packetsText(path);
    } else {
      EXPECT_GT(probe.duration, 1.0) << probe.text;
    }
    EXPECT_EQ(decoded.get(), "");
    return probe;
  }

  ytesting::ServiceDouble service;
  ytesting::TempDir dir{"recorde2e"};
  Events events;
  YmsEngineImpl* engine = nullptr;
  std::shared_ptr<IYmsVideoSource> camera;
  std::shared_ptr<IYmsAudioSource> mic;
};

}  // namespace recordtest
}  // namespace yms
