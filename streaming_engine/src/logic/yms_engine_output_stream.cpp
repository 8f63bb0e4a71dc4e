/*
 * Runs a push stream through its life: ask for origins, announce the live if this is the host's
 * main stream, create the kind that fits protocol and provider, start it, and try again after
 * failures. Callers set flags and post tasks; the work thread changes the kind, which is read as a
 * shared copy under a mutex. Failures meet in _error_code, which startPushStream turns into a
 * delayed retry and startTask into a final report. Events of the kind arrive here first and are
 * passed on from the work thread. The stop flag and an attempt number cut off steps that come too
 * late.
 */
#include "yms_engine_output_stream.h"

#include <cmath>
#include <cwchar>

#include "http/yms_http.h"
#include "live/myrtc_push_stream.h"
#include "live/plugin_push_stream.h"
#include "live/rtmp_push_stream.h"
#include "live/yrtc_push_stream.h"
#include "iyms_thread.h"
#include "report/stream_qos_stat.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_utils.h"

namespace yms {

using yms_core::WorkThreadAsyncInvoke;
using yms_core::WorkThreadAsyncInvokeDelay;
using yms_core::WorkThreadInvoke;

namespace {

// Wait after a start that failed, counted from startError.
constexpr int kRetryDelayMs = 2000;
// Wait after a connection was lost or refused; shorter than the wait after a failed start.
constexpr int kReconnectDelayMs = 1000;
// Just long enough to leave the signal handler: startError frees the kind, which must not happen
// while that kind is still emitting.
constexpr int kGiveUpDelayMs = 5;

std::mutex g_creatorMutex;
// Allocated once and never deleted, so the slot can still be used while other static objects are
// being destroyed. Callers must hold g_creatorMutex.
PushKindCreator& creatorSlot() {
  static PushKindCreator* c = new PushKindCreator();
  return *c;
}

// A core setting as UTF-8 text; "" when missing.
std::string iniText(const wchar_t* key, int size) {
  std::wstring buf(static_cast<size_t>(size), L'\0');
  int n = yms_core::GetIniConfig(key, &buf[0], size);
  // A missing setting and an empty one both end as an empty string, so callers cannot tell them
  // apart and treat both as "not set".
  if (n <= 0) return std::string();
  // The returned length is capped by the buffer: for a size of 256, a result of 300 leaves 256
  // characters and does not read past the end.
  buf.resize(static_cast<size_t>(std::min(n, size)));
  std::string out;
  for (wchar_t c : buf) {
    if (c == L'\0') break;
    // Characters from 0x80 up become '?', so the result is plain ASCII. That suffices for the
    // settings read here: a flag and a number.
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

// Keeps the low 32 bits of the clock, which wrap after about 49.7 days. Compare two readings by
// unsigned subtraction, never with less-than.
uint32_t monotonicMs() { return static_cast<uint32_t>(rtc::TimeMillis()); }

}  // namespace

// Picks the kind by name without creating anything. The provider matters for "rtc" alone; with
// "rtmp" it is ignored. An empty result means failure, and error then says whether the protocol or
// the provider was the cause. For example, "rtc" with "yrtc" and a non-empty definition set gives
// the multi kind.
std::string choosePushKind(const std::string& protocol, const std::string& provider, bool definitionSetEmpty,
                           int32_t* error) {
  *error = 0;
  if (protocol == "rtmp") return kPushKindRtmp;
  if (protocol == "rtc") {
    if (provider == "yrtc") return definitionSetEmpty ? kPushKindYrtc : kPushKindMultiYrtc;
    if (provider == "trtc") return kPushKindPlugin;
    *error = YMS_ENGINE_PROVIDER_NOT_SUPPORT;
    return std::string();
  }
  *error = YMS_ENGINE_PROTOCOL_NOT_SUPPORT;
  return std::string();
}

// Replaces the factory for kinds created from now on; existing kinds stay as they are. An empty
// function brings the built-in choice back, since pushKindCreator tests the slot before using it.
void setPushKindCreator(PushKindCreator creator) {
  std::lock_guard<std::mutex> lock(g_creatorMutex);
  creatorSlot() = std::move(creator);
}

PushKindCreator pushKindCreator() {
  std::lock_guard<std::mutex> lock(g_creatorMutex);
  // Returned by value, so the creator runs after the lock is released and may itself call these
  // two functions.
  if (creatorSlot()) return creatorSlot();
  // The kinds built so far.
  return [](const std::string& kind, YmsEngineOutputStreamEvent* event, YmsEngineOutputStream* owner,
            int64_t originsMs) -> std::shared_ptr<IPushMediaStream> {
    if (kind == kPushKindRtmp) return std::make_shared<RtmpPushStream>(event, owner);
    if (kind == kPushKindYrtc) return std::make_shared<YRtcPushStream>(event, owner, originsMs);
    if (kind == kPushKindMultiYrtc) return std::make_shared<MYRtcPushStream>(event, owner, originsMs);
    if (kind == kPushKindPlugin) return std::make_shared<PluginPushStream>(event, owner);
    return nullptr;
  };
}

// Copies the options and lets the core setting useRtc override the protocol. Exactly "true" gives
// rtc and "false" gives rtmp; other text, or no setting, leaves the caller's protocol alone. dst
// and src may be the same object.
void copyPushOptions(PushStreamOptions& dst, const PushStreamOptions& src, bool applyIniProtocol) {
  if (&dst != &src) dst = src;
  if (applyIniProtocol) {
    std::string useRtc = iniText(L"useRtc", 256);
    if (useRtc == "true") {
      dst.protocol = "rtc";
    } else if (useRtc == "false") {
      dst.protocol = "rtmp";
    }
  }
  RTC_LOG(LS_INFO) << "[copyPushOptions read config] protocol [" << dst.protocol << "]";
}

YmsEngineOutputStream::YmsEngineOutputStream(const std::string& streamName, const std::string& streamNameAlias,
                                             const PushStreamOptions& options, const IYmsEngineConfig& config,
                                             SspContext ssp, YmsEngineOutputStreamEvent* event,
                                             std::shared_ptr<StreamQosStatBase> qos,
                                             std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine)
    : _stream_name(streamName),
      _stream_name_alias(streamNameAlias),
      _config(config),
      _event(event),
      _ssp_context(std::move(ssp)),
      _qos(std::move(qos)),
      _report(std::move(report)),
      _engine(engine) {
  RTC_LOG(LS_INFO) << "[YmsEngineOutputStream constructor] stream_name[" << _stream_name << "]";
  // The link-mic companion of an RTMP push keeps the protocol it was opened with.
  copyPushOptions(_options, options, _stream_name == _stream_name_alias);

  // An optional scale for the video size. The whole text must be a finite number above 0: "0.5"
  // turns 1280x720 into 640x360, while "0.5x", "-1" and "nan" are logged and ignored. Fractions
  // are cut off, so 1279 at 0.5 gives 639.
  std::string zoomText = iniText(L"zoom", 260);
  if (!zoomText.empty()) {
    char* end = nullptr;
    float zoom = std::strtof(zoomText.c_str(), &end);
    bool whole = end && end != zoomText.c_str() && *end == '\0';
    if (whole && std::isfinite(zoom) && zoom > 0.0f) {
      _options.video_width = static_cast<int32_t>(static_cast<float>(_options.video_width) * zoom);
      _options.video_height = static_cast<int32_t>(static_cast<float>(_options.video_height) * zoom);
    } else {
      RTC_LOG(LS_WARNING) << "[YmsEngineOutputStream constructor] zoom[" << zoomText << "] ignored";
    }
  }
  registerQos();
}

// Takes the stream apart in a fixed order: first out of the statistics, so they stop asking it for
// data, then away from the work thread's tasks, and last the kind itself.
YmsEngineOutputStream::~YmsEngineOutputStream() {
  auto current = kind();
  RTC_LOG(LS_INFO) << "~YmsEngineOutputStream  = " << current.get();
  unregisterQos();
  RTC_LOG(LS_INFO) << "~YmsEngineOutputStream  async = " << current.get();
  // No task of this stream runs once detached; what follows runs here alone.
  detachFromHub();
  if (current) {
    RTC_LOG(LS_INFO) << "~YmsEngineOutputStream _media_stream stop";
    current->stop();
    RTC_LOG(LS_INFO) << "~YmsEngineOutputStream _media_stream delete _media_stream";
    current->SignalStartFailed.disconnect(this);
    // The local copy goes first, so the setKind call below drops the stream's own reference and
    // the kind can be freed at this point.
    current.reset();
    setKind(nullptr);
    RTC_LOG(LS_INFO) << "~YmsEngineOutputStream  = delete _media_stream";
  }
  disconnect_all();
  RTC_LOG(LS_INFO) << "[~YmsEngineOutputStream] finished";
}

// Hands out a shared copy. A caller keeps the kind alive while using it, even if setKind replaces
// it meanwhile, and no lock is held during the calls on it.
std::shared_ptr<IPushMediaStream> YmsEngineOutputStream::kind() const {
  std::lock_guard<std::mutex> lock(_kind_mutex);
  return _media_stream;
}

// Swaps the pointer under the lock and does the rest outside it. _kind_mutex is not recursive, so
// a kind whose destructor led back to kind() would deadlock if it were freed inside. Disconnecting
// the signal keeps an old kind from reporting a failure against its successor.
void YmsEngineOutputStream::setKind(std::shared_ptr<IPushMediaStream> k) {
  std::shared_ptr<IPushMediaStream> old;
  {
    std::lock_guard<std::mutex> lock(_kind_mutex);
    old = std::move(_media_stream);
    _media_stream = std::move(k);
  }
  if (old) old->SignalStartFailed.disconnect(this);
  // `old` is freed here, outside the lock.
}

// Does nothing if _qos is null or of another type. The entry is keyed by the alias, so
// unregisterQos finds it by the same name.
void YmsEngineOutputStream::registerQos() {
  if (auto stat = std::dynamic_pointer_cast<StreamQosStat>(_qos)) stat->addPushStream(_stream_name_alias, this);
}

void YmsEngineOutputStream::unregisterQos() {
  if (auto stat = std::dynamic_pointer_cast<StreamQosStat>(_qos)) stat->removePushStream(_stream_name_alias);
}

// Fills in this stream's own names and owner. Events passed upward are built here, and not
// forwarded with whatever the kind had put in.
OutputStreamEventInfo YmsEngineOutputStream::eventInfo(int32_t code) const {
  OutputStreamEventInfo info;
  info.owner = const_cast<YmsEngineOutputStream*>(this);
  info.stream_name = _stream_name;
  info.stream_name_alias = _stream_name_alias;
  info.code = code;
  return info;
}

// ---- start ------------------------------------------------------------------------

void YmsEngineOutputStream::beginStart(bool connectOnly) {
  _connect_only = connectOnly;
  RTC_LOG(LS_INFO) << (connectOnly ? "YmsEngineOutputStream connect" : "YmsEngineOutputStream start");
  _out_stop = false;
  _error_code = 0;
  bool mic = connectOnly;
  // The context is used by tasks, so it is changed by a task. This one is posted before innerStart
  // posts its own, so the flag is in place when the start reads it.
  WorkThreadAsyncInvoke([this, mic] { _ssp_context.mic = mic; }, this);
  innerStart();
  // stop() takes the stream out of the statistics, so each start has to enter it again.
  registerQos();
  auto item = std::make_shared<StartPushItem>();
  item->beginTime = static_cast<uint64_t>(yms_core::getTimestampMs());
  item->streamName = _stream_name_alias;
  // The item is handed over under a lock because reportStartPush takes it on the work thread.
  std::lock_guard<std::mutex> lock(_start_item_mutex);
  _start_item = std::move(item);
}

bool YmsEngineOutputStream::start() {
  beginStart(false);
  return true;
}

bool YmsEngineOutputStream::connect() {
  beginStart(true);
  return true;
}

// Second half of connect(). Clearing the flag matters beyond this call: if the kind is rebuilt
// after a lost connection, startPushStream then uses start() and not connect().
bool YmsEngineOutputStream::publish() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::publish";
  _connect_only = false;
  WorkThreadAsyncInvoke(
      [this] {
        if (auto k = kind()) k->publish();
      },
      this);
  return true;
}

// Used for first starts and for retries alike; startTask decides whether the attempt may go ahead.
void YmsEngineOutputStream::innerStart() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart";
  WorkThreadAsyncInvoke([this] { startTask(); }, this);
}

void YmsEngineOutputStream::startTask() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart async";
  // A second start during a running one ends here, and so does a retry that was still waiting when
  // stop() was called.
  if (_running || _out_stop) return;
  uint32_t now = monotonicMs();
  // Zero means that no start is pending. Retries find the time of the first attempt and leave it,
  // so the timeout covers the whole series. stopTask and a successful connection put it back to 0.
  if (_start_time == 0) _start_time = now ? now : 1;
  _running = true;
  // Gives this attempt its own number. Answers that carry an older number are dropped.
  ++_attempt;

