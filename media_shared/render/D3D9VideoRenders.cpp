#include "D3D9VideoRenders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform_os/offscreen_window.h"
#include "platform_os/picture_draw.h"
#include "rtc_base/logging.h"

namespace yrtc_render_detail {

constexpr int kMaxSide = 16384;

// The window the renderer is bound to.
struct Context {
    platform_os::WindowHandle window = 0;
};

// What is shown in the window: the client size when Init ran.
struct BackBuffer {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The picture-size surface each picture is copied into.
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows of width x 4
    int pitch() const { return width * 4; }
};

}  // namespace yrtc_render_detail

using namespace yrtc_render_detail;

namespace {

bool clientSize(void* hwnd, int* w, int* h) {
    return platform_os::offscreenWindowClientSize(platform_os::windowHandleFromPointer(hwnd), w, h);
}

}  // namespace

D3D9VideoRenders::D3D9VideoRenders() = default;

D3D9VideoRenders::~D3D9VideoRenders() { Cleanup(); }

D3D9VideoRenders::Rect D3D9VideoRenders::cropRect(int w, int h, int cw, int ch) {
    Rect r;
    r.right = w;
    r.bottom = h;
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return r;
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    const float CW = static_cast<float>(cw), CH = static_cast<float>(ch);
    if (W / H > CW / CH) {
        const int t = static_cast<int>(H * CW / CH);
        const float left = (W - static_cast<float>(t)) * 0.5f;
        r.left = static_cast<int>(left);
        r.right = static_cast<int>(static_cast<float>(t) + left);
    } else {
        const int u = static_cast<int>(W * CH / CW);
        const float top = (H - static_cast<float>(u)) * 0.5f;
        r.top = static_cast<int>(top);
        r.bottom = static_cast<int>(static_cast<float>(u) + top);
    }
    return r;
}

D3D9VideoRenders::Rect D3D9VideoRenders::fitRect(int w, int h, int cw, int ch) {
    Rect r;
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return r;
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    const float CW = static_cast<float>(cw), CH = static_cast<float>(ch);
    if (CW >= W * CH / H) {
        const int tw = static_cast<int>(W * CH / H);
        r.left = static_cast<int>((CW - static_cast<float>(tw)) * 0.5f);
        r.right = r.left + tw;
        r.bottom = ch;
    } else {
        const int th = static_cast<int>(H * CW / W);
        r.top = static_cast<int>((CH - static_cast<float>(th)) * 0.5f);
        r.bottom = r.top + th;
        r.right = cw;
    }
    return r;
}

void D3D9VideoRenders::setFitMode(bool fit) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    fit_ = fit;
}

D3D9VideoRenders::Rect D3D9VideoRenders::clientRect() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return clientRect_;
}

bool D3D9VideoRenders::hasResources() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return m_pDirect3D9 || m_pDirect3DDevice || m_pDirect3DSurfaceRender;
}

