#include "ycommon/ycodec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace Yalo {
namespace Common {
namespace Codec {

namespace {

[[noreturn]] void badConversion() { throw std::range_error("bad conversion"); }

// Decodes one UTF-8 character at text[i]; advances i. Rejects stray
// continuation bytes, truncated sequences, overlong forms, surrogates and
// values above U+10FFFF.
char32_t decodeOne(const std::string& text, size_t& i) {
  const size_t n = text.size();
  unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    badConversion();
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + static_cast<size_t>(k) >= n) badConversion();
    unsigned char b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) badConversion();
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) badConversion();
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

void encodeOne(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Converts between two iconv encodings; false when any byte or character
// cannot be converted.
bool iconvConvert(const char* to, const char* from, const std::string& in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buf(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = &buf[used];
    size_t dstLeft = buf.size() - used;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = buf.size() - dstLeft;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        buf.resize(buf.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ, EINVAL
      break;
    }
    if (r != 0) {
      // Irreversible conversions (substitutions) count as failures.
      ok = false;
      break;
    }
  }
  if (ok) {
    char* dst = &buf[used];
    size_t dstLeft = buf.size() - used;
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) ok = false;
    used = buf.size() - dstLeft;
  }
  iconv_close(cd);
  if (!ok) return false;
  out.assign(buf.data(), used);
  return true;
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
  if (!iconvConvert("UTF-8", "CP936", upToNul(text), out)) return std::string();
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
  if (!iconvConvert("CP936", "UTF-8", ws2utf8(upToNul(text)), out)) return std::string();
  return out;
}

std::string utf82ansi(const std::string& text) {
  utf82ws(text);  // raises the conversion error for text that is not UTF-8
  std::string out;
  if (!iconvConvert("CP936", "UTF-8", upToNul(text), out)) return std::string();
  return out;
}

}  // namespace Codec
}  // namespace Common
}  // namespace Yalo