  // Elapsed time, so that the test holds across the wrap of the 32-bit clock.
  uint32_t elapsed = now - _start_time;
  // With a timeout, attempts go on until it has passed: for 5000 ms and starts that fail at once,
  // those at about 0, 2000 and 4000 ms run and the one at 6000 is reported as failed. Without a
  // timeout, the first error left by an earlier attempt ends the series.
  bool timedOut = _options.use_start_timeout
                      ? elapsed > static_cast<uint32_t>(std::max<int32_t>(_options.start_timeout, 0))
                      : _error_code != 0;
  if (timedOut) {
    RTC_LOG(LS_WARNING) << "[yms engine output stream start failed after " << _options.start_timeout << "ms] "
                        << "stream_name[" << _stream_name << "]";
    // The end of the series: the pending start item is completed, the owner is told, and no
    // further retry is queued.
    StreamReportInfo info;
    if (auto k = kind()) k->getStreamReportInfo(info);
    reportStartPush(info);
    int32_t code = _error_code;
    if (_event) _event->onOutputStreamFailed(eventInfo(), code, engineErrorToString(code));
    return;
  }
  _error_code = 0;
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart requestOrigins";
  // A kind that is already there needs neither origins nor a new live announcement, so it is built
  // and started again directly.
  if (kind()) {
    startPushStream();
    return;
  }
  _ssp_context.protocol = _options.protocol;
  _ssp_context.definition = _options.definition;
  if (_options.retry_num > 0) _ssp_context.retry_num = _options.retry_num;
  _ssp_context.yrtc_node_info.clear();
  // Holds the begin time for now; onOrigins turns it into a duration.
  _origins_time = yms_core::getTimestampMs();
  // A new session id for each request, made of the uid and the clock: uid 42 at 9000 ms gives
  // "42_9000".
  _config.session_id = std::to_string(_config.uid) + "_" + std::to_string(monotonicMs());
  uint64_t attempt = _attempt;
  requestOrigins(
      _stream_name, _config, _ssp_context,
      [this, attempt](bool ok, int32_t, const std::string&) { onOrigins(attempt, ok); }, this);
}

