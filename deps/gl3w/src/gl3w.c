/* Loads the OpenGL entry points of gl3w.h, from GLFW's loader or from a named
 * OpenGL library. */
#include "GL/gl3w.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <stddef.h>

struct GL3WProcs gl3wProcs;

typedef GL3WglProc (*GetProcFn)(const char*);

/* State of the latest gl3wInitWithPath: the open library and its GLX lookup function, which may be
   null. currentLoader is the lookup in use, and a later gl3wInit switches it back to GLFW. */
static void* libraryHandle;
static GetProcFn libraryGetProc;
static GL3WglProc (*currentLoader)(const char*);

static GL3WglProc fromGlfw(const char* name) { return (GL3WglProc)glfwGetProcAddress(name); }

/* Asks the GLX lookup first, then the library's exported symbols for names it did not give. */
static GL3WglProc fromLibrary(const char* name) {
    GL3WglProc p = libraryGetProc ? libraryGetProc(name) : NULL;
    if (!p && libraryHandle) p = (GL3WglProc)dlsym(libraryHandle, name);
    return p;
}

static int loadAll(void) {
/* For the row Clear this looks up "glClear" and stores it in gl3wProcs.Clear. */
#define GL3W_LOAD(type, name) gl3wProcs.name = (type)currentLoader("gl" #name);
    GL3W_PROCS(GL3W_LOAD)
#undef GL3W_LOAD
    /* Without a context (or a library that gives nothing) nothing works. */
    if (!gl3wProcs.GetString || !gl3wProcs.GetError || !gl3wProcs.GetIntegerv) return GL3W_ERROR_INIT;
    /* glGetString gives null when no context is current, even if the pointers were found. */
    if (!gl3wProcs.GetString(GL_VERSION)) return GL3W_ERROR_INIT;
    return GL3W_OK;
}

int gl3wInit(void) {
    if (!glfwGetCurrentContext()) return GL3W_ERROR_INIT;
    currentLoader = fromGlfw;
    return loadAll();
}

int gl3wInitWithPath(const char* path) {
    if (!path || !*path) return GL3W_ERROR_LIBRARY_OPEN;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return GL3W_ERROR_LIBRARY_OPEN;
    GetProcFn getProc = (GetProcFn)dlsym(handle, "glXGetProcAddressARB");
    if (!getProc) getProc = (GetProcFn)dlsym(handle, "glXGetProcAddress");
    /* Without a lookup function the library is still usable if it exports the functions directly;
       glGetString serves as the sample. */
    if (!getProc && !dlsym(handle, "glGetString")) {
        dlclose(handle);
        return GL3W_ERROR_LIBRARY_OPEN;
    }
    /* The library stays loaded: the table points into it. */
    if (libraryHandle && libraryHandle != handle) dlclose(libraryHandle);
    libraryHandle = handle;
    libraryGetProc = getProc;
    currentLoader = fromLibrary;
    return loadAll();
}

/* A context of 4.1 satisfies 3.3, while 3.2 does not. Contexts older than 3.0 do not know these
   two queries, so the zeros stay and the answer is 0 for any real version. */
int gl3wIsSupported(int major, int minor) {
    if (!gl3wProcs.GetIntegerv) return 0;
    GLint maj = 0, min = 0;
    gl3wProcs.GetIntegerv(GL_MAJOR_VERSION, &maj);
    gl3wProcs.GetIntegerv(GL_MINOR_VERSION, &min);
    if (maj == major) return min >= minor;
    return maj >= major;
}

GL3WglProc gl3wGetProcAddress(const char* proc) { return currentLoader ? currentLoader(proc) : NULL; }
