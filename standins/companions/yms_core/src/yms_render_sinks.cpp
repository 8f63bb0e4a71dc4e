// Render sinks: the offscreen-window renderer and the external frame callback.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform_os/offscreen_window.h"
#include "platform_os/picture_draw.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_log.h"
#include "yms_core/yms_media.h"
#include "yms_core/yms_render.h"
#include "yms_core/yms_utils.h"
#include "yms_pull_setup.h"

namespace yms_core {

const char* const kD3D9RenderWinMediaSink = "D3D9RenderWinMediaSink";
const char* const kD3D11RenderWinMediaSink = "D3D11RenderWinMediaSink";
const char* const kD3D9RenderTextureWinMediaSink = "D3D9RenderTextureWinMediaSink";
const char* const kExtRenderMediaSink = "ExtRenderMediaSink";

IMediaRenderControl::~IMediaRenderControl() = default;

namespace {

// ---- registry of live callbacks -------------------------------------------
struct CallbackEntry {
  // Each register function fills one of the two functions and leaves the other empty, which is why
  // callers test before calling.
  ExtVideoRenderFunction render;
  std::function<void()> firstFrame;
  // Guarded by the registry's mu; remove() waits for it to reach 0.
  int running = 0;  // calls in progress
};

// Sinks hold only the id of a callback and look it up for each call. An id that was removed is
// simply not found, so a sink may outlive the callback it was set up with.
struct CallbackRegistry {
  std::mutex mu;
  std::condition_variable idle;
  std::map<uint64_t, std::shared_ptr<CallbackEntry>> entries;
  uint64_t next = (uint64_t{1} << 32) + 1;  // ids that a 32-bit cut would lose

