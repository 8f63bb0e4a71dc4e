#pragma once

// Set-up text of the pull elements: either the element's own section, or a
// whole chain document from which the element takes the first member named
// in `keys` (its class name first).
#include <initializer_list>
#include <string>

#include "yms_core/yms_json.h"

namespace yms_core {

inline bool pullSetupSection(const std::string& json, std::initializer_list<const char*> keys, YmsJsonObject* out) {
  YmsJsonValue v;
  if (!v.fromJson(json) || v.type() != YmsJsonObjectType) return false;
  YmsJsonObject o = v.toObject();
  for (const char* k : keys) {
    const YmsJsonValue* m = o.find(k);
    if (m && m->type() == YmsJsonObjectType) {
      *out = m->toObject();
      return true;
    }
  }
  *out = o;
  return true;
}

}  // namespace yms_core
