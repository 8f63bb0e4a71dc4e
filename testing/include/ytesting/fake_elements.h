#pragma once

// Scriptable stand-ins for the streaming core's chain elements. A
// FakeElementCatalogue puts fakes under catalogue names ("RtmpMediaSink",
// "FFH264DecoderFilter", ...) for its own lifetime, so that a stream built by
// name gets fakes; each fake records what the stream did to it and emits the
// chain events a test scripts, from a thread of its own as real elements do.
// Link `yfake_elements`.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yms_core/yms_media.h"

namespace ytesting {

class FakeMediaObj : public yms_core::MediaObjBase, public yms_core::IMediaControl {
 public:
  FakeMediaObj(yms_core::MediaObjKind kind, const std::string& className);
  ~FakeMediaObj() override;

  // ---- what happened to the element --------------------------------------
  // Every operation in order, e.g. "setup:{...}", "start", "stop", "pause:1",
  // "muteVideo:0", "command:target:3:{}", "connect:<class>", "add", "remove",
  // "setAudioMute:1", "setVolume:0.5", "setLinkMicMode:1", "setMediaResource",
  // "interactive:<size>".
  std::vector<std::string> calls() const;
  std::vector<std::string> setups() const;
  int count(const std::string& call) const;  // calls equal to `call` or starting with `call:`
  std::vector<std::string> connections() const;  // class names of downstream elements
  bool attached() const;                         // added to a chain and not removed
  bool running() const { return _running.load(); }
  std::vector<std::shared_ptr<yms_core::MediaFrame>> inputFrames() const;

  // ---- scripted results ---------------------------------------------------
  void refuseAdd(bool on) { _refuseAdd = on; }  // chains refuse the element
  void failConnect(bool on) { _failConnect = on; }
  void failSetup(bool on) { _failSetup = on; }
  void failStart(bool on) { _failStart = on; }
  // A source that raises onStarted itself (emitStarted) instead of the chain
  // raising it when the source starts.
  void reportOwnStart(bool on) { _ownStart = on; }
  void setCommandReply(const std::string& reply);
  void setLocalAddress(const std::string& json);
  void setRenderTimeStamps(int64_t stream, int64_t local);
  void setCurrentTimeStamp(int64_t ts) { _currentTs = ts; }
  void setQueryValue(int64_t v) { _queryValue = v; }
  void setCache(int64_t bytes, int64_t ms);
  void setQosCounter(const std::string& name, int64_t value);
  // The element offers an audio producer / consumers / a side-information handle.
  void offerAudioProducer(bool on) { _offerProducer = on; }
  yms_core::AudioProducer& audioProducer() { return _producer; }
  void offerConsumers(bool on) { _offerConsumers = on; }
  void offerInteractive(bool on) { _offerInteractive = on; }
  // Inputs for links made outside a chain (getInputEndpoint, in the order
  // added); an input that refuses makes the connect fail. Every element has
  // one output endpoint; a link made from it is recorded as
  // "wire:<class of the input's element>:<input index>".
  void addInput(int mediaKind, bool accepts = true);
  // Frames that reach the element's consumers or side-information handle.
  std::vector<std::shared_ptr<yms_core::MediaFrame>> consumedFrames() const;

  // ---- scripted chain events, emitted from the element's thread -----------
  void emitStarted();
  void emitStartFailed(int32_t error);
  void emitRunningError(int32_t error);
  void emitFrame(std::shared_ptr<yms_core::MediaFrame> frame);
  void emitFirstFrame();
  void emitFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail);
  void emitBuffering(bool buffering);
  void emitSeekComplete(std::shared_ptr<yms_core::MediaSeekResult> result);
  void emitFilterEvent(const std::string& event);
  void emitSinkEvent();
  void emitSeekTo(int64_t ts);
  // Frames also go to downstream elements.
  void emitDeliver(std::shared_ptr<yms_core::MediaFrame> frame);
  // Waits until every emission queued so far has been made (false on timeout).
  bool flush(int timeoutMs = 5000);
  // Sends frames from a thread of its own as fast as it can, through the
  // chain callback and downstream, until stopPump; keepAfterStop keeps it
  // going after the element's stop (to show what the chain itself holds back).
  void startPump(std::function<std::shared_ptr<yms_core::MediaFrame>()> make, bool keepAfterStop);
  void stopPump();
  uint64_t pumped() const { return _pumped.load(); }

  // ---- IMediaObj ----------------------------------------------------------
  bool isValid() const override { return !_refuseAdd.load(); }
  bool reportsOwnStart() const override { return _ownStart.load(); }
  bool setup(const std::string& json) override;
  bool start() override;
  void stop() override;
  void pause(bool on) override;
  void muteVideo(bool on) override;
  void muteAudio(bool on) override;
  std::string command(const std::string& target, int cmd, const std::string& json) override;
  int64_t getCurrentTimeStamp() override { return _currentTs.load(); }
  yms_core::VideoConsumer* getVideoConsumer() override;
  yms_core::AudioConsumer* getAudioConsumer() override;
  std::string getLocalAddress() override;
  yms_core::AudioProducer* getAudioProducer() override { return _offerProducer ? &_producer : nullptr; }
  yms_core::IMediaInteractive* getMediaInteractive() override;
  void fillQosStat(yms_core::MediaQosStat& stat) override;
  void setMediaResource(std::shared_ptr<yms_core::MediaResource> resource) override;
  int64_t queryValue() override { return _queryValue.load(); }
  int64_t getRenderStreamTimeStamp() override { return _renderStream.load(); }
  int64_t getRenderLocalTimeStamp() override { return _renderLocal.load(); }
  bool queryCache(int64_t& bytes, int64_t& ms) override;
  void setLinkMicMode(int mode) override;
  yms_core::IMediaEndpoint* getInputEndpoint(int index) override;
  yms_core::IMediaEndpoint* getOutputEndpoint(int index) override;
  void inputFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;
  bool connectTo(const std::shared_ptr<yms_core::IMediaObj>& downstream) override;
  void setCallback(std::shared_ptr<yms_core::IMediaChainObjectCallback> cb) override;
  // IMediaControl
  void setAudioMute(bool mute) override;
  void setVolume(double volume) override;

