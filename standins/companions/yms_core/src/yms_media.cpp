#include "yms_core/yms_media.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <condition_variable>
#include <set>
#include <thread>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "test_clock_internal.h"

namespace yms_core {

VideoConsumer::~VideoConsumer() = default;
AudioConsumer::~AudioConsumer() = default;
IMediaChainObjectCallback::~IMediaChainObjectCallback() = default;
IMediaObj::~IMediaObj() = default;
IMediaChain::~IMediaChain() = default;
IMediaControl::~IMediaControl() = default;
IMediaInteractive::~IMediaInteractive() = default;
IMediaEndpoint::~IMediaEndpoint() = default;
MediaResource::~MediaResource() = default;

// ---- audio producer ---------------------------------------------------------
struct AudioProducer::Impl {
  mutable std::mutex mutex;  // held while the callbacks run: detaching waits for them
  FrameCallback callback;
  std::map<uint64_t, FrameCallback> subscribers;
  uint64_t nextId = 1;
};

AudioProducer::AudioProducer() : _impl(std::make_unique<Impl>()) {}
AudioProducer::~AudioProducer() = default;

void AudioProducer::setFrameCallback(FrameCallback callback) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->callback = std::move(callback);
}

uint64_t AudioProducer::addFrameCallback(FrameCallback callback) {
  if (!callback) return 0;
  std::lock_guard<std::mutex> lock(_impl->mutex);
  const uint64_t id = _impl->nextId++;
  _impl->subscribers.emplace(id, std::move(callback));
  return id;
}

bool AudioProducer::removeFrameCallback(uint64_t id) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  return _impl->subscribers.erase(id) > 0;
}

size_t AudioProducer::frameCallbackCount() const {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  return _impl->subscribers.size();
}

void AudioProducer::produce(IMediaObj* sender, const std::shared_ptr<MediaFrame>& frame) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  if (_impl->callback) _impl->callback(sender, frame);
  for (auto& s : _impl->subscribers) s.second(sender, frame);
}

// ---- frame pool -------------------------------------------------------------
namespace {

struct IdleBuffer {
  std::vector<uint8_t> buffer;
  int64_t since = 0;  // steady ms when it came back
};

struct FramePool {
  std::mutex mutex;
  std::multimap<size_t, IdleBuffer> idle;  // capacity -> buffer
  size_t maxIdle = 64;
  size_t recycledBytes = 0;  // bytes of the idle buffers of kRecycleFrom and more
  int64_t lastLook = 0;      // steady ms of the last look for stale buffers
};

FramePool& pool() {
  static FramePool* p = new FramePool;
  return *p;
}

constexpr size_t kRecycleFrom = 64 * 1024;
constexpr size_t kRecycledBytesMax = 32 * 1024 * 1024;
// A picture buffer left unlent this long is surplus of a burst (a backlog
// decoded at once, a sync filter that refilled): steady pictures reuse the
// same few buffers again within a frame's time.
constexpr int64_t kIdlePictureKeepMs = 2000;
constexpr size_t kTrimFromBytes = 1024 * 1024;

constexpr int64_t kLookEveryMs = 250;
// Buffers made ready by initMediaFrameMemPool stay until they are first lent.
constexpr int64_t kKeptReady = INT64_MAX / 2;

// Takes the picture buffers idle longer than kIdlePictureKeepMs out of the
// pool (under its lock, at most every kLookEveryMs), for the caller to free
// outside it. Lending and recycling look, so what a stream left behind goes
// also once it has stopped.
void takeStaleBuffers(FramePool& p, int64_t now, std::vector<std::vector<uint8_t>>* stale) {
  if (now - p.lastLook < kLookEveryMs && now >= p.lastLook) return;
  p.lastLook = now;
  for (auto it = p.idle.lower_bound(kRecycleFrom); it != p.idle.end();) {
    if (now - it->second.since > kIdlePictureKeepMs) {
      p.recycledBytes -= std::min(p.recycledBytes, it->first);
      stale->push_back(std::move(it->second.buffer));
      it = p.idle.erase(it);
    } else {
      ++it;
    }
  }
}

// Frees the buffers; a megabyte or more also has its pages handed back to
// the system: a freed picture lies inside the heap of the thread that decoded
// it, where it would stay resident until something else took its place.
void freeStaleBuffers(std::vector<std::vector<uint8_t>>* stale) {
  if (stale->empty()) return;
  size_t bytes = 0;
  for (const auto& b : *stale) bytes += b.capacity();
  stale->clear();
  if (bytes >= kTrimFromBytes) malloc_trim(0);
}

}  // namespace

