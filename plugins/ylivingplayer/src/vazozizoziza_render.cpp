// The live player's drawing on the plug-in main thread: the OpenGL ES 2 path on a
// Graphics3D surface, the Graphics2D path without GL, the surface that grows with the
// view, and the flush cycle that keeps at most one swap or flush outstanding.
#include <cmath>
#include <cstring>

#include "ppapicore.h"
#include "vazozizoziza.h"
#include "ypepper/gles2.h"
#include "ypp_gl_program.h"
#include "ypphelper.h"

namespace {

// Turns the current frame buffer into a textured quad on a GL surface, or hands an image to a
// Graphics2D surface when GL is off. DrawFrame starts a paint or, while a swap or flush is still
// out, just notes that a repaint is due; the completion comes back through FlushDone to DidFlush,
// which allows the next paint and runs the noted one. m_surfaceGeneration ties a completion to the
// surface it was started on. CreateContext and DrawCurrentPicture take m_frameMutex themselves, so
// their callers must not hold it, while UploadAndDraw and UpdateVertices rely on the caller
// holding it.
const char kVertexShader[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = a_position;\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// The sampler's name must match the string DrawRGB passes. With a wrong name the lookup gives -1,
// which glUniform1i ignores without an error, and the sampler would stay on unit 0.
const char kStreamFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D rgb_texture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(rgb_texture, v_texCoord);\n"
    "}\n";

const char kHeadFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D rgb_texture_header;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(rgb_texture_header, v_texCoord);\n"
    "}\n";

// A unit number is used in two ways that must agree: added to GL_TEXTURE0 when the texture is
// bound, and written as it is into the sampler uniform.
constexpr int kStreamUnit = 3;
constexpr int kHeadUnit = 2;

}  // namespace

// ---- Sizes ----------------------------------------------------------------------------------------
int32_t YALOVazoziZoziza::SurfaceWidthFor(int32_t w) {
    // Sizes grow in steps of 300, so that a view being dragged larger does not need a new surface
    // for every pixel. A width of 1921 gives 0 / 300 * 300 + 2220 = 2220, which lasts up to 2220;
    // 2221 gives 300 + 2220 = 2520.
    if (w <= 1920) return 1920;
    return std::max<int32_t>(0, (w - 1921) / 300 * 300 + 2220);
}

int32_t YALOVazoziZoziza::SurfaceHeightFor(int32_t h) {
    // The same steps from 1080: 1081 to 1380 give 1380, and 1381 gives 300 + 1380 = 1680.
    if (h <= 1080) return 1080;
    return std::max<int32_t>(0, (h - 1081) / 300 * 300 + 1380);
}

// The width the frame takes when scaled to the full view height, capped at the view width. A
// 640x720 frame in a 960x540 view gives 640 / 720 * 540 = 480. A frame without a size gives 0,
// which also keeps the division from a zero height.
float YALOVazoziZoziza::FittedWidth(int32_t frameW, int32_t frameH, int32_t viewW, int32_t viewH) {
    if (frameW == 0 || frameH == 0) return 0.f;
    return std::min(float(frameW) / float(frameH) * float(viewH), float(viewW));
}

float YALOVazoziZoziza::FittedWidthNow() const {
    return FittedWidth(m_frameWidth, m_frameHeight, m_viewWidth, m_viewHeight);
}

// ---- View changes -----------------------------------------------------------------------------
void YALOVazoziZoziza::DidChangeView(const pp::View& view) {
    pp::Rect r = view.GetRect();
    m_viewWidth = r.width();
    m_viewHeight = r.height();
    m_viewX = r.x();
    m_viewY = r.y();
    m_fullscreen = view.IsFullscreen();
    if (m_glMode) {
        if (m_streamView && m_glReady.load() && m_viewWidth > 0) {
            // The vertices depend on the frame size, hence the lock. It has to end with this
            // block: CreateContext below locks the same non-recursive mutex.
            std::lock_guard<std::mutex> l(m_frameMutex);
            UpdateVertices();
        }
        // A surface at least as large as the view is kept, so a shrinking view does not replace
        // it.
        if (m_surfaceWidth >= m_viewWidth && m_surfaceHeight >= m_viewHeight) return;
        m_flushPending = false;
        m_surfaceWidth = SurfaceWidthFor(m_viewWidth);
        m_surfaceHeight = SurfaceHeightFor(m_viewHeight);
        CreateContext();
        // The new surface shows the current picture at once, not an empty texture.
        DrawCurrentPicture();
        return;
    }
    if (m_surfaceWidth == m_viewWidth && m_surfaceHeight == m_viewHeight && is_context_bound_) {
        YPP_LOG_DEBUG(" w:" + std::to_string(m_viewWidth) + " h:" + std::to_string(m_viewHeight) +
                          " fullscreen:" + (m_fullscreen ? "true" : "false") +
                          " is_context_bound_:" + (is_context_bound_ ? "true" : "false"),
                      this);
        // The role map lock is taken before DrawFrame, which reads the map; in GL mode DrawFrame
        // then takes m_frameMutex inside it, and this order has to stay the same everywhere.
        std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
        DrawFrame();
    } else if (m_viewWidth > m_surfaceWidth || m_viewHeight > m_surfaceHeight) {
        DoDidChangeView();
    } else {
        std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
        DrawFrame();
    }
}

void YALOVazoziZoziza::DoDidChangeView() {
    if (!m_alive.load()) return;
    // Both sides are sized anew even if just one has outgrown the surface: a 2000x900 view gives
    // 2220x1080.
    if (m_viewWidth > m_surfaceWidth || m_viewHeight > m_surfaceHeight) {
        m_surfaceWidth = SurfaceWidthFor(m_viewWidth);
        m_surfaceHeight = SurfaceHeightFor(m_viewHeight);
        m_graphics2d = pp::Graphics2D(this, pp::Size(m_surfaceWidth, m_surfaceHeight), false);
        // Counted up before the next flush, so that a completion still due from the old context no
        // longer matches in FlushDone.
        ++m_surfaceGeneration;
        m_flushPending = false;  // a flush of the old context no longer holds this one
        is_context_bound_ = BindGraphics(m_graphics2d);
        if (!is_context_bound_) YPP_LOG_ERROR("BindGraphics failed", this);
    }
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    DrawFrame();
}

// ---- The paint --------------------------------------------------------------------------------
void YALOVazoziZoziza::DrawFrame() {
    if (!m_alive.load() || PlayerRoleMap::map().empty()) return;
    // Requests made while a flush is out collapse into this one flag; DidFlush then paints once,
    // with whatever is newest by that time.
    if (m_flushPending.load()) {
        m_repaintPending = true;
        return;
    }
    m_repaintPending = false;
    if (m_glMode) {
        if (!m_contextSized) {
            int32_t fw = 0, fh = 0;
            float fitted = 0.f;
            {
                // The sizes are copied out and the lock released, because CreateContext takes it
                // again.
                std::lock_guard<std::mutex> l(m_frameMutex);
                fw = m_frameWidth;
                fh = m_frameHeight;
                fitted = FittedWidthNow();
            }
            // A stream view also waits for a fitted width above zero, which needs a view with a
            // size. Until then m_contextSized stays false and a later paint tries again.
            if (fw != 0 && (!m_streamView || std::fabs(fitted) > 0.00001f)) {
                m_textureWidth = fw;
                m_textureHeight = fh;
                CreateContext();
                m_contextSized = true;
            }
        }
        std::lock_guard<std::mutex> l(m_frameMutex);
        if (!m_frameHeld.load()) {
            // An empty buffer is passed as null, on which UploadAndDraw returns without a swap, so
            // nothing is left pending.
            UploadAndDraw(m_frameBuf.empty() ? nullptr : m_frameBuf.data(), m_frameWidth, m_frameHeight);
            // Held only while a swap is out: its completion lets the next picture through.
            if (m_viewMode == 2 && m_flushPending.load()) m_frameHeld = true;
        }
        return;
    }
    if (m_frameHeld.load() || m_graphics2d.is_null()) return;
    const pp::Size surface(m_surfaceWidth, m_surfaceHeight);
    pp::ImageData image;
    // The size is compared because the surface may have grown since the spare was made.
    if (!m_spareImage.is_null() && m_spareImage.size() == surface) {
        // Made after the last flush, outside the role map lock.
        image = m_spareImage;
        // Giving up the spare lets DidFlush make another, which it does only when this member is
        // null. The image was created without being zeroed, so it is cleared before use.
        m_spareImage = pp::ImageData();
        ClearToBackground(&image);
    } else {
        image = MakeImage(surface);
    }
    if (image.is_null()) return;
    m_graphics2d.ReplaceContents(&image);
    // Marked before the call. Any result but pending takes the mark back, since otherwise later
    // paints would just be noted and wait for a completion.
    m_flushPending = true;
    const uint64_t generation = m_surfaceGeneration;
    int32_t rc = m_graphics2d.Flush(m_callbackFactory.NewCallback(&YALOVazoziZoziza::FlushDone, generation));
    if (rc != PP_OK_COMPLETIONPENDING) {
        YPP_LOG_ERROR("failed:" + std::to_string(rc), this);
        m_flushPending = false;
        return;
    }
    if (m_viewMode == 2) m_frameHeld = true;
}

// If a flush of generation 4 is out when the surface is replaced, its completion arrives with 4
// while the member is 5 and is ignored. Passing it on would clear the pending mark of the new
// surface's own flush and let a second one start beside it.
void YALOVazoziZoziza::FlushDone(int32_t result, uint64_t generation) {
    // A completion of a replaced surface: the current one has its own.
    if (generation != m_surfaceGeneration) return;
    DidFlush(result);
}

void YALOVazoziZoziza::DidFlush(int32_t result) {
    if (result != 0) YPP_LOG_ERROR("failed:" + std::to_string(result), this);
    m_flushPending = false;
    // Released before the repaint so that a head view draws the newest picture now.
    m_frameHeld = false;
    // The next picture's image is made here, where no frame delivery waits for it.
    if (!m_glMode && m_spareImage.is_null() && m_surfaceWidth > 0 && m_surfaceHeight > 0)
        m_spareImage = pp::ImageData(this, PP_IMAGEDATAFORMAT_BGRA_PREMUL, pp::Size(m_surfaceWidth, m_surfaceHeight), false);
    // Comes after the pending mark is cleared; before that, DrawFrame would merely note the
    // request again.
    if (m_repaintPending) {
        std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
        DrawFrame();
    }
}

// A lost context takes its programs, buffers and textures with it, so all are built anew before
// the picture is uploaded again. The two calls lock m_frameMutex one after the other.
void YALOVazoziZoziza::Graphics3DContextLost() {
    CreateContext();
    DrawCurrentPicture();
}

// Paints without looking at the pending or held flags, so it belongs right after CreateContext,
// which has cleared the pending one.
void YALOVazoziZoziza::DrawCurrentPicture() {
    std::lock_guard<std::mutex> l(m_frameMutex);
    if (!m_frameBuf.empty() && m_textureWidth > 0 && m_textureHeight > 0) {
        UploadAndDraw(m_frameBuf.data(), m_frameWidth, m_frameHeight);
    } else {
        // Without a picture this still swaps: if no program exists yet, DrawWith returns early and
        // the surface shows the background colour CreateContext cleared it to.
        m_streamView ? DrawRGB() : DrawRGB_Header();
        SwapWithFlush();
    }
}

// ---- GL ----------------------------------------------------------------------------------------
void YALOVazoziZoziza::MakeCurrent() {
    // GL calls act on the current context, so the methods here select this one before their GL
    // work.
    if (!m_context.is_null()) glSetCurrentContextPPAPI(m_context.pp_resource());
}

void YALOVazoziZoziza::SwapWithFlush() {
    if (m_context.is_null()) return;
    m_flushPending = true;
    const uint64_t generation = m_surfaceGeneration;
    int32_t rc = m_context.SwapBuffers(m_callbackFactory.NewCallback(&YALOVazoziZoziza::FlushDone, generation));
    if (rc != PP_OK_COMPLETIONPENDING) {
        YPP_LOG_ERROR("failed:" + std::to_string(rc), this);
        m_flushPending = false;
    }
}

void YALOVazoziZoziza::CreateContext() {
    std::lock_guard<std::mutex> l(m_frameMutex);
    m_glReady = true;
    m_flushPending = false;
    const int32_t attributes[] = {PP_GRAPHICS3DATTRIB_ALPHA_SIZE,   0,
                                  PP_GRAPHICS3DATTRIB_BLUE_SIZE,    8,
                                  PP_GRAPHICS3DATTRIB_GREEN_SIZE,   8,
                                  PP_GRAPHICS3DATTRIB_RED_SIZE,     8,
                                  PP_GRAPHICS3DATTRIB_DEPTH_SIZE,   0,
                                  PP_GRAPHICS3DATTRIB_STENCIL_SIZE, 0,
                                  PP_GRAPHICS3DATTRIB_SAMPLES,      0,
                                  PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
                                  PP_GRAPHICS3DATTRIB_WIDTH,        m_surfaceWidth,
                                  PP_GRAPHICS3DATTRIB_HEIGHT,       m_surfaceHeight,
                                  PP_GRAPHICS3DATTRIB_NONE};
    m_context = pp::Graphics3D(this, attributes);
    ++m_surfaceGeneration;
    // The names of the old context mean nothing in the new one.
    m_headProgram = m_streamProgram = m_vertexBuffer = m_headTexture = m_streamTexture = 0;
    if (m_context.is_null()) {
        YPP_LOG_ERROR("Graphics3D create failed", this);
        is_context_bound_ = false;
        return;
    }
    MakeCurrent();
    glClearColor(m_clearColour[0], m_clearColour[1], m_clearColour[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, m_surfaceWidth, m_surfaceHeight);
    is_context_bound_ = BindGraphics(m_context);
    // With no frame size known yet, programs and textures are left for the first UploadAndDraw.
    if (m_textureWidth != 0 || m_textureHeight != 0) {
        InitGL();
        CreateTextures();
    }
}

void YALOVazoziZoziza::InitGL() {
    m_headProgram = YPPHelper::BuildProgram(kVertexShader, kHeadFragmentShader, this);
    m_streamProgram = YPPHelper::BuildProgram(kVertexShader, kStreamFragmentShader, this);
    glGenBuffers(1, &m_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // Floats 0 to 15 hold the corners of two quads, floats 16 to 31 their texture coordinates,
    // which therefore begin at byte 16 * 4 = 64. The top corners have a vertical coordinate of 0,
    // so the first row of the buffer appears at the top.
    const GLfloat full[32] = {-1, 1, -1, -1, 1, 1, 1, -1, -1, 1, -1, -1, 1, 1, 1, -1,
                              0,  0, 0,  1,  1, 0, 1, 1,  0,  0, 0,  1,  1, 0, 1, 1};
    glBufferData(GL_ARRAY_BUFFER, sizeof(full), full, GL_STATIC_DRAW);
    UpdateVertices();
}

void YALOVazoziZoziza::UpdateVertices() {
    MakeCurrent();
    glClearColor(m_clearColour[0], m_clearColour[1], m_clearColour[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float fitted = FittedWidthNow();
    // Without a frame, a view or a buffer the vertices stay as they were, such as the full quad
    // from InitGL.
    if (std::fabs(fitted) <= 0.0001f || m_viewWidth == 0 || m_vertexBuffer == 0) return;
    // Half the quad's width in clip space, where the view spans -1 to 1: a fitted width of 480 in
    // a view of 960 gives 0.5, leaving a quarter of the width free on either side.
    const GLfloat c = fitted / float(m_viewWidth);
    const GLfloat v[32] = {-c, 1, -c, -1, c, 1, c, -1, -1, 1, -1, -1, 1, 1, 1, -1,
                           0,  0, 0,  1,  1, 0, 1, 1,  0,  0, 0,  1,  1, 0, 1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STATIC_DRAW);
}

void YALOVazoziZoziza::CreateTexture(GLuint* texture, int unit) {
    if (*texture) glDeleteTextures(1, texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    // OpenGL ES 2 samples a texture whose sides are not powers of two only without mipmaps and
    // with clamped edges; the default filter and wrap modes would make it read as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Reserves the storage without pixels; glTexSubImage2D fills it for each picture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, m_textureWidth, m_textureHeight, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                 nullptr);
}

void YALOVazoziZoziza::CreateTextures() {
    if (m_textureWidth == 0 || m_textureHeight == 0 || m_context.is_null()) return;
    MakeCurrent();
    if (m_streamView) CreateTexture(&m_streamTexture, kStreamUnit);
    else CreateTexture(&m_headTexture, kHeadUnit);
}

void YALOVazoziZoziza::UploadAndDraw(const uint8_t* buffer, int32_t width, int32_t height) {
    if (!buffer || m_context.is_null()) return;
    MakeCurrent();
    width = std::max(width, 0);
    height = std::max(height, 0);
    // glTexSubImage2D cannot write beyond the reserved storage, so a new frame size needs a new
    // texture first. InitGL comes before UpdateVertices because that needs the vertex buffer.
    if (width != m_textureWidth || height != m_textureHeight) {
        m_textureWidth = width;
        m_textureHeight = height;
        if (!m_streamProgram) InitGL();
        CreateTextures();
        UpdateVertices();  // the fitted width follows the new frame size
    }
    glActiveTexture(GL_TEXTURE0 + (m_streamView ? kStreamUnit : kHeadUnit));
    glBindTexture(GL_TEXTURE_2D, m_streamView ? m_streamTexture : m_headTexture);
    // Reads width * height * 4 bytes without gaps between rows, so the buffer must hold as many:
    // 691200 for 320x540.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, buffer);
    m_streamView ? DrawRGB() : DrawRGB_Header();
    SwapWithFlush();
}

void YALOVazoziZoziza::DrawRGB() { DrawWith(m_streamProgram, "rgb_texture", kStreamUnit); }

void YALOVazoziZoziza::DrawRGB_Header() { DrawWith(m_headProgram, "rgb_texture_header", kHeadUnit); }

void YALOVazoziZoziza::DrawWith(GLuint program, const char* sampler, int unit) {
    if (m_context.is_null()) return;
    MakeCurrent();
    if (!program || !glIsProgram(program)) return;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, sampler), unit);
    // glGetError also reports an error left by an earlier call, so a failed upload can end the
    // draw here too.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        YPP_LOG_ERROR("glUniformli error:" + std::to_string(error), this);
        return;
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    GLint position = glGetAttribLocation(program, "a_position");
    GLint texCoord = glGetAttribLocation(program, "a_texCoord");
    // A missing attribute is -1, which the casts below would turn into a huge index.
    if (position < 0 || texCoord < 0) return;
    glEnableVertexAttribArray(GLuint(position));
    glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(GLuint(texCoord));
    // With a buffer bound, the last argument is a byte offset into it, here the start of the
    // texture coordinates.
    glVertexAttribPointer(GLuint(texCoord), 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(64));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
