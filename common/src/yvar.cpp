#include "ycommon/yvar.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_os/codepage.h"
#include "ycommon/ycodec.h"

namespace Yalo {
namespace Common {

namespace {

// ---------------------------------------------------------------------------
// The stored value: a kind and the one field that kind uses. Objects keep
// their members sorted by key (byte order), one member a key, so printing and
// keys() walk them in key order; arrays keep their elements in order.

enum class Kind : uint8_t { Empty, Bool, Char, Signed, Unsigned, Float, Double, String, Object, Array };

struct Member;
struct Value;
using Members = std::vector<Member>;
using Elements = std::vector<Value>;

struct Value {
  Kind kind = Kind::Empty;
  union {
    int64_t i;   // Bool (0 or 1), Char (as signed char), Signed
    uint64_t u;  // Unsigned
    double d;    // Float (a float's value), Double
    std::string s;
    Members o;
    Elements a;
  };

  Value() noexcept : i(0) {}
  Value(const Value& other);
  Value(Value&& other) noexcept;
  ~Value();
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  // Each setter drops what the value held before.
  void setInteger(Kind k, int64_t v) {
    release();
    kind = k;
    i = v;
  }
  void setUnsigned(uint64_t v) {
    release();
    kind = Kind::Unsigned;
    u = v;
  }
  void setFloating(Kind k, double v) {
    release();
    kind = k;
    d = v;
  }
  std::string& setString() {
    release();
    new (&s) std::string();
    kind = Kind::String;
    return s;
  }
  Members& setObject() {
    release();
    new (&o) Members();
    kind = Kind::Object;
    return o;
  }
  Elements& setArray() {
    release();
    new (&a) Elements();
    kind = Kind::Array;
    return a;
  }
  void release() noexcept;

