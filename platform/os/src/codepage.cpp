/*
 * Converts text between UTF-8, UTF-16 and CP936. decodeUtf8 reads one code point and moves the
 * index past it, and both the validity check and the conversion to UTF-16 loop over it; appendUtf8
 * does the reverse for the way back. The CP936 pair goes through iconv. The converters clear out
 * first and fill it by a swap at the end, so a failure leaves it empty, and in and out must be
 * different strings.
 */
#include "platform_os/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace platform_os {

// Needs i below s.size(). On failure i stays where it was, though cp may have changed. The bytes
// E2 82 AC build cp as 0x2, 0x82 and then 0x20AC.
bool decodeUtf8(const std::string& s, size_t& i, uint32_t& cp, Utf8Decoding rules) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<size_t>(len) > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, which is below the 0x80 that two bytes must
  // reach.
  if (rules == Utf8Decoding::Strict && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
  i += static_cast<size_t>(len);
  return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(const std::string& in) {
  size_t i = 0;
  uint32_t cp;
  while (i < in.size())
    if (!decodeUtf8(in, i, cp)) return false;
  return true;
}

bool utf8ToUtf16(const std::string& in, std::u16string& out) {
  out.clear();
  std::u16string r;
  r.reserve(in.size());
  size_t i = 0;
  uint32_t cp;
  while (i < in.size()) {
    if (!decodeUtf8(in, i, cp)) return false;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  out.swap(r);
  return true;
}

bool utf16ToUtf8(const std::u16string& in, std::string& out) {
  out.clear();
  std::string r;
  // Three bytes per unit is enough, as a surrogate pair turns two units into four bytes.
  r.reserve(in.size() * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(in[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    appendUtf8(r, c);
  }
  out.swap(r);
  return true;
}

bool iconvConvert(const char* from, const char* to, const std::string& in, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string r;
  r.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &r[0];
  size_t dstLeft = r.size();
  bool ok = true;
  while (srcLeft > 0) {
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // Growing the buffer may move it, so dst is rebuilt from the count of bytes already
        // written.
        size_t used = r.size() - dstLeft;
        r.resize(r.size() * 2);
        dst = &r[used];
        dstLeft = r.size() - used;
        continue;
      }
      ok = false;
      break;
    }
    if (rc > 0) {
      // Irreversible conversions (a substitute was written) count as failure.
      ok = false;
      break;
    }
  }
  if (ok) {
    // Flush any shift state.
    size_t rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    if (rc == static_cast<size_t>(-1)) ok = false;
  }
  iconv_close(cd);
  if (!ok) return false;
  r.resize(r.size() - dstLeft);
  out.swap(r);
  return true;
}

bool utf8ToCp936(const std::string& in, std::string& out) {
  // Checking first lets decodeUtf8 decide what counts as bad UTF-8, whatever iconv would accept.
  if (!isValidUtf8(in)) {
    out.clear();
    return false;
  }
  return iconvConvert("UTF-8", "CP936", in, out);
}

bool cp936ToUtf8(const std::string& in, std::string& out) { return iconvConvert("CP936", "UTF-8", in, out); }

}  // namespace platform_os
