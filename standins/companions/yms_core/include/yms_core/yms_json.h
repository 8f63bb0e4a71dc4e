#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

enum YmsJsonType {
  YmsJsonNull = 0,
  YmsJsonInt,     // signed 32-bit
  YmsJsonUInt,    // unsigned 32-bit
  YmsJsonInt64,   // signed 64-bit
  YmsJsonUInt64,  // unsigned 64-bit
  YmsJsonDouble,
  YmsJsonString,
  YmsJsonBool,
  YmsJsonArrayType,
  YmsJsonObjectType,
};

class YmsJsonObject;
class YmsJsonArray;

// One JSON value. Integer kinds are kept apart: a value built from an
// unsigned 64-bit number prints and reads back as that number.
class YMS_CORE_API YmsJsonValue {
 public:
  YmsJsonValue();
  YmsJsonValue(YmsJsonType type);
  YmsJsonValue(bool v);
  YmsJsonValue(int v);
  YmsJsonValue(unsigned v);
  YmsJsonValue(long v);
  YmsJsonValue(unsigned long v);
  YmsJsonValue(long long v);
  YmsJsonValue(unsigned long long v);
  YmsJsonValue(double v);
  YmsJsonValue(const char* v);
  YmsJsonValue(const std::string& v);
  YmsJsonValue(const YmsJsonObject& v);
  YmsJsonValue(const YmsJsonArray& v);
  YmsJsonValue(const YmsJsonValue& o);
  YmsJsonValue(YmsJsonValue&& o) noexcept;
  YmsJsonValue& operator=(const YmsJsonValue& o);
  YmsJsonValue& operator=(YmsJsonValue&& o) noexcept;
  ~YmsJsonValue();

  YmsJsonType type() const { return _type; }
  bool isNull() const { return _type == YmsJsonNull; }
  bool isNumber() const;

  // Compact JSON text.
  std::string toJson() const;
  // Replaces this value with the parsed text; false (value unchanged) on bad text.
  bool fromJson(const std::string& text);

  int toInt(int def = 0) const;
  int64_t toInt64(int64_t def = 0) const;
  uint64_t toUInt64(uint64_t def = 0) const;
  bool toBool(bool def = false) const;
  double toDouble(double def = 0.0) const;
  std::string toString(const std::string& def = std::string()) const;
  // The object (or array); an empty one when the value is of another type.
  YmsJsonObject toObject() const;
  YmsJsonArray toArray() const;
  // Mutable access; turns a null value into an empty object / array.
  YmsJsonObject& asObject();
  YmsJsonArray& asArray();

  bool operator==(const YmsJsonValue& o) const;

 private:
  void clear();
  void copyFrom(const YmsJsonValue& o);

  YmsJsonType _type = YmsJsonNull;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
  } _v{};
  std::string _s;
  std::unique_ptr<YmsJsonObject> _obj;
  std::unique_ptr<YmsJsonArray> _arr;
};

class YMS_CORE_API YmsJsonObject {
 public:
  using Members = std::map<std::string, YmsJsonValue>;
  YmsJsonObject();
  ~YmsJsonObject();
  YmsJsonObject(const YmsJsonObject&);
  YmsJsonObject& operator=(const YmsJsonObject&);

  // Member by name; a missing one is created (null).
  YmsJsonValue& operator[](const std::string& key);
  bool has(const std::string& key) const;
  const YmsJsonValue* find(const std::string& key) const;
  bool remove(const std::string& key);
  size_t size() const { return _members.size(); }
  const Members& members() const { return _members; }
  std::string toJson() const;
  bool operator==(const YmsJsonObject& o) const { return _members == o._members; }

 private:
  Members _members;
};

class YMS_CORE_API YmsJsonArray {
 public:
  YmsJsonArray();
  ~YmsJsonArray();
  YmsJsonArray(const YmsJsonArray&);
  YmsJsonArray& operator=(const YmsJsonArray&);

  void append(const YmsJsonValue& v);
  YmsJsonValue& operator[](size_t index);
  const YmsJsonValue& operator[](size_t index) const;
  size_t size() const { return _items.size(); }
  std::string toJson() const;
  bool operator==(const YmsJsonArray& o) const { return _items == o._items; }

 private:
  std::vector<YmsJsonValue> _items;
};

}  // namespace yms_core
