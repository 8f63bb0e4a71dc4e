/*
 * Lends reusable frame buffers, gives media elements their shared base, creates elements by class
 * name and runs them as a chain. A factory registered under kind and name makes an element; the
 * chain gives it the callback, links it and starts and stops it with the others. Frames then
 * travel from element to element through deliver() and inputFrame(), on the thread that produced
 * them, without passing through the chain object. Pool, registry, element and chain have a mutex
 * each, and frames and factories are handled outside those locks.
 */
#include "yms_core/yms_media.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"

namespace yms_core {

VideoConsumer::~VideoConsumer() = default;
AudioConsumer::~AudioConsumer() = default;
IMediaChainObjectCallback::~IMediaChainObjectCallback() = default;
IMediaObj::~IMediaObj() = default;
IMediaChain::~IMediaChain() = default;

// ---- frame pool -------------------------------------------------------------
namespace {

// Spare buffers sorted by capacity, so the best fit is found by key. maxIdle limits what
// giveBackMediaFrame() keeps, not what initMediaFrameMemPool() puts in.
struct FramePool {
  std::mutex mutex;
  std::multimap<size_t, std::vector<uint8_t>> idle;  // capacity -> buffer
  size_t maxIdle = 64;
};

// Allocated once and never deleted, so frames can still be lent or returned while other static
// objects are being destroyed.
FramePool& pool() {
  static FramePool* p = new FramePool;
  return *p;
}

}  // namespace

// Each pair is (bytes, count): (1500, 8) adds eight buffers of 1500 bytes. Pairs with a value of 0
// or less are skipped, and a second call adds to what is there.
void initMediaFrameMemPool(const std::vector<std::pair<int, int>>& buckets) {
  FramePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  for (const auto& b : buckets) {
    if (b.first <= 0 || b.second <= 0) continue;
    for (int i = 0; i < b.second; ++i) {
      std::vector<uint8_t> buf;
      buf.reserve(static_cast<size_t>(b.first));
      p.idle.emplace(static_cast<size_t>(b.first), std::move(buf));
    }
  }
}

// A reused buffer may still hold bytes of its former frame, so the borrower must write all of the
// size it asked for. A frame that is simply released frees its buffer; only giveBackMediaFrame()
// returns it to the pool.
std::shared_ptr<MediaFrame> lendMediaFrame(size_t size) {
  auto f = std::make_shared<MediaFrame>();
  FramePool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // Finds the smallest buffer that is large enough. With 1000 and 4000 idle, a request for 1500
    // takes the 4000 one; a request for 5000 finds none and resize() allocates.
    auto it = p.idle.lower_bound(size);
    if (it != p.idle.end()) {
      f->buffer = std::move(it->second);
      p.idle.erase(it);
    }
  }
  f->buffer.resize(size);
  f->size = size;
  return f;
}

// Takes the buffer out of the frame even if others still hold the frame, so call it only when
// nobody reads it any more. When the pool is full the frame is left as it is.
void giveBackMediaFrame(std::shared_ptr<MediaFrame> frame) {
  if (!frame) return;
  FramePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.idle.size() >= p.maxIdle) return;
  size_t cap = frame->buffer.capacity();
  if (cap == 0) return;
  p.idle.emplace(cap, std::move(frame->buffer));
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
  // Weak links: a connection does not keep the next element alive, and elements linked in a circle
  // can still be freed.
  std::vector<std::weak_ptr<IMediaObj>> downstream;
  // Not owned; it has to stay valid until setCallback(nullptr).
  IMediaChainObjectCallback* callback = nullptr;
};

MediaObjBase::MediaObjBase(MediaObjKind kind, std::string className)
    : _kind(kind), _className(className), _name(std::move(className)), _impl(std::make_unique<Impl>()) {}
MediaObjBase::~MediaObjBase() = default;

// The default element passes frames through unchanged; one that works on them overrides this.
void MediaObjBase::inputFrame(const std::shared_ptr<MediaFrame>& frame) { deliver(frame); }

// Duplicates are not filtered, so connecting the same element twice hands it each frame twice.
void MediaObjBase::connectTo(const std::shared_ptr<IMediaObj>& downstream) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->downstream.push_back(downstream);
}

void MediaObjBase::disconnectAll() {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->downstream.clear();
}

void MediaObjBase::setCallback(IMediaChainObjectCallback* cb) {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  _impl->callback = cb;
}

IMediaChainObjectCallback* MediaObjBase::callback() const {
  std::lock_guard<std::mutex> lock(_impl->mutex);
  return _impl->callback;
}

// Targets are collected under the lock and called after it, so an element may reconnect from
// inside inputFrame(). The strong references keep them alive meanwhile. A delivery already under
// way may still reach an element after disconnectAll().
void MediaObjBase::deliver(const std::shared_ptr<MediaFrame>& frame) {
  std::vector<std::shared_ptr<IMediaObj>> targets;
  {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    for (auto& w : _impl->downstream)
      if (auto s = w.lock()) targets.push_back(std::move(s));
  }
  for (auto& t : targets) t->inputFrame(frame);
}