void initMediaFrameMemPool(const std::vector<std::pair<int, int>>& buckets) {
  FramePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  for (const auto& b : buckets) {
    if (b.first <= 0 || b.second <= 0) continue;
    for (int i = 0; i < b.second; ++i) {
      IdleBuffer idle;
      idle.buffer.reserve(static_cast<size_t>(b.first));
      idle.since = kKeptReady;
      if (idle.buffer.capacity() >= kRecycleFrom) p.recycledBytes += idle.buffer.capacity();
      p.idle.emplace(static_cast<size_t>(b.first), std::move(idle));
    }
  }
}

// Picture-sized buffers go back to the pool when their last frame goes, so
// a decoder's steady stream of pictures reuses a few buffers instead of
// mapping fresh memory for every one. The buffer that came back last is lent
// first, so that what a burst left over stays unlent and is freed.

static void recycle(MediaFrame* f) {
  const size_t cap = f->buffer.capacity();
  std::vector<std::vector<uint8_t>> stale;
  if (cap >= kRecycleFrom) {
    FramePool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    const int64_t now = hubSteadyMs();
    if (p.idle.size() < p.maxIdle && p.recycledBytes + cap <= kRecycledBytesMax) {
      p.recycledBytes += cap;
      p.idle.emplace(cap, IdleBuffer{std::move(f->buffer), now});
    }
    takeStaleBuffers(p, now, &stale);
  }
  delete f;
  freeStaleBuffers(&stale);
}

std::shared_ptr<MediaFrame> lendMediaFrame(size_t size) {
  std::shared_ptr<MediaFrame> f(new MediaFrame, &recycle);
  FramePool& p = pool();
  std::vector<std::vector<uint8_t>> stale;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    takeStaleBuffers(p, hubSteadyMs(), &stale);
    auto it = p.idle.lower_bound(size);
    // A recycled picture buffer serves a frame of at least half its size.
    if (it != p.idle.end() && (it->first < kRecycleFrom || size >= it->first / 2)) {
      it = std::prev(p.idle.upper_bound(it->first));  // of that capacity, the one back last
      if (it->first >= kRecycleFrom) p.recycledBytes -= std::min(p.recycledBytes, it->first);
      f->buffer = std::move(it->second.buffer);
      p.idle.erase(it);
    }
  }
  freeStaleBuffers(&stale);
  f->buffer.resize(size);
  f->size = size;
  return f;
}

void giveBackMediaFrame(std::shared_ptr<MediaFrame> frame) {
  if (!frame) return;
  FramePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.idle.size() >= p.maxIdle) return;
  size_t cap = frame->buffer.capacity();
  if (cap == 0) return;
  if (cap >= kRecycleFrom) p.recycledBytes += cap;
  p.idle.emplace(cap, IdleBuffer{std::move(frame->buffer), hubSteadyMs()});
  frame->buffer.clear();
  frame->size = 0;
}

size_t mediaFramePoolIdleCount() {
  FramePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.idle.size();
}

// ---- element base -----------------------------------------------------------
struct MediaObjBase::Impl {
  mutable std::mutex mutex;
  std::vector<std::weak_ptr<IMediaObj>> downstream;
  std::shared_ptr<IMediaChainObjectCallback> callback;
};

MediaObjBase::MediaObjBase(MediaObjKind kind, std::string className)
    : _kind(kind), _className(className), _name(std::move(className)), _impl(std::make_unique<Impl>()) {}
MediaObjBase::~MediaObjBase() = default;

void MediaObjBase::inputFrame(const std::shared_ptr<MediaFrame>& frame) { deliver(frame); }

bool MediaObjBase::connectTo(const std::shared_ptr<IMediaObj>& downstream) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->downstream.push_back(downstream);
  return true;
}

void MediaObjBase::disconnectAll() {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->downstream.clear();
}

void MediaObjBase::setCallback(std::shared_ptr<IMediaChainObjectCallback> cb) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->callback = std::move(cb);
}

std::shared_ptr<IMediaChainObjectCallback> MediaObjBase::callback() const {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  return _impl->callback;
}

