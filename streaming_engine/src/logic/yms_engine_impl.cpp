/*
 * Runs an engine whose state is split between two threads. The work thread handles the
 * configuration, the _initialized flag and the stream maps; results for the application go on to
 * the callback thread, the one place where _runningEvent is read or written. initEngine must
 * succeed before push, pull or record streams can be created, while previews have no such check.
 * Push and pull streams are registered under an alias and deleted by the engine at their release,
 * at releaseEngine or in the destructor. Queued tasks carry the engine as owner, so that its
 * destructor can drop those still waiting.
 */
#include "yms_engine_impl.h"

#include "record/record_stream.h"

#include <unistd.h>

#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_utils.h"
#include "yms_logging.h"
#include "yrtc_sdk_impl.h"

namespace yms {

using yms_core::CallbackThreadAsyncInvoke;
using yms_core::CallbackThreadInvoke;
using yms_core::WorkThreadAsyncInvoke;
using yms_core::WorkThreadInvoke;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

// Brings any object pointer to const void*, the type for which LogStreamer has an overload that
// prints the address as hex digits without a 0x prefix.
const void* ptr(const void* p) { return p; }

// The times are in milliseconds as given by getTimestampMs(). Callers with nothing to measure pass
// 0 for both, as reportHwSupport does.
std::shared_ptr<IActionItem> makeItem(const char* name, int64_t begin, int64_t end, int result) {
  auto item = std::make_shared<IActionItem>();
  item->name = name;
  item->begin_time = begin;
  item->end_time = end;
  item->result = result;
  return item;
}

}  // namespace

// ---- construction -----------------------------------------------------------

YmsEngineImpl::YmsEngineImpl(IYmsRunningEvent* event) : _parts(enginePartsFactory()) {
  // Counterpart of engineDestroyed(), the last call of the destructor, so the two enclose the rest
  // of both bodies.
  engineCreated();
  _actionReport = _parts->createActionReport();
  // The statistics object is given the action report, so the report has to exist first. The
  // destructor lets go of them in the reverse order.
  _qosStat = _parts->createQosStat(_actionReport);
  // Set on the thread that later reads it, and waited for, so the handler is in place before the
  // constructor returns and before a task of this engine can report to it.
  CallbackThreadInvoke([this, event] { _runningEvent = event; });
  RTC_LOG(LS_INFO) << "YmsEngineImpl::YmsEngineImpl " << ptr(this);
}

YmsEngineImpl::~YmsEngineImpl() {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::~YmsEngineImpl";
  // Queued work for this engine is dropped from here on; running work ends first.
  detachFromHub();
  // Also waits for the callback thread: once this returns, _runningEvent is null and this engine
  // no longer calls the application's handler.
  CallbackThreadInvoke([this] {
    if (_actionReport) _actionReport->stop();
    _runningEvent = nullptr;
  });
  // Streams still registered go with the engine, so none runs against it.
  WorkThreadInvoke([this] {
    // Streams in the maps and streams in the two pending sets are different ones, because a
    // release takes a stream out of its map before putting it into a set. Nothing is therefore
    // deleted twice here.
    _removeAllStream();
    // These were released, but the queued task that would have stopped and deleted them was
    // dropped by detachFromHub(), so it has to be done here.
    for (auto* s : _pendingOutputDeletes) {
      s->stop();
      delete s;
    }
    for (auto* s : _pendingInputDeletes) {
      s->stop();
      delete s;
    }
    _pendingOutputDeletes.clear();
    _pendingInputDeletes.clear();
  });
  _qosStat.reset();
  _actionReport.reset();
  engineDestroyed();
}

IYmsEngine* createYmsEngine(IYmsRunningEvent* event) { return new YmsEngineImpl(event); }

void destroyYmsEngine(IYmsEngine* engine) { delete engine; }

// Posts fn to the callback thread. The handler is tested when the task runs and not when it is
// queued, so an engine without a handler skips the call.
void YmsEngineImpl::_toCaller(std::function<void(IYmsRunningEvent*, IYmsEngine*)> fn) {
  CallbackThreadAsyncInvoke([this, fn = std::move(fn)] {
    if (_runningEvent) fn(_runningEvent, this);
  }, this);
}

