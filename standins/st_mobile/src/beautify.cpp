// The stand-in beautifier: smoothing, whitening, reddening and contrast over
// the whole frame, in place.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "pixels.h"
#include "st_mobile_beautify.h"
#include "st_state.h"

namespace {

struct Beautifier {
    std::map<int, float> params;
    std::vector<unsigned char> scratch;
    float param(int type) const {
        auto it = params.find(type);
        return it == params.end() ? 0.0f : std::clamp(it->second, -1.0f, 1.0f);
    }
};

inline unsigned char clampByte(float v) { return static_cast<unsigned char>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

using st_standin::calls;
using st_standin::logCall;

extern "C" {

st_result_t st_mobile_beautify_create(st_handle_t* handle) {
    return st_standin::newHandle<Beautifier>(handle, "beautify_create");
}

st_result_t st_mobile_beautify_setparam(st_handle_t handle, int type, float value) {
    logCall("beautify_setparam %d %f", type, static_cast<double>(value));
    if (!handle) return ST_E_HANDLE;
    static_cast<Beautifier*>(handle)->params[type] = value;
    return ST_OK;
}

st_result_t st_mobile_beautify_process_buffer(st_handle_t handle, const unsigned char* in, st_pixel_format fmt_in,
                                              int width, int height, int stride, st_rotate_type rotate,
                                              const st_mobile_human_action_t* human, unsigned char* out,
                                              st_pixel_format fmt_out, st_mobile_human_action_t* human_out) {
    (void)rotate;
    ++calls().beautifyCalls;
    if (!handle) return ST_E_HANDLE;
    int bytes = 0, ri = 0, gi = 0, bi = 0;
    if (!in || !out || fmt_in != fmt_out || !st_standin::channelLayout(fmt_in, bytes, ri, gi, bi) ||
        !st_standin::validFrame(width, height, stride, bytes))
        return ST_E_INVALIDARG;
    auto* b = static_cast<Beautifier*>(handle);
    const float smooth = std::max(0.0f, b->param(ST_BEAUTIFY_SMOOTH_STRENGTH));
    const float whiten = b->param(ST_BEAUTIFY_WHITEN_STRENGTH);
    const float redden = b->param(ST_BEAUTIFY_REDDEN_STRENGTH);
    const float contrast = b->param(ST_BEAUTIFY_CONTRAST_STRENGTH);

    // The source is copied first: in and out may be one buffer.
    const size_t frameBytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    b->scratch.assign(in, in + frameBytes);
    const unsigned char* src = b->scratch.data();
    const int channels[3] = {ri, gi, bi};
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(0, y - 1), y1 = std::min(height - 1, y + 1);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
            unsigned char* o = out + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
            const unsigned char* s = src + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
            for (int c = 0; c < 3; ++c) {
                const int ch = channels[c];
                float v = s[ch];
                if (smooth > 0.0f) {
                    float sum = 0.0f;
                    int n = 0;
                    for (int yy = y0; yy <= y1; ++yy)
                        for (int xx = x0; xx <= x1; ++xx, ++n)
                            sum += src[static_cast<size_t>(yy) * stride + static_cast<size_t>(xx) * bytes + ch];
                    v += (sum / static_cast<float>(n) - v) * smooth;
                }
                v = (v - 128.0f) * (1.0f + contrast) + 128.0f;
                v += whiten * 64.0f;
                if (ch == ri) v += redden * 32.0f;
                o[ch] = clampByte(v);
            }
            if (bytes == 4) o[3] = s[3];
        }
    }
    if (human_out) {
        if (human)
            *human_out = *human;
        else
            std::memset(human_out, 0, sizeof *human_out);
    }
    return ST_OK;
}

void st_mobile_beautify_destroy(st_handle_t handle) { st_standin::deleteHandle<Beautifier>(handle, "beautify_destroy"); }

}  // extern "C"
