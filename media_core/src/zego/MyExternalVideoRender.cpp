#include "MyExternalVideoRender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "YaloMediaEngineTypes.h"
#include "engine_room_config.h"
#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace ZegoWrapper {

namespace {

constexpr int64_t kFrameLogSpacingMs = 3000;
constexpr int64_t kSlowFrameMs = 80;
constexpr int kMaxSide = 16384;

// Process-wide render state, used under its mutex only. The buffers are
// allocated once and grow, so steady playback allocates nothing.
struct RenderState {
    std::mutex mutex;
    std::vector<uint8_t> work[3];  // equal capacity: capacityPixels x 4 bytes (work[0] may grow beyond)
    size_t capacityPixels = 0;
    std::vector<uint8_t> mirror;
    const char* planes[3] = {nullptr, nullptr, nullptr};
    int lengths[3] = {0, 0, 0};
    int strides[3] = {0, 0, 0};
    int64_t lastFrameLogMs = 0;
    bool frameLogged = false;
    uint64_t slowFrames = 0;
};

RenderState& state() {
    static RenderState* s = new RenderState();  // lives as long as the SDK may call
    return *s;
}

void ensure(std::vector<uint8_t>& buf, size_t bytes) {
    if (buf.size() < bytes) buf.resize(bytes);
}

std::string userIdOf(const char* streamId) {
    std::string id = streamId ? streamId : "";
    size_t pos = id.find('_');
    return pos == std::string::npos ? id : id.substr(pos + 1);
}

using Format = ZEGO::EXTERNAL_RENDER::VideoPixelFormat;
constexpr int kI420 = yalo::PIXEL_FORMAT_I420;
constexpr int kBGRA32 = yalo::PIXEL_FORMAT_BGRA32;
constexpr int kRGBA32 = yalo::PIXEL_FORMAT_RGBA32;
constexpr int kRGB32 = yalo::PIXEL_FORMAT_RGB32;

// The I420 planes of the SDK's frame are usable: present and with strides
// that hold a row.
bool validI420(const unsigned char** p, const int* strides, int w) {
    return p[0] && p[1] && p[2] && strides[0] >= w && strides[1] >= (w + 1) / 2 && strides[2] >= (w + 1) / 2;
}

// A packed 4-byte frame with rows of width x 4 bytes.
bool validPacked(const unsigned char** p, const int* lengths, int w, int h) {
    return p[0] && lengths[0] >= w * h * 4;
}

}  // namespace

size_t MyExternalVideoRender::workCapacityPixels() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().capacityPixels;
}

size_t MyExternalVideoRender::mirrorCapacityBytes() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().mirror.size();
}

