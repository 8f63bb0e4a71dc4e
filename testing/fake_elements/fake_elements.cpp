#include "ytesting/fake_elements.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace ytesting {

using yms_core::MediaFrame;

// The consumers and side-information handle an element offers: what they get
// is recorded as consumed.
class FakeMediaObj::Consumers : public yms_core::VideoConsumer,
                                public yms_core::AudioConsumer,
                                public yms_core::IMediaInteractive {
 public:
  explicit Consumers(FakeMediaObj* owner) : _owner(owner) {}
  void onVideoFrame(const std::shared_ptr<MediaFrame>& f) override { keep(f); }
  void onAudioFrame(const std::shared_ptr<MediaFrame>& f) override { keep(f); }
  bool inputFrame(const std::shared_ptr<MediaFrame>& f) override {
    _owner->record("interactive:" + std::to_string(f ? f->size : 0));
    keep(f);
    return f != nullptr;
  }
  void keep(const std::shared_ptr<MediaFrame>& f) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(f);
  }
  FakeMediaObj* _owner;
  std::mutex mutex;
  std::vector<std::shared_ptr<MediaFrame>> frames;
};

// An input or the output of a fake, for links made outside a chain.
class FakeMediaObj::Endpoint : public yms_core::IMediaEndpoint {
 public:
  Endpoint(FakeMediaObj* owner, int kind, bool accepts, int index)
      : _owner(owner), _kind(kind), _accepts(accepts), _index(index) {}
  int mediaKind() const override { return _kind; }
  bool connect(yms_core::IMediaEndpoint* peer) override {
    auto* in = dynamic_cast<Endpoint*>(peer);
    if (!in || !in->_accepts) return false;
    _owner->record("wire:" + in->_owner->className() + ":" + std::to_string(in->_index));
    return true;
  }
  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override { _owner->inputFrame(frame); }

 private:
  FakeMediaObj* _owner;
  int _kind;
  bool _accepts;
  int _index;
};

FakeMediaObj::FakeMediaObj(yms_core::MediaObjKind kind, const std::string& className)
    : MediaObjBase(kind, className),
      _consumers(std::make_unique<Consumers>(this)),
      _output(std::make_unique<Endpoint>(this, 0, true, 0)) {
  _worker = std::thread([this] { runQueue(); });
}

FakeMediaObj::~FakeMediaObj() {
  stopPump();
  {
    std::lock_guard<std::mutex> lock(_qmutex);
    _quit = true;
    _qcv.notify_all();
  }
  if (_worker.joinable()) _worker.join();
}

void FakeMediaObj::record(const std::string& call) {
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back(call);
}

std::vector<std::string> FakeMediaObj::calls() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _calls;
}

std::vector<std::string> FakeMediaObj::setups() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _setups;
}

int FakeMediaObj::count(const std::string& call) const {
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<int>(std::count_if(_calls.begin(), _calls.end(), [&](const std::string& c) {
    return c == call || c.compare(0, call.size() + 1, call + ":") == 0;
  }));
}

std::vector<std::string> FakeMediaObj::connections() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _connections;
}

bool FakeMediaObj::attached() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _attached;
}

std::vector<std::shared_ptr<MediaFrame>> FakeMediaObj::inputFrames() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _input;
}

std::vector<std::shared_ptr<MediaFrame>> FakeMediaObj::consumedFrames() const {
  std::lock_guard<std::mutex> lock(_consumers->mutex);
  return _consumers->frames;
}

void FakeMediaObj::setCommandReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(_mutex);
  _commandReply = reply;
}

void FakeMediaObj::setLocalAddress(const std::string& json) {
  std::lock_guard<std::mutex> lock(_mutex);
  _localAddress = json;
}

void FakeMediaObj::setRenderTimeStamps(int64_t stream, int64_t local) {
  _renderStream = stream;
  _renderLocal = local;
}

void FakeMediaObj::setCache(int64_t bytes, int64_t ms) {
  std::lock_guard<std::mutex> lock(_mutex);
  _cacheBytes = bytes;
  _cacheMs = ms;
  _hasCache = true;
}

