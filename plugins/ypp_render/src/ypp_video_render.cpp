// The shared drawing step of the video renderers.
#include "ypp_video_render.h"

#include "ypp_gl_program.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <GLES2/gl2ext.h>
#include <libyuv/scale_argb.h>

#include "ypepper/gles2.h"
#include "ypp_dispatch.h"
#include "ypphelper.h"

namespace {

// Puts the caller's newest picture on the element. ShowPixels stores the pointer and size, and
// Render either uploads them to a texture and draws a quad, or has Compose build a view-sized
// image for Graphics2D. inFlight_ closes Render until OnFlushed reopens it, and pending_ remembers
// that a picture came meanwhile. InitGL rebuilds all graphics state; the texture and vertex buffer
// depend on the picture's size, so they follow in the first Render. ConvertPixels applies the same
// fill modes to plain buffers, without an instance.
const char kVertexShader[] =
    "varying vec2 v_texCoord;\n"
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texCoord;\n"
    "  gl_Position = a_position;\n"
    "}\n";

// The sampler name is part of the source, so Draw must look the uniform up under the same name.
std::string FragmentShader(const std::string& sampler) {
    return "precision mediump float;\n"
           "varying vec2 v_texCoord;\n"
           "uniform sampler2D " + sampler + ";\n"
           "void main() {\n"
           "  gl_FragColor = texture2D(" + sampler + ", v_texCoord);\n"
           "}\n";
}

// A view- or frame-sized BGRA image; null when a side is 0.
pp::ImageData MakeImage(pp::Instance* instance, int width, int height) {
    if (width <= 0 || height <= 0) return pp::ImageData();
    // The last argument leaves the pixels uninitialised, so whoever fills the image must write all
    // of them.
    return pp::ImageData(instance, PP_IMAGEDATAFORMAT_BGRA_PREMUL, pp::Size(width, height), false);
}

// Goes row by row because an image's stride may be larger than width * 4. The source is taken as
// packed, and a size that differs from the image's is refused.
bool CopyPixels(pp::ImageData* image, const uint8_t* pixels, int width, int height) {
    if (image->is_null() || image->size() != pp::Size(width, height) || !pixels) return false;
    auto* dst = static_cast<uint8_t*>(image->data());
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * image->stride(), pixels + size_t(y) * width * 4, size_t(width) * 4);
    return true;
}

// Fills the first row and copies it down. On a little-endian processor the word 0xFF102030 lies in
// memory as 30 20 10 FF, which is blue, green, red, alpha.
void FillColor(pp::ImageData* image, uint32_t value) {
    auto* dst = static_cast<uint8_t*>(image->data());
    int w = image->size().width(), h = image->size().height();
    auto* first = reinterpret_cast<uint32_t*>(dst);
    for (int x = 0; x < w; ++x) first[x] = value;
    for (int y = 1; y < h; ++y) std::memcpy(dst + size_t(y) * image->stride(), dst, size_t(w) * 4);
}

bool Scale(const pp::ImageData& from, pp::ImageData* to) {
    return libyuv::ARGBScale(static_cast<const uint8_t*>(from.data()), from.stride(), from.size().width(),
                             from.size().height(), static_cast<uint8_t*>(to->data()), to->stride(),
                             to->size().width(), to->size().height(), libyuv::kFilterLinear) == 0;
}

