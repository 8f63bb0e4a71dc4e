#pragma once

// Text encodings: UTF-8 <-> UTF-16 (char16_t, surrogate pairs) and UTF-8 <->
// code page 936 ("ANSI") through iconv. Every conversion is strict: invalid
// input, or a character the target cannot hold, makes it fail and leaves out
// empty.

#include <string>

namespace platform_os {

bool utf8ToUtf16(const std::string& in, std::u16string& out);
bool utf16ToUtf8(const std::u16string& in, std::string& out);
bool utf8ToCp936(const std::string& in, std::string& out);
bool cp936ToUtf8(const std::string& in, std::string& out);
// Any pair of encodings iconv knows.
bool iconvConvert(const char* from, const char* to, const std::string& in, std::string& out);
bool isValidUtf8(const std::string& in);

}  // namespace platform_os
