// Plug-in side of the host contract: the entry points every plug-in library exports and
// the C++ classes over the host's service table.
#include <cstring>

#include "ypepper/gles2.h"
#include "ypepper/pp.h"

// Bridges a plug-in's C++ objects and the host's C function table. PPP_InitializeModule fetches
// that table, has the plug-in make its module, and stores both in file-wide pointers that the
// wrapper classes consult. Calls from the host come in through kPluginTable, whose functions look
// up the instance by number and call its virtual methods. Calls to the host go out through g_host,
// with Var and Resource keeping the reference counts balanced. Before start and after shutdown
// g_host is null, so the constructors and destructors here make no host calls then. The GL glue at
// the end keeps its own table pointer and must be initialized separately.
#define YPP_EXPORT extern "C" __attribute__((visibility("default")))
// Gives C names like YPP_EXPORT but sets no visibility, so the build flags decide whether these
// symbols are seen outside the library.
#define YPP_GL extern "C"

namespace pp {
namespace {

// Set before CreateModule runs and cleared only after the module is deleted, so module
// constructors and destructors can both use values and resources.
const YPPB_Host* g_host = nullptr;
// Owned here: deleted by PPP_ShutdownModule, or by PPP_InitializeModule when the module's Init
// fails. It is still null while CreateModule runs.
Module* g_module = nullptr;

// The length travels with the pointer, so zero bytes inside a std::string are passed on as text.
// With no host the result is undefined, not an empty string.
PP_Var MakeVarFromText(const char* data, size_t len) {
  if (!g_host) return PP_MakeUndefined();
  return g_host->VarFromUtf8(data, static_cast<uint32_t>(len));
}

}  // namespace

const YPPB_Host* HostInterface() { return g_host; }

// ---- Var ------------------------------------------------------------------------------
static void AddRefIfCounted(const PP_Var& v) {
  // Relies on the order of the type enum: kinds from STRING upwards are treated as counted by the
  // host, while those below it hold their value inline and need no call.
  if (v.type >= PP_VARTYPE_STRING && g_host) g_host->AddRefVar(v);
}
// Counterpart of AddRefIfCounted; each reference a Var holds must be given back through here
// exactly once, or handed on by Detach or a move.
static void ReleaseIfCounted(const PP_Var& v) {
  if (v.type >= PP_VARTYPE_STRING && g_host) g_host->ReleaseVar(v);
}

Var::Var() : var_(PP_MakeUndefined()) {}
Var::Var(Null) : var_(PP_MakeNull()) {}
Var::Var(bool b) : var_(PP_MakeBool(b ? PP_TRUE : PP_FALSE)) {}
Var::Var(int32_t i) : var_(PP_MakeInt32(i)) {}
Var::Var(double d) : var_(PP_MakeDouble(d)) {}
// A null pointer gives an empty string value rather than undefined, and strlen is not reached for
// it.
Var::Var(const char* utf8) : var_(MakeVarFromText(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0)) {}
Var::Var(const std::string& utf8) : var_(MakeVarFromText(utf8.data(), utf8.size())) {}
// Used for values the host returns from calls such as ArrayGet: the reference is already ours, and
// adding another would leak it.
Var::Var(PassRef, const PP_Var& var) : var_(var) {}
// Used for values that are only lent, such as the message passed to HandleMessage; the
// destructor's release then matches the reference added here.
Var::Var(const PP_Var& var) : var_(var) { AddRefIfCounted(var_); }
Var::Var(const Var& other) : var_(other.var_) { AddRefIfCounted(var_); }
// The source becomes undefined so that its destructor releases nothing; the single reference moves
// over without a host call.
Var::Var(Var&& other) noexcept : var_(other.var_) { other.var_ = PP_MakeUndefined(); }
Var::~Var() { ReleaseIfCounted(var_); }

Var& Var::operator=(const Var& other) {
  if (this != &other) {
    // The new reference is taken before the old one is dropped. When both Vars hold the same
    // value, its count goes 2, 3, 2 and never dips.
    AddRefIfCounted(other.var_);
    ReleaseIfCounted(var_);
    var_ = other.var_;
  }
  return *this;
}

Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    // The old value has to be released before var_ is overwritten, since afterwards nothing would
    // know its id.
    ReleaseIfCounted(var_);
    var_ = other.var_;
    other.var_ = PP_MakeUndefined();
  }
  return *this;
}

