// OpenGL ES 2 for plug-ins: the gl* functions are the system's GLES2 library; these two
// calls tie it to the host's 3D devices.
#pragma once

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "ypepper/c/ypp_c.h"

#ifdef __cplusplus
extern "C" {
#endif

// Prepares GL use through the host; false when the host offers no 3D devices.
GLboolean glInitializePPAPI(PPB_GetInterface get_browser_interface);
GLboolean glTerminatePPAPI(void);
// Makes the 3D device current on the calling thread (0 releases the current one).
void glSetCurrentContextPPAPI(PP_Resource context);
PP_Resource glGetCurrentContextPPAPI(void);

#ifdef __cplusplus
}
#endif
