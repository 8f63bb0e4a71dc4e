/*
 * Runs one plug-in inside this process: Load opens the library, starts a MainLoop and hands the
 * plug-in a table of T_ functions, which find the host through g_host. Calls from the embedding
 * side reach the plug-in as tasks on that loop, either waited for or just posted. The plug-in's
 * own calls come back through the table and work on vars, counted resources, recorded messages and
 * console lines. Flush and swap copy a device's pixels into its front picture, which Snapshot
 * reads. Unload ends the instances, runs pending completions, shuts the plug-in down and drops
 * leftover resources, in that order.
 */
#include "ypepper/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <EGL/egl.h>
#include <png.h>

#include "platform_os/offscreen_window.h"

#include "gl_context.h"
#include "main_loop.h"
#include "var_tracker.h"

namespace ypp {

// ---- Resources ----------------------------------------------------------------------------
namespace {

enum class Kind { kView, kImage, kGraphics2D, kGraphics3D };

// Base of what a resource id can name. refs counts the references held through the id, by the
// plug-in or by a binding, and starts at 1 for the creator. The shared_ptr in the table is
// separate, so code working on a resource keeps it alive even after refs reaches 0 and the id is
// gone.
struct Resource {
  explicit Resource(Kind k, PP_Instance i) : kind(k), instance(i) {}
  virtual ~Resource() = default;
  Kind kind;
  PP_Instance instance;
  int64_t refs = 1;
};

// The view as it was at one ChangeView. Each change makes a new resource, so a view the plug-in
// keeps does not change under it.
struct ViewRes : Resource {
  ViewRes(PP_Instance i) : Resource(Kind::kView, i) {}
  PP_Rect rect{{0, 0}, {0, 0}};
  PP_Rect clip{{0, 0}, {0, 0}};
  bool visible = true;
  float scale = 1.0f;
  bool fullscreen = false;
};

struct ImageRes : Resource {
  ImageRes(PP_Instance i) : Resource(Kind::kImage, i) {}
  PP_ImageDataDesc desc{PP_IMAGEDATAFORMAT_BGRA_PREMUL, {0, 0}, 0};
  // Rows of desc.stride bytes from the top, sized once at creation, so the address given out by
  // T_ImageDataMap stays put for the life of the resource.
  std::vector<uint8_t> pixels;
};

// The shown picture of a device: RGBA rows from the top.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Paint and replace calls only queue an Op; ApplyOps plays the queue onto back and then rebuilds
// front. back persists between flushes, so a partial paint leaves the rest of the earlier picture
// in place.
struct Graphics2DRes : Resource {
  Graphics2DRes(PP_Instance i) : Resource(Kind::kGraphics2D, i) {}
  struct Op {
    // Keeps the image alive while queued, even if the plug-in releases its id. The pixels are read
    // at the flush, so writes made between the paint call and the flush are seen.
    std::shared_ptr<ImageRes> image;
    bool replace = false;
    PP_Point top_left{0, 0};
    bool has_src = false;
    PP_Rect src{{0, 0}, {0, 0}};
  };
  PP_Size size{0, 0};
  bool opaque = false;
  std::vector<uint8_t> back;  // BGRA or RGBA as the images painted, kept as BGRA premultiplied
  std::vector<Op> ops;
  // Set from a flush with a callback until its completion runs; a second flush in that span is
  // refused.
  bool flush_pending = false;
  Picture front;
};

// Owns gl. The destructor makes EGL calls on whichever thread drops the last shared_ptr, which is
// why DestroyInstance and Unload let go of devices on the loop thread.
struct Graphics3DRes : Resource {
  Graphics3DRes(PP_Instance i) : Resource(Kind::kGraphics3D, i) {}
  ~Graphics3DRes() override { delete gl; }
  GlContext* gl = nullptr;
  bool swap_pending = false;
  // Set by LoseContext and never cleared: from then on resize, swap and make-current are turned
  // down.
  bool lost = false;
  Picture front;
};

// Packs one pixel with blue in the low byte and alpha in the high byte; RGBA input has its first
// and third bytes swapped. RGBA bytes 10 20 30 40 in hex give 0x40102030, which a little-endian
// machine copies out as 30 20 10 40. offset must leave four bytes in px; ApplyOps sees to that by
// clipping to the image.
uint32_t Bgra(const std::vector<uint8_t>& px, size_t offset, PP_ImageDataFormat format) {
  uint8_t c0 = px[offset], c1 = px[offset + 1], c2 = px[offset + 2], a = px[offset + 3];
  if (format == PP_IMAGEDATAFORMAT_RGBA_PREMUL) std::swap(c0, c2);
  return uint32_t(c0) | (uint32_t(c1) << 8) | (uint32_t(c2) << 16) | (uint32_t(a) << 24);
}

}  // namespace

// ---- The host ------------------------------------------------------------------------------
struct InstanceState {
  std::vector<std::pair<std::string, std::string>> attributes;
  // The device the instance shows, 0 for none. The binding holds a reference of its own, given
  // back when the device is replaced or the instance ends.
  PP_Resource bound = 0;
};

// Holds the state behind Host and the T_ table. hold_mutex_ guards the kept completions,
// res_mutex_ the resource table with its reference counts, inst_mutex_ the instances, and
// out_mutex_ the messages, console lines and listeners. loop_ exists only while a plug-in is
// loaded or being loaded.
class HostImpl {
 public:
  HostImpl() = default;
  ~HostImpl() { Unload(); }

  bool Load(const std::string& path, std::string* error);
  void Unload();

  // Completes a callback on the main thread; what a call answers for it.
  int32_t Complete(const PP_CompletionCallback& cc, int32_t result) {
    // Without a function there is nothing to call, so the result goes straight back.
    if (cc.func == nullptr) return result;
    // An optional callback gets an error as the return value and is not called. With a required
    // one, PP_ERROR_INPROGRESS makes the caller see PP_OK_COMPLETIONPENDING, and the function
    // receives the error later.
    if (result != PP_OK && result != PP_OK_COMPLETIONPENDING && (cc.flags & PP_COMPLETIONCALLBACK_FLAG_OPTIONAL))
      return result;
    loop_->Post([cc, result] { cc.func(cc.user_data, result); });
    return PP_OK_COMPLETIONPENDING;
  }