// Copies the centre of s into v (or s into the centre of v) where their sizes differ.
void CentringCopy(const pp::ImageData& s, pp::ImageData* v) {
    int sw = s.size().width(), sh = s.size().height(), vw = v->size().width(), vh = v->size().height();
    const auto* src = static_cast<const uint8_t*>(s.data());
    auto* dst = static_cast<uint8_t*>(v->data());
    if (sw == vw) {
        // Positive when rows are cut, negative when bars are left. With sh = 100 and vh = 60, c is
        // 20 and source rows 20 to 79 are copied; with sh = 60 and vh = 100, c is -20 and the 60
        // rows land from view row 20 on.
        int c = (sh - vh) / 2;
        int rows = std::min(sh - std::max(c, 0), vh - std::max(-c, 0));
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + size_t(y + std::max(-c, 0)) * v->stride(), src + size_t(y + std::max(c, 0)) * s.stride(),
                        size_t(vw) * 4);
        return;
    }
    // The same for columns: sw = 200 in vw = 320 gives b = -60, so each row starts 240 bytes into
    // the view. FitSize makes one side equal to the view's, so when the widths differ the heights
    // match and c is 0.
    int b = (sw - vw) / 2;
    int rows = std::min(sh, vh);
    int c = (sh - vh) / 2;
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y + std::max(-c, 0)) * v->stride() + size_t(std::max(-b, 0)) * 4,
                    src + size_t(y + std::max(c, 0)) * s.stride() + size_t(std::max(b, 0)) * 4,
                    size_t(std::min(vw, sw)) * 4);
}

// Any mode other than fit and clip is treated as stretch. Fit and clip go through a temporary
// image of the fitted size, which is then centred in the view.
bool FillImage(pp::Instance* instance, pp::ImageData* view, const pp::ImageData& frame, int mode, uint32_t background) {
    if (view->is_null() || frame.is_null()) return false;
    int fw = frame.size().width(), fh = frame.size().height();
    int vw = view->size().width(), vh = view->size().height();
    if (mode == FILL_FIT || mode == FILL_CLIP) {
        int w = 0, h = 0;
        FitSize(fw, fh, vw, vh, mode == FILL_CLIP, &w, &h);
        pp::ImageData scaled = MakeImage(instance, w, h);
        // Rounding down can leave no width or height: a 1 x 10000 frame fitted into 100 x 100 gets
        // a width of 0, hence a null image.
        if (scaled.is_null()) return false;
        if (w == fw && h == fh) CopyPixels(&scaled, static_cast<const uint8_t*>(frame.data()), fw, fh);
        else if (!Scale(frame, &scaled)) return false;
        // Only fit leaves part of the view uncovered; a clipped picture overwrites every pixel.
        if (mode == FILL_FIT) FillColor(view, background);
        if (w == vw && h == vh) CopyPixels(view, static_cast<const uint8_t*>(scaled.data()), vw, vh);
        else CentringCopy(scaled, view);
        return true;
    }
    if (fw == vw && fh == vh) return CopyPixels(view, static_cast<const uint8_t*>(frame.data()), fw, fh);
    return Scale(frame, view);
}

}  // namespace

// x is the width the frame takes at the view's full height. For 1920 x 1080 in 800 x 600 it is
// 1066: too wide to fit, so fitting takes the full width and gives 800 x 450, while covering gives
// 1066 x 600. One side thus equals the view's. The products are 64-bit so that large sides don't
// overflow, and an empty frame gets the view's size.
void FitSize(int fw, int fh, int vw, int vh, bool cover, int* w, int* h) {
    if (fw == 0 || fh == 0) {
        *w = vw;
        *h = vh;
    } else {
        int64_t x = int64_t(fw) * vh / fh;
        bool wide = cover ? x >= vw : vw >= x;
        if (wide) {
            *w = int(x);
            *h = vh;
        } else {
            *w = vw;
            *h = int(int64_t(fh) * vw / fw);
        }
    }
    *w = std::max(*w, 0);
    *h = std::max(*h, 0);
}

YPPVideoRender::YPPVideoRender(pp::Instance* instance)
    : instance_(instance), factory_(this), samplerName_("texture_" + std::to_string(uint32_t(instance->pp_instance()))) {}

// Callbacks are cancelled first so that none reaches a destroyed object, and the GL objects go
// while their context still exists.
YPPVideoRender::~YPPVideoRender() {
    factory_.CancelAll();
    DeleteGLObjects();
    delete context_;
    delete graphics2d_;
}

uint32_t YPPVideoRender::backgroundColor() const {
    return uint32_t(alpha_) << 24 | uint32_t(red_) << 16 | uint32_t(green_) << 8 | blue_;
}

