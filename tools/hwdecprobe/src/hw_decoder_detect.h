#pragma once

// The decoder probe's detector: plays one clip twice at once through the
// streaming engine, with hardware and with software decoding, turns every
// decoded picture into a gray image and compares the two plays pair by pair
// by their gray-level histograms.
//
// Threads: the entry's thread runs init, run, result and release; the
// engine's callback thread runs the event handlers one at a time; each
// stream's render thread runs its frame callback. Each frame queue has its own
// lock (software before hardware when both are taken); the comparison loop
// sleeps on a condition variable that frames, stream ends and failures wake.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "probe_settings.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_device.h"

namespace hwdecprobe {

// Report codes sent through the engine's hardware-support report.
enum ReportCode {
  kReportPassed = 0,
  kReportMismatch = -1,
  kReportStreamFailed = -2,
  kReportDisconnected = -3,
  kReportConnFailed = -4,
  kReportH264Works = 2,
  kReportH265Works = 3,
  kReportH264Fails = 4,
  kReportH265Fails = 5,
};

class HWDecoderDetect : public yms::IYmsRunningEvent, public yms_core::IAudioDeviceEventObserver {
 public:
  explicit HWDecoderDetect(const ProbeSettings& settings);
  ~HWDecoderDetect() override;

  // Starts the library, the source manager and the engine; false when the
  // source manager does not come up (no engine is made then).
  bool init(const std::string& userId, const std::string& logId, const std::string& codec);
  // Plays the clip in both modes and compares pictures until both plays have
  // ended, or the run's deadline has passed (the run then counts as failed).
  void run(const std::string& clipPath);
  // The verdict; sends report 0 or -1 when there was something to judge.
  bool result();
  void report(int code, int first, int second);
  void release();

  bool timedOut() const { return timedOut_; }
  int matches() const { return static_cast<int>(matches_); }
  int mismatches() const { return static_cast<int>(mismatches_); }
  int hardwareFrames() const { return hw_.received; }
  int softwareFrames() const { return sw_.received; }

  // yms::IYmsRunningEvent
  void onYmsEngineSuccess(yms::IYmsEngine*) override;
  void onYmsEngineFailed(yms::IYmsEngine*, int, const std::string&) override;
  void onReleaseEngineFinished(yms::IYmsEngine*) override;
  void onInputStreamFailed(yms::IYmsEngine*, yms::IYmsEngineInputStream* stream, int, const std::string&) override;
  void onInputStreamConnected(yms::IYmsEngine*, yms::IYmsEngineInputStream* stream) override;
  void onInputStreamDisconnect(yms::IYmsEngine*, yms::IYmsEngineInputStream* stream) override;
  void onInputStreamConnFailed(yms::IYmsEngine*, yms::IYmsEngineInputStream* stream) override;
  void onCompleted(yms::IYmsEngine*, yms::IYmsEngineInputStream* stream) override;

  // yms_core::IAudioDeviceEventObserver: nothing to do here.
  void AudioDeviceEvent(int, std::string) override {}
  void OnAudioDefaultDeviceEvent(bool, std::string) override {}
  void OnGetMicInfoCallback(std::list<yms_core::YmsDeviceInfo>) override {}
  void OnAudioLevelChangeEvent(bool, double) override {}

  // Histogram correlation above 0.99 counts as a match; an empty image is
  // neither.
  bool compareFrames(const cv::Mat& a, const cv::Mat& b);
  // One decoded I420 picture of a stream into its queue as a gray image.
  void onVideoFrame(bool hardware, const uint8_t** planes, int width, int height, const int* strides);

 private:
  struct Stream {
    std::atomic<yms::IYmsEngineInputStream*> input{nullptr};
    yms::IYmsEnginePreview* preview = nullptr;
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> connectTime{0};
    std::atomic<uint32_t> completeTime{0};
    std::atomic<int> received{0};  // pictures that reached the queue
    std::deque<cv::Mat> frames;  // under lock
    std::mutex lock;
    std::vector<uint8_t> argb;  // the render thread's own
  };

  void openStream(bool hardware, const std::string& clipPath);
  Stream* streamOf(yms::IYmsEngineInputStream* input);
  void streamError(yms::IYmsEngineInputStream* input, int code);
  void wake();
  // Compares and drops pairs while both queues hold a frame.
  void comparePairs();

  const ProbeSettings settings_;
  std::chrono::steady_clock::time_point deadline_;
  float matches_ = 0.0f;
  float mismatches_ = 0.0f;
  std::atomic<bool> failed_{false};
  std::atomic<bool> timedOut_{false};
  Stream hw_, sw_;
  std::shared_ptr<yms::IYmsAudioSource> speaker_;
  yms::IYmsAVSourceManager* manager_ = nullptr;
  std::mutex engineLock_;  // guards engine_ against reports from the callback thread
  yms::IYmsEngine* engine_ = nullptr;
  std::string codec_;
  bool sdkStarted_ = false;

  std::mutex waitLock_;
  std::condition_variable wakeup_;
  uint64_t wakeups_ = 0;
  bool released_ = false;
  bool engineAnswered_ = false;  // under waitLock_
  bool engineFailed_ = false;
};

// The tick count of the probe: milliseconds of a monotonic clock, 32 bits.
uint32_t tickCount();

}  // namespace hwdecprobe