  // A swap or flush completion: posted to the main thread, or kept back while held.
  void PostPresentCompletion(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(hold_mutex_);
      if (hold_) {
        held_.push_back(std::move(fn));
        return;
      }
    }
    loop_->Post(std::move(fn));
  }
  // Posts the kept completions in the order they came and answers how many. hold_ stays as it is,
  // so with the hold still on, presents made by those completions are kept for the next release.
  size_t ReleaseHeld() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(hold_mutex_);
      held.swap(held_);
    }
    for (auto& fn : held) loop_->Post(std::move(fn));
    // Moving the functions out leaves the vector its length, so this still counts them.
    return held.size();
  }

  PP_Resource AddResource(std::shared_ptr<Resource> r) {
    std::lock_guard<std::mutex> lock(res_mutex_);
    // Ids rise from 1 and are not reused after a release, so 0 can mean no resource and a stale id
    // finds nothing.
    PP_Resource id = next_resource_++;
    resources_[id] = std::move(r);
    return id;
  }
  template <typename T>
  std::shared_ptr<T> GetResource(PP_Resource id, Kind kind) {
    std::lock_guard<std::mutex> lock(res_mutex_);
    auto it = resources_.find(id);
    // The kind test is what makes the static cast below valid. To the caller a wrong kind looks
    // the same as an unknown id.
    if (it == resources_.end() || it->second->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  void AddRefResource(PP_Resource id) {
    std::lock_guard<std::mutex> lock(res_mutex_);
    auto it = resources_.find(id);
    if (it != resources_.end()) ++it->second->refs;
  }
  void ReleaseResource(PP_Resource id) {
    std::shared_ptr<Resource> gone;  // destroyed outside the lock
    {
      std::lock_guard<std::mutex> lock(res_mutex_);
      auto it = resources_.find(id);
      if (it == resources_.end() || --it->second->refs > 0) return;
      // Moved out so that the destructor, which for a 3D device tears down a GL context, runs
      // after res_mutex_ is free.
      gone = std::move(it->second);
      resources_.erase(it);
    }
  }
  bool HasInstance(PP_Instance i) {
    std::lock_guard<std::mutex> lock(inst_mutex_);
    return instances_.count(i) > 0;
  }
  // An id this host handed out that is no longer live.
  bool WasInstance(PP_Instance i) {
    std::lock_guard<std::mutex> lock(inst_mutex_);
    // Ids are handed out in rising order. With next_instance_ at 3 and instance 1 destroyed, 1
    // answers true, while 2 (still live) and 3 (not yet issued) answer false.
    return i > 0 && i < next_instance_ && instances_.count(i) == 0;
  }

  // The listener sees a message before anyone waiting for it is woken, so a
  // test that waited for a message finds what its listener recorded of it.
  void Record(PostedMessage m) {
    std::function<void(const PostedMessage&)> listener;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      listener = message_listener_;
    }
    // Called without out_mutex_, so a listener may itself call Messages or set a listener without
    // deadlock.
    if (listener) listener(m);
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      messages_.push_back(std::move(m));
    }
    out_cv_.notify_all();
  }
  void Record(ConsoleLine c) {
    std::function<void(const ConsoleLine&)> listener;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      // Stored before the listener runs, the reverse of messages, so a console listener that calls
      // TakeConsole can find this line too.
      console_.push_back(c);
      listener = console_listener_;
    }
    if (listener) listener(c);
  }

  PP_Instance CreateInstance(const std::vector<std::pair<std::string, std::string>>& attributes);
  bool DestroyInstance(PP_Instance instance);
  bool DeliverMessage(PP_Instance instance, PP_Var owned);
  bool ChangeView(PP_Instance instance, const PP_Rect& rect, bool visible, float scale, bool fullscreen);
  bool Snapshot(PP_Instance instance, Picture* out);

  VarTracker vars_;
  std::unique_ptr<MainLoop> loop_;
  void* library_ = nullptr;
  const YPPP_Plugin* plugin_ = nullptr;
  PPP_ShutdownModule_Func shutdown_ = nullptr;
  // Read when the plug-in asks for the host interface; a later change does not alter a table it
  // already holds.
  bool graphics3d_ = true;

  std::mutex hold_mutex_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
  // Flushes and swaps refused because an earlier one was still pending.
  std::atomic<size_t> refused_{0};
  // Messages posted for instances that had already ended; they are dropped.
  std::atomic<size_t> late_posts_{0};

  std::mutex res_mutex_;
  std::unordered_map<PP_Resource, std::shared_ptr<Resource>> resources_;
  PP_Resource next_resource_ = 1;

  mutable std::mutex inst_mutex_;
  std::map<PP_Instance, InstanceState> instances_;
  PP_Instance next_instance_ = 1;

  mutable std::mutex out_mutex_;
  std::condition_variable out_cv_;
  std::vector<PostedMessage> messages_;
  std::vector<ConsoleLine> console_;
  std::function<void(const PostedMessage&)> message_listener_;
  std::function<void(const ConsoleLine&)> console_listener_;
};

namespace {

// The one host with a plug-in loaded. The T_ functions get no context argument and find their host
// here. It is set before the library is opened, since the plug-in may ask for its table during
// init, and cleared last in Unload, so that calls made during shutdown still work.
std::atomic<HostImpl*> g_host{nullptr};
const auto g_start = std::chrono::steady_clock::now();

HostImpl* H() { return g_host.load(); }

// ---- The table handed to the plug-in ----------------------------------------------------------
void T_AddRefResource(PP_Resource r) { if (H()) H()->AddRefResource(r); }
void T_ReleaseResource(PP_Resource r) { if (H()) H()->ReleaseResource(r); }
PP_Time T_GetTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// Counts seconds on the steady clock from g_start, so it does not jump when the system time is
// set, as T_GetTime can.
PP_TimeTicks T_GetTimeTicks() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}
void T_CallOnMainThread(int32_t delay, PP_CompletionCallback cc, int32_t result) {
  HostImpl* h = H();
  if (!h || !cc.func) return;
  h->loop_->Post([cc, result] { cc.func(cc.user_data, result); }, delay);
}
PP_Bool T_IsMainThread() { return (H() && H()->loop_->IsLoopThread()) ? PP_TRUE : PP_FALSE; }

