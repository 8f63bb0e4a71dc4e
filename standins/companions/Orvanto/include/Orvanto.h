// The tips library of the legacy publish: shows the tips of a room in place
// of a publish ("byway" mode) and of a link-mic. The engine loads it from
// the program's folder and resolves the three entries by name.
//
// This library has no window of its own: each call is appended as one line
// to the file named by the environment variable YALO_ORVANTO_LOG (nothing is
// written without it), so that tests can see what was asked:
//   OrvantoTips room=<roomId> user=<userId> mode=<sdk_mode> dev=<devType>
//   OrvantoTipsLianmai <text>
//   OrvantoTipsLianmaiParam <text>
#pragma once

#include "media_shared/include/PubConfig.h"

#define ORVANTO_API extern "C" __attribute__((visibility("default")))

// The tips of a room; cfg is the caller's publish record. 0 when shown.
ORVANTO_API int OrvantoTips(PubConfig* cfg, const char* roomId);
ORVANTO_API int OrvantoTipsLianmai(const char* text);
ORVANTO_API int OrvantoTipsLianmaiParam(const char* text);

// The entries as the engine resolves them.
typedef int (*OrvantoTipsFn)(PubConfig* cfg, const char* roomId);
typedef int (*OrvantoTipsLianmaiFn)(const char* text);
typedef int (*OrvantoTipsLianmaiParamFn)(const char* text);