// ---- defaults ----------------------------------------------------------------

std::string YmsEngineImpl::buildClassDefaults(const IYmsEngineConfig& config) {
  // An exact, case-sensitive comparison: "Host" or an empty tag gets the settings for other roles.
  const bool host = config.role_tag == "host";
  YmsJsonObject root;
  YmsJsonObject cam;
  cam["width"] = YmsJsonValue(static_cast<unsigned>(config.cam_width));
  cam["height"] = YmsJsonValue(static_cast<unsigned>(config.cam_height));
  cam["fps"] = YmsJsonValue(static_cast<unsigned>(config.video_fps));
  root["ICamSource"] = YmsJsonValue(cam);
  YmsJsonObject spk;
  spk["usePlayerAgc"] = YmsJsonValue(config.use_player_agc);
  root["SpkSink"] = YmsJsonValue(spk);

  YmsJsonObject rtmpPush;
  // Passed as text, like useBufSize below, whereas the host entry of the RTC encoder settings is a
  // real boolean. Keep the kind of each value when changing it, because the reader of the JSON
  // sees the difference.
  rtmpPush["hwEncoder"] = YmsJsonValue("false");
  rtmpPush["encoder"] = YmsJsonValue("h264");
  rtmpPush["maxRetryCount"] = YmsJsonValue(888888);
  rtmpPush["audioChannel"] = YmsJsonValue(2);
  rtmpPush["audioSampleRate"] = YmsJsonValue(48000);
  rtmpPush["audioBitrate"] = YmsJsonValue(48);
  rtmpPush["fps"] = YmsJsonValue(20);
  YmsJsonObject x264;
  x264["rateControl"] = YmsJsonValue("VBR");
  x264["preset"] = YmsJsonValue("fast");
  x264["tune"] = YmsJsonValue("fastdecode");
  x264["bitrate"] = YmsJsonValue(350);
  x264["bufferSize"] = YmsJsonValue(800);
  x264["crf"] = YmsJsonValue(28);
  x264["useBufSize"] = YmsJsonValue("true");
  x264["profile"] = YmsJsonValue("high");
  x264["bframes"] = YmsJsonValue(0);
  rtmpPush["X264EncoderFilter"] = YmsJsonValue(x264);
  root["RtmpPushStream"] = YmsJsonValue(rtmpPush);

  YmsJsonObject rtmpPull;
  rtmpPull["maxRetryCount"] = YmsJsonValue(555555);
  root["RtmpPullStream"] = YmsJsonValue(rtmpPull);

  YmsJsonObject rtcPush;
  rtcPush["hwEncoder"] = YmsJsonValue("false");
  rtcPush["maxRetryCount"] = YmsJsonValue(888888);
  rtcPush["audioBitrate"] = YmsJsonValue(48);
  // For a host the fps key is left out altogether, so these defaults say nothing about its RTC
  // push frame rate.
  if (!host) rtcPush["fps"] = YmsJsonValue(15);
  YmsJsonObject rtcX264;
  rtcX264["rateControl"] = YmsJsonValue("VBR");
  // Roles other than host get ultrafast and zerolatency with bitrate and buffer both at 300 and an
  // explicit gop of 30. A host gets superfast and fastdecode with bitrate 350 and buffer 800, and
  // no gop key. The settings after the branch are the same for both.
  if (!host) {
    rtcX264["bitrate"] = YmsJsonValue(300);
    rtcX264["bufferSize"] = YmsJsonValue(300);
    rtcX264["gop"] = YmsJsonValue(30);
    rtcX264["preset"] = YmsJsonValue("ultrafast");
    rtcX264["tune"] = YmsJsonValue("zerolatency");
    rtcX264["host"] = YmsJsonValue(false);
  } else {
    rtcX264["bitrate"] = YmsJsonValue(350);
    rtcX264["bufferSize"] = YmsJsonValue(800);
    rtcX264["preset"] = YmsJsonValue("superfast");
    rtcX264["tune"] = YmsJsonValue("fastdecode");
    rtcX264["host"] = YmsJsonValue(true);
  }
  rtcX264["crf"] = YmsJsonValue(28);
  rtcX264["useBufSize"] = YmsJsonValue("false");
  rtcX264["profile"] = YmsJsonValue("high");
  rtcX264["bframes"] = YmsJsonValue(0);
  rtcPush["X264EncoderFilter"] = YmsJsonValue(rtcX264);
  root["YRtcPushStream"] = YmsJsonValue(rtcPush);

  YmsJsonObject rtcPull;
  rtcPull["maxRetryCount"] = YmsJsonValue(555555);
  root["YRtcPullStream"] = YmsJsonValue(rtcPull);
  return root.toJson();
}