PP_Var Var::Detach() {
  // No release here: the caller now owes it. Leaving var_ undefined keeps the destructor from
  // giving the same reference back.
  PP_Var v = var_;
  var_ = PP_MakeUndefined();
  return v;
}

// There is no truthiness conversion: an int 1 or a non-empty string gives false.
bool Var::AsBool() const { return is_bool() && var_.value.as_bool == PP_TRUE; }

int32_t Var::AsInt() const {
  if (is_int()) return var_.value.as_int;
  // The cast drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
  if (is_double()) return static_cast<int32_t>(var_.value.as_double);
  return 0;
}

double Var::AsDouble() const {
  if (is_double()) return var_.value.as_double;
  if (is_int()) return var_.value.as_int;
  return 0.0;
}

std::string Var::AsString() const {
  if (!is_string() || !g_host) return std::string();
  uint32_t len = 0;
  // The text is copied out with the host's length, not up to the first zero byte, so the result
  // does not depend on the host's buffer afterwards.
  const char* data = g_host->VarToUtf8(var_, &len);
  return data ? std::string(data, len) : std::string();
}

std::string Var::DebugString() const {
  switch (var_.type) {
    case PP_VARTYPE_UNDEFINED: return "Var(UNDEFINED)";
    case PP_VARTYPE_NULL: return "Var(NULL)";
    case PP_VARTYPE_BOOL: return AsBool() ? "Var(true)" : "Var(false)";
    case PP_VARTYPE_INT32: return "Var(" + std::to_string(AsInt()) + ")";
    case PP_VARTYPE_DOUBLE: return "Var(" + std::to_string(AsDouble()) + ")";
    case PP_VARTYPE_STRING: {
      std::string s = AsString();
      // Lengths count bytes. A 20-byte string is shown whole; one of 21 bytes is cut to 17 plus
      // three dots, which is 20 again.
      if (s.size() > 20) s = s.substr(0, 17) + "...";
      return "Var<'" + s + "'>";
    }
    case PP_VARTYPE_ARRAY: return "Var(ARRAY)";
    case PP_VARTYPE_DICTIONARY: return "Var(DICTIONARY)";
    case PP_VARTYPE_ARRAY_BUFFER: return "Var(ARRAY_BUFFER)";
    default: return "Var(OBJECT)";
  }
}

bool Var::operator==(const Var& other) const {
  // Kinds must match before values are compared, so int 1 and double 1.0 are not equal.
  if (var_.type != other.var_.type) return false;
  switch (var_.type) {
    case PP_VARTYPE_UNDEFINED:
    case PP_VARTYPE_NULL: return true;
    case PP_VARTYPE_BOOL: return AsBool() == other.AsBool();
    case PP_VARTYPE_INT32: return var_.value.as_int == other.var_.value.as_int;
    case PP_VARTYPE_DOUBLE: return var_.value.as_double == other.var_.value.as_double;
    // Equal ids settle it without fetching text; two separate strings with the same content still
    // compare equal through AsString.
    case PP_VARTYPE_STRING: return var_.value.as_id == other.var_.value.as_id || AsString() == other.AsString();
    // Arrays, dictionaries, buffers and objects compare by identity: two arrays with the same
    // elements are different unless they share one id.
    default: return var_.value.as_id == other.var_.value.as_id;
  }
}

// ---- VarArray / VarDictionary / VarArrayBuffer ---------------------------------------------
VarArray::VarArray() : Var(PassRef(), g_host ? g_host->ArrayCreate() : PP_MakeUndefined()) {}
// Shares the host's array with var rather than copying its elements, so a Set through one is seen
// through the other.
VarArray::VarArray(const Var& var) : Var(var.is_array() ? var : Var()) {}
Var VarArray::Get(uint32_t index) const {
  // Only the kind is tested here and in the methods below, not g_host, so containers must be used
  // while the host table is set.
  if (!is_array()) return Var();
  return Var(PassRef(), g_host->ArrayGet(var_, index));
}
bool VarArray::Set(uint32_t index, const Var& value) {
  return is_array() && g_host->ArraySet(var_, index, value.pp_var()) == PP_TRUE;
}
uint32_t VarArray::GetLength() const { return is_array() ? g_host->ArrayGetLength(var_) : 0; }
bool VarArray::SetLength(uint32_t length) { return is_array() && g_host->ArraySetLength(var_, length) == PP_TRUE; }

