#include "ycommon/yvar.h"

#include <Poco/Dynamic/Struct.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <deque>
#include <vector>

#include "ycommon/ycodec.h"

namespace Yalo {
namespace Common {

using Poco::Dynamic::Var;
using VarArray = std::vector<Var>;

struct YVar::Impl {
  Var v;
};

namespace {

// ---------------------------------------------------------------------------
// What a stored value is.

enum class Kind { Empty, Bool, Char, Signed, Unsigned, Float, Double, String, Object, Array, Other };

struct Classified {
  Kind kind = Kind::Empty;
  int64_t i = 0;   // Bool, Char, Signed
  uint64_t u = 0;  // Unsigned
  double d = 0;    // Float, Double
};

using Struct = Poco::Dynamic::Struct<std::string>;

// The stored type of a value. Values made by this library carry the very
// type_info objects named here, so a pointer comparison finds them without
// comparing type names.
enum class Tag { Empty, Object, Array, String, Int32, Int64, Double, Bool, UInt64, UInt32, Int16, UInt16, UInt8, Int8, Char, Float, Other };

Tag tagOf(const Var& v) {
  if (v.isEmpty()) return Tag::Empty;
  static const std::type_info* const kTypes[] = {
      &typeid(Struct),       &typeid(VarArray),     &typeid(std::string), &typeid(Poco::Int32),
      &typeid(Poco::Int64),  &typeid(double),       &typeid(bool),        &typeid(Poco::UInt64),
      &typeid(Poco::UInt32), &typeid(Poco::Int16),  &typeid(Poco::UInt16), &typeid(Poco::UInt8),
      &typeid(Poco::Int8),   &typeid(char),         &typeid(float)};
  const std::type_info& t = v.type();
  const int n = static_cast<int>(sizeof kTypes / sizeof *kTypes);
  for (int i = 0; i < n; ++i)
    if (&t == kTypes[i]) return static_cast<Tag>(i + 1);
  for (int i = 0; i < n; ++i)
    if (t == *kTypes[i]) return static_cast<Tag>(i + 1);
  return Tag::Other;
}

Classified classify(const Var& v) {
  Classified c;
  switch (tagOf(v)) {
    case Tag::Empty: break;
    case Tag::Object: c.kind = Kind::Object; break;
    case Tag::Array: c.kind = Kind::Array; break;
    case Tag::String: c.kind = Kind::String; break;
    case Tag::Int32: c.kind = Kind::Signed; c.i = v.extract<Poco::Int32>(); break;
    case Tag::Int64: c.kind = Kind::Signed; c.i = v.extract<Poco::Int64>(); break;
    case Tag::Double: c.kind = Kind::Double; c.d = v.extract<double>(); break;
    case Tag::Bool: c.kind = Kind::Bool; c.i = v.extract<bool>() ? 1 : 0; break;
    case Tag::UInt64: c.kind = Kind::Unsigned; c.u = v.extract<Poco::UInt64>(); break;
    case Tag::UInt32: c.kind = Kind::Unsigned; c.u = v.extract<Poco::UInt32>(); break;
    case Tag::Int16: c.kind = Kind::Signed; c.i = v.extract<Poco::Int16>(); break;
    case Tag::UInt16: c.kind = Kind::Unsigned; c.u = v.extract<Poco::UInt16>(); break;
    case Tag::UInt8: c.kind = Kind::Unsigned; c.u = v.extract<Poco::UInt8>(); break;
    case Tag::Int8: c.kind = Kind::Signed; c.i = v.extract<Poco::Int8>(); break;
    case Tag::Char: c.kind = Kind::Char; c.i = static_cast<signed char>(v.extract<char>()); break;
    case Tag::Float: c.kind = Kind::Float; c.d = v.extract<float>(); break;
    case Tag::Other: c.kind = Kind::Other; break;
  }
  return c;
}

bool isIntegerKind(Kind k) {
  return k == Kind::Bool || k == Kind::Char || k == Kind::Signed || k == Kind::Unsigned;
}
bool isFloatKind(Kind k) { return k == Kind::Float || k == Kind::Double; }

// The stored containers are changed in place: Var hands out const access only,
// but the holder owns a plain (non-const) member.
Struct& objectOf(Var& v) { return const_cast<Struct&>(v.extract<Struct>()); }
const Struct& objectOf(const Var& v) { return v.extract<Struct>(); }
VarArray& arrayOf(Var& v) { return const_cast<VarArray&>(v.extract<VarArray>()); }
const VarArray& arrayOf(const Var& v) { return v.extract<VarArray>(); }

// Var has no move constructor: a std::vector<Var> that grows, or shifts its
// elements, would deep-copy every element it moves. These helpers move
// elements by swapping holders instead.
void arrayInsert(VarArray& a, size_t at, Var& v) {
  if (a.size() == a.capacity()) {
    VarArray bigger;
    bigger.reserve(a.empty() ? 4 : a.size() * 2);
    bigger.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) bigger[i].swap(a[i]);
    a.swap(bigger);
  }
  a.emplace_back();
  for (size_t i = a.size() - 1; i > at; --i) a[i].swap(a[i - 1]);
  a[at].swap(v);
}

void arrayErase(VarArray& a, size_t at) {
  for (size_t i = at; i + 1 < a.size(); ++i) a[i].swap(a[i + 1]);
  a.pop_back();
}

bool holdsObject(const Var& v) { return tagOf(v) == Tag::Object; }
bool holdsArray(const Var& v) { return tagOf(v) == Tag::Array; }

// Integer conversions with range checks: false when out of range.
template <typename T>
bool integerTo(const Classified& c, T& out) {
  if (c.kind == Kind::Unsigned) {
    if (c.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(c.u);
    return true;
  }
  if (c.i < 0 && !std::numeric_limits<T>::is_signed) return false;
  if (std::numeric_limits<T>::is_signed) {
    if (c.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        c.i > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return false;
  } else if (static_cast<uint64_t>(c.i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(c.i);
  return true;
}

// Floating to integer, truncated toward zero; false for NaN and out of range.
template <typename T>
bool floatTo(double d, T& out) {
  if (std::isnan(d)) return false;
  // 2^bits as a double: every value strictly below it fits.
  const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
  if (d >= upper || d < lower) return false;
  if (!std::numeric_limits<T>::is_signed && d < 0) return false;
  out = static_cast<T>(d);
  return true;
}

template <typename T>
T numberTo(const Var& v, bool (*parseText)(const std::string&, T&)) {
  try {
    Classified c = classify(v);
    T out{};
    if (isIntegerKind(c.kind)) return integerTo(c, out) ? out : T{};
    if (isFloatKind(c.kind)) return floatTo(c.d, out) ? out : T{};
    if (c.kind == Kind::String) return parseText(v.extract<std::string>(), out) ? out : T{};
  } catch (...) {
  }
  return T{};
}

bool parseInt32(const std::string& s, int32_t& out) {
  int v = 0;
  if (!Poco::NumberParser::tryParse(s, v, ',')) return false;
  out = v;
  return true;
}
bool parseUInt32(const std::string& s, uint32_t& out) {
  unsigned v = 0;
  if (!Poco::NumberParser::tryParseUnsigned(s, v, ',')) return false;
  out = v;
  return true;
}
bool parseInt64(const std::string& s, int64_t& out) {
  Poco::Int64 v = 0;
  if (!Poco::NumberParser::tryParse64(s, v, ',')) return false;
  out = v;
  return true;
}
bool parseUInt64(const std::string& s, uint64_t& out) {
  Poco::UInt64 v = 0;
  if (!Poco::NumberParser::tryParseUnsigned64(s, v, ',')) return false;
  out = v;
  return true;
}

double classifiedToDouble(const Classified& c) {
  switch (c.kind) {
    case Kind::Bool:
    case Kind::Char:
    case Kind::Signed:
      return static_cast<double>(c.i);
    case Kind::Unsigned:
      return static_cast<double>(c.u);
    case Kind::Float:
    case Kind::Double:
      return c.d;
    default:
      return 0.0;
  }
}

// ---------------------------------------------------------------------------
// Parsing: a handler that builds the value tree directly, moving finished
// children into their parents instead of copying them.

class TreeHandler : public Poco::JSON::Handler {
 public:
  void reset() override {
    stack_.clear();
    keys_.clear();
    root_ = Var();
  }
  void startObject() override {
    Var v{Struct()};
    open(v);
  }
  void endObject() override { close(); }
  void startArray() override {
    Var v{VarArray()};
    open(v);
  }
  void endArray() override { close(); }
  void key(const std::string& k) override { keys_.back() = k; }
  void null() override {
    Var v;
    add(v);
  }
  void value(int v) override { addInt(v); }
  void value(unsigned v) override { addInt(static_cast<Poco::Int64>(v)); }
  void value(Poco::Int64 v) override {
    // The reader clamps integers below the signed 64-bit range to its minimum.
    if (v == std::numeric_limits<Poco::Int64>::min()) suspicious_ = true;
    addInt(v);
  }
  void value(Poco::UInt64 v) override {
    // ... and hands integers above the unsigned 64-bit range over as 0 or the maximum.
    if (v == 0 || v == std::numeric_limits<Poco::UInt64>::max()) suspicious_ = true;
    if (v <= static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max())) {
      addInt(static_cast<Poco::Int64>(v));
    } else {
      Var x(v);
      add(x);
    }
  }
  void value(const std::string& s) override {
    Var x(s);
    add(x);
  }
  void value(double d) override {
    Var x(d);
    add(x);
  }
  void value(bool b) override {
    Var x(b);
    add(x);
  }
  Var asVar() const override { return Var(); }
  Poco::DynamicStruct asStruct() const override { return Poco::DynamicStruct(); }

  Var& root() { return root_; }
  bool suspicious() const { return suspicious_; }

 private:
  void addInt(Poco::Int64 v) {
    Var x;
    if (v >= std::numeric_limits<Poco::Int32>::min() && v <= std::numeric_limits<Poco::Int32>::max())
      x = static_cast<Poco::Int32>(v);
    else
      x = v;
    add(x);
  }
  // Moves the new container onto the stack (a copy would clone its holder).
  void open(Var& container) {
    stack_.emplace_back();
    stack_.back().swap(container);
    keys_.emplace_back();
  }
  void close() {
    Var done;
    done.swap(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    add(done);
  }
  // Moves v into the innermost open container (or makes it the root).
  void add(Var& v) {
    if (stack_.empty()) {
      root_.swap(v);
      return;
    }
    Var& top = stack_.back();
    if (holdsObject(top)) {
      objectOf(top)[keys_.back()].swap(v);
    } else {
      VarArray& a = arrayOf(top);
      arrayInsert(a, a.size(), v);
    }
  }

  std::deque<Var> stack_;  // never moves its elements
  std::vector<std::string> keys_;
  Var root_;
  bool suspicious_ = false;
};

// True when every integer literal of the (already parsed) JSON text lies in
// the signed or unsigned 64-bit range.
bool integersInRange(const std::string& text) {
  static const char kMinNeg[] = "9223372036854775808";   // |INT64_MIN|
  static const char kMaxPos[] = "18446744073709551615";  // UINT64_MAX
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    bool negative = c == '-';
    if (negative) ++i;
    size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    std::string digits = text.substr(start, i - start);
    bool integer = !(i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'));
    while (i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E' || text[i] == '+' || text[i] == '-' ||
                     (text[i] >= '0' && text[i] <= '9')))
      ++i;
    if (!integer) continue;
    size_t z = digits.find_first_not_of('0');
    digits = z == std::string::npos ? "0" : digits.substr(z);
    const std::string limit = negative ? kMinNeg : kMaxPos;
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Printing.

void appendQuoted(std::string& out, const char* s, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes copied unchanged
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (ch) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (ch >= 0x20) continue;
    }
    out.append(s + run, i - run);
    run = i + 1;
    if (esc) {
      out.append(esc);
    } else {
      // Other control characters are not allowed raw inside JSON strings.
      char u[7] = {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 15], 0};
      out.append(u, 6);
    }
  }
  out.append(s + run, n - run);
  out.push_back('"');
}

template <typename F>
void appendShortest(std::string& out, F value) {
  if (!std::isfinite(value)) {
    // JSON has no text for infinities and NaN.
    out.append("null");
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = false;
  size_t pos = 0;
  if (sci[pos] == '-') {
    negative = true;
    ++pos;
  }
  std::string digits;
  size_t e = sci.find('e');
  for (size_t k = pos; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  const int len = static_cast<int>(digits.size());
  if (exponent >= -15 && exponent < 15) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-point), '0');
      out.append(digits);
    } else if (point >= len) {
      out.append(digits);
      out.append(static_cast<size_t>(point - len), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(point), std::string::npos);
    }
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
  }
}

void appendJson(std::string& out, const Var& v) {
  char buf[32];
  std::to_chars_result r{};
  switch (tagOf(v)) {
    case Tag::Empty:
      out.append("null");
      return;
    case Tag::Object: {
      const Struct& s = objectOf(v);
      out.append("{ ");
      bool first = true;
      for (auto it = s.begin(); it != s.end(); ++it) {
        if (!first) out.append(", ");
        first = false;
        appendQuoted(out, it->first.data(), it->first.size());
        out.append(" : ");
        appendJson(out, it->second);
      }
      out.append(" }");
      return;
    }
    case Tag::Array: {
      const VarArray& a = arrayOf(v);
      out.append("[ ");
      bool first = true;
      for (const Var& e : a) {
        if (!first) out.append(", ");
        first = false;
        appendJson(out, e);
      }
      out.append(" ]");
      return;
    }
    case Tag::String: {
      const std::string& s = v.extract<std::string>();
      appendQuoted(out, s.data(), s.size());
      return;
    }
    case Tag::Double:
      appendShortest(out, v.extract<double>());
      return;
    case Tag::Float:
      appendShortest(out, v.extract<float>());
      return;
    case Tag::Char: {
      char c = v.extract<char>();
      appendQuoted(out, &c, 1);
      return;
    }
    case Tag::Bool:
      out.append(v.extract<bool>() ? "true" : "false");
      return;
    case Tag::Other:
      out.append("null");
      return;
    default:
      break;
  }
  Classified c = classify(v);
  if (c.kind == Kind::Unsigned)
    r = std::to_chars(buf, buf + sizeof buf, c.u);
  else
    r = std::to_chars(buf, buf + sizeof buf, c.i);
  out.append(buf, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// YVar

YVar::YVar() : d_(new Impl) {}
YVar::YVar(const YVar& other) : d_(new Impl{other.d_->v}) {}
YVar::YVar(const std::string& s) : d_(new Impl{Var(s)}) {}
YVar::YVar(const char* s) : d_(new Impl{Var(std::string(s ? s : ""))}) {}
YVar::YVar(const wchar_t* s) : d_(new Impl{Var(Codec::ws2utf8(s ? std::wstring(s) : std::wstring()))}) {}
YVar::YVar(char v) : d_(new Impl{Var(v)}) {}
YVar::YVar(unsigned char v) : d_(new Impl{Var(static_cast<Poco::UInt8>(v))}) {}
YVar::YVar(short v) : d_(new Impl{Var(static_cast<Poco::Int16>(v))}) {}
YVar::YVar(unsigned short v) : d_(new Impl{Var(static_cast<Poco::UInt16>(v))}) {}
YVar::YVar(int v) : d_(new Impl{Var(static_cast<Poco::Int32>(v))}) {}
YVar::YVar(unsigned int v) : d_(new Impl{Var(static_cast<Poco::UInt32>(v))}) {}
YVar::YVar(long v) : d_(new Impl{Var(static_cast<Poco::Int64>(v))}) {}
YVar::YVar(unsigned long v) : d_(new Impl{Var(static_cast<Poco::UInt64>(v))}) {}
YVar::YVar(long long v) : d_(new Impl{Var(static_cast<Poco::Int64>(v))}) {}
YVar::YVar(unsigned long long v) : d_(new Impl{Var(static_cast<Poco::UInt64>(v))}) {}
YVar::YVar(float v) : d_(new Impl{Var(v)}) {}
YVar::YVar(double v) : d_(new Impl{Var(v)}) {}
YVar::YVar(bool v) : d_(new Impl{Var(v)}) {}
YVar::YVar(const YVarModifier& m) : d_(new Impl) { *this = m; }
YVar::~YVar() { delete d_; }

YVar& YVar::operator=(const YVar& other) {
  if (this != &other) {
    Var copy(other.d_->v);
    d_->v.swap(copy);
  }
  return *this;
}

struct YVarModifier::Record {
  YVar* owner;
  int index;
  std::string key;
};

YVar& YVar::operator=(const YVarModifier& m) {
  const YVarModifier::Record& r = *m.d_;
  YVar copy;
  if (r.owner) {
    if (r.index != -1)
      copy = r.owner->value(r.index);
    else if (!r.key.empty())
      copy = r.owner->value(r.key);
  }
  d_->v.swap(copy.d_->v);
  return *this;
}

bool YVar::operator!() const { return d_->v.isEmpty(); }
YVar::operator bool() const { return !d_->v.isEmpty(); }

YVarModifier YVar::operator[](const std::string& key) { return YVarModifier(this, key); }
YVarModifier YVar::operator[](const char* key) { return YVarModifier(this, std::string(key ? key : "")); }
YVarModifier YVar::operator[](int index) { return YVarModifier(this, index); }

bool YVar::isNull() const { return d_->v.isEmpty(); }
bool YVar::isBool() const {
  try {
    return classify(d_->v).kind == Kind::Bool;
  } catch (...) {
    return false;
  }
}
bool YVar::isInt() const {
  try {
    return isIntegerKind(classify(d_->v).kind);
  } catch (...) {
    return false;
  }
}
bool YVar::isString() const { return tagOf(d_->v) == Tag::String; }
bool YVar::isObject() const { return holdsObject(d_->v); }
bool YVar::isArray() const { return holdsArray(d_->v); }

bool YVar::toBool() const {
  try {
    Classified c = classify(d_->v);
    if (c.kind == Kind::Bool) return c.i != 0;
    if (isIntegerKind(c.kind)) {
      int32_t x = 0;
      return integerTo(c, x) && x != 0;
    }
    if (isFloatKind(c.kind)) return !(c.d > -0.000001 && c.d < 0.000001);
    if (c.kind == Kind::String) return !d_->v.extract<std::string>().empty();
  } catch (...) {
  }
  return false;
}

int32_t YVar::toInt() const { return numberTo<int32_t>(d_->v, parseInt32); }
uint32_t YVar::toUInt() const { return numberTo<uint32_t>(d_->v, parseUInt32); }
int64_t YVar::toLongLong() const { return numberTo<int64_t>(d_->v, parseInt64); }
uint64_t YVar::toULongLong() const { return numberTo<uint64_t>(d_->v, parseUInt64); }

double YVar::toDouble() const {
  try {
    Classified c = classify(d_->v);
    if (isIntegerKind(c.kind) || isFloatKind(c.kind)) return classifiedToDouble(c);
    if (c.kind == Kind::String) {
      double d = 0;
      if (Poco::NumberParser::tryParseFloat(d_->v.extract<std::string>(), d, '.', ',')) return d;
    }
  } catch (...) {
  }
  return 0.0;
}

float YVar::toFloat() const {
  try {
    Classified c = classify(d_->v);
    double d = 0;
    if (c.kind == Kind::Float) return static_cast<float>(c.d);
    if (isIntegerKind(c.kind) || c.kind == Kind::Double) {
      d = classifiedToDouble(c);
    } else if (c.kind == Kind::String) {
      if (!Poco::NumberParser::tryParseFloat(d_->v.extract<std::string>(), d, '.', ',')) return 0.0f;
    } else {
      return 0.0f;
    }
    if (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max()) return 0.0f;
    return static_cast<float>(d);
  } catch (...) {
  }
  return 0.0f;
}

std::string YVar::toString() const {
  try {
    Classified c = classify(d_->v);
    char buf[400];
    switch (c.kind) {
      case Kind::String:
        return d_->v.extract<std::string>();
      case Kind::Bool:
      case Kind::Char:
      case Kind::Signed: {
        auto r = std::to_chars(buf, buf + sizeof buf, c.i);
        return std::string(buf, r.ptr);
      }
      case Kind::Unsigned: {
        if (c.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::string();
        auto r = std::to_chars(buf, buf + sizeof buf, c.u);
        return std::string(buf, r.ptr);
      }
      case Kind::Float:
      case Kind::Double: {
        auto r = std::to_chars(buf, buf + sizeof buf, c.d, std::chars_format::fixed, 6);
        if (r.ec != std::errc()) return std::string();
        return std::string(buf, r.ptr);
      }
      default:
        return std::string();
    }
  } catch (...) {
  }
  return std::string();
}

YVar YVar::toArray() const {
  YVar out;
  try {
    if (holdsArray(d_->v)) {
      out.d_->v = d_->v;
    } else {
      out.d_->v = VarArray();
    }
  } catch (...) {
  }
  return out;
}

bool YVar::contains(const std::string& key) const {
  try {
    if (!holdsObject(d_->v)) return false;
    const Struct& s = objectOf(d_->v);
    return s.find(key) != s.end();
  } catch (...) {
    return false;
  }
}

YVar YVar::keys() const {
  YVar out;
  try {
    VarArray names;
    if (holdsObject(d_->v)) {
      const Struct& s = objectOf(d_->v);
      names.reserve(s.size());
      for (auto it = s.begin(); it != s.end(); ++it) names.emplace_back(it->first);
    }
    out.d_->v = names;
  } catch (...) {
    out.d_->v = Var();
  }
  return out;
}

int32_t YVar::length() const {
  try {
    if (holdsArray(d_->v)) return static_cast<int32_t>(arrayOf(d_->v).size());
    if (isString()) return static_cast<int32_t>(d_->v.extract<std::string>().size());
  } catch (...) {
  }
  return -1;
}

int32_t YVar::size() const { return length(); }

YVar YVar::value(const std::string& key, const YVar& def) const {
  try {
    if (holdsObject(d_->v)) {
      const Struct& s = objectOf(d_->v);
      auto it = s.find(key);
      if (it != s.end()) {
        YVar out;
        out.d_->v = it->second;
        return out;
      }
    }
  } catch (...) {
  }
  return def;
}

YVar YVar::value(const char* key, const YVar& def) const { return value(std::string(key ? key : ""), def); }

YVar YVar::value(int index, const YVar& def) const {
  try {
    if (holdsArray(d_->v)) {
      const VarArray& a = arrayOf(d_->v);
      if (index >= 0 && static_cast<size_t>(index) < a.size()) {
        YVar out;
        out.d_->v = a[static_cast<size_t>(index)];
        return out;
      }
    }
  } catch (...) {
  }
  return def;
}

void YVar::insert(const std::string& key, const YVar& v) {
  try {
    Var copy(v.d_->v);  // v may be this value or part of it
    if (holdsObject(d_->v)) {
      objectOf(d_->v)[key].swap(copy);
    } else if (d_->v.isEmpty()) {
      Var obj{Struct()};
      objectOf(obj)[key].swap(copy);
      d_->v.swap(obj);
    }
  } catch (...) {
  }
}

void YVar::insert(const char* key, const YVar& v) { insert(std::string(key ? key : ""), v); }

void YVar::insert(int index, const YVar& v) {
  try {
    if (index < 0) return;
    if (holdsArray(d_->v)) {
      Var copy(v.d_->v);
      VarArray& a = arrayOf(d_->v);
      size_t at = static_cast<size_t>(index) < a.size() ? static_cast<size_t>(index) : a.size();
      arrayInsert(a, at, copy);
    } else if (d_->v.isEmpty() && index == 0) {
      Var copy(v.d_->v);
      Var arr{VarArray()};
      arrayOf(arr).emplace_back();
      arrayOf(arr).back().swap(copy);
      d_->v.swap(arr);
    }
  } catch (...) {
  }
}

void YVar::append(const YVar& v) {
  try {
    if (holdsArray(d_->v)) {
      Var copy(v.d_->v);
      VarArray& a = arrayOf(d_->v);
      arrayInsert(a, a.size(), copy);
    } else if (d_->v.isEmpty()) {
      insert(0, v);
    }
  } catch (...) {
  }
}

void YVar::prepend(const YVar& v) {
  try {
    if (holdsArray(d_->v))
      insert(0, v);
    else if (d_->v.isEmpty())
      insert(0, v);
  } catch (...) {
  }
}

void YVar::remove(const std::string& key) {
  try {
    if (holdsObject(d_->v)) objectOf(d_->v).erase(key);
  } catch (...) {
  }
}

void YVar::remove(const char* key) { remove(std::string(key ? key : "")); }

void YVar::remove(int index) {
  try {
    if (!holdsArray(d_->v)) return;
    VarArray& a = arrayOf(d_->v);
    if (index >= 0 && static_cast<size_t>(index) < a.size()) arrayErase(a, static_cast<size_t>(index));
  } catch (...) {
  }
}

YVar YVar::take(const std::string& key) {
  YVar out;
  try {
    if (!holdsObject(d_->v)) return out;
    Struct& s = objectOf(d_->v);
    auto it = s.find(key);
    if (it == s.end()) return out;
    out.d_->v.swap(it->second);
    s.erase(key);
  } catch (...) {
  }
  return out;
}

YVar YVar::take(const char* key) { return take(std::string(key ? key : "")); }

YVar YVar::take(int index) {
  YVar out;
  try {
    if (!holdsArray(d_->v)) return out;
    VarArray& a = arrayOf(d_->v);
    if (index < 0 || static_cast<size_t>(index) >= a.size()) return out;
    out.d_->v.swap(a[static_cast<size_t>(index)]);
    arrayErase(a, static_cast<size_t>(index));
  } catch (...) {
  }
  return out;
}

YVar YVar::takeFirst() { return take(0); }

YVar YVar::takeLast() {
  try {
    if (holdsArray(d_->v)) return take(static_cast<int>(arrayOf(d_->v).size()) - 1);
  } catch (...) {
  }
  return YVar();
}

void YVar::clear() {
  Var empty;
  d_->v.swap(empty);
}

YVar YVar::fromJsonString(const std::string& text) {
  YVar out;
  try {
    TreeHandler* tree = new TreeHandler;
    Poco::JSON::Handler::Ptr handler(tree);
    Poco::JSON::Parser parser(handler);
    parser.parse(text);
    Var& root = tree->root();
    if (tree->suspicious() && !integersInRange(text)) return out;
    if (holdsObject(root) || holdsArray(root)) out.d_->v.swap(root);
  } catch (...) {
  }
  return out;
}

std::string YVar::toJsonString() const {
  try {
    if (!holdsObject(d_->v) && !holdsArray(d_->v)) return std::string();
    // Reserve about the size of the last text printed, so large messages are
    // not copied over and over while the string grows; a much smaller text
    // gives the spare room back.
    static std::atomic<size_t> lastSize{0};
    const size_t hint = lastSize.load(std::memory_order_relaxed);
    std::string out;
    out.reserve(std::max<size_t>(1024, hint + hint / 8));
    appendJson(out, d_->v);
    lastSize.store(out.size(), std::memory_order_relaxed);
    if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
    return out;
  } catch (...) {
    return std::string();
  }
}

// ---------------------------------------------------------------------------
// YVarModifier

YVarModifier::YVarModifier(YVar* owner, const std::string& key) : d_(new Record{owner, -1, key}) {}
YVarModifier::YVarModifier(YVar* owner, int index) : d_(new Record{owner, index, std::string()}) {}
YVarModifier::YVarModifier(const YVarModifier& other) : d_(new Record(*other.d_)) {}
YVarModifier::~YVarModifier() { delete d_; }

YVarModifier& YVarModifier::operator=(const YVar& v) {
  if (!d_->owner) return *this;
  if (d_->index != -1)
    d_->owner->insert(d_->index, v);
  else if (!d_->key.empty())
    d_->owner->insert(d_->key, v);
  return *this;
}

YVarModifier& YVarModifier::operator=(const YVarModifier& other) {
  if (this != &other) *d_ = *other.d_;
  return *this;
}

}  // namespace Common
}  // namespace Yalo
