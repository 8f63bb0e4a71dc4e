#include "rtc_base/base64.h"

namespace rtc {
namespace {

const char kBase64Chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPadChar = '=';

// Decode table values beyond the 64 data values.
const unsigned char kIllegal = 0xFF;  // outside the alphabet
const unsigned char kSpace = 0xFE;    // white space
const unsigned char kPad = 0xFD;      // '='

struct DecodeTable {
  unsigned char v[256];
  DecodeTable() {
    for (int i = 0; i < 256; ++i) v[i] = kIllegal;
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(kBase64Chars[i])] = static_cast<unsigned char>(i);
    v[static_cast<unsigned char>(' ')] = kSpace;
    v[static_cast<unsigned char>('\t')] = kSpace;
    v[static_cast<unsigned char>('\n')] = kSpace;
    v[static_cast<unsigned char>('\v')] = kSpace;
    v[static_cast<unsigned char>('\f')] = kSpace;
    v[static_cast<unsigned char>('\r')] = kSpace;
    v[static_cast<unsigned char>(kPadChar)] = kPad;
  }
};

const DecodeTable& Table() {
  static const DecodeTable* table = new DecodeTable();
  return *table;
}

// Reads the next group of up to four data characters from data[*dpos...],
// applying the parse rules; returns the number of data characters (their
// values in qbuf, the rest zero) and whether the group was completed by
// padding.
size_t GetNextQuantum(Base64::DecodeFlags parse_flags, bool illegal_pads,
                      const char* data, size_t len, size_t* dpos,
                      unsigned char qbuf[4], bool* padded) {
  const DecodeTable& table = Table();
  size_t byte_len = 0, pad_len = 0, pad_start = 0;
  for (; (byte_len < 4) && (*dpos < len); ++*dpos) {
    qbuf[byte_len] = table.v[static_cast<unsigned char>(data[*dpos])];
    if ((kIllegal == qbuf[byte_len]) || (illegal_pads && (kPad == qbuf[byte_len]))) {
      if (parse_flags != Base64::DO_PARSE_ANY) break;
      // Skipped.
    } else if (kSpace == qbuf[byte_len]) {
      if (parse_flags == Base64::DO_PARSE_STRICT) break;
      // Skipped.
    } else if (kPad == qbuf[byte_len]) {
      if (byte_len < 2) {
        if (parse_flags != Base64::DO_PARSE_ANY) break;
        // Padding too early: skipped.
      } else if (byte_len + pad_len >= 4) {
        if (parse_flags != Base64::DO_PARSE_ANY) break;
        // Padding beyond the group: skipped.
      } else {
        if (1 == ++pad_len) pad_start = *dpos;
      }
    } else {
      if (pad_len > 0) {
        if (parse_flags != Base64::DO_PARSE_ANY) break;
        // Data after padding: the padding is dropped.
        pad_len = 0;
      }
      ++byte_len;
    }
  }
  for (size_t i = byte_len; i < 4; ++i) qbuf[i] = 0;
  if (4 == byte_len + pad_len) {
    *padded = true;
  } else {
    *padded = false;
    if (pad_start) *dpos = pad_start;
  }
  return byte_len;
}

template <typename T>
bool DecodeFromArrayTemplate(const char* data, size_t len,
                             Base64::DecodeFlags flags, T* result,
                             size_t* data_used) {
  const Base64::DecodeFlags parse_flags = flags & Base64::DO_PARSE_MASK;
  const Base64::DecodeFlags pad_flags = flags & Base64::DO_PAD_MASK;
  const Base64::DecodeFlags term_flags = flags & Base64::DO_TERM_MASK;

  result->clear();
  result->reserve(len);

  size_t dpos = 0;
  bool success = true, padded;
  unsigned char c, qbuf[4];
  while (dpos < len) {
    size_t qlen = GetNextQuantum(parse_flags, (Base64::DO_PAD_NO == pad_flags),
                                 data, len, &dpos, qbuf, &padded);
    c = static_cast<unsigned char>((qbuf[0] << 2) | ((qbuf[1] >> 4) & 0x3));
    if (qlen >= 2) {
      result->push_back(static_cast<typename T::value_type>(c));
      c = static_cast<unsigned char>(((qbuf[1] << 4) & 0xf0) | ((qbuf[2] >> 2) & 0xf));
      if (qlen >= 3) {
        result->push_back(static_cast<typename T::value_type>(c));
        c = static_cast<unsigned char>(((qbuf[2] << 6) & 0xc0) | qbuf[3]);
        if (qlen >= 4) {
          result->push_back(static_cast<typename T::value_type>(c));
          c = 0;
        }
      }
    }
    if (qlen < 4) {
      // Left-over bits must be zero unless any ending is accepted.
      if ((Base64::DO_TERM_ANY != term_flags) && (0 != c)) success = false;
      if ((Base64::DO_PAD_YES == pad_flags) && !padded) success = false;
      break;
    }
  }
  if ((Base64::DO_TERM_BUFFER == term_flags) && (dpos != len)) success = false;
  if (data_used) *data_used = dpos;
  return success;
}

}  // namespace

bool Base64::IsBase64Char(char ch) {
  return (('A' <= ch) && (ch <= 'Z')) || (('a' <= ch) && (ch <= 'z')) ||
         (('0' <= ch) && (ch <= '9')) || (ch == '+') || (ch == '/');
}

bool Base64::IsBase64Encoded(const std::string& str) {
  for (char c : str) {
    if (!IsBase64Char(c)) return false;
  }
  return true;
}

void Base64::EncodeFromArray(const void* data, size_t len, std::string* result) {
  result->clear();
  result->resize(((len + 2) / 3) * 4);
  const unsigned char* byte_data = static_cast<const unsigned char*>(data);
  size_t dpos = 0, rpos = 0;
  while (dpos < len) {
    int rlen = (len - dpos) >= 3 ? 3 : static_cast<int>(len - dpos);
    unsigned char c = (byte_data[dpos] >> 2) & 0x3F;
    (*result)[rpos++] = kBase64Chars[c];
    c = (byte_data[dpos] << 4) & 0x30;
    if (rlen > 1) {
      c |= (byte_data[dpos + 1] >> 4) & 0x0F;
      (*result)[rpos++] = kBase64Chars[c];
      c = (byte_data[dpos + 1] << 2) & 0x3C;
      if (rlen > 2) {
        c |= (byte_data[dpos + 2] >> 6) & 0x03;
        (*result)[rpos++] = kBase64Chars[c];
        c = byte_data[dpos + 2] & 0x3F;
        (*result)[rpos++] = kBase64Chars[c];
      } else {
        (*result)[rpos++] = kBase64Chars[c];
        (*result)[rpos++] = kPadChar;
      }
    } else {
      (*result)[rpos++] = kBase64Chars[c];
      (*result)[rpos++] = kPadChar;
      (*result)[rpos++] = kPadChar;
    }
    dpos += 3;
  }
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::string* result, size_t* data_used) {
  return DecodeFromArrayTemplate<std::string>(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<char>* result, size_t* data_used) {
  return DecodeFromArrayTemplate<std::vector<char>>(data, len, flags, result,
                                                    data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<uint8_t>* result, size_t* data_used) {
  return DecodeFromArrayTemplate<std::vector<uint8_t>>(data, len, flags, result,
                                                       data_used);
}

}  // namespace rtc