void T_AddRefVar(PP_Var v) { if (H()) H()->vars_.AddRef(v); }
void T_ReleaseVar(PP_Var v) { if (H()) H()->vars_.Release(v); }
PP_Var T_VarFromUtf8(const char* data, uint32_t len) { return H() ? H()->vars_.MakeString(data, len) : PP_MakeUndefined(); }
const char* T_VarToUtf8(PP_Var v, uint32_t* len) { return H() ? H()->vars_.StringData(v, len) : nullptr; }
PP_Var T_ArrayCreate() { return H() ? H()->vars_.MakeArray() : PP_MakeUndefined(); }
PP_Var T_ArrayGet(PP_Var a, uint32_t i) { return H() ? H()->vars_.ArrayGet(a, i) : PP_MakeUndefined(); }
PP_Bool T_ArraySet(PP_Var a, uint32_t i, PP_Var v) { return (H() && H()->vars_.ArraySet(a, i, v)) ? PP_TRUE : PP_FALSE; }
uint32_t T_ArrayGetLength(PP_Var a) { return H() ? H()->vars_.ArrayLength(a) : 0; }
PP_Bool T_ArraySetLength(PP_Var a, uint32_t n) { return (H() && H()->vars_.ArraySetLength(a, n)) ? PP_TRUE : PP_FALSE; }
PP_Var T_DictionaryCreate() { return H() ? H()->vars_.MakeDictionary() : PP_MakeUndefined(); }
PP_Var T_DictionaryGet(PP_Var d, PP_Var k) { return H() ? H()->vars_.DictGet(d, k) : PP_MakeUndefined(); }
PP_Bool T_DictionarySet(PP_Var d, PP_Var k, PP_Var v) { return (H() && H()->vars_.DictSet(d, k, v)) ? PP_TRUE : PP_FALSE; }
void T_DictionaryDelete(PP_Var d, PP_Var k) { if (H()) H()->vars_.DictDelete(d, k); }
PP_Bool T_DictionaryHasKey(PP_Var d, PP_Var k) { return (H() && H()->vars_.DictHasKey(d, k)) ? PP_TRUE : PP_FALSE; }
PP_Var T_DictionaryGetKeys(PP_Var d) { return H() ? H()->vars_.DictKeys(d) : PP_MakeUndefined(); }
PP_Var T_ArrayBufferCreate(uint32_t n) { return H() ? H()->vars_.MakeArrayBuffer(n) : PP_MakeUndefined(); }
PP_Bool T_ArrayBufferByteLength(PP_Var b, uint32_t* n) { return (H() && H()->vars_.ArrayBufferLength(b, n)) ? PP_TRUE : PP_FALSE; }
void* T_ArrayBufferMap(PP_Var b) { return H() ? H()->vars_.ArrayBufferData(b) : nullptr; }
void T_ArrayBufferUnmap(PP_Var) {}

void T_PostMessage(PP_Instance instance, PP_Var message) {
  HostImpl* h = H();
  if (!h) return;
  if (!h->HasInstance(instance)) {
    // A post for an instance that has ended is dropped but counted; an id that was never issued is
    // dropped silently.
    if (h->WasInstance(instance)) ++h->late_posts_;
    return;
  }
  PostedMessage m;
  m.instance = instance;
  // Turned into JSON and text here, on the posting thread, so the record holds no reference to the
  // plug-in's var.
  m.json = h->vars_.ToJson(message);
  if (message.type == PP_VARTYPE_STRING) {
    m.is_string = true;
    uint32_t len = 0;
    const char* data = h->vars_.StringData(message, &len);
    if (data) m.text.assign(data, len);
  }
  m.thread = std::this_thread::get_id();
  h->Record(std::move(m));
}

// Gives a string as its bare characters and other types as JSON, so a logged string has no quotes
// around it.
std::string VarText(HostImpl* h, const PP_Var& v) {
  if (v.type == PP_VARTYPE_STRING) {
    uint32_t len = 0;
    const char* data = h->vars_.StringData(v, &len);
    return data ? std::string(data, len) : std::string();
  }
  return h->vars_.ToJson(v);
}

void T_LogToConsoleWithSource(PP_Instance instance, PP_LogLevel level, PP_Var source, PP_Var value) {
  HostImpl* h = H();
  if (!h || !h->HasInstance(instance)) return;
  ConsoleLine c;
  c.instance = instance;
  c.level = level;
  // A source that is not a string leaves c.source empty; T_LogToConsole relies on this by passing
  // undefined.
  if (source.type == PP_VARTYPE_STRING) c.source = VarText(h, source);
  c.text = VarText(h, value);
  h->Record(std::move(c));
}
void T_LogToConsole(PP_Instance instance, PP_LogLevel level, PP_Var value) {
  T_LogToConsoleWithSource(instance, level, PP_MakeUndefined(), value);
}

PP_Bool T_BindGraphics(PP_Instance instance, PP_Resource device) {
  HostImpl* h = H();
  if (!h) return PP_FALSE;
  if (device != 0) {
    auto g2 = h->GetResource<Graphics2DRes>(device, Kind::kGraphics2D);
    auto g3 = h->GetResource<Graphics3DRes>(device, Kind::kGraphics3D);
    // An id has one kind, so at most one of the lookups succeeds. A device can be bound only to
    // the instance it was made for.
    if ((!g2 && !g3) || (g2 ? g2->instance : g3->instance) != instance) return PP_FALSE;
  }
  PP_Resource old = 0;
  {
    std::lock_guard<std::mutex> lock(h->inst_mutex_);
    auto it = h->instances_.find(instance);
    if (it == h->instances_.end()) return PP_FALSE;
    old = it->second.bound;
    it->second.bound = device;
  }
  // The new device gains its reference before the old one loses one. Binding the same device again
  // with refs at 1 thus goes 1, 2, 1; the other order would reach 0 and destroy it.
  if (device) h->AddRefResource(device);
  if (old) h->ReleaseResource(old);
  return PP_TRUE;
}
int32_t T_RequestInputEvents(PP_Instance instance, uint32_t) {
  return (H() && H()->HasInstance(instance)) ? PP_OK : PP_ERROR_BADARGUMENT;
}

PP_Bool T_ViewGetRect(PP_Resource view, PP_Rect* rect) {
  auto v = H() ? H()->GetResource<ViewRes>(view, Kind::kView) : nullptr;
  if (!v || !rect) return PP_FALSE;
  *rect = v->rect;
  return PP_TRUE;
}
PP_Bool T_ViewGetClipRect(PP_Resource view, PP_Rect* rect) {
  auto v = H() ? H()->GetResource<ViewRes>(view, Kind::kView) : nullptr;
  if (!v || !rect) return PP_FALSE;
  *rect = v->clip;
  return PP_TRUE;
}
PP_Bool T_ViewIsVisible(PP_Resource view) {
  auto v = H() ? H()->GetResource<ViewRes>(view, Kind::kView) : nullptr;
  return (v && v->visible) ? PP_TRUE : PP_FALSE;
}
float T_ViewGetDeviceScale(PP_Resource view) {
  auto v = H() ? H()->GetResource<ViewRes>(view, Kind::kView) : nullptr;
  return v ? v->scale : 1.0f;
}
PP_Bool T_ViewIsFullscreen(PP_Resource view) {
  auto v = H() ? H()->GetResource<ViewRes>(view, Kind::kView) : nullptr;
  return (v && v->fullscreen) ? PP_TRUE : PP_FALSE;
}

