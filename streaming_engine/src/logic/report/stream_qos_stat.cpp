/*
 * Polls the registered push and pull streams on a repeating work-thread tick and turns what they
 * return into report items. start() queues the first tick, and each _onTick() runs tickBody() and
 * queues its successor. tickBody() adds the samples to one window per stream, then
 * _reportStreamQosData() decides whether the windows are due. The producer maps are locked against
 * streams being added or removed meanwhile, while the pull windows are touched by the tick alone.
 */
#include "report/stream_qos_stat.h"

#include <cstdlib>

#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms_core/yms_utils.h"

namespace yms {

namespace {

// Splits a comma-separated list into numbers and skips empty pieces: "40,,7," gives {40, 7} and an
// empty text gives an empty list. A piece that does not start with a number becomes 0, which is
// what atoi returns for it.
std::vector<int> intList(const std::string& text) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) out.push_back(std::atoi(piece.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

StreamQosStat::StreamQosStat(std::shared_ptr<ActionReportBase> report, std::function<int64_t()> clock)
    : _clock(clock ? std::move(clock) : std::function<int64_t()>(yms_core::getTimestampMs)),
      _action_report(std::move(report)) {
  _start_time = now();
}

StreamQosStat::~StreamQosStat() {
  RTC_LOG(LS_INFO) << "[StreamQosStat::~StreamQosStat]:" << static_cast<const void*>(this);
  stop();
  detachFromHub();
}

bool StreamQosStat::init(std::shared_ptr<void> handle) {
  RTC_LOG(LS_INFO) << "StreamQosStat::init";
  _init_handle = std::move(handle);
  RTC_LOG(LS_INFO) << "StreamQosStat::init finished";
  return true;
}

bool StreamQosStat::start() {
  // Test and set are one atomic step, so of two concurrent calls only one starts a chain.
  if (_running.exchange(true)) {
    RTC_LOG(LS_WARNING) << "[StreamQosStat already start]";
    return false;
  }
  // A new chain; a tick of an earlier chain still queued ends itself.
  uint64_t chain = ++_tickChain;
  yms_core::WorkThreadAsyncInvokeDelay(
      [this, chain] {
        if (chain == _tickChain) _onTick();
      },
      this, 1000);
  return true;
}

// Lowers the flag and nothing more: no report is sent and the collected windows stay in the
// caches. The tick already queued then finds the flag down, releases the app item and queues no
// successor, unless start() has begun a new chain by then.
void StreamQosStat::stop() {
  RTC_LOG(LS_INFO) << "[StreamQosStat stop]";
  if (!_running.exchange(false)) {
    RTC_LOG(LS_WARNING) << "[StreamQosStat already stop, ignore]";
  }
}

// The producer is not owned, so the caller must remove it before destroying it. Ticks call
// producers under this same mutex, so no tick uses the pointer once removePushStream() has
// returned. Adding a name again replaces the pointer and keeps the window.
void StreamQosStat::addPushStream(const std::string& name, OutputStreamQosDataProducer* producer) {
  std::lock_guard<std::mutex> lock(_push_mutex);
  _push_producer_mp[name] = producer;
}

void StreamQosStat::removePushStream(const std::string& name) {
  std::lock_guard<std::mutex> lock(_push_mutex);
  _push_producer_mp.erase(name);
  // Samples collected since the last report go with the window and are not sent.
  _push_cache_mp.erase(name);
}

void StreamQosStat::addPullStream(const std::string& name, InputStreamQosDataProducer* producer) {
  std::lock_guard<std::mutex> lock(_pull_mutex);
  _pull_producer_mp[name] = producer;
}

// Asks the producer for one last sample, so it must still be alive during this call. The next tick
// adds that sample to the stream's window; the next report that is due sends the window and then
// erases it. An unknown name is ignored.
void StreamQosStat::removePullStream(const std::string& name) {
  InputStreamQosDataProducer* producer = nullptr;
  {
    std::lock_guard<std::mutex> lock(_pull_mutex);
    auto it = _pull_producer_mp.find(name);
    if (it == _pull_producer_mp.end()) return;
    producer = it->second;
    _pull_producer_mp.erase(it);
  }
  if (!producer) return;
  auto last = std::make_shared<LastPullStatData>();
  last->hasSample = producer->onNeedInputStreamQosData(last->sample);
  // Without a final sample the window is still reported once, then dropped.
  last->processed = !last->hasSample;
  std::lock_guard<std::mutex> lock(_last_pull_mutex);
  _last_pull_mp[name] = last;
}

void StreamQosStat::tickForTesting() {
  yms_core::WorkThreadInvoke([this] { tickBody(); });
}

void StreamQosStat::_onTick() {
  if (!_running) {
    if (_app_device_item) {
      _app_device_item->app.clear();
      _app_device_item.reset();
    }
    return;
  }
  int64_t t0 = now();
  tickBody();
  uint64_t chain = _tickChain;
  yms_core::WorkThreadAsyncInvokeDelay(
      [this, chain] {
        if (chain == _tickChain) _onTick();
      },
      this, nextTickDelay(now() - t0));
}

void StreamQosStat::tickBody() {
  {
    // Producers are called with the mutex held, so produceQosData() must not add or remove a push
    // stream: std::mutex is not recursive. The lock also covers _push_cache_mp, which
    // _collectPushQos() fills.
    std::lock_guard<std::mutex> lock(_push_mutex);
    for (auto& kv : _push_producer_mp) {
      if (!kv.second) continue;
      OutputStreamQosStat s;
      if (kv.second->produceQosData(s)) _collectPushQos(kv.first, s);
    }
  }
  {
    std::lock_guard<std::mutex> lock(_pull_mutex);
    for (auto& kv : _pull_producer_mp) {
      if (!kv.second) continue;
      InputStreamQosStat s;
      if (kv.second->onNeedInputStreamQosData(s)) _collectPullQos(kv.first, s);
    }
  }
  {
    // Final samples of removed streams join the window kept under the same name. The entry stays
    // in the map until a report is sent, so processed keeps later ticks from adding its sample
    // again.
    std::lock_guard<std::mutex> lock(_last_pull_mutex);
    for (auto& kv : _last_pull_mp) {
      if (kv.second->processed) continue;
      _collectPullQos(kv.first, kv.second->sample);
      kv.second->processed = true;
    }
  }
  _collectAppDeviceInfo();
  _reportStreamQosData();
}

void StreamQosStat::_collectPushQos(const std::string& name, const OutputStreamQosStat& s) {
  // One flag serves all push streams: the first sample collected by this object is dropped,
  // whichever stream it came from, and no later stream loses one.
  if (_first_push_sample) {
    _first_push_sample = false;
    return;
  }
  int64_t t = now();
  auto& item = _push_cache_mp[name];
  if (!item) item = std::make_shared<PushQosItem>();
  item->protocol = s.protocol;
  item->ssp = s.ssp;
  item->tmode = s.tmode;
  item->location = s.location;
  item->provider = s.provider;
  if (item->first_time == 0) item->first_time = t;
  // Whole seconds since the sampler was built: 12,900 ms after _start_time gives 12.
  int i = static_cast<int>((t - _start_time) / 1000);
  if (s.aec > 0.0) item->aec.push_back({i, static_cast<int>(s.aec)});
  item->q0.push_back({s.audio_bitrate, s.video_bitrate, s.rb, s.sb, s.vcap_fps, s.venc_fps, s.rtt, s.aj, s.vj});
  // q0 gets an entry for each sample but q1 only when one of these is positive, so the two lists
  // do not line up; i ties a q1 entry to its second.
  if (s.al > 0 || s.vl > 0 || s.audio_nack_num > 0 || s.video_nack_num > 0) {
    PushQosState st;
    st.i = i;
    st.a = s.audio_nack_num;
    st.v = s.video_nack_num;
    st.al = static_cast<uint8_t>(s.al) != 0;
    st.vl = static_cast<uint8_t>(s.vl) != 0;
    item->q1.push_back(st);
  }
}

void StreamQosStat::_collectPullQos(const std::string& name, const InputStreamQosStat& s) {
  if (_first_pull_sample) {
    _first_pull_sample = false;
    return;
  }
  int64_t t = now();
  auto& item = _pull_cache_mp[name];
  if (!item) item = std::make_shared<PullQosItem>();
  int i = static_cast<int>((t - _start_time) / 1000);
  item->protocol = s.protocol;
  item->ssp = s.ssp;
  item->tmode = s.tmode;
  item->location = s.location;
  item->provider = s.provider;
  item->hwDecodeWin = s.hwDecodeWin;
  item->hwDecode = s.hwDecode;
  item->hwDecodeFailed = s.hwDecodeFailed;
  item->useHevc = s.useHevc;
  item->useHevcFailed = s.useHevcFailed;
  item->definition = s.definition;
  item->buffing = s.buffing;
  item->isHost = s.isHost;
  item->neteq = s.neteq;
  // The plain assignments above keep the latest sample's value; this one keeps the window's
  // maximum until the report sets it back to 0.
  if (s.maxPSize > item->maxPSize) item->maxPSize = s.maxPSize;
  if (item->first_time == 0) item->first_time = t;
  if (s.audio_break > 0) {
    item->audioBreak.push_back({i, s.audio_break});
    // The list is emptied at each report, so it takes an 11th positive audio_break within one
    // window to set the flag.
    if (item->audioBreak.size() > 10) item->audio_lag = true;
  }
  PullQosSample q;
  q.audio = {s.audio_bitrate, s.audio_level, s.audio_jitter, s.av_sync_diff};
  q.video.b = s.video_bitrate;
  q.video.rb = s.video_rtx_bitrate;
  q.video.mb = s.mb;
  q.video.f0 = s.vrec_fps;
  q.video.f1 = s.vdec_fps;
  q.video.f2 = s.vren_fps;
  q.video.j = s.video_jitter;
  q.video.nr = s.nr;
  q.video.no = s.no;
  q.video.d0 = s.d0;
  q.video.d1 = s.d1;
  q.video.d2 = s.d2;
  q.video.d3 = s.d3;
  q.video.d4 = s.vend_to_end_tm;
  item->q0.push_back(q);
  // Both conditions are needed: 3 big intervals at 20 fps leave the flag alone, at 14 fps they set
  // it.
  if (s.vren_big_interval_num > 0 && s.vren_fps < 15) item->video_lag = true;
  PullQosLoss loss;
  loss.i = i;
  loss.a = s.audio_fraction_lost;
  loss.v = s.video_fraction_lost;
  loss.lists[0] = intList(s.vrec_big_interval);
  loss.lists[1] = intList(s.break_time);
  loss.lists[2] = intList(s.vren_big_interval);
  // Feeds only the log line below: "120,200" is logged as 320.
  int sum = 0;
  for (int x : loss.lists[2]) sum += x;
  item->q1.push_back(loss);
  RTC_LOG(LS_INFO) << "StreamQosStat unix_time:" << yms_core::getTimestampMs() << ",vren_big_interval:" << sum
                   << ",vren_big_interval_num:" << s.vren_big_interval_num << ",vend_to_end_tm:" << s.vend_to_end_tm
                   << ",vren_fps:" << s.vren_fps << ",video_fraction_lost:" << s.video_fraction_lost
                   << ",rtt:" << s.rtt << ",video_jitter:" << s.video_jitter
                   << ",bitrate:" << (s.audio_bitrate + s.video_bitrate);
}

void StreamQosStat::_collectAppDeviceInfo() {
  if (!_app_device_item) _app_device_item = std::make_shared<AppDeviceInfoItem>();
  _app_device_item->app.push_back({-1, -1});
}

void StreamQosStat::_reportStreamQosData() {
  int64_t t = now();
  // The first call only starts the period. With a first tick at 5,000, the report waits for a tick
  // at 65,000 or later.
  if (_last_report_time == 0) _last_report_time = t;
  if (t - _last_report_time < 60000) return;
  RTC_LOG(LS_INFO) << "StreamQosStat::_reportStreamQosData begin";
  {
    std::lock_guard<std::mutex> lock(_push_mutex);
    RTC_LOG(LS_INFO) << "StreamQosStat::_reportStreamQosData _push_cache_mp size:" << _push_cache_mp.size();
    for (auto& kv : _push_cache_mp) {
      auto& w = *kv.second;
      auto item = std::make_shared<QosPushReportItem>();
      // beginTime is in milliseconds, startTime in seconds. A cached stream without a sample since
      // the last report still goes out, with beginTime 0 and empty lists.
      item->beginTime = static_cast<uint64_t>(w.first_time);
      item->startTime = _start_time / 1000;
      item->protocol = w.protocol;
      item->ssp = w.ssp;
      item->tmode = w.tmode;
      item->location = w.location;
      item->provider = w.provider;
      item->streamName = kv.first;
      item->aec = w.aec;
      item->q0 = w.q0;
      item->q1 = w.q1;
      if (_action_report) _action_report->addItem(item);
      w.first_time = 0;
      w.aec.clear();
      w.q0.clear();
      w.q1.clear();
    }
  }
  RTC_LOG(LS_INFO) << "StreamQosStat::_reportStreamQosData _pull_cache_mp size:" << _pull_cache_mp.size();
  // Needs no lock, because _pull_cache_mp is read and changed only by code that tickBody() runs on
  // the work thread.
  for (auto& kv : _pull_cache_mp) {
    auto& w = *kv.second;
    auto item = std::make_shared<QosPullReportItem>();
    item->beginTime = static_cast<uint64_t>(w.first_time);
    item->startTime = _start_time / 1000;
    item->streamName = kv.first;
    item->protocol = w.protocol;
    item->ssp = w.ssp;
    item->tmode = w.tmode;
    item->location = w.location;
    item->provider = w.provider;
    item->hwDecodeWin = w.hwDecodeWin;
    item->hwDecode = w.hwDecode;
    item->hwDecodeFailed = w.hwDecodeFailed;
    item->useHevc = w.useHevc;
    item->useHevcFailed = w.useHevcFailed;
    item->definition = w.definition;
    item->maxPSize = w.maxPSize;
    item->audioBreak = w.audioBreak;
    item->buffing = w.buffing;
    item->isHost = w.isHost;
    item->neteq = w.neteq;
    item->q0 = w.q0;
    item->q1 = w.q1;
    item->aLagTimes = w.audio_lag ? 1 : 0;
    item->vLagTimes = w.video_lag ? 1 : 0;
    if (_action_report) _action_report->addItem(item);
    w.first_time = 0;
    w.maxPSize = 0;
    w.audioBreak.clear();
    w.q0.clear();
    w.q1.clear();
  }
  if (_app_device_item) {
    auto item = std::make_shared<AppDeviceInfoItem>();
    item->beginTime = static_cast<uint64_t>(now());
    item->startTime = _start_time / 1000;
    item->app = _app_device_item->app;
    if (_action_report) _action_report->addItem(item);
    _app_device_item->app.clear();
  }
  {
    std::lock_guard<std::mutex> lock(_last_pull_mutex);
    for (auto it = _last_pull_mp.begin(); it != _last_pull_mp.end();) {
      // Erasing comes after the loop above, so the window holding the final sample has been sent
      // by now. An unprocessed entry was added after this tick's pass in tickBody(); it stays for
      // the next tick to collect and a later report to send.
      if (it->second->processed) {
        _pull_cache_mp.erase(it->first);
        it = _last_pull_mp.erase(it);
      } else {
        ++it;
      }
    }
  }
  _last_report_time = t;
  RTC_LOG(LS_INFO) << "StreamQosStat::_reportStreamQosData end";
}

}  // namespace yms