// Continues a start when the origins have arrived or failed. Success leads to the kind, by way of
// the live announcement for the host's main stream. Failure sets the error and goes to
// startPushStream, which finds no kind, sees the error and schedules the retry.
void YmsEngineOutputStream::onOrigins(uint64_t attempt, bool ok) {
  if (attempt != _attempt) return;  // a later start has begun since
  // From begin time to duration: asked at 1000 and answered at 1250 leaves 250. The kind's creator
  // receives this figure.
  _origins_time = yms_core::getTimestampMs() - _origins_time;
  if (!ok) {
    _error_code = YMS_ENGINE_ORIGINS_REQUEST_ERROR;
    RTC_LOG(LS_ERROR) << "YmsEngineOutputStream innerStart requestOrigins failed";
    WorkThreadAsyncInvoke([this] { startPushStream(); }, this);
    return;
  }
  // Equal name and alias mark the main stream. A companion stream skips the announcement, so the
  // live is not announced a second time by it.
  if (_config.role_tag == "host" && _stream_name == _stream_name_alias && !_out_stop) {
    liveStartAsync(
        _stream_name, _config, _ssp_context,
        [this, attempt](bool started) {
          // Checked once more, because a stop and a new start may have happened while the live
          // request was under way.
          if (attempt != _attempt) return;
          if (started) {
            WorkThreadAsyncInvoke([this, attempt] { createAndStart(attempt); }, this);
          } else {
            _error_code = YMS_ENGINE_LIVE_REQUEST_FAILED;
            RTC_LOG(LS_ERROR) << "YmsEngineOutputStream innerStart liveStart failed";
            WorkThreadAsyncInvoke([this] { startPushStream(); }, this);
          }
        },
        this);
    return;
  }
  WorkThreadAsyncInvoke([this, attempt] { createAndStart(attempt); }, this);
}

