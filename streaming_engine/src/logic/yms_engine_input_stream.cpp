/*
 * Runs the life of one pulled stream: it finds out where to pull from, creates the matching
 * transport kind, starts it, retries after failures and reports the outcome. start() and stop()
 * set flags at once and post the rest to the work thread, so the order of posted tasks matters. An
 * attempt goes from _startAttempt, through an edge request where one is needed, to
 * _createPullStream and then _startPullStream, and a failure leads to _startError, which posts the
 * next attempt. The _attempt and _stopEpoch counters let late answers and delayed tasks notice
 * that they are out of date. Audio and video frames are passed on to registered consumers, and QoS
 * samples cross threads through a small locked cache.
 */
#include "yms_engine_input_stream.h"

#include "yms_engine_avsource.h"

#include <exception>
#include <new>
#include <sstream>

#include "http/yms_http.h"
#include "http/yms_media_info_receiver.h"
#include "iyms_thread.h"
#include "live/plugin_pull_stream.h"
#include "live/rtmp_pull_stream.h"
#include "live/ffmpeg_pull_stream/yffmpeg_pull_stream.h"
#include "live/yrtc_pull_stream.h"
#include "live/yrtc_pull_stream_neteq.h"
#include "report/stream_qos_stat.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_utils.h"

namespace yms {

namespace {

// Guards the slot below, which can be replaced while a stream is fetching the factory to create
// its kind.
std::mutex g_kindFactoryMutex;
// The slot is allocated once and never freed, so it stays usable while other statics are being
// destroyed at exit. It returns a bare reference, so callers must hold g_kindFactoryMutex while
// they use it.
std::shared_ptr<InputStreamKindFactory>& kindFactorySlot() {
  static auto* slot = new std::shared_ptr<InputStreamKindFactory>();
  return *slot;
}

int64_t nowMs() { return yms_core::getTimestampMs(); }

}  // namespace

// With no default case, compilers can warn when a new PullKind is left out. The empty string
// covers values outside the enum.
const char* pullKindName(PullKind kind) {
  switch (kind) {
    case PullKind::Rtmp: return "RtmpPullStream";
    case PullKind::YRtc: return "YRtcPullStream";
    case PullKind::YRtcNetEQ: return "YRtcPullStreamNetEQ";
    case PullKind::Plugin: return "PluginPullStream";
    case PullKind::Player: return "YFFMpegPullStream";
  }
  return "";
}

// The two YRtc kinds receive a host wrapper and the lookup time, while the others receive the
// owner itself. A null result means there is no kind for the value; _createPullStream then leaves
// _media_stream unset and the start fails in the normal way.
std::shared_ptr<IPullMediaStream> InputStreamKindFactory::create(PullKind kind, YmsEngineInputStreamEvent* events,
                                                                 YmsEngineInputStream* owner, int64_t lookupMs) {
  if (kind == PullKind::Rtmp) return std::make_shared<RtmpPullStream>(events, owner);
  if (kind == PullKind::Player) return createYFFMpegPullStream(events, owner);
  if (kind == PullKind::YRtc) return std::make_shared<YRtcPullStream>(events, makeInputStreamHost(owner), lookupMs);
  if (kind == PullKind::Plugin) return std::make_shared<PluginPullStream>(events, owner);
  if (kind == PullKind::YRtcNetEQ)
    return std::make_shared<YRtcPullStreamNetEQ>(events, makeInputStreamHost(owner), lookupMs);
  RTC_LOG(LS_WARNING) << "YmsEngineInputStream::_createPullStream no layer for " << pullKindName(kind);
  return nullptr;
}

// Creates the default factory on first use. The caller gets its own reference, so a factory
// replaced in the meantime lives until that caller is done with it.
std::shared_ptr<InputStreamKindFactory> inputStreamKindFactory() {
  std::lock_guard<std::mutex> lock(g_kindFactoryMutex);
  if (!kindFactorySlot()) kindFactorySlot() = std::make_shared<InputStreamKindFactory>();
  return kindFactorySlot();
}

// Affects kinds created from now on; existing ones stay as they are. Passing null brings the
// default factory back at the next lookup.
void setInputStreamKindFactory(std::shared_ptr<InputStreamKindFactory> factory) {
  std::lock_guard<std::mutex> lock(g_kindFactoryMutex);
  kindFactorySlot() = std::move(factory);
}

// The order here is the order of the fields in the text that frameDetailSample builds.
const char* const kFrameDetailStages[7] = {"structureFrameTime", "startDecodeTime",    "decodeDropFrameTime",
                                           "endDecodeTime",      "putRenderQueueTime", "submitGpuStartTime",
                                           "submitGpuEndTime"};

// Builds a small JSON object from the stages that have a time; a missing stage and a zero time
// count as the same. With startDecodeTime 5 and endDecodeTime 9 the result is
// {"startDecodeTime":5,"endDecodeTime":9,"submitGpuFail":true}, because no GPU end time was
// recorded.
std::string frameDetailSample(const yms_core::MediaFrameDetail& detail) {
  std::string out = "{";
  auto value = [&](const char* stage) -> int64_t {
    auto it = detail.times.find(stage);
    return it == detail.times.end() ? 0 : it->second;
  };
  for (const char* stage : kFrameDetailStages) {
    int64_t v = value(stage);
    if (v == 0) continue;
    // The text starts as a single brace, so a length above 1 means a field has been written and a
    // comma is needed.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(stage) + "\":" + std::to_string(v);
  }
  if (value("submitGpuEndTime") == 0) {
    if (out.size() > 1) out += ",";
    out += "\"submitGpuFail\":true";
  }
  return out + "}";
}

// ---------------------------------------------------------------------------------
// construction, destruction

YmsEngineInputStream::YmsEngineInputStream(const std::string& stream_name, const std::string& stream_name_alias,
                                           const PlayStreamOptions& options, const IYmsEngineConfig& config,
                                           const SspContext& ssp, YmsEngineInputStreamEvent* event,
                                           std::shared_ptr<StreamQosStatBase> qos,
                                           std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine)
    : _stream_name(stream_name),
      _stream_name_alias(stream_name_alias),
      _config(config),
      _event(event),
      _ssp_context(ssp),
      _qosStatBase(std::move(qos)),
      _actionReport(std::move(report)),
      _engine(engine) {
  // Null when no QoS object was given or it is of another type, which is why each use tests it.
  // Ownership stays with _qosStatBase.
  _qosStat = dynamic_cast<StreamQosStat*>(_qosStatBase.get());
  // Counterpart of the call with true in the destructor. Memory is reused, so a new stream can
  // have the address of one that was noted as gone.
  StreamAVSource::noteInputStreamGone(this, false);
  RTC_LOG(LS_INFO) << "[YmsEngineInputStream constructor] stream_name[" << _stream_name << "]";
  copyPlayOptions(options);
}

YmsEngineInputStream::~YmsEngineInputStream() {
  // No task of this stream runs from here on, and bindings of it let go.
  detachFromHub();
  StreamAVSource::noteInputStreamGone(this, true);
  RTC_LOG(LS_INFO) << "~YmsEngineInputStream  = " << _media_stream.get() << " " << this;
  if (_media_stream) {
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream _media_stream stop stream_name[" << _stream_name << "]";
    // The kind is stopped before this stream is taken off its audio consumers, and both happen
    // before the reference is dropped, since the kind holds this stream as a plain consumer
    // pointer.
    _media_stream->stop();
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream _media_stream removeAudioConsumer stream_name[" << _stream_name << "]";
    _media_stream->removeAudioConsumer(this);
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream delete _media_stream stream_name[" << _stream_name << "]";
    _media_stream.reset();
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream delete _media_stream finished stream_name[" << _stream_name << "]";
  }
  RTC_LOG(LS_INFO) << "~YmsEngineInputStream delete _yrtc_stream stream_name[" << _stream_name << "]";
  // These members can hold a second reference to the kind that _media_stream pointed at, so
  // resetting _media_stream alone would not let it go.
  _yrtc_stream.reset();
  RTC_LOG(LS_INFO) << "~YmsEngineInputStream delete _rtmp_stream stream_name[" << _stream_name << "]";
  _rtmp_stream.reset();
  RTC_LOG(LS_INFO) << "~YmsEngineInputStream delete _trtc_stream stream_name[" << _stream_name << "]";
  _trtc_stream.reset();
  if (_mediaInfoReceiver) {
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream _mediaInfoReceiver->stop stream_name[" << _stream_name << "]";
    _mediaInfoReceiver->stop();
    _mediaInfoReceiver.reset();
    media_info_receiver.reset();
    RTC_LOG(LS_INFO) << "~YmsEngineInputStream  = _mediaInfoReceiver->stop()";
  }
  RTC_LOG(LS_INFO) << "~YmsEngineInputStream  async finished";
  // Uses the alias, the same key as addPullStream in start(); the QoS object was given a pointer
  // to this stream there.
  if (_qosStat) _qosStat->removePullStream(_stream_name_alias);
  // Cuts the SignalStartFailed link made in _createPullStream, so a kind that is still referenced
  // elsewhere cannot signal into a destroyed stream.
  disconnect_all();
}

// Passing this ties the task to the stream, which lets the destructor cancel whatever is still
// queued. A delay of zero or less queues the task without delay.
void YmsEngineInputStream::post(Task task, int delayMs) {
  if (delayMs > 0)
    yms_core::WorkThreadAsyncInvokeDelay(std::move(task), this, delayMs);
  else
    yms_core::WorkThreadAsyncInvoke(std::move(task), this);
}

// The task is captured by reference, so this relies on WorkThreadInvoke having run it before
// returning. The asynchronous calls in post() take the task itself for that reason.
void YmsEngineInputStream::invoke(const Task& task) { yms_core::WorkThreadInvoke([&task] { task(); }); }

void YmsEngineInputStream::copyPlayOptions(const PlayStreamOptions& options) {
  // The namespace is needed: inside the class the plain name finds this member, not the free
  // function.
  yms::copyPlayOptions(_options, options);
  RTC_LOG(LS_INFO) << "[YmsEngineInputStream copyPlayOptions finished]";
}

// Takes only the kind from the argument and fills in the rest from this stream, so an event cannot
// carry another stream's names. The const_cast is there because the event hands out a non-const
// pointer.
InputStreamEventInfo YmsEngineInputStream::eventInfo(const InputStreamEventInfo& in) const {
  InputStreamEventInfo out;
  out.stream = const_cast<YmsEngineInputStream*>(this);
  out.stream_name = _stream_name;
  out.stream_name_alias = _stream_name_alias;
  out.kind = in.kind;
  return out;
}

// Does nothing without a report object or an item, so callers need not check either.
void YmsEngineInputStream::queue(std::shared_ptr<IActionItem> item) {
  if (_actionReport && item) _actionReport->addItem(std::move(item));
}

// ---------------------------------------------------------------------------------
// start, stop, attempts

std::string YmsEngineInputStream::getStreamName() { return _stream_name; }
std::string YmsEngineInputStream::getStreamKey() { return _stream_name_alias; }

// Always returns true: failures come later, through retries and finally onInputStreamFailed.
// Calling it on a running stream restarts it.
bool YmsEngineInputStream::start() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream start " << _stream_name;
  // Posts _stopTask ahead of the start task below, so the old kind is torn down before the new
  // attempt begins.
  stop();
  // stop() has just raised this flag, and _startAttempt would return early if it were still set.
  _out_stop = false;
  _errorCode = 0;
  // Everything else the attempt reads is reset inside the posted start, so
  // tasks of an earlier start still queued never see half-replaced state.
  post([this] {
    // Zero makes _startAttempt take the current time. Retries leave the value alone, so the start
    // timeout runs from the first attempt and not from the latest one.
    _startTime = 0;
    _ssp_context.extra_int = static_cast<int32_t>(rtc::Time32());
    _startPullCode = 0;
    _seekRecord = std::to_string(_options.start_pos);
    _lastReportedPos = _options.start_pos;
    _startPullItem = std::make_shared<StartPullItem>();
    _startPullItem->beginTime = static_cast<uint64_t>(nowMs());
    _startPullItem->streamName = _stream_name_alias;
    _playReportItem = std::make_shared<QosPlayReportItem>();
    _playReportItem->beginTime = static_cast<uint64_t>(nowMs());
    // Called directly rather than posted, so no other task can run between the reset above and the
    // attempt.
    _startAttempt();
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart stream_name[" << _stream_name << "]";
  if (_qosStat) _qosStat->addPullStream(_stream_name_alias, this);
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart finished";
  post([this] { _checkPlayData(1000); });
  return true;
}

// The flag goes up before the task is queued, so start steps already waiting see it and give up.
// The kind itself may still be running when this returns.
void YmsEngineInputStream::stop() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::stop " << _stream_name;
  _out_stop = true;
  if (_qosStat) _qosStat->removePullStream(_stream_name_alias);
  post([this] { _stopTask(); });
}

void YmsEngineInputStream::_stopTask() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::stop async stream_name[" << _stream_name << "]";
  // Two counters, because they cancel different things: _attempt voids pending edge and mic
  // answers, while _stopEpoch voids the delayed retry of _startError. They move even when the
  // stream is not running, since a retry may be waiting just then.
  ++_attempt;
  ++_stopEpoch;
  _startTime = 0;
  _lastTimeStamp = 0;
  _failed_time = 0;
  _ssp_context.multi_mic = false;
  _options.audio_rid.clear();
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::stop not running stream_name[" << _stream_name << "]";
    return;
  }
  _running = false;
  StreamReportInfo info;
  if (_media_stream) {
    // The report data is read after stop() and before the reset, because the stop item below takes
    // its stop time from it. Without a kind, the item goes out with the default values.
    _media_stream->stop();
    _media_stream->fillStreamReportInfo(info);
    _media_stream->removeAudioConsumer(this);
    _media_stream.reset();
  }
  // Same condition as the one for micStartAsync in _onScheduleAnswer, so that start and stop are
  // reported for the same streams.
  if (_config.role_tag == "host" && _options.report_mic) {
    // The callback gets a copy of the name instead of this, so its log line needs nothing from the
    // stream.
    std::string name = _stream_name;
    micStopAsync(_options.main_stream_name, _stream_name, _config, _ssp_context,
                 [name](bool ok) {
                   if (!ok) {
                     RTC_LOG(LS_ERROR) << "YmsEngineInputStream micStopAsync failed stream_name[" << name << "]";
                   }
                 },
                 this);
  }
  auto item = std::make_shared<StopPullItem>();
  item->beginTime = static_cast<uint64_t>(nowMs());
  item->protocol = info.protocol;
  item->ssp = info.ssp.empty() ? info.provider : info.ssp;
  item->streamName = _stream_name_alias;
  item->tmode = info.tmode;
  item->rtcHost = info.rtcHost;
  item->rtcHostIn = info.rtcHostIn;
  item->stopPullTime = info.stopTime;
  queue(item);
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::stop finished stream_name[" << _stream_name << "]";
  // The next start then gets a new item with a new start time, whereas retries within one start
  // keep theirs.
  _firstFrameItem.reset();
  if (isPlayer()) {
    auto play = std::make_shared<StopPlayItem>();
    play->beginTime = static_cast<uint64_t>(nowMs());
    play->streamName = _stream_name;
    play->cdnUrl = _options.cdn_url;
    // For the player this field carries the playback position, not a clock time or a duration of
    // the stop.
    play->stopPullTime = static_cast<int>(_currentPos.load());
    queue(play);
    // Still subject to the 60 second limit in _reportPlayData, so a stop soon after a report sends
    // no further one.
    _reportPlayData(nowMs());
  }
}

