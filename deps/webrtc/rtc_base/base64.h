#ifndef RTC_BASE_BASE64_H_
#define RTC_BASE_BASE64_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace rtc {

// Base64 of RFC 4648 (standard alphabet, "=" padding).
class Base64 {
 public:
  enum DecodeOption {
    DO_PARSE_STRICT = 1,  // only alphabet characters
    DO_PARSE_WHITE = 2,   // white space skipped
    DO_PARSE_ANY = 3,     // anything outside the alphabet skipped
    DO_PARSE_MASK = 3,

    DO_PAD_YES = 4,  // padding required
    DO_PAD_ANY = 8,  // padding optional
    DO_PAD_NO = 12,  // padding forbidden
    DO_PAD_MASK = 12,

    DO_TERM_BUFFER = 16,  // decoding must use the whole input
    DO_TERM_CHAR = 32,    // decoding may end at any character boundary
    DO_TERM_ANY = 48,
    DO_TERM_MASK = 48,

    DO_STRICT = DO_PARSE_STRICT | DO_PAD_YES | DO_TERM_BUFFER,
    DO_LAX = DO_PARSE_ANY | DO_PAD_ANY | DO_TERM_CHAR,
  };
  typedef int DecodeFlags;

  static bool IsBase64Char(char ch);
  // True when every character is of the alphabet (padding excluded).
  static bool IsBase64Encoded(const std::string& str);

  static void EncodeFromArray(const void* data, size_t len, std::string* result);
  // False when the input breaks the rules of |flags|; |result| then holds
  // what was decoded before. |data_used| (may be null) receives the number of
  // input characters consumed.
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::string* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<char>* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<uint8_t>* result, size_t* data_used);

  static inline std::string Encode(const std::string& data) {
    std::string result;
    EncodeFromArray(data.data(), data.size(), &result);
    return result;
  }
  // The decoded bytes; empty when decoding fails.
  static inline std::string Decode(const std::string& data, DecodeFlags flags) {
    std::string result;
    if (!DecodeFromArray(data.data(), data.size(), flags, &result, nullptr))
      result.clear();
    return result;
  }
  static inline bool Decode(const std::string& data, DecodeFlags flags,
                            std::string* result, size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
  static inline bool Decode(const std::string& data, DecodeFlags flags,
                            std::vector<char>* result, size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
};

}  // namespace rtc

#endif  // RTC_BASE_BASE64_H_
