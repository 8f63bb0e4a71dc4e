#ifndef ST_MOBILE_BEAUTIFY_H_
#define ST_MOBILE_BEAUTIFY_H_

#include "st_mobile_human_action.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters the stand-in's filter reads (every other number is stored):
 * 1 redden, 3 smooth, 4 whiten, 8 contrast; strengths 0 to 1. */
#define ST_BEAUTIFY_REDDEN_STRENGTH 1
#define ST_BEAUTIFY_SMOOTH_STRENGTH 3
#define ST_BEAUTIFY_WHITEN_STRENGTH 4
#define ST_BEAUTIFY_CONTRAST_STRENGTH 8

ST_SDK_API st_result_t st_mobile_beautify_create(st_handle_t* handle);
ST_SDK_API st_result_t st_mobile_beautify_setparam(st_handle_t handle, int type, float value);
/* Filters the frame; in and out may be the same buffer. Formats 4, 5 and 6,
 * the output format equal to the input's. */
ST_SDK_API st_result_t st_mobile_beautify_process_buffer(st_handle_t handle, const unsigned char* img_in,
                                                         st_pixel_format fmt_in, int image_width, int image_height,
                                                         int image_stride, st_rotate_type rotate,
                                                         const st_mobile_human_action_t* p_human_action,
                                                         unsigned char* img_out, st_pixel_format fmt_out,
                                                         st_mobile_human_action_t* p_human_action_out);
ST_SDK_API void st_mobile_beautify_destroy(st_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