  uint64_t add(std::shared_ptr<CallbackEntry> e) {
    std::lock_guard<std::mutex> lock(mu);
    const uint64_t id = next++;
    entries[id] = std::move(e);
    return id;
  }
  // Runs |fn| with the entry while it stays registered.
  template <typename Fn>
  bool call(uint64_t id, Fn&& fn) {
    std::shared_ptr<CallbackEntry> e;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = entries.find(id);
      if (it == entries.end()) return false;
      // The shared pointer keeps the entry alive if remove() erases it from the map during the
      // call.
      e = it->second;
      ++e->running;
    }
    // The function runs without mu held, so it may itself register or remove callbacks.
    ++callDepth();
    fn(*e);
    --callDepth();
    {
      std::lock_guard<std::mutex> lock(mu);
      --e->running;
    }
    // Wakes all waiters, since they share one condition but may wait for different entries.
    idle.notify_all();
    return true;
  }
  // Erases the entry first, so no new call can begin, then waits for those in progress. An unknown
  // id, or one removed before, does nothing.
  void remove(uint64_t id) {
    std::unique_lock<std::mutex> lock(mu);
    auto it = entries.find(id);
    if (it == entries.end()) return;
    auto e = it->second;
    entries.erase(it);
    // From inside a callback (its own or another's) waiting could never end.
    if (callDepth() == 0) idle.wait(lock, [&] { return e->running == 0; });
  }
  // Counts the calls nested on this thread over all entries, not just one; above 0 means the
  // thread is inside some callback.
  static int& callDepth() {
    thread_local int depth = 0;
    return depth;
  }
};

CallbackRegistry& registry() {
  static CallbackRegistry* r = new CallbackRegistry();  // lives as long as the process
  return *r;
}

// ---- set-up failures for tests --------------------------------------------
std::mutex gFailMu;
std::map<std::string, int> gFailures;

// Uses up one planned failure of the class. With a count of 2 the next two calls return true and
// the third returns false.
bool takeInjectedFailure(const std::string& className) {
  std::lock_guard<std::mutex> lock(gFailMu);
  auto it = gFailures.find(className);
  if (it == gFailures.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// Checks that the frame is I420 with enough bytes and points p at its three planes, which lie one
// after another. The pointers borrow the frame's memory, so the frame must outlive p. On false, p
// may be partly filled and must not be used.
bool i420Planes(const MediaFrame& f, platform_os::I420Planes* p) {
  if (f.media_type != MEDIA_TYPE_VIDEO || f.sub_type != MEDIA_SUB_TYPE_I420 || f.width <= 0 || f.height <= 0)
    return false;
  // Chroma sizes round up for odd pictures: 5x3 has 3x2 chroma planes, so with tight strides it
  // needs 15 + 6 + 6 = 27 bytes.
  const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
  // A stride of 0 means the rows are packed without padding.
  p->strideY = f.strides[0] ? f.strides[0] : f.width;
  p->strideU = f.strides[1] ? f.strides[1] : cw;
  p->strideV = f.strides[2] ? f.strides[2] : cw;
  const size_t ySize = static_cast<size_t>(p->strideY) * f.height;
  const size_t uSize = static_cast<size_t>(p->strideU) * ch;
  const size_t vSize = static_cast<size_t>(p->strideV) * ch;
  const size_t have = f.readable();
  if (p->strideY < f.width || p->strideU < cw || p->strideV < cw || ySize + uSize + vSize > have) return false;
  p->y = f.data();
  p->u = p->y + ySize;
  p->v = p->u + uSize;
  p->width = f.width;
  p->height = f.height;
  return true;
}

// Only the path is lowered before comparing, so ext must be given in lower case.
bool hasExtension(const std::string& path, const char* ext) {
  const size_t n = std::char_traits<char>::length(ext);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
  return true;
}

// Common part of both sinks: running flag, first-picture notice, frame pacing
// and timing records.
class RenderSinkBase : public MediaObjBase, public IMediaRenderControl {
 public:
  explicit RenderSinkBase(const char* name) : MediaObjBase(MEDIA_OBJ_SINK, name) {}
  bool start() override {
    // A restarted sink announces its first picture again.
    _first = false;
    // Stands for no picture yet: the first frame after a start is never skipped by the pacing.
    _lastShown = INT64_MIN;
    _running = true;
    return true;
  }
  // Returns only after a picture being drawn on the frame thread is done: a
  // caller that retargets or closes the window after stop() gets no late
  // picture drawn into it.
  void stop() override {
    std::lock_guard<std::mutex> lock(_showMu);
    _running = false;
  }
  // Takes effect from the next frame; 0 or less switches the pacing off.
  bool setRenderFrequency(int fps) override {
    _fps = fps;
    return true;
  }

  void inputFrame(const std::shared_ptr<MediaFrame>& frame) override {
    if (!_running || !frame) return;
    platform_os::I420Planes planes;
    if (!i420Planes(*frame, &planes)) return;
    {
      std::lock_guard<std::mutex> lock(_frameMu);
      // Kept before the pacing check, so capturePicture() can also return a frame that was not
      // drawn. It stays after stop() too.
      _last = frame;
    }
    const int fps = _fps.load();
    // At 25 fps the interval is 40 ms: after a frame at 1000, one at 1030 is skipped and one at
    // 1040 is drawn. The integer division makes 30 fps an interval of 33 ms.
    if (fps > 0 && _lastShown != INT64_MIN && frame->timestamp - _lastShown < 1000 / fps) return;
    _lastShown = frame->timestamp;
    // A frame without details gets a fresh record that carries its id, so the report below has
    // something to send.
    auto d = frame->detail ? frame->detail : std::make_shared<MediaFrameDetail>();
    if (!frame->detail) d->frame_id = frame->id;
    d->times["submitGpuStartTime"] = getTimestampMs();
    bool shown = false;
    {
      // The callbacks below run after the lock is let go: they may stop us.
      std::lock_guard<std::mutex> lock(_showMu);
      // _running is read again under the lock, because stop() may have finished since the check at
      // the top.
      shown = _running && show(*frame, planes);
    }
    // 0 marks a frame that was not drawn.
    d->times["submitGpuEndTime"] = shown ? getTimestampMs() : 0;
    // The exchange comes second, so a failed drawing does not use up the notice and the first
    // picture really shown sends it.
    if (shown && !_first.exchange(true)) firstFrame();
    // Sent for failed drawings too, but not for frames that the pacing skipped.
    if (auto cb = callback()) cb->onFrameDetailReport(this, d);
  }

  // Writes the last accepted frame to a PNG or JPEG file, chosen by the path's ending. It works on
  // its own reference to the frame, so new frames may arrive meanwhile without pulling the planes
  // away.
  bool capturePicture(const char* path, int width, int height, bool keepAspect) override {
    std::shared_ptr<MediaFrame> last;
    {
      std::lock_guard<std::mutex> lock(_frameMu);
      last = _last;
    }
    platform_os::I420Planes planes;
    if (!path || !*path || !last || !i420Planes(*last, &planes)) return false;
    const std::string file(path);
    const bool png = hasExtension(file, ".png");
    const bool jpeg = hasExtension(file, ".jpg") || hasExtension(file, ".jpeg");
    if (!png && !jpeg) {
      YMS_CORE_LOG(kCoreLogError, "capturePicture: unknown picture type " + file);
      return false;
    }
    // A width or height of 0 or less takes the picture's own size on that side.
    const int w = width > 0 ? width : planes.width, h = height > 0 ? height : planes.height;
    // Bounds the buffer below: 16384 x 16384 pixels of 4 bytes are already 1 GiB.
    if (w > 16384 || h > 16384) return false;
    // Starts as opaque black, which remains wherever the picture does not reach when the aspect is
    // kept.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xFF000000u);
    auto* dst = reinterpret_cast<uint8_t*>(px.data());
    const platform_os::PictureRect to =
        keepAspect ? platform_os::fitRect(planes.width, planes.height, w, h) : platform_os::PictureRect{0, 0, w, h};
    if (!platform_os::drawI420Rect(planes, {0, 0, planes.width, planes.height}, dst, w * 4, w, h, to)) return false;
    for (uint32_t& p : px) p |= 0xFF000000u;
    return png ? platform_os::writePngFromArgb(file, dst, w * 4, w, h)
               : platform_os::writeJpegFromArgb(file, dst, w * 4, w, h);
  }

 protected:
  // Draws one picture and tells whether it was drawn. Called with _showMu held, so an
  // implementation must not call stop() on the same sink.
  virtual bool show(const MediaFrame& frame, const platform_os::I420Planes& planes) = 0;
  virtual void firstFrame() {
    if (auto cb = callback()) cb->onFirstMediaFrame(this);
  }
  bool injectedFailure() { return takeInjectedFailure(className()); }

  std::atomic<bool> _running{false};

 private:
  std::atomic<bool> _first{false};
  std::atomic<int> _fps{0};
  int64_t _lastShown = INT64_MIN;  // frame thread only
  std::mutex _showMu;               // a drawing in progress; stop() waits for it
  // Guards _last alone, so that a capture does not wait for a drawing in progress.
  std::mutex _frameMu;
  std::shared_ptr<MediaFrame> _last;
};

// ---- the window renderer ----------------------------------------------------
// It draws through a child window of the class "Intermediate D3D Window" that
// it makes inside the given window, sized to it, and removes at stop.
class WinRenderSink : public RenderSinkBase {
 public:
  explicit WinRenderSink(const char* name) : RenderSinkBase(name) {}
  ~WinRenderSink() override {
    std::lock_guard<std::mutex> lock(_mu);
    dropChildLocked();
  }

  void stop() override {
    // The base goes first: it waits for a running show() and blocks later ones. In the other order
    // a late frame could make the child again after it was dropped.
    RenderSinkBase::stop();
    std::lock_guard<std::mutex> lock(_mu);
    dropChildLocked();
  }

  // {"hwnd": window id, "crop_x", "crop_y", "crop_w", "crop_h", "stretch_mode"}.
  bool setup(const std::string& json) override {
    if (injectedFailure()) {
      YMS_CORE_LOG(kCoreLogError, className() + " setup failed (injected)");
      return false;
    }
    YmsJsonObject o;
    if (!pullSetupSection(json, {className().c_str()}, &o)) return false;
    const uint64_t window = static_cast<uint64_t>(o["hwnd"].toInt64(0));
    // Window 0 is accepted and means no window yet: frames then count as not drawn.
    if (window != 0 && !platform_os::isOffscreenWindow(window)) {
      YMS_CORE_LOG(kCoreLogError, className() + " setup: no such window " + std::to_string(window));
      return false;
    }
    std::lock_guard<std::mutex> lock(_mu);
    // The child belongs to the old window; a repeated set-up with the same window keeps it.
    if (window != _window) dropChildLocked();
    _window = window;
    // A crop without a positive width and height is ignored by show().
    _crop = platform_os::PictureRect{o["crop_x"].toInt(0), o["crop_y"].toInt(0), o["crop_w"].toInt(0),
                                     o["crop_h"].toInt(0)};
    _stretch = o["stretch_mode"].toInt(1);
    // The result is not needed here: show() asks for the child again with each frame and makes it
    // if this attempt failed.
    childLocked();
    return true;
  }

  // Lets go of the window, painting it black first when clear is set. Until setup() names a window
  // again, show() draws nothing.
  bool renderDestory(bool clear) override {
    std::lock_guard<std::mutex> lock(_mu);
    if (clear && _window) {
      int w = 0, h = 0;
      if (platform_os::offscreenWindowClientSize(_window, &w, &h)) {
        std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0xFF000000u);
        platform_os::presentToOffscreenWindow(_window, reinterpret_cast<uint8_t*>(black.data()), w * 4, w, h);
      }
    }
    dropChildLocked();
    _window = 0;
    return true;
  }

 protected:
  bool show(const MediaFrame&, const platform_os::I420Planes& planes) override {
    std::lock_guard<std::mutex> lock(_mu);
    // Asked for each frame, so the child follows a window that was resized.
    const platform_os::WindowHandle target = childLocked();
    int cw = 0, ch = 0;
    if (!target || !platform_os::offscreenWindowClientSize(target, &cw, &ch)) return false;
    // Whole picture to whole window, which distorts it when the shapes differ. This stays for
    // stretch modes other than 1 and 2; a valid crop overrides the mode.
    platform_os::PictureRect from{0, 0, planes.width, planes.height}, to{0, 0, cw, ch};
    if (_crop.w > 0 && _crop.h > 0) {
      // The crop rectangle, clipped to the picture, fills the window.
      from.x = std::clamp(_crop.x, 0, planes.width - 1);
      from.y = std::clamp(_crop.y, 0, planes.height - 1);
      // A 320x240 picture with a crop of 400x300 at (100, 50) keeps 220x190, the part that lies
      // inside the picture.
      from.w = std::min(_crop.w, planes.width - from.x);
      from.h = std::min(_crop.h, planes.height - from.y);
    } else if (_stretch == 1) {
      to = platform_os::fitRect(planes.width, planes.height, cw, ch);
    } else if (_stretch == 2) {
      from = platform_os::centreCropRect(planes.width, planes.height, cw, ch);
    }
    // Drawn straight into the window: the picture (libyuv writes opaque
    // alpha), then black around it.
    return platform_os::drawInOffscreenWindow(target, cw, ch, [&](uint8_t* dst, int stride) {
      if (!platform_os::drawI420Rect(planes, from, dst, stride, cw, ch, to, &_argb)) return false;
      auto bar = [&](int x, int y, int w, int h) {
        for (int row = y; row < y + h; ++row) {
          // The stride counts bytes, so the row is found on the byte pointer before the cast to
          // pixels.
          auto* px = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(row) * stride) + x;
          std::fill(px, px + w, 0xFF000000u);
        }
      };
      // Top, left, right and bottom. For an 800x600 window with the picture at (0, 75) sized
      // 800x450, the side bars have width 0 and paint nothing, and the bottom one starts at 525
      // with height 75.
      bar(0, 0, cw, to.y);
      bar(0, to.y, to.x, to.h);
      bar(to.x + to.w, to.y, cw - to.x - to.w, to.h);
      bar(0, to.y + to.h, cw, ch - to.y - to.h);
      return true;
    });
  }

 private:
  // The drawing child of the window, made when missing and kept at the
  // window's client size; 0 without a window.
  platform_os::WindowHandle childLocked() {
    // The caller holds _mu, as for every method here whose name ends in Locked.
    if (!_window) return 0;
    int w = 0, h = 0;
    if (!platform_os::offscreenWindowClientSize(_window, &w, &h)) return 0;
    // A child whose parent is no longer our window cannot be drawn through, so it is replaced by a
    // new one.
    if (_child && platform_os::offscreenWindowParent(_child) != _window) {
      platform_os::destroyOffscreenWindow(_child);
      _child = 0;
    }
    if (!_child) {
      const platform_os::WindowHandle child = platform_os::createOffscreenWindow(w, h);
      if (!child) return 0;
      platform_os::setOffscreenWindowClass(child, "Intermediate D3D Window");
      platform_os::setOffscreenWindowStyle(child, platform_os::kWindowStyleChild | platform_os::kWindowStyleVisible, 0);
      if (!platform_os::setOffscreenWindowParent(child, _window)) {
        // _child is not set yet, so nothing else would remove this window.
        platform_os::destroyOffscreenWindow(child);
        return 0;
      }
      _child = child;
      return _child;
    }
    int cw = 0, ch = 0;
    // Moves only on a real size change, not with each frame.
    if (platform_os::offscreenWindowClientSize(_child, &cw, &ch) && (cw != w || ch != h))
      platform_os::moveOffscreenWindow(_child, 0, 0, w, h);
    return _child;
  }
  void dropChildLocked() {
    if (_child) platform_os::destroyOffscreenWindow(_child);
    _child = 0;
  }

  // Guards all the fields below; show() takes it while the base already holds _showMu, so never
  // call the base's stop() with _mu held.
  std::mutex _mu;
  platform_os::WindowHandle _window = 0;
  platform_os::WindowHandle _child = 0;
  platform_os::PictureRect _crop;
  int _stretch = 1;
  std::vector<uint8_t> _argb;  // the converted picture before scaling, kept between frames
};

// ---- the caller's frame callback -------------------------------------------
class ExtRenderSink : public RenderSinkBase {
 public:
  ExtRenderSink() : RenderSinkBase(kExtRenderMediaSink) {}

