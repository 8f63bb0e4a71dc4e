#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

enum MediaType { MEDIA_TYPE_AUDIO = 1, MEDIA_TYPE_VIDEO = 3, MEDIA_TYPE_DATA = 4 };
enum MediaSubType { MEDIA_SUB_TYPE_NONE = 0, MEDIA_SUB_TYPE_I420 = 1, MEDIA_SUB_TYPE_PCM = 2, MEDIA_SUB_TYPE_SIDE_INFO = 31 };

class YMS_CORE_API MediaFrame {
 public:
  int media_type = 0;
  int sub_type = 0;
  int64_t timestamp = 0;  // ms
  int64_t id = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  int sample_rate = 0;
  size_t size = 0;              // bytes in use
  std::vector<uint8_t> buffer;  // capacity >= size
  uint8_t* data() { return buffer.data(); }
  const uint8_t* data() const { return buffer.data(); }
};

// Frame pool. Buckets: (frame size, count) pairs kept ready; any size may be lent.
YMS_CORE_API void initMediaFrameMemPool(const std::vector<std::pair<int, int>>& buckets);
YMS_CORE_API std::shared_ptr<MediaFrame> lendMediaFrame(size_t size);
YMS_CORE_API void giveBackMediaFrame(std::shared_ptr<MediaFrame> frame);
YMS_CORE_API size_t mediaFramePoolIdleCount();

class YMS_CORE_API VideoConsumer {
 public:
  virtual ~VideoConsumer();
  std::atomic<bool> _mute{false};
  virtual void onVideoFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
};

class YMS_CORE_API AudioConsumer {
 public:
  virtual ~AudioConsumer();
  std::atomic<bool> _mute{false};
  std::atomic<bool> _needRaw{false};
  virtual int channels() const { return 1; }
  virtual int sampleRate() const { return 48000; }
  virtual void onAudioFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
  virtual int level() const { return 0; }
};

class IMediaObj;

// Events of a chain, called on the core's media threads with the reporting element.
class YMS_CORE_API IMediaChainObjectCallback {
 public:
  virtual ~IMediaChainObjectCallback();
  virtual void onVideoFrame(IMediaObj* /*obj*/, const std::shared_ptr<MediaFrame>& /*frame*/) {}
  virtual void onFirstMediaFrame(IMediaObj* /*obj*/) {}
  virtual void onAudioFrame(IMediaObj* /*obj*/, const std::shared_ptr<MediaFrame>& /*frame*/) {}
  virtual void onMediaInfo(IMediaObj* /*obj*/, const std::shared_ptr<MediaFrame>& /*frame*/) {}
  virtual void onStarted(IMediaObj* /*obj*/) {}
  virtual void onStartFailed(IMediaObj* /*obj*/, int /*code*/, const std::string& /*msg*/) {}
  virtual void onBuffering(IMediaObj* /*obj*/, bool /*end*/) {}
  virtual void onSinkEvent(IMediaObj* /*obj*/, int /*event*/, const std::string& /*detail*/) {}
  virtual void onRunningError(IMediaObj* /*obj*/, int /*code*/) {}
  virtual void onFrameDetail(IMediaObj* /*obj*/, const std::string& /*detail*/) {}
  virtual void onFrameTimeStat(IMediaObj* /*obj*/, const std::string& /*stat*/) {}
  virtual void onCompleted(IMediaObj* /*obj*/) {}
  virtual void onSeekComplete(IMediaObj* /*obj*/) {}
  virtual void onPosition(IMediaObj* /*obj*/, int64_t /*position*/, int64_t /*duration*/) {}
};

enum MediaObjKind { MEDIA_OBJ_SRC = 0, MEDIA_OBJ_FILTER = 1, MEDIA_OBJ_SINK = 2 };

// One element of a chain.
class YMS_CORE_API IMediaObj {
 public:
  virtual ~IMediaObj();
  virtual MediaObjKind kind() const = 0;
  virtual const std::string& className() const = 0;
  virtual const std::string& getName() const = 0;
  virtual void setName(const std::string& name) = 0;
  virtual bool setup(const std::string& json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause(bool /*on*/) {}
  virtual void muteVideo(bool /*on*/) {}
  virtual void muteAudio(bool /*on*/) {}
  virtual std::string command(const std::string& /*target*/, int /*cmd*/, const std::string& /*json*/) { return std::string(); }
  virtual int64_t getCurrentTimeStamp() { return 0; }
  virtual VideoConsumer* getVideoConsumer() { return nullptr; }
  virtual AudioConsumer* getAudioConsumer() { return nullptr; }
  // Frame input from an upstream element.
  virtual void inputFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
  // Chain plumbing.
  virtual void connectTo(const std::shared_ptr<IMediaObj>& downstream) = 0;
  virtual void disconnectAll() = 0;
  virtual void setCallback(IMediaChainObjectCallback* cb) = 0;
};

// Base for elements: keeps name, downstream links and the chain callback.
class YMS_CORE_API MediaObjBase : public IMediaObj {
 public:
  MediaObjBase(MediaObjKind kind, std::string className);
  ~MediaObjBase() override;
  MediaObjKind kind() const override { return _kind; }
  const std::string& className() const override { return _className; }
  const std::string& getName() const override { return _name; }
  void setName(const std::string& name) override { _name = name; }
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override;
  void connectTo(const std::shared_ptr<IMediaObj>& downstream) override;
  void disconnectAll() override;
  void setCallback(IMediaChainObjectCallback* cb) override;

 protected:
  // Sends a frame to every downstream element.
  void deliver(const std::shared_ptr<MediaFrame>& frame);
  IMediaChainObjectCallback* callback() const;

 private:
  struct Impl;
  MediaObjKind _kind;
  std::string _className;
  std::string _name;
  std::unique_ptr<Impl> _impl;
};

class YMS_CORE_API IMediaChain {
 public:
  virtual ~IMediaChain();
  virtual bool addMediaObject(const std::shared_ptr<IMediaObj>& obj) = 0;
  virtual bool removeMediaObject(const std::shared_ptr<IMediaObj>& obj) = 0;
  virtual bool connectMediaObject(const std::shared_ptr<IMediaObj>& from, const std::shared_ptr<IMediaObj>& to,
                                  int flag = 0) = 0;
  // JSON object text: one member per element name, handed to that element.
  virtual bool setup(const std::string& json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause(bool on) = 0;
  // Drops every element and link; the chain can be used again.
  virtual void release() = 0;
  virtual bool isRunning() const = 0;
};

using MediaObjFactory = std::function<std::shared_ptr<IMediaObj>()>;
// Element registry: class name -> factory, per kind.
YMS_CORE_API bool registerMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory);
YMS_CORE_API std::shared_ptr<IMediaChain> createMediaChain(IMediaChainObjectCallback* callback);
YMS_CORE_API std::shared_ptr<IMediaObj> createMediaSrc(const std::string& className);
YMS_CORE_API std::shared_ptr<IMediaObj> createMediaFilter(const std::string& className);
YMS_CORE_API std::shared_ptr<IMediaObj> createMediaSink(const std::string& className);

// Built-in test elements:
//   source "TestPatternSrc": setup {"width","height","fps","frames"}; sends I420
//     frames whose bytes follow a pattern (byte k of frame n = (n + k) & 0xFF).
//   sink "RecordingSink": keeps count, sizes and timestamps of what it receives;
//     command(name, 1, "") returns {"frames":n,"bytes":b,"lastId":id}.
extern YMS_CORE_API const char* const kTestPatternSrc;
extern YMS_CORE_API const char* const kRecordingSink;

}  // namespace yms_core
