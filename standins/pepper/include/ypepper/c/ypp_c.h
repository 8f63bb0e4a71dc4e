/*
 * The C contract between the plug-in host and a plug-in library.
 *
 * A plug-in library exports three functions:
 *   int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface);
 *   const void* PPP_GetInterface(const char* interface_name);
 *   void PPP_ShutdownModule(void);
 * The host hands PPP_InitializeModule a getter that answers YPPB_HOST_INTERFACE with a
 * struct YPPB_Host (every service of the host in one table); the plug-in answers
 * YPPP_PLUGIN_INTERFACE from PPP_GetInterface with a struct YPPP_Plugin (the calls the
 * host makes into the plug-in's instances). Everything here is plain C so host and
 * plug-in may be built apart.
 */
#ifndef YPEPPER_C_YPP_C_H_
#define YPEPPER_C_YPP_C_H_

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PP_Instance;
typedef int32_t PP_Module;
typedef int32_t PP_Resource;
typedef double PP_Time;
typedef double PP_TimeTicks;

typedef enum { PP_FALSE = 0, PP_TRUE = 1 } PP_Bool;

/* Result codes. */
enum {
  PP_OK = 0,
  PP_OK_COMPLETIONPENDING = -1,
  PP_ERROR_FAILED = -2,
  PP_ERROR_ABORTED = -3,
  PP_ERROR_BADARGUMENT = -4,
  PP_ERROR_BADRESOURCE = -5,
  PP_ERROR_NOINTERFACE = -6,
  PP_ERROR_NOACCESS = -7,
  PP_ERROR_NOMEMORY = -8,
  PP_ERROR_INPROGRESS = -11,
  PP_ERROR_NOTSUPPORTED = -12,
  PP_ERROR_WRONG_THREAD = -52,
  PP_ERROR_CONTEXT_LOST = -50
};

typedef struct { int32_t x; int32_t y; } PP_Point;
typedef struct { float x; float y; } PP_FloatPoint;
typedef struct { int32_t width; int32_t height; } PP_Size;
typedef struct { PP_Point point; PP_Size size; } PP_Rect;

/* ---- Values ---------------------------------------------------------------------- */
typedef enum {
  PP_VARTYPE_UNDEFINED = 0,
  PP_VARTYPE_NULL = 1,
  PP_VARTYPE_BOOL = 2,
  PP_VARTYPE_INT32 = 3,
  PP_VARTYPE_DOUBLE = 4,
  PP_VARTYPE_STRING = 5,
  PP_VARTYPE_OBJECT = 6,
  PP_VARTYPE_ARRAY = 7,
  PP_VARTYPE_DICTIONARY = 8,
  PP_VARTYPE_ARRAY_BUFFER = 9
} PP_VarType;

/* Strings, arrays, dictionaries and array buffers are host objects named by id and
 * counted by reference (AddRefVar / ReleaseVar); the other kinds are plain values. */
typedef union {
  PP_Bool as_bool;
  int32_t as_int;
  double as_double;
  int64_t as_id;
} PP_VarValue;

typedef struct {
  PP_VarType type;
  int32_t padding;
  PP_VarValue value;
} PP_Var;

static inline PP_Var PP_MakeUndefined(void) { PP_Var v; v.type = PP_VARTYPE_UNDEFINED; v.padding = 0; v.value.as_id = 0; return v; }
static inline PP_Var PP_MakeNull(void) { PP_Var v = PP_MakeUndefined(); v.type = PP_VARTYPE_NULL; return v; }
static inline PP_Var PP_MakeBool(PP_Bool b) { PP_Var v = PP_MakeUndefined(); v.type = PP_VARTYPE_BOOL; v.value.as_bool = b; return v; }
static inline PP_Var PP_MakeInt32(int32_t i) { PP_Var v = PP_MakeUndefined(); v.type = PP_VARTYPE_INT32; v.value.as_int = i; return v; }
static inline PP_Var PP_MakeDouble(double d) { PP_Var v = PP_MakeUndefined(); v.type = PP_VARTYPE_DOUBLE; v.value.as_double = d; return v; }

/* ---- Completions ----------------------------------------------------------------- */
typedef void (*PP_CompletionCallback_Func)(void* user_data, int32_t result);

enum { PP_COMPLETIONCALLBACK_FLAG_NONE = 0, PP_COMPLETIONCALLBACK_FLAG_OPTIONAL = 1 };

struct PP_CompletionCallback {
  PP_CompletionCallback_Func func;
  void* user_data;
  int32_t flags;
};