 private:
  void take(Value& other) noexcept;  // this is empty; other becomes empty
};

struct Member {
  std::string key;
  Value value;
};

void Value::release() noexcept {
  switch (kind) {
    case Kind::String: s.~basic_string(); break;
    case Kind::Object: o.~Members(); break;
    case Kind::Array: a.~Elements(); break;
    default: break;
  }
  kind = Kind::Empty;
  i = 0;
}

void Value::take(Value& other) noexcept {
  switch (other.kind) {
    case Kind::Empty: return;
    case Kind::String:
      new (&s) std::string(std::move(other.s));
      break;
    case Kind::Object:
      new (&o) Members(std::move(other.o));
      break;
    case Kind::Array:
      new (&a) Elements(std::move(other.a));
      break;
    case Kind::Unsigned: u = other.u; break;
    case Kind::Float:
    case Kind::Double: d = other.d; break;
    default: i = other.i; break;
  }
  kind = other.kind;
  other.release();
}

Value::Value(const Value& other) : i(0) {
  switch (other.kind) {
    case Kind::Empty: return;
    case Kind::String: new (&s) std::string(other.s); break;
    case Kind::Object: new (&o) Members(other.o); break;
    case Kind::Array: new (&a) Elements(other.a); break;
    case Kind::Unsigned: u = other.u; break;
    case Kind::Float:
    case Kind::Double: d = other.d; break;
    default: i = other.i; break;
  }
  kind = other.kind;
}

Value::Value(Value&& other) noexcept : i(0) { take(other); }

Value::~Value() { release(); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);  // other may be part of this value
    release();
    take(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value moved(std::move(other));  // other may be part of this value
    release();
    take(moved);
  }
  return *this;
}

bool isIntegerKind(Kind k) {
  return k == Kind::Bool || k == Kind::Char || k == Kind::Signed || k == Kind::Unsigned;
}
bool isFloatKind(Kind k) { return k == Kind::Float || k == Kind::Double; }

bool keyLess(const Member& m, const std::string& key) { return m.key < key; }

// The member of an object with this key, or null.
const Member* findMember(const Members& o, const std::string& key) {
  auto it = std::lower_bound(o.begin(), o.end(), key, keyLess);
  return it != o.end() && it->key == key ? &*it : nullptr;
}

// Sets or replaces the member key, keeping the members sorted.
void setMember(Members& o, const std::string& key, Value&& v) {
  auto it = std::lower_bound(o.begin(), o.end(), key, keyLess);
  if (it != o.end() && it->key == key)
    it->value = std::move(v);
  else
    o.insert(it, Member{key, std::move(v)});
}

// ---------------------------------------------------------------------------
// Conversions.

// Integer conversions with range checks: false when out of range.
template <typename T>
bool integerTo(const Value& v, T& out) {
  if (v.kind == Kind::Unsigned) {
    if (v.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v.u);
    return true;
  }
  if (v.i < 0 && !std::numeric_limits<T>::is_signed) return false;
  if (std::numeric_limits<T>::is_signed) {
    if (v.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v.i > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return false;
  } else if (static_cast<uint64_t>(v.i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(v.i);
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
T numberTo(const Value& v, bool (*parseText)(const std::string&, T&)) {
  try {
    T out{};
    if (isIntegerKind(v.kind)) return integerTo(v, out) ? out : T{};
    if (isFloatKind(v.kind)) return floatTo(v.d, out) ? out : T{};
    if (v.kind == Kind::String) return parseText(v.s, out) ? out : T{};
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

double numberToDouble(const Value& v) {
  switch (v.kind) {
    case Kind::Bool:
    case Kind::Char:
    case Kind::Signed:
      return static_cast<double>(v.i);
    case Kind::Unsigned:
      return static_cast<double>(v.u);
    case Kind::Float:
    case Kind::Double:
      return v.d;
    default:
      return 0.0;
  }
}

// ---------------------------------------------------------------------------
// Reading: a strict JSON reader that builds the value tree in one pass.
// Whitespace is space, tab, line feed and carriage return; strings are UTF-8
// (no overlong forms, surrogates or values above U+10FFFF) without raw
// control characters, and a \u escape of a high surrogate must be followed by
// the \u escape of a low one. Integers keep their exact value from -2^63 to
// 2^64-1; an integer outside that range, a number too large for a double or
// containers nested deeper than kMaxDepth make the whole text fail. The
// text's terminating NUL ends every scan, so the loops need no end check: a
// NUL is not valid anywhere a scan stops to look.

constexpr int kMaxDepth = 128;
// Scratch lists longer than this are given back after a reading.
constexpr size_t kScratchKept = 1024;

struct CharTable {
  bool space[256];
  bool plain[256];  // copied as they are inside a string
  constexpr CharTable() : space(), plain() {
    space[static_cast<unsigned char>(' ')] = true;
    space[static_cast<unsigned char>('\t')] = true;
    space[static_cast<unsigned char>('\n')] = true;
    space[static_cast<unsigned char>('\r')] = true;
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr CharTable kChars;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (each read only when the one before is a digit).
bool hex4(const char* p, uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hexValue(p[k]);
    if (h < 0) return false;
    out = out * 16 + static_cast<uint32_t>(h);
  }
  return true;
}

// True when a JSON number (that from_chars found out of a double's range) is
// at least 1 in magnitude, so too large rather than too small.
bool magnitudeAtLeastOne(const char* p, const char* end) {
  if (*p == '-') ++p;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  long long lead;  // power of ten of the first digit that is not zero
  if (p - digits > 1 || *digits != '0') {
    lead = (p - digits) - 1;
  } else {
    // 0.000ddd: the first digit that is not zero comes after the point.
    if (p == end || *p != '.') return false;  // zero
    lead = -1;
    for (++p; p < end && *p == '0'; ++p) --lead;
    if (p == end || *p < '0' || *p > '9') return false;  // zero
    while (p < end && *p >= '0' && *p <= '9') ++p;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  long long exponent = 0;
  if (p < end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < end; ++p)
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

// The entries of the containers being read, one list per nesting level (one
// container per level is open at a time); a finished container moves its
// entries into a vector of exactly their number. Kept per thread, so a warm
// reader allocates nothing but the tree itself.
struct Scratch {
  Members members[kMaxDepth + 1];
  Elements elements[kMaxDepth + 1];
  std::vector<size_t> order;
};

template <typename List>
void trim(List& list) {
  list.clear();
  if (list.capacity() > kScratchKept) List().swap(list);
}

class Reader {
 public:
  Reader(const std::string& text, Scratch& scratch)
      : text_(text), p_(text.c_str()), end_(p_ + text.size()), scratch_(scratch) {}
  ~Reader() {
    for (int k = 1; k <= deepest_; ++k) {
      trim(scratch_.members[k]);
      trim(scratch_.elements[k]);
    }
    trim(scratch_.order);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // One object or array, with nothing but whitespace around it.
  bool document(Value& out) {
    skipSpace();
    if (*p_ != '{' && *p_ != '[') return false;
    if (!value(out, 0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (kChars.space[static_cast<unsigned char>(*p_)]) ++p_;
  }

  // out is empty; depth is the nesting level of its container.
  bool value(Value& out, int depth) {
    const char* p = p_;
    switch (*p) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': return string(out.setString());
      case 't':
        if (p[1] != 'r' || p[2] != 'u' || p[3] != 'e') return false;
        p_ += 4;
        out.setInteger(Kind::Bool, 1);
        return true;
      case 'f':
        if (p[1] != 'a' || p[2] != 'l' || p[3] != 's' || p[4] != 'e') return false;
        p_ += 5;
        out.setInteger(Kind::Bool, 0);
        return true;
      case 'n':
        if (p[1] != 'u' || p[2] != 'l' || p[3] != 'l') return false;
        p_ += 4;
        return true;
      default:
        return number(out);
    }
  }

  // Passes the opening bracket of a container at this nesting level and the
  // whitespace after it; more tells whether an entry follows (else the
  // closing bracket has been passed too).
  bool enter(int depth, char close, bool& more) {
    if (depth > kMaxDepth) return false;
    deepest_ = std::max(deepest_, depth);
    ++p_;
    skipSpace();
    more = *p_ != close;
    if (!more) ++p_;
    return true;
  }

  // After an entry: a comma (more entries follow) or the closing bracket.
  bool next(char close, bool& more) {
    skipSpace();
    more = *p_ == ',';
    if (!more && *p_ != close) return false;
    ++p_;
    if (more) skipSpace();
    return true;
  }

  bool object(Value& out, int depth) {
    bool more = false;
    if (!enter(depth, '}', more)) return false;
    Members& list = scratch_.members[depth];
    while (more) {
      if (*p_ != '"') return false;
      list.emplace_back();
      Member& m = list.back();
      if (!string(m.key)) return false;
      skipSpace();
      if (*p_ != ':') return false;
      ++p_;
      skipSpace();
      if (!value(m.value, depth) || !next('}', more)) return false;
    }
    finishObject(list, out.setObject());
    return true;
  }

  // Moves the members read into the object in key order; of members with the
  // same key the last one read holds.
  void finishObject(Members& list, Members& into) {
    const size_t n = list.size();
    into.reserve(n);
    size_t sorted = 1;
    while (sorted < n && list[sorted - 1].key < list[sorted].key) ++sorted;
    if (sorted >= n) {
      for (Member& m : list) into.push_back(std::move(m));
      list.clear();
      return;
    }
    std::vector<size_t>& order = scratch_.order;
    order.resize(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    auto less = [&list](size_t x, size_t y) { return list[x].key < list[y].key; };
    if (n <= 16) {
      for (size_t k = 1; k < n; ++k) {
        const size_t x = order[k];
        size_t at = k;
        for (; at > 0 && less(x, order[at - 1]); --at) order[at] = order[at - 1];
        order[at] = x;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), less);
    }
    for (size_t k = 0; k < n; ++k) {
      if (k + 1 < n && list[order[k + 1]].key == list[order[k]].key) continue;
      into.push_back(std::move(list[order[k]]));
    }
    list.clear();
  }

  bool array(Value& out, int depth) {
    bool more = false;
    if (!enter(depth, ']', more)) return false;
    Elements& list = scratch_.elements[depth];
    while (more) {
      list.emplace_back();
      if (!value(list.back(), depth) || !next(']', more)) return false;
    }
    Elements& into = out.setArray();
    into.reserve(list.size());
    for (Value& v : list) into.push_back(std::move(v));
    list.clear();
    return true;
  }

  // Moves p past one UTF-8 sequence (its first byte at p is not ASCII).
  bool utf8(const char*& p) {
    size_t at = static_cast<size_t>(p - text_.data());
    uint32_t cp = 0;
    if (!platform_os::decodeUtf8(text_, at, cp)) return false;
    p = text_.data() + at;
    return true;
  }

  // Moves p past plain characters and whole UTF-8 sequences; false on a
  // malformed sequence.
  bool skipPlain(const char*& p) {
    for (;;) {
      while (kChars.plain[static_cast<unsigned char>(*p)]) ++p;
      if (static_cast<unsigned char>(*p) < 0x80) return true;
      if (!utf8(p)) return false;
    }
  }

  // A string, p_ at its opening quote.
  bool string(std::string& out) {
    const char* p = p_ + 1;
    const char* start = p;
    if (!skipPlain(p)) return false;
    out.assign(start, p);
    while (*p == '\\') {
      if (!escape(p, out)) return false;
      start = p;
      if (!skipPlain(p)) return false;
      out.append(start, p);
    }
    if (*p != '"') return false;  // a control character, a NUL or the end
    p_ = p + 1;
    return true;
  }

  // One escape at p (a backslash), appended to out.
  bool escape(const char*& p, std::string& out) {
    char c;
    switch (p[1]) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(p + 2, cp)) return false;
        p += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        platform_os::appendUtf8(out, cp);
        return true;
      }
      default:
        return false;
    }
    p += 2;
    out.push_back(c);
    return true;
  }

  bool number(Value& out) {
    const char* const start = p_;
    const char* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t magnitude = 0;
    bool tooBig = false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
          tooBig = true;
        else
          magnitude = magnitude * 10 + digit;
      }
    } else {
      return false;
    }
    bool floating = false;
    if (*p == '.') {
      ++p;
      if (*p < '0' || *p > '9') return false;
      while (*p >= '0' && *p <= '9') ++p;
      floating = true;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (*p < '0' || *p > '9') return false;
      while (*p >= '0' && *p <= '9') ++p;
      floating = true;
    }
    p_ = p;
    if (floating) {
      double d = 0;
      const std::from_chars_result r = std::from_chars(start, p, d);
      if (r.ec == std::errc() && r.ptr == p) {
        out.setFloating(Kind::Double, d);
        return true;
      }
      // Out of a double's range: too large fails, too small reads as zero.
      if (r.ec != std::errc::result_out_of_range || magnitudeAtLeastOne(start, p)) return false;
      out.setFloating(Kind::Double, negative ? -0.0 : 0.0);
      return true;
    }
    constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;  // |INT64_MIN|
    if (tooBig || (negative && magnitude > kMinMagnitude)) return false;
    if (negative)
      out.setInteger(Kind::Signed, magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                              : -static_cast<int64_t>(magnitude));
    else if (magnitude < kMinMagnitude)
      out.setInteger(Kind::Signed, static_cast<int64_t>(magnitude));
    else
      out.setUnsigned(magnitude);
    return true;
  }

  const std::string& text_;
  const char* p_;
  const char* const end_;
  Scratch& scratch_;
  int deepest_ = 0;
};

Scratch& readerScratch() {
  thread_local Scratch scratch;
  return scratch;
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

void appendJson(std::string& out, const Value& v) {
  char buf[32];
  switch (v.kind) {
    case Kind::Empty:
      out.append("null");
      return;
    case Kind::Object: {
      out.append("{ ");
      bool first = true;
      for (const Member& m : v.o) {
        if (!first) out.append(", ");
        first = false;
        appendQuoted(out, m.key.data(), m.key.size());
        out.append(" : ");
        appendJson(out, m.value);
      }
      out.append(" }");
      return;
    }
    case Kind::Array: {
      out.append("[ ");
      bool first = true;
      for (const Value& e : v.a) {
        if (!first) out.append(", ");
        first = false;
        appendJson(out, e);
      }
      out.append(" ]");
      return;
    }
    case Kind::String:
      appendQuoted(out, v.s.data(), v.s.size());
      return;
    case Kind::Double:
      appendShortest(out, v.d);
      return;
    case Kind::Float:
      appendShortest(out, static_cast<float>(v.d));
      return;
    case Kind::Char: {
      const char c = static_cast<char>(v.i);
      appendQuoted(out, &c, 1);
      return;
    }
    case Kind::Bool:
      out.append(v.i ? "true" : "false");
      return;
    case Kind::Unsigned:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.u).ptr);
      return;
    case Kind::Signed:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.i).ptr);
      return;
  }
}

Value integerValue(Kind kind, int64_t x) {
  Value v;
  v.setInteger(kind, x);
  return v;
}

Value unsignedValue(uint64_t x) {
  Value v;
  v.setUnsigned(x);
  return v;
}

Value floatingValue(Kind kind, double x) {
  Value v;
  v.setFloating(kind, x);
  return v;
}

Value stringValue(std::string&& s) {
  Value v;
  v.setString() = std::move(s);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// YVar

struct YVar::Impl {
  Value v;
};

YVar::YVar() : d_(new Impl) {}
YVar::YVar(const YVar& other) : d_(new Impl{other.d_->v}) {}
YVar::YVar(const std::string& s) : d_(new Impl{stringValue(std::string(s))}) {}
YVar::YVar(const char* s) : d_(new Impl{stringValue(std::string(s ? s : ""))}) {}
YVar::YVar(const wchar_t* s) : d_(new Impl{stringValue(Codec::ws2utf8(s ? std::wstring(s) : std::wstring()))}) {}
YVar::YVar(char v) : d_(new Impl{integerValue(Kind::Char, static_cast<signed char>(v))}) {}
YVar::YVar(unsigned char v) : d_(new Impl{unsignedValue(v)}) {}
YVar::YVar(short v) : d_(new Impl{integerValue(Kind::Signed, v)}) {}
YVar::YVar(unsigned short v) : d_(new Impl{unsignedValue(v)}) {}
YVar::YVar(int v) : d_(new Impl{integerValue(Kind::Signed, v)}) {}
YVar::YVar(unsigned int v) : d_(new Impl{unsignedValue(v)}) {}
YVar::YVar(long v) : d_(new Impl{integerValue(Kind::Signed, v)}) {}
YVar::YVar(unsigned long v) : d_(new Impl{unsignedValue(v)}) {}
YVar::YVar(long long v) : d_(new Impl{integerValue(Kind::Signed, v)}) {}
YVar::YVar(unsigned long long v) : d_(new Impl{unsignedValue(v)}) {}
YVar::YVar(float v) : d_(new Impl{floatingValue(Kind::Float, v)}) {}
YVar::YVar(double v) : d_(new Impl{floatingValue(Kind::Double, v)}) {}
YVar::YVar(bool v) : d_(new Impl{integerValue(Kind::Bool, v ? 1 : 0)}) {}
YVar::YVar(const YVarModifier& m) : d_(new Impl) { *this = m; }
YVar::~YVar() { delete d_; }

YVar& YVar::operator=(const YVar& other) {
  if (this != &other) d_->v = other.d_->v;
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
  d_->v = std::move(copy.d_->v);
  return *this;
}

bool YVar::operator!() const { return d_->v.kind == Kind::Empty; }
YVar::operator bool() const { return d_->v.kind != Kind::Empty; }

YVarModifier YVar::operator[](const std::string& key) { return YVarModifier(this, key); }
YVarModifier YVar::operator[](const char* key) { return YVarModifier(this, std::string(key ? key : "")); }
YVarModifier YVar::operator[](int index) { return YVarModifier(this, index); }

bool YVar::isNull() const { return d_->v.kind == Kind::Empty; }
bool YVar::isBool() const { return d_->v.kind == Kind::Bool; }
bool YVar::isInt() const { return isIntegerKind(d_->v.kind); }
bool YVar::isString() const { return d_->v.kind == Kind::String; }
bool YVar::isObject() const { return d_->v.kind == Kind::Object; }
bool YVar::isArray() const { return d_->v.kind == Kind::Array; }

bool YVar::toBool() const {
  const Value& v = d_->v;
  if (v.kind == Kind::Bool) return v.i != 0;
  if (isIntegerKind(v.kind)) {
    int32_t x = 0;
    return integerTo(v, x) && x != 0;
  }
  if (isFloatKind(v.kind)) return !(v.d > -0.000001 && v.d < 0.000001);
  if (v.kind == Kind::String) return !v.s.empty();
  return false;
}

int32_t YVar::toInt() const { return numberTo<int32_t>(d_->v, parseInt32); }
uint32_t YVar::toUInt() const { return numberTo<uint32_t>(d_->v, parseUInt32); }
int64_t YVar::toLongLong() const { return numberTo<int64_t>(d_->v, parseInt64); }
uint64_t YVar::toULongLong() const { return numberTo<uint64_t>(d_->v, parseUInt64); }

double YVar::toDouble() const {
  const Value& v = d_->v;
  if (isIntegerKind(v.kind) || isFloatKind(v.kind)) return numberToDouble(v);
  if (v.kind == Kind::String) {
    try {
      double d = 0;
      if (Poco::NumberParser::tryParseFloat(v.s, d, '.', ',')) return d;
    } catch (...) {
    }
  }
  return 0.0;
}

float YVar::toFloat() const {
  const Value& v = d_->v;
  double d = 0;
  if (v.kind == Kind::Float) return static_cast<float>(v.d);
  if (isIntegerKind(v.kind) || v.kind == Kind::Double) {
    d = numberToDouble(v);
  } else if (v.kind == Kind::String) {
    try {
      if (!Poco::NumberParser::tryParseFloat(v.s, d, '.', ',')) return 0.0f;
    } catch (...) {
      return 0.0f;
    }
  } else {
    return 0.0f;
  }
  if (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(d);
}

std::string YVar::toString() const {
  try {
    const Value& v = d_->v;
    char buf[400];
    switch (v.kind) {
      case Kind::String:
        return v.s;
      case Kind::Bool:
      case Kind::Char:
      case Kind::Signed: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.i);
        return std::string(buf, r.ptr);
      }
      case Kind::Unsigned: {
        if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::string();
        auto r = std::to_chars(buf, buf + sizeof buf, v.u);
        return std::string(buf, r.ptr);
      }
      case Kind::Float:
      case Kind::Double: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::fixed, 6);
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
    if (d_->v.kind == Kind::Array)
      out.d_->v = d_->v;
    else
      out.d_->v.setArray();
  } catch (...) {
  }
  return out;
}

bool YVar::contains(const std::string& key) const {
  return d_->v.kind == Kind::Object && findMember(d_->v.o, key) != nullptr;
}

YVar YVar::keys() const {
  YVar out;
  try {
    Elements& names = out.d_->v.setArray();
    if (d_->v.kind == Kind::Object) {
      names.reserve(d_->v.o.size());
      for (const Member& m : d_->v.o) names.push_back(stringValue(std::string(m.key)));
    }
  } catch (...) {
    out.d_->v.release();
  }
  return out;
}

int32_t YVar::length() const {
  if (d_->v.kind == Kind::Array) return static_cast<int32_t>(d_->v.a.size());
  if (d_->v.kind == Kind::String) return static_cast<int32_t>(d_->v.s.size());
  return -1;
}

int32_t YVar::size() const { return length(); }

YVar YVar::value(const std::string& key, const YVar& def) const {
  try {
    if (d_->v.kind == Kind::Object) {
      if (const Member* m = findMember(d_->v.o, key)) {
        YVar out;
        out.d_->v = m->value;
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
    if (d_->v.kind == Kind::Array && index >= 0 && static_cast<size_t>(index) < d_->v.a.size()) {
      YVar out;
      out.d_->v = d_->v.a[static_cast<size_t>(index)];
      return out;
    }
  } catch (...) {
  }
  return def;
}

void YVar::insert(const std::string& key, const YVar& v) {
  try {
    Value& self = d_->v;
    if (self.kind != Kind::Object && self.kind != Kind::Empty) return;
    Value copy(v.d_->v);  // v may be this value or part of it
    if (self.kind == Kind::Empty) self.setObject();
    setMember(self.o, key, std::move(copy));
  } catch (...) {
  }
}

void YVar::insert(const char* key, const YVar& v) { insert(std::string(key ? key : ""), v); }

void YVar::insert(int index, const YVar& v) {
  try {
    Value& self = d_->v;
    if (index < 0) return;
    if (self.kind == Kind::Array) {
      Value copy(v.d_->v);
      Elements& a = self.a;
      const size_t at = std::min(static_cast<size_t>(index), a.size());
      a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    } else if (self.kind == Kind::Empty && index == 0) {
      Value copy(v.d_->v);
      self.setArray().push_back(std::move(copy));
    }
  } catch (...) {
  }
}

void YVar::append(const YVar& v) {
  try {
    Value& self = d_->v;
    if (self.kind == Kind::Array) {
      Value copy(v.d_->v);
      self.a.push_back(std::move(copy));
    } else if (self.kind == Kind::Empty) {
      insert(0, v);
    }
  } catch (...) {
  }
}

void YVar::prepend(const YVar& v) {
  if (d_->v.kind == Kind::Array || d_->v.kind == Kind::Empty) insert(0, v);
}

void YVar::remove(const std::string& key) {
  if (d_->v.kind != Kind::Object) return;
  Members& o = d_->v.o;
  auto it = std::lower_bound(o.begin(), o.end(), key, keyLess);
  if (it != o.end() && it->key == key) o.erase(it);
}

void YVar::remove(const char* key) { remove(std::string(key ? key : "")); }

void YVar::remove(int index) {
  if (d_->v.kind != Kind::Array) return;
  Elements& a = d_->v.a;
  if (index >= 0 && static_cast<size_t>(index) < a.size()) a.erase(a.begin() + index);
}

YVar YVar::take(const std::string& key) {
  YVar out;
  if (d_->v.kind != Kind::Object) return out;
  Members& o = d_->v.o;
  auto it = std::lower_bound(o.begin(), o.end(), key, keyLess);
  if (it == o.end() || it->key != key) return out;
  out.d_->v = std::move(it->value);
  o.erase(it);
  return out;
}

YVar YVar::take(const char* key) { return take(std::string(key ? key : "")); }

YVar YVar::take(int index) {
  YVar out;
  if (d_->v.kind != Kind::Array) return out;
  Elements& a = d_->v.a;
  if (index < 0 || static_cast<size_t>(index) >= a.size()) return out;
  out.d_->v = std::move(a[static_cast<size_t>(index)]);
  a.erase(a.begin() + index);
  return out;
}

YVar YVar::takeFirst() { return take(0); }

YVar YVar::takeLast() {
  if (d_->v.kind == Kind::Array) return take(static_cast<int>(d_->v.a.size()) - 1);
  return YVar();
}

void YVar::clear() { d_->v.release(); }

YVar YVar::fromJsonString(const std::string& text) {
  YVar out;
  try {
    Reader reader(text, readerScratch());
    if (!reader.document(out.d_->v)) out.d_->v.release();
  } catch (...) {
    out.d_->v.release();
  }
  return out;
}

std::string YVar::toJsonString() const {
  try {
    if (d_->v.kind != Kind::Object && d_->v.kind != Kind::Array) return std::string();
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
