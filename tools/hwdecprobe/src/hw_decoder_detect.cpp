/*
 * Judges hardware decoding by whether its pictures agree with those of a software play of the same
 * clip. The calls build on each other: init brings up the engine, run opens both streams and pairs
 * their pictures, result turns the tallies into a verdict, and release takes everything down.
 * Render callbacks fill one queue per stream and engine events mark connects, ends and failures;
 * both wake run, which does the comparing on its caller's thread. One failed stream or a missed
 * deadline is enough to make the verdict false, whatever was matched before.
 */
#include "hw_decoder_detect.h"

#include <libyuv/convert_argb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace hwdecprobe {

namespace {

constexpr const char* kHardwareStreamName = "1-1-1";
constexpr const char* kSoftwareStreamName = "1-1-2";
// Counted from the moment release starts waiting, not from the run's deadline, so a run that timed
// out still gets the full wait.
constexpr int kReleaseWaitMs = 5000;

}  // namespace

uint32_t tickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The deadline is one fixed point in time, set here and shared by init and run. With a limit of
// 30000 ms, an init that takes 4 s leaves run 26 s.
HWDecoderDetect::HWDecoderDetect(const ProbeSettings& settings)
    : settings_(settings),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.deadlineMs)) {}

// Shuts nothing down: release must have been called first, while the callbacks that hold this
// object can still be stopped.
HWDecoderDetect::~HWDecoderDetect() = default;

bool HWDecoderDetect::init(const std::string& userId, const std::string& logId, const std::string& codec) {
  codec_ = codec;
  // Set before the early returns below, so that release undoes the library start even when init
  // gives up halfway. In those cases engine_ stays null and run returns at once.
  sdkStarted_ = true;
  yms::initSdk();
  manager_ = yms::avSourceManagerInstance();
  if (!manager_) return false;

  // The answer may come after we stop waiting: its state is shared.
  auto answer = std::make_shared<std::promise<int>>();
  // A promise throws when it is set twice; the flag lets only the first answer through.
  auto once = std::make_shared<std::once_flag>();
  manager_->init(
      [answer, once](int code, std::string) { std::call_once(*once, [&] { answer->set_value(code); }); }, nullptr);
  std::future<int> result = answer->get_future();
  if (result.wait_until(deadline_) != std::future_status::ready) {
    std::printf("hwdecprobe: the source manager did not answer in time\n");
    return false;
  }
  const int code = result.get();
  if (code != 0) {
    std::printf("hwdecprobe: the source manager failed: %d\n", code);
    return false;
  }

  speaker_ = manager_->createPASpkSource(-1);
  manager_->setAudioDeviceEventObserver(this);
  if (speaker_) speaker_->start([](int, std::string) {});

  yms::IYmsEngineConfig config;
  config.uid = std::strtoull(userId.c_str(), nullptr, 10);
  config.role_tag = "host";
  config.app_tag = "hwdecprobe";
  config.device = logId;
  if (settings_.gpuOverride) {
    config.gpu0 = settings_.gpuName;
  } else {
    const std::vector<std::string> adapters = getAdapterNames();
    if (!adapters.empty()) config.gpu0 = adapters.front();
  }
  // Covers both branches: an override with an empty name and a machine that lists no adapter.
  if (config.gpu0.empty()) config.gpu0 = "win_null";
  config.app_version = "9.4.0";

  yms::IYmsEngine* engine = yms::createYmsEngine(this);
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    engine_ = engine;
  }
  // Called without engineLock_ held, because a handler that reports takes that lock itself. A true
  // return means only that the engine exists; run waits for its answer.
  if (engine) engine->initEngine("", "", config);
  return engine != nullptr;
}

// Needs a non-null engine_, which run checks before calling.
void HWDecoderDetect::openStream(bool hardware, const std::string& clipPath) {
  Stream& s = hardware ? hw_ : sw_;
  yms::PlayStreamOptions options;
  options.protocol = "player";
  options.cdn_url = clipPath;
  options.use_start_timeout = false;  // the run's own deadline bounds the wait
  options.is_host = true;
  options.hw_decode = hardware;
  options.hw_decode_detect = true;
  yms::IYmsEngineInputStream* input = engine_->pullStream(hardware ? kHardwareStreamName : kSoftwareStreamName, options);
  // Stored before start, so that events of this stream already find their entry through streamOf.
  s.input = input;
  if (!input) {
    // A stream that cannot be made never plays: it counts as failed and ended.
    failed_ = true;
    s.ended = true;
    wake();
    return;
  }
  input->start();
  std::shared_ptr<yms::IStreamAVSource> source = yms::IYmsEngine::createStreamAVSource(input);
  std::shared_ptr<yms::IStreamVideoRender> render = yms::IYmsEngine::createStreamAVRender(
      [this, hardware](const uint8_t** planes, int*, std::string, int width, int height, int* strides, std::string) {
        onVideoFrame(hardware, planes, width, height, strides);
      });
  s.preview = engine_->createPreview(source, render, false, 1);
  if (s.preview) s.preview->startPreview();
}

