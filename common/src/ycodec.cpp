#include "ycommon/ycodec.h"

#include <cstdint>
#include <stdexcept>

#include "platform_os/codepage.h"

namespace Yalo {
namespace Common {
namespace Codec {

namespace {

[[noreturn]] void badConversion() { throw std::range_error("bad conversion"); }

// Decodes one UTF-8 character at text[i]; advances i. Rejects stray
// continuation bytes, truncated sequences, overlong forms, surrogates and
// values above U+10FFFF.
char32_t decodeOne(const std::string& text, size_t& i) {
  uint32_t cp;
  if (!platform_os::decodeUtf8(text, i, cp)) badConversion();
  return cp;
}

void encodeOne(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  platform_os::appendUtf8(out, cp);
}

std::string upToNul(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::wstring upToNul(const std::wstring& s) {
  size_t z = s.find(L'\0');
  return z == std::wstring::npos ? s : s.substr(0, z);
}

}  // namespace

std::wstring utf82ws(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) out.push_back(static_cast<wchar_t>(decodeOne(text, i)));
  return out;
}

std::string ws2utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      char32_t lo = static_cast<char32_t>(text[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    encodeOne(out, c);
  }
  return out;
}

std::u16string utf82u16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = decodeOne(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string u162utf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    encodeOne(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::string ansi2utf8(const std::string& text) {
  std::string out;
  if (!platform_os::iconvConvert("CP936", "UTF-8", upToNul(text), out)) return std::string();
  return out;
}

std::wstring s2ws(const std::string& text) {
  std::string utf8 = ansi2utf8(text);
  try {
    return utf82ws(utf8);
  } catch (...) {
    return std::wstring();
  }
}

std::string ws2s(const std::wstring& text) {
  std::string out;
  if (!platform_os::iconvConvert("UTF-8", "CP936", ws2utf8(upToNul(text)), out)) return std::string();
  return out;
}

std::string utf82ansi(const std::string& text) {
  utf82ws(text);  // raises the conversion error for text that is not UTF-8
  std::string out;
  if (!platform_os::iconvConvert("UTF-8", "CP936", upToNul(text), out)) return std::string();
  return out;
}

}  // namespace Codec
}  // namespace Common
}  // namespace Yalo
