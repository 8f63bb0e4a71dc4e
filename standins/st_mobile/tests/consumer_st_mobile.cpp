// Uses the st_mobile stand-in through its public headers and shared library
// only: a detector finds the marker face, the beautifier filters in place.
#include <cstdio>
#include <vector>

#include "st_mobile_beautify.h"
#include "st_mobile_human_action.h"

int main(int argc, char** argv) {
    // The program itself stands in for a model file: create only needs one.
    st_handle_t detector = nullptr;
    if (argc < 1 || st_mobile_human_action_create(argv[0], 0x201e0, &detector) != ST_OK) return 1;
    st_handle_t missing = nullptr;
    if (st_mobile_human_action_create("/nonexistent.model", 0, &missing) != ST_E_FILE_NOT_FOUND || missing) return 2;
    const int w = 64, h = 48;
    std::vector<unsigned char> frame(w * h * 3, 100);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 40; ++x) {
            unsigned char* p = &frame[(y * w + x) * 3];
            p[0] = 255;  // blue
            p[1] = 0;
            p[2] = 255;  // red
        }
    st_mobile_human_action_t result;
    if (st_mobile_human_action_detect(detector, frame.data(), ST_PIX_FMT_BGR888, w, h, w * 3, ST_CLOCKWISE_ROTATE_0,
                                      0xffffff, &result) != ST_OK ||
        result.face_count != 1 || result.p_faces[0].face106.rect.left != 20 || result.p_faces[0].face106.rect.bottom != 30)
        return 3;
    st_handle_t beautifier = nullptr;
    if (st_mobile_beautify_create(&beautifier) != ST_OK) return 4;
    st_mobile_beautify_setparam(beautifier, ST_BEAUTIFY_WHITEN_STRENGTH, 0.5f);
    if (st_mobile_beautify_process_buffer(beautifier, frame.data(), ST_PIX_FMT_BGR888, w, h, w * 3,
                                          ST_CLOCKWISE_ROTATE_0, &result, frame.data(), ST_PIX_FMT_BGR888,
                                          nullptr) != ST_OK ||
        frame[0] <= 100)
        return 5;
    st_mobile_beautify_destroy(beautifier);
    st_mobile_human_action_destroy(detector);
    std::puts("st_mobile consumer ok");
    return 0;
}
