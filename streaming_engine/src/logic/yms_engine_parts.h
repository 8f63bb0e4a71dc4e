#pragma once

// What the engine object needs of the stream, source, preview, record and
// report layers, behind one factory. The layers install their factory with
// setEnginePartsFactory; tests install doubles the same way.

#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "yms/iyms_engine.h"
#include "http/yms_ssp_context.h"
#include "report/action_item.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_thread.h"

namespace yms {

class YmsEngineImpl;

// What a push kind hands up with each event.
struct OutputStreamEventInfo {
  IYmsEngineOutputStream* owner = nullptr;  // the engine-level stream the event belongs to
  std::string stream_name;
  std::string stream_name_alias;
  int32_t code = 0;     // result of the event (the link-mic mode for mode events)
  std::string message;  // on a successful start, the kind's label ("rtmp", "plugin", "yrtc")
};

// What a pull kind hands up with each event.
struct InputStreamEventInfo {
  IYmsEngineInputStream* stream = nullptr;  // the engine-level stream raising the event
  std::string stream_name;
  std::string stream_name_alias;  // the key the engine registered the stream under
  int32_t kind = 0;        // event tag of the raising kind (4 connection, 1 video path, 2 detectors)
  int32_t definition = 0;  // the definition concerned, for definition events
  int32_t code = 0;        // error or result code
};

// The event identity of engine-level `stream`, registered under `alias`.
inline InputStreamEventInfo inputStreamEventInfo(IYmsEngineInputStream* stream, const std::string& name,
                                                 const std::string& alias, int32_t kind = 0, int32_t code = 0) {
  InputStreamEventInfo info;
  info.stream = stream;
  info.stream_name = name;
  info.stream_name_alias = alias;
  info.kind = kind;
  info.code = code;
  return info;
}

class YmsEngineOutputStreamEvent {
 public:
  virtual ~YmsEngineOutputStreamEvent() = default;
  virtual void onOutputStreamFailed(OutputStreamEventInfo info, int code, const std::string& message) = 0;
  virtual void onOutputStreamConnected(OutputStreamEventInfo info) = 0;
  virtual void onOutputStreamDisconnect(OutputStreamEventInfo info) = 0;
  virtual void onOutputStreamReconnected(OutputStreamEventInfo info) = 0;
  virtual void onOutputStreamConnFailed(OutputStreamEventInfo info) = 0;
  virtual void onOutputStreamResourceWarning(OutputStreamEventInfo, int, const std::string&) {}
};

class YmsEngineInputStreamEvent {
 public:
  virtual ~YmsEngineInputStreamEvent() = default;
  virtual void onInputStreamFailed(InputStreamEventInfo info, int code, const std::string& message) = 0;
  virtual void onInputStreamConnected(InputStreamEventInfo info) = 0;
  virtual void onInputStreamDisconnect(InputStreamEventInfo info) = 0;
  virtual void onInputStreamReconnected(InputStreamEventInfo info) = 0;
  virtual void onInputStreamConnFailed(InputStreamEventInfo info) = 0;
  virtual void onInputStreamFirstFrame(InputStreamEventInfo info) = 0;
  virtual void onInputStreamFrameDetail(InputStreamEventInfo info, const std::string& detail) = 0;
  virtual void onInputStreamVideoSizeChanged(InputStreamEventInfo info, int width, int height) = 0;
  virtual void onInputStreamStartSwitchDefinition(InputStreamEventInfo info) = 0;
  virtual void onInputStreamNeedSwitchDefinition(InputStreamEventInfo info) = 0;
  virtual void onInputStreamPackReceivePerBytes(InputStreamEventInfo info, int amount, bool show) = 0;
  virtual void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo info) = 0;
  virtual void onInputStreamCompleted(InputStreamEventInfo info) = 0;
  virtual void onCurrentPostionCallBack(IYmsEngineInputStream* stream, int64_t position, int64_t duration) = 0;
  virtual void onCacheBufferSizeCallBack(IYmsEngineInputStream* stream, int64_t first, int64_t second) = 0;
  virtual void onInputStreamBuffering(InputStreamEventInfo info, bool end) = 0;
  virtual void onInputStreamSeekComplete(InputStreamEventInfo info) = 0;
  virtual void onFoundAiPostionCallBack(IYmsEngineInputStream* stream, int64_t position) = 0;
};

class YmsEnginePreviewEvent {
 public:
  virtual ~YmsEnginePreviewEvent() = default;
  virtual void onPreviewSuccess(IYmsEnginePreview* preview) = 0;
  virtual void onPreviewFailed(IYmsEnginePreview* preview, int code, const std::string& message) = 0;
  virtual void onPreviewFirstFrame(IYmsEnginePreview* preview) = 0;
};

class YmsEngineRecordStreamEvent {
 public:
  virtual ~YmsEngineRecordStreamEvent() = default;
  virtual void onRecordStreamError(int code, const std::string& message) = 0;
};

// Local recordings are of this class (record/record_stream.h); releaseRecordStream frees only these.
class IRecordMediaStream;

class ActionReportBase {
 public:
  virtual ~ActionReportBase() = default;
  virtual bool init(const std::string& appId, const IYmsEngineConfig& config) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addItem(std::shared_ptr<IActionItem> item) = 0;
};

class StreamQosStatBase {
 public:
  virtual ~StreamQosStatBase() = default;
  virtual bool init() = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
};

class YmsEnginePartsFactory {
 public:
  virtual ~YmsEnginePartsFactory() = default;
  virtual std::shared_ptr<ActionReportBase> createActionReport();
  virtual std::shared_ptr<StreamQosStatBase> createQosStat(std::shared_ptr<ActionReportBase> report);
  virtual IYmsAVSourceManager* createAVSourceManager();
  // Unstarted engine-level streams; null when the stream layer is missing.
  virtual IYmsEngineOutputStream* createOutputStream(const std::string& name, const std::string& alias,
                                                     const PushStreamOptions& options, const IYmsEngineConfig& config,
                                                     const SspContext& ssp, YmsEngineOutputStreamEvent* event,
                                                     std::shared_ptr<StreamQosStatBase> qos,
                                                     std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine);
  virtual IYmsEngineInputStream* createInputStream(const std::string& name, const std::string& alias,
                                                   const PlayStreamOptions& options, const IYmsEngineConfig& config,
                                                   const SspContext& ssp, YmsEngineInputStreamEvent* event,
                                                   std::shared_ptr<StreamQosStatBase> qos,
                                                   std::shared_ptr<ActionReportBase> report, YmsEngineImpl* engine);
  virtual IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source,
                                           std::shared_ptr<IStreamVideoRender> render, YmsEnginePreviewEvent* event,
                                           std::shared_ptr<ActionReportBase> report, bool flag, int renderType);
  virtual IRecordMediaStream* createRecordStream(const std::string& path, const RecordStreamOptions& options,
                                                YmsEngineRecordStreamEvent* event);
  virtual IYmsAudioMixer* createAudioMixer(const std::string& name, int value);
  virtual IYmsAudioEncoder* createAudioEncoder(const std::string& name);
  virtual IYmsM3u8Cache* createM3u8Cache();
};

// The factory in force (never null).
std::shared_ptr<YmsEnginePartsFactory> enginePartsFactory();
void setEnginePartsFactory(std::shared_ptr<YmsEnginePartsFactory> factory);

}  // namespace yms