PP_ImageDataFormat T_ImageDataGetNativeFormat() { return PP_IMAGEDATAFORMAT_BGRA_PREMUL; }
PP_Resource T_ImageDataCreate(PP_Instance instance, PP_ImageDataFormat format, const PP_Size* size, PP_Bool zero) {
  HostImpl* h = H();
  if (!h || !size || !h->HasInstance(instance)) return 0;
  if (format != PP_IMAGEDATAFORMAT_BGRA_PREMUL && format != PP_IMAGEDATAFORMAT_RGBA_PREMUL) return 0;
  // The 16384 limit keeps the stride at 65536 bytes and the image at 1 GiB at most, so the int32
  // stride cannot overflow.
  if (size->width <= 0 || size->height <= 0 || size->width > 16384 || size->height > 16384) return 0;
  auto img = std::make_shared<ImageRes>(instance);
  img->desc.format = format;
  img->desc.size = *size;
  img->desc.stride = size->width * 4;
  // Pixels are always zeroed here; a plug-in that asked for no zeroing overwrites them.
  (void)zero;
  img->pixels.assign(size_t(img->desc.stride) * size->height, 0);
  return h->AddResource(img);
}
PP_Bool T_ImageDataDescribe(PP_Resource image, PP_ImageDataDesc* desc) {
  auto img = H() ? H()->GetResource<ImageRes>(image, Kind::kImage) : nullptr;
  if (!img || !desc) return PP_FALSE;
  *desc = img->desc;
  return PP_TRUE;
}
void* T_ImageDataMap(PP_Resource image) {
  auto img = H() ? H()->GetResource<ImageRes>(image, Kind::kImage) : nullptr;
  // Points into the resource's own pixels, so writes need no unmap to take effect and the pointer
  // holds as long as the image lives.
  return img ? img->pixels.data() : nullptr;
}
void T_ImageDataUnmap(PP_Resource) {}

PP_Resource T_Graphics2DCreate(PP_Instance instance, const PP_Size* size, PP_Bool opaque) {
  HostImpl* h = H();
  if (!h || !size || !h->HasInstance(instance)) return 0;
  if (size->width <= 0 || size->height <= 0 || size->width > 16384 || size->height > 16384) return 0;
  auto g = std::make_shared<Graphics2DRes>(instance);
  g->size = *size;
  g->opaque = opaque == PP_TRUE;
  // The surface starts as transparent black; an opaque device still shows alpha 255, which
  // ApplyOps puts into front.
  g->back.assign(size_t(size->width) * size->height * 4, 0);
  return h->AddResource(g);
}
PP_Bool T_Graphics2DDescribe(PP_Resource graphics, PP_Size* size, PP_Bool* opaque) {
  auto g = H() ? H()->GetResource<Graphics2DRes>(graphics, Kind::kGraphics2D) : nullptr;
  if (!g) return PP_FALSE;
  if (size) *size = g->size;
  if (opaque) *opaque = g->opaque ? PP_TRUE : PP_FALSE;
  return PP_TRUE;
}
// Queues only; nothing is drawn until the flush. Without src the whole image is painted, and
// without top_left the offset is 0, 0. Bad ids are ignored, since the call has no result to report
// them with.
void T_Graphics2DPaintImageData(PP_Resource graphics, PP_Resource image, const PP_Point* top_left,
                                const PP_Rect* src) {
  HostImpl* h = H();
  if (!h) return;
  auto g = h->GetResource<Graphics2DRes>(graphics, Kind::kGraphics2D);
  auto img = h->GetResource<ImageRes>(image, Kind::kImage);
  if (!g || !img) return;
  Graphics2DRes::Op op;
  op.image = img;
  if (top_left) op.top_left = *top_left;
  if (src) {
    op.has_src = true;
    op.src = *src;
  }
  g->ops.push_back(op);
}
void T_Graphics2DReplaceContents(PP_Resource graphics, PP_Resource image) {
  HostImpl* h = H();
  if (!h) return;
  auto g = h->GetResource<Graphics2DRes>(graphics, Kind::kGraphics2D);
  auto img = h->GetResource<ImageRes>(image, Kind::kImage);
  // Equal sizes are required because ApplyOps copies full rows of the surface's width from the
  // image without clipping.
  if (!g || !img || img->desc.size.width != g->size.width || img->desc.size.height != g->size.height) return;
  Graphics2DRes::Op op;
  op.image = img;
  op.replace = true;
  g->ops.push_back(op);
}

// Plays the queued paints and replaces in call order, so later ones cover earlier ones, then
// empties the queue and converts the whole of back from BGRA to the RGBA of front. Painting
// overwrites pixels, alpha included; nothing is blended.
void ApplyOps(Graphics2DRes* g) {
  const int32_t W = g->size.width, H2 = g->size.height;
  for (const auto& op : g->ops) {
    const ImageRes& img = *op.image;
    if (op.replace) {
      // Whole rows at a time: a flush of a large surface stays cheap in unoptimised builds,
      // where a plug-in may flush while its frame delivery waits.
      const size_t row = size_t(W) * 4;
      const bool swap = img.desc.format == PP_IMAGEDATAFORMAT_RGBA_PREMUL;
      for (int32_t y = 0; y < H2; ++y) {
        const uint8_t* from = img.pixels.data() + size_t(y) * img.desc.stride;
        uint8_t* to = g->back.data() + size_t(y) * row;
        if (!swap) {
          std::memcpy(to, from, row);
          continue;
        }
        for (const uint8_t* end = from + row; from < end; from += 4, to += 4) {
          to[0] = from[2];
          to[1] = from[1];
          to[2] = from[0];
          to[3] = from[3];
        }
      }
      continue;
    }
    PP_Rect src = op.has_src ? op.src : PP_Rect{{0, 0}, img.desc.size};
    // The loop bounds clip src to the image; the test on dx and dy clips the target to the
    // surface.
    for (int32_t sy = std::max(0, src.point.y); sy < std::min(img.desc.size.height, src.point.y + src.size.height); ++sy)
      for (int32_t sx = std::max(0, src.point.x); sx < std::min(img.desc.size.width, src.point.x + src.size.width); ++sx) {
        // top_left places the image's origin, not the corner of src. With top_left 10, 20 and src
        // starting at 5, 5, the first pixel lands on 15, 25.
        int32_t dx = op.top_left.x + sx, dy = op.top_left.y + sy;
        if (dx < 0 || dy < 0 || dx >= W || dy >= H2) continue;
        uint32_t p = Bgra(img.pixels, size_t(sy) * img.desc.stride + size_t(sx) * 4, img.desc.format);
        std::memcpy(&g->back[(size_t(dy) * W + dx) * 4], &p, 4);
      }
  }
  g->ops.clear();
  g->front.width = W;
  g->front.height = H2;
  g->front.rgba.resize(g->back.size());
  const uint8_t* from = g->back.data();
  uint8_t* to = g->front.rgba.data();
  const bool opaque = g->opaque;
  for (const uint8_t* end = from + g->back.size() / 4 * 4; from < end; from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    // An opaque device shows full alpha whatever the images held; the colours stay as they came,
    // premultiplied.
    to[3] = opaque ? 255 : from[3];
  }
}