VarDictionary::VarDictionary() : Var(PassRef(), g_host ? g_host->DictionaryCreate() : PP_MakeUndefined()) {}
VarDictionary::VarDictionary(const Var& var) : Var(var.is_dictionary() ? var : Var()) {}
Var VarDictionary::Get(const Var& key) const {
  if (!is_dictionary()) return Var();
  return Var(PassRef(), g_host->DictionaryGet(var_, key.pp_var()));
}
bool VarDictionary::Set(const Var& key, const Var& value) {
  return is_dictionary() && g_host->DictionarySet(var_, key.pp_var(), value.pp_var()) == PP_TRUE;
}
void VarDictionary::Delete(const Var& key) {
  if (is_dictionary()) g_host->DictionaryDelete(var_, key.pp_var());
}
bool VarDictionary::HasKey(const Var& key) const {
  return is_dictionary() && g_host->DictionaryHasKey(var_, key.pp_var()) == PP_TRUE;
}
VarArray VarDictionary::GetKeys() const {
  if (!is_dictionary()) return VarArray(Var());
  // The inner Var takes over the host's reference and the VarArray adds its own. The temporary
  // then releases its one, leaving exactly one with the result.
  return VarArray(Var(PassRef(), g_host->DictionaryGetKeys(var_)));
}

VarArrayBuffer::VarArrayBuffer() : VarArrayBuffer(0u) {}
VarArrayBuffer::VarArrayBuffer(uint32_t size_in_bytes)
    : Var(PassRef(), g_host ? g_host->ArrayBufferCreate(size_in_bytes) : PP_MakeUndefined()) {}
VarArrayBuffer::VarArrayBuffer(const Var& var) : Var(var.is_array_buffer() ? var : Var()) {}
uint32_t VarArrayBuffer::ByteLength() const {
  // Stays 0 for anything that is not an array buffer.
  uint32_t len = 0;
  if (is_array_buffer()) g_host->ArrayBufferByteLength(var_, &len);
  return len;
}
void* VarArrayBuffer::Map() { return is_array_buffer() ? g_host->ArrayBufferMap(var_) : nullptr; }
void VarArrayBuffer::Unmap() {
  if (is_array_buffer()) g_host->ArrayBufferUnmap(var_);
}

// ---- Resource -------------------------------------------------------------------------------
Resource::Resource(PP_Resource res) : res_(res) {
  if (res_ && g_host) g_host->AddRefResource(res_);
}
// Each copy holds its own reference, so copies may be destroyed in any order.
Resource::Resource(const Resource& other) : res_(other.res_) {
  if (res_ && g_host) g_host->AddRefResource(res_);
}
Resource& Resource::operator=(const Resource& other) {
  if (other.res_ && g_host) g_host->AddRefResource(other.res_);
  Clear();
  res_ = other.res_;
  return *this;
}
Resource::~Resource() { Clear(); }
void Resource::Clear() {
  // Without a host the number is just forgotten. Zeroing it afterwards makes a second Clear, for
  // example from the destructor, do nothing.
  if (res_ && g_host) g_host->ReleaseResource(res_);
  res_ = 0;
}
// Takes over the reference that a host Create call returned, without adding one. A failed creation
// passes 0 and leaves the object null.
void Resource::PassRefFromConstructor(PP_Resource res) {
  Clear();
  res_ = res;
}
PP_Resource Resource::detach() {
  // Nothing is released: the caller must give the reference back, and the destructor then sees 0.
  PP_Resource r = res_;
  res_ = 0;
  return r;
}

InstanceHandle::InstanceHandle(Instance* instance) : pp_instance_(instance ? instance->pp_instance() : 0) {}

// ---- View -----------------------------------------------------------------------------------
Rect View::GetRect() const {
  // Starts as an empty rectangle, which is what a null view reports.
  PP_Rect r{{0, 0}, {0, 0}};
  if (!is_null() && g_host) g_host->ViewGetRect(pp_resource(), &r);
  return Rect(r);
}
Rect View::GetClipRect() const {
  PP_Rect r{{0, 0}, {0, 0}};
  if (!is_null() && g_host) g_host->ViewGetClipRect(pp_resource(), &r);
  return Rect(r);
}
bool View::IsVisible() const { return !is_null() && g_host && g_host->ViewIsVisible(pp_resource()) == PP_TRUE; }
bool View::IsFullscreen() const {
  return !is_null() && g_host && g_host->ViewIsFullscreen(pp_resource()) == PP_TRUE;
}
// A null view reports 1.0 rather than 0, so callers can multiply or divide by the scale.
float View::GetDeviceScale() const { return (!is_null() && g_host) ? g_host->ViewGetDeviceScale(pp_resource()) : 1.0f; }

