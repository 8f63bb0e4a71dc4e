#include "var_tracker.h"

#include <cmath>

namespace ypp {

VarTracker::~VarTracker() = default;

VarTracker::Obj* VarTracker::Find(const PP_Var& v, PP_VarType type) {
  if (v.type != type) return nullptr;
  auto it = objs_.find(v.value.as_id);
  if (it == objs_.end() || it->second.type != type) return nullptr;
  return &it->second;
}

PP_Var VarTracker::NewLocked(Obj obj, PP_VarType type) {
  obj.type = type;
  obj.refs = 1;
  int64_t id = next_id_++;
  objs_.emplace(id, std::move(obj));
  PP_Var v = PP_MakeUndefined();
  v.type = type;
  v.value.as_id = id;
  return v;
}

void VarTracker::AddRefLocked(const PP_Var& v) {
  if (!Counted(v)) return;
  auto it = objs_.find(v.value.as_id);
  if (it != objs_.end()) ++it->second.refs;
}

void VarTracker::ReleaseLocked(const PP_Var& v) {
  if (!Counted(v)) return;
  auto it = objs_.find(v.value.as_id);
  if (it == objs_.end() || --it->second.refs > 0) return;
  Obj gone = std::move(it->second);
  objs_.erase(it);
  for (const PP_Var& child : gone.arr) ReleaseLocked(child);
  for (const auto& kv : gone.dict) ReleaseLocked(kv.second);
}

void VarTracker::AddRef(const PP_Var& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AddRefLocked(v);
}

void VarTracker::Release(const PP_Var& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReleaseLocked(v);
}

PP_Var VarTracker::MakeString(const char* data, uint32_t len) {
  Obj o;
  if (data && len) o.str.assign(data, len);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return NewLocked(std::move(o), PP_VARTYPE_STRING);
}

const char* VarTracker::StringData(const PP_Var& v, uint32_t* len) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(v, PP_VARTYPE_STRING);
  if (!o) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = static_cast<uint32_t>(o->str.size());
  return o->str.c_str();
}

PP_Var VarTracker::MakeArray() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return NewLocked(Obj(), PP_VARTYPE_ARRAY);
}

PP_Var VarTracker::ArrayGet(const PP_Var& a, uint32_t index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(a, PP_VARTYPE_ARRAY);
  if (!o || index >= o->arr.size()) return PP_MakeUndefined();
  PP_Var v = o->arr[index];
  AddRefLocked(v);
  return v;
}

bool VarTracker::ArraySet(const PP_Var& a, uint32_t index, const PP_Var& value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(a, PP_VARTYPE_ARRAY);
  if (!o || index > (1u << 24)) return false;
  if (index >= o->arr.size()) o->arr.resize(index + 1, PP_MakeUndefined());
  AddRefLocked(value);
  PP_Var old = o->arr[index];
  o->arr[index] = value;
  ReleaseLocked(old);
  return true;
}

uint32_t VarTracker::ArrayLength(const PP_Var& a) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(a, PP_VARTYPE_ARRAY);
  return o ? static_cast<uint32_t>(o->arr.size()) : 0;
}

bool VarTracker::ArraySetLength(const PP_Var& a, uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(a, PP_VARTYPE_ARRAY);
  if (!o || length > (1u << 24)) return false;
  std::vector<PP_Var> dropped;
  if (length < o->arr.size()) dropped.assign(o->arr.begin() + length, o->arr.end());
  o->arr.resize(length, PP_MakeUndefined());
  for (const PP_Var& v : dropped) ReleaseLocked(v);
  return true;
}

PP_Var VarTracker::MakeDictionary() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return NewLocked(Obj(), PP_VARTYPE_DICTIONARY);
}

PP_Var VarTracker::DictGet(const PP_Var& d, const PP_Var& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(d, PP_VARTYPE_DICTIONARY);
  Obj* k = Find(key, PP_VARTYPE_STRING);
  if (!o || !k) return PP_MakeUndefined();
  auto it = o->dict.find(k->str);
  if (it == o->dict.end()) return PP_MakeUndefined();
  AddRefLocked(it->second);
  return it->second;
}

bool VarTracker::DictSet(const PP_Var& d, const PP_Var& key, const PP_Var& value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(d, PP_VARTYPE_DICTIONARY);
  Obj* k = Find(key, PP_VARTYPE_STRING);
  if (!o || !k) return false;
  AddRefLocked(value);
  auto it = o->dict.find(k->str);
  if (it == o->dict.end()) {
    o->dict.emplace(k->str, value);
  } else {
    PP_Var old = it->second;
    it->second = value;
    ReleaseLocked(old);
  }
  return true;
}

void VarTracker::DictDelete(const PP_Var& d, const PP_Var& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(d, PP_VARTYPE_DICTIONARY);
  Obj* k = Find(key, PP_VARTYPE_STRING);
  if (!o || !k) return;
  auto it = o->dict.find(k->str);
  if (it == o->dict.end()) return;
  PP_Var old = it->second;
  o->dict.erase(it);
  ReleaseLocked(old);
}

