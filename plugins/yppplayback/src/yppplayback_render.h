// The playback instance's video renderer: draws the latest decoded frame (32-bit BGRA)
// into the element with OpenGL ES 2 on a Graphics3D context, or composes it on the
// processor into a Graphics2D when 3D cannot be set up, in one of three fill modes.
// Everything here runs on the plug-in main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <GLES2/gl2.h>

#include "ypepper/pp.h"

class YPPPlayback;

enum YPPRenderType { RENDER_OPENGL_3D = 0, RENDER_OPENGL_2D = 1 };
enum YPPFillMode { FILL_STRETCH = 0, FILL_FIT = 1, FILL_CLIP = 2 };

// The side lengths a frame of fw x fh takes in a view of vw x vh: inside the view, or
// covering it.
void FitSize(int fw, int fh, int vw, int vh, bool cover, int* w, int* h);

class YPPPlaybackRender {
public:
    explicit YPPPlaybackRender(YPPPlayback* instance);
    ~YPPPlaybackRender();
    YPPPlaybackRender(const YPPPlaybackRender&) = delete;
    YPPPlaybackRender& operator=(const YPPPlaybackRender&) = delete;

    void DidChangeView(const pp::View& view);
    void InitGL();
    void Render();
    // Takes over pixels (width * height * 4 bytes).
    void SetFrame(std::unique_ptr<uint8_t[]> pixels, int width, int height);
    void SetRenderType(int type);
    void SetFillMode(int mode);
    void SetBackgroundColor(int red, int green, int blue, int alpha);
    // The current picture as it shows in the element, Base64 JPEG; "" when there is none.
    std::string Snapshot();
    void OnFlushed(int32_t result);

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

    YPPPlayback* instance_;
    int renderType_ = RENDER_OPENGL_3D;
    int fillMode_ = FILL_STRETCH;
    bool inFlight_ = false;
    bool pending_ = false;
    GLuint program_ = 0;
    GLuint buffer_ = 0;
    GLuint texture_ = 0;
    pp::Graphics3D* context_ = nullptr;  // exactly one of the two is set while graphics exist
    pp::Graphics2D* graphics2d_ = nullptr;
    pp::CompletionCallbackFactory<YPPPlaybackRender> factory_;
    std::string samplerName_;
    int textureUnit_ = 0;
    int viewWidth_ = 0, viewHeight_ = 0;
    int textureWidth_ = 0, textureHeight_ = 0;
    uint8_t red_ = 0, green_ = 0, blue_ = 0, alpha_ = 255;
    int frameWidth_ = 0, frameHeight_ = 0;
    std::unique_ptr<uint8_t[]> pixels_;
};
