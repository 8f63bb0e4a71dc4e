// A test add-on over the offscreen windows: the tests make windows for the
// add-on's window functions and read back what those did to them.

#include <napi.h>

#include <string>
#include <vector>

#include "platform_os/offscreen_window.h"

namespace {
using platform_os::WindowHandle;

// Turns a JavaScript argument back into a window handle. A missing argument reads as undefined,
// becomes NaN and so gives handle 0 rather than an error here.
WindowHandle handleOf(const Napi::CallbackInfo& info, size_t i = 0) {
  return static_cast<WindowHandle>(info[i].ToNumber().Int64Value());
}
// JavaScript numbers are doubles, so a handle or counter stays exact only up to 2^53. Within that
// range handleOf() undoes the conversion, which lets a test pass the result of create straight to
// the other functions.
Napi::Value number(Napi::Env env, uint64_t v) { return Napi::Number::New(env, static_cast<double>(v)); }

// The lambdas capture nothing: what a test knows of a window is its handle number, and each call
// asks platform_os again.
Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("create", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
    return number(info.Env(), platform_os::createOffscreenWindow(info[0].ToNumber().Int32Value(), info[1].ToNumber().Int32Value()));
  }));
  exports.Set("destroy", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), platform_os::destroyOffscreenWindow(handleOf(info)));
  }));
  exports.Set("exists", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), platform_os::isOffscreenWindow(handleOf(info)));
  }));
  exports.Set("info", Napi::Function::New(env, [](const Napi::CallbackInfo& info) -> Napi::Value {
    Napi::Env e = info.Env();
    const WindowHandle w = handleOf(info);
    platform_os::WindowRect r{};
    uint32_t style = 0, ex = 0;
    // Gives null unless both queries succeed, so a test must check for null before reading any
    // field.
    if (!platform_os::getOffscreenWindowRect(w, &r) || !platform_os::getOffscreenWindowStyle(w, &style, &ex))
      return e.Null();
    Napi::Object o = Napi::Object::New(e);
    o.Set("rect", Napi::Array::New(e));
    Napi::Array rect = o.Get("rect").As<Napi::Array>();
    rect.Set(0u, r.left);
    rect.Set(1u, r.top);
    // The script gets left, top, width and height, not the right and bottom edges: left 10 and
    // right 110 give a width of 100.
    rect.Set(2u, r.right - r.left);
    rect.Set(3u, r.bottom - r.top);
    o.Set("className", platform_os::offscreenWindowClass(w));
    o.Set("parent", number(e, platform_os::offscreenWindowParent(w)));
    o.Set("style", number(e, style));
    o.Set("exStyle", number(e, ex));
    Napi::Array children = Napi::Array::New(e);
    uint32_t i = 0;
    for (WindowHandle c : platform_os::offscreenWindowChildren(w)) children.Set(i++, number(e, c));
    o.Set("children", children);
    o.Set("presents", number(e, platform_os::offscreenWindowPresentCount(w)));
    return o;
  }));
  // The composed pixel (0xRRGGBB) at x, y.
  exports.Set("pixel", Napi::Function::New(env, [](const Napi::CallbackInfo& info) -> Napi::Value {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    const int x = info[1].ToNumber().Int32Value(), y = info[2].ToNumber().Int32Value();
    // The read must come first because it fills w and h, which the bounds checks then use. x equal
    // to w is already outside.
    if (!platform_os::readOffscreenWindowPixels(handleOf(info), &px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h)
      return info.Env().Null();
    // Rows lie one after another: in a window 10 wide, x 3 and y 2 give index 23. The mask drops
    // the top byte, so 0xFF112233 comes back as 0x112233.
    return Napi::Number::New(info.Env(), px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu);
  }));
  exports.Set("savePng", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), platform_os::saveOffscreenWindowPng(handleOf(info), info[1].ToString().Utf8Value()));
  }));
  return exports;
}
}  // namespace

NODE_API_MODULE(yms_window_probe, Init)