int D3D9VideoRenders::Init(void* hwnd, int width, int height, bool format) {
    if (!platform_os::isOffscreenWindow(platform_os::windowHandleFromPointer(hwnd))) {
        RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init hwnd is error! hwnd: " << hwnd;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (initLocked(hwnd, width, height, format)) return 0;
    // Nothing of a failed start is kept.
    releaseObjects();
    return -1;
}

bool D3D9VideoRenders::initLocked(void* hwnd, int width, int height, bool format) {
    hwnd_ = hwnd;
    Cleanup();
    RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init";

    m_pDirect3D9.reset(new (std::nothrow) Context());
    if (!m_pDirect3D9) {
        RTC_LOG(LS_ERROR) << "D3D9VideoRenders::Init Direct3DCreate9 error!";
        return false;
    }
    m_pDirect3D9->window = platform_os::windowHandleFromPointer(hwnd);

    RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init GetClientRect";
    int cw = 0, ch = 0;
    const bool haveRect = clientSize(hwnd, &cw, &ch);
    clientRect_ = Rect();
    if (haveRect) {
        clientRect_.right = cw;
        clientRect_.bottom = ch;
    }
    RTC_LOG(LS_INFO) << "############ hwnd = " << hwnd << " width =" << cw << " height = " << ch;

    RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init m_pDirect3D9";
    const bool deviceOk = haveRect && cw > 0 && ch > 0;
    if (deviceOk) {
        m_pDirect3DDevice.reset(new (std::nothrow) BackBuffer());
        if (m_pDirect3DDevice) {
            m_pDirect3DDevice->width = cw;
            m_pDirect3DDevice->height = ch;
            m_pDirect3DDevice->pixels.assign(static_cast<size_t>(cw) * ch, 0xFF000000u);
        }
    }
    const long result = m_pDirect3DDevice ? 0 : static_cast<long>(0x8876086CL);  // invalid call
    RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init m_pDirect3D9 " << std::hex << result;
    if (!m_pDirect3DDevice) {
        RTC_LOG(LS_ERROR) << "D3D9VideoRenders::Init CreateDevice error!";
        return false;
    }

    RTC_LOG(LS_INFO) << "D3D9VideoRenders::Init CreateOffscreenPlainSurface";
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        RTC_LOG(LS_ERROR) << "D3D9VideoRenders::Init CreateOffscreenPlainSurface error!";
        return false;
    }
    m_pDirect3DSurfaceRender.reset(new (std::nothrow) Surface());
    if (!m_pDirect3DSurfaceRender) {
        RTC_LOG(LS_ERROR) << "D3D9VideoRenders::Init CreateOffscreenPlainSurface error!";
        return false;
    }
    m_pDirect3DSurfaceRender->width = width;
    m_pDirect3DSurfaceRender->height = height;
    m_pDirect3DSurfaceRender->pixels.assign(static_cast<size_t>(width) * height * 4, 0);

    width_ = width;
    height_ = height;
    format_ = format;
    initialised_ = true;
    return true;
}

void D3D9VideoRenders::releaseObjects() {
    m_pDirect3DSurfaceRender.reset();
    m_pDirect3DDevice.reset();
    m_pDirect3D9.reset();
}

bool D3D9VideoRenders::isSameSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return initialised_ && width == width_ && height == height_;
}

int D3D9VideoRenders::width() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return width_;
}

int D3D9VideoRenders::height() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return height_;
}

bool D3D9VideoRenders::Cleanup() {
    void* hwnd = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!initialised_) return false;
        hwnd = hwnd_;
        RTC_LOG(LS_INFO) << "D3D9VideoRenders::Cleanup m_pDirect3DSurfaceRender";
        m_pDirect3DSurfaceRender.reset();
        RTC_LOG(LS_INFO) << "D3D9VideoRenders::Cleanup m_pDirect3DDevice";
        m_pDirect3DDevice.reset();
        RTC_LOG(LS_INFO) << "D3D9VideoRenders::Cleanup m_pDirect3D9";
        m_pDirect3D9.reset();
        RTC_LOG(LS_INFO) << "D3D9VideoRenders::Cleanup m_pDirect3D9 finished";
        initialised_ = false;
    }
    RTC_LOG(LS_INFO) << "############ hwnd = " << hwnd << " D3D9VideoRenders::Cleanup finished";
    return true;
}

bool D3D9VideoRenders::prepareLocked() {
    int w = 0, h = 0;
    if (!clientSize(hwnd_, &w, &h)) {
        RTC_LOG(LS_WARNING) << "hwnd is not valid";
        return false;
    }
    // A window that grew or shrank by more than a quarter gets a new back
    // buffer of its size.
    const int W = clientRect_.right - clientRect_.left;
    const int H = clientRect_.bottom - clientRect_.top;
    if (std::abs(w - W) > W / 4 || std::abs(h - H) > H / 4) {
        RTC_LOG(LS_INFO) << " hwnd = " << hwnd_ << " width =" << w << " height = " << h;
        if (Init(hwnd_, width_, height_, format_) != 0) {
            RTC_LOG(LS_ERROR) << "RenderRgb Init error";
            return false;
        }
    }
    return true;
}