void MediaObjBase::deliver(const std::shared_ptr<MediaFrame>& frame) {
  // An element feeds one or two others: their shares are held on the stack,
  // without a heap call per frame; a longer list goes on in `more`.
  constexpr size_t kNear = 4;
  std::shared_ptr<IMediaObj> near[kNear];
  std::vector<std::shared_ptr<IMediaObj>> more;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    for (auto& w : _impl->downstream)
      if (auto s = w.lock()) {
        if (count < kNear) near[count++] = std::move(s);
        else more.push_back(std::move(s));
      }
  }
  for (size_t i = 0; i < count; ++i) near[i]->inputFrame(frame);
  for (auto& t : more) t->inputFrame(frame);
}

// ---- registry ---------------------------------------------------------------
namespace {

struct Registration {
  uint64_t token;
  MediaObjFactory factory;
};

struct Registry {
  std::mutex mutex;
  // Newest registration last; the newest one is in force.
  std::map<std::pair<int, std::string>, std::vector<Registration>> factories;
  uint64_t nextToken = 1;
};

// Stand-in for a class the core cannot make: refused by every chain.
class InertMediaObj : public MediaObjBase {
 public:
  InertMediaObj(MediaObjKind kind, const std::string& name) : MediaObjBase(kind, name) {}
  bool isValid() const override { return false; }
  bool setup(const std::string&) override { return false; }
  bool start() override { return false; }
  void stop() override {}
  void inputFrame(const std::shared_ptr<MediaFrame>&) override {}
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void registerBuiltins();

std::shared_ptr<IMediaObj> create(MediaObjKind kind, const std::string& name) {
  registerBuiltins();
  MediaObjFactory f;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find({kind, name});
    if (it != r.factories.end() && !it->second.empty()) f = it->second.back().factory;
  }
  std::shared_ptr<IMediaObj> obj = f ? f() : nullptr;
  if (!obj) {
    YMS_CORE_LOG(kCoreLogError, "media object class not found: " + name);
    return std::make_shared<InertMediaObj>(kind, name);
  }
  return obj;
}

// Forwards element events to the chain's owner while the chain runs. Closing
// it waits for calls in progress on other threads; later calls are dropped.
class CallbackGate : public IMediaChainObjectCallback {
 public:
  explicit CallbackGate(IMediaChainObjectCallback* target) : _target(target) {}

  void open() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = _target != nullptr;
  }

  void close() {
    std::unique_lock<std::mutex> lock(_mutex);
    _open = false;
    const std::thread::id self = std::this_thread::get_id();
    _cv.wait(lock, [&] {
      return std::all_of(_inflight.begin(), _inflight.end(), [&](std::thread::id t) { return t == self; });
    });
  }

  void onMediaFrame(IMediaObj* o, std::shared_ptr<MediaFrame> f) override {
    pass([&](IMediaChainObjectCallback* t) { t->onMediaFrame(o, std::move(f)); });
  }
  void onFirstMediaFrame(IMediaObj* o) override { pass([&](IMediaChainObjectCallback* t) { t->onFirstMediaFrame(o); }); }
  void onUnused2(IMediaObj* o, int64_t v) override { pass([&](IMediaChainObjectCallback* t) { t->onUnused2(o, v); }); }
  void onUnused3(IMediaObj* o) override { pass([&](IMediaChainObjectCallback* t) { t->onUnused3(o); }); }
  void onStarted(IMediaObj* o) override { pass([&](IMediaChainObjectCallback* t) { t->onStarted(o); }); }
  void onStartFailed(IMediaObj* o, int32_t e) override {
    pass([&](IMediaChainObjectCallback* t) { t->onStartFailed(o, e); });
  }
  void onUnused6(IMediaObj* o) override { pass([&](IMediaChainObjectCallback* t) { t->onUnused6(o); }); }
  void onSinkEvent(IMediaObj* o) override { pass([&](IMediaChainObjectCallback* t) { t->onSinkEvent(o); }); }
  void onRunningError(IMediaObj* o, int32_t e) override {
    pass([&](IMediaChainObjectCallback* t) { t->onRunningError(o, e); });
  }
  void onFrameDetailReport(IMediaObj* o, std::shared_ptr<MediaFrameDetail> d) override {
    pass([&](IMediaChainObjectCallback* t) { t->onFrameDetailReport(o, std::move(d)); });
  }
  void onBufferingState(IMediaObj* o, bool b) override {
    pass([&](IMediaChainObjectCallback* t) { t->onBufferingState(o, b); });
  }
  void onSeekingComplete(IMediaObj* o, std::shared_ptr<MediaSeekResult> r) override {
    pass([&](IMediaChainObjectCallback* t) { t->onSeekingComplete(o, std::move(r)); });
  }
  void onFilterEvent(IMediaObj* o, const std::string& e) override {
    pass([&](IMediaChainObjectCallback* t) { t->onFilterEvent(o, e); });
  }
  void onSeekToCallback(IMediaObj* o, int64_t ts) override {
    pass([&](IMediaChainObjectCallback* t) { t->onSeekToCallback(o, ts); });
  }

