#ifndef ST_MOBILE_TESTING_H_
#define ST_MOBILE_TESTING_H_

/* Test controls of the stand-in SDK. */

#include "st_mobile_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every create, setparam, change-package and destroy call, one line each
 * ("beautify_setparam 12 0.400000"); detect and process calls are counted. */
ST_SDK_API int st_mobile_test_call_log(char* buffer, int size);
ST_SDK_API void st_mobile_test_reset(void);
/* Non-zero: every detect fails with that result. */
ST_SDK_API void st_mobile_test_fail_detect(int result);
ST_SDK_API int st_mobile_test_detect_calls(void);
ST_SDK_API int st_mobile_test_beautify_calls(void);
ST_SDK_API int st_mobile_test_sse_only(void);
ST_SDK_API int st_mobile_test_live_handles(void);

#ifdef __cplusplus
}
#endif

#endif