// Queues a further attempt without the resets that start() does, so the start time and the report
// items carry over.
void YmsEngineInputStream::innerStart() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart stream_name[" << _stream_name << "]";
  post([this] { _startAttempt(); });
}

// Makes one attempt, or declares the start failed for good. It must run on the work thread, as it
// changes state without a lock.
void YmsEngineInputStream::_startAttempt() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart sync stream_name[" << _stream_name << "]";
  if (_startTime == 0) _startTime = rtc::Time32();
  if (_running || _out_stop) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::innerStart _running:" << _running.load()
                     << ",_out_stop:" << _out_stop.load() << " stream_name[" << _stream_name << "]";
    return;
  }
  // Answers to earlier edge requests carry an older number and are dropped from here on.
  const uint64_t attempt = ++_attempt;
  if (!_firstFrameItem) {
    _firstFrameItem = std::make_shared<PlayFirstFrameItem>();
    _firstFrameItem->start_time = nowMs();
    _firstFrameItem->beginTime = static_cast<uint64_t>(_firstFrameItem->start_time);
  }
  // Set before anything has started, so that a second attempt queued while the edge answer is
  // pending returns early.
  _running = true;
  _connected = false;
  InputStreamEventInfo info = eventInfo(InputStreamEventInfo());

  bool failed = false;
  if (_options.use_start_timeout) {
    // Elapsed time, so a start time just before the 32-bit wrap still works.
    uint32_t elapsed = rtc::Time32() - _startTime;
    // Unsigned subtraction: a start at 4294967000 and a current time of 704 give 1000 ms. The cast
    // turns a start_timeout of -1 into 4294967295, which is never exceeded. The check runs at the
    // start of an attempt, so an expired timeout is noticed at the next retry.
    failed = elapsed > static_cast<uint32_t>(_options.start_timeout);
  } else {
    // _startError clears the code before it posts a retry, so failures handled there lead to
    // another attempt and not into this branch.
    failed = _errorCode != 0;
  }
  // The final failure posts no retry and leaves _running true. Further attempts return early, and
  // a later stop() still goes through its full path and sends the stop report.
  if (failed) {
    RTC_LOG(LS_ERROR) << "[yms engine input stream start failed after " << _options.start_timeout << "ms] "
                      << "stream_name[" << _stream_name << "]";
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart onInputStreamFailed stream_name[" << _stream_name << "]";
    _errorCode = YMS_ENGINE_STREAM_CONN_FAILED;
    if (_event) _event->onInputStreamFailed(info, _errorCode, engineErrorToString(_errorCode));
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart onInputStreamFailed finished stream_name[" << _stream_name
                     << "]";
    StreamReportInfo report;
    if (_media_stream) _media_stream->fillStreamReportInfo(report);
    _startPullCode = _errorCode;
    _reportStartPull(report);
    return;
  }
  _errorCode = 0;
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart requestEdges";
  // A player kind survives _startError, so its retry reuses the object and skips the lookup and
  // creation below.
  if (_media_stream) {
    _startPullStream();
    return;
  }
  _ssp_context.protocol = _options.protocol;
  _ssp_context.yrtc_node_info.clear();
  // Each attempt that gets here has its own id: uid 42 at 1700000000000 ms gives
  // "42_1700000000000".
  _config.session_id = std::to_string(_config.uid) + "_" + std::to_string(rtc::TimeMillis());
  // Start of the lookup time that _createPullStream passes to the kind. The player and direct URL
  // paths make no request, so their value stays near zero.
  _scheduleTime = nowMs();
  // The player and a given URL need no edge request, so they create and start within this task.
  // The third path only sends the request and continues in _onScheduleAnswer.
  if (isPlayer()) {
    _ssp_context.provider = "player";
    _createPullStream();
    _startPullStream();
    _playing = !_options.pause;
  } else if (!_options.cdn_url.empty()) {
    // Cleared first, or each retry would add the same node again.
    _ssp_context.rtmp_node_info.clear();
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart, cnd_url:" << urlForLog(_options.cdn_url) << " stream_name["
                     << _stream_name << "]";
    _options.definition = 1;
    RtmpNodeInfo node;
    node.extra_value = 0;
    if (_options.use_hevc)
      node.urls_hevc.push_back(_options.cdn_url);
    else
      node.urls.push_back(_options.cdn_url);
    _ssp_context.rtmp_node_info.push_back(node);
    // The kind is still chosen by the protocol taken from the options; this provider value alone
    // does not select the RTMP kind.
    _ssp_context.provider = "rtmp";
    _ssp_context.use_hevc = _options.use_hevc;
    _createPullStream();
    _startPullStream();
  } else {
    _ssp_context.mic = _options.mic;
    requestEdges(
        _stream_name, _config, _ssp_context,
        [this, attempt](bool ok, int32_t code, const std::string& message) {
          _onScheduleAnswer(attempt, ok, code, message);
        },
        this);
  }
}

// Continues an attempt once the edge request is answered. The next steps are posted and carry the
// attempt number, because a stop or a new start can come in between.
void YmsEngineInputStream::_onScheduleAnswer(uint64_t attempt, bool ok, int32_t code, const std::string& message) {
  if (attempt != _attempt) {
    RTC_LOG(LS_WARNING) << "YmsEngineInputStream requestEdges answer of a superseded attempt stream_name["
                        << _stream_name << "]";
    return;
  }
  if (!ok) {
    _reportHttpResult(code, message, "edges");
    // Set before _startOnly runs: with no kind present, _startPullStream keeps this code and goes
    // on to _startError, so a failed request ends in the same retry as a failed start.
    _errorCode = YMS_ENGINE_EDGES_REQUEST_ERROR;
    RTC_LOG(LS_ERROR) << "YmsEngineInputStream innerStart requestEdges failed stream_name[" << _stream_name << "]";
    post([this, attempt] { _startOnly(attempt); });
    return;
  }
  // For a host that reports its mic, the kind is created only after the mic start has been
  // accepted; a refusal is handled like a failed edge request.
  if (_config.role_tag == "host" && _options.report_mic) {
    micStartAsync(
        _options.main_stream_name, _stream_name, _config, _ssp_context,
        [this, attempt](bool accepted) {
          // Checked again, because time has passed since the edge answer and the attempt may have
          // been replaced.
          if (attempt != _attempt) return;
          if (accepted) {
            post([this, attempt] { _createAndStart(attempt); });
          } else {
            _errorCode = YMS_ENGINE_EDGES_REQUEST_ERROR;
            RTC_LOG(LS_ERROR) << "YmsEngineInputStream micStartAsync failed stream_name[" << _stream_name << "]";
            post([this, attempt] { _startOnly(attempt); });
          }
        },
        this);
    return;
  }
  post([this, attempt] { _createAndStart(attempt); });
}

// The number is compared once more here, as the task may have waited in the queue behind a stop.
void YmsEngineInputStream::_createAndStart(uint64_t attempt) {
  if (attempt != _attempt) return;
  _createPullStream();
  _startPullStream();
}

// Used when an attempt has already failed: it skips creation so that _startPullStream can turn the
// recorded error into a retry.
void YmsEngineInputStream::_startOnly(uint64_t attempt) {
  if (attempt != _attempt) return;
  _startPullStream();
}

// Picks the kind from protocol and provider and attaches the consumers. It returns no status: on
// failure _media_stream stays null, with _errorCode set for an unsupported choice, and
// _startPullStream acts on that. For example, "rtc" with "yrtc" and multi_mic set gives the NetEQ
// kind even if net_eq is off.
void YmsEngineInputStream::_createPullStream() {
  if (_media_stream) return;
  // stop() may have raised the flag since the attempt began; clearing _running here lets a later
  // start go ahead.
  if (_out_stop) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::_createPullStream _running:" << _running.load()
                     << ",_out_stop:" << _out_stop.load() << ",stream_name:" << _stream_name;
    _running = false;
    return;
  }
  const int64_t lookupMs = nowMs() - _scheduleTime;
  auto factory = inputStreamKindFactory();
  const std::string& protocol = _ssp_context.protocol;
  const std::string& provider = _ssp_context.provider;
  std::shared_ptr<IPullMediaStream> kind;
  bool yrtc = false;
  if (protocol == "rtmp" || protocol == "httpflv") {
    // The RTMP kind is created once and reused by later attempts, as is the plugin kind below,
    // whereas a YRtc kind is created anew each time because its class can change with the context.
    if (!_rtmp_stream) _rtmp_stream = factory->create(PullKind::Rtmp, this, this, lookupMs);
    kind = _rtmp_stream;
  } else if (protocol == "rtc" && provider == "yrtc") {
    yrtc = true;
    if (_ssp_context.net_eq || _ssp_context.multi_mic) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::_createPullStream YRtcPullStreamNetEQ";
      _yrtc_stream = factory->create(PullKind::YRtcNetEQ, this, this, lookupMs);
    } else {
      _yrtc_stream = factory->create(PullKind::YRtc, this, this, lookupMs);
    }
    kind = _yrtc_stream;
  } else if (protocol == "rtc" && provider == "trtc") {
    if (!_trtc_stream) _trtc_stream = factory->create(PullKind::Plugin, this, this, lookupMs);
    kind = _trtc_stream;
  } else if (protocol == "rtc") {
    RTC_LOG(LS_ERROR) << "[provider not support] stream_name[" << _stream_name << "] provider[" << provider << "]";
    _errorCode = YMS_ENGINE_PROVIDER_NOT_SUPPORT;
    return;
  } else if (protocol == "player") {
    kind = factory->create(PullKind::Player, this, this, lookupMs);
  } else {
    RTC_LOG(LS_ERROR) << "[protocol not support] stream_name[" << _stream_name << "] protocol[" << protocol << "]";
    _errorCode = YMS_ENGINE_PROTOCOL_NOT_SUPPORT;
    return;
  }
  // The factory had nothing to offer. _errorCode is still 0, so _startPullStream records the
  // general start failure.
  if (!kind) return;
  // A YRtc kind is always newly created above, so this connects once per object and the handler
  // does not run twice for one signal.
  if (yrtc) kind->SignalStartFailed.connect(this, &YmsEngineInputStream::_onKindStartFailed);
  _media_stream = kind;
  // Has to be matched by removeAudioConsumer before the kind is let go, as _stopTask, _dropKind
  // and the destructor do.
  _media_stream->addAudioConsumer(this);
  // Recording consumers are kept by this stream and attached again to each new kind, so a
  // recording carries on across retries that replace the kind.
  for (yms_core::AudioConsumer* c : _recordAudioConsumers) kind->addRecordAudioConsumer(c);
  for (yms_core::VideoConsumer* c : _recordVideoConsumers) kind->addRecordVideoConsumer(c);
  if (_recordEvent) kind->addRecordEvent(_recordEvent);
}

