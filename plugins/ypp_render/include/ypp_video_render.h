// The drawing step the plug-ins' video renderers share: draws a 32-bit BGRA picture into
// the element with OpenGL ES 2 on a Graphics3D context, or composes it on the processor
// into a Graphics2D when 3D cannot be set up, in one of three fill modes; at most one swap
// or flush is outstanding, and only the newest picture is drawn after it. Shader sources
// go to GL with their own length and compile and link failures are logged. A context
// loss is mended by InitGL and Render from the stored picture. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <GLES2/gl2.h>

#include "ypepper/pp.h"

enum YPPRenderType { RENDER_OPENGL_3D = 0, RENDER_OPENGL_2D = 1 };
enum YPPFillMode { FILL_STRETCH = 0, FILL_FIT = 1, FILL_CLIP = 2 };

// The side lengths a frame of fw x fh takes in a view of vw x vh: inside the view, or
// covering it.
void FitSize(int fw, int fh, int vw, int vh, bool cover, int* w, int* h);

// Converts a packed picture (rows of width * 4 bytes) into a packed destination of its
// own size in a fill mode: scaled (stretch), scaled inside with bars of background
// (alpha << 24 | red << 16 | green << 8 | blue) (fit), or scaled to cover and cropped
// (clip). A picture of the destination's size is copied unchanged. False for an unknown
// mode or an empty side.
bool ConvertPixels(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int mode, uint32_t background);

class YPPVideoRender {
public:
    explicit YPPVideoRender(pp::Instance* instance);
    virtual ~YPPVideoRender();
    YPPVideoRender(const YPPVideoRender&) = delete;
    YPPVideoRender& operator=(const YPPVideoRender&) = delete;

    void DidChangeView(const pp::View& view);
    void InitGL();
    void Render();
    // The picture to draw (width * height * 4 bytes, packed), then a render; the pixels
    // stay the caller's and must live until the next call.
    void ShowPixels(const uint8_t* pixels, int width, int height);
    void SetRenderType(int type);
    void SetFillMode(int mode);
    void SetBackgroundColor(int red, int green, int blue, int alpha);
    // The current picture as it shows in the element, Base64 JPEG; "" when there is none.
    std::string Snapshot();
    void OnFlushed(int32_t result);
    // The sampler uniform's name ("texture_" + the instance number).
    const std::string& samplerName() const { return samplerName_; }
    int viewWidth() const { return viewWidth_; }
    int viewHeight() const { return viewHeight_; }
    bool presentPending() const { return inFlight_; }

protected:
    // After each completed swap or flush, before a waiting picture is drawn.
    virtual void OnPresented() {}
    // Turns drawing off for good (first thing in a destructor).
    void Disable() { enabled_ = false; }

    int renderType() const { return renderType_; }
    int fillMode() const { return fillMode_; }
    uint32_t backgroundColor() const;  // alpha << 24 | red << 16 | green << 8 | blue

private:
    bool InitGL3D();
    bool InitGL2D();
    void MakeCurrent();
    void ClearColor();
    void BuildProgram();
    void BuildVertexBuffer();
    void CreateTexture();
    void Draw();
    void DeleteGLObjects();
    // The frame composed into a view-sized image in the current fill mode.
    bool Compose(pp::ImageData* view);

    pp::Instance* instance_;
    bool enabled_ = true;
    int renderType_ = RENDER_OPENGL_3D;
    int fillMode_ = FILL_STRETCH;
    bool inFlight_ = false;
    bool pending_ = false;
    GLuint program_ = 0;
    GLuint buffer_ = 0;
    GLuint texture_ = 0;
    pp::Graphics3D* context_ = nullptr;  // exactly one of the two is set while graphics exist
    pp::Graphics2D* graphics2d_ = nullptr;
    pp::CompletionCallbackFactory<YPPVideoRender> factory_;
    std::string samplerName_;
    int textureUnit_ = 0;
    int viewWidth_ = 0, viewHeight_ = 0;
    int textureWidth_ = 0, textureHeight_ = 0;
    uint8_t red_ = 0, green_ = 0, blue_ = 0, alpha_ = 255;
    int frameWidth_ = 0, frameHeight_ = 0;
    const uint8_t* pixels_ = nullptr;
};