// ---- start and release -------------------------------------------------------

void YmsEngineImpl::initEngine(const std::string& app_id, const std::string& token, const IYmsEngineConfig& config) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::initEngine called]";
  // The arguments are captured by value because the caller's references may be gone when the task
  // runs. The trailing this marks the engine as the task's owner.
  WorkThreadAsyncInvoke([this, app_id, token, config] {
    // The log shows only whether an app_id was given: "***" stands for any non-empty one. The two
    // result lines below do the same.
    RTC_LOG(LS_INFO) << "[initEngine => async start] app_id[" << (app_id.empty() ? "" : "***") << "] config[" << config.toString() << "]";
    int64_t begin = yms_core::getTimestampMs();
    int result = 0;
    // A repeated init does not take over the new config, app_id or token; it only reports the
    // error code.
    if (_initialized) {
      result = YMS_ENGINE_ENGINE_ALREADY_INIT;
    } else {
      _config = config;
      // From here on _config.log_path holds the GB2312 form and not the caller's UTF-8 text, so
      // config() returns the converted path and it must not be converted again.
      _config.log_path = yms_core::utf8_to_gb2312_str(config.log_path);
      _sspContext.app_id = app_id;
      _sspContext.token = token;
      YmsLogging* logging = loggingInstance();
      // _config and the context are already filled at this point, but _initialized stays false, so
      // a later initEngine is not refused and overwrites them.
      if (!logging) {
        result = YMS_ENGINE_SDK_NOT_INIT;
      } else {
        // Path, encryption switch, type, uid and room are handed over before start(), so that
        // logging begins with its settings complete.
        logging->setLogPath(_config.log_path);
        logging->_disableEncrypt = _config.disable_encryp_log;
        logging->setType("rtc");
        logging->setUid(std::to_string(_config.uid));
        logging->setRoomId(_config.room_id);
        logging->start();
        // Fills in an id only when the caller gave none: uid and the low 32 bits of the monotonic
        // clock. With uid 42 and a clock of 4294967300 ms the cast leaves 4, giving "42_4". The
        // clock part starts again from 0 after about 49.7 days.
        if (_config.session_id.empty())
          _config.session_id =
              std::to_string(_config.uid) + "_" + std::to_string(static_cast<uint32_t>(monotonicMs()));
        // Needs _config to be stored already, since role, camera size and fps are read from it.
        // The resulting JSON serves both the source manager and, through _sspContext, the streams
        // created later.
        _sspContext.class_config_json = buildClassDefaults(_config);
        avSourceManagerInstance()->setup(_sspContext.class_config_json);
        yms_core::setConfig(_config.api_server, std::to_string(_config.uid), app_id);
        _actionReport->init(app_id, _config);
        _actionReport->start();
        _qosStat->init();
        _qosStat->start();
        // Set as the last step. Stream and recording requests test it on this same thread, so they
        // find either an engine with its setup done or none.
        _initialized = true;
      }
    }
    // Taken before the ini lookup, so the reported duration covers the setup alone.
    int64_t end = yms_core::getTimestampMs();
    wchar_t buf[256];
    // Looked up at each initEngine call, also one that failed. Only the exact texts "true" and
    // "false" change use_hardware_encoder; other text leaves the configured value. Push and pull
    // streams created afterwards receive it through _config.
    int n = yms_core::GetIniConfig(L"useQsvH264", buf, 256);
    if (n > 0) {
      std::wstring v(buf, static_cast<size_t>(n));
      if (v == L"true") _config.use_hardware_encoder = 1;
      else if (v == L"false") _config.use_hardware_encoder = 0;
      RTC_LOG(LS_INFO) << "[init engine read config] use_qsvh264 [" << _config.use_hardware_encoder << "]";
    }
    // Added for failures too, with the error code as the result.
    auto item = makeItem("SdkInitItem", begin, end, result);
    item->extra["hasSIM"] = YmsJsonValue(_config.has_sim);
    _actionReport->addItem(item);
    // Turned into text here, on the work thread, so that the callback task below need not read
    // _config from another thread.
    std::string cfgText = _config.toString();
    CallbackThreadAsyncInvoke([this, result, app_id, cfgText] {
      if (result != 0) {
        RTC_LOG(LS_INFO) << "[initEngine failed] app_id[" << (app_id.empty() ? "" : "***") << "] config[" << cfgText << "] err[" << result
                         << "] err_msg[" << engineErrorToString(result) << "]";
        if (_runningEvent) _runningEvent->onYmsEngineFailed(this, result, engineErrorToString(result));
      } else {
        RTC_LOG(LS_INFO) << "[initEngine success] app_id[" << (app_id.empty() ? "" : "***") << "] config[" << cfgText << "] ymsSdkPid["
                         << static_cast<int>(getpid()) << "]";
        if (_runningEvent) _runningEvent->onYmsEngineSuccess(this);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::releaseEngine() {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::releaseEngine called]";
  // Ends the session but not the object: the engine stays allocated and initEngine can be called
  // again, as _initialized is false afterwards.
  WorkThreadAsyncInvoke([this] {
    RTC_LOG(LS_INFO) << "[releaseEngine => async start]";
    int64_t begin = yms_core::getTimestampMs();
    int result = 0;
    if (_initialized) {
      // Cleared before the streams go, so a push, pull or record request handled after this point
      // is answered as not initialised.
      _initialized = false;
      if (_qosStat) _qosStat->stop();
      RTC_LOG(LS_INFO) << "[releaseEngine => removeAllStream]";
      // Stops and deletes the registered streams within this task. Streams released earlier are no
      // longer in the maps and are left to their own queued deletes.
      _removeAllStream();
    } else {
      result = YMS_ENGINE_ENGINE_NOT_INIT;
    }
    int64_t end = yms_core::getTimestampMs();
    if (result != 0) {
      RTC_LOG(LS_INFO) << "[releaseEngine failed] config[" << _config.toString() << "] err[" << result
                       << "] err_msg[" << engineErrorToString(result) << "]";
    } else {
      RTC_LOG(LS_INFO) << "[releaseEngine success] config[" << _config.toString() << "]";
    }
    // The action report is still running here, as only the destructor stops it, so the release
    // itself can be reported, whether it succeeded or not.
    _actionReport->addItem(makeItem("SdkReleaseItem", begin, end, result));
    // onReleaseEngineFinished is also sent when the engine was not initialised; the error code
    // reaches the log and the action report but not the handler.
    CallbackThreadAsyncInvoke([this] {
      if (!_runningEvent) return;
      RTC_LOG(LS_INFO) << "[releaseEngine => callback]";
      _runningEvent->onReleaseEngineFinished(this);
      RTC_LOG(LS_INFO) << "[releaseEngine => callback] finished";
    }, this);
  }, this);
}

int64_t YmsEngineImpl::getNtpOffset() { return yms_core::get_ntp_offset_yalo(); }

// Runs on the caller's thread and measures nothing itself, hence the zero times. hw_support is
// stored twice, as the item's result and as an extra field.
void YmsEngineImpl::reportHwSupport(int hw_support, const std::string& hw_decode_type, int soft_decode_time,
                                    int hard_decode_time) {
  if (!_actionReport) return;
  auto item = makeItem("WinHwSupportItem", 0, 0, hw_support);
  item->extra["hw_support"] = YmsJsonValue(hw_support);
  item->extra["hw_decode_type"] = YmsJsonValue(hw_decode_type);
  item->extra["soft_decode_time"] = YmsJsonValue(soft_decode_time);
  item->extra["hard_decode_time"] = YmsJsonValue(hard_decode_time);
  _actionReport->addItem(item);
}

IYmsAudioMixer* YmsEngineImpl::createAudioMixer(const std::string& name, int value) {
  return _parts->createAudioMixer(name, value);
}
// Mixers, encoders and playlist caches are not registered with the engine: what a create method
// returns belongs to the caller, who hands it back exactly once. Passing null does nothing.
void YmsEngineImpl::destroyAudioMixer(IYmsAudioMixer* mixer) { delete mixer; }
IYmsAudioEncoder* YmsEngineImpl::createAudioEncoder(const std::string& name) {
  return _parts->createAudioEncoder(name);
}
void YmsEngineImpl::destroyAudioEncoder(IYmsAudioEncoder* encoder) { delete encoder; }
IYmsM3u8Cache* YmsEngineImpl::createM3u8Cache() { return _parts->createM3u8Cache(); }
void YmsEngineImpl::destroyM3u8Cache(IYmsM3u8Cache* cache) { delete cache; }

// Returns a copy made on the work thread, where initEngine writes the context, so a caller on
// another thread cannot see it half written. config() works the same way.
SspContext YmsEngineImpl::sspContext() {
  return WorkThreadInvoke([this] { return _sspContext; });
}
IYmsEngineConfig YmsEngineImpl::config() {
  return WorkThreadInvoke([this] { return _config; });
}

// ---- previews and recordings ---------------------------------------------------

IYmsEnginePreview* YmsEngineImpl::_createPreview(std::shared_ptr<IStreamAVSource> source,
                                                 std::shared_ptr<IStreamVideoRender> render, bool flag,
                                                 int renderType) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::createPreview sync]";
  // The renderer may be null. Otherwise it gets the action report before the preview is created
  // with it.
  if (render) render->setActionReport(_actionReport);
  return _parts->createPreview(source, render, this, _actionReport, flag, renderType);
}

IYmsEnginePreview* YmsEngineImpl::createPreview(std::shared_ptr<IStreamAVSource> source,
                                                std::shared_ptr<IStreamVideoRender> render, bool flag,
                                                int renderType) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::createPreview called]";
  // Capturing by reference is fine because the caller waits here for the result. The overload with
  // a callback returns at once and therefore copies its arguments.
  return WorkThreadInvoke([&] { return _createPreview(source, render, flag, renderType); });
}