// The common end of each attempt, including those that already failed. It either leaves a started
// kind with _running true or calls _startError.
void YmsEngineInputStream::_startPullStream() {
  if (_out_stop) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::_startPullStream _running:" << _running.load()
                     << ",_out_stop:" << _out_stop.load() << ",stream_name:" << _stream_name;
    _running = false;
    return;
  }
  if (!_media_stream) {
    RTC_LOG(LS_ERROR) << "YmsEngineInputStream innerStart _media_stream is null";
    // A code set earlier, such as an unsupported provider, is more precise and is kept.
    if (_errorCode == 0) _errorCode = YMS_ENGINE_STREAM_START_FAILED;
  } else {
    if (_options.media_info_reliable) {
      // Created once and then reused, so retries keep the same receiver.
      if (!_mediaInfoReceiver) {
        RTC_LOG(LS_INFO) << "YmsEngineInputStream::build create media info receiver  stream_name[" << _stream_name
                         << "]";
        _mediaInfoReceiver = std::make_shared<MediaInfoReceiver>();
      }
      media_info_receiver = _mediaInfoReceiver;
    }
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart _media_stream->build stream_name[" << _stream_name << "]";
    _currentDefinition = _options.definition;
    // build() passes the names, options and addresses to the kind and has to come before start().
    _media_stream->build(_stream_name, _stream_name_alias, PlayStreamBuildOptions(_options, media_info_receiver),
                         _config, _ssp_context);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart _media_stream->start stream_name[" << _stream_name << "]";
    if (_media_stream->start()) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart _media_stream->start finished stream_name["
                       << _stream_name << "]";
      // Applied only after the kind has started, so a failed attempt leaves the time settings
      // alone.
      yms_core::set_ntp_server_ip_yalo(_ssp_context.ntp_server);
      yms_core::set_ntp_syn_yalo(_ssp_context.ntp_syn);
    } else {
      RTC_LOG(LS_ERROR) << "YmsEngineInputStream innerStart _media_stream->start failed stream_name["
                        << _stream_name << "]";
      _errorCode = YMS_ENGINE_STREAM_START_FAILED;
    }
  }
  RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart protocol[" << _ssp_context.protocol << "] provider["
                   << _ssp_context.provider << "] _stream_name[" << _stream_name << "] _stream_name_alias["
                   << _stream_name_alias << "] retry_num[" << _ssp_context.retry_num << "]";
  if (_errorCode != 0) {
    _startError();
  } else {
    _running = true;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::build set _running true stream_name[" << _stream_name << "]";
  }
}

