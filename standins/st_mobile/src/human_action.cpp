// The stand-in detector: faces are solid rectangles of the marker colour.
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pixels.h"
#include "st_mobile_human_action.h"
#include "st_state.h"

namespace {

struct Detector {
    std::vector<st_mobile_face_t> faces;
    std::vector<std::string> models;
};

bool readableFile(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

using st_standin::calls;
using st_standin::logCall;

extern "C" {

st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config, st_handle_t* handle) {
    if (!handle) return ST_E_INVALIDARG;
    *handle = nullptr;
    logCall("human_action_create %s 0x%x", model_path ? model_path : "(null)", config);
    if (!readableFile(model_path)) return ST_E_FILE_NOT_FOUND;
    auto* d = new (std::nothrow) Detector;
    if (!d) return ST_E_OUTOFMEMORY;
    d->models.emplace_back(model_path);
    ++calls().liveHandles;
    *handle = d;
    return ST_OK;
}

st_result_t st_mobile_human_action_add_sub_model(st_handle_t handle, const char* model_path) {
    logCall("human_action_add_sub_model %s", model_path ? model_path : "(null)");
    if (!handle) return ST_E_HANDLE;
    if (!readableFile(model_path)) return ST_E_FILE_NOT_FOUND;
    static_cast<Detector*>(handle)->models.emplace_back(model_path);
    return ST_OK;
}

st_result_t st_mobile_human_action_setparam(st_handle_t handle, int type, float value) {
    logCall("human_action_setparam %d %f", type, static_cast<double>(value));
    return handle ? ST_OK : ST_E_HANDLE;
}

st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image, st_pixel_format format,
                                          int width, int height, int stride, st_rotate_type orientation,
                                          unsigned long long detect_config, st_mobile_human_action_t* result) {
    (void)orientation;
    (void)detect_config;
    ++calls().detectCalls;
    if (!handle) return ST_E_HANDLE;
    if (!image || !result) return ST_E_INVALIDARG;
    if (int fail = calls().failDetect) return fail;
    int bytes = 0, r = 0, g = 0, b = 0;
    if (!st_standin::channelLayout(format, bytes, r, g, b) || !st_standin::validFrame(width, height, stride, bytes))
        return ST_E_INVALIDARG;

    auto* d = static_cast<Detector*>(handle);
    d->faces.clear();
    auto marker = [&](int x, int y) {
        const unsigned char* p = image + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
        return p[r] == ST_MOBILE_MARKER_R && p[g] == ST_MOBILE_MARKER_G && p[b] == ST_MOBILE_MARKER_B;
    };
    auto covered = [&](int x, int y) {
        for (const auto& f : d->faces) {
            const st_rect_t& rc = f.face106.rect;
            if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return true;
        }
        return false;
    };
    for (int y = 0; y < height && d->faces.size() < ST_MOBILE_MAX_FACES; ++y) {
        for (int x = 0; x < width && d->faces.size() < ST_MOBILE_MAX_FACES; ++x) {
            if (!marker(x, y) || covered(x, y)) continue;
            int right = x;
            while (right < width && marker(right, y)) ++right;
            int bottom = y;
            while (bottom < height && marker(x, bottom)) ++bottom;
            if (right - x < ST_MOBILE_MARKER_MIN || bottom - y < ST_MOBILE_MARKER_MIN) continue;
            st_mobile_face_t face;
            std::memset(&face, 0, sizeof face);
            face.face106.rect = st_rect_t{x, y, right, bottom};
            face.face106.score = 1.0f;
            face.face106.ID = static_cast<int>(d->faces.size());
            d->faces.push_back(face);
        }
    }
    std::memset(result, 0, sizeof *result);
    result->p_faces = d->faces.empty() ? nullptr : d->faces.data();
    result->face_count = static_cast<int>(d->faces.size());
    return ST_OK;
}

void st_mobile_human_action_destroy(st_handle_t handle) {
    st_standin::deleteHandle<Detector>(handle, "human_action_destroy");
}

}  // extern "C"