void YmsEngineImpl::createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                                  bool flag, std::function<void(IYmsEnginePreview*)> done) {
  WorkThreadAsyncInvoke([this, source, render, flag, done] {
    // This overload has no renderType parameter and passes 1.
    IYmsEnginePreview* p = _createPreview(source, render, flag, 1);
    // Called on the work thread, not on the callback thread that serves _runningEvent; the same
    // holds for the done functions of the other methods here.
    if (done) done(p);
  }, this);
}

void YmsEngineImpl::stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::stopPreview " << ptr(preview);
  // The preview is deleted on the thread that created it. A null preview is accepted and also
  // answered with 0.
  WorkThreadAsyncInvoke([preview, done] {
    RTC_LOG(LS_INFO) << "YmsEngineImpl::stopPreview sync";
    if (preview) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::stopPreview sync delete preview";
      delete preview;
    }
    if (done) done(0);
  }, this);
}

IYmsEngineRecordStream* YmsEngineImpl::_recordStream(const std::string& record_path,
                                                     const RecordStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[recordStream => start] RecordStreamOptions=" << options.toString();
  // The recording is not entered in a map, so _removeAllStream does not reach it; the caller has
  // to give it back through releaseRecordStream.
  if (_initialized) return _parts->createRecordStream(record_path, options, this);
  // An uninitialised engine answers twice: null goes back right away, and onYmsEngineFailed
  // follows later on the callback thread. pushStream and pullStream only log this case and return
  // null.
  CallbackThreadAsyncInvoke([this, record_path] {
    RTC_LOG(LS_WARNING) << "[recordStream failed] record_path[" << record_path << "] err["
                        << static_cast<int>(YMS_ENGINE_ENGINE_NOT_INIT) << "] err_msg["
                        << engineErrorToString(YMS_ENGINE_ENGINE_NOT_INIT) << "]";
    if (_runningEvent)
      _runningEvent->onYmsEngineFailed(this, YMS_ENGINE_ENGINE_NOT_INIT, engineErrorToString(YMS_ENGINE_ENGINE_NOT_INIT));
  }, this);
  return nullptr;
}

