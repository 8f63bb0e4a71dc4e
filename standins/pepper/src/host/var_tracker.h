// Host-side store of counted values (strings, arrays, dictionaries, array buffers).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ypepper/c/ypp_c.h"

namespace ypp {

class VarTracker {
 public:
  VarTracker() = default;
  ~VarTracker();

  void AddRef(const PP_Var& v);
  void Release(const PP_Var& v);
  PP_Var MakeString(const char* data, uint32_t len);
  const char* StringData(const PP_Var& v, uint32_t* len);

  PP_Var MakeArray();
  PP_Var ArrayGet(const PP_Var& a, uint32_t index);
  bool ArraySet(const PP_Var& a, uint32_t index, const PP_Var& value);
  uint32_t ArrayLength(const PP_Var& a);
  bool ArraySetLength(const PP_Var& a, uint32_t length);

  PP_Var MakeDictionary();
  PP_Var DictGet(const PP_Var& d, const PP_Var& key);
  bool DictSet(const PP_Var& d, const PP_Var& key, const PP_Var& value);
  void DictDelete(const PP_Var& d, const PP_Var& key);
  bool DictHasKey(const PP_Var& d, const PP_Var& key);
  PP_Var DictKeys(const PP_Var& d);

  PP_Var MakeArrayBuffer(uint32_t size);
  bool ArrayBufferLength(const PP_Var& b, uint32_t* len);
  void* ArrayBufferData(const PP_Var& b);

  std::string ToJson(const PP_Var& v);
  nlohmann::json ToJsonValue(const PP_Var& v);
  // New reference; objects become dictionaries, arrays arrays.
  PP_Var FromJson(const nlohmann::json& j);

  size_t LiveCount();

 private:
  struct Obj {
    PP_VarType type = PP_VARTYPE_UNDEFINED;
    int64_t refs = 1;
    std::string str;
    std::vector<PP_Var> arr;
    std::map<std::string, PP_Var> dict;
    std::vector<uint8_t> buf;
  };
  static bool Counted(const PP_Var& v) { return v.type >= PP_VARTYPE_STRING; }
  Obj* Find(const PP_Var& v, PP_VarType type);
  PP_Var NewLocked(Obj obj, PP_VarType type);
  void AddRefLocked(const PP_Var& v);
  void ReleaseLocked(const PP_Var& v);
  nlohmann::json ToJsonLocked(const PP_Var& v, int depth);
  PP_Var FromJsonLocked(const nlohmann::json& j);

  std::recursive_mutex mutex_;
  std::unordered_map<int64_t, Obj> objs_;
  int64_t next_id_ = 1;
};

}  // namespace ypp
