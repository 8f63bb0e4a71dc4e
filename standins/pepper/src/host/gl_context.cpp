/*
 * Wraps one EGL context, its config and its pbuffer in a GlContext, on a display shared by the
 * whole process. Create picks a config, makes the context and lets Resize make the first surface;
 * later Resize calls change the surface under the same context. ReadPixels copies the surface to
 * memory and puts back what the calling thread had current. EGL keeps the current context per
 * thread, so IsCurrent, MakeCurrent and ReleaseCurrent speak for the calling thread alone.
 */
#include "gl_context.h"

#include <algorithm>
#include <mutex>

#include <EGL/eglext.h>
#include <GLES2/gl2.h>

namespace ypp {
namespace {

// One display for the process, made on first use; it is never terminated, since other
// threads may still hold contexts of it.
EGLDisplay SharedDisplay(std::string* error) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  // The lambda runs once per process, so a failure sticks: later calls get no display and the same
  // text.
  std::call_once(once, [] {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Null where EGL has no list of client extensions, hence the empty text.
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    std::string ext = client_ext ? client_ext : "";
    EGLDisplay d = EGL_NO_DISPLAY;
    if (get_platform_display && ext.find("EGL_MESA_platform_surfaceless") != std::string::npos)
      d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // The default display is tried both when surfaceless is not offered and when it fails to
    // initialise.
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
      d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        failure = "no EGL display (surfaceless or default)";
        return;
      }
    }
    display = d;
  });
  if (display == EGL_NO_DISPLAY && error) *error = failure;
  return display;
}

}  // namespace

GlContext* GlContext::Create(const GlAttributes& a, GlContext* share, std::string* error) {
  EGLDisplay display = SharedDisplay(error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  // The bound API belongs to the thread, so it is set at each creation and not once with the
  // display.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    if (error) *error = "eglBindAPI failed";
    return nullptr;
  }
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                   EGL_ALPHA_SIZE, a.alpha > 0 ? a.alpha : 0,
                                   EGL_DEPTH_SIZE, a.depth > 0 ? a.depth : 0,
                                   EGL_STENCIL_SIZE, a.stencil > 0 ? a.stencil : 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The sizes are minimums, and a call that matches nothing still succeeds with count 0, so both
  // are tested.
  if (!eglChooseConfig(display, config_attribs, &config, 1, &count) || count < 1) {
    if (error) *error = "no EGL config for a GLES2 pbuffer";
    return nullptr;
  }
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, share ? share->context_ : EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) {
    if (error) *error = "eglCreateContext failed";
    return nullptr;
  }
  auto* gl = new GlContext();
  gl->display_ = display;
  gl->config_ = config;
  gl->context_ = context;
  if (!gl->Resize(a.width, a.height)) {
    if (error) *error = "eglCreatePbufferSurface failed";
    delete gl;
    return nullptr;
  }
  return gl;
}

GlContext::~GlContext() {
  // EGL puts off destroying a context or surface that is current, so this thread lets go first.
  if (IsCurrent()) ReleaseCurrent();
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
}

bool GlContext::MakeCurrent() {
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

void GlContext::ReleaseCurrent() {
  EGLDisplay d = eglGetCurrentDisplay();
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GlContext::IsCurrent() const { return context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_; }

bool GlContext::Resize(int32_t width, int32_t height) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  // Made before the old surface goes, so a failure leaves the context with its old surface and
  // size.
  EGLSurface surface = eglCreatePbufferSurface(display_, config_, attribs);
  if (surface == EGL_NO_SURFACE) return false;
  bool was_current = IsCurrent();
  EGLSurface old = surface_;
  surface_ = surface;
  width_ = width;
  height_ = height;
  // The thread is still bound to the old surface; binding again moves it to the new one before the
  // old is destroyed.
  if (was_current) MakeCurrent();
  if (old != EGL_NO_SURFACE) eglDestroySurface(display_, old);
  return true;
}

bool GlContext::ReadPixels(std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) {
  // Keep whatever the caller had current.
  EGLDisplay prev_display = eglGetCurrentDisplay();
  EGLContext prev_context = eglGetCurrentContext();
  EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
  bool switched = prev_context != context_;
  if (switched && !MakeCurrent()) return false;
  glFinish();
  std::vector<uint8_t> pixels(size_t(width_) * height_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows start at the bottom.
  rgba->resize(pixels.size());
  size_t row = size_t(width_) * 4;
  // With height_ 3, row 0 of the result comes from GL row 2, row 1 from 1 and row 2 from 0.
  for (int32_t y = 0; y < height_; ++y)
    std::copy(pixels.begin() + (height_ - 1 - y) * row, pixels.begin() + (height_ - y) * row, rgba->begin() + y * row);
  *width = width_;
  *height = height_;
  if (switched) {
    if (prev_context != EGL_NO_CONTEXT)
      eglMakeCurrent(prev_display, prev_draw, prev_read, prev_context);
    else
      ReleaseCurrent();
  }
  return true;
}

}  // namespace ypp