 private:
  class Consumers;
  class Endpoint;
  void record(const std::string& call);
  void post(std::function<void()> task);
  void runQueue();

  mutable std::mutex _mutex;
  std::vector<std::string> _calls;
  std::vector<std::string> _setups;
  std::vector<std::string> _connections;
  std::vector<std::shared_ptr<yms_core::MediaFrame>> _input;
  std::string _commandReply;
  std::string _localAddress = "{}";
  std::map<std::string, int64_t> _qos;
  int64_t _cacheBytes = 0, _cacheMs = 0;
  bool _hasCache = false;
  bool _attached = false;

  std::atomic<bool> _refuseAdd{false}, _failConnect{false}, _failSetup{false}, _failStart{false};
  std::atomic<bool> _ownStart{false};
  std::atomic<bool> _running{false};
  std::atomic<bool> _offerProducer{false}, _offerConsumers{false}, _offerInteractive{false};
  std::atomic<int64_t> _currentTs{0}, _queryValue{0}, _renderStream{0}, _renderLocal{0};
  yms_core::AudioProducer _producer;
  std::unique_ptr<Consumers> _consumers;
  std::vector<std::unique_ptr<Endpoint>> _inputs;
  std::unique_ptr<Endpoint> _output;

  // The element's own thread for scripted emissions.
  std::mutex _qmutex;
  std::condition_variable _qcv;
  std::deque<std::function<void()>> _queue;
  bool _busy = false;
  bool _quit = false;
  std::thread _worker;

  // Pump.
  std::thread _pump;
  std::atomic<bool> _pumping{false};
  std::atomic<bool> _pumpKeepAfterStop{false};
  std::atomic<uint64_t> _pumped{0};
};

// Fakes under catalogue names for the lifetime of the catalogue; earlier
// registrations of the same names come back when it goes.
class FakeElementCatalogue {
 public:
  FakeElementCatalogue();
  ~FakeElementCatalogue();
  FakeElementCatalogue(const FakeElementCatalogue&) = delete;
  FakeElementCatalogue& operator=(const FakeElementCatalogue&) = delete;

  // Puts a fake under the name; `script` runs on every new fake before it is
  // handed out (to set failures or values up front).
  void add(yms_core::MediaObjKind kind, const std::string& className,
           std::function<void(FakeMediaObj&)> script = nullptr);
  // Changes the script for fakes made from now on.
  void script(const std::string& className, std::function<void(FakeMediaObj&)> script);
  // Fakes made so far under the name, oldest first.
  std::vector<std::shared_ptr<FakeMediaObj>> made(const std::string& className) const;
  std::shared_ptr<FakeMediaObj> last(const std::string& className) const;

 private:
  struct Entry;
  mutable std::mutex _mutex;
  std::map<std::string, std::shared_ptr<Entry>> _entries;
  std::vector<uint64_t> _tokens;
};

// Consumers that keep what reaches them.
class FakeVideoConsumer : public yms_core::VideoConsumer {
 public:
  void onVideoFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;
  size_t count() const;
  std::vector<std::shared_ptr<yms_core::MediaFrame>> frames() const;
  bool waitFor(size_t n, int timeoutMs = 5000) const;

 private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _cv;
  std::vector<std::shared_ptr<yms_core::MediaFrame>> _frames;
};

class FakeAudioConsumer : public yms_core::AudioConsumer {
 public:
  explicit FakeAudioConsumer(int channels = 1, int sampleRate = 48000, int level = 0)
      : _channels(channels), _rate(sampleRate), _level(level) {}
  int channels() const override { return _channels; }
  int sampleRate() const override { return _rate; }
  int level() const override { return _level.load(); }
  void setLevel(int l) { _level = l; }
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>& frame) override;
  size_t count() const;
  std::vector<std::shared_ptr<yms_core::MediaFrame>> frames() const;
  bool waitFor(size_t n, int timeoutMs = 5000) const;

 private:
  int _channels, _rate;
  std::atomic<int> _level;
  mutable std::mutex _mutex;
  mutable std::condition_variable _cv;
  std::vector<std::shared_ptr<yms_core::MediaFrame>> _frames;
};

// An audio producer with a level a test sets; frames it is given go to the
// installed frame callback.
class FakeAudioProducer : public yms_core::AudioProducer {
 public:
  explicit FakeAudioProducer(int level = 0) { setLevel(level); }
};

// Frame helpers.
std::shared_ptr<yms_core::MediaFrame> makeVideoFrame(int width, int height, int64_t id, int64_t ts = 0);
std::shared_ptr<yms_core::MediaFrame> makeAudioFrame(int samples, int channels, int64_t id, int64_t ts = 0,
                                                     int format = yms_core::MEDIA_SUB_TYPE_PCM);

}  // namespace ytesting