void FakeMediaObj::setQosCounter(const std::string& name, int64_t value) {
  std::lock_guard<std::mutex> lock(_mutex);
  _qos[name] = value;
}

// ---- element thread -----------------------------------------------------------

void FakeMediaObj::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(_qmutex);
  _queue.push_back(std::move(task));
  _qcv.notify_all();
}

void FakeMediaObj::runQueue() {
  std::unique_lock<std::mutex> lock(_qmutex);
  for (;;) {
    _qcv.wait(lock, [this] { return _quit || !_queue.empty(); });
    if (_queue.empty()) return;  // quitting with nothing left
    auto task = std::move(_queue.front());
    _queue.pop_front();
    _busy = true;
    lock.unlock();
    task();
    lock.lock();
    _busy = false;
    _qcv.notify_all();
  }
}

bool FakeMediaObj::flush(int timeoutMs) {
  std::unique_lock<std::mutex> lock(_qmutex);
  return _qcv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _queue.empty() && !_busy; });
}

void FakeMediaObj::emitStarted() {
  post([this] {
    if (auto cb = callback()) cb->onStarted(this);
  });
}
void FakeMediaObj::emitStartFailed(int32_t error) {
  post([this, error] {
    if (auto cb = callback()) cb->onStartFailed(this, error);
  });
}
void FakeMediaObj::emitRunningError(int32_t error) {
  post([this, error] {
    if (auto cb = callback()) cb->onRunningError(this, error);
  });
}
void FakeMediaObj::emitFrame(std::shared_ptr<MediaFrame> frame) {
  post([this, frame] {
    if (auto cb = callback()) cb->onMediaFrame(this, frame);
  });
}
void FakeMediaObj::emitFirstFrame() {
  post([this] {
    if (auto cb = callback()) cb->onFirstMediaFrame(this);
  });
}
void FakeMediaObj::emitFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  post([this, detail] {
    if (auto cb = callback()) cb->onFrameDetailReport(this, detail);
  });
}
void FakeMediaObj::emitBuffering(bool buffering) {
  post([this, buffering] {
    if (auto cb = callback()) cb->onBufferingState(this, buffering);
  });
}
void FakeMediaObj::emitSeekComplete(std::shared_ptr<yms_core::MediaSeekResult> result) {
  post([this, result] {
    if (auto cb = callback()) cb->onSeekingComplete(this, result);
  });
}
void FakeMediaObj::emitFilterEvent(const std::string& event) {
  post([this, event] {
    if (auto cb = callback()) cb->onFilterEvent(this, event);
  });
}
void FakeMediaObj::emitSinkEvent() {
  post([this] {
    if (auto cb = callback()) cb->onSinkEvent(this);
  });
}
void FakeMediaObj::emitSeekTo(int64_t ts) {
  post([this, ts] {
    if (auto cb = callback()) cb->onSeekToCallback(this, ts);
  });
}
void FakeMediaObj::emitDeliver(std::shared_ptr<MediaFrame> frame) {
  post([this, frame] { deliver(frame); });
}

void FakeMediaObj::startPump(std::function<std::shared_ptr<MediaFrame>()> make, bool keepAfterStop) {
  stopPump();
  _pumpKeepAfterStop = keepAfterStop;
  _pumping = true;
  _pump = std::thread([this, make] {
    while (_pumping.load()) {
      if (!_running.load() && !_pumpKeepAfterStop.load()) {
        std::this_thread::yield();
        continue;
      }
      auto f = make();
      if (auto cb = callback()) cb->onMediaFrame(this, f);
      deliver(f);
      ++_pumped;
    }
  });
}

void FakeMediaObj::stopPump() {
  _pumping = false;
  if (_pump.joinable()) _pump.join();
}

// ---- IMediaObj ------------------------------------------------------------------

bool FakeMediaObj::setup(const std::string& json) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _setups.push_back(json);
    _calls.push_back("setup:" + json);
  }
  return !_failSetup.load();
}

