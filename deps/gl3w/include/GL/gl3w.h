/*
 * Lets code call OpenGL by its usual names while each call goes through a table of function
 * pointers filled at run time. One macro list, GL3W_PROCS, names the entry points; it is expanded
 * here into the fields of GL3WProcs and again in the loader into the assignments that fill them.
 * The gl... macros at the end turn ordinary calls into calls through the shared gl3wProcs. One of
 * the two init functions therefore has to succeed, with a context current, before any of those
 * macros is used.
 */
#ifndef GL3W_H_
#define GL3W_H_

/* OpenGL entry points loaded at run time, under gl3w's names.
 *
 * gl3wInit() takes the entry points of the context current on the calling
 * thread through GLFW's loader; gl3wInitWithPath(path) opens the named OpenGL
 * library and takes them from it. Both return 0 on success. Each library that
 * links this code has its own table (hidden symbols), so a caller loads it
 * once a context is current. */

#include <GL/glcorearb.h>

#ifdef __cplusplus
extern "C" {
#endif

// Success is 0 and the errors are negative, so a plain truth test of an init result is true on
// failure.
#define GL3W_OK 0
// Returned when gl3wInit finds no current context, when GetString, GetError or GetIntegerv cannot
// be found, or when the version string comes back null.
#define GL3W_ERROR_INIT -1
// Returned for a null or empty path, a library that cannot be opened, or one with neither a GLX
// lookup function nor glGetString.
#define GL3W_ERROR_LIBRARY_OPEN -2
#define GL3W_ERROR_OPENGL_VERSION -3

// A neutral function pointer type; cast it to the entry point's real type before calling.
typedef void (*GL3WglProc)(void);

int gl3wInit(void);
// The library is opened before the table is touched, so a library error leaves the earlier entries
// in place, while GL3W_ERROR_INIT can come after they were overwritten.
int gl3wInitWithPath(const char* path);
// Returns 1 when the current context has at least the given version, and 0 otherwise or before the
// table is loaded.
int gl3wIsSupported(int major, int minor);
// Looks the name up with the loader chosen by the latest init call, and gives null before there
// was one. It takes the full name with its gl prefix and also serves functions that are not in the
// table.
GL3WglProc gl3wGetProcAddress(const char* proc);

// Each row pairs a pointer type from glcorearb.h with the function name without gl, since the
// loader adds that prefix. A new function needs a row here and a matching macro below. The order
// of the rows sets the layout of GL3WProcs, so everything that shares one table must be compiled
// with the same list. Each row but the last ends in a backslash.
#define GL3W_PROCS(X)                                                   \
    X(PFNGLGETSTRINGPROC, GetString)                                    \
    X(PFNGLGETERRORPROC, GetError)                                      \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                \
    X(PFNGLISTEXTUREPROC, IsTexture)                                    \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                          \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                            \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                  \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                            \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                            \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                  \
    X(PFNGLVIEWPORTPROC, Viewport)                                      \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                  \
    X(PFNGLCLEARPROC, Clear)                                            \
    X(PFNGLENABLEPROC, Enable)                                          \
    X(PFNGLDISABLEPROC, Disable)                                        \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                    \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                  \
    X(PFNGLFINISHPROC, Finish)                                          \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                        \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                  \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                        \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)              \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)          \
    X(PFNGLCREATESHADERPROC, CreateShader)                              \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                              \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                            \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                      \
    X(PFNGLDELETESHADERPROC, DeleteShader)                              \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                            \
    X(PFNGLATTACHSHADERPROC, AttachShader)                              \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                  \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                              \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                    \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                  \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                            \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                  \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                    \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)        \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)      \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                  \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                            \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                  \
    X(PFNGLBUFFERDATAPROC, BufferData)