void YmsEngineOutputStream::createAndStart(uint64_t attempt) {
  // The task waited in the queue, so the attempt can have become outdated since it was posted.
  if (attempt != _attempt) return;
  createPushStream();
  startPushStream();
}

// Creates the kind without starting it. Failures only set _error_code; createAndStart goes on to
// startPushStream regardless, and that is where the error becomes a retry.
void YmsEngineOutputStream::createPushStream() {
  // Keeps an existing kind: replacing it here would drop one that had not been stopped.
  if (kind()) return;
  if (_out_stop) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::_createPushStream _running:" << _running.load()
                     << ",_out_stop:" << _out_stop.load() << ",stream_name:" << _stream_name;
    _running = false;
    return;
  }
  int32_t error = 0;
  std::string name =
      choosePushKind(_ssp_context.protocol, _ssp_context.provider, _options.definition_set.empty(), &error);
  if (name.empty()) {
    if (error == YMS_ENGINE_PROVIDER_NOT_SUPPORT) {
      RTC_LOG(LS_ERROR) << "[provider not support] stream_name[" << _stream_name_alias << "] protocol["
                        << _ssp_context.provider;
    } else {
      RTC_LOG(LS_ERROR) << "[protocol not support] stream_name[" << _stream_name_alias << "] protocol["
                        << _ssp_context.protocol;
    }
    _error_code = error;
    return;
  }
  PushKindCreator creator = pushKindCreator();
  // The stream passes itself twice, as receiver of the kind's events and as its owner. An empty
  // creator is handled like one that returns null.
  std::shared_ptr<IPushMediaStream> created = creator ? creator(name, this, this, _origins_time) : nullptr;
  if (!created) {
    RTC_LOG(LS_ERROR) << "[push kind missing] stream_name[" << _stream_name_alias << "] kind[" << name << "]";
    _error_code = YMS_ENGINE_STREAM_START_FAILED;
    return;
  }
  if (name == kPushKindYrtc || name == kPushKindMultiYrtc)
    created->SignalStartFailed.connect(this, &YmsEngineOutputStream::onKindGaveUp);
  // Published last, with the signal already connected, so other threads never get hold of a
  // half-prepared kind.
  setKind(std::move(created));
}

// A kind reports here that it has given up. The error is set at once and the clean-up is left to a
// task, so this handler returns into a kind that still exists.
void YmsEngineOutputStream::onKindGaveUp(IMediaStream*) {
  _error_code = YMS_ENGINE_STREAM_START_FAILED;
  WorkThreadAsyncInvokeDelay([this] { startError(); }, this, kGiveUpDelayMs);
}

