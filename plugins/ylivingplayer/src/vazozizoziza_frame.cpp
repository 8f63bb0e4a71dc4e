// The live player's frame path: the per-frame callback over the registered instances,
// the copy of each instance's show rectangle, and the painting of the current frame
// scaled to fit on the background colour.
#include <algorithm>
#include <cstring>

#include "platform_os/picture_draw.h"
#include "head_message.h"
#include "ppapicore.h"
#include "vazozizoziza.h"
#include "yipc_channel.h"
#include "ypphelper.h"

// The role map lock is held for the whole walk, so no other thread that takes it can change the
// map between two instances. Each of the two calls makes its own checks and may do nothing for
// this frame.
void OnPlayerFrame(unsigned char* pixels, int width, int height) {
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    for (auto& entry : PlayerRoleMap::map()) {
        entry.first->CopyFrame(pixels, width, height);
        entry.first->SendHeadFrame(pixels, width, height);
    }
}

// Takes effect with the next frame copied; the picture already kept is not cut again. The lock
// keeps a copy in progress from seeing half of the old rectangle and half of the new one.
void YALOVazoziZoziza::SetShowRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::lock_guard<std::mutex> l(m_frameMutex);
    m_showRect = PlayerRect{x, y, w, h};
}

// One negative member is enough to stop the sending, unlike the show rectangle, where it selects
// the whole frame.
void YALOVazoziZoziza::SetHeadRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::lock_guard<std::mutex> l(m_frameMutex);
    m_headRect = PlayerRect{x, y, w, h};
}

// In GL mode frames are dropped until m_glReady is set; with m_glMode at 0 that flag is not
// consulted.
void YALOVazoziZoziza::CopyFrame(const uint8_t* pixels, int width, int height) {
    if (!m_alive.load() || (m_glMode && !m_glReady.load()) || !pixels || width <= 0 || height <= 0) return;
    {
        std::lock_guard<std::mutex> l(m_frameMutex);
        int32_t x = 0, y = 0, w = width, h = height;
        bool copy = true;
        // The rectangle is cut to the frame: 100,0 640x480 on a 640x360 frame copies 540x360. One
        // that lies wholly outside copies nothing, and the earlier picture and its size stay as
        // they were.
        if (!m_showRect.anyNegative()) {
            x = m_showRect.x;
            y = m_showRect.y;
            w = std::min(m_showRect.w, width - x);
            h = std::min(m_showRect.h, height - y);
            copy = x < width && y < height && w > 0 && h > 0;
        }
        if (copy) {
            const size_t size = size_t(w) * size_t(h) * 4;
            if (m_frameBuf.size() != size) m_frameBuf.resize(size);
            if (w != m_frameWidth || h != m_frameHeight)
                YPP_LOG_DEBUG("frame copy " + std::to_string(w) + "x" + std::to_string(h) + " of " +
                                  std::to_string(width) + "x" + std::to_string(height),
                              nullptr);
            // Source rows are width * 4 bytes apart with no padding, while the kept rows are
            // packed at w * 4, so the copy has to go row by row.
            for (int32_t row = 0; row < h; ++row)
                std::memcpy(&m_frameBuf[size_t(row) * w * 4], pixels + (size_t(y + row) * width + x) * 4, size_t(w) * 4);
            m_frameWidth = w;
            m_frameHeight = h;
            m_copiedFrames.fetch_add(1);
        }
    }
    // m_frameMutex is already released here, so the two locks are not nested. The frame thread
    // does not wait for m_cs: if another thread has it, no draw is posted for this frame, but the
    // pixels stay in m_frameBuf for a later draw. Holding m_cs keeps m_module from being detached
    // during the post.
    if (m_cs && m_cs->try_lock()) {
        if (m_module && m_alive.load())
            m_module->core()->CallOnMainThread(0, pp::CompletionCallback(&DrawOnMainThread, this));
        m_cs->unlock();
    }
}

// The instance may be gone by the time this runs, so the pointer serves only as a map key until it
// is found there. The lock stays held through the draw.
void DrawOnMainThread(void* instance, int32_t result) {
    if (!instance && result == 0) return;
    std::lock_guard<std::recursive_mutex> l(PlayerRoleMap::lock());
    auto* player = static_cast<YALOVazoziZoziza*>(instance);
    if (PlayerRoleMap::map().count(player)) player->DrawFrame();
}

// Builds one message: width and height as 32-bit little-endian numbers, then the packed BGRA rows.
// A 320x180 head gives 230408 bytes, starting 40 01 00 00 B4 00 00 00. m_frameMutex stays held
// through the send because m_headBuf is reused for each message.
void YALOVazoziZoziza::SendHeadFrame(const uint8_t* pixels, int width, int height) {
    if (!m_alive.load() || (m_glMode && !m_glReady.load()) || !pixels || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> l(m_frameMutex);
    if (m_headRect.anyNegative()) return;
    const int32_t x = m_headRect.x, y = m_headRect.y;
    const int32_t w = std::min(m_headRect.w, width - x), h = std::min(m_headRect.h, height - y);
    if (x >= width || y >= height || w <= 0 || h <= 0) return;
    const size_t size = size_t(w) * size_t(h) * 4 + 8;
    if (m_headBuf.size() != size) m_headBuf.resize(size);
    const uint32_t header[2] = {uint32_t(w), uint32_t(h)};
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b) m_headBuf[size_t(i) * 4 + b] = uint8_t(header[i] >> (8 * b));
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(&m_headBuf[8 + size_t(row) * w * 4], pixels + (size_t(y + row) * width + x) * 4, size_t(w) * 4);
    m_headWidth = w;
    m_headHeight = h;
    HeadChannel::Send(HeadChannelName(), m_headBuf.data(), m_headBuf.size());
}