void HWDecoderDetect::onVideoFrame(bool hardware, const uint8_t** planes, int width, int height,
                                   const int* strides) {
  if (!planes || !strides || !planes[0] || !planes[1] || !planes[2] || width <= 0 || height <= 0) return;
  Stream& s = hardware ? hw_ : sw_;
  // Widening before the multiplication keeps the product out of int range limits. A 1920x1080
  // picture takes 8294400 bytes, and later pictures of the same size reuse the buffer.
  s.argb.resize(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  libyuv::I420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], s.argb.data(), width * 4,
                     width, height);
  // The bytes lie B, G, R, A; the gray conversion reads them as they lie.
  cv::Mat argb(height, width, CV_8UC4, s.argb.data());
  // The conversion gives gray its own pixels, so the queued picture survives when the next one
  // overwrites s.argb.
  cv::Mat gray;
  cv::cvtColor(argb, gray, cv::COLOR_RGBA2GRAY);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.frames.push_back(std::move(gray));
  }
  ++s.received;
  wake();
}

// A counter rather than a flag: run compares it with the value it last saw, so several wakes in a
// row cost one pass and none is lost.
void HWDecoderDetect::wake() {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    ++wakeups_;
  }
  wakeup_.notify_all();
}

// Pairs go by order of arrival, the n-th software picture with the n-th hardware one; no timestamp
// is looked at. The histograms are computed after both locks are dropped, so the render threads
// can keep queueing.
void HWDecoderDetect::comparePairs() {
  while (true) {
    cv::Mat a, b;
    {
      std::lock_guard<std::mutex> swLock(sw_.lock);
      std::lock_guard<std::mutex> hwLock(hw_.lock);
      if (sw_.frames.empty() || hw_.frames.empty()) return;
      a = std::move(sw_.frames.front());
      b = std::move(hw_.frames.front());
      sw_.frames.pop_front();
      hw_.frames.pop_front();
    }
    compareFrames(a, b);
  }
}

void HWDecoderDetect::run(const std::string& clipPath) {
  if (!engine_) return;
  {
    // Streams opened before the engine has started lose their first
    // pictures, or all of them: wait for its answer.
    std::unique_lock<std::mutex> lock(waitLock_);
    if (!wakeup_.wait_until(lock, deadline_, [&] { return engineAnswered_; })) {
      std::printf("hwdecprobe: the engine did not start within %d ms\n", settings_.deadlineMs);
      timedOut_ = true;
      failed_ = true;
      return;
    }
    if (engineFailed_) {
      std::printf("hwdecprobe: the engine failed to start\n");
      failed_ = true;
      return;
    }
  }
  openStream(true, clipPath);
  openStream(false, clipPath);
  while (true) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(waitLock_);
      // Read before the queues are looked at. A picture that arrives during comparePairs changes
      // the counter, and the wait below then returns immediately instead of sleeping through it.
      seen = wakeups_;
    }
    comparePairs();
    if (hw_.ended && sw_.ended) break;
    std::unique_lock<std::mutex> lock(waitLock_);
    if (!wakeup_.wait_until(lock, deadline_, [&] { return wakeups_ != seen; })) {
      std::printf("hwdecprobe: no end of the plays within %d ms\n", settings_.deadlineMs);
      timedOut_ = true;
      failed_ = true;
      return;
    }
  }
  // Both have ended: what is left in pairs is compared; a frame without a
  // partner is not.
  comparePairs();
}

bool HWDecoderDetect::compareFrames(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) {
    std::printf("Error loading images\n");
    return false;
  }
  const int channels[] = {0};
  const int bins[] = {256};
  // The upper bound is exclusive, so 256 bins over 0 to 256 give each gray level, 255 included, a
  // bin of its own. Only the counts matter: where a gray level lies in the picture has no
  // influence.
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range};
  cv::Mat ha, hb;
  cv::calcHist(&a, 1, channels, cv::Mat(), ha, 1, bins, ranges, true, false);
  cv::calcHist(&b, 1, channels, cv::Mat(), hb, 1, bins, ranges, true, false);
  const double c = cv::compareHist(ha, hb, cv::HISTCMP_CORREL);
  if (c > 0.99) {
    matches_ += 1.0f;
    return true;
  }
  mismatches_ += 1.0f;
  return false;
}