IYmsEngineRecordStream* YmsEngineImpl::recordStream(const std::string& record_path,
                                                    const RecordStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::recordStream called] record_path[" << record_path << "]";
  return WorkThreadInvoke([&] { return _recordStream(record_path, options); });
}

void YmsEngineImpl::recordStream(const std::string& record_path, const RecordStreamOptions& options,
                                 std::function<void(IYmsEngineRecordStream*)> done) {
  WorkThreadAsyncInvoke([this, record_path, options, done] {
    // recordStream uses WorkThreadInvoke, so this task relies on that call running its function in
    // place when it is already on the work thread. The callback forms of pushStream and pullStream
    // rely on the same.
    IYmsEngineRecordStream* r = recordStream(record_path, options);
    if (done) done(r);
  }, this);
}

void YmsEngineImpl::releaseRecordStream(IYmsEngineRecordStream* stream, std::function<void(int)> done) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::releaseRecordStream stream start" << ptr(stream);
  WorkThreadAsyncInvoke([stream, done] {
    RTC_LOG(LS_INFO) << "YmsEngineImpl::releaseRecordStream stream async  start" << ptr(stream);
    // stop() is reached through IRecordMediaStream, hence the cast. It gives null for a null
    // stream or for another kind of object, in which case nothing is deleted and done still
    // receives 0.
    if (auto* record = dynamic_cast<IRecordMediaStream*>(stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::releaseRecordStream stream async stop " << ptr(stream);
      // Stopped before it is deleted, the order used for push and pull streams as well.
      record->stop();
      RTC_LOG(LS_INFO) << "YmsEngineImpl::releaseRecordStream stream async delete " << ptr(stream);
      delete record;
    }
    if (done) done(0);
    RTC_LOG(LS_INFO) << "YmsEngineImpl::releaseRecordStream stream finish ";
  }, this);
}

