#pragma once

// YVar: one value of one kind (empty, boolean, integer, floating point,
// UTF-8 string, object, array) with JSON parsing and printing.
// YVarModifier: the write-through proxy that YVar's index operators return.

#include <cstdint>
#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {

class YVar;

// Names one member (by key) or one element (by index) of a YVar. Nothing is
// read or changed until it is assigned or converted to a YVar. It must not
// outlive the YVar it names.
class YCOMMON_API YVarModifier {
 public:
  YVarModifier(const YVarModifier& other);
  ~YVarModifier();

  // Keyed: sets or replaces the member (an empty owner becomes an object).
  // Indexed: inserts v before element index (never replaces it).
  // Empty key and index -1: does nothing.
  YVarModifier& operator=(const YVar& v);
  // Rebinds this modifier to the other's owner, index and key. No value is
  // read or written: copy a value with `a["x"] = YVar(b["y"])`.
  YVarModifier& operator=(const YVarModifier& other);

 private:
  friend class YVar;
  YVarModifier(YVar* owner, const std::string& key);
  YVarModifier(YVar* owner, int index);

  struct Record;
  Record* d_;
};

class YCOMMON_API YVar {
 public:
  YVar();
  YVar(const YVar& other);
  YVar(const std::string& s);
  YVar(const char* s);
  YVar(const wchar_t* s);  // converted to UTF-8
  YVar(char v);
  YVar(unsigned char v);
  YVar(short v);
  YVar(unsigned short v);
  YVar(int v);
  YVar(unsigned int v);
  YVar(long v);
  YVar(unsigned long v);
  YVar(long long v);
  YVar(unsigned long long v);
  YVar(float v);
  YVar(double v);
  YVar(bool v);
  YVar(const YVarModifier& m);
  ~YVar();

  YVar& operator=(const YVar& other);
  YVar& operator=(const YVarModifier& m);

  // True when empty / not empty (false, 0 and "" are not empty).
  bool operator!() const;
  explicit operator bool() const;

  YVarModifier operator[](const std::string& key);
  YVarModifier operator[](const char* key);
  YVarModifier operator[](int index);

  bool isNull() const;
  bool isBool() const;
  bool isInt() const;  // booleans and characters included
  bool isString() const;
  bool isObject() const;
  bool isArray() const;

  bool toBool() const;
  int32_t toInt() const;
  uint32_t toUInt() const;
  int64_t toLongLong() const;
  uint64_t toULongLong() const;
  double toDouble() const;
  float toFloat() const;
  std::string toString() const;
  YVar toArray() const;

  bool contains(const std::string& key) const;
  YVar keys() const;
  int32_t length() const;
  int32_t size() const;
  YVar value(const std::string& key, const YVar& def = YVar()) const;
  YVar value(const char* key, const YVar& def = YVar()) const;
  YVar value(int index, const YVar& def = YVar()) const;

  void insert(const std::string& key, const YVar& v);
  void insert(const char* key, const YVar& v);
  void insert(int index, const YVar& v);
  void append(const YVar& v);
  void prepend(const YVar& v);
  void remove(const std::string& key);
  void remove(const char* key);
  void remove(int index);
  YVar take(const std::string& key);
  YVar take(const char* key);
  YVar take(int index);
  YVar takeFirst();
  YVar takeLast();
  void clear();

  // Parses one JSON object or array; anything else gives an empty value.
  static YVar fromJsonString(const std::string& text);
  // One-line JSON text of an object or an array; empty for other kinds.
  std::string toJsonString() const;

  struct Impl;

 private:
  Impl* d_;
};

}  // namespace Common
}  // namespace Yalo