// Builds and starts the kind, if there is one, and then judges the attempt by _error_code. Errors
// from earlier steps end here too, which is why a missing kind is not an error in itself.
void YmsEngineOutputStream::startPushStream() {
  if (_out_stop) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::_startPushStream _running:" << _running.load()
                     << ",_out_stop:" << _out_stop.load() << ",stream_name:" << _stream_name;
    _running = false;
    return;
  }
  if (auto k = kind()) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart _media_stream->build";
    // Build must come before start: it hands over the names, options, configuration and context
    // that the kind works with.
    k->build(_stream_name, _stream_name_alias, _options, _config, _ssp_context);
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart _media_stream->start";
    if (_config.role_tag == "audience") k->HighQuality(_high_quality);
    // The flag is read at this moment, so a publish() that came after connect() but before this
    // task leads to a full start.
    bool ok = _connect_only ? k->connect() : k->start();
    if (!ok) {
      RTC_LOG(LS_ERROR) << "YmsEngineOutputStream innerStart _media_stream->start failed";
      _error_code = YMS_ENGINE_STREAM_START_FAILED;
    }
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart _media_stream->start finished";
    yms_core::set_ntp_server_ip_yalo(_ssp_context.ntp_server);
    yms_core::set_ntp_syn_yalo(_ssp_context.ntp_syn);
  }
  // Catches what start() returned as well as errors set before this method was called.
  if (_error_code != 0) {
    startError();
    return;
  }
  _running = true;
  // A new kind does not know the mode chosen earlier, so mode 1 is applied again. This has to
  // follow the line that sets _running, because setStreamMode refuses a stopped stream.
  if (_stream_mode == 1) setStreamMode(1);
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::build set _running true";
}

// Clears up after a failed attempt and schedules the next. _running must be false by then, or
// startTask would take the retry for a second start and return.
void YmsEngineOutputStream::startError() {
  RTC_LOG(LS_ERROR) << "YmsEngineOutputStream innerStart error";
  _running = false;
  if (auto k = kind()) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart error _media_stream stop";
    k->stop();
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart error _media_stream stop finished";
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream innerStart error _media_stream delete";
    // Dropped before setKind, so the kind is freed there and not at the end of this block.
    k.reset();
    setKind(nullptr);
  }
  WorkThreadAsyncInvokeDelay(
      [this] {
        RTC_LOG(LS_INFO) << "[output stream start retry] retry_num[" << _ssp_context.retry_num << "] stream_name["
                         << _stream_name << "]";
        innerStart();
      },
      this, kRetryDelayMs);
}

void YmsEngineOutputStream::reportStartPush(const StreamReportInfo& info) {
  std::shared_ptr<StartPushItem> item;
  {
    std::lock_guard<std::mutex> lock(_start_item_mutex);
    // Moving the item out makes the report happen at most once per start() or connect(): a
    // reconnect later on finds nothing and returns. The result is whatever _error_code holds, so 0
    // is a success.
    item = std::move(_start_item);
  }
  if (!item) return;
  item->endTime = static_cast<uint64_t>(yms_core::getTimestampMs());
  item->result = _error_code;
  item->protocol = info.protocol;
  item->ssp = info.ssp;
  item->provider = info.provider;
  item->location = info.location;
  item->tmode = info.tmode;
  item->originTime = info.originTime;
  item->pushTime = info.pushTime;
  item->iceTime = info.iceTime;
  item->rtcHost = info.rtcHost;
  item->rtcHostIn = info.rtcHostIn;
  item->isIceConnected = info.isIceConnected;
  item->iceConnectTimes = info.iceConnectTimes;
  RTC_LOG(LS_INFO) << "[report start push] stream_name[" << _stream_name_alias << "] begin[" << item->beginTime
                   << "] end[" << item->endTime << "] result[" << item->result << "]";
  if (_report) _report->addItem(item);
}

// ---- stop ---------------------------------------------------------------------------

bool YmsEngineOutputStream::stop() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::stop";
  // Done on the caller's thread, so the statistics let go of the stream before the stop is even
  // queued.
  unregisterQos();
  // Set before the task is posted. Start steps already in the queue see it and end, instead of
  // creating a kind that would have to be stopped straight away.
  _out_stop = true;
  WorkThreadAsyncInvoke([this] { stopTask(); }, this);
  return true;
}

void YmsEngineOutputStream::stopTask() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::stop async";
  // Reset even if nothing is running, so the next start gets its full timeout and does not inherit
  // the time of an abandoned one.
  _start_time = 0;
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::stop not running";
    return;
  }
  StreamReportInfo info;
  if (auto k = kind()) {
    // The report is read after stop(), since the item below takes the stop time from it, and
    // before the kind is released.
    k->stop();
    k->getStreamReportInfo(info);
    // Released here, so the next start resolves origins and announces the live again.
    k.reset();
    setKind(nullptr);
  }
  // The same test as in onOrigins, so a live is ended by the stream that announced it.
  if (_config.role_tag == "host" && _stream_name == _stream_name_alias) {
    liveStopAsync(
        _stream_name, _config, _ssp_context,
        [this](bool ok) {
          if (!ok) {
            _error_code = YMS_ENGINE_LIVE_REQUEST_FAILED;
            RTC_LOG(LS_ERROR) << "YmsEngineOutputStream stop liveStop failed";
          }
        },
        this);
  }
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::stop finished ";
  _running = false;
  _connected = false;
  if (_report) {
    // Built from the copied report, as the kind no longer exists here. If there was none, the
    // fields keep the defaults of StreamReportInfo.
    auto item = std::make_shared<StopPushItem>();
    item->beginTime = static_cast<uint64_t>(yms_core::getTimestampMs());
    item->streamName = _stream_name_alias;
    item->protocol = info.protocol;
    item->ssp = info.ssp;
    item->provider = info.provider;
    item->location = info.location;
    item->tmode = info.tmode;
    item->stopPushTime = info.stopTime;
    item->rtcHost = info.rtcHost;
    item->rtcHostIn = info.rtcHostIn;
    _report->addItem(item);
  }
}

