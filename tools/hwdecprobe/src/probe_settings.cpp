#include "probe_settings.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>

namespace hwdecprobe {

ProbeSettings ProbeSettings::fromEnvironment() {
  ProbeSettings s;
  if (const char* v = std::getenv("YALO_HWDECPROBE_DEADLINE_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end && !*end && ms > 0 && ms <= 3600000) s.deadlineMs = static_cast<int>(ms);
  }
  if (const char* v = std::getenv("YALO_HWDECPROBE_GPU")) {
    s.gpuOverride = true;
    s.gpuName = v;
  }
  if (const char* v = std::getenv("YALO_HWDECPROBE_CRASH_URL")) {
    if (*v) s.crashUrlBase = v;
  }
  return s;
}

std::vector<std::string> getAdapterNames() {
  std::vector<std::string> names;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (getPlatformDisplay && ext && std::strstr(ext, "EGL_MESA_platform_surfaceless"))
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return names;
  }
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, configAttribs, &config, 1, &count) && count > 0) {
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = context != EGL_NO_CONTEXT ? eglCreatePbufferSurface(display, config, pbufferAttribs)
                                                   : EGL_NO_SURFACE;
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
        eglMakeCurrent(display, surface, surface, context)) {
      const GLubyte* renderer = glGetString(GL_RENDERER);
      if (renderer && *renderer) names.emplace_back(reinterpret_cast<const char*>(renderer));
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  return names;
}

}  // namespace hwdecprobe