bool YALOVazoziZoziza::HeadMessageValid(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    return ParseHeadMessage(data, size, yIPCChannelCore::kCapacity, width, height);
}

// Receiving end of the head channel. The picture goes into the same buffer and size fields that
// CopyFrame fills, so painting works alike for both sources.
void YALOVazoziZoziza::OnHeadData(void* context, const uint8_t* data, size_t size) {
    auto* self = static_cast<YALOVazoziZoziza*>(context);
    if (!self) return;
    int32_t w = 0, h = 0;
    if (!HeadMessageValid(data, size, &w, &h)) {
        YPP_LOG_WARN("head message dropped, " + std::to_string(size) + " bytes do not hold the picture of its header",
                     self);
        return;
    }
    {
        std::lock_guard<std::mutex> l(self->m_frameMutex);
        const size_t bytes = size_t(w) * size_t(h) * 4;
        if (w != self->m_frameWidth || h != self->m_frameHeight || self->m_frameBuf.size() != bytes)
            self->m_frameBuf.assign(bytes, 0);
        // The pixels start after the 8-byte size header. The check above makes the buffer exactly
        // this long before the copy.
        std::memcpy(self->m_frameBuf.data(), data + 8, bytes);
        self->m_frameWidth = w;
        self->m_frameHeight = h;
        self->m_copiedFrames.fetch_add(1);
    }
    // The swap or flush outstanding stays with its completion: the draw posted here
    // only marks a repaint while one is out.
    if (self->m_cs && self->m_cs->try_lock()) {
        if (self->m_module && self->m_alive.load())
            self->m_module->core()->CallOnMainThread(0, pp::CompletionCallback(&DrawOnMainThread, self));
        self->m_cs->unlock();
    }
}

// An image that could not be created or mapped is returned unpainted, so callers need to check it.
pp::ImageData YALOVazoziZoziza::MakeImage(const pp::Size& size) {
    pp::ImageData image(this, PP_IMAGEDATAFORMAT_BGRA_PREMUL, size, false);
    if (!image.is_null() && image.data()) ClearToBackground(&image);
    return image;
}

void YALOVazoziZoziza::ClearToBackground(pp::ImageData* image) {
    if (!image || image->is_null() || !image->data()) {
        YPP_LOG_WARN("image is null", this);
        return;
    }
    const int32_t imageW = image->size().width(), imageH = image->size().height();
    int32_t targetW = imageW, targetH = imageH;
    // A surface may be larger than the view. A 1920x1080 image for a 1280x720 view is then painted
    // as 1280x720 from its top-left corner, so the picture is centred in the view and not in the
    // surface.
    if (m_viewWidth > 0 && m_viewHeight > 0 && imageW >= m_viewWidth && imageH >= m_viewHeight) {
        targetW = m_viewWidth;
        targetH = m_viewHeight;
    }
    if (targetW <= 0 || targetH <= 0) return;
    if (targetW != m_scaleWidth || targetH != m_scaleHeight) {
        m_scaleBuf.assign(size_t(targetW) * targetH * 4, 0);
        m_scaleWidth = targetW;
        m_scaleHeight = targetH;
        auto* px = reinterpret_cast<uint32_t*>(m_scaleBuf.data());
        std::fill(px, px + size_t(targetW) * targetH, m_background);
    }
    // An empty fit means background only: it stays so without a frame and is reset when scaling
    // fails, and the last loop then copies no rows.
    platform_os::PictureRect fit{0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> l(m_frameMutex);
        if (!m_frameBuf.empty() && m_frameWidth > 0 && m_frameHeight > 0) {
            fit = platform_os::fitRect(m_frameWidth, m_frameHeight, targetW, targetH);
            // The picture is scaled into the corner of m_scaleBuf; its centring offset is applied
            // only in the final copy. The lock covers just this step, since other threads may
            // resize m_frameBuf.
            platform_os::PictureRect scaled{0, 0, fit.w, fit.h};
            if (!platform_os::scaleArgbRect(m_frameBuf.data(), m_frameWidth * 4, m_frameWidth, m_frameHeight,
                                            {0, 0, m_frameWidth, m_frameHeight}, m_scaleBuf.data(), targetW * 4,
                                            targetW, targetH, scaled))
                fit = {0, 0, 0, 0};
        }
    }
    auto* base = static_cast<uint8_t*>(image->data());
    const int32_t stride = image->stride();
    // Image rows are addressed by stride, which may exceed targetW * 4; the scale buffer has no
    // such padding. The background goes first, so the bars beside the picture hold nothing from an
    // earlier one.
    for (int32_t row = 0; row < targetH; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(base + size_t(row) * stride);
        std::fill(line, line + targetW, m_background);
    }
    const auto* scaled = reinterpret_cast<const uint8_t*>(m_scaleBuf.data());
    for (int32_t row = 0; row < fit.h; ++row)
        std::memcpy(base + size_t(fit.y + row) * stride + size_t(fit.x) * 4, scaled + size_t(row) * targetW * 4,
                    size_t(fit.w) * 4);
}