// ---- Core -------------------------------------------------------------------------------------
void Core::AddRefResource(PP_Resource resource) {
  if (g_host) g_host->AddRefResource(resource);
}
void Core::ReleaseResource(PP_Resource resource) {
  if (g_host) g_host->ReleaseResource(resource);
}
PP_Time Core::GetTime() { return g_host ? g_host->GetTime() : 0.0; }
PP_TimeTicks Core::GetTimeTicks() { return g_host ? g_host->GetTimeTicks() : 0.0; }
void Core::CallOnMainThread(int32_t delay_in_milliseconds, const CompletionCallback& callback, int32_t result) {
  if (g_host) g_host->CallOnMainThread(delay_in_milliseconds, callback.pp_completion_callback(), result);
}
bool Core::IsMainThread() { return g_host && g_host->IsMainThread() == PP_TRUE; }

// ---- ImageData --------------------------------------------------------------------------------
ImageData::ImageData(const InstanceHandle& instance, PP_ImageDataFormat format, const Size& size, bool init_to_zero) {
  if (!g_host) return;
  // The new resource must be in place before Setup, which describes and maps whatever
  // pp_resource() holds.
  PassRefFromConstructor(g_host->ImageDataCreate(instance.pp_instance(), format, &size.pp_size(),
                                                 init_to_zero ? PP_TRUE : PP_FALSE));
  Setup();
}
// A copy refers to the same image and carries the same pixel address, so writes through one copy
// show in the other. The pixels are not duplicated.
ImageData::ImageData(const ImageData& other) : Resource(other), desc_(other.desc_), data_(other.data_) {}
ImageData& ImageData::operator=(const ImageData& other) {
  Resource::operator=(other);
  desc_ = other.desc_;
  data_ = other.data_;
  return *this;
}
void ImageData::Setup() {
  // The null test comes first so that the host is not asked to describe resource 0. Either failure
  // resets everything, so is_null(), a zero size and a null data() go together.
  if (is_null() || g_host->ImageDataDescribe(pp_resource(), &desc_) != PP_TRUE) {
    PassRefFromConstructor(0);
    desc_ = PP_ImageDataDesc{PP_IMAGEDATAFORMAT_BGRA_PREMUL, {0, 0}, 0};
    data_ = nullptr;
    return;
  }
  data_ = g_host->ImageDataMap(pp_resource());
}
PP_ImageDataFormat ImageData::GetNativeImageDataFormat() {
  return g_host ? g_host->ImageDataGetNativeFormat() : PP_IMAGEDATAFORMAT_BGRA_PREMUL;
}
const uint32_t* ImageData::GetAddr32(const Point& coord) const {
  // Coordinates run from 0 to width - 1 and height - 1; a coordinate equal to the size already
  // gives null, as does an image without mapped data.
  if (!data_ || coord.x() < 0 || coord.y() < 0 || coord.x() >= desc_.size.width || coord.y() >= desc_.size.height)
    return nullptr;
  // Stride counts bytes, hence the char pointer, and a pixel takes 4 bytes. With a stride of 40,
  // point (3, 2) lies at 2 * 40 + 3 * 4 = 92 bytes.
  return reinterpret_cast<const uint32_t*>(static_cast<const char*>(data_) + coord.y() * desc_.stride + coord.x() * 4);
}
uint32_t* ImageData::GetAddr32(const Point& coord) {
  // The cast to a const object selects the const overload; without it this method would call
  // itself without end.
  return const_cast<uint32_t*>(static_cast<const ImageData*>(this)->GetAddr32(coord));
}

