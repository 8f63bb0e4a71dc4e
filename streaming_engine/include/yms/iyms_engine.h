#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "yms/yms_engine_error.h"
#include "yms/yms_engine_options.h"
#include "yms/yms_export.h"

namespace yms_core {
class AudioConsumer;
}

namespace yms {

class IYmsEngine;
class IYmsEngineInputStream;

// Capture sources (the capture layer implements them).
class IYmsSource {
 public:
  virtual ~IYmsSource() = default;
};
class IYmsAudioSource : public IYmsSource {
 public:
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
  virtual void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
};
class IYmsVideoSource : public IYmsSource {};
// Sources fed by the caller.
class ExtVideoSource {
 public:
  virtual ~ExtVideoSource() = default;
};
class ExtAudioSource {
 public:
  virtual ~ExtAudioSource() = default;
};
class IYmsEngineOutputStream;
class IYmsEnginePreview;
class IYmsEngineRecordStream;

// Engine-level push stream handle (operations the engine itself uses; the
// stream layer adds its own).
class IYmsEngineOutputStream {
 public:
  virtual ~IYmsEngineOutputStream() = default;
  virtual std::string getStreamNameAlias() const = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
};

// Engine-level pull stream handle.
class IYmsEngineInputStream {
 public:
  virtual ~IYmsEngineInputStream() = default;
  virtual std::string getStreamNameAlias() const = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
  virtual void removeAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
};

class IYmsEnginePreview {
 public:
  virtual ~IYmsEnginePreview() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
};

class IYmsEngineRecordStream {
 public:
  virtual ~IYmsEngineRecordStream() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
};

class IStreamAVSource {
 public:
  virtual ~IStreamAVSource();
  virtual bool hasVideo() = 0;
  virtual bool hasAudio() = 0;
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
  virtual void removeAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
};

enum IYmsRenderStretchMode { YMS_RENDER_STRETCH_FILL = 0, YMS_RENDER_STRETCH_FIT = 1, YMS_RENDER_STRETCH_CROP = 2 };

// Frame callback of a render handle: plane pointers, strides, stream name,
// width, height, extra values, extra text.
using ExtVideoRenderCallback =
    std::function<void(const uint8_t**, int*, std::string, int, int, int*, std::string)>;

class IStreamVideoRender {
 public:
  virtual ~IStreamVideoRender() = default;
};

class IYmsAVSourceManager {
 public:
  virtual ~IYmsAVSourceManager() = default;
  virtual bool setup(std::string defaults) = 0;
};

class IYmsAudioMixer {
 public:
  virtual ~IYmsAudioMixer() = default;
};
class IYmsAudioEncoder {
 public:
  virtual ~IYmsAudioEncoder() = default;
};
class IYmsM3u8Cache {
 public:
  virtual ~IYmsM3u8Cache() = default;
};

// Events of one engine, called on the core callback thread.
class IYmsRunningEvent {
 public:
  virtual ~IYmsRunningEvent() = default;
  virtual void onYmsEngineSuccess(IYmsEngine* engine) = 0;
  virtual void onYmsEngineFailed(IYmsEngine* engine, int code, const std::string& message) = 0;
  virtual void onReleaseEngineFinished(IYmsEngine*) {}
  virtual void onOutputStreamFailed(IYmsEngine*, IYmsEngineOutputStream*, int, const std::string&) {}
  virtual void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamDisconnect(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamReconnected(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamConnFailed(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamResourceWarning(IYmsEngine*, IYmsEngineOutputStream*, int, const std::string&) {}
  virtual void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream*, int) {}
  virtual void onOutputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineOutputStream*, int, int, std::string) {}
  virtual void onOutputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onInputStreamFailed(IYmsEngine*, IYmsEngineInputStream*, int, const std::string&) {}
  virtual void onInputStreamConnected(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamDisconnect(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamReconnected(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamConnFailed(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamFirstFrame(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamBuffering(IYmsEngine*, IYmsEngineInputStream*, bool) {}
  virtual void onInputStreamSetStreamChangeSuccess(IYmsEngine*, IYmsEngineInputStream*, int) {}
  virtual void onInputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineInputStream*, int, int, std::string) {}
  virtual void onInputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamFrameDetail(IYmsEngine*, IYmsEngineInputStream*, std::string) {}
  virtual void onInputStreamVideoSizeChanged(IYmsEngine*, IYmsEngineInputStream*, int, int) {}
  virtual void onInputStreamStartSwitchDefinition(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamNeedSwitchDefinition(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamSwitchDefinitionFailed(IYmsEngine*, IYmsEngineInputStream*, int) {}
  virtual void onInputStreamPackReceivePerBytes(IYmsEngine*, IYmsEngineInputStream*, int, bool) {}
  virtual void onPreviewSuccess(IYmsEngine*, IYmsEnginePreview*) {}
  virtual void onPreviewFailed(IYmsEngine*, IYmsEnginePreview*, int, const std::string&) {}
  virtual void onPreviewFirstFrame(IYmsEngine*, IYmsEnginePreview*) {}
  virtual void onRecordStreamError(int, const std::string&) {}
  virtual void onCompleted(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onSeekCompleted(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onCurrentPostionCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t, int64_t) {}
  virtual void onFoundAiPostionCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t) {}
  virtual void onCacheBufferSizeCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t, int64_t) {}
};

class IYmsEngine {
 public:
  virtual ~IYmsEngine() = default;
  virtual void initEngine(const std::string& app_id, const std::string& token, const IYmsEngineConfig& config) = 0;
  virtual void releaseEngine() = 0;
  virtual IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source,
                                           std::shared_ptr<IStreamVideoRender> render, bool flag,
                                           int renderType) = 0;
  virtual void stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) = 0;
  virtual IYmsEngineOutputStream* pushStream(const std::string& stream_name, const PushStreamOptions& options) = 0;
  virtual void releasePushStream(IYmsEngineOutputStream* stream, std::function<void(int)> done) = 0;
  virtual IYmsEngineRecordStream* recordStream(const std::string& record_path, const RecordStreamOptions& options) = 0;
  virtual void releaseRecordStream(IYmsEngineRecordStream* stream, std::function<void(int)> done) = 0;
  virtual IYmsEngineInputStream* pullStream(const std::string& stream_name, const PlayStreamOptions& options) = 0;
  virtual void releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) = 0;
  virtual int64_t getNtpOffset() = 0;
  virtual void reportHwSupport(int hw_support, const std::string& hw_decode_type, int soft_decode_time,
                               int hard_decode_time) = 0;
  virtual IYmsAudioMixer* createAudioMixer(const std::string& name, int value) = 0;
  virtual void destroyAudioMixer(IYmsAudioMixer* mixer) = 0;
  virtual IYmsAudioEncoder* createAudioEncoder(const std::string& name) = 0;
  virtual void destroyAudioEncoder(IYmsAudioEncoder* encoder) = 0;
  virtual IYmsM3u8Cache* createM3u8Cache() = 0;
  virtual void destroyM3u8Cache(IYmsM3u8Cache* cache) = 0;
  virtual void createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                             bool flag, std::function<void(IYmsEnginePreview*)> done) = 0;
  virtual void pushStream(const std::string& stream_name, const PushStreamOptions& options,
                          std::function<void(IYmsEngineOutputStream*)> done) = 0;
  virtual void recordStream(const std::string& record_path, const RecordStreamOptions& options,
                            std::function<void(IYmsEngineRecordStream*)> done) = 0;
  virtual void pullStream(const std::string& stream_name, const PlayStreamOptions& options,
                          std::function<void(IYmsEngineInputStream*)> done) = 0;

  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(std::shared_ptr<IYmsVideoSource> video,
                                                                       std::shared_ptr<IYmsAudioSource> audio);
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(IYmsEngineOutputStream* stream);
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(IYmsEngineInputStream* stream);
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(ExtVideoSource* video, ExtAudioSource* audio);
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(ExtVideoRenderCallback callback);
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(void* hwnd, IYmsRenderStretchMode mode);
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(void* hwnd, int x, int y, int w, int h);
};

// Library entry points.
YMS_API int initSdk();
// 0 when released; -9992 (refused) while engine objects still exist.
YMS_API int releaseSdk();
YMS_API IYmsAVSourceManager* avSourceManagerInstance();
YMS_API void WriteLogToSdk(const std::string& text);
YMS_API void setCachePath(const std::string& path);
YMS_API std::string remuxVideo(std::string src, std::string dst);
YMS_API IYmsEngine* createYmsEngine(IYmsRunningEvent* event);
YMS_API void destroyYmsEngine(IYmsEngine* engine);

}  // namespace yms