// ---- events --------------------------------------------------------------------------

void YmsEngineOutputStream::onOutputStreamFailed(OutputStreamEventInfo, int, const std::string&) {}
// These events of a kind are not passed on. The owner hears of a disconnect through
// onOutputStreamConnFailed and of a failed start through startTask.
void YmsEngineOutputStream::onOutputStreamDisconnect(OutputStreamEventInfo) {}
void YmsEngineOutputStream::onOutputStreamReconnected(OutputStreamEventInfo) {}

// The kind's event is taken over to the work thread, where the start is closed: counters back to
// 0, owner informed, start item reported.
void YmsEngineOutputStream::onOutputStreamConnected(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnected";
  int32_t code = info.code;
  WorkThreadAsyncInvoke(
      [this, code] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnected async";
        _ssp_context.retry_num = 0;
        // Ends the timeout of this start. A connection lost an hour later begins a new series with
        // the full time.
        _start_time = 0;
        _connected = true;
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnected async onOutputStreamConnected";
        if (_event) _event->onOutputStreamConnected(eventInfo(code));
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnected async onOutputStreamConnected finished";
        StreamReportInfo report;
        if (auto k = kind()) k->getStreamReportInfo(report);
        // After the owner's callback, so the item's end time includes the time spent there.
        reportStartPush(report);
      },
      this);
}

// Handles a lost connection and one that never came about. In both cases the kind is thrown away
// and a new start follows after kReconnectDelayMs, which asks for origins again because no kind is
// left.
void YmsEngineOutputStream::onOutputStreamConnFailed(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed";
  if (_report)
    _report->addItem(std::make_shared<PushDisconnectItem>(info.message, info.stream_name, rtc::TimeUTCMillis()));
  WorkThreadAsyncInvoke(
      [this] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed async";
        // A disconnect is announced only if a connection had been announced before; a first
        // attempt that fails stays silent here.
        if (_event && _connected) _event->onOutputStreamDisconnect(eventInfo());
        _error_code = YMS_ENGINE_STREAM_CONN_FAILED;
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed async onOutputStreamDisconnect finished";
        if (auto k = kind()) {
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed async _media_stream stop";
          _running = false;
          k->stop();
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed async _media_stream delete";
          k.reset();
          setKind(nullptr);
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::onOutputStreamConnFailed async _media_stream finished";
        }
        // The context goes along with the next origins request, so the count is raised before that
        // start is queued. A successful connection sets it back to 0.
        _ssp_context.retry_num += 1;
        RTC_LOG(LS_INFO) << "[out stream start retry] retry_num[" << _ssp_context.retry_num << "] stream_name["
                         << _stream_name << "]";
        WorkThreadAsyncInvokeDelay([this] { innerStart(); }, this, kReconnectDelayMs);
      },
      this);
}

void YmsEngineOutputStream::onOutputStreamResourceWarning(OutputStreamEventInfo, int code,
                                                          const std::string& message) {
  WorkThreadAsyncInvoke(
      [this, code, message] {
        // Passed on only while connected, and tested when the task runs, so a warning overtaken by
        // a stop is dropped.
        if (_event && _connected) _event->onOutputStreamResourceWarning(eventInfo(), code, message);
      },
      this);
}

// ---- forwarded operations -----------------------------------------------------------------

bool YmsEngineOutputStream::changeVideoSource(std::shared_ptr<IYmsVideoSource> source) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeVideoSource not running";
    return false;
  }
  WorkThreadAsyncInvoke(
      [this, source] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeVideoSource async";
        if (auto k = kind()) k->changeVideoSource(source);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeVideoSource finished ";
      },
      this);
  return true;
}

bool YmsEngineOutputStream::changeAudioSource(std::shared_ptr<IYmsAudioSource> source) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeAudioSource not running";
    return false;
  }
  // The same arrangement as for the video source: the result tells that the stream was running,
  // not that the kind took the source.
  WorkThreadAsyncInvoke(
      [this, source] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeAudioSource async";
        if (auto k = kind()) k->changeAudioSource(source);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::changeAudioSource finished ";
      },
      this);
  return true;
}

int32_t YmsEngineOutputStream::sendMediaSideInfo(const uint8_t* data, int32_t length) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::sendMediaSideInfo not running";
    return -1;
  }
  // Waits on purpose: data is a plain pointer into the caller's memory, and stays valid because
  // the caller is held here until the kind is done. -1 means that the stream is stopped or has no
  // kind; other values come from the kind.
  return WorkThreadInvoke([this, data, length]() -> int32_t {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::sendMediaSideInfo async";
    int32_t r = -1;
    if (auto k = kind()) r = k->sendMediaSideInfo(data, length);
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::sendMediaSideInfo finished";
    return r;
  });
}

