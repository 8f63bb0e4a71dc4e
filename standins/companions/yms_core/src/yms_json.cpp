#include "yms_core/yms_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform_os/codepage.h"
#include "platform_os/text.h"

namespace yms_core {

namespace {

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string t(buf, r.ptr);
  // Keep the value a real number when read back.
  if (t.find_first_of(".eE") == std::string::npos) t += ".0";
  out += t;
}

class Parser {
 public:
  explicit Parser(const std::string& t) : _p(t.data()), _e(t.data() + t.size()) {}

  bool parseDocument(YmsJsonValue& out) {
    skipWs();
    if (!parseValue(out, 0)) return false;
    skipWs();
    return _p == _e;
  }

 private:
  void skipWs() {
    while (_p < _e && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r')) ++_p;
  }
  bool literal(const char* word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(_e - _p) < n || memcmp(_p, word, n) != 0) return false;
    _p += n;
    return true;
  }
  bool hex4(uint32_t& v) {
    if (_e - _p < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *_p++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool parseString(std::string& s) {
    if (_p >= _e || *_p != '"') return false;
    ++_p;
    while (_p < _e) {
      unsigned char c = static_cast<unsigned char>(*_p++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        s += static_cast<char>(c);
        continue;
      }
      if (_p >= _e) return false;
      char esc = *_p++;
      switch (esc) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && _e - _p >= 6 && _p[0] == '\\' && _p[1] == 'u') {
            _p += 2;
            uint32_t lo;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          platform_os::appendUtf8(s, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool parseNumber(YmsJsonValue& out) {
    const char* start = _p;
    bool neg = false;
    if (_p < _e && *_p == '-') { neg = true; ++_p; }
    if (_p >= _e || !(*_p >= '0' && *_p <= '9')) return false;
    if (*_p == '0' && _p + 1 < _e && _p[1] >= '0' && _p[1] <= '9') return false;
    while (_p < _e && *_p >= '0' && *_p <= '9') ++_p;
    bool real = false;
    if (_p < _e && *_p == '.') {
      real = true;
      ++_p;
      if (_p >= _e || !(*_p >= '0' && *_p <= '9')) return false;
      while (_p < _e && *_p >= '0' && *_p <= '9') ++_p;
    }
    if (_p < _e && (*_p == 'e' || *_p == 'E')) {
      real = true;
      ++_p;
      if (_p < _e && (*_p == '+' || *_p == '-')) ++_p;
      if (_p >= _e || !(*_p >= '0' && *_p <= '9')) return false;
      while (_p < _e && *_p >= '0' && *_p <= '9') ++_p;
    }
    std::string text(start, _p);
    if (!real) {
      if (neg) {
        long long v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          if (v >= std::numeric_limits<int>::min()) out = YmsJsonValue(static_cast<int>(v));
          else out = YmsJsonValue(v);
          return true;
        }
      } else {
        unsigned long long v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          if (v <= static_cast<unsigned long long>(std::numeric_limits<int>::max())) out = YmsJsonValue(static_cast<int>(v));
          else if (v <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) out = YmsJsonValue(static_cast<long long>(v));
          else out = YmsJsonValue(v);
          return true;
        }
      }
    }
    out = YmsJsonValue(strtod(text.c_str(), nullptr));
    return true;
  }
  bool parseValue(YmsJsonValue& out, int depth) {
    if (depth > 512 || _p >= _e) return false;
    char c = *_p;
    if (c == '{') {
      ++_p;
      YmsJsonObject obj;
      skipWs();
      if (_p < _e && *_p == '}') { ++_p; out = YmsJsonValue(obj); return true; }
      for (;;) {
        skipWs();
        std::string key;
        if (!parseString(key)) return false;
        skipWs();
        if (_p >= _e || *_p != ':') return false;
        ++_p;
        skipWs();
        YmsJsonValue v;
        if (!parseValue(v, depth + 1)) return false;
        obj[key] = std::move(v);
        skipWs();
        if (_p < _e && *_p == ',') { ++_p; continue; }
        if (_p < _e && *_p == '}') { ++_p; break; }
        return false;
      }
      out = YmsJsonValue(obj);
      return true;
    }
    if (c == '[') {
      ++_p;
      YmsJsonArray arr;
      skipWs();
      if (_p < _e && *_p == ']') { ++_p; out = YmsJsonValue(arr); return true; }
      for (;;) {
        skipWs();
        YmsJsonValue v;
        if (!parseValue(v, depth + 1)) return false;
        arr.append(v);
        skipWs();
        if (_p < _e && *_p == ',') { ++_p; continue; }
        if (_p < _e && *_p == ']') { ++_p; break; }
        return false;
      }
      out = YmsJsonValue(arr);
      return true;
    }
    if (c == '"') {
      std::string s;
      if (!parseString(s)) return false;
      out = YmsJsonValue(s);
      return true;
    }
    if (literal("true")) { out = YmsJsonValue(true); return true; }
    if (literal("false")) { out = YmsJsonValue(false); return true; }
    if (literal("null")) { out = YmsJsonValue(); return true; }
    return parseNumber(out);
  }

  const char* _p;
  const char* _e;
};

void writeValue(std::string& out, const YmsJsonValue& v);

}  // namespace

YmsJsonValue::YmsJsonValue() = default;
YmsJsonValue::YmsJsonValue(YmsJsonType type) : _type(type) {
  if (type == YmsJsonObjectType) _obj = std::make_unique<YmsJsonObject>();
  if (type == YmsJsonArrayType) _arr = std::make_unique<YmsJsonArray>();
}
YmsJsonValue::YmsJsonValue(bool v) : _type(YmsJsonBool) { _v.b = v; }
YmsJsonValue::YmsJsonValue(int v) : _type(YmsJsonInt) { _v.i = v; }
YmsJsonValue::YmsJsonValue(unsigned v) : _type(YmsJsonUInt) { _v.u = v; }
YmsJsonValue::YmsJsonValue(long v) : _type(YmsJsonInt64) { _v.i = v; }
YmsJsonValue::YmsJsonValue(unsigned long v) : _type(YmsJsonUInt64) { _v.u = v; }
YmsJsonValue::YmsJsonValue(long long v) : _type(YmsJsonInt64) { _v.i = v; }
YmsJsonValue::YmsJsonValue(unsigned long long v) : _type(YmsJsonUInt64) { _v.u = v; }
YmsJsonValue::YmsJsonValue(double v) : _type(YmsJsonDouble) { _v.d = v; }
YmsJsonValue::YmsJsonValue(const char* v) : _type(YmsJsonString), _s(v ? v : "") {}
YmsJsonValue::YmsJsonValue(const std::string& v) : _type(YmsJsonString), _s(v) {}
YmsJsonValue::YmsJsonValue(const YmsJsonObject& v)
    : _type(YmsJsonObjectType), _obj(std::make_unique<YmsJsonObject>(v)) {}
YmsJsonValue::YmsJsonValue(const YmsJsonArray& v)
    : _type(YmsJsonArrayType), _arr(std::make_unique<YmsJsonArray>(v)) {}
YmsJsonValue::YmsJsonValue(const YmsJsonValue& o) { copyFrom(o); }
YmsJsonValue::YmsJsonValue(YmsJsonValue&& o) noexcept
    : _type(o._type), _v(o._v), _s(std::move(o._s)), _obj(std::move(o._obj)), _arr(std::move(o._arr)) {
  o._type = YmsJsonNull;
}
YmsJsonValue& YmsJsonValue::operator=(const YmsJsonValue& o) {
  if (this != &o) {
    YmsJsonValue tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}
YmsJsonValue& YmsJsonValue::operator=(YmsJsonValue&& o) noexcept {
  if (this != &o) {
    _type = o._type;
    _v = o._v;
    _s = std::move(o._s);
    _obj = std::move(o._obj);
    _arr = std::move(o._arr);
    o._type = YmsJsonNull;
  }
  return *this;
}
YmsJsonValue::~YmsJsonValue() = default;

void YmsJsonValue::clear() {
  _type = YmsJsonNull;
  _s.clear();
  _obj.reset();
  _arr.reset();
}

void YmsJsonValue::copyFrom(const YmsJsonValue& o) {
  _type = o._type;
  _v = o._v;
  _s = o._s;
  if (o._obj) _obj = std::make_unique<YmsJsonObject>(*o._obj);
  if (o._arr) _arr = std::make_unique<YmsJsonArray>(*o._arr);
}

bool YmsJsonValue::isNumber() const {
  return _type == YmsJsonInt || _type == YmsJsonUInt || _type == YmsJsonInt64 || _type == YmsJsonUInt64 ||
         _type == YmsJsonDouble;
}

std::string YmsJsonValue::toJson() const {
  std::string out;
  writeValue(out, *this);
  return out;
}

bool YmsJsonValue::fromJson(const std::string& text) {
  YmsJsonValue v;
  Parser p(text);
  if (!p.parseDocument(v)) return false;
  *this = std::move(v);
  return true;
}

// A number that does not fit the asked type (a float out of range or NaN, an
// integer past the type's bounds) is not that type: the default comes back,
// as for a member of another type.
namespace {
template <typename T>
bool doubleFits(double d) {
  // The bounds as doubles: min is exact (a power of two), max + 1 too.
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hiPlusOne = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  const double t = std::trunc(d);  // the conversion drops the fraction
  return t >= lo && t < hiPlusOne;  // false for NaN
}
}  // namespace

int YmsJsonValue::toInt(int def) const {
  switch (_type) {
    case YmsJsonInt: case YmsJsonInt64:
      return _v.i >= std::numeric_limits<int>::min() && _v.i <= std::numeric_limits<int>::max() ? static_cast<int>(_v.i)
                                                                                                  : def;
    case YmsJsonUInt: case YmsJsonUInt64:
      return _v.u <= static_cast<uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(_v.u) : def;
    case YmsJsonDouble: return doubleFits<int>(_v.d) ? static_cast<int>(_v.d) : def;
    default: return def;
  }
}
int64_t YmsJsonValue::toInt64(int64_t def) const {
  switch (_type) {
    case YmsJsonInt: case YmsJsonInt64: return _v.i;
    case YmsJsonUInt: case YmsJsonUInt64:
      return _v.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(_v.u) : def;
    case YmsJsonDouble: return doubleFits<int64_t>(_v.d) ? static_cast<int64_t>(_v.d) : def;
    default: return def;
  }
}
uint64_t YmsJsonValue::toUInt64(uint64_t def) const {
  switch (_type) {
    case YmsJsonInt: case YmsJsonInt64: return static_cast<uint64_t>(_v.i);
    case YmsJsonUInt: case YmsJsonUInt64: return _v.u;
    case YmsJsonDouble: return doubleFits<uint64_t>(_v.d) ? static_cast<uint64_t>(_v.d) : def;
    default: return def;
  }
}
bool YmsJsonValue::toBool(bool def) const { return _type == YmsJsonBool ? _v.b : def; }
double YmsJsonValue::toDouble(double def) const {
  switch (_type) {
    case YmsJsonInt: case YmsJsonInt64: return static_cast<double>(_v.i);
    case YmsJsonUInt: case YmsJsonUInt64: return static_cast<double>(_v.u);
    case YmsJsonDouble: return _v.d;
    default: return def;
  }
}
std::string YmsJsonValue::toString(const std::string& def) const { return _type == YmsJsonString ? _s : def; }
YmsJsonObject YmsJsonValue::toObject() const { return _obj ? *_obj : YmsJsonObject(); }
YmsJsonArray YmsJsonValue::toArray() const { return _arr ? *_arr : YmsJsonArray(); }
YmsJsonObject& YmsJsonValue::asObject() {
  if (!_obj) {
    clear();
    _type = YmsJsonObjectType;
    _obj = std::make_unique<YmsJsonObject>();
  }
  return *_obj;
}
YmsJsonArray& YmsJsonValue::asArray() {
  if (!_arr) {
    clear();
    _type = YmsJsonArrayType;
    _arr = std::make_unique<YmsJsonArray>();
  }
  return *_arr;
}

bool YmsJsonValue::operator==(const YmsJsonValue& o) const {
  if (_type != o._type) return false;
  switch (_type) {
    case YmsJsonNull: return true;
    case YmsJsonBool: return _v.b == o._v.b;
    case YmsJsonInt: case YmsJsonInt64: return _v.i == o._v.i;
    case YmsJsonUInt: case YmsJsonUInt64: return _v.u == o._v.u;
    case YmsJsonDouble: return _v.d == o._v.d;
    case YmsJsonString: return _s == o._s;
    case YmsJsonObjectType: return *_obj == *o._obj;
    case YmsJsonArrayType: return *_arr == *o._arr;
  }
  return false;
}

namespace {
void writeValue(std::string& out, const YmsJsonValue& v) {
  switch (v.type()) {
    case YmsJsonNull: out += "null"; break;
    case YmsJsonBool: out += v.toBool() ? "true" : "false"; break;
    case YmsJsonInt: case YmsJsonInt64: out += std::to_string(v.toInt64()); break;
    case YmsJsonUInt: case YmsJsonUInt64: out += std::to_string(v.toUInt64()); break;
    case YmsJsonDouble: appendDouble(out, v.toDouble()); break;
    case YmsJsonString: platform_os::appendJsonQuoted(out, v.toString()); break;
    case YmsJsonObjectType: out += const_cast<YmsJsonValue&>(v).asObject().toJson(); break;
    case YmsJsonArrayType: out += const_cast<YmsJsonValue&>(v).asArray().toJson(); break;
  }
}
}  // namespace

YmsJsonObject::YmsJsonObject() = default;
YmsJsonObject::~YmsJsonObject() = default;
YmsJsonObject::YmsJsonObject(const YmsJsonObject&) = default;
YmsJsonObject& YmsJsonObject::operator=(const YmsJsonObject&) = default;
YmsJsonValue& YmsJsonObject::operator[](const std::string& key) { return _members[key]; }
bool YmsJsonObject::has(const std::string& key) const { return _members.count(key) != 0; }
const YmsJsonValue* YmsJsonObject::find(const std::string& key) const {
  auto it = _members.find(key);
  return it == _members.end() ? nullptr : &it->second;
}
bool YmsJsonObject::remove(const std::string& key) { return _members.erase(key) != 0; }
std::string YmsJsonObject::toJson() const {
  std::string out = "{";
  bool first = true;
  for (const auto& kv : _members) {
    if (!first) out += ',';
    first = false;
    platform_os::appendJsonQuoted(out, kv.first);
    out += ':';
    writeValue(out, kv.second);
  }
  out += '}';
  return out;
}

YmsJsonArray::YmsJsonArray() = default;
YmsJsonArray::~YmsJsonArray() = default;
YmsJsonArray::YmsJsonArray(const YmsJsonArray&) = default;
YmsJsonArray& YmsJsonArray::operator=(const YmsJsonArray&) = default;
void YmsJsonArray::append(const YmsJsonValue& v) { _items.push_back(v); }
YmsJsonValue& YmsJsonArray::operator[](size_t index) {
  if (index >= _items.size()) _items.resize(index + 1);
  return _items[index];
}
const YmsJsonValue& YmsJsonArray::operator[](size_t index) const {
  static const YmsJsonValue kNull;
  return index < _items.size() ? _items[index] : kNull;
}
std::string YmsJsonArray::toJson() const {
  std::string out = "[";
  for (size_t i = 0; i < _items.size(); ++i) {
    if (i) out += ',';
    writeValue(out, _items[i]);
  }
  out += ']';
  return out;
}

}  // namespace yms_core