// Turns a row such as PFNGLCLEARPROC, Clear into the field PFNGLCLEARPROC Clear.
#define GL3W_DECLARE_FIELD(type, name) type name;
struct GL3WProcs {
    GL3W_PROCS(GL3W_DECLARE_FIELD)
};
#undef GL3W_DECLARE_FIELD

// Defined once in gl3w.c. It has static storage, so each pointer is null until it is loaded.
extern struct GL3WProcs gl3wProcs;

// With these, glClear(mask) compiles as gl3wProcs.Clear(mask). They come after glcorearb.h is
// included, so the names in that header are not rewritten. Calling one before loading would call a
// null pointer.
#define glGetString gl3wProcs.GetString
#define glGetError gl3wProcs.GetError
#define glGetIntegerv gl3wProcs.GetIntegerv
#define glIsTexture gl3wProcs.IsTexture
#define glGenTextures gl3wProcs.GenTextures
#define glDeleteTextures gl3wProcs.DeleteTextures
#define glBindTexture gl3wProcs.BindTexture
#define glActiveTexture gl3wProcs.ActiveTexture
#define glTexImage2D gl3wProcs.TexImage2D
#define glTexSubImage2D gl3wProcs.TexSubImage2D
#define glTexParameteri gl3wProcs.TexParameteri
#define glPixelStorei gl3wProcs.PixelStorei
#define glReadPixels gl3wProcs.ReadPixels
#define glViewport gl3wProcs.Viewport
#define glClearColor gl3wProcs.ClearColor
#define glClear gl3wProcs.Clear
#define glEnable gl3wProcs.Enable
#define glDisable gl3wProcs.Disable
#define glBlendFunc gl3wProcs.BlendFunc
#define glDrawArrays gl3wProcs.DrawArrays
#define glFinish gl3wProcs.Finish
// Init checks only GetString, GetError and GetIntegerv, so success does not prove that the context
// offers later additions such as framebuffer objects. Check the version with gl3wIsSupported where
// that matters; a non-null pointer from GLX is no proof of support.
#define glGenFramebuffers gl3wProcs.GenFramebuffers
#define glDeleteFramebuffers gl3wProcs.DeleteFramebuffers
#define glBindFramebuffer gl3wProcs.BindFramebuffer
#define glFramebufferTexture2D gl3wProcs.FramebufferTexture2D
#define glCheckFramebufferStatus gl3wProcs.CheckFramebufferStatus
#define glCreateShader gl3wProcs.CreateShader
#define glShaderSource gl3wProcs.ShaderSource
#define glCompileShader gl3wProcs.CompileShader
#define glGetShaderiv gl3wProcs.GetShaderiv
#define glGetShaderInfoLog gl3wProcs.GetShaderInfoLog
#define glDeleteShader gl3wProcs.DeleteShader
#define glCreateProgram gl3wProcs.CreateProgram
#define glAttachShader gl3wProcs.AttachShader
#define glBindAttribLocation gl3wProcs.BindAttribLocation
#define glLinkProgram gl3wProcs.LinkProgram
#define glGetProgramiv gl3wProcs.GetProgramiv
#define glGetProgramInfoLog gl3wProcs.GetProgramInfoLog
#define glUseProgram gl3wProcs.UseProgram
#define glDeleteProgram gl3wProcs.DeleteProgram
#define glGetUniformLocation gl3wProcs.GetUniformLocation
#define glUniform1i gl3wProcs.Uniform1i
#define glVertexAttribPointer gl3wProcs.VertexAttribPointer
#define glEnableVertexAttribArray gl3wProcs.EnableVertexAttribArray
#define glDisableVertexAttribArray gl3wProcs.DisableVertexAttribArray
#define glGenBuffers gl3wProcs.GenBuffers
#define glDeleteBuffers gl3wProcs.DeleteBuffers
#define glBindBuffer gl3wProcs.BindBuffer
#define glBufferData gl3wProcs.BufferData

#ifdef __cplusplus
}
#endif

#endif  // GL3W_H_