// ---- push streams --------------------------------------------------------------

IYmsEngineOutputStream* YmsEngineImpl::pushStream(const std::string& stream_name, const PushStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::pushStream called] stream_name[" << stream_name << "]";
  // The name doubles as the alias, so by this route a stream name can be pushed only once at a
  // time. pushStreamInternal with different aliases can push the same name several times.
  return pushStreamInternal(stream_name, stream_name, options);
}

IYmsEngineOutputStream* YmsEngineImpl::pushStreamInternal(const std::string& stream_name,
                                                          const std::string& stream_name_alias,
                                                          const PushStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::pushStream interal called] stream_name[" << stream_name
                   << "] , stream_name_alias [" << stream_name_alias << "]";
  // Check, creation and registration run as one task, so no other work-thread task can take the
  // alias in between.
  return WorkThreadInvoke([&]() -> IYmsEngineOutputStream* {
    RTC_LOG(LS_INFO) << "[pushStream => async start] PushStreamOptions = " << options.toString();
    int code = 0;
    if (!_initialized) {
      code = YMS_ENGINE_ENGINE_NOT_INIT;
    } else if (_outputStreams.count(stream_name_alias)) {
      code = YMS_ENGINE_STREAM_ALREADY_EXIST;
    } else {
      IYmsEngineOutputStream* s = _parts->createOutputStream(stream_name, stream_name_alias, options, _config,
                                                             _sspContext, this, _qosStat, _actionReport, this);
      // If the factory returns null, nothing is registered and the caller gets null without the
      // warning below, which is for the two refused cases.
      if (s) _outputStreams[stream_name_alias] = s;
      return s;
    }
    RTC_LOG(LS_WARNING) << "[pushStream failed] stream_name[" << stream_name << "] , stream_name_alias ["
                        << stream_name_alias << "] err[" << code << "] err_msg[" << engineErrorToString(code) << "]";
    return nullptr;
  });
}

void YmsEngineImpl::pushStream(const std::string& stream_name, const PushStreamOptions& options,
                               std::function<void(IYmsEngineOutputStream*)> done) {
  WorkThreadAsyncInvoke([this, stream_name, options, done] {
    IYmsEngineOutputStream* s = pushStream(stream_name, options);
    if (done) done(s);
  }, this);
}

