/*
 * Declares one object that is both the public engine interface and the listener for events of its
 * output, input, preview and record streams. The interface methods create and release streams, and
 * each stream reports back through the on... overrides, which share the event info types carrying
 * the stream and its names. Creation comes in two forms, one returning the new object and one
 * handing it to a done callback. Live streams sit in two maps by string key, while streams waiting
 * for deletion are held in separate sets. Apart from one atomic flag, no lock is declared, so the
 * shared state depends on being used from one thread.
 */
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "yms/iyms_engine.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

// The engine object: owns the engine-level streams, runs its work on the core
// work thread and tells the caller on the core callback thread.
class YmsEngineImpl : public yms_core::YmsThreadConsumer,
                      public IYmsEngine,
                      public YmsEngineOutputStreamEvent,
                      public YmsEngineInputStreamEvent,
                      public YmsEnginePreviewEvent,
                      public YmsEngineRecordStreamEvent {
 public:
  explicit YmsEngineImpl(IYmsRunningEvent* event);
  ~YmsEngineImpl() override;

  // IYmsEngine
  void initEngine(const std::string& app_id, const std::string& token, const IYmsEngineConfig& config) override;
  void releaseEngine() override;
  // Source and renderer are shared with the caller, but the preview itself comes back as a plain
  // pointer. It is the handle that stopPreview takes later, so the caller has to keep it.
  IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                                   bool flag, int renderType) override;
  void stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) override;
  IYmsEngineOutputStream* pushStream(const std::string& stream_name, const PushStreamOptions& options) override;
  void releasePushStream(IYmsEngineOutputStream* stream, std::function<void(int)> done) override;
  IYmsEngineRecordStream* recordStream(const std::string& record_path, const RecordStreamOptions& options) override;
  void releaseRecordStream(IYmsEngineRecordStream* stream, std::function<void(int)> done) override;
  IYmsEngineInputStream* pullStream(const std::string& stream_name, const PlayStreamOptions& options) override;
  void releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) override;
  int64_t getNtpOffset() override;
  void reportHwSupport(int hw_support, const std::string& hw_decode_type, int soft_decode_time,
                       int hard_decode_time) override;
  IYmsAudioMixer* createAudioMixer(const std::string& name, int value) override;
  void destroyAudioMixer(IYmsAudioMixer* mixer) override;
  IYmsAudioEncoder* createAudioEncoder(const std::string& name) override;
  void destroyAudioEncoder(IYmsAudioEncoder* encoder) override;
  IYmsM3u8Cache* createM3u8Cache() override;
  void destroyM3u8Cache(IYmsM3u8Cache* cache) override;
  // This overload returns nothing, so the preview can be had through done alone. It also has no
  // renderType parameter, unlike the returning form.
  void createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render, bool flag,
                     std::function<void(IYmsEnginePreview*)> done) override;
  void pushStream(const std::string& stream_name, const PushStreamOptions& options,
                  std::function<void(IYmsEngineOutputStream*)> done) override;
  void recordStream(const std::string& record_path, const RecordStreamOptions& options,
                    std::function<void(IYmsEngineRecordStream*)> done) override;
  void pullStream(const std::string& stream_name, const PlayStreamOptions& options,
                  std::function<void(IYmsEngineInputStream*)> done) override;

  // Entries of the stream kinds (link-mic companions and mode results).
  IYmsEngineOutputStream* pushStreamInternal(const std::string& stream_name, const std::string& stream_name_alias,
                                             const PushStreamOptions& options);
  // Name and alias are separate because an input stream uses them differently: the name goes into
  // the edge request, while the alias is what getStreamKey returns and what the stream is
  // registered under for QoS.
  IYmsEngineInputStream* pullStreamInternal(const std::string& stream_name, const std::string& stream_name_alias,
                                            const PlayStreamOptions& options);
  void setOutputStreamModeSuccess(OutputStreamEventInfo info, int mode, int code);
  // Unlike the output counterpart this carries no code; a refused change goes through
  // setInputStreamModeFailed, which has one.
  void setInputStreamModeSuccess(InputStreamEventInfo info, int mode);
  // A mode change a pull kind could not make: the caller hears the mode and the code.
  void setInputStreamModeFailed(InputStreamEventInfo info, int mode, int code, const std::string& message);

  // YmsEngineOutputStreamEvent
  void onOutputStreamFailed(OutputStreamEventInfo info, int code, const std::string& message) override;
  void onOutputStreamConnected(OutputStreamEventInfo info) override;
  void onOutputStreamDisconnect(OutputStreamEventInfo info) override;
  void onOutputStreamReconnected(OutputStreamEventInfo info) override;
  void onOutputStreamConnFailed(OutputStreamEventInfo info) override;
  void onOutputStreamResourceWarning(OutputStreamEventInfo info, int code, const std::string& message) override;
  // YmsEngineInputStreamEvent
  void onInputStreamFailed(InputStreamEventInfo info, int code, const std::string& message) override;
  // The info is passed by value, so a task posted to another thread can keep its own copy of the
  // names. The stream inside it is a plain pointer and does not keep the stream alive.
  void onInputStreamConnected(InputStreamEventInfo info) override;
  void onInputStreamDisconnect(InputStreamEventInfo info) override;
  void onInputStreamReconnected(InputStreamEventInfo info) override;
  void onInputStreamConnFailed(InputStreamEventInfo info) override;
  void onInputStreamFirstFrame(InputStreamEventInfo info) override;
  void onInputStreamFrameDetail(InputStreamEventInfo info, const std::string& detail) override;
  void onInputStreamVideoSizeChanged(InputStreamEventInfo info, int width, int height) override;
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo info) override;
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo info) override;
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo info, int amount, bool show) override;
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo info) override;
  void onInputStreamCompleted(InputStreamEventInfo info) override;
  // The position and cache callbacks identify the stream by pointer alone, so a name or alias has
  // to be obtained from the stream while it still exists.
  void onCurrentPostionCallBack(IYmsEngineInputStream* stream, int64_t position, int64_t duration) override;
  void onCacheBufferSizeCallBack(IYmsEngineInputStream* stream, int64_t first, int64_t second) override;
  void onInputStreamBuffering(InputStreamEventInfo info, bool end) override;
  void onInputStreamSeekComplete(InputStreamEventInfo info) override;
  void onFoundAiPostionCallBack(IYmsEngineInputStream* stream, int64_t position) override;
  // YmsEnginePreviewEvent
  void onPreviewSuccess(IYmsEnginePreview* preview) override;
  void onPreviewFailed(IYmsEnginePreview* preview, int code, const std::string& message) override;
  void onPreviewFirstFrame(IYmsEnginePreview* preview) override;
  // YmsEngineRecordStreamEvent
  void onRecordStreamError(int code, const std::string& message) override;

  // The per-class defaults text for a configuration.
  static std::string buildClassDefaults(const IYmsEngineConfig& config);

  // Read on the work thread (tests).
  SspContext sspContext();
  // Returned by value, as sspContext() is, so the caller gets a snapshot that later changes in the
  // engine do not touch.
  IYmsEngineConfig config();

 private:
  using OutMap = std::map<std::string, IYmsEngineOutputStream*>;
  using InMap = std::map<std::string, IYmsEngineInputStream*>;

  IYmsEnginePreview* _createPreview(std::shared_ptr<IStreamAVSource> source,
                                    std::shared_ptr<IStreamVideoRender> render, bool flag, int renderType);
  IYmsEngineRecordStream* _recordStream(const std::string& record_path, const RecordStreamOptions& options);
  void _removeOutputStream(IYmsEngineOutputStream* stream);
  IYmsEngineInputStream* _takeInputStream(IYmsEngineInputStream* stream);
  void _removeAllStream();
  bool _holdsOutput(const IYmsEngineOutputStream* s) const;
  bool _holdsInput(const IYmsEngineInputStream* s) const;
  IYmsEngineOutputStream* _findOutput(const std::string& name) const;
  IYmsEngineInputStream* _findInput(const std::string& name) const;
  // Posts fn(event) to the callback thread when the caller's sink is set.
  void _toCaller(std::function<void(IYmsRunningEvent*, IYmsEngine*)> fn);

  // Atomic so that it can be tested from a thread other than the one doing the engine's work; the
  // members below have no such protection.
  std::atomic<bool> _initialized{false};
  SspContext _sspContext;
  IYmsEngineConfig _config;
  // Null until set, hence the check mentioned at _toCaller. A plain pointer does not keep the sink
  // alive, so it must outlive the callbacks that use it.
  IYmsRunningEvent* _runningEvent = nullptr;
  // The values are plain pointers: erasing an entry does not delete the stream, and deleting a
  // stream leaves its entry dangling, so both steps have to be done together. A key can name one
  // stream at a time.
  OutMap _outputStreams;
  InMap _inputStreams;
  // Being sets of pointers, these hold a stream once even if it is noted twice.
  std::set<IYmsEngineOutputStream*> _pendingOutputDeletes;
  std::set<IYmsEngineInputStream*> _pendingInputDeletes;
  // Shared because an input stream takes its own reference to the report and QoS objects at
  // construction. They therefore stay alive until the last such stream, whose destructor still
  // calls into the QoS object.
  std::shared_ptr<ActionReportBase> _actionReport;
  std::shared_ptr<StreamQosStatBase> _qosStat;
  std::shared_ptr<YmsEnginePartsFactory> _parts;
};

}  // namespace yms
