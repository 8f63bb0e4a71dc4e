#pragma once

// The JSON reading YVar had while it stored Poco values, kept for tests only:
// Poco::JSON::Parser with a handler that builds the same tree through YVar's
// public calls, the same integer range check and the same rule that only an
// object or an array is a result. The unit test and the fuzz harness compare
// YVar::fromJsonString with it (differences()), so the own reader accepts and
// rejects what the Poco one did, but for four faults of the Poco reading that
// YVar's reader does not repeat:
//  - negative integers went through a double (-9007199254740993 read as
//    -9007199254740992);
//  - integers just above 2^64-1 wrapped round (18446744073709551617 read as 1);
//  - a key was cut at its first \u0000 ("a\u0000b" and "a\u0000c" both "a");
//  - a 0xFF byte ended the text, so anything after it was ignored.

#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ycommon/yvar.h"

namespace YVarReference {

using Yalo::Common::YVar;

inline YVar emptyObject() {
  YVar v;
  v.insert("", YVar());
  v.remove("");
  return v;
}

inline YVar emptyArray() {
  YVar v;
  v.append(YVar());
  v.remove(0);
  return v;
}

class Builder : public Poco::JSON::Handler {
 public:
  void reset() override {
    stack_.clear();
    keys_.clear();
    root_ = YVar();
  }
  void startObject() override { open(emptyObject()); }
  void endObject() override { close(); }
  void startArray() override { open(emptyArray()); }
  void endArray() override { close(); }
  void key(const std::string& k) override { keys_.back() = k; }
  void null() override { add(YVar()); }
  void value(int v) override { addInt(v); }
  void value(unsigned v) override { addInt(static_cast<Poco::Int64>(v)); }
  void value(Poco::Int64 v) override {
    // Poco clamps integers below the signed 64-bit range to its minimum ...
    if (v == std::numeric_limits<Poco::Int64>::min()) suspicious_ = true;
    addInt(v);
  }
  void value(Poco::UInt64 v) override {
    // ... and hands those above the unsigned range over as 0 or the maximum.
    if (v == 0 || v == std::numeric_limits<Poco::UInt64>::max()) suspicious_ = true;
    if (v <= static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max()))
      addInt(static_cast<Poco::Int64>(v));
    else
      add(YVar(static_cast<unsigned long long>(v)));
  }
  void value(const std::string& s) override { add(YVar(s)); }
  void value(double d) override { add(YVar(d)); }
  void value(bool b) override { add(YVar(b)); }
  Poco::Dynamic::Var asVar() const override { return Poco::Dynamic::Var(); }
  Poco::DynamicStruct asStruct() const override { return Poco::DynamicStruct(); }

  const YVar& root() const { return root_; }
  bool suspicious() const { return suspicious_; }

 private:
  void addInt(Poco::Int64 v) {
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
      add(YVar(static_cast<int>(v)));
    else
      add(YVar(static_cast<long long>(v)));
  }
  void open(const YVar& container) {
    stack_.push_back(container);
    keys_.emplace_back();
  }
  void close() {
    YVar done = stack_.back();
    stack_.pop_back();
    keys_.pop_back();
    add(done);
  }
  void add(const YVar& v) {
    if (stack_.empty()) {
      root_ = v;
    } else if (stack_.back().isObject()) {
      stack_.back().insert(keys_.back(), v);
    } else {
      stack_.back().append(v);
    }
  }

  std::vector<YVar> stack_;
  std::vector<std::string> keys_;
  YVar root_;
  bool suspicious_ = false;
};

// True when every integer literal of the (already parsed) JSON text lies in
// the signed or unsigned 64-bit range.
inline bool integersInRange(const std::string& text) {
  static const std::string kMinNeg = "9223372036854775808";   // |INT64_MIN|
  static const std::string kMaxPos = "18446744073709551615";  // UINT64_MAX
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
    const std::string& limit = negative ? kMinNeg : kMaxPos;
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return false;
  }
  return true;
}

inline YVar fromJsonString(const std::string& text) {
  try {
    Builder* builder = new Builder;
    Poco::JSON::Handler::Ptr handler(builder);
    Poco::JSON::Parser parser(handler);
    parser.parse(text);
    if (builder->suspicious() && !integersInRange(text)) return YVar();
    if (builder->root().isObject() || builder->root().isArray()) return builder->root();
  } catch (...) {
  }
  return YVar();
}

// The JSON text of v followed by the kind of every number in it ('i' integer,
// 'f' floating point, in reading order): a floating-point value without a
// fraction prints like an integer.
inline void numberKinds(const YVar& v, std::string& out) {
  if (v.isObject()) {
    YVar names = v.keys();
    for (int i = 0; i < names.size(); ++i) numberKinds(v.value(names.value(i).toString()), out);
  } else if (v.isArray()) {
    for (int i = 0; i < v.size(); ++i) numberKinds(v.value(i), out);
  } else if (v.isInt() && !v.isBool()) {
    out.push_back('i');
  } else if (!v.isNull() && !v.isBool() && !v.isString()) {
    out.push_back('f');
  }
}

inline std::string describe(const YVar& v) {
  if (v.isNull()) return "(empty)";
  std::string out = v.toJsonString();
  out += " kinds ";
  numberKinds(v, out);
  return out;
}

// v with every negative integer below -2^53 rounded to a double and back, as
// the Poco reading gave it.
inline YVar negativesThroughDouble(const YVar& v) {
  if (v.isObject()) {
    YVar out = emptyObject();
    YVar names = v.keys();
    for (int i = 0; i < names.size(); ++i) {
      const std::string key = names.value(i).toString();
      out.insert(key, negativesThroughDouble(v.value(key)));
    }
    return out;
  }
  if (v.isArray()) {
    YVar out = emptyArray();
    for (int i = 0; i < v.size(); ++i) out.append(negativesThroughDouble(v.value(i)));
    return out;
  }
  const long long n = v.toLongLong();
  if (v.isInt() && !v.isBool() && n < -(1LL << 53)) return YVar(static_cast<long long>(static_cast<double>(n)));
  return v;
}

// Empty when YVar::fromJsonString reads text as the Poco reading did (its four
// faults aside), else what each gave.
inline std::string differences(const std::string& text) {
  const YVar got = YVar::fromJsonString(text);
  // The Poco reading stopped at a 0xFF byte: compare with what YVar reads of
  // the text before it (the whole text, never valid, must give nothing).
  const size_t ff = text.find('\xff');
  if (ff != std::string::npos && !got.isNull()) return "accepted a text with a 0xFF byte: " + describe(got);
  const std::string seen = text.substr(0, ff);
  const YVar head = ff == std::string::npos ? got : YVar::fromJsonString(seen);
  YVar expected = fromJsonString(text);
  if (!expected.isNull() && !integersInRange(seen)) expected = YVar();
  std::string want = describe(expected);
  std::string have = describe(negativesThroughDouble(head));
  if (seen.find("\\u0000") != std::string::npos) {
    // Keys cut at a NUL cannot be compared: only whether the text is read.
    want = expected.isNull() ? "(empty)" : "(read)";
    have = head.isNull() ? "(empty)" : "(read)";
  }
  return want == have ? std::string() : "Poco: " + want + "\nYVar: " + have;
}

}  // namespace YVarReference