// ---- Graphics2D ---------------------------------------------------------------------------------
Graphics2D::Graphics2D(const InstanceHandle& instance, const Size& size, bool is_always_opaque) : size_(size) {
  if (!g_host) return;
  PassRefFromConstructor(
      g_host->Graphics2DCreate(instance.pp_instance(), &size.pp_size(), is_always_opaque ? PP_TRUE : PP_FALSE));
  // Keeps size() truthful when the host refuses the device: a null device reports 0 by 0. Without
  // a host the constructor returns earlier and the requested size stays.
  if (is_null()) size_ = Size();
}
void Graphics2D::PaintImageData(const ImageData& image, const Point& top_left) {
  if (!is_null()) g_host->Graphics2DPaintImageData(pp_resource(), image.pp_resource(), &top_left.pp_point(), nullptr);
}
void Graphics2D::PaintImageData(const ImageData& image, const Point& top_left, const Rect& src_rect) {
  if (!is_null())
    g_host->Graphics2DPaintImageData(pp_resource(), image.pp_resource(), &top_left.pp_point(), &src_rect.pp_rect());
}
void Graphics2D::ReplaceContents(ImageData* image) {
  if (!image) return;
  // The image is given up even when this device is null, so the caller must not go on using its
  // ImageData or a pixel pointer taken from it.
  if (!is_null()) g_host->Graphics2DReplaceContents(pp_resource(), image->pp_resource());
  *image = ImageData();
}
int32_t Graphics2D::Flush(const CompletionCallback& cc) {
  // On a null device MayForce runs the callback inside this call with PP_ERROR_BADRESOURCE and
  // returns PP_OK_COMPLETIONPENDING, so the caller hears of the error only through the callback.
  // With a blocking callback, which has no function, the error itself is returned.
  if (is_null()) return cc.MayForce(PP_ERROR_BADRESOURCE);
  return g_host->Graphics2DFlush(pp_resource(), cc.pp_completion_callback());
}

// ---- Graphics3D ----------------------------------------------------------------------------------
// 3D devices are optional services of the host.
static bool Has3D() { return g_host && g_host->Graphics3DCreate && g_host->Graphics3DSwapBuffers; }

Graphics3D::Graphics3D(const InstanceHandle& instance, const int32_t attrib_list[]) {
  // The 0 stands for no share context; the other constructor passes the resource of an existing
  // device there.
  if (Has3D()) PassRefFromConstructor(g_host->Graphics3DCreate(instance.pp_instance(), 0, attrib_list));
}
Graphics3D::Graphics3D(const InstanceHandle& instance, const Graphics3D& share_context, const int32_t attrib_list[]) {
  if (Has3D())
    PassRefFromConstructor(
        g_host->Graphics3DCreate(instance.pp_instance(), share_context.pp_resource(), attrib_list));
}
int32_t Graphics3D::ResizeBuffers(int32_t width, int32_t height) {
  if (is_null() || !Has3D()) return PP_ERROR_BADRESOURCE;
  return g_host->Graphics3DResizeBuffers(pp_resource(), width, height);
}
int32_t Graphics3D::SwapBuffers(const CompletionCallback& cc) {
  // Fails in the same way as Graphics2D::Flush: the callback may already have run when this
  // returns.
  if (is_null() || !Has3D()) return cc.MayForce(PP_ERROR_BADRESOURCE);
  return g_host->Graphics3DSwapBuffers(pp_resource(), cc.pp_completion_callback());
}

// ---- Instance ----------------------------------------------------------------------------------------
Instance::Instance(PP_Instance instance) : pp_instance_(instance) {}
Instance::~Instance() = default;
bool Instance::Init(uint32_t, const char*[], const char*[]) { return true; }
// The host's view change reaches the View form first. A subclass that overrides that form gets no
// call to the rectangle form unless it makes one itself.
void Instance::DidChangeView(const View& view) { DidChangeView(view.GetRect(), view.GetClipRect()); }
void Instance::DidChangeView(const Rect&, const Rect&) {}
void Instance::DidChangeFocus(bool) {}
bool Instance::HandleInputEvent(const InputEvent&) { return false; }
void Instance::HandleMessage(const Var&) {}
bool Instance::BindGraphics(const Graphics2D& graphics) {
  // A null device passes resource 0 to the host; the same holds for the 3D overload.
  return g_host && g_host->BindGraphics(pp_instance_, graphics.pp_resource()) == PP_TRUE;
}
bool Instance::BindGraphics(const Graphics3D& graphics) {
  return g_host && g_host->BindGraphics(pp_instance_, graphics.pp_resource()) == PP_TRUE;
}
void Instance::PostMessage(const Var& message) {
  if (g_host) g_host->PostMessage(pp_instance_, message.pp_var());
}
void Instance::LogToConsole(PP_LogLevel level, const Var& value) {
  if (g_host) g_host->LogToConsole(pp_instance_, level, value.pp_var());
}
void Instance::LogToConsoleWithSource(PP_LogLevel level, const Var& source, const Var& value) {
  if (g_host) g_host->LogToConsoleWithSource(pp_instance_, level, source.pp_var(), value.pp_var());
}
int32_t Instance::RequestInputEvents(uint32_t event_classes) {
  return g_host ? g_host->RequestInputEvents(pp_instance_, event_classes) : PP_ERROR_NOINTERFACE;
}