bool VarTracker::DictHasKey(const PP_Var& d, const PP_Var& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(d, PP_VARTYPE_DICTIONARY);
  Obj* k = Find(key, PP_VARTYPE_STRING);
  return o && k && o->dict.count(k->str) > 0;
}

PP_Var VarTracker::DictKeys(const PP_Var& d) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(d, PP_VARTYPE_DICTIONARY);
  if (!o) return PP_MakeUndefined();
  std::vector<std::string> keys;
  for (const auto& kv : o->dict) keys.push_back(kv.first);
  Obj arr;
  for (const std::string& key : keys) {
    Obj s;
    s.str = key;
    arr.arr.push_back(NewLocked(std::move(s), PP_VARTYPE_STRING));
  }
  return NewLocked(std::move(arr), PP_VARTYPE_ARRAY);
}

PP_Var VarTracker::MakeArrayBuffer(uint32_t size) {
  Obj o;
  o.buf.assign(size, 0);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return NewLocked(std::move(o), PP_VARTYPE_ARRAY_BUFFER);
}

bool VarTracker::ArrayBufferLength(const PP_Var& b, uint32_t* len) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(b, PP_VARTYPE_ARRAY_BUFFER);
  if (!o) return false;
  if (len) *len = static_cast<uint32_t>(o->buf.size());
  return true;
}

void* VarTracker::ArrayBufferData(const PP_Var& b) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Obj* o = Find(b, PP_VARTYPE_ARRAY_BUFFER);
  return (o && !o->buf.empty()) ? o->buf.data() : nullptr;
}

nlohmann::json VarTracker::ToJsonLocked(const PP_Var& v, int depth) {
  if (depth > 64) return nullptr;  // cycles through arrays or dictionaries
  switch (v.type) {
    case PP_VARTYPE_BOOL: return v.value.as_bool == PP_TRUE;
    case PP_VARTYPE_INT32: return v.value.as_int;
    case PP_VARTYPE_DOUBLE:
      if (!std::isfinite(v.value.as_double)) return nullptr;
      return v.value.as_double;
    case PP_VARTYPE_STRING: {
      Obj* o = Find(v, PP_VARTYPE_STRING);
      return o ? nlohmann::json(o->str) : nlohmann::json(nullptr);
    }
    case PP_VARTYPE_ARRAY: {
      Obj* o = Find(v, PP_VARTYPE_ARRAY);
      nlohmann::json j = nlohmann::json::array();
      if (o)
        for (const PP_Var& e : o->arr) j.push_back(ToJsonLocked(e, depth + 1));
      return j;
    }
    case PP_VARTYPE_DICTIONARY: {
      Obj* o = Find(v, PP_VARTYPE_DICTIONARY);
      nlohmann::json j = nlohmann::json::object();
      if (o)
        for (const auto& kv : o->dict) j[kv.first] = ToJsonLocked(kv.second, depth + 1);
      return j;
    }
    case PP_VARTYPE_ARRAY_BUFFER: {
      Obj* o = Find(v, PP_VARTYPE_ARRAY_BUFFER);
      nlohmann::json j = nlohmann::json::array();
      if (o)
        for (uint8_t b : o->buf) j.push_back(b);
      return j;
    }
    default: return nullptr;
  }
}

nlohmann::json VarTracker::ToJsonValue(const PP_Var& v) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ToJsonLocked(v, 0);
}

std::string VarTracker::ToJson(const PP_Var& v) {
  // Invalid UTF-8 in a string is replaced rather than thrown.
  return ToJsonValue(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PP_Var VarTracker::FromJsonLocked(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return PP_MakeBool(j.get<bool>() ? PP_TRUE : PP_FALSE);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT32_MAX)) return PP_MakeDouble(j.get<double>());
      int64_t i = j.get<int64_t>();
      if (i < INT32_MIN || i > INT32_MAX) return PP_MakeDouble(static_cast<double>(i));
      return PP_MakeInt32(static_cast<int32_t>(i));
    }
    case nlohmann::json::value_t::number_float: return PP_MakeDouble(j.get<double>());
    case nlohmann::json::value_t::string: {
      Obj o;
      o.str = j.get<std::string>();
      return NewLocked(std::move(o), PP_VARTYPE_STRING);
    }
    case nlohmann::json::value_t::array: {
      Obj o;
      for (const auto& e : j) o.arr.push_back(FromJsonLocked(e));
      return NewLocked(std::move(o), PP_VARTYPE_ARRAY);
    }
    case nlohmann::json::value_t::object: {
      Obj o;
      for (auto it = j.begin(); it != j.end(); ++it) o.dict[it.key()] = FromJsonLocked(it.value());
      return NewLocked(std::move(o), PP_VARTYPE_DICTIONARY);
    }
    case nlohmann::json::value_t::null: return PP_MakeNull();
    default: return PP_MakeUndefined();
  }
}

PP_Var VarTracker::FromJson(const nlohmann::json& j) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FromJsonLocked(j);
}

size_t VarTracker::LiveCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return objs_.size();
}

}  // namespace ypp
