#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

// Media kinds of a frame: 1 audio, 2 link-mic call audio, 3 video, 4 data
// (side information).
enum MediaType { MEDIA_TYPE_AUDIO = 1, MEDIA_TYPE_CALL_AUDIO = 2, MEDIA_TYPE_VIDEO = 3, MEDIA_TYPE_DATA = 4 };
// Formats, numbered per media kind. Audio: 1 raw PCM, 3 encoded; an audio
// frame of format 2 is one the mixing routes drop. Video: 1 I420. Data: 31
// side information.
enum MediaSubType {
  MEDIA_SUB_TYPE_NONE = 0,
  MEDIA_SUB_TYPE_I420 = 1,
  MEDIA_SUB_TYPE_PCM = 1,
  MEDIA_SUB_TYPE_AUDIO_DROPPED = 2,
  MEDIA_SUB_TYPE_AUDIO_ENCODED = 3,
  MEDIA_SUB_TYPE_H264 = 11,  // compressed video, Annex B
  MEDIA_SUB_TYPE_HEVC = 12,  // compressed video, Annex B
  MEDIA_SUB_TYPE_SIDE_INFO = 31
};

struct MediaFrameDetail;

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
  int layer = 0;          // simulcast layer index of an encoded video frame
  bool bt709 = false;     // colour space of a video frame: BT.709 (else BT.601)
  int strides[3] = {0, 0, 0};  // plane strides of a raw video frame (0: tightly packed)
  size_t size = 0;              // bytes in use
  std::vector<uint8_t> buffer;  // capacity >= size
  // Bytes this frame shows without owning them, `sharedSize` of them: another
  // frame's (a video source passing on a picture that already has the size
  // it sends) or a decoder's picture buffer. The pointer keeps their owner
  // alive; `buffer` stays empty, and nothing writes into them.
  std::shared_ptr<const uint8_t> shared;
  size_t sharedSize = 0;
  // Stage times of a pulled picture, filled by the elements it passes
  // (null when nobody tracks it).
  std::shared_ptr<MediaFrameDetail> detail;
  uint8_t* data() { return shared ? const_cast<uint8_t*>(shared.get()) : buffer.data(); }
  const uint8_t* data() const { return shared ? shared.get() : buffer.data(); }
  // Bytes data() may be read at: at most `size`.
  size_t readable() const {
    const size_t held = shared ? sharedSize : buffer.size();
    return held < size ? held : size;
  }
  // Shows `owner`'s bytes (see `shared`).
  void share(const std::shared_ptr<const MediaFrame>& owner) {
    shared = std::shared_ptr<const uint8_t>(owner, owner->data());
    sharedSize = owner->readable();
  }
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
  std::atomic<bool> _needRaw{false};  // asks a push stream for raw audio
  virtual int channels() const { return 1; }
  virtual int sampleRate() const { return 48000; }
  virtual void onAudioFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
  virtual int level() const { return 0; }
};

class IMediaObj;

// Running errors elements report.
constexpr int32_t kMediaErrorIO = 22;
constexpr int32_t kMediaErrorMemory = 23;

// The sound an audio render element plays: its level, a mute switch and a
// volume, and an optional callback that sees every frame it plays.
class YMS_CORE_API AudioProducer {
 public:
  using FrameCallback = std::function<void(IMediaObj*, const std::shared_ptr<MediaFrame>&)>;
  AudioProducer();
  virtual ~AudioProducer();
  AudioProducer(const AudioProducer&) = delete;
  AudioProducer& operator=(const AudioProducer&) = delete;

  std::atomic<bool> _mute{false};
  std::atomic<double> _volume{1.0};

  virtual int getLevel() const { return _level.load(); }
  void setLevel(int level) { _level.store(level); }
  // An empty callback detaches. Returns when no earlier callback is running
  // (so never call it from inside the callback).
  void setFrameCallback(FrameCallback callback);
  // Further callbacks beside that one, one per subscriber: each is removed
  // only by its own id. Removal returns when the callback is not running
  // (so never call it from inside the callback).
  uint64_t addFrameCallback(FrameCallback callback);
  bool removeFrameCallback(uint64_t id);
  size_t frameCallbackCount() const;
  // Hands one played frame to the callbacks (element threads).
  void produce(IMediaObj* sender, const std::shared_ptr<MediaFrame>& frame);

 private:
  struct Impl;
  std::atomic<int> _level{0};
  std::unique_ptr<Impl> _impl;
};