bool HWDecoderDetect::result() {
  if (failed_) return false;
  // Without a single judged pair there is no verdict to report, and the division below would be 0
  // by 0.
  if (!(matches_ > 0.0f) && !(mismatches_ > 0.0f)) return false;
  const float share = matches_ / (matches_ + mismatches_);
  // The share must exceed 0.9: 19 matches and 1 mismatch give 0.95 and pass, 9 and 1 do not.
  if (static_cast<double>(share) > 0.9) {
    // Unsigned subtraction stays right when the 32-bit tick count wraps in between: connected at
    // 4294967290 and completed at 10 gives 16 ms.
    const int hardTime = static_cast<int>(hw_.completeTime.load() - hw_.connectTime.load());
    const int softTime = static_cast<int>(sw_.completeTime.load() - sw_.connectTime.load()) - 1000;
    report(kReportPassed, hardTime, softTime);
    return true;
  }
  report(kReportMismatch, 0, 0);
  return false;
}

void HWDecoderDetect::report(int code, int first, int second) {
  // Held through the whole call, so release cannot clear and destroy the engine while a report is
  // using it.
  std::lock_guard<std::mutex> lock(engineLock_);
  if (engine_) engine_->reportHwSupport(code, codec_, first, second);
}

HWDecoderDetect::Stream* HWDecoderDetect::streamOf(yms::IYmsEngineInputStream* input) {
  if (!input) return nullptr;
  if (input == hw_.input.load()) return &hw_;
  if (input == sw_.input.load()) return &sw_;
  return nullptr;
}

void HWDecoderDetect::onInputStreamConnected(yms::IYmsEngine*, yms::IYmsEngineInputStream* input) {
  if (Stream* s = streamOf(input)) s->connectTime = tickCount();
}

void HWDecoderDetect::onCompleted(yms::IYmsEngine*, yms::IYmsEngineInputStream* input) {
  Stream* s = streamOf(input);
  if (!s) return;
  // Taken before the pause, which therefore does not count as playing time.
  s->completeTime = tickCount();
  // The last pictures are still on their way to the render.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Set only after the pause, since run stops collecting once both streams are marked ended.
  s->ended = true;
  wake();
}

void HWDecoderDetect::streamError(yms::IYmsEngineInputStream* input, int code) {
  // Set before ended, so that when run sees the end and leaves its loop, result already sees the
  // failure. It counts even when the input matches neither stream.
  failed_ = true;
  report(code, 0, 0);
  if (Stream* s = streamOf(input)) s->ended = true;
  wake();
}

void HWDecoderDetect::onInputStreamFailed(yms::IYmsEngine*, yms::IYmsEngineInputStream* input, int,
                                          const std::string&) {
  streamError(input, kReportStreamFailed);
}

void HWDecoderDetect::onInputStreamDisconnect(yms::IYmsEngine*, yms::IYmsEngineInputStream* input) {
  streamError(input, kReportDisconnected);
}

void HWDecoderDetect::onInputStreamConnFailed(yms::IYmsEngine*, yms::IYmsEngineInputStream* input) {
  streamError(input, kReportConnFailed);
}

void HWDecoderDetect::onYmsEngineSuccess(yms::IYmsEngine*) {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    engineAnswered_ = true;
  }
  wakeup_.notify_all();
}

void HWDecoderDetect::onYmsEngineFailed(yms::IYmsEngine*, int, const std::string&) {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    // A failure is an answer too: it frees run from waiting until the deadline. Both flags change
    // under one lock, so run cannot see the answer without the failure.
    engineAnswered_ = true;
    engineFailed_ = true;
  }
  wakeup_.notify_all();
}

void HWDecoderDetect::onReleaseEngineFinished(yms::IYmsEngine*) {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    released_ = true;
  }
  wakeup_.notify_all();
}

void HWDecoderDetect::release() {
  yms::IYmsEngine* engine;
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    engine = engine_;
  }
  // Previews and inputs go first, while the engine that made them still exists.
  for (Stream* s : {&hw_, &sw_}) {
    if (s->preview) {
      s->preview->stopPreview();
      engine->stopPreview(s->preview, [](int) {});
      s->preview = nullptr;
    }
    if (yms::IYmsEngineInputStream* input = s->input.load()) {
      input->stop();
      engine->releasePullStream(input, [](int) {});
    }
  }
  if (engine) {
    engine->releaseEngine();
    // Let the release run its course (the report queue sends what it holds).
    std::unique_lock<std::mutex> lock(waitLock_);
    // The predicate also covers a finish event that came before this wait began. When none comes
    // in time, the teardown goes on regardless.
    wakeup_.wait_for(lock, std::chrono::milliseconds(kReleaseWaitMs), [&] { return released_; });
    lock.unlock();
    {
      // Reports of stream events still on their way are dropped from here on.
      std::lock_guard<std::mutex> engineLock(engineLock_);
      engine_ = nullptr;
    }
    yms::destroyYmsEngine(engine);
  }
  if (speaker_) {
    speaker_->stop([] {});
    speaker_.reset();
  }
  if (manager_) manager_->release([](int, std::string) {});
  manager_ = nullptr;
  if (sdkStarted_) yms::releaseSdk();
  sdkStarted_ = false;
}

}  // namespace hwdecprobe