int32_t T_Graphics2DFlush(PP_Resource graphics, PP_CompletionCallback cc) {
  HostImpl* h = H();
  if (!h) return PP_ERROR_FAILED;
  auto g = h->GetResource<Graphics2DRes>(graphics, Kind::kGraphics2D);
  if (!g) return h->Complete(cc, PP_ERROR_BADRESOURCE);
  // Tested before ApplyOps, so a refused flush leaves its ops queued for the next accepted one.
  if (g->flush_pending) {
    ++h->refused_;
    return h->Complete(cc, PP_ERROR_INPROGRESS);
  }
  // front holds the new picture from here on, even if the completion is held back, so a Snapshot
  // can show it while the plug-in still waits.
  ApplyOps(g.get());
  if (!cc.func) return PP_OK;
  g->flush_pending = true;
  // Weak, so a pending completion does not keep a released device alive; the callback runs either
  // way.
  std::weak_ptr<Graphics2DRes> weak = g;
  h->PostPresentCompletion([weak, cc] {
    // Cleared before the callback, so that the callback itself can flush again.
    if (auto gg = weak.lock()) gg->flush_pending = false;
    cc.func(cc.user_data, PP_OK);
  });
  return PP_OK_COMPLETIONPENDING;
}

PP_Resource T_Graphics3DCreate(PP_Instance instance, PP_Resource share, const int32_t attribs[]) {
  HostImpl* h = H();
  if (!h || !h->HasInstance(instance)) return 0;
  GlAttributes a;
  // Reads pairs of name and value up to the end mark; the bound of 256 entries stops a list that
  // has none. Unknown names are skipped along with their values.
  for (int i = 0; attribs && attribs[i] != PP_GRAPHICS3DATTRIB_NONE && i < 256; i += 2) {
    int32_t v = attribs[i + 1];
    switch (attribs[i]) {
      case PP_GRAPHICS3DATTRIB_WIDTH: a.width = v; break;
      case PP_GRAPHICS3DATTRIB_HEIGHT: a.height = v; break;
      case PP_GRAPHICS3DATTRIB_ALPHA_SIZE: a.alpha = v; break;
      case PP_GRAPHICS3DATTRIB_DEPTH_SIZE: a.depth = v; break;
      case PP_GRAPHICS3DATTRIB_STENCIL_SIZE: a.stencil = v; break;
      default: break;
    }
  }
  // Only the upper bound is tested here; sizes below 1 are raised to 1 by GlContext::Resize.
  if (a.width > 16384 || a.height > 16384) return 0;
  std::shared_ptr<Graphics3DRes> shared;
  // A share id that names no 3D device gives a context that shares nothing, not an error.
  if (share) shared = h->GetResource<Graphics3DRes>(share, Kind::kGraphics3D);
  std::string error;
  GlContext* gl = GlContext::Create(a, shared ? shared->gl : nullptr, &error);
  if (!gl) {
    // The plug-in sees only 0, so the EGL reason goes to the console list.
    ConsoleLine c;
    c.instance = instance;
    c.level = PP_LOGLEVEL_ERROR;
    c.source = "host";
    c.text = "Graphics3D: " + error;
    h->Record(std::move(c));
    return 0;
  }
  auto g = std::make_shared<Graphics3DRes>(instance);
  // From here the resource owns gl and deletes it.
  g->gl = gl;
  return h->AddResource(g);
}
int32_t T_Graphics3DResizeBuffers(PP_Resource context, int32_t width, int32_t height) {
  auto g = H() ? H()->GetResource<Graphics3DRes>(context, Kind::kGraphics3D) : nullptr;
  if (!g) return PP_ERROR_BADRESOURCE;
  // A size of 0 passes and becomes 1 in GlContext::Resize.
  if (width < 0 || height < 0 || width > 16384 || height > 16384) return PP_ERROR_BADARGUMENT;
  if (g->lost) return PP_ERROR_CONTEXT_LOST;
  return g->gl->Resize(width, height) ? PP_OK : PP_ERROR_NOMEMORY;
}
int32_t T_Graphics3DSwapBuffers(PP_Resource context, PP_CompletionCallback cc) {
  HostImpl* h = H();
  if (!h) return PP_ERROR_FAILED;
  auto g = h->GetResource<Graphics3DRes>(context, Kind::kGraphics3D);
  if (!g) return h->Complete(cc, PP_ERROR_BADRESOURCE);
  // Tested before the pending swap: after a loss the answer is PP_ERROR_CONTEXT_LOST even while an
  // earlier swap is pending, and it does not count as refused.
  if (g->lost) return h->Complete(cc, PP_ERROR_CONTEXT_LOST);
  if (g->swap_pending) {
    ++h->refused_;
    return h->Complete(cc, PP_ERROR_INPROGRESS);
  }
  Picture pic;
  // Read into a local picture, so that a failed read leaves the last shown one in front.
  if (!g->gl->ReadPixels(&pic.rgba, &pic.width, &pic.height)) return h->Complete(cc, PP_ERROR_FAILED);
  g->front = std::move(pic);
  if (!cc.func) return PP_OK;
  g->swap_pending = true;
  std::weak_ptr<Graphics3DRes> weak = g;
  h->PostPresentCompletion([weak, cc] {
    if (auto gg = weak.lock()) gg->swap_pending = false;
    cc.func(cc.user_data, PP_OK);
  });
  return PP_OK_COMPLETIONPENDING;
}
PP_Bool T_Graphics3DMakeCurrent(PP_Resource context) {
  // Id 0 means none: whatever context the calling thread has current is let go. This works without
  // a host too.
  if (context == 0) {
    GlContext::ReleaseCurrent();
    return PP_TRUE;
  }
  auto g = H() ? H()->GetResource<Graphics3DRes>(context, Kind::kGraphics3D) : nullptr;
  if (!g || g->lost) return PP_FALSE;
  return g->gl->MakeCurrent() ? PP_TRUE : PP_FALSE;
}

