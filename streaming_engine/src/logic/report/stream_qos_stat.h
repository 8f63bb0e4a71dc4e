/*
 * Declares a sampler that owns the per-stream windows but not the producers it polls. Registration
 * calls change the producer maps under a mutex; the tick reads them, fills the windows and passes
 * copies to the shared report object. A removed pull stream can leave one last sample behind for
 * the tick to pick up.
 */
#pragma once

// Samples every registered stream once a second and reports each stream's
// window to the report queue once at least 60 s have passed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "report/action_item.h"
#include "report/yms_qos_types.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

class StreamQosStat : public yms_core::YmsThreadConsumer, public StreamQosStatBase {
 public:
  // clock: the core's Unix millisecond clock unless a test gives its own.
  explicit StreamQosStat(std::shared_ptr<ActionReportBase> report, std::function<int64_t()> clock = nullptr);
  ~StreamQosStat() override;

  bool init() override { return init(nullptr); }
  bool init(std::shared_ptr<void> handle);
  bool start() override;
  void stop() override;

  void addPushStream(const std::string& name, OutputStreamQosDataProducer* producer);
  void removePushStream(const std::string& name);
  void addPullStream(const std::string& name, InputStreamQosDataProducer* producer);
  void removePullStream(const std::string& name);

  // One tick on the core work thread, without scheduling the next (tests).
  void tickForTesting();
  // Delay the tick of the given duration schedules the next one after.
  static int nextTickDelay(int64_t tookMs) { return tookMs <= 1000 ? static_cast<int>(1000 - tookMs) : 1; }

 private:
  struct PushQosItem {
    // Clock time of the window's first sample; 0 means no sample yet, so the report resets it
    // after sending.
    int64_t first_time = 0;
    std::string protocol, ssp, tmode, location, provider;
    std::vector<PushQosSample> q0;
    std::vector<PushQosState> q1;
    std::vector<QosIndexValue> aec;
  };
  struct PullQosItem {
    int64_t first_time = 0;
    std::string protocol, ssp, tmode, location, provider;
    bool hwDecodeWin = false, hwDecode = false, hwDecodeFailed = false, useHevc = false, useHevcFailed = false;
    int maxPSize = 0;
    int definition = 0;
    bool buffing = false, video_lag = false, audio_lag = false, isHost = false, neteq = false;
    std::vector<QosIndexValue> audioBreak;
    std::vector<PullQosSample> q0;
    std::vector<PullQosLoss> q1;
  };
  // What a removed pull stream leaves behind. Without a sample, processed is true from the start,
  // so the tick skips the entry and the next report can erase the window.
  struct LastPullStatData {
    bool processed = false;
    bool hasSample = false;
    InputStreamQosStat sample;
  };

  void _onTick();
  void tickBody();
  void _collectPushQos(const std::string& name, const OutputStreamQosStat& s);
  void _collectPullQos(const std::string& name, const InputStreamQosStat& s);
  void _collectAppDeviceInfo();
  void _reportStreamQosData();
  int64_t now() const { return _clock ? _clock() : 0; }

  std::function<int64_t()> _clock;
  int64_t _start_time = 0;
  int64_t _last_report_time = 0;
  std::shared_ptr<ActionReportBase> _action_report;
  std::mutex _push_mutex;
  std::map<std::string, OutputStreamQosDataProducer*> _push_producer_mp;
  std::map<std::string, std::shared_ptr<PushQosItem>> _push_cache_mp;
  bool _first_push_sample = true;
  // Guards the producer map only, whereas _push_mutex guards the push windows as well.
  std::mutex _pull_mutex;
  std::map<std::string, InputStreamQosDataProducer*> _pull_producer_mp;
  std::map<std::string, std::shared_ptr<PullQosItem>> _pull_cache_mp;
  bool _first_pull_sample = true;
  std::shared_ptr<AppDeviceInfoItem> _app_device_item;
  std::mutex _last_pull_mutex;
  std::map<std::string, std::shared_ptr<LastPullStatData>> _last_pull_mp;
  std::atomic<bool> _running{false};
  // Number of the newest chain. A queued tick that carries an older number does nothing, so after
  // stop() and start() within a second the old tick does not run beside the new chain.
  std::atomic<uint64_t> _tickChain{0};
  std::shared_ptr<void> _init_handle;
};

}  // namespace yms