  // {"extVideoRender": callback id, "onFirstMediaFrame": callback id, "streamName": text}.
  bool setup(const std::string& json) override {
    if (injectedFailure()) return false;
    YmsJsonObject o;
    if (!pullSetupSection(json, {kExtRenderMediaSink}, &o)) return false;
    // Read as 64 bits because the ids start at 4294967297; cut to 32 bits that one would become 1.
    _render = static_cast<uint64_t>(o["extVideoRender"].toInt64(0));
    _firstFrame = static_cast<uint64_t>(o["onFirstMediaFrame"].toInt64(0));
    std::lock_guard<std::mutex> lock(_nameMu);
    _streamName = o["streamName"].toString("");
    return true;
  }
  bool renderDestory(bool) override {
    // Only the sink forgets the id. The registry keeps the function until
    // unregisterRenderCallback().
    _render = 0;
    return true;
  }

 protected:
  bool show(const MediaFrame&, const platform_os::I420Planes& p) override {
    const uint64_t id = _render.load();
    if (!id) return false;
    std::string name;
    {
      std::lock_guard<std::mutex> lock(_nameMu);
      // Copied, so the caller's function runs without _nameMu held.
      name = _streamName;
    }
    // These point into the frame and are good only during the call; a function that needs the
    // picture later must copy it.
    const unsigned char* planes[3] = {p.y, p.u, p.v};
    const int ch = (p.height + 1) / 2;
    // Bytes of each plane with row padding included: a 5x3 picture with strides 8, 4, 4 gives 24,
    // 8 and 8.
    int sizes[3] = {p.strideY * p.height, p.strideU * ch, p.strideV * ch};
    int strides[3] = {p.strideY, p.strideU, p.strideV};
    // False when the id is no longer registered, so the frame is then reported as not drawn.
    return registry().call(id, [&](CallbackEntry& e) {
      if (e.render) e.render(planes, sizes, name, p.width, p.height, strides, "I420");
    });
  }
  // The first-frame function given at set-up stands for the chain's event.
  void firstFrame() override {
    const uint64_t id = _firstFrame.load();
    // Without an id the usual event is sent. An id that has been removed sends neither.
    if (!id) return RenderSinkBase::firstFrame();
    registry().call(id, [](CallbackEntry& e) {
      if (e.firstFrame) e.firstFrame();
    });
  }