// ---- registry ---------------------------------------------------------------
namespace {

// The key includes the kind, so a source and a sink may share a class name.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<int, std::string>, MediaObjFactory> factories;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void registerBuiltins();

std::shared_ptr<IMediaObj> create(MediaObjKind kind, const std::string& name) {
  // Done before the registry lock is taken, because registerMediaObject() locks the same
  // non-recursive mutex.
  registerBuiltins();
  MediaObjFactory f;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find({kind, name});
    if (it != r.factories.end()) f = it->second;
  }
  if (!f) {
    YMS_CORE_LOG(kCoreLogError, "media object class not found: " + name);
    return nullptr;
  }
  // The factory runs outside the lock, so it may itself register or create elements.
  return f();
}

// ---- chain ------------------------------------------------------------------
class MediaChain : public IMediaChain {
 public:
  explicit MediaChain(IMediaChainObjectCallback* cb) : _cb(cb) {}
  ~MediaChain() override { release(); }

  bool addMediaObject(const std::shared_ptr<IMediaObj>& obj) override {
    if (!obj) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // An element can be in the chain only once; otherwise it would be started and stopped twice.
    if (std::find(_objs.begin(), _objs.end(), obj) != _objs.end()) return false;
    obj->setCallback(_cb);
    _objs.push_back(obj);
    return true;
  }

  bool removeMediaObject(const std::shared_ptr<IMediaObj>& obj) override {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find(_objs.begin(), _objs.end(), obj);
    if (it == _objs.end()) return false;
    obj->stop();
    // Clears only this element's outgoing links. Links that lead into it lapse when the element is
    // destroyed.
    obj->disconnectAll();
    obj->setCallback(nullptr);
    _objs.erase(it);
    return true;
  }

  bool connectMediaObject(const std::shared_ptr<IMediaObj>& from, const std::shared_ptr<IMediaObj>& to, int) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!from || !to || !contains(from) || !contains(to) || from == to) return false;
    from->connectTo(to);
    return true;
  }

  // The document maps element names to their sections. Elements without a section are skipped, and
  // the first refusal ends the pass while those before it keep their new settings.
  bool setup(const std::string& json) override {
    YmsJsonValue v;
    if (!v.fromJson(json) || v.type() != YmsJsonObjectType) return false;
    YmsJsonObject o = v.toObject();
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& obj : _objs) {
      const YmsJsonValue* m = o.find(obj->getName());
      if (!m) continue;
      if (!obj->setup(m->toJson())) return false;
    }
    return true;
  }

  // Works on a copy of the list so that the lock is not held while elements start or the callback
  // runs, as either may call back into the chain.
  bool start() override {
    std::vector<std::shared_ptr<IMediaObj>> objs;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_running) return true;
      objs = _objs;
    }
    // Sinks first, sources last, so no frame finds its consumer stopped.
    std::stable_sort(objs.begin(), objs.end(),
                     [](const std::shared_ptr<IMediaObj>& a, const std::shared_ptr<IMediaObj>& b) {
                       // Relies on the numeric order of MediaObjKind: source lowest, sink highest.
                       // The stable sort keeps elements of one kind in the order they were added.
                       return a->kind() > b->kind();
                     });
    std::vector<std::shared_ptr<IMediaObj>> started;
    for (auto& o : objs) {
      if (!o->start()) {
        // Undoes the start in reverse order. The element that failed is not stopped here, so its
        // start() must clean up after itself.
        for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->stop();
        if (_cb) _cb->onStartFailed(o.get(), -1, "start failed: " + o->getName());
        return false;
      }
      started.push_back(o);
    }
    {
      std::lock_guard<std::mutex> lock(_mutex);
      // Set before onStarted, so a callback that asks isRunning() gets true.
      _running = true;
    }
    if (_cb) {
      for (auto& o : objs)
        if (o->kind() == MEDIA_OBJ_SRC) _cb->onStarted(o.get());
    }
    return true;
  }

  void stop() override {
    std::vector<std::shared_ptr<IMediaObj>> objs;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (!_running) return;
      // Cleared before the elements are stopped; a second stop() arriving meanwhile returns at
      // once without waiting for the first.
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

  // Stops before it takes the lock, since stop() locks the same mutex. The callback is then
  // cleared because elements held elsewhere can outlive the chain and its callback.
  void release() override {
    stop();
    std::vector<std::shared_ptr<IMediaObj>> objs;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      objs.swap(_objs);
    }
    for (auto& o : objs) {
      o->disconnectAll();
      o->setCallback(nullptr);
    }
  }

  bool isRunning() const override {
    std::lock_guard<std::mutex> lock(_mutex);
    return _running;
  }

 private:
  bool contains(const std::shared_ptr<IMediaObj>& o) const {
    return std::find(_objs.begin(), _objs.end(), o) != _objs.end();
  }

  IMediaChainObjectCallback* _cb;
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<IMediaObj>> _objs;
  bool _running = false;
};

}  // namespace

bool registerMediaObject(MediaObjKind kind, const std::string& className, MediaObjFactory factory) {
  if (className.empty() || !factory) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // emplace() does not overwrite: for a name already taken the first factory stays and the result
  // is false.
  return r.factories.emplace(std::make_pair(static_cast<int>(kind), className), std::move(factory)).second;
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

namespace {
// Runs on the first create of any kind; call_once makes concurrent creators wait until the
// registration is finished.
void registerBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] { registerTestElements(); });
}
}  // namespace

}  // namespace yms_core