// Stops the kind and lets go of it, except for a player when keepPlayer is true; that object stays
// for the next attempt. Does nothing without a kind.
void YmsEngineInputStream::_dropKind(bool keepPlayer) {
  if (!_media_stream) return;
  _media_stream->stop();
  _media_stream->removeAudioConsumer(this);
  if (!(keepPlayer && _ssp_context.protocol == "player")) _media_stream.reset();
}

// Tears down the failed attempt and posts the next one after 1000 ms. There is no retry limit
// here; the timeout check in _startAttempt is what ends the series.
void YmsEngineInputStream::_startError() {
  RTC_LOG(LS_ERROR) << "YmsEngineInputStream innerStart error";
  _running = false;
  if (_media_stream) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart error _media_stream stop";
    _dropKind(true);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream innerStart error _media_stream stop finished stream_name["
                     << _stream_name << "]";
  }
  // Must be zero before the retry: without a start timeout, _startAttempt treats a code left over
  // as final failure.
  _errorCode = 0;
  // A stop during the wait changes the epoch and cancels the retry. _attempt is not used for this,
  // because it also changes when a new attempt begins.
  const uint64_t epoch = _stopEpoch;
  post(
      [this, epoch] {
        if (epoch != _stopEpoch) return;
        RTC_LOG(LS_INFO) << "[input stream start retry] retry_num[" << _ssp_context.retry_num << "] stream_name["
                         << _stream_name << "]";
        innerStart();
      },
      1000);
}

