// Text conversion and string helpers.
#include <climits>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform_os/codepage.h"
#include "platform_os/text.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace SysUtil {
namespace {

// Decodes UTF-8 into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& in, std::vector<uint32_t>& out) {
  out.clear();
  size_t i = 0;
  uint32_t cp;
  while (i < in.size()) {
    if (!platform_os::decodeUtf8(in, i, cp)) return false;
    out.push_back(cp);
  }
  return true;
}

std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// Code page 936 to UTF-8, turning bytes that do not convert into U+FFFD one at a time.
std::string Cp936ToUtf8Lossy(const std::string& in) {
  std::string out;
  if (platform_os::cp936ToUtf8(in, out)) return out;
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::string piece;
    if (i + 1 < in.size() && platform_os::cp936ToUtf8(in.substr(i, 2), piece)) {
      out += piece;
      i += 2;
    } else {
      platform_os::appendUtf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

// UTF-8 to code page 936, turning characters it cannot hold into "?".
std::string Utf8ToCp936Lossy(const std::string& in) {
  std::string out;
  if (platform_os::utf8ToCp936(in, out)) return out;
  out.clear();
  std::vector<uint32_t> cps;
  if (!DecodeUtf8(in, cps)) {
    // Malformed input: convert the ASCII part only.
    for (char c : in) out += (static_cast<uint8_t>(c) < 0x80) ? c : '?';
    return out;
  }
  for (uint32_t cp : cps) {
    std::string one, converted;
    platform_os::appendUtf8(one, cp);
    out += platform_os::utf8ToCp936(one, converted) ? converted : std::string("?");
  }
  return out;
}

}  // namespace

namespace internal {

std::string Utf16ToUtf8(const WString& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      platform_os::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      platform_os::appendUtf8(out, 0xFFFD);  // a lone surrogate
    } else {
      platform_os::appendUtf8(out, u);
    }
  }
  return out;
}

bool Utf8ToUtf16(const std::string& text, WString& out) {
  std::vector<uint32_t> cps;
  out.clear();
  if (!DecodeUtf8(text, cps)) return false;
  for (uint32_t cp : cps) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

std::string AnsiToNative(const std::string& ansi) {
  std::string utf8;
  if (platform_os::cp936ToUtf8(ansi, utf8)) return utf8;
  return ansi;  // bytes that are no code page 936 text are taken as they are
}

std::string NativeToAnsi(const std::string& utf8) {
  std::string ansi;
  if (platform_os::utf8ToCp936(utf8, ansi)) return ansi;
  return utf8;
}

}  // namespace internal

// ---- Code pages --------------------------------------------------------------------------------
WString AnsiToWide(const std::string& text) {
  if (text.empty()) return WString();
  WString out;
  internal::Utf8ToUtf16(Cp936ToUtf8Lossy(UpToNul(text)), out);
  return out;
}

std::string AnsiToUtf8(const std::string& text) { return Cp936ToUtf8Lossy(UpToNul(text)); }

std::string Utf8ToAnsi(const std::string& text) { return Utf8ToCp936Lossy(UpToNul(text)); }

WString Utf8ToWide(const std::string& text) {
  // Malformed sequences become U+FFFD, as the platform converter does.
  std::string s = UpToNul(text);
  WString out;
  if (internal::Utf8ToUtf16(s, out)) return out;
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c & 0xE0) == 0xC0) len = 2;
    else if ((c & 0xF0) == 0xE0) len = 3;
    else if ((c & 0xF8) == 0xF0) len = 4;
    WString piece;
    if (i + len <= s.size() && internal::Utf8ToUtf16(s.substr(i, len), piece)) {
      out += piece;
      i += len;
    } else {
      out += static_cast<char16_t>(0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string WideToUtf8(const WString& text) { return internal::Utf16ToUtf8(text); }

WString Utf8ToWideStd(const std::string& text) {
  WString out;
  if (!internal::Utf8ToUtf16(text, out)) throw std::range_error("bad conversion");
  return out;
}

WString LocaleAnsiToWide(const std::string& text) {
  std::string utf8;
  WString out;
  if (platform_os::cp936ToUtf8(UpToNul(text), utf8)) internal::Utf8ToUtf16(utf8, out);
  return out;
}

std::string WideToLocaleAnsi(const WString& text) {
  std::string out;
  if (!platform_os::utf8ToCp936(internal::Utf16ToUtf8(text), out)) out.clear();
  return UpToNul(out);
}

std::string LocaleAnsiToUtf8(const std::string& text) { return WideToUtf8(LocaleAnsiToWide(text)); }

std::string Utf8ToLocaleAnsi(const std::string& text) { return WideToLocaleAnsi(Utf8ToWideStd(text)); }

// ---- Strings ------------------------------------------------------------------------------------
template <typename S>
static void SplitAny(const S& text, std::vector<S>& out, const S& delimiter) {
  if (delimiter.empty()) {
    if (!text.empty()) out.push_back(text);
    return;
  }
  size_t pos = 0;
  for (size_t hit = text.find(delimiter, pos); hit != S::npos; hit = text.find(delimiter, pos)) {
    out.push_back(text.substr(pos, hit - pos));
    pos = hit + delimiter.size();
  }
  if (pos < text.size()) out.push_back(text.substr(pos));
}

void Split(const std::string& text, std::vector<std::string>& out, const std::string& delimiter) {
  SplitAny(text, out, delimiter);
}

void SplitW(const WString& text, std::vector<WString>& out, const WString& delimiter) {
  SplitAny(text, out, delimiter);
}

std::string UrlEncode(const std::string& bytes) { return platform_os::percentEncode(bytes, "-._~", true); }

static bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A short escape or one that is not two hexadecimal digits is malformed.
      if (i + 2 >= text.size()) return std::string();
      if (!IsHex(text[i + 1]) || !IsHex(text[i + 2])) return std::string();
      out += static_cast<char>((16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2])) % 256);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 55;
  if (c >= 'a' && c <= 'z') return c - 87;
  if (c >= '0' && c <= '9') return c - 48;
  return 48;
}

char HexDigitChar(unsigned char value) {
  if (value <= 9) return static_cast<char>('0' + value);
  return static_cast<char>(value + 55);
}

uint32_t ParseUInt32(const std::string& text) {
  std::istringstream in(text);
  uint32_t v = 0;
  if (!(in >> v)) return 0;
  return v;
}

uint64_t ParseUInt64(const std::string& text) {
  std::istringstream in(text);
  uint64_t v = 0;
  if (!(in >> v)) return 0;
  return v;
}

std::string IntToString(int32_t value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string UInt64ToString(uint64_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
  return buf;
}

int32_t AbsInt(int32_t value) {
  // The most negative value has no positive counterpart and stays as it is.
  if (value == INT32_MIN) return value;
  return value < 0 ? -value : value;
}

}  // namespace SysUtil
