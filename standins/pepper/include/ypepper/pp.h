// C++ classes of the plug-in side, compiled into every plug-in library (ypepper_cpp).
// A plug-in defines pp::CreateModule() and derives its own pp::Module and pp::Instance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ypepper/c/ypp_c.h"

namespace pp {

class Instance;
class Module;

// The host's service table of the running module (null before module start).
const YPPB_Host* HostInterface();

// ---- Geometry -------------------------------------------------------------------------
class Point {
 public:
  Point() { pt_.x = 0; pt_.y = 0; }
  Point(int32_t x, int32_t y) { pt_.x = x; pt_.y = y; }
  Point(const PP_Point& p) : pt_(p) {}  // NOLINT(runtime/explicit)
  int32_t x() const { return pt_.x; }
  int32_t y() const { return pt_.y; }
  void set_x(int32_t x) { pt_.x = x; }
  void set_y(int32_t y) { pt_.y = y; }
  const PP_Point& pp_point() const { return pt_; }
  bool operator==(const Point& o) const { return pt_.x == o.pt_.x && pt_.y == o.pt_.y; }
  bool operator!=(const Point& o) const { return !(*this == o); }

 private:
  PP_Point pt_;
};

class Size {
 public:
  Size() { size_.width = 0; size_.height = 0; }
  Size(int32_t w, int32_t h) { size_.width = w < 0 ? 0 : w; size_.height = h < 0 ? 0 : h; }
  Size(const PP_Size& s) : Size(s.width, s.height) {}  // NOLINT(runtime/explicit)
  int32_t width() const { return size_.width; }
  int32_t height() const { return size_.height; }
  void set_width(int32_t w) { size_.width = w < 0 ? 0 : w; }
  void set_height(int32_t h) { size_.height = h < 0 ? 0 : h; }
  int64_t GetArea() const { return int64_t(size_.width) * size_.height; }
  bool IsEmpty() const { return size_.width == 0 || size_.height == 0; }
  const PP_Size& pp_size() const { return size_; }
  bool operator==(const Size& o) const { return size_.width == o.size_.width && size_.height == o.size_.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }

 private:
  PP_Size size_;
};

class Rect {
 public:
  Rect() : Rect(0, 0, 0, 0) {}
  Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    rect_.point.x = x;
    rect_.point.y = y;
    rect_.size.width = w < 0 ? 0 : w;
    rect_.size.height = h < 0 ? 0 : h;
  }
  explicit Rect(const Size& s) : Rect(0, 0, s.width(), s.height()) {}
  Rect(const Point& p, const Size& s) : Rect(p.x(), p.y(), s.width(), s.height()) {}
  Rect(const PP_Rect& r) : rect_(r) {}  // NOLINT(runtime/explicit)
  int32_t x() const { return rect_.point.x; }
  int32_t y() const { return rect_.point.y; }
  int32_t width() const { return rect_.size.width; }
  int32_t height() const { return rect_.size.height; }
  int32_t right() const { return x() + width(); }
  int32_t bottom() const { return y() + height(); }
  Point point() const { return Point(rect_.point); }
  Size size() const { return Size(rect_.size); }
  bool IsEmpty() const { return width() == 0 || height() == 0; }
  const PP_Rect& pp_rect() const { return rect_; }
  bool operator==(const Rect& o) const { return point() == o.point() && size() == o.size(); }
  bool operator!=(const Rect& o) const { return !(*this == o); }

 private:
  PP_Rect rect_;
};

// ---- Values ----------------------------------------------------------------------------
class Var {
 public:
  struct Null {};
  Var();  // undefined
  Var(Null);  // NOLINT(runtime/explicit)
  Var(bool b);  // NOLINT(runtime/explicit)
  Var(int32_t i);  // NOLINT(runtime/explicit)
  Var(double d);  // NOLINT(runtime/explicit)
  Var(const char* utf8);  // NOLINT(runtime/explicit)
  Var(const std::string& utf8);  // NOLINT(runtime/explicit)
  // Takes over one reference the caller owns.
  struct PassRef {};
  Var(PassRef, const PP_Var& var);
  // Adds a reference of its own.
  explicit Var(const PP_Var& var);
  Var(const Var& other);
  Var(Var&& other) noexcept;
  virtual ~Var();
  Var& operator=(const Var& other);
  Var& operator=(Var&& other) noexcept;