void MyExternalVideoRender::OnVideoDataCallback(const unsigned char** pData, int* dataLen, const char* streamId,
                                                int width, int height, int strides[4], Format pixelFormat) {
    RenderState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);

    const int64_t now = rtc::TimeMillis();
    if (!s.frameLogged || now - s.lastFrameLogMs >= kFrameLogSpacingMs) {
        RTC_LOG(LS_INFO) << "OnVideoDataCallback, streamId:" << (streamId ? streamId : "") << ",width:" << width
                         << ",height:" << height << ",format:" << int(pixelFormat);
        s.lastFrameLogMs = now;
        s.frameLogged = true;
    }

    const std::string userId = userIdOf(streamId);
    const yalo::RoomConfig& config = yalo::engineRoomConfig();
    yalo::ExtVideoRender* app = config.extVideoRender;
    if (!app) return;
    if (!pData || !dataLen || !strides || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;

    const int F = pixelFormat;
    const int R = config.renderVideoFormat;

    // Same format: handed on as the SDK gave it.
    if (F == R && F != kBGRA32) {
        app->OnVideoData(reinterpret_cast<const char**>(pData), dataLen, userId.c_str(), width, height, strides,
                         yalo::VideoPixelFormat(F));
        return;
    }

    // BGRA32 is the bytes of RGB32: relabelled, mirrored for the local user.
    if (F == kBGRA32 && (R == kBGRA32 || R == kRGB32)) {
        if (!validPacked(pData, dataLen, width, height)) return;
        const char* planes[4] = {reinterpret_cast<const char*>(pData[0]), reinterpret_cast<const char*>(pData[1]),
                                 reinterpret_cast<const char*>(pData[2]), reinterpret_cast<const char*>(pData[3])};
        if (config.bMirror && userId == "0") {
            const size_t row = size_t(width) * 4;
            ensure(s.mirror, row * height);
            for (int y = 0; y < height; ++y) {
                const uint32_t* src = reinterpret_cast<const uint32_t*>(pData[0] + row * y);
                uint32_t* dst = reinterpret_cast<uint32_t*>(s.mirror.data() + row * y);
                for (int x = 0; x < width; ++x) dst[x] = src[width - 1 - x];
            }
            planes[0] = reinterpret_cast<const char*>(s.mirror.data());
        }
        app->OnVideoData(planes, dataLen, userId.c_str(), width, height, strides, yalo::PIXEL_FORMAT_RGB32);
        return;
    }

    // Conversions, each defined for its pair of input and requested format.
    const bool i420ToRgb = F == kI420 && R == kRGB32;
    const bool rgbaToRgb = F == kRGBA32 && R == kRGB32;
    const bool packedToI420 = (F == kBGRA32 || F == kRGB32 || F == kRGBA32) && R == kI420;
    if (!i420ToRgb && !rgbaToRgb && !packedToI420) return;

    int tw = width, th = height;
    const bool crop = i420ToRgb && config.bVideoCrop;
    if (crop) {
        tw = config.videoWidth, th = config.videoHeight;
        if (tw <= 0 || th <= 0 || tw > kMaxSide || th > kMaxSide) return;
    }
    const size_t need = size_t(std::max(width, tw)) * size_t(std::max(height, th));
    if (need > s.capacityPixels) {
        for (auto& b : s.work) ensure(b, need * 4);
        s.capacityPixels = need;
    }
    uint8_t* buf1 = s.work[0].data();

    if (i420ToRgb) {
        if (!validI420(pData, strides, width)) return;
        const int64_t start = rtc::TimeMillis();
        int outW = width, outH = height;
        if (!crop) {
            libyuv::I420ToARGB(pData[0], strides[0], pData[1], strides[1], pData[2], strides[2], buf1, width * 4,
                               width, height);
        } else {
            // Scale to cover the target, then take its middle.
            const double rx = double(width) / tw, ry = double(height) / th;
            int sw, sh;
            if (rx > ry) {
                sw = std::max(tw, int(width / ry));
                sh = th;
            } else {
                sw = tw;
                sh = std::max(th, int(height / rx));
            }
            const int cw = (sw + 1) / 2, ch = (sh + 1) / 2;
            const size_t scaledBytes = size_t(sw) * sh + 2 * size_t(cw) * ch;
            uint8_t* scaled = s.work[1].data();
            if (scaledBytes > s.work[1].size()) {
                RTC_LOG(LS_INFO) << "rgbBuffer is not enough,increase size";
                s.work[1].resize(scaledBytes);
                scaled = s.work[1].data();
            }
            uint8_t* su = scaled + size_t(sw) * sh;
            uint8_t* sv = su + size_t(cw) * ch;
            libyuv::I420Scale(pData[0], strides[0], pData[1], strides[1], pData[2], strides[2], width, height,
                              scaled, sw, su, cw, sv, cw, sw, sh, libyuv::kFilterNone);
            int x = 0, y = 0;
            if (sw > tw) x = (sw - tw) / 2;
            else y = (sh - th) / 2;
            if (x & 1) ++x;
            if (y & 1) ++y;
            x = std::min(x, (sw - tw) & ~1);
            y = std::min(y, (sh - th) & ~1);
            libyuv::I420ToARGB(scaled + size_t(y) * sw + x, sw, su + size_t(y / 2) * cw + x / 2, cw,
                               sv + size_t(y / 2) * cw + x / 2, cw, buf1, tw * 4, tw, th);
            outW = tw, outH = th;
        }
        const int64_t converted = rtc::TimeMillis();
        const char* planes[4] = {reinterpret_cast<const char*>(buf1), nullptr, nullptr, nullptr};
        int lengths[4] = {outW * outH * 4, 0, 0, 0};
        int outStrides[4] = {outW * 4, 0, 0, 0};
        app->OnVideoData(planes, lengths, userId.c_str(), outW, outH, outStrides, yalo::PIXEL_FORMAT_RGB32);
        const int64_t sendMs = rtc::TimeMillis() - converted;
        const int64_t convertMs = converted - start;
        if (sendMs > kSlowFrameMs || convertMs > kSlowFrameMs) {
            if (s.slowFrames % 20 == 0)
                RTC_LOG(LS_INFO) << "extVideoRender->OnVideoData timeout,sendEndTs:" << sendMs
                                 << ",EndTs:" << convertMs;
            ++s.slowFrames;
        }
        return;
    }

    if (!validPacked(pData, dataLen, width, height)) return;
    if (rgbaToRgb) {
        const size_t row = size_t(width) * 4;
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = pData[0] + row * y;
            uint8_t* dst = buf1 + row * y;
            for (int x = 0; x < width; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        }
        const char* planes[4] = {reinterpret_cast<const char*>(buf1), nullptr, nullptr, nullptr};
        app->OnVideoData(planes, dataLen, userId.c_str(), width, height, strides, yalo::PIXEL_FORMAT_RGB32);
        return;
    }

    // Packed 4-byte pixels to I420. BGRA32 and RGB32 hold B, G, R, A bytes
    // (libyuv's ARGB), RGBA32 holds R, G, B, A (libyuv's ABGR).
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint8_t* u = buf1 + size_t(width) * height;
    uint8_t* v = u + size_t(cw) * ch;
    if (F == kRGBA32)
        libyuv::ABGRToI420(pData[0], width * 4, buf1, width, u, cw, v, cw, width, height);
    else
        libyuv::ARGBToI420(pData[0], width * 4, buf1, width, u, cw, v, cw, width, height);
    const char* planes[4] = {reinterpret_cast<const char*>(buf1), reinterpret_cast<const char*>(u),
                             reinterpret_cast<const char*>(v), nullptr};
    int lengths[4] = {width * height, cw * ch, cw * ch, 0};
    int outStrides[4] = {width, cw, cw, 0};
    app->OnVideoData(planes, lengths, userId.c_str(), width, height, outStrides, yalo::PIXEL_FORMAT_I420);
}

}  // namespace ZegoWrapper
