#ifndef ST_MOBILE_HUMAN_ACTION_H_
#define ST_MOBILE_HUMAN_ACTION_H_

#include "st_mobile_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ST_MOBILE_MAX_FACES 32

/* One detected face; it begins with its rectangle. */
typedef struct st_mobile_106_t {
    st_rect_t rect;
    float score;
    st_pointf_t points_array[106];
    float yaw;
    float pitch;
    float roll;
    float eye_dist;
    int ID;
} st_mobile_106_t;

typedef struct st_mobile_face_t {
    st_mobile_106_t face106;
    unsigned long long face_action;
} st_mobile_face_t;

/* The detector's result: the face list and its count first. The lists point
 * into the detector and stay valid until its next detect or its destruction. */
typedef struct st_mobile_human_action_t {
    st_mobile_face_t* p_faces;
    int face_count;
    void* p_hands;
    int hand_count;
    void* p_background;
    float background_score;
    void* p_bodys;
    int body_count;
    void* p_hair;
    float hair_score;
} st_mobile_human_action_t;

/* The stand-in's detector finds faces as solid rectangles of the marker colour
 * (red 255, green 0, blue 255), at least ST_MOBILE_MARKER_MIN pixels a side. */
#define ST_MOBILE_MARKER_R 255
#define ST_MOBILE_MARKER_G 0
#define ST_MOBILE_MARKER_B 255
#define ST_MOBILE_MARKER_MIN 4

ST_SDK_API st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config, st_handle_t* handle);
ST_SDK_API st_result_t st_mobile_human_action_add_sub_model(st_handle_t handle, const char* model_path);
ST_SDK_API st_result_t st_mobile_human_action_setparam(st_handle_t handle, int type, float value);
ST_SDK_API st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image,
                                                     st_pixel_format pixel_format, int image_width,
                                                     int image_height, int image_stride, st_rotate_type orientation,
                                                     unsigned long long detect_config,
                                                     st_mobile_human_action_t* p_human_action);
ST_SDK_API void st_mobile_human_action_destroy(st_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
