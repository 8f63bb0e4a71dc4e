#ifndef ST_MOBILE_STICKER_H_
#define ST_MOBILE_STICKER_H_

#include "st_mobile_human_action.h"

#ifdef __cplusplus
extern "C" {
#endif

ST_SDK_API st_result_t st_mobile_sticker_create(st_handle_t* handle);
/* Loads a sticker package: a PNG picture, or a zip archive holding one. */
ST_SDK_API st_result_t st_mobile_sticker_change_package(st_handle_t handle, const char* zip_path, int* package_id);
/* Draws the source texture and, over every face of the record, the package
 * picture (with its alpha) into the destination texture through a
 * framebuffer; with show_without_face set and no face, the picture is drawn
 * at its own size in the middle of the frame. The result is read back into
 * img_out (RGBA, rows back to back) when it is not null. Needs the caller's
 * OpenGL context current on the calling thread. */
ST_SDK_API st_result_t st_mobile_sticker_process_and_output_texture(
    st_handle_t handle, unsigned int textureid_src, int image_width, int image_height, st_rotate_type rotate,
    int need_mirror, int show_without_face, const st_mobile_human_action_t* human_action, void* input_event,
    unsigned int textureid_dst, unsigned char* img_out, st_pixel_format fmt_out);
ST_SDK_API void st_mobile_sticker_destroy(st_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