// Process-wide audio producer of the plug-in provider (its sound does not
// pass through a chain of this process). It is also a SpkAudioProducer, so
// the speaker sink can play it. Streams subscribe with addFrameCallback.
// getPluginAudioProducer(false) and getPluginAudioProducerConst() give null
// until it was created.
YMS_CORE_API std::shared_ptr<AudioProducer> getPluginAudioProducer(bool create);
YMS_CORE_API std::shared_ptr<AudioProducer> getPluginAudioProducerConst();
// The provider's decoded sound (raw PCM frames) into that producer: queued
// for the speaker and handed to every subscriber. Creates the producer.
YMS_CORE_API void feedPluginAudioProducer(IMediaObj* sender, const std::shared_ptr<MediaFrame>& frame);

// Controls an element with sound of its own offers (found by dynamic_cast).
class YMS_CORE_API IMediaControl {
 public:
  virtual ~IMediaControl();
  virtual void setAudioMute(bool mute) = 0;
  virtual void setVolume(double volume) = 0;
};

// Side-information (media-interactive) handle of an element: one frame in.
class YMS_CORE_API IMediaInteractive {
 public:
  virtual ~IMediaInteractive();
  virtual bool inputFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
};

// One input or output of an element, for links made outside a chain.
class YMS_CORE_API IMediaEndpoint {
 public:
  virtual ~IMediaEndpoint();
  virtual int mediaKind() const = 0;  // MediaType
  virtual bool connect(IMediaEndpoint* peer) = 0;
  virtual void inputFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
};

// Statistics an element adds: named counters and texts. The engine's stream
// layers copy the figures they know into their own records.
struct YMS_CORE_API MediaQosStat {
  std::map<std::string, int64_t> counters;
  std::map<std::string, std::string> texts;
  void add(const std::string& name, int64_t value) { counters[name] += value; }
  void set(const std::string& name, int64_t value) { counters[name] = value; }
  int64_t get(const std::string& name, int64_t fallback = 0) const {
    auto it = counters.find(name);
    return it == counters.end() ? fallback : it->second;
  }
  std::string text(const std::string& name) const {
    auto it = texts.find(name);
    return it == texts.end() ? std::string() : it->second;
  }
};

// Something an element plays or reads from (a decryption key, a file), opaque here.
class YMS_CORE_API MediaResource {
 public:
  virtual ~MediaResource();
};

// Timing of one frame through the chain, reported by elements that track it.
struct YMS_CORE_API MediaFrameDetail {
  int64_t frame_id = 0;
  std::map<std::string, int64_t> times;  // stage name -> ms
  std::string text;
};

// Outcome of a seek.
struct YMS_CORE_API MediaSeekResult {
  int64_t position = 0;
  bool success = false;
};

// Events of a chain, called on the core's media threads with the reporting
// element. Fourteen slots in this order; the unused ones keep their place.
class YMS_CORE_API IMediaChainObjectCallback {
 public:
  virtual ~IMediaChainObjectCallback();
  virtual void onMediaFrame(IMediaObj* /*obj*/, std::shared_ptr<MediaFrame> /*frame*/) {}    // 0
  virtual void onFirstMediaFrame(IMediaObj* /*obj*/) {}                                        // 1
  virtual void onUnused2(IMediaObj* /*obj*/, int64_t /*value*/) {}                             // 2
  virtual void onUnused3(IMediaObj* /*obj*/) {}                                                // 3
  virtual void onStarted(IMediaObj* /*obj*/) {}                                                // 4
  virtual void onStartFailed(IMediaObj* /*obj*/, int32_t /*error*/) {}                         // 5
  virtual void onUnused6(IMediaObj* /*obj*/) {}                                                // 6
  // An element stopped on its own or reached the end of its input.
  virtual void onSinkEvent(IMediaObj* /*obj*/) {}                                              // 7
  // error: kMediaErrorIO, kMediaErrorMemory or an element's own code.
  virtual void onRunningError(IMediaObj* /*obj*/, int32_t /*error*/) {}                       // 8
  virtual void onFrameDetailReport(IMediaObj* /*obj*/, std::shared_ptr<MediaFrameDetail> /*detail*/) {}  // 9
  virtual void onBufferingState(IMediaObj* /*obj*/, bool /*buffering*/) {}                     // 10
  virtual void onSeekingComplete(IMediaObj* /*obj*/, std::shared_ptr<MediaSeekResult> /*result*/) {}  // 11
  virtual void onFilterEvent(IMediaObj* /*obj*/, const std::string& /*event*/) {}              // 12
  virtual void onSeekToCallback(IMediaObj* /*obj*/, int64_t /*timestamp*/) {}                  // 13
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
  // False for the inert stand-in of a class the core cannot make.
  virtual bool isValid() const { return true; }
  // True for a source that raises onStarted itself (after its first media),
  // so the chain does not raise it when the source's start returns.
  virtual bool reportsOwnStart() const { return false; }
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
  // JSON {"host":..,"port":..} of the element's local socket; valid after setup.
  virtual std::string getLocalAddress() { return "{}"; }
  virtual AudioProducer* getAudioProducer() { return nullptr; }
  virtual IMediaInteractive* getMediaInteractive() { return nullptr; }
  // Adds the element's figures into the record.
  virtual void fillQosStat(MediaQosStat& /*stat*/) {}
  virtual void setMediaResource(std::shared_ptr<MediaResource> /*resource*/) {}
  virtual IMediaEndpoint* getInputEndpoint(int /*index*/) { return nullptr; }
  virtual IMediaEndpoint* getOutputEndpoint(int /*index*/) { return nullptr; }
  // A 64-bit figure the element offers (a sink's sent bytes, a position).
  virtual int64_t queryValue() { return 0; }
  // Render sinks: the stream time stamp of the frame on screen and the local
  // time (ms) at which it was shown.
  virtual int64_t getRenderStreamTimeStamp() { return 0; }
  virtual int64_t getRenderLocalTimeStamp() { return 0; }
  // Sources with a cache: bytes and ms held. False when there is none.
  virtual bool queryCache(int64_t& /*bytes*/, int64_t& /*ms*/) { return false; }
  // The NetEQ source: link-mic call audio on (1) or off (0).
  virtual void setLinkMicMode(int /*mode*/) {}
  // Frame input from an upstream element.
  virtual void inputFrame(const std::shared_ptr<MediaFrame>& frame) = 0;
  // Chain plumbing.
  // False when the element takes no such downstream element.
  virtual bool connectTo(const std::shared_ptr<IMediaObj>& downstream) = 0;
  virtual void disconnectAll() = 0;
  // Set by a chain when the element is added (null when removed or released).
  virtual void setCallback(std::shared_ptr<IMediaChainObjectCallback> cb) = 0;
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
  bool connectTo(const std::shared_ptr<IMediaObj>& downstream) override;
  void disconnectAll() override;
  void setCallback(std::shared_ptr<IMediaChainObjectCallback> cb) override;