static inline struct PP_CompletionCallback PP_MakeCompletionCallback(PP_CompletionCallback_Func func,
                                                                     void* user_data) {
  struct PP_CompletionCallback cc;
  cc.func = func;
  cc.user_data = user_data;
  cc.flags = PP_COMPLETIONCALLBACK_FLAG_NONE;
  return cc;
}
static inline struct PP_CompletionCallback PP_BlockUntilComplete(void) {
  return PP_MakeCompletionCallback(NULL, NULL);
}
/* Runs the callback once and clears it, so it cannot run twice. */
static inline void PP_RunAndClearCompletionCallback(struct PP_CompletionCallback* cc, int32_t result) {
  struct PP_CompletionCallback temp = *cc;
  cc->func = NULL;
  if (temp.func) temp.func(temp.user_data, result);
}
static inline void PP_RunCompletionCallback(struct PP_CompletionCallback* cc, int32_t result) {
  if (cc->func) cc->func(cc->user_data, result);
}

/* ---- Enumerations of the services ------------------------------------------------- */
typedef enum {
  PP_LOGLEVEL_TIP = 0,
  PP_LOGLEVEL_LOG = 1,
  PP_LOGLEVEL_WARNING = 2,
  PP_LOGLEVEL_ERROR = 3
} PP_LogLevel;

typedef enum {
  PP_IMAGEDATAFORMAT_BGRA_PREMUL = 0,
  PP_IMAGEDATAFORMAT_RGBA_PREMUL = 1
} PP_ImageDataFormat;

typedef struct {
  PP_ImageDataFormat format;
  PP_Size size;
  int32_t stride;
} PP_ImageDataDesc;

enum {
  PP_INPUTEVENT_CLASS_MOUSE = 1 << 0,
  PP_INPUTEVENT_CLASS_KEYBOARD = 1 << 1,
  PP_INPUTEVENT_CLASS_WHEEL = 1 << 2,
  PP_INPUTEVENT_CLASS_TOUCH = 1 << 3
};

/* Attributes of a 3D context, as (name, value) pairs ended by PP_GRAPHICS3DATTRIB_NONE. */
enum {
  PP_GRAPHICS3DATTRIB_ALPHA_SIZE = 0x3021,
  PP_GRAPHICS3DATTRIB_BLUE_SIZE = 0x3022,
  PP_GRAPHICS3DATTRIB_GREEN_SIZE = 0x3023,
  PP_GRAPHICS3DATTRIB_RED_SIZE = 0x3024,
  PP_GRAPHICS3DATTRIB_DEPTH_SIZE = 0x3025,
  PP_GRAPHICS3DATTRIB_STENCIL_SIZE = 0x3026,
  PP_GRAPHICS3DATTRIB_SAMPLES = 0x3031,
  PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS = 0x3032,
  PP_GRAPHICS3DATTRIB_NONE = 0x3038,
  PP_GRAPHICS3DATTRIB_HEIGHT = 0x3056,
  PP_GRAPHICS3DATTRIB_WIDTH = 0x3057
};

/* ---- The host's table --------------------------------------------------------------- */
#define YPPB_HOST_INTERFACE "YPPB_Host;1"

typedef const void* (*PPB_GetInterface)(const char* interface_name);

struct YPPB_Host {
  /* Core */
  void (*AddRefResource)(PP_Resource resource);
  void (*ReleaseResource)(PP_Resource resource);
  PP_Time (*GetTime)(void);
  PP_TimeTicks (*GetTimeTicks)(void);
  void (*CallOnMainThread)(int32_t delay_in_milliseconds, struct PP_CompletionCallback callback,
                           int32_t result);
  PP_Bool (*IsMainThread)(void);