 private:
  template <typename F>
  void pass(F&& call) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_open) return;
      _inflight.push_back(std::this_thread::get_id());
    }
    call(_target);
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find(_inflight.begin(), _inflight.end(), std::this_thread::get_id());
    if (it != _inflight.end()) _inflight.erase(it);
    _cv.notify_all();
  }

  IMediaChainObjectCallback* const _target;
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _open = false;
  std::vector<std::thread::id> _inflight;
};

// ---- chain ------------------------------------------------------------------
class MediaChain : public IMediaChain {
 public:
  explicit MediaChain(IMediaChainObjectCallback* cb) : _cb(std::make_shared<CallbackGate>(cb)) { _cb->open(); }
  ~MediaChain() override { release(); }

  bool addMediaObject(const std::shared_ptr<IMediaObj>& obj) override {
    if (!obj || !obj->isValid()) {
      YMS_CORE_LOG(kCoreLogError, std::string("element refused: ") + (obj ? obj->className() : std::string("null")));
      return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (std::find(_objs.begin(), _objs.end(), obj) != _objs.end()) return false;
    obj->setCallback(_cb);
    _objs.push_back(obj);
    _linked.erase(std::remove(_linked.begin(), _linked.end(), obj), _linked.end());
    return true;
  }

  bool removeMediaObject(const std::shared_ptr<IMediaObj>& obj) override {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find(_objs.begin(), _objs.end(), obj);
    if (it == _objs.end()) return false;
    obj->stop();
    obj->disconnectAll();
    obj->setCallback(nullptr);
    _objs.erase(it);
    return true;
  }

  bool connectMediaObject(const std::shared_ptr<IMediaObj>& from, const std::shared_ptr<IMediaObj>& to, int) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!from || !to || from == to || !from->isValid() || !to->isValid()) return false;
    // Elements may be linked before they are added (the kinds wire first,
    // then add), but never an element of this chain to one outside it.
    if (contains(from) != contains(to)) return false;
    if (!from->connectTo(to)) return false;
    for (const auto& o : {from, to})
      if (!contains(o) && std::find(_linked.begin(), _linked.end(), o) == _linked.end()) _linked.push_back(o);
    return true;
  }

  bool setup(const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json) || v.type() != YmsJsonObjectType) return false;
    YmsJsonObject o = v.toObject();
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& obj : _objs) {
      const YmsJsonValue* m = o.find(obj->getName());
      if (!m) m = o.find(obj->className());
      if (!m) {
        for (const auto& kv : o.members()) {
          if (mediaSetupNameMatches(kv.first, *obj)) {
            m = &kv.second;
            break;
          }
        }
      }
      if (!m) continue;
      if (!obj->setup(m->toJson())) return false;
    }
    return true;
  }

  bool start() override {
    std::vector<std::shared_ptr<IMediaObj>> objs;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_running) return true;
      objs = _objs;
    }
    _cb->open();
    // Sinks first, sources last, so no frame finds its consumer stopped.
    std::stable_sort(objs.begin(), objs.end(),
                     [](const std::shared_ptr<IMediaObj>& a, const std::shared_ptr<IMediaObj>& b) {
                       return a->kind() > b->kind();
                     });
    std::vector<std::shared_ptr<IMediaObj>> started;
    for (auto& o : objs) {
      if (!o->start()) {
        for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->stop();
        YMS_CORE_LOG(kCoreLogError, "start failed: " + o->getName());
        _cb->onStartFailed(o.get(), -1);
        return false;
      }
      started.push_back(o);
    }
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _running = true;
    }
    for (auto& o : objs)
      if (o->kind() == MEDIA_OBJ_SRC && !o->reportsOwnStart()) _cb->onStarted(o.get());
    return true;
  }

  void stop() override {
    // No callback reaches the owner from here on, whether the chain ran or not.
    _cb->close();
    std::vector<std::shared_ptr<IMediaObj>> objs;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_running) return;
      _running = false;
      objs = _objs;
    }
    // Sources first.
    std::stable_sort(objs.begin(), objs.end(),
                     [](const std::shared_ptr<IMediaObj>& a, const std::shared_ptr<IMediaObj>& b) {
                       return a->kind() < b->kind();
                     });
    for (auto& o : objs) o->stop();
  }

  void pause(bool on) override {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& o : _objs) o->pause(on);
  }

  void release() override {
    stop();
    std::vector<std::shared_ptr<IMediaObj>> objs, linked;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      objs.swap(_objs);
      linked.swap(_linked);
    }
    for (auto& o : objs) {
      o->disconnectAll();
      o->setCallback(nullptr);
    }
    // Linked but never added (a start that failed half-way).
    for (auto& o : linked) o->disconnectAll();
  }

  bool isRunning() const override {
    std::lock_guard<std::mutex> lock(_mutex);
    return _running;
  }

 private:
  bool contains(const std::shared_ptr<IMediaObj>& o) const {
    return std::find(_objs.begin(), _objs.end(), o) != _objs.end();
  }

  std::shared_ptr<CallbackGate> _cb;
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<IMediaObj>> _objs;
  std::vector<std::shared_ptr<IMediaObj>> _linked;  // linked through the chain, not added yet
  bool _running = false;
};

}  // namespace

