/*
 * Asks the EGL/GLES2 driver for its renderer string and caches the answer for the process. The
 * query brings up a display, surfaceless if possible, and makes a throwaway context current just
 * long enough to read the string. A failure at any step leaves the list empty, and that empty
 * result is cached too.
 */
#include "gpu_adapter.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <mutex>

namespace yalo_gpu {

namespace {

std::vector<std::string> queryAdapters() {
  std::vector<std::string> names;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  // The extension string is null where EGL has no client extensions, so it is tested before the
  // search.
  if (getPlatformDisplay && ext && std::strstr(ext, "EGL_MESA_platform_surfaceless"))
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  // The default display is also tried when the surfaceless one exists but fails to initialize.
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return names;
  }
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  // glGetString needs a current context; this 1x1 pbuffer only serves to make one current.
  const EGLint surfaceAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed with no match, hence the test of count.
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, configAttribs, &config, 1, &count) && count > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    EGLSurface surface =
        context != EGL_NO_CONTEXT ? eglCreatePbufferSurface(display, config, surfaceAttribs) : EGL_NO_SURFACE;
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
      const GLubyte* text = glGetString(GL_RENDERER);
      if (text && *text) names.emplace_back(reinterpret_cast<const char*>(text));
      // Unbound first, because EGL defers destroying a context or surface that is still current.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglReleaseThread();
  return names;
}

}  // namespace

const std::vector<std::string>& graphicsAdapterNames() {
  static std::once_flag once;
  // A pointer that is not deleted, so returned references stay valid even during static
  // destruction.
  static const std::vector<std::string>* names = nullptr;
  std::call_once(once, [] { names = new std::vector<std::string>(queryAdapters()); });
  return *names;
}

}  // namespace yalo_gpu