// Filled by position, so the order must match the fields of YPPB_Host exactly. Swapping two
// entries with the same signature would still compile and call the wrong function.
const YPPB_Host kHostTable = {
    T_AddRefResource, T_ReleaseResource, T_GetTime, T_GetTimeTicks, T_CallOnMainThread, T_IsMainThread,
    T_AddRefVar, T_ReleaseVar, T_VarFromUtf8, T_VarToUtf8, T_ArrayCreate, T_ArrayGet, T_ArraySet,
    T_ArrayGetLength, T_ArraySetLength, T_DictionaryCreate, T_DictionaryGet, T_DictionarySet,
    T_DictionaryDelete, T_DictionaryHasKey, T_DictionaryGetKeys, T_ArrayBufferCreate, T_ArrayBufferByteLength,
    T_ArrayBufferMap, T_ArrayBufferUnmap, T_PostMessage, T_LogToConsole, T_LogToConsoleWithSource,
    T_BindGraphics, T_RequestInputEvents, T_ViewGetRect, T_ViewGetClipRect, T_ViewIsVisible,
    T_ViewGetDeviceScale, T_ViewIsFullscreen, T_ImageDataGetNativeFormat, T_ImageDataCreate, T_ImageDataDescribe, T_ImageDataMap,
    T_ImageDataUnmap, T_Graphics2DCreate, T_Graphics2DDescribe, T_Graphics2DPaintImageData,
    T_Graphics2DReplaceContents, T_Graphics2DFlush, T_Graphics3DCreate, T_Graphics3DResizeBuffers,
    T_Graphics3DSwapBuffers, T_Graphics3DMakeCurrent};

// The same services without 3D devices, for a host that offers no OpenGL ES.
YPPB_Host MakeTableWithout3D() {
  YPPB_Host t = kHostTable;
  t.Graphics3DCreate = nullptr;
  t.Graphics3DResizeBuffers = nullptr;
  t.Graphics3DSwapBuffers = nullptr;
  t.Graphics3DMakeCurrent = nullptr;
  return t;
}
// Built at start-up from kHostTable, which is defined above it in the same unit and so is ready
// first.
const YPPB_Host kHostTableWithout3D = MakeTableWithout3D();

const void* GetBrowserInterface(const char* name) {
  HostImpl* h = H();
  // One exact name is known; another name, or null, gets null. With no host set, the full table is
  // the answer.
  if (name && std::strcmp(name, YPPB_HOST_INTERFACE) == 0)
    return (h && !h->graphics3d_) ? &kHostTableWithout3D : &kHostTable;
  return nullptr;
}

}  // namespace

// ---- HostImpl ------------------------------------------------------------------------------
bool HostImpl::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (library_) return fail("a plug-in is already loaded");
  HostImpl* expected = nullptr;
  // Claims the process for this host; the exchange lets just one of two racing loads win. Each
  // failure below gives the claim back.
  if (!g_host.compare_exchange_strong(expected, this)) return fail("another host has a plug-in loaded");
  // The library stays mapped after it is closed: what its dependencies keep for the whole
  // process (stores, logs) must outlive the plug-in, and it may be loaded again.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) {
    g_host = nullptr;
    const char* e = dlerror();
    return fail(std::string("cannot load ") + path + ": " + (e ? e : "?"));
  }
  auto init = reinterpret_cast<PPP_InitializeModule_Func>(dlsym(lib, "PPP_InitializeModule"));
  auto get = reinterpret_cast<PPP_GetInterface_Func>(dlsym(lib, "PPP_GetInterface"));
  auto shut = reinterpret_cast<PPP_ShutdownModule_Func>(dlsym(lib, "PPP_ShutdownModule"));
  if (!init || !get || !shut) {
    dlclose(lib);
    g_host = nullptr;
    return fail("the library lacks PPP_InitializeModule, PPP_GetInterface or PPP_ShutdownModule");
  }
  loop_ = std::make_unique<MainLoop>();
  int32_t rc = PP_ERROR_FAILED;
  // Init runs on the loop thread, which is the plug-in's main thread from now on, and Load waits
  // for it.
  loop_->RunSync([&] { rc = init(1, &GetBrowserInterface); });
  const auto* table = rc == PP_OK ? static_cast<const YPPP_Plugin*>(get(YPPP_PLUGIN_INTERFACE)) : nullptr;
  if (!table) {
    // Tasks posted during init run before the library is closed. Shutdown is called just when init
    // succeeded, to pair the two.
    loop_->DrainAll();
    if (rc == PP_OK) loop_->RunSync([&] { shut(); });
    loop_.reset();
    dlclose(lib);
    g_host = nullptr;
    return fail(rc == PP_OK ? "the plug-in offers no instance interface"
                            : "PPP_InitializeModule failed with " + std::to_string(rc));
  }
  // Set once nothing can fail any more: other methods take a non-null library_ as the sign that a
  // plug-in is ready.
  library_ = lib;
  plugin_ = table;
  shutdown_ = shut;
  return true;
}

// Does nothing when no plug-in is loaded, so Shutdown and both destructors can call it one after
// the other.
void HostImpl::Unload() {
  if (!library_) return;
  // The ids are copied first, because DestroyInstance takes inst_mutex_ itself and erases from the
  // map.
  for (PP_Instance i : [&] {
         std::vector<PP_Instance> ids;
         std::lock_guard<std::mutex> lock(inst_mutex_);
         for (const auto& kv : instances_) ids.push_back(kv.first);
         return ids;
       }())
    DestroyInstance(i);
  {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    // Turned off before ReleaseHeld, or presents made while draining would be kept again and never
    // complete.
    hold_ = false;
  }
  ReleaseHeld();  // every completion runs once, also those a test held back
  loop_->DrainAll();
  loop_->RunSync([this] { shutdown_(); });
  // Shutdown may have posted more tasks; they run before the loop and the library go.
  loop_->DrainAll();
  loop_->RunSync([this] {
    // Devices the plug-in never released go with the host; GL objects on this thread.
    std::unordered_map<PP_Resource, std::shared_ptr<Resource>> left;
    {
      std::lock_guard<std::mutex> lock(res_mutex_);
      // Swapped out so that the destructors run without res_mutex_.
      left.swap(resources_);
    }
    left.clear();
    GlContext::ReleaseCurrent();
    // Gives back what EGL keeps for this thread before the loop goes.
    eglReleaseThread();
  });
  loop_.reset();
  dlclose(library_);
  library_ = nullptr;
  plugin_ = nullptr;
  shutdown_ = nullptr;
  g_host = nullptr;
}