// An empty rectangle keeps the present graphics, and a change that leaves the size alone costs
// nothing. A new size needs new graphics, since both kinds are created at the view's size, and
// then a redraw of the stored picture.
void YPPVideoRender::DidChangeView(const pp::View& view) {
    pp::Rect rect = view.GetRect();
    if (rect.width() == 0 || rect.height() == 0) return;
    if (rect.width() == viewWidth_ && rect.height() == viewHeight_) return;
    viewWidth_ = rect.width();
    viewHeight_ = rect.height();
    YPP_LOG_ERROR("view size(" + std::to_string(viewWidth_) + "," + std::to_string(viewHeight_) + ")", instance_);
    InitGL();
    Render();
}

void YPPVideoRender::DeleteGLObjects() {
    if (!context_) return;
    MakeCurrent();
    if (texture_) glDeleteTextures(1, &texture_);
    if (buffer_) glDeleteBuffers(1, &buffer_);
    if (program_) glDeleteProgram(program_);
    texture_ = buffer_ = program_ = 0;
    // The callers delete context_ next, so it must not stay current.
    glSetCurrentContextPPAPI(0);
}

void YPPVideoRender::InitGL() {
    // An outstanding swap belonged to the graphics dropped here. Left set, the flag would make the
    // next Render only mark its picture as waiting.
    inFlight_ = false;
    DeleteGLObjects();
    delete context_;
    context_ = nullptr;
    delete graphics2d_;
    graphics2d_ = nullptr;
    textureWidth_ = textureHeight_ = 0;  // the new context has no texture yet
    if (renderType_ == RENDER_OPENGL_3D && !InitGL3D()) {
        YPP_LOG_WARN("InitGL3D Failed, using RENDER_OPENGL_2D.", instance_);
        // The fallback sticks: later InitGL calls go straight to 2D until SetRenderType asks for
        // 3D again. The check below then sets up 2D in this same call.
        renderType_ = RENDER_OPENGL_2D;
    }
    if (renderType_ == RENDER_OPENGL_2D && !InitGL2D()) YPP_LOG_ERROR("InitGL2D Failed.", instance_);
}

void YPPVideoRender::MakeCurrent() {
    if (context_) glSetCurrentContextPPAPI(context_->pp_resource());
}