Graphics3DClient::Graphics3DClient(Instance* instance) : pp_instance_(instance ? instance->pp_instance() : 0) {
  // Clients are kept by instance number, one for each, so a later one replaces an earlier one.
  // Registration needs a running module, as Get() is null before CreateModule has returned.
  if (Module* m = Module::Get()) m->AddGraphics3DClient(pp_instance_, this);
}
Graphics3DClient::~Graphics3DClient() {
  // Takes the pointer out of the module's map so that a later context loss does not call a
  // destroyed object.
  if (Module* m = Module::Get()) m->RemoveGraphics3DClient(pp_instance_);
}

// ---- Module ---------------------------------------------------------------------------------------------
Module::Module() = default;
Module::~Module() = default;
Module* Module::Get() { return g_module; }
bool Module::Init() { return true; }
const void* Module::GetBrowserInterface(const char* interface_name) {
  return get_browser_interface_ ? get_browser_interface_(interface_name) : nullptr;
}
Instance* Module::InstanceForPPInstance(PP_Instance instance) {
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : it->second;
}
bool Module::InternalInit(PP_Module mod, PPB_GetInterface get_browser_interface) {
  // The fields are filled before Init() so that a plug-in's override can already use host(),
  // pp_module() and GetBrowserInterface.
  pp_module_ = mod;
  get_browser_interface_ = get_browser_interface;
  host_ = g_host;
  return Init();
}
void Module::AddGraphics3DClient(PP_Instance instance, Graphics3DClient* client) { clients_[instance] = client; }
void Module::RemoveGraphics3DClient(PP_Instance instance) { clients_.erase(instance); }
Graphics3DClient* Module::Graphics3DClientFor(PP_Instance instance) {
  auto it = clients_.find(instance);
  return it == clients_.end() ? nullptr : it->second;
}

// ---- The plug-in's table ---------------------------------------------------------------------------------
namespace {

PP_Bool DidCreate(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]) {
  if (!g_module) return PP_FALSE;
  Instance* obj = g_module->CreateInstance(instance);
  if (!obj) return PP_FALSE;
  // Registered before Init so that lookups by number work while Init runs; a failing Init has to
  // undo this before the object is deleted.
  g_module->AddInstance(instance, obj);
  if (!obj->Init(argc, argn, argv)) {
    g_module->RemoveInstance(instance);
    delete obj;
    return PP_FALSE;
  }
  return PP_TRUE;
}

void DidDestroy(PP_Instance instance) {
  if (!g_module) return;
  Instance* obj = g_module->InstanceForPPInstance(instance);
  if (!obj) return;
  // Removed from the map before deletion, so a lookup made from the instance's destructor finds
  // nothing rather than a half-destroyed object. The map holds plain pointers, and the delete here
  // is what frees the instance.
  g_module->RemoveInstance(instance);
  delete obj;
}

void DidChangeView(PP_Instance instance, PP_Resource view) {
  Instance* obj = g_module ? g_module->InstanceForPPInstance(instance) : nullptr;
  // The temporary View holds its own reference during the call. An override that wants the view
  // later must keep a copy.
  if (obj) obj->DidChangeView(View(view));
}

void DidChangeFocus(PP_Instance instance, PP_Bool has_focus) {
  Instance* obj = g_module ? g_module->InstanceForPPInstance(instance) : nullptr;
  if (obj) obj->DidChangeFocus(has_focus == PP_TRUE);
}

void HandleMessage(PP_Instance instance, PP_Var message) {
  Instance* obj = g_module ? g_module->InstanceForPPInstance(instance) : nullptr;
  // The Var adds a reference and drops it on return, leaving the host's own untouched. Messages
  // for an unknown instance number are ignored.
  if (obj) obj->HandleMessage(Var(message));
}