// The kind calls this through its own signal, so the teardown is posted: the signal call can
// return before _startError stops and drops the kind. The attempt number keeps a late failure from
// ending a newer attempt.
void YmsEngineInputStream::_onKindStartFailed(IMediaStream*) {
  _errorCode = YMS_ENGINE_STREAM_START_FAILED;
  const uint64_t attempt = _attempt;
  post(
      [this, attempt] {
        if (attempt != _attempt) return;
        _startError();
      },
      5);
}

// ---------------------------------------------------------------------------------
// reports

void YmsEngineInputStream::_reportStartPull(const StreamReportInfo& info) {
  if (_startPullItem) {
    auto& item = *_startPullItem;
    item.endTime = static_cast<uint64_t>(nowMs());
    RTC_LOG(LS_INFO) << "[YmsEngineInputStream::_reportStartPull begin_time:" << item.beginTime
                     << ",_failed_time:" << _failed_time << ",end_time:" << item.endTime << "]";
    // After an earlier failure the reported time runs from that failure and not from the start,
    // and the mark is used once. With a begin time of 1000 and a failure at 4000, the item begins
    // at 4000.
    if (_failed_time != 0) {
      item.beginTime = static_cast<uint64_t>(_failed_time);
      _failed_time = 0;
    }
    item.protocol = info.protocol;
    item.ssp = info.ssp.empty() ? info.provider : info.ssp;
    item.tmode = info.tmode;
    item.edgesTime = info.originTime;
    item.pullTime = info.pushTime;
    item.iceTime = info.iceTime;
    item.isIceConnected = info.isIceConnected;
    item.iceConnectTimes = info.iceConnectTimes;
    item.rtcHost = info.rtcHost;
    item.rtcHostIn = info.rtcHostIn;
    item.isHost = _options.is_host;
    item.code = _startPullCode;
    // Only this code marks the result as failed; otherwise the item keeps the result it had.
    if (_startPullCode == YMS_ENGINE_STREAM_CONN_FAILED) item.result = -1;
    // The queue sends the item from its own thread: hand it a copy, so a
    // later report of this stream never changes what is being sent.
    queue(std::make_shared<StartPullItem>(item));
  }
  // The player sends a second item, which has the plain stream name where the first has the alias.
  if (isPlayer()) {
    auto play = std::make_shared<StartPlayItem>();
    play->beginTime = static_cast<uint64_t>(nowMs());
    play->cdnUrl = _options.cdn_url;
    play->startTime = _options.start_pos;
    play->streamName = _stream_name;
    play->duration = static_cast<int>(_duration.load());
    queue(play);
  }
}