void YPPVideoRender::ClearColor() {
    glClearColor(red_ / 255.0f, green_ / 255.0f, blue_ / 255.0f, alpha_ / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

bool YPPVideoRender::InitGL3D() {
    if (!glInitializePPAPI(pp::Module::Get()->get_browser_interface())) {
        YPP_LOG_WARN("RENDER_OPENGL_3D glInitializePPAPI Failed.", instance_);
        return false;
    }
    const int32_t attributes[] = {PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0, PP_GRAPHICS3DATTRIB_BLUE_SIZE, 8,
                                  PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8, PP_GRAPHICS3DATTRIB_RED_SIZE, 8,
                                  PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0, PP_GRAPHICS3DATTRIB_STENCIL_SIZE, 0,
                                  PP_GRAPHICS3DATTRIB_SAMPLES, 0, PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
                                  PP_GRAPHICS3DATTRIB_WIDTH, viewWidth_, PP_GRAPHICS3DATTRIB_HEIGHT, viewHeight_,
                                  PP_GRAPHICS3DATTRIB_NONE};
    auto* context = new pp::Graphics3D(instance_, attributes);
    if (context->is_null()) {
        delete context;
        YPP_LOG_WARN("RENDER_OPENGL_3D Graphics3D Create Failed.", instance_);
        return false;
    }
    // MakeCurrent works on context_, so it is set before the binding is known to succeed and
    // cleared again if that fails.
    context_ = context;
    MakeCurrent();
    ClearColor();
    glViewport(0, 0, viewWidth_, viewHeight_);
    if (!instance_->BindGraphics(*context_)) {
        YPP_LOG_ERROR("RENDER_OPENGL_3D BindGraphics Failed.", instance_);
        DeleteGLObjects();
        delete context_;
        context_ = nullptr;
        return false;
    }
    BuildProgram();
    // InitGL has set the texture size to 0, so this call and the next return at once; Render makes
    // both objects when it sees that the picture's size differs.
    BuildVertexBuffer();
    CreateTexture();
    return true;
}

bool YPPVideoRender::InitGL2D() {
    auto* graphics = new pp::Graphics2D(instance_, pp::Size(viewWidth_, viewHeight_), false);
    if (graphics->is_null()) {
        delete graphics;
        YPP_LOG_ERROR("RENDER_OPENGL_2D Graphics2D Create Failed", instance_);
        return false;
    }
    graphics2d_ = graphics;
    if (!instance_->BindGraphics(*graphics2d_)) {
        YPP_LOG_ERROR("RENDER_OPENGL_2D BindGraphics Failed", instance_);
        return false;
    }
    return true;
}

void YPPVideoRender::BuildProgram() {
    program_ = YPPHelper::BuildProgram(kVertexShader, FragmentShader(samplerName_), instance_);
}

void YPPVideoRender::BuildVertexBuffer() {
    if (renderType_ != RENDER_OPENGL_3D || !context_ || textureWidth_ == 0 || textureHeight_ == 0 || viewWidth_ == 0 ||
        viewHeight_ == 0)
        return;
    // Four corners as a triangle strip: top left, bottom left, top right, bottom right. The first
    // eight floats are positions, the last eight texture coordinates, with 0 at the top because
    // the picture's first row is its top row.
    GLfloat v[16] = {-1, 1, -1, -1, 1, 1, 1, -1, 0, 0, 0, 1, 1, 0, 1, 1};
    if (fillMode_ == FILL_FIT) {
        int fw = 0, fh = 0;
        FitSize(textureWidth_, textureHeight_, viewWidth_, viewHeight_, false, &fw, &fh);
        // Fit shrinks the quad. For 1920 x 1080 in 800 x 600, fh is 450 and dy is 150 / 600 =
        // 0.25, so y runs from 0.75 to -0.75, three quarters of the height.
        float dx = float(viewWidth_ - fw) / float(viewWidth_), dy = float(viewHeight_ - fh) / float(viewHeight_);
        const GLfloat p[8] = {dx - 1, 1 - dy, dx - 1, dy - 1, 1 - dx, 1 - dy, 1 - dx, dy - 1};
        std::copy(p, p + 8, v);
    } else if (fillMode_ == FILL_CLIP) {
        int cw = 0, ch = 0;
        FitSize(textureWidth_, textureHeight_, viewWidth_, viewHeight_, true, &cw, &ch);
        // Clip keeps the full quad and narrows the part of the texture shown. For the same sizes
        // cw is 1066 and cx is 133 / 1066, about 0.125, so an eighth is cut off at the left and at
        // the right.
        float cx = cw ? float(cw - viewWidth_) * 0.5f / float(cw) : 0.f;
        float cy = ch ? float(ch - viewHeight_) * 0.5f / float(ch) : 0.f;
        const GLfloat t[8] = {cx, cy, cx, 1 - cy, 1 - cx, cy, 1 - cx, 1 - cy};
        std::copy(t, t + 8, v + 8);
    }
    MakeCurrent();
    ClearColor();
    if (buffer_) glDeleteBuffers(1, &buffer_);
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STATIC_DRAW);
    glGetError();
}

// Only reserves storage at the current texture size; the pixels come with the upload in Render.
void YPPVideoRender::CreateTexture() {
    if (textureWidth_ == 0 || textureHeight_ == 0 || !context_) return;
    MakeCurrent();
    if (texture_) glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glGetError();
    glActiveTexture(GL_TEXTURE0 + textureUnit_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // OpenGL ES 2 treats a texture whose sides are not powers of two as incomplete unless it is
    // clamped to the edge and filtered without mipmaps, and would then sample black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, textureWidth_, textureHeight_, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
    glGetError();
}

void YPPVideoRender::Draw() {
    MakeCurrent();
    // Without a usable program nothing is drawn, but Render still swaps.
    if (!glIsProgram(program_)) return;
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, samplerName_.c_str()), textureUnit_);
    glGetError();
    GLint position = glGetAttribLocation(program_, "a_position");
    GLint texCoord = glGetAttribLocation(program_, "a_texCoord");
    glGetError();
    if (position < 0 || texCoord < 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glEnableVertexAttribArray(GLuint(position));
    glEnableVertexAttribArray(GLuint(texCoord));
    glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // With a buffer bound the pointer is a byte offset: 8 position floats of 4 bytes come first,
    // so the texture coordinates start at 32.
    glVertexAttribPointer(GLuint(texCoord), 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(32));
    glGetError();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void YPPVideoRender::Render() {
    if (!enabled_ || !pixels_ || frameWidth_ == 0 || frameHeight_ == 0 || viewWidth_ == 0 || viewHeight_ == 0) return;
    if (inFlight_) {
        // A flag is enough, as ShowPixels has already replaced the stored picture; several
        // arriving during one swap lead to one redraw, with the last.
        pending_ = true;
        return;
    }
    inFlight_ = true;
    pending_ = false;
    if (renderType_ == RENDER_OPENGL_3D) {
        if (!context_) {
            inFlight_ = false;
            return;
        }
        MakeCurrent();
        if (frameWidth_ != textureWidth_ || frameHeight_ != textureHeight_) {
            // Both builders read these fields, so they must hold the new size first.
            textureWidth_ = frameWidth_;
            textureHeight_ = frameHeight_;
            BuildVertexBuffer();
            CreateTexture();
        }
        MakeCurrent();
        glActiveTexture(GL_TEXTURE0 + textureUnit_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth_, textureHeight_, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                        pixels_);
        if (texture_) Draw();
        else glClear(GL_COLOR_BUFFER_BIT);
        int32_t rc = context_->SwapBuffers(factory_.NewCallback(&YPPVideoRender::OnFlushed));
        // If the swap could not start, drawing is reopened here; otherwise later pictures would
        // just wait.
        if (rc != PP_OK_COMPLETIONPENDING && rc != PP_OK) inFlight_ = false;
        return;
    }
    textureWidth_ = frameWidth_;
    textureHeight_ = frameHeight_;
    pp::ImageData view = MakeImage(instance_, viewWidth_, viewHeight_);
    if (!Compose(&view)) {
        YPP_LOG_WARN("use mode[" + std::to_string(fillMode_) + "] fill image data failed.", instance_);
        inFlight_ = false;
        return;
    }
    if (!graphics2d_) {
        YPP_LOG_ERROR("Graphics Type Error.", instance_);
        inFlight_ = false;
        return;
    }
    // The image is handed over to the graphics, which is why a new one is made for each frame.
    graphics2d_->ReplaceContents(&view);
    int32_t rc = graphics2d_->Flush(factory_.NewCallback(&YPPVideoRender::OnFlushed));
    if (rc != PP_OK_COMPLETIONPENDING && rc != PP_OK) inFlight_ = false;
}

// Copies the caller's pixels into an image first, since FillImage works on images. Render's 2D
// path and Snapshot both use it, and it fails when there are no pixels or a side is 0.
bool YPPVideoRender::Compose(pp::ImageData* view) {
    pp::ImageData frame = MakeImage(instance_, frameWidth_, frameHeight_);
    if (!CopyPixels(&frame, pixels_, frameWidth_, frameHeight_)) return false;
    return FillImage(instance_, view, frame, fillMode_, backgroundColor());
}

void YPPVideoRender::OnFlushed(int32_t) {
    // Read before OnPresented, because an override may render and so clear pending_. The Render
    // below then finds a swap in flight and marks the picture as waiting again. inFlight_ is
    // cleared first so that such an override can draw at all.
    bool pending = pending_;
    inFlight_ = false;
    OnPresented();
    if (pending) Render();
}

// Keeps the pointer, not a copy: a waiting redraw, a resize or a Snapshot reads the pixels later.
// Null pixels or a side of 0 or less make Render do nothing.
void YPPVideoRender::ShowPixels(const uint8_t* pixels, int width, int height) {
    pixels_ = pixels;
    frameWidth_ = std::max(width, 0);
    frameHeight_ = std::max(height, 0);
    Render();
}

void YPPVideoRender::SetRenderType(int type) {
    if (type == renderType_) return;
    renderType_ = type;
    InitGL();
    Render();
}

// Rebuilds the quad for the new mode but does not render, so the change shows with the next
// Render. The 2D path needs no rebuilding, as Compose reads the mode each time.
void YPPVideoRender::SetFillMode(int mode) {
    if (mode == fillMode_) return;
    fillMode_ = mode;
    BuildVertexBuffer();
    if (renderType_ == RENDER_OPENGL_3D && context_ && textureWidth_ && textureHeight_) CreateTexture();
}

void YPPVideoRender::SetBackgroundColor(int red, int green, int blue, int alpha) {
    // Only the low eight bits count: 256 becomes 0 and -1 becomes 255.
    uint8_t r = uint8_t(red & 0xff), g = uint8_t(green & 0xff), b = uint8_t(blue & 0xff), a = uint8_t(alpha & 0xff);
    if (r == red_ && g == green_ && b == blue_ && a == alpha_) return;
    red_ = r;
    green_ = g;
    blue_ = b;
    alpha_ = a;
    if (renderType_ == RENDER_OPENGL_3D && context_) {
        MakeCurrent();
        ClearColor();
    }
}

// Composes the picture anew on the processor, even in 3D mode, so it neither reads back from GL
// nor depends on a finished swap.
std::string YPPVideoRender::Snapshot() {
    if (!pixels_ || viewWidth_ == 0 || viewHeight_ == 0) return std::string();
    pp::ImageData view = MakeImage(instance_, viewWidth_, viewHeight_);
    if (!Compose(&view)) return std::string();
    // The encoder reads rows of width * 4 bytes.
    std::vector<uint8_t> rows(size_t(viewWidth_) * viewHeight_ * 4);
    for (int y = 0; y < viewHeight_; ++y)
        std::memcpy(&rows[size_t(y) * viewWidth_ * 4], static_cast<const uint8_t*>(view.data()) + size_t(y) * view.stride(),
                    size_t(viewWidth_) * 4);
    return YPPDispatch::EncodeImageBase64(rows.data(), viewWidth_, viewHeight_);
}

bool ConvertPixels(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int mode, uint32_t background) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
    // Checked before the equal-size shortcut, so an unknown mode fails even where a plain copy
    // would do.
    if (mode != FILL_STRETCH && mode != FILL_FIT && mode != FILL_CLIP) return false;
    const size_t dstRow = size_t(dw) * 4;
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, dstRow * size_t(dh));
        return true;
    }
    if (mode == FILL_STRETCH)
        return libyuv::ARGBScale(src, sw * 4, sw, sh, dst, dw * 4, dw, dh, libyuv::kFilterBox) == 0;
    int w = 0, h = 0;
    FitSize(sw, sh, dw, dh, mode == FILL_CLIP, &w, &h);
    // A very flat picture can lose a side: 1000 x 1 fitted into 100 x 100 gets a height of 0.
    if (w <= 0 || h <= 0) return false;
    std::vector<uint8_t> scaled(size_t(w) * size_t(h) * 4);
    if (libyuv::ARGBScale(src, sw * 4, sw, sh, scaled.data(), w * 4, w, h, libyuv::kFilterBox) != 0) return false;
    if (mode == FILL_FIT) {
        auto* first = reinterpret_cast<uint32_t*>(dst);
        for (int x = 0; x < dw; ++x) first[x] = background;
        for (int y = 1; y < dh; ++y) std::memcpy(dst + size_t(y) * dstRow, dst, dstRow);
    }
    // Centred: bars of equal size (the odd pixel to the far side), or equal cuts.
    const int g = (w - dw) / 2, m = (h - dh) / 2;
    const int cols = std::min(w, dw), rows = std::min(h, dh);
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y + std::max(-m, 0)) * dstRow + size_t(std::max(-g, 0)) * 4,
                    scaled.data() + (size_t(y + std::max(m, 0)) * size_t(w) + size_t(std::max(g, 0))) * 4,
                    size_t(cols) * 4);
    return true;
}