 protected:
  // Sends a frame to every downstream element.
  void deliver(const std::shared_ptr<MediaFrame>& frame);
  // The chain's callback, or null outside a chain. Calls through it stop
  // reaching the chain's owner once the chain is stopped.
  std::shared_ptr<IMediaChainObjectCallback> callback() const;

 private:
  struct Impl;
  MediaObjKind _kind;
  std::string _className;
  std::string _name;
  std::unique_ptr<Impl> _impl;
};

// A chain. `stop` is a barrier: when it returns, no callback of the chain
// runs or will start on any thread (a callback that calls stop itself is
// the one exception on its own thread), so the caller must not hold a lock
// its callbacks take. `stop` and `release` may be called again at no cost;
// `start` lets callbacks through again.
class YMS_CORE_API IMediaChain {
 public:
  virtual ~IMediaChain();
  // False for a null or inert element and for one already added.
  virtual bool addMediaObject(const std::shared_ptr<IMediaObj>& obj) = 0;
  virtual bool removeMediaObject(const std::shared_ptr<IMediaObj>& obj) = 0;
  virtual bool connectMediaObject(const std::shared_ptr<IMediaObj>& from, const std::shared_ptr<IMediaObj>& to,
                                  int flag = 0) = 0;
  // JSON object text; each member goes to the element it names: by the name
  // given with setName, by class name, or by one of the set-up aliases
  // ("VideoDecoder" is the chain's video decoder, "X264EncoderFilter" its
  // video encoder, "WebrtcVideoSrc", "YRtcMediaSink", "PlayerSyncFilter",
  // "QsvH264Encoder", "FFmpegMediaSink", "AudioSrc", "VideoSrc"; the top-level
  // "maxQueueFrameTime" goes to "AVEncSyncMediaFilter"). Members
  // that name no element are ignored.
  virtual bool setup(const std::string& json) = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause(bool on) = 0;
  // Drops every element and link; the chain can be used again.
  virtual void release() = 0;
  virtual bool isRunning() const = 0;
};

// Whether a set-up member name reaches the element.
YMS_CORE_API bool mediaSetupNameMatches(const std::string& key, const IMediaObj& obj);

using MediaObjFactory = std::function<std::shared_ptr<IMediaObj>()>;
// Element registry: class name -> factory, per kind. registerMediaObject adds
// a class that is not registered yet. replaceMediaObject puts a factory in
// front of any earlier one until withdrawMediaObject(token) takes it back.
YMS_CORE_API bool registerMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory);
YMS_CORE_API uint64_t replaceMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory);
YMS_CORE_API bool withdrawMediaObject(uint64_t token);
YMS_CORE_API std::shared_ptr<IMediaChain> createMediaChain(IMediaChainObjectCallback* callback);
// An unknown class name gives an inert element (isValid() false) that every
// chain refuses, never null.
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
