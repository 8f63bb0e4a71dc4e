// OpenGL ES 2 contexts on an offscreen EGL pbuffer (Mesa, headless).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <EGL/egl.h>

namespace ypp {

struct GlAttributes {
  int32_t width = 1;
  int32_t height = 1;
  int32_t alpha = 0;
  int32_t depth = 0;
  int32_t stencil = 0;
};

class GlContext {
 public:
  // Null when no display or context can be had; error tells why.
  static GlContext* Create(const GlAttributes& attributes, GlContext* share, std::string* error);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool MakeCurrent();
  static void ReleaseCurrent();
  bool IsCurrent() const;
  bool Resize(int32_t width, int32_t height);
  // Finishes drawing and reads the surface as RGBA rows from the top.
  bool ReadPixels(std::vector<uint8_t>* rgba, int32_t* width, int32_t* height);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  GlContext() = default;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLConfig config_ = nullptr;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace ypp