bool D3D9VideoRenders::presentLocked() {
    if (!m_pDirect3DDevice || !m_pDirect3DSurfaceRender) return false;
    BackBuffer& bb = *m_pDirect3DDevice;
    const Surface& s = *m_pDirect3DSurfaceRender;
    std::fill(bb.pixels.begin(), bb.pixels.end(), 0xFF000000u);
    uint8_t* dst = reinterpret_cast<uint8_t*>(bb.pixels.data());
    if (fit_) {
        const Rect to = fitRect(s.width, s.height, bb.width, bb.height);
        const int tw = to.right - to.left, th = to.bottom - to.top;
        if (!platform_os::scaleArgbRect(s.pixels.data(), s.pitch(), s.width, s.height,
                                        platform_os::PictureRect{0, 0, s.width, s.height}, dst, bb.width * 4,
                                        bb.width, bb.height, platform_os::PictureRect{to.left, to.top, tw, th}))
            return false;
    } else {
        const Rect src = cropRect(s.width, s.height, clientRect_.right - clientRect_.left,
                                  clientRect_.bottom - clientRect_.top);
        const int sw = src.right - src.left, sh = src.bottom - src.top;
        if (!platform_os::scaleArgbRect(s.pixels.data(), s.pitch(), s.width, s.height,
                                        platform_os::PictureRect{src.left, src.top, sw, sh}, dst, bb.width * 4,
                                        bb.width, bb.height, platform_os::PictureRect{0, 0, bb.width, bb.height}))
            return false;
    }
    // The fourth byte of a picture is ignored: the window shows opaque pixels.
    for (uint32_t& px : bb.pixels) px |= 0xFF000000u;

    // Presenting stretches the back buffer over the window's present client
    // area when the window changed size (by less than a quarter).
    const platform_os::WindowHandle window = m_pDirect3D9 ? m_pDirect3D9->window : 0;
    int w = 0, h = 0;
    if (!platform_os::offscreenWindowClientSize(window, &w, &h)) return false;
    if (w == bb.width && h == bb.height)
        return platform_os::presentToOffscreenWindow(window, dst, bb.width * 4, w, h);
    std::vector<uint32_t> stretched(static_cast<size_t>(w) * h);
    uint8_t* out = reinterpret_cast<uint8_t*>(stretched.data());
    if (!platform_os::scaleArgbRect(dst, bb.width * 4, bb.width, bb.height,
                                    platform_os::PictureRect{0, 0, bb.width, bb.height}, out, w * 4, w, h,
                                    platform_os::PictureRect{0, 0, w, h}))
        return false;
    return platform_os::presentToOffscreenWindow(window, out, w * 4, w, h);
}

bool D3D9VideoRenders::RenderRgb(const uint8_t* pixels) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!m_pDirect3DSurfaceRender || !pixels) return false;
    if (!prepareLocked() || !m_pDirect3DSurfaceRender) return false;
    Surface& s = *m_pDirect3DSurfaceRender;
    std::memcpy(s.pixels.data(), pixels, s.pixels.size());
    return presentLocked();
}

bool D3D9VideoRenders::RenderI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                                  const uint8_t* v, int strideV) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!m_pDirect3DSurfaceRender || !y || !u || !v) return false;
    if (!prepareLocked() || !m_pDirect3DSurfaceRender) return false;
    Surface& s = *m_pDirect3DSurfaceRender;
    platform_os::I420Planes planes;
    planes.y = y;
    planes.u = u;
    planes.v = v;
    planes.strideY = strideY;
    planes.strideU = strideU;
    planes.strideV = strideV;
    planes.width = s.width;
    planes.height = s.height;
    if (!platform_os::convertI420ToArgb(planes, s.pixels.data(), s.pitch())) return false;
    return presentLocked();
}
