/*
 * Splits and joins delimited text and converts bytes to and from hexadecimal; the output
 * containers are cleared first, so earlier contents never mix with the result.
 */
#include "rtc_base/stringencode.h"

namespace rtc {

size_t split(const std::string& source, char delimiter,
             std::vector<std::string>* fields) {
  fields->clear();
  size_t last = 0;
  for (size_t i = 0; i < source.length(); ++i) {
    if (source[i] == delimiter) {
      fields->push_back(source.substr(last, i - last));
      last = i + 1;
    }
  }
  // The rest is added even when empty, so "a,,b" gives three fields, "a," gives two and an empty
  // source gives one.
  fields->push_back(source.substr(last));
  return fields->size();
}

size_t tokenize(const std::string& source, char delimiter,
                std::vector<std::string>* fields) {
  fields->clear();
  size_t last = 0;
  for (size_t i = 0; i < source.length(); ++i) {
    if (source[i] == delimiter) {
      // A delimiter right after another one, or at the start, leaves i equal to last and adds
      // nothing: "a,,b," gives two fields.
      if (i != last) fields->push_back(source.substr(last, i - last));
      last = i + 1;
    }
  }
  if (last != source.length()) fields->push_back(source.substr(last));
  return fields->size();
}

std::string join(const std::vector<std::string>& source, char delimiter) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (i > 0) out += delimiter;
    out += source[i];
  }
  return out;
}

std::string hex_encode_with_delimiter(const char* source, size_t srclen,
                                      char delimiter) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(srclen * 3);
  for (size_t i = 0; i < srclen; ++i) {
    // A zero delimiter means none, which is how hex_encode uses this function.
    if (i > 0 && delimiter) out += delimiter;
    // Without the cast, bytes from 0x80 up could be negative and index outside the table. Byte
    // 0xAB gives 10 and 11, hence "ab".
    unsigned char ch = static_cast<unsigned char>(source[i]);
    out += kHex[ch >> 4];
    out += kHex[ch & 0xF];
  }
  return out;
}

std::string hex_encode(const char* source, size_t srclen) {
  return hex_encode_with_delimiter(source, srclen, 0);
}

std::string hex_encode(const std::string& str) {
  return hex_encode(str.data(), str.size());
}

bool hex_decode(const std::string& source, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Clearing comes before reading, so out must not be the same string as source.
  out->clear();
  if (source.size() % 2 != 0) return false;
  for (size_t i = 0; i < source.size(); i += 2) {
    int hi = value(source[i]), lo = value(source[i + 1]);
    if (hi < 0 || lo < 0) {
      out->clear();
      return false;
    }
    // "4A" gives 4 and 10, which combine to 0x4A.
    out->push_back(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

}  // namespace rtc