  bool is_undefined() const { return var_.type == PP_VARTYPE_UNDEFINED; }
  bool is_null() const { return var_.type == PP_VARTYPE_NULL; }
  bool is_bool() const { return var_.type == PP_VARTYPE_BOOL; }
  bool is_int() const { return var_.type == PP_VARTYPE_INT32; }
  bool is_double() const { return var_.type == PP_VARTYPE_DOUBLE; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return var_.type == PP_VARTYPE_STRING; }
  bool is_object() const { return var_.type == PP_VARTYPE_OBJECT; }
  bool is_array() const { return var_.type == PP_VARTYPE_ARRAY; }
  bool is_dictionary() const { return var_.type == PP_VARTYPE_DICTIONARY; }
  bool is_array_buffer() const { return var_.type == PP_VARTYPE_ARRAY_BUFFER; }

  bool AsBool() const;
  int32_t AsInt() const;  // a double is truncated
  double AsDouble() const;  // an int is widened
  std::string AsString() const;  // "" for other kinds
  // A short description, for logs.
  std::string DebugString() const;

  const PP_Var& pp_var() const { return var_; }
  // Hands the caller this Var's reference and leaves the Var undefined.
  PP_Var Detach();

  bool operator==(const Var& other) const;

 protected:
  PP_Var var_;
};

class VarArray : public Var {
 public:
  VarArray();
  explicit VarArray(const Var& var);  // undefined-backed when var is not an array
  VarArray(const VarArray& other) = default;
  VarArray& operator=(const VarArray& other) = default;
  Var Get(uint32_t index) const;
  bool Set(uint32_t index, const Var& value);
  uint32_t GetLength() const;
  bool SetLength(uint32_t length);
};

class VarDictionary : public Var {
 public:
  VarDictionary();
  explicit VarDictionary(const Var& var);
  VarDictionary(const VarDictionary& other) = default;
  VarDictionary& operator=(const VarDictionary& other) = default;
  Var Get(const Var& key) const;
  bool Set(const Var& key, const Var& value);
  void Delete(const Var& key);
  bool HasKey(const Var& key) const;
  VarArray GetKeys() const;
};

class VarArrayBuffer : public Var {
 public:
  VarArrayBuffer();
  explicit VarArrayBuffer(uint32_t size_in_bytes);
  explicit VarArrayBuffer(const Var& var);
  VarArrayBuffer(const VarArrayBuffer& other) = default;
  VarArrayBuffer& operator=(const VarArrayBuffer& other) = default;
  uint32_t ByteLength() const;
  void* Map();
  void Unmap();
};

// ---- Resources ---------------------------------------------------------------------------
class Resource {
 public:
  Resource() = default;
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);
  virtual ~Resource();
  bool is_null() const { return res_ == 0; }
  PP_Resource pp_resource() const { return res_; }
  // Hands back this object's reference; the object becomes null.
  PP_Resource detach();

 protected:
  struct PassRef {};
  Resource(PassRef, PP_Resource res) : res_(res) {}
  explicit Resource(PP_Resource res);  // adds a reference
  void PassRefFromConstructor(PP_Resource res);
  void Clear();

 private:
  PP_Resource res_ = 0;
};

// Who a resource belongs to: an instance pointer or a bare instance number.
class InstanceHandle {
 public:
  InstanceHandle(Instance* instance);  // NOLINT(runtime/explicit)
  explicit InstanceHandle(PP_Instance pp_instance) : pp_instance_(pp_instance) {}
  PP_Instance pp_instance() const { return pp_instance_; }

 private:
  PP_Instance pp_instance_ = 0;
};

class View : public Resource {
 public:
  View() = default;
  explicit View(PP_Resource view) : Resource(view) {}
  Rect GetRect() const;
  Rect GetClipRect() const;
  bool IsVisible() const;
  bool IsFullscreen() const;
  float GetDeviceScale() const;
};

// An input event of the element. The headless host delivers none; the class exists so
// instances can keep the usual override.
class InputEvent : public Resource {
 public:
  InputEvent() = default;
  explicit InputEvent(PP_Resource event) : Resource(event) {}
};

// ---- Completions ------------------------------------------------------------------------------
class CompletionCallback {
 public:
  CompletionCallback() { cc_ = PP_BlockUntilComplete(); }
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data) {
    cc_ = PP_MakeCompletionCallback(func, user_data);
  }
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data, int32_t flags) {
    cc_ = PP_MakeCompletionCallback(func, user_data);
    cc_.flags = flags;
  }
  void set_flags(int32_t flags) { cc_.flags = flags; }
  int32_t flags() const { return cc_.flags; }
  bool IsOptional() const { return cc_.func == nullptr || (cc_.flags & PP_COMPLETIONCALLBACK_FLAG_OPTIONAL) != 0; }
  void Run(int32_t result) { PP_RunCompletionCallback(&cc_, result); }
  // Runs the callback at once when the call it was given to finished synchronously.
  int32_t MayForce(int32_t result) const {
    if (result == PP_OK_COMPLETIONPENDING || cc_.func == nullptr) return result;
    PP_CompletionCallback copy = cc_;
    PP_RunCompletionCallback(&copy, result);
    return PP_OK_COMPLETIONPENDING;
  }
  const PP_CompletionCallback& pp_completion_callback() const { return cc_; }

 protected:
  PP_CompletionCallback cc_;
};

