#ifndef RTC_BASE_STRINGENCODE_H_
#define RTC_BASE_STRINGENCODE_H_

#include <stddef.h>

#include <sstream>
#include <string>
#include <vector>

namespace rtc {

// Splits |source| at every |delimiter| into |fields| (empty fields kept);
// returns the number of fields.
size_t split(const std::string& source, char delimiter,
             std::vector<std::string>* fields);

// Like split, but runs of delimiters count as one and empty fields are
// dropped.
size_t tokenize(const std::string& source, char delimiter,
                std::vector<std::string>* fields);

// Joins |source| with |delimiter| between the pieces.
std::string join(const std::vector<std::string>& source, char delimiter);

// Lower-case hexadecimal of the bytes.
std::string hex_encode(const char* source, size_t srclen);
std::string hex_encode(const std::string& str);
// With a delimiter between bytes ("01:ab").
std::string hex_encode_with_delimiter(const char* source, size_t srclen,
                                      char delimiter);
// Bytes from hexadecimal text (either case); false on odd length or a
// character that is no digit.
bool hex_decode(const std::string& source, std::string* out);

// Text of a value through the stream operators.
template <class T>
std::string ToString(const T& t) {
  std::ostringstream oss;
  oss << std::boolalpha << t;
  return oss.str();
}

// Reads a whole value from text; false when the text holds more or less.
template <class T>
bool FromString(const std::string& s, T* t) {
  std::istringstream iss(s);
  iss >> std::boolalpha >> *t;
  return !iss.fail() && iss.eof();
}

}  // namespace rtc

#endif  // RTC_BASE_STRINGENCODE_H_