// Sent for hosts only; for other streams a failed request leaves just the log line and the retry.
void YmsEngineInputStream::_reportHttpResult(int32_t code, const std::string& message, const std::string& tag) {
  if (!_options.is_host) return;
  auto item = std::make_shared<PullDisconnectItem>();
  item->beginTime = static_cast<uint64_t>(nowMs());
  item->protocol = _ssp_context.protocol;
  item->ssp = _ssp_context.provider;
  item->provider = _ssp_context.provider;
  item->streamName = _stream_name;
  item->code = code;
  item->msg = message;
  item->tag = tag;
  queue(item);
}

void YmsEngineInputStream::_reportNeedSwitchDefinition(int32_t badCount, int32_t badTime, int32_t badTimePercent) {
  auto item = std::make_shared<DefinitonStaticsItem>();
  item->beginTime = static_cast<uint64_t>(nowMs());
  item->protocol = _options.protocol;
  item->streamName = _stream_name;
  item->definition = _options.definition;
  item->badCount = badCount;
  item->badTime = badTime;
  item->badTimePercent = badTimePercent;
  queue(item);
}

// Repeats itself about once a second for a player and returns at once for other streams.
void YmsEngineInputStream::_checkPlayData(int delayMs) {
  if (!isPlayer()) return;
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::_checkPlayData : " << delayMs;
  post(
      [this] {
        int64_t began = nowMs();
        _reportPlayData(began);
        RTC_LOG(LS_INFO) << "YmsEngineInputStream::_checkPlayData async stream finished stream_name["
                         << _stream_name << "]";
        // Subtracts the time the report took, to keep the rhythm: 30 ms of work gives a delay of
        // 970, while 1200 ms gives -200, which is raised to 1.
        int64_t next = 1000 - (nowMs() - began);
        _checkPlayData(next < 1 ? 1 : static_cast<int>(next));
      },
      delayMs);
}

