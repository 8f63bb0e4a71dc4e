// Draws 32-bit RGB pictures into a window, cropped to the window's aspect
// ratio and stretched with bilinear filtering. Windows are the platform's
// offscreen windows; the handle is the window id carried as a pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace yrtc_render_detail {
struct Context;
struct BackBuffer;
struct Surface;
}  // namespace yrtc_render_detail

class D3D9VideoRenders {
public:
    struct Rect {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };

    D3D9VideoRenders();
    ~D3D9VideoRenders();
    D3D9VideoRenders(const D3D9VideoRenders&) = delete;
    D3D9VideoRenders& operator=(const D3D9VideoRenders&) = delete;

    // Prepares drawing of width x height pictures into |hwnd|. 0 on success,
    // -1 on failure (nothing is then kept).
    int Init(void* hwnd, int width, int height, bool format);
    // One picture of the initialised size: width x height pixels of 4 bytes
    // (blue, green, red, ignored), rows of exactly width x 4 bytes.
    bool RenderRgb(const uint8_t* pixels);
    // One I420 picture of the initialised size.
    bool RenderI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                    int strideV);
    // True only when initialised for exactly this size.
    bool isSameSize(int width, int height);
    // Releases everything; whether the renderer was initialised.
    bool Cleanup();

    // The picture size of the last successful Init.
    int width() const;
    int height() const;
    // The window's client rectangle when Init last ran.
    Rect clientRect() const;
    // Whether any drawing resource is held.
    bool hasResources() const;

    // The source area shown for a picture of w x h in a client area of
    // cw x ch: the centre part with the client's aspect ratio.
    static Rect cropRect(int w, int h, int cw, int ch);
    // The client area a picture of w x h fills in fit mode: the whole picture
    // with its aspect ratio, centred, the rest of the client black.
    static Rect fitRect(int w, int h, int cw, int ch);
    // Fit mode shows the whole picture letterboxed instead of the centre
    // crop (off by default).
    void setFitMode(bool fit);

private:
    bool initLocked(void* hwnd, int width, int height, bool format);
    void releaseObjects();
    bool prepareLocked();
    bool presentLocked();

    std::atomic<bool> initialised_{false};
    bool format_ = false;
    bool fit_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    Rect clientRect_;
    void* hwnd_ = nullptr;
    mutable std::recursive_mutex lock_;
    std::unique_ptr<yrtc_render_detail::Context> m_pDirect3D9;
    std::unique_ptr<yrtc_render_detail::BackBuffer> m_pDirect3DDevice;
    std::unique_ptr<yrtc_render_detail::Surface> m_pDirect3DSurfaceRender;
};