// Waits for the work thread, so it reflects a mutePushVideo posted before it. False also covers a
// stopped stream and a missing kind.
bool YmsEngineOutputStream::isMutePushVideo() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo";
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo not running";
    return false;
  }
  return WorkThreadInvoke([this]() -> bool {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo async";
    auto k = kind();
    if (!k) {
      RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo async stream is null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo async  stream";
    bool r = k->isMutePushVideo();
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushVideo async stream finished";
    return r;
  });
}

void YmsEngineOutputStream::mutePushVideo(bool mute) {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushVideo  ,_stream_name" << _stream_name;
  WorkThreadAsyncInvoke(
      [this, mute] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushVideo async";
        // Stored before the kind is looked up. build() passes _options to each new kind, so a mute
        // set between two attempts is still in force afterwards.
        _options.has_video = !mute;
        auto k = kind();
        if (!k) {
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushVideo async stream is null ,_stream_name:"
                           << _stream_name;
          return;
        }
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushVideo async stream mute " << mute
                         << " ,_stream_name:" << _stream_name;
        k->mutePushVideo(mute);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushVideo async stream mute finished " << mute
                         << " ,_stream_name:" << _stream_name;
      },
      this);
}

bool YmsEngineOutputStream::isMutePushAudio() {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio";
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio not running";
    return false;
  }
  return WorkThreadInvoke([this]() -> bool {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio async ";
    auto k = kind();
    if (!k) {
      RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio async stream null";
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio async stream";
    bool r = k->isMutePushAudio();
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::isMutePushAudio async stream finished";
    return r;
  });
}

void YmsEngineOutputStream::mutePushAudio(bool mute) {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushAudio " << mute << " ,_stream_name:" << _stream_name;
  WorkThreadAsyncInvoke(
      [this, mute] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushAudio start async " << mute
                         << " ,_stream_name:" << _stream_name;
        // Kept in the options for the same reason as has_video: the next build() hands it on.
        _options.has_audio = !mute;
        auto k = kind();
        if (!k) {
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushAudio async stream null";
          return;
        }
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushAudio async stream " << mute
                         << " ,_stream_name:" << _stream_name;
        k->mutePushAudio(mute);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mutePushAudio async stream finished " << mute
                         << " ,_stream_name:" << _stream_name;
      },
      this);
}

void YmsEngineOutputStream::HighQuality(bool on) {
  RTC_LOG(LS_INFO) << "HighQuality " << on << " stream_name[" << _stream_name << "]";
  WorkThreadAsyncInvoke(
      [this, on] {
        auto k = kind();
        if (!k) return;
        _high_quality = on;
        // Passed on for the audience role alone; startPushStream applies the same condition when
        // it gives the stored value to a new kind.
        if (_config.role_tag == "audience") k->HighQuality(on);
      },
      this);
}

// Returns the stored level and posts a task to renew it, so callers on a timer never wait. Each
// answer is as old as the call before it.
int32_t YmsEngineOutputStream::getAudioLevel() {
  if (!_running) return -1;
  int32_t level = _audio_level;
  WorkThreadAsyncInvoke(
      [this] {
        auto k = kind();
        _audio_level = k ? k->getAudioLevel() : -1;
      },
      this);
  return level;
}

// Both return the alias, the name under which the stream is also reported and entered in the
// statistics.
std::string YmsEngineOutputStream::getStreamName() { return _stream_name_alias; }
std::string YmsEngineOutputStream::getStreamKey() { return _stream_name_alias; }

std::string YmsEngineOutputStream::getAudioEncoderType() {
  if (!_running) return std::string();
  return WorkThreadInvoke([this]() -> std::string {
    auto k = kind();
    return k ? k->getAudioEncoderType() : std::string();
  });
}