bool FakeMediaObj::start() {
  record("start");
  if (_failStart.load()) return false;
  _running = true;
  return true;
}

void FakeMediaObj::stop() {
  record("stop");
  _running = false;
}

void FakeMediaObj::pause(bool on) { record(std::string("pause:") + (on ? "1" : "0")); }
void FakeMediaObj::muteVideo(bool on) { record(std::string("muteVideo:") + (on ? "1" : "0")); }
void FakeMediaObj::muteAudio(bool on) { record(std::string("muteAudio:") + (on ? "1" : "0")); }

std::string FakeMediaObj::command(const std::string& target, int cmd, const std::string& json) {
  record("command:" + target + ":" + std::to_string(cmd) + ":" + json);
  std::lock_guard<std::mutex> lock(_mutex);
  return _commandReply;
}

yms_core::VideoConsumer* FakeMediaObj::getVideoConsumer() {
  return _offerConsumers ? static_cast<yms_core::VideoConsumer*>(_consumers.get()) : nullptr;
}
yms_core::AudioConsumer* FakeMediaObj::getAudioConsumer() {
  return _offerConsumers ? static_cast<yms_core::AudioConsumer*>(_consumers.get()) : nullptr;
}
yms_core::IMediaInteractive* FakeMediaObj::getMediaInteractive() {
  return _offerInteractive ? static_cast<yms_core::IMediaInteractive*>(_consumers.get()) : nullptr;
}

std::string FakeMediaObj::getLocalAddress() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _localAddress;
}

void FakeMediaObj::fillQosStat(yms_core::MediaQosStat& stat) {
  record("fillQosStat");
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& kv : _qos) stat.add(kv.first, kv.second);
}

void FakeMediaObj::setMediaResource(std::shared_ptr<yms_core::MediaResource> resource) {
  record(resource ? "setMediaResource" : "setMediaResource:null");
}

bool FakeMediaObj::queryCache(int64_t& bytes, int64_t& ms) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_hasCache) return false;
  bytes = _cacheBytes;
  ms = _cacheMs;
  return true;
}

void FakeMediaObj::setLinkMicMode(int mode) { record("setLinkMicMode:" + std::to_string(mode)); }

void FakeMediaObj::addInput(int mediaKind, bool accepts) {
  std::lock_guard<std::mutex> lock(_mutex);
  _inputs.push_back(std::make_unique<Endpoint>(this, mediaKind, accepts, static_cast<int>(_inputs.size())));
}

yms_core::IMediaEndpoint* FakeMediaObj::getInputEndpoint(int index) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (index < 0 || static_cast<size_t>(index) >= _inputs.size()) return nullptr;
  return _inputs[static_cast<size_t>(index)].get();
}

yms_core::IMediaEndpoint* FakeMediaObj::getOutputEndpoint(int index) { return index == 0 ? _output.get() : nullptr; }

void FakeMediaObj::inputFrame(const std::shared_ptr<MediaFrame>& frame) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _input.push_back(frame);
  }
  deliver(frame);
}

bool FakeMediaObj::connectTo(const std::shared_ptr<yms_core::IMediaObj>& downstream) {
  record("connect:" + (downstream ? downstream->className() : std::string()));
  if (_failConnect.load()) return false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _connections.push_back(downstream ? downstream->className() : std::string());
  }
  return MediaObjBase::connectTo(downstream);
}

void FakeMediaObj::setCallback(std::shared_ptr<yms_core::IMediaChainObjectCallback> cb) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    bool now = cb != nullptr;
    if (now != _attached) _calls.push_back(now ? "add" : "remove");
    _attached = now;
  }
  MediaObjBase::setCallback(std::move(cb));
}

void FakeMediaObj::setAudioMute(bool mute) {
  record(std::string("setAudioMute:") + (mute ? "1" : "0"));
  _producer._mute = mute;
}

void FakeMediaObj::setVolume(double volume) {
  std::ostringstream s;
  s << "setVolume:" << volume;
  record(s.str());
  _producer._volume = volume;
}

// ---- catalogue ------------------------------------------------------------------