void YmsEngineImpl::releasePushStream(IYmsEngineOutputStream* stream, std::function<void(int)> done) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::releasePushStream called]" << ptr(stream);
  WorkThreadAsyncInvoke([this, stream, done] {
    RTC_LOG(LS_INFO) << "[YmsEngineImpl::stopOutputStream async]";
    // Compares addresses only. This has to come first, because _removeOutputStream calls
    // getStreamKey() on the stream and so needs one that still exists.
    if (_holdsOutput(stream)) {
      RTC_LOG(LS_INFO) << "[YmsEngineImpl::stopOutputStream async] _removeOutputStream" << ptr(stream);
      _removeOutputStream(stream);
      // 0 means that the stream has left the registry. Its stop and delete are a separate task
      // that _removeOutputStream has just queued.
      if (done) done(0);
      RTC_LOG(LS_INFO) << "[YmsEngineImpl::stopOutputStream async] _removeOutputStream finished" << ptr(stream);
    } else {
      RTC_LOG(LS_ERROR) << "[YmsEngineImpl::stopOutputStream async] not find stream" << ptr(stream);
    }
  }, this);
}

void YmsEngineImpl::_removeOutputStream(IYmsEngineOutputStream* stream) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeOutputStream " << ptr(stream);
  // Has to return the alias under which pushStreamInternal registered the stream, since the entry
  // is looked up by it.
  std::string alias = stream->getStreamKey();
  auto it = _outputStreams.find(alias);
  if (it == _outputStreams.end() || it->second != stream) {
    RTC_LOG(LS_ERROR) << "YmsEngineImpl::_removeOutputStream not find stream" << ptr(stream);
    return;
  }
  // The alias is free from this point, so a new push may use it before the old stream has been
  // stopped.
  _outputStreams.erase(it);
  // Marks the stream as owed a delete. Whoever takes it out of the set frees it: normally the task
  // below, or the destructor if that task was dropped.
  _pendingOutputDeletes.insert(stream);
  WorkThreadAsyncInvoke([this, stream] {
    if (!_pendingOutputDeletes.erase(stream)) return;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeOutputStream find stream " << ptr(stream);
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeOutputStream stream stop " << ptr(stream);
    stream->stop();
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeOutputStream stream delete " << ptr(stream);
    delete stream;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeOutputStream finished" << ptr(stream);
  }, this);
}

// ---- pull streams ----------------------------------------------------------------

IYmsEngineInputStream* YmsEngineImpl::pullStream(const std::string& stream_name, const PlayStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream called]: " << stream_name;
  return pullStreamInternal(stream_name, stream_name, options);
}

IYmsEngineInputStream* YmsEngineImpl::pullStreamInternal(const std::string& stream_name,
                                                         const std::string& stream_name_alias,
                                                         const PlayStreamOptions& options) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream intenal called]";
  return WorkThreadInvoke([&]() -> IYmsEngineInputStream* {
    RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream sync] PlayStreamOptions =" << options.toString();
    int code = 0;
    IYmsEngineInputStream* result = nullptr;
    if (!_initialized) {
      code = YMS_ENGINE_ENGINE_NOT_INIT;
    } else {
      RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream sync] _addInputStream";
      // The alias is the key here too, in a map of its own: a push and a pull may use the same
      // alias at the same time.
      if (_inputStreams.count(stream_name_alias)) {
        code = YMS_ENGINE_STREAM_ALREADY_EXIST;
      } else {
        result = _parts->createInputStream(stream_name, stream_name_alias, options, _config, _sspContext, this,
                                           _qosStat, _actionReport, this);
        if (result) {
          _inputStreams[stream_name_alias] = result;
          RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream sync] _addInputStream finished";
        }
      }
    }
    // Covers the uninitialised engine and the taken alias. A null from the factory leaves code at
    // 0, so it is returned without this warning.
    if (code != 0) {
      RTC_LOG(LS_WARNING) << "[pullStream failed] stream_name[" << stream_name << "] err[" << code << "] err_msg["
                          << engineErrorToString(code) << "]";
    }
    RTC_LOG(LS_INFO) << "[YmsEngineImpl::pullStream sync] finished";
    return result;
  });
}

void YmsEngineImpl::pullStream(const std::string& stream_name, const PlayStreamOptions& options,
                               std::function<void(IYmsEngineInputStream*)> done) {
  WorkThreadAsyncInvoke([this, stream_name, options, done] {
    IYmsEngineInputStream* s = pullStream(stream_name, options);
    if (done) done(s);
  }, this);
}