void Graphics3DContextLost(PP_Instance instance) {
  // Looks in the client map, not the instance map, so instances that are not Graphics3DClients
  // hear nothing.
  Graphics3DClient* client = g_module ? g_module->Graphics3DClientFor(instance) : nullptr;
  if (client) client->Graphics3DContextLost();
}

// Filled by position, so the order must match the members of YPPP_Plugin.
const YPPP_Plugin kPluginTable = {DidCreate, DidDestroy, DidChangeView, DidChangeFocus, HandleMessage,
                                  Graphics3DContextLost};

// GL glue state: the host table and the context made current through it.
const YPPB_Host* g_gl_host = nullptr;
// Separate for each thread: a context made current on one thread reads as 0 on another that has
// set none.
thread_local PP_Resource g_current_context = 0;

}  // namespace
}  // namespace pp

YPP_EXPORT int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface) {
  if (!get_browser_interface) return PP_ERROR_NOINTERFACE;
  const auto* host = static_cast<const YPPB_Host*>(get_browser_interface(YPPB_HOST_INTERFACE));
  if (!host) return PP_ERROR_NOINTERFACE;
  // A second start is refused before any state changes, so the running module keeps working.
  if (pp::g_module) return PP_ERROR_FAILED;
  // Must precede CreateModule, since the module's constructor may already create Vars or
  // resources.
  pp::g_host = host;
  pp::Module* m = pp::CreateModule();
  if (!m) {
    pp::g_host = nullptr;
    return PP_ERROR_FAILED;
  }
  // Set before InternalInit so that Module::Get() works inside the plug-in's Init.
  pp::g_module = m;
  if (!m->InternalInit(module, get_browser_interface)) {
    // The module is unpublished first, then deleted while g_host is still set, so members holding
    // host references can release them.
    pp::g_module = nullptr;
    delete m;
    pp::g_host = nullptr;
    return PP_ERROR_FAILED;
  }
  return PP_OK;
}

YPP_EXPORT const void* PPP_GetInterface(const char* interface_name) {
  // Compares the text, not the pointer, because host and plug-in each have their own copy of the
  // name. Other names, and null, get null.
  if (interface_name && std::strcmp(interface_name, YPPP_PLUGIN_INTERFACE) == 0) return &pp::kPluginTable;
  return nullptr;
}

YPP_EXPORT void PPP_ShutdownModule(void) {
  pp::Module* m = pp::g_module;
  if (m) {
    // Instances still alive belong to the host, which destroys them before this call.
    delete m;
  }
  // Cleared only after the delete, so the module's destructor still has Module::Get() and the host
  // table. With g_module null, PPP_InitializeModule can succeed again.
  pp::g_module = nullptr;
  pp::g_gl_host = nullptr;
  pp::g_host = nullptr;
}

// ---- GL glue ---------------------------------------------------------------------------------------------
YPP_GL GLboolean glInitializePPAPI(PPB_GetInterface get_browser_interface) {
  if (!get_browser_interface) return GL_FALSE;
  const auto* host = static_cast<const YPPB_Host*>(get_browser_interface(YPPB_HOST_INTERFACE));
  // Both entries are needed, one to create a device and one to make it current. On failure
  // g_gl_host keeps its earlier value.
  if (!host || !host->Graphics3DCreate || !host->Graphics3DMakeCurrent) return GL_FALSE;
  pp::g_gl_host = host;
  return GL_TRUE;
}

YPP_GL GLboolean glTerminatePPAPI(void) {
  // Only the GL table is dropped; g_host stays, so 2D drawing and messages go on working.
  pp::g_gl_host = nullptr;
  return GL_TRUE;
}

YPP_GL void glSetCurrentContextPPAPI(PP_Resource context) {
  if (!pp::g_gl_host) return;
  // Recorded only when the host agrees; after a refusal glGetCurrentContextPPAPI still reports the
  // earlier context. Before glInitializePPAPI this call does nothing.
  if (pp::g_gl_host->Graphics3DMakeCurrent(context) == PP_TRUE) pp::g_current_context = context;
}

YPP_GL PP_Resource glGetCurrentContextPPAPI(void) { return pp::g_current_context; }