 private:
  std::atomic<uint64_t> _render{0}, _firstFrame{0};
  std::mutex _nameMu;
  std::string _streamName;
};

}  // namespace

// The returned id goes into the set-up JSON as "extVideoRender", and is never 0, the value that
// means no callback.
uint64_t registerExtVideoRender(ExtVideoRenderFunction callback) {
  auto e = std::make_shared<CallbackEntry>();
  e->render = std::move(callback);
  return registry().add(std::move(e));
}

// Its id goes into the set-up JSON as "onFirstMediaFrame".
uint64_t registerFirstFrameFunction(std::function<void()> callback) {
  auto e = std::make_shared<CallbackEntry>();
  e->firstFrame = std::move(callback);
  return registry().add(std::move(e));
}

// Called outside any callback, it returns only when the function is no longer running, so what the
// function uses can then be released. Called from inside one it does not wait, and a call may
// still be in progress.
void unregisterRenderCallback(uint64_t id) { registry().remove(id); }

// Sets the number of coming set-ups that fail, replacing an earlier count; 0 ends the failures.
void failRenderSinkSetup(const std::string& className, int times) {
  std::lock_guard<std::mutex> lock(gFailMu);
  gFailures[className] = times;
}

void registerRenderSinks() {
  // The three window sinks share one class and differ only in name, which also selects the section
  // of the set-up JSON they read.
  for (const char* name : {kD3D9RenderWinMediaSink, kD3D11RenderWinMediaSink, kD3D9RenderTextureWinMediaSink})
    registerMediaObject(MEDIA_OBJ_SINK, name, [name] { return std::make_shared<WinRenderSink>(name); });
  registerMediaObject(MEDIA_OBJ_SINK, kExtRenderMediaSink, [] { return std::make_shared<ExtRenderSink>(); });
}

}  // namespace yms_core