  /* Values */
  void (*AddRefVar)(PP_Var var);
  void (*ReleaseVar)(PP_Var var);
  PP_Var (*VarFromUtf8)(const char* data, uint32_t len);
  /* The bytes stay valid while the caller holds its reference on the var. */
  const char* (*VarToUtf8)(PP_Var var, uint32_t* len);
  PP_Var (*ArrayCreate)(void);
  PP_Var (*ArrayGet)(PP_Var array, uint32_t index); /* new reference */
  PP_Bool (*ArraySet)(PP_Var array, uint32_t index, PP_Var value);
  uint32_t (*ArrayGetLength)(PP_Var array);
  PP_Bool (*ArraySetLength)(PP_Var array, uint32_t length);
  PP_Var (*DictionaryCreate)(void);
  PP_Var (*DictionaryGet)(PP_Var dict, PP_Var key); /* new reference */
  PP_Bool (*DictionarySet)(PP_Var dict, PP_Var key, PP_Var value);
  void (*DictionaryDelete)(PP_Var dict, PP_Var key);
  PP_Bool (*DictionaryHasKey)(PP_Var dict, PP_Var key);
  PP_Var (*DictionaryGetKeys)(PP_Var dict); /* array of strings, ascending */
  PP_Var (*ArrayBufferCreate)(uint32_t size_in_bytes);
  PP_Bool (*ArrayBufferByteLength)(PP_Var array, uint32_t* byte_length);
  void* (*ArrayBufferMap)(PP_Var array);
  void (*ArrayBufferUnmap)(PP_Var array);

  /* Instance services */
  void (*PostMessage)(PP_Instance instance, PP_Var message);
  void (*LogToConsole)(PP_Instance instance, PP_LogLevel level, PP_Var value);
  void (*LogToConsoleWithSource)(PP_Instance instance, PP_LogLevel level, PP_Var source, PP_Var value);
  PP_Bool (*BindGraphics)(PP_Instance instance, PP_Resource device);
  int32_t (*RequestInputEvents)(PP_Instance instance, uint32_t event_classes);

  /* View */
  PP_Bool (*ViewGetRect)(PP_Resource view, PP_Rect* rect);
  PP_Bool (*ViewGetClipRect)(PP_Resource view, PP_Rect* clip);
  PP_Bool (*ViewIsVisible)(PP_Resource view);
  float (*ViewGetDeviceScale)(PP_Resource view);
  PP_Bool (*ViewIsFullscreen)(PP_Resource view);

  /* Images */
  PP_ImageDataFormat (*ImageDataGetNativeFormat)(void);
  PP_Resource (*ImageDataCreate)(PP_Instance instance, PP_ImageDataFormat format, const PP_Size* size,
                                 PP_Bool init_to_zero);
  PP_Bool (*ImageDataDescribe)(PP_Resource image, PP_ImageDataDesc* desc);
  void* (*ImageDataMap)(PP_Resource image);
  void (*ImageDataUnmap)(PP_Resource image);

  /* 2D device */
  PP_Resource (*Graphics2DCreate)(PP_Instance instance, const PP_Size* size, PP_Bool is_always_opaque);
  PP_Bool (*Graphics2DDescribe)(PP_Resource graphics, PP_Size* size, PP_Bool* is_always_opaque);
  void (*Graphics2DPaintImageData)(PP_Resource graphics, PP_Resource image, const PP_Point* top_left,
                                   const PP_Rect* src_rect);
  void (*Graphics2DReplaceContents)(PP_Resource graphics, PP_Resource image);
  int32_t (*Graphics2DFlush)(PP_Resource graphics, struct PP_CompletionCallback callback);

  /* 3D device (OpenGL ES 2 in the calling process) */
  PP_Resource (*Graphics3DCreate)(PP_Instance instance, PP_Resource share_context, const int32_t attrib_list[]);
  int32_t (*Graphics3DResizeBuffers)(PP_Resource context, int32_t width, int32_t height);
  int32_t (*Graphics3DSwapBuffers)(PP_Resource context, struct PP_CompletionCallback callback);
  /* Makes the context current on the calling thread (0: none). */
  PP_Bool (*Graphics3DMakeCurrent)(PP_Resource context);
};

/* ---- The plug-in's table ------------------------------------------------------------- */
#define YPPP_PLUGIN_INTERFACE "YPPP_Plugin;1"

struct YPPP_Plugin {
  PP_Bool (*DidCreate)(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]);
  void (*DidDestroy)(PP_Instance instance);
  void (*DidChangeView)(PP_Instance instance, PP_Resource view);
  void (*DidChangeFocus)(PP_Instance instance, PP_Bool has_focus);
  void (*HandleMessage)(PP_Instance instance, PP_Var message);
  void (*Graphics3DContextLost)(PP_Instance instance);
};

/* Entry points exported by a plug-in library. */
typedef int32_t (*PPP_InitializeModule_Func)(PP_Module module, PPB_GetInterface get_browser_interface);
typedef const void* (*PPP_GetInterface_Func)(const char* interface_name);
typedef void (*PPP_ShutdownModule_Func)(void);

#ifdef __cplusplus
}
#endif

#endif /* YPEPPER_C_YPP_C_H_ */
