#ifndef ST_MOBILE_COMMON_H_
#define ST_MOBILE_COMMON_H_

/* Our stand-in for the SenseTime st_mobile SDK: the calls the beauty filter
 * makes, under the SDK's names. Handles are opaque; every call returns ST_OK
 * (0) or a negative error. */

#ifdef __cplusplus
extern "C" {
#endif

#define ST_SDK_API __attribute__((visibility("default")))

typedef void* st_handle_t;
typedef int st_result_t;

#define ST_OK 0
#define ST_E_INVALIDARG -1
#define ST_E_HANDLE -2
#define ST_E_OUTOFMEMORY -3
#define ST_E_FAIL -4
#define ST_E_FILE_NOT_FOUND -10
#define ST_E_INVALID_FILE_FORMAT -11
#define ST_E_NO_CONTEXT -12

typedef enum {
    ST_PIX_FMT_GRAY8 = 0,
    ST_PIX_FMT_YUV420P = 1,
    ST_PIX_FMT_NV12 = 2,
    ST_PIX_FMT_NV21 = 3,
    ST_PIX_FMT_BGRA8888 = 4,
    ST_PIX_FMT_BGR888 = 5,
    ST_PIX_FMT_RGBA8888 = 6
} st_pixel_format;

typedef enum {
    ST_CLOCKWISE_ROTATE_0 = 0,
    ST_CLOCKWISE_ROTATE_90 = 1,
    ST_CLOCKWISE_ROTATE_180 = 2,
    ST_CLOCKWISE_ROTATE_270 = 3
} st_rotate_type;

typedef struct st_rect_t {
    int left;
    int top;
    int right;
    int bottom;
} st_rect_t;

typedef struct st_pointf_t {
    float x;
    float y;
} st_pointf_t;

/* Switches the SDK to its SSE-only code paths (processors without FMA/AVX). */
ST_SDK_API void st_mobile_set_sse_only(int sse_only);

#ifdef __cplusplus
}
#endif

#endif