bool registerMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory) {
  if (className.empty() || !factory) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& list = r.factories[std::make_pair(static_cast<int>(kind), className)];
  if (!list.empty()) return false;
  list.push_back(Registration{r.nextToken++, std::move(factory)});
  return true;
}

uint64_t replaceMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory) {
  if (className.empty() || !factory) return 0;
  registerBuiltins();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  uint64_t token = r.nextToken++;
  r.factories[std::make_pair(static_cast<int>(kind), className)].push_back(Registration{token, std::move(factory)});
  return token;
}

bool withdrawMediaObject(uint64_t token) {
  if (token == 0) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& kv : r.factories) {
    auto& list = kv.second;
    auto it = std::find_if(list.begin(), list.end(), [&](const Registration& g) { return g.token == token; });
    if (it != list.end()) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool isAudioClass(const std::string& c) {
  return contains(c, "Audio") || contains(c, "AAC") || contains(c, "Opus") || contains(c, "Aac");
}

}  // namespace

bool mediaSetupNameMatches(const std::string& key, const IMediaObj& obj) {
  const std::string& c = obj.className();
  if (key == obj.getName() || key == c) return true;
  if (key == "VideoDecoder") return obj.kind() == MEDIA_OBJ_FILTER && contains(c, "Decoder") && !isAudioClass(c);
  if (key == "X264EncoderFilter")
    return obj.kind() == MEDIA_OBJ_FILTER && contains(c, "Encoder") && !isAudioClass(c);
  if (key == "WebrtcVideoSrc") return c == "WebrtcMVideoSrc";
  if (key == "YRtcMediaSink") return c == "MYRtcMediaSink";
  if (key == "PlayerSyncFilter") return c == "NetEqSyncFilter";
  if (key == "QsvH264Encoder") return c == "QSVH264EncoderFilter";
  if (key == "FFmpegMediaSink") return c == "FFMpegMediaSink";
  // The push chain's queue bound sits at the top level of its document.
  if (key == "maxQueueFrameTime") return c == "AVEncSyncMediaFilter";
  if (key == "AudioSrc") return obj.kind() == MEDIA_OBJ_SRC && contains(c, "AudioSrc");
  if (key == "VideoSrc") return obj.kind() == MEDIA_OBJ_SRC && contains(c, "VideoSrc");
  return false;
}

std::shared_ptr<IMediaChain> createMediaChain(IMediaChainObjectCallback* callback) {
  return std::make_shared<MediaChain>(callback);
}
std::shared_ptr<IMediaObj> createMediaSrc(const std::string& className) { return create(MEDIA_OBJ_SRC, className); }
std::shared_ptr<IMediaObj> createMediaFilter(const std::string& className) {
  return create(MEDIA_OBJ_FILTER, className);
}
std::shared_ptr<IMediaObj> createMediaSink(const std::string& className) { return create(MEDIA_OBJ_SINK, className); }

void registerTestElements();
void registerPullElements();
void registerPushElements();
void registerRenderSinks();
void registerPluginElements();

namespace {
void registerBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerTestElements();
    registerPullElements();
    registerPushElements();
    registerRenderSinks();
    registerPluginElements();
  });
}
}  // namespace

}  // namespace yms_core