// The player's failures since the last report: each list entry is the
// position, ":" and how many failures happened there.
void YmsEngineInputStream::fillPlayFailures(QosPlayReportItem& item) {
  PlayerQosStat stat;
  // Needs a kind; _reportPlayData checks for one before calling.
  _media_stream->getPlayerQosStat(stat);
  const auto entries = [](const std::map<std::string, int32_t>& positions) {
    std::vector<yms_core::YmsJsonValue> out;
    // Three failures at position "12" become the entry "12:3".
    for (const auto& p : positions) out.emplace_back(p.first + ":" + std::to_string(p.second));
    return out;
  };
  item.playedFailCount = stat.played_fail_count;
  item.playedTotalTime = stat.played_total_time;
  item.playedFailArray = entries(stat.played_fail_positions);
  item.downloadFailCount = stat.download_fail_count;
  item.downloadTotalTime = stat.download_total_time;
  item.downloadFailArray = entries(stat.download_fail_positions);
  item.progressDiff.clear();
  for (int32_t d : stat.progress_diff) item.progressDiff.emplace_back(d);
}

void YmsEngineInputStream::_reportPlayData(int64_t now) {
  // The first call only sets the base for the 60 second interval. With a base of 5000, a call at
  // 64999 sends nothing and one at 65000 sends the report.
  if (_lastPlayReport == 0) _lastPlayReport = now;
  if (now - _lastPlayReport < 60000) return;
  if (!_playReportItem) _playReportItem = std::make_shared<QosPlayReportItem>();
  const int64_t pos = _currentPos;
  // Closes the open range with the current position, and commas then separate the ranges. A record
  // of "10:30,50" at position 70 becomes the two entries "10:30" and "50:70".
  _seekRecord += ":" + std::to_string(pos);
  std::stringstream pieces(_seekRecord);
  std::string piece;
  while (std::getline(pieces, piece, ',')) _playReportItem->playedTimes.emplace_back(piece);
  if (_media_stream && _ssp_context.protocol == "player") fillPlayFailures(*_playReportItem);
  _playReportItem->streamName = _stream_name;
  _playReportItem->endTime = static_cast<uint64_t>(nowMs());
  queue(_playReportItem);
  // The next record opens where this one ended, so no stretch of playback falls between two
  // reports.
  _seekRecord = std::to_string(pos);
  _lastPlayReport = now;
  _lastReportedPos = pos;
  // The queued item now belongs to the sender; a new one is started so that later positions do not
  // alter it.
  _playReportItem = std::make_shared<QosPlayReportItem>();
  _playReportItem->beginTime = static_cast<uint64_t>(nowMs());
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::_reportPlayData end";
}