// Searches by address and not by key, so the stream itself is not touched and a pointer to a
// deleted one is simply not found. The caller takes over the duty to delete what is returned.
IYmsEngineInputStream* YmsEngineImpl::_takeInputStream(IYmsEngineInputStream* stream) {
  for (auto it = _inputStreams.begin(); it != _inputStreams.end(); ++it) {
    if (it->second == stream) {
      _inputStreams.erase(it);
      RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeInputStream remove stream finished";
      return stream;
    }
  }
  RTC_LOG(LS_ERROR) << "YmsEngineImpl::_removeInputStream not find";
  return nullptr;
}

void YmsEngineImpl::releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) {
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::releasePullStream called]" << ptr(stream);
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::stopInputStream async] _removeInputStream";
  RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeInputStream " << ptr(stream);
  // Only a stream found and taken out of the registry is stopped and deleted:
  // a second release, or one after releaseEngine, frees nothing.
  IYmsEngineInputStream* taken = WorkThreadInvoke([this, stream]() -> IYmsEngineInputStream* {
    IYmsEngineInputStream* s = _takeInputStream(stream);
    if (s) _pendingInputDeletes.insert(s);
    return s;
  });
  // The registry entry is already gone when releasePullStream returns, so the alias can be used
  // again, while stop and delete still wait on the work thread.
  WorkThreadAsyncInvoke([this, taken, done] {
    if (!taken || !_pendingInputDeletes.erase(taken)) {
      // Reached for null, for an unknown stream and for a second release; each gets a definite
      // answer.
      if (done) done(YMS_ENGINE_STREAM_RESOURCE_NOT_FOUND);
      return;
    }
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeInputStream input_stream stop";
    taken->stop();
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeInputStream delete";
    delete taken;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeInputStream finished";
    // Reported after the delete, so here 0 means that the stream no longer exists, whereas
    // releasePushStream reports before it.
    if (done) done(0);
  }, this);
  RTC_LOG(LS_INFO) << "[YmsEngineImpl::stopInputStream async] _removeInputStream finished";
}

void YmsEngineImpl::_removeAllStream() {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream";
  OutMap outs;
  // The map is emptied before the first stop(). A lookup made while the streams shut down finds
  // nothing, and a change to _outputStreams cannot disturb the loop, which walks the local copy.
  // The input map is treated alike.
  outs.swap(_outputStreams);
  // Push streams go first because one of them may be mixing the audio of a pulled stream, which
  // then still exists while the push is stopped.
  for (auto& kv : outs) {
    if (!kv.second) continue;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream output stream stop";
    kv.second->stop();
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream output stream delete";
    delete kv.second;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream output stream delete finished";
  }
  InMap ins;
  ins.swap(_inputStreams);
  for (auto& kv : ins) {
    if (!kv.second) continue;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream input stream stop";
    kv.second->stop();
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream input stream delete";
    delete kv.second;
    RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream input stream finished";
  }
  RTC_LOG(LS_INFO) << "YmsEngineImpl::_removeAllStream finished";
}

// Scans the values instead of asking the stream for its key, so s may point to a stream that is
// already deleted. _holdsInput does the same for the pull side.
bool YmsEngineImpl::_holdsOutput(const IYmsEngineOutputStream* s) const {
  if (!s) return false;
  for (const auto& kv : _outputStreams)
    if (kv.second == s) return true;
  return false;
}
bool YmsEngineImpl::_holdsInput(const IYmsEngineInputStream* s) const {
  if (!s) return false;
  for (const auto& kv : _inputStreams)
    if (kv.second == s) return true;
  return false;
}
// The name is the registry key, that is the alias. An unknown one gives null, and the stream
// returned stays the engine's to delete.
IYmsEngineOutputStream* YmsEngineImpl::_findOutput(const std::string& name) const {
  auto it = _outputStreams.find(name);
  return it == _outputStreams.end() ? nullptr : it->second;
}
IYmsEngineInputStream* YmsEngineImpl::_findInput(const std::string& name) const {
  auto it = _inputStreams.find(name);
  return it == _inputStreams.end() ? nullptr : it->second;
}

}  // namespace yms