PP_Instance HostImpl::CreateInstance(const std::vector<std::pair<std::string, std::string>>& attributes) {
  if (!library_) return 0;
  PP_Instance id;
  {
    std::lock_guard<std::mutex> lock(inst_mutex_);
    // Registered before DidCreate, because the plug-in may post messages or bind a device from
    // inside it, and those calls look the instance up.
    id = next_instance_++;
    instances_[id].attributes = attributes;
  }
  // The pointers lead into the strings of attributes, which outlive the synchronous call to
  // DidCreate.
  std::vector<const char*> names, values;
  int32_t width = -1, height = -1;
  for (const auto& kv : attributes) {
    names.push_back(kv.first.c_str());
    values.push_back(kv.second.c_str());
    try {
      // std::stoi reads leading digits and throws when there are none: 640px gives 640, while auto
      // leaves -1. The sizes are used below only if neither is negative.
      if (kv.first == "width") width = std::stoi(kv.second);
      if (kv.first == "height") height = std::stoi(kv.second);
    } catch (...) {
    }
  }
  bool ok = false;
  loop_->RunSync([&] {
    ok = plugin_->DidCreate(id, static_cast<uint32_t>(names.size()), names.data(), values.data()) == PP_TRUE;
  });
  if (!ok) {
    // DidCreate may have bound a device before it refused; that binding ends with the instance.
    PP_Resource bound = 0;
    {
      std::lock_guard<std::mutex> lock(inst_mutex_);
      bound = instances_[id].bound;
      instances_.erase(id);
    }
    if (bound) ReleaseResource(bound);
    return 0;
  }
  // The first view is sent from here when both sizes are known; otherwise the plug-in gets none
  // until ChangeView is called.
  if (width >= 0 && height >= 0) ChangeView(id, PP_Rect{{0, 0}, {width, height}}, true, 1.0f, false);
  return id;
}

bool HostImpl::DestroyInstance(PP_Instance instance) {
  if (!library_ || !HasInstance(instance)) return false;
  // Runs before the erase, so messages posted inside DidDestroy are still recorded; those after
  // the erase count as late.
  loop_->RunSync([&] { plugin_->DidDestroy(instance); });
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> lock(inst_mutex_);
    bound = instances_[instance].bound;
    instances_.erase(instance);
  }
  // Done on the loop thread, since this may be the last reference and destroy a GL context.
  if (bound) loop_->RunSync([&] { ReleaseResource(bound); });
  return true;
}

// Takes over one reference to owned and gives it back on both paths: after the plug-in has seen
// the message, or at once when there is no instance to send it to. A true result means posted, not
// handled.
bool HostImpl::DeliverMessage(PP_Instance instance, PP_Var owned) {
  if (!library_ || !HasInstance(instance)) {
    vars_.Release(owned);
    return false;
  }
  loop_->Post([this, instance, owned] {
    // Asked again here, because the instance may end between the post and this task.
    if (HasInstance(instance)) plugin_->HandleMessage(instance, owned);
    vars_.Release(owned);
  });
  return true;
}

bool HostImpl::ChangeView(PP_Instance instance, const PP_Rect& rect, bool visible, float scale, bool fullscreen) {
  if (!library_ || !HasInstance(instance)) return false;
  auto view = std::make_shared<ViewRes>(instance);
  view->rect = rect;
  // The clip is the view's full area in its own coordinates: a rect at 30, 40 of 640 by 480 gives
  // a clip at 0, 0 of 640 by 480.
  view->clip = PP_Rect{{0, 0}, rect.size};
  view->visible = visible;
  view->scale = scale;
  view->fullscreen = fullscreen;
  PP_Resource id = AddResource(view);
  loop_->Post([this, instance, id] {
    if (HasInstance(instance)) plugin_->DidChangeView(instance, id);
    // Gives back the creating reference; a plug-in that wants the view for longer must have added
    // its own during the call.
    ReleaseResource(id);
  });
  return true;
}

bool HostImpl::Snapshot(PP_Instance instance, Picture* out) {
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> lock(inst_mutex_);
    auto it = instances_.find(instance);
    if (it == instances_.end()) return false;
    bound = it->second.bound;
  }
  if (!bound) return false;
  bool ok = false;
  // Copied on the loop thread, so the copy does not overlap a flush or swap made there. Before the
  // first present the front width is still 0 and the answer is false, as it is when the device has
  // gone by the time this runs.
  loop_->RunSync([&] {
    if (auto g2 = GetResource<Graphics2DRes>(bound, Kind::kGraphics2D)) {
      *out = g2->front;
      ok = out->width > 0;
    } else if (auto g3 = GetResource<Graphics3DRes>(bound, Kind::kGraphics3D)) {
      *out = g3->front;
      ok = out->width > 0;
    }
  });
  return ok;
}

// Answers 2d or 3d, or an empty string for an unknown instance, no binding or no loaded plug-in.
std::string Host::BoundDevice(PP_Instance instance) {
  HostImpl* h = impl_.get();
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> lock(h->inst_mutex_);
    auto it = h->instances_.find(instance);
    if (it == h->instances_.end()) return std::string();
    bound = it->second.bound;
  }
  if (!bound || !h->loop_) return std::string();
  std::string kind;
  h->loop_->RunSync([&] {
    if (h->GetResource<Graphics2DRes>(bound, Kind::kGraphics2D)) kind = "2d";
    else if (h->GetResource<Graphics3DRes>(bound, Kind::kGraphics3D)) kind = "3d";
  });
  return kind;
}

// ---- Host -----------------------------------------------------------------------------------
Host::Host() : impl_(std::make_unique<HostImpl>()) {}
Host::~Host() { impl_->Unload(); }

bool Host::Load(const std::string& library_path, std::string* error) { return impl_->Load(library_path, error); }
bool Host::loaded() const { return impl_->library_ != nullptr; }
void Host::SetGraphics3DEnabled(bool enabled) { impl_->graphics3d_ = enabled; }
void Host::Shutdown() { impl_->Unload(); }
// Turning the hold off affects later presents only; completions already kept wait for
// ReleasePresentCompletions or Unload.
void Host::HoldPresentCompletions(bool hold) {
  std::lock_guard<std::mutex> lock(impl_->hold_mutex_);
  impl_->hold_ = hold;
}
// ReleaseHeld posts to loop_, which is null when no plug-in is loaded.
size_t Host::ReleasePresentCompletions() { return impl_->library_ ? impl_->ReleaseHeld() : 0; }
size_t Host::RefusedPresents() const { return impl_->refused_.load(); }
size_t Host::PostsAfterDestroy() const { return impl_->late_posts_.load(); }