struct FakeElementCatalogue::Entry {
  std::mutex mutex;
  std::function<void(FakeMediaObj&)> script;
  std::vector<std::shared_ptr<FakeMediaObj>> made;
};

FakeElementCatalogue::FakeElementCatalogue() = default;

FakeElementCatalogue::~FakeElementCatalogue() {
  for (auto it = _tokens.rbegin(); it != _tokens.rend(); ++it) yms_core::withdrawMediaObject(*it);
}

void FakeElementCatalogue::add(yms_core::MediaObjKind kind, const std::string& className,
                               std::function<void(FakeMediaObj&)> script) {
  auto entry = std::make_shared<Entry>();
  entry->script = std::move(script);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries[className] = entry;
  }
  uint64_t token = yms_core::replaceMediaObject(kind, className, [kind, className, entry] {
    auto fake = std::make_shared<FakeMediaObj>(kind, className);
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (entry->script) entry->script(*fake);
    entry->made.push_back(fake);
    return fake;
  });
  std::lock_guard<std::mutex> lock(_mutex);
  _tokens.push_back(token);
}

void FakeElementCatalogue::script(const std::string& className, std::function<void(FakeMediaObj&)> script) {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _entries.find(className);
    if (it == _entries.end()) return;
    e = it->second;
  }
  std::lock_guard<std::mutex> lock(e->mutex);
  e->script = std::move(script);
}

std::vector<std::shared_ptr<FakeMediaObj>> FakeElementCatalogue::made(const std::string& className) const {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _entries.find(className);
    if (it == _entries.end()) return {};
    e = it->second;
  }
  std::lock_guard<std::mutex> lock(e->mutex);
  return e->made;
}

std::shared_ptr<FakeMediaObj> FakeElementCatalogue::last(const std::string& className) const {
  auto all = made(className);
  return all.empty() ? nullptr : all.back();
}

// ---- consumers ------------------------------------------------------------------

void FakeVideoConsumer::onVideoFrame(const std::shared_ptr<MediaFrame>& frame) {
  std::lock_guard<std::mutex> lock(_mutex);
  _frames.push_back(frame);
  _cv.notify_all();
}
size_t FakeVideoConsumer::count() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _frames.size();
}
std::vector<std::shared_ptr<MediaFrame>> FakeVideoConsumer::frames() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _frames;
}
bool FakeVideoConsumer::waitFor(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(_mutex);
  return _cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _frames.size() >= n; });
}

void FakeAudioConsumer::onAudioFrame(const std::shared_ptr<MediaFrame>& frame) {
  std::lock_guard<std::mutex> lock(_mutex);
  _frames.push_back(frame);
  _cv.notify_all();
}
size_t FakeAudioConsumer::count() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _frames.size();
}
std::vector<std::shared_ptr<MediaFrame>> FakeAudioConsumer::frames() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _frames;
}
bool FakeAudioConsumer::waitFor(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(_mutex);
  return _cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _frames.size() >= n; });
}

// ---- frames -----------------------------------------------------------------------

std::shared_ptr<MediaFrame> makeVideoFrame(int width, int height, int64_t id, int64_t ts) {
  auto f = yms_core::lendMediaFrame(static_cast<size_t>(width) * height * 3 / 2);
  f->media_type = yms_core::MEDIA_TYPE_VIDEO;
  f->sub_type = yms_core::MEDIA_SUB_TYPE_I420;
  f->width = width;
  f->height = height;
  f->strides[0] = width;
  f->strides[1] = f->strides[2] = width / 2;
  f->id = id;
  f->timestamp = ts;
  return f;
}

std::shared_ptr<MediaFrame> makeAudioFrame(int samples, int channels, int64_t id, int64_t ts, int format) {
  auto f = yms_core::lendMediaFrame(static_cast<size_t>(samples) * channels * 2);
  f->media_type = yms_core::MEDIA_TYPE_AUDIO;
  f->sub_type = format;
  f->channels = channels;
  f->sample_rate = 48000;
  f->id = id;
  f->timestamp = ts;
  return f;
}

}  // namespace ytesting