// Thread traits of CompletionCallbackFactory. Both variants guard the back pointer with
// a lock here, so a factory may be used and cancelled from any thread.
struct ThreadSafeThreadTraits {};
struct NonThreadSafeThreadTraits {};

// Makes completion callbacks that call a method of T with bound arguments. When the
// factory is destroyed or cancelled, callbacks already made still complete (and free
// their data) but no longer reach the object.
template <typename T, typename ThreadTraits = NonThreadSafeThreadTraits>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr) : back_(std::make_shared<BackPointer>(object)) {}
  ~CompletionCallbackFactory() { SetObjectOf(CurrentBack(), nullptr); }
  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) = delete;

  void Initialize(T* object) { SetObjectOf(CurrentBack(), object); }
  T* GetObject() {
    std::shared_ptr<BackPointer> back = CurrentBack();
    std::lock_guard<std::recursive_mutex> lock(back->mutex);
    return back->object;
  }
  // Cancels every callback made so far; new callbacks reach the object again.
  void CancelAll() {
    T* object = SetObjectOf(CurrentBack(), nullptr);
    std::lock_guard<std::mutex> guard(mutex_);
    back_ = std::make_shared<BackPointer>(object);
  }

  template <typename Method, typename... Args>
  CompletionCallback NewCallback(Method method, Args&&... args) {
    using Data = Dispatcher<Method, std::decay_t<Args>...>;
    auto* data = new Data(CurrentBack(), method, std::forward<Args>(args)...);
    return CompletionCallback(&Data::Thunk, data);
  }
  template <typename Method, typename... Args>
  CompletionCallback NewOptionalCallback(Method method, Args&&... args) {
    CompletionCallback cc = NewCallback(method, std::forward<Args>(args)...);
    cc.set_flags(PP_COMPLETIONCALLBACK_FLAG_OPTIONAL);
    return cc;
  }

 private:
  struct BackPointer {
    explicit BackPointer(T* o) : object(o) {}
    std::recursive_mutex mutex;
    T* object;
  };

  template <typename Method, typename... Bound>
  struct Dispatcher {
    template <typename... A>
    Dispatcher(std::shared_ptr<BackPointer> b, Method m, A&&... a)
        : back(std::move(b)), method(m), args(std::forward<A>(a)...) {}
    static void Thunk(void* user_data, int32_t result) {
      std::unique_ptr<Dispatcher> self(static_cast<Dispatcher*>(user_data));
      // The back pointer's lock is held while the method runs, so an owner destroyed on
      // another thread waits for a running callback to end; the owner's own thread may
      // destroy it from inside the callback.
      std::lock_guard<std::recursive_mutex> lock(self->back->mutex);
      if (self->back->object == nullptr) return;
      self->Call(result, std::index_sequence_for<Bound...>());
    }
    template <size_t... I>
    void Call(int32_t result, std::index_sequence<I...>) {
      (back->object->*method)(result, std::get<I>(args)...);
    }
    std::shared_ptr<BackPointer> back;
    Method method;
    std::tuple<Bound...> args;
  };

  std::shared_ptr<BackPointer> CurrentBack() {
    std::lock_guard<std::mutex> guard(mutex_);
    return back_;
  }
  static T* SetObjectOf(const std::shared_ptr<BackPointer>& back, T* object) {
    std::lock_guard<std::recursive_mutex> lock(back->mutex);
    T* old = back->object;
    back->object = object;
    return old;
  }

  std::mutex mutex_;  // guards back_ itself, never held with a back pointer's lock
  std::shared_ptr<BackPointer> back_;
};

// ---- Core ---------------------------------------------------------------------------------------
class Core {
 public:
  void AddRefResource(PP_Resource resource);
  void ReleaseResource(PP_Resource resource);
  PP_Time GetTime();
  PP_TimeTicks GetTimeTicks();
  // Runs the callback on the plug-in main thread after the delay, with the result.
  void CallOnMainThread(int32_t delay_in_milliseconds, const CompletionCallback& callback, int32_t result = 0);
  bool IsMainThread();
};

// ---- Graphics -------------------------------------------------------------------------------------
class ImageData : public Resource {
 public:
  ImageData() = default;
  ImageData(const InstanceHandle& instance, PP_ImageDataFormat format, const Size& size, bool init_to_zero);
  ImageData(const ImageData& other);
  ImageData& operator=(const ImageData& other);
  static PP_ImageDataFormat GetNativeImageDataFormat();
  static bool IsImageDataFormatSupported(PP_ImageDataFormat format) {
    return format == PP_IMAGEDATAFORMAT_BGRA_PREMUL || format == PP_IMAGEDATAFORMAT_RGBA_PREMUL;
  }
  PP_ImageDataFormat format() const { return desc_.format; }
  pp::Size size() const { return Size(desc_.size); }
  int32_t stride() const { return desc_.stride; }
  void* data() const { return data_; }
  const uint32_t* GetAddr32(const Point& coord) const;
  uint32_t* GetAddr32(const Point& coord);