// Reads the sample that produceQosData stored last and does not mark it as used, so it can be
// called at any rate without taking figures away from the statistics. A stopped stream leaves stat
// unchanged.
void YmsEngineOutputStream::getOutputStreamQosStat(OutputStreamQosStat& stat) {
  if (!_running) return;
  {
    std::lock_guard<std::mutex> lock(_qos_mutex);
    stat = _qos_stat;
  }
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::getOutputStreamQosStat streamName[" << _stream_name_alias
                   << "] vcap_fps[" << stat.vcap_fps << "] venc_fps[" << stat.venc_fps << "] rtt[" << stat.rtt
                   << "] video_bitrate[" << stat.video_bitrate << "] audio_bitrate[" << stat.audio_bitrate
                   << "] video_nack_num[" << stat.video_nack_num << "] protocol[" << stat.protocol << "]";
}

// Hands out the sample fetched after the previous call and posts a task for the next. The first
// call returns false and fetches A; the second returns A and fetches B. The caller therefore never
// waits for the kind, at the price of being one period behind.
bool YmsEngineOutputStream::produceQosData(OutputStreamQosStat& stat) {
  if (!_running) return false;
  bool result = false;
  {
    std::lock_guard<std::mutex> lock(_qos_mutex);
    if (_qos_fresh) {
      stat = _qos_stat;
      // Cleared on delivery, so the same sample is not counted twice if the work thread falls
      // behind.
      _qos_fresh = false;
      result = true;
    }
  }
  WorkThreadAsyncInvoke(
      [this] {
        auto k = kind();
        if (!k) return;
        OutputStreamQosStat sample;
        // The kind fills a local sample without the lock. The stored one is replaced only on
        // success, so a failed fetch keeps the older figures readable.
        if (k->produceQosData(sample)) {
          std::lock_guard<std::mutex> lock(_qos_mutex);
          _qos_stat = sample;
          _qos_fresh = true;
        }
      },
      this);
  return result;
}

// Goes to the present kind and is not stored here, so a call that finds no kind has no effect. The
// pointer is used later on the work thread and must stay valid until the matching removal has
// returned.
void YmsEngineOutputStream::addRecordAudioConsumer(yms_core::AudioConsumer* consumer) {
  WorkThreadAsyncInvoke(
      [this, consumer] {
        if (auto k = kind()) k->addRecordAudioConsumer(consumer);
      },
      this);
}

void YmsEngineOutputStream::addRecordVideoConsumer(yms_core::VideoConsumer* consumer) {
  WorkThreadAsyncInvoke(
      [this, consumer] {
        if (auto k = kind()) k->addRecordVideoConsumer(consumer);
      },
      this);
}

// The removals wait for the work thread: a caller frees its consumer right after.
void YmsEngineOutputStream::removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) {
  // Tasks run in order, so an addition posted earlier has been carried out by the time this
  // removal runs.
  WorkThreadInvoke([this, consumer] {
    if (auto k = kind()) k->removeRecordAudioConsumer(consumer);
  });
}

void YmsEngineOutputStream::removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) {
  WorkThreadInvoke([this, consumer] {
    if (auto k = kind()) k->removeRecordVideoConsumer(consumer);
  });
}

// The callback is copied into the task, so nothing of the caller's needs to outlive this call.
void YmsEngineOutputStream::addRecordEvent(std::function<void()> callback) {
  WorkThreadAsyncInvoke(
      [this, callback] {
        if (auto k = kind()) k->addRecordEvent(callback);
      },
      this);
}

void YmsEngineOutputStream::setStreamMode(int32_t mode) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineOutputStream::setStreamMode not running";
    return;
  }
  // Remembered beyond the present kind: startPushStream applies mode 1 again to the one that
  // follows.
  _stream_mode = mode;
  WorkThreadAsyncInvoke(
      [this, mode] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::setStreamMode async:" << mode;
        if (auto k = kind()) k->setStreamMode(mode);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::setStreamMode finished ";
      },
      this);
}

// The task holds a reference to the source, so the caller may release its own at once. Without a
// kind the request is dropped.
void YmsEngineOutputStream::mixAudio(std::shared_ptr<IYmsAudioSource> source) {
  WorkThreadAsyncInvoke(
      [this, source] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mixAudio async";
        if (auto k = kind()) k->mixAudio(source);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::mixAudio finished ";
      },
      this);
}

void YmsEngineOutputStream::demixAudio() {
  WorkThreadAsyncInvoke(
      [this] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::demixAudio async";
        if (auto k = kind()) k->demixAudio();
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::demixAudio finished ";
      },
      this);
}

// Answers on the caller's thread without a task, so it does not wait behind queued work. 0 means
// that there is no kind.
int64_t YmsEngineOutputStream::getCurrentTimeStamp() {
  auto k = kind();  // a copy: the work thread may replace the kind meanwhile
  return k ? k->getCurrentTimeStamp() : 0;
}

// Acts on the present kind and leaves _options alone, so a kind built later starts from the
// definition in the options.
void YmsEngineOutputStream::switchDefinition(int32_t definition) {
  RTC_LOG(LS_INFO) << "YmsEngineOutputStream::switchDefinition " << definition << " stream_name[" << _stream_name
                   << "]";
  WorkThreadAsyncInvoke(
      [this, definition] {
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::switchDefinition async" << definition << " stream_name["
                         << _stream_name << "]";
        auto k = kind();
        if (!k) {
          RTC_LOG(LS_INFO) << "YmsEngineOutputStream::switchDefinition async stream null stream_name["
                           << _stream_name << "]";
          return;
        }
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::switchDefinition async stream stream_name[" << _stream_name
                         << "]";
        k->switchDefinition(definition);
        RTC_LOG(LS_INFO) << "YmsEngineOutputStream::switchDefinition async stream finished stream_name["
                         << _stream_name << "]";
      },
      this);
}

// True says that the frame was queued, not that it was sent: the kind may be gone when the task
// runs. The shared pointer keeps the frame alive until then.
bool YmsEngineOutputStream::sendMediaFrame(std::shared_ptr<yms_core::MediaFrame> frame) {
  if (!_running) return false;
  WorkThreadAsyncInvoke(
      [this, frame] {
        if (auto k = kind()) k->sendMediaFrame(frame);
      },
      this);
  return true;
}

}  // namespace yms
