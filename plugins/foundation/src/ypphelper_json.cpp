// JSON values of the plug-ins: parsed text as Poco dynamic structures.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <Poco/Dynamic/Struct.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "platform_os/text.h"
#include "ypphelper.h"

namespace YPPHelper {
namespace {

using Poco::Dynamic::Var;
using Struct = Poco::DynamicStruct;
using List = std::vector<Var>;

Var Convert(const Var& v, int depth) {
  if (depth > 256) return Var();
  if (v.type() == typeid(Poco::JSON::Object::Ptr)) {
    auto obj = v.extract<Poco::JSON::Object::Ptr>();
    Struct s;
    if (obj)
      for (const auto& kv : *obj) s.insert(kv.first, Convert(kv.second, depth + 1));
    return s;
  }
  if (v.type() == typeid(Poco::JSON::Array::Ptr)) {
    auto arr = v.extract<Poco::JSON::Array::Ptr>();
    List list;
    if (arr)
      for (const auto& e : *arr) list.push_back(Convert(e, depth + 1));
    return list;
  }
  return v;
}

bool IsObject(const Var& v) { return !v.isEmpty() && v.type() == typeid(Struct); }
bool IsList(const Var& v) { return !v.isEmpty() && v.type() == typeid(List); }

// The JSON library's text form: "{ ", ", ", " : ", " }" and "[ ", ", ", " ]".
void AppendJson(std::string& out, const Var& v, int depth) {
  if (depth > 256 || v.isEmpty()) {
    out += "null";
  } else if (IsObject(v)) {
    const Struct& s = v.extract<Struct>();
    out += "{ ";
    bool first = true;
    for (const auto& kv : s) {  // keys in ascending byte order
      if (!first) out += ", ";
      first = false;
      platform_os::appendJsonQuoted(out, kv.first);
      out += " : ";
      AppendJson(out, kv.second, depth + 1);
    }
    out += " }";
  } else if (IsList(v)) {
    const List& l = v.extract<List>();
    out += "[ ";
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out += ", ";
      AppendJson(out, l[i], depth + 1);
    }
    out += " ]";
  } else if (v.isString()) {
    platform_os::appendJsonQuoted(out, v.extract<std::string>());
  } else if (v.isBoolean()) {
    out += v.extract<bool>() ? "true" : "false";
  } else {
    try {
      out += v.convert<std::string>();
    } catch (...) {
      out += "null";
    }
  }
}

}  // namespace

Value ParseJson(const std::string& text) {
  try {
    Poco::JSON::Parser parser;
    Var parsed = parser.parse(text);
    Var converted = Convert(parsed, 0);
    if (IsObject(converted) || IsList(converted)) return converted;
  } catch (...) {
  }
  return Value();
}

Value GetValue(const Value& value, const std::string& key, const Value& def) {
  if (!IsObject(value)) return def;
  const Struct& s = value.extract<Struct>();
  auto it = s.find(key);
  return it == s.end() ? def : it->second;
}

bool HasKey(const Value& value, const std::string& key) {
  return IsObject(value) && value.extract<Struct>().contains(key);
}

void SetValue(Value& value, const std::string& key, const Value& member) {
  if (value.isEmpty()) value = Struct();
  if (!IsObject(value)) return;
  Struct s = value.extract<Struct>();
  s.erase(key);
  s.insert(key, member);
  value = s;
}

std::string ToText(const Value& value) {
  try {
    if (value.isEmpty()) return std::string();
    if (value.isString()) return value.extract<std::string>();
    if (value.isBoolean()) return value.extract<bool>() ? "1" : "";
    if (value.isInteger() || value.isNumeric()) return value.convert<std::string>();
  } catch (...) {
  }
  return std::string();
}

int ToInt(const Value& value) {
  try {
    if (value.isEmpty()) return 0;
    if (value.isBoolean()) return value.extract<bool>() ? 1 : 0;
    if (value.isString()) {
      std::string digits;
      for (char c : value.extract<std::string>())
        if (c != ',') digits += c;
      char* end = nullptr;
      long long n = std::strtoll(digits.c_str(), &end, 10);
      if (digits.empty() || (end && *end != '\0') || n < INT32_MIN || n > INT32_MAX) return 0;
      return static_cast<int>(n);
    }
    if (value.isNumeric()) {
      double d = value.convert<double>();
      if (!(d >= INT32_MIN && d <= INT32_MAX)) return 0;
      return static_cast<int>(d);
    }
  } catch (...) {
  }
  return 0;
}

bool ToBool(const Value& value) {
  try {
    if (value.isEmpty()) return false;
    if (value.isBoolean()) return value.extract<bool>();
    if (value.isString()) return !value.extract<std::string>().empty();
    if (value.isInteger()) return value.convert<long long>() != 0;
    if (value.isNumeric()) return std::fabs(value.convert<double>()) >= 0.000001;
  } catch (...) {
  }
  return false;
}

std::string ToJson(const Value& value) {
  if (!IsObject(value) && !IsList(value)) return std::string();
  std::string out;
  AppendJson(out, value, 0);
  return out;
}

}  // namespace YPPHelper