 private:
  void Setup();
  PP_ImageDataDesc desc_{PP_IMAGEDATAFORMAT_BGRA_PREMUL, {0, 0}, 0};
  void* data_ = nullptr;
};

class Graphics2D : public Resource {
 public:
  Graphics2D() = default;
  Graphics2D(const InstanceHandle& instance, const Size& size, bool is_always_opaque);
  Graphics2D(const Graphics2D& other) = default;
  Graphics2D& operator=(const Graphics2D& other) = default;
  const pp::Size& size() const { return size_; }
  void PaintImageData(const ImageData& image, const Point& top_left);
  void PaintImageData(const ImageData& image, const Point& top_left, const Rect& src_rect);
  // Takes over the image: it becomes null here.
  void ReplaceContents(ImageData* image);
  int32_t Flush(const CompletionCallback& cc);

 private:
  pp::Size size_;
};

class Graphics3D : public Resource {
 public:
  Graphics3D() = default;
  Graphics3D(const InstanceHandle& instance, const int32_t attrib_list[]);
  Graphics3D(const InstanceHandle& instance, const Graphics3D& share_context, const int32_t attrib_list[]);
  Graphics3D(const Graphics3D& other) = default;
  Graphics3D& operator=(const Graphics3D& other) = default;
  int32_t ResizeBuffers(int32_t width, int32_t height);
  int32_t SwapBuffers(const CompletionCallback& cc);
};

// ---- Instance and module --------------------------------------------------------------------------------
class Instance {
 public:
  explicit Instance(PP_Instance instance);
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  PP_Instance pp_instance() const { return pp_instance_; }

  // Called once after construction with the element's attributes.
  virtual bool Init(uint32_t argc, const char* argn[], const char* argv[]);
  virtual void DidChangeView(const View& view);
  // The older form, called by the default DidChangeView(const View&).
  virtual void DidChangeView(const Rect& position, const Rect& clip);
  virtual void DidChangeFocus(bool has_focus);
  virtual bool HandleInputEvent(const InputEvent& event);
  virtual void HandleMessage(const Var& message);

  bool BindGraphics(const Graphics2D& graphics);
  bool BindGraphics(const Graphics3D& graphics);
  void PostMessage(const Var& message);
  void LogToConsole(PP_LogLevel level, const Var& value);
  void LogToConsoleWithSource(PP_LogLevel level, const Var& source, const Var& value);
  int32_t RequestInputEvents(uint32_t event_classes);

 private:
  PP_Instance pp_instance_;
};

// Instances that also want to hear of a lost 3D context.
class Graphics3DClient {
 public:
  explicit Graphics3DClient(Instance* instance);
  virtual ~Graphics3DClient();
  virtual void Graphics3DContextLost() = 0;

 private:
  PP_Instance pp_instance_;
};

class Module {
 public:
  Module();
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The running module of this plug-in library, or null.
  static Module* Get();

  virtual bool Init();
  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  PP_Module pp_module() const { return pp_module_; }
  PPB_GetInterface get_browser_interface() const { return get_browser_interface_; }
  const void* GetBrowserInterface(const char* interface_name);
  Core* core() { return &core_; }
  const YPPB_Host* host() const { return host_; }

  Instance* InstanceForPPInstance(PP_Instance instance);
  const std::map<PP_Instance, Instance*>& current_instances() const { return instances_; }

  // Used by the entry points of this library.
  bool InternalInit(PP_Module mod, PPB_GetInterface get_browser_interface);
  void AddGraphics3DClient(PP_Instance instance, Graphics3DClient* client);
  void RemoveGraphics3DClient(PP_Instance instance);
  Graphics3DClient* Graphics3DClientFor(PP_Instance instance);
  void AddInstance(PP_Instance id, Instance* instance) { instances_[id] = instance; }
  void RemoveInstance(PP_Instance id) { instances_.erase(id); }

 private:
  PP_Module pp_module_ = 0;
  PPB_GetInterface get_browser_interface_ = nullptr;
  const YPPB_Host* host_ = nullptr;
  Core core_;
  std::map<PP_Instance, Instance*> instances_;
  std::map<PP_Instance, Graphics3DClient*> clients_;
};

// Defined by each plug-in: makes its module. Null means the plug-in cannot start.
Module* CreateModule();

}  // namespace pp