PP_Instance Host::CreateInstance(const std::vector<std::pair<std::string, std::string>>& attributes) {
  return impl_->CreateInstance(attributes);
}
bool Host::DestroyInstance(PP_Instance instance) { return impl_->DestroyInstance(instance); }
std::vector<PP_Instance> Host::instances() const {
  std::lock_guard<std::mutex> lock(impl_->inst_mutex_);
  std::vector<PP_Instance> ids;
  for (const auto& kv : impl_->instances_) ids.push_back(kv.first);
  return ids;
}

bool Host::PostText(PP_Instance instance, const std::string& text) {
  // The new string's reference passes to DeliverMessage, which releases it even on failure.
  return impl_->DeliverMessage(instance, impl_->vars_.MakeString(text.data(), static_cast<uint32_t>(text.size())));
}

bool Host::PostJson(PP_Instance instance, const std::string& json_text, std::string* error) {
  // With exceptions turned off, bad input comes back as a discarded value instead of a throw.
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded()) {
    if (error) *error = "not JSON";
    return false;
  }
  return impl_->DeliverMessage(instance, impl_->vars_.FromJson(j));
}

bool Host::ChangeView(PP_Instance instance, int32_t x, int32_t y, int32_t width, int32_t height, bool visible,
                      float device_scale, bool fullscreen) {
  if (width < 0 || height < 0) return false;
  return impl_->ChangeView(instance, PP_Rect{{x, y}, {width, height}}, visible, device_scale, fullscreen);
}

bool Host::ChangeFocus(PP_Instance instance, bool focus) {
  if (!impl_->library_ || !impl_->HasInstance(instance)) return false;
  HostImpl* h = impl_.get();
  h->loop_->Post([h, instance, focus] {
    if (h->HasInstance(instance)) h->plugin_->DidChangeFocus(instance, focus ? PP_TRUE : PP_FALSE);
  });
  return true;
}

// Marks the instance's 3D devices lost and waits for that, then posts the notice. A swap or resize
// the plug-in makes before the notice arrives thus already fails with PP_ERROR_CONTEXT_LOST. The
// result is true even when the instance has no 3D device.
bool Host::LoseContext(PP_Instance instance) {
  HostImpl* h = impl_.get();
  if (!h->library_ || !h->HasInstance(instance)) return false;
  h->loop_->RunSync([h, instance] {
    std::lock_guard<std::mutex> lock(h->res_mutex_);
    for (auto& kv : h->resources_)
      if (kv.second->kind == Kind::kGraphics3D && kv.second->instance == instance)
        static_cast<Graphics3DRes*>(kv.second.get())->lost = true;
  });
  h->loop_->Post([h, instance] {
    if (h->HasInstance(instance)) h->plugin_->Graphics3DContextLost(instance);
  });
  return true;
}

void Host::Sync() {
  if (impl_->loop_) impl_->loop_->Sync();
}
// Waits until fn has run on the loop. With no plug-in loaded fn is not run at all.
void Host::RunOnMainThread(const std::function<void()>& fn) {
  if (impl_->loop_) impl_->loop_->RunSync(fn);
}

// Empties the list, so a later WaitForMessages counts from 0 again; Messages copies the list and
// leaves it.
std::vector<PostedMessage> Host::TakeMessages() {
  std::lock_guard<std::mutex> lock(impl_->out_mutex_);
  std::vector<PostedMessage> out;
  out.swap(impl_->messages_);
  return out;
}
std::vector<PostedMessage> Host::Messages() const {
  std::lock_guard<std::mutex> lock(impl_->out_mutex_);
  return impl_->messages_;
}
std::vector<ConsoleLine> Host::TakeConsole() {
  std::lock_guard<std::mutex> lock(impl_->out_mutex_);
  std::vector<ConsoleLine> out;
  out.swap(impl_->console_);
  return out;
}
bool Host::WaitForMessages(size_t count, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(impl_->out_mutex_);
  // count is the number now in the list, not the number of new ones: with two messages still
  // untaken, a wait for 2 returns at once. The lock is let go while waiting, so Record can add to
  // the list.
  return impl_->out_cv_.wait_for(lock, wait, [&] { return impl_->messages_.size() >= count; });
}
// Replaces the earlier listener. Record works on a copy, so a call already under way may still
// reach the old one.
void Host::SetMessageListener(std::function<void(const PostedMessage&)> fn) {
  std::lock_guard<std::mutex> lock(impl_->out_mutex_);
  impl_->message_listener_ = std::move(fn);
}
void Host::SetConsoleListener(std::function<void(const ConsoleLine&)> fn) {
  std::lock_guard<std::mutex> lock(impl_->out_mutex_);
  impl_->console_listener_ = std::move(fn);
}

bool Host::Snapshot(PP_Instance instance, int32_t* width, int32_t* height, std::vector<uint8_t>* rgba) {
  Picture pic;
  // The out values are written on success only.
  if (!impl_->library_ || !impl_->Snapshot(instance, &pic)) return false;
  *width = pic.width;
  *height = pic.height;
  *rgba = std::move(pic.rgba);
  return true;
}

bool Host::SavePng(PP_Instance instance, const std::string& path) {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  return Snapshot(instance, &w, &h, &rgba) && WritePng(path, w, h, rgba);
}

size_t Host::LiveVarCount() const { return impl_->vars_.LiveCount(); }

// ---- Helpers --------------------------------------------------------------------------------------
std::string VarToJson(const PP_Var& var) {
  // Without a host there is no tracker to look strings and containers up in, so only values held
  // in the var itself are written and the rest become null.
  HostImpl* h = H();
  if (!h) {
    switch (var.type) {
      case PP_VARTYPE_BOOL: return var.value.as_bool ? "true" : "false";
      case PP_VARTYPE_INT32: return std::to_string(var.value.as_int);
      case PP_VARTYPE_DOUBLE: return nlohmann::json(var.value.as_double).dump();
      default: return "null";
    }
  }
  return h->vars_.ToJson(var);
}

bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  // A buffer longer than width * height * 4 is accepted; a shorter one is refused, as the writer
  // would read past its end.
  if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * height * 4) return false;
  return platform_os::writePngBytes(path, rgba.data(), width, height, true);
}

bool ReadPng(const std::string& path, int32_t* width, int32_t* height, std::vector<uint8_t>* rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  // The format must be set first, since PNG_IMAGE_SIZE works from it: at 4 bytes per pixel, 64 by
  // 32 needs 8192 bytes.
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  // A row stride of 0 asks libpng for tightly packed rows from the top, the layout WritePng takes.
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int32_t>(image.width);
  *height = static_cast<int32_t>(image.height);
  return true;
}

}  // namespace ypp