// ---------------------------------------------------------------------------------
// QoS producer, audio, frames

bool YmsEngineInputStream::onNeedInputStreamQosData(InputStreamQosStat& stat) {
  // Answers from the cache and asks the work thread for the next sample, so the caller never waits
  // for the kind and gets data one request old. The first request after a start normally returns
  // false.
  if (!_running) return false;
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(_qosMutex);
    if (_qosFresh) {
      stat = _qosCache;
      stat.isHost = _options.is_host;
      // Each sample is handed out once; if no new one has arrived by the next request, that
      // request returns false.
      _qosFresh = false;
      answered = true;
    }
  }
  post([this] {
    // The kind may have been dropped while this task was queued.
    if (!_media_stream) return;
    InputStreamQosStat sample;
    if (!_media_stream->onNeedInputStreamQosData(sample)) return;
    try {
      // Copy first, publish only a complete sample.
      InputStreamQosStat copy(sample);
      // The lock is taken after the copy, so copying never holds up the thread reading the cache,
      // and the move under it is short.
      std::lock_guard<std::mutex> lock(_qosMutex);
      _qosCache = std::move(copy);
      _qosFresh = true;
    } catch (const std::bad_alloc&) {
      RTC_LOG(LS_ERROR) << "内存分配失败 ";
    }
  });
  return answered;
}

// Called by the kind, where this stream is registered as audio consumer, and passes the frame on
// to the stream's own consumers.
void YmsEngineInputStream::onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  _audioConsumers.forEach([&frame](yms_core::AudioConsumer* c) {
    // Copies the pointer, not the frame: a consumer may reset its own pointer without affecting
    // the others, but a change to the data would be seen by all.
    std::shared_ptr<yms_core::MediaFrame> copy = frame;
    c->onAudioFrame(copy);
  });
}

// getAudioLevel() is not const, so the cast is needed to call it from this const method.
int YmsEngineInputStream::level() const { return const_cast<YmsEngineInputStream*>(this)->getAudioLevel(); }

void YmsEngineInputStream::_dispatchVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) {
  _videoConsumers.forEach([&frame](yms_core::VideoConsumer* c) {
    // As with audio, each consumer gets its own reference to the same frame data.
    std::shared_ptr<yms_core::MediaFrame> copy = frame;
    c->onVideoFrame(copy);
  });
}

}  // namespace yms
